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
#   exfat-reformat-hole.img   the same card with a scratch file written before OLD, OLD2 and OLD/SUB were made and
#                             deleted then: the three files went into its hole, in front of the folders, whose runs
#                             lie side by side (OLD, OLD2, SUB)
#   exfat-reformat-hole-same.img  the card with the hole (and the larger FILLER.BIN) reformatted with 32 KiB
#                             clusters again
#   exfat-reformat-dirs.img   the same card with OLD, OLD/SUB and OLD2 made one after the other before the files were
#                             written: their runs lie side by side (OLD, SUB, OLD2) and the files right behind them
#   exfat-card-reformat.img   64 MiB, an MBR card whose partition (at 1 MiB) held the card of 4 KiB clusters
#                             (FILLER.BIN, OLD/DATA.BIN, OLD/SUB/S.BIN, OLD2/PIC.BIN) and was reformatted with
#                             32 KiB clusters and given NOTES with 111 files, two of which (N030, N033) were then
#                             deleted: the old files lie in clusters of the new volume, the first of DATA.BIN and
#                             of S.BIN in the clusters of the deleted notes, in front of the bytes those wrote
# Beside each reformatted card, IMG.written lists the files written to it (path, size, SHA-256), and IMG.old holds
# the bytes of the old card's files but FILLER.BIN, one after the other in the order of IMG.written.
#
#   exfat-card-4k.img    32 MiB, an MBR card with one exFAT partition at 1 MiB, 4 KiB clusters, label "CARD":
#                        DCIM/A.BIN and DCIM/B.BIN (300,000 bytes each, appended by turns in four pieces, so that
#                        their FAT chains interleave), DCIM/WHOLE.BIN (200,000) and DCIM/FAR.BIN (1,600,000, up to
#                        4.3 MiB into the partition)
#   exfat-card-32k.img   the same card with 32 KiB clusters
#   exfat-card-ntfs.img  exfat-card-4k.img whose partition was then quick-formatted as NTFS (mkntfs -Q): the NTFS
#                        boot area covers the exFAT boot regions, its MFT lies over the end of FAR.BIN, the exFAT
#                        FAT and the rest of its heap stay
# Beside each card, IMG.written lists the files written to it.
#
#   exfat-clip.img       32 MiB, 128 KiB clusters, label "CLIPS": DCIM, then DCIM/CLIP.MP4 (131,072 bytes of seed 1 of
#                        exfat-clip.seeds: it fills its cluster), then DCIM/102VIDEO with MVI_0001.MP4, MVI_0002.MP4
#                        and MVI_0003.MP4 (50,000 bytes each), the first deleted: the clip's cluster lies right in
#                        front of 102VIDEO's, so that its last bytes run on into the folder's entries
#   exfat-clip-gone.img  the same card with 102VIDEO deleted whole
#   exfat-clip.seeds     the clip's bytes for seeds 1 to 20, one after the other (the tests write them into the clip's
#                        cluster, as the driver would have)
#   exfat-clip-broken.img  the card with MVI_0000.MP4 .. MVI_0004.MP4 in 102VIDEO, MVI_0000.MP4 deleted and then
#                        its set's checksum broken (one byte of it changed): the first valid set in the folder's
#                        cluster is the second one, 96 bytes in
#   exfat-big.img        8 MiB, 4 KiB clusters, label "BIG": DCIM/BIG/F0000.BIN .. F0499.BIN written in turn with
#                        O0000.BIN .. O0499.BIN in the root (a cluster each), so that neither BIG's clusters nor the
#                        root directory's follow each other and a set runs over the end of each of their clusters;
#                        every 7th F-file (F0006, F0013, ...) deleted then
#   exfat-over.img       8 MiB, 4 KiB clusters, label "OVER": DCIM/OLD with A_0001.JPG .. A_0004.JPG and DCIM/KEEP.TXT
#                        behind it, OLD deleted whole, then DCIM/NEWER_FOLDER_NAME (a set too long for OLD's slots,
#                        whose deleted entry stays)
#                        made in OLD's cluster with B_0001.JPG and B_0002.JPG; OLD's entry sets as they were while
#                        it was live are put back into the new folder's cluster behind its end entry (slot 8), as
#                        a driver that does not clear a folder's new cluster leaves them
#   exfat-rootchain.img  8 MiB, 4 KiB clusters, label "ROOTCHAIN": DCIM/100CAM with IMG_0001.JPG .. IMG_0015.JPG, then
#                        59 files of long names in the root (a cluster each), so that the root directory grows to 8
#                        clusters chained through the FAT between the files, its first cluster right in front of
#                        DCIM's, and no entry set runs over the end of a cluster; DCIM/FULL, made right after 100CAM,
#                        with 9 files of 16 entries each (its first cluster filled exactly by 8, the 9th in its second
#                        cluster, chained apart), and DCIM/NEXT, made right after FULL (its cluster right behind FULL's
#                        first), with 3 files (the tests zero the FAT from cluster 2 on)
#   exfat-nochain.img    8 MiB, 4 KiB clusters, label "NOCHAIN": the folders A, B, C and OLD made one after the other
#                        (each a cluster without a FAT chain, in that order on the disk); B with 5 files, OLD with 6,
#                        A and C filled exactly by 8 sets of 16 entries each (no end entry), then OLD deleted whole
#   exfat-longdir.img    8 MiB, 4 KiB clusters, label "LONGDIR": the folder D with L_0000-abcdefghij.JPG ..
#                        L_0127-abcdefghij.JPG (sets of four entries: 16,384 bytes, no end entry) in four clusters
#                        without a FAT chain, the folder E with three files made right behind it (its cluster follows
#                        D's last)
#   exfat-longdir-512.img  the same card with 512-byte clusters: D takes 32 clusters
#   exfat-folders.img    24 MiB, 4 KiB clusters, label "FOLDERS": 300 folders F0000 .. F0299 made in the root one after
#                        the other, each with two files (A<n>.BIN and B<n>.BIN): the root directory grows into a
#                        cluster behind the files written so far whenever one is full, and the folder made then
#                        takes the cluster behind it; a set that begins at the end of one of the root's clusters
#                        goes on in its next, while the cluster behind it on the disk is a folder's first
# Beside exfat-clip-broken.img, exfat-big.img, exfat-over.img, exfat-rootchain.img, exfat-nochain.img,
# exfat-longdir*.img and exfat-folders.img, IMG.written lists the files written (path, size, SHA-256, 1 for a deleted one, else 0).
#
#   gpt-over-fat32.img   80 MiB, a GPT disk that first held one FAT32 partition (sector 2048, 72 MiB, 512-byte
#                        clusters, label "OLDFAT": DCIM/A_0001.JPG .. A_0010.JPG of 3.5 MB each, DATA/B_0001.BIN ..
#                        B_0004.BIN of 2 MB, OUTER/INNER/NOTE.TXT of 192 bytes, in that order on the disk) and was
#                        partitioned again: an NTFS partition from sector 4352 (4 KiB clusters, label "NEWNTFS",
#                        written with ntfscp) and an exFAT one from sector 81920 (4 KiB clusters, label "NEWEXFAT").
#                        The old boot sector, both FATs, the root folder and DCIM lie in the gap in front of the NTFS;
#                        the NTFS boot area covers OUTER's cluster, so that INNER is an orphaned folder; the NTFS's
#                        MFT, system files and files lie over old pictures; DATA's files lie over the exFAT's boot
#                        region, FAT and first clusters; INNER and NOTE.TXT lie in the exFAT's heap, free in its
#                        bitmap. IMG.written lists the new volumes' files, IMG.old the old volume's (both with the
#                        volume's first sector in front); IMG.old-sectors holds the first 8 bytes of each 512 of
#                        the old files, one file after the other in the order of IMG.old.
#
#   exfat-reused.img     32 MiB, 4 KiB clusters, label "REUSED": a card whose freed entries and clusters exfat-fuse
#                        wrote again. Folders whose deleted sets it reused for sets of fewer entries, which leaves
#                        the rest of each old set behind as deleted name entries outside any set. Spread7, Spread8,
#                        Spread20: that many files of 16-character names between as many of 15 characters and 20
#                        more, the 16-character ones deleted and as many 15-character ones written into their
#                        slots (a left-over entry behind each). Row7, Row8, Row16: a file whose long name takes that
#                        many entries more than a set of three, between five files and ten, deleted and a file of
#                        three entries written into its slot (the left-over entries in a row). Boundary: the same
#                        with eight left over, four at the end of the folder's first cluster and four at the start
#                        of its second. Full: a folder whose one cluster is full of entries, with no end mark, and
#                        is followed on the disk by a file's pseudo-random bytes. In Over: X.BIN deleted and R-...
#                        written into its first cluster; NAME-... renamed to a longer name (its old entry set is
#                        left deleted); A-... written around the live L-... and deleted; P-... and Q-... appended by
#                        turns and deleted; F-... linked through the FAT but in clusters that follow each other,
#                        deleted; K-... written around the live M-... (live, linked through the FAT). IMG.written
#                        lists the live files and IMG.deleted the deleted ones of Over (path, size, SHA-256 of the
#                        bytes written).
#   exfat-refilled.img   8 MiB, 4 KiB clusters, label "REFILL": D.BIN (five clusters in one run) and E.BIN behind it;
#                        D deleted, S1-... written into D's first cluster and S2-... into its next three, S1
#                        deleted. IMG.written lists E and S2, IMG.deleted D and S1.
#
# Cards with a history, in a table of one base card each and cards that differ from it in one number (cluster
# size, fragments, the card as the partition of an MBR disk beginning at sector 63, at 1 MiB or at 4 MiB):
#
#   exfat-kept-chain.img      16 MiB, 4 KiB clusters, label "KEPT": D1/A.BIN (24 KiB) written in two fragments of
#                             three clusters around X1.BIN (two clusters), then deleted as a driver does that clears
#                             only the in-use bits of its entries and its bits in the bitmap and leaves its FAT chain
#                             (by hand: exfat-fuse clears the chain), and B.BIN (three clusters) written into A's
#                             last fragment (the script makes sure it lies there: the bitmap bits of that fragment
#                             are cleared first, B written, then the rest of A deleted); D1/C.BIN, two fragments of
#                             two clusters around Y.BIN (one cluster), deleted alike and left alone; D1/L.BIN and
#                             D1/M.BIN, a cluster of each by turns, two each, and L's FAT chain cleared (a card pulled
#                             before the FAT's write-back: the entry is there, the chain is not); D1/K.BIN and
#                             D1/N.BIN alike, N's first cluster written first, so that K's first is followed by N's
#                             second, and K's chain cleared
#   exfat-kept-chain-512.img, -64k.img   the same card with 512-byte and with 64 KiB clusters
#   exfat-kept-chain-3.img    A.BIN in three fragments (around X1.BIN and X2.BIN), B.BIN in the last
#   exfat-kept-chain-s63.img, -1m.img, -4m.img   the card as the one partition of an MBR disk from sector 63, from
#                             1 MiB and from 4 MiB
#   exfat-quick.img           32 MiB, 32 KiB clusters, label "QVCAM": a camera card: DCIM/100QVCAM with QV_0001.JPG
#                             .. QV_0006.JPG, then DCIM/101QVCAM with QV_0007.JPG .. QV_0009.JPG and QV_0010.JPG
#                             and QV_0011.JPG appended by turns in two pieces (their FAT chains interleave), all
#                             written by exfat-fuse; quick-formatted (mkfs.exfat, the same cluster size) and given
#                             DCIM/100QVCAM/QV_0012.JPG: the new folders and picture lie over the old DCIM,
#                             100QVCAM and QV_0001.JPG, 101QVCAM's entries and pictures are left in free clusters
#   exfat-quick-4k.img, -64k.img   the same card with 4 KiB and with 64 KiB clusters
#   exfat-quick-3.img         QV_0010.JPG and QV_0011.JPG appended by turns in three pieces
#   exfat-quick-moved.img     the card whose pictures QV_0001.JPG .. QV_0006.JPG were written in the root first
#                             and moved into DCIM/100QVCAM, made then (its entries and DCIM's lie behind the
#                             pictures): the new volume writes over the first pictures, not over the old folders
#   exfat-quick-s63.img, -1m.img, -4m.img   the card as the one partition of an MBR disk from sector 63, from 1 MiB
#                             and from 4 MiB
# Beside each, IMG.written lists the live files (first sector of the volume, path, size, SHA-256) but L.BIN and
# K.BIN, and IMG.kept the deleted files, the old files whose entries are left, L.BIN and K.BIN (first sector, path,
# size, SHA-256, the bytes its clusters still hold from its start up to the first one the volume in use holds, or, of
# L and K, up to where its chain is gone and the next cluster is M's or N's, their SHA-256, and "chain" for a deleted
# file read along the chain it left, "run" for one whose entry says its clusters follow each other, "guess" for one
# whose chain the quick format cleared, "broken" for a live file whose chain is gone).
#
# Needs root, a loop device, FUSE, mkfs.exfat, mount.exfat-fuse, fsck.exfat, mkntfs, ntfscp, mkfs.fat, mtools, sgdisk
# and python3. Under CI=true a missing piece fails the script; elsewhere it writes OUTDIR/UNAVAILABLE with the reason
# and exits 0, and the tests skip.
# A finished run leaves OUTDIR/STAMP with the script's checksum; a later run with the same checksum does nothing.
set -euo pipefail
export TZ=UTC LC_ALL=C.UTF-8

