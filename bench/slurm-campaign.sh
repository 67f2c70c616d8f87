#!/usr/bin/env bash
# Runs per hour of one campaign on this machine and on the three-node test
# cluster (tests/campaign/slurm-cluster.sh) with the same number of run slots,
# and what the campaign adds to each run. See docs/scaling.md.
#   bash bench/slurm-campaign.sh [SEEDS]   seeds per target (default 6; two targets)
#   PELMORA_BENCH_BUILD  build folder (default build-bench)
#   PELMORA_BENCH_DIR    folder for the campaigns (default /tmp)
#   SLURM_TEST_CPUS      processors of each of the three nodes (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
seeds="${1:-6}"
bash scripts/ensure-packages.sh
build="${PELMORA_BENCH_BUILD:-build-bench}/slurm"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target pelmora-run pelmora-campaign generate44 >/dev/null
bin="$repo/$build/bin"
export PATH="$repo/$build/predictor:$PATH"
work="$(mktemp -d "${PELMORA_BENCH_DIR:-/tmp}/pelmora-slurm-bench.XXXXXX")"
cluster="$repo/tests/campaign/slurm-cluster.sh"
export SLURM_TEST_CPUS="${SLURM_TEST_CPUS:-2}"
slots=$((3 * SLURM_TEST_CPUS))
trap '"$cluster" stop "$work/cluster" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
SLURM_CONF="$("$cluster" start "$work/cluster" 3)"
export SLURM_CONF
# Out of reach: long runs end after 50 generations without improvement.
targets=(--target 955:0.0001 --target 900:0.0001)

# One campaign; prints its wall seconds, its runs and the mean wall seconds of
# a run as the campaign saw it (results.csv) and as pelmora-run itself
# measured it (its closing line on standard error).
campaign() {
  local name="$1" start end
  shift
  start=$(date +%s.%N)
  "$@" --committee "$repo/examples/steel" "${targets[@]}" --seeds "$seeds" --cpus-per-run 1 \
    --evaluation in-process --out "$work/$name" 2>"$work/$name.err" >/dev/null ||
    { echo "campaign $name failed: $(tail -3 "$work/$name.err")" >&2; exit 1; }
  end=$(date +%s.%N)
  local runs inside own
  runs=$(($(wc -l <"$work/$name/results.csv") - 1))
  inside=$(awk -F, 'NR == 1 { for (k = 1; k <= NF; k++) if ($k == "wall_seconds") w = k; next }
                    { s += $w; n++ } END { printf "%.3f", s / n }' "$work/$name/results.csv")
  own=$(cat "$work/$name"/runs/*/stderr.log | sed -n 's/^pelmora-run: [0-9]* evaluations, .*, \([0-9.]*\) s$/\1/p' |
    awk '{ s += $1; n++ } END { printf "%.3f", s / n }')
  echo "$(echo "$end - $start" | bc) $runs $inside $own"
}

row() {
  local label="$1" wall runs inside own
  shift
  read -r wall runs inside own < <(campaign "$@")
  printf "| %s | %d | %.1f | %.0f | %.2f | %.2f |\n" "$label" "$runs" "$wall" \
    "$(echo "3600 * $runs / $wall" | bc -l)" "$inside" "$own"
}

local_run=("$bin/pelmora-campaign" run --local)
slurm_run=("$cluster" exec "$work/cluster" "$bin/pelmora-campaign" run --slurm)

echo "Sources: $(git rev-parse --short HEAD)$([ -n "$(git status --porcelain -- src)" ] && echo ' with local changes')"
echo "Processors: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Test cluster: 3 nodes of $SLURM_TEST_CPUS processors ($slots run slots); 2 targets x $seeds seeds"
echo
echo "| campaign | runs | wall s | runs per hour | run as the campaign saw it, s | run as pelmora-run measured it, s |"
echo "|---|---:|---:|---:|---:|---:|"
row "long runs (--patience 50), local, $slots at a time" long-local "${local_run[@]}" --jobs "$slots" --patience 50
row "long runs (--patience 50), test cluster" long-slurm "${slurm_run[@]}" --patience 50
row "long runs (--patience 50), local, $(nproc) at a time" long-all "${local_run[@]}" --jobs "$(nproc)" --patience 50
row "short runs, local, $slots at a time" short-local "${local_run[@]}" --jobs "$slots" --short
row "short runs, test cluster" short-slurm "${slurm_run[@]}" --short
start=$(date +%s.%N)
"${local_run[@]}" --committee "$repo/examples/steel" "${targets[@]}" --seeds "$seeds" --cpus-per-run 1 \
  --evaluation in-process --out "$work/long-local" --jobs "$slots" --patience 50 2>/dev/null >/dev/null
end=$(date +%s.%N)
echo
echo "A rerun of the finished local campaign (lay-out check, collect, summary; nothing to run): $(echo "$end - $start" | bc) s"
