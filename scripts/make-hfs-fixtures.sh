#!/usr/bin/env bash
# Builds the HFS and HFS+ test images into the folder given as the only argument. Run by CTest once per test
# run (the fixture hfs_images); the tests read the images and the source files in src/ next to them. When a
# tool is missing the script fails under CI=true and otherwise leaves a note MISSING and no images (the tests
# then skip).
#
#   hfsplus.iso       xorriso -hfsplus: an ISO 9660 image with an Apple partition map whose HFS+ partition
#                     (2048-byte allocation blocks) holds the tree below; xorriso puts it behind the ISO 9660
#                     directories (512-byte sector 128 for a small tree, later for this one)
#   hfsplus.iso.start the partition's first 512-byte sector
#   hfsplus.img       that HFS+ partition cut out of the image (dd skip=<start>)
#   hfs-over.img      an 8 MiB disk with an MBR: partition 1 (sector 2048, type AF) holds hfsplus.img, the HFS+
#                     volume in use; an older copy of the same volume lies at sector 6144, under partition 2
#                     (sector 6400 to the disk's end, past that volume's header and catalog), which mkfs.fat
#                     formatted FAT16 of 1 KiB clusters and mcopy gave the files NEW/N1.BIN to NEW/N5.BIN: the new
#                     volume's tables and files overwrote part of the older volume's file data
#   hfs-over.img.written  the new files: "6400 NEW/Nn.BIN size SHA-256", tab-separated
#   plain.hfs         a classic HFS volume of 1440 KiB made by hformat, with three files copied in by hcopy
#                     and one of them deleted again by hdel
#   plain.hfs.free    hvol's count of free bytes of plain.hfs
#
# The tree: small and empty files, nested folders, a 300 KB file, a folder "many" of 300 files (a catalog of
# several leaf nodes and an index level), non-ASCII names and an empty folder. File contents come from a
# seeded generator; times are fixed where the tools take SOURCE_DATE_EPOCH.
set -euo pipefail

out=${1:?usage: make-hfs-fixtures.sh <output folder>}
mkdir -p "$out"
for tool in xorriso hformat hmount hcopy hdel humount hvol mkfs.fat mcopy mmd python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        if [ "${CI:-}" = "true" ]; then
            echo "make-hfs-fixtures: required tool missing: $tool" >&2
            exit 1
        fi
        echo "tool missing: $tool" > "$out/MISSING"
        exit 0
    fi
done
rm -f "$out/MISSING"

export TZ=UTC LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH=1600000000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# hmount keeps its current volume in $HOME/.hcwd.
export HOME=$work
src="$out/src"
rm -rf "$src"
mkdir -p "$src"

# The source files: path, size and seed of pseudo-random bytes, written below src/ in one run.
python3 - "$src" <<'PY'
import os, random, sys
src = sys.argv[1]
files = [("readme.txt", 1200, 1), ("empty.txt", 0, 2), ("docs/letter to the bank.txt", 5000, 3),
         ("docs/deep/deeper/big.bin", 300000, 4), ("photos/IMG_0001.JPG", 200000, 5),
         ("photos/Ferienfoto Übersee.jpg", 7000, 6), ("日本語のファイル.txt", 3000, 7)]
