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
#   ntfs-names.img  32 MiB, 4 KiB clusters: a folder "Long names" of 15 files whose names of 200 to 250 characters
#                   push the folder's $INDEX_ROOT out of its FILE record into an extension record (ntfs-3g then
#                   keeps the $ATTRIBUTE_LIST non-resident and the $INDEX_ALLOCATION in the base record), one of
#                   them deleted again, and top.txt in the root; twelve small files made and deleted in the root
#                   leave free FILE records behind the used ones
#   ntfs-names-reslist.img  ntfs-names.img with the folder's attribute list made resident in its base record (the
#                   list's cluster stays allocated, unused)
#   ntfs-names-frag.img     ntfs-names.img with the folder's $INDEX_ALLOCATION split into three extents, two of
#                   them in free FILE records made its extension records (patch_names; the two variants are made
#                   by patching records, update sequences kept: ntfs-3g writes neither)
#   ntfs-refilled.img  40 MiB, 4 KiB clusters, written through ntfs-3g: A/N1_01 .. N1_40 of 20 to 320 KB, the odd
#                   ones deleted, then B/N2_01 .. N2_15 written into the clusters they freed and three of those
#                   deleted; IMAGE.deleted lists the deleted files as IMAGE.written lists the live ones (path, size,
#                   SHA-256 of the bytes written), and IMAGE.src holds the deleted files' bytes by name
# and for each IMAGE:
#   IMAGE.manifest  one line per live file: MFT number, size, SHA-256 of its unnamed data stream and path,
#                   tab-separated (from fls -r -p -u, tsk_recover and icat; a file with several names is listed
#                   once, under the first name fls gives)
#   IMAGE.fls       fls -r -p -u as it prints
#   IMAGE.fsstat    fsstat's report
#   IMAGE.bitmap    the $Bitmap data (icat of record 6)
# and for the ntfs-names images:
#   IMAGE.written   one line per live file as written through the mount: path, size and SHA-256, tab-separated
#   ntfs-names-frag.img.apart  the numbers of the two extension records the split made (tab-separated), then one
#                   line per file whose index entry lies in the leaf block the first of them holds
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

source "$(dirname "$0")/fixture-common.sh"
fixture_start "${1:-ntfs-fixtures}"
fixture_needs mkntfs ntfs-3g ntfsundelete fls icat fsstat tsk_recover setfattr base64 python3
fixture_needs_root "ntfs-3g mounts need root here"
fixture_needs_fuse
fixture_work qv-ntfs-fix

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
    seeded "$3" "$2" "$1"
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

# Lines "path size SHA-256" (tab-separated) of the files below a folder, paths from it: list_files DIR.
list_files() {
    python3 - "$1" <<'EOF'
import hashlib, os, sys
root = sys.argv[1]
for folder, dirs, files in sorted(os.walk(root)):
    dirs.sort()
    for name in sorted(files):
        data = open(os.path.join(folder, name), "rb").read()
        print(f"{os.path.relpath(os.path.join(folder, name), root)}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}")
EOF
}

