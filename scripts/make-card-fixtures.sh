#!/usr/bin/env bash
# Makes partitioned cards and disks in OUTDIR for the tests that scan a disk whole and partition by partition,
# each with the tools that make such media (mkfs.fat and mtools, mkfs.exfat with exfat-fuse, mkntfs with ntfs-3g,
# mke2fs and debugfs, sgdisk), at fixed times and ids, file contents from a seeded generator:
#
#   repart63.img   40 MiB: a card partitioned at sector 63 as FAT16 of 4 KiB clusters and given DCIM/100OLD with
#                  O_0001.JPG .. O_0008.JPG (300,000 bytes each, up to 2.5 MiB into the card), then partitioned
#                  at 1 MiB and formatted FAT32 of 512-byte clusters and given DCIM/N_0001.JPG .. N_0005.JPG: the
#                  new pictures lie over old ones; the old boot sector, FATs and folders stay in front of 1 MiB
#   camera.img     72 MiB: a card a computer partitioned at 1 MiB as FAT32 of 512-byte clusters and gave
#                  DCIM/100PC with P_0001.JPG .. P_0020.JPG and DOCS/NOTES.TXT, then formatted in a camera with its
#                  own geometry: a partition at 4 MiB, FAT16 of 16 KiB clusters, DCIM/100CAM with IMG_0001.JPG ..
#                  IMG_0004.JPG
#   worn.img       40 MiB: a card partitioned at sector 63 as FAT16 of 2 KiB clusters: DCIM/100WRN with W_0001.JPG
#                  .. W_0049.JPG (the even ones over a cluster), X_41.JPG .. X_46.JPG, of which X_41, X_43 and X_45
#                  were deleted and W_0050.JPG .. W_0055.JPG written into their holes and on behind the others; the
#                  chains of W_0004.JPG, W_0014.JPG and W_0024.JPG end after their third cluster in both FATs, as a
#                  worn card's do
#   crossing.img   24 MiB: a card whose FAT16 partition at 1 MiB (12 MiB, 2 KiB clusters) held FILLER.BIN, DOCS/A.TXT
#                  and DCIM/100OLD/BIG.BIN (1,500,000 bytes from 2.4 MiB into the card on), then partitioned again:
#                  FAT12 of 1 KiB clusters at sector 63 up to 3 MiB (NEW/N1.TXT .. N3.TXT), FAT12 of 32 KiB
#                  clusters at 8 MiB (DCIM/C1.JPG .. C3.JPG). The old volume's boot sector, FATs and folders lie in
#                  the first new partition's free space; BIG.BIN goes on behind that partition's end
#   image-split.img 40 MiB: a card partitioned at 1 MiB as FAT32 of 512-byte clusters holding A.BIN, C.BIN and
#                  VOL.IMG, a 1 MiB FAT12 image (PHOTOS/P1.JPG, P2.JPG, P3.JPG of 700,000 bytes) that mcopy wrote
#                  into the 400 KiB hole of a deleted file in front of C.BIN and on behind it: two pieces around a
#                  live file
#   image-whole.img the same card with VOL.IMG written in one piece behind C.BIN
#   four.img       96 MiB: four partitions, each given a few files of which one was deleted (or written into a
#                  deleted one's hole): FAT16 of 2 KiB clusters at sector 63 (mcopy), exFAT of 4 KiB clusters at
#                  16 MiB (exfat-fuse), NTFS of 4 KiB clusters at 40 MiB (ntfs-3g), ext3 of 1 KiB blocks at 64 MiB
#                  (mke2fs -d, debugfs rm); the space behind the last is free
#   gpt-over-exfat.img 64 MiB: a GPT disk whose one exFAT partition (1 MiB to 63 MiB, 4 KiB clusters) held
#                  PICS/P_01.JPG .. P_20.JPG (about 500 KB each), partitioned again: FAT16 of 2 KiB clusters from
#                  4 MiB (NEW/F1.JPG .. F3.JPG) and NTFS from 24 MiB (NEW/T1.BIN .. T3.BIN) over the old files; the
#                  old boot region and root directory lie in front of the first new partition
#
# and for each IMAGE:
#   IMAGE.written   the live files of its volumes in use: first sector of the partition, path, size and SHA-256,
#                   tab-separated
#   IMAGE.old       (repart63, crossing, gpt-over-exfat) the older volume's files: its first sector, path, size and
#                   SHA-256
#   IMAGE.inner     (image-split, image-whole) the image's files: path, size and SHA-256
#   src/IMAGE/      the bytes of every file written, by path
#
# Needs root, a loop device, FUSE, mkfs.fat, mtools, mkfs.exfat with exfat-fuse, mkntfs with ntfs-3g, mke2fs,
# debugfs, sgdisk and python3. Under CI=true a missing piece fails the script; elsewhere it writes
# OUTDIR/UNAVAILABLE with the reason and exits 0, and the tests skip. A finished run leaves OUTDIR/STAMP with the
# script's checksum; a later run with the same checksum does nothing.
set -euo pipefail
export TZ=UTC LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1600000000

