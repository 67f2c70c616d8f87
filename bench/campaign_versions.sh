#!/usr/bin/env bash
# Two builds' local campaigns in turns: 16 full steel runs (two targets out
# of reach, seeds 1-8), --jobs J at a time, --cpus-per-run 1, in-process;
# the campaign's wall seconds and its processor seconds (its waited-for
# children included). See "The log compressed by a thread of its own" in
# bench/README.md.
#   bash bench/campaign_versions.sh BEFORE_BIN AFTER_BIN [rounds]
#   (each BIN a build's bin folder holding pelmora-campaign and pelmora-run,
#   with the project's generate44 in ../predictor)
#   PELMORA_BENCH_JOBS  runs at a time (default 8)
#   PELMORA_BENCH_CPUS  processors for taskset (default 0-7)
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
before="$1" after="$2" rounds="${3:-3}"
jobs="${PELMORA_BENCH_JOBS:-8}"
cpus="${PELMORA_BENCH_CPUS:-0-7}"
work="$(mktemp -d /tmp/pelmora-campaign-versions.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# campaign NAME BIN: prints NAME, the wall seconds and the processor seconds.
campaign() {
  local name="$1" bin="$2" start end
  start=$(date +%s.%N)
  PATH="$bin/../predictor:$PATH" /usr/bin/time -f "%U %S" -o "$work/$name.time" taskset -c "$cpus" \
    "$bin/pelmora-campaign" run --committee "$repo/examples/steel" --target 955:0.0001 --target 900:0.0001 \
    --seeds 8 --jobs "$jobs" --cpus-per-run 1 --evaluation in-process --cache none --out "$work/$name" \
    2>"$work/$name.err" || true
  end=$(date +%s.%N)
  printf "%s: wall %.2f s, processor %s s\n" "$name" "$(echo "$end - $start" | bc)" \
    "$(awk '{ print $1 + $2 }' "$work/$name.time")"
  rm -rf "${work:?}/$name"
}

echo "jobs $jobs on processors $cpus; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
  if [ $((round % 2)) = 1 ]; then
    campaign before "$before"
    campaign after "$after"
  else
    campaign after "$after"
    campaign before "$before"
  fi
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
