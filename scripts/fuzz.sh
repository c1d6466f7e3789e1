#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, build dir build-fuzz/) and runs one target or
# all of them in parallel for SECONDS each (default 60).
#
#   bash scripts/fuzz.sh [TARGET|all] [SECONDS]
#
# TARGET is one of threshold_file, setting_object, modbus_answers,
# control_requests, cache_image. The targets share TARSEL_FUZZ_JOBS
# processes (default: the machine's cores), at least one each. Grown
# corpora, logs and crash inputs are kept outside the tree, under
# TARSEL_FUZZ_WORK (default /tmp/tarsel-fuzz): corpus/<target>/,
# logs/<target>.log and crashes/<target>/. Exits non-zero when any target
# found a crash, a leak, a hang (an input running longer than 30 s) or a
# failed check.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

all_targets=(threshold_file setting_object modbus_answers control_requests cache_image)
target=${1:-all}
seconds=${2:-60}
work=$(realpath -m "${TARSEL_FUZZ_WORK:-/tmp/tarsel-fuzz}")
jobs=${TARSEL_FUZZ_JOBS:-$(nproc)}

if [ "$target" = all ]; then
  targets=("${all_targets[@]}")
else
  [[ " ${all_targets[*]} " == *" $target "* ]] || {
    echo "unknown target $target; one of: ${all_targets[*]} all" >&2
    exit 2
  }
  targets=("$target")
fi
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || { echo "SECONDS must be a positive number" >&2; exit 2; }
[[ $jobs =~ ^[0-9]+$ && $jobs -gt 0 ]] || { echo "TARSEL_FUZZ_JOBS must be a positive number" >&2; exit 2; }

install_missing "${native_packages[@]}" clang libclang-rt-14-dev

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DTARSEL_FUZZ=ON -DTARSEL_BUILD_TESTS=OFF \
  -DTARSEL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(( jobs < 6 ? jobs : 6 ))" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Each target gets an equal share of the processes, at least one; a target
# with more than one fuzzes in libFuzzer's fork mode.
share=$(( jobs / ${#targets[@]} ))
[ "$share" -gt 0 ] || share=1
extra=$(( jobs > share * ${#targets[@]} ? jobs - share * ${#targets[@]} : 0 ))

run_target() {
  local name=$1 workers=$2
  local binary=$PWD/build-fuzz/fuzz/fuzz_$name corpus=$work/corpus/$name crashes=$work/crashes/$name
  mkdir -p "$corpus" "$crashes" "$work/logs"
  # Paths are absolute: each target works in a scratch directory of its own,
  # and in fork mode libFuzzer starts the binary again from there.
  local args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1
              -artifact_prefix="$crashes/" -dict="$PWD/fuzz/dict/$name.dict")
  if [ "$workers" -gt 1 ]; then args+=(-fork="$workers"); fi
  # The committed seeds are read; new inputs go to the grown corpus only.
  "$binary" "${args[@]}" "$corpus" "$PWD/fuzz/corpus/$name" >"$work/logs/$name.log" 2>&1
}

mkdir -p "$work"
touch "$work/.started"
declare -A pids
for name in "${targets[@]}"; do
  workers=$share
  if [ "$extra" -gt 0 ]; then workers=$(( workers + 1 )); extra=$(( extra - 1 )); fi
  echo "fuzz: $name for $seconds s with $workers process(es), log $work/logs/$name.log"
  run_target "$name" "$workers" &
  pids[$name]=$!
done

failed=()
for name in "${targets[@]}"; do
  status=0
  wait "${pids[$name]}" || status=$?
  log=$work/logs/$name.log
  # libFuzzer's last progress line holds the executions, coverage and speed.
  summary=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  echo "fuzz: $name: ${summary:-no progress line}"
  findings=$(find "$work/crashes/$name" -type f -newer "$work/.started" 2>/dev/null | head -n 5 || true)
  if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
    echo "fuzz: $name FAILED (status $status); its log ends:"
    tail -n 40 "$log"
    [ -z "$findings" ] || echo "fuzz: crash inputs: $findings"
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
echo "fuzz: no findings"
