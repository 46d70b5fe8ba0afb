# The cards of make-lost-table-fixtures.sh that hold two volumes of different kinds over the same bytes (and one card
# of two FAT16 volumes laid out as two of them are); sourced by that script, whose helpers (data, src, listed, mput,
# at, clusters, layout, sfdisk_mbr, put, die, exfat_mount, ntfs_mount, unmount, next_free) and folders ($work, $out,
# $mnt) it uses:
#
#   under-exfat.img, under-ntfs.img, under-ext2.img
#                  40 MiB: an MBR card whose FAT32 of 512-byte clusters from sector 63 (under-exfat) or 1 MiB
#                  (under-ntfs, under-ext2) to its end holds DCIM/100OLD/OLD_0001 .. OLD_0030.JPG (2023), given a new
#                  MBR whose one partition, from 8 MiB (exFAT of 4 KiB clusters, exfat-fuse; ext2 of 1 KiB blocks,
#                  mke2fs -d) or 2 MiB (NTFS of 4 KiB clusters, ntfs-3g) to the card's end, is made over the old bytes
#                  and given NEW/N_1.BIN .. N_5.BIN: the old pictures that lie where the new volume keeps its
#                  structures or its files hold other bytes now, those in its free blocks their own (the script checks
#                  both against blkls of The Sleuth Kit); the old volume's boot sector and FATs lie in front of the new
#                  partition, and its folders list every old picture still
#   exfat-under-fat32.img, ext2-under-fat32.img, ext3-under-fat16.img, exfat63-under-fat16.img, ntfs-under-fat32.img
#                  48 MiB (the first), 40 MiB: an MBR card whose old volume (exFAT of 4 KiB clusters from 1 MiB or
#                  sector 63, exfat-fuse; ext2 or ext3 of 1 KiB blocks from 1 MiB, mke2fs -d; NTFS of 4 KiB clusters
#                  from 1 MiB, ntfs-3g) holds OLD/O_01 .. O_14.BIN, given a new MBR and a new FAT volume made over it
#                  (FAT32 of 512-byte clusters at sector 22528, 4096 or 14336, FAT16 of 2 KiB clusters at 8192, FAT16
#                  of 4 KiB clusters at 24576) whose boot sector lies in an old file;
#                  the new volume holds DCIM/100NEW/NEW_0001 .. NEW_0004.JPG (2024) and DEL.JPG, deleted, behind them.
#                  Every old file that holds a byte of DEL.JPG holds a byte of the new volume's used clusters in front
#                  of it (the script checks that): read up to those, it never reaches DEL.JPG's bytes
#   open-exfat.img 40 MiB: an MBR card whose FAT32 of 512-byte clusters from 1 MiB holds DCIM/100OLD/OLD_0001 ..
#                  OLD_0004.JPG at its start, OLD_0005.JPG at a cluster far behind them and DEL.BIN, deleted, further
#                  on (2023), given a new MBR and an exFAT of 4 KiB clusters from 16 MiB with NEW/N_1.BIN .. N_3.BIN:
#                  OLD_0005.JPG lies under N_1 and N_2, DEL.BIN under N_3; no structure of either volume lies in a file
#                  of the other
#   exfat-past-fat16.img, exfat-past-fat16-8m.img, fat16-past-fat16.img
#                  40 MiB: an MBR card whose old FAT16 (2 KiB, 512-byte and 1 KiB clusters from sector 2048, 8192 and
#                  2048) holds OLD/O_1 .. O_5.BIN in its first clusters, written with a camera's clock at 2031, given a
#                  new MBR and a new volume (exFAT of 4 KiB clusters from sector 30720 and 36864, exfat-fuse; FAT16 of
#                  2 KiB clusters from 30720) to the card's end with NEW/N_01 .. N_17.BIN (2026), whose data area begins
#                  where (or a few sectors behind where) the FAT16 ends: its boot region and FAT lie in the FAT16's free
#                  clusters, and no structure of either lies in a file of the other
#   camera-over-exfat.img, camera-over-exfat-8m.img
#                  40 MiB: an MBR card whose old exFAT of 4 KiB clusters from sector 2048 (or 8192) to its end holds
#                  OLD/O_1 .. O_6.BIN (2024), given a camera's MBR and FAT16 of 512-byte (1 KiB) clusters from sector
#                  63 (2048) up to where the exFAT's heap begins, with DCIM/100CAM/IMG_0001 .. IMG_0017.JPG written with
#                  the camera's clock at 2000-01-01, in front of the exFAT's boot sector: the FAT16 lies over the
#                  exFAT's boot region and FAT in its free clusters, and no structure of either lies in a file of the
#                  other
#   generations-ext2-fat32-exfat.img, generations-exfat-fat32-ext2.img
#                  48 MiB: a card through three generations, each volume in an MBR partition of its time: the oldest
#                  (exFAT of 4 KiB clusters, exfat-fuse; ext2 of 4 KiB blocks, mke2fs -d) from sector 2048 to its end
#                  holds C/C_01 .. C_12.BIN; a FAT32 of 512-byte clusters from sector 12288, whose boot sector lies in
#                  one of them, holds DCIM/100B/B_01 .. B_08.JPG (2025); the newest (ext2, exFAT) from sector 26624,
#                  whose first structure lies in a FAT32 picture and behind every file of the oldest, holds A/A_1 ..
#                  A_4.BIN. The readers find the ext2 on the walk and the FAT32 and the exFAT at its end: the newest
#                  volume is found first on the one card, last on the other
#   ext2-under-ntfs.img
#                  40 MiB: an MBR card whose old ext2 of 1 KiB blocks from sector 8192 to its end (debugfs) holds
#                  OLD/O_01 .. O_14.BIN one after the other but where a new NTFS keeps its $MFT's mirror, given a new
#                  MBR and that NTFS of 4 KiB clusters from sector 2048 to the card's end (ntfs-3g) with NEW/N_1 ..
#                  N_5.BIN over old files; its system files ($Secure, $UpCase, $LogFile) lie over old files too. No
#                  structure of either lies in a file of the other
#   ntfs-rebuilt-under-exfat.img, ntfs-rebuilt-open-exfat.img
#                  40 MiB: an MBR card whose old NTFS of 4 KiB clusters from sector 2048 (ntfs-3g) holds OLD/O_1 ..
#                  O_9.BIN, its boot sector and its backup zeroed, given a new MBR and an exFAT of 4 KiB clusters from
#                  sector 41984 (41472) to the card's end with NEW/N_1 .. N_5.BIN over the NTFS's first files: the
#                  exFAT's bitmap, up-case table and root directory lie in the NTFS's first file (in its $LogFile)
#   fat32-over-exfat-folder.img
#                  40 MiB: an MBR card whose old exFAT of 4 KiB clusters from sector 2048 holds the empty folder EMPTY
#                  and OLD/O_1 .. O_3.BIN, given a new MBR and a FAT32 of 512-byte clusters from sector 2560 whose F.BIN
#                  (4 KiB of zeros) lies over EMPTY's cluster, and N_1 .. N_2.BIN behind the exFAT's files
#
# and their lists IMAGE.old (the old volume's files; the two older ones' of the generations cards), IMAGE.written (the
# new volume's) and IMAGE.deleted (the deleted files of the *-under-fat* and open-exfat cards), as the script's other
# lists.

