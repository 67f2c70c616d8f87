#!/usr/bin/env bash
# A local campaign of eight full runs, four at a time, against four
# standalone pelmora-run runs at once with the same evaluation; what each
# part of a campaign run costs; and the share of cache answers that come from
# other runs of a campaign. See "Campaigns" in bench/README.md.
#   bash bench/campaign.sh [rounds]   rounds of the side-by-side pair (default 4),
#                        alternating which side goes first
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
rounds="${1:-4}"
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

# The one-minute load average.
load_average() { cut -d' ' -f1 /proc/loadavg; }

# A campaign run's figure over the standalone one's, three decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# The median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "Sources: $(git rev-parse --short HEAD)$([ -n "$(git status --porcelain -- src)" ] && echo ' with local changes')"
echo "Processors: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg); evaluation: $evaluation;" \
  "cache: $campaign_cache"
echo
echo "## Campaign against standalone runs (mean seconds of one full run)"
echo
echo "Each round is a pair measured one right after the other, standalone first in odd rounds and the campaign"
echo "first in even ones (ABBA), so that the machine's changing speed falls on both sides alike; the load"
echo "average (1 minute) is read before each side."
echo
echo "| round | order | load average: standalone, campaign | standalone wall | campaign run wall | campaign wall | wall ratio | processor s: standalone | campaign run | processor ratio | standalone with the campaign's options: processor s | campaign run over it |"
echo "|---:|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
# The options a campaign gives each of its runs besides --seed and --jobs.
campaign_options=(--checkpoint ../checkpoint --record ../record.csv --candidates ../candidates.csv --log ../console.log.zst)
wall_ratios=()
cpu_ratios=()
option_ratios=()
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) = 1 ]; then
    order="standalone, with options, campaign"
    load_alone=$(load_average)
    read -r alone alone_cpu < <(standalone "alone-$round")
    read -r _ options_cpu < <(standalone "options-$round" "${campaign_options[@]}")
    load_inside=$(load_average)
    read -r inside whole inside_cpu < <(campaign "campaign-$round")
  else
    order="campaign, with options, standalone"
    load_inside=$(load_average)
    read -r inside whole inside_cpu < <(campaign "campaign-$round")
    read -r _ options_cpu < <(standalone "options-$round" "${campaign_options[@]}")
    load_alone=$(load_average)
    read -r alone alone_cpu < <(standalone "alone-$round")
  fi
  wall_ratios+=("$(ratio "$inside" "$alone")")
  cpu_ratios+=("$(ratio "$inside_cpu" "$alone_cpu")")
  option_ratios+=("$(ratio "$inside_cpu" "$options_cpu")")
  echo "| $round | $order | $load_alone, $load_inside | $alone | $inside | $whole | ${wall_ratios[-1]} |" \
    "$alone_cpu | $inside_cpu | ${cpu_ratios[-1]} | $options_cpu | ${option_ratios[-1]} |"
  [ "$round" = "$rounds" ] || rm -rf "$work/campaign-$round"
done
echo
echo "Median of the $rounds pair ratios: wall $(median "${wall_ratios[@]}"), processor time $(median "${cpu_ratios[@]}");" \
  "processor time over standalone runs with the campaign's options $(median "${option_ratios[@]}");" \
  "load average after: $(load_average)."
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
