#!/usr/bin/env bash
# Measures the runner's CPU time per polling round against the simulated
# unit, in a Release build (build-release/), in mode 1 with a threshold file
# that configures all 2,794 cell alarms and 15 AI entries: once with the
# full events log and once with --no-events.
#
#   bash scripts/runner-cpu.sh [ROUNDS]        (default 20 rounds)
#
# The runner paces rounds at one a second, so a run takes about ROUNDS
# seconds. The figure per round is the CPU time of a run of ROUNDS rounds
# less that of a run of none, divided by ROUNDS, so the start (loading,
# configuration) is left out. CPU time is perf's task-clock when perf is
# installed, else user + system time from /usr/bin/time (10 ms steps). The
# simulated unit runs in the runner's process and is counted too.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-20}

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTARSEL_BUILD_TESTS=OFF \
  -DTARSEL_BUILD_BENCH=OFF >/dev/null
cmake --build build-release -j6 --target tarsel_runner >/dev/null
runner=build-release/tools/tarsel_runner

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/work/ini/orvane"
ini="$dir/work/ini/orvane/1.ini"
{
  echo "[AI]"
  n=0
  for key in 环境温度 6组设备-母线电压 6组设备-母线电流 6组设备-SOC 6组设备-剩余时间 \
    6组设备-故障数 6组设备-告警数 6组设备-标称容量 6组设备-核容容量 6组设备-剩余容量 \
    6组设备-霍尔传感器 6组设备-电流模式 6组设备-电池节数 6组设备-离线电池节数 \
    6组设备-在线电池节数; do
    n=$((n + 1))
    printf '%s = AIV1ALUE2%03d,analog %d\n' "$key" "$n" "$n"
  done
  echo "[ALARM]"
  for cell in $(seq 1 254); do
    for kind in 掉线故障 温度高故障 温度低故障 电压高故障 电压低故障 温度高告警 温度低告警 \
      电压高告警 电压低告警 内阻高告警 内阻低告警; do
      printf 'Q-ARC-6 %d#电池-%s = ALM%04d%s\n' "$cell" "$kind" "$cell" "${#kind}"
    done
  done
} >"$ini"
echo '{"appSetting": {"b_mode": 1}}' >"$dir/setting.json"

# CPU seconds of one run of the runner with `rounds` rounds.
cpu() {
  local n=$1
  shift
  local run=("$runner" --sim --rounds "$n" --setting "$dir/setting.json" --workdir "$dir/work"
    --out "$dir/out" "$@")
  if command -v perf >/dev/null && perf stat -x, -e task-clock -o "$dir/time" true 2>/dev/null; then
    perf stat -x, -e task-clock -o "$dir/time" "${run[@]}" >"$dir/stdout" || failed
    awk -F, '$3 == "task-clock" { printf "%.4f\n", $1 / 1000 }' "$dir/time"
  else
    /usr/bin/time -f '%U %S' -o "$dir/time" "${run[@]}" >"$dir/stdout" || failed
    awk '{ printf "%.4f\n", $1 + $2 }' "$dir/time"
  fi
}

failed() {
  echo "runner failed:" >&2
  tail -5 "$dir/stdout" >&2
  exit 1
}

report() {
  local label=$1
  shift
  local start full
  start=$(cpu 0 "$@")
  full=$(cpu "$rounds" "$@")
  awk -v l="$label" -v s="$start" -v f="$full" -v n="$rounds" \
    'BEGIN { printf "%-22s %7.2f ms per round (start %.0f ms, %d rounds %.0f ms)\n", l, (f - s) * 1000 / n, s * 1000, n, f * 1000 }'
}

report "full events log"
size=$(stat -c %s "$dir/out/events.jsonl")
echo "  events.jsonl: $((size / rounds / 1024)) KB per round ($size bytes in $rounds rounds)"
report "--no-events" --no-events
