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

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
