#!/usr/bin/env bash
# Makes the ext2/ext3 test volumes in OUTDIR (default: ./ext2-fixtures) with mke2fs -d from one source tree
# and debugfs, with fixed times and ids:
#
#   ext2-1k.img          20 MiB, 1 KiB blocks (three groups of 8192 blocks, first data block 1)
#   ext2-4k.img          40 MiB, 4 KiB blocks, 2048 blocks per group (five groups)
#   ext3-1k.img          20 MiB, ext3 with its journal, 1 KiB blocks
#   ext3-4k.img          40 MiB, ext3, 4 KiB blocks, 2048 blocks per group
#   ext2-rev0.img        16 MiB, revision 0 (no features, no file types in directory entries)
#   ext2-nofiletype.img  16 MiB, revision 1 without the filetype feature
#   ext4.img             16 MiB, ext4 (extents, 64-bit, flexible groups): not an ext2/3 volume
#   ext2-deleted.img     ext2-1k.img after debugfs removed files and a folder ("rm": the block pointers stay),
#                        cleared the first block pointer of one removed file (as ext3 clears them all), and
#                        unlinked the folder docs/notes from its parent (its inode and data stay)
#   ext2-small.img       2 MiB, 1 KiB blocks, a small tree (the mutation sweep's volumes)
#   ext2-sparse.img      4 MiB, 1 KiB blocks: files with holes (mke2fs -d leaves every all-zero block out):
#                        holes.bin with holes among its direct blocks (5), in the single indirect range
#                        (20-22), a whole pointer block's range of the double indirect tree (524-779) and one
#                        block there (800); tail-hole.bin, 3 blocks of data and 297 of zeros (no pointer block);
#                        gone-holes.bin, a copy of holes.bin that debugfs then removed (its pointers stay);
#                        readme.txt
#   ext3-small.img       4 MiB, ext3, 1 KiB blocks, the same small tree
#   ext3-bigsize.img     ext3-small.img after debugfs set the size of c.bin (300000 bytes, blocks into the
#                        double indirect tree) to 1 TiB, past what the block map of 1 KiB blocks can address
#   ext3-refat.img       40 MiB, a card that held ext3 (4 KiB blocks, 4096 blocks per group, the tree) and
#                        was formatted FAT32 over the same blocks (mkfs.fat, 512-byte clusters; it zeroes the
#                        primary superblock and group 0's descriptors, group 1 keeps copies) and given
#                        DCIM/NEW.JPG and README.TXT by mtools; group 0's reserved descriptor blocks (255
#                        of them) take what the FAT wrote, so the old volume's bitmaps, inode tables and
#                        files stay as they were. Beside it, ext3-refat.img.files: one line per regular file
#                        written, "ext3" or "fat", its size, its SHA-256 and its path
#   ext-cards.img        21 MiB card with an MBR (written by python3): an ext2 partition (1 KiB blocks, 12 MiB)
#                        at sector 2048 and a FAT16 partition (8 MiB, 512-byte clusters) behind it, both holding regular files and
#                        folders only. Beside it, ext-cards.img.written: one line per file, "sector path size
#                        SHA-256" (tab-separated), sector being the first of the file's partition
#   ext3-1k-one.img, ext3-2k-one.img, ext3-4k-one.img
#                        6, 8 and 12 MiB, ext3 of 1, 2 and 4 KiB blocks, one group each (so the primary is the
#                        only superblock), holding the card's ext2 tree (below)
#   ext3-sectors4k.img   32 MiB, a disk of 4096-byte sectors without a partition table: ext3-4k-one.img at 1 MiB
#                        and a second ext3 volume of 4 KiB blocks (15 MiB, one group, other files) at 16 MiB. Beside
#                        it, ext3-sectors4k.img.written in the form of ext-cards.img.written (512-byte sectors)
#   ext3-refat-mbr.img   40 MiB card with an MBR whose one partition (sector 2048 to the end) held ext3 (4 KiB
#                        blocks, the tree, photos/img_0002.jpg then removed by debugfs) and was formatted FAT32
#                        over (mkfs.fat, 512-byte clusters; what it writes lands in reserved descriptor blocks) and given
#                        new pictures by mtools from a next free cluster 100 blocks into the old big.bin (a
#                        camera goes on where it stopped), so that they overwrite old files in part: the script
#                        checks that at least one old file keeps its first block and lost later ones, and that
#                        at least one is intact. Beside it, ext3-refat-mbr.img.files in the form of
#                        ext3-refat.img.files, and ext3-refat-mbr.img.old, the old tree's files
#
# The tree: nested folders, small files, a 300 KiB and a 5 MiB file (single and double indirect blocks at
# 1 KiB), an empty file, a name with spaces and non-ASCII letters, a short (fast) and a long symbolic link, and
# a character device made by debugfs; the ext2 volumes also hold a folder of 220 entries (directory data of
# several blocks). Beside ext2-deleted.img:
#   ext2-deleted.img.removed   one line per removed inode: number, "kept" (pointers intact), "cleared" (first
#                              pointer zeroed) or "dir" (a removed folder), and the path it had
#   ext2-deleted.img.unlinked  the unlinked folder's inode number and path
#   ext2-sparse.img.removed    the same form, for gone-holes.bin
#   ext2-refilled.img    4 MiB, 1 KiB blocks: r01 .. r20 in A, the odd ones removed by debugfs, n01 .. n08 then
#                        written into B by debugfs (into the blocks they freed, and into the removed files'
#                        inodes), n03, n05 and n07 removed, then n03's 21st data block and n05's single indirect pointer
#                        block marked in use and overwritten (as a file written since would take them); beside it
#                        ext2-refilled.img.removed (the same form; a later line for an inode wins),
#                        ext2-refilled.img.taken (the two blocks) and ext2-refilled.img.src, the removed files'
#                        bytes by name
#
# Needs mke2fs, debugfs (e2fsprogs), mkfs.fat (dosfstools), mmd and mcopy (mtools) and python3; no root.
# Under CI=true a missing tool fails the script; elsewhere it writes OUTDIR/UNAVAILABLE and exits 0, and
# the tests skip. A finished run leaves OUTDIR/STAMP with the script's checksum; a later run with the same
# checksum does nothing.
set -euo pipefail
export TZ=UTC LC_ALL=C E2FSPROGS_FAKE_TIME=1600000000

