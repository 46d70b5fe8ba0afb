#!/usr/bin/env bash
# Builds the ISO 9660 test images into the folder given as the only argument, with genisoimage and xorriso, from
# source trees with fixed times and contents from a seeded generator. Run by CTest once per test run (the
# fixture iso_images); the tests read the images and the source trees in src/ next to them. When a tool is
# missing the script fails under CI=true and otherwise leaves a note MISSING and no images (the tests then
# skip). A finished run leaves STAMP with the script's checksum; a later run with the same checksum does
# nothing.
#
#   joliet.iso      genisoimage -J -R of src/tree ("Holiday Photos"): Cyrillic and accented names, a folder of
#                   200 files whose Joliet directory takes 13 blocks, an empty file, a 300 KB file, and boot.img
#                   as a no-emulation El Torito image (the boot record at block 17, the Joliet descriptor at 18)
#   plain.iso       the same tree without Joliet and Rock Ridge: primary names only ("PLAIN DISC")
#   ms-xorriso.iso  two sessions written by xorriso -dev with Joliet: /d1 (src/d1), then /d2 (src/d2); xorriso
#                   writes session 1 at block 32, session 2 at block 64, and keeps a copy of the newest
#                   session's descriptors at block 16
#   ms-geniso.iso   two sessions by genisoimage without Joliet: src/d1 at block 0, then src/d2 with -C 0,NWA
#                   -M written at block NWA (in ms-geniso.nwa) of a copy of the first
#   twin.iso        joliet.iso's tree with other file contents of the same sizes ("Twin Photos"): its folders
#                   lie at the same extents as joliet.iso's
#   at1000.img      2048-byte blocks: twin.iso at block 0 and joliet.iso at block 1000, 2000 blocks in all
#   hybrid.iso      xorriso -as mkisofs -hfsplus of src/d1 (an Apple partition map and HFS+ beside ISO 9660)
#   ms4.iso         four sessions written by xorriso -dev with Joliet and Rock Ridge, from src/ms4 changed between
#                   them: files added, replaced (docs/naïve café/menü 68.txt in three versions) and removed (a file,
#                   an empty file, the folder old with a folder in it); names that Joliet cannot hold whole (longer
#                   than 64 characters, a ":"). ms4.iso.written lists the files of each session's tree (session,
#                   path, size, SHA-256, tab-separated, a line each).
#   ms-norr.iso     two sessions by xorriso with Joliet, the first with Rock Ridge, the second without (a file added);
#                   ms-norr.iso.written as above
set -euo pipefail

out=${1:?usage: make-iso-fixtures.sh <output folder>}
mkdir -p "$out"
out=$(cd "$out" && pwd)
self_sum=$(sha256sum "$0" | cut -d' ' -f1)
if [[ -f $out/STAMP && $(cat "$out/STAMP") == "$self_sum" ]]; then
    exit 0
fi
rm -f "$out/STAMP" "$out/MISSING"
for tool in genisoimage xorriso python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        if [[ ${CI:-} == true ]]; then
            echo "make-iso-fixtures: required tool missing: $tool" >&2
            exit 1
        fi
        echo "tool missing: $tool" > "$out/MISSING"
        exit 0
    fi
done

