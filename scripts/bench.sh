#!/usr/bin/env bash
# Builds the Release benchmarks and runs each of them. Arguments are passed to
# every benchmark program (e.g. --benchmark_filter=..., --benchmark_min_time=0.01).
. "$(dirname "$0")/common.sh"
cd "$KOVRA_ROOT"

need_packages $LINUX_PACKAGES
need_fixed_expat
cmake --preset linux-release -DKOVRA_BUILD_BENCH=ON >/dev/null
cmake --build --preset linux-release -j "$JOBS"
shopt -s nullglob
for b in build/linux-release/bench/bench_*; do
  [ -x "$b" ] || continue
  log "$(basename "$b")"
  "$b" "$@"
done
