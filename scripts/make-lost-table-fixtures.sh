#!/usr/bin/env bash
# Makes cards whose partition table is lost or odd, and cards formatted again over an older volume, in OUTDIR, for
# the tests that scan such a disk whole (mkfs.fat and mtools, fusefat, mke2fs, sgdisk and sfdisk, mkfs.exfat with
# exfat-fuse, mkntfs with ntfs-3g; the MBRs written by the script), at fixed times and ids, file contents from a
# seeded generator:
#
#   worn32.img     40 MiB: an MBR card whose FAT32 of 512-byte clusters at 1 MiB went through 14 sessions of
#                  document work through fusefat (files written, rewritten, appended to, renamed, moved and deleted;
#                  folders deleted and made again), so that its files are fragmented and its free clusters hold the
#                  folders and entries of earlier sessions
#   twin16.img     24 MiB: two FAT16 volumes, 1 KiB clusters at sector 2048 (DCIM/A1 with six pictures) and 512-byte
#                  clusters at sector 30720 (DCIM/B1 with six pictures) whose boot sector is zeroed; DCIM is the
#                  first folder of each (cluster 2). Sector 0 is zeroed: no table
#   three.img      40 MiB, no table: FAT12 of 32 KiB clusters at sector 63, FAT16 of 4 KiB clusters at 8 MiB, FAT16 of
#                  1 KiB clusters at 24 MiB whose boot sector is zeroed; DCIM/<n> with pictures in each, DCIM first
#   nested16.img   24 MiB, no table: a FAT16 of 2 KiB clusters from sector 2048 to the card's end given DOCS/ with three
#                  files dated 2020, then a FAT16 of 1 KiB clusters made inside its free clusters, sectors 16384 to
#                  40959, given DCIM/ with four pictures dated 2021 (mcopy -m): neither boot sector lies where the
#                  other's files are
#   gpt-old-1m.img, gpt-old-4m.img, gpt-old-8m.img
#                  48 MiB: a GPT card whose one partition (1 MiB, 40 MiB) held a FAT32 of 512-byte clusters with
#                  DCIM/100OLD/OLD_0001.JPG .. OLD_0040.JPG (271,000 to 280,000 bytes, written by mtools), formatted
#                  again by a camera that writes sector 0 alone: an MBR without an 0xEE entry whose one partition
#                  begins at 1, 4 or 8 MiB and runs to the card's end, holding FAT32 of 512-byte clusters (1 and 4 MiB)
#                  or FAT16 of 2 KiB clusters (8 MiB) with DCIM/100NEW/NEW_0001.JPG
#                  .. NEW_0010.JPG. The old GPT, its backup and (but at 1 MiB) the old boot sector stay
#   deep20.img     20 MiB, no table: a FAT16 of 2 KiB clusters given FILLER.BIN (1,100,000 bytes), OLD/ with 260
#                  empty folders and then DATA.BIN (100,000 bytes; its entry lies in OLD's fifth cluster) and
#                  OLD2/PIC.BIN (700,000 bytes), formatted again as FAT32 of 512-byte clusters and given 860 files of
#                  300 bytes in NEW/
#   overlap.img    76 MiB: an MBR of four partitions whose first entry runs 2,048 sectors into the second (the volume
#                  inside it ends where the second begins): FAT16 of 1 KiB clusters at sector 2048, FAT32 of 512-byte
#                  clusters at 18432, FAT12 of 4 KiB clusters at 92160, ext2 of 1 KiB blocks at 122880
#   again16.img    32 MiB, an MBR partition at 1 MiB: a FAT16 of 2 KiB clusters given FILLER.BIN and OLDA/, OLDA/SUB/
#                  and OLDB/ with two files each (2022), formatted again with the same geometry and given DCIM/100NEW
#                  with NEW_0001 .. NEW_0004.JPG, NEW_0002 deleted and NEW_0005 written into its hole and on behind
#                  NEW_0004 (2024); the old folders lie whole behind the new volume's clusters
#   clock-root.img, clock-dcim.img
#                  40 MiB: an MBR card whose FAT32 of 512-byte clusters at 1 MiB holds DCIM/100OLD/OLD_0001 ..
#                  OLD_0008.JPG dated 2031 (a camera's clock), ending before 4 MiB, given a new MBR and a FAT16 of 2 KiB
#                  clusters at 4 MiB with NEW_0001 .. NEW_0004.JPG dated 2024 in its root, or in DCIM/
#   clock-shared.img, clock-shared-boot.img, clock-shared-fat.img, clock-shared-root.img, clock-shared-dcim.img
#                  16 MiB: an MBR card whose FAT16 of 512-byte clusters at 1 MiB holds DCIM/100OLD/OLD_0001 ..
#                  OLD_0005.JPG (2031), given a new MBR and a FAT16 of 2 KiB clusters at 4 MiB with NEW_0001 ..
#                  NEW_0004.JPG in its root (in DCIM/ for -dcim; 2024). OLD_0004 begins where the new volume puts its
#                  cluster 2 (and -dcim), its boot sector (-boot), its first FAT (-fat) or its root region (-root); the
#                  rest of the new volume's structures lie in clusters the old volume left free
#   again32-4m.img, again32-63.img, again32-1k.img, again32-spc.img, again32-rsv.img, again32-rsv4.img,
#   again16to32.img
#                  64, 40 and 80 MiB: an MBR card whose volume from 4 MiB, sector 63 (again32-63, again32-rsv4) or
#                  1 MiB to its end (FAT32 of 512-byte clusters, of 1 KiB for again32-1k; FAT16 of 2 KiB clusters for
#                  again16to32) holds DCIM/100OLD/OLD_0001 .. OLD_0070.JPG (2023), formatted again as such a FAT32 with
#                  DCIM/100NEW/NEW_0001 .. NEW_0008.JPG (2024), NEW_0003 deleted; the first boot sector of
#                  again32-spc says 8 sectors per cluster, of again32-rsv 34 reserved sectors, of again32-rsv4 4, in
#                  front of its backup at sector 6 (their backups 1, 32 and 32)
#   fresh32.img, fresh32-63.img
#                  49 and 68 MiB: an MBR card whose FAT32 from sector 2048 (of 100,000 sectors, 512-byte clusters, its
#                  own serial number) or 63 (140,000 sectors, 1 KiB clusters) holds DCIM/100OLD/OLD_0001 ..
#                  OLD_0022.JPG (2023), formatted again at the same start as a FAT32 of 90,000 or 136,000 sectors whose
#                  root is empty, without a backup boot sector (its field 0): sectors 6 and 7 keep the old volume's
#                  backup boot sector and FSInfo copy
#   nested32.img   40 MiB: an MBR card whose old FAT32 of 512-byte clusters at 4 MiB holds DCIM/100OLD/P000 ..
#                  P008.JPG, inside a new FAT32 of 512-byte clusters at 1 MiB with DCIM/N000 .. N003.JPG in front of
#                  the old volume, W.BIN written over P003 .. P005 and deleted, and L.BIN over P008
#   fat-generations-first.img, fat-generations-middle.img, fat-generations-last.img
#                  40 MiB: a card through three generations of FAT volumes, each in an MBR partition of its time,
#                  the newest at the first (sector 63), the middle (2048) or the last start, so that their order on the
#                  card is not their age's: the oldest holds C/C_01 .. C_12.BIN, the middle one a folder in C_05 and
#                  DCIM/100B/B_01 .. B_08.JPG over C's files, the newest A/A_1 .. A_4.BIN and its boot sector or its
#                  folder A in a picture of the middle one, where the oldest keeps nothing (see fat_generations below)
#   the cards of two volumes of different kinds (under-exfat, under-ntfs, under-ext2, exfat-under-fat32,
#                  ext2-under-fat32, ext3-under-fat16, exfat63-under-fat16, ntfs-under-fat32, open-exfat,
#                  exfat-past-fat16, exfat-past-fat16-8m, fat16-past-fat16, camera-over-exfat, camera-over-exfat-8m,
#                  generations-ext2-fat32-exfat, generations-exfat-fat32-ext2, ext2-under-ntfs,
#                  ntfs-rebuilt-under-exfat, ntfs-rebuilt-open-exfat, fat32-over-exfat-folder): see
#                  scripts/lost-table-cross-kind.sh, which this script sources
#
# and for each IMAGE:
#   IMAGE.written   the live files of its volumes: first sector of the volume, path, size and SHA-256,
#                   tab-separated
#   IMAGE.old       (gpt-old-*, deep20, again16, clock-*, again32-*, again16to32, fresh32*, nested32, fat-generations-*,
#                   the cards of two kinds) the older volumes' files, the same way
#   IMAGE.deleted   (*-under-fat*, open-exfat) the deleted files of a volume, the same way
#   IMAGE.sfdisk    (overlap) the partitions sfdisk lists: first sector and sector count, a line each
#   src/IMAGE/      the bytes of every file written, by path
#
# Needs root, a loop device and FUSE (fusefat, exfat-fuse, ntfs-3g), mkfs.fat, mtools, mke2fs and debugfs,
# mkfs.exfat, mkntfs, sgdisk, sfdisk, The Sleuth Kit (mmls, fls, icat, blkls) and python3. Under CI=true a
# missing piece fails the script; elsewhere it writes OUTDIR/UNAVAILABLE with the reason and exits 0, and the tests
# skip. A finished run leaves OUTDIR/STAMP with the script's checksum; a later run with the same checksum does
# nothing.
set -euo pipefail
export TZ=UTC LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1600000000 E2FSPROGS_FAKE_TIME=1600000000

