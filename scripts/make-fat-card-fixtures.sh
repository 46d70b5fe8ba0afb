#!/usr/bin/env bash
# Makes FAT cards in OUTDIR whose files a guess may read from clusters that files hold, and volumes in use whose live
# files lie in the root alone: with mkfs.fat and mtools, at fixed times and ids, file contents from a seeded
# generator. A card "pulled" keeps the FATs of an earlier moment (written back over the newer ones), or loses the
# write-back of a folder's cluster.
#
#   pulled16.img   FAT16, 32 MiB, 4 KiB clusters: A.BIN (40,000 bytes), B.BIN (40,000), D.BIN (400,000) written, A
#                  deleted, the FATs kept aside, C.BIN (200,000) written into A's hole and on behind D, the kept FATs
#                  written back: C's entry is there, its chain is not
#   pulled12.img   the same on FAT12 of 64 KiB clusters (32 MiB)
#   pulled32.img   the same on FAT32 of 512-byte clusters (40 MiB; C written from cluster 2 on)
#   root16.img     FAT16, 32 MiB, 2 KiB clusters: three files in the root, no folder, nothing deleted
#   root12.img     FAT12, 8 MiB, 4 KiB clusters: the same
#   reroot16.img   a FAT32 card of 40 MiB and 512-byte clusters with four folders of five files each, formatted again
#                  as FAT16 of 8 KiB clusters and given three files in its root
#   root16-p63.img, reroot16-p1m.img, root12-p4m.img
#                  cards of one MBR partition at sector 63 (40 MiB), 1 MiB (40 MiB) and 4 MiB (16 MiB), made as the
#                  cards above there
#   orphan32.img   a 40 MiB card partitioned at 1 MiB as FAT32 of 512-byte clusters: DOCS/OLD/contract 104 copy.csv
#                  (415,827 bytes) written into a hole of 341 clusters and on behind the file behind the hole, that
#                  file deleted, the file that takes the 191 clusters behind the hole written into DOCS while DOCS's
#                  clusters were kept aside and written back (its chain stays, no entry names it), DOCS/OLD deleted,
#                  empty files written into OLD's entry (OLD's folder is found by no entry) and the root's deleted
#                  ones
#   orphan16.img   the same on FAT16 of 2 KiB clusters at sector 63 (hole of 86 clusters, 48 behind it)
#
# and for each IMAGE:
#   IMAGE.written   the live files of its volume in use: first sector of its volume, path, size and SHA-256,
#                   tab-separated
#   IMAGE.old       (reroot16) the older volume's files: first sector, path, size and SHA-256
#   IMAGE.versions  every file written to it at any time (also those deleted or lost since): path, size and SHA-256
#   IMAGE.facts     what the card holds that a test must know, "key value" lines: for the pulled cards the bytes of
#                   C's clusters that no file holds (its hole), for the orphan cards the bytes of the deleted file's
#                   first run and the clusters of the chain no entry names
#   src/IMAGE/      the bytes of every file written, by path
#
# Needs mkfs.fat, mtools and python3. Under CI=true a missing tool fails the script; elsewhere it writes
# OUTDIR/UNAVAILABLE with the reason and exits 0, and the tests skip. A finished run leaves OUTDIR/STAMP with the
# script's checksum; a later run with the same checksum does nothing.
set -euo pipefail
export TZ=UTC LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1600000000

source "$(dirname "$0")/fixture-common.sh"
fixture_start "${1:?usage: make-fat-card-fixtures.sh <output folder>}"
fixture_needs mkfs.fat mcopy mmd mdel mdeltree python3
fixture_work qv-fat-cards
rm -rf "$out/src"

# The bytes of the files written to the card CARD (below src/CARD/), seeded random, one "path size seed" line each
# on the input: data CARD.
data() {
    python3 -c '
import os, random, sys
for line in sys.stdin:
    path, size, seed = line.rstrip("\n").rsplit(" ", 2)
    file = os.path.join(sys.argv[1], path)
    os.makedirs(os.path.dirname(file), exist_ok=True)
    open(file, "wb").write(random.Random(int(seed)).randbytes(int(size)))
' "$out/src/$1"
}
src() { echo "$out/src/$1/$2"; }

