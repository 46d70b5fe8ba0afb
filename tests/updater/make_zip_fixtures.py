#!/usr/bin/env python3
"""Writes the crafted zip archives of the unzipper tests into the folder given as the only argument.

Each archive shows one fault; the tests name what each must give:
  traversal.zip       good.txt beside entries whose names leave the output folder
  bomb.zip            big.bin inflates to 8 MiB but declares 1000 bytes; small.txt is fine
  huge.zip            4000 empty entries that each declare almost 4 GiB
  badcrc.zip          wrong.txt with a wrong CRC-32 (deflated), plain.txt fine
  badcrc-stored.zip   wrong.txt stored with a wrong CRC-32
  month0.zip          nodate.txt whose local header has month 0
  streamed.zip        s.txt stored by a writer that could not seek (local sizes 0, a data descriptor)
  zip64.zip           marked.txt whose central sizes carry the 64-bit marker, next.txt fine
  folderlink.zip      a Unix symbolic link entry (link -> /etc) and a file below a folder entry
"""

import io
import os
import struct
import sys
import zipfile

FIXED_TIME = (2021, 6, 15, 12, 30, 44)


def info(name, mode=0o644, compress=zipfile.ZIP_DEFLATED):
    z = zipfile.ZipInfo(name, FIXED_TIME)
    z.external_attr = (0o100000 | mode) << 16
    z.create_system = 3
    z.compress_type = compress
    return z


def write(path, entries):
    with zipfile.ZipFile(path, "w") as z:
        for zinfo, data in entries:
            z.writestr(zinfo, data)


def central_headers(data):
    """Offsets of the central headers, by name."""
    end = len(data) - 22
    count, offset = struct.unpack_from("<H", data, end + 8)[0], struct.unpack_from("<I", data, end + 16)[0]
    result = {}
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, offset + 28)
        name = data[offset + 46:offset + 46 + name_len].decode()
        result[name] = offset
        offset += 46 + name_len + extra_len + comment_len
    return result


def patch(path, fn):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    fn(data, central_headers(data))
    with open(path, "wb") as f:
        f.write(data)


def local_offset(data, central):
    return struct.unpack_from("<I", data, central + 42)[0]


class Unseekable(io.RawIOBase):
    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)

    def seekable(self):
        return False


def main(out):
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)

    write(p("traversal.zip"), [(info("good.txt"), b"good\n"), (info("../evil.txt"), b"evil\n"),
                               (info("sub/../../evil2.txt"), b"evil\n"), (info("/abs.txt"), b"abs\n"),
                               (info("C:/drive.txt"), b"drive\n"), (info("ctl\x01.txt"), b"ctl\n"),
                               (info("..\\back.txt"), b"back\n")])

    write(p("bomb.zip"), [(info("big.bin"), b"\0" * (8 << 20)), (info("small.txt"), b"small\n")])

    def declare_small(data, heads):
        c = heads["big.bin"]
        struct.pack_into("<I", data, c + 24, 1000)
        struct.pack_into("<I", data, local_offset(data, c) + 22, 1000)
    patch(p("bomb.zip"), declare_small)

    write(p("huge.zip"), [(info("e%04d" % i, compress=zipfile.ZIP_STORED), b"") for i in range(4000)])

    def declare_huge(data, heads):
        for c in heads.values():
            struct.pack_into("<I", data, c + 24, 0xFFFFFFF0)
    patch(p("huge.zip"), declare_huge)

    for name, compress in (("badcrc.zip", zipfile.ZIP_DEFLATED), ("badcrc-stored.zip", zipfile.ZIP_STORED)):
        write(p(name), [(info("wrong.txt", compress=compress), b"some text whose checksum is broken\n"),
                        (info("plain.txt"), b"plain\n")])

        def break_crc(data, heads):
            c = heads["wrong.txt"]
            crc = struct.unpack_from("<I", data, c + 16)[0] ^ 0x5A5A5A5A
            struct.pack_into("<I", data, c + 16, crc)
            struct.pack_into("<I", data, local_offset(data, c) + 14, crc)
        patch(p(name), break_crc)

    write(p("month0.zip"), [(info("nodate.txt"), b"no date\n"), (info("dated.txt"), b"dated\n")])

    def month_zero(data, heads):
        local = local_offset(data, heads["nodate.txt"])
        date = struct.unpack_from("<H", data, local + 12)[0] & ~(0x0F << 5)
        struct.pack_into("<H", data, local + 12, date)
    patch(p("month0.zip"), month_zero)

    stream = Unseekable()
    with zipfile.ZipFile(stream, "w", zipfile.ZIP_STORED) as z:
        with z.open(info("s.txt", compress=zipfile.ZIP_STORED), "w") as f:
            f.write(b"stored through a pipe\n")
    with open(p("streamed.zip"), "wb") as f:
        f.write(stream.data)

    write(p("zip64.zip"), [(info("marked.txt"), b"marked\n"), (info("next.txt"), b"next\n")])

    def mark(data, heads):
        c = heads["marked.txt"]
        struct.pack_into("<II", data, c + 20, 0xFFFFFFFF, 0xFFFFFFFF)
    patch(p("zip64.zip"), mark)

    link = zipfile.ZipInfo("link", FIXED_TIME)
    link.create_system = 3
    link.external_attr = (0o120777) << 16
    folder = zipfile.ZipInfo("dir/", FIXED_TIME)
    folder.create_system = 3
    folder.external_attr = (0o040755 << 16) | 0x10
    write(p("folderlink.zip"), [(link, b"/etc"), (folder, b""), (info("dir/inner.txt", 0o4777), b"inner\n")])


if __name__ == "__main__":
    main(sys.argv[1])
