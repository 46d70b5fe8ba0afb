#!/bin/bash
# Builds partitioned disk images into the folder given as the only argument (a CTest fixture of the tests/fs suite),
# with sgdisk, sfdisk, mkfs.fat, mtools, mke2fs, mkfs.exfat with exfat-fuse, at fixed times and ids and with file
# contents from a seeded generator:
#
#   stale-gpt-fat32-4m.img  64 MiB. A GPT card (disk and partition ids fixed) whose one basic-data partition (sector
#                           2048 to the end) holds a FAT32 of 512-byte clusters with DCIM/100OLD/O_0001.JPG ..
#                           O_0040.JPG, formatted again by a tool that writes only sector 0: an MBR (sfdisk, written
#                           into sector 0 alone) without an 0xEE entry whose one partition (type 0x0c) begins at
#                           sector 8192 and runs to the disk's end, and a FAT32 of 512-byte clusters there with
#                           DCIM/100NEW/N_0001.JPG .. N_0010.JPG. The GPT header at LBA 1, its entries, its backup
#                           and the old boot sector at 1 MiB stay.
#   stale-gpt-fat32-1m.img  the same with the new partition at sector 2048 (over the old volume's boot sector).
#   stale-gpt-fat16-63.img  the same with the new partition at sector 63 (type 0x06), FAT16 of 2 KiB clusters; the
#                           old boot sector at 1 MiB lies in the new volume's free clusters.
#   stale-gpt-exfat-4m.img  the same with the new partition at sector 8192 (type 0x07), exFAT of 4 KiB clusters
#                           written through exfat-fuse.
#   gpt-linux-types.img     42 MiB, GPT by sgdisk: an EFI System partition (sectors 2048-10239, FAT12 with
#                           EFI/BOOT/BOOTX64.EFI), a partition of the Linux file system type without a file system
#                           (10240-18431), a basic-data FAT16 (18432-51199, DCIM/100CAM/IMG_0001.JPG .. 0008 and
#                           NOTES.TXT) and a Linux-file-system-type ext3 of 1 KiB blocks (51200-83967, home/ with
#                           pictures and a text, made by mke2fs -d).
#   gpt4k.img               40 MiB copied from a drive of 4096-byte sectors (a loop device attached with
#                           losetup -b 4096, partitioned there by sgdisk): its GPT header lies at byte 4096. A
#                           basic-data FAT of 4096-byte sectors and clusters (sectors 256-4351 of 4096 bytes) with
#                           DCIM/IMG_0001.JPG .. 0006, and a Linux-type ext2 of 4 KiB blocks (4352-8447) with
#                           docs/ and pics/.
#
# Beside each image, IMG.written lists the files written to its volumes that are live now: the volume's first
# 512-byte sector, path, size and SHA-256, tab-separated, a line each; IMG.sfdisk the partitions sfdisk lists (first
# sector and sector count in the table's sectors, a line each). The script checks that sfdisk and mmls list the
# MBR's partition of each stale-GPT card, and mmls the partitions of the others.
#
# stale-gpt-exfat-4m.img and gpt4k.img need root, a loop device and (exFAT) FUSE. Under CI=true a missing tool or
# piece fails the script; elsewhere the images that cannot be made are left out (MISSING names why) and their tests
# skip. A finished run leaves STAMP with the script's checksum; a later run with the same checksum does nothing.
set -euo pipefail
export TZ=UTC LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1600000000 E2FSPROGS_FAKE_TIME=1600000000
# For python3 and seeded.
source "$(dirname "$0")/fixture-common.sh"

out=${1:?usage: make-partition-fixtures.sh <output folder>}
mkdir -p "$out"
out=$(cd "$out" && pwd)
self_sum=$(sha256sum "$0" | cut -d' ' -f1)
if [[ -f $out/STAMP && $(cat "$out/STAMP") == "$self_sum" ]]; then
    exit 0
