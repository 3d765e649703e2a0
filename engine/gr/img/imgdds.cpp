// DDS files: the DXT block formats by their four-character codes, bump
// maps, and every packed format found by its channel masks; mip chains and
// cube maps (six faces, each with all its levels). Files come from
// downloads: sides are capped, every size is computed in 64 bits, and a
// file whose level data stop early loads with the levels that are there.
#include <cstdint>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/mem.h"
#include "engine/gr/img/img.h"

namespace {

constexpr uint32_t DDS_MAGIC = 0x20534444;  // "DDS "
constexpr uint32_t DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8,
                   DDSD_PIXELFORMAT = 0x1000, DDSD_MIPMAPCOUNT = 0x20000,
                   DDSD_LINEARSIZE = 0x80000;
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40,
                   DDPF_LUMINANCE = 0x20000, DDPF_BUMPDUDV = 0x80000;
constexpr uint32_t DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_ALLFACES = 0xFC00,
                   DDSCAPS2_VOLUME = 0x200000;
constexpr size_t DDS_FILE_HEADER = 128;

// The block formats DXT1 .. DXTN in order, by their codes.
uint32_t FourCc(unsigned format) {
    static const char s_codes[] = "DXT1DXT2DXT3DXT4DXT5DXTADXTLDXTN";
    return ByteLoadLe32(s_codes + 4 * (format - GR_FORMAT_DXT1));
}

struct DdsInfo {
    unsigned format;
    Coord2u dims;
    unsigned levels;      // what the data hold, at most the chain
    unsigned faceLevels;  // what each face of the file holds, at most the chain
    unsigned kind;
    uint64_t dataOffset;
};

uint64_t ChainSize(unsigned format, Coord2u dims, unsigned levels) {
    Coord2u block;
    ImgFmtGetBlockDims(&block, format);
    return ImgCalcChainSize(ImgFmtGetBitCount(format), block, dims, levels);
}

unsigned FormatFromPixelFormat(const uint8_t* p) {
    uint32_t flags = ByteLoadLe32(p + 80), fourCc = ByteLoadLe32(p + 84);
    uint32_t bitCount = ByteLoadLe32(p + 88);
    uint32_t red = ByteLoadLe32(p + 92), green = ByteLoadLe32(p + 96), blue = ByteLoadLe32(p + 100),
             alpha = ByteLoadLe32(p + 104);
    if (flags & DDPF_FOURCC) {
        for (unsigned f = GR_FORMAT_DXT1; f <= GR_FORMAT_DXTN; ++f)
            if (fourCc == FourCc(f))
                return f;
        return GR_FORMATS;
    }
    if (flags & DDPF_BUMPDUDV)
        return bitCount == 16 && red == 0xFF && green == 0xFF00 ? GR_FORMAT_VU88 : GR_FORMATS;
    bool alphaOnly = flags & DDPF_ALPHA, luminance = flags & DDPF_LUMINANCE;
    ImgMasks masks;
    if (alphaOnly || luminance)
        masks = {0, 0, alphaOnly ? 0 : red, 0};
    else
        masks = {blue, green, red, 0};
    if (flags & (DDPF_ALPHAPIXELS | DDPF_ALPHA))
        masks.a = alpha;
    unsigned format = ImgFmtFromMasks(masks, luminance);
    // XRGB 8888 and RGB 888 share their masks; only the bit count tells a
    // 24-bit file (as other writers make them) from a 32-bit one. A bit
    // count that fits no format would read the pixels at the wrong stride.
    if (format == GR_FORMAT_XRGB8888 && bitCount == 24)
        format = GR_FORMAT_RGB888;
    if (format != GR_FORMATS && bitCount != ImgFmtGetBitCount(format))
        return GR_FORMATS;
    return format;
}

bool DdsParse(const void* data, size_t bytes, DdsInfo* info) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p || bytes < DDS_FILE_HEADER || ByteLoadLe32(p) != DDS_MAGIC)
        return false;
    uint32_t headerSize = ByteLoadLe32(p + 4);
    if (headerSize < 124 && headerSize != 120)
        return false;
    uint32_t flags = ByteLoadLe32(p + 8);
    uint32_t mipCount = ByteLoadLe32(p + 28);
    if ((flags & (DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT)) !=
            (DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT) ||
        ((flags & DDSD_MIPMAPCOUNT) && !mipCount))
        return false;
    uint32_t pfFlags = ByteLoadLe32(p + 80);
    if (ByteLoadLe32(p + 76) != 32 || bool(pfFlags & DDPF_FOURCC) != (ByteLoadLe32(p + 84) != 0))
        return false;
    uint32_t caps2 = ByteLoadLe32(p + 112);
    if (caps2 & DDSCAPS2_CUBEMAP) {
        if ((caps2 & DDSCAPS2_ALLFACES) != DDSCAPS2_ALLFACES)
            return false;
        info->kind = 2;
    } else {
        info->kind = caps2 & DDSCAPS2_VOLUME ? 1 : 0;
    }
    info->format = FormatFromPixelFormat(p);
    if (info->format == GR_FORMATS)
        return false;
    info->dims = {ByteLoadLe32(p + 16), ByteLoadLe32(p + 12)};
    if (!info->dims.x || !info->dims.y || info->dims.x > IMG_MAX_DIM || info->dims.y > IMG_MAX_DIM)
        return false;
    // The chain's length bounds the count first (the sizes grow with it, so
    // this answers as trimming from the file's count would).
    unsigned chain = ImgCalcLevelCount(info->dims);
    unsigned levels = flags & DDSD_MIPMAPCOUNT ? (mipCount < chain ? mipCount : chain) : 1;
    info->faceLevels = levels;
    info->dataOffset = 4 + uint64_t(headerSize);
    while (levels && info->dataOffset + ChainSize(info->format, info->dims, levels) > bytes)
        --levels;
    if (!levels)
        return false;
    info->levels = levels;
    return true;
}

