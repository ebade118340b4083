#!/usr/bin/env bash
# Builds expat and minizip for the Windows cross build from Debian's source
# packages and installs them under $KOVRA_DEPS_PREFIX (a cache outside the
# source tree). Each has a stamp of its own.
. "$(dirname "$0")/common.sh"

expat_stamp=$KOVRA_DEPS_PREFIX/.expat-ok
minizip_stamp=$KOVRA_DEPS_PREFIX/.minizip-ok
[ -f "$expat_stamp" ] && [ -f "$minizip_stamp" ] && exit 0

work=$KOVRA_CACHE/src
apt_dir=$KOVRA_CACHE/apt
mkdir -p "$work" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"

# Private apt configuration: deb-src of bookworm main only, nothing under /etc changed.
mirror=$(grep -rhoE 'https?://[^ ]+/debian/?$' /etc/apt/sources.list.d/debian.sources \
           /etc/apt/sources.list 2>/dev/null | head -n 1 || true)
mirror=${mirror:-http://deb.debian.org/debian}
cat > "$apt_dir/sources.sources" <<SRC
Types: deb-src
URIs: $mirror
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
cat > "$apt_dir/apt.conf" <<CONF
Dir::Etc::SourceList "$apt_dir/sources.sources";
Dir::Etc::SourceParts "$apt_dir/parts";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
CONF
export APT_CONFIG=$apt_dir/apt.conf

cd "$work"

fetch_source() {  # package, folder it unpacks to
  # shellcheck disable=SC2086 # the folder may be a pattern
  if ! ls -d $2 >/dev/null 2>&1; then
    log "fetching the $1 source package"
    [ -n "${apt_updated:-}" ] || { apt-get update -q >/dev/null; apt_updated=1; }
    apt-get source -q "$1" >/dev/null
  fi
}

build_expat() {
  fetch_source expat expat-2.5.0
  local src=$work/expat-2.5.0
  # The CVE-2024-8176 backport tests "#if XML_DTD == 1"; CMake must define the value.
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/; s/^#cmakedefine XML_NS$/#cmakedefine XML_NS 1/' \
    "$src/expat/expat_config.h.cmake"

  log "building expat for Windows"
  cmake -S "$src/expat" -B "$work/expat-build" \
    -DCMAKE_TOOLCHAIN_FILE="$KOVRA_ROOT/cmake/mingw-w64-posix.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$KOVRA_DEPS_PREFIX" \
    -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF >/dev/null
  cmake --build "$work/expat-build" -j "$JOBS" >/dev/null
  cmake --install "$work/expat-build" >/dev/null
  touch "$expat_stamp"
}

# minizip lives in zlib's contrib folder and has no build file of its own:
# the four units are compiled against the packaged MinGW zlib (libz-mingw-w64-dev).
# zip.c serves the tests only (they write archives); the product only reads.
build_minizip() {
  fetch_source zlib 'zlib-1.2.13*'
  local src
  src=$(ls -d "$work"/zlib-1.2.13*/contrib/minizip | head -n 1)
  local out=$work/minizip-build
  rm -rf "$out"
  mkdir -p "$out" "$KOVRA_DEPS_PREFIX/lib" "$KOVRA_DEPS_PREFIX/include/minizip"
  log "building minizip for Windows"
  local cc=/usr/bin/x86_64-w64-mingw32-gcc-posix
  for unit in unzip ioapi iowin32 zip; do
    "$cc" -O2 -c "$src/$unit.c" -o "$out/$unit.o" -I/usr/x86_64-w64-mingw32/include -w
  done
  rm -f "$out/libminizip.a"
  /usr/bin/x86_64-w64-mingw32-ar rcs "$out/libminizip.a" "$out"/*.o
  cp "$out/libminizip.a" "$KOVRA_DEPS_PREFIX/lib/"
  cp "$src"/unzip.h "$src"/zip.h "$src"/ioapi.h "$src"/iowin32.h "$KOVRA_DEPS_PREFIX/include/minizip/"
  touch "$minizip_stamp"
}

[ -f "$expat_stamp" ] || build_expat
[ -f "$minizip_stamp" ] || build_minizip
