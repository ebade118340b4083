#!/usr/bin/env bash
# The whole test suite, both builds: native Linux under AddressSanitizer and
# UndefinedBehaviorSanitizer (and the threaded tests under ThreadSanitizer),
# a short run of each fuzz target (clang 14), then the Windows x64 cross build
# under Wine.
. "$(dirname "$0")/common.sh"
cd "$KOVRA_ROOT"

need_packages $LINUX_PACKAGES $FUZZ_PACKAGES $WINDOWS_PACKAGES
need_fixed_expat

log "Linux build (ASan + UBSan)"
cmake --preset linux-debug >/dev/null
cmake --build --preset linux-debug -j "$JOBS"
ctest --preset linux-debug -j "$JOBS"

log "Linux build (ThreadSanitizer): the threaded tests"
cmake --preset linux-tsan >/dev/null
cmake --build --preset linux-tsan -j "$JOBS"
# GCC 12's ThreadSanitizer cannot map its shadow memory with more random bits
# in the address-space layout: run without randomisation there.
tsan_run=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
  tsan_run=(setarch "$(uname -m)" -R)
fi
"${tsan_run[@]}" ctest --preset linux-tsan -j "$JOBS" -L threaded

log "Fuzz targets: each 30 s on its corpus"
FUZZ_SEED=1 "$KOVRA_ROOT/scripts/fuzz.sh" 30

log "Windows build (under Wine)"
"$KOVRA_ROOT/scripts/windows-deps.sh"
wine_env
# Starts that Wine itself failed and the wrapper tried again (cmake/wine-run.sh).
export KOVRA_WINE_RUN_LOG=$KOVRA_ROOT/build/windows/wine-run.log
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$JOBS"
# One wineserver for the whole run: parallel test programs do not race to start it.
# Its service processes start with the first program: start them here, away
# from the pipes that ctest reads.
# A server left running in this prefix by an interrupted run serves as well.
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
ctest --preset windows -j "$JOBS"
if [ -s "$KOVRA_WINE_RUN_LOG" ]; then
  log "Wine failed to start a program $(wc -l <"$KOVRA_WINE_RUN_LOG") time(s); each was tried again"
fi
log "all tests passed"