source "$(dirname "$0")/fixture-common.sh"
fixture_start "${1:?usage: make-card-fixtures.sh <output folder>}"
fixture_needs mkfs.fat mcopy mmd mdel mkfs.exfat mount.exfat-fuse mkntfs ntfs-3g mke2fs debugfs sgdisk losetup python3
fixture_needs_root "loop devices and FUSE mounts need root here"
fixture_needs_fuse loop
fixture_work qv-cards
rm -rf "$out/src"

# An exFAT volume of 4 KiB clusters in the file, mounted at $mnt through a loop device: exfat_mount FILE LABEL.
exfat_mount() {
    local i
    mkfs.exfat -L "$2" -c 4096 "$1" > /dev/null
    for i in 1 2 3 4 5 6 7 8 9 10; do
        loop=$(losetup -f --show "$1" 2>/dev/null) && break
        loop=""
        sleep 0.5
    done
    [[ -n $loop ]] || unavailable "no free loop device for $1"
    mount.exfat-fuse "$loop" "$mnt" > /dev/null 2>&1 || unavailable "mount.exfat-fuse could not mount $1"
    mounted=1
}
# An NTFS volume of 4 KiB clusters in the file, whose partition begins at SECTOR, mounted at $mnt: ntfs_mount FILE
# SECTOR LABEL.
ntfs_mount() {
    mkntfs -F -Q -T -c 4096 -p "$2" -H 255 -S 63 -L "$3" "$1" > /dev/null 2>&1
    ntfs-3g "$1" "$mnt" || unavailable "ntfs-3g could not mount $1"
    mounted=1
}
# Copies the volume file into the image from the sector on: put IMAGE SECTOR FILE.
put() {
    dd if="$3" of="$1" bs=512 seek="$2" conv=notrunc status=none
}

# The bytes of a file written to the card IMAGE at PATH (below src/IMAGE/), seeded random: data IMAGE PATH SIZE SEED.
data() {
    seeded "$out/src/$1/$2" "$3" "$4"
}
src() { echo "$out/src/$1/$2"; }

# A line of a list: listed LIST SECTOR PATH FILE (SECTOR empty: a line of three fields).
listed() {
    local sum
    sum=$(sha256sum < "$4")
    printf '%s%s\t%s\t%s\n' "${2:+$2$'\t'}" "$3" "$(stat -c %s "$4")" "${sum%% *}" >> "$1"
}

# A file of pseudo-random bytes written by mtools and listed: copy_listed CARD VOLUME LIST SECTOR PATH SIZE SEED
# (VOLUME as mtools names it, "image@@offset"; the file kept as src/CARD/PATH; SECTOR the volume's first in the list).
copy_listed() {
    data "$1" "$5" "$6" "$7"
    mcopy -i "$2" "$(src "$1" "$5")" "::/$5"
    listed "$3" "$4" "$5" "$(src "$1" "$5")"
}

