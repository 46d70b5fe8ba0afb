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
for tool in xorriso hformat hmount hcopy hdel humount hvol python3; do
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
