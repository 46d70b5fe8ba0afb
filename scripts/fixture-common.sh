# The start that the fixture scripts share; they source it (bash, set -euo pipefail) and call, in this order:
#
#     fixture_start OUTDIR [PART...]    # the output folder ($out); exits at once when OUTDIR/STAMP holds the
#                                       # checksum ($self_sum) of the script, of this file and of the PARTs the
#                                       # script sources: nothing changed
#     fixture_needs TOOL...             # each tool on the PATH, else unavailable
#     fixture_needs_root REASON         # root, else unavailable, naming the reason
#     fixture_needs_fuse [loop]         # /dev/fuse (and /dev/loop-control), else unavailable
#     fixture_work PREFIX               # $work, a temporary folder with the mount point $mnt in it, removed on
#                                       # exit with what is still mounted there ($mounted=1) and the loop device
#                                       # still attached ($loop)
#
# unavailable REASON: under CI=true the script fails; elsewhere OUTDIR/UNAVAILABLE gets the reason, the script
# exits 0 and the tests skip. The script writes "$self_sum" to OUTDIR/STAMP when it has finished.
#
# small_fat32 (below) fills a small FAT32 volume that mtools cannot write; seeded (below) writes a file of seeded
# random bytes.
#
# python3, in a script that sources this file, is the interpreter that "python3" on the PATH starts, looked up once
# (where the PATH's python3 is a version manager's shim, each start through it runs a shell and the manager first:
# about a second of CPU, and the scripts start python many times), run without the site packages (-S): the scripts
# use the standard library alone, and the site's start-up hooks cost as much again as the interpreter's own start.

if fixture_python=$(command python3 -c 'import sys; print(sys.executable)' 2>/dev/null) && [[ -x $fixture_python ]]; then
    python3() { "$fixture_python" -S "$@"; }
fi

fixture_start() {
    fixture_name=$(basename "$0" .sh)
    out=$1
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
    self_sum=$(cat "$0" "${BASH_SOURCE[0]}" "${@:2}" | sha256sum | cut -d' ' -f1)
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

# Unmounts $mnt (a FUSE mount or the kernel's; fixture_work's), waiting while it is busy, and detaches $loop, the loop
# device of the mount, where there is one.
unmount() {
    local i
    sync -f "$mnt"
    for i in 1 2 3 4 5 6 7 8 9 10; do
        umount "$mnt" 2>/dev/null && break
        sleep 0.5
    done
    mounted=0
    if [[ -n $loop ]]; then
        for i in 1 2 3 4 5 6 7 8 9 10; do
            losetup -d "$loop" 2>/dev/null && break
            sleep 0.5
        done
        loop=""
    fi
}

# small_fat32 <written> <formatted>: copies the clusters in use of the FAT32 image <written>, which mtools wrote,
# with their FAT entries into <formatted>, a FAT32 image of the same cluster size that mkfs.fat made with fewer
# clusters than a FAT16 may have (mtools reads such a volume by its count of clusters, as FAT16, and cannot
# write it). Cluster n stays cluster n; the FSInfo sector's free count and next free cluster are set anew.
small_fat32() {
    python3 - "$1" "$2" <<'PY'
import struct, sys
def geometry(b):
    bps, spc, reserved, nfats = struct.unpack_from('<HBHB', b, 11)
    fatsz = struct.unpack_from('<I', b, 36)[0] * bps
    total = struct.unpack_from('<H', b, 19)[0] or struct.unpack_from('<I', b, 32)[0]
    data = reserved * bps + nfats * fatsz
    return bps, spc * bps, reserved * bps, nfats, fatsz, data, (total * bps - data) // (spc * bps)
written, formatted = sys.argv[1], sys.argv[2]
src = open(written, 'rb').read()
bps, cs, fat0, nfats, fatsz, data, count = geometry(src)
with open(formatted, 'r+b') as f:
    boot = f.read(512)
    dbps, dcs, dfat0, dnfats, dfatsz, ddata, dcount = geometry(boot)
    assert (dbps, dcs) == (bps, cs)
    entries = [struct.unpack_from('<I', src, fat0 + 4 * c)[0] & 0x0FFFFFFF for c in range(count + 2)]
    last = max(c for c in range(2, count + 2) if entries[c])
    assert last < dcount + 2, 'the files do not fit the small volume'
    table = b''.join(struct.pack('<I', e) for e in entries[2:last + 1])
    for copy in range(dnfats):
        f.seek(dfat0 + copy * dfatsz + 8)
        f.write(table)
    f.seek(ddata)
    f.write(src[data:data + (last - 1) * cs])
    used = sum(1 for e in entries[2:] if e)
    fsinfo = struct.unpack_from('<H', boot, 48)[0] * dbps
    f.seek(fsinfo + 0x1E8)
    f.write(struct.pack('<II', dcount - used, last + 1))
PY
}

# seeded FILE SIZE SEED: FILE (its folder made) holds SIZE bytes of Python's random.Random(SEED).randbytes, SEED an
# integer. One python process, started at the first call, writes the files of every call; call it from the script's
# own shell, not from a subshell (the process's pipes are the shell's).
fixture_seeded_py='
import os, random, sys
for line in sys.stdin:
    size, seed, path = line.rstrip("\n").split("\t", 2)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(random.Random(int(seed)).randbytes(int(size)))
    print("ok", flush=True)
'
seeded() {
    local path=$1 answer=""
    [[ $path == /* ]] || path=$PWD/$path
    if [[ -z ${fixture_seeded[1]:-} ]]; then
        coproc fixture_seeded { python3 -c "$fixture_seeded_py"; }
    fi
    printf '%s\t%s\t%s\n' "$2" "$3" "$path" >&"${fixture_seeded[1]}"
    read -r answer <&"${fixture_seeded[0]}" || true
    [[ $answer == ok ]] || { echo "seeded: $path not written" >&2; exit 1; }
}
