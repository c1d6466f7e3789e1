#!/usr/bin/env bash
# Sets up and builds the armhf cross build and runs every test under
# qemu-user.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-armhf.sh
ctest --test-dir build-armhf --output-on-failure -j"$(nproc)"