# A line of a list: listed LIST SECTOR PATH FILE (SECTOR empty: a line of three fields).
listed() {
    local sum
    sum=$(sha256sum < "$4")
    printf '%s%s\t%s\t%s\n' "${2:+$2$'\t'}" "$3" "$(stat -c %s "$4")" "${sum%% *}" >> "$1"
}

# Writes a file of src/CARD/ to the volume (mtools' "image@@offset") and lists it among the card's versions:
# put CARD VOLUME PATH.
put() {
    mcopy -o -i "$2" "$(src "$1" "$3")" "::/$3"
    listed "$work/$1.img.versions" "" "$3" "$(src "$1" "$3")"
}

# Writes the MBR of the image: mbr IMAGE TYPE FIRST COUNT (sectors); the rest of sector 0 zero.
mbr() {
    python3 - "$@" <<'PY'
import struct, sys
img, kind, first, count = sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3]), int(sys.argv[4])
mbr = bytearray(512)
struct.pack_into('<I', mbr, 440, 0x51564341)
struct.pack_into('<B3sB3sII', mbr, 446, 0, b'\xfe\xff\xff', kind, b'\xfe\xff\xff', first, count)
mbr[510:512] = b'\x55\xaa'
with open(img, 'r+b') as f:
    f.write(mbr)
PY
}

