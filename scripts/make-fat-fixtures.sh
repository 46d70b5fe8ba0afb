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
#   reformmany.img a FAT16 card of 8 KiB clusters: the filler, A with 200 folders, A2 with 100, OLD/DATA.BIN and
#                  OLD2/PIC.BIN (src/reform/); formatted again as FAT32 of 512-byte clusters and given 500 small
#                  files, those on even clusters 380 - 520 deleted and NEWER.BIN written into their holes
#   reformdeep.img a FAT16 card of 2 KiB clusters: the filler, then OLD with 260 folders (a small file in each) and
#                  DATA.BIN, whose entry lies in OLD's fifth cluster; formatted again as FAT32 of 512-byte clusters
#                  and given 860 small files
#   reformbig.img  a FAT32 card of 512-byte clusters with the files of reform16.img, formatted again with 32 KiB
#                  clusters (FAT12: far fewer clusters than the old folders' numbers) and given 12 small files
#   camera32.img   FAT32, 40 MiB, 512-byte clusters: DCIM/100CAM with 48 pictures (its entries in four clusters
#                  among the pictures), formatted again with the same geometry and given six new pictures, five
#                  from the data area's start and one inside IMG_0030.JPG, where the free-cluster hint points
#                  (src/camera/)
#   ntfs16.img     a FAT16 stick of 32 MiB and 4 KiB clusters (the filler, DOCS/B.BIN and C.BIN contiguous,
#                  PICS/A.BIN written into the holes around them, DOCS/SUB/D.BIN), formatted again with mkntfs -Q,
#                  which overwrites both FATs' starts and the root region (src/stick/)
#   twofat.img     a disk with an MBR and two FAT partitions (FAT32 of 512-byte clusters at sector 2048, FAT16 of
#                  2 KiB clusters behind it), each with pictures in DCIM/100CAM of which BIG.JPG lies in the holes of
#                  deleted ones, files in the root of which "Root big file.bin" lies in holes, and DOCS (src/twofat/)
#   aroundsub16.img FAT16, 16 MiB, 2 KiB clusters: the deleted DCIM/BIG.BIN written into the holes around the
#                  live folders DCIM/SUB1 and DCIM/SUB2 and the live SUB1/F.BIN (src/sub/)
#   reuse16.img    FAT16, 16 MiB, 2 KiB clusters, whose freed clusters were written again (src/reuse/): DCIM/X.BIN
#                  deleted, TMP/Q1.BIN written into its first cluster and TMP/Q2.BIN into the next 48, Q1 deleted,
#                  DCIM/R... written into X's first cluster; DOCS/MOVE.TXT moved to MOVED (its old entry is left
#                  deleted); in PD, P1 deleted, D... written into its hole and on behind P3, then P2 and D deleted;
#                  AR/Around... written into the holes of H1 and H2 around the live L.BIN and deleted; KF/Fragmented...
#                  written into the holes of K1 and K3 around the live K2.BIN (live, fragmented); FREE.BIN, written
#                  first, deleted last (one run of free clusters that no other entry names)
#   leftover.img   a 40 MiB card partitioned at 8 MiB as FAT16 of 2 KiB clusters and filled (DCIM/100OLD with
#                  A_0001.JPG .. A_0012.JPG), then partitioned at 1 MiB and formatted FAT32 of 512-byte clusters over
#                  the whole card and given DCIM with N_0001.JPG .. N_0010.JPG, written from the old volume's data
#                  area on: the old boot sector, FATs and folders stay in the new volume's free space, its first
#                  pictures are overwritten (src/leftover/)
#   twosame.img    a disk with an MBR and two FAT16 partitions of one geometry (8 MiB, 1 KiB clusters): the first
#                  with F11/A01.BIN, F11/B01.BIN, F12/C01.BIN; the second with ROOT2.TXT and F21/D21.BIN (src/twosame/)
#   chained12.img  FAT12, 2 MiB, 512-byte clusters: folders A and B whose clusters lie A1 B1 A2 B2, A's entries
#                  (AE01.TXT .. AE15.TXT, long names, empty) running from A1 into A2 with a long name split over
#                  the two, and A/ADATA.BIN; B with BE01.TXT .. BE20.TXT and B/BDATA.BIN (src/chained/)
# Beside twofat.img, leftover.img, twosame.img and chained12.img, IMG.written lists the live files written to each of its
# volumes: the volume's first sector, path, size and SHA-256, tab-separated, a line each.
set -euo pipefail
# For small_fat32 and seeded.
source "$(dirname "$0")/fixture-common.sh"

