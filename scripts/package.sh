#!/usr/bin/env bash
# Makes the packages of the plug-in for the gateway (armhf) and for this
# machine's own architecture. Installs what is missing from Debian's
# packages, as the other scripts do, then for each architecture makes a
# Release build (build-pkg-armhf/, build-pkg-native/), installs it under
# /usr one component at a time, stripped, and writes into dist/ a Debian
# package and a tarball of each component:
#   tarsel-q5-plugin  the plug-in library alone;
#   tarsel-q5-tools   the runner, the simulated unit, their manual pages, the
#                     emulated host library and the example configurations;
# each with its copyright file (LICENSE) and its changelog
# (packaging/changelog). The version is the one the build was made with
# (tarsel_runner --version); the runtime dependencies are read from the
# built binaries by dpkg-shlibdeps. The builds take Debian's hardening
# flags (dpkg-buildflags). Two runs from one commit write the same bytes:
# every time stamp is SOURCE_DATE_EPOCH (default: the time of the last
# commit), file lists are sorted and owned by root. JOBS sets the number
# of parallel build jobs (default: all cores); TARSEL_MAINTAINER replaces
# the maintainer of the latest changelog entry.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
umask 022

fail() {
  echo "package.sh: $*" >&2
  exit 1
}

needed=("${native_packages[@]}" "${armhf_packages[@]}" "${packaging_packages[@]}")
enable_armhf
if ! install_missing "${needed[@]}"; then
  missing=()
  for p in "${needed[@]}"; do
    package_installed "$p" || missing+=("$p")
  done
  fail "cannot make the packages: Debian packages still missing after trying to install them: ${missing[*]}"
fi
command -v arm-linux-gnueabihf-g++ >/dev/null ||
  fail "cannot make the packages: the cross compiler arm-linux-gnueabihf-g++ is missing (Debian package crossbuild-essential-armhf)"

jobs=${JOBS:-$(nproc)}
native_arch=$(dpkg --print-architecture)
changelog=packaging/changelog
maintainer=${TARSEL_MAINTAINER:-$(dpkg-parsechangelog -l "$changelog" -S Maintainer)}
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null ||
                        dpkg-parsechangelog -l "$changelog" -S Timestamp)
fi
export SOURCE_DATE_EPOCH

# Release build of the plug-in and the tools, without tests and benchmarks,
# with the manual pages, and with a runner that does not name the build
# tree. The programs are linked with their installed run path at once
# (none is rewritten at install, which would leave the build tree's length
# in the binary); in the build tree the runner then needs LD_LIBRARY_PATH. The compiler and linker flags are Debian's for the architecture $2
# with every hardening feature (stack protector, _FORTIFY_SOURCE, RELRO,
# BIND_NOW; the source tree mapped to "."), without its -g -O2: the
# Release build's optimisation stays.
buildflags() {
  DEB_HOST_ARCH=$1 DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP="-g -O2" \
    dpkg-buildflags --get "$2"
}
build() {
  local dir=$1 arch=$2
  shift 2
  local cxxflags ldflags
  cxxflags="$(buildflags "$arch" CPPFLAGS) $(buildflags "$arch" CXXFLAGS)"
  ldflags=$(buildflags "$arch" LDFLAGS)
  cmake -S . -B "$dir" --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DTARSEL_BUILD_TESTS=OFF \
        -DTARSEL_BUILD_BENCH=OFF -DTARSEL_MAN_PAGES=ON -DTARSEL_RUNNER_BUILD_TREE_PLUGIN=OFF \
        -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON \
        -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
        -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
        "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}
build build-pkg-armhf armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
build build-pkg-native "$native_arch"

version=$(LD_LIBRARY_PATH=build-pkg-native build-pkg-native/tools/tarsel_runner --version |
            sed -n 's/^tarsel_runner //p')
[ -n "$version" ] || fail "the native runner does not tell its version"

rm -rf dist/tarsel-q5-* && mkdir -p dist
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The package description of each component: its summary line, then the
# lines of the long description.
describe() {
  case $1 in
    plugin)
      echo "device-driver plug-in for a battery string monitoring unit"
      echo " libtarsel_q5.so: a shared library that the host monitoring framework"
      echo " loads into its own process. It polls the monitoring unit of one battery"
      echo " string (group 6, 254 cells) as Modbus master over a serial line."
      ;;
    tools)
      echo "host runner and simulated unit for the tarsel_q5 plug-in"
      echo " tarsel_runner loads the plug-in as the host does and polls a unit on a"
      echo " serial port or tarsel_sim, a simulated unit on a pseudo-terminal,"
      echo " logging every host call. Example threshold files and setting objects"
      echo " are in /usr/share/tarsel_q5/examples."
      ;;
  esac
}

