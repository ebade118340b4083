#!/usr/bin/env bash
# Builds the release library and runs the demo: a packed demo model loaded
# and instantiated by the project's small FMI master.
. "$(dirname "$0")/common.sh"
cd "$KOVRA_ROOT"

need_packages $LINUX_PACKAGES
need_fixed_expat
cmake --preset linux-release -DKOVRA_BUILD_TESTS=OFF >/dev/null
cmake --build --preset linux-release -j "$JOBS"
"$KOVRA_ROOT/build/linux-release/demo/kovra_demo" "$KOVRA_ROOT/build/linux-release/demo/fmu"
