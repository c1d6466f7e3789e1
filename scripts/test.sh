#!/usr/bin/env bash
# Sets up, builds and runs every test of the native build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
