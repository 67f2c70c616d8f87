#!/usr/bin/env bash
# pelmora_output against pelmora-run --batch on the steel example; see the
# section "Batch predictors" in bench/README.md.
#   bash bench/batch.sh [full]   "full" adds the 10000-generation run
#   PELMORA_BENCH_BUILD  build folder (default build-bench)
#   PELMORA_BENCH_DIR    folder for the working directories (default /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
bash scripts/ensure-packages.sh
build="${PELMORA_BENCH_BUILD:-build-bench}/batch"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target pelmora_output pelmora-run generate44 fixed_clock >/dev/null
bin="$repo/$build/bin"
predictor="$repo/$build/predictor"
clock="$repo/$build/tests/libfixed_clock.so"
seed=1767607200
work="$(mktemp -d "${PELMORA_BENCH_DIR:-/tmp}/pelmora-batch.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# A fresh working directory NAME/w with the example and the target TARGET.
prepare() {
  mkdir -p "$work/$1/w" "$work/$1/gacode/unnormalise"
  cp "$repo"/examples/steel/{spec1.t1,values,_w*} "$work/$1/w/"
  echo "$2" >"$work/$1/w/nn-input"
}

# Runs a program in NAME/w, console to NAME/console; prints wall, user and
# system seconds and peak memory (of the program itself or its largest child).
measure() {
  local name="$1"
  shift
  (cd "$work/$name/w" &&
    PATH="$predictor:$PATH" /usr/bin/time -f "%e %U %S %M" -o "$work/$name/time" "$@" \
      >"$work/$name/console" 2>"$work/$name/stderr"; echo $? >"$work/$name/status")
  cat "$work/$name/time"
}

# The files a run leaves, compared with the serial run's.
same_as_serial() {
  local name="$1" file
  for file in status console w/norm_test.in w/_out w/score_output gacode/unnormalise/nn-output_b; do
    cmp -s "$work/serial/$file" "$work/$name/$file" || { echo "differs: $file"; return 0; }
  done
  [ -e "$work/serial/w/temp_output" ] && { cmp -s "$work/serial/w/temp_output" "$work/$name/w/temp_output" ||
    { echo "differs: temp_output"; return 0; }; }
  echo "identical"
}

echo "Sources: $(git rev-parse --short HEAD)$([ -n "$(git status --porcelain -- src tools)" ] && echo ' with local changes')"
echo "Processors: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "## The 21-generation run (target 955 within 1.73765 %, seed $seed)"
echo
echo "| program | wall s | user s | system s | peak KiB | output |"
echo "|---|---:|---:|---:|---:|---|"
prepare serial "955 0.0173765"
read -r wall user sys peak < <(measure serial env LD_PRELOAD="$clock" PELMORA_TEST_CLOCK=$seed "$bin/pelmora_output")
serial_wall="$wall"
echo "| pelmora_output | $wall | $user | $sys | $peak | - |"
# One job on one processor (the run and its predictors pinned to processor
# 0), and a job per processor.
on_processors() {
  if [ "$1" = 1 ]; then echo "taskset -c 0"; fi
}
for jobs in 1 "$(nproc)"; do
  prepare "batch$jobs" "955 0.0173765"
  read -r wall user sys peak < <(measure "batch$jobs" $(on_processors "$jobs") "$bin/pelmora-run" --batch --seed $seed --jobs "$jobs")
  echo "| $(on_processors "$jobs" | sed 's/$/ /')pelmora-run --batch --jobs $jobs | $wall | $user | $sys | $peak | $(same_as_serial "batch$jobs") |"
  echo "$jobs $wall" >>"$work/ratios"
done
echo
while read -r jobs wall; do
  echo "Speed-up with --jobs $jobs: $(awk -v a="$serial_wall" -v b="$wall" 'BEGIN { printf "%.0f", a / b }') times"
done <"$work/ratios"
grep -h "evaluations" "$work"/batch*/stderr | sed 's/^/    /'

[ "${1:-}" = full ] || exit 0
echo
echo "## The full 10000-generation run (target 955 within 0.0001 %, out of reach)"
echo
echo "| program | wall s | user s | system s | peak KiB | console bytes |"
echo "|---|---:|---:|---:|---:|---:|"
for jobs in 1 "$(nproc)"; do
  prepare "full$jobs" "955 0.000001"
  read -r wall user sys peak < <(measure "full$jobs" $(on_processors "$jobs") "$bin/pelmora-run" --batch --seed $seed --jobs "$jobs")
  echo "| $(on_processors "$jobs" | sed 's/$/ /')pelmora-run --batch --jobs $jobs | $wall | $user | $sys | $peak | $(stat -c %s "$work/full$jobs/console") |"
  grep -h "evaluations" "$work/full$jobs/stderr" | sed 's/^/    /'
  cmp -s "$work/full1/console" "$work/full$jobs/console" || echo "    console differs from --jobs 1"
done
