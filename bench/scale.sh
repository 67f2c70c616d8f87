#!/usr/bin/env bash
# Start-up at scale (bench/README.md, "Start-up at scale"): builds pelmora in
# release mode and the scale driver, then measures tables of 20 to 100 000
# optimised rows and a 50 MB single-line table. With a commit given, pelmora
# of that commit is built too and measured side by side as the reference.
#   bash bench/scale.sh [REFERENCE_COMMIT]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${PELMORA_BENCH_BUILD:-build-bench}"
jobs="$(nproc)"
cmake -S . -B "$build/system" -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
cmake --build "$build/system" -j "$jobs" --target pelmora >/dev/null
cmake -S bench -B "$build/bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/bench" -j "$jobs" --target pelmora_scale >/dev/null
work="$(mktemp -d "${PELMORA_BENCH_DIR:-/tmp}/pelmora-scale.XXXXXX")"
trap 'rm -rf "$work"' EXIT
programs=("$(pwd)/$build/system/bin/pelmora")
if [ $# -ge 1 ]; then
  mkdir "$work/reference"
  git archive "$1" | tar -x -C "$work/reference"
  cmake -S "$work/reference" -B "$work/reference/build" -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
  cmake --build "$work/reference/build" -j "$jobs" --target pelmora >/dev/null
  programs+=("$work/reference/build/bin/pelmora")
fi
echo "Sources: $(git rev-parse --short HEAD)${1:+, reference $1}"
"$build/bench/pelmora_scale" "$work/cases" "${programs[@]}"
