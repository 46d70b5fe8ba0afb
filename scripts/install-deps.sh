#!/usr/bin/env bash
# Installs every Debian package listed in scripts/packages.txt that is not installed yet.
#
# Another package installation (an unattended upgrade, a second build) may hold the package lock: then this
# waits for it, saying so, up to QV_APT_LOCK_WAIT seconds (600 by default), instead of failing at once.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$here/packages.txt" | grep -v '^$')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
lock_wait="${QV_APT_LOCK_WAIT:-600}"
deadline=$((SECONDS + lock_wait))

# Runs apt-get with the arguments; while another installation holds one of the package locks (the package
# lists, the archives or dpkg's own), waits and tries again until the deadline.
apt_get() {
  local out rc
  out="$(mktemp)"
  while :; do
    rc=0
    # apt waits for dpkg's lock by itself for a while; the lists and archives locks it does not wait for.
    $sudo apt-get -o DPkg::Lock::Timeout=30 "$@" 2>&1 | tee "$out" || rc=$?
    if [ "$rc" -eq 0 ]; then
      rm -f "$out"
      return 0
    fi
    if ! grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$out"; then
      rm -f "$out"
      return "$rc"
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "install-deps: another package installation still holds the package lock after ${lock_wait} s;" \
        "giving up (set QV_APT_LOCK_WAIT to wait longer)" >&2
      rm -f "$out"
      return "$rc"
    fi
    echo "install-deps: another package installation holds the package lock; waiting for it" \
      "($((deadline - SECONDS)) s left)..." >&2
    sleep 5
  done
}

apt_get update -q
apt_get install -y -q --no-install-recommends "${missing[@]}"
