#!/usr/bin/env bash
# Makes the packages of the plug-in for the gateway (armhf) and for this
# machine's own architecture. Installs what is missing from Debian's
# packages, as the other scripts do, then for each architecture makes a
# Release build (build-pkg-armhf/, build-pkg-native/), installs it under
# /usr one component at a time, stripped, and writes into dist/ a Debian
# package and a tarball of each component:
#   tarsel-q5-plugin  the plug-in library alone;
#   tarsel-q5-tools   the runner, the simulated unit, the emulated host
#                     library and the example configurations.
# The version is the one the build was made with (tarsel_runner --version);
# the runtime dependencies are read from the built binaries by
# dpkg-shlibdeps. JOBS sets the number of parallel build jobs (default: all
# cores).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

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

# Release build of the plug-in and the tools, without tests and benchmarks.
build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DTARSEL_BUILD_TESTS=OFF \
        -DTARSEL_BUILD_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}
build build-pkg-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
build build-pkg-native

version=$(build-pkg-native/tools/tarsel_runner --version | sed -n 's/^tarsel_runner //p')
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

# Writes the Debian package and the tarball of one component of the build
# in $1, for the Debian architecture $2.
package() {
  local build=$1 arch=$2 component=$3
  local name=tarsel-q5-$component
  local here=$work/$arch
  local root=$here/debian/$name
  local top=$name-$version-$arch
  mkdir -p "$root/DEBIAN" "$here/tar"
  # dpkg-shlibdeps wants a source package around the binaries it reads.
  [ -f "$here/debian/control" ] ||
    printf 'Source: tarsel-q5\n\nPackage: tarsel-q5-plugin\nArchitecture: any\n\nPackage: tarsel-q5-tools\nArchitecture: any\n' \
      >"$here/debian/control"

  DESTDIR=$root cmake --install "$build" --component "$component" --prefix /usr --strip >/dev/null
  cmake --install "$build" --component "$component" --prefix "$here/tar/$top" --strip >/dev/null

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
    echo "Maintainer: tarsel_q5 developers <tarsel-q5@localhost>"
    echo "Installed-Size: $(du -sk "$root/usr" | cut -f1)"
    echo "Depends: $depends"
    echo "Section: misc"
    echo "Priority: optional"
    echo "Description: $(describe "$component")"
  } >"$root/DEBIAN/control"
  dpkg-deb --build --root-owner-group "$root" "dist/${name}_${version}_${arch}.deb" >/dev/null
  tar -C "$here/tar" --owner=0 --group=0 --numeric-owner -czf "dist/$top.tar.gz" "$top"
}

for component in plugin tools; do
  package build-pkg-armhf armhf "$component"
  package build-pkg-native "$native_arch" "$component"
done

echo "packages of version $version in $(pwd)/dist:"
for f in dist/tarsel-q5-*; do
  echo "  $(basename "$f")"
done
