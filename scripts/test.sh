#!/usr/bin/env bash
# Builds both programs with the tests and runs every test.
#   PELMORA_BUILD_DIR  build folder (default build-test)
#   PELMORA_SANITIZE   ON for AddressSanitizer + UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-packages.sh
build="${PELMORA_BUILD_DIR:-build-test}"
jobs="$(nproc)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMORA_TESTS=ON \
  -DPELMORA_SANITIZE="${PELMORA_SANITIZE:-OFF}" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
