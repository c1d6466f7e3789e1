#!/usr/bin/env bash
# Installs what the armhf cross build needs (when missing): the cross
# compiler, qemu-user, the :armhf packages of every dependency and the
# :armhf runtime libraries that qemu runs the ARM programs on, with armhf
# added to dpkg's architectures; then configures and builds into
# build-armhf/. JOBS sets the number of parallel build jobs (default: all
# cores).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

enable_armhf
install_missing "${armhf_packages[@]}"

cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-armhf -j"${JOBS:-$(nproc)}"