# The copyright file in Debian's machine-readable format, with the licence
# text of LICENSE.
copyright() {
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: tarsel_q5"
  echo ""
  echo "Files: *"
  echo "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)"
  echo "License: Expat"
  echo "Comment: The MIT License, as in the file LICENSE of the source tree."
  echo ""
  echo "License: Expat"
  sed -e '1,/^Copyright/d' -e 's/^$/./' -e 's/^/ /' LICENSE | sed '1{/^ \.$/d}'
}

# Puts the documentation of package $2 under the prefix $1: its copyright
# file and its changelog, as changelog.gz: the packages are their own
# upstream (a version without a Debian revision), whose changelog Debian
# policy names so.
add_docs() {
  local doc=$1/share/doc/$2
  mkdir -p "$doc"
  copyright >"$doc/copyright"
  gzip -9n <"$changelog" >"$doc/changelog.gz"
}

# Removes what Debian's packaging helper dh_strip removes besides the
# symbols: the compiler's .comment and .note sections of every ELF file
# under $1.
strip_sections() {
  local file
  while IFS= read -r -d '' file; do
    if is_elf "$file"; then
      "$strip" --remove-section=.comment --remove-section=.note "$file"
    fi
  done < <(find "$1" -type f -print0)
}

# Sets the time of every file under $1 to SOURCE_DATE_EPOCH.
stamp() {
  find "$1" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
}

# Writes the Debian package and the tarball of one component of the build
# in $1, for the Debian architecture $2. Both tarballs of an architecture
# have one top folder, so that they unpack into one tree, in which the
# runner finds the plug-in.
package() {
  local build=$1 arch=$2 component=$3
  local name=tarsel-q5-$component
  local here=$work/$arch
  local root=$here/debian/$name
  local top=tarsel-q5-$version-$arch
  local tree=$here/tar-$component
  local strip
  strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
  mkdir -p "$root/DEBIAN" "$tree"
  # dpkg-shlibdeps wants a source package around the binaries it reads.
  [ -f "$here/debian/control" ] ||
    printf 'Source: tarsel-q5\n\nPackage: tarsel-q5-plugin\nArchitecture: any\n\nPackage: tarsel-q5-tools\nArchitecture: any\n' \
      >"$here/debian/control"

  DESTDIR=$root cmake --install "$build" --component "$component" --prefix /usr --strip >/dev/null
  cmake --install "$build" --component "$component" --prefix "$tree/$top" --strip >/dev/null
  add_docs "$root/usr" "$name"
  add_docs "$tree/$top" "$name"
  strip_sections "$root/usr"
  strip_sections "$tree/$top"

  local binaries=() warnings=()
  mapfile -t binaries < <(cd "$here" && find "debian/$name/usr" -type f \( -name '*.so' -o -path '*/bin/*' \) | sort)
  # The plug-in leaves the host's operations to the process that loads it:
  # that they are found in no library is no warning. Two warnings say
  # nothing about our binaries and are dropped: the emulated host library
  # has no version in its name, being private to the tools package, and the
  # symbols file of Debian's armhf libstdc++6 lacks __aeabi_atexit, which
  # that library defines.
  if [ "$component" = plugin ]; then warnings=(--warnings=2); fi
  local depends
  depends=$(cd "$here" && DEB_HOST_ARCH=$arch dpkg-shlibdeps -O "${warnings[@]}" "${binaries[@]}" \
              2> >(grep -v -e "can't extract name and version from library name 'libtarsel_emuhost.so'" \
                           -e "unresolvable reference to symbol __aeabi_atexit@CXXABI_ARM_1.3.3" >&2) |
              sed -n 's/^shlibs:Depends=//p')
  [ -n "$depends" ] || fail "dpkg-shlibdeps found no dependencies of $name for $arch"
  if [ "$component" = tools ]; then depends="tarsel-q5-plugin (= $version), $depends"; fi

  {
    echo "Package: $name"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -sk "$root/usr" | cut -f1)"
    echo "Depends: $depends"
    echo "Section: misc"
    echo "Priority: optional"
    echo "Description: $(describe "$component")"
  } >"$root/DEBIAN/control"
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
  stamp "$root"
  stamp "$tree"
  dpkg-deb --build --root-owner-group "$root" "dist/${name}_${version}_${arch}.deb" >/dev/null
  tar -C "$tree" --sort=name --owner=0 --group=0 --numeric-owner --format=gnu -cf - "$top" |
    gzip -9n >"dist/$name-$version-$arch.tar.gz"
}

for component in plugin tools; do
  package build-pkg-armhf armhf "$component"
  package build-pkg-native "$native_arch" "$component"
done

echo "packages of version $version in $(pwd)/dist:"
for f in dist/tarsel-q5-*; do
  echo "  $(basename "$f")"
done