source "$(dirname "$0")/fixture-common.sh"
fixture_start "${1:-ext2-fixtures}"
export PATH=$PATH:/usr/sbin:/sbin
fixture_needs mke2fs debugfs mkfs.fat mmd mcopy python3
fixture_work qv-ext2-fix

# Seeded random bytes: rnd SEED COUNT FILE.
rnd() {
    seeded "$3" "$2" "$1"
}

# The full tree.
src=$work/src
mkdir -p "$src/docs/notes/2023/summer" "$src/photos/raw"
printf 'Read me first.\n' > "$src/docs/readme.txt"
printf 'A long day at the lake.\n' > "$src/docs/notes/2023/summer/trip.txt"
printf 'Shopping: bread, milk.\n' > "$src/docs/notes/list.txt"
rnd 1 40000 "$src/photos/img_0001.jpg"
rnd 2 307200 "$src/photos/img_0002.jpg"
rnd 3 9000 "$src/photos/img_0003.jpg"
rnd 4 70000 "$src/photos/raw/img_0004.cr2"
rnd 5 5242880 "$src/big.bin"
: > "$src/empty.txt"
printf 'spaces and letters\n' > "$src/name with spaces & ünïcode.txt"
ln -s docs/readme.txt "$src/link-short"
ln -s docs/notes/2023/summer/../../../../photos/raw/../../docs/notes/2023/summer/trip.txt "$src/link-long"

# The tree with a large folder.
full=$work/full
cp -a "$src" "$full"
mkdir "$full/many"
for i in $(seq -w 0 219); do printf 'entry %s\n' "$i" > "$full/many/f0$i.txt"; done

# The small tree of the sweep's volumes.
small=$work/small
mkdir -p "$small/dir/sub"
printf 'small one\n' > "$small/dir/a.txt"
rnd 6 20000 "$small/dir/sub/b.bin"
rnd 7 300000 "$small/c.bin"
ln -s dir/a.txt "$small/link"

