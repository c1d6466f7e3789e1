#!/usr/bin/env bash
# Sets up and builds the armhf cross build and runs every test under
# qemu-user, on the :armhf C library and runtime libraries of the machine
# (the toolchain file's emulator, through which the tests also start the
# runner). JOBS sets the number of parallel build and test jobs (default:
# all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-armhf.sh
ctest --test-dir build-armhf --output-on-failure -j"${JOBS:-$(nproc)}"
