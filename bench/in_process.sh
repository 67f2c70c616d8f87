#!/usr/bin/env bash
# pelmora-run --in-process against its lower bound and against --batch --jobs 1
# on the full example runs, one processor each; the 21-generation run against
# pelmora_output; --jobs for --in-process; the scaling table of the three
# modes; generate44's processor time per answer. See "The committee
# in-process" in bench/README.md.
#   bash bench/in_process.sh [scaling|predictor|full]   only the scaling table,
#                                    only generate44 per answer, or only the
#                                    full runs against the bound
#   PELMORA_BENCH_BUILD  build folder (default build-bench)
#   PELMORA_BENCH_DIR    folder for the working directories (default /tmp)
#   PELMORA_BENCH_CPU    the processor the one-processor runs are pinned to (default the last)
#   PELMORA_BENCH_REPS   rounds of the full runs (default 5), medians and ranges printed
#   PELMORA_BENCH_BEFORE another pelmora-run (e.g. main's) run in each round too
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
bash scripts/ensure-packages.sh
build="${PELMORA_BENCH_BUILD:-build-bench}"
cmake -S . -B "$build/inproc" -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=ON >/dev/null
build_jobs=$(($(nproc) < 6 ? $(nproc) : 6))
cmake --build "$build/inproc" -j "$build_jobs" --target pelmora_output pelmora-run generate44 fixed_clock >/dev/null
cmake -S bench -B "$build/bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/bench" -j "$build_jobs" --target pelmora_bound >/dev/null
bin="$repo/$build/inproc/bin"
bound="$repo/$build/bench/pelmora_bound"
clock="$repo/$build/inproc/tests/libfixed_clock.so"
cpu="${PELMORA_BENCH_CPU:-$(($(nproc) - 1))}"
pin="taskset -c $cpu"
seed=1767607200
export LC_ALL=C PATH="$repo/$build/inproc/predictor:$PATH"
work="$(mktemp -d "${PELMORA_BENCH_DIR:-/tmp}/pelmora-inproc.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# A fresh working directory NAME/w with the files of folder FROM and the target TARGET.
prepare() {
  mkdir -p "$work/$1/w" "$work/$1/gacode/unnormalise"
  cp "$2"/{spec1.t1,values,_w*} "$work/$1/w/"
  echo "$3" >"$work/$1/w/nn-input"
}

# Runs a command in NAME/w, console to NAME/console; prints wall seconds and
# processor seconds (user + system, its children included), to the
# millisecond (bash's time: the short runs take a few hundredths).
measure() {
  local name="$1"
  shift
  (cd "$work/$name/w" && TIMEFORMAT="%3R %3U %3S" &&
    { time "$@" >"$work/$name/console" 2>"$work/$name/stderr"; } 2>"$work/$name/time"
    echo $? >"$work/$name/status")
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/$name/time"
}

# "identical" when NAME left what REFERENCE left.
same_as() {
  local file
  for file in status console w/norm_test.in w/_out w/score_output gacode/unnormalise/nn-output_b; do
    cmp -s "$work/$2/$file" "$work/$1/$file" || { echo "differs: $file"; return 0; }
  done
  echo "identical"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "-" && b > 0) printf "%.2f", a / b; else printf "-" }'; }

echo "Sources: $(git rev-parse --short HEAD)$([ -n "$(git status --porcelain -- src tools bench)" ] && echo ' with local changes')"
echo "Processors: $(nproc), one-processor runs on processor $cpu; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

scaling() {
  echo
  echo "## The three modes by committee and table size (--short, seed $seed, default --jobs)"
  echo
  echo "| members | optimised rows | files s | --batch s | --in-process s | files / in-process | batch / in-process | outputs |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---|"
  for members in 1 4 16 64; do
    for rows in 5 20 100; do
      local c="c$members-$rows"
      "$bound" committee "$work/$c" "$members" "$rows" 7 >/dev/null
      local name
      for mode in files batch inproc; do
        name="$c-$mode"
        prepare "$name" "$work/$c" "500 0.000001"
        case $mode in
          files) read -r wall_files cpu < <(measure "$name" "$bin/pelmora-run" --short --seed $seed) ;;
          batch) read -r wall_batch cpu < <(measure "$name" "$bin/pelmora-run" --short --seed $seed --batch) ;;
          inproc) read -r wall_inproc cpu < <(measure "$name" "$bin/pelmora-run" --short --seed $seed --in-process) ;;
        esac
      done
      echo "| $members | $rows | $wall_files | $wall_batch | $wall_inproc | $(ratio "$wall_files" "$wall_inproc") |" \
        "$(ratio "$wall_batch" "$wall_inproc") | batch $(same_as "$c-batch" "$c-files"), in-process $(same_as "$c-inproc" "$c-files") |"
    done
  done
}