out=${1:?usage: make-fat-fixtures.sh <output folder>}
mkdir -p "$out"
for tool in mkfs.fat mcopy mmd mdel mdeltree mmove fsck.fat mkntfs sfdisk python3; do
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
    seeded "$src/$1" "$2" "$3"
}

# copies <file> <count> <path>: count copies of the file (one process), at the path with {} replaced by 1 .. count,
# zero-padded to the count's width as seq -w pads; their folders made as needed.
copies() {
    python3 - "$@" <<'PY'
import os, shutil, sys
src, count, pattern = sys.argv[1], int(sys.argv[2]), sys.argv[3]
for i in range(1, count + 1):
    dst = pattern.replace('{}', str(i).zfill(len(str(count))))
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    shutil.copyfile(src, dst)
PY
}

# next_free <image> <cluster>: mtools allocates a FAT32 file's clusters from the FSInfo sector's next free cluster on
# (the first free one behind it); this sets it. from_cluster_2 sets it to 2, so that the next file written fills
# the holes from the volume's start.
next_free() {
    python3 -c 'import struct,sys; f=open(sys.argv[1],"r+b"); b=f.read(512); f.seek(struct.unpack_from("<H",b,48)[0]*512+0x1EC); f.write(struct.pack("<I",int(sys.argv[2])))' "$1" "$2"
}
from_cluster_2() { next_free "$1" 2; }

