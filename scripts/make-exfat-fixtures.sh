#!/usr/bin/env bash
# Makes the exFAT test volumes in OUTDIR: real volumes made by mkfs.exfat and written through an exfat-fuse mount
# of a loop device, then checked by fsck.exfat. The Sleuth Kit reads them as the tests' oracle.
#
#   exfat-4k.img    64 MiB, 4 KiB clusters, label "QV4K" (FAT at 1 MiB, the heap at 2 MiB: room for a second FAT)
#   exfat-32k.img   64 MiB, 32 KiB clusters, label "QV32K"
#   exfat-small.img 4 MiB, 4 KiB clusters, label "QVSMALL": the same tree with a tenth of the bytes and files,
#                   for the mutation sweep
# Both hold the same tree: nested folders, long and non-ASCII names, two files written by alternate appends (so
# that their FAT chains interleave) beside contiguous ones, a folder "Empty" with nine empty files before a file,
# a folder of 200 files whose entries fill several clusters, a deleted file and a deleted folder with its files.
#
#   exfat-odd.img   32 MiB + 4 KiB, 4 KiB clusters, label "QVODD": 7681 clusters, so that the allocation bitmap
#                   (961 bytes) ends in a byte of which only one bit counts. Its folder "Chained" holds 120
#                   files in three clusters that follow each other on the disk but are linked through the FAT,
#                   without the contiguous flag: exfat-fuse gives up the flag when a file holds the cluster
#                   behind the folder's first, shrinks the folder when its last entries are deleted, and grows it
#                   into the freed cluster once the file is gone. Beside it a few files, one of them deleted.
#   exfat-used.img  8 MiB, 4 KiB clusters, label "QVUSED": a card in use. Seven pictures, the 2nd, 4th and 6th
#                   deleted; the movie written then fills their holes and goes on behind the 7th (four fragments
#                   linked through the FAT, live). In DOCS, D2 is deleted and the report written then takes its
#                   hole and goes on right behind D3; then the report and a file of the root are deleted (their
#                   FAT chains are cleared with them).
#   exfat-reformat.img        64 MiB, a card of 32 KiB clusters ("OLDCARD": FILLER.BIN, OLD/DATA.BIN,
#                             OLD/SUB/S.BIN, OLD2/PIC.BIN) reformatted with 4 KiB clusters ("NEWX") and used again
#                             (NOTES with 111 files): the new volume wrote over the old root directory, bitmap and
#                             up-case table, not over the old folders and files
#   exfat-reformat-nosub.img  the same with SUB removed before the reformat
#   exfat-reformat-same.img   the same card (with a larger FILLER.BIN) reformatted with 32 KiB clusters again
#   exfat-reformat-late.img   the same card with OLD2 made right after OLD (its entries lie in the cluster behind
#                             OLD's) and SUB with S.BIN made last, behind PIC.BIN: the run nearest behind the one
#                             that names SUB is OLD2's, not SUB's
# Beside each reformatted card, IMG.written lists the files written to it (path, size, SHA-256).
#
# Needs root, a loop device, FUSE, mkfs.exfat, mount.exfat-fuse, fsck.exfat and python3. Under CI=true a missing
# piece fails the script; elsewhere it writes OUTDIR/UNAVAILABLE with the reason and exits 0, and the tests skip.
# A finished run leaves OUTDIR/STAMP with the script's checksum; a later run with the same checksum does nothing.
set -euo pipefail
export TZ=UTC LC_ALL=C.UTF-8

out=${1:?usage: make-exfat-fixtures.sh <output folder>}
mkdir -p "$out"
out=$(cd "$out" && pwd)
self_sum=$(sha256sum "$0" | cut -d' ' -f1)
if [[ -f $out/STAMP && $(cat "$out/STAMP") == "$self_sum" ]]; then
    exit 0
fi
rm -f "$out/STAMP" "$out/UNAVAILABLE"

unavailable() {
    if [[ ${CI:-} == true ]]; then
        echo "make-exfat-fixtures: $1" >&2
        exit 1
    fi
    echo "$1" > "$out/UNAVAILABLE"
    echo "make-exfat-fixtures: skipped: $1" >&2
    exit 0
}
for tool in mkfs.exfat mount.exfat-fuse fsck.exfat losetup python3; do
    command -v "$tool" >/dev/null 2>&1 || unavailable "tool missing: $tool"
done
[[ $(id -u) -eq 0 ]] || unavailable "not root: loop devices and FUSE mounts need root here"
[[ -c /dev/fuse ]] || unavailable "no /dev/fuse"
[[ -c /dev/loop-control ]] || unavailable "no /dev/loop-control"

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-exfat-fix.XXXXXX")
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

