// The plain blitters: copies, every packed, paletted and float format to
// and from ARGB 8888, and the direct pairs between pixel formats.
#include "base/rtl/mem.h"
#include "engine/gr/img/imgbltpix.h"

using namespace imgpix;

namespace {

// Copies rows of bytes; one copy when both sides are packed rows.
void CopyRows(const ImgBltArgs& a, size_t rowBytes, uint32_t rows) {
    // Only when both pitches equal the row's bytes do the rows follow each other without gaps.
    // Three RGB565 pixels take 6 bytes, so a pitch of 8 on either side forces the row by row copy;
    // one long copy would shift each later row.
    if (a.destPitch == rowBytes && a.sourcePitch == rowBytes) {
        // rowBytes is a size_t, so the product isn't cut to 32 bits where size_t is wider.
        MemCopy(a.dest, a.source, rowBytes * rows);
        return;
    }
    // Copies rowBytes and not the pitch, so whatever lies beyond the rectangle in a destination
    // row is left alone.
    for (uint32_t y = 0; y < rows; ++y)
        MemCopy(a.dest + size_t(y) * a.destPitch, a.source + size_t(y) * a.sourcePitch, rowBytes);
}

// Only the pixel size matters, so formats of equal size share one instance. Nothing is converted,
// which makes it right only for rows with the same format on both sides.
template <unsigned BYTES>
void CopyPixels(const ImgBltArgs& a) {
    CopyRows(a, size_t(a.dims.x) * BYTES, a.dims.y);
}

// Rows here are rows of blocks, and the pitches must be too. Edge blocks are copied whole,
// including their positions outside the rectangle, since a block can't be split.
template <unsigned BLOCK_BYTES>
void CopyBlocks(const ImgBltArgs& a) {
    // Both sides are rounded up to blocks: 5 by 5 pixels of an 8-byte format make 2 rows of 16
    // bytes.
    CopyRows(a, size_t((a.dims.x + 3) / 4) * BLOCK_BYTES, (a.dims.y + 3) / 4);
}

}  // namespace

