#!/usr/bin/env bash
# Makes the packages (scripts/package.sh) and checks the armhf ones: the
# plug-in package declares the runtime packages of the target and holds the
# ARM plug-in library and nothing else, as does its tarball; the runner of
# the tools package starts under qemu-user and tells the packages' version.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/package.sh

passes=0
failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
    passes=$((passes + 1))
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

plugin_deb=$(ls dist/tarsel-q5-plugin_*_armhf.deb)
tools_deb=$(ls dist/tarsel-q5-tools_*_armhf.deb)
version=$(dpkg-deb -f "$plugin_deb" Version)
plugin=usr/lib/tarsel_q5/libtarsel_q5.so

depends=$(dpkg-deb -f "$plugin_deb" Depends)
declares() { [[ ", $depends" == *", $1 "* ]]; }
for p in libc6 libgcc-s1 libstdc++6 libjsoncpp25 libyaml-cpp0.7; do
  check "the plug-in package depends on $p ($depends)" declares "$p"
done
check "the plug-in package is for armhf" test "$(dpkg-deb -f "$plugin_deb" Architecture)" = armhf
files=$(dpkg-deb -c "$plugin_deb" | awk '$1 !~ /^d/ {print $6}')
check "the plug-in package holds the library alone ($files)" test "$files" = "./$plugin"
files=$(tar -tzvf "dist/tarsel-q5-plugin-$version-armhf.tar.gz" | awk '$1 !~ /^d/ {print $6}')
check "the plug-in tarball holds the library alone ($files)" \
  test "$files" = "tarsel-q5-plugin-$version-armhf/lib/tarsel_q5/libtarsel_q5.so"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$plugin_deb" "$root"
dpkg-deb -x "$tools_deb" "$root"
is_arm_library() {
  readelf -h "$root/$plugin" | grep -Eq 'Machine: +ARM$' &&
    readelf -h "$root/$plugin" | grep -Eq 'Type: +DYN'
}
check "the plug-in is an ARM shared library" is_arm_library

qemu=(qemu-arm -L /usr/arm-linux-gnueabihf)
check "the armhf runner starts under qemu (--help)" \
  bash -c '"$@" --help | grep -q "^usage: tarsel_runner"' _ "${qemu[@]}" "$root/usr/bin/tarsel_runner"
check "the armhf runner tells version $version" \
  test "$("${qemu[@]}" "$root/usr/bin/tarsel_runner" --version)" = "tarsel_runner $version"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