# Attaches the image to a free loop device, retrying while another user takes the one found free.
attach() {
    local i
    for i in 1 2 3 4 5 6 7 8 9 10; do
        if loop=$(losetup -f --show "$1" 2>/dev/null); then
            return 0
        fi
        loop=""
        sleep 0.5
    done
    unavailable "no free loop device for $1"
}
detach() {
    local i
    for i in 1 2 3 4 5 6 7 8 9 10; do
        losetup -d "$loop" 2>/dev/null && break
        sleep 0.5
    done
    loop=""
}
unmount_image() {
    sync
    local i
    for i in 1 2 3 4 5 6 7 8 9 10; do
        umount "$mnt" 2>/dev/null && break
        sleep 0.5
    done
    mounted=0
}

# Seeded random bytes: rnd SEED COUNT FILE.
rnd() {
    python3 -c 'import random,sys; sys.stdout.buffer.write(random.Random(int(sys.argv[1])).randbytes(int(sys.argv[2])))' \
        "$1" "$2" > "$3"
}

# A fresh image of the size, formatted with the label and the further mkfs.exfat options, mounted at $mnt.
format_and_mount() {
    local img=$1 size=$2
    shift 2
    rm -f "$img"
    truncate -s "$size" "$img"
    reformat_and_mount "$img" "$@"
}
# The image formatted anew (what was written before stays where the new volume does not write), mounted at $mnt.
reformat_and_mount() {
    local img=$1 label=$2
    shift 2
    mkfs.exfat -L "$label" "$@" "$img" > /dev/null
    attach "$img"
    mount.exfat-fuse "$loop" "$mnt" > /dev/null 2>&1 || unavailable "mount.exfat-fuse could not mount $img"
    mounted=1
}
# Unmounts and detaches the image, which fsck.exfat must then find sound.
release_and_check() {
    local img=$1
    unmount_image
    detach
    fsck.exfat -n "$img" > "$img.fsck" 2>&1 || unavailable "fsck.exfat finds faults in $img: $(cat "$img.fsck")"
}