// Rows read destination, source, flags, blitter, and Convert takes its types in the same order.
// Some formats list their copy under GR_BLT_BLEND as well: the readers of RGB555, RGB888, L8 and
// VU88 give alpha 255, so blending such a source over a destination comes down to a copy. AL8 is
// written through L8, whose Put stores the same luminance byte as Al8's. R32F appears only as a
// source or as a copy onto itself, because its struct has no writer.
const ImgBltReg g_imgBltPlainRegs[] = {
    // copies
    {GR_FORMAT_ARGB8888, GR_FORMAT_ARGB8888, 0, CopyPixels<4>},
    {GR_FORMAT_XRGB8888, GR_FORMAT_XRGB8888, 0, CopyPixels<4>},
    {GR_FORMAT_R32F, GR_FORMAT_R32F, 0, CopyPixels<4>},
    {GR_FORMAT_ARGB4444, GR_FORMAT_ARGB4444, 0, CopyPixels<2>},
    {GR_FORMAT_ARGB1555, GR_FORMAT_ARGB1555, 0, CopyPixels<2>},
    {GR_FORMAT_RGB565, GR_FORMAT_RGB565, 0, CopyPixels<2>},
    {GR_FORMAT_RGB555, GR_FORMAT_RGB555, 0, CopyPixels<2>},
    {GR_FORMAT_AL88, GR_FORMAT_AL88, 0, CopyPixels<2>},
    {GR_FORMAT_VU88, GR_FORMAT_VU88, 0, CopyPixels<2>},
    {GR_FORMAT_RGB565, GR_FORMAT_RGB565, GR_BLT_BLEND, CopyPixels<2>},
    {GR_FORMAT_RGB555, GR_FORMAT_RGB555, GR_BLT_BLEND, CopyPixels<2>},
    {GR_FORMAT_VU88, GR_FORMAT_VU88, GR_BLT_BLEND, CopyPixels<2>},
    {GR_FORMAT_RGB888, GR_FORMAT_RGB888, 0, CopyPixels<3>},
    {GR_FORMAT_RGB888, GR_FORMAT_RGB888, GR_BLT_BLEND, CopyPixels<3>},
    {GR_FORMAT_AL44, GR_FORMAT_AL44, 0, CopyPixels<1>},
    {GR_FORMAT_AL8, GR_FORMAT_AL8, 0, CopyPixels<1>},
    {GR_FORMAT_L8, GR_FORMAT_L8, 0, CopyPixels<1>},
    {GR_FORMAT_A8, GR_FORMAT_A8, 0, CopyPixels<1>},
    {GR_FORMAT_P8, GR_FORMAT_P8, 0, CopyPixels<1>},
    {GR_FORMAT_L8, GR_FORMAT_L8, GR_BLT_BLEND, CopyPixels<1>},
    {GR_FORMAT_DXT1, GR_FORMAT_DXT1, 0, CopyBlocks<8>},
    {GR_FORMAT_DXTA, GR_FORMAT_DXTA, 0, CopyBlocks<8>},
    {GR_FORMAT_DXTA, GR_FORMAT_DXTA, GR_BLT_BLEND, CopyBlocks<8>},
    {GR_FORMAT_DXT2, GR_FORMAT_DXT2, 0, CopyBlocks<16>},
    {GR_FORMAT_DXT3, GR_FORMAT_DXT3, 0, CopyBlocks<16>},
    {GR_FORMAT_DXT4, GR_FORMAT_DXT4, 0, CopyBlocks<16>},
    {GR_FORMAT_DXT5, GR_FORMAT_DXT5, 0, CopyBlocks<16>},
    {GR_FORMAT_DXTL, GR_FORMAT_DXTL, 0, CopyBlocks<16>},
    {GR_FORMAT_DXTN, GR_FORMAT_DXTN, 0, CopyBlocks<16>},
    {GR_FORMAT_DXTL, GR_FORMAT_DXTL, GR_BLT_BLEND, CopyBlocks<16>},
    // to ARGB 8888
    {GR_FORMAT_ARGB8888, GR_FORMAT_XRGB8888, 0, Convert<Argb8888, Xrgb8888>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_ARGB4444, 0, Convert<Argb8888, Argb4444>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_ARGB1555, 0, Convert<Argb8888, Argb1555>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_RGB888, 0, Convert<Argb8888, Rgb888>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_RGB565, 0, Convert<Argb8888, Rgb565>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_RGB555, 0, Convert<Argb8888, Rgb555>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_R32F, 0, Convert<Argb8888, R32f>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_AL88, 0, Convert<Argb8888, Al88>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_AL44, 0, Convert<Argb8888, Al44>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_AL8, 0, Convert<Argb8888, Al8>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_L8, 0, Convert<Argb8888, L8>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_A8, 0, Convert<Argb8888, A8>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_P8, 0, Convert<Argb8888, P8>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_VU88, 0, Convert<Argb8888, Vu88>},
    // from ARGB 8888
    {GR_FORMAT_XRGB8888, GR_FORMAT_ARGB8888, 0, Convert<Xrgb8888, Argb8888>},
    {GR_FORMAT_ARGB4444, GR_FORMAT_ARGB8888, 0, Convert<Argb4444, Argb8888>},
    {GR_FORMAT_ARGB1555, GR_FORMAT_ARGB8888, 0, Convert<Argb1555, Argb8888>},
    {GR_FORMAT_RGB888, GR_FORMAT_ARGB8888, 0, Convert<Rgb888, Argb8888>},
    {GR_FORMAT_RGB565, GR_FORMAT_ARGB8888, 0, Convert<Rgb565, Argb8888>},
    {GR_FORMAT_RGB555, GR_FORMAT_ARGB8888, 0, Convert<Rgb555, Argb8888>},
    {GR_FORMAT_AL88, GR_FORMAT_ARGB8888, 0, Convert<Al88, Argb8888>},
    {GR_FORMAT_AL44, GR_FORMAT_ARGB8888, 0, Convert<Al44, Argb8888>},
    {GR_FORMAT_A8, GR_FORMAT_ARGB8888, 0, Convert<A8, Argb8888>},
    {GR_FORMAT_P8, GR_FORMAT_ARGB8888, 0, Convert<P8, Argb8888>},
    {GR_FORMAT_VU88, GR_FORMAT_ARGB8888, 0, Convert<Vu88, Argb8888>},
    {GR_FORMAT_AL8, GR_FORMAT_ARGB8888, 0, Convert<L8, Argb8888>},
    {GR_FORMAT_L8, GR_FORMAT_ARGB8888, 0, Convert<L8, Argb8888>},
    // direct pairs between pixel formats
    {GR_FORMAT_ARGB4444, GR_FORMAT_A8, 0, Convert<Argb4444, A8>},
    {GR_FORMAT_RGB888, GR_FORMAT_P8, 0, Convert<Rgb888, P8>},
    {GR_FORMAT_RGB565, GR_FORMAT_L8, 0, Convert<Rgb565, L8>},
};
// Counted from the array itself, which has to happen in this file, where its full size is known. A
// row added above is included without further change.
const unsigned g_imgBltPlainRegCount = sizeof(g_imgBltPlainRegs) / sizeof(g_imgBltPlainRegs[0]);