# Writes the MBR of the image: mbr IMAGE TYPE FIRST COUNT [TYPE FIRST COUNT ...] (sectors); the rest of sector 0
# zero, so that a table written over an older one leaves none of it.
mbr() {
    python3 - "$@" <<'PY'
import struct, sys
img, rest = sys.argv[1], sys.argv[2:]
mbr = bytearray(512)
struct.pack_into('<I', mbr, 440, 0x51564341)
for i in range(0, len(rest), 3):
    kind, first, count = (int(x, 0) for x in rest[i:i + 3])
    struct.pack_into('<B3sB3sII', mbr, 446 + 16 * (i // 3), 0, b'\xfe\xff\xff', kind, b'\xfe\xff\xff', first, count)
mbr[510:512] = b'\x55\xaa'
with open(img, 'r+b') as f:
    f.write(mbr)
PY
}

# Sets the FSInfo next-free cluster of the FAT32 volume at byte offset OFS of IMAGE to 2, so that the next file
# mcopy writes fills the holes from the volume's start: from_cluster_2 IMAGE OFS.
from_cluster_2() {
    python3 - "$1" "$2" <<'PY'
import struct, sys
f = open(sys.argv[1], 'r+b')
at = int(sys.argv[2])
f.seek(at)
b = f.read(512)
f.seek(at + struct.unpack_from('<H', b, 48)[0] * 512 + 0x1EC)
f.write(struct.pack('<I', 2))
PY
}

# Ends the chains of the files named (short names in the folder at path FOLDER, given as "DCIM/100WRN"; files of more
# than three clusters) after their third cluster in every FAT of the FAT16 volume at byte offset OFS:
# cut_chains IMAGE OFS FOLDER NAME...
cut_chains() {
    python3 - "$@" <<'PY'
import struct, sys
img, ofs, folder, names = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
f = open(img, 'r+b')
f.seek(ofs)
b = f.read(512)
bps, spc, reserved, nfats, rootents = struct.unpack_from('<HBHBH', b, 11)
fatsz = struct.unpack_from('<H', b, 22)[0] * bps
cs, fat0 = bps * spc, ofs + reserved * bps
root = fat0 + nfats * fatsz
data = root + rootents * 32
def read(at, n):
    f.seek(at)
    return f.read(n)
def entry(c):
    return struct.unpack_from('<H', read(fat0 + 2 * c, 2))[0]
def entries(at, n):
    raw = read(at, n)
    for i in range(0, n, 32):
        e = raw[i:i + 32]
        if e[0] == 0:
            return
        if e[0] != 0xE5 and e[11] != 0x0F:
            yield e[:11].decode('latin-1'), struct.unpack_from('<H', e, 26)[0]
def folder_entries(c):
    out = []
    while 2 <= c < 0xFFF8:
        out += list(entries(data + (c - 2) * cs, cs))
        c = entry(c)
    return out
listing = list(entries(root, rootents * 32))
for part in folder.split('/'):
    c = dict(listing)[part.ljust(11)]
    listing = folder_entries(c)
first = dict(listing)
for name in names:
    base, ext = name.split('.')
    c = first[base.ljust(8) + ext.ljust(3)]
    for _ in range(2):
        c = entry(c)
        assert 2 <= c < 0xFFF0, name + ' holds no more than three clusters'
    assert 2 <= entry(c) < 0xFFF0, name + ' holds no more than three clusters'
    for copy in range(nfats):
        f.seek(fat0 + copy * fatsz + 2 * c)
        f.write(struct.pack('<H', 0xFFFF))
PY
}

# ---- repart63.img
img=$work/repart63.img
truncate -s 40M "$img"
mbr "$img" 0x06 63 $((81920 - 63))
mkfs.fat -F 16 -s 8 --invariant --offset 63 "$img" $(((81920 - 63) / 2)) >/dev/null 2>&1
mmd -i "$img@@32256" ::/DCIM ::/DCIM/100OLD
: > "$img.old"
for n in 1 2 3 4 5 6 7 8; do
    copy_listed repart63 "$img@@32256" "$img.old" 63 "DCIM/100OLD/O_000$n.JPG" 300000 $((2000 + n))
done
mbr "$img" 0x0C 2048 $((81920 - 2048))
mkfs.fat -F 32 -s 1 --invariant --offset 2048 "$img" $(((81920 - 2048) / 2)) >/dev/null 2>&1
mmd -i "$img@@1M" ::/DCIM
: > "$img.written"
for n in 1 2 3 4 5; do
    copy_listed repart63 "$img@@1M" "$img.written" 2048 "DCIM/N_000$n.JPG" $((40000 + n * 5000)) $((2100 + n))
done
mv "$img" "$img.old" "$img.written" "$out/"

# ---- camera.img
img=$work/camera.img
truncate -s 72M "$img"
mbr "$img" 0x0C 2048 $((147456 - 2048))
mkfs.fat -F 32 -s 1 --invariant --offset 2048 "$img" $(((147456 - 2048) / 2)) >/dev/null 2>&1
mmd -i "$img@@1M" ::/DCIM ::/DCIM/100PC ::/DOCS
for n in $(seq -w 1 20); do
    data camera "DCIM/100PC/P_00$n.JPG" $((100000 + 10#$n * 4567)) $((2200 + 10#$n))
    mcopy -i "$img@@1M" "$(src camera DCIM/100PC/P_00$n.JPG)" "::/DCIM/100PC/P_00$n.JPG"
done
data camera DOCS/NOTES.TXT 3000 2230
mcopy -i "$img@@1M" "$(src camera DOCS/NOTES.TXT)" ::/DOCS/NOTES.TXT
mbr "$img" 0x06 8192 $((147456 - 8192))
mkfs.fat -F 16 -s 32 --invariant --offset 8192 "$img" $(((147456 - 8192) / 2)) >/dev/null 2>&1
mmd -i "$img@@4M" ::/DCIM ::/DCIM/100CAM
: > "$img.written"
for n in 1 2 3 4; do
    copy_listed camera "$img@@4M" "$img.written" 8192 "DCIM/100CAM/IMG_000$n.JPG" $((150000 + n * 25000)) $((2240 + n))
done
mv "$img" "$img.written" "$out/"

# ---- worn.img
img=$work/worn.img
truncate -s 40M "$img"
mbr "$img" 0x06 63 $((81920 - 63))
mkfs.fat -F 16 -s 4 --invariant --offset 63 "$img" $(((81920 - 63) / 2)) >/dev/null 2>&1
mmd -i "$img@@32256" ::/DCIM ::/DCIM/100WRN
: > "$img.written"
# Pictures 1 .. 49 (the even ones over a cluster) and X_41 .. X_46; X_41, X_43 and X_45 deleted and 50 .. 55 (over a
# cluster) written into their holes and on behind the others.
for n in $(seq -w 1 55); do
    size=$(( 10#$n % 2 == 0 || 10#$n >= 50 ? 9000 + 10#$n * 611 : 700 + 10#$n * 20 ))
    data worn "DCIM/100WRN/W_00$n.JPG" "$size" $((2300 + 10#$n))
done
for n in $(seq -w 1 49) X_41 X_42 X_43 X_44 X_45 X_46; do
    if [[ $n == X_* ]]; then
        data worn "DCIM/100WRN/${n}.JPG" 12000 $((2400 + 10#${n#X_}))
        mcopy -i "$img@@32256" "$(src worn DCIM/100WRN/${n}.JPG)" "::/DCIM/100WRN/${n}.JPG"
    else
        mcopy -i "$img@@32256" "$(src worn DCIM/100WRN/W_00$n.JPG)" "::/DCIM/100WRN/W_00$n.JPG"
    fi
done
mdel -i "$img@@32256" ::/DCIM/100WRN/X_41.JPG ::/DCIM/100WRN/X_43.JPG ::/DCIM/100WRN/X_45.JPG
for n in 50 51 52 53 54 55; do
    mcopy -i "$img@@32256" "$(src worn DCIM/100WRN/W_00$n.JPG)" "::/DCIM/100WRN/W_00$n.JPG"
done
cut_chains "$img" 32256 DCIM/100WRN W_0004.JPG W_0014.JPG W_0024.JPG
for n in $(seq -w 1 55); do listed "$img.written" 63 "DCIM/100WRN/W_00$n.JPG" "$(src worn DCIM/100WRN/W_00$n.JPG)"; done
for n in 42 44 46; do listed "$img.written" 63 "DCIM/100WRN/X_$n.JPG" "$(src worn DCIM/100WRN/X_$n.JPG)"; done
mv "$img" "$img.written" "$out/"

# ---- crossing.img
img=$work/crossing.img
truncate -s 24M "$img"
mbr "$img" 0x06 2048 24576
mkfs.fat -F 16 -s 4 --invariant --offset 2048 "$img" 12288 >/dev/null 2>&1
mmd -i "$img@@1M" ::/DCIM ::/DCIM/100OLD ::/DOCS
data crossing FILLER.BIN 1400000 2501
data crossing DOCS/A.TXT 5000 2502
data crossing DCIM/100OLD/BIG.BIN 1500000 2503
: > "$img.old"
for f in FILLER.BIN DOCS/A.TXT DCIM/100OLD/BIG.BIN; do
    mcopy -i "$img@@1M" "$(src crossing $f)" "::/$f"
    listed "$img.old" 2048 "$f" "$(src crossing $f)"
done
mbr "$img" 0x01 63 $((6144 - 63)) 0x01 16384 32768
mkfs.fat -F 12 -s 2 --invariant --offset 63 "$img" $(((6144 - 63) / 2)) >/dev/null 2>&1
mkfs.fat -F 12 -s 64 --invariant --offset 16384 "$img" 16384 >/dev/null 2>&1
mmd -i "$img@@32256" ::/NEW
mmd -i "$img@@8M" ::/DCIM
: > "$img.written"
for n in 1 2 3; do
    copy_listed crossing "$img@@32256" "$img.written" 63 "NEW/N$n.TXT" $((1500 + n * 700)) $((2510 + n))
    copy_listed crossing "$img@@8M" "$img.written" 16384 "DCIM/C$n.JPG" $((90000 + n * 30000)) $((2520 + n))
done
mv "$img" "$img.old" "$img.written" "$out/"

# ---- image-split.img, image-whole.img
inner=$work/vol.img
mkfs.fat -C -F 12 --invariant "$inner" 1024 >/dev/null
mmd -i "$inner" ::/PHOTOS
for n in 1 2 3; do
    data image "PHOTOS/P$n.JPG" $((n == 3 ? 700000 : 50000 + n * 20000)) $((2600 + n))
    mcopy -i "$inner" "$(src image PHOTOS/P$n.JPG)" "::/PHOTOS/P$n.JPG"
done
cp "$inner" "$(src image VOL.IMG)"
data image A.BIN 50000 2610
data image HOLE.BIN 409600 2611
data image C.BIN 200000 2612
for kind in split whole; do
    img=$work/image-$kind.img
    truncate -s 40M "$img"
    mbr "$img" 0x0C 2048 $((81920 - 2048))
    mkfs.fat -F 32 -s 1 --invariant --offset 2048 "$img" $(((81920 - 2048) / 2)) >/dev/null 2>&1
    for f in A.BIN HOLE.BIN C.BIN; do mcopy -i "$img@@1M" "$(src image $f)" "::/$f"; done
    mdel -i "$img@@1M" ::/HOLE.BIN
    if [[ $kind == split ]]; then from_cluster_2 "$img" $((1 << 20)); fi
    mcopy -i "$img@@1M" "$(src image VOL.IMG)" ::/VOL.IMG
    : > "$img.written"
    for f in A.BIN C.BIN VOL.IMG; do listed "$img.written" 2048 "$f" "$(src image $f)"; done
    : > "$img.inner"
    for n in 1 2 3; do listed "$img.inner" "" "PHOTOS/P$n.JPG" "$(src image PHOTOS/P$n.JPG)"; done
    mv "$img" "$img.written" "$img.inner" "$out/"
done

# ---- four.img
img=$work/four.img
truncate -s 96M "$img"
mbr "$img" 0x06 63 $((32768 - 63)) 0x07 32768 49152 0x07 81920 49152 0x83 131072 49152
: > "$img.written"
# FAT16 of 2 KiB clusters at sector 63: A2 deleted, A5 written into its hole and on behind A4.
mkfs.fat -F 16 -s 4 --invariant --offset 63 "$img" $(((32768 - 63) / 2)) >/dev/null 2>&1
mmd -i "$img@@32256" ::/DCIM
for n in 1 2 3 4 5; do
    data four "DCIM/A$n.JPG" $((40000 + n * 9000)) $((2700 + n))
    mcopy -i "$img@@32256" "$(src four DCIM/A$n.JPG)" "::/DCIM/A$n.JPG"
    [[ $n == 4 ]] && mdel -i "$img@@32256" ::/DCIM/A2.JPG
done
for n in 1 3 4 5; do listed "$img.written" 63 "DCIM/A$n.JPG" "$(src four DCIM/A$n.JPG)"; done
# exFAT at 16 MiB: E3 deleted.
part=$work/part.img
rm -f "$part"
truncate -s 24M "$part"
exfat_mount "$part" FOUREX
mkdir -p "$mnt/DOCS"
for n in 1 2 3 4; do
    data four "DOCS/E$n.BIN" $((30000 + n * 7000)) $((2710 + n))
    cp "$(src four DOCS/E$n.BIN)" "$mnt/DOCS/E$n.BIN"
done
rm "$mnt/DOCS/E3.BIN"
unmount
put "$img" 32768 "$part"
for n in 1 2 4; do listed "$img.written" 32768 "DOCS/E$n.BIN" "$(src four DOCS/E$n.BIN)"; done
# NTFS at 40 MiB: N2 deleted.
rm -f "$part"
truncate -s 24M "$part"
ntfs_mount "$part" 81920 FOURNT
mkdir -p "$mnt/WORK"
for n in 1 2 3 4; do
    data four "WORK/N$n.BIN" $((20000 + n * 6000)) $((2720 + n))
    cp "$(src four WORK/N$n.BIN)" "$mnt/WORK/N$n.BIN"
done
rm "$mnt/WORK/N2.BIN"
unmount
put "$img" 81920 "$part"
for n in 1 3 4; do listed "$img.written" 81920 "WORK/N$n.BIN" "$(src four WORK/N$n.BIN)"; done
# ext3 of 1 KiB blocks at 64 MiB: X3 removed by debugfs.
rm -rf "$part" "$work/tree"
mkdir -p "$work/tree/HOME"
for n in 1 2 3 4; do
    data four "HOME/X$n.BIN" $((25000 + n * 5000)) $((2730 + n))
    cp "$(src four HOME/X$n.BIN)" "$work/tree/HOME/X$n.BIN"
done
E2FSPROGS_FAKE_TIME=$SOURCE_DATE_EPOCH mke2fs -q -F -t ext3 -b 1024 -U 6a1e1f2c-0d3e-4c1b-9a6b-2b1b0c0d0e0f \
    -E hash_seed=6a1e1f2c-0d3e-4c1b-9a6b-2b1b0c0d0e0f -d "$work/tree" "$part" 24M >/dev/null 2>&1
E2FSPROGS_FAKE_TIME=$SOURCE_DATE_EPOCH debugfs -w -R "rm /HOME/X3.BIN" "$part" >/dev/null 2>&1
put "$img" 131072 "$part"
for n in 1 2 4; do listed "$img.written" 131072 "HOME/X$n.BIN" "$(src four HOME/X$n.BIN)"; done
mv "$img" "$img.written" "$out/"

# ---- gpt-over-exfat.img
img=$work/gpt-over-exfat.img
truncate -s 64M "$img"
sgdisk -Z -U 11111111-2222-3333-4444-555555555555 -n 1:2048:129023 -t 1:0700 \
    -u 1:11111111-2222-3333-4444-000000000001 "$img" >/dev/null
rm -f "$part"
truncate -s $(((129024 - 2048) * 512)) "$part"
exfat_mount "$part" OLDEX
mkdir -p "$mnt/PICS"
: > "$img.old"
for n in $(seq -w 1 20); do
    data gpt-over-exfat "PICS/P_$n.JPG" $((500000 + 10#$n * 3000)) $((2800 + 10#$n))
    cp "$(src gpt-over-exfat PICS/P_$n.JPG)" "$mnt/PICS/P_$n.JPG"
    listed "$img.old" 2048 "PICS/P_$n.JPG" "$(src gpt-over-exfat PICS/P_$n.JPG)"
done
unmount
put "$img" 2048 "$part"
sgdisk -Z "$img" >/dev/null 2>&1 || true
sgdisk -U 11111111-2222-3333-4444-666666666666 -n 1:8192:49151 -t 1:0700 -u 1:11111111-2222-3333-4444-000000000011 \
    -n 2:49152:98303 -t 2:0700 -u 2:11111111-2222-3333-4444-000000000012 "$img" >/dev/null
: > "$img.written"
mkfs.fat -F 16 -s 4 --invariant --offset 8192 "$img" $(((49152 - 8192) / 2)) >/dev/null 2>&1
mmd -i "$img@@4M" ::/NEW
for n in 1 2 3; do
    copy_listed gpt-over-exfat "$img@@4M" "$img.written" 8192 "NEW/F$n.JPG" $((60000 + n * 10000)) $((2830 + n))
done
rm -f "$part"
truncate -s $(((98304 - 49152) * 512)) "$part"
ntfs_mount "$part" 49152 NEWNT
mkdir -p "$mnt/NEW"
for n in 1 2 3; do
    data gpt-over-exfat "NEW/T$n.BIN" $((80000 + n * 10000)) $((2840 + n))
    cp "$(src gpt-over-exfat NEW/T$n.BIN)" "$mnt/NEW/T$n.BIN"
    listed "$img.written" 49152 "NEW/T$n.BIN" "$(src gpt-over-exfat NEW/T$n.BIN)"
done
unmount
put "$img" 49152 "$part"
rm -f "$part"
mv "$img" "$img.old" "$img.written" "$out/"

echo "$self_sum" > "$out/STAMP"
