#!/usr/bin/env bash
# A local campaign of eight full runs, four at a time, against four
# standalone pelmora-run runs at once with the same evaluation; what each
# part of a campaign run costs; and the share of cache answers that come from
# other runs of a campaign. See "Campaigns" in bench/README.md.
#   bash bench/campaign.sh [rounds]   rounds of the side-by-side pair (default 2)
#   PELMORA_BENCH_BUILD  build folder (default build-bench)
#   PELMORA_BENCH_DIR    folder for the working directories (default /tmp)
#   PELMORA_BENCH_EVALUATION  in-process (default), batch or files
#   PELMORA_BENCH_CAMPAIGN_CACHE  none (default), run or shared: the campaign's
#                        --cache, and the standalone runs' --cache-file alike
#                        (a file each, or one for the four)
#   PELMORA_BENCH_PARTS  0 leaves out the table of what each part costs
#   PELMORA_BENCH_CACHE  0 leaves out the shared cache campaign
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
rounds="${1:-2}"
evaluation="${PELMORA_BENCH_EVALUATION:-in-process}"
campaign_cache="${PELMORA_BENCH_CAMPAIGN_CACHE:-none}"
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
# extra options given; prints the mean wall seconds of a run. A cache file
# as the campaign's: its own in each run's folder, or one for the four.
standalone() {
  local name="$1" seed cache=()
  shift
  for seed in 1 2 3 4; do
    local d="$work/$name/s$seed"
    case "$campaign_cache" in
      run) cache=(--cache-file "$d/cache.sqlite") ;;
      shared) cache=(--cache-file "$work/$name/cache.sqlite") ;;
    esac
    mkdir -p "$d/w" "$d/gacode/unnormalise"
    cp "$repo"/examples/steel/{spec1.t1,values,_w*} "$d/w/"
    echo "955 0.0001" >"$d/w/nn-input"
    (cd "$d/w" && /usr/bin/time -f "%e %U %S" -o "$d/time" "$bin/pelmora-run" --seed "$seed" --jobs 1 $flag "${cache[@]}" \
      "$@" >"$d/console" 2>"$d/stderr") &
  done
  wait
  cat "$work/$name"/s*/time | awk '{ s += $1; p += $2 + $3 } END { printf "%.2f %.2f\n", s / NR, p / NR }'
  rm -rf "$work/$name"
}

# A campaign of both targets and seeds 1-4, four at a time; prints the mean
# wall seconds of a run (results.csv), the campaign's own wall seconds and
# the processor seconds of a run (the campaign's children, waited for, over
# eight).
campaign() {
  local name="$1" start end
  shift
  start=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$work/$name.time" "$bin/pelmora-campaign" run --committee "$repo/examples/steel" --target "${targets[0]}" --target "${targets[1]}" \
    --seeds 4 --jobs 4 --cpus-per-run 1 --evaluation "$evaluation" --cache "$campaign_cache" --out "$work/$name" "$@" \
    2>"$work/$name.err" ||
    true
  end=$(date +%s.%N)
  awk -F, 'NR == 1 { for (k = 1; k <= NF; k++) if ($k == "wall_seconds") w = k; next }
           { s += $w; n++ } END { printf "%.2f", s / n }' "$work/$name/results.csv"
  printf " %.1f" "$(echo "$end - $start" | bc)"
  awk '{ printf " %.2f\n", ($1 + $2) / 8 }' "$work/$name.time"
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
echo "Processors: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg); evaluation: $evaluation;" \
  "cache: $campaign_cache"
echo
echo "## Campaign against standalone runs (mean wall seconds of one full run)"
echo
echo "| round | standalone, 4 at once | campaign run, 4 at a time | campaign wall | overhead | processor s: standalone | campaign run | overhead |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for round in $(seq 1 "$rounds"); do
  read -r alone alone_cpu < <(standalone "alone-$round")
  read -r inside whole inside_cpu < <(campaign "campaign-$round")
  echo "| $round | $alone | $inside | $whole | $(echo "scale=1; 100 * ($inside - $alone) / $alone" | bc) % |" \
    "$alone_cpu | $inside_cpu | $(echo "scale=1; 100 * ($inside_cpu - $alone_cpu) / $alone_cpu" | bc) % |"
  [ "$round" = "$rounds" ] || rm -rf "$work/campaign-$round"
done
# The parts and the shared campaign below choose their cache themselves.
campaign_cache=none
if [ "${PELMORA_BENCH_PARTS:-1}" != 0 ]; then
  echo
  echo "## What each part of a campaign run costs (standalone, 4 at once)"
  echo
  echo "| pelmora-run options beside --seed --jobs 1 $flag | mean wall s | processor s |"
  echo "|---|---:|---:|"
  part() { local seconds; seconds=$(standalone "$@"); echo "${seconds/ / | }"; }
  echo "| (none) | $(part plain) |"
  echo "| --record ../record.csv | $(part record --record ../record.csv) |"
  echo "| --checkpoint ../checkpoint (every second) | $(part checkpoint --checkpoint ../checkpoint) |"
  echo "| --log ../console.log.zst | $(part log --log ../console.log.zst) |"
  echo "| --candidates ../candidates.csv | $(part candidates --candidates ../candidates.csv) |"
  echo "| --cache-file ../cache.sqlite | $(part cache --cache-file ../cache.sqlite) |"
fi
if [ "${PELMORA_BENCH_CACHE:-1}" = 0 ]; then exit 0; fi
echo
echo "## Cache answers from other runs"
echo
read -r run_total run_cached < <(cache_answers "$work/campaign-$rounds")
rm -rf "$work/campaign-$rounds"
campaign_cache=shared campaign shared >/dev/null
read -r shared_total shared_cached < <(cache_answers "$work/shared")
echo "| cache | evaluations | cache answers | share |"
echo "|---|---:|---:|---:|"
echo "| one per run (--cache run) | $run_total | $run_cached | $(echo "scale=6; $run_cached / $run_total" | bc) |"
echo "| one per campaign (--cache shared) | $shared_total | $shared_cached | $(echo "scale=6; $shared_cached / $shared_total" | bc) |"
echo
echo "Answers from other runs: $((shared_cached - run_cached)) of $shared_total evaluations" \
  "($(echo "scale=6; 100 * ($shared_cached - $run_cached) / $shared_total" | bc) %)."
