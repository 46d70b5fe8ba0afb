#!/usr/bin/env bash
# Makes the NTFS test volumes in OUTDIR (default: ./ntfs-fixtures): real volumes written by mkntfs and an
# ntfs-3g mount, with The Sleuth Kit's view of each beside it as the oracle.
#
#   ntfs-main.img   64 MiB, 4 KiB clusters: a resident file, a 300 KB file, a sparse file, a folder of 300
#                   entries, a file with 40 long hard links (its $FILE_NAMEs in extension records), a folder
#                   marked compressed with a text file, 100000 zero bytes and 70000 random bytes (compressed by
#                   ntfs-3g), an encrypted file written raw through an efs_raw mount, and an 8 MiB file written
#                   into the 4 KiB holes of a full volume (its runs in extension records)
#   ntfs-64k.img    64 MiB, 64 KiB clusters: a resident, a 300 KB and a sparse file, a folder of 400 entries
#   ntfs-del.img    16 MiB, 4 KiB clusters, deletions made through the mount: files deleted in a folder that
#                   lives (docs/old.txt, docs/deleted.jpg), a deleted folder with files (docs/sub), a file whose
#                   clusters a filler took over (reusedA.bin: deleted before the volume was filled) and one whose
#                   clusters stayed free (freeB.bin: deleted after), a live JPEG (photo.jpg) and a file with a
#                   stream Zone.Identifier (note.txt)
#   ntfs-1k.img     8 MiB, 4 KiB clusters, 1 KiB FILE records: a file in the root, a folder of 33 entries whose
#                   index fits one INDX block (among them a 20000-byte file and a sub-folder of two files) and a
#                   folder of 120 entries in several INDX blocks
#   ntfs-4k.img     the same on 4 KiB sectors, so with 4 KiB FILE records
# and for each IMAGE:
#   IMAGE.manifest  one line per live file: MFT number, size, SHA-256 of its unnamed data stream and path,
#                   tab-separated (from fls -r -p -u, tsk_recover and icat; a file with several names is listed
#                   once, under the first name fls gives)
#   IMAGE.fls       fls -r -p -u as it prints
#   IMAGE.fsstat    fsstat's report
#   IMAGE.bitmap    the $Bitmap data (icat of record 6)
# and for ntfs-del.img:
#   ntfs-del.img.fls-d      fls -r -p -d as it prints (the deleted names)
#   ntfs-del.img.undelete   ntfsundelete -s as it prints (MFT number and the share of free data clusters)
#   ntfs-del.img.zone       the contents of note.txt's stream Zone.Identifier
# and for the encrypted file of ntfs-main.img:
#   ntfs-main.img.efsinfo   the $EFS value given to it (256 bytes starting with the uint32 256)
#   ntfs-main.img.efsdata   its data as stored, up to the allocated size (icat -s)
#   ntfs-main.img.deleted   one line per deleted file as tsk_recover -e gives it back: size, SHA-256 of its
#                           bytes and path, tab-separated (the paths of fls -r -p -d)
#
# Needs root, FUSE, mkntfs, ntfs-3g, The Sleuth Kit (fls, icat, fsstat, tsk_recover), setfattr and python3.
# Under CI=true a missing piece fails the script; elsewhere it writes OUTDIR/UNAVAILABLE with the reason and
# exits 0, and the tests skip. A finished run leaves OUTDIR/STAMP with the script's checksum; a later run with
# the same checksum does nothing.
set -euo pipefail
export TZ=UTC LC_ALL=C

out=${1:-ntfs-fixtures}
mkdir -p "$out"
out=$(cd "$out" && pwd)
self_sum=$(sha256sum "$0" | cut -d' ' -f1)
if [[ -f $out/STAMP && $(cat "$out/STAMP") == "$self_sum" ]]; then
    exit 0
fi
rm -f "$out/STAMP" "$out/UNAVAILABLE"