source "$(dirname "$0")/fixture-common.sh"
fixture_start "${1:?usage: make-lost-table-fixtures.sh <output folder>}" "$(dirname "$0")/lost-table-cross-kind.sh"
fixture_needs mkfs.fat mcopy mmd mdel mdir mshowfat fusefat mke2fs debugfs mkfs.exfat mount.exfat-fuse mkntfs ntfs-3g \
    losetup sgdisk sfdisk mmls fls icat blkls python3
fixture_needs_root "loop devices and FUSE mounts need root here"
fixture_needs_fuse loop
fixture_work qv-lost-tables
rm -rf "$out/src" "$out"/*.img "$out"/*.written "$out"/*.old "$out"/*.deleted "$out"/*.sfdisk

# Seeded bytes of files written to the card CARD, below src/CARD/ (one process for all: starting one is slow on a busy
# machine): data CARD PATH SIZE SEED [PATH SIZE SEED ...].
data() {
    python3 - "$@" <<'PY'
import os, random, sys
card, rest = sys.argv[1], sys.argv[2:]
for i in range(0, len(rest), 3):
    path, size, seed = rest[i], int(rest[i + 1]), int(rest[i + 2])
    file = os.path.join(os.environ['OUT'], 'src', card, path)
    os.makedirs(os.path.dirname(file), exist_ok=True)
    with open(file, 'wb') as f:
        f.write(random.Random(seed).randbytes(size))
PY
}
src() { echo "$out/src/$1/$2"; }
export OUT=$out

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

# Files of src/CARD/ (their bytes made before) written by mtools, in order, into the FAT volume at byte offset OFS of
# IMAGE (their folders made before), with the time of at when it runs them: mput CARD IMAGE OFS PATH...
mput() {
    local card=$1 image=$2 ofs=$3 path flags=()
    shift 3
    if [[ -n ${copy_time:-} ]]; then
        for path in "$@"; do touch -d "@$copy_time" "$(src "$card" "$path")"; done
        flags=(-m)
    fi
    for path in "$@"; do mcopy "${flags[@]}" -i "$image@@$ofs" "$(src "$card" "$path")" "::/$path"; done
}
# Files of seeded bytes written by mtools, in order, into the FAT volume at byte offset OFS of IMAGE and listed (their
# folders made before): copy_listed CARD IMAGE OFS LIST SECTOR PATH SIZE SEED [PATH SIZE SEED ...].
copy_listed() {
    local card=$1 image=$2 ofs=$3 list=$4 sector=$5 i
    shift 5
    data "$card" "$@"
    local paths=()
    for ((i = 1; i <= $#; i += 3)); do paths+=("${!i}"); done
    for path in "${paths[@]}"; do mcopy -i "$image@@$ofs" "$(src "$card" "$path")" "::/$path"; done
    listed "$list" "$sector" "$card" "${paths[@]}"
}

# Writes sector 0 of the image as an MBR: mbr IMAGE TYPE FIRST COUNT [TYPE FIRST COUNT ...] (sectors); the rest of
# the sector zero, so that a table written over an older one leaves none of it.
mbr() {
    python3 - "$@" <<'PY'
import struct, sys
img, rest = sys.argv[1], sys.argv[2:]
mbr = bytearray(512)
struct.pack_into('<I', mbr, 440, 0x51564354)
for i in range(0, len(rest), 3):
    kind, first, count = (int(x, 0) for x in rest[i:i + 3])
    struct.pack_into('<B3sB3sII', mbr, 446 + 16 * (i // 3), 0, b'\xfe\xff\xff', kind, b'\xfe\xff\xff', first, count)
mbr[510:512] = b'\x55\xaa'
with open(img, 'r+b') as f:
    f.write(mbr)
PY
}
# Zeroes sectors of the image: zero IMAGE SECTOR [COUNT].
zero() {
    dd if=/dev/zero of="$1" bs=512 seek="$2" count="${3:-1}" conv=notrunc status=none
}
# Copies the volume file into the image from the sector on: put IMAGE SECTOR FILE.
put() {
    dd if="$3" of="$1" bs=512 seek="$2" conv=notrunc status=none
}

# Writes sector 0 of the image as the MBR that sfdisk makes on a blank card of the image's size (one partition from
# FIRST to the card's end), so that a table written over an older one leaves none of it: sfdisk_mbr IMAGE ID FIRST TYPE.
sfdisk_mbr() {
    rm -f "$work/mbr.img"
    truncate -s "$(stat -c %s "$1")" "$work/mbr.img"
    printf 'label: dos\nlabel-id: %s\nstart=%d, type=%s\n' "$2" "$3" "$4" | sfdisk -q "$work/mbr.img"
    dd if="$work/mbr.img" of="$1" bs=512 count=1 conv=notrunc status=none
    rm -f "$work/mbr.img"
}
# Runs the command at the moment DATE (UTC): the entries mtools makes take that time (mmd from SOURCE_DATE_EPOCH,
# copy_listed's files from their own times, which it sets): at DATE COMMAND [ARGS...].
at() {
    local epoch
    epoch=$(date -d "$1" +%s)
    shift
    SOURCE_DATE_EPOCH=$epoch copy_time=$epoch "$@"
}
# The clusters of the files of the FAT volume at byte offset OFS of IMAGE, in chain order, one line each:
# clusters IMAGE OFS PATH...
clusters() {
    local img=$1 ofs=$2 line run c
    shift 2
    mshowfat -i "$img@@$ofs" "${@/#/::/}" | while read -r line; do
        local out=()
        for run in $(grep -o '<[0-9-]*>' <<< "$line"); do
            run=${run//[<>]/}
            for ((c = ${run%-*}; c <= ${run#*-}; c++)); do out+=("$c"); done
        done
        echo "${out[*]}"
    done
}
# The disk byte offsets of the FAT12/16 volume at byte offset OFS of IMAGE: its boot sector, FAT 1, FAT 2, root region
# and cluster 2, and its cluster size (FAT32: the root region is cluster 2): layout IMAGE OFS.
layout() {
    python3 - "$@" <<'PY'
import struct, sys
img, ofs = sys.argv[1], int(sys.argv[2])
with open(img, 'rb') as f:
    f.seek(ofs)
    b = f.read(512)
bps, spc, reserved, nfats, rootents = struct.unpack_from('<HBHBH', b, 11)
fatsz = (struct.unpack_from('<H', b, 22)[0] or struct.unpack_from('<I', b, 36)[0]) * bps
fat1 = ofs + reserved * bps
root = fat1 + nfats * fatsz
print(ofs, fat1, fat1 + fatsz, root, root + (rootents * 32 + bps - 1) // bps * bps, spc * bps)
PY
}
# Fails the script: die MESSAGE.
die() {
    echo "make-lost-table-fixtures: $1" >&2
    exit 1
}

# An exFAT volume of 4 KiB clusters made in the file, mounted at $mnt through a loop device: exfat_mount FILE LABEL.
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
# An NTFS volume of 4 KiB clusters made in the file, whose partition begins at SECTOR, mounted at $mnt: ntfs_mount
# FILE SECTOR LABEL.
ntfs_mount() {
    mkntfs -F -Q -T -c 4096 -p "$2" -H 255 -S 63 -L "$3" "$1" > /dev/null 2>&1
    ntfs-3g "$1" "$mnt" > /dev/null 2>&1 || unavailable "ntfs-3g could not mount $1"
    mounted=1
}

# ---- worn32.img
# Fourteen sessions through fusefat on the volume file, each mounted and unmounted on its own. The script keeps
# what each live file holds and lists that; at the end every live file is read back through the mount and compared.
img=$work/worn32.img
part=$work/part.img
truncate -s 40M "$img"
truncate -s $(((81920 - 2048) * 512)) "$part"
mkfs.fat -F 32 -s 1 -h 2048 --invariant "$part" > /dev/null
fusefat_mount() {
    fusefat -o rw+ "$part" "$mnt" > /dev/null 2>&1 || unavailable "fusefat could not mount $part"
    mounted=1
}
fusefat_unmount() {
    local i
    sync -f "$mnt"
    for i in 1 2 3 4 5 6 7 8 9 10; do
        umount "$mnt" 2>/dev/null && break
        sleep 0.5
    done
    mounted=0
}
for session in $(seq 1 14); do
    fusefat_mount
    python3 - "$mnt" "$out/src/worn32" "$session" <<'PY'
import os, random, shutil, sys
mnt, keep, session = sys.argv[1], sys.argv[2], int(sys.argv[3])
r = random.Random(9100 + session)
folders = ['DOCS', 'DOCS/2019', 'DOCS/2020', 'LETTERS', 'LETTERS/BANK', 'INVOICES', 'WORK', 'WORK/DRAFTS',
           'WORK/FINAL', 'WORK/OLD', 'NOTES', 'TRAVEL', 'TRAVEL/PLANS', 'SCANS', 'SCANS/TAX', 'MISC']
def mkdirs(path):
    # fusefat answers a folder that exists with EPERM, which makedirs does not take for one.
    if not os.path.isdir(path):
        mkdirs(os.path.dirname(path))
        os.mkdir(path)
def body(size, seed):
    return random.Random(seed).randbytes(size)
def live():
    out = []
    for folder, _, files in os.walk(mnt):
        out += [os.path.relpath(os.path.join(folder, f), mnt) for f in files]
    return sorted(out)
def write(path, data, mode='wb'):
    target = os.path.join(mnt, path)
    mkdirs(os.path.dirname(target))
    if mode == 'wb' and os.path.exists(target):
        # Saved again as an editor saves: into a new file, renamed over the old one (fusefat cannot truncate).
        temp = os.path.join(os.path.dirname(target), 'SAVE.TMP')
        with open(temp, 'wb') as f:
            f.write(data)
        os.rename(temp, target)
    else:
        with open(target, mode) as f:
            f.write(data)
    os.makedirs(os.path.dirname(os.path.join(keep, path)), exist_ok=True)
    with open(os.path.join(keep, path), mode) as f:
        f.write(data)
def remove(path):
    os.remove(os.path.join(mnt, path))
    os.remove(os.path.join(keep, path))
def move(a, b):
    mkdirs(os.path.dirname(os.path.join(mnt, b)))
    os.rename(os.path.join(mnt, a), os.path.join(mnt, b))
    os.makedirs(os.path.dirname(os.path.join(keep, b)), exist_ok=True)
    os.rename(os.path.join(keep, a), os.path.join(keep, b))
kinds = ['TXT', 'DOC', 'PDF', 'XLS', 'ODT']
for folder in folders if session == 1 else []:
    mkdirs(os.path.join(mnt, folder))
    os.makedirs(os.path.join(keep, folder), exist_ok=True)
# New documents.
for n in range(r.randrange(4, 8)):
    folder = r.choice(folders)
    size = 29576 if (session, n) == (3, 1) else r.choice([r.randrange(300, 3000), r.randrange(3000, 12000),
                                                           r.randrange(12000, 36000)])
    write(f'{folder}/S{session:02d}N{n}.{r.choice(kinds)}', body(size, session * 100 + n))
files = live()
# Rewritten with another size, appended to, deleted, renamed and moved.
for path in r.sample(files, min(3, len(files))):
    write(path, body(r.randrange(500, 20000), session * 100 + 50 + len(path)))
for path in r.sample(files, min(2, len(files))):
    write(path, body(r.randrange(1000, 6000), session * 100 + 70 + len(path)), 'ab')
files = live()
for path in r.sample(files, min(r.randrange(1, 4), len(files))):
    remove(path)
files = live()
if files:
    path = r.choice(files)
    move(path, os.path.join(os.path.dirname(path), 'R' + os.path.basename(path)[1:]))
    files = live()
    path = r.choice(files)
    move(path, r.choice(folders) + '/M' + os.path.basename(path)[1:])
# Every fourth session a folder is deleted with what it holds and made again.
if session % 4 == 0:
    folder = folders[(session // 4) * 3 % len(folders)]
    shutil.rmtree(os.path.join(mnt, folder))
    shutil.rmtree(os.path.join(keep, folder))
    mkdirs(os.path.join(mnt, folder))
    os.makedirs(os.path.join(keep, folder))
    for n in range(2):
        write(f'{folder}/S{session:02d}F{n}.TXT', body(r.randrange(1000, 12000), session * 100 + 90 + n))
PY
    fusefat_unmount
done
# Every live file read back through the mount holds what the script kept.
fusefat_mount
python3 - "$mnt" "$out/src/worn32" <<'PY'
import os, sys
mnt, keep = sys.argv[1], sys.argv[2]
def tree(top):
    out = {}
    for folder, _, files in os.walk(top):
        for f in files:
            p = os.path.join(folder, f)
            out[os.path.relpath(p, top)] = open(p, 'rb').read()
    return out
a, b = tree(mnt), tree(keep)
if a != b:
    sys.exit('the files read back through fusefat are not the ones written: ' + repr(sorted(set(a) ^ set(b))))
PY
fusefat_unmount
# fusefat may leave a folder with a later cluster that holds nothing of it (a cluster of zeros the table chains to it,
# seen on such runs whose sessions differ); the first folder the root lists is given one such, at the first free cluster,
# so that one folder of the card disagrees with its FAT whatever the sessions did.
python3 - "$part" <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    b = f.read(512)
    bps, spc, reserved, nfats = struct.unpack_from('<HBHB', b, 11)
    fatsz = struct.unpack_from('<I', b, 36)[0] * bps
    root = struct.unpack_from('<I', b, 44)[0]
    fat0, cs = reserved * bps, spc * bps
    data = fat0 + nfats * fatsz
    f.seek(fat0)
    fat = f.read(fatsz)
    entry = lambda c: struct.unpack_from('<I', fat, 4 * c)[0] & 0x0FFFFFFF
    f.seek(data + (root - 2) * cs)
    entries = f.read(cs)
    # The first folder entry of the root (fusefat gives each a long name and a short name of its own).
    docs = next(struct.unpack_from('<H', entries, i + 26)[0] | struct.unpack_from('<H', entries, i + 20)[0] << 16
                for i in range(0, cs, 32) if entries[i] not in (0, 0xE5) and entries[i + 11] & 0x3F == 0x10)
    last = docs
    while entry(last) < 0x0FFFFFF8:
        last = entry(last)
    free = next(c for c in range(2, fatsz // 4) if entry(c) == 0)
    for copy in range(nfats):
        f.seek(fat0 + copy * fatsz + 4 * last)
        f.write(struct.pack('<I', free))
        f.seek(fat0 + copy * fatsz + 4 * free)
        f.write(struct.pack('<I', 0x0FFFFFFF))
    f.seek(data + (free - 2) * cs)
    f.write(bytes(cs))
PY
put "$img" 2048 "$part"
mbr "$img" 0x0C 2048 $((81920 - 2048))
: > "$img.written"
listed "$img.written" 2048 worn32 $(cd "$out/src/worn32" && find . -type f | sed 's|^\./||' | sort)
rm -f "$part"
mv "$img" "$img.written" "$out/"

# ---- twin16.img
img=$work/twin16.img
truncate -s 24M "$img"
: > "$img.written"
mkfs.fat -F 16 -s 2 --invariant --offset 2048 "$img" $(((30720 - 2048) / 2)) > /dev/null
mmd -i "$img@@$((2048 * 512))" ::/DCIM ::/DCIM/A1
copy_listed twin16 "$img" $((2048 * 512)) "$img.written" 2048 \
    $(for n in 1 2 3 4 5 6; do echo "DCIM/A1/A_000$n.JPG $((60000 + n * 23000)) $((9200 + n))"; done)
mkfs.fat -F 16 -s 1 --invariant --offset 30720 "$img" $(((49152 - 30720) / 2)) > /dev/null
mmd -i "$img@@$((30720 * 512))" ::/DCIM ::/DCIM/B1
copy_listed twin16 "$img" $((30720 * 512)) "$img.written" 30720 \
    $(for n in 1 2 3 4 5 6; do echo "DCIM/B1/B_000$n.JPG $((50000 + n * 19000)) $((9210 + n))"; done)
zero "$img" 30720
zero "$img" 0
mv "$img" "$img.written" "$out/"

# ---- three.img
img=$work/three.img
truncate -s 40M "$img"
: > "$img.written"
three() {  # three FIRST-SECTOR SECTORS FORMAT NUMBER SEED
    mkfs.fat $3 --invariant --offset "$1" "$img" $(($2 / 2)) > /dev/null
    mmd -i "$img@@$(($1 * 512))" ::/DCIM "::/DCIM/V$4"
    copy_listed three "$img" $(($1 * 512)) "$img.written" "$1" \
        $(for n in 1 2 3 4 5; do echo "DCIM/V$4/V$4_000$n.JPG $((40000 + n * 31000 + $4 * 7000)) $(($5 + n))"; done)
}
three 63 $((16384 - 63)) "-F 12 -s 64" 1 9300
three 16384 32768 "-F 16 -s 8" 2 9310
three 49152 32768 "-F 16 -s 2" 3 9320
zero "$img" 49152
mv "$img" "$img.written" "$out/"

# ---- nested16.img
img=$work/nested16.img
truncate -s 24M "$img"
mkfs.fat -F 16 -s 4 --invariant --offset 2048 "$img" $(((49152 - 2048) / 2)) > /dev/null
data nested16 DOCS/A_1.BIN 30000 9331 DOCS/A_2.BIN 45000 9332 DOCS/A_3.BIN 60000 9333 \
    DCIM/B_1.JPG 70000 9341 DCIM/B_2.JPG 90000 9342 DCIM/B_3.JPG 110000 9343 DCIM/B_4.JPG 130000 9344
touch -d "2020-03-01 10:00:00" "$out"/src/nested16/DOCS/*
touch -d "2021-06-01 10:00:00" "$out"/src/nested16/DCIM/*
mmd -i "$img@@$((2048 * 512))" ::/DOCS
for f in A_1 A_2 A_3; do mcopy -m -i "$img@@$((2048 * 512))" "$(src nested16 DOCS/$f.BIN)" "::/DOCS/$f.BIN"; done
mkfs.fat -F 16 -s 2 --invariant --offset 16384 "$img" $(((40960 - 16384) / 2)) > /dev/null
mmd -i "$img@@$((16384 * 512))" ::/DCIM
for f in B_1 B_2 B_3 B_4; do mcopy -m -i "$img@@$((16384 * 512))" "$(src nested16 DCIM/$f.JPG)" "::/DCIM/$f.JPG"; done
: > "$img.written"
listed "$img.written" 2048 nested16 DOCS/A_1.BIN DOCS/A_2.BIN DOCS/A_3.BIN
listed "$img.written" 16384 nested16 DCIM/B_1.JPG DCIM/B_2.JPG DCIM/B_3.JPG DCIM/B_4.JPG
mv "$img" "$img.written" "$out/"

# ---- gpt-old-1m.img, gpt-old-4m.img, gpt-old-8m.img
# gpt_old NAME START FORMAT: the old GPT card, then the new MBR (made by sfdisk on a blank card, copied into sector 0
# alone) and the new volume from START to the card's end.
gpt_old() {
    local name=$1 start=$2 format=$3 img=$work/$1.img n
    truncate -s 48M "$img"
    sgdisk -U 5156C3D0-1A2B-4C3D-8E4F-506172746941 -n 1:2048:83967 -t 1:0700 \
        -u 1:5156C3D0-1A2B-4C3D-8E4F-506172746942 "$img" > /dev/null
    mkfs.fat -F 32 -s 1 --invariant --offset 2048 "$img" $((81920 / 2)) > /dev/null
    mmd -i "$img@@1M" ::/DCIM ::/DCIM/100OLD
    : > "$img.old"
    copy_listed "$name" "$img" $((1 << 20)) "$img.old" 2048 \
        $(for n in $(seq -w 1 40); do echo "DCIM/100OLD/OLD_00$n.JPG $((271000 + 10#$n * 223)) $((9400 + 10#$n))"; done)
    truncate -s 48M "$work/mbr.img"
    printf 'label: dos\nlabel-id: 0x51564345\nstart=%d, type=%s\n' "$start" "$( [[ $format == *"-F 16"* ]] && echo 6 || echo c)" |
        sfdisk -q "$work/mbr.img"
    dd if="$work/mbr.img" of="$img" bs=512 count=1 conv=notrunc status=none
    rm -f "$work/mbr.img"
    mkfs.fat $format --invariant --offset "$start" "$img" $(((98304 - start) / 2)) > /dev/null 2>&1
    mmd -i "$img@@$((start * 512))" ::/DCIM ::/DCIM/100NEW
    : > "$img.written"
    copy_listed "$name" "$img" $((start * 512)) "$img.written" "$start" \
        $(for n in $(seq -w 1 10); do echo "DCIM/100NEW/NEW_00$n.JPG $((180000 + 10#$n * 4100)) $((9500 + 10#$n))"; done)
    mv "$img" "$img.old" "$img.written" "$out/"
}
gpt_old gpt-old-1m 2048 "-F 32 -s 1"
gpt_old gpt-old-4m 8192 "-F 32 -s 1"
gpt_old gpt-old-8m 16384 "-F 16 -s 4"

# ---- deep20.img
img=$work/deep20.img
mkfs.fat -C -F 16 -s 4 --invariant "$img" 20480 > /dev/null
: > "$img.old"
data deep20 FILLER.BIN 1100000 9601 OLD/DATA.BIN 100000 9602 OLD2/PIC.BIN 700000 9603
mcopy -i "$img" "$(src deep20 FILLER.BIN)" ::/FILLER.BIN
mmd -i "$img" ::/OLD $(for i in $(seq -w 1 260); do echo "::/OLD/S$i"; done)
mcopy -i "$img" "$(src deep20 OLD/DATA.BIN)" ::/OLD/DATA.BIN
mmd -i "$img" ::/OLD2
mcopy -i "$img" "$(src deep20 OLD2/PIC.BIN)" ::/OLD2/PIC.BIN
listed "$img.old" 0 deep20 FILLER.BIN OLD/DATA.BIN OLD2/PIC.BIN
# The new volume has fewer clusters than a FAT16 may have, which mtools cannot write: its files are written into a
# FAT32 of the same cluster size and more clusters and moved over (small_fat32).
mkfs.fat -F 32 -s 1 --invariant "$img" > /dev/null 2>&1
big=$work/deep20-new.img
mkfs.fat -C -F 32 -s 1 --invariant "$big" 40960 > /dev/null
mmd -i "$big" ::/NEW
rm -rf "$work/new"
mkdir -p "$work/new"
data deep20 NEW/N.TXT 300 9604
python3 -c '
import shutil, sys
for i in range(1, 861):
    shutil.copyfile(sys.argv[1], f"{sys.argv[2]}/N{i}.TXT")' "$(src deep20 NEW/N.TXT)" "$work/new"
mcopy -i "$big" "$work"/new/* ::/NEW/
small_fat32 "$big" "$img"
rm -rf "$big" "$work/new"
: > "$img.written"
sum=$(sha256sum < "$(src deep20 NEW/N.TXT)" | cut -d' ' -f1)
for i in $(seq 1 860); do printf '0\tNEW/N%d.TXT\t300\t%s\n' "$i" "$sum"; done >> "$img.written"
mv "$img" "$img.old" "$img.written" "$out/"

# ---- overlap.img
img=$work/overlap.img
truncate -s 76M "$img"
: > "$img.written"
mbr "$img" 0x06 2048 18432 0x0C 18432 73728 0x01 92160 30720 0x83 122880 32768
mkfs.fat -F 16 -s 2 --invariant --offset 2048 "$img" 8192 > /dev/null
mkfs.fat -F 32 -s 1 --invariant --offset 18432 "$img" $((73728 / 2)) > /dev/null
mkfs.fat -F 12 -s 8 --invariant --offset 92160 "$img" $((30720 / 2)) > /dev/null
for at in 2048:F16 18432:F32 92160:F12; do
    sector=${at%%:*}
    mmd -i "$img@@$((sector * 512))" ::/DOCS
    copy_listed overlap "$img" $((sector * 512)) "$img.written" "$sector" \
        $(for n in 1 2 3; do echo "DOCS/${at#*:}_$n.BIN $((30000 + n * 17000)) $((9700 + sector % 97 + n))"; done)
done
rm -rf "$work/tree"
mkdir -p "$work/tree/home"
data overlap $(for n in 1 2 3; do echo "home/X_$n.BIN $((20000 + n * 9000)) $((9800 + n))"; done)
cp "$out"/src/overlap/home/*.BIN "$work/tree/home/"
listed "$img.written" 122880 overlap home/X_1.BIN home/X_2.BIN home/X_3.BIN
mke2fs -q -F -t ext2 -b 1024 -U 6d7c0e52-8a43-4c1e-9d0b-1f2a3b4c5d71 \
    -E hash_seed=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f7,root_owner=0:0 -d "$work/tree" "$work/ext2.img" 16384 > /dev/null
put "$img" 122880 "$work/ext2.img"
rm -rf "$work/tree" "$work/ext2.img"
sfdisk --json "$img" 2>/dev/null | python3 -c '
import json, sys
for p in json.load(sys.stdin)["partitiontable"]["partitions"]:
    print(p["start"], p["size"])' > "$img.sfdisk"
[[ $(wc -l < "$img.sfdisk") == 4 ]] || unavailable "sfdisk does not list the four partitions of $img"
for start in 2048 18432 92160 122880; do
    mmls "$img" | awk -v s="$start" '$3 + 0 == s { found = 1 } END { exit !found }' ||
        unavailable "mmls does not list a partition at $start of $img"
done
mv "$img" "$img.written" "$img.sfdisk" "$out/"

# ---- again16.img
# The card formatted again with the same geometry: the old volume's folders lie behind the new volume's files, whole.
img=$work/again16.img
vol=$((2048 * 512))
truncate -s 32M "$img"
sfdisk_mbr "$img" 0x51564346 2048 6
mkfs.fat -F 16 -s 4 --invariant --offset 2048 "$img" $(((65536 - 2048) / 2)) > /dev/null
old=(OLDA/A_1.BIN OLDA/A_2.BIN OLDA/SUB/S_1.BIN OLDA/SUB/S_2.BIN OLDB/B_1.BIN OLDB/B_2.BIN)
new=(DCIM/100NEW/NEW_0001.JPG DCIM/100NEW/NEW_0003.JPG DCIM/100NEW/NEW_0004.JPG DCIM/100NEW/NEW_0005.JPG)
data again16 FILLER.BIN 1000000 9901 \
    "${old[0]}" 40000 9902 "${old[1]}" 25000 9903 "${old[2]}" 30000 9904 "${old[3]}" 20000 9905 "${old[4]}" 50000 9906 \
    "${old[5]}" 35000 9907 $(for n in 1 2 3 4; do echo "DCIM/100NEW/NEW_000$n.JPG $((90000 + n * 20000)) $((9910 + n))"; done) \
    DCIM/100NEW/NEW_0005.JPG 210000 9915
at "2022-05-10 09:00:00" mput again16 "$img" $vol FILLER.BIN
at "2022-05-10 09:00:00" mmd -i "$img@@$vol" ::/OLDA ::/OLDA/SUB ::/OLDB
at "2022-05-10 09:00:00" mput again16 "$img" $vol "${old[@]}"
oldfirst=$(clusters "$img" $vol OLDA | cut -d' ' -f1)
mkfs.fat -F 16 -s 4 --invariant --offset 2048 "$img" $(((65536 - 2048) / 2)) > /dev/null
at "2024-07-01 12:00:00" mmd -i "$img@@$vol" ::/DCIM ::/DCIM/100NEW
at "2024-07-01 12:00:00" mput again16 "$img" $vol DCIM/100NEW/NEW_000{1,2,3,4}.JPG
mdel -i "$img@@$vol" ::/DCIM/100NEW/NEW_0002.JPG
# Into the hole NEW_0002 left and on behind NEW_0004.
at "2024-07-01 12:30:00" mput again16 "$img" $vol DCIM/100NEW/NEW_0005.JPG
read -r -a frag <<< "$(clusters "$img" $vol DCIM/100NEW/NEW_0005.JPG)"
((frag[-1] - frag[0] + 1 > ${#frag[@]})) || die "again16: NEW_0005.JPG is not fragmented"
for c in $(clusters "$img" $vol DCIM DCIM/100NEW "${new[@]}"); do
    ((c < oldfirst)) || die "again16: the new volume's cluster $c lies over the old folders (from cluster $oldfirst)"
done
: > "$img.old"
: > "$img.written"
listed "$img.old" 2048 again16 "${old[@]}"
listed "$img.written" 2048 again16 "${new[@]}"
mv "$img" "$img.old" "$img.written" "$out/"

# ---- clock-root.img, clock-dcim.img
# The card NAME ($work/NAME.img) given a new MBR and a FAT16 of 2 KiB clusters from 4 MiB to its end, its files news
# (the caller's, of src/NAME/) written in 2024 into its root, or into FOLDER; the lists of the caller's olds (the old
# volume's at 1 MiB) and of news; the card moved out: renew NAME MBR-ID [FOLDER].
renew() {
    local name=$1 img=$work/$1.img folder=${3:-} new=$((8192 * 512))
    sfdisk_mbr "$img" "$2" 8192 6
    mkfs.fat -F 16 -s 4 --invariant --offset 8192 "$img" $((($(stat -c %s "$img") / 512 - 8192) / 2)) > /dev/null
    if [[ -n $folder ]]; then at "2024-07-01 12:00:00" mmd -i "$img@@$new" "::/$folder"; fi
    at "2024-07-01 12:00:00" mput "$name" "$img" $new "${news[@]}"
    : > "$img.old"
    : > "$img.written"
    listed "$img.old" 2048 "$name" "${olds[@]}"
    listed "$img.written" 8192 "$name" "${news[@]}"
    mv "$img" "$img.old" "$img.written" "$out/"
}
# clock NAME [FOLDER]: the old FAT32 card at 1 MiB, a camera's clock at 2031, whose pictures end before 4 MiB; a new
# MBR and a FAT16 at 4 MiB dated 2024, its four files in its root, or in FOLDER.
clock() {
    local name=$1 folder=${2:-} img=$work/$1.img old=$((2048 * 512)) new=$((8192 * 512)) n data cs
    local olds=(DCIM/100OLD/OLD_000{1..8}.JPG) news=(${2:+$2/}NEW_000{1..4}.JPG)
    data "$name" $(for n in {1..8}; do echo "${olds[n - 1]} $((180000 + n * 3100)) $((9920 + n))"; done) \
        $(for n in {1..4}; do echo "${news[n - 1]} $((120000 + n * 7000)) $((9930 + n))"; done)
    truncate -s 40M "$img"
    sfdisk_mbr "$img" 0x51564347 2048 c
    mkfs.fat -F 32 -s 1 --invariant --offset 2048 "$img" $(((81920 - 2048) / 2)) > /dev/null
    at "2031-03-03 08:00:00" mmd -i "$img@@$old" ::/DCIM ::/DCIM/100OLD
    at "2031-03-03 08:00:00" mput "$name" "$img" $old "${olds[@]}"
    read -r _ _ _ _ data cs <<< "$(layout "$img" $old)"
    for n in $(clusters "$img" $old "${olds[7]}"); do
        ((data + (n - 1) * cs <= new)) || die "$name: the old pictures reach the new volume"
    done
    renew "$name" 0x51564348 "$folder"
}
clock clock-root
clock clock-dcim DCIM

# ---- clock-shared.img, clock-shared-boot.img, clock-shared-fat.img, clock-shared-root.img, clock-shared-dcim.img
# shared NAME AT BYTES GAP [FOLDER]: an old FAT16 of 512-byte clusters at 1 MiB (2031) whose picture OLD_0004 (BYTES)
# begins where the new FAT16 at 4 MiB (2024) puts its structure AT (boot, fat1, root, data: its boot sector, its first
# FAT, its root region, its cluster 2), then GAP bytes of a file deleted before, then OLD_0005; in front of AT the old
# volume's clusters are free, so that nothing else of the new volume lies in an old file. The new volume's four files
# lie in its root, or in FOLDER.
shared() {
    local name=$1 spot=$2 bytes=$3 gap=$4 folder=${5:-} img=$work/$1.img old=$((2048 * 512)) new=$((8192 * 512))
    local boot fat1 root data cs last first n
    local olds=(DCIM/100OLD/OLD_000{1..5}.JPG) news=(${5:+$5/}NEW_000{1..4}.JPG)
    truncate -s 16M "$img" "$work/probe.img"
    mkfs.fat -F 16 -s 4 --invariant --offset 8192 "$work/probe.img" $(((32768 - 8192) / 2)) > /dev/null
    read -r boot fat1 _ root data _ <<< "$(layout "$work/probe.img" $new)"
    rm -f "$work/probe.img"
    spot=${!spot}
    sfdisk_mbr "$img" 0x51564349 2048 6
    mkfs.fat -F 16 -s 1 --invariant --offset 2048 "$img" $(((32768 - 2048) / 2)) > /dev/null
    at "2031-03-03 08:00:00" mmd -i "$img@@$old" ::/DCIM ::/DCIM/100OLD
    data "$name" $(for n in 1 2 3; do echo "${olds[n - 1]} $((200000 + n * 1100)) $((9940 + n))"; done) \
        "${olds[3]}" "$bytes" 9945 "${olds[4]}" 150000 9947 \
        $(for n in {1..4}; do echo "${news[n - 1]} $((60000 + n * 900)) $((9950 + n))"; done)
    at "2031-03-03 08:00:00" mput "$name" "$img" $old "${olds[@]:0:3}"
    read -r _ _ _ _ data cs <<< "$(layout "$img" $old)"
    last=$(clusters "$img" $old "${olds[2]}")
    head -c $((spot - (data + (${last##* } - 1) * cs))) /dev/zero > "$work/HOLE.TMP"
    head -c "$gap" /dev/zero > "$work/GAP.TMP"
    at "2031-03-03 08:00:00" mcopy -i "$img@@$old" "$work/HOLE.TMP" ::/DCIM/100OLD/HOLE.TMP
    at "2031-03-03 08:00:00" mput "$name" "$img" $old "${olds[3]}"
    if ((gap > 0)); then at "2031-03-03 08:00:00" mcopy -i "$img@@$old" "$work/GAP.TMP" ::/DCIM/100OLD/GAP.TMP; fi
    at "2031-03-03 08:00:00" mput "$name" "$img" $old "${olds[4]}"
    mdel -i "$img@@$old" ::/DCIM/100OLD/HOLE.TMP
    if ((gap > 0)); then mdel -i "$img@@$old" ::/DCIM/100OLD/GAP.TMP; fi
    first=$(clusters "$img" $old "${olds[3]}" | cut -d' ' -f1)
    ((data + (first - 2) * cs == spot)) || die "$name: OLD_0004.JPG does not begin where the new volume's $2 lies"
    rm -f "$work/HOLE.TMP" "$work/GAP.TMP"
    renew "$name" 0x5156434A "$folder"
}
shared clock-shared data 150000 0
shared clock-shared-boot boot 1024 400000
shared clock-shared-fat fat1 1024 400000
shared clock-shared-root root 150000 0
shared clock-shared-dcim data 150000 0 DCIM

# ---- again32-4m.img, again32-63.img, again32-1k.img, again32-spc.img, again32-rsv.img, again16to32.img
# A card of MIB MiB formatted again by a camera: an MBR partition from START to the card's end given OLD_0001 ..
# OLD_0070.JPG (2023) in DCIM/100OLD (whose later clusters the new files leave), formatted again with FORMAT2 (its own
# type and cluster size, else the same one) and given NEW_0001 .. NEW_0008.JPG (2024) in DCIM/100NEW, NEW_0003 deleted;
# with AT:VALUE, the byte AT of the new volume's first boot sector is set to VALUE (its backup keeps the right one):
# reformat NAME MIB START FORMAT TYPE [FORMAT2 TYPE2 [AT:VALUE]].
reformat() {
    local name=$1 sectors=$(($2 * 2048)) start=$3 format=$4 img=$work/$1.img vol=$(($3 * 512)) n
    local olds=(DCIM/100OLD/OLD_{0001..0070}.JPG) news=(DCIM/100NEW/NEW_000{1..8}.JPG)
    shift
    truncate -s $((sectors * 512)) "$img"
    sfdisk_mbr "$img" 0x5156434B "$start" "$4"
    mkfs.fat $format --invariant --offset "$start" "$img" $(((sectors - start) / 2)) > /dev/null 2>&1
    data "$name" $(for n in {1..70}; do echo "${olds[n - 1]} $((20000 + n * 500)) $((9960 + n))"; done) \
        $(for n in {1..8}; do echo "${news[n - 1]} $((61000 + n * 1900)) $((9980 + n))"; done)
    at "2023-02-02 10:00:00" mmd -i "$img@@$vol" ::/DCIM ::/DCIM/100OLD
    at "2023-02-02 10:00:00" mput "$name" "$img" $vol "${olds[@]}"
    if [[ -n ${5:-} ]]; then
        sfdisk_mbr "$img" 0x5156434C "$start" "$6"
        format=$5
    fi
    mkfs.fat $format --invariant --offset "$start" "$img" $(((sectors - start) / 2)) > /dev/null 2>&1
    at "2024-08-08 10:00:00" mmd -i "$img@@$vol" ::/DCIM ::/DCIM/100NEW
    at "2024-08-08 10:00:00" mput "$name" "$img" $vol "${news[@]}"
    mdel -i "$img@@$vol" "::/${news[2]}"
    unset 'news[2]'
    if [[ -n ${7:-} ]]; then
        printf "\\x$(printf %02x "${7#*:}")" | dd of="$img" bs=1 seek=$((vol + ${7%%:*})) conv=notrunc status=none
    fi
    : > "$img.old"
    : > "$img.written"
    listed "$img.old" "$start" "$name" "${olds[@]}"
    listed "$img.written" "$start" "$name" "${news[@]}"
    mv "$img" "$img.old" "$img.written" "$out/"
}
reformat again32-4m 64 8192 "-F 32 -s 1" c
reformat again32-63 40 63 "-F 32 -s 1" c
reformat again32-1k 80 2048 "-F 32 -s 2" c
reformat again32-spc 40 2048 "-F 32 -s 1" c "" "" 13:8
reformat again32-rsv 40 2048 "-F 32 -s 1" c "" "" 14:34
reformat again32-rsv4 40 63 "-F 32 -s 1" c "" "" 14:4
reformat again16to32 40 2048 "-F 16 -s 4" 6 "-F 32 -s 1" c

# ---- fresh32.img, fresh32-63.img
# An MBR card whose FAT32 from START (OLD sectors, SPC sectors a cluster) holds DCIM/100OLD/OLD_0001 .. OLD_0022.JPG
# (2023), formatted again at START as a smaller FAT32 (NEW sectors) by a format that writes no backup boot sector (its
# backup field 0) and leaves the reserved sectors it does not use as they were: sectors 6 and 7 still hold the old
# volume's backup boot sector and FSInfo copy. The new volume's root is empty. With SERIAL, the old volume's serial
# number (else both have the invariant one): fresh NAME START OLD NEW SPC [SERIAL].
fresh() {
    local name=$1 start=$2 old=$3 new=$4 spc=$5 serial=${6:-} img=$work/$1.img vol=$(($2 * 512)) n
    local olds=(DCIM/100OLD/OLD_{0001..0022}.JPG)
    truncate -s $(((start + old) * 512)) "$img"
    sfdisk_mbr "$img" 0x5156434E "$start" c
    mkfs.fat -F 32 -s "$spc" --invariant --offset "$start" "$img" $((old / 2)) > /dev/null 2>&1
    if [[ -n $serial ]]; then
        for n in 0 6; do
            printf "$(printf '\\x%02x' $((serial & 255)) $((serial >> 8 & 255)) $((serial >> 16 & 255)) $((serial >> 24)))" |
                dd of="$img" bs=1 seek=$((vol + n * 512 + 0x43)) conv=notrunc status=none
        done
    fi
    data "$name" $(for n in {1..22}; do echo "${olds[n - 1]} $((30000 + n * 700)) $((10040 + n))"; done)
    at "2023-05-05 10:00:00" mmd -i "$img@@$vol" ::/DCIM ::/DCIM/100OLD
    at "2023-05-05 10:00:00" mput "$name" "$img" $vol "${olds[@]}"
    dd if="$img" of="$work/sectors6-7" bs=512 skip=$((start + 6)) count=2 status=none
    mkfs.fat -F 32 -s "$spc" -b 0 --invariant --offset "$start" "$img" $((new / 2)) > /dev/null 2>&1
    put "$img" $((start + 6)) "$work/sectors6-7"
    rm -f "$work/sectors6-7"
    (($(od -An -tu2 -j $((vol + 0x32)) -N2 "$img") == 0)) || die "$name: the new volume names a backup boot sector"
    (($(od -An -tu4 -j $((vol + 6 * 512 + 0x20)) -N4 "$img") == old)) ||
        die "$name: sector 6 is not the old volume's backup boot sector"
    [[ -z $(fls -r -u -o "$start" "$img" | grep -v $'\t\\$') ]] || die "$name: fls lists files in the new volume"
    : > "$img.old"
    : > "$img.written"
    listed "$img.old" "$start" "$name" "${olds[@]}"
    mv "$img" "$img.old" "$img.written" "$out/"
}
fresh fresh32 2048 100000 90000 1 0x0DD5E121
fresh fresh32-63 63 140000 136000 2

# ---- nested32.img
# An old FAT32 of 512-byte clusters at 4 MiB (DCIM/100OLD/P000 .. P008.JPG, 2023) inside a new FAT32 of 512-byte
# clusters made at 1 MiB to the card's end (40 MiB; 2024), whose structures lie in front of 4 MiB: the new volume gives
# N000 .. N003.JPG clusters in front of the old volume, W.BIN the clusters of P003 .. P005 (then deleted) and L.BIN
# (live) the clusters of P008 (its next-free cluster set where each is to begin). No structure of either lies in a
# cluster the other's FAT gives to a file.
img=$work/nested32.img
truncate -s 40M "$img"
sfdisk_mbr "$img" 0x5156434D 2048 c
mkfs.fat -F 32 -s 1 --invariant --offset 8192 "$img" $(((81920 - 8192) / 2)) > /dev/null 2>&1
olds=(DCIM/100OLD/P00{0..8}.JPG)
news=(DCIM/N00{0..3}.JPG L.BIN)
data nested32 $(for n in {0..8}; do echo "${olds[n]} $((41000 + n * 2300)) $((10000 + n))"; done) \
    $(for n in {0..3}; do echo "${news[n]} $((33000 + n * 2100)) $((10020 + n))"; done) L.BIN 40000 10030
at "2023-03-03 09:00:00" mmd -i "$img@@$((8192 * 512))" ::/DCIM ::/DCIM/100OLD
at "2023-03-03 09:00:00" mput nested32 "$img" $((8192 * 512)) "${olds[@]}"
read -r _ _ _ _ olddata _ <<< "$(layout "$img" $((8192 * 512)))"
mapfile -t oldclusters < <(clusters "$img" $((8192 * 512)) "${olds[@]}")
mkfs.fat -F 32 -s 1 --invariant --offset 2048 "$img" $(((81920 - 2048) / 2)) > /dev/null 2>&1
read -r _ _ _ _ newdata _ <<< "$(layout "$img" $((2048 * 512)))"
((newdata < 8192 * 512)) || die "nested32: the new volume's structures reach the old one"
# The new volume's cluster of an old cluster, and its next-free cluster set so that the next file begins there.
newcluster() { echo $(((olddata + ($1 - 2) * 512 - newdata) / 512 + 2)); }
next_free() {
    python3 - "$img" $((2048 * 512)) "$1" <<'PY'
import struct, sys
img, ofs, cluster = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(img, 'r+b') as f:
    f.seek(ofs)
    fsinfo = struct.unpack_from('<H', f.read(512), 48)[0] * 512
    f.seek(ofs + fsinfo + 0x1EC)
    f.write(struct.pack('<I', cluster - 1))
PY
}
at "2024-04-04 09:00:00" mmd -i "$img@@$((2048 * 512))" ::/DCIM
at "2024-04-04 09:00:00" mput nested32 "$img" $((2048 * 512)) "${news[@]:0:4}"
read -r -a p3 <<< "${oldclusters[3]}"
read -r -a p4 <<< "${oldclusters[4]}"
read -r -a p5 <<< "${oldclusters[5]}"
read -r -a p8 <<< "${oldclusters[8]}"
((p5[-1] - p3[0] + 1 == ${#p3[@]} + ${#p4[@]} + ${#p5[@]})) || die "nested32: P003 .. P005 do not follow each other"
data nested32 W.BIN $(((p5[-1] - p3[0] + 1) * 512)) 10031
next_free "$(newcluster "${p3[0]}")"
at "2024-04-04 09:00:00" mput nested32 "$img" $((2048 * 512)) W.BIN
[[ $(clusters "$img" $((2048 * 512)) W.BIN | cut -d' ' -f1) == "$(newcluster "${p3[0]}")" ]] ||
    die "nested32: W.BIN is not over P003"
next_free "$(newcluster "${p8[0]}")"
at "2024-04-04 09:00:00" mput nested32 "$img" $((2048 * 512)) L.BIN
# Deleted behind L.BIN, whose entry would take its slot.
mdel -i "$img@@$((2048 * 512))" ::/W.BIN
[[ $(clusters "$img" $((2048 * 512)) L.BIN | cut -d' ' -f1) == "$(newcluster "${p8[0]}")" ]] ||
    die "nested32: L.BIN is not over P008"
for n in {0..3}; do
    for c in $(clusters "$img" $((2048 * 512)) "${news[n]}"); do
        ((newdata + (c - 2) * 512 < 8192 * 512)) || die "nested32: ${news[n]} reaches the old volume"
    done
done
: > "$img.old"
: > "$img.written"
listed "$img.old" 8192 nested32 "${olds[@]}"
listed "$img.written" 2048 nested32 "${news[@]}"
mv "$img" "$img.old" "$img.written" "$out/"

# ---- fat-generations-first.img, fat-generations-middle.img, fat-generations-last.img
# The FAT32 volume at byte offset OFS of IMAGE gives its next new cluster at CLUSTER (its FSInfo's next-free field, which
# mtools follows): next_cluster IMAGE OFS CLUSTER.
next_cluster() {
    python3 - "$@" <<'PY'
import struct, sys
img, ofs, cluster = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(img, 'r+b') as f:
    f.seek(ofs)
    fsinfo = struct.unpack_from('<H', f.read(512), 48)[0] * 512
    f.seek(ofs + fsinfo + 0x1EC)
    f.write(struct.pack('<I', cluster - 1))
PY
}
# The cluster of the FAT volume at byte offset OFS of IMAGE that holds the disk byte AT: cluster_at IMAGE OFS AT.
cluster_at() {
    local data cs
    read -r _ _ _ _ data cs <<< "$(layout "$1" "$2")"
    echo $((($3 - data) / cs + 2))
}
# The disk sectors of the files and folders of the FAT volume at byte offset OFS of IMAGE, a line each (the path, then
# its sectors in chain order): sectors IMAGE OFS PATH...
sectors() {
    local img=$1 ofs=$2 data cs path c s line
    shift 2
    read -r _ _ _ _ data cs <<< "$(layout "$img" "$ofs")"
    for path in "$@"; do
        line=$path
        for c in $(clusters "$img" "$ofs" "$path"); do
            for ((s = 0; s < cs / 512; s++)); do line+=" $(((data + (c - 2) * cs) / 512 + s))"; done
        done
        echo "$line"
    done
}
# A card of 40 MiB through three generations of FAT volumes, each in an MBR partition of its time, the newest (A)
# at the first, the middle or the last start (WHERE: first, middle, last): the oldest (C) holds C/C_01 .. C_12.BIN
# (2023); the middle one (B) puts a folder in C_05 (its next-free cluster set there), and DCIM/100B/B_01 .. B_08.JPG
# (2025) behind it over the rest of C's files; the newest holds A/A_1 .. A_4.BIN (2026) and puts its boot sector, or (a
# FAT32 in front of B) its folder A, in a picture of B that lies where C keeps nothing. No structure of A lies in a file
# of C, nor one of C in a file of A; no structure of an older volume lies in a file of a newer one.
#   first:  A FAT32 of 512-byte clusters at sector 63, B FAT32 of 512-byte clusters at 2048, C FAT16 of 1 KiB clusters
#           at 12288, each to the card's end
#   middle: B FAT32 of 512-byte clusters at sector 63, whose B_01.JPG in DCIM lies in front of sector 2048 and over it;
#           A FAT16 of 1 KiB clusters at 2048; C FAT16 of 2 KiB clusters at 12288, each to the card's end
#   last:   B FAT32 of 512-byte clusters at sector 63, C FAT16 of 1 KiB clusters at 2048, each to the card's end; A FAT12
#           of 4 KiB clusters (8 MiB) from a sector of B_08.JPG behind C's files
# fat_generations NAME WHERE.
fat_generations() {
    local name=$1 where=$2 img=$work/$1.img n a b c spc cfirst target data
    local as=(A/A_{1..4}.BIN) bs=(DCIM/100B/B_0{1..8}.JPG) cs=(C/C_{01..12}.BIN)
    local middle=0
    # In front of sector 2048, B_01 lies in DCIM, and over that sector.
    [[ $where == middle ]] && middle=1 bs[0]=DCIM/B_01.JPG
    data "$name" $(for n in {1..4}; do echo "${as[n - 1]} $((30000 + n * 2100)) $((10600 + n))"; done) \
        $(for n in {1..8}; do echo "${bs[n - 1]} $((n == 1 && middle ? 420000 : 90000 + n * 1700)) $((10610 + n))"; done) \
        $(for n in {1..12}; do echo "${cs[n - 1]} $((40000 + 10#${n} * 1000)) $((10620 + 10#${n}))"; done)
    case $where in
        first) a=63 b=2048 c=12288 spc=2 ;;
        middle) b=63 a=2048 c=12288 spc=4 ;;
        last) b=63 c=2048 spc=2 ;;
    esac
    truncate -s 40M "$img"
    # C, the oldest.
    sfdisk_mbr "$img" 0x51564360 "$c" 6
    mkfs.fat -F 16 -s "$spc" --invariant --offset "$c" "$img" $(((81920 - c) / 2)) > /dev/null
    at "2023-03-03 10:00:00" mmd -i "$img@@$((c * 512))" ::/C
    at "2023-03-03 10:00:00" mput "$name" "$img" $((c * 512)) "${cs[@]}"
    sectors "$img" $((c * 512)) "${cs[@]}" C > "$work/c"
    # B, over C: its first folder behind what it wrote in front of sector 2048 (DCIM, or DCIM/100B) in C_05's tenth
    # sector, and its pictures behind it.
    sfdisk_mbr "$img" 0x51564361 "$b" c
    mkfs.fat -F 32 -s 1 --invariant --offset "$b" "$img" $(((81920 - b) / 2)) > /dev/null 2>&1
    read -r _ _ _ _ data _ <<< "$(layout "$img" $((b * 512)))"
    ((data < c * 512)) || die "$name: B's structures reach C"
    if [[ $where == middle ]]; then
        at "2025-05-05 10:00:00" mmd -i "$img@@$((b * 512))" ::/DCIM
        at "2025-05-05 10:00:00" mput "$name" "$img" $((b * 512)) "${bs[0]}"
    fi
    cfirst=$(awk '$1 == "C/C_05.BIN" { print $11 }' "$work/c")
    next_cluster "$img" $((b * 512)) "$(cluster_at "$img" $((b * 512)) $((cfirst * 512)))"
    if [[ $where == middle ]]; then
        at "2025-05-05 10:00:00" mmd -i "$img@@$((b * 512))" ::/DCIM/100B
    else
        at "2025-05-05 10:00:00" mmd -i "$img@@$((b * 512))" ::/DCIM ::/DCIM/100B
    fi
    at "2025-05-05 10:00:00" mput "$name" "$img" $((b * 512)) "${bs[@]:$([[ $where == middle ]] && echo 1 || echo 0)}"
    sectors "$img" $((b * 512)) "${bs[@]}" DCIM DCIM/100B > "$work/b"
    # A, the newest: in front of B its folder A in B_08 behind C's files; behind B its boot sector there.
    target=$(python3 - "$work/c" "$work/b" <<'PY'
import sys
c = {int(s) for line in open(sys.argv[1]) for s in line.split()[1:]}
b8 = [int(s) for line in open(sys.argv[2]) if line.startswith('DCIM/100B/B_08') for s in line.split()[1:]]
print(next(s for s in b8 if s > max(c)) + 8)
PY
    )
    case $where in
        first)
            sfdisk_mbr "$img" 0x51564362 "$a" c
            mkfs.fat -F 32 -s 1 --invariant --offset "$a" "$img" $(((81920 - a) / 2)) > /dev/null 2>&1
            read -r _ _ _ _ data _ <<< "$(layout "$img" $((a * 512)))"
            ((data < b * 512)) || die "$name: A's structures reach B"
            next_cluster "$img" $((a * 512)) "$(cluster_at "$img" $((a * 512)) $((target * 512)))"
            ;;
        middle)
            sfdisk_mbr "$img" 0x51564362 "$a" 6
            mkfs.fat -F 16 -s 2 --invariant --offset "$a" "$img" $(((81920 - a) / 2)) > /dev/null
            ;;
        last)
            a=$target
            sfdisk_mbr "$img" 0x51564362 "$a" 1
            mkfs.fat -F 12 -s 8 --invariant --offset "$a" "$img" 8192 > /dev/null 2>&1
            ;;
    esac
    at "2026-06-06 10:00:00" mmd -i "$img@@$((a * 512))" ::/A
    at "2026-06-06 10:00:00" mput "$name" "$img" $((a * 512)) "${as[@]}"
    sectors "$img" $((a * 512)) "${as[@]}" A > "$work/a"
    python3 - "$img" "$a" "$b" "$c" "$work/a" "$work/b" "$work/c" <<'PY' ||
import struct, sys
img = sys.argv[1]
a, b, c = map(int, sys.argv[2:5])
# The sectors of each volume's files and folders, by path (a folder's name has no dot).
def files(path):
    return {line.split()[0]: [int(s) for s in line.split()[1:]] for line in open(path)}
A, B, C = files(sys.argv[5]), files(sys.argv[6]), files(sys.argv[7])
def filesOf(vol):
    return {s for path, ss in vol.items() if '.' in path.rsplit('/', 1)[-1] for s in ss}
def structures(start, vol):
    # The boot sector, FATs and root region, and each folder's first sector.
    with open(img, 'rb') as f:
        f.seek(start * 512)
        bs = f.read(512)
    rsv, nfats, rootents = struct.unpack_from('<HBH', bs, 14)
    fatsz = struct.unpack_from('<H', bs, 22)[0] or struct.unpack_from('<I', bs, 36)[0]
    data = start + rsv + nfats * fatsz + (rootents * 32 + 511) // 512
    # A FAT32's root directory: its cluster 2, where its data area begins.
    system = set(range(start, data + (1 if rootents == 0 else 0)))
    return system | {s for path, ss in vol.items() if '.' not in path.rsplit('/', 1)[-1] for s in ss[:1]}
sa, sb, sc = structures(a, A), structures(b, B), structures(c, C)
ok = (sb & filesOf(C)) and (sa & filesOf(B)) and not sa & filesOf(C) and not sc & filesOf(A) \
    and not sc & filesOf(B) and not sb & filesOf(A)
sys.exit(0 if ok else 1)
PY
        die "$name: the volumes do not lie over each other's files as they should"
    : > "$img.old"
    : > "$img.written"
    listed "$img.old" "$c" "$name" "${cs[@]}"
    listed "$img.old" "$b" "$name" "${bs[@]}"
    listed "$img.written" "$a" "$name" "${as[@]}"
    mv "$img" "$img.old" "$img.written" "$out/"
}
fat_generations fat-generations-first first
fat_generations fat-generations-middle middle
fat_generations fat-generations-last last

# ---- the cards of two volumes of different kinds (scripts/lost-table-cross-kind.sh)
source "$(dirname "$0")/lost-table-cross-kind.sh"

echo "$self_sum" > "$out/STAMP"
