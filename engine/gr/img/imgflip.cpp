// Mirroring images in place: left to right, top to bottom, or both. Pixel
// formats swap pixels; block formats move whole 4x4 blocks and rearrange
// the per-pixel index fields inside each block, so they are never decoded
// while the level is whole blocks. A level smaller than a block is flipped
// inside its block; any other leftover level goes through ARGB 8888.
#include <cstdint>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/hash.h"
#include "base/rtl/math.h"
#include "base/rtl/mem.h"
#include "engine/gr/img/img.h"

namespace {

// ---------------------------------------------------------------- block fields

// The three kinds of 8-byte half a block is made of.
enum HalfKind { HALF_COLOR, HALF_EXPLICIT_ALPHA, HALF_INTERP_ALPHA };

// The 16 per-pixel fields of a half, pixel (r, c) at 4r + c.
void UnpackHalf(HalfKind kind, const uint8_t* half, uint32_t fields[16]) {
    switch (kind) {
    case HALF_COLOR: {
        uint32_t word = ByteLoadLe32(half + 4);
        for (unsigned i = 0; i < 16; ++i)
            fields[i] = (word >> (2 * i)) & 3;
        break;
    }
    case HALF_EXPLICIT_ALPHA: {
        uint64_t word = ByteLoadLe64(half);
        for (unsigned i = 0; i < 16; ++i)
            fields[i] = uint32_t(word >> (4 * i)) & 0xF;
        break;
    }
    case HALF_INTERP_ALPHA: {
        uint64_t word = ByteLoadLe64(half) >> 16;
        for (unsigned i = 0; i < 16; ++i)
            fields[i] = uint32_t(word >> (3 * i)) & 7;
        break;
    }
    }
}

void PackHalf(HalfKind kind, uint8_t* half, const uint32_t fields[16]) {
    switch (kind) {
    case HALF_COLOR: {
        uint32_t word = 0;
        for (unsigned i = 0; i < 16; ++i)
            word |= fields[i] << (2 * i);
        ByteStoreLe32(half + 4, word);
        break;
    }
    case HALF_EXPLICIT_ALPHA: {
        uint64_t word = 0;
        for (unsigned i = 0; i < 16; ++i)
            word |= uint64_t(fields[i]) << (4 * i);
        ByteStoreLe64(half, word);
        break;
    }
    case HALF_INTERP_ALPHA: {
        uint64_t word = ByteLoadLe64(half) & 0xFFFF;  // the end points stay
        for (unsigned i = 0; i < 16; ++i)
            word |= uint64_t(fields[i]) << (16 + 3 * i);
        ByteStoreLe64(half, word);
        break;
    }
    }
}

// Moves the fields of the w x h corner of a half to their mirrored places;
// fields outside the corner and the end points keep theirs.
void MirrorHalf(HalfKind kind, uint8_t* half, unsigned w, unsigned h, bool flipX, bool flipY) {
    uint32_t before[16], after[16];
    UnpackHalf(kind, half, before);
    MemCopy(after, before, sizeof after);
    for (unsigned r = 0; r < h; ++r)
        for (unsigned c = 0; c < w; ++c)
            after[4 * (flipY ? h - 1 - r : r) + (flipX ? w - 1 - c : c)] = before[4 * r + c];
    PackHalf(kind, half, after);
}

enum : unsigned {
    IMG_FLIP_KIND_DXT1,
    IMG_FLIP_KIND_DXT3,
    IMG_FLIP_KIND_DXT5,
    IMG_FLIP_KIND_DXTA,
};

unsigned FlipBlockBytes(unsigned kind) {
    return kind == IMG_FLIP_KIND_DXT1 || kind == IMG_FLIP_KIND_DXTA ? 8 : 16;
}

void MirrorBlock(unsigned kind, uint8_t* block, unsigned w, unsigned h, bool flipX, bool flipY) {
    switch (kind) {
    case IMG_FLIP_KIND_DXT1:
        MirrorHalf(HALF_COLOR, block, w, h, flipX, flipY);
        break;
    case IMG_FLIP_KIND_DXT3:
        MirrorHalf(HALF_EXPLICIT_ALPHA, block, w, h, flipX, flipY);
        MirrorHalf(HALF_COLOR, block + 8, w, h, flipX, flipY);
        break;
    case IMG_FLIP_KIND_DXT5:
        MirrorHalf(HALF_INTERP_ALPHA, block, w, h, flipX, flipY);
        MirrorHalf(HALF_COLOR, block + 8, w, h, flipX, flipY);
        break;
    case IMG_FLIP_KIND_DXTA:
        MirrorHalf(HALF_INTERP_ALPHA, block, w, h, flipX, flipY);
        break;
    default:
        ASSERT_SWITCH(kind);
    }
}

}  // namespace