export TZ=UTC LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH=1600000000
src=$out/src
rm -rf "$src" "$out"/*.iso "$out"/*.img "$out"/*.nwa "$out"/*.written
mkdir -p "$src/tree" "$src/d1" "$src/d2"

# data <path> <size> <seed>: queues a file of pseudo-random bytes; make_data writes every queued file in one
# python3 run (a python3 start can take seconds on a loaded machine, and the trees hold hundreds of files).
queue=$out/data.queue
: > "$queue"
data() {
    printf '%s\0%s\0%s\0' "$1" "$2" "$3" >> "$queue"
}
make_data() {
    python3 - "$queue" <<'PY'
import random, sys
fields = open(sys.argv[1], 'rb').read().split(b'\0')[:-1]
for i in range(0, len(fields), 3):
    path, size, seed = fields[i].decode(), int(fields[i + 1]), int(fields[i + 2])
    with open(path, 'wb') as f:
        f.write(random.Random(seed).randbytes(size))
PY
    : > "$queue"
}

t=$src/tree
mkdir -p "$t/Кириллица/Вложенная" "$t/big" "$t/Docs"
data "$t/Кириллица/файл.txt" 1500 1
data "$t/Кириллица/Вложенная/глубоко.dat" 40000 2
data "$t/café.txt" 900 3
data "$t/Docs/Ferienfoto Übersee.jpg" 300000 4
data "$t/Docs/README" 700 5
: > "$t/Docs/empty.txt"
data "$t/boot.img" 8192 6
for i in $(seq 1 200); do
    data "$(printf '%s/big/holiday picture number %03d from the beach.jpg' "$t" "$i")" $((100 + i * 37)) $((100 + i))
done
data "$src/d1/first.txt" 3000 7
mkdir -p "$src/d1/sub"
data "$src/d1/sub/inner.bin" 5000 8
data "$src/d2/second.txt" 4000 9
make_data
# The twin: every file of the tree again, of the same size, with other bytes.
cp -r "$t" "$src/twin"
seed=1000
while IFS= read -r -d '' f; do
    data "$f" "$(stat -c %s "$f")" "$seed"
    seed=$((seed + 1))
done < <(find "$src/twin" -type f -print0 | sort -z)
make_data
find "$src" -exec touch -h -d @1600000000 {} +

genisoimage -quiet -input-charset utf-8 -J -R -V "Holiday Photos" -b boot.img -no-emul-boot \
    -o "$out/joliet.iso" "$t"
genisoimage -quiet -input-charset utf-8 -J -R -V "Twin Photos" -b boot.img -no-emul-boot \
    -o "$out/twin.iso" "$src/twin"
genisoimage -quiet -input-charset utf-8 -V "PLAIN DISC" -o "$out/plain.iso" "$t"

xorriso -no_rc -dev "$out/ms-xorriso.iso" -joliet on -map "$src/d1" /d1 -commit >/dev/null 2>&1
xorriso -no_rc -dev "$out/ms-xorriso.iso" -joliet on -map "$src/d2" /d2 -commit >/dev/null 2>&1

genisoimage -quiet -input-charset utf-8 -V "SESSIONS" -o "$out/ms-first.iso" "$src/d1"
blocks=$(($(stat -c %s "$out/ms-first.iso") / 2048))
nwa=$((blocks + 150))
genisoimage -quiet -input-charset utf-8 -V "SESSIONS" -C "0,$nwa" -M "$out/ms-first.iso" \
    -o "$out/ms-second.part" "$src/d2" 2>/dev/null
cp "$out/ms-first.iso" "$out/ms-geniso.iso"
dd if="$out/ms-second.part" of="$out/ms-geniso.iso" bs=2048 seek="$nwa" conv=notrunc status=none
echo "$nwa" > "$out/ms-geniso.nwa"
rm -f "$out/ms-second.part"

truncate -s $((2000 * 2048)) "$out/at1000.img"
dd if="$out/twin.iso" of="$out/at1000.img" bs=2048 conv=notrunc status=none
dd if="$out/joliet.iso" of="$out/at1000.img" bs=2048 seek=1000 conv=notrunc status=none

xorriso -no_rc -as mkisofs -quiet -hfsplus -V "HYBRID" -o "$out/hybrid.iso" "$src/d1" >/dev/null 2>&1

# A session of a disc grown by xorriso: session IMAGE TREE N [OPTIONS...] brings the disc's tree up to TREE as it is
# then (-update_r: files that changed are written anew, the others keep their data of the session that wrote it,
# files that are gone leave the tree), with Joliet and the options given; the files of the session's tree go to
# IMAGE.written.
session() {
    local img=$1 tree=$2 n=$3
    shift 3
    make_data
    find "$tree" -exec touch -h -d @1600000000 {} +
    xorriso -no_rc -dev "$img" -joliet on "$@" -update_r "$tree" / -commit >/dev/null 2>&1
    python3 - "$tree" "$n" >> "$img.written" <<'PY'
import hashlib, os, sys
root, session = sys.argv[1:3]
for folder, dirs, files in sorted(os.walk(root)):
    for name in sorted(files):
        data = open(os.path.join(folder, name), 'rb').read()
        path = os.path.relpath(os.path.join(folder, name), root)
        print(f"{session}\t{path}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}")
PY
}
m=$src/ms4
ms4_session() {
    session "$out/ms4.iso" "$m" "$1" -rockridge on
}
mkdir -p "$m/docs/naïve café" "$m/photos" "$m/old/deep"
data "$m/docs/naïve café/menü 68.txt" 3000 21
data "$m/docs/readme.txt" 700 22
: > "$m/docs/empty.txt"
data "$m/photos/a.jpg" 20000 23
data "$m/photos/b.jpg" 15000 24
data "$m/old/o1.txt" 1200 25
data "$m/old/deep/o2.txt" 2500 26
data "$m/notes.txt" 400 27
ms4_session 1
data "$m/docs/naïve café/menü 68.txt" 3100 31
data "$m/photos/c.jpg" 18000 32
data "$m/a name of more than sixty-four characters, which a Joliet tree cuts short.txt" 900 33
data "$m/inbox:2,S" 300 34
ms4_session 2
data "$m/docs/naïve café/menü 68.txt" 3200 41
rm "$m/photos/b.jpg" "$m/docs/empty.txt"
ms4_session 3
data "$m/docs/readme.txt" 800 51
data "$m/photos/d.jpg" 9000 52
rm -r "$m/old" "$m/notes.txt"
ms4_session 4
mkdir -p "$src/norr"
data "$src/norr/first.txt" 1000 61
session "$out/ms-norr.iso" "$src/norr" 1 -rockridge on
data "$src/norr/second.txt" 1200 62
session "$out/ms-norr.iso" "$src/norr" 2 -rockridge off

rm -f "$queue"
echo "$self_sum" > "$out/STAMP"