# The sparse tree: 1 KiB blocks, the listed ones all zeros.
sparse=$work/sparse
mkdir -p "$sparse"
python3 - "$sparse" <<'PY'
import random, sys
r = random.Random(21)
zero = {5, 20, 21, 22, 800} | set(range(524, 780))
data = b''.join(bytes(1024) if i in zero else r.randbytes(1024) for i in range(901)) + r.randbytes(500)
for name in ('holes.bin', 'gone-holes.bin'):
    open(sys.argv[1] + '/' + name, 'wb').write(data)
open(sys.argv[1] + '/tail-hole.bin', 'wb').write(r.randbytes(3 * 1024) + bytes(297 * 1024))
PY
printf 'Holes read as zeros.\n' > "$sparse/readme.txt"

find "$work" -exec touch -h -d @1600000000 {} +

# mkimg FILE MIB TREE mke2fs-options...: the volume, and a character device made in its root.
mkimg() {
    local file=$1 mib=$2 tree=$3
    shift 3
    rm -f "$file"
    truncate -s "${mib}M" "$file"
    mke2fs -q -F -U 6d7c0e52-8a43-4c1e-9d0b-1f2a3b4c5d6e -E hash_seed=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 \
        "$@" -d "$tree" "$file" >/dev/null
    debugfs -w -R "mknod dev-null c 1 3" "$file" >/dev/null 2>&1
}

cd "$work"
mkimg ext2-1k.img 20 "$full" -t ext2 -b 1024
mkimg ext2-4k.img 40 "$full" -t ext2 -b 4096 -g 2048
mkimg ext3-1k.img 20 "$src" -t ext3 -b 1024
mkimg ext3-4k.img 40 "$src" -t ext3 -b 4096 -g 2048
mkimg ext2-rev0.img 16 "$src" -t ext2 -r 0
mkimg ext2-nofiletype.img 16 "$src" -t ext2 -O ^filetype
mkimg ext4.img 16 "$src" -t ext4
mkimg ext2-small.img 2 "$small" -t ext2 -b 1024
mkimg ext3-small.img 4 "$small" -t ext3 -b 1024
mkimg ext2-sparse.img 4 "$sparse" -t ext2 -b 1024

inode_of() { debugfs -R "stat \"$2\"" "$1" 2>/dev/null | sed -n 's/^Inode: \([0-9]*\).*/\1/p'; }

cp ext2-1k.img ext2-deleted.img
img=ext2-deleted.img
: > "$img.removed"
for path in /big.bin /photos/img_0002.jpg /many/f0007.txt /docs/readme.txt; do
    echo "$(inode_of $img "$path") kept $path" >> "$img.removed"
    debugfs -w -R "rm \"$path\"" $img >/dev/null 2>&1
done
cleared=$(inode_of $img /photos/img_0003.jpg)
debugfs -w -R "rm /photos/img_0003.jpg" $img >/dev/null 2>&1
debugfs -w -R "sif <$cleared> block[0] 0" $img >/dev/null 2>&1
echo "$cleared cleared /photos/img_0003.jpg" >> "$img.removed"
echo "$(inode_of $img /docs/notes/2023/summer/trip.txt) kept /docs/notes/2023/summer/trip.txt" >> "$img.removed"
debugfs -w -R "rm /docs/notes/2023/summer/trip.txt" $img >/dev/null 2>&1
echo "$(inode_of $img /docs/notes/2023/summer) dir /docs/notes/2023/summer" >> "$img.removed"
debugfs -w -R "rmdir /docs/notes/2023/summer" $img >/dev/null 2>&1
echo "$(inode_of $img /docs/notes) /docs/notes" > "$img.unlinked"
debugfs -w -R "unlink /docs/notes" $img >/dev/null 2>&1
grep -q '^[0-9]' "$img.unlinked" || { echo "make-ext2-fixtures: debugfs gave no inode numbers" >&2; exit 1; }

img=ext2-sparse.img
echo "$(inode_of $img /gone-holes.bin) kept /gone-holes.bin" > "$img.removed"
debugfs -w -R "rm /gone-holes.bin" $img >/dev/null 2>&1
grep -q '^[0-9]' "$img.removed" || { echo "make-ext2-fixtures: debugfs gave no inode numbers" >&2; exit 1; }

