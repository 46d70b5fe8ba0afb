/*
 * Decodes a JPEG into the colour rows of the image with libjpeg, scaled to 1/2, 1/4 or 1/8 when
 * the full size is over kMaxPixels. The library pulls the TStream through the StreamSource
 * callbacks. Every library error long-jumps back into InternalRead, which throws EFPImageException
 * "JPEG error", and Session's destructor then destroys the decompressor. Progressive files are
 * read in whole before one output pass.
 */
#include "frontend/previews/newfpreadjpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// The size of each stream read and of the source buffer; FillInput needs at least 2 bytes of it
// for its end marker.
constexpr size_t kInputPiece = 64 * 1024;

// pub comes first, so ErrorExit can cast the library's cinfo->err back to this structure to reach
// jump.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// pub comes first, so cinfo->src casts back to this structure; once ended is set, the stream is
// not read again.
struct StreamSource {
    jpeg_source_mgr pub;
    TStream* stream;
    JOCTET* buffer;
    bool ended;
};

// Everything the library touches, plain C structures only: a long jump back into the reader skips no C++
// destructor. The session's own destructor (run by ordinary C++ means) destroys the decompressor.
struct Session {
    jpeg_decompress_struct cinfo{};
    ErrorManager error{};
    StreamSource source{};
    jpeg_progress_mgr progress{};
    bool created = false;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// Never returns: it lands at the setjmp in InternalRead, which throws, so the library's own error
// text is never built.
void ErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char* buffer) {
    buffer[0] = '\0';
}

// The library calls this during long work; a file past kMaxScans scans is stopped as a JPEG error.
void ProgressMonitor(j_common_ptr cinfo) {
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > TFPReaderJPEG::kMaxScans)
        cinfo->err->error_exit(cinfo);
}

// Reads the next piece of the stream; a failing stream counts as its end. No exception leaves this function.
int64_t ReadPiece(StreamSource* src) {
    if (src->ended) return 0;
    int64_t n = 0;
    try {
        n = src->stream->Read(src->buffer, static_cast<int64_t>(kInputPiece));
    } catch (...) {
        n = 0;
    }
    // A count of 0 or less, or a thrown exception, ends the input for good.
    if (n <= 0) src->ended = true;
    return std::max<int64_t>(n, 0);
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<StreamSource*>(cinfo->src);
    int64_t n = ReadPiece(src);
    if (n == 0) {
        // The data ended early: an end-of-image marker lets the library finish with what it has.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // The buffer is far larger than 2 bytes, so the marker fits. TRUE is always returned, so
        // the library never suspends.
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = static_cast<size_t>(n);
    return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<StreamSource*>(cinfo->src);
    if (count <= 0) return;
    // A skip inside the buffer only moves the pointer; a longer one empties the buffer and seeks
    // the stream past the rest.
    if (static_cast<size_t>(count) <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += count;
        src->pub.bytes_in_buffer -= static_cast<size_t>(count);
        return;
    }
    int64_t rest = count - static_cast<int64_t>(src->pub.bytes_in_buffer);
    src->pub.bytes_in_buffer = 0;
    try {
        // A failing seek ends the input, so the next FillInput hands the library an end-of-image
        // marker.
        if (src->stream->Seek(rest, soFromCurrent) < 0) src->ended = true;
    } catch (...) {
        src->ended = true;
    }
}

void StoreRow(const jpeg_decompress_struct& cinfo, const JSAMPLE* in, TFPColor* out) {
    int components = cinfo.output_components;
    uint32_t width = cinfo.output_width;
    if (cinfo.out_color_space == JCS_CMYK && components == 4) {
        for (uint32_t x = 0; x < width; ++x, in += 4) {
            int c = in[0], m = in[1], y = in[2], k = in[3];
            // The share common to c, m and y is removed, capped so that low + k stays at most 255.
            // For example, c=200, m=100, y=50, k=230 gives low 25 and channels 175, 75 and 25,
            // each times 256.
            int low = std::min({c, m, y});
            if (low + k > 255) low = 255 - k;
            out[x] = TFPColor{static_cast<uint16_t>((c - low) * 256), static_cast<uint16_t>((m - low) * 256),
                              static_cast<uint16_t>((y - low) * 256), 65535};
        }
    } else if (components >= 3) {
        // Every branch multiplies by 256, so 255 gives 65280; components after the third are
        // ignored.
        for (uint32_t x = 0; x < width; ++x, in += components)
            out[x] = TFPColor{static_cast<uint16_t>(in[0] * 256), static_cast<uint16_t>(in[1] * 256),
                              static_cast<uint16_t>(in[2] * 256), 65535};
    } else {
        // Gray (the quantisation level), or a file of two components of which the first is taken.
        for (uint32_t x = 0; x < width; ++x, in += components) {
            auto s = static_cast<uint16_t>(in[0] * 256);
            out[x] = TFPColor{s, s, s, 65535};
        }
    }
}

// Chooses the output scale: full size under the pixel cap, else the first of 1/2, 1/4, 1/8 that fits.
bool ChooseScale(jpeg_decompress_struct& cinfo) {
    // The last scale tried stays in cinfo for jpeg_start_decompress; sizes round up, so 1001
    // pixels at 1/8 give 126.
    for (unsigned denom : {1u, 2u, 4u, 8u}) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = denom;
        jpeg_calc_output_dimensions(&cinfo);
        if (uint64_t{cinfo.output_width} * cinfo.output_height <= uint64_t{TFPReaderJPEG::kMaxPixels}) return true;
    }
    return false;
}

}  // namespace

