#!/usr/bin/env bash
# The hardness example's committee against scikit-learn's usual regressors
# on identical grouped folds, and the time of its fit.
#   usage: bash bench/hardness.sh [SEEDS]   (default 35: fits with seeds 1..35,
#          each seed its own grouped folds; FIRST-LAST for other seeds, say
#          36-45 to try a change on folds other than the reported ones)
#          bash bench/hardness.sh SEEDS FIT-OPTION...   (say --members 10: given
#          to every fit of the seeds, the whole fits per fold included)
#   PELMORA_BUILD_DIR  build folder (default build)
# Needs python3-sklearn (Debian), which nothing else in the project uses.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${PELMORA_BUILD_DIR:-$repo/build}"
seeds="${1:-35}"
shift $(($# > 0 ? 1 : 0))
if [[ "$seeds" =~ ^([1-9][0-9]*)-([1-9][0-9]*)$ ]]; then
  first="${BASH_REMATCH[1]}" last="${BASH_REMATCH[2]}"
elif [[ "$seeds" =~ ^[1-9][0-9]*$ ]]; then
  first=1 last="$seeds"
else
  echo "hardness.sh: SEEDS must be a whole number or FIRST-LAST" >&2; exit 2
fi
((first <= last)) || { echo "hardness.sh: SEEDS $seeds: FIRST is above LAST" >&2; exit 2; }
committee="$build/bin/pelmora-committee"
[[ -x "$committee" ]] || { echo "hardness.sh: build first: $committee is missing" >&2; exit 1; }
/usr/bin/python3 -c "import sklearn" 2>/dev/null ||
  { echo "hardness.sh: scikit-learn is missing (on Debian: apt-get install python3-sklearn)" >&2; exit 1; }
scratch="$(mktemp -d)"
trap 'rm -rf -- "$scratch"' EXIT

# The command of examples/hardness/README.md, with the example's table.
fit() {
  local out="$1"
  shift
  mkdir -p "$out"
  cp "$repo/examples/hardness/values" "$repo/examples/hardness/nn-input" "$out/"
  "$committee" fit --data "$repo/examples/hardness/data/MPEA_dataset.csv" --target "PROPERTY: HV" \
    --formula FORMULA --elements Al,Co,Cr,Cu,Fe,Ni --base Ni \
    --where 'PROPERTY: Test temperature ($^\circ$C)=|25.0' --out "$out" --force "$@"
}

seconds() {
  local start end
  start="$(date +%s.%N)"
  "$@" 2>/dev/null
  end="$(date +%s.%N)"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

echo "fit time, seed 1: $(seconds fit "$scratch/all" --jobs "$(nproc)") s with $(nproc) jobs," \
  "$(seconds fit "$scratch/one" --jobs 1) s with 1 job"
cmp -s "$scratch/all/_waf" "$scratch/one/_waf" && echo "(the same files either way)"
folders=()
for ((seed = first; seed <= last; seed++)); do
  fit "$scratch/seed$seed" --seed "$seed" "$@" 2>/dev/null
  folders+=("$scratch/seed$seed")
done
echo
PELMORA_COMMITTEE="$committee" PELMORA_FIT_OPTIONS="$*" /usr/bin/python3 "$repo/bench/hardness_models.py" "${folders[@]}" 2> >(grep -v -i warning >&2)
