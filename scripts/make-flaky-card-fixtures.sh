#!/usr/bin/env bash
# Makes the card of the flaky-card tests in OUTDIR, with sfdisk, mkfs.fat, mtools and ffmpeg, at fixed times and ids:
#
#   flaky.img   16 MiB: an MBR card partitioned at 1 MiB as FAT32 of 512-byte clusters (volume id 0x51564B31; a FAT32
#               of fewer clusters than a FAT16 may have, filled by small_fat32) with DCIM/100QVCAM/IMG_0001.JPG ..
#               IMG_0038.JPG (photos of 1024 x 768 that ffmpeg drew, about 155 KB each): the first 19 behind the
#               folders, the other 19 behind FILLER.BIN (4 MiB of the byte 0x5A, which no carved type begins with), so
#               that they lie from about 8 MiB on; IMG_0006.JPG, IMG_0024.JPG and IMG_0030.JPG deleted (the tests put
#               failing runs inside IMG_0005.JPG and IMG_0021.JPG, which stay)
#
# Needs sfdisk, mkfs.fat, mtools, ffmpeg and python3. Under CI=true a missing tool fails the script; elsewhere it
# writes OUTDIR/UNAVAILABLE with the reason and exits 0, and the tests skip. A finished run leaves OUTDIR/STAMP with
# the script's checksum; a later run with the same checksum does nothing.
set -euo pipefail
export TZ=UTC LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1600000000

source "$(dirname "$0")/fixture-common.sh"
fixture_start "${1:?usage: make-flaky-card-fixtures.sh <output folder>}"
fixture_needs sfdisk mkfs.fat mcopy mmd mdel ffmpeg python3
fixture_work qv-flaky-card

# The files, written by mtools into a FAT32 of the same cluster size and more clusters, then moved over.
big=$work/written.img
mkfs.fat -C -F 32 -s 1 --invariant "$big" 40960 >/dev/null
ffmpeg -v error -f lavfi -i "testsrc2=size=1024x768:rate=1,noise=alls=20:allf=t+u:all_seed=7" -frames:v 38 -q:v 4 \
    -bitexact -f image2 "$work/IMG_%04d.JPG"
head -c $((4 << 20)) /dev/zero | tr '\000' '\132' > "$work/FILLER.BIN"
mmd -i "$big" ::/DCIM ::/DCIM/100QVCAM
for n in $(seq 1 19); do mcopy -i "$big" "$work/$(printf 'IMG_%04d.JPG' "$n")" ::/DCIM/100QVCAM/; done
mcopy -i "$big" "$work/FILLER.BIN" ::/
for n in $(seq 20 38); do mcopy -i "$big" "$work/$(printf 'IMG_%04d.JPG' "$n")" ::/DCIM/100QVCAM/; done
mdel -i "$big" ::/DCIM/100QVCAM/IMG_0006.JPG ::/DCIM/100QVCAM/IMG_0024.JPG ::/DCIM/100QVCAM/IMG_0030.JPG
vol=$work/volume.img
mkfs.fat -C -F 32 -s 1 -h 2048 -i 51564B31 --invariant "$vol" 15360 >/dev/null 2>&1
small_fat32 "$big" "$vol"

img=$work/flaky.img
truncate -s 16M "$img"
printf 'label: dos\nlabel-id: 0x51564b31\nstart=2048, type=c\n' | sfdisk -q "$img"
dd if="$vol" of="$img" bs=1M seek=1 conv=notrunc status=none
mv "$img" "$out/"
echo "$self_sum" > "$out/STAMP"
