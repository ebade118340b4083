# Shared by the set-up scripts; sourced, not run.
set -euo pipefail

KOVRA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KOVRA_CACHE=${KOVRA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kovra-fmi}
export KOVRA_DEPS_PREFIX=${KOVRA_DEPS_PREFIX:-$KOVRA_CACHE/mingw64}
JOBS=${JOBS:-$(nproc)}

LINUX_PACKAGES="g++ cmake make libexpat1-dev libminizip-dev zlib1g-dev googletest libgtest-dev libgmock-dev libbenchmark-dev locales"
# libFuzzer and the sanitizers' run-time for clang 14 (scripts/fuzz.sh).
FUZZ_PACKAGES="clang-14 libclang-rt-14-dev"
WINDOWS_PACKAGES="g++-mingw-w64-x86-64-posix wine64 wine libz-mingw-w64-dev dpkg-dev debian-archive-keyring"

log() { printf '== %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs only what is missing: naming an installed package would upgrade it.
need_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  as_root apt-get -o DPkg::Lock::Timeout=600 update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
    install -y -q --no-install-recommends "${missing[@]}"
}

# expat from 2.5.0-1+deb12u2 on carries the reparse-deferral fix; older builds
# re-scan a long attribute for every piece read (time in the square of its
# length). An older installed expat is upgraded to the current candidate, the
# security update; CMake refuses to configure against one without the fix.
EXPAT_FIXED_VERSION=2.5.0-1+deb12u2
installed_version() {
  dpkg-query -W -f='${Status} ${Version}' "$1" 2>/dev/null | sed -n 's/^install ok installed //p'
}
need_fixed_expat() {
  local have
  have=$(installed_version libexpat1-dev)
  if [ -n "$have" ] && dpkg --compare-versions "$have" ge "$EXPAT_FIXED_VERSION"; then
    return 0
  fi
  log "upgrading expat ${have:-(not installed)}: $EXPAT_FIXED_VERSION or later is needed"
  as_root apt-get -o DPkg::Lock::Timeout=600 update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
    install -y -q --no-install-recommends libexpat1-dev libexpat1
  have=$(installed_version libexpat1-dev)
  if [ -z "$have" ] || ! dpkg --compare-versions "$have" ge "$EXPAT_FIXED_VERSION"; then
    log "expat ${have:-(not installed)} still lacks the fix: the apt sources need bookworm-security or a bookworm point release"
    return 1
  fi
  log "expat $have"
}

# Headless, quiet Wine in a prefix of our own, outside the source tree.
wine_env() {
  export WINEPREFIX=${WINEPREFIX:-$KOVRA_CACHE/wineprefix}
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    log "creating the Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
}
