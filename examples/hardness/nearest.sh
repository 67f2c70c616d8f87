#!/usr/bin/env bash
# The measured alloys nearest to each of the search's proposals: for every
# chromosome of a `pelmora-unnormalise --csv` table, the rows of a fit's
# training.csv closest in atomic percent (Euclidean distance over the elements
# both name), with their measured value.
#   usage: bash nearest.sh PROPOSALS.csv TRAINING.csv [COUNT]   (COUNT default 3)
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: bash nearest.sh PROPOSALS.csv TRAINING.csv [COUNT]" >&2; exit 2; }
count="${3:-3}"
[[ "$count" =~ ^[1-9][0-9]*$ ]] || { echo "nearest.sh: COUNT must be a whole number" >&2; exit 2; }
# training.csv quotes a field only when it holds a comma, which a formula does not.
awk -F, -v count="$count" '
  # Column names may carry a unit: "Al [at.%]".
  FNR == 1 && NR == 1 { for (k = 1; k <= NF; k++) { n = $k; sub(/ \[.*\]$/, "", n); proposal_column[n] = k }; next }
  NR == FNR { proposals[++p] = $0; next }
  FNR == 1 {
    for (k = 2; k < NF; k++) if ($k in proposal_column) { shared[++s] = k; name[k] = $k }
    target = $NF
    next
  }
  { rows[++r] = $0 }
  END {
    for (i = 1; i <= p; i++) {
      split(proposals[i], a, ",")
      printf "chromosome %s, predicted %s:", a[1], a[3]
      for (k = 1; k <= s; k++) printf " %s %.1f", name[shared[k]], a[proposal_column[name[shared[k]]]]
      printf "\n"
      for (j = 1; j <= r; j++) {
        split(rows[j], b, ",")
        d = 0
        for (k = 1; k <= s; k++) { x = b[shared[k]] - a[proposal_column[name[shared[k]]]]; d += x * x }
        distance[j] = sqrt(d)
      }
      for (n = 1; n <= count && n <= r; n++) {
        best = 0
        for (j = 1; j <= r; j++) if (!(j in taken) && (best == 0 || distance[j] < distance[best])) best = j
        taken[best] = 1
        split(rows[best], b, ",")
        printf "  %6.1f at.%% away: %-36s measured %s %s\n", distance[best], b[1], target, b[length(b)]
      }
      delete taken
    }
  }' "$1" "$2"
