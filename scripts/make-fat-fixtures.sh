#!/usr/bin/env bash
# Builds the FAT test images into the folder given as the only argument, with mkfs.fat and mtools, at fixed
# times and ids (TZ=UTC, SOURCE_DATE_EPOCH, mkfs.fat --invariant) and file contents from a seeded generator.
# Run by CTest once per test run (the fixture fat_images); the tests read the images and the source files in
# src/ next to them. When mkfs.fat or mtools are missing the script fails under CI=true and otherwise leaves
# a note and no images (the tests then skip).
#
#   fat12.img      FAT12, 2 MiB: nested folders, long and non-ASCII names, deleted files and a deleted tree
#   fat16.img      FAT16, 16 MiB: the same tree, a deleted file written around an older live one, and a folder
#                  MANY of 130 files whose entries fill three clusters, the last of them a deleted file with a
#                  long name (two long-name entries) in the third cluster
#   fat32.img      FAT32, 40 MiB, 1 sector per cluster (80629 clusters): the tree behind a filler file, so
#                  that folder "High" and its files lie past cluster 0xFFFF
#   fat32-high.img fat32.img with the high cluster words of the deleted file "High/gone file.dat" and the
#                  deleted folder "High/Gone" cleared, as some systems leave them
#   rootfull.img   FAT12 with a 16-entry root directory that is full, and a folder in cluster 2
#   big12.img      FAT12 with 4096-byte sectors and 32 sectors per cluster (128 KiB clusters)
#   case.img       FAT12, 1 MiB: 8.3 names without long names whose entries carry the lower-case flags of byte
#                  0x0C (base name 0x08, extension 0x10), as mtools writes "lo-msft.xls"; one of them deleted
#   card32.img     FAT32, 40 MiB, 1 sector per cluster, like a camera card: folders whose first cluster is full
#                  (no end mark) and is followed on disk by a subfolder's first cluster, files of unique names
#                  (their bytes in src/card/), half of them deleted and a deleted folder; nothing written
#                  after the deletions
#   used12.img     FAT12, 4 MiB, 2 KiB clusters, a card in use: a live movie in four fragments around deleted
#                  pictures, a deleted report whose hole and tail lie around a live file written in its second,
#                  a deleted file in the root (all files' bytes in src/used/)
#   used32.img     the same on FAT32, 40 MiB, 1 sector per cluster
#   small32.img    FAT32 of 4 KiB clusters on 64 MiB (fewer clusters than a FAT16 may have): live files written
#                  into the holes of deleted ones, fragmented around each other, and deleted files (src/small/)
#   reform16.img   a FAT16 card of 2 KiB clusters with files in folders (src/reform/), formatted again as FAT32
#                  of 512-byte clusters and given 650 small files in a new folder
#   reform32.img   a FAT32 card of 80 MiB and 512-byte clusters with the same files (no filler, the folders on
#                  even clusters), formatted again as FAT32 of 1 KiB clusters and given 500 small files
#   reformsame.img a FAT16 card with the same files, formatted again with its own geometry and given 200 small
#                  files
#   eoc32.img      FAT32, 40 MiB, 1 sector per cluster, whose end-of-chain marks are 0x0FFFFFF8 (entry 1 aside):
#                  1000 files of 300 bytes, every other one of the first 600 deleted, and a live file of 300,000
#                  bytes written into their holes (src/eoc/)
#   twoparts.img   a disk with an MBR and two FAT16 partitions of 16 MiB (at sectors 2048 and 34816) whose second
#                  lost both FATs: the first holds a fragmented file over most of its first clusters, the second
#                  contiguous files in folders (src/parts/)
#   gone16.img     FAT16, 16 MiB, 2 KiB clusters: GONE.JPG written into the holes around X2.BIN, X2 deleted,
#                  LIVE.JPG written 10 s later into X2's hole, GONE.JPG deleted the next day (src/gone/)
set -euo pipefail