# generate44 --batch on the steel example's first member, 200 000 vectors
# at once, pinned: processor time per answer against network::evaluate.
predictor() {
  echo
  echo "## generate44 --batch per answer (steel _waf, 200 000 vectors, $pin)"
  echo
  echo "| run | protocol | predictor us per answer | network::evaluate us | ratio |"
  echo "|---:|---:|---:|---:|---:|"
  for run in 1 2 3; do
    $pin "$bound" predictor "$bin/../predictor/generate44" "$repo/examples/steel" _waf 200000 |
      awk -v run=$run '{ printf "| %d | %s | %s | %s | %s |\n", run, $2, $8, $12, $14 }'
  done
}

case "${1:-}" in
  scaling) scaling; exit 0 ;;
  predictor) predictor; exit 0 ;;
esac

# The median and the range of the numbers on standard input, one a line.
median_range() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "-"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f (%.2f to %.2f)", m, v[1], v[NR] }'
}

# The bound's processor seconds for the run whose distinct inputs are in DB
# and whose console is CONSOLE: evaluation + formatting, both pinned.
bound_seconds() {
  local evaluation formatting
  evaluation="$($pin "$bound" evaluate "$1" "$2")"
  formatting="$($pin "$bound" format "$3" "$work/bound-console")"
  rm -f "$work/bound-console"
  echo "    bound: $evaluation; $formatting" >>"$work/notes"
  awk -v e="$evaluation" -v f="$formatting" 'BEGIN {
    sub(/.*evaluation_seconds [0-9.]+ processor_seconds /, "", e); sub(/ .*/, "", e)
    sub(/.*formatting_seconds [0-9.]+ processor_seconds /, "", f); sub(/ .*/, "", f)
    printf "%.3f %.3f %.3f\n", e, f, e + f }'
}

