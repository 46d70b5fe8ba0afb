// The picture readers against the bare work of their format, on one 2000 x 1500 picture made here, best of
// several rounds: JPEG against libjpeg decoding the same file with the same settings into a row buffer, PNG
// against zlib inflating its image data, BMP and uncompressed TIFF against copying their pixel bytes. The
// ratio is what the reader's checks, its stream pieces and its 16-bit image cost on top.
//
//   bench_previews [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "foundation/stream.h"
#include "frontend/previews/newfpreadbmp.h"
#include "frontend/previews/newfpreadjpeg.h"
#include "frontend/previews/newfpreadpng.h"
#include "frontend/previews/newfpreadtiff.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Every encoder and check below uses this size; DecodeWith prints a note when a reader returns
// another size.
constexpr int kWidth = 2000, kHeight = 1500;

// Gradients with a little texture, so that the compressed forms are of a photo's size rather than tiny.
Bytes MakeRgb() {
    Bytes rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    uint32_t noise = 1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // A linear congruential step seeded with 1, so every run builds the same picture;
            // noise >> 28 adds 0 to 15 to red and (noise >> 24) & 7 adds 0 to 7 to green, and the
            // casts to uint8_t wrap sums past 255.
            noise = noise * 1103515245 + 12345;
            uint8_t* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / kWidth + (noise >> 28));
            p[1] = static_cast<uint8_t>(y * 255 / kHeight + (noise >> 24 & 7));
            p[2] = static_cast<uint8_t>((x + y) / 16 * 37);
        }
    return rgb;
}

// Encodes at quality 85 into a buffer that jpeg_mem_dest allocates; it is copied into the result
// before the compressor is destroyed and the buffer freed.
Bytes EncodeJpeg(const Bytes& rgb) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // jpeg_write_scanlines takes rows as non-const pointers, hence the cast on the const
        // input.
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<size_t>(c.next_scanline) * kWidth * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes jpeg(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return jpeg;
}

void PutBe32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Length, type, data, then a CRC computed from `at` onward, so it covers the type and the data but
// not the length.
void Chunk(Bytes& png, const char* type, const Bytes& data) {
    PutBe32(png, static_cast<uint32_t>(data.size()));
    size_t at = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutBe32(png, static_cast<uint32_t>(crc32(0, &png[at], static_cast<uInt>(png.size() - at))));
}

// Every row gets filter byte 1 (Sub): each byte minus the byte three earlier (one pixel left), so
// a row starting 10, 20, 30, 12 stores 10, 20, 30, 2. The compressed stream is also returned
// through idat so the zlib baseline inflates exactly these bytes.
Bytes EncodePng(const Bytes& rgb, Bytes& idat) {
    Bytes raw;
    for (int y = 0; y < kHeight; ++y) {
        raw.push_back(1);  // Sub
        const uint8_t* row = &rgb[static_cast<size_t>(y) * kWidth * 3];
        for (int i = 0; i < kWidth * 3; ++i) raw.push_back(static_cast<uint8_t>(row[i] - (i >= 3 ? row[i - 3] : 0)));
    }
    // compressBound gives room for the worst case; compress2 writes the real length back into
    // size, and idat is shrunk to it.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    idat.resize(size);
    compress2(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6);
    idat.resize(size);
    Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes header;
    PutBe32(header, kWidth);
    PutBe32(header, kHeight);
    // Bit depth 8, colour type 2 (RGB), then compression, filter and interlace methods 0.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", idat);
    Chunk(png, "IEND", {});
    return png;
}

void Le(Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes EncodeBmp(const Bytes& rgb) {
    // BMP rows are padded to a multiple of 4 bytes: (6000 + 3) / 4 * 4 = 6000, so this width needs
    // no padding.
    uint32_t rowSize = (kWidth * 3 + 3) / 4 * 4;
    Bytes b = {'B', 'M'};
    // File size: the 54-byte headers plus 6000 * 1500 pixel bytes, 9000054.
    Le(b, 54 + rowSize * kHeight, 4);
    Le(b, 0, 4);
    Le(b, 54, 4);
    Le(b, 40, 4);
    Le(b, kWidth, 4);
    Le(b, kHeight, 4);
    Le(b, 1, 2);
    Le(b, 24, 2);
    // Compression (none), image size, the two resolutions and the two colour counts, all zero.
    for (int i = 0; i < 6; ++i) Le(b, 0, 4);
    // A positive height means rows are stored bottom-up, so the last picture row is written first.
    for (int y = kHeight - 1; y >= 0; --y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
            // BMP stores each pixel as blue, green, red.
            b.insert(b.end(), {p[2], p[1], p[0]});
        }
        b.resize(b.size() + rowSize - kWidth * 3, 0);
    }
    return b;
}

