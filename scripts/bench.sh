#!/usr/bin/env bash
# Builds the Release benchmarks and runs each of them. Arguments are passed to
# every benchmark program (e.g. --benchmark_filter=..., --benchmark_min_time=0.01).
# Each program prints the load average it ran under; the ratio cases time
# both sides in turn, so a load that comes and goes weighs on them alike.
. "$(dirname "$0")/common.sh"
cd "$KOVRA_ROOT"

need_packages $LINUX_PACKAGES
need_fixed_expat
# The transport and load benchmarks use the test fixtures and test FMUs: the
# tests stay on even where the demo configured this build without them.
cmake --preset linux-release -DKOVRA_BUILD_BENCH=ON -DKOVRA_BUILD_TESTS=ON >/dev/null
cmake --build --preset linux-release -j "$JOBS"
shopt -s nullglob
for b in build/linux-release/bench/bench_*; do
  [ -x "$b" ] || continue
  log "$(basename "$b")"
  "$b" "$@"
done