# A card of 40 MiB whose FAT32 of 512-byte clusters from START to its end holds OLD_0001 .. OLD_0030.JPG of about
# BYTES bytes in DCIM/100OLD (2023), given a new MBR whose one partition from NEW to the card's end gets a volume of
# KIND (exfat, ntfs or ext2) made over the old bytes there, with NEW/N_1.BIN .. N_5.BIN; the old folders list every
# old picture still: under NAME START BYTES KIND NEW.
under() {
    local name=$1 start=$2 bytes=$3 kind=$4 new=$5 img=$work/$1.img vol=$(($2 * 512)) part=$work/part.img n
    local olds=(DCIM/100OLD/OLD_{0001..0030}.JPG) news=(NEW/N_{1..5}.BIN)
    truncate -s 40M "$img"
    sfdisk_mbr "$img" 0x5156434E "$start" c
    mkfs.fat -F 32 -s 1 --invariant --offset "$start" "$img" $(((81920 - start) / 2)) > /dev/null 2>&1
    data "$name" $(for n in {1..30}; do echo "${olds[n - 1]} $((bytes + n * 1700)) $((10100 + n))"; done) \
        $(for n in {1..5}; do echo "${news[n - 1]} $((150000 + n * 21000)) $((10140 + n))"; done)
    at "2023-05-05 10:00:00" mmd -i "$img@@$vol" ::/DCIM ::/DCIM/100OLD
    at "2023-05-05 10:00:00" mput "$name" "$img" $vol "${olds[@]}"
    : > "$work/clusters"
    for n in "${olds[@]}"; do echo "$n $(clusters "$img" $vol "$n")" >> "$work/clusters"; done
    read -r _ _ _ _ data _ <<< "$(layout "$img" $vol)"
    # The new volume is made over the old bytes of its partition: what it does not write stays.
    sfdisk_mbr "$img" 0x5156434F "$new" 7
    dd if="$img" of="$part" bs=512 skip="$new" status=none
    if [[ $kind == ext2 ]]; then
        # mke2fs -d writes the files; nodiscard keeps the old bytes of the blocks it leaves free.
        rm -rf "$work/tree"
        mkdir -p "$work/tree/NEW"
        cp "$out/src/$name"/NEW/*.BIN "$work/tree/NEW/"
        mke2fs -q -F -t ext2 -b 1024 -U 6d7c0e52-8a43-4c1e-9d0b-1f2a3b4c5d73 \
            -E nodiscard,hash_seed=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f9,root_owner=0:0 \
            -d "$work/tree" "$part" > /dev/null
        rm -rf "$work/tree"
    else
        if [[ $kind == exfat ]]; then exfat_mount "$part" NEWEX; else ntfs_mount "$part" "$new" NEWNT; fi
        mkdir -p "$mnt/NEW"
        for n in "${news[@]}"; do cp "$(src "$name" "$n")" "$mnt/$n"; done
        unmount
    fi
    put "$img" "$new" "$part"
    rm -f "$part"
    [[ $(mdir -b -i "$img@@$vol" ::/DCIM/100OLD | grep -c OLD_) == 30 ]] || die "$name: the old folders lost a picture"
    # Each old picture lies where a block the new volume uses (as The Sleuth Kit reads its allocation) holds other
    # bytes now, or in its free blocks and before it, its own; some are of each kind in the new partition.
    blkls -l -e -f "$kind" -o "$new" "$img" > "$work/blocks" || die "$name: blkls cannot read the new volume"
    python3 - "$img" "$data" "$new" "$work/clusters" "$work/blocks" "$out/src/$name" "$kind" <<'PY' ||
import sys
img, data, new, clusters, blocks, src, kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) * 512, *sys.argv[4:]
lines = open(blocks).read().split('\n')
unit = 512 if lines[1].endswith('|Sector') else 1024 if kind == 'ext2' else 4096
used = set(int(l.split('|')[0]) for l in lines[3:] if l.endswith('|a'))
card = open(img, 'rb').read()
kinds = {'over': 0, 'free': 0}
for line in open(clusters):
    path, *cs = line.split()
    want = open(f'{src}/{path}', 'rb').read()
    have = b''.join(card[data + (int(c) - 2) * 512:data + (int(c) - 1) * 512] for c in cs)[:len(want)]
    touched = any(data + (int(c) - 2) * 512 >= new and (data + (int(c) - 2) * 512 - new) // unit in used for c in cs)
    if touched == (have == want):
        sys.exit(f'{path}: ' + ('its bytes stay under a block the new volume uses' if touched
                                else 'its bytes changed in free blocks'))
    if data + (int(cs[-1]) - 1) * 512 > new:
        kinds['over' if touched else 'free'] += 1
if min(kinds.values()) == 0:
    sys.exit(f'old pictures over the new volume and in its free blocks: {kinds}')
PY
        die "$name: the old pictures do not lie as the new volume's blocks say"
    : > "$img.old"
    : > "$img.written"
    listed "$img.old" "$start" "$name" "${olds[@]}"
    listed "$img.written" "$new" "$name" "${news[@]}"
    mv "$img" "$img.old" "$img.written" "$out/"
}
under under-exfat 63 480000 exfat 16384
under under-ntfs 2048 330000 ntfs 4096
under under-ext2 2048 330000 ext2 16384

# The sectors of the image that hold the 512-byte pieces of files of src/CARD/, one line "PATH SECTOR..." a file, in
# the file's order (-1 for a piece found nowhere); the files hold seeded random bytes, so each piece lies in one
# place: pieces IMAGE CARD PATH...
pieces() {
    python3 - "$@" <<'PY'
import os, sys
img, card, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
data = open(img, 'rb').read()
where = {}
for s in range(len(data) // 512):
    where.setdefault(data[s * 512:s * 512 + 32], s)
for path in paths:
    body = open(os.path.join(os.environ['OUT'], 'src', card, path), 'rb').read()
    print(path, *(where.get(body[o:o + 32], -1) for o in range(0, len(body) - 31, 512)))
PY
}

# A card of MIB MiB whose old volume of KIND (exfat, ext2, ext3 or ntfs) from OLD to its end holds OLD/O_01 ..
# O_14.BIN of about BYTES bytes, given a new MBR of TYPE and a FAT volume made by mkfs.fat with FORMAT from NEW to the card's end
# whose boot sector lies in an old file, holding DCIM/100NEW/NEW_0001 .. NEW_0004.JPG and, behind them, DEL.JPG,
# deleted: newer NAME MIB KIND OLD BYTES FORMAT TYPE NEW.
newer() {
    local name=$1 sectors=$(($2 * 2048)) kind=$3 old=$4 bytes=$5 format=$6 type=$7 new=$8 img=$work/$1.img
    local part=$work/part.img vol=$(($8 * 512)) n
    local olds=(OLD/O_{01..14}.BIN) news=(DCIM/100NEW/NEW_000{1..4}.JPG)
    data "$name" $(for n in {1..14}; do echo "${olds[n - 1]} $((bytes + n * 7000)) $((10200 + n))"; done) \
        $(for n in {1..4}; do echo "${news[n - 1]} $((70000 + n * 4100)) $((10220 + n))"; done) DEL.JPG 20000 10230
    truncate -s $((sectors * 512)) "$img"
    rm -f "$part"
    truncate -s $(((sectors - old) * 512)) "$part"
    if [[ $kind == exfat || $kind == ntfs ]]; then
        sfdisk_mbr "$img" 0x51564350 "$old" 7
        if [[ $kind == exfat ]]; then exfat_mount "$part" OLDEX; else ntfs_mount "$part" "$old" OLDNT; fi
        mkdir -p "$mnt/OLD"
        for n in "${olds[@]}"; do cp "$(src "$name" "$n")" "$mnt/$n"; done
        unmount
    else
        sfdisk_mbr "$img" 0x51564350 "$old" 83
        rm -rf "$work/tree"
        mkdir -p "$work/tree/OLD"
        cp "$out/src/$name"/OLD/*.BIN "$work/tree/OLD/"
        # An ext3's journal of 1 MiB: its files begin behind it in the first group.
        local journal=()
        if [[ $kind == ext3 ]]; then journal=(-J size=1); fi
        mke2fs -q -F -t "$kind" -b 1024 "${journal[@]}" -U 6d7c0e52-8a43-4c1e-9d0b-1f2a3b4c5d72 \
            -E hash_seed=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f8,root_owner=0:0 -d "$work/tree" "$part" > /dev/null
        rm -rf "$work/tree"
    fi
    put "$img" "$old" "$part"
    rm -f "$part"
    pieces "$img" "$name" "${olds[@]}" > "$work/owners"
    sfdisk_mbr "$img" 0x51564351 "$new" "$type"
    mkfs.fat $format --invariant --offset "$new" "$img" $(((sectors - new) / 2)) > /dev/null 2>&1
    at "2024-06-06 10:00:00" mmd -i "$img@@$vol" ::/DCIM ::/DCIM/100NEW
    at "2024-06-06 10:00:00" mput "$name" "$img" $vol "${news[@]}" DEL.JPG
    read -r _ _ _ _ data cs <<< "$(layout "$img" $vol)"
    # The sectors of DEL.JPG, and the first one behind the new volume's used clusters (DEL.JPG lies behind every
    # cluster the new volume uses).
    local firsts=()
    for n in $(clusters "$img" $vol DEL.JPG); do firsts+=($(((data + (n - 2) * cs) / 512))); done
    python3 - "$work/owners" "$new" "${firsts[@]}" $((cs / 512)) <<'PY' ||
import sys
owners, new, *rest = sys.argv[1:]
new, per, firsts = int(new), int(rest[-1]), [int(x) for x in rest[:-1]]
deleted = {s for f in firsts for s in range(f, f + per)}
end = min(deleted)
place = {}
for line in open(owners):
    path, *sectors = line.split()
    for index, s in enumerate(int(x) for x in sectors):
        place[s] = (path, index)
if new not in place:
    sys.exit(f'sector {new} holds no old file')
for path in {place[s][0] for s in deleted if s in place}:
    first = min(i for s, (p, i) in place.items() if p == path and s in deleted)
    if not any(p == path and i < first and new <= s < end for s, (p, i) in place.items()):
        sys.exit(f'{path} holds a piece of DEL.JPG before a cluster the new volume uses')
PY
        die "$name: the new volume's boot sector lies in no old file, or an old file reaches DEL.JPG first"
    mdel -i "$img@@$vol" ::/DEL.JPG
    : > "$img.old"
    : > "$img.written"
    : > "$img.deleted"
    listed "$img.old" "$old" "$name" "${olds[@]}"
    listed "$img.written" "$new" "$name" "${news[@]}"
    listed "$img.deleted" "$new" "$name" DEL.JPG
    mv "$img" "$img.old" "$img.written" "$img.deleted" "$out/"
}
newer exfat-under-fat32 48 exfat 2048 800000 "-F 32 -s 1" c 22528
newer ext2-under-fat32 40 ext2 2048 300000 "-F 32 -s 1" c 4096
newer ext3-under-fat16 40 ext3 2048 300000 "-F 16 -s 4" 6 8192
newer exfat63-under-fat16 40 exfat 63 850000 "-F 16 -s 8" 6 24576
newer ntfs-under-fat32 40 ntfs 2048 800000 "-F 32 -s 1" c 14336

# ---- open-exfat.img
# The exFAT's files are placed first on a blank copy of its partition (exfat-fuse gives the same clusters over any
# bytes); the old FAT32's OLD_0005.JPG then begins 4 KiB into N_1, DEL.BIN 8 KiB into N_3 (their next-free cluster
# set where each is to begin), so that no structure of the exFAT lies in an old file.
img=$work/open-exfat.img
part=$work/part.img
olds=(DCIM/100OLD/OLD_000{1..5}.JPG)
news=(NEW/N_{1..3}.BIN)
data open-exfat $(for n in {1..5}; do echo "${olds[n - 1]} $((100000 + n * 50000)) $((10300 + n))"; done) \
    DEL.BIN 50000 10310 $(for n in {1..3}; do echo "${news[n - 1]} $((150000 + n * 21000)) $((10320 + n))"; done)
rm -f "$part"
truncate -s $(((81920 - 32768) * 512)) "$part"
exfat_mount "$part" NEWEX
mkdir -p "$mnt/NEW"
for n in "${news[@]}"; do cp "$(src open-exfat "$n")" "$mnt/$n"; done
unmount
mapfile -t newat < <(pieces "$part" open-exfat "${news[@]}" | awk '{ print $2 + 32768 }')
truncate -s 40M "$img"
sfdisk_mbr "$img" 0x51564352 2048 c
mkfs.fat -F 32 -s 1 --invariant --offset 2048 "$img" $(((81920 - 2048) / 2)) > /dev/null 2>&1
read -r _ _ _ _ olddata _ <<< "$(layout "$img" $((2048 * 512)))"
at "2023-05-05 10:00:00" mmd -i "$img@@$((2048 * 512))" ::/DCIM ::/DCIM/100OLD
at "2023-05-05 10:00:00" mput open-exfat "$img" $((2048 * 512)) "${olds[@]:0:4}"
over=$((((newat[0] + 8) * 512 - olddata) / 512 + 2))
next_free "$over"
at "2023-05-05 10:00:00" mput open-exfat "$img" $((2048 * 512)) "${olds[4]}"
next_free $((((newat[2] + 16) * 512 - olddata) / 512 + 2))
at "2023-05-05 10:00:00" mput open-exfat "$img" $((2048 * 512)) DEL.BIN
mdel -i "$img@@$((2048 * 512))" ::/DEL.BIN
sfdisk_mbr "$img" 0x51564353 32768 7
dd if="$img" of="$part" bs=512 skip=32768 status=none
exfat_mount "$part" NEWEX
mkdir -p "$mnt/NEW"
for n in "${news[@]}"; do cp "$(src open-exfat "$n")" "$mnt/$n"; done
unmount
put "$img" 32768 "$part"
rm -f "$part"
[[ $(pieces "$img" open-exfat "${news[@]}" | awk '{ print $2 }' | paste -sd' ') == "${newat[*]}" ]] ||
    die "open-exfat: the exFAT's files moved"
[[ $(clusters "$img" $((2048 * 512)) "${olds[4]}" | cut -d' ' -f1) == "$over" ]] || die "open-exfat: OLD_0005.JPG is not over N_1"
: > "$img.old"
: > "$img.written"
: > "$img.deleted"
listed "$img.old" 2048 open-exfat "${olds[@]}"
listed "$img.written" 32768 open-exfat "${news[@]}"
listed "$img.deleted" 2048 open-exfat DEL.BIN
mv "$img" "$img.old" "$img.written" "$img.deleted" "$out/"

# ---- exfat-past-fat16.img, exfat-past-fat16-8m.img, fat16-past-fat16.img
# past NAME FAT SPC NEW KIND: a card of 40 MiB whose old FAT16 of SPC sectors per cluster from sector FAT holds OLD/O_1
# .. O_5.BIN (a camera's clock at 2031) in its first clusters, given a new MBR and a new volume from sector NEW to the
# card's end (KIND: exfat, of 4 KiB clusters; fat16, of 2 KiB clusters) with NEW/N_01 .. N_17.BIN (2026): the FAT16
# ends where the new volume's data area begins (or a few sectors before), so that its boot region and FAT lie in the
# FAT16's free clusters and no structure of either lies in a file of the other.
past() {
    local name=$1 fat=$2 spc=$3 new=$4 kind=$5 img=$work/$1.img part=$work/part.img vol=$(($2 * 512)) n data
    local olds=(OLD/O_{1..5}.BIN) news=(NEW/N_{01..17}.BIN)
    data "$name" $(for n in {1..5}; do echo "${olds[n - 1]} $((60000 + n * 3000)) $((10400 + n))"; done) \
        $(for n in {1..17}; do echo "${news[n - 1]} $((40000 + 10#${n} * 1500)) $((10410 + 10#${n}))"; done)
    truncate -s 40M "$img"
    # Where the new volume's data area begins, in sectors from its start.
    if [[ $kind == exfat ]]; then
        data=4096
    else
        truncate -s 40M "$work/probe.img"
        mkfs.fat -F 16 -s 4 --invariant --offset "$new" "$work/probe.img" $(((81920 - new) / 2)) > /dev/null
        read -r _ _ _ _ data _ <<< "$(layout "$work/probe.img" $((new * 512)))"
        data=$((data / 512 - new))
        rm -f "$work/probe.img"
    fi
    sfdisk_mbr "$img" 0x51564354 "$fat" 6
    mkfs.fat -F 16 -s "$spc" --invariant --offset "$fat" "$img" $(((new + data - fat) / 2)) > /dev/null 2>&1
    at "2031-07-07 07:00:00" mmd -i "$img@@$vol" ::/OLD
    at "2031-07-07 07:00:00" mput "$name" "$img" $vol "${olds[@]}"
    if [[ $kind == exfat ]]; then
        sfdisk_mbr "$img" 0x51564355 "$new" 7
        rm -f "$part"
        dd if="$img" of="$part" bs=512 skip="$new" status=none
        exfat_mount "$part" NEWEX
        mkdir -p "$mnt/NEW"
        for n in "${news[@]}"; do
            cp "$(src "$name" "$n")" "$mnt/$n"
            touch -d "2026-02-02 10:00:00" "$mnt/$n"
        done
        unmount
        put "$img" "$new" "$part"
        rm -f "$part"
    else
        sfdisk_mbr "$img" 0x51564355 "$new" 6
        mkfs.fat -F 16 -s 4 --invariant --offset "$new" "$img" $(((81920 - new) / 2)) > /dev/null
        at "2026-02-02 10:00:00" mmd -i "$img@@$((new * 512))" ::/NEW
        at "2026-02-02 10:00:00" mput "$name" "$img" $((new * 512)) "${news[@]}"
    fi
    python3 - "$img" "$fat" "$new" "$data" <<'PY' ||
import struct, sys
img, fat, new, data = (sys.argv[1], *map(int, sys.argv[2:]))
with open(img, 'rb') as f:
    f.seek(fat * 512)
    b = f.read(512)
    f.seek(new * 512)
    e = f.read(512)
total = struct.unpack_from('<H', b, 19)[0] or struct.unpack_from('<I', b, 32)[0]
exfat = e[3:11] == b'EXFAT   '
sys.exit(e[0] not in (0xEB, 0xE9) or not 0 <= new + data - (fat + total) < 64 or
         exfat != (data == 4096 and struct.unpack_from('<I', e, 88)[0] == 4096))
PY
        die "$name: the new volume's data area does not begin where the FAT16 ends"
    for n in "${olds[@]}"; do
        mcopy -n -i "$img@@$vol" "::/$n" "$work/back" && cmp -s "$work/back" "$(src "$name" "$n")" ||
            die "$name: $n changed"
    done
    rm -f "$work/back"
    : > "$img.old"
    : > "$img.written"
    listed "$img.old" "$fat" "$name" "${olds[@]}"
    listed "$img.written" "$new" "$name" "${news[@]}"
    mv "$img" "$img.old" "$img.written" "$out/"
}
past exfat-past-fat16 2048 4 30720 exfat
past exfat-past-fat16-8m 8192 1 36864 exfat
past fat16-past-fat16 2048 2 30720 fat16

# ---- camera-over-exfat.img, camera-over-exfat-8m.img
# camera NAME EX FAT SPC: a card of 40 MiB whose old exFAT of 4 KiB clusters from sector EX to its end holds OLD/O_1 ..
# O_6.BIN (2024), given a camera's MBR and FAT16 of SPC sectors per cluster from sector FAT up to where the exFAT's
# heap begins, with DCIM/100CAM/IMG_0001 .. IMG_0017.JPG (its clock at 2000-01-01) in clusters in front of the
# exFAT's boot sector: the FAT16 lies over the exFAT's boot region and FAT in its free clusters, and no structure of
# either lies in a file of the other.
camera() {
    local name=$1 ex=$2 fat=$3 spc=$4 img=$work/$1.img part=$work/part.img vol=$(($3 * 512)) n
    local olds=(OLD/O_{1..6}.BIN) news=(DCIM/100CAM/IMG_00{01..17}.JPG)
    data "$name" $(for n in {1..6}; do echo "${olds[n - 1]} $((90000 + n * 5000)) $((10440 + n))"; done) \
        $(for n in {1..17}; do echo "${news[n - 1]} $((20000 + n * 700)) $((10450 + n))"; done)
    truncate -s 40M "$img"
    sfdisk_mbr "$img" 0x51564356 "$ex" 7
    rm -f "$part"
    truncate -s $(((81920 - ex) * 512)) "$part"
    exfat_mount "$part" OLDEX
    mkdir -p "$mnt/OLD"
    for n in "${olds[@]}"; do
        cp "$(src "$name" "$n")" "$mnt/$n"
        touch -d "2024-03-03 10:00:00" "$mnt/$n"
    done
    unmount
    put "$img" "$ex" "$part"
    rm -f "$part"
    local heap
    heap=$(python3 -c 'import struct, sys; f = open(sys.argv[1], "rb"); f.seek(int(sys.argv[2]) * 512)
print(struct.unpack_from("<I", f.read(512), 88)[0])' "$img" "$ex")
    sfdisk_mbr "$img" 0x51564357 "$fat" 6
    mkfs.fat -F 16 -s "$spc" --invariant --offset "$fat" "$img" $(((ex + heap - fat) / 2)) > /dev/null 2>&1
    at "2000-01-01 00:00:00" mmd -i "$img@@$vol" ::/DCIM ::/DCIM/100CAM
    at "2000-01-01 00:00:00" mput "$name" "$img" $vol "${news[@]}"
    read -r _ _ _ _ data cs <<< "$(layout "$img" $vol)"
    for n in $(clusters "$img" $vol "${news[16]}"); do
        ((data + (n - 1) * cs <= ex * 512)) || die "$name: the camera's pictures reach the exFAT's boot sector"
    done
    : > "$img.old"
    : > "$img.written"
    listed "$img.old" "$ex" "$name" "${olds[@]}"
    listed "$img.written" "$fat" "$name" "${news[@]}"
    mv "$img" "$img.old" "$img.written" "$out/"
}
camera camera-over-exfat 2048 63 1
camera camera-over-exfat-8m 8192 2048 2

# ---- generations-ext2-fat32-exfat.img, generations-exfat-fat32-ext2.img
# The volume of KIND (exfat, of 4 KiB clusters, exfat-fuse; ext2, of 4 KiB blocks, mke2fs -d, the old bytes of its
# free blocks kept) made in the image from SECTOR to its end over the bytes there, given the files of src/CARD/ below
# FOLDER: over NAME KIND SECTOR CARD FOLDER.
over() {
    local img=$1 kind=$2 sector=$3 card=$4 folder=$5 part=$work/part.img n
    rm -f "$part"
    dd if="$img" of="$part" bs=512 skip="$sector" status=none
    if [[ $kind == exfat ]]; then
        exfat_mount "$part" "$folder"
        mkdir -p "$mnt/$folder"
        for n in "$out/src/$card/$folder"/*; do cp "$n" "$mnt/$folder/"; done
        unmount
    else
        rm -rf "$work/tree"
        mkdir -p "$work/tree/$folder"
        for n in "$out/src/$card/$folder"/*; do cp "$n" "$work/tree/$folder/"; done
        mke2fs -q -F -t ext2 -b 4096 -U 6d7c0e52-8a43-4c1e-9d0b-1f2a3b4c5d74 \
            -E nodiscard,hash_seed=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fa,root_owner=0:0 -d "$work/tree" "$part" > /dev/null
        rm -rf "$work/tree"
    fi
    put "$img" "$sector" "$part"
    rm -f "$part"
}
# A card of 48 MiB through three generations: its oldest volume of kind OLDEST from sector 2048 to its end holds
# C/C_01 .. C_12.BIN; a FAT32 of 512-byte clusters made over it from sector 12288, whose boot sector lies in one of
# them, holds DCIM/100B/B_01 .. B_08.JPG (2025) from its first clusters on; the newest volume, of kind NEWEST, made
# from sector 26624, where a FAT32 picture lies but no file of the oldest volume, holds A/A_1 .. A_4.BIN. Each volume
# has a structure in a file of the one before it; no structure of the newest and the oldest lies in a file of the
# other. Each volume's partition is in the MBR of its time: generations NAME NEWEST OLDEST.
generations() {
    local name=$1 newest=$2 oldest=$3 img=$work/$1.img b=$((12288 * 512)) n
    local cs=(C/C_{01..12}.BIN) bs=(DCIM/100B/B_0{1..8}.JPG) as=(A/A_{1..4}.BIN)
    data "$name" $(for n in {1..12}; do echo "${cs[n - 1]} $((700000 + 10#${n} * 1300)) $((10500 + 10#${n}))"; done) \
        $(for n in {1..8}; do echo "${bs[n - 1]} $((900000 + n * 1700)) $((10520 + n))"; done) \
        $(for n in {1..4}; do echo "${as[n - 1]} $((300000 + n * 2100)) $((10530 + n))"; done)
    truncate -s 48M "$img"
    sfdisk_mbr "$img" 0x51564358 2048 $([[ $oldest == exfat ]] && echo 7 || echo 83)
    over "$img" "$oldest" 2048 "$name" C
    pieces "$img" "$name" "${cs[@]}" > "$work/oldest"
    sfdisk_mbr "$img" 0x51564359 12288 c
    mkfs.fat -F 32 -s 1 --invariant --offset 12288 "$img" $(((98304 - 12288) / 2)) > /dev/null
    at "2025-05-05 10:00:00" mmd -i "$img@@$b" ::/DCIM ::/DCIM/100B
    at "2025-05-05 10:00:00" mput "$name" "$img" $b "${bs[@]}"
    pieces "$img" "$name" "${bs[@]}" > "$work/middle"
    sfdisk_mbr "$img" 0x5156435A 26624 $([[ $newest == exfat ]] && echo 7 || echo 83)
    over "$img" "$newest" 26624 "$name" A
    # The FAT32's boot sector in a file of the oldest volume, the newest one's first structure (its boot sector, or its
    # superblock 1 KiB in) in a FAT32 picture, and every file of the oldest volume in front of the newest.
    python3 - "$work/oldest" "$work/middle" $((26624 + $([[ $newest == exfat ]] && echo 0 || echo 2))) <<'PY' ||
import sys
def sectors(path):
    return {int(s) for line in open(path) for s in line.split()[1:]}
oldest, middle, newest = sectors(sys.argv[1]), sectors(sys.argv[2]), int(sys.argv[3])
sys.exit(12288 not in oldest or newest not in middle or -1 in oldest | middle or max(oldest) >= 26624)
PY
        die "$name: the volumes do not lie over each other's files as they should"
    : > "$img.old"
    : > "$img.written"
    listed "$img.old" 2048 "$name" "${cs[@]}"
    listed "$img.old" 12288 "$name" "${bs[@]}"
    listed "$img.written" 26624 "$name" "${as[@]}"
    mv "$img" "$img.old" "$img.written" "$out/"
}
generations generations-ext2-fat32-exfat ext2 exfat
generations generations-exfat-fat32-ext2 exfat ext2

# ---- ext2-under-ntfs.img
# A card of 40 MiB whose old ext2 of 1 KiB blocks from sector 8192 to its end (debugfs, from a blank volume) holds
# OLD/O_01 .. O_14.BIN in its blocks one after the other, but for those where the NTFS made over it later puts its
# $MFT's mirror, which stay free; given a new MBR and an NTFS of 4 KiB clusters from sector 2048 to the card's end
# (ntfs-3g) with NEW/N_1 .. N_5.BIN, which ntfs-3g writes behind its $LogFile and in the second half of the volume,
# over old files: no structure of either lies in a file of the other (the ext2's superblock copies lie in front of
# the NTFS's files and among them). The ext2's files hold, where the NTFS's system files ($Secure, $UpCase, $LogFile)
# and files lie now, the NTFS's bytes.
img=$work/ext2-under-ntfs.img
part=$work/part.img
olds=(OLD/O_{01..14}.BIN)
news=(NEW/N_{1..5}.BIN)
data ext2-under-ntfs \
    $(for n in {1..14}; do echo "${olds[n - 1]} $((2400000 + 10#${n} * 1900)) $((10600 + 10#${n}))"; done) \
    $(for n in {1..5}; do echo "${news[n - 1]} $((190000 + n * 7000)) $((10620 + n))"; done)
truncate -s 40M "$img"
# Where the NTFS will keep its $MFT's mirror: the cluster its boot sector names, in ext2 blocks.
rm -f "$part"
truncate -s $(((81920 - 2048) * 512)) "$part"
mkntfs -F -Q -T -c 4096 -p 2048 -H 255 -S 63 -L PROBE "$part" > /dev/null 2>&1
mirror=$(python3 -c 'import struct, sys; print(struct.unpack_from("<Q", open(sys.argv[1], "rb").read(512), 0x38)[0])' \
    "$part")
mirror=$(((2048 + mirror * 8 - 8192) / 2))
rm -f "$part"
truncate -s $(((81920 - 8192) * 512)) "$part"
mke2fs -q -F -t ext2 -b 1024 -U 6d7c0e52-8a43-4c1e-9d0b-1f2a3b4c5d75 \
    -E nodiscard,hash_seed=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fb,root_owner=0:0 "$part" > /dev/null
{
    echo "setb $mirror 4"
    echo "mkdir OLD"
    for n in "${olds[@]}"; do echo "write $(src ext2-under-ntfs "$n") $n"; done
    echo "freeb $mirror 4"
} > "$work/debugfs"
debugfs -w -f "$work/debugfs" "$part" > /dev/null 2>&1
put "$img" 8192 "$part"
rm -f "$part"
pieces "$img" ext2-under-ntfs "${olds[@]}" > "$work/owners"
sfdisk_mbr "$img" 0x5156435B 2048 7
dd if="$img" of="$part" bs=512 skip=2048 status=none
ntfs_mount "$part" 2048 NEWNT
mkdir -p "$mnt/NEW"
for n in "${news[@]}"; do cp "$(src ext2-under-ntfs "$n")" "$mnt/$n"; done
unmount
put "$img" 2048 "$part"
rm -f "$part"
# The NTFS's mirror lies in no old file and its files over some; the ext2's superblock copies (groups 1 and 3) in no
# new file.
pieces "$img" ext2-under-ntfs "${news[@]}" > "$work/news"
python3 - "$img" "$work/owners" "$work/news" <<'PY' || die "ext2-under-ntfs: the volumes do not lie as they should"
import struct, sys
img, owners, news = sys.argv[1:]
def sectors(path):
    return {int(s) for line in open(path) for s in line.split()[1:]}
old, new = sectors(owners), sectors(news)
with open(img, 'rb') as f:
    f.seek(2048 * 512)
    mirror = 2048 + struct.unpack_from('<Q', f.read(512), 0x38)[0] * 8
copies = {8192 + 2 * (g * 8192 + 1) + k for g in (1, 3) for k in (0, 1)}
sys.exit(-1 in old | new or any(s in old for s in range(mirror, mirror + 8)) or not new & old or bool(copies & new))
PY
: > "$img.old"
: > "$img.written"
listed "$img.old" 8192 ext2-under-ntfs "${olds[@]}"
listed "$img.written" 2048 ext2-under-ntfs "${news[@]}"
mv "$img" "$img.old" "$img.written" "$out/"

# ---- ntfs-rebuilt-under-exfat.img, ntfs-rebuilt-open-exfat.img
# rebuilt NAME EX: a card of 40 MiB whose old NTFS of 4 KiB clusters from sector 2048 to its end (ntfs-3g) holds
# OLD/O_1 .. O_9.BIN, ntfs-3g's first files behind its $LogFile, its boot sector and its backup at its last sector
# zeroed, given a new MBR and an exFAT of 4 KiB clusters from sector EX to the card's end (exfat-fuse) with NEW/N_1 ..
# N_5.BIN over the NTFS's first files. From 41984 the exFAT's heap begins where the NTFS's first file does, so that its
# bitmap, up-case table and root directory lie in it; from 41472 they lie in the NTFS's $LogFile, and no structure of
# either lies in a file of the other.
rebuilt() {
    local name=$1 ex=$2 img=$work/$1.img part=$work/part.img n
    local olds=(OLD/O_{1..9}.BIN) news=(NEW/N_{1..5}.BIN)
    data "$name" $(for n in {1..9}; do echo "${olds[n - 1]} $((150000 + n * 9000)) $((10640 + n))"; done) \
        $(for n in {1..5}; do echo "${news[n - 1]} $((200000 + n * 5000)) $((10650 + n))"; done)
    truncate -s 40M "$img"
    sfdisk_mbr "$img" 0x5156435C 2048 7
    rm -f "$part"
    truncate -s $(((81920 - 2048) * 512)) "$part"
    ntfs_mount "$part" 2048 OLDNT
    mkdir -p "$mnt/OLD"
    for n in "${olds[@]}"; do cp "$(src "$name" "$n")" "$mnt/$n"; done
    unmount
    local last
    last=$(python3 -c 'import struct, sys; print(struct.unpack_from("<Q", open(sys.argv[1], "rb").read(512), 0x28)[0])' \
        "$part")
    put "$img" 2048 "$part"
    rm -f "$part"
    zero "$img" 2048
    zero "$img" $((2048 + last))
    pieces "$img" "$name" "${olds[@]}" > "$work/owners"
    sfdisk_mbr "$img" 0x5156435D "$ex" 7
    dd if="$img" of="$part" bs=512 skip="$ex" status=none
    exfat_mount "$part" NEWEX
    mkdir -p "$mnt/NEW"
    for n in "${news[@]}"; do cp "$(src "$name" "$n")" "$mnt/$n"; done
    unmount
    put "$img" "$ex" "$part"
    rm -f "$part"
    # The exFAT's files lie over old files.
    pieces "$img" "$name" "${news[@]}" > "$work/news"
    python3 - "$work/owners" "$work/news" <<'PY' || die "$name: the exFAT's files lie over no NTFS file"
import sys
def sectors(path):
    return {int(s) for line in open(path) for s in line.split()[1:]}
old, new = sectors(sys.argv[1]), sectors(sys.argv[2])
sys.exit(-1 in old | new or not old & new)
PY
    : > "$img.old"
    : > "$img.written"
    listed "$img.old" 2048 "$name" "${olds[@]}"
    listed "$img.written" "$ex" "$name" "${news[@]}"
    mv "$img" "$img.old" "$img.written" "$out/"
}
rebuilt ntfs-rebuilt-under-exfat 41984
rebuilt ntfs-rebuilt-open-exfat 41472

# ---- fat32-over-exfat-folder.img
# A card of 40 MiB whose old exFAT of 4 KiB clusters from sector 2048 to its end (exfat-fuse) holds the empty folder
# EMPTY (its first cluster behind the root directory's) and OLD/O_1 .. O_3.BIN behind it, given a new MBR and a FAT32
# of 512-byte clusters from sector 2560, in front of the exFAT's FAT and heap, with F.BIN (4 KiB of zeros) in the
# clusters that hold EMPTY's cluster and N_1 .. N_2.BIN behind the exFAT's files: no structure of either lies in a file
# of the other, and the FAT32's file over the exFAT's folder lies over no file of it.
img=$work/fat32-over-exfat-folder.img
part=$work/part.img
olds=(OLD/O_{1..3}.BIN)
news=(F.BIN N_1.BIN N_2.BIN)
data fat32-over-exfat-folder $(for n in {1..3}; do echo "${olds[n - 1]} $((300000 + n * 4000)) $((10660 + n))"; done) \
    N_1.BIN 120000 10664 N_2.BIN 130000 10665
head -c 4096 /dev/zero > "$(src fat32-over-exfat-folder F.BIN)"
truncate -s 40M "$img"
sfdisk_mbr "$img" 0x5156435E 2048 7
rm -f "$part"
truncate -s $(((81920 - 2048) * 512)) "$part"
exfat_mount "$part" OLDEX
mkdir -p "$mnt/EMPTY" "$mnt/OLD"
for n in "${olds[@]}"; do cp "$(src fat32-over-exfat-folder "$n")" "$mnt/$n"; done
unmount
put "$img" 2048 "$part"
rm -f "$part"
# EMPTY's first cluster, in sectors of the card.
folder=$(python3 - "$img" <<'PY'
import struct, sys
f = open(sys.argv[1], 'rb')
f.seek(2048 * 512)
b = f.read(512)
heap, root, spc = struct.unpack_from('<I', b, 88)[0], struct.unpack_from('<I', b, 96)[0], 1 << b[109]
f.seek((2048 + heap + (root - 2) * spc) * 512)
entries = f.read(spc * 512)
for at in range(0, len(entries), 32):
    if entries[at] == 0x85 and struct.unpack_from('<H', entries, at + 4)[0] & 0x10:
        stream = entries[at + 32:at + 64]
        name = entries[at + 64 + 2:at + 64 + 2 + 2 * stream[3]].decode('utf-16-le')
        if name == 'EMPTY':
            print(2048 + heap + (struct.unpack_from('<I', stream, 20)[0] - 2) * spc)
PY
)
[[ -n $folder ]] || die "fat32-over-exfat-folder: EMPTY not found"
sfdisk_mbr "$img" 0x5156435F 2560 c
mkfs.fat -F 32 -s 1 --invariant --offset 2560 "$img" $(((81920 - 2560) / 2)) > /dev/null
read -r _ _ _ _ data _ <<< "$(layout "$img" $((2560 * 512)))"
# The FAT32's next free cluster set where a file is to begin: at SECTOR.
fat_at() {
    python3 - "$img" $((2560 * 512)) $((($1 * 512 - data) / 512 + 2)) <<'PY'
import struct, sys
img, ofs, cluster = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(img, 'r+b') as f:
    f.seek(ofs)
    fsinfo = struct.unpack_from('<H', f.read(512), 48)[0] * 512
    f.seek(ofs + fsinfo + 0x1EC)
    f.write(struct.pack('<I', cluster - 1))
PY
}
fat_at "$folder"
at "2025-09-09 09:00:00" mput fat32-over-exfat-folder "$img" $((2560 * 512)) F.BIN
fat_at 20480
at "2025-09-09 09:00:00" mput fat32-over-exfat-folder "$img" $((2560 * 512)) N_1.BIN N_2.BIN
[[ $(clusters "$img" $((2560 * 512)) F.BIN | cut -d' ' -f1) == $(((folder * 512 - data) / 512 + 2)) ]] ||
    die "fat32-over-exfat-folder: F.BIN is not over EMPTY"
pieces "$img" fat32-over-exfat-folder "${olds[@]}" N_1.BIN N_2.BIN | grep -q -- ' -1' &&
    die "fat32-over-exfat-folder: a file lies over another"
: > "$img.old"
: > "$img.written"
listed "$img.old" 2048 fat32-over-exfat-folder "${olds[@]}"
listed "$img.written" 2560 fat32-over-exfat-folder "${news[@]}"
mv "$img" "$img.old" "$img.written" "$out/"