// Pixels follow the 8-byte header at offset 8 (the StripOffsets entry), and the IFD goes after
// them at 8 + rgb.size(); the whole picture is one uncompressed strip.
Bytes EncodeTiff(const Bytes& rgb) {
    Bytes b = {'I', 'I', 42, 0};
    Le(b, static_cast<uint32_t>(8 + rgb.size()), 4);
    b.insert(b.end(), rgb.begin(), rgb.end());
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    } entries[] = {{256, 4, 1, kWidth}, {257, 4, 1, kHeight}, {258, 3, 1, 8},  {259, 3, 1, 1},
                   {262, 3, 1, 2},      {273, 4, 1, 8},       {277, 3, 1, 3},  {278, 4, 1, kHeight},
                   {279, 4, 1, static_cast<uint32_t>(rgb.size())}};
    // Three samples of 8 bits: the bits-per-sample entry holds one value (all samples are read by count).
    entries[2].count = 3;
    // Three SHORT values take 6 bytes, more than an entry's 4, so they go after the IFD: 2 bytes
    // of count, 9 entries of 12 bytes, 4 bytes of next-IFD offset; with b.size() = 9000008 that
    // gives 9000122.
    size_t valuesAt = b.size() + 2 + sizeof(entries) / sizeof(entries[0]) * 12 + 4;
    entries[2].value = static_cast<uint32_t>(valuesAt);
    Le(b, sizeof(entries) / sizeof(entries[0]), 2);
    for (const auto& e : entries) {
        Le(b, e.tag, 2);
        Le(b, e.type, 2);
        Le(b, e.count, 4);
        Le(b, e.value, 4);
    }
    // A next-IFD offset of 0 ends the chain; the three 8s written next land at valuesAt.
    Le(b, 0, 4);
    Le(b, 8, 2);
    Le(b, 8, 2);
    Le(b, 8, 2);
    return b;
}

// Returns the fastest round; the 1e9 start is replaced by the first measured round.
double BestSeconds(int rounds, const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The file is copied into a stream and rewound inside the timed work, so the reader's figure
// includes that copy.
void DecodeWith(TFPCustomImageReader& reader, const Bytes& file) {
    TMemoryStream stream;
    stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    stream.Seek(0, soFromBeginning);
    TFPMemoryImage image;
    reader.ImageRead(stream, image);
    if (image.width() != kWidth || image.height() != kHeight) std::printf("  (unexpected size)\n");
}

void BareJpeg(const Bytes& jpeg) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    // libjpeg's fast integer DCT without block smoothing; rows are decoded one at a time into a
    // single reused buffer.
    d.dct_method = JDCT_IFAST;
    d.do_block_smoothing = FALSE;
    jpeg_start_decompress(&d);
    std::vector<JSAMPLE> row(static_cast<size_t>(d.output_width) * d.output_components);
    JSAMPROW rows[1] = {row.data()};
    while (d.output_scanline < d.output_height) jpeg_read_scanlines(&d, rows, 1);
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

// The ratio is reader time over baseline time; above 1 means the reader is slower.
void Report(const char* name, size_t bytes, double reader, const char* baseline, double base) {
    std::printf("%-6s %9zu bytes  reader %7.2f ms  %-28s %7.2f ms  ratio %5.2f\n", name, bytes, reader * 1e3,
                baseline, base * 1e3, reader / base);
}

}  // namespace

int main(int argc, char** argv) {
    // A zero or unreadable count becomes 1 round.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Bytes rgb = MakeRgb();
    Bytes idat;
    // All four files are encoded once, before any timing; EncodePng also fills idat for the zlib
    // baseline.
    Bytes jpeg = EncodeJpeg(rgb), png = EncodePng(rgb, idat), bmp = EncodeBmp(rgb), tiff = EncodeTiff(rgb);
    std::printf("%d x %d pixels, best of %d rounds\n", kWidth, kHeight, rounds);

    double r = BestSeconds(rounds, [&] { TFPReaderJPEG reader; DecodeWith(reader, jpeg); });
    double b = BestSeconds(rounds, [&] { BareJpeg(jpeg); });
    Report("JPEG", jpeg.size(), r, "libjpeg into a row buffer", b);

    r = BestSeconds(rounds, [&] { TFPReaderPNG reader; DecodeWith(reader, png); });
    b = BestSeconds(rounds, [&] {
        // The output holds every row plus its filter byte: 6001 * 1500 = 9001500 bytes, allocated
        // inside the timed work as the reader's image is.
        Bytes raw(static_cast<size_t>(kWidth * 3 + 1) * kHeight);
        uLongf size = static_cast<uLongf>(raw.size());
        uncompress(raw.data(), &size, idat.data(), static_cast<uLong>(idat.size()));
    });
    Report("PNG", png.size(), r, "zlib inflating the IDAT data", b);

    auto copyPixels = [&](const Bytes& file) {
        return BestSeconds(rounds, [&] {
            Bytes copy(file.size());
            std::memcpy(copy.data(), file.data(), file.size());
            // Reading a byte of the copy gives it a visible use, so the copy is kept.
            if (copy[copy.size() / 2] == 0xEE) std::printf(" ");
        });
    };
    // Each reader is built inside the timed work, so its construction counts too.
    r = BestSeconds(rounds, [&] { TFPReaderBMP reader; DecodeWith(reader, bmp); });
    Report("BMP", bmp.size(), r, "copying the file", copyPixels(bmp));
    r = BestSeconds(rounds, [&] { TFPReaderTiff reader; DecodeWith(reader, tiff); });
    Report("TIFF", tiff.size(), r, "copying the file", copyPixels(tiff));
    return 0;
}
