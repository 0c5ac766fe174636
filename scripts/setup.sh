#!/usr/bin/env bash
# Installs the packages of a list that are missing (through sudo when not
# root), with the package manager's output in build/logs/setup.log.
# Usage: scripts/setup.sh [LIST]   (default deps/debian-packages.txt)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/phase.sh"
list="${1:-$root/deps/debian-packages.txt}"

missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done < "$list"
((${#missing[@]})) || exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
# Another process may hold the package manager's lock for a while.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)
install_missing() {
  echo "packages: ${missing[*]}"
  "${apt[@]}" update
  "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
}
phase setup "installing ${#missing[@]} package$( ((${#missing[@]} == 1)) || echo s) from $(basename "$list")" install_missing
