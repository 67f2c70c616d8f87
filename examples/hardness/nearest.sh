#!/usr/bin/env bash
# The measured alloys nearest to each of the search's proposals: for every
# chromosome of a `pelmora-unnormalise --csv` table, the alloys of a fit's
# training.csv closest in atomic percent (Euclidean distance over the elements
# both name), each with its measured value, or the lowest and highest value
# and the number of rows when it was measured more than once.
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
  # One entry per measured alloy: its shares, and the lowest and highest of
  # the values measured on it (rows of one formula).
  {
    if (!($1 in alloy)) { alloy[$1] = ++r; formula[r] = $1; shares[r] = $0; low[r] = high[r] = $NF }
    m = alloy[$1]
    measured[m]++
    if ($NF + 0 < low[m] + 0) low[m] = $NF
    if ($NF + 0 > high[m] + 0) high[m] = $NF
  }
  # A prediction as the composition table shows it: one decimal from 10 up.
  function shown(v) { return (v >= 10 || v <= -10) ? sprintf("%.1f", v) : sprintf("%.4f", v) }
  function values_of(m) { return measured[m] == 1 ? low[m] : low[m] "-" high[m] " (" measured[m] ")" }
  END {
    width = length(target) < 14 ? 14 : length(target)
    for (i = 1; i <= p; i++) {
      split(proposals[i], a, ",")
      printf "#%s, predicted %s:", a[1], shown(a[3])
      for (k = 1; k <= s; k++) printf " %s %.1f", name[shared[k]], a[proposal_column[name[shared[k]]]]
      printf "\n  at.%% away  %-*s  measured alloy\n", width, target
      for (j = 1; j <= r; j++) {
        split(shares[j], b, ",")
        d = 0
        for (k = 1; k <= s; k++) { x = b[shared[k]] - a[proposal_column[name[shared[k]]]]; d += x * x }
        distance[j] = sqrt(d)
      }
      for (n = 1; n <= count && n <= r; n++) {
        best = 0
        for (j = 1; j <= r; j++) if (!(j in taken) && (best == 0 || distance[j] < distance[best])) best = j
        taken[best] = 1
        printf "  %9.1f  %-*s  %s\n", distance[best], width, values_of(best), formula[best]
      }
      delete taken
    }
  }' "$1" "$2"
