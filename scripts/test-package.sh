#!/usr/bin/env bash
# Makes the packages (scripts/package.sh) and checks the armhf ones: the
# plug-in package declares the runtime packages of the target and holds the
# ARM plug-in library and nothing else, as does its tarball; the runner of
# the tools package starts under qemu-user, tells the packages' version and
# polls the simulated unit as the native runner does.
# Then checks all four packages as Debian would: lintian (no error or
# warning), their copyright files and changelogs, hardened ELF files that
# do not name the build tree, the manual pages, the tarballs unpacked into
# one tree, and a second build from scratch that gives the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_missing lintian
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
files=$(dpkg-deb -c "$plugin_deb" | awk '$1 !~ /^d/ && $6 !~ "^./usr/share/doc/" {print $6}')
check "the plug-in package holds the library alone ($files)" test "$files" = "./$plugin"
files=$(tar -tzvf "dist/tarsel-q5-plugin-$version-armhf.tar.gz" |
          awk '$1 !~ /^d/ && $6 !~ "/share/doc/" {print $6}')
check "the plug-in tarball holds the library alone ($files)" \
  test "$files" = "tarsel-q5-$version-armhf/lib/tarsel_q5/libtarsel_q5.so"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$plugin_deb" "$root"
dpkg-deb -x "$tools_deb" "$root"
is_arm_library() {
  readelf -h "$root/$plugin" | grep -Eq 'Machine: +ARM$' &&
    readelf -h "$root/$plugin" | grep -Eq 'Type: +DYN'
}
check "the plug-in is an ARM shared library" is_arm_library

qemu=(qemu-arm -L /)
check "the armhf runner starts under qemu (--help)" \
  bash -c '"$@" --help | grep -q "^usage: tarsel_runner"' _ "${qemu[@]}" "$root/usr/bin/tarsel_runner"
check "the armhf runner tells version $version" \
  test "$("${qemu[@]}" "$root/usr/bin/tarsel_runner" --version)" = "tarsel_runner $version"

# The armhf runner of the packages, unpacked as the gateway has them, polls
# the simulated unit for two rounds under qemu, which runs it on the :armhf
# C library and runtime libraries of this machine. It takes the emulated
# host library and the plug-in of the packages, found from its own
# directory, and stores the history records and publishes the object that
# the runner of the native packages does, apart from the time of each round
# (the last 7 bytes of a record, "更新时间" in the object).
check_armhf_runner_on_the_sim() {
  local native=$root/tmp/native run=$root/tmp/run record=2801
  mkdir -p "$native" "$run/armhf" "$run/native"
  local p
  for p in plugin tools; do
    dpkg-deb -x "dist/tarsel-q5-${p}_${version}_$(dpkg --print-architecture).deb" "$native"
  done
  "${qemu[@]}" -E LD_DEBUG=files "$root/usr/bin/tarsel_runner" --sim --rounds 2 \
    --workdir "$run/armhf" --out "$run/armhf" >"$run/armhf.out" 2>"$run/armhf.err" || true
  "$native/usr/bin/tarsel_runner" --sim --rounds 2 --workdir "$run/native" --out "$run/native" \
    >"$run/native.out" 2>&1 || true

  sim_polled() { grep -q "^runner: 2 rounds: 2 ok, 0 failed" "$run/$1.out"; }
  check "the armhf runner polls two rounds on the simulated unit" sim_polled armhf
  check "the native runner polls two rounds on the simulated unit" sim_polled native
  # Our libraries that the armhf loader initialised, in order.
  sim_ours() {
    sed -n 's/.*calling init: \(.*libtarsel.*\)/\1/p' "$run/armhf.err" | xargs -r realpath -m
  }
  check "the armhf runner loads the libraries of the packages ($(sim_ours | tr '\n' ' '))" \
    test "$(sim_ours)" = "$(realpath -m "$root/usr/lib/tarsel_q5-tools/libtarsel_emuhost.so" \
                                       "$root/$plugin")"

  local history=$run/armhf/history.bin
  check "the armhf runner stores two history records" \
    test "$(stat -c %s "$history" 2>/dev/null)" = $((2 * record))
  # Files of one size whose differing bytes (cmp -l numbers them from 1)
  # all lie in the time fields of their records.
  sim_same_history() {
    [ "$(stat -c %s "$history")" = "$(stat -c %s "$run/native/history.bin")" ] || return 1
    { cmp -l "$history" "$run/native/history.bin" || true; } |
      awk -v n=$record '($1 - 1) % n < n - 7 {bad = 1} END {exit bad}'
  }
  check "the armhf runner's history equals the native one's apart from the round times" \
    sim_same_history
  sim_without_time() {
    sed 's/"\\u66f4\\u65b0\\u65f6\\u95f4":"[^"]*"/"\\u66f4\\u65b0\\u65f6\\u95f4":""/' "$1"
  }
  sim_same_object() {
    [ -s "$run/armhf/realtime.json" ] && cmp -s <(sim_without_time "$run/armhf/realtime.json") \
                                                <(sim_without_time "$run/native/realtime.json")
  }
  check "the armhf runner publishes the native runner's object apart from its time" \
    sim_same_object
}
check_armhf_runner_on_the_sim