out=${1:?usage: make-fat-fixtures.sh <output folder>}
mkdir -p "$out"
for tool in mkfs.fat mcopy mmd mdel mdeltree fsck.fat python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        if [ "${CI:-}" = "true" ]; then
            echo "make-fat-fixtures: required tool missing: $tool" >&2
            exit 1
        fi
        echo "tool missing: $tool" > "$out/MISSING"
        exit 0
    fi
done
rm -f "$out/MISSING"

export TZ=UTC MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
export SOURCE_DATE_EPOCH=1600000000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src="$out/src"
rm -rf "$src"
mkdir -p "$src"

# data <name> <size> <seed>: a file of pseudo-random bytes in src/.
data() {
    python3 -c 'import random,sys; sys.stdout.buffer.write(random.Random(int(sys.argv[2])).randbytes(int(sys.argv[1])))' \
        "$2" "$3" > "$src/$1"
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
    total = struct.unpack_from('<I', b, 32)[0]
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

# from_cluster_2 <image>: mtools allocates a FAT32 file's clusters from the FSInfo sector's next free cluster on;
# this sets it to 2, so that the next file written fills the holes from the volume's start.
from_cluster_2() {
    python3 -c 'import struct,sys; f=open(sys.argv[1],"r+b"); b=f.read(512); f.seek(struct.unpack_from("<H",b,48)[0]*512+0x1EC); f.write(struct.pack("<I",2))' "$1"
}

# tree <image> <folder>: folders and names that every image shares, below the folder ("" for root);
# tree_delete then deletes some of them (after everything else is written, so that no later file takes
# their clusters or their entries).
tree() {
    local img=$1 base=$2
    mmd -i "$img" "::$base/Docs" "::$base/Docs/Sub" "::$base/Docs/Sub/Deep" "::$base/Photos" "::$base/Trash" \
        "::$base/Trash/Inner"
    mcopy -i "$img" "$src/readme" "::$base/README.TXT"
    mcopy -i "$img" "$src/letter" "::$base/Docs/A letter to the bank.txt"
    mcopy -i "$img" "$src/notes" "::$base/Docs/Sub/NOTES.TXT"
    mcopy -i "$img" "$src/deep" "::$base/Docs/Sub/Deep/Very deep file with a long name.dat"
    mcopy -i "$img" "$src/photo1" "::$base/Photos/Ferienfoto Übersee.jpg"
    mcopy -i "$img" "$src/photo2" "::$base/Photos/IMG_0002.JPG"
    mcopy -i "$img" "$src/empty" "::$base/Docs/EMPTY.TXT"
    mcopy -i "$img" "$src/gone1" "::$base/Photos/deleted holiday picture.jpg"
    mcopy -i "$img" "$src/gone2" "::$base/Docs/GONE.TXT"
    mcopy -i "$img" "$src/trash1" "::$base/Trash/T1.BIN"
    mcopy -i "$img" "$src/trash2" "::$base/Trash/Inner/thrown away.bin"
}
tree_delete() {
    local img=$1 base=$2
    mdel -i "$img" "::$base/Photos/deleted holiday picture.jpg" "::$base/Docs/GONE.TXT"
    mdeltree -i "$img" "::$base/Trash"
}

data readme 700 1
data letter 5000 2
data notes 12000 3
data deep 33000 4
data photo1 70000 5
data photo2 4096 6
: > "$src/empty"
data gone1 9000 7
data gone2 1500 8
data trash1 3000 9
data trash2 20000 10
data older1 6000 11
data older 5000 12
data around 20000 13
data highfile 3000 14
data highsub 2500 15
data filler $((0x10000 * 512)) 16
data big 300000 17

# FAT12
img=$work/fat12.img
mkfs.fat -C -F 12 --invariant "$img" 2048 >/dev/null
tree "$img" ""
tree_delete "$img" ""
mv "$img" "$out/fat12.img"

# FAT16, with a deleted file written around an older live one: O1 and O are written, O1 is deleted, and two
# seconds later A takes O1's clusters, goes on behind O and is deleted in turn.
img=$work/fat16.img
mkfs.fat -C -F 16 --invariant "$img" 16384 >/dev/null
tree "$img" ""
mmd -i "$img" ::/MANY
mkdir "$work/many"
for i in $(seq -w 1 130); do cp "$src/readme" "$work/many/F$i.TXT"; done
mcopy -i "$img" "$work"/many/* ::/MANY/
mcopy -i "$img" "$src/notes" "::/MANY/wiped later file.txt"
mmd -i "$img" ::/Around
mcopy -i "$img" "$src/older1" ::/Around/O1.BIN
mcopy -i "$img" "$src/older" ::/Around/O.BIN
mdel -i "$img" ::/Around/O1.BIN
SOURCE_DATE_EPOCH=$((SOURCE_DATE_EPOCH + 2)) mcopy -i "$img" "$src/around" ::/Around/A.BIN
SOURCE_DATE_EPOCH=$((SOURCE_DATE_EPOCH + 2)) mdel -i "$img" ::/Around/A.BIN
tree_delete "$img" ""
mdel -i "$img" "::/MANY/wiped later file.txt"
mv "$img" "$out/fat16.img"

# FAT32: the filler takes clusters 3 .. 0x10002, so that "High" and what it holds lie past cluster 0xFFFF.
img=$work/fat32.img
mkfs.fat -C -F 32 -s 1 --invariant "$img" 40960 >/dev/null
mcopy -i "$img" "$src/filler" ::/FILLER.BIN
mmd -i "$img" ::/High ::/High/Gone
mcopy -i "$img" "$src/highfile" "::/High/gone file.dat"
mcopy -i "$img" "$src/highsub" ::/High/Gone/SUB.DAT
tree "$img" "/High"
tree_delete "$img" "/High"
mdel -i "$img" "::/High/gone file.dat"
mdeltree -i "$img" ::/High/Gone
cp "$img" "$out/fat32.img"

# The entries of "gone file.dat" and "Gone" in High's first cluster: clear their high cluster words (0x14).
python3 - "$img" <<'PY'
import struct, sys
path = sys.argv[1]
with open(path, 'r+b') as f:
    boot = f.read(512)
    bps, spc, reserved, nfats = struct.unpack_from('<HBHB', boot, 11)
    fatsz = struct.unpack_from('<I', boot, 36)[0]
    rootclus = struct.unpack_from('<I', boot, 44)[0]
    data = (reserved + nfats * fatsz) * bps
    cs = bps * spc
    def entries(cluster):
        f.seek(data + (cluster - 2) * cs)
        buf = f.read(cs)
        return [(data + (cluster - 2) * cs + i, buf[i:i + 32]) for i in range(0, cs, 32)]
    def first_cluster(e):
        return struct.unpack_from('<H', e, 20)[0] << 16 | struct.unpack_from('<H', e, 26)[0]
    high = [first_cluster(e) for _, e in entries(rootclus) if e[0:11] == b'HIGH       '][0]
    patched = 0
    for off, e in entries(high):
        if e[0] == 0xE5 and e[1:11] in (b'ONEFI~1DAT', b'ONE       ') and first_cluster(e) > 0xFFFF:
            f.seek(off + 20)
            f.write(b'\0\0')
            patched += 1
    if patched != 2:
        sys.exit('expected two deleted entries past cluster 0xFFFF in High, patched %d' % patched)
PY
mv "$img" "$out/fat32-high.img"

# A FAT12 root of 16 entries, all in use, in front of cluster 2, which holds the folder "FOLDER".
img=$work/rootfull.img
mkfs.fat -C -F 12 -r 16 --invariant "$img" 1024 >/dev/null
mmd -i "$img" ::/FOLDER
mcopy -i "$img" "$src/notes" ::/FOLDER/INSIDE.TXT
for i in $(seq -w 1 15); do mcopy -i "$img" "$src/readme" "::/FILE$i.TXT"; done
mv "$img" "$out/rootfull.img"

# 128 KiB clusters.
img=$work/big12.img
mkfs.fat -C -F 12 -S 4096 -s 32 --invariant "$img" 16384 >/dev/null
mmd -i "$img" ::/Folder
mcopy -i "$img" "$src/big" "::/Folder/Big file.bin"
mcopy -i "$img" "$src/readme" ::/README.TXT
mv "$img" "$out/big12.img"

# Lower-case 8.3 names: mtools keeps them without long names and sets the flags of byte 0x0C.
img=$work/case.img
mkfs.fat -C -F 12 --invariant "$img" 1024 >/dev/null
mmd -i "$img" ::/docs
mcopy -i "$img" "$src/readme" ::/lo-msft.xls
mcopy -i "$img" "$src/letter" ::/readme.TXT
mcopy -i "$img" "$src/notes" ::/NOTES.txt
mcopy -i "$img" "$src/photo2" ::/UPPER.TXT
mcopy -i "$img" "$src/gone2" ::/docs/gone.txt
mcopy -i "$img" "$src/deep" ::/docs/inner.bin
mdel -i "$img" ::/docs/gone.txt
mv "$img" "$out/case.img"

# The card. A folder's first cluster holds 16 entries: "." and "..", a subfolder and 13 short names fill it,
# and the subfolder, made right after the folder, takes the next cluster; the folder's 14th file takes a second
# cluster elsewhere.
mkdir -p "$src/card"
# Each folder's 14 pictures and its subfolder's 3 files, of seeded sizes and bytes (one generator run for all).
python3 - "$src/card" <<'PY'
import random, sys
seed = 100
for folder in ('DCIM', 'ALBUM', 'MUSIC'):
    for name, size in [('%s%02d.JPG' % (folder[:2], n), lambda s: s * 37 % 9000 + 600) for n in range(1, 15)] + \
                      [('%sS%d.BIN' % (folder[:2], n), lambda s: s * 53 % 5000 + 900) for n in range(1, 4)]:
        seed += 1
        open(sys.argv[1] + '/' + name, 'wb').write(random.Random(seed).randbytes(size(seed)))
PY
img=$work/card32.img
mkfs.fat -C -F 32 -s 1 --invariant "$img" 40960 >/dev/null
for folder in DCIM ALBUM MUSIC; do
    mmd -i "$img" "::/$folder" "::/$folder/SUB"
    for n in $(seq -w 1 14); do mcopy -i "$img" "$src/card/${folder:0:2}$n.JPG" "::/$folder/"; done
    for n in 1 2 3; do mcopy -i "$img" "$src/card/${folder:0:2}S$n.BIN" "::/$folder/SUB/"; done
done
for folder in DCIM ALBUM; do
    for n in 02 04 06 08 10 12 14; do mdel -i "$img" "::/$folder/${folder:0:2}$n.JPG"; done
done
mdeltree -i "$img" ::/MUSIC/SUB
mv "$img" "$out/card32.img"

# A card in use, as a camera and a computer leave it. Seven pictures, the 2nd, 4th and 6th deleted: the movie
# written then fills the three holes and goes on behind the 7th (four fragments, live). In DOCS, D2 is deleted
# and the report written then takes its hole and goes on right behind D3; then the report and a file of the root
# are deleted. Everything is written in one second (SOURCE_DATE_EPOCH), as a camera's burst or a copied folder
# is. The files' bytes are in src/used/.
used_card() {
    local img=$1 u="$src/used"
    mmd -i "$img" ::/DCIM ::/DCIM/100CAM ::/DOCS
    for n in 1 2 3 4 5 6 7; do mcopy -i "$img" "$u/pic$n" "::/DCIM/100CAM/IMG_000$n.JPG"; done
    mdel -i "$img" ::/DCIM/100CAM/IMG_0002.JPG ::/DCIM/100CAM/IMG_0004.JPG ::/DCIM/100CAM/IMG_0006.JPG
    mcopy -i "$img" "$u/movie" ::/DCIM/100CAM/MOVIE.MP4
    for n in 1 2 3; do mcopy -i "$img" "$u/d$n" "::/DOCS/D$n.TXT"; done
    mdel -i "$img" ::/DOCS/D2.TXT
    mcopy -i "$img" "$u/report" "::/DOCS/Quarterly report.doc"
    mcopy -i "$img" "$u/notes" ::/notes.txt
    mcopy -i "$img" "$u/rootgone" "::/Gone from the root.txt"
    mdel -i "$img" "::/DOCS/Quarterly report.doc" "::/Gone from the root.txt"
}
mkdir -p "$src/used"
for n in 1 2 3 4 5 6 7; do data "used/pic$n" $((4000 + n * 900)) $((200 + n)); done
data used/movie 270000 210
data used/d1 5000 211
data used/d2 6000 212
data used/d3 4000 213
data used/report 20000 214
data used/notes 3000 215
data used/rootgone 7000 216
# FAT12 of 2 KiB clusters, FAT32 of 512-byte clusters.
img=$work/used12.img
mkfs.fat -C -F 12 -s 4 --invariant "$img" 4096 >/dev/null
used_card "$img"
mv "$img" "$out/used12.img"
img=$work/used32.img
mkfs.fat -C -F 32 -s 1 --invariant "$img" 40960 >/dev/null
used_card "$img"
mv "$img" "$out/used32.img"

# FAT32 of 4 KiB clusters on 64 MiB: about 16,000 clusters, a FAT32 boot sector all the same. The files are
# written by mtools into a FAT32 of the same cluster size and more clusters, and moved over (small_fat32). P1 .. P8
# of three clusters each, the even ones deleted; BIG1 fills the holes of P2 and P4 and two clusters of P6's, BIG2
# the rest of P6's hole and P8's and goes on behind it, so that each lies in fragments around the other's and the
# odd ones; then P5 is deleted.
mkdir -p "$src/small"
for n in 1 2 3 4 5 6 7 8; do data "small/p$n" $((10000 + n * 250)) $((300 + n)); done
data small/big1 30000 310
data small/big2 25000 311
big=$work/small-written.img
mkfs.fat -C -F 32 -s 8 --invariant "$big" 307200 >/dev/null
mmd -i "$big" ::/DCIM
for n in 1 2 3 4 5 6 7 8; do mcopy -i "$big" "$src/small/p$n" "::/DCIM/P$n.BIN"; done
mdel -i "$big" ::/DCIM/P2.BIN ::/DCIM/P4.BIN ::/DCIM/P6.BIN ::/DCIM/P8.BIN
from_cluster_2 "$big"
mcopy -i "$big" "$src/small/big1" ::/DCIM/BIG1.BIN
from_cluster_2 "$big"
mcopy -i "$big" "$src/small/big2" ::/DCIM/BIG2.BIN
mdel -i "$big" ::/DCIM/P5.BIN
img=$work/small32.img
mkfs.fat -C -F 32 -s 8 --invariant "$img" 65536 >/dev/null 2>&1
small_fat32 "$big" "$img"
rm "$big"
mv "$img" "$out/small32.img"

# Reformatted cards. The old card: a filler written first, then folders with files (src/reform/); the new one
# formatted over it (mkfs.fat leaves the data area as it is) and given small files in a folder of its own.
mkdir -p "$src/reform"
data reform/filler 1100000 400
data reform/data 100000 401
data reform/s 20000 402
data reform/pic 700000 403
data reform/small 300 404
# old_card <image> [even]: the old card's files, behind the filler; or, with even, without the filler and with
# its folders on even clusters (a file of one cluster before each).
old_card() {
    local img=$1
    if [ "${2:-}" = even ]; then
        mcopy -i "$img" "$src/reform/small" ::/PAD1.TXT
        mmd -i "$img" ::/OLD
        mcopy -i "$img" "$src/reform/small" ::/PAD2.TXT
        mmd -i "$img" ::/OLD/SUB
        mcopy -i "$img" "$src/reform/small" ::/PAD3.TXT
        mmd -i "$img" ::/OLD2
    else
        mcopy -i "$img" "$src/reform/filler" ::/FILLER.BIN
        mmd -i "$img" ::/OLD ::/OLD/SUB ::/OLD2
    fi
    mcopy -i "$img" "$src/reform/data" ::/OLD/DATA.BIN
    mcopy -i "$img" "$src/reform/s" ::/OLD/SUB/S.BIN
    mcopy -i "$img" "$src/reform/pic" ::/OLD2/PIC.BIN
}
# new_card <image> <files>: the new card's folder with that many files of 300 bytes.
new_card() {
    local img=$1 count=$2 smalls=$work/smalls
    rm -rf "$smalls"
    mkdir "$smalls"
    for i in $(seq -w 1 "$count"); do cp "$src/reform/small" "$smalls/N$i.TXT"; done
    mmd -i "$img" ::/NEW
    mcopy -i "$img" "$smalls"/* ::/NEW/
}
# reformatted <name> <sectors> <old format> <new format> <new files> [even]: the old card, formatted again (mkfs.fat
# leaves the data area as it is) and used again.
reformatted() {
    local img=$work/$1.img
    # The formats are mkfs.fat options, one word each.
    mkfs.fat -C $3 --invariant "$img" "$2" >/dev/null
    old_card "$img" "${6:-}"
    mkfs.fat $4 --invariant "$img" >/dev/null
    new_card "$img" "$5"
    mv "$img" "$out/$1.img"
}
reformatted reform16 40960 "-F 16 -s 4" "-F 32 -s 1" 650
# FAT32 of 512-byte clusters formatted again with 1 KiB clusters: the new FATs and the new files lie before the old
# data area, and the new files' cluster numbers are the old files' (written first, without the filler). The old
# folders lie on even clusters, at starts of the new card's clusters, where its deleted-file scan looks.
reformatted reform32 81920 "-F 32 -s 1" "-F 32 -s 2" 500 even
reformatted reformsame 40960 "-F 16 -s 4" "-F 16 -s 4" 200

# End-of-chain marks 0x0FFFFFF8: A holds 1000 files of one cluster, every other one of the first 600 deleted; BIG,
# in B, fills those 300 holes and goes on behind the last small file. Then every end mark mtools wrote
# (0x0FFFFFFF) becomes 0x0FFFFFF8 in both FATs, so that many sectors of a FAT begin with three end marks.
mkdir -p "$src/eoc" "$work/eoc"
data eoc/small 300 500
data eoc/big 300000 501
for i in $(seq -w 1 1000); do cp "$src/eoc/small" "$work/eoc/S$i.TXT"; done
img=$work/eoc32.img
mkfs.fat -C -F 32 -s 1 --invariant "$img" 40960 >/dev/null
mmd -i "$img" ::/A ::/B
mcopy -i "$img" "$work"/eoc/* ::/A/
for i in $(seq 1 2 599); do printf "::/A/S%04d.TXT\n" "$i"; done | xargs mdel -i "$img"
from_cluster_2 "$img"
mcopy -i "$img" "$src/eoc/big" ::/B/BIG.BIN
python3 - "$img" <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    bps, spc, reserved, nfats = struct.unpack_from('<HBHB', boot, 11)
    fatsz = struct.unpack_from('<I', boot, 36)[0] * bps
    for copy in range(nfats):
        f.seek(reserved * bps + copy * fatsz)
        fat = bytearray(f.read(fatsz))
        for at in range(8, fatsz, 4):
            if struct.unpack_from('<I', fat, at)[0] & 0x0FFFFFFF == 0x0FFFFFFF:
                struct.pack_into('<I', fat, at, 0x0FFFFFF8)
        f.seek(reserved * bps + copy * fatsz)
        f.write(fat)
PY
mv "$img" "$out/eoc32.img"

# Two partitions of 16 MiB behind an MBR. The first: K01 .. K99 of three clusters each in KEEP, the even ones
# deleted, and LONG/LONG.BIN written into their holes and on behind them, so that its FAT has chains at the cluster
# numbers the second partition's files have. The second: a filler, then folders of contiguous files; its FATs are
# zeroed.
mkdir -p "$src/parts"
data parts/k 5000 600
data parts/long 400000 601
data parts/filler 50000 602
for n in 1 2 3 4 5 6; do data "parts/f$n" $((3000 + n * 4100)) $((610 + n)); done
part1=$work/part1.img
mkfs.fat -C -F 16 -s 4 --invariant "$part1" 16384 >/dev/null
mmd -i "$part1" ::/KEEP ::/LONG
for i in $(seq -w 1 99); do mcopy -i "$part1" "$src/parts/k" "::/KEEP/K$i.BIN"; done
for i in $(seq -w 2 2 98); do echo "::/KEEP/K$i.BIN"; done | xargs mdel -i "$part1"
mcopy -i "$part1" "$src/parts/long" ::/LONG/LONG.BIN
part2=$work/part2.img
mkfs.fat -C -F 16 -s 4 --invariant "$part2" 16384 >/dev/null
mcopy -i "$part2" "$src/parts/filler" ::/FILLER.BIN
mmd -i "$part2" ::/DOCS ::/DOCS/MORE ::/PICS
for n in 1 2; do mcopy -i "$part2" "$src/parts/f$n" "::/DOCS/F$n.BIN"; done
for n in 3 4; do mcopy -i "$part2" "$src/parts/f$n" "::/DOCS/MORE/F$n.BIN"; done
for n in 5 6; do mcopy -i "$part2" "$src/parts/f$n" "::/PICS/F$n.BIN"; done
fsck.fat -n "$part1" >/dev/null
fsck.fat -n "$part2" >/dev/null
python3 - "$part1" "$part2" "$out/twoparts.img" <<'PY'
import struct, sys
p1, p2 = open(sys.argv[1], 'rb').read(), bytearray(open(sys.argv[2], 'rb').read())
bps, spc, reserved, nfats = struct.unpack_from('<HBHB', p2, 11)
fatsz = struct.unpack_from('<H', p2, 22)[0] * bps
p2[reserved * bps:reserved * bps + nfats * fatsz] = bytes(nfats * fatsz)
mbr = bytearray(512)
for i, (lba, size) in enumerate([(2048, len(p1) // 512), (2048 + len(p1) // 512, len(p2) // 512)]):
    struct.pack_into('<B3sB3sII', mbr, 446 + 16 * i, 0, b'\0\0\0', 0x06, b'\0\0\0', lba, size)
mbr[510:512] = b'\x55\xaa'
with open(sys.argv[3], 'wb') as f:
    f.write(mbr + bytes(2047 * 512) + p1 + p2)
PY

# A deleted file around a newer live one. X1, X2 and X3 are written, X1 and X3 deleted; GONE.JPG fills both holes,
# around X2. X2 is deleted, LIVE.JPG written 10 s later into its hole, and GONE.JPG deleted the next day.
mkdir -p "$src/gone"
data gone/x1 4096 700
data gone/x2 6000 701
data gone/x3 4096 702
data gone/gone 8192 703
data gone/live 6000 704
img=$work/gone16.img
mkfs.fat -C -F 16 -s 4 --invariant "$img" 16384 >/dev/null
mmd -i "$img" ::/DCIM
for n in 1 2 3; do mcopy -i "$img" "$src/gone/x$n" "::/DCIM/X$n.BIN"; done
mdel -i "$img" ::/DCIM/X1.BIN ::/DCIM/X3.BIN
mcopy -i "$img" "$src/gone/gone" ::/DCIM/GONE.JPG
mdel -i "$img" ::/DCIM/X2.BIN
SOURCE_DATE_EPOCH=$((SOURCE_DATE_EPOCH + 10)) mcopy -i "$img" "$src/gone/live" ::/DCIM/LIVE.JPG
SOURCE_DATE_EPOCH=$((SOURCE_DATE_EPOCH + 86400)) mdel -i "$img" ::/DCIM/GONE.JPG
mv "$img" "$out/gone16.img"

for img in fat12 fat16 fat32 rootfull big12 case card32 used12 used32 small32 reform16 reform32 reformsame eoc32 gone16; do
    fsck.fat -n "$out/$img.img" >/dev/null
done
echo "FAT fixtures in $out"
