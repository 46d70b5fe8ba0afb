#!/usr/bin/env bash
# Makes the partitioned NTFS cards in OUTDIR (default: ./ntfs-card-fixtures), from volumes written by mkntfs and an
# ntfs-3g mount, and by mkfs.fat and mtools, put together behind an MBR:
#
#   ntfs-card-parts.img    40 MiB: an NTFS partition at 1 MiB (24 MiB, 4 KiB clusters: files in the root and in
#                          folders, a resident one and one written into the holes of deleted files) and a FAT16
#                          partition behind it with a file in the root and one in a folder
#   ntfs-card-reformat.img 48 MiB: a card whose NTFS partition (1 MiB to 47 MiB, 4 KiB clusters) held OLD/NOTE.TXT
#                          and OLD/O_01.BIN to O_12.BIN (O_08.BIN deleted again), partitioned again from 4 MiB on and formatted FAT32 there
#                          (512-byte clusters), then given eight new pictures in DCIM: four in front of the old
#                          files' clusters, four from 32 KiB into O_03.BIN's on, over the old files' clusters that
#                          follow. The old boot sector and $MFT lie before the new partition and stay
#
# and for each IMAGE:
#   IMAGE.written   the files of the volumes in use: first sector of the partition, path, size and SHA-256,
#                   tab-separated
# and for ntfs-card-reformat.img:
#   IMAGE.old       the old NTFS volume's files as written: path, size and SHA-256, tab-separated
#   IMAGE.oldbytes  their bytes, one file after the other in the order of IMAGE.old
#
# Needs root, FUSE, mkntfs, ntfs-3g, mkfs.fat, mtools, The Sleuth Kit (fls, istat) and python3. Under CI=true a missing piece fails the script;
# elsewhere it writes OUTDIR/UNAVAILABLE with the reason and exits 0, and the tests skip. A finished run leaves
# OUTDIR/STAMP with the script's checksum; a later run with the same checksum does nothing.
set -euo pipefail
export TZ=UTC LC_ALL=C

source "$(dirname "$0")/fixture-common.sh"
fixture_start "${1:-ntfs-card-fixtures}"
fixture_needs mkntfs ntfs-3g mkfs.fat mcopy mmd fls istat python3
fixture_needs_root "ntfs-3g mounts need root here"
fixture_needs_fuse
fixture_work qv-ntfs-card

# Seeded random bytes: rnd SEED COUNT FILE.
rnd() {
    seeded "$3" "$2" "$1"
}

# COUNT files of seeded random bytes in DIR, named by the printf FORMAT of 1..COUNT, file i of BASE + i x STEP
# bytes from seed SEED + i: rnd_files DIR FORMAT COUNT SEED BASE STEP.
rnd_files() {
    python3 - "$@" <<'EOF'
import random, sys
folder, form, count, seed, base, step = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
for i in range(1, count + 1):
    with open(f"{folder}/{form % i}", "wb") as f:
        f.write(random.Random(seed + i).randbytes(base + i * step))
EOF
}

# Lines "path size SHA-256" (tab-separated) of the files below a folder, paths from it: list DIR [PREFIX].
list() {
    python3 - "$1" "${2:-}" <<'EOF'
import hashlib, os, sys
root, prefix = sys.argv[1], sys.argv[2]
for folder, dirs, files in sorted(os.walk(root)):
    dirs.sort()
    for name in sorted(files):
        path = os.path.join(folder, name)
        data = open(path, "rb").read()
        rel = os.path.relpath(path, root)
        print(f"{prefix}{rel}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}")
EOF
}

# An NTFS volume of SIZE in FILE whose partition begins at SECTOR, mounted at $mnt: ntfs_volume FILE SIZE SECTOR
# LABEL.
ntfs_volume() {
    rm -f "$1"
    truncate -s "$2" "$1"
    mkntfs -F -Q -T -c 4096 -p "$3" -H 255 -S 63 -L "$4" "$1" > /dev/null 2>&1
    ntfs-3g "$1" "$mnt" || unavailable "ntfs-3g could not mount $1"
    mounted=1
}
unmount() {
    umount "$mnt"
    mounted=0
}

