#!/usr/bin/env bash
# Builds expat and minizip for the Windows cross build from Debian's source
# packages and installs them under $KOVRA_DEPS_PREFIX (a cache outside the
# source tree). Each has a stamp of its own. Only an expat revision with the
# reparse-deferral fix is built ($EXPAT_FIXED_VERSION or later; bookworm main
# has 2.5.0-1+deb12u2); its stamp names the revision.
. "$(dirname "$0")/common.sh"

stamp=$KOVRA_DEPS_PREFIX/.expat-version
minizip_stamp=$KOVRA_DEPS_PREFIX/.minizip-ok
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

source_version() {
  apt-cache showsrc expat 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1 || true
}
version=$(source_version)
if [ -z "$version" ]; then
  apt-get update -q >/dev/null
  version=$(source_version)
fi
if [ -z "$version" ] || ! dpkg --compare-versions "$version" ge "$EXPAT_FIXED_VERSION"; then
  log "bookworm main offers expat ${version:-(none)}: $EXPAT_FIXED_VERSION or later is needed"
  exit 1
fi

build_expat() {
  # One folder per revision: an older unpacked tree is never built by mistake.
  src=$work/expat-$version
  if [ ! -d "$src" ]; then
    log "fetching the expat source package $version"
    rm -rf "$work/fetch" && mkdir -p "$work/fetch"
    (cd "$work/fetch" && apt-get source -q "expat=$version" >/dev/null)
    unpacked=("$work/fetch"/expat-*/)
    mv "${unpacked[0]}" "$src"
    rm -rf "$work/fetch"
  fi
  if ! grep -q XML_SetReparseDeferralEnabled "$src/expat/lib/expat.h"; then
    log "expat $version has no reparse-deferral fix"
    exit 1
  fi
  # The CVE-2024-8176 backport tests "#if XML_DTD == 1"; CMake must define the value.
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/; s/^#cmakedefine XML_NS$/#cmakedefine XML_NS 1/' \
    "$src/expat/expat_config.h.cmake"

  log "building expat $version for Windows"
  rm -rf "$work/expat-build"
  cmake -S "$src/expat" -B "$work/expat-build" \
    -DCMAKE_TOOLCHAIN_FILE="$KOVRA_ROOT/cmake/mingw-w64-posix.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$KOVRA_DEPS_PREFIX" \
    -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF >/dev/null
  cmake --build "$work/expat-build" -j "$JOBS" >/dev/null
  cmake --install "$work/expat-build" >/dev/null
  symbols=$(x86_64-w64-mingw32-nm "$KOVRA_DEPS_PREFIX/lib/libexpat.a")
  if ! grep -q ' T XML_SetReparseDeferralEnabled$' <<<"$symbols"; then
    log "the installed libexpat.a lacks XML_SetReparseDeferralEnabled"
    exit 1
  fi
  echo "$version" > "$stamp"
}

# minizip lives in zlib's contrib folder and has no build file of its own:
# the four units are compiled against the packaged MinGW zlib (libz-mingw-w64-dev).
# zip.c serves the tests only (they write archives); the product only reads.
build_minizip() {
  local src
  src=$(ls -d "$work"/zlib-1.2.13*/contrib/minizip 2>/dev/null | head -n 1 || true)
  if [ -z "$src" ]; then
    log "fetching the zlib source package"
    (cd "$work" && apt-get source -q zlib >/dev/null)
    src=$(ls -d "$work"/zlib-1.2.13*/contrib/minizip | head -n 1)
  fi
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

if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$version" ]; then
  build_expat
fi
[ -f "$minizip_stamp" ] || build_minizip