# mbr_disk <disk> <type> <image> <type> <image>: a disk of an MBR and the two images as its partitions, of those
# partition types, at sector 2048 and right behind the first.
mbr_disk() {
    python3 - "$@" <<'PY'
import struct, sys
out, t1, i1, t2, i2 = sys.argv[1:6]
p1, p2 = open(i1, 'rb').read(), open(i2, 'rb').read()
mbr = bytearray(512)
for i, (kind, lba, size) in enumerate([(int(t1, 0), 2048, len(p1) // 512), (int(t2, 0), 2048 + len(p1) // 512, len(p2) // 512)]):
    struct.pack_into('<B3sB3sII', mbr, 446 + 16 * i, 0, b'\0\0\0', kind, b'\0\0\0', lba, size)
mbr[510:512] = b'\x55\xaa'
with open(out, 'wb') as f:
    f.write(mbr + bytes(2047 * 512) + p1 + p2)
PY
}

# fat_clusters <image> <folder>: "<short name> <first cluster>" for each live entry of a folder of a FAT16 or FAT32
# image ("" the root, else a path of short names as stored: "DCIM/100CAM").
fat_clusters() {
    python3 - "$1" "$2" <<'PY'
import struct, sys
img = open(sys.argv[1], 'rb').read()
bps, spc, reserved, nfats, rootents = struct.unpack_from('<HBHBH', img, 11)
fat16size = struct.unpack_from('<H', img, 22)[0]
fat32 = fat16size == 0
fatsz = (struct.unpack_from('<I', img, 36)[0] if fat32 else fat16size) * bps
cs, fat0 = bps * spc, reserved * bps
rootofs = fat0 + nfats * fatsz
data = rootofs + (rootents * 32 + bps - 1) // bps * bps
end = 0x0FFFFFF8 if fat32 else 0xFFF8
def entry(c):
    return struct.unpack_from('<I', img, fat0 + 4 * c)[0] & 0x0FFFFFFF if fat32 else struct.unpack_from('<H', img, fat0 + 2 * c)[0]
def folder(c):
    if c == 0:
        return img[rootofs:data]
    out, seen = b'', set()
    while 2 <= c < end and c not in seen:
        seen.add(c)
        out += img[data + (c - 2) * cs:data + (c - 1) * cs]
        c = entry(c)
    return out
def listing(c):
    buf = folder(c)
    for i in range(0, len(buf), 32):
        e = buf[i:i + 32]
        if e[0] == 0:
            break
        if e[0] == 0xE5 or e[11] & 0x0F == 0x0F or e[11] & 0x08:
            continue
        ext = e[8:11].decode('latin-1').rstrip()
        name = e[0:8].decode('latin-1').rstrip() + ('.' + ext if ext else '')
        yield name, struct.unpack_from('<H', e, 20)[0] << 16 | struct.unpack_from('<H', e, 26)[0]
c = struct.unpack_from('<I', img, 44)[0] if fat32 else 0
for part in [p for p in sys.argv[2].split('/') if p]:
    c = dict(listing(c))[part]
for name, first in listing(c):
    if name not in ('.', '..'):
        print(name, first)
PY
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
copies "$src/readme" 130 "$work/many/F{}.TXT"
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
# old_card <image> [variant]: the old card's files, behind the filler; or, with even, without the filler and with
# its folders on even clusters (a file of one cluster before each); with many, behind the filler A with 200 folders
# and A2 with 100 before OLD and OLD2 (so that the old volume's found folders hold more than 300 entries before
# DATA.BIN); with deep, behind the filler OLD alone, with 260 folders of one small file each and then DATA.BIN,
# whose entry lies in OLD's fifth cluster of 2 KiB.
old_card() {
    local img=$1
    case "${2:-}" in
        even)
            mcopy -i "$img" "$src/reform/small" ::/PAD1.TXT
            mmd -i "$img" ::/OLD
            mcopy -i "$img" "$src/reform/small" ::/PAD2.TXT
            mmd -i "$img" ::/OLD/SUB
            mcopy -i "$img" "$src/reform/small" ::/PAD3.TXT
            mmd -i "$img" ::/OLD2
            ;;
        many)
            mcopy -i "$img" "$src/reform/filler" ::/FILLER.BIN
            mmd -i "$img" ::/A
            mmd -i "$img" $(for i in $(seq -w 1 200); do echo "::/A/S$i"; done)
            mmd -i "$img" ::/A2
            mmd -i "$img" $(for i in $(seq -w 1 100); do echo "::/A2/S$i"; done)
            mmd -i "$img" ::/OLD ::/OLD2
            mcopy -i "$img" "$src/reform/data" ::/OLD/DATA.BIN
            mcopy -i "$img" "$src/reform/pic" ::/OLD2/PIC.BIN
            return
            ;;
        deep)
            mcopy -i "$img" "$src/reform/filler" ::/FILLER.BIN
            rm -rf "$work/deep"
            copies "$src/reform/small" 260 "$work/deep/S{}/F.TXT"
            mmd -i "$img" ::/OLD
            mcopy -s -i "$img" "$work"/deep/* ::/OLD/
            mcopy -i "$img" "$src/reform/data" ::/OLD/DATA.BIN
            return
            ;;
        *)
            mcopy -i "$img" "$src/reform/filler" ::/FILLER.BIN
            mmd -i "$img" ::/OLD ::/OLD/SUB ::/OLD2
            ;;
    esac
    mcopy -i "$img" "$src/reform/data" ::/OLD/DATA.BIN
    mcopy -i "$img" "$src/reform/s" ::/OLD/SUB/S.BIN
    mcopy -i "$img" "$src/reform/pic" ::/OLD2/PIC.BIN
}
# new_card <image> <files> [holes]: the new card's folder with that many files of 300 bytes; with holes, those on
# even clusters 380 - 520 are deleted and NEWER.BIN is written into their holes and on behind them (a FAT32 card).
new_card() {
    local img=$1 count=$2 smalls=$work/smalls
    rm -rf "$smalls"
    mkdir "$smalls"
    copies "$src/reform/small" "$count" "$smalls/N{}.TXT"
    mmd -i "$img" ::/NEW
    mcopy -i "$img" "$smalls"/* ::/NEW/
    if [ "${3:-}" = holes ]; then
        fat_clusters "$img" NEW | awk '$2 % 2 == 0 && $2 >= 380 && $2 <= 520 {print "::/NEW/" $1}' | xargs mdel -i "$img"
        from_cluster_2 "$img"
        mcopy -i "$img" "$src/reform/new" ::/NEW/NEWER.BIN
    fi
}
# reformatted <name> <sectors> <old format> <new format> <new files> [old variant] [new variant]: the old card,
# formatted again (mkfs.fat leaves the data area as it is) and used again.
reformatted() {
    local img=$work/$1.img
    # The formats are mkfs.fat options, one word each.
    mkfs.fat -C $3 --invariant "$img" "$2" >/dev/null
    old_card "$img" "${6:-}"
    mkfs.fat $4 --invariant "$img" >/dev/null
    new_card "$img" "$5" "${7:-}"
    mv "$img" "$out/$1.img"
}
reformatted reform16 40960 "-F 16 -s 4" "-F 32 -s 1" 650
# FAT32 of 512-byte clusters formatted again with 1 KiB clusters: the new FATs and the new files lie before the old
# data area, and the new files' cluster numbers are the old files' (written first, without the filler). The old
# folders lie on even clusters, at starts of the new card's clusters, where its deleted-file scan looks.
reformatted reform32 81920 "-F 32 -s 1" "-F 32 -s 2" 500 even
reformatted reformsame 40960 "-F 16 -s 4" "-F 16 -s 4" 200
data reform/new 60000 405
reformatted reformmany 40960 "-F 16 -s 16" "-F 32 -s 1" 500 many holes
reformatted reformdeep 40960 "-F 16 -s 4" "-F 32 -s 1" 860 deep
reformatted reformbig 40960 "-F 32 -s 1" "-F 12 -s 64" 12

# End-of-chain marks 0x0FFFFFF8: A holds 1000 files of one cluster, every other one of the first 600 deleted; BIG,
# in B, fills those 300 holes and goes on behind the last small file. Then every end mark mtools wrote
# (0x0FFFFFFF) becomes 0x0FFFFFF8 in both FATs, so that many sectors of a FAT begin with three end marks.
mkdir -p "$src/eoc" "$work/eoc"
data eoc/small 300 500
data eoc/big 300000 501
copies "$src/eoc/small" 1000 "$work/eoc/S{}.TXT"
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
python3 - "$part2" <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    bps, spc, reserved, nfats = struct.unpack_from('<HBHB', boot, 11)
    fatsz = struct.unpack_from('<H', boot, 22)[0] * bps
    f.seek(reserved * bps)
    f.write(bytes(nfats * fatsz))
PY
mbr_disk "$out/twoparts.img" 0x06 "$part1" 0x06 "$part2"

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

# A camera's card formatted again in the camera. The old card: DCIM/100CAM with 48 pictures, written one by one, so
# that the folder's second to fourth clusters lie among them. Formatted with the same geometry; the camera makes
# DCIM/100CAM again where the old ones were and writes five pictures from the data area's start on (over the old
# first pictures and folders), then one where its free-cluster hint points, 20 clusters into the old IMG_0030.JPG.
mkdir -p "$src/camera"
for n in $(seq -w 1 48); do data "camera/IMG_00$n.JPG" $((20000 + 10#$n * 797 % 40000)) $((800 + 10#$n)); done
for n in 1 2 3 4 5; do data "camera/PICT000$n.JPG" $((30000 + n * 1111)) $((900 + n)); done
data camera/PICT0006.JPG 8000 906
img=$work/camera32.img
mkfs.fat -C -F 32 -s 1 --invariant "$img" 40960 >/dev/null
mmd -i "$img" ::/DCIM ::/DCIM/100CAM
mcopy -i "$img" $(for n in $(seq -w 1 48); do echo "$src/camera/IMG_00$n.JPG"; done) ::/DCIM/100CAM/
y=$(fat_clusters "$img" DCIM/100CAM | awk '$1 == "IMG_0030.JPG" {print $2}')
mkfs.fat -F 32 -s 1 --invariant "$img" >/dev/null
mmd -i "$img" ::/DCIM ::/DCIM/100CAM
mcopy -i "$img" $(for n in 1 2 3 4 5; do echo "$src/camera/PICT000$n.JPG"; done) ::/DCIM/100CAM/
next_free "$img" $((y + 20))
mcopy -i "$img" "$src/camera/PICT0006.JPG" ::/DCIM/100CAM/
mv "$img" "$out/camera32.img"

# A FAT16 stick formatted again as NTFS. The filler moves the files behind what mkntfs writes at the volume's start
# (boot sector, MFT) over both FATs' starts and the root region; A.BIN fills the holes of H1 and H2 around B.BIN and
# C.BIN. mkntfs writes no FAT structure and no file of the stick's.
mkdir -p "$src/stick"
data stick/h1 20000 1000
data stick/b 30000 1001
data stick/h2 20000 1002
data stick/c 25000 1003
data stick/a 70000 1004
data stick/d 12000 1005
data stick/filler 3000000 1006
img=$work/ntfs16.img
mkfs.fat -C -F 16 -s 8 --invariant "$img" 32768 >/dev/null
mcopy -i "$img" "$src/stick/filler" ::/FILLER.BIN
mmd -i "$img" ::/DOCS ::/DOCS/SUB ::/PICS
mcopy -i "$img" "$src/stick/h1" ::/DOCS/H1.BIN
mcopy -i "$img" "$src/stick/b" ::/DOCS/B.BIN
mcopy -i "$img" "$src/stick/h2" ::/DOCS/H2.BIN
mcopy -i "$img" "$src/stick/c" ::/DOCS/C.BIN
mcopy -i "$img" "$src/stick/d" ::/DOCS/SUB/D.BIN
mdel -i "$img" ::/DOCS/H1.BIN ::/DOCS/H2.BIN
mcopy -i "$img" "$src/stick/a" ::/PICS/A.BIN
fsck.fat -n "$img" >/dev/null
mkntfs -F -Q -T -c 4096 -L STICK "$img" >/dev/null 2>&1
mv "$img" "$out/ntfs16.img"

# Two FAT partitions behind an MBR, as a card a camera and a computer both wrote: in each, pictures P1 .. P8 in
# DCIM/100CAM, the even ones deleted, BIG.JPG written into their holes and on behind them, then P5 deleted; four
# files in the root, R2 deleted and "Root big file.bin" written into the holes left; a letter in DOCS.
mkdir -p "$src/twofat"
for n in 1 2 3 4 5 6 7 8; do data "twofat/p$n" $((9000 + n * 700)) $((1100 + n)); done
for n in 1 2 3 4; do data "twofat/r$n" $((3000 + n * 900)) $((1110 + n)); done
data twofat/big 41000 1120
data twofat/rootbig 9000 1121
data twofat/doc 5000 1122
# used_partition <image> [fat32]
used_partition() {
    local img=$1 t="$src/twofat"
    mmd -i "$img" ::/DCIM ::/DCIM/100CAM ::/DOCS
    for n in 1 2 3 4 5 6 7 8; do mcopy -i "$img" "$t/p$n" "::/DCIM/100CAM/P$n.JPG"; done
    for n in 1 2 3 4; do mcopy -i "$img" "$t/r$n" "::/R$n.BIN"; done
    mcopy -i "$img" "$t/doc" "::/DOCS/Letter to the bank.txt"
    mdel -i "$img" ::/DCIM/100CAM/P2.JPG ::/DCIM/100CAM/P4.JPG ::/DCIM/100CAM/P6.JPG ::/DCIM/100CAM/P8.JPG ::/R2.BIN
    if [ "${2:-}" = fat32 ]; then from_cluster_2 "$img"; fi
    mcopy -i "$img" "$t/big" ::/DCIM/100CAM/BIG.JPG
    if [ "${2:-}" = fat32 ]; then from_cluster_2 "$img"; fi
    mcopy -i "$img" "$t/rootbig" "::/Root big file.bin"
    mdel -i "$img" ::/DCIM/100CAM/P5.JPG
    fsck.fat -n "$img" >/dev/null
}
card1=$work/card1.img
mkfs.fat -C -F 32 -s 1 --invariant "$card1" 40960 >/dev/null
used_partition "$card1" fat32
card2=$work/card2.img
mkfs.fat -C -F 16 -s 4 --invariant "$card2" 16384 >/dev/null
used_partition "$card2"
mbr_disk "$out/twofat.img" 0x0C "$card1" 0x06 "$card2"

# A deleted file around live folders: H1.BIN, the folders SUB1 and SUB2, H2.BIN and SUB1/F.BIN are written, H1 and
# H2 deleted; BIG.BIN fills H1's hole, H2's and goes on behind F.BIN, and is deleted.
mkdir -p "$src/sub"
data sub/h1 12000 1200
data sub/h2 12000 1201
data sub/f 3000 1202
data sub/big 40000 1203
img=$work/aroundsub16.img
mkfs.fat -C -F 16 -s 4 --invariant "$img" 16384 >/dev/null
mmd -i "$img" ::/DCIM
mcopy -i "$img" "$src/sub/h1" ::/DCIM/H1.BIN
mmd -i "$img" ::/DCIM/SUB1 ::/DCIM/SUB2
mcopy -i "$img" "$src/sub/h2" ::/DCIM/H2.BIN
mcopy -i "$img" "$src/sub/f" ::/DCIM/SUB1/F.BIN
mdel -i "$img" ::/DCIM/H1.BIN ::/DCIM/H2.BIN
mcopy -i "$img" "$src/sub/big" ::/DCIM/BIG.BIN
mdel -i "$img" ::/DCIM/BIG.BIN
mv "$img" "$out/aroundsub16.img"

# A card whose freed clusters were written again (see the list above). Files of one cluster (2 KiB) or two.
mkdir -p "$src/reuse"
data reuse/free 20000 1300
data reuse/x 100000 1301
data reuse/q1 1500 1302
data reuse/q2 98304 1303
data reuse/r 1800 1304
data reuse/move 5000 1305
for n in 1 2 3; do data "reuse/p$n" $((n == 1 ? 2000 : 4000)) $((1305 + n)); done
data reuse/d 4000 1310
for n in 1 2; do data "reuse/h$n" 2000 $((1310 + n)); done
data reuse/l 2000 1313
data reuse/around 4000 1314
for n in 1 2 3; do data "reuse/k$n" 2000 $((1314 + n)); done
data reuse/frag 4000 1318
img=$work/reuse16.img
r=$src/reuse
mkfs.fat -C -F 16 -s 4 --invariant "$img" 16384 >/dev/null
mmd -i "$img" ::/DCIM ::/TMP ::/DOCS ::/MOVED ::/PD ::/AR ::/KF
mcopy -i "$img" "$r/free" ::/FREE.BIN
mcopy -i "$img" "$r/h1" ::/DCIM/A.BIN
mcopy -i "$img" "$r/x" ::/DCIM/X.BIN
mcopy -i "$img" "$r/h2" ::/DCIM/B.BIN
mdel -i "$img" ::/DCIM/X.BIN
mcopy -i "$img" "$r/q1" ::/TMP/Q1.BIN
mcopy -i "$img" "$r/q2" ::/TMP/Q2.BIN
mdel -i "$img" ::/TMP/Q1.BIN
# The entries of the files left deleted stay: every file written after them in their folder has a long name, which
# takes more entries than such a file's slot has.
mcopy -i "$img" "$r/r" "::/DCIM/R picture of a long name.BIN"
mcopy -i "$img" "$r/move" ::/DOCS/MOVE.TXT
mmove -i "$img" ::/DOCS/MOVE.TXT ::/MOVED/
# Each file written into holes right after they were made, so that no write after it finds one; the files left
# deleted are deleted last.
for n in 1 2 3; do mcopy -i "$img" "$r/p$n" "::/PD/P$n.BIN"; done
mdel -i "$img" ::/PD/P1.BIN
mcopy -i "$img" "$r/d" "::/PD/D file of a long name.BIN"
mcopy -i "$img" "$r/h1" ::/AR/H1.BIN
mcopy -i "$img" "$r/l" ::/AR/L.BIN
mcopy -i "$img" "$r/h2" ::/AR/H2.BIN
mdel -i "$img" ::/AR/H1.BIN ::/AR/H2.BIN
mcopy -i "$img" "$r/around" "::/AR/Around the live one.BIN"
for n in 1 2 3; do mcopy -i "$img" "$r/k$n" "::/KF/K$n.BIN"; done
mdel -i "$img" ::/KF/K1.BIN ::/KF/K3.BIN
mcopy -i "$img" "$r/frag" "::/KF/Fragmented around K2.BIN"
mdel -i "$img" ::/PD/P2.BIN "::/PD/D file of a long name.BIN" "::/AR/Around the live one.BIN" ::/FREE.BIN
mv "$img" "$out/reuse16.img"

# written <list> <first sector> <path> <source>: a line of IMG.written for a live file.
written() {
    printf '%s\t%s\t%s\t%s\n' "$2" "$3" "$(stat -c %s "$4")" "$(sha256sum "$4" | cut -d' ' -f1)" >> "$1"
}

# The live files of twofat.img's partitions.
: > "$out/twofat.img.written"
for sector in 2048 $((2048 + 40960 * 2)); do
    for f in "DCIM/100CAM/P1.JPG p1" "DCIM/100CAM/P3.JPG p3" "DCIM/100CAM/P7.JPG p7" "DCIM/100CAM/BIG.JPG big" \
             "R1.BIN r1" "R3.BIN r3" "R4.BIN r4" "Root big file.bin rootbig" "DOCS/Letter to the bank.txt doc"; do
        written "$out/twofat.img.written" "$sector" "${f% *}" "$src/twofat/${f##* }"
    done
done

# A card partitioned again over an older one. The old FAT16 partition at 8 MiB is filled; the new FAT32 over the
# whole card (from 1 MiB) takes DCIM and then its pictures from the old volume's data area on (the FSInfo hint set
# there), so that they overwrite the old folder's first pictures but not its boot sector, FATs, root and folder.
mkdir -p "$src/leftover"
for n in $(seq -w 1 12); do data "leftover/a$n" $((20000 + 10#$n * 300)) $((1300 + 10#$n)); done
for n in $(seq -w 1 10); do data "leftover/n$n" $((15000 + 10#$n * 500)) $((1320 + 10#$n)); done
img=$work/leftover.img
truncate -s 40M "$img"
mkfs.fat -F 16 -s 4 --invariant --offset 16384 "$img" 16384 >/dev/null
mmd -i "$img@@8M" ::/DCIM ::/DCIM/100OLD
for n in $(seq -w 1 12); do mcopy -i "$img@@8M" "$src/leftover/a$n" "::/DCIM/100OLD/A_00$n.JPG"; done
mkfs.fat -F 32 -s 1 --invariant --offset 2048 "$img" 39936 >/dev/null
python3 - "$img" <<'PY'
import struct, sys
f = open(sys.argv[1], 'r+b')
mbr = bytearray(512)
struct.pack_into('<B3sB3sII', mbr, 446, 0, b'\0\0\0', 0x0C, b'\0\0\0', 2048, 40 * 2048 - 2048)
mbr[510:512] = b'\x55\xaa'
f.write(mbr)
PY
mmd -i "$img@@1M" ::/DCIM
python3 - "$img" <<'PY'
import struct, sys
f = open(sys.argv[1], 'r+b')
new, old = 1 << 20, 8 << 20
f.seek(new); b = f.read(512)
bps, spc, reserved, nfats = struct.unpack_from('<HBHB', b, 11)
data = new + (reserved + nfats * struct.unpack_from('<I', b, 36)[0]) * bps
f.seek(old); o = f.read(512)
obps, ospc, oreserved, onfats, oroot = struct.unpack_from('<HBHBH', o, 11)
odata = old + (oreserved + onfats * struct.unpack_from('<H', o, 22)[0]) * obps + oroot * 32
# Behind the old volume's two folder clusters: its first pictures.
target = odata + 2 * ospc * obps
f.seek(new + struct.unpack_from('<H', b, 48)[0] * bps + 0x1EC)
f.write(struct.pack('<I', 2 + (target - data) // (spc * bps)))
PY
for n in $(seq -w 1 10); do mcopy -i "$img@@1M" "$src/leftover/n$n" "::/DCIM/N_00$n.JPG"; done
: > "$img.written"
for n in $(seq -w 1 10); do written "$img.written" 2048 "DCIM/N_00$n.JPG" "$src/leftover/n$n"; done
mv "$img.written" "$out/leftover.img.written"
mv "$img" "$out/leftover.img"

# Two partitions of one geometry, the second holding one folder.
mkdir -p "$src/twosame"
seed=1340
for f in a01 b01 c01 root2 d21; do data "twosame/$f" 7000 $((seed += 1)); done
part1=$work/same1.img
mkfs.fat -C -F 16 -s 2 --invariant "$part1" 8192 >/dev/null
mmd -i "$part1" ::/F11 ::/F12
mcopy -i "$part1" "$src/twosame/a01" ::/F11/A01.BIN
mcopy -i "$part1" "$src/twosame/b01" ::/F11/B01.BIN
mcopy -i "$part1" "$src/twosame/c01" ::/F12/C01.BIN
part2=$work/same2.img
mkfs.fat -C -F 16 -s 2 --invariant "$part2" 8192 >/dev/null
mcopy -i "$part2" "$src/twosame/root2" ::/ROOT2.TXT
mmd -i "$part2" ::/F21
mcopy -i "$part2" "$src/twosame/d21" ::/F21/D21.BIN
mbr_disk "$out/twosame.img" 0x06 "$part1" 0x06 "$part2"
: > "$out/twosame.img.written"
for f in "F11/A01.BIN a01" "F11/B01.BIN b01" "F12/C01.BIN c01"; do
    set -- $f; written "$out/twosame.img.written" 2048 "$1" "$src/twosame/$2"
done
for f in "ROOT2.TXT root2" "F21/D21.BIN d21"; do
    set -- $f; written "$out/twosame.img.written" $((2048 + 16384)) "$1" "$src/twosame/$2"
done

# Folders whose clusters interleave: A and B made, A given 15 empty files of long names (3 entries each: its
# first cluster holds 16 entries, so the fifth name runs into A's second cluster), then B given 20, then the data
# files (behind every folder cluster).
mkdir -p "$src/chained"
: > "$src/chained/empty"
data chained/adata 3000 1360
data chained/bdata 3500 1361
img=$work/chained12.img
mkfs.fat -C -F 12 -s 1 --invariant "$img" 2048 >/dev/null
mmd -i "$img" ::/A ::/B
for n in $(seq -w 1 15); do mcopy -i "$img" "$src/chained/empty" "::/A/a long name of entry $n.txt"; done
for n in $(seq -w 1 20); do mcopy -i "$img" "$src/chained/empty" "::/B/b long name of entry $n.txt"; done
mcopy -i "$img" "$src/chained/adata" ::/A/ADATA.BIN
mcopy -i "$img" "$src/chained/bdata" ::/B/BDATA.BIN
: > "$out/chained12.img.written"
for n in $(seq -w 1 15); do written "$out/chained12.img.written" 0 "A/a long name of entry $n.txt" "$src/chained/empty"; done
for n in $(seq -w 1 20); do written "$out/chained12.img.written" 0 "B/b long name of entry $n.txt" "$src/chained/empty"; done
written "$out/chained12.img.written" 0 A/ADATA.BIN "$src/chained/adata"
written "$out/chained12.img.written" 0 B/BDATA.BIN "$src/chained/bdata"
mv "$img" "$out/chained12.img"

# Disks whose every volume has an unreadable area behind each of its folders: FAT16 volumes of 8 MiB and 1 KiB
# clusters, each with DCIM, DCIM/FILL.BIN (4.5 MiB: a walk over it passes more than the engine's read cache holds),
# DCIM/100CAM, DCIM/GAP.BIN (32 KiB) and five pictures in DCIM/100CAM, made in this order, and FILL.BIN and GAP.BIN
# deleted again (the root holds DCIM alone); the areas are the first 32 KiB of FILL.BIN's clusters (behind DCIM) and
# GAP.BIN's (behind DCIM/100CAM).
# cancel-mbr.img: an MBR with one such volume as a primary partition and an extended partition of two logical ones;
# cancel-gpt.img: a GPT of two. IMG.unreadable lists the areas ("first last folder": disk sectors and the folder they
# lie behind, a line each), IMG.written the pictures.
mkdir -p "$src/cancel"
for n in 1 2 3 4 5; do data "cancel/p$n" $((7000 + n * 1500)) $((1400 + n)); done
data cancel/fill $((4608 * 1024)) 1409
data cancel/gap 32768 1410
# cancel_volume <image>: the volume; prints its two areas as sectors of the volume ("first last folder").
cancel_volume() {
    local img=$1
    rm -f "$img"
    mkfs.fat -C -F 16 -s 2 --invariant "$img" 8192 >/dev/null
    mmd -i "$img" ::/DCIM
    mcopy -i "$img" "$src/cancel/fill" ::/DCIM/FILL.BIN
    mmd -i "$img" ::/DCIM/100CAM
    mcopy -i "$img" "$src/cancel/gap" ::/DCIM/GAP.BIN
    for n in 1 2 3 4 5; do mcopy -i "$img" "$src/cancel/p$n" "::/DCIM/100CAM/IMG_000$n.JPG"; done
    fat_clusters "$img" "DCIM" | python3 -c '
import struct, sys
b = open(sys.argv[1], "rb").read(512)
bps, spc, reserved, nfats, rootents = struct.unpack_from("<HBHBH", b, 11)
data = reserved + nfats * struct.unpack_from("<H", b, 22)[0] + rootents * 32 // bps
first = dict(line.split() for line in sys.stdin)
for name, folder in (("FILL.BIN", "DCIM"), ("GAP.BIN", "DCIM/100CAM")):
    at = data + (int(first[name]) - 2) * spc
    print(at, at + 32768 // bps - 1, folder)' "$img"
    mdel -i "$img" ::/DCIM/FILL.BIN ::/DCIM/GAP.BIN
    fsck.fat -n "$img" >/dev/null
}
# cancel_disk <name> <sfdisk script> <count of volumes>: the disk of that many volumes at the table's partitions
# that hold FAT16 (type 6, or the basic-data GUID), in table order.
cancel_disk() {
    local img=$out/$1 table=$2 count=$3 i=0
    rm -f "$img"
    truncate -s 40M "$img"
    printf '%s\n' "$table" | sfdisk -q "$img" >/dev/null
    : > "$img.written"
    : > "$img.unreadable"
    for start in $(sfdisk -J "$img" | python3 -c '
import json, sys
for p in json.load(sys.stdin)["partitiontable"]["partitions"]:
    if p["type"] in ("6", "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"):
        print(p["start"])'); do
        i=$((i + 1))
        local vol=$work/cancel-$i.img
        cancel_volume "$vol" > "$work/areas"
        while read -r first last folder; do
            echo "$((start + first)) $((start + last)) $folder" >> "$img.unreadable"
        done < "$work/areas"
        dd if="$vol" of="$img" bs=512 seek="$start" conv=notrunc status=none
        for n in 1 2 3 4 5; do written "$img.written" "$start" "DCIM/100CAM/IMG_000$n.JPG" "$src/cancel/p$n"; done
    done
    [ "$i" = "$count" ] || { echo "cancel_disk $1: $i volumes, not $count" >&2; exit 1; }
}
cancel_disk cancel-mbr.img 'label: dos
label-id: 0x51564760
start=2048, size=16384, type=6
start=18432, size=36864, type=5
start=20480, size=16384, type=6
start=38912, size=16384, type=6' 3
cancel_disk cancel-gpt.img 'label: gpt
label-id: 51564750-0000-4000-8000-000000000060
start=2048, size=16384, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=51564750-0000-4000-8000-000000000061
start=18432, size=16384, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=51564750-0000-4000-8000-000000000062' 2

for img in fat12 fat16 fat32 rootfull big12 case card32 used12 used32 small32 reform16 reform32 reformsame reformmany reformdeep \
           reformbig eoc32 gone16 camera32 aroundsub16 reuse16 chained12; do
    fsck.fat -n "$out/$img.img" >/dev/null
done
echo "FAT fixtures in $out"