# The full runs, PELMORA_BENCH_REPS rounds (default 5): in each round the
# bound, pelmora-run --in-process, the same from PELMORA_BENCH_BEFORE (another
# pelmora-run, e.g. main's, if set) and --batch --jobs 1, one after another on
# the same processor, in this order in odd rounds and the other way round in
# even ones (ABBA); ratios per round, then their medians and ranges.
full_runs() {
  local reps="${PELMORA_BENCH_REPS:-5}" before="${PELMORA_BENCH_BEFORE:-}"
  echo
  echo "## The full 10000-generation runs on one processor (target out of reach, seed $seed, $reps rounds)"
  echo
  echo "Processor seconds (user + system; the bound's: its timed sections' thread time)."
  [ -n "$before" ] && echo "before: $before"
  echo
  echo "| round | example | bound: evaluations | bound: console | bound | --in-process | / bound | before | / bound | --batch --jobs 1 | / bound | consoles |"
  echo "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
  local sides="bound inproc before batch"
  [ -n "$before" ] || sides="bound inproc batch"
  for example in steel hea; do
    target="$(awk '{ print $1 }' "examples/$example/nn-input") 0.000001"
    # The distinct inputs and the console of the run, not timed.
    prepare "$example-reference" "examples/$example" "$target"
    measure "$example-reference" "$bin/pelmora-run" --seed $seed --in-process --cache-file "$work/$example.db" >/dev/null
    for round in $(seq 1 "$reps"); do
      local order="$sides" side b_eval b_format b_cpu in_cpu before_cpu="-" batch_cpu compared
      [ $((round % 2)) = 0 ] && order="$(tr ' ' '\n' <<<"$sides" | tac | tr '\n' ' ')"
      echo "    round $round, $example: $order; load average $(cut -d' ' -f1-3 /proc/loadavg)" >>"$work/notes"
      for side in $order; do
        case $side in
          bound) read -r b_eval b_format b_cpu < <(bound_seconds "$work/$example.db" \
            "$work/$example-reference/w" "$work/$example-reference/console") ;;
          inproc)
            prepare "$example-inproc" "examples/$example" "$target"
            read -r _ in_cpu < <(measure "$example-inproc" $pin "$bin/pelmora-run" --seed $seed --in-process) ;;
          before)
            prepare "$example-before" "examples/$example" "$target"
            read -r _ before_cpu < <(measure "$example-before" $pin "$before" --seed $seed --in-process) ;;
          batch)
            prepare "$example-batch" "examples/$example" "$target"
            read -r _ batch_cpu < <(measure "$example-batch" $pin "$bin/pelmora-run" --seed $seed --batch --jobs 1) ;;
        esac
      done
      compared="$(same_as "$example-inproc" "$example-reference")"
      [ -n "$before" ] && compared="$compared, before $(same_as "$example-before" "$example-reference")"
      compared="$compared, batch $(same_as "$example-batch" "$example-reference")"
      grep -h "evaluations" "$work/$example-inproc/stderr" | sed "s/^/    $example --in-process: /" >>"$work/notes"
      echo "| $round | $example | $b_eval | $b_format | $b_cpu | $in_cpu | $(ratio "$in_cpu" "$b_cpu") |" \
        "$before_cpu | $(ratio "$before_cpu" "$b_cpu") | $batch_cpu | $(ratio "$batch_cpu" "$b_cpu") | $compared |"
      echo "$example $(ratio "$in_cpu" "$b_cpu") $(ratio "$before_cpu" "$b_cpu") $(ratio "$batch_cpu" "$b_cpu")" \
        "$(ratio "$in_cpu" "$before_cpu")" >>"$work/ratios"
      rm -f "$work"/$example-{inproc,before,batch}/console
    done
    rm -f "$work/$example.db"* "$work/$example-reference/console"
  done
  echo
  echo "Median (range) of the rounds' ratios:"
  echo
  echo "| example | --in-process / bound | before / bound | --batch --jobs 1 / bound | --in-process / before |"
  echo "|---|---|---|---|---|"
  for example in steel hea; do
    local cells="" column
    for column in 2 3 4 5; do
      cells="$cells | $(awk -v e=$example -v c=$column '$1 == e && $c != "-" { print $c }' "$work/ratios" | median_range)"
    done
    echo "| $example$cells |"
  done
  cat "$work/notes"
  echo "    load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
}

full_runs
[ "${1:-}" = full ] && exit 0

predictor

echo
echo "## --jobs for --in-process (the full steel run, not pinned)"
echo
echo "| --jobs | wall s | processor s |"
echo "|---:|---:|---:|"
for jobs in 1 2 4 6; do
  prepare "jobs$jobs" examples/steel "955 0.000001"
  read -r wall cpu < <(measure "jobs$jobs" "$bin/pelmora-run" --seed $seed --in-process --jobs $jobs)
  echo "| $jobs | $wall | $cpu |"
done

echo
echo "## The 21-generation run (target 955 within 1.73765 %) against pelmora_output"
echo
echo "| program | wall s | processor s | output |"
echo "|---|---:|---:|---|"
prepare serial examples/steel "955 0.0173765"
read -r wall cpu < <(measure serial env LD_PRELOAD="$clock" PELMORA_TEST_CLOCK=$seed "$bin/pelmora_output")
echo "| pelmora_output | $wall | $cpu | - |"
prepare short-inproc examples/steel "955 0.0173765"
read -r wall cpu < <(measure short-inproc $pin "$bin/pelmora-run" --seed $seed --in-process)
echo "| $pin pelmora-run --in-process | $wall | $cpu | $(same_as short-inproc serial) |"
prepare short-batch examples/steel "955 0.0173765"
read -r wall cpu < <(measure short-batch $pin "$bin/pelmora-run" --seed $seed --batch --jobs 1)
echo "| $pin pelmora-run --batch --jobs 1 | $wall | $cpu | $(same_as short-batch serial) |"

scaling
