#!/usr/bin/env bash
# Checks that every source folder under src/ includes only its own headers and
# those of the layers below it (see the ranks in src/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/../src"
# folder:rank; a folder may include its own rank only from itself.
ranks="variants:0 base:0 problem:1 predictor:2 evolution:3 network:3 report:3 batch:4 run:4 fast:5 session:5 app:6 campaign:7"
# The readers of the companion programs (tools/common, tools/unnormalise),
# for campaign/ alone.
ranks="$ranks common:6 unnormalise:6"
rank_of() {
  local entry
  for entry in $ranks; do
    [[ "${entry%%:*}" == "$1" ]] && { echo "${entry##*:}"; return; }
  done
  echo "unknown"
}
status=0
for folder in */; do
  folder="${folder%/}"
  own="$(rank_of "$folder")"
  if [[ "$own" == unknown ]]; then echo "src/$folder: no rank in scripts/check-layers.sh"; status=1; continue; fi
  while IFS=: read -r file _ used; do
    target="$(rank_of "$used")"
    if [[ "$used" != "$folder" && ( "$target" == unknown || "$target" -ge "$own" ) ]] &&
       ! [[ "$own" == 0 && "$target" == 0 ]]; then
      echo "src/$file includes $used/, which is not below $folder/"
      status=1
    fi
  done < <(grep -HnoE '^#include "[a-z_]+/' -r "$folder" | sed -E 's|#include "([a-z_]+)/|\1|')
done
exit $status
