#!/usr/bin/env bash
# Makes cards on which a copy of a boot sector or superblock decides how they are read, in OUTDIR (fusefat, mkfs.fat,
# fsck.fat, The Sleuth Kit; mkfs.exfat with exfat-fuse and mke2fs with the kernel's ext3 driver on a loop device), at
# fixed times and ids, file contents from a seeded generator:
#
#   backup32-START-CLUSTER.img
#                  an MBR card whose one FAT32 of 100,000 sectors from sector START (63, 2048 or 8192), of clusters of
#                  CLUSTER bytes (512 to 65536), holds ROOT_01 .. ROOT_12.BIN in its root and DCIM/100CARD/IMG_0001 ..
#                  IMG_0010.JPG (written through fusefat: mtools reads a FAT32 of fewer clusters than a FAT16 may have
#                  as a FAT16); its backup boot sector at sector 6 of the volume is the first one's copy. fsck.fat
#                  finds the volume clean, and fls (where The Sleuth Kit reads it: 65,525 clusters and more) lists
#                  the files written
#   backup16-2048-2048.img, backup12-63-4096.img
#                  the same files in a FAT16 of 100,000 sectors and 2 KiB clusters from sector 2048, and in a FAT12 of
#                  16,000 sectors and 4 KiB clusters from sector 63: volumes without a backup boot sector
#   journal3-BLOCK-START.img
#                  64 MiB without a table (sector 0 zero): an old exFAT of 4 KiB clusters from sector 2048 to the card's
#                  end holds OLD/O_01 .. O_45.BIN of about 1 MB each (exfat-fuse), and a new ext3 of 24 MiB of
#                  BLOCK-byte blocks (1024, 2048 or 4096) from sector START is made over the old bytes (mke2fs, its
#                  inode tables written at once) and written by the kernel's driver (NEW/N_01 .. N_12.BIN, two of them
#                  removed again), so that its journal holds logged copies of its superblock; the script checks that
#                  one lies in the journal, away from every place a superblock of the volume has
#
# and for each IMAGE:
#   IMAGE.written   the live files of its volumes: first sector of the volume, path, size and SHA-256, tab-separated
#   IMAGE.old       (journal3-*) the old exFAT's files, the same way
#   IMAGE.intact    (journal3-*) the old files whose bytes the card still holds and whose sectors all lie where the
#                   ext3 keeps no block in use (blkls of The Sleuth Kit), a path a line
#   src/IMAGE/      the bytes of every file written, by path
#
# Needs root, loop devices and FUSE, and the kernel's ext3 driver for the journal3 cards: without the driver (or
# where it will not mount), those cards are left out, and the tests that read them skip (under CI=true they fail).
# Under CI=true a missing piece fails the script; elsewhere it writes OUTDIR/UNAVAILABLE with the reason and exits 0,
# and the tests skip. A finished run leaves OUTDIR/STAMP with the script's checksum; a later run with the same
# checksum does nothing.
set -euo pipefail
export TZ=UTC LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH=1600000000 E2FSPROGS_FAKE_TIME=1600000000

