#!/usr/bin/env bash
# What each option a campaign gives pelmora-run costs one full steel run on
# one processor: pairs of runs without and with it, alternating which goes
# first, each pinned to its processor; the parts run at once, each on a
# processor of its own. See "Campaigns" in bench/README.md.
#   bash bench/campaign_parts.sh [pairs]   pairs per part (default 5)
#   PELMORA_BENCH_BUILD  build folder (default build-bench)
#   PELMORA_BENCH_DIR    folder for the working directories (default /tmp)
#   PELMORA_BENCH_CPUS   the processors, one per part (default 0 1 2 3 4 5 6 7)
#   PELMORA_BENCH_BEFORE another pelmora-run: each pair is then that program
#                        and this build's with the same options
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
pairs="${1:-5}"
read -r -a cpus <<<"${PELMORA_BENCH_CPUS:-0 1 2 3 4 5 6 7}"
bash scripts/ensure-packages.sh build
build="${PELMORA_BENCH_BUILD:-build-bench}/campaign"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target pelmora-run >/dev/null
after="$repo/$build/bin/pelmora-run"
before="${PELMORA_BENCH_BEFORE:-}"
work="$(mktemp -d "${PELMORA_BENCH_DIR:-/tmp}/pelmora-parts-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
committee="$repo/examples/steel"

# A run folder: the committee's files copied, or linked as a campaign lays
# them out; the target out of reach, so that all 10000 generations run.
lay_out() {
  local d="$1" how="$2" f
  mkdir -p "$d/work" "$d/gacode/unnormalise"
  for f in "$committee"/{spec1.t1,values,_w*}; do
    if [ "$how" = links ]; then ln -s "$f" "$d/work/"; else cp "$f" "$d/work/"; fi
  done
  echo "955 0.0001" >"$d/work/nn-input"
}

# One run in folder d on processor cpu; prints its processor seconds.
timed_run() {
  local d="$1" cpu="$2" program="$3"
  shift 3
  rm -f "$d"/{checkpoint,record.csv,candidates.csv,console.log.zst,console} "$d/work"/{temp_output,_out,norm_test.in}
  (cd "$d/work" && /usr/bin/time -f "%U %S" -o ../time taskset -c "$cpu" "$program" --seed 1 --jobs 1 --in-process \
    "$@" >../console 2>../stderr)
  awk '{ printf "%.3f\n", $1 + $2 }' "$d/time"
}

# The console of the last run in folder d, decompressed.
console_text() {
  if [ -s "$1/console.log.zst" ]; then zstd -dcq "$1/console.log.zst"; else cat "$1/console"; fi
}

# The median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# A part: pairs of the reference run (copies, no option; or, with a program
# before, that program with the part's options) and the part's run, the
# first of a pair alternating; one table line into out.
part() {
  local cpu="$1" out="$2" how="$3" label="$4" k a b
  shift 4
  local plain=("$work/$cpu/plain" "$after") own=("$work/$cpu/own" "$after")
  local plain_options=()
  if [ -n "$before" ]; then
    plain=("$work/$cpu/plain" "$before")
    plain_options=("$@")
    lay_out "${plain[0]}" "$how"
  else
    lay_out "${plain[0]}" copies
  fi
  lay_out "${own[0]}" "$how"
  local ones=() others=() ratios=()
  for k in $(seq "$pairs"); do
    if ((k % 2)); then
      a=$(timed_run "${plain[0]}" "$cpu" "${plain[1]}" "${plain_options[@]}")
      b=$(timed_run "${own[0]}" "$cpu" "${own[1]}" "$@")
    else
      b=$(timed_run "${own[0]}" "$cpu" "${own[1]}" "$@")
      a=$(timed_run "${plain[0]}" "$cpu" "${plain[1]}" "${plain_options[@]}")
    fi
    ones+=("$a")
    others+=("$b")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b / a }')")
  done
  # The console is the same text, compressed or not.
  local same=same
  cmp -s <(console_text "${plain[0]}") <(console_text "${own[0]}") || same=DIFFERENT
  echo "| $label | $(median "${ones[@]}") | $(median "${others[@]}") | $(median "${ratios[@]}") | ${ratios[*]} | $same |" >"$out"
  rm -rf "${work:?}/$cpu"
}

campaign_options=(--checkpoint ../checkpoint --record ../record.csv --candidates ../candidates.csv --log ../console.log.zst)
labels=("links" "copies, --log" "copies, --record" "copies, --checkpoint" "copies, --candidates"
  "copies, the campaign's four" "links, the campaign's four")
options=("" "--log ../console.log.zst" "--record ../record.csv" "--checkpoint ../checkpoint"
  "--candidates ../candidates.csv" "${campaign_options[*]}" "${campaign_options[*]}")
folders=(links copies copies copies copies copies links)
((${#cpus[@]} >= ${#labels[@]})) || { echo "campaign_parts: give ${#labels[@]} processors in PELMORA_BENCH_CPUS" >&2; exit 2; }

echo "Sources: $(git rev-parse --short HEAD)$([ -n "$(git status --porcelain -- src)" ] && echo ' with local changes');" \
  "$pairs pairs per part; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
[ -n "$before" ] && echo "Each pair: $before, then this build, with the same options (first alternating)"
echo
echo "| part | reference processor s (median) | part processor s (median) | median pair ratio | pair ratios | console |"
echo "|---|---:|---:|---:|---|---|"
for k in "${!labels[@]}"; do
  read -r -a given <<<"${options[$k]}"
  part "${cpus[$k]}" "$work/line$k" "${folders[$k]}" "${labels[$k]}" "${given[@]}" &
done
wait
for k in "${!labels[@]}"; do cat "$work/line$k"; done
echo
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