// Whether a read's arguments are what the data identify as.
bool Matches(const DdsInfo& info, unsigned format, Coord2u dims, unsigned levels) {
    return info.format == format && info.dims.x == dims.x && info.dims.y == dims.y && levels &&
           levels <= info.levels;
}

void CopyLevels(const uint8_t* p, uint64_t offset, unsigned format, Coord2u dims, unsigned levels,
                uint8_t* const* bits) {
    for (unsigned n = 0; n < levels; ++n) {
        uint64_t size = ImgCalcFormatLevelSize(format, dims, n);
        MemCopy(bits[n], p + offset, size_t(size));
        offset += size;
    }
}

}  // namespace

uint64_t ImgCalcChainSize(unsigned bitCount, Coord2u blockDims, Coord2u dims, unsigned n) {
    uint64_t size = 0;
    for (unsigned level = 0; level < n; ++level)
        size += ImgCalcLevelSize(bitCount, blockDims, dims, level);
    return size;
}

bool ImgDdsIdentifyKind(const void* data, size_t bytes, unsigned* format, Coord2u* dims,
                        unsigned* levels, unsigned* kind) {
    DdsInfo info;
    if (!DdsParse(data, bytes, &info))
        return false;
    *format = info.format;
    *dims = info.dims;
    *levels = info.levels;
    if (kind)
        *kind = info.kind;
    return true;
}

bool ImgDdsIdentify(const void* data, size_t bytes, unsigned* format, Coord2u* dims,
                    unsigned* levels) {
    return ImgDdsIdentifyKind(data, bytes, format, dims, levels, nullptr);
}

int ImgDdsRead(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
               uint8_t* const* bits, uint32_t* palette) {
    ASSERT(!palette);
    DdsInfo info;
    if (!DdsParse(data, bytes, &info) || !Matches(info, format, dims, levels))
        return 0;
    CopyLevels(static_cast<const uint8_t*>(data), info.dataOffset, format, dims, levels, bits);
    return 1;
}