unavailable() {
    if [[ ${CI:-} == true ]]; then
        echo "make-ntfs-fixtures: $1" >&2
        exit 1
    fi
    echo "$1" > "$out/UNAVAILABLE"
    echo "make-ntfs-fixtures: skipped: $1" >&2
    exit 0
}
for tool in mkntfs ntfs-3g ntfsundelete fls icat fsstat tsk_recover setfattr base64 python3; do
    command -v "$tool" >/dev/null 2>&1 || unavailable "tool missing: $tool"
done
[[ $(id -u) -eq 0 ]] || unavailable "not root: ntfs-3g mounts need root here"
[[ -c /dev/fuse ]] || unavailable "no /dev/fuse"

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-ntfs-fix.XXXXXX")
mnt=$work/mnt
mkdir -p "$mnt"
mounted=0
cleanup() {
    if [[ $mounted == 1 ]]; then
        umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mount_image() {
    ntfs-3g "$1" "$mnt" || unavailable "ntfs-3g could not mount $1"
    mounted=1
}
unmount_image() {
    umount "$mnt"
    mounted=0
}

# Seeded random bytes: rnd SEED COUNT FILE.
rnd() {
    python3 -c 'import random,sys; sys.stdout.buffer.write(random.Random(int(sys.argv[1])).randbytes(int(sys.argv[2])))' \
        "$1" "$2" > "$3"
}

# Writes IMAGE.manifest, IMAGE.fsstat and IMAGE.bitmap. The contents come from tsk_recover (one run for all
# files) and, for the metadata files it leaves out, from icat.
describe() {
    local img=$1
    fsstat "$img" > "$img.fsstat"
    fls -r -p -u "$img" > "$img.fls"
    icat "$img" 6 > "$img.bitmap"
    rm -rf "$work/rec"
    tsk_recover -a "$img" "$work/rec" > /dev/null
    fls -r -p -u "$img" | python3 -c '
import hashlib, os, re, subprocess, sys
img, rec = sys.argv[1], sys.argv[2]
seen = set()
for line in sys.stdin:
    meta, _, path = line.rstrip("\n").partition("\t")
    # "r/r 65-128-2:": a file with its unnamed $DATA; a named stream shows as path:name. "-/r": an index entry
    # without a name type (ntfs-3g writes such entries into large folders), a file all the same.
    m = re.fullmatch(r"[-r]/r (\d+)-128-\d+:", meta)
    if not m or ":" in path or m.group(1) in seen:
        continue
    seen.add(m.group(1))
    local = os.path.join(rec, path)
    if os.path.isfile(local):
        data = open(local, "rb").read()
    else:
        data = subprocess.run(["icat", img, m.group(1)], check=True, capture_output=True).stdout
    print(f"{m.group(1)}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\t{path}")
' "$img" "$work/rec" > "$img.manifest"
}

make_main() {
    local img=$out/ntfs-main.img
    rm -f "$img"
    truncate -s 64M "$img"
    mkntfs -F -Q -T -L QVNTFS "$img" > /dev/null 2>&1
    mount_image "$img"
    printf 'A small file that lives inside its FILE record.\n' > "$mnt/small.txt"
    rnd 1 300000 "$mnt/r300k.bin"
    # Data at 4 KiB blocks 100 and 700-701, holes elsewhere.
    rnd 2 4096 "$work/a"
    rnd 3 8192 "$work/b"
    dd if="$work/a" of="$mnt/sparse.bin" bs=4096 seek=100 status=none
    dd if="$work/b" of="$mnt/sparse.bin" bs=4096 seek=700 conv=notrunc status=none
    mkdir "$mnt/dir300"
    python3 - "$mnt/dir300" <<'EOF'
import sys
for i in range(300):
    with open(f"{sys.argv[1]}/entry_{i:03d}.txt", "w") as f:
        f.write(f"entry {i}\n" * (1 + i % 7))
EOF
    mkdir "$mnt/links"
    printf 'One file, forty-one names.\n' > "$mnt/links/target.txt"
    local long
    long=$(printf 'x%.0s' $(seq 1 200))
    for i in $(seq 1 40); do
        ln "$mnt/links/target.txt" "$mnt/links/$(printf 'link%02d_' "$i")$long.txt"
    done
    # ntfs-3g compresses the files it creates in a folder marked compressed (0x800) and directory (0x10).
    mkdir "$mnt/comp"
    setfattr -n system.ntfs_attrib_be -v 0x00000810 "$mnt/comp"
    python3 - "$mnt/comp" <<'EOF'
import random, sys
d = sys.argv[1]
open(f"{d}/text.txt", "w").write("".join(f"Line {i} of a text that compresses well.\n" for i in range(3000)))
open(f"{d}/zeros.bin", "wb").write(bytes(100000))
open(f"{d}/random.bin", "wb").write(random.Random(7).randbytes(70000))
EOF
    unmount_image
    # An encrypted file as an EFS raw import leaves it: its $EFS value, then its data exactly as given.
    ntfs-3g -o efs_raw "$img" "$mnt" || unavailable "ntfs-3g could not mount $img with efs_raw"
    mounted=1
    touch "$mnt/secret.bin"
    python3 -c 'import random, struct, sys; sys.stdout.buffer.write(struct.pack("<I", 256) + random.Random(9).randbytes(252))' \
        > "$img.efsinfo"
    setfattr -n user.ntfs.efsinfo -v "0s$(base64 -w0 "$img.efsinfo")" "$mnt/secret.bin"
    python3 -c 'import random, sys; open(sys.argv[1], "r+b").write(random.Random(10).randbytes(70000))' \
        "$mnt/secret.bin"
    unmount_image
    mount_image "$img"
    # Fill the volume with 4 KiB files and a filler, free every second small file, then write a file that can
    # only go into the 4 KiB holes.
    mkdir "$mnt/fill"
    python3 - "$mnt/fill" <<'EOF'
import sys
for i in range(1, 6001):
    with open(f"{sys.argv[1]}/f{i:04d}", "wb") as f:
        f.write(i.to_bytes(4, "little") * 1024)
EOF
    dd if=/dev/zero of="$mnt/filler" bs=1M status=none 2>/dev/null || true
    python3 - "$mnt/fill" <<'EOF'
import os, sys
for i in range(2, 6001, 2):
    os.remove(f"{sys.argv[1]}/f{i:04d}")
EOF
    rnd 4 8388608 "$mnt/frag.bin"
    unmount_image
    describe "$img"
    local secret
    secret=$(awk -F'\t' '$4 == "secret.bin" { print $1 }' "$img.manifest")
    icat -s "$img" "$secret" > "$img.efsdata"
    rm -rf "$work/rec"
    tsk_recover -e "$img" "$work/rec" > /dev/null
    fls -r -p -d "$img" | python3 -c '
import hashlib, os, re, sys
rec = sys.argv[1]
for line in sys.stdin:
    meta, _, path = line.rstrip("\n").partition("\t")
    local = os.path.join(rec, path)
    if re.fullmatch(r"[-r]/r \* \d+-128-\d+:", meta) and os.path.isfile(local):
        data = open(local, "rb").read()
        print(f"{len(data)}\t{hashlib.sha256(data).hexdigest()}\t{path}")
' "$work/rec" > "$img.deleted"
    rm -rf "$work/rec"
}

make_64k() {
    local img=$out/ntfs-64k.img
    rm -f "$img"
    truncate -s 64M "$img"
    mkntfs -F -Q -T -c 65536 -L QV64K "$img" > /dev/null 2>&1
    mount_image "$img"
    printf 'Small, on a volume of 64 KiB clusters.\n' > "$mnt/small.txt"
    rnd 5 300000 "$mnt/r300k.bin"
    rnd 6 4096 "$work/a"
    dd if="$work/a" of="$mnt/sparse.bin" bs=4096 seek=100 status=none
    dd if="$work/a" of="$mnt/sparse.bin" bs=4096 seek=700 conv=notrunc status=none
    # A folder whose index needs INDX blocks of 4 KiB in clusters of 64 KiB.
    mkdir "$mnt/dir400"
    python3 - "$mnt/dir400" <<'EOF'
import sys
for i in range(400):
    open(f"{sys.argv[1]}/name_{i:03d}.dat", "w").write("x" * i)
EOF
    unmount_image
    describe "$img"
}

make_deleted() {
    local img=$out/ntfs-del.img jpegs
    jpegs=$(cd "$(dirname "$0")/../tests/fixtures/carving/jpeg" && pwd)
    rm -f "$img"
    truncate -s 16M "$img"
    mkntfs -F -Q -T -L QVDEL "$img" > /dev/null 2>&1
    ntfs-3g -o streams_interface=windows "$img" "$mnt" || unavailable "ntfs-3g could not mount $img"
    mounted=1
    mkdir -p "$mnt/docs/sub"
    printf 'This one stays.\n' > "$mnt/docs/keep.txt"
    rnd 11 20000 "$mnt/docs/old.txt"
    rnd 12 9000 "$mnt/docs/sub/gone.txt"
    printf 'Small and gone.\n' > "$mnt/docs/sub/tiny.txt"
    cp "$jpegs/canon_exif.jpg" "$mnt/photo.jpg"
    cp "$jpegs/nikon_exif.jpg" "$mnt/docs/deleted.jpg"
    printf 'A note downloaded from somewhere.\n' > "$mnt/note.txt"
    printf '[ZoneTransfer]\r\nZoneId=3\r\n' > "$mnt/note.txt:Zone.Identifier"
    cp "$mnt/note.txt:Zone.Identifier" "$img.zone"
    rnd 13 200000 "$mnt/reusedA.bin"
    rnd 14 200000 "$mnt/freeB.bin"
    unmount_image
    mount_image "$img"
    # A's clusters go to the filler (made first, so that it does not take A's record as well); what is deleted
    # after the filler keeps its clusters free and intact.
    touch "$mnt/filler"
    rm "$mnt/reusedA.bin"
    dd if=/dev/zero of="$mnt/filler" bs=64k conv=notrunc status=none 2>/dev/null || true
    rm "$mnt/freeB.bin" "$mnt/docs/old.txt" "$mnt/docs/deleted.jpg"
    rm -r "$mnt/docs/sub"
    unmount_image
    describe "$img"
    fls -r -p -d "$img" > "$img.fls-d"
    ntfsundelete -s "$img" > "$img.undelete" 2>/dev/null || unavailable "ntfsundelete could not read $img"
}

# make_small NAME SECTOR: the small volume of NAME.img with sectors (and so FILE records, at least 1 KiB) of
# SECTOR bytes.
make_small() {
    local img=$out/$1.img
    rm -f "$img"
    truncate -s 8M "$img"
    mkntfs -F -Q -T -s "$2" -c 4096 -L QVSMALL "$img" > /dev/null 2>&1
    mount_image "$img"
    printf 'In the root of a small volume.\n' > "$mnt/top.txt"
    mkdir -p "$mnt/docs/inner" "$mnt/many"
    python3 - "$mnt" <<'EOF2'
import sys
for i in range(31):
    open(f"{sys.argv[1]}/docs/entry_{i:03d}.txt", "w").write(f"entry {i}\n" * (1 + i % 3))
for i in range(120):
    open(f"{sys.argv[1]}/many/item_{i:03d}.txt", "w").write(f"item {i}\n" * (1 + i % 5))
EOF2
    rnd 15 20000 "$mnt/docs/data.bin"
    printf 'one\n' > "$mnt/docs/inner/a.txt"
    printf 'two\n' > "$mnt/docs/inner/b.txt"
    unmount_image
    describe "$img"
}

make_main
make_64k
make_deleted
make_small ntfs-1k 512
make_small ntfs-4k 4096
echo "$self_sum" > "$out/STAMP"
