// The JPEG writer (screenshots): an XRGB 8888 image coded at quality 95,
// colour at full resolution, by libjpeg-turbo, which reads the pixels as
// they lie in memory (blue, green, red, unused) and hands the coded bytes
// to a destination that appends them to the output array. JPEG files are
// never read.
#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "base/rtl/array.h"
#include "engine/gr/img/img.h"

namespace {

constexpr int JPEG_QUALITY = 95;
constexpr unsigned JPEG_CHUNK = 0x10000;

// libjpeg reports a failure through error_exit, which must not return:
// it jumps back to the save, which then answers 0.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void OnError(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void OnMessage(j_common_ptr) {}  // warnings are not printed

// A write-only destination: each full buffer is appended to the array.
struct JpegSink {
    jpeg_destination_mgr mgr;
    CArray<uint8_t>* out;
    unsigned start;  // where the free room in the array begins
};

void Grow(JpegSink* sink) {
    sink->start = sink->out->Count();
    sink->out->SetCount(sink->start + JPEG_CHUNK);
    sink->mgr.next_output_byte = sink->out->Ptr() + sink->start;
    sink->mgr.free_in_buffer = JPEG_CHUNK;
}

void SinkInit(j_compress_ptr cinfo) {
    JpegSink* sink = reinterpret_cast<JpegSink*>(cinfo->dest);
    Grow(sink);
}

boolean SinkEmpty(j_compress_ptr cinfo) {
    // libjpeg calls this only when the whole buffer is full.
    Grow(reinterpret_cast<JpegSink*>(cinfo->dest));
    return TRUE;
}

void SinkTerm(j_compress_ptr cinfo) {
    JpegSink* sink = reinterpret_cast<JpegSink*>(cinfo->dest);
    sink->out->SetCount(unsigned(sink->mgr.next_output_byte - sink->out->Ptr()));
}

// Kept apart from anything with a destructor, since a failure jumps out
// of the middle of it.
bool JpegEncode(const uint8_t* pixels, Coord2u dims, CArray<uint8_t>* out) {
    jpeg_compress_struct cinfo;
    JpegError error;
    cinfo.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = OnError;
    error.mgr.output_message = OnMessage;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    JpegSink sink{};
    sink.mgr.init_destination = SinkInit;
    sink.mgr.empty_output_buffer = SinkEmpty;
    sink.mgr.term_destination = SinkTerm;
    sink.out = out;
    cinfo.dest = &sink.mgr;
    cinfo.image_width = dims.x;
    cinfo.image_height = dims.y;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, JPEG_QUALITY, TRUE);
    // Full-resolution colour: screenshots are full of sharp coloured edges
    // (interface text and frames), which halved chroma would smear.
    for (int c = 0; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    size_t pitch = size_t(dims.x) * 4;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + cinfo.next_scanline * pitch);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

int ImgJpegSave(const uint8_t* const* bits, const uint32_t* palette, unsigned format, Coord2u dims,
                unsigned levels, CArray<uint8_t>* out) {
    (void)palette;
    // A JPEG side is at most 65500 pixels.
    if (format != GR_FORMAT_XRGB8888 || !dims.x || !dims.y || dims.x > 65500 || dims.y > 65500 ||
        levels != 1)
        return 0;
    out->SetCount(0);
    if (!JpegEncode(bits[0], dims, out)) {
        out->SetCount(0);
        return 0;
    }
    return 1;
}
