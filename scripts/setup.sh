#!/usr/bin/env bash
# Installs the Debian packages the native build needs (when missing) and
# configures and builds into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

install_missing "${native_packages[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
