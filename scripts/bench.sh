#!/usr/bin/env bash
# Builds the benchmarks in a Release build (build-release/) and runs them;
# extra arguments go to the benchmark binary, e.g.
#   bash scripts/bench.sh --benchmark_filter=Round
# The benchmarks run on one core at a time; compare figures of one run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_missing "${native_packages[@]}"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTARSEL_BUILD_TESTS=OFF \
  -DTARSEL_BUILD_BENCH=ON >/dev/null
cmake --build build-release --target tarsel_bench -j"$(($(nproc) < 6 ? $(nproc) : 6))"
exec build-release/bench/tarsel_bench "$@"