files += [("many/file %03d.dat" % i, (i * 37) % 5000 + 1, 1000 + i) for i in range(300)]
for path, size, seed in files:
    full = os.path.join(src, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(random.Random(seed).randbytes(size))
PY
mkdir -p "$src/emptydir"

rm -f "$out/hfsplus.iso" "$out/hfsplus.iso.start" "$out/hfsplus.img"
xorriso -as mkisofs -quiet -hfsplus -V HFSTEST -o "$out/hfsplus.iso" "$src" 2>"$work/xorriso.log" || {
    cat "$work/xorriso.log" >&2
    exit 1
}
# The HFS+ partition: the Apple map entry whose type is Apple_HFS gives its first block and block count.
read -r first count < <(python3 - "$out/hfsplus.iso" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read(64 * 512)
blk = struct.unpack('>H', d[2:4])[0]
n = struct.unpack('>I', d[blk + 4:blk + 8])[0]
for i in range(1, n + 1):
    e = d[i * blk:(i + 1) * blk]
    if e[:2] == b'PM' and e[48:57] == b'Apple_HFS':
        start, cnt = struct.unpack('>II', e[8:16])
        print(start * blk // 512, cnt * blk // 512)
        break
PY
)
[ -n "$first" ] || { echo "make-hfs-fixtures: no Apple_HFS partition in the map" >&2; exit 1; }
echo "$first" > "$out/hfsplus.iso.start"
dd if="$out/hfsplus.iso" of="$out/hfsplus.img" bs=512 skip="$first" count="$count" status=none

rm -f "$out/hfs-over.img" "$out/hfs-over.img.written"
over=$work/over.img
dd if=/dev/zero of="$over" bs=1M count=8 status=none
dd if="$out/hfsplus.img" of="$over" bs=512 seek=2048 conv=notrunc status=none
dd if="$out/hfsplus.img" of="$over" bs=512 seek=6144 conv=notrunc status=none
python3 - "$over" "$work/new" <<'PY'
import os, random, struct, sys
disk, new = sys.argv[1], sys.argv[2]
# The MBR: partition 1 of type AF (HFS+), partition 2 of type 06 (FAT16).
mbr = bytearray(512)
for i, (kind, first, count) in enumerate([(0xAF, 2048, 4096), (0x06, 6400, 16384 - 6400)]):
    mbr[446 + 16 * i:446 + 16 * (i + 1)] = struct.pack('<B3sB3sII', 0, b'\xff\xff\xff', kind, b'\xff\xff\xff', first, count)
mbr[510:512] = b'\x55\xaa'
with open(disk, 'r+b') as f:
    f.write(mbr)
os.makedirs(new)
for n in range(1, 6):
    with open(os.path.join(new, 'N%d.BIN' % n), 'wb') as f:
        f.write(random.Random(2000 + n).randbytes(60000 + 111 * n))
PY
dd if="$over" of="$work/p2.img" bs=512 skip=6400 status=none
mkfs.fat -F 16 -s 2 --invariant -n NEWVOL "$work/p2.img" >/dev/null
mmd -i "$work/p2.img" ::NEW
for n in 1 2 3 4 5; do mcopy -i "$work/p2.img" "$work/new/N$n.BIN" "::NEW/N$n.BIN"; done
dd if="$work/p2.img" of="$over" bs=512 seek=6400 conv=notrunc status=none
for n in 1 2 3 4 5; do
    printf '6400\tNEW/N%d.BIN\t%d\t%s\n' "$n" "$(stat -c %s "$work/new/N$n.BIN")" \
        "$(sha256sum "$work/new/N$n.BIN" | cut -d' ' -f1)"
done > "$work/over.written"
mv "$work/over.written" "$out/hfs-over.img.written"
mv "$over" "$out/hfs-over.img"

rm -f "$out/plain.hfs" "$out/plain.hfs.free"
dd if=/dev/zero of="$work/plain.hfs" bs=1024 count=1440 status=none
hformat -l PLAINVOL "$work/plain.hfs" >/dev/null
hmount "$work/plain.hfs" >/dev/null
hcopy -r "$src/readme.txt" :readme.txt
hcopy -r "$src/docs/deep/deeper/big.bin" :big.bin
hcopy -r "$src/photos/IMG_0001.JPG" :photo.jpg
hdel :photo.jpg
hvol | sed -n 's/^Volume has \([0-9]*\) bytes free$/\1/p' > "$work/free"
humount >/dev/null
[ -s "$work/free" ] || { echo "make-hfs-fixtures: no free bytes from hvol" >&2; exit 1; }
mv "$work/free" "$out/plain.hfs.free"
mv "$work/plain.hfs" "$out/plain.hfs"