// There is no format check: non-JPEG data fails later in jpeg_read_header as "JPEG error".
bool TFPReaderJPEG::InternalCheck(TStream&) {
    return true;
}

void TFPReaderJPEG::InternalRead(TStream& data, TFPMemoryImage& image) {
    // Cleared first, so a read that stops before the header leaves no size behind.
    width_ = 0;
    height_ = 0;
    Session s;
    jpeg_decompress_struct& cinfo = s.cinfo;
    cinfo.err = jpeg_std_error(&s.error.pub);
    s.error.pub.error_exit = ErrorExit;
    s.error.pub.emit_message = EmitMessage;
    s.error.pub.output_message = OutputMessage;
    s.error.pub.format_message = FormatMessage;

    // From here on only plain values live in this frame, so the error exit may jump back to this point.
    if (setjmp(s.error.jump) != 0) throw EFPImageException("JPEG error");

    s.created = true;
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxWorkMemory;
    s.progress.progress_monitor = ProgressMonitor;
    cinfo.progress = &s.progress;

    StreamSource& src = s.source;
    src.stream = &data;
    // Taken from the permanent pool, so jpeg_destroy_decompress frees it.
    src.buffer = static_cast<JOCTET*>(
        (*cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_PERMANENT, kInputPiece));
    src.pub.init_source = InitSource;
    src.pub.fill_input_buffer = FillInput;
    src.pub.skip_input_data = SkipInput;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = TermSource;
    // Loaded before cinfo.src is set, so the header read starts on it without calling FillInput.
    int64_t first = ReadPiece(&src);
    if (first == 0) return;  // no data: no image, no error
    src.pub.next_input_byte = src.buffer;
    src.pub.bytes_in_buffer = static_cast<size_t>(first);
    cinfo.src = &src.pub;

    jpeg_read_header(&cinfo, TRUE);
    // width_ and height_ keep the file's full size; the image gets the scaled output size.
    width_ = static_cast<int32_t>(cinfo.image_width);
    height_ = static_cast<int32_t>(cinfo.image_height);
    grayscale_ = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    progressive_ = jpeg_has_multiple_scans(&cinfo) != 0;

    cinfo.do_block_smoothing = smoothing_ ? TRUE : FALSE;
    if (grayscale_) cinfo.out_color_space = JCS_GRAYSCALE;
    if (cinfo.out_color_space == JCS_GRAYSCALE) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 236;
    }
    cinfo.dct_method = JDCT_IFAST;
    cinfo.two_pass_quantize = FALSE;
    cinfo.dither_mode = JDITHER_ORDERED;
    // Buffered-image mode separates consuming the input from the output pass below.
    if (progressive_) {
        cinfo.buffered_image = TRUE;
        cinfo.enable_2pass_quant = cinfo.two_pass_quantize;
    }
    if (!ChooseScale(cinfo)) cinfo.err->error_exit(reinterpret_cast<j_common_ptr>(&cinfo));

    jpeg_start_decompress(&cinfo);
    image.setSize(static_cast<int32_t>(cinfo.output_width), static_cast<int32_t>(cinfo.output_height));
    if (progressive_) {
        // Take in every scan first, so that the one output pass shows the whole file.
        while (jpeg_input_complete(&cinfo) == 0) {
            int status = jpeg_consume_input(&cinfo);
            // FillInput never suspends, so the loop ends at the real or made-up end-of-image
            // marker.
            if (status == JPEG_SUSPENDED || status == JPEG_REACHED_EOI) break;
            if (cinfo.input_scan_number > kMaxScans) cinfo.err->error_exit(reinterpret_cast<j_common_ptr>(&cinfo));
        }
        jpeg_start_output(&cinfo, cinfo.input_scan_number);
    }
    // Holds one row of samples and comes from the image pool, which is freed with the
    // decompressor.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        if (jpeg_read_scanlines(&cinfo, row, 1) == 0) break;
        // jpeg_read_scanlines has already advanced output_scanline, hence the minus 1.
        StoreRow(cinfo, row[0], image.colorRow(static_cast<int32_t>(cinfo.output_scanline) - 1));
    }
    // Rows not reached stay unwritten and read as transparent black.
    if (cinfo.output_scanline < cinfo.output_height) return;  // the session's end aborts the decompressor
    // In buffered mode the output pass must end before jpeg_finish_decompress.
    if (progressive_) jpeg_finish_output(&cinfo);
    jpeg_finish_decompress(&cinfo);
}