// ---------------------------------------------------------------- flippers

namespace {
uint32_t FlipperHash(uint32_t kind, uint32_t flipX, uint32_t flipY) {
    return (kind << 2) ^ (flipX + flipY) ^ (kind >= 8 ? MathHighBitPos(kind) : 0);
}
}  // namespace

struct ImgFlipKey {
    uint32_t m_kind, m_flipX, m_flipY;
    uint32_t GetHash() const { return FlipperHash(m_kind, m_flipX, m_flipY); }
    bool operator==(const ImgFlipKey& o) const {
        return m_kind == o.m_kind && m_flipX == o.m_flipX && m_flipY == o.m_flipY;
    }
};

class CImgFlipper : public ImgFlipKey {
public:
    CImgFlipper(uint32_t kind, uint32_t flipX, uint32_t flipY) : ImgFlipKey{kind, flipX, flipY} {}
    virtual ~CImgFlipper() = default;
    // Flips one whole level whose rows (of pixels or of blocks) are pitch
    // bytes apart.
    virtual void Flip(uint8_t* bits, const Coord2u* dims, uint32_t pitch) const = 0;

    CHashLink m_link;
};

namespace {

// Swaps the element at index i with its mirror j (i < j), or mirrors in
// place, over a grid of cols x rows elements of size bytes, rows pitch
// apart. Mirror does whatever the element needs inside itself.
template <class Mirror>
void MirrorGrid(uint8_t* bits, uint32_t cols, uint32_t rows, uint32_t pitch, unsigned size,
                bool flipX, bool flipY, Mirror mirror) {
    uint8_t temp[16];
    for (uint32_t r = 0; r < rows; ++r) {
        uint32_t r2 = flipY ? rows - 1 - r : r;
        for (uint32_t c = 0; c < cols; ++c) {
            uint32_t c2 = flipX ? cols - 1 - c : c;
            uint64_t i = uint64_t(r) * cols + c, j = uint64_t(r2) * cols + c2;
            uint8_t* a = bits + size_t(r) * pitch + size_t(c) * size;
            uint8_t* b = bits + size_t(r2) * pitch + size_t(c2) * size;
            if (i < j) {
                MemCopy(temp, a, size);
                MemCopy(a, b, size);
                MemCopy(b, temp, size);
                mirror(a);
                mirror(b);
            } else if (i == j) {
                mirror(a);
            }
        }
    }
}

class CPixelFlipper final : public CImgFlipper {
public:
    using CImgFlipper::CImgFlipper;
    void Flip(uint8_t* bits, const Coord2u* dims, uint32_t pitch) const override {
        MirrorGrid(bits, dims->x, dims->y, pitch, m_kind / 8, m_flipX, m_flipY, [](uint8_t*) {});
    }
};

class CBlockFlipper final : public CImgFlipper {
public:
    using CImgFlipper::CImgFlipper;
    void Flip(uint8_t* bits, const Coord2u* dims, uint32_t pitch) const override {
        // A side that is not whole blocks only pads its blocks; mirrored
        // along it, the padding would land inside the image.
        if (m_flipX)
            ASSERT_TEXT(!(dims->x % DXT_BLOCK_CX), "!(dims.x % DXT_BLOCK_CX)");
        if (m_flipY)
            ASSERT_TEXT(!(dims->y % DXT_BLOCK_CY), "!(dims.y % DXT_BLOCK_CY)");
        unsigned size = FlipBlockBytes(m_kind);
        uint32_t cols = pitch / size;
        uint32_t rows = (dims->y + DXT_BLOCK_CY - 1) / DXT_BLOCK_CY;
        unsigned kind = m_kind;
        bool flipX = m_flipX, flipY = m_flipY;
        MirrorGrid(bits, cols, rows, pitch, size, flipX, flipY, [=](uint8_t* block) {
            MirrorBlock(kind, block, DXT_BLOCK_CX, DXT_BLOCK_CY, flipX, flipY);
        });
    }
};

struct FlipperRegistry {
    CHashTable<CImgFlipper> table;
    std::vector<CImgFlipper*> owned;