# Patches the records of the folder of MFT number FOLDER in IMAGE: patch_names MODE IMAGE FOLDER. MODE "reslist":
# the non-resident attribute list becomes a resident one in the base record. MODE "frag": the $INDEX_ALLOCATION
# (INDX blocks of one cluster) is split into three extents: the base record keeps the blocks before a leaf block
# behind VCN 0, two free FILE records (each the first of a cluster of free records, so that nothing else lies in
# their clusters) become extension records of the folder that hold that leaf's block and the blocks behind it
# (marked in the $MFT's bitmap), and the list gets their entries. Prints, for "frag", the two record numbers and
# the names whose entries lie in the leaf block apart. Every record is read through its update sequence and
# written back under a new one.
patch_names() {
    python3 - "$@" <<'EOF'
import struct, sys

mode, path, folder = sys.argv[1], sys.argv[2], int(sys.argv[3])
img = bytearray(open(path, "rb").read())
bpc = struct.unpack_from("<H", img, 11)[0] * img[13]
mft_lcn = struct.unpack_from("<Q", img, 0x30)[0]
rec_size = 1024


def runs(data):
    out, at, lcn, vcn = [], 0, 0, 0
    while data[at]:
        lsz, osz = data[at] & 15, data[at] >> 4
        length = int.from_bytes(data[at + 1:at + 1 + lsz], "little")
        lcn += int.from_bytes(data[at + 1 + lsz:at + 1 + lsz + osz], "little", signed=True)
        out.append((vcn, length, lcn))
        vcn += length
        at += 1 + lsz + osz
    return out


def clusters(rec, at):
    return [lcn + i for _, length, lcn in runs(rec[at + struct.unpack_from("<H", rec, at + 0x20)[0]:])
            for i in range(length)]


def encode(extent):
    out, prev = bytearray(), 0
    for _, length, lcn in extent:
        ln = length.to_bytes((length.bit_length() + 8) // 8, "little")
        delta, size = lcn - prev, 1
        while not -(1 << (8 * size - 1)) <= delta < 1 << (8 * size - 1):
            size += 1
        out += bytes([len(ln) | size << 4]) + ln + delta.to_bytes(size, "little", signed=True)
        prev = lcn
    return out + b"\0"


def unfix(rec):
    usa, n = struct.unpack_from("<HH", rec, 4)
    for i in range(1, n):
        assert rec[i * 512 - 2:i * 512] == rec[usa:usa + 2], "a torn record"
        rec[i * 512 - 2:i * 512] = rec[usa + 2 * i:usa + 2 * i + 2]
    return rec


def protect(rec):
    usa, n = struct.unpack_from("<HH", rec, 4)
    usn = struct.unpack_from("<H", rec, usa)[0] % 0xFFFE + 1
    struct.pack_into("<H", rec, usa, usn)
    for i in range(1, n):
        rec[usa + 2 * i:usa + 2 * i + 2] = rec[i * 512 - 2:i * 512]
        struct.pack_into("<H", rec, i * 512 - 2, usn)
    return rec


def attr(rec, kind):
    at = struct.unpack_from("<H", rec, 0x14)[0]
    while struct.unpack_from("<I", rec, at)[0] != kind:
        assert struct.unpack_from("<I", rec, at)[0] != 0xFFFFFFFF, f"no attribute {kind:#x}"
        at += struct.unpack_from("<I", rec, at + 4)[0]
    return at, struct.unpack_from("<I", rec, at + 4)[0]


rec0 = unfix(bytearray(img[mft_lcn * bpc:mft_lcn * bpc + rec_size]))
mft_data, _ = attr(rec0, 0x80)
mft_map = clusters(rec0, mft_data)
mft_records = struct.unpack_from("<Q", rec0, mft_data + 0x30)[0] // rec_size


def rec_ofs(n):
    return mft_map[n * rec_size // bpc] * bpc + n * rec_size % bpc


def load(n):
    return unfix(bytearray(img[rec_ofs(n):rec_ofs(n) + rec_size]))


def store(n, rec):
    img[rec_ofs(n):rec_ofs(n) + rec_size] = protect(rec)


base = load(folder)
list_at, list_len = attr(base, 0x20)
assert base[list_at + 8] == 1, "the attribute list is resident already"
list_clusters = clusters(base, list_at)
body = b"".join(img[c * bpc:(c + 1) * bpc] for c in list_clusters)[:struct.unpack_from("<Q", base, list_at + 0x30)[0]]

if mode == "reslist":
    length = (0x18 + len(body) + 7) // 8 * 8
    new = bytearray(length)
    struct.pack_into("<IIBBHHH", new, 0, 0x20, length, 0, 0, 0x18, 0, struct.unpack_from("<H", base, list_at + 0x0E)[0])
    struct.pack_into("<IH", new, 0x10, len(body), 0x18)
    new[0x18:0x18 + len(body)] = body
    used = struct.unpack_from("<I", base, 0x18)[0]
    rest = base[list_at + list_len:used]
    used += length - list_len
    assert used <= rec_size, "no room for a resident list"
    base[list_at:used] = new + rest
    base[used:] = bytes(rec_size - used)
    struct.pack_into("<I", base, 0x18, used)
    store(folder, base)
    open(path, "wb").write(img)
    sys.exit(0)

assert mode == "frag"
alloc_at, alloc_len = attr(base, 0xA0)
vcn_lcn = clusters(base, alloc_at)


def node(vcn):
    block = unfix(bytearray(img[vcn_lcn[vcn] * bpc:(vcn_lcn[vcn] + 1) * bpc]))
    assert block[:4] == b"INDX", f"VCN {vcn} holds no INDX block of one cluster"
    e, out = 0x18 + struct.unpack_from("<I", block, 0x18)[0], []
    while True:
        length, flags = struct.unpack_from("<HxxI", block, e + 8)
        out.append((None if flags & 2 else block[e + 0x52:e + 0x52 + 2 * block[e + 0x50]].decode("utf-16le"),
                    flags & 1))
        if flags & 2:
            return out
        e += length


nodes = [node(v) for v in range(len(vcn_lcn))]
apart = max(v for v in range(1, len(vcn_lcn) - 1) if not any(sub for _, sub in nodes[v]))

mft_bitmap, _ = attr(rec0, 0xB0)
bitmap_lcn = clusters(rec0, mft_bitmap)[0]
per = bpc // rec_size
free = {n for n in range(64, mft_records)
        if not img[bitmap_lcn * bpc + n // 8] >> n % 8 & 1 and not load(n)[0x16] & 1}
spare = [n for n in sorted(free) if n % per == 0 and all(m in free for m in range(n, n + per))]
assert len(spare) >= 2, "no two clusters of free records in the $MFT"


def extent_runs(lo, hi):
    out = []
    for v in range(lo, hi):
        if out and out[-1][2] + out[-1][1] == vcn_lcn[v]:
            out[-1] = (out[-1][0], out[-1][1] + 1, out[-1][2])
        else:
            out.append((v, 1, vcn_lcn[v]))
    return out


# The base record keeps the extent before the leaf apart: its runs and its last VCN.
runs_at = alloc_at + struct.unpack_from("<H", base, alloc_at + 0x20)[0]
room = alloc_at + alloc_len - runs_at
mapping = encode(extent_runs(0, apart))
base[runs_at:runs_at + room] = mapping + bytes(room - len(mapping))
struct.pack_into("<Q", base, alloc_at + 0x18, apart - 1)

entries, at = [], 0
while at + 0x1A <= len(body) and struct.unpack_from("<H", body, at + 4)[0]:
    entries.append(bytes(body[at:at + struct.unpack_from("<H", body, at + 4)[0]]))
    at += len(entries[-1])
folder_ref = folder | struct.unpack_from("<H", base, 0x10)[0] << 48
for (lo, hi), n in zip([(apart, apart + 1), (apart + 1, len(vcn_lcn))], spare):
    seq = struct.unpack_from("<H", load(n), 0x10)[0] or 1
    mapping = encode(extent_runs(lo, hi))
    length = (0x48 + len(mapping) + 7) // 8 * 8
    rec = bytearray(rec_size)
    rec[0:4] = b"FILE"
    struct.pack_into("<HHQHHHH", rec, 4, 0x30, rec_size // 512 + 1, 0, seq, 0, 0x38, 1)
    struct.pack_into("<IIQHxxI", rec, 0x18, 0x38 + length + 8, rec_size, folder_ref, 1, n)
    struct.pack_into("<IIBBHHHQQHB", rec, 0x38, 0xA0, length, 1, 4, 0x40, 0, 0, lo, hi - 1, 0x48, 0)
    rec[0x78:0x80] = "$I30".encode("utf-16le")
    rec[0x80:0x80 + len(mapping)] = mapping
    struct.pack_into("<I", rec, 0x38 + length, 0xFFFFFFFF)
    store(n, rec)
    entry = bytearray(0x28)
    struct.pack_into("<IHBBQQH", entry, 0, 0xA0, 0x28, 4, 0x1A, lo, n | seq << 48, 0)
    entry[0x1A:0x22] = "$I30".encode("utf-16le")
    entries.append(bytes(entry))
    img[bitmap_lcn * bpc + n // 8] |= 1 << n % 8

# The list in NTFS's order: by type, then by lowest VCN.
entries.sort(key=lambda e: (struct.unpack_from("<I", e, 0)[0], struct.unpack_from("<Q", e, 8)[0]))
body = b"".join(entries)
assert len(body) <= len(list_clusters) * bpc
for i, c in enumerate(list_clusters):
    img[c * bpc:(c + 1) * bpc] = body[i * bpc:(i + 1) * bpc].ljust(bpc, b"\0")
struct.pack_into("<QQ", base, list_at + 0x30, len(body), len(body))
store(folder, base)
open(path, "wb").write(img)
print(f"{spare[0]}\t{spare[1]}")
for name, _ in nodes[apart]:
    if name:
        print(name)
EOF
}

make_names() {
    local img=$out/ntfs-names.img folder variant
    rm -f "$img"
    truncate -s 32M "$img"
    mkntfs -F -Q -T -L QVNAMES "$img" > /dev/null 2>&1
    mount_image "$img"
    python3 - "$mnt" <<'EOF'
import os, random, sys
folder = f"{sys.argv[1]}/Long names"
os.mkdir(folder)
for i in range(15):
    r = random.Random(20 + i)
    name = f"{i:02d} " + "".join(r.choice("abcdefghijklmnopqrstuvwxyz  ") for _ in range(260))
    open(f"{folder}/{name[:200 + i * 50 // 14].rstrip()}", "wb").write(r.randbytes(50 + 300 * i))
open(f"{sys.argv[1]}/top.txt", "w").write("In the root, beside the folder of long names.\n")
for i in range(12):
    open(f"{sys.argv[1]}/pad{i:02d}", "w").write("made to be deleted\n")
EOF
    rm "$mnt"/pad* "$mnt/Long names/07 "*
    list_files "$mnt" > "$img.written"
    unmount_image
    describe "$img"
    folder=$(fls -p "$img" | awk -F'\t' '$2 == "Long names" { split($1, f, "[ -]"); print f[2] }')
    [[ -n $folder ]] || unavailable "fls does not list the folder Long names of $img"
    for variant in reslist frag; do
        cp "$img" "$out/ntfs-names-$variant.img"
        cp "$img.written" "$out/ntfs-names-$variant.img.written"
    done
    patch_names reslist "$out/ntfs-names-reslist.img" "$folder"
    patch_names frag "$out/ntfs-names-frag.img" "$folder" > "$out/ntfs-names-frag.img.apart"
    describe "$out/ntfs-names-reslist.img"
    describe "$out/ntfs-names-frag.img"
}

make_refilled() {
    local img=$out/ntfs-refilled.img
    rm -f "$img"
    truncate -s 40M "$img"
    mkntfs -F -Q -c 4096 -L QVREFILL "$img" > /dev/null 2>&1
    mount_image "$img"
    rm -rf "$img.src"
    mkdir "$img.src"
    python3 - "$mnt" "$img.written" "$img.deleted" "$img.src" <<'EOF'
import hashlib, os, random, sys
root, written, deleted, kept = sys.argv[1:5]
live, gone = {}, {}
def put(path, size):
    data = random.Random(path).randbytes(size)
    with open(os.path.join(root, path), "wb") as f:
        f.write(data)
    live[path] = data
def rm(path):
    os.unlink(os.path.join(root, path))
    gone[path] = live.pop(path)
os.mkdir(os.path.join(root, "A"))
os.mkdir(os.path.join(root, "B"))
for i in range(1, 41):
    put(f"A/N1_{i:02d}.BIN", 20000 + i * 7919 % 300000)
os.sync()
for i in range(1, 41, 2):
    rm(f"A/N1_{i:02d}.BIN")
os.sync()
for i in range(1, 16):
    put(f"B/N2_{i:02d}.BIN", 50000 + i * 5813 % 200000)
os.sync()
for i in (3, 6, 9):
    rm(f"B/N2_{i:02d}.BIN")
for name, files in ((written, live), (deleted, gone)):
    with open(name, "w") as f:
        for path, data in sorted(files.items()):
            f.write(f"{path}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\n")
for path, data in gone.items():
    with open(os.path.join(kept, os.path.basename(path)), "wb") as f:
        f.write(data)
EOF
    unmount_image
    describe "$img"
}

make_main
make_64k
make_deleted
make_small ntfs-1k 512
make_small ntfs-4k 4096
make_names
make_refilled
echo "$self_sum" > "$out/STAMP"
