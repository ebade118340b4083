#!/bin/sh
# ctest's emulator for the Windows build: runs one program under Wine.
# Under load Wine now and then fails to start a program at all: it exits
# non-zero before the program has printed a byte. Such a start is tried
# again (three tries in all); a program that ran keeps its own output and
# exit status.
out=$(mktemp) || exit 125
err=$(mktemp) || exit 125
trap 'rm -f "$out" "$err"' EXIT
tries=0
while :; do
  /usr/bin/wine "$@" >"$out" 2>"$err"
  rc=$?
  tries=$((tries + 1))
  if [ "$rc" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$tries" -ge 3 ]; then
    break
  fi
  echo "wine-run: no start (exit status $rc), try $((tries + 1))" >>"${KOVRA_WINE_RUN_LOG:-/dev/null}"
done
cat "$out"
cat "$err" >&2
exit "$rc"