make_image() {
    local img=$1 size=$2 cluster=$3 label=$4 scale=$5 align=$6
    format_and_mount "$img" "$size" "$label" -c "$cluster" -b "$align"

    mkdir -p "$mnt/Docs/Sub/Deep" "$mnt/Photos" "$mnt/Empty" "$mnt/Many" "$mnt/Trash/Inner"
    # One generator writes every file: seeded random bytes, the same on every run. The two chain files grow by
    # turns, a piece of each at a time, so that their clusters interleave; the nine empty files come before
    # the file behind them in "Empty".
    python3 - "$mnt" "$scale" <<'PY'
import os, random, sys
root, scale = sys.argv[1], int(sys.argv[2])
def put(path, seed, size, mode="wb"):
    with open(os.path.join(root, path), mode) as f:
        f.write(random.Random(seed).randbytes(size // scale))
put("readme.txt", 1, 1000)
put("Docs/A letter to the bank.txt", 2, 70000)
put("Docs/Sub/notes.txt", 3, 5000)
put("Docs/Sub/Deep/A very deep file with a name of more than thirty characters.dat", 4, 150000)
put("Photos/Ferienfoto \u00dcbersee.jpg", 5, 300000)
put("Photos/IMG_0002.JPG", 6, 4096)
for i in range(1, 9):
    put("Photos/chain-a.bin", 100 + i, 20000, "ab")
    put("Photos/chain-b.bin", 200 + i, 30000, "ab")
for i in range(9):
    put(f"Empty/empty-{i}.txt", 0, 0)
put("Empty/after the empty ones.txt", 7, 3000)
for i in range(1, 200 // scale + 1):
    put(f"Many/file number {i:03d}.txt", 1000 + i, 100)
put("Trash/gone.bin", 8, 40000)
put("Trash/Inner/inner gone.txt", 9, 9000)
put("deleted file.bin", 10, 12000)
PY
    sync
    rm -f "$mnt/deleted file.bin"
    rm -rf "$mnt/Trash"
    release_and_check "$img"
}

make_odd_image() {
    local img=$1
    format_and_mount "$img" 33558528 QVODD -c 4096
    python3 - "$mnt" <<'PY'
import os, random, sys
root = sys.argv[1]
def put(path, seed, size):
    with open(os.path.join(root, path), "wb") as f:
        f.write(random.Random(seed).randbytes(size))
def touch(path):
    open(os.path.join(root, path), "wb").close()
os.mkdir(os.path.join(root, "Chained"))
put("blocker.bin", 1, 4096)                 # the cluster behind the folder's first
for i in range(60):
    touch(f"Chained/e{i:03d}")              # a second cluster: a FAT chain from now on
for i in range(20, 60):
    os.unlink(os.path.join(root, f"Chained/e{i:03d}"))  # back to one cluster
os.unlink(os.path.join(root, "blocker.bin"))
for i in range(100):
    touch(f"Chained/file {i:03d}.txt")      # the entries first: the folder grows into the freed cluster
for i in range(100):
    put(f"Chained/file {i:03d}.txt", 100 + i, 300 + 37 * i)
put("photo.jpg", 2, 50000)
put("notes.txt", 3, 7000)
put("deleted.bin", 4, 30000)
PY
    sync
    rm -f "$mnt/deleted.bin"
    release_and_check "$img"
}

make_used_image() {
    local img=$1
    format_and_mount "$img" 8M QVUSED -c 4096
    python3 - "$mnt" <<'PY'
import os, random, sys
root = sys.argv[1]
def put(path, seed, size):
    with open(os.path.join(root, path), "wb") as f:
        f.write(random.Random(seed).randbytes(size))
def rm(path):
    os.unlink(os.path.join(root, path))
os.makedirs(os.path.join(root, "DCIM/100CAM"))
os.mkdir(os.path.join(root, "DOCS"))
for n in range(1, 8):
    put(f"DCIM/100CAM/IMG_000{n}.JPG", 200 + n, 4000 + n * 900)
for n in (2, 4, 6):
    rm(f"DCIM/100CAM/IMG_000{n}.JPG")
put("DCIM/100CAM/MOVIE.MP4", 210, 270000)
for n, size in ((1, 5000), (2, 6000), (3, 4000)):
    put(f"DOCS/D{n}.TXT", 210 + n, size)
rm("DOCS/D2.TXT")
put("DOCS/Quarterly report.doc", 214, 20000)
put("notes.txt", 215, 3000)
put("Gone from the root.txt", 216, 7000)
rm("DOCS/Quarterly report.doc")
rm("Gone from the root.txt")
PY
    sync
    release_and_check "$img"
}

# A card of 32 KiB clusters written (FILLER.BIN of the size given, then OLD with DATA.BIN and SUB/S.BIN, then
# OLD2/PIC.BIN; with nosub, SUB is removed again; with late, OLD2 is made right after OLD and SUB/S.BIN last),
# reformatted with the cluster size given and used again: NOTES with 111 files of 300 bytes, which the new volume
# writes over the old root directory and FILLER.BIN's clusters.
# IMG.written lists every file written, of both volumes: path, size and SHA-256, a line each.
make_reformatted_image() {
    local img=$1 cluster=$2 sub=$3 filler=$4
    : > "$img.written"
    format_and_mount "$img" 64M OLDCARD -c 32K -b 1M
    python3 - "$mnt" "$img.written" "$sub" "$filler" <<'PY'
import hashlib, os, random, sys
root, written, sub, filler = sys.argv[1:5]
def put(path, seed, size):
    data = random.Random(seed).randbytes(size)
    with open(os.path.join(root, path), "wb") as f:
        f.write(data)
    os.utime(os.path.join(root, path), (1600000000, 1600000000))
    with open(written, "a") as f:
        f.write(f"{path}\t{size}\t{hashlib.sha256(data).hexdigest()}\n")
put("FILLER.BIN", 300, int(filler))
os.mkdir(os.path.join(root, "OLD"))
os.mkdir(os.path.join(root, "OLD2" if sub == "late" else "OLD/SUB"))
put("OLD/DATA.BIN", 301, 100000)
if sub != "late":
    put("OLD/SUB/S.BIN", 302, 20000)
    os.mkdir(os.path.join(root, "OLD2"))
put("OLD2/PIC.BIN", 303, 700000)
if sub == "late":
    os.mkdir(os.path.join(root, "OLD/SUB"))
    put("OLD/SUB/S.BIN", 302, 20000)
if sub == "nosub":
    os.unlink(os.path.join(root, "OLD/SUB/S.BIN"))
    os.rmdir(os.path.join(root, "OLD/SUB"))
PY
    release_and_check "$img"
    reformat_and_mount "$img" NEWX -c "$cluster" -b 1M
    python3 - "$mnt" "$img.written" <<'PY'
import hashlib, os, random, sys
root, written = sys.argv[1:3]
os.mkdir(os.path.join(root, "NOTES"))
for i in range(111):
    path = f"NOTES/N{i:03d}.TXT"
    data = random.Random(400 + i).randbytes(300)
    with open(os.path.join(root, path), "wb") as f:
        f.write(data)
    os.utime(os.path.join(root, path), (1600000000, 1600000000))
    with open(written, "a") as f:
        f.write(f"{path}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\n")
PY
    release_and_check "$img"
}

make_image "$out/exfat-4k.img" 64M 4096 QV4K 1 1M
make_image "$out/exfat-32k.img" 64M 32768 QV32K 1 1M
make_image "$out/exfat-small.img" 4M 4096 QVSMALL 10 64K
make_odd_image "$out/exfat-odd.img"
make_used_image "$out/exfat-used.img"
make_reformatted_image "$out/exfat-reformat.img" 4K sub 1100000
make_reformatted_image "$out/exfat-reformat-nosub.img" 4K nosub 1100000
make_reformatted_image "$out/exfat-reformat-same.img" 32K sub 4000000
make_reformatted_image "$out/exfat-reformat-late.img" 4K late 1100000
echo "$self_sum" > "$out/STAMP"
