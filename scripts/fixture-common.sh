# The start that the fixture scripts share; they source it (bash, set -euo pipefail) and call, in this order:
#
#     fixture_start OUTDIR              # the output folder ($out); exits at once when OUTDIR/STAMP holds the
#                                       # checksum ($self_sum) of the script and of this file: nothing changed
#     fixture_needs TOOL...             # each tool on the PATH, else unavailable
#     fixture_needs_root REASON         # root, else unavailable, naming the reason
#     fixture_needs_fuse [loop]         # /dev/fuse (and /dev/loop-control), else unavailable
#     fixture_work PREFIX               # $work, a temporary folder with the mount point $mnt in it, removed on
#                                       # exit with what is still mounted there ($mounted=1) and the loop device
#                                       # still attached ($loop)
#
# unavailable REASON: under CI=true the script fails; elsewhere OUTDIR/UNAVAILABLE gets the reason, the script
# exits 0 and the tests skip. The script writes "$self_sum" to OUTDIR/STAMP when it has finished.

fixture_start() {
    fixture_name=$(basename "$0" .sh)
    out=$1
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
    self_sum=$(cat "$0" "${BASH_SOURCE[0]}" | sha256sum | cut -d' ' -f1)
    if [[ -f $out/STAMP && $(cat "$out/STAMP") == "$self_sum" ]]; then
        exit 0
    fi
    rm -f "$out/STAMP" "$out/UNAVAILABLE"
}

unavailable() {
    if [[ ${CI:-} == true ]]; then
        echo "$fixture_name: $1" >&2
        exit 1
    fi
    echo "$1" > "$out/UNAVAILABLE"
    echo "$fixture_name: skipped: $1" >&2
    exit 0
}

fixture_needs() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || unavailable "tool missing: $tool"
    done
}

fixture_needs_root() {
    [[ $(id -u) -eq 0 ]] || unavailable "not root: $1"
}

fixture_needs_fuse() {
    [[ -c /dev/fuse ]] || unavailable "no /dev/fuse"
    if [[ ${1:-} == loop ]]; then
        [[ -c /dev/loop-control ]] || unavailable "no /dev/loop-control"
    fi
}

fixture_work() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    mnt=$work/mnt
    mkdir -p "$mnt"
    mounted=0
    loop=""
    trap fixture_cleanup EXIT
}

fixture_cleanup() {
    if [[ $mounted == 1 ]]; then
        umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
    fi
    if [[ -n $loop ]]; then
        losetup -d "$loop" 2>/dev/null || true
    fi
    rm -rf "$work"
}