# The FAT volume at byte offset OFS of IMAGE, read and changed by python: fat IMAGE OFS COMMAND ARGS.
#   fats-save FILE        both FATs to FILE;  fats-load FILE   written back
#   dir-save PATH FILE    the clusters of the folder at PATH (short names, "DOCS") to FILE;  dir-load PATH FILE
#   next-free CLUSTER     the FAT32 FSInfo next-free cluster (mtools allocates from it)
#   first PATH            the first cluster of the live file or folder at PATH
#   chain PATH            its clusters, in chain order
#   starts PATH           the first clusters its folder's short entries name, deleted ones too
#   entry CLUSTER         the FAT entry of the cluster
#   cs                    the cluster size
fat() {
    python3 - "$@" <<'PY'
import struct, sys
img, ofs, cmd, args = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
f = open(img, 'r+b')
f.seek(ofs)
b = f.read(512)
bps, spc, reserved, nfats, rootents = struct.unpack_from('<HBHBH', b, 11)
fat16size = struct.unpack_from('<H', b, 22)[0]
fat32 = fat16size == 0
fatsz = (struct.unpack_from('<I', b, 36)[0] if fat32 else fat16size) * bps
total = struct.unpack_from('<H', b, 19)[0] or struct.unpack_from('<I', b, 32)[0]
cs, fat0 = bps * spc, ofs + reserved * bps
root = fat0 + nfats * fatsz
data = root + (rootents * 32 + bps - 1) // bps * bps
count = (total * bps - (data - ofs)) // cs
kind = 32 if fat32 else 16 if count >= 4085 else 12
end = {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[kind]
def read(at, n):
    f.seek(at)
    return f.read(n)
def entry(c):
    if kind == 32:
        return struct.unpack_from('<I', read(fat0 + 4 * c, 4))[0] & 0x0FFFFFFF
    if kind == 16:
        return struct.unpack_from('<H', read(fat0 + 2 * c, 2))[0]
    w = struct.unpack_from('<H', read(fat0 + c + c // 2, 2))[0]
    return w >> 4 if c & 1 else w & 0xFFF
def chain(c):
    out = []
    while 2 <= c < end and c not in out:
        out.append(c)
        c = entry(c)
    return out
def spans(c):
    if c == 0:
        return [(root, rootents * 32)]
    return [(data + (x - 2) * cs, cs) for x in chain(c)]
def listing(c, deleted=False):
    for at, n in spans(c):
        buf = read(at, n)
        for i in range(0, n, 32):
            e = buf[i:i + 32]
            if e[0] == 0:
                return
            if (e[0] == 0xE5 and not deleted) or e[11] & 0x0F == 0x0F or e[11] & 0x08:
                continue
            ext = e[8:11].decode('latin-1').rstrip()
            yield e[0:8].decode('latin-1').rstrip() + ('.' + ext if ext else ''), \
                  struct.unpack_from('<H', e, 20)[0] << 16 | struct.unpack_from('<H', e, 26)[0]
def first(path):
    c = struct.unpack_from('<I', b, 44)[0] if fat32 else 0
    for part in [p for p in path.split('/') if p]:
        c = dict(listing(c))[part]
    return c
if cmd == 'fats-save':
    open(args[0], 'wb').write(read(fat0, nfats * fatsz))
elif cmd == 'fats-load':
    f.seek(fat0)
    f.write(open(args[0], 'rb').read())
elif cmd == 'dir-save':
    open(args[1], 'wb').write(b''.join(read(at, n) for at, n in spans(first(args[0]))))
elif cmd == 'dir-load':
    saved = open(args[1], 'rb').read()
    for i, (at, n) in enumerate(spans(first(args[0]))):
        f.seek(at)
        f.write(saved[i * cs:(i + 1) * cs])
elif cmd == 'next-free':
    f.seek(ofs + struct.unpack_from('<H', b, 48)[0] * bps + 0x1EC)
    f.write(struct.pack('<I', int(args[0])))
elif cmd == 'first':
    print(first(args[0]))
elif cmd == 'chain':
    print(' '.join(str(c) for c in chain(first(args[0]))))
elif cmd == 'starts':
    print(' '.join(str(first) for name, first in listing(first(args[0]), True)))
elif cmd == 'entry':
    print(entry(int(args[0])))
elif cmd == 'cs':
    print(cs)
PY
}
# Fails the script: die MESSAGE.
die() {
    echo "make-fat-card-fixtures: $1" >&2
    exit 1
}
# The number of words, and the last: count WORDS, last WORDS.
count() { wc -w <<< "$1"; }
last() { echo "${1##* }"; }

# ---- pulled cards: pulled CARD FATTYPE SECTORS-PER-CLUSTER MIB
pulled() {
    local card=$1 img=$work/$1.img
    rm -f "$img"
    truncate -s "$4M" "$img"
    mkfs.fat -F "$2" -s "$3" --invariant "$img" >/dev/null
    data "$card" <<END
A.BIN 40000 3101
B.BIN 40000 3102
D.BIN 400000 3103
C.BIN 200000 3104
END
    : > "$img.versions"
    local f a b c
    for f in A.BIN B.BIN D.BIN; do put "$card" "$img" "$f"; done
    a=$(fat "$img" 0 chain A.BIN)
    b=$(fat "$img" 0 first B.BIN)
    mdel -i "$img" ::/A.BIN
    fat "$img" 0 fats-save "$work/fats"
    # mtools allocates a FAT32 file from the cluster behind the FSInfo sector's next free cluster: from the start.
    if [[ $2 == 32 ]]; then fat "$img" 0 next-free 2; fi
    put "$card" "$img" C.BIN
    c=$(fat "$img" 0 chain C.BIN)
    fat "$img" 0 fats-load "$work/fats"
    # C took A's clusters and goes on behind D; no chain of it is left, and the cluster behind A's is B's first.
    [[ $c == "$a "* ]] || die "$card: C.BIN does not begin in A's hole"
    (($(last "$a") + 1 == b)) || die "$card: B.BIN does not lie right behind A"
    [[ $(fat "$img" 0 entry "${c%% *}") == 0 ]] || die "$card: a chain of C.BIN is left"
    : > "$img.written"
    for f in B.BIN C.BIN D.BIN; do listed "$img.written" 0 "$f" "$(src "$card" "$f")"; done
    echo "hole $(($(count "$a") * $(fat "$img" 0 cs)))" > "$img.facts"
    mv "$img" "$img.versions" "$img.written" "$img.facts" "$out/"
}
pulled pulled16 16 8 32
pulled pulled12 12 128 32
pulled pulled32 32 1 40

# ---- root-only volumes
# Three files in the root of the volume (mtools' "image@@offset") of the card, listed as its volume's at SECTOR:
# rootonly CARD VOLUME SECTOR.
rootonly() {
    local card=$1 img=${2%@@*} n
    data "$card" <<END
ROOT1.BIN 20777 3201
ROOT2.BIN 40777 3202
ROOT3.BIN 60777 3203
END
    for n in 1 2 3; do
        put "$card" "$2" "ROOT$n.BIN"
        listed "$img.written" "$3" "ROOT$n.BIN" "$(src "$card" "ROOT$n.BIN")"
    done
}
# An old FAT32 of 512-byte clusters with four folders of five files (behind a filler, so that the new volume's first
# files leave them whole), at SECTOR of IMAGE, SIZE sectors: oldfolders CARD IMAGE SECTOR SIZE.
oldfolders() {
    local card=$1 img=$2 vol="$2@@$(($3 * 512))" d n
    mkfs.fat -F 32 -s 1 --invariant --offset "$3" "$img" $(($4 / 2)) >/dev/null
    {
        echo "FILLER.BIN 600000 3300"
        for d in 1 2 3 4; do
            for n in 1 2 3 4 5; do echo "OLD$d/F$n.BIN $((5000 * n + 1000 * d)) $((3300 + 10 * d + n))"; done
        done
    } | data "$card"
    put "$card" "$vol" FILLER.BIN
    for d in 1 2 3 4; do
        mmd -i "$vol" "::/OLD$d"
        for n in 1 2 3 4 5; do
            put "$card" "$vol" "OLD$d/F$n.BIN"
            listed "$img.old" "$3" "OLD$d/F$n.BIN" "$(src "$card" "OLD$d/F$n.BIN")"
        done
    done
}
# The root-only card, alone or at SECTOR of an MBR card of MIB, over old folders when asked:
# card CARD FATTYPE SECTORS-PER-CLUSTER MIB [SECTOR] [old].
card() {
    local card=$1 img=$work/$1.img sector=${5:-0}
    local size=$(($4 * 2048 - sector))
    rm -f "$img"
    truncate -s "$4M" "$img"
    : > "$img.versions"
    : > "$img.written"
    if [[ ${6:-} == old ]]; then
        : > "$img.old"
        oldfolders "$card" "$img" "$sector" "$size"
    fi
    if ((sector > 0)); then
        mbr "$img" "$([[ $2 == 12 ]] && echo 0x01 || echo 0x06)" "$sector" "$size"
        mkfs.fat -F "$2" -s "$3" --invariant --offset "$sector" "$img" $((size / 2)) >/dev/null
    else
        mkfs.fat -F "$2" -s "$3" --invariant "$img" >/dev/null
    fi
    rootonly "$card" "$img@@$((sector * 512))" "$sector"
    mv "$img" "$img".* "$out/"
}
card root16 16 4 32
card root12 12 8 8
card reroot16 16 16 40 0 old
card root16-p63 16 4 40 63
card reroot16-p1m 16 16 40 2048 old
card root12-p4m 12 8 16 8192

# ---- orphaned folder: orphan CARD FATTYPE SECTORS-PER-CLUSTER SECTOR HOLE BEHIND
# The deleted file's first run is HOLE clusters (H1's hole); behind it BEHIND clusters that a file whose entry never
# reached the card holds (the start of H2's hole), then the rest of H2's hole, free, and the file's second run behind
# H2. Empty files take H1's and H2's entries, so that no entry names a cluster the file's read meets.
orphan() {
    local card=$1 img=$work/$1.img sector=$4 hole=$5 behind=$6
    local total=81920 vol="$work/$1.img@@$(($4 * 512))" ofs=$(($4 * 512)) cs f
    rm -f "$img"
    truncate -s 40M "$img"
    mbr "$img" "$([[ $2 == 32 ]] && echo 0x0C || echo 0x06)" "$sector" $((total - sector))
    mkfs.fat -F "$2" -s "$3" --invariant --offset "$sector" "$img" $(((total - sector) / 2)) >/dev/null
    cs=$(fat "$img" "$ofs" cs)
    data "$card" <<END
DOCS/letter 17.txt 3000 3401
H1.BIN $((hole * cs)) 3402
H2.BIN $(((behind + 600) * cs)) 3403
DOCS/OLD/contract 104 copy.csv 415827 3405
DOCS/Q.BIN $((behind * cs)) 3406
DOCS/NEW.TXT 0 3407
R1.TXT 0 3408
R2.TXT 0 3409
END
    : > "$img.versions"
    mmd -i "$vol" ::/DOCS ::/DOCS/OLD
    for f in "DOCS/letter 17.txt" H1.BIN H2.BIN; do put "$card" "$vol" "$f"; done
    local h1 h2 copy q
    h1=$(fat "$img" "$ofs" chain H1.BIN)
    h2=$(fat "$img" "$ofs" chain H2.BIN)
    mdel -i "$vol" ::/H1.BIN
    # mtools allocates a FAT32 file from the cluster behind the FSInfo sector's next free cluster.
    if [[ $2 == 32 ]]; then fat "$img" "$ofs" next-free $((${h1%% *} - 1)); fi
    put "$card" "$vol" "DOCS/OLD/contract 104 copy.csv"
    copy=$(fat "$img" "$ofs" chain "DOCS/OLD/CONTRA~1.CSV")
    mdel -i "$vol" ::/H2.BIN
    # A session whose write-back of DOCS never happened: Q.BIN takes H2's first clusters, DOCS keeps its clusters of
    # before.
    fat "$img" "$ofs" dir-save DOCS "$work/docs"
    if [[ $2 == 32 ]]; then fat "$img" "$ofs" next-free $((${h2%% *} - 1)); fi
    put "$card" "$vol" DOCS/Q.BIN
    q=$(fat "$img" "$ofs" chain DOCS/Q.BIN)
    fat "$img" "$ofs" dir-load DOCS "$work/docs"
    mdeltree -i "$vol" ::/DOCS/OLD
    # Empty files (no cluster) take OLD's entry, and H1's and H2's: nothing names OLD's folder, nor a cluster of H1 or H2.
    for f in DOCS/NEW.TXT R1.TXT R2.TXT; do put "$card" "$vol" "$f"; done
    [[ $copy == "$h1 "* && $(count "$h1") == "$hole" ]] || die "$card: the copy does not begin with H1's hole"
    [[ $h2 == "$q "* && $(count "$q") == "$behind" && ${q%% *} == $(($(last "$h1") + 1)) ]] ||
        die "$card: Q.BIN does not take the clusters right behind the hole"
    local rest
    read -r -a rest <<< "${copy#"$h1 "}"
    [[ ${rest[0]} == $(($(last "$h2") + 1)) ]] || die "$card: the copy does not go on behind H2"
    ! fat "$img" "$ofs" first DOCS/Q.BIN >/dev/null 2>&1 || die "$card: DOCS names Q.BIN"
    [[ " $(fat "$img" "$ofs" starts /) " != *" ${h1%% *} "* && " $(fat "$img" "$ofs" starts /) " != *" ${q%% *} "* ]] ||
        die "$card: an entry of the root names the first cluster of H1 or H2"
    : > "$img.written"
    for f in "DOCS/letter 17.txt" DOCS/NEW.TXT R1.TXT R2.TXT; do
        listed "$img.written" "$sector" "$f" "$(src "$card" "$f")"
    done
    {
        echo "first-run $((hole * cs))"
        echo "unnamed-chain $q"
    } > "$img.facts"
    mv "$img" "$img.versions" "$img.written" "$img.facts" "$out/"
}
orphan orphan32 32 1 2048 341 191
orphan orphan16 16 4 63 86 48

echo "$self_sum" > "$out/STAMP"
