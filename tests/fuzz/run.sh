#!/usr/bin/env bash
# Builds the fuzz targets with clang, runs every seed and regression input
# once, then fuzzes each target for a bounded time. Fails on any crash, leak,
# sanitizer report, timeout or broken promise.
#   FUZZ_SECONDS            time per target (default 30)
#   PELMORA_FUZZ_BUILD_DIR  build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/ensure-packages.sh
build="${PELMORA_FUZZ_BUILD_DIR:-build-fuzz}"
seconds="${FUZZ_SECONDS:-30}"
CC=clang CXX=clang++ cmake -S tests/fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

for fuzzer in "$build"/bin/fuzz_*; do
  target="$(basename "$fuzzer")"
  seeds="tests/fuzz/corpus/$target"
  regressions="tests/fuzz/regressions/$target"
  found="$build/found/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$found" "$artifacts" "$regressions"
  [[ -d "$seeds" ]] || { echo "$target has no seed corpus in $seeds"; exit 1; }
  echo "== $target: seeds and regressions"
  "$fuzzer" -runs=0 "$seeds" "$regressions" 2>&1 | tail -n 1
  echo "== $target: fuzzing for ${seconds}s"
  # New inputs go to the build folder, never into the repository's corpus;
  # a failing input is saved as crash-*, leak-* or timeout-* in artifacts.
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$found" "$seeds" "$regressions" \
    >"$build/$target.log" 2>&1 || {
    tail -n 40 "$build/$target.log"
    echo "$target failed; the input is in $artifacts (keep it in $regressions)"
    exit 1
  }
  grep -E '^stat::number_of_executed_units' "$build/$target.log" || true
done
