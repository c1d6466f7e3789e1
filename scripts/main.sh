#!/usr/bin/env bash
# Sets up and builds, then runs the main job: the host runner loads the
# plug-in, creates and configures a device and polls the simulated unit
# over a pseudo-terminal for three rounds, writing its outputs into run/
# (see build/tools/tarsel_runner --help for the runner's other uses).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

status=0
./build/tools/tarsel_runner --sim --rounds 3 --out run || status=$?
if [ -d run ]; then
  echo "outputs in $(pwd)/run:"
  echo "  events.jsonl   every host call of the plug-in, one JSON object per line"
  echo "  history.bin    the history records, 2801 bytes each (appended on every run)"
  echo "  realtime.json  the published object after the last round"
fi
exit $status
