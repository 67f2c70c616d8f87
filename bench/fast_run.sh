#!/usr/bin/env bash
# pelmora-run against pelmora_output on the example committee: wall time,
# cache share and peak memory per configuration, outputs checked identical.
# See the pelmora-run section of bench/README.md.
#   bash bench/fast_run.sh          the 21-generation run, every configuration
#   bash bench/fast_run.sh full     the full 10000-generation run with the defaults
#   PELMORA_BENCH_BUILD  build folder (default build-bench)
#   PELMORA_BENCH_DIR    folder for the working directories (default /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
bash scripts/ensure-packages.sh
build="${PELMORA_BENCH_BUILD:-build-bench}/fast"
jobs_all="$(nproc)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs_all" --target pelmora_output pelmora-run generate44 >/dev/null
# The clock shim of the tests gives pelmora_output its seed second.
cc -shared -fPIC -O2 -o "$build/fixed_clock.so" tests/support/fixed_clock.c
work="$(mktemp -d "${PELMORA_BENCH_DIR:-/tmp}/pelmora-fast-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

seed=1767607200
export LC_ALL=C PATH="$repo/$build/predictor:$PATH"

# A fresh working directory NAME with the example and the given nn-input.
prepare() {
  mkdir -p "$work/$1/work" "$work/$1/gacode/unnormalise"
  cp examples/steel/values examples/steel/spec1.t1 examples/steel/_w*f examples/steel/_w*f.lu "$work/$1/work/"
  echo "$2" >"$work/$1/work/nn-input"
}

# Runs the command in directory NAME; prints wall seconds and peak resident
# set in MiB: GNU time reports the largest of the program and the processes
# it waited for (the predictor runs, a few MiB each).
measure() {
  local name="$1"
  shift
  (cd "$work/$name/work" && /usr/bin/time -f "%e %M" -o ../time.txt "$@" >console.log 2>stderr.log) || true
  read -r seconds kib <"$work/$name/time.txt"
  echo "$seconds $((kib / 1024))"
}

same_as_serial() {
  local f
  for f in work/console.log work/norm_test.in work/_out work/score_output gacode/unnormalise/nn-output_b; do
    cmp -s "$work/serial/$f" "$work/$1/$f" || { echo "differs: $f"; return; }
  done
  [[ ! -e "$work/serial/work/temp_output" && ! -e "$work/$1/work/temp_output" ]] ||
    cmp -s "$work/serial/work/temp_output" "$work/$1/work/temp_output" || { echo "differs: temp_output"; return; }
  echo "identical"
}

echo "Sources: $(git rev-parse --short HEAD 2>/dev/null || echo unknown); $(nproc) processors;" \
  "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

if [[ "${1:-}" == full ]]; then
  prepare full "955 0.01"
  read -r seconds mib < <(measure full "$repo/$build/bin/pelmora-run" --seed "$seed")
  echo "Full run, defaults: $seconds s wall, peak $mib MiB; $(tail -n 1 "$work/full/work/stderr.log")"
  echo "Generations: $(grep -c "generationi is here" "$work/full/work/console.log");" \
    "console $(stat -c %s "$work/full/work/console.log") bytes;" \
    "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

target="955 0.0173765"
prepare serial "$target"
# Only pelmora_output sees the shim: GNU time's own clock must stay real.
read -r serial_seconds serial_mib < <(measure serial env PELMORA_TEST_CLOCK=$seed \
  LD_PRELOAD="$repo/$build/fixed_clock.so" "$repo/$build/bin/pelmora_output")
echo "| program | cache | jobs | wall s | speed-up | answered from the cache | predictor runs | peak MiB | outputs |"
echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- |"
echo "| pelmora_output | - | 1 | $serial_seconds | 1.0 | - | - | $serial_mib | reference |"
for cache in off on; do
  for jobs in 1 2 4 8 "$jobs_all"; do
    name="cache-$cache-$jobs"
    prepare "$name" "$target"
    options=(--seed "$seed" --jobs "$jobs")
    [[ $cache == off ]] && options+=(--no-cache)
    read -r seconds mib < <(measure "$name" "$repo/$build/bin/pelmora-run" "${options[@]}")
    totals="$(grep -E '^pelmora-run: [0-9]+ evaluations, ' "$work/$name/work/stderr.log" | tail -n 1)"
    evaluations="$(sed -E 's/.*: ([0-9]+) evaluations.*/\1/' <<<"$totals")"
    answered="$(sed -E 's/.* ([0-9]+) (cached|answered from the cache).*/\1/' <<<"$totals")"
    runs="$(sed -E 's/.* ([0-9]+) (member answers|predictor runs).*/\1/' <<<"$totals")"
    share="$(awk -v a="$answered" -v e="$evaluations" 'BEGIN { printf "%d of %d (%.0f %%)", a, e, 100 * a / e }')"
    speedup="$(awk -v s="$serial_seconds" -v f="$seconds" 'BEGIN { printf "%.1f", s / f }')"
    echo "| pelmora-run | $cache | $jobs | $seconds | $speedup | $share | $runs | $mib | $(same_as_serial "$name") |"
  done
done
grep -c "generationi is here" "$work/serial/work/console.log" | sed 's/^/Generations of the reference run: /'
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