int ImgDdsReadCube(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
                   uint8_t* const* const* faces) {
    DdsInfo info;
    if (!DdsParse(data, bytes, &info) || info.kind != 2 || !Matches(info, format, dims, levels))
        return 0;
    // Each face holds the file's whole count of levels, so that count is
    // the distance between faces, and all six must be in the data.
    uint64_t faceBytes = ChainSize(format, dims, info.faceLevels);
    if (info.dataOffset + 6 * faceBytes > bytes || levels > info.faceLevels)
        return 0;
    for (unsigned f = 0; f < 6; ++f)
        CopyLevels(static_cast<const uint8_t*>(data), info.dataOffset + f * faceBytes, format, dims,
                   levels, faces[f]);
    return 1;
}

int ImgDdsSave(const uint8_t* const* bits, const uint32_t* palette, unsigned format, Coord2u dims,
               unsigned levels, CArray<uint8_t>* out) {
    (void)palette;
    ASSERT(format < GR_FORMATS);
    uint32_t klass = ImgFmtClassify(format);
    if ((klass & IMG_FMT_PALETTED) || !dims.x || !dims.y || !levels ||
        levels > ImgCalcLevelCount(dims))
        return 0;
    uint64_t dataBytes = ChainSize(format, dims, levels);
    if (DDS_FILE_HEADER + dataBytes > 0xFFFFFFFFu)
        return 0;
    bool compressed = klass & IMG_FMT_COMPRESSED;
    size_t fileSize = size_t(DDS_FILE_HEADER + dataBytes);
    out->SetCount(unsigned(fileSize));
    uint8_t* p = out->Ptr();
    MemZero(p, DDS_FILE_HEADER);

    uint32_t flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT |
                     (compressed ? DDSD_LINEARSIZE : DDSD_PITCH);
    uint32_t caps = DDSCAPS_TEXTURE;
    if (levels > 1) {
        flags |= DDSD_MIPMAPCOUNT;
        caps |= DDSCAPS_COMPLEX | DDSCAPS_MIPMAP;
    }
    uint32_t pitch = compressed ? uint32_t(ImgCalcFormatLevelSize(format, dims, 0))
                                : uint32_t(uint64_t(dims.x) * ImgFmtGetBitCount(format) / 8);
    uint32_t pfFlags = 0, fourCc = 0;
    ImgMasks masks{0, 0, 0, 0};
    if (compressed) {
        pfFlags = DDPF_FOURCC;
        fourCc = FourCc(format);
    } else {
        if (klass & IMG_FMT_BUMP_DUDV)
            pfFlags = DDPF_BUMPDUDV;
        else if ((klass & IMG_FMT_ALPHA) && !(klass & (IMG_FMT_COLOR | IMG_FMT_LUMINANCE)))
            pfFlags = DDPF_ALPHA;
        else
            pfFlags = (klass & IMG_FMT_COLOR ? DDPF_RGB : 0) |
                      (klass & IMG_FMT_ALPHA ? DDPF_ALPHAPIXELS : 0) |
                      (klass & IMG_FMT_LUMINANCE ? DDPF_LUMINANCE : 0);
        ImgFmtGetMasks(&masks, format);
    }
    CByteWriter w(p, DDS_FILE_HEADER);
    w.U32(DDS_MAGIC);
    w.U32(124);
    w.U32(flags);
    w.U32(dims.y);
    w.U32(dims.x);
    w.U32(pitch);
    w.U32(0);  // depth
    w.U32(levels > 1 ? levels : 0);
    w.Zero(44);  // reserved
    w.U32(32);
    w.U32(pfFlags);
    w.U32(fourCc);
    w.U32(compressed ? 0 : ImgFmtGetBitCount(format));
    w.U32(masks.r);
    w.U32(masks.g);
    w.U32(masks.b);
    w.U32(masks.a);
    w.U32(caps);
    ASSERT(!w.Error());

    size_t offset = DDS_FILE_HEADER;
    for (unsigned n = 0; n < levels; ++n) {
        size_t size = size_t(ImgCalcFormatLevelSize(format, dims, n));
        ASSERT(offset + size <= fileSize);
        MemCopy(p + offset, bits[n], size);
        offset += size;
    }
    return 1;
}
