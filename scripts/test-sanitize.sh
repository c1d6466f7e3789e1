#!/usr/bin/env bash
# Builds natively with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs every test. Nothing recovers: the first report of
# either ends the test process with an error, and the test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

install_missing "${native_packages[@]}"

cmake -S . -B build-asan -DTARSEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-asan -j"$(nproc)"

# Leaks are reported too (LeakSanitizer runs at exit of every test process).
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