    FlipperRegistry() {
        table.Init(MemberOffset(&CImgFlipper::m_link));
        static const uint32_t kDirs[3][2] = {{1, 0}, {0, 1}, {1, 1}};
        for (uint32_t kind : {8u, 16u, 24u, 32u, 0u, 1u, 2u, 3u})
            for (const auto& d : kDirs) {
                CImgFlipper* f = kind >= 8 ? static_cast<CImgFlipper*>(new CPixelFlipper(kind, d[0], d[1]))
                                           : new CBlockFlipper(kind, d[0], d[1]);
                owned.push_back(f);
                table.Add(f);
            }
    }
};

// Filled on first use, once, whatever thread asks first.
FlipperRegistry& Registry() {
    static FlipperRegistry* s_registry = new FlipperRegistry;  // lives until exit
    return *s_registry;
}

}  // namespace

const CImgFlipper* ImgFlipperFind(uint32_t kind, uint32_t flipX, uint32_t flipY) {
    return Registry().table.Find(ImgFlipKey{kind, flipX, flipY});
}

unsigned ImgFlipperCount() { return unsigned(Registry().owned.size()); }

void ImgFlipBlockDxt3(uint8_t* block, const Coord2u* dims, bool flipX, bool flipY) {
    MirrorBlock(IMG_FLIP_KIND_DXT3, block, dims->x, dims->y, flipX, flipY);
}
void ImgFlipBlockDxt5(uint8_t* block, const Coord2u* dims, bool flipX, bool flipY) {
    MirrorBlock(IMG_FLIP_KIND_DXT5, block, dims->x, dims->y, flipX, flipY);
}
void ImgFlipBlockDxtA(uint8_t* block, const Coord2u* dims, bool flipX, bool flipY) {
    MirrorBlock(IMG_FLIP_KIND_DXTA, block, dims->x, dims->y, flipX, flipY);
}

void ImgFlip(uint8_t* const* bits, unsigned format, Coord2u dims, unsigned levels, bool flipX,
             bool flipY) {
    if (!flipX && !flipY)
        return;
    Coord2u block;
    ImgFmtGetBlockDims(&block, format);
    unsigned bitCount = ImgFmtGetBitCount(format);
    bool compressed = ImgFmtClassify(format) & IMG_FMT_COMPRESSED;
    unsigned kind = bitCount;
    if (compressed) {
        switch (format) {
        case GR_FORMAT_DXT1: kind = IMG_FLIP_KIND_DXT1; break;
        case GR_FORMAT_DXT2:
        case GR_FORMAT_DXT3: kind = IMG_FLIP_KIND_DXT3; break;
        case GR_FORMAT_DXT4:
        case GR_FORMAT_DXT5:
        case GR_FORMAT_DXTL: kind = IMG_FLIP_KIND_DXT5; break;
        case GR_FORMAT_DXTA: kind = IMG_FLIP_KIND_DXTA; break;
        default: ASSERT_SWITCH(format); return;
        }
    }
    const CImgFlipper* fullFlip = ImgFlipperFind(kind, flipX, flipY);
    ASSERT_TEXT(fullFlip, "fullFlip");
    if (!fullFlip)
        return;

    auto halve = [&dims] {
        dims.x = dims.x > 1 ? dims.x >> 1 : 1;
        dims.y = dims.y > 1 ? dims.y >> 1 : 1;
    };
    unsigned level = 0;
    for (; level < levels; ++level, halve()) {
        if ((flipX && dims.x % block.x) || (flipY && dims.y % block.y))
            break;
        uint32_t blocksX = (dims.x + block.x - 1) / block.x;
        uint32_t pitch = uint32_t(uint64_t(blocksX) * block.x * bitCount * block.y / 8);
        fullFlip->Flip(bits[level], &dims, pitch);
    }

    // Levels inside one block. A level a whole block wide (or high) but
    // short in the other side lands here as well and flips the same way.
    for (; level < levels && dims.x <= DXT_BLOCK_CX && dims.y <= DXT_BLOCK_CY; ++level, halve())
        MirrorBlock(kind, bits[level], dims.x, dims.y, flipX, flipY);
    if (level == levels)
        return;

    const CImgFlipper* bufferedFlip = ImgFlipperFind(32, flipX, flipY);
    ASSERT_TEXT(bufferedFlip, "bufferedFlip");
    std::vector<uint8_t> buffer(size_t(uint64_t(dims.x) * dims.y * 4));
    for (; level < levels; ++level, halve()) {
        uint8_t* temp[1] = {buffer.data()};
        uint8_t* own[1] = {bits[level]};
        ImgBlt(temp, nullptr, GR_FORMAT_ARGB8888, nullptr, own, nullptr, format, nullptr, dims, 1,
               0, nullptr);
        bufferedFlip->Flip(buffer.data(), &dims, dims.x * 4);
        ImgBlt(own, nullptr, format, nullptr, temp, nullptr, GR_FORMAT_ARGB8888, nullptr, dims, 1,
               0, nullptr);
    }
}
