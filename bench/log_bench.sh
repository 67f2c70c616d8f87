#!/usr/bin/env bash
# The cost of pelmora-run's compressed console log (--log FILE.zst) next to
# plain standard output, on the same run, in alternating pairs; see the
# "Console log" section of bench/README.md.
#   bash bench/log_bench.sh [pairs]   (default 5 pairs per configuration)
#   PELMORA_BENCH_BUILD  build folder (default build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
build="${PELMORA_BENCH_BUILD:-build-bench}"
pairs="${1:-5}"
cmake -S . -B "$build/system" -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=ON >/dev/null
cmake --build "$build/system" -j "$(nproc)" --target pelmora-run generate44 test_predictor >/dev/null
work="$(mktemp -d /tmp/pelmora-log-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
run="$build/system/bin/pelmora-run"

now() { date +%s.%N; }

# prepare NAME PREDICTOR_DIR: a working directory with the problem.
prepare() {
  mkdir -p "$work/$1/work" "$work/$1/gacode/unnormalise"
  if [ "$1" = example ]; then
    cp examples/steel/values examples/steel/nn-input examples/steel/spec1.t1 examples/steel/_w*f examples/steel/_w*f.lu "$work/$1/work/"
  else
    printf 'name x flag f low high\nC 0 0 0.05 0 0.1\nTi 0 1 0 0 40\nMn 0 1 0 0 100\nT 0 1 0 0 1\n' >"$work/$1/work/values"
    printf '10 0.1\n' >"$work/$1/work/nn-input"
    printf 'const 10 1\n' >"$work/$1/work/_waf"
    : >"$work/$1/work/_waf.lu"
    : >"$work/$1/work/spec1.t1"
  fi
}

# timed PREDICTOR_DIR STDOUT ARGUMENTS...: the seconds one run takes.
timed() {
  local predictors="$1" out="$2" t0 t1
  shift 2
  t0="$(now)"
  PATH="$predictors:$PATH" "$repo/$run" --short --seed 11 --no-progress "$@" >"$out" 2>/dev/null
  t1="$(now)"
  awk "BEGIN { print $t1 - $t0 }"
}

# measure NAME PREDICTOR_DIR: pairs of runs, plain and compressed, the
# first of each pair alternating.
measure() {
  local name="$1" predictors="$2" plain=() packed=() k
  prepare "$name"
  cd "$work/$name/work"
  for k in $(seq "$pairs"); do
    if ((k % 2)); then
      plain+=("$(timed "$predictors" plain.log)")
      packed+=("$(timed "$predictors" /dev/null --log packed.log.zst)")
    else
      packed+=("$(timed "$predictors" /dev/null --log packed.log.zst)")
      plain+=("$(timed "$predictors" plain.log)")
    fi
    zstd -dcq packed.log.zst | cmp -s - plain.log || { echo "log differs from standard output" >&2; exit 1; }
  done
  local median_plain median_packed size_plain size_packed
  median_plain="$(printf '%s\n' "${plain[@]}" | sort -n | sed -n "$(((pairs + 1) / 2))p")"
  median_packed="$(printf '%s\n' "${packed[@]}" | sort -n | sed -n "$(((pairs + 1) / 2))p")"
  size_plain="$(stat -c %s plain.log)"
  size_packed="$(stat -c %s packed.log.zst)"
  printf '| %s | %d | %d | %.1f | %.3f | %.3f | %.3f |\n' "$name" "$size_plain" "$size_packed" \
    "$(awk "BEGIN { print $size_plain / $size_packed }")" "$median_plain" "$median_packed" \
    "$(awk "BEGIN { print $median_packed / $median_plain }")"
  cd "$repo"
}

echo "Sources: $(git rev-parse --short HEAD 2>/dev/null || echo unknown), $pairs pairs per configuration"
echo
echo "| run (pelmora-run --short) | console bytes | .zst bytes | ratio | plain s (median) | .zst s (median) | time ratio |"
echo "|---|---|---|---|---|---|---|"
measure example "$repo/$build/system/predictor"
measure constant "$repo/$build/system/test-predictor"