# Writes the card's MBR: mbr CARD TYPE FIRST COUNT [TYPE FIRST COUNT] (sectors).
mbr() {
    python3 - "$@" <<'EOF'
import struct, sys
card, rest = sys.argv[1], sys.argv[2:]
mbr = bytearray(512)
for i in range(0, len(rest), 3):
    kind, first, count = (int(x, 0) for x in rest[i:i + 3])
    struct.pack_into('<B3sB3sII', mbr, 446 + 16 * (i // 3), 0, b'\0\0\0', kind, b'\0\0\0', first, count)
mbr[510:512] = b'\x55\xaa'
with open(card, 'r+b') as f:
    f.write(mbr)
EOF
}

# Writes the volume file into the card at the byte offset: place CARD FILE OFFSET.
place() {
    dd if="$2" of="$1" bs=1M seek=$(($3 / 1048576)) conv=notrunc status=none
}

make_parts() {
    local img=$out/ntfs-card-parts.img
    rm -f "$img" "$img.written"
    truncate -s 40M "$img"
    ntfs_volume "$work/p1.img" 24M 2048 QVCARD
    mkdir -p "$mnt/DCIM/100QV" "$mnt/docs/inner"
    printf 'Small enough to live in its record.\n' > "$mnt/readme.txt"
    rnd_files "$mnt/DCIM/100QV" IMG_%04d.JPG 6 100 150000 37001
    rnd 120 20000 "$mnt/docs/inner/notes.bin"
    # A file written into the holes that deleted small files leave: several runs.
    rnd_files "$mnt/docs" f%d 40 200 4096 0
    for i in $(seq 1 2 40); do rm "$mnt/docs/f$i"; done
    rnd 130 81920 "$mnt/docs/frag.bin"
    list "$mnt" | sed 's/^/2048\t/' >> "$img.written"
    unmount
    place "$img" "$work/p1.img" $((1 << 20))
    # The FAT16 partition behind it, written with mtools.
    local p2=$work/p2.img
    rm -f "$p2"
    truncate -s 15M "$p2"
    mkfs.fat -F 16 -h 51200 -n QVFAT "$p2" > /dev/null
    mkdir -p "$work/p2/PHOTOS"
    rnd 140 123456 "$work/p2/PHOTOS/P1.JPG"
    rnd 141 5000 "$work/p2/LOG.TXT"
    MTOOLS_SKIP_CHECK=1 mcopy -s -i "$p2" "$work/p2/PHOTOS" "$work/p2/LOG.TXT" ::/
    list "$work/p2" | sed 's/^/51200\t/' >> "$img.written"
    place "$img" "$p2" $((25 << 20))
    mbr "$img" 7 2048 49152 6 51200 30720
}

make_reformat() {
    local img=$out/ntfs-card-reformat.img
    rm -f "$img" "$img.written" "$img.old" "$img.oldbytes"
    truncate -s 48M "$img"
    # The old card: NTFS from 1 MiB to 47 MiB.
    ntfs_volume "$work/old.img" 46M 2048 OLDCARD
    mkdir "$mnt/OLD"
    printf 'A note that lives in its FILE record.\n' > "$mnt/OLD/NOTE.TXT"
    rnd_files "$mnt/OLD" O_%02d.BIN 12 300 200000 29989
    list "$mnt" > "$img.old"
    (cd "$mnt" && cat $(cut -f1 "$img.old")) > "$img.oldbytes"
    rm "$mnt/OLD/O_08.BIN"
    unmount
    place "$img" "$work/old.img" $((1 << 20))
    # Partitioned again from 4 MiB on and formatted FAT32 there: the old boot sector and $MFT lie before the new
    # partition, the old files' clusters inside it; the new pictures overwrite the first of them.
    local new=$work/new.img
    dd if="$img" of="$new" bs=1M skip=4 status=none
    mkfs.fat -F 32 -s 1 -h 8192 -n NEWCARD "$new" > /dev/null 2>&1
    mkdir -p "$work/new/DCIM"
    rnd_files "$work/new/DCIM" N_%04d.JPG 8 400 500000 10007
    MTOOLS_SKIP_CHECK=1 mmd -i "$new" ::/DCIM
    MTOOLS_SKIP_CHECK=1 mcopy -i "$new" "$work"/new/DCIM/N_000[1-4].JPG ::/DCIM/
    # The next pictures go where the free-cluster hint points: 32 KiB into the clusters of O_03.BIN, so that the
    # old file begins in clusters the new volume never wrote and runs on into a new picture's.
    python3 - "$new" "$work/old.img" <<'EOF'
import struct, subprocess, sys
new, old = sys.argv[1], sys.argv[2]
fls = subprocess.run(["fls", "-r", "-p", old], check=True, capture_output=True, text=True).stdout
inode = next(l.split()[1].split("-")[0] for l in fls.splitlines() if l.endswith("\tOLD/O_03.BIN"))
istat = subprocess.run(["istat", old, inode], check=True, capture_output=True, text=True).stdout.splitlines()
first = int(istat[istat.index(next(l for l in istat if l.startswith("Type: $DATA"))) + 1].split()[0])
target = (1 << 20) + (first + 8) * 4096 - (4 << 20)  # in the new partition
with open(new, "r+b") as f:
    boot = f.read(512)
    reserved, fats, fat_sectors, info = (struct.unpack_from("<H", boot, 14)[0], boot[16],
                                         struct.unpack_from("<I", boot, 36)[0], struct.unpack_from("<H", boot, 48)[0])
    cluster = (target - (reserved + fats * fat_sectors) * 512) // 512 + 2
    f.seek(info * 512 + 492)
    f.write(struct.pack("<I", cluster))
EOF
    MTOOLS_SKIP_CHECK=1 mcopy -i "$new" "$work"/new/DCIM/N_000[5-8].JPG ::/DCIM/
    list "$work/new" | sed 's/^/8192\t/' > "$img.written"
    place "$img" "$new" $((4 << 20))
    mbr "$img" 12 8192 81920
}

make_parts
make_reformat
echo "$self_sum" > "$out/STAMP"