# A volume whose freed blocks debugfs wrote again: r01 .. r20 in A (mke2fs -d), the odd ones removed, n01 .. n08
# written into B by debugfs (into the blocks they freed), n03 removed.
refill=$work/refill
mkdir -p "$refill/A" "$refill/B" "$work/ext2-refilled.img.src"
for i in $(seq -w 1 20); do rnd $((900 + 10#$i)) $((6000 + 10#$i * 7919 % 90000)) "$refill/A/r$i"; done
for i in 01 02 03 04 05 06 07 08; do rnd $((950 + 10#$i)) $((30000 + 10#$i * 5813 % 60000)) "$work/n$i"; done
mkimg ext2-refilled.img 4 "$refill" -t ext2 -b 1024
img=ext2-refilled.img
: > "$img.removed"
for i in 01 03 05 07 09 11 13 15 17 19; do
    echo "$(inode_of $img /A/r$i) kept /A/r$i" >> "$img.removed"
    cp "$refill/A/r$i" "$img.src/"
    debugfs -w -R "rm /A/r$i" $img >/dev/null 2>&1
done
for i in 01 02 03 04 05 06 07 08; do debugfs -w -R "write $work/n$i /B/n$i" $img >/dev/null 2>&1; done
for i in 03 05 07; do
    echo "$(inode_of $img /B/n$i) kept /B/n$i" >> "$img.removed"
    cp "$work/n$i" "$img.src/"
done
n03=$(inode_of $img /B/n03)
n05=$(inode_of $img /B/n05)
debugfs -w -R "rm /B/n03" $img >/dev/null 2>&1
debugfs -w -R "rm /B/n05" $img >/dev/null 2>&1
debugfs -w -R "rm /B/n07" $img >/dev/null 2>&1
# Blocks taken since, as a file written now would take them: n03's 21st data block, and the pointer block of n05's
# single indirect range; each marked in use and given other bytes.
for block in $(debugfs -R "bmap <$n03> 20" $img 2>/dev/null) \
             $(debugfs -R "stat <$n05>" $img 2>/dev/null | sed -n 's/.*(IND):\([0-9]*\).*/\1/p'); do
    debugfs -w -R "setb $block" $img >/dev/null 2>&1
    debugfs -w -R "zap_block -p 0x5a $block" $img >/dev/null 2>&1
    echo "$block" >> "$img.taken"
done
[[ $(grep -c '^[0-9]' "$img.removed") == 13 && $(grep -c '^[0-9]' "$img.taken") == 2 ]] ||
    { echo "make-ext2-fixtures: debugfs gave no inode or block numbers" >&2; exit 1; }

cp ext3-small.img ext3-bigsize.img
debugfs -w -R "sif /c.bin size 0x10000000000" ext3-bigsize.img >/dev/null 2>&1
debugfs -R "stat /c.bin" ext3-bigsize.img 2>/dev/null | grep -q 'Size: 1099511627776' ||
    { echo "make-ext2-fixtures: debugfs did not set the size of c.bin" >&2; exit 1; }

# The card formatted FAT32 over its ext3. The old volume's primary superblock and descriptors lie where the
# new boot sector and reserved sectors go; a lost-volume scan finds both volumes from the same block.
img=ext3-refat.img
rm -f "$img"
truncate -s 40M "$img"
mke2fs -q -F -U 6d7c0e52-8a43-4c1e-9d0b-1f2a3b4c5d6e \
    -E hash_seed=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0,resize=134217728 \
    -t ext3 -b 4096 -g 4096 -d "$src" "$img" >/dev/null
export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1600000000
mkfs.fat -F 32 -s 1 --invariant "$img" >/dev/null 2>&1
fatsrc=$work/fat
mkdir -p "$fatsrc"
rnd 8 30000 "$fatsrc/NEW.JPG"
printf 'The card as it is now.\n' > "$fatsrc/README.TXT"
touch -d @1600000000 "$fatsrc"/*
mmd -i "$img" ::/DCIM
mcopy -m -i "$img" "$fatsrc/NEW.JPG" ::/DCIM/NEW.JPG
mcopy -m -i "$img" "$fatsrc/README.TXT" ::/README.TXT
python3 - "$src" "$fatsrc" > "$img.files" <<'PY'
import hashlib, os, sys
def listing(kind, root, rename=lambda p: p):
    for folder, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            data = open(path, 'rb').read()
            print(kind, len(data), hashlib.sha256(data).hexdigest(), rename(os.path.relpath(path, root)))
listing('ext3', sys.argv[1])
listing('fat', sys.argv[2], lambda p: 'DCIM/' + p if p == 'NEW.JPG' else p)
PY

# mbr CARD START:SECTORS:TYPE...: a partition table in the card's first sector.
mbr() {
    python3 - "$@" <<'PY'
import struct, sys
card = sys.argv[1]
sector = bytearray(512)
for i, spec in enumerate(sys.argv[2:]):
    start, count, kind = (int(x, 0) for x in spec.split(':'))
    sector[446 + 16 * i:462 + 16 * i] = struct.pack('<B3sB3sII', 0, b'\xfe\xff\xff', kind, b'\xfe\xff\xff', start, count)
sector[510:512] = b'\x55\xaa'
with open(card, 'r+b') as f:
    f.write(sector)
PY
}

# written SECTOR ROOT...: the regular files below each root, "sector path size SHA-256" (tab-separated).
written() {
    python3 - "$@" <<'PY'
import hashlib, os, sys
args = sys.argv[1:]
for sector, root in zip(args[::2], args[1::2]):
    for folder, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            path = os.path.join(folder, name)
            data = open(path, 'rb').read()
            print(sector, os.path.relpath(path, root), len(data), hashlib.sha256(data).hexdigest(), sep='\t')
PY
}

# The partitioned card: ext2 and FAT16, regular files and folders only (the oracle of its test lists those).
cardext=$work/cardext
mkdir -p "$cardext/photos/2024" "$cardext/notes"
rnd 11 150000 "$cardext/photos/2024/beach.jpg"
rnd 12 2000000 "$cardext/photos/video.mp4"
rnd 13 3000 "$cardext/notes/todo.txt"
printf 'ext2 partition\n' > "$cardext/readme.txt"
cardfat=$work/cardfat
mkdir -p "$cardfat/DCIM"
rnd 14 120000 "$cardfat/DCIM/IMG_0001.JPG"
printf 'FAT partition\n' > "$cardfat/INFO.TXT"
find "$cardext" "$cardfat" -exec touch -h -d @1600000000 {} +
img=ext-cards.img
rm -f "$img" part1.img part2.img
truncate -s 12M part1.img
mke2fs -q -F -U 6d7c0e52-8a43-4c1e-9d0b-1f2a3b4c5d6e -E hash_seed=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 \
    -t ext2 -b 1024 -d "$cardext" part1.img >/dev/null
truncate -s 8M part2.img
mkfs.fat -F 16 -s 1 --invariant part2.img >/dev/null 2>&1
MTOOLS_SKIP_CHECK=1 mmd -i part2.img ::/DCIM
MTOOLS_SKIP_CHECK=1 mcopy -m -i part2.img "$cardfat/DCIM/IMG_0001.JPG" ::/DCIM/IMG_0001.JPG
MTOOLS_SKIP_CHECK=1 mcopy -m -i part2.img "$cardfat/INFO.TXT" ::/INFO.TXT
truncate -s 21M "$img"
dd if=part1.img of="$img" bs=1M seek=1 conv=notrunc status=none
dd if=part2.img of="$img" bs=1M seek=13 conv=notrunc status=none
mbr "$img" 2048:24576:0x83 26624:16384:0x06
written 2048 "$cardext" 26624 "$cardfat" > "$img.written"
rm -f part1.img part2.img

# Volumes of one group for disks of large sectors: their primary superblock lies 1024 bytes into a disk block.
mkimg ext3-1k-one.img 6 "$cardext" -t ext3 -b 1024
mkimg ext3-2k-one.img 8 "$cardext" -t ext3 -b 2048
mkimg ext3-4k-one.img 12 "$cardext" -t ext3 -b 4096
second=$work/second
mkdir -p "$second/music"
rnd 15 900000 "$second/music/track01.flac"
printf 'The second volume of the disk.\n' > "$second/about.txt"
find "$second" -exec touch -h -d @1600000000 {} +
mkimg second.img 15 "$second" -t ext3 -b 4096
img=ext3-sectors4k.img
rm -f "$img"
truncate -s 32M "$img"
dd if=ext3-4k-one.img of="$img" bs=1M seek=1 conv=notrunc status=none
dd if=second.img of="$img" bs=1M seek=16 conv=notrunc status=none
written 2048 "$cardext" 32768 "$second" > "$img.written"
rm -f second.img

# The card whose ext3 partition was formatted FAT32 over and used: the new pictures overwrite some old files.
img=ext3-refat-mbr.img
rm -f "$img" part.img
truncate -s 39M part.img
# As on ext3-refat.img, what the FAT writes in front of its data area lands in reserved descriptor blocks.
mke2fs -q -F -U 6d7c0e52-8a43-4c1e-9d0b-1f2a3b4c5d6e \
    -E hash_seed=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0,resize=134217728 -t ext3 -b 4096 -g 4096 -d "$src" part.img >/dev/null
# Each old regular file's blocks, before the format.
: > blocks.txt
while read -r path; do
    printf '%s\t%s\n' "$path" "$(debugfs -R "blocks \"/$path\"" part.img 2>/dev/null)" >> blocks.txt
done < <(cd "$src" && find . -type f | sed 's|^\./||' | sort)
# One old file deleted before the format (debugfs keeps its block pointers): the old volume's deleted file.
debugfs -w -R "rm /photos/img_0002.jpg" part.img >/dev/null 2>&1
cp part.img before.img
mkfs.fat -F 32 -s 1 --invariant part.img >/dev/null 2>&1
# The camera goes on where it stopped before (the FSInfo sector's next free cluster): 100 blocks into big.bin.
python3 - part.img blocks.txt <<'PY'
import struct, sys
first = next(int(line.split('\t')[1].split()[0]) for line in open(sys.argv[2]) if line.startswith('big.bin\t'))
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    sector, reserved, fats = struct.unpack_from('<H', boot, 11)[0], struct.unpack_from('<H', boot, 14)[0], boot[16]
    fat_size, fsinfo = struct.unpack_from('<I', boot, 36)[0], struct.unpack_from('<H', boot, 48)[0]
    data = (reserved + fats * fat_size) * sector
    f.seek(fsinfo * sector + 0x1EC)
    f.write(struct.pack('<I', ((first + 100) * 4096 - data) // 512 + 2))
PY
newsrc=$work/newpics
mkdir -p "$newsrc"
for i in 1 2 3 4; do rnd $((30 + i)) $((300000 + 200000 * i)) "$newsrc/NEW_000$i.JPG"; done
touch -d @1600000000 "$newsrc"/*
MTOOLS_SKIP_CHECK=1 mmd -i part.img ::/DCIM
for f in "$newsrc"/*; do MTOOLS_SKIP_CHECK=1 mcopy -m -i part.img "$f" "::/DCIM/$(basename "$f")"; done
python3 - before.img part.img blocks.txt <<'PY'
import sys
before, after = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
partial = intact = 0
for line in open(sys.argv[3]):
    path, blocks = line.rstrip('\n').split('\t')
    blocks = blocks.split()
    changed = [before[int(b) * 4096:int(b) * 4096 + 4096] != after[int(b) * 4096:int(b) * 4096 + 4096] for b in blocks]
    if not changed:
        continue
    if not any(changed):
        intact += 1
    elif not changed[0]:
        partial += 1
if partial == 0 or intact == 0:
    sys.exit('make-ext2-fixtures: the new pictures overwrite no old file in part (%d), or every one (%d)' % (partial, intact))
PY
truncate -s 40M "$img"
dd if=part.img of="$img" bs=1M seek=1 conv=notrunc status=none
mbr "$img" 2048:79872:0x0C
python3 - "$src" "$newsrc" > "$img.files" <<'PY'
import hashlib, os, sys
def listing(kind, root, rename):
    for folder, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            data = open(path, 'rb').read()
            print(kind, len(data), hashlib.sha256(data).hexdigest(), rename(os.path.relpath(path, root)))
listing('ext3', sys.argv[1], lambda p: p)
listing('fat', sys.argv[2], lambda p: 'DCIM/' + p)
PY
rm -f part.img before.img blocks.txt
# The old files' bytes, for the reads cut where the new volume's bytes begin.
rm -rf "$img.old"
cp -a "$src" "$img.old"
rm -rf "$out/$img.old"
mv "$img.old" "$out/"

rm -rf "$out/ext2-refilled.img.src"
mv ./*.img ./*.removed ./*.unlinked ./*.files ./*.written ./*.src ./*.taken "$out/"
echo "$self_sum" > "$out/STAMP"
