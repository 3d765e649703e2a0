/*
 * Builds a DDS file in memory: the magic, a 124-byte header, then the DXT1 blocks copied
 * unchanged; fields go out strictly in file order, so each run of zeros holds the place of what
 * follows.
 */
#include "tools/dlart/dlart.h"

#include "base/rtl/bytes.h"

std::vector<uint8_t> DlartDds(uint32_t width, uint32_t height, const std::vector<uint8_t>& blocks) {
    constexpr uint32_t HEADER = 124, PIXEL_FORMAT = 32;
    constexpr uint32_t CAPS = 0x1, HEIGHT = 0x2, WIDTH = 0x4, FORMAT = 0x1000, LINEAR_SIZE = 0x80000;
    constexpr uint32_t FOURCC = 0x4, TEXTURE = 0x1000;
    // The 4 is the magic, which HEADER leaves out; blocks start at byte 128.
    std::vector<uint8_t> file(4 + HEADER + blocks.size());
    CByteWriter w(file.data(), file.size());
    w.U32Be(0x44445320);  // "DDS "
    w.U32(HEADER);
    w.U32(CAPS | HEIGHT | WIDTH | FORMAT | LINEAR_SIZE);
    w.U32(height);
    w.U32(width);
    w.U32(uint32_t(blocks.size()));
    w.U32(0);  // depth
    w.U32(0);  // mip levels
    for (int i = 0; i < 11; ++i)
        w.U32(0);
    w.U32(PIXEL_FORMAT);
    w.U32(FOURCC);
    w.U32Be(0x44585431);  // "DXT1"
    for (int i = 0; i < 5; ++i)
        w.U32(0);  // bit count and masks
    w.U32(TEXTURE);
    for (int i = 0; i < 4; ++i)
        w.U32(0);  // caps 2 to 4, reserved
    for (uint8_t b : blocks)
        w.U8(b);
    return file;
}
