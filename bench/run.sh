#!/usr/bin/env bash
# Builds pelmora (release), the project's predictor and the benchmark, then
# measures complete pelmora runs against the baseline; see bench/README.md.
#   bash bench/run.sh [pairs]   (at least 7 timed pairs per configuration)
#   PELMORA_BENCH_BUILD  build folder (default build-bench)
#   PELMORA_BENCH_DIR    folder for the working directories (default /tmp)
#   PELMORA_BENCH_JOBS, PELMORA_BENCH_SECONDS, PELMORA_BENCH_NICE: see
#   bench/bench_driver.cpp
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-packages.sh
build="${PELMORA_BENCH_BUILD:-build-bench}"
pairs="${1:-7}"
jobs="$(nproc)"
cmake -S . -B "$build/system" -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
cmake --build "$build/system" -j "$jobs" --target pelmora generate44 pelmora-committee >/dev/null
cmake -S bench -B "$build/bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/bench" -j "$jobs" >/dev/null
work="$(mktemp -d "${PELMORA_BENCH_DIR:-/tmp}/pelmora-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
{
  sources="$(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
  if [ -n "$(git status --porcelain -- src tools 2>/dev/null)" ]; then
    sources="$sources with local changes in src/ or tools/"
  fi
  echo "Sources: $sources"
  "$build/bench/pelmora_bench" "$build/system/bin/pelmora" "$build/bench/pelmora_baseline" \
    "$work" "$pairs" \
    "constant=$build/bench/constant-predictor" \
    "generate44=$build/system/predictor,$build/system/bin/pelmora-committee"
} | tee "$build/results.md"