# --- Debian policy, hardening, tarballs and reproducibility ---------------
scratch=$(mktemp -d)
trap 'rm -rf "$root" "$scratch"' EXIT
debs=(dist/tarsel-q5-*.deb)

# lintian: any error or warning fails; the informational tags are shown.
# Those that stay: hardening-no-fortify-functions for tarsel_runner and
# tarsel_sim, built with _FORTIFY_SOURCE=2 like the rest, whose calls of
# fortifiable functions all write to buffers of a size known only at run
# time, so that none is replaced by a checked one; spelling-error-in-binary
# "lengH" in the amd64 emulated host library, which is machine code (the
# letters of "length" stored as an immediate, then an opcode byte).
lintian_clean() {
  local out
  out=$(lintian --display-info --display-experimental "${debs[@]}" 2>&1 |
          grep -v '^running with root privileges')
  [ -z "$out" ] || sed 's/^/  lintian: /' <<<"$out"
  ! grep -q '^[EW]: ' <<<"$out"
}
check "lintian finds no error or warning in ${debs[*]}" lintian_clean

for deb in "${debs[@]}"; do
  name=$(dpkg-deb -f "$deb" Package)
  for doc in copyright changelog.gz; do
    check "$deb holds /usr/share/doc/$name/$doc" \
      bash -c 'dpkg-deb -c "$1" | grep " \./usr/share/doc/$2/$3$" >/dev/null' _ \
      "$deb" "$name" "$doc"
  done
  dpkg-deb -x "$deb" "$scratch/$name-$(dpkg-deb -f "$deb" Architecture)"
done

# Every shipped ELF file: RELRO, BIND_NOW, stack protector, and no path of
# the build machine's tree.
hardened() {
  grep -q GNU_RELRO <<<"$(readelf -lW "$1")" &&
    grep -Eq 'BIND_NOW|FLAGS_1.* NOW' <<<"$(readelf -dW "$1")" &&
    grep -q ' __stack_chk_fail' <<<"$(readelf --dyn-syms -W "$1")"
}
while IFS= read -r -d '' file; do
  is_elf "$file" || continue
  shipped=${file#"$scratch"/}
  check "$shipped is hardened (RELRO, BIND_NOW, stack protector)" hardened "$file"
  check "$shipped names no build path" \
    bash -c '! grep -aq -e "$2" -e build-pkg- "$1"' _ "$file" "$(pwd)"
done < <(find "$scratch" -type f -print0 | sort -z)

# The manual pages hold every option of --help.
native_arch=$(dpkg --print-architecture)
tools=$scratch/tarsel-q5-tools-$native_arch/usr
documented() {
  local program=$1 page option
  page=$(zcat "$tools/share/man/man1/$program.1.gz" | sed 's/\\-/-/g')
  for option in $("$tools/bin/$program" --help | grep -o -- '--[a-z-]*' | sort -u); do
    grep -q -- "$option" <<<"$page" || { echo "  $option is not in $program.1"; return 1; }
  done
}
for program in tarsel_runner tarsel_sim; do
  check "the manual page of $program holds every option of its --help" documented "$program"
done
check "the armhf tarsel_sim tells version $version" \
  test "$("${qemu[@]}" "$root/usr/bin/tarsel_sim" --version)" = "tarsel_sim $version"

# Both tarballs of an architecture unpack into one tree, in which the
# runner finds its library and the plug-in.
mkdir "$scratch/tar"
for component in plugin tools; do
  tar -C "$scratch/tar" -xzf "dist/tarsel-q5-$component-$version-$native_arch.tar.gz"
done
check "the runner of the unpacked tarballs polls the simulated unit" \
  bash -c '"$1" --sim --rounds 1 --out "$2" | grep -q "1 round: 1 ok, 0 failed"' _ \
  "$scratch/tar/tarsel-q5-$version-$native_arch/bin/tarsel_runner" "$scratch/out"

# A second build from scratch writes the same bytes.
mkdir "$scratch/first"
cp -p dist/tarsel-q5-* "$scratch/first/"
rm -rf build-pkg-armhf build-pkg-native
bash scripts/package.sh >/dev/null
for file in "$scratch"/first/*; do
  check "a second build gives the same $(basename "$file")" cmp "$file" "dist/$(basename "$file")"
done

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
