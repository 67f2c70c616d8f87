#!/usr/bin/env bash
# Installs the Debian packages listed in .ci/packages.txt that this machine lacks.
#   usage: bash scripts/ensure-packages.sh [build|tests]
#   build  only what building the programs needs
#   tests  everything: building, the tests and CI (the default)
set -euo pipefail
cd "$(dirname "$0")/.."
scope="${1:-tests}"
[[ "$scope" == build || "$scope" == tests ]] || { echo "ensure-packages: unknown scope '$scope' (build or tests)" >&2; exit 2; }
missing=()
while read -r package needed_for _; do
  [[ -z "$package" || "$package" == \#* ]] && continue
  [[ "$scope" == build && "$needed_for" != build ]] && continue
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done < .ci/packages.txt
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