source "$(dirname "$0")/fixture-common.sh"
fixture_start "${1:?usage: make-exfat-fixtures.sh <output folder>}"
fixture_needs mkfs.exfat mount.exfat-fuse fsck.exfat mkntfs ntfscp mkfs.fat mmd mcopy sgdisk losetup python3
fixture_needs_root "loop devices and FUSE mounts need root here"
fixture_needs_fuse loop
fixture_work qv-exfat-fix

# Attaches the image (from the byte offset given, else whole) to a free loop device, retrying while another user
# takes the one found free.
attach() {
    local i
    for i in 1 2 3 4 5 6 7 8 9 10; do
        if loop=$(losetup -f --show -o "${2:-0}" "$1" 2>/dev/null); then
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
    sync -f "$mnt"
    local i
    for i in 1 2 3 4 5 6 7 8 9 10; do
        umount "$mnt" 2>/dev/null && break
        sleep 0.5
    done
    mounted=0
}

# The byte offset of the partition that the functions below format, mount and check: 0 for a volume that fills its
# image; else the image is a card with an MBR whose one partition begins there.
part=0

# An MBR with one partition (type 0x07) from byte offset $part to the image's end and a fixed disk identifier.
write_mbr() {
    python3 - "$1" "$part" <<'PY'
import os, struct, sys
img, start = sys.argv[1], int(sys.argv[2]) // 512
sectors = os.path.getsize(img) // 512
entry = struct.pack("<B3sB3sII", 0, b"\xfe\xff\xff", 0x07, b"\xfe\xff\xff", start, sectors - start)
with open(img, "r+b") as f:
    f.seek(440)
    f.write(struct.pack("<I", 0x51564344) + b"\0\0" + entry + b"\0" * 48 + b"\x55\xaa")
PY
}
# A fresh image of the size, formatted with the label and the further mkfs.exfat options, mounted at $mnt.
format_and_mount() {
    local img=$1 size=$2
    shift 2
    rm -f "$img"
    truncate -s "$size" "$img"
    if [[ $part != 0 ]]; then
        write_mbr "$img"
    fi
    reformat_and_mount "$img" "$@"
}
# The image formatted anew (what was written before stays where the new volume does not write), mounted at $mnt.
reformat_and_mount() {
    local img=$1 label=$2
    shift 2
    if [[ $part == 0 ]]; then
        mkfs.exfat -L "$label" "$@" "$img" > /dev/null
        attach "$img"
    else
        attach "$img" "$part"
        mkfs.exfat -L "$label" "$@" "$loop" > /dev/null
    fi
    mount.exfat-fuse "$loop" "$mnt" > /dev/null 2>&1 || unavailable "mount.exfat-fuse could not mount $img"
    mounted=1
}
# Unmounts and detaches the image, which fsck.exfat must then find sound.
release_and_check() {
    local img=$1
    unmount_image
    if [[ $part == 0 ]]; then
        detach
        fsck.exfat -n "$img" > "$img.fsck" 2>&1 || unavailable "fsck.exfat finds faults in $img: $(cat "$img.fsck")"
    else
        fsck.exfat -n "$loop" > "$img.fsck" 2>&1 || unavailable "fsck.exfat finds faults in $img: $(cat "$img.fsck")"
        detach
    fi
}

# The image's volume (at $part) mounted at $mnt again as it is.
mount_again() {
    attach "$1" "$part"
    mount.exfat-fuse "$loop" "$mnt" > /dev/null 2>&1 || unavailable "mount.exfat-fuse could not mount $1"
    mounted=1
}
# Unmounts and detaches the image without a check: what a hand edit is about to make sound again.
release() {
    unmount_image
    detach
}
# fsck.exfat must find the image's volume sound.
check_image() {
    attach "$1" "$part"
    fsck.exfat -n "$loop" > "$1.fsck" 2>&1 || unavailable "fsck.exfat finds faults in $1: $(cat "$1.fsck")"
    detach
}

