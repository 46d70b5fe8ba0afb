#!/usr/bin/env bash
# Makes the NTFS volume of the deleted-file scan benchmark: COUNT files written through an ntfs-3g mount into
# folders of 1000 and then deleted with their folders, so that the $MFT holds about COUNT records marked free
# that still carry their names.
#
#   make-ntfs-bench-volume.sh COUNT IMAGE
#
# Needs root, FUSE, mkntfs, ntfs-3g and python3. The image is sparse: 1 GiB plus 2 KiB per record.
set -euo pipefail
count=$1
img=$2
for tool in mkntfs ntfs-3g python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "make-ntfs-bench-volume: tool missing: $tool" >&2; exit 1; }
done
mnt=$(mktemp -d "${TMPDIR:-/tmp}/qv-ntfs-bench.XXXXXX")
mounted=0
cleanup() {
    if [[ $mounted == 1 ]]; then umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true; fi
    rmdir "$mnt" 2>/dev/null || true
}
trap cleanup EXIT
rm -f "$img.part"
truncate -s $(( (1 << 30) + count * 2048 )) "$img.part"
mkntfs -F -Q -T -L QVBENCH "$img.part" > /dev/null 2>&1
ntfs-3g -o big_writes "$img.part" "$mnt"
mounted=1
python3 - "$mnt" "$count" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    if i % 1000 == 0:
        folder = os.path.join(root, f"d{i // 1000:05d}")
        os.mkdir(folder)
    with open(os.path.join(folder, f"file_{i:07d}.txt"), "w") as f:
        f.write("x")
PY
rm -rf "$mnt"/d*
umount "$mnt"
mounted=0
mv "$img.part" "$img"
