#!/usr/bin/env bash
# A local campaign of eight full runs, four at a time, against four
# standalone pelmora-run runs at once with the same evaluation; what each
# part of a campaign run costs; and the share of cache answers that come from
# other runs of a campaign. See "Campaigns" in bench/README.md.
#   bash bench/campaign.sh [rounds]   rounds of the side-by-side pair (default 2)
#   PELMORA_BENCH_BUILD  build folder (default build-bench)
#   PELMORA_BENCH_DIR    folder for the working directories (default /tmp)
#   PELMORA_BENCH_EVALUATION  in-process (default), batch or files
#   PELMORA_BENCH_PARTS  0 leaves out the table of what each part costs
#   PELMORA_BENCH_CACHE  0 leaves out the shared cache campaign
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
rounds="${1:-2}"
evaluation="${PELMORA_BENCH_EVALUATION:-in-process}"
bash scripts/ensure-packages.sh
build="${PELMORA_BENCH_BUILD:-build-bench}/campaign"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target pelmora-run pelmora-campaign generate44 >/dev/null
bin="$repo/$build/bin"
export PATH="$repo/$build/predictor:$PATH"
work="$(mktemp -d "${PELMORA_BENCH_DIR:-/tmp}/pelmora-campaign-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# Out of reach: every run goes all 10000 generations.
targets=("955:0.0001" "900:0.0001")
flag="--$evaluation"
[ "$evaluation" = files ] && flag=""

# Four standalone runs of the first target, seeds 1-4, at once, each with the
# extra options given; prints the mean wall seconds of a run.
standalone() {
  local name="$1" seed
  shift
  for seed in 1 2 3 4; do
    local d="$work/$name/s$seed"
    mkdir -p "$d/w" "$d/gacode/unnormalise"
    cp "$repo"/examples/steel/{spec1.t1,values,_w*} "$d/w/"
    echo "955 0.0001" >"$d/w/nn-input"
    (cd "$d/w" && /usr/bin/time -f "%e" -o "$d/time" "$bin/pelmora-run" --seed "$seed" --jobs 1 $flag "$@" \
      >"$d/console" 2>"$d/stderr") &
  done
  wait
  cat "$work/$name"/s*/time | awk '{ s += $1 } END { printf "%.2f", s / NR }'
  rm -rf "$work/$name"
}

# A campaign of both targets and seeds 1-4, four at a time; prints the mean
# wall seconds of a run (results.csv) and the campaign's own wall seconds.
campaign() {
  local name="$1" start end
  shift
  start=$(date +%s.%N)
  "$bin/pelmora-campaign" run --committee "$repo/examples/steel" --target "${targets[0]}" --target "${targets[1]}" \
    --seeds 4 --jobs 4 --cpus-per-run 1 --evaluation "$evaluation" --out "$work/$name" "$@" 2>"$work/$name.err" ||
    true
  end=$(date +%s.%N)
  awk -F, 'NR == 1 { for (k = 1; k <= NF; k++) if ($k == "wall_seconds") w = k; next }
           { s += $w; n++ } END { printf "%.2f", s / n }' "$work/$name/results.csv"
  printf " %.1f\n" "$(echo "$end - $start" | bc)"
}

# The cache answers of every run over its evaluations, summed from the last
# record rows.
cache_answers() {
  local f total=0 cached=0 e c
  for f in "$1"/runs/*/record.csv; do
    read -r e c < <(tail -n 1 "$f" | awk -F, '{ print $(NF - 3), $(NF - 2) }')
    total=$((total + e))
    cached=$((cached + c))
  done
  echo "$total $cached"
}

echo "Sources: $(git rev-parse --short HEAD)$([ -n "$(git status --porcelain -- src)" ] && echo ' with local changes')"
echo "Processors: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg); evaluation: $evaluation"
echo
echo "## Campaign against standalone runs (mean wall seconds of one full run)"
echo
echo "| round | standalone, 4 at once | campaign run, 4 at a time | campaign wall | overhead |"
echo "|---|---:|---:|---:|---:|"
for round in $(seq 1 "$rounds"); do
  alone=$(standalone "alone-$round")
  read -r inside whole < <(campaign "campaign-$round")
  echo "| $round | $alone | $inside | $whole | $(echo "scale=1; 100 * ($inside - $alone) / $alone" | bc) % |"
  [ "$round" = "$rounds" ] || rm -rf "$work/campaign-$round"
done
if [ "${PELMORA_BENCH_PARTS:-1}" != 0 ]; then
  echo
  echo "## What each part of a campaign run costs (standalone, 4 at once)"
  echo
  echo "| pelmora-run options beside --seed --jobs 1 $flag | mean wall s |"
  echo "|---|---:|"
  echo "| (none) | $(standalone plain) |"
  echo "| --record ../record.csv | $(standalone record --record ../record.csv) |"
  echo "| --checkpoint ../checkpoint (every second) | $(standalone checkpoint --checkpoint ../checkpoint) |"
  echo "| --log ../console.log.zst | $(standalone log --log ../console.log.zst) |"
  echo "| --candidates ../candidates.csv | $(standalone candidates --candidates ../candidates.csv) |"
  echo "| --cache-file ../cache.sqlite | $(standalone cache --cache-file ../cache.sqlite) |"
fi
if [ "${PELMORA_BENCH_CACHE:-1}" = 0 ]; then exit 0; fi
echo
echo "## Cache answers from other runs"
echo
read -r run_total run_cached < <(cache_answers "$work/campaign-$rounds")
rm -rf "$work/campaign-$rounds"
campaign shared --cache shared >/dev/null
read -r shared_total shared_cached < <(cache_answers "$work/shared")
echo "| cache | evaluations | cache answers | share |"
echo "|---|---:|---:|---:|"
echo "| one per run (--cache run) | $run_total | $run_cached | $(echo "scale=6; $run_cached / $run_total" | bc) |"
echo "| one per campaign (--cache shared) | $shared_total | $shared_cached | $(echo "scale=6; $shared_cached / $shared_total" | bc) |"
echo
echo "Answers from other runs: $((shared_cached - run_cached)) of $shared_total evaluations" \
  "($(echo "scale=6; 100 * ($shared_cached - $run_cached) / $shared_total" | bc) %)."
