#!/usr/bin/env bash
# Builds the release library and runs the demo: the packed demo model
# (demo_car.fmu) unpacked as a master does, instantiated by the project's
# small FMI master, then run on the stand-in Kovra installation in pipe, TCP
# (stand-in daemon on a free loopback port) and direct mode, a few steps each.
# The host's /etc is never changed: as root the direct run goes in a private
# mount namespace with an overlay on /etc; otherwise the linker file cannot be
# written and the start-up goes on without it.
# With --windows the Windows x64 build's FMU (binaries/win64/demo_car.dll)
# then runs the same way under Wine, in pipe and direct mode.
. "$(dirname "$0")/common.sh"
cd "$KOVRA_ROOT"

windows=
case "${1:-}" in
  "") ;;
  --windows) windows=1 ;;
  *) echo "usage: $0 [--windows]" >&2; exit 2 ;;
esac

need_packages $LINUX_PACKAGES
need_fixed_expat
cmake --preset linux-release -DKOVRA_BUILD_TESTS=OFF >/dev/null
cmake --build --preset linux-release -j "$JOBS"

build="$KOVRA_ROOT/build/linux-release"
demo="$build/demo/kovra_demo"
inst="$build/standins/kovra"
work=$(mktemp -d)
daemon_pid=
cleanup() {
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Unpacked as a master does, into a folder of its own.
mkdir -p "$work/demo_car"
(cd "$work/demo_car" && cmake -E tar xf "$build/demo/demo_car.fmu")
"$demo" "$work/demo_car"

if [ ! -x "$inst/ozr" ]; then
  log "no stand-in installation in $inst: the runs need the stand-in plant"
  exit 1
fi
export KOVRA_PATH_FOR_FMU="$inst"
export KOVRA_STANDIN_IDLE_TIMEOUT=30

log "pipe mode"
"$demo" "$work/demo_car" --run 1 1

log "TCP mode (stand-in daemon)"
# The solver runs in the model's AppDir on its host; where that folder does
# not exist the stand-in daemon starts it in its own: the model's resources.
(cd "$work/demo_car/resources" &&
  KOVRA_STANDIN_PORT_FILE="$work/daemon.port" exec "$inst/linux64/kovra_daemon" 127.0.0.1:0) &
daemon_pid=$!
for _ in $(seq 50); do [ -s "$work/daemon.port" ] && break; sleep 0.1; done
port=$(tr -d '\n' < "$work/daemon.port")
"$demo" "$work/demo_car" --run 2 1 "127.0.0.1:$port"
kill "$daemon_pid" 2>/dev/null
daemon_pid=

log "direct mode"
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  mkdir -p "$work/etc-upper" "$work/etc-work"
  unshare -m sh -c 'mount --make-rprivate / &&
    mount -t overlay overlay -o lowerdir=/etc,upperdir="$1",workdir="$2" /etc &&
    exec "$3" "$4" --run 3 1' sh "$work/etc-upper" "$work/etc-work" "$demo" "$work/demo_car"
else
  "$demo" "$work/demo_car" --run 3 1
fi

if [ -n "$windows" ]; then
  log "Windows build: the same FMU under Wine"
  need_packages $WINDOWS_PACKAGES
  "$KOVRA_ROOT/scripts/windows-deps.sh"
  wine_env
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$JOBS" --target kovra_demo kovra_demo_fmu_archive \
    kovra_solver_standin kovra_tarvex kovra_products
  wbuild="$KOVRA_ROOT/build/windows"
  # Unix paths reach Windows programs under Wine as drive Z:.
  winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
  mkdir -p "$work/demo_car_win64"
  (cd "$work/demo_car_win64" && cmake -E tar xf "$wbuild/demo/demo_car.fmu")
  export KOVRA_PATH_FOR_FMU
  KOVRA_PATH_FOR_FMU=$(winpath "$wbuild/standins/kovra")
  log "Windows: pipe mode (named pipes)"
  wine "$wbuild/demo/kovra_demo.exe" "$(winpath "$work/demo_car_win64")" --run 1 1 </dev/null
  log "Windows: direct mode"
  wine "$wbuild/demo/kovra_demo.exe" "$(winpath "$work/demo_car_win64")" --run 3 1 </dev/null
fi
log "demo finished"
