#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, ASan + UBSan; build/fuzz) and runs
# each for SECONDS (default 60) on its seed corpus. New inputs the fuzzer finds
# go to build/fuzz/corpus/<target>/ (the seeds stay as they are); a crash,
# leak or time-out is kept in build/fuzz/findings/<target>/ and fails the run.
# FUZZ_JOBS (default: JOBS) targets run at once, one process each. FUZZ_SEED
# fixes the fuzzers' random seed: a slower machine then runs a prefix of the
# same inputs, so a short run that passed here passes there.
. "$(dirname "$0")/common.sh"
cd "$KOVRA_ROOT"

SECONDS_EACH=${1:-60}
FUZZ_JOBS=${FUZZ_JOBS:-$JOBS}
need_packages $LINUX_PACKAGES $FUZZ_PACKAGES
need_fixed_expat

log "fuzz targets (clang 14)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"

out=$KOVRA_ROOT/build/fuzz
# The targets write every input to a scratch file: memory, where there is some.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
targets=()
for seeds in tests/fuzz/corpus/*/; do
  targets+=("$(basename "$seeds")")
done

run_one() {
  local t=$1 corpus=$out/corpus/$1 findings=$out/findings/$1
  mkdir -p "$corpus" "$findings"
  # Inputs up to 64 kB: documents the size of a real modelInfo.xml.
  local seed=()
  [ -n "${FUZZ_SEED:-}" ] && seed=(-seed="$FUZZ_SEED")
  if "$out/tests/fuzz/${t}_fuzz" "${seed[@]}" -max_total_time="$SECONDS_EACH" -max_len=65536 -timeout=10 \
       -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$corpus" "tests/fuzz/corpus/$t" >"$out/$t.log" 2>&1; then
    printf '%s: %s\n' "$t" "$(grep -E '^#[0-9]+.*DONE' "$out/$t.log" | tail -1)"
  else
    log "$t: FINDING, kept in $findings/ (log: $out/$t.log)"
    grep -E 'ERROR|SUMMARY|Test unit written' "$out/$t.log" >&2 || true
    return 1
  fi
}

log "running ${#targets[@]} targets, ${SECONDS_EACH} s each, $FUZZ_JOBS at once"
failed=0
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$FUZZ_JOBS" ]; do wait -n || failed=1; done
  run_one "$t" &
done
while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n || failed=1; done
wait || failed=1
[ "$failed" -eq 0 ] || { log "fuzzing found faults"; exit 1; }
log "no findings"