# Reads and edits the exFAT volume at byte $part of an unmounted image by hand: hand IMG COMMAND ARGS... [-- COMMAND
# ARGS...]..., the commands in order (one process for them all):
#   clusters PATH          the clusters of the file or folder at PATH, in order, on one line
#   contiguous PATH        1 when its entry says its clusters follow each other (no FAT chain), else 0
#   free PATH FROM TO      clears the bitmap bits of its clusters FROM .. TO - 1 (indexes into its clusters)
#   forget PATH            clears the in-use bits of its entry set (its clusters' bits and the FAT stay)
#   unchain PATH           clears the FAT entries of its clusters (its entry and its clusters' bits stay)
#   breaksum FOLDER NAME   changes a byte of the checksum of the set named NAME (deleted or live) in the folder's
#                          first cluster
#   dump FOLDER FILE       writes the slots of the folder's first cluster up to its end entry to FILE
#   put FOLDER FILE SLOT   writes FILE's bytes into the folder's first cluster from the slot on
#   tree                   every live file and folder: path, "d" or "f", size, 1 when its entry says its clusters
#                          follow each other, its clusters; tab-separated, a line each
#   kept TREE SRC          for the files of TREE (an older volume's, written by tree) whose folder's clusters this
#                          volume leaves free, so that their entries are still there: first sector, path, size,
#                          SHA-256, the bytes (of SRC/path) its clusters still hold from its start up to the first
#                          one this volume marks in use, their SHA-256, and "run" when its entry says its clusters
#                          follow each other, else "guess"; tab-separated, a line each
hand() {
    python3 - "$1" "$part" "${@:2}" <<'PY'
import hashlib, os, struct, sys

img, part = sys.argv[1], int(sys.argv[2])
commands = [[]]
for arg in sys.argv[3:]:
    if arg == "--":
        commands.append([])
    else:
        commands[-1].append(arg)
f = open(img, "r+b")
def rd(ofs, n):
    f.seek(part + ofs)
    return f.read(n)
def wr(ofs, data):
    f.seek(part + ofs)
    f.write(data)
bs = rd(0, 512)
assert bs[3:11] == b"EXFAT   ", "no exFAT boot sector"
fat_ofs, heap, count, root = struct.unpack_from("<I4xIII", bs, 0x50)
sector = 1 << bs[0x6C]
cs = sector << bs[0x6D]
fat_ofs *= sector
heap *= sector
def cofs(c):
    return heap + (c - 2) * cs
def fat(c):
    return struct.unpack("<I", rd(fat_ofs + 4 * c, 4))[0]
def chain(first, length, contiguous):
    n = max(1, -(-length // cs))
    if contiguous:
        return list(range(first, first + n))
    out = [first]
    while len(out) < n:
        out.append(fat(out[-1]))
        assert 2 <= out[-1] < count + 2, f"the chain of cluster {first} ends early"
    return out
def sets(clusters):
    # The live entry sets of a folder, in order.
    found, open_set = [], None
    for c in clusters:
        data = rd(cofs(c), cs)
        for i in range(0, cs, 32):
            e, ofs = data[i:i + 32], cofs(c) + i
            if e[0] == 0:
                return found
            if e[0] == 0x85:
                open_set = {"ofs": [ofs], "left": e[1], "attr": struct.unpack_from("<H", e, 4)[0], "name": ""}
            elif open_set is not None and e[0] in (0xC0, 0xC1):
                open_set["ofs"].append(ofs)
                open_set["left"] -= 1
                if e[0] == 0xC0:
                    open_set.update(flags=e[1], namelen=e[3], first=struct.unpack_from("<I", e, 20)[0],
                                    length=struct.unpack_from("<Q", e, 24)[0])
                else:
                    open_set["name"] += e[2:32].decode("utf-16-le")
                if open_set["left"] == 0:
                    open_set["name"] = open_set["name"][:open_set["namelen"]]
                    open_set["contiguous"] = open_set["flags"] & 2 != 0
                    found.append(open_set)
                    open_set = None
            else:
                open_set = None
    return found
root_clusters = [root]
while 2 <= fat(root_clusters[-1]) < count + 2:
    root_clusters.append(fat(root_clusters[-1]))
def find_bitmap():
    for c in root_clusters:
        data = rd(cofs(c), cs)
        for i in range(0, cs, 32):
            if data[i] == 0x81:
                first, length = struct.unpack_from("<IQ", data, i + 20)
                return chain(first, length, False)
    raise SystemExit("no allocation bitmap entry")
bitmap_clusters = find_bitmap()
def bit(c):
    i = c - 2
    return cofs(bitmap_clusters[i // 8 // cs]) + (i // 8) % cs, 1 << (i % 8)
def used(c):
    o, m = bit(c)
    return rd(o, 1)[0] & m != 0
def lookup(path):
    clusters = root_clusters
    for name in path.split("/"):
        found = next((s for s in sets(clusters) if s["name"] == name), None)
        assert found is not None, f"{path}: no {name}"
        clusters = chain(found["first"], found["length"], found["contiguous"])
    found["clusters"] = clusters
    return found
for cmd, *args in commands:
    if cmd == "clusters":
        print(" ".join(map(str, lookup(args[0])["clusters"])))
    elif cmd == "contiguous":
        print(1 if lookup(args[0])["contiguous"] else 0)
    elif cmd == "free":
        for c in lookup(args[0])["clusters"][int(args[1]):int(args[2])]:
            o, m = bit(c)
            wr(o, bytes([rd(o, 1)[0] & ~m]))
    elif cmd == "forget":
        for o in lookup(args[0])["ofs"]:
            wr(o, bytes([rd(o, 1)[0] & 0x7F]))
    elif cmd == "unchain":
        for c in lookup(args[0])["clusters"]:
            wr(fat_ofs + 4 * c, bytes(4))
    elif cmd == "tree":
        def walk(clusters, prefix):
            for s in sets(clusters):
                cl = chain(s["first"], s["length"], s["contiguous"]) if s["first"] >= 2 else []
                folder = s["attr"] & 0x10 != 0
                print("\t".join([prefix + s["name"], "d" if folder else "f", str(s["length"]),
                                 "1" if s["contiguous"] else "0", " ".join(map(str, cl))]))
                if folder:
                    walk(cl, prefix + s["name"] + "/")
        walk(root_clusters, "")
    elif cmd == "kept":
        rows = [line.rstrip("\n").split("\t") for line in open(args[0])]
        folders = {r[0]: [int(c) for c in r[4].split()] for r in rows if r[1] == "d"}
        for path, kind, size, contiguous, clusters in rows:
            parent = path.rpartition("/")[0]
            if kind != "f" or parent not in folders or any(used(c) for c in folders[parent]):
                continue
            data = open(os.path.join(args[1], path), "rb").read()
            free = 0
            for c in map(int, clusters.split()):
                if used(c):
                    break
                free += 1
            kept = data[:free * cs]
            print("\t".join([str(part // 512), path, size, hashlib.sha256(data).hexdigest(), str(len(kept)),
                             hashlib.sha256(kept).hexdigest(), "run" if contiguous == "1" else "guess"]))
    elif cmd in ("breaksum", "dump", "put"):
        # The folder's first cluster; breaksum: the set of that name (deleted or live) gets its checksum's first
        # byte changed; dump: its slots up to the end entry into a file; put: a file's bytes into it at a slot.
        folder = lookup(args[0])["clusters"][0]
        data = rd(cofs(folder), cs)
        if cmd == "dump":
            end = next((i for i in range(0, cs, 32) if data[i] == 0), cs)
            open(args[1], "wb").write(data[:end])
        elif cmd == "put":
            wr(cofs(folder) + 32 * int(args[2]), open(args[1], "rb").read())
        else:
            for i in range(0, cs, 32):
                if data[i] & 0x7F != 0x05:
                    continue
                name = b"".join(data[j + 2:j + 32] for j in range(i + 64, i + 32 * (data[i + 1] + 1), 32))
                if name.decode("utf-16-le")[:data[i + 35]] == args[1]:
                    wr(cofs(folder) + i + 2, bytes([data[i + 2] ^ 0x5A]))
                    break
            else:
                raise SystemExit(f"{args[0]}: no set named {args[1]}")
    else:
        raise SystemExit(f"unknown command {cmd}")
PY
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
    sync -f "$mnt"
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
    sync -f "$mnt"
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
    sync -f "$mnt"
    release_and_check "$img"
}

# A card of the old cluster size written (FILLER.BIN of the size given, then OLD with DATA.BIN and SUB/S.BIN, then
# OLD2/PIC.BIN; with nosub, SUB is removed again; with late, OLD2 is made right after OLD and SUB/S.BIN last; with
# hole, a scratch file is written before OLD, OLD2 and OLD/SUB are made and deleted before the files are written;
# with dirs, OLD, OLD/SUB and OLD2 are made before the files are written),
# reformatted with the new cluster size and used again: NOTES with 111 files of 300 bytes, which the new volume
# writes over the old root directory and FILLER.BIN's clusters; the notes named after the first five arguments are
# deleted then.
# IMG.written lists every file written, of both volumes: path, size and SHA-256, a line each; IMG.old the bytes of
# the old card's files but FILLER.BIN.
make_reformatted_image() {
    local img=$1 old=$2 cluster=$3 sub=$4 filler=$5
    shift 5
    : > "$img.written"
    : > "$img.old"
    format_and_mount "$img" 64M OLDCARD -c "$old" -b 1M
    python3 - "$mnt" "$img.written" "$sub" "$filler" "$img.old" <<'PY'
import hashlib, os, random, sys
root, written, sub, filler, old = sys.argv[1:6]
def put(path, seed, size):
    data = random.Random(seed).randbytes(size)
    with open(os.path.join(root, path), "wb") as f:
        f.write(data)
    os.utime(os.path.join(root, path), (1600000000, 1600000000))
    with open(written, "a") as f:
        f.write(f"{path}\t{size}\t{hashlib.sha256(data).hexdigest()}\n")
    if path != "FILLER.BIN":
        with open(old, "ab") as f:
            f.write(data)
put("FILLER.BIN", 300, int(filler))
if sub == "hole":
    with open(os.path.join(root, "SCRATCH.TMP"), "wb") as f:
        f.write(bytes(1000000))
os.mkdir(os.path.join(root, "OLD"))
os.mkdir(os.path.join(root, "OLD2" if sub in ("late", "hole") else "OLD/SUB"))
if sub == "hole":
    os.mkdir(os.path.join(root, "OLD/SUB"))
    os.unlink(os.path.join(root, "SCRATCH.TMP"))
if sub == "dirs":
    os.mkdir(os.path.join(root, "OLD2"))
put("OLD/DATA.BIN", 301, 100000)
if sub not in ("late", "hole"):
    put("OLD/SUB/S.BIN", 302, 20000)
    if sub != "dirs":
        os.mkdir(os.path.join(root, "OLD2"))
if sub == "hole":
    put("OLD/SUB/S.BIN", 302, 20000)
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
    python3 - "$mnt" "$img.written" "$@" <<'PY'
import hashlib, os, random, sys
root, written, deleted = sys.argv[1], sys.argv[2], sys.argv[3:]
os.mkdir(os.path.join(root, "NOTES"))
for i in range(111):
    path = f"NOTES/N{i:03d}.TXT"
    data = random.Random(400 + i).randbytes(300)
    with open(os.path.join(root, path), "wb") as f:
        f.write(data)
    os.utime(os.path.join(root, path), (1600000000, 1600000000))
    with open(written, "a") as f:
        f.write(f"{path}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\n")
for name in deleted:
    os.unlink(os.path.join(root, f"NOTES/{name}.TXT"))
PY
    release_and_check "$img"
}

# An MBR card of 32 MiB with one exFAT partition at 1 MiB of the cluster size given, label "CARD": DCIM/A.BIN and
# DCIM/B.BIN appended by turns in four pieces, then DCIM/WHOLE.BIN and DCIM/FAR.BIN.
make_card() {
    local img=$1 cluster=$2
    : > "$img.written"
    part=1048576
    format_and_mount "$img" 32M CARD -c "$cluster"
    python3 - "$mnt" "$img.written" <<'PY'
import hashlib, os, random, sys
root, written = sys.argv[1:3]
os.mkdir(os.path.join(root, "DCIM"))
files = {name: random.Random(seed).randbytes(size)
         for name, seed, size in (("A.BIN", 501, 300000), ("B.BIN", 502, 300000), ("WHOLE.BIN", 503, 200000),
                                  ("FAR.BIN", 504, 1600000))}
for i in range(4):
    for name in ("A.BIN", "B.BIN"):
        with open(os.path.join(root, "DCIM", name), "ab") as f:
            f.write(files[name][i * 75000:(i + 1) * 75000])
for name in ("WHOLE.BIN", "FAR.BIN"):
    with open(os.path.join(root, "DCIM", name), "wb") as f:
        f.write(files[name])
for name, data in files.items():
    os.utime(os.path.join(root, "DCIM", name), (1600000000, 1600000000))
    with open(written, "a") as f:
        f.write(f"DCIM/{name}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\n")
PY
    release_and_check "$img"
    part=0
}

# The cards of a clip in front of a folder (see the list above): the seeds' bytes, and each card.
make_clip_cards() {
    local seeds=$1 img gone
    python3 -c 'import random, sys
with open(sys.argv[1], "wb") as f:
    for seed in range(1, 21):
        f.write(random.Random(seed).randbytes(131072))' "$seeds"
    for gone in 0 1; do
        img=$out/exfat-clip.img
        [[ $gone == 1 ]] && img=$out/exfat-clip-gone.img
        format_and_mount "$img" 32M CLIPS -c 128K
        mkdir "$mnt/DCIM"
        head -c 131072 "$seeds" > "$mnt/DCIM/CLIP.MP4"
        mkdir "$mnt/DCIM/102VIDEO"
        python3 -c 'import random, sys
for n in (1, 2, 3):
    with open(f"{sys.argv[1]}/MVI_000{n}.MP4", "wb") as f:
        f.write(random.Random(600 + n).randbytes(50000))' "$mnt/DCIM/102VIDEO"
        sync
        rm "$mnt/DCIM/102VIDEO/MVI_0001.MP4"
        if [[ $gone == 1 ]]; then
            sync
            rm -r "$mnt/DCIM/102VIDEO"
        fi
        release_and_check "$img"
    done
}

# The clip card whose folder's first set has a broken checksum (see the list above).
make_broken_clip_card() {
    local img=$1 seeds=$2
    format_and_mount "$img" 32M CLIPS -c 128K
    mkdir "$mnt/DCIM"
    head -c 131072 "$seeds" > "$mnt/DCIM/CLIP.MP4"
    mkdir "$mnt/DCIM/102VIDEO"
    python3 - "$mnt/DCIM/102VIDEO" "$img.written" <<'PY'
import hashlib, random, sys
folder, written = sys.argv[1:3]
with open(written, "w") as out:
    for n in range(5):
        data = random.Random(600 + n).randbytes(50000)
        with open(f"{folder}/MVI_000{n}.MP4", "wb") as f:
            f.write(data)
        out.write(f"DCIM/102VIDEO/MVI_000{n}.MP4\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\t{int(n == 0)}\n")
PY
    sync
    rm "$mnt/DCIM/102VIDEO/MVI_0000.MP4"
    release_and_check "$img"
    hand "$img" breaksum DCIM/102VIDEO MVI_0000.MP4
}

# The card whose folder of 500 files grew between other files (see the list above).
make_big_folder_card() {
    local img=$1
    format_and_mount "$img" 8M BIG -c 4K
    mkdir -p "$mnt/DCIM/BIG"
    python3 - "$mnt" "$img.written" <<'PY'
import hashlib, os, random, sys
root, written = sys.argv[1:3]
with open(written, "w") as out:
    for i in range(500):
        for path in (f"DCIM/BIG/F{i:04d}.BIN", f"O{i:04d}.BIN"):
            data = random.Random(path).randbytes(300 + 7 * i)
            with open(f"{root}/{path}", "wb") as f:
                f.write(data)
            gone = path.startswith("DCIM/") and i % 7 == 6
            out.write(f"{path}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\t{int(gone)}\n")
    for i in range(6, 500, 7):
        os.unlink(f"{root}/DCIM/BIG/F{i:04d}.BIN")
PY
    release_and_check "$img"
    local -a big
    read -ra big <<< "$(hand "$img" clusters DCIM/BIG)"
    ((${#big[@]} >= 10)) || unavailable "$img: DCIM/BIG holds ${#big[@]} clusters"
    local i
    for ((i = 1; i < ${#big[@]}; ++i)); do
        ((big[i] != big[i - 1] + 1)) || unavailable "$img: DCIM/BIG's clusters follow each other: ${big[*]}"
    done
}

# The card whose live folder holds a deleted folder's sets behind its end entry (see the list above).
make_over_card() {
    local img=$1
    format_and_mount "$img" 8M OVER -c 4K
    mkdir -p "$mnt/DCIM/OLD"
    python3 - "$mnt/DCIM" "$img.written" <<'PY'
import hashlib, random, sys
dcim, written = sys.argv[1:3]
with open(written, "w") as out:
    for folder, names in (("OLD", ["A_0001.JPG", "A_0002.JPG", "A_0003.JPG", "A_0004.JPG"]), ("", ["KEEP.TXT"]),
                          ("NEWER_FOLDER_NAME", ["B_0001.JPG", "B_0002.JPG"])):
        for n, name in enumerate(names):
            data = random.Random(name).randbytes(9000 + 1000 * n)
            path = f"{folder}/{name}".lstrip("/")
            if folder != "NEWER_FOLDER_NAME":
                with open(f"{dcim}/{path}", "wb") as f:
                    f.write(data)
            out.write(f"DCIM/{path}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\t{int(folder == 'OLD')}\n")
PY
    release
    local old
    old=$(hand "$img" clusters DCIM/OLD -- dump DCIM/OLD "$work/old.sets")
    mount_again "$img"
    rm -r "$mnt/DCIM/OLD"
    sync -f "$mnt"
    mkdir "$mnt/DCIM/NEWER_FOLDER_NAME"
    python3 - "$mnt/DCIM/NEWER_FOLDER_NAME" <<'PY'
import random, sys
for n, name in enumerate(["B_0001.JPG", "B_0002.JPG"]):
    with open(f"{sys.argv[1]}/{name}", "wb") as f:
        f.write(random.Random(name).randbytes(9000 + 1000 * n))
PY
    release_and_check "$img"
    [[ $(hand "$img" clusters DCIM/NEWER_FOLDER_NAME) == "$old" ]] ||
        unavailable "$img: DCIM/NEWER_FOLDER_NAME does not lie in OLD's cluster ($old)"
    hand "$img" put DCIM/NEWER_FOLDER_NAME "$work/old.sets" 8
    rm -f "$work/old.sets"
}

# The card whose root directory of 8 clusters is chained between its files (see the list above).
make_root_chain_card() {
    local img=$1
    format_and_mount "$img" 8M ROOTCHAIN -c 4K
    local d
    for d in DCIM DCIM/100CAM DCIM/FULL DCIM/NEXT; do
        mkdir "$mnt/$d"
        sync -f "$mnt"
    done
    python3 - "$mnt" "$img.written" <<'PY'
import hashlib, os, random, sys
root, written = sys.argv[1:3]
paths = [f"DCIM/100CAM/IMG_{i:04d}.JPG" for i in range(1, 16)]
# No set runs over the end of a cluster: the root's first holds the label, bitmap, up-case table and DCIM entries (6),
# 6 sets of 19 entries (names of 250 characters) and one of 8 (80 characters); the next 6 hold 8 sets of 16 entries
# (200 characters) each, the 8th 4 such sets.
def name(i, length):
    return f"R{i:02d}-" + "x" * (length - 8) + ".BIN"
lengths = [250] * 6 + [80] + [200] * 52
paths += [name(i, n) for i, n in enumerate(lengths)]
# FULL's sets of 16 entries (names of 206 characters): 8 fill its first cluster, the 9th takes a second one.
paths += [f"DCIM/FULL/{i}-" + "n" * 200 + ".JPG" for i in range(9)]
paths += [f"DCIM/NEXT/N_{i:04d}.JPG" for i in range(3)]
with open(written, "w") as out:
    for n, path in enumerate(paths):
        data = random.Random(path).randbytes(1000 + 41 * n)
        with open(os.path.join(root, path), "wb") as f:
            f.write(data)
        out.write(f"{path}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\t0\n")
PY
    release_and_check "$img"
    local -a dcim
    read -ra dcim <<< "$(hand "$img" clusters DCIM)"
    # The root directory's clusters: how many, the first, and 1 when no two follow each other.
    local chain
    chain=$(python3 - "$img" <<'PY'
import struct, sys
f = open(sys.argv[1], "rb")
bs = f.read(512)
fat, heap, count, root = struct.unpack_from("<I4xIII", bs, 0x50)
f.seek(fat * 512)
table = f.read(4 * (count + 2))
chain = [root]
while 2 <= struct.unpack_from("<I", table, 4 * chain[-1])[0] < count + 2:
    chain.append(struct.unpack_from("<I", table, 4 * chain[-1])[0])
print(len(chain), chain[0], int(all(b != a + 1 for a, b in zip(chain, chain[1:]))))
PY
)
    [[ $chain == "8 $((dcim[0] - 1)) 1" ]] ||
        unavailable "$img: the root directory is not 8 clusters chained apart in front of DCIM (${dcim[*]}): $chain"
    local -a full next
    read -ra full <<< "$(hand "$img" clusters DCIM/FULL)"
    read -ra next <<< "$(hand "$img" clusters DCIM/NEXT)"
    [[ ${#full[@]} == 2 && ${full[1]} != $((full[0] + 1)) && ${next[0]} == $((full[0] + 1)) &&
        $(hand "$img" contiguous DCIM/FULL) == 0 ]] ||
        unavailable "$img: DCIM/FULL is not 2 clusters chained apart in front of DCIM/NEXT: ${full[*]} / ${next[*]}"
}

# The card of the folders without a FAT chain, two of them full (see the list above).
make_no_chain_card() {
    local img=$1
    format_and_mount "$img" 8M NOCHAIN -c 4K
    local d
    for d in A B C OLD; do
        mkdir "$mnt/$d"
        sync -f "$mnt"
    done
    python3 - "$mnt" "$img.written" <<'PY'
import hashlib, os, random, sys
root, written = sys.argv[1:3]
# A set of 16 entries: the file and stream entries and 14 name entries (196 - 210 characters); 8 fill a cluster.
full = [f"{i}-" + "n" * 200 + ".JPG" for i in range(8)]
files = [f"B/B_{i:04d}.JPG" for i in range(5)] + [f"OLD/O_{i:04d}.JPG" for i in range(6)]
files += [f"A/{n}" for n in full] + [f"C/{n}" for n in full]
with open(written, "w") as out:
    for n, path in enumerate(files):
        data = random.Random(path).randbytes(2000 + 97 * n)
        with open(os.path.join(root, path), "wb") as f:
            f.write(data)
        out.write(f"{path}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\t{int(path.startswith('OLD/'))}\n")
PY
    sync -f "$mnt"
    rm -r "$mnt/OLD"
    release_and_check "$img"
    local -a a b c old
    read -ra a <<< "$(hand "$img" clusters A)"
    read -ra b <<< "$(hand "$img" clusters B)"
    read -ra c <<< "$(hand "$img" clusters C)"
    [[ ${#a[@]} == 1 && ${#c[@]} == 1 && ${b[0]} == $((a[0] + 1)) && ${c[0]} == $((a[0] + 2)) &&
        $(hand "$img" contiguous A -- contiguous C) == $'1\n1' ]] ||
        unavailable "$img: A, B and C are not one cluster each without a chain, one behind the other: ${a[*]} / ${b[*]} / ${c[*]}"
}

# The card whose folder D holds 128 files in clusters without a FAT chain, E right behind (see the list above): D's
# entries are made before anything else takes a cluster, so that it grows into the clusters behind its first, then E,
# then the files' bytes: make_long_folder_card IMG CLUSTER-SIZE.
make_long_folder_card() {
    local img=$1
    format_and_mount "$img" 8M LONGDIR -c "$2"
    mkdir "$mnt/D"
    sync -f "$mnt"
    python3 - "$mnt" "$img.written" <<'PY'
import hashlib, os, random, subprocess, sys
root, written = sys.argv[1:3]
files = [f"D/L_{i:04d}-abcdefghij.JPG" for i in range(128)]
for path in files:
    open(os.path.join(root, path), "wb").close()
subprocess.run(["sync", "-f", root], check=True)
os.mkdir(os.path.join(root, "E"))
subprocess.run(["sync", "-f", root], check=True)
files = [f"E/E_{i}.JPG" for i in range(3)] + files
with open(written, "w") as out:
    for n, path in enumerate(files):
        data = random.Random(path).randbytes(700 + 13 * n)
        with open(os.path.join(root, path), "wb") as f:
            f.write(data)
        out.write(f"{path}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\t0\n")
PY
    release_and_check "$img"
    local -a d e
    read -ra d <<< "$(hand "$img" clusters D)"
    read -ra e <<< "$(hand "$img" clusters E)"
    local n=$((16384 / $2))
    [[ ${#d[@]} == "$n" && ${e[0]} == $((d[0] + n)) && $(hand "$img" contiguous D) == 1 ]] ||
        unavailable "$img: D is not $n clusters without a chain with E right behind: ${d[*]} / ${e[*]}"
}

# The card of 300 folders in the root, two files each (see the list above).
make_folders_card() {
    local img=$1
    format_and_mount "$img" 24M FOLDERS -c 4K
    python3 - "$mnt" "$img.written" <<'PY'
import hashlib, os, random, sys
root, written = sys.argv[1:3]
with open(written, "w") as out:
    for i in range(300):
        os.mkdir(os.path.join(root, f"F{i:04d}"))
        for name, size in ((f"A{i}.BIN", 1000 + 7 * i), (f"B{i}.BIN", 5000 + 3 * i)):
            data = random.Random(f"{i}-{name}").randbytes(size)
            path = f"F{i:04d}/{name}"
            with open(os.path.join(root, path), "wb") as f:
                f.write(data)
            out.write(f"{path}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\t0\n")
PY
    release_and_check "$img"
    # A cluster of the root directory whose last entries begin a set that goes on in the root's next cluster, with
    # a folder's first cluster right behind it on the disk.
    python3 - "$img" <<'PY' || unavailable "$img: no set of the root directory runs over a cluster's end in front of a folder"
import struct, sys
f = open(sys.argv[1], "rb")
bs = f.read(512)
fat, heap, count, root = struct.unpack_from("<I4xIII", bs, 0x50)
cs = 512 << bs[0x6D]
def rd(ofs, n):
    f.seek(ofs)
    return f.read(n)
def link(c):
    return struct.unpack("<I", rd(fat * 512 + 4 * c, 4))[0]
chain = [root]
while 2 <= link(chain[-1]) < count + 2:
    chain.append(link(chain[-1]))
data = b"".join(rd(heap * 512 + (c - 2) * cs, cs) for c in chain)
firsts, i = set(), 0
crossing = set()
while i < len(data) and data[i] != 0:
    if data[i] == 0x85:
        if i // cs != (i + 32 * data[i + 1]) // cs:
            crossing.add(chain[i // cs])
        firsts.add(struct.unpack_from("<I", data, i + 52)[0])
        i += 32 * (data[i + 1] + 1)
    else:
        i += 32
sys.exit(0 if any(c + 1 in firsts and link(c) != c + 1 for c in crossing) else 1)
PY
}

# The card whose freed entries and clusters were written again (see the list above).
make_reused_image() {
    local img=$1
    format_and_mount "$img" 32M REUSED -c 4K
    python3 - "$mnt" "$img.written" "$img.deleted" <<'PY'
import hashlib, os, random, sys
root, written, deleted = sys.argv[1:4]
live = {}
gone = {}
def name(tag, i, length):
    base = f"{tag}-{i:03d}-"
    return base + "x" * (length - len(base) - 4) + ".BIN"
def put(folder, tag, i, length, size=0):
    path = f"{folder}/{name(tag, i, length)}"
    data = random.Random(path).randbytes(size or 100 + 37 * i)
    with open(os.path.join(root, path), "wb") as f:
        f.write(data)
    live[path] = data
    return path
def rm(path):
    os.unlink(os.path.join(root, path))
    gone[path] = live.pop(path)
def add(path, data, mode="ab"):
    with open(os.path.join(root, path), mode) as f:
        f.write(data)
    live[path] = (live.get(path, b"") if mode == "ab" else b"") + data
# A 16-character name between two of 15 characters, k times, then 20 more; the 16-character ones deleted and k
# 15-character ones written into their slots.
for k in (7, 8, 20):
    folder = f"Spread{k}"
    os.mkdir(os.path.join(root, folder))
    longer = []
    for i in range(k):
        put(folder, "a", i, 15)
        longer.append(put(folder, "b", i, 16))
    for i in range(20):
        put(folder, "c", i, 15)
    for path in longer:
        rm(path)
    for i in range(k):
        put(folder, "d", i, 15)
# before files, a name of (3 + left) entries (15 characters an entry behind the file and stream entries), after
# files; it is deleted and a file of three entries written into its slot.
def row(folder, before, left, after):
    os.mkdir(os.path.join(root, folder))
    for i in range(before):
        put(folder, "a", i, 15)
    big = put(folder, "b", 0, 15 * (left + 1) - 5)
    for i in range(after):
        put(folder, "c", i, 15)
    rm(big)
    put(folder, "d", 0, 15)
for left in (7, 8, 16):
    row(f"Row{left}", 5, left, 10)
# 39 sets of three entries and one of four fill slots 0 - 120; the long set takes 121 - 131, its left-overs 124 - 131
# straddle the boundary of the folder's clusters (128 entries each).
os.mkdir(os.path.join(root, "Boundary"))
for i in range(39):
    put("Boundary", "a", i, 15)
put("Boundary", "a", 39, 16)
big = put("Boundary", "b", 0, 15 * 9 - 5)
for i in range(5):
    put("Boundary", "c", i, 15)
rm(big)
put("Boundary", "d", 0, 15)
# 40 sets of three entries and two of four fill the folder's one cluster; the first file's bytes (two clusters)
# follow it.
os.mkdir(os.path.join(root, "Full"))
for i in range(42):
    put("Full", "a", i, 16 if i >= 40 else 15, 8192 if i == 0 else 0)
# Clusters written again. Every name written after a file that stays deleted takes more entries than that file's
# (X: 3, NAME-...: 4, the others 5 or 6), so that its entry set is not written over; H's takes over G's slot.
os.mkdir(os.path.join(root, "Over"))
cluster = lambda seed: random.Random(seed).randbytes(4096)
add("Over/W.BIN", cluster(1), "wb")
add("Over/X.BIN", random.Random(2).randbytes(40000), "wb")
add("Over/Y.BIN", cluster(3), "wb")
rm("Over/X.BIN")
add("Over/R-written-into-the-first-cluster-of-X.BIN", random.Random(4).randbytes(3000), "wb")
add("Over/NAME-before-the-rename.TXT", random.Random(5).randbytes(5000), "wb")
add("Over/Z-behind-the-name-before-the-rename.BIN", cluster(6), "wb")
renamed = "Over/A-much-longer-name-of-the-file-that-was-renamed.txt"
os.rename(os.path.join(root, "Over/NAME-before-the-rename.TXT"), os.path.join(root, renamed))
live[renamed] = live.pop("Over/NAME-before-the-rename.TXT")
# A around the live L; P and Q by turns.
A = "Over/A-written-around-the-live-one.BIN"
P, Q = "Over/P-appended-by-turns-with-Q-then-deleted.BIN", "Over/Q-appended-by-turns-with-P-then-deleted.BIN"
add(A, cluster(7), "wb")
add("Over/L-the-live-one-between-the-parts-of-A.BIN", cluster(8), "wb")
add(A, cluster(9))
for turn in range(2):
    add(P, cluster(10 + turn), "wb" if turn == 0 else "ab")
    add(Q, cluster(20 + turn), "wb" if turn == 0 else "ab")
# F: linked through the FAT once its second cluster lay behind the blocker G, cut back to one cluster, and grown
# again into the clusters behind its first once G was gone; H's entry set is written over G's.
F, G = "Over/F-linked-through-the-FAT-in-a-row.BIN", "Over/G-the-blocker-whose-entries-H-takes-over.BIN"
add(F, cluster(30), "wb")
add(G, cluster(31), "wb")
add(F, cluster(32))
os.truncate(os.path.join(root, F), 4096)
live[F] = live[F][:4096]
os.unlink(os.path.join(root, G))
del live[G]
add(F, random.Random(33).randbytes(3 * 4096))
add("Over/H-written-into-the-entries-of-the-blocker.BIN", cluster(34), "wb")
# K around the live M.
K = "Over/K-written-around-the-live-one-M.BIN"
add(K, cluster(40), "wb")
add("Over/M-the-live-one-between-the-parts-of-K.BIN", cluster(41), "wb")
add(K, cluster(42))
for path in (A, P, Q, F):
    rm(path)
for name, files in ((written, live), (deleted, {p: d for p, d in gone.items() if p.startswith("Over/")})):
    with open(name, "w") as f:
        for path, data in sorted(files.items()):
            f.write(f"{path}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\n")
PY
    release_and_check "$img"
}

# A card whose freed clusters were written again: D (five clusters, one run) and E behind it; D deleted; S1 (one
# cluster) takes D's first cluster and S2 (three) the next three; S1 deleted. D's entry set stays (the later names take
# more entries). D's clusters now: S1's bytes, S2's, D's own fifth.
make_refilled_image() {
    local img=$1
    format_and_mount "$img" 8M REFILL -c 4K
    python3 - "$mnt" "$img.written" "$img.deleted" <<'PY'
import hashlib, os, random, sys
root, written, deleted = sys.argv[1:4]
live, gone = {}, {}
def put(name, size, seed):
    data = random.Random(seed).randbytes(size)
    with open(os.path.join(root, name), "wb") as f:
        f.write(data)
    live[name] = data
    os.sync()
def rm(name):
    os.unlink(os.path.join(root, name))
    gone[name] = live.pop(name)
    os.sync()
put("D.BIN", 5 * 4096 - 100, 1)
put("E.BIN", 4096, 2)
rm("D.BIN")
put("S1-a-longer-name-than-D.BIN", 4096, 3)
put("S2-a-longer-name-than-D.BIN", 3 * 4096, 4)
rm("S1-a-longer-name-than-D.BIN")
for name, files in ((written, live), (deleted, gone)):
    with open(name, "w") as f:
        for path, data in sorted(files.items()):
            f.write(f"{path}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\n")
PY
    release_and_check "$img"
}

# The card whose deleted D1/A.BIN kept its FAT chain (see the list above), of the cluster size given, A.BIN in that many
# fragments of three clusters: make_kept_chain IMG CLUSTER FRAGMENTS.
make_kept_chain() {
    local img=$1 cluster=$2 fragments=$3
    local last=$((3 * (fragments - 1)))
    format_and_mount "$img" $((part + 16 * 1048576)) KEPT -c "$cluster"
    python3 - "$mnt" "$cluster" "$fragments" "$((part / 512))" "$img.written" "$img.kept" <<'PY'
import hashlib, os, random, sys
root, sector, written, kept = sys.argv[1], sys.argv[4], sys.argv[5], sys.argv[6]
cs, fragments = int(sys.argv[2]), int(sys.argv[3])
def line(path, data):
    return f"{sector}\t{path}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}"
a = random.Random(1).randbytes(3 * fragments * cs)
os.mkdir(os.path.join(root, "D1"))
live = []
for i in range(fragments):
    if i > 0:
        x = random.Random(10 + i).randbytes(2 * cs)
        with open(os.path.join(root, f"X{i}.BIN"), "wb") as f:
            f.write(x)
        live.append(line(f"X{i}.BIN", x))
    with open(os.path.join(root, "D1/A.BIN"), "ab") as f:
        f.write(a[3 * i * cs:3 * (i + 1) * cs])
# C.BIN, two fragments of two clusters around Y.BIN: deleted alike, its clusters left alone.
c = random.Random(3).randbytes(4 * cs)
for i, data in enumerate((c[:2 * cs], random.Random(4).randbytes(cs), c[2 * cs:])):
    with open(os.path.join(root, "Y.BIN" if i == 1 else "D1/C.BIN"), "wb" if i < 2 else "ab") as f:
        f.write(data)
live.append(line("Y.BIN", random.Random(4).randbytes(cs)))
# L.BIN and M.BIN, a cluster of each by turns, two each: L's chain is cleared at the end.
l, m = random.Random(5).randbytes(2 * cs), random.Random(6).randbytes(2 * cs)
for i in range(2):
    for name, data in (("D1/L.BIN", l), ("D1/M.BIN", m)):
        with open(os.path.join(root, name), "wb" if i == 0 else "ab") as f:
            f.write(data[i * cs:(i + 1) * cs])
live.append(line("D1/M.BIN", m))
# N.BIN and K.BIN alike, N first: K's first cluster is followed by N's second. K's chain is cleared at the end.
kk, n = random.Random(7).randbytes(2 * cs), random.Random(8).randbytes(2 * cs)
for i in range(2):
    for name, data in (("D1/N.BIN", n), ("D1/K.BIN", kk)):
        with open(os.path.join(root, name), "wb" if i == 0 else "ab") as f:
            f.write(data[i * cs:(i + 1) * cs])
live.append(line("D1/N.BIN", n))
live.append(line("B.BIN", random.Random(2).randbytes(3 * cs)))
with open(written, "w") as f:
    f.write("\n".join(live) + "\n")
k = a[:3 * (fragments - 1) * cs]
with open(kept, "w") as f:
    f.write(f"{line('D1/A.BIN', a)}\t{len(k)}\t{hashlib.sha256(k).hexdigest()}\tchain\n")
    f.write(f"{line('D1/C.BIN', c)}\t{len(c)}\t{hashlib.sha256(c).hexdigest()}\tchain\n")
    f.write(f"{line('D1/L.BIN', l)}\t{cs}\t{hashlib.sha256(l[:cs]).hexdigest()}\tbroken\n")
    f.write(f"{line('D1/K.BIN', kk)}\t{cs}\t{hashlib.sha256(kk[:cs]).hexdigest()}\tbroken\n")
PY
    release_and_check "$img"
    local -a facts clusters
    mapfile -t facts <<< "$(hand "$img" contiguous D1/A.BIN -- contiguous D1/C.BIN -- clusters D1/A.BIN)"
    [[ ${facts[0]}${facts[1]} == 00 ]] || unavailable "$img: A.BIN or C.BIN has no FAT chain"
    read -ra clusters <<< "${facts[2]}"
    local i
    for ((i = 3; i < ${#clusters[@]}; i += 3)); do
        ((clusters[i] != clusters[i - 1] + 1)) ||
            unavailable "$img: A.BIN is not in $fragments fragments: ${clusters[*]}"
    done
    # B.BIN goes where the bitmap first marks clusters free: A's last fragment, freed first.
    hand "$img" free D1/A.BIN "$last" $((last + 3))
    mount_again "$img"
    python3 -c 'import random, sys; open(sys.argv[1], "wb").write(random.Random(2).randbytes(3 * int(sys.argv[2])))' \
        "$mnt/B.BIN" "$cluster"
    release
    [[ $(hand "$img" clusters B.BIN) == "${clusters[*]:last:3}" ]] ||
        unavailable "$img: B.BIN holds clusters $(hand "$img" clusters B.BIN), not A's last fragment (${clusters[*]})"
    hand "$img" free D1/A.BIN 0 "$last" -- forget D1/A.BIN -- free D1/C.BIN 0 4 -- forget D1/C.BIN
    check_image "$img"
    # A card pulled before the FAT's write-back: L's entry and bitmap bits are there, its chain is not; and K's alike.
    # (Their clusters are read before the chains are cleared; a card that is not as described is left unavailable.)
    local -a l
    mapfile -t facts <<< "$(hand "$img" clusters D1/L.BIN -- clusters D1/M.BIN -- clusters D1/N.BIN -- clusters D1/K.BIN \
                                   -- unchain D1/L.BIN -- unchain D1/K.BIN)"
    read -ra l <<< "${facts[0]} ${facts[1]}"
    ((l[1] == l[0] + 2 && l[2] == l[0] + 1)) ||
        unavailable "$img: L.BIN and M.BIN are not a cluster each by turns: ${l[*]}"
    read -ra l <<< "${facts[2]} ${facts[3]}"
    ((l[1] == l[2] + 1)) || unavailable "$img: K.BIN's first cluster is not followed by N.BIN's second: ${l[*]}"
}

# The camera card quick-formatted and given a new picture (see the list above), of the cluster size given, the two
# pictures appended by turns in that many pieces each; LAYOUT "camera" (DCIM/100QVCAM made first) or "moved" (the
# first pictures written in the root and moved into it): make_quick_format IMG CLUSTER PIECES LAYOUT.
make_quick_format() {
    local img=$1 cluster=$2 pieces=$3 layout=$4 src=$work/quick
    rm -rf "$src"
    format_and_mount "$img" $((part + 32 * 1048576)) QVCAM -c "$cluster"
    python3 - "$mnt" "$src" "$pieces" "$layout" <<'PY'
import os, random, sys
root, src, pieces, layout = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
def picture(n):
    return random.Random(600 + n).randbytes(150000 + 7919 * n)
def put(path, data, mode="wb"):
    with open(os.path.join(root, path), mode) as f:
        f.write(data)
def keep(path, data):
    os.makedirs(os.path.join(src, os.path.dirname(path)), exist_ok=True)
    with open(os.path.join(src, path), "wb") as f:
        f.write(data)
first = "DCIM/100QVCAM/"
if layout == "moved":
    first = ""
else:
    os.makedirs(os.path.join(root, first))
for n in range(1, 7):
    put(f"{first}QV_{n:04d}.JPG", picture(n))
    keep(f"DCIM/100QVCAM/QV_{n:04d}.JPG", picture(n))
if layout == "moved":
    os.makedirs(os.path.join(root, "DCIM/100QVCAM"))
    for n in range(1, 7):
        os.rename(os.path.join(root, f"QV_{n:04d}.JPG"), os.path.join(root, f"DCIM/100QVCAM/QV_{n:04d}.JPG"))
os.mkdir(os.path.join(root, "DCIM/101QVCAM"))
for n in range(7, 10):
    put(f"DCIM/101QVCAM/QV_{n:04d}.JPG", picture(n))
    keep(f"DCIM/101QVCAM/QV_{n:04d}.JPG", picture(n))
turns = {n: picture(n) for n in (10, 11)}
for i in range(pieces):
    for n, data in turns.items():
        step = -(-len(data) // pieces)
        put(f"DCIM/101QVCAM/QV_{n:04d}.JPG", data[i * step:(i + 1) * step], "wb" if i == 0 else "ab")
for n, data in turns.items():
    keep(f"DCIM/101QVCAM/QV_{n:04d}.JPG", data)
PY
    release_and_check "$img"
    hand "$img" tree > "$work/quick.tree"
    reformat_and_mount "$img" QVCAM -c "$cluster"
    python3 - "$mnt" "$((part / 512))" "$img.written" <<'PY'
import hashlib, os, random, sys
root, sector, written = sys.argv[1:4]
data = random.Random(612).randbytes(170000)
os.makedirs(os.path.join(root, "DCIM/100QVCAM"))
with open(os.path.join(root, "DCIM/100QVCAM/QV_0012.JPG"), "wb") as f:
    f.write(data)
with open(written, "w") as f:
    f.write(f"{sector}\tDCIM/100QVCAM/QV_0012.JPG\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\n")
PY
    release_and_check "$img"
    hand "$img" kept "$work/quick.tree" "$src" > "$img.kept"
    # The pictures appended by turns have FAT chains; the old pictures of 101QVCAM are left, and on the card whose
    # pictures were moved, the new picture lies over the first old ones, whose entries are left.
    grep -q $'101QVCAM/QV_0010.JPG\t.*\tguess$' "$img.kept" ||
        unavailable "$img: QV_0010.JPG has no chain or no entries left"
    [[ $(grep -c $'/101QVCAM/' "$img.kept") == 5 ]] || unavailable "$img: the entries of 101QVCAM are not all left"
    if [[ $layout == moved ]]; then
        awk -F'\t' '$5 == 0' "$img.kept" | grep -q . || unavailable "$img: the new picture lies over no old picture"
    fi
    rm -rf "$src"
}

# The card whose partition (at 1 MiB) is quick-formatted as NTFS.
make_ntfs_card() {
    local img=$1 from=$2
    cp "$from" "$img"
    cp "$from.written" "$img.written"
    attach "$img" 1048576
    mkntfs -F -Q -T -L NEWNTFS "$loop" > /dev/null 2>&1 || unavailable "mkntfs could not format the partition of $img"
    detach
}

# The GPT disk partitioned again over an old FAT32 (see the list above). The new volumes are made on copies of their
# partitions' bytes (what the old volume wrote there stays where they write nothing) and put back in place.
make_gpt_over_fat32() {
    local img=$1 src=$work/gptsrc
    rm -f "$img"
    truncate -s 80M "$img"
    mkdir -p "$src"
    sgdisk -o -U 51564750-0000-4000-8000-000000000001 "$img" > /dev/null
    sgdisk -n 1:2048:149503 -t 1:0700 -u 1:51564750-0000-4000-8000-000000000002 "$img" > /dev/null
    SOURCE_DATE_EPOCH=1600000000 mkfs.fat -F 32 -s 1 -n OLDFAT --invariant --offset 2048 "$img" 73728 > /dev/null 2>&1
    python3 - "$src" 2048 "$img.old" <<'PY'
import hashlib, random, sys
src, sector, listing = sys.argv[1], sys.argv[2], sys.argv[3]
marks = open(listing + "-sectors", "wb")
files = [(f"DCIM/A_{i:04d}.JPG", random.Random(700 + i).randbytes(3500000 + 1000 * i)) for i in range(1, 11)]
files += [(f"DATA/B_{i:04d}.BIN", random.Random(800 + i).randbytes(2000000 + 1000 * i)) for i in range(1, 5)]
files.append(("OUTER/INNER/NOTE.TXT", bytes(random.Random(900).choice(b"abcdefghij \n") for _ in range(192))))
with open(listing, "w") as out:
    for path, data in files:
        with open(f"{src}/{path.rsplit('/', 1)[1]}", "wb") as f:
            f.write(data)
        out.write(f"{sector}\t{path}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\n")
        marks.write(b"".join(data[i:i + 8] for i in range(0, len(data), 512)))
PY
    local fat="$img@@1M"
    (
        export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1600000000
        mmd -i "$fat" ::DCIM ::OUTER
        for i in 01 02 03 04 05 06 07 08 09 10; do mcopy -i "$fat" "$src/A_00$i.JPG" ::DCIM/; done
        mmd -i "$fat" ::DATA
        for i in 1 2 3 4; do mcopy -i "$fat" "$src/B_000$i.BIN" ::DATA/; done
        mmd -i "$fat" ::OUTER/INNER
        mcopy -i "$fat" "$src/NOTE.TXT" ::OUTER/INNER/
    ) || unavailable "mtools could not write the old volume of $img"

    sgdisk -o -U 51564750-0000-4000-8000-000000000003 "$img" > /dev/null
    sgdisk --set-alignment=8 -n 1:4352:81919 -t 1:0700 -u 1:51564750-0000-4000-8000-000000000004 \
        -n 2:81920:159743 -t 2:0700 -u 2:51564750-0000-4000-8000-000000000005 "$img" > /dev/null
    : > "$img.written"
    local ntfs=$work/ntfs.part exfat=$work/exfat.part
    dd if="$img" of="$ntfs" bs=512 skip=4352 count=77568 status=none
    mkntfs -F -Q -T -c 4096 -p 4352 -L NEWNTFS "$ntfs" > /dev/null 2>&1 || unavailable "mkntfs could not format the NTFS of $img"
    python3 - "$src" "$img.written" <<'PY'
import hashlib, random, sys
src, written = sys.argv[1:3]
for name, seed, size in (("REPORT.DOC", 1001, 150000), ("PHOTO.JPG", 1002, 420000), ("TINY.TXT", 1003, 300)):
    data = random.Random(seed).randbytes(size)
    with open(f"{src}/new-{name}", "wb") as f:
        f.write(data)
    with open(written, "a") as f:
        f.write(f"4352\t{name}\t{size}\t{hashlib.sha256(data).hexdigest()}\n")
PY
    for name in REPORT.DOC PHOTO.JPG TINY.TXT; do
        ntfscp -f "$ntfs" "$src/new-$name" "$name" > /dev/null 2>&1 || unavailable "ntfscp could not write $name to $img"
    done
    dd if="$ntfs" of="$img" bs=512 seek=4352 conv=notrunc status=none

    dd if="$img" of="$exfat" bs=512 skip=81920 count=77824 status=none
    attach "$exfat"
    mkfs.exfat -L NEWEXFAT -c 4K "$loop" > /dev/null
    mount.exfat-fuse "$loop" "$mnt" > /dev/null 2>&1 || unavailable "mount.exfat-fuse could not mount the exFAT of $img"
    mounted=1
    python3 - "$mnt" "$img.written" <<'PY'
import hashlib, os, random, sys
root, written = sys.argv[1:3]
os.mkdir(os.path.join(root, "DCIM"))
for name, seed, size in (("DCIM/E_0001.JPG", 1101, 300000), ("DCIM/E_0002.JPG", 1102, 200000), ("LIST.TXT", 1103, 5000)):
    data = random.Random(seed).randbytes(size)
    with open(os.path.join(root, name), "wb") as f:
        f.write(data)
    os.utime(os.path.join(root, name), (1600000000, 1600000000))
    with open(written, "a") as f:
        f.write(f"81920\t{name}\t{size}\t{hashlib.sha256(data).hexdigest()}\n")
PY
    release_and_check "$exfat"
    rm -f "$exfat.fsck"
    dd if="$exfat" of="$img" bs=512 seek=81920 conv=notrunc status=none
    rm -rf "$src" "$ntfs" "$exfat"
}

make_image "$out/exfat-4k.img" 64M 4096 QV4K 1 1M
make_image "$out/exfat-32k.img" 64M 32768 QV32K 1 1M
make_image "$out/exfat-small.img" 4M 4096 QVSMALL 10 64K
make_odd_image "$out/exfat-odd.img"
make_used_image "$out/exfat-used.img"
make_reformatted_image "$out/exfat-reformat.img" 32K 4K sub 1100000
make_reformatted_image "$out/exfat-reformat-nosub.img" 32K 4K nosub 1100000
make_reformatted_image "$out/exfat-reformat-same.img" 32K 32K sub 4000000
make_reformatted_image "$out/exfat-reformat-late.img" 32K 4K late 1100000
make_reformatted_image "$out/exfat-reformat-hole.img" 32K 4K hole 1100000
make_reformatted_image "$out/exfat-reformat-hole-same.img" 32K 32K hole 4000000
make_reformatted_image "$out/exfat-reformat-dirs.img" 32K 4K dirs 1100000
part=1048576
make_reformatted_image "$out/exfat-card-reformat.img" 4K 32K sub 1100000 N030 N033
part=0
make_card "$out/exfat-card-4k.img" 4K
make_card "$out/exfat-card-32k.img" 32K
make_ntfs_card "$out/exfat-card-ntfs.img" "$out/exfat-card-4k.img"
make_reused_image "$out/exfat-reused.img"
make_refilled_image "$out/exfat-refilled.img"
make_clip_cards "$out/exfat-clip.seeds"
make_broken_clip_card "$out/exfat-clip-broken.img" "$out/exfat-clip.seeds"
make_big_folder_card "$out/exfat-big.img"
make_over_card "$out/exfat-over.img"
make_root_chain_card "$out/exfat-rootchain.img"
make_no_chain_card "$out/exfat-nochain.img"
make_long_folder_card "$out/exfat-longdir.img" 4096
make_long_folder_card "$out/exfat-longdir-512.img" 512
make_folders_card "$out/exfat-folders.img"
make_gpt_over_fat32 "$out/gpt-over-fat32.img"
make_kept_chain "$out/exfat-kept-chain.img" 4096 2
make_kept_chain "$out/exfat-kept-chain-512.img" 512 2
make_kept_chain "$out/exfat-kept-chain-64k.img" 65536 2
make_kept_chain "$out/exfat-kept-chain-3.img" 4096 3
make_quick_format "$out/exfat-quick.img" 32768 2 camera
make_quick_format "$out/exfat-quick-4k.img" 4096 2 camera
make_quick_format "$out/exfat-quick-64k.img" 65536 2 camera
make_quick_format "$out/exfat-quick-3.img" 32768 3 camera
make_quick_format "$out/exfat-quick-moved.img" 32768 2 moved
for at in s63:32256 1m:1048576 4m:4194304; do
    part=${at#*:}
    make_kept_chain "$out/exfat-kept-chain-${at%:*}.img" 4096 2
    make_quick_format "$out/exfat-quick-${at%:*}.img" 32768 2 camera
done
part=0
echo "$self_sum" > "$out/STAMP"