fi
rm -f "$out/STAMP" "$out/MISSING" "$out"/*.img "$out"/*.written "$out"/*.sfdisk

missing() {
    if [[ ${CI:-} == true ]]; then
        echo "make-partition-fixtures: $1" >&2
        exit 1
    fi
    echo "$1" >> "$out/MISSING"
    echo "make-partition-fixtures: skipped: $1" >&2
}
fail() {
    echo "make-partition-fixtures: $1" >&2
    exit 1
}
for tool in sgdisk sfdisk mmls mkfs.fat mcopy mmd mke2fs python3; do
    command -v "$tool" >/dev/null 2>&1 || { missing "tool missing: $tool"; exit 0; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-part-fix.XXXXXX")
mnt=$work/mnt
mkdir -p "$mnt"
mounted=0
loop=""
cleanup() {
    if [[ $mounted == 1 ]]; then
        umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
    fi
    if [[ -n $loop ]]; then
        losetup -d "$loop" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Root, loop devices (and FUSE, with "fuse"): whether the machine lets the script attach images; says why not.
can_attach() {
    local why=""
    [[ $(id -u) -eq 0 ]] || why="not root: loop devices need root here"
    [[ -n $why || -c /dev/loop-control ]] || why="no /dev/loop-control"
    command -v losetup >/dev/null 2>&1 || why="tool missing: losetup"
    if [[ -z $why && ${1:-} == fuse ]]; then
        [[ -c /dev/fuse ]] || why="no /dev/fuse"
        for tool in mkfs.exfat mount.exfat-fuse fsck.exfat; do
            command -v "$tool" >/dev/null 2>&1 || why="tool missing: $tool"
        done
    fi
    [[ -z $why ]] && return 0
    missing "$2: $why"
    return 1
}
# attach IMAGE [losetup options...]: a free loop device for the image in $loop, retrying while another user takes
# the one found free.
attach() {
    local img=$1 i
    shift
    for i in 1 2 3 4 5 6 7 8 9 10; do
        if loop=$(losetup -f --show "$@" "$img" 2>/dev/null); then
            return 0
        fi
        loop=""
        sleep 0.5
    done
    fail "no free loop device for $img"
}
detach() {
    local i
    for i in 1 2 3 4 5 6 7 8 9 10; do
        losetup -d "$loop" 2>/dev/null && break
        sleep 0.5
    done
    loop=""
}

# pictures DIR PREFIX COUNT SEED: COUNT pictures PREFIX_0001.JPG .. in DIR (a JPEG's markers around seeded bytes,
# 20 to 60 KB).
pictures() {
    mkdir -p "$1"
    python3 - "$@" <<'PY'
import os, random, sys
folder, prefix, count, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
for n in range(1, count + 1):
    r = random.Random(seed * 1000 + n)
    body = r.randbytes(20000 + r.randrange(40000))
    with open(os.path.join(folder, f"{prefix}_{n:04d}.JPG"), "wb") as f:
        f.write(b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" + body + b"\xff\xd9")
PY
}
# data FILE SIZE SEED: seeded bytes.
data() {
    seeded "$1" "$2" "$3"
}
# written IMG SECTOR TREE: appends the files below TREE (paths from TREE) to IMG.written as a volume's at SECTOR.
written() {
    python3 - "$@" <<'PY'
import hashlib, os, sys
img, sector, tree = sys.argv[1], sys.argv[2], sys.argv[3]
with open(img + ".written", "a") as out:
    for folder, _, files in sorted(os.walk(tree)):
        for name in sorted(files):
            path = os.path.join(folder, name)
            data = open(path, "rb").read()
            rel = os.path.relpath(path, tree)
            out.write(f"{sector}\t{rel}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\n")
PY
}
# listed IMG [DEVICE]: the partitions sfdisk lists on the image (or on the device that presents it) into
# IMG.sfdisk ("start size" a line).
listed() {
    sfdisk --json "${2:-$1}" | python3 -c '
import json, sys
for p in json.load(sys.stdin)["partitiontable"]["partitions"]:
    print(p["start"], p["size"])' > "$1.sfdisk"
}
# mmls_lists IMG START [mmls options...]: fails unless mmls lists a partition starting at START.
mmls_lists() {
    local img=$1 start=$2
    shift 2
    mmls "$@" "$img" | awk -v s="$start" '$2 ~ /^[0-9]+(:[0-9]+)?$/ && $3 + 0 == s { found = 1 } END { exit !found }' ||
        fail "mmls does not list a partition at $start of $img: $(mmls "$@" "$img" 2>&1)"
}
# copy_tree IMG@@OFFSET TREE: the files of TREE into the FAT volume at the byte offset (mtools), folders first.
copy_tree() {
    local target=$1 tree=$2 dir rel
    while IFS= read -r dir; do
        rel=${dir#"$tree"}
        [[ -n $rel ]] && mmd -i "$target" "::$rel"
    done < <(find "$tree" -type d | sort)
    while IFS= read -r file; do
        mcopy -i "$target" "$file" "::${file#"$tree"}"
    done < <(find "$tree" -type f | sort)
}

# ---- GPT cards formatted again with an MBR in sector 0 alone

# stale_gpt IMG KIND START TYPE
stale_gpt() {
    local img=$1 kind=$2 start=$3 type=$4
    local sectors=131072
    rm -f "$img" "$img.written"
    truncate -s $((sectors * 512)) "$img"
    sgdisk -U 5156C3D0-1A2B-4C3D-8E4F-506172746921 -n 1:2048:0 -t 1:0700 \
        -u 1:5156C3D0-1A2B-4C3D-8E4F-506172746901 "$img" > /dev/null
    local old_end
    old_end=$(sgdisk -i 1 "$img" | awk '/^Last sector:/ { print $3 }')
    mkfs.fat -F 32 -s 1 -n OLDCARD --invariant --offset 2048 "$img" $(((old_end - 2048 + 1) / 2)) > /dev/null 2>&1
    pictures "$work/old/DCIM/100OLD" O 40 1
    copy_tree "$img@@$((2048 * 512))" "$work/old"
    rm -rf "$work/old"

    # The new table, made on a blank disk of the same size and copied into sector 0 alone.
    truncate -s $((sectors * 512)) "$work/mbr.img"
    printf 'label: dos\nlabel-id: 0x51564344\nstart=%d, type=%s\n' "$start" "$type" | sfdisk -q "$work/mbr.img"
    dd if="$work/mbr.img" of="$img" bs=512 count=1 conv=notrunc status=none
    rm -f "$work/mbr.img"

    pictures "$work/new/DCIM/100NEW" N 10 2
    local blocks=$(((sectors - start) / 2))
    case $kind in
        fat32)
            mkfs.fat -F 32 -s 1 -n NEWCARD --invariant --offset "$start" "$img" "$blocks" > /dev/null 2>&1
            copy_tree "$img@@$((start * 512))" "$work/new"
            ;;
        fat16)
            mkfs.fat -F 16 -s 4 -n NEWCARD --invariant --offset "$start" "$img" "$blocks" > /dev/null 2>&1
            copy_tree "$img@@$((start * 512))" "$work/new"
            ;;
        exfat)
            attach "$img" -o $((start * 512))
            mkfs.exfat -L NEWCARD -c 4K "$loop" > /dev/null
            mount.exfat-fuse "$loop" "$mnt" > /dev/null 2>&1 || fail "mount.exfat-fuse could not mount $img"
            mounted=1
            cp -r "$work/new/DCIM" "$mnt/"
            sync -f "$mnt"
            umount "$mnt"
            mounted=0
            fsck.exfat -n "$loop" > /dev/null 2>&1 || fail "fsck.exfat finds faults in $img"
            detach
            ;;
    esac
    written "$img" "$start" "$work/new"
    rm -rf "$work/new"
    listed "$img"
    [[ $(cat "$img.sfdisk") == "$start $((sectors - start))" ]] ||
        fail "sfdisk does not list the MBR's partition of $img: $(cat "$img.sfdisk")"
    mmls_lists "$img" "$start"
}

stale_gpt "$out/stale-gpt-fat32-4m.img" fat32 8192 c
stale_gpt "$out/stale-gpt-fat32-1m.img" fat32 2048 c
stale_gpt "$out/stale-gpt-fat16-63.img" fat16 63 6
if can_attach fuse stale-gpt-exfat-4m.img; then
    stale_gpt "$out/stale-gpt-exfat-4m.img" exfat 8192 7
fi

# ---- A GPT of EFI System, Linux and basic-data partitions

make_linux_types() {
    local img=$1
    rm -f "$img" "$img.written"
    truncate -s 42M "$img"
    sgdisk -U 5156C3D0-1A2B-4C3D-8E4F-506172746922 \
        -n 1:2048:10239 -t 1:ef00 -u 1:5156C3D0-1A2B-4C3D-8E4F-506172746911 \
        -n 2:10240:18431 -t 2:8300 -u 2:5156C3D0-1A2B-4C3D-8E4F-506172746912 \
        -n 3:18432:51199 -t 3:0700 -u 3:5156C3D0-1A2B-4C3D-8E4F-506172746913 \
        -n 4:51200:83967 -t 4:8300 -u 4:5156C3D0-1A2B-4C3D-8E4F-506172746914 "$img" > /dev/null

    data "$work/efi/EFI/BOOT/BOOTX64.EFI" 24000 11
    mkfs.fat -F 12 -n EFI --invariant --offset 2048 "$img" 4096 > /dev/null 2>&1
    copy_tree "$img@@$((2048 * 512))" "$work/efi"
    written "$img" 2048 "$work/efi"

    pictures "$work/fat/DCIM/100CAM" IMG 8 3
    data "$work/fat/NOTES.TXT" 3000 12
    mkfs.fat -F 16 -s 2 -n CARD --invariant --offset 18432 "$img" 16384 > /dev/null 2>&1
    copy_tree "$img@@$((18432 * 512))" "$work/fat"
    written "$img" 18432 "$work/fat"

    pictures "$work/ext/home/pics" P 6 4
    data "$work/ext/home/letter.txt" 9000 13
    data "$work/ext/home/big.bin" 300000 14
    mke2fs -q -F -t ext3 -b 1024 -U 6d7c0e52-8a43-4c1e-9d0b-1f2a3b4c5d6e \
        -E hash_seed=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0,root_owner=0:0 -d "$work/ext" "$work/ext3.img" 16384 > /dev/null
    dd if="$work/ext3.img" of="$img" bs=512 seek=51200 conv=notrunc status=none
    written "$img" 51200 "$work/ext"
    rm -rf "$work/efi" "$work/fat" "$work/ext" "$work/ext3.img"

    listed "$img"
    [[ $(wc -l < "$img.sfdisk") == 4 ]] || fail "sfdisk does not list 4 partitions of $img: $(cat "$img.sfdisk")"
    for start in 2048 10240 18432 51200; do
        mmls_lists "$img" "$start"
    done
}

make_linux_types "$out/gpt-linux-types.img"

# ---- An image of a drive of 4096-byte sectors

make_gpt4k() {
    local img=$1
    rm -f "$img" "$img.written"
    truncate -s 40M "$img"
    attach "$img" -b 4096
    sgdisk -U 5156C3D0-1A2B-4C3D-8E4F-506172746923 \
        -n 1:256:4351 -t 1:0700 -u 1:5156C3D0-1A2B-4C3D-8E4F-506172746931 \
        -n 2:4352:8447 -t 2:8300 -u 2:5156C3D0-1A2B-4C3D-8E4F-506172746932 "$loop" > /dev/null
    sync
    listed "$img" "$loop"
    detach
    [[ $(head -c 4104 "$img" | tail -c 8) == "EFI PART" ]] || fail "no GPT header at byte 4096 of $img"

    pictures "$work/fat/DCIM" IMG 6 5
    truncate -s 16M "$work/fat.img"
    mkfs.fat -S 4096 -s 1 -n DRIVE4K --invariant "$work/fat.img" > /dev/null
    copy_tree "$work/fat.img" "$work/fat"
    dd if="$work/fat.img" of="$img" bs=4096 seek=256 conv=notrunc status=none
    written "$img" $((256 * 8)) "$work/fat"

    data "$work/ext/docs/report.txt" 12000 21
    pictures "$work/ext/pics" P 4 6
    mke2fs -q -F -t ext2 -b 4096 -U 6d7c0e52-8a43-4c1e-9d0b-1f2a3b4c5d6f \
        -E hash_seed=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f1,root_owner=0:0 -d "$work/ext" "$work/ext2.img" 4096 > /dev/null
    dd if="$work/ext2.img" of="$img" bs=4096 seek=4352 conv=notrunc status=none
    written "$img" $((4352 * 8)) "$work/ext"
    rm -rf "$work/fat" "$work/ext" "$work/fat.img" "$work/ext2.img"

    [[ $(cat "$img.sfdisk") == $'256 4096\n4352 4096' ]] || fail "sfdisk does not list the partitions of $img"
    mmls_lists "$img" 256 -b 4096
    mmls_lists "$img" 4352 -b 4096
}

if can_attach "" gpt4k.img; then
    make_gpt4k "$out/gpt4k.img"
fi

echo "$self_sum" > "$out/STAMP"
