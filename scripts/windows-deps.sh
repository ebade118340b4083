#!/usr/bin/env bash
# Builds expat for the Windows cross build from Debian's source package and
# installs it under $KOVRA_DEPS_PREFIX (a cache outside the source tree).
. "$(dirname "$0")/common.sh"

stamp=$KOVRA_DEPS_PREFIX/.expat-ok
[ -f "$stamp" ] && exit 0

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
if ! ls -d expat-2.5.0 >/dev/null 2>&1; then
  log "fetching the expat source package"
  apt-get update -q >/dev/null
  apt-get source -q expat >/dev/null
fi
src=$work/expat-2.5.0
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
touch "$stamp"