source "$(dirname "$0")/fixture-common.sh"
fixture_start "${1:?usage: make-boot-copy-fixtures.sh <output folder>}"
fixture_needs mkfs.fat fsck.fat fusefat mkfs.exfat mount.exfat-fuse mke2fs losetup sfdisk fls icat istat blkls python3
fixture_needs_root "loop devices and FUSE mounts need root here"
fixture_needs_fuse loop
fixture_work qv-boot-copies
rm -rf "$out/src" "$out"/*.img "$out"/*.written "$out"/*.old "$out"/*.intact "$out/NO_EXT3"
export OUT=$out

die() {
    echo "make-boot-copy-fixtures: $1" >&2
    exit 1
}

# Lines of a list for files below src/CARD/: listed LIST SECTOR CARD PATH... (paths from src/CARD/).
listed() {
    python3 - "$@" <<'PY'
import hashlib, os, sys
lst, sector, card, paths = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
with open(lst, 'a') as f:
    for path in paths:
        data = open(os.path.join(os.environ['OUT'], 'src', card, path), 'rb').read()
        f.write('\t'.join([sector, path, str(len(data)), hashlib.sha256(data).hexdigest()]) + '\n')
PY
}

# A loop device over BYTES bytes of FILE from byte OFFSET on, in $loop: attach FILE OFFSET BYTES.
attach() {
    local i
    for i in 1 2 3 4 5 6 7 8 9 10; do
        loop=$(losetup -f --show -o "$2" --sizelimit "$3" "$1" 2>/dev/null) && return 0
        loop=""
        sleep 0.5
    done
    unavailable "no free loop device for $1"
}

# Writes the files (8.3 names, in the root or in folders of the root, the folders made in the order met) into the
# empty FAT32 volume file, each in the clusters behind the last one given, both FATs and the FSInfo sector kept:
# fat32_write VOLUME SOURCE PATH...
fat32_write() {
    python3 - "$@" <<'PY'
import os, struct, sys
vol, src, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
f = open(vol, 'r+b')
b = f.read(512)
bps, spc, reserved, nfats = struct.unpack_from('<HBHB', b, 11)
total = struct.unpack_from('<I', b, 32)[0]
fatsz = struct.unpack_from('<I', b, 36)[0]
root, fsinfo = struct.unpack_from('<IH', b, 44)
cs = bps * spc
data = (reserved + nfats * fatsz) * bps
count = (total - reserved - nfats * fatsz) // spc
fat = {}
nxt = [3]
def alloc(n):
    first = nxt[0]
    for c in range(first, first + n):
        fat[c] = c + 1 if c < first + n - 1 else 0x0FFFFFFF
    nxt[0] = first + n
    return first
def entry(name, attr, cluster, size):
    base, _, ext = name.partition('.') if name not in ('.', '..') else (name, '', '')
    raw = base.ljust(8).encode() + ext.ljust(3).encode()
    # 2024-03-03 10:00:00
    t, d = (10 << 11), ((2024 - 1980) << 9) | (3 << 5) | 3
    return struct.pack('<11sBBBHHHHHHHI', raw, attr, 0, 0, t, d, d, cluster >> 16, t, d, cluster & 0xFFFF, size)
dirs = {'': root}
entries = {root: []}
def write(cluster, payload):
    f.seek(data + (cluster - 2) * cs)
    f.write(payload)
for path in paths:
    parts = path.split('/')
    for i in range(1, len(parts)):
        folder = '/'.join(parts[:i])
        if folder not in dirs:
            c = alloc(1)
            parent = dirs['/'.join(parts[:i - 1])]
            dirs[folder] = c
            entries[c] = [entry('.', 0x10, c, 0), entry('..', 0x10, 0 if parent == root else parent, 0)]
            entries[parent].append(entry(parts[i - 1], 0x10, c, 0))
    payload = open(os.path.join(src, path), 'rb').read()
    c = alloc(-(-len(payload) // cs))
    write(c, payload)
    entries[dirs['/'.join(parts[:-1])]].append(entry(parts[-1], 0x20, c, len(payload)))
for c, e in entries.items():
    blob = b''.join(e)
    assert len(blob) <= cs
    write(c, blob.ljust(cs, b'\0'))
for k in range(nfats):
    for c, v in fat.items():
        f.seek((reserved + k * fatsz) * bps + 4 * c)
        f.write(struct.pack('<I', v))
f.seek(fsinfo * bps + 0x1E8)
f.write(struct.pack('<II', count - 1 - len(fat), nxt[0]))
PY
}

# ---- backup32-*.img, backup16-2048-2048.img, backup12-63-4096.img
# An MBR card whose one FAT volume (FORMAT: mkfs.fat's options) of SECTORS sectors from sector START holds the card's
# files, written through fusefat: fat_card NAME START SECTORS TYPE FORMAT.
fat_card() {
    local name=$1 start=$2 sectors=$3 type=$4 format=$5 img=$work/$1.img part=$work/part.img n
    local files=(ROOT_{01..12}.BIN DCIM/100CARD/IMG_{0001..0010}.JPG)
    rm -f "$part"
    truncate -s $((sectors * 512)) "$part"
    mkfs.fat $format -h "$start" -i 0x5156B00C --invariant "$part" $((sectors / 2)) > /dev/null 2>&1
    for n in {1..12}; do seeded "$out/src/$name/${files[n - 1]}" $((30000 + n * 700)) $((12900 + n)); done
    for n in {1..10}; do seeded "$out/src/$name/${files[n + 11]}" $((40000 + n * 900)) $((12920 + n)); done
    if [[ $format == *"-s 128"* ]]; then
        # fusefat does not write clusters of 64 KiB: the files go in one after the other, as a camera writes them.
        fat32_write "$part" "$out/src/$name" "${files[@]}"
    else
        fusefat -o rw+ "$part" "$mnt" > /dev/null 2>&1 || unavailable "fusefat could not mount $part"
        mounted=1
        mkdir -p "$mnt/DCIM/100CARD"
        for n in "${files[@]}"; do cp "$out/src/$name/$n" "$mnt/$n"; done
        unmount
    fi
    fsck.fat -n "$part" > /dev/null 2>&1 || die "$name: fsck.fat finds the volume damaged"
    truncate -s $(((start + sectors) * 512)) "$img"
    printf 'label: dos\nlabel-id: 0x5156B00C\nstart=%d, size=%d, type=%s\n' "$start" "$sectors" "$type" |
        sfdisk -q "$img"
    dd if="$part" of="$img" bs=512 seek="$start" conv=notrunc,sparse status=none
    rm -f "$part"
    : > "$img.written"
    listed "$img.written" "$start" "$name" "${files[@]}"
    if [[ $format == *"-F 32"* ]]; then
        cmp -s <(dd if="$img" bs=512 skip="$start" count=1 status=none) \
            <(dd if="$img" bs=512 skip=$((start + 6)) count=1 status=none) ||
            die "$name: sector 6 is not a copy of the first boot sector"
    fi
    # fls reads a FAT32 of 65,525 clusters or more (and every FAT12 and FAT16): the files it lists are those written.
    if fls -o "$start" "$img" > /dev/null 2>&1; then
        [[ $(fls -r -p -F -o "$start" "$img" | grep -vc $'\t\\$') == ${#files[@]} ]] ||
            die "$name: fls does not list the files written"
    fi
    mv "$img" "$img.written" "$out/"
}
for card in 2048:512 63:1024 8192:2048 63:4096 2048:8192 8192:16384 63:32768 2048:65536; do
    start=${card%:*} cluster=${card#*:}
    fat_card "backup32-$start-$cluster" "$start" 100000 c "-F 32 -s $((cluster / 512))"
done
fat_card backup16-2048-2048 2048 100000 6 "-F 16 -s 4"
fat_card backup12-63-4096 63 16000 1 "-F 12 -s 8"

# ---- journal3-*.img
# A card of 64 MiB without a table: an exFAT of 4 KiB clusters from sector 2048 to its end holding OLD/O_01 .. O_45.BIN,
# then an ext3 of 24 MiB of BLOCK-byte blocks from sector START made over it and written by the kernel's driver (a
# volume that a logged copy of its superblock would begin, a few blocks on, still ends on the card): journal3 BLOCK
# START.
journal3() {
    local block=$1 start=$2 name=journal3-$(($1 / 1024))k-$2 img part=$work/part.img n path
    img=$work/$name.img
    local olds=(OLD/O_{01..45}.BIN) news=(NEW/N_{01..12}.BIN)
    truncate -s 64M "$img"
    rm -f "$part"
    truncate -s $(((131072 - 2048) * 512)) "$part"
    mkfs.exfat -L OLDCARD -c 4096 "$part" > /dev/null
    attach "$part" 0 $(((131072 - 2048) * 512))
    mount.exfat-fuse "$loop" "$mnt" > /dev/null 2>&1 || unavailable "mount.exfat-fuse could not mount $part"
    mounted=1
    mkdir -p "$mnt/OLD"
    for n in {1..45}; do
        path=${olds[n - 1]}
        seeded "$out/src/$name/$path" $((1000000 + n * 1111)) $((13000 + n))
        cp "$out/src/$name/$path" "$mnt/$path"
    done
    unmount
    dd if="$part" of="$img" bs=512 seek=2048 conv=notrunc status=none
    rm -f "$part"
    # Where each old file lies (istat lists its sectors from the volume's first), before the ext3 is made.
    local inodes
    inodes=$(fls -r -p -o 2048 "$img" | awk -F'\t' '$2 ~ /^OLD\/O_/ { split($1, a, " "); sub(":", "", a[2]); print $2 "=" a[2] }')
    for n in $inodes; do
        echo "${n%%=*} $(istat -o 2048 "$img" "${n#*=}" | awk '/^Sectors:/ { s = 1; next } s { printf "%s ", $0 }')"
    done > "$work/sectors"
    attach "$img" $((start * 512)) $((24 << 20))
    mke2fs -q -F -t ext3 -b "$block" -U 3a1b2c3d-0000-4000-8000-0000000000$((block / 1024))3 \
        -E lazy_itable_init=0,lazy_journal_init=0 "$loop"
    if ! mount -t ext3 -o noinit_itable "$loop" "$mnt" 2> /dev/null; then
        unmount
        echo "the kernel's ext3 driver did not mount the volume" > "$out/NO_EXT3"
        [[ ${CI:-} == true ]] && die "$name: the kernel's ext3 driver did not mount the volume"
        return 0
    fi
    mounted=1
    mkdir -p "$mnt/NEW"
    for n in {1..12}; do
        path=${news[n - 1]}
        seeded "$out/src/$name/$path" $((150000 + n * 37000)) $((13100 + n))
        cp "$out/src/$name/$path" "$mnt/$path"
        sync -f "$mnt"
    done
    rm "$mnt/${news[3]}" "$mnt/${news[8]}"
    unset 'news[3]' 'news[8]'
    unmount
    : > "$img.written"
    : > "$img.old"
    listed "$img.written" "$start" "$name" "${news[@]}"
    listed "$img.old" 2048 "$name" "${olds[@]}"
    # The ext3's blocks in use, and the old files that lie wholly in its free blocks (or in front of it) with their
    # bytes.
    blkls -e -l -o "$start" "$img" | awk -F'|' '$1 ~ /^[0-9]+$/ && $2 == "a" { print $1 }' > "$work/used"
    python3 - "$img" "$start" "$block" "$work/sectors" "$work/used" "$img.intact" "$name" <<'PY'
import hashlib, os, sys
img, start, block, sectors, used, intact, card = sys.argv[1:8]
start, block = int(start), int(block)
inuse = set(int(x) for x in open(used).read().split())
data = open(img, 'rb')
with open(intact, 'w') as out:
    for line in open(sectors):
        path, *secs = line.split()
        want = open(os.path.join(os.environ['OUT'], 'src', card, path), 'rb').read()
        secs = [2048 + int(s) for s in secs]  # istat counts from the volume's first sector
        got = b''
        for s in secs:
            data.seek(s * 512)
            got += data.read(512)
        whole = got[:len(want)] == want
        free = all(s < start or (s - start) * 512 // block not in inuse for s in secs)
        if whole and free:
            out.write(path + '\n')
PY
    # A logged copy of the superblock: 0xEF53 and the volume's UUID at a 1 KiB step that is no place the volume keeps
    # a superblock of its own (byte 1024 and the start of each group).
    python3 - "$img" "$start" "$block" <<'PY' || die "$name: no copy of the superblock in the journal"
import sys
img, start, block = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
d = open(img, 'rb').read()
vol = start * 512
sb = d[vol + 1024:vol + 2048]
uuid = sb[0x68:0x78]
per_group = int.from_bytes(sb[32:36], 'little')
first = int.from_bytes(sb[20:24], 'little')
own = {vol + 1024} | {vol + (first + g * per_group) * block for g in range(1, 64)}
copies = [o for o in range(vol, len(d) - 1024, 1024)
          if d[o + 56:o + 58] == b'\x53\xef' and d[o + 0x68:o + 0x78] == uuid and o not in own]
sys.exit(0 if copies else 1)
PY
    mv "$img" "$img.written" "$img.old" "$img.intact" "$out/"
}
journal3 1024 30000
journal3 2048 40960
journal3 4096 24576

echo "$self_sum" > "$out/STAMP"
