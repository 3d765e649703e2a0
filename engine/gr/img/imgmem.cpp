// Level arithmetic and the one-block image layout.
//
// A 2-D image block: levelSlots level pointers (slot n = level n, the rest
// null, at least one null after the last level), the palette when asked
// for, then the level bits smallest level first, each rounded up to 4
// bytes. A cube block: six face pointers, then six such blocks without a
// palette, each rounded up to pointer alignment. levelSlots is
// max(levels + 5, 12), so a block has room to gain levels in place.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "base/rtl/mem.h"
#include "engine/gr/img/img.h"

namespace {

constexpr size_t PTR = sizeof(uint8_t*);
constexpr size_t CUBE_FACES = 6;
constexpr size_t SPARE_BYTES = 4096;  // how much larger a recognised block may be

// A cube uses one such layout for all its faces, with offsets counted from the face start. Entries
// of offset past the level count stay unset.
struct Layout {
    size_t table;            // levelSlots pointers
    size_t palette;          // 0 or IMG_PALETTE_BYTES
    size_t bits;             // the levels' bytes
    size_t offset[MAX_LEVEL_COUNT];  // of each level from the block start
};

uint64_t RoundUp4(uint64_t v) { return (v + 3) & ~uint64_t(3); }
size_t RoundUpPtr(size_t v) { return (v + PTR - 1) & ~(PTR - 1); }

// Zero asks for the full chain, and a count beyond the chain is cut to it: a 4 x 4 image gives 3
// for both 0 and 9, but 2 for 2. Allocation, reallocation and recognition all resolve counts here,
// so equal arguments mean equal levels.
unsigned ResolveLevels(Coord2u dims, unsigned levels) {
    unsigned full = ImgCalcLevelCount(dims);
    if (levels && levels <= full)
        full = levels;
    ASSERT(full <= MAX_LEVEL_COUNT);
    return full;
}

// Walks from the last level back to level 0, which puts the smallest first. For 4 x 4 at 32 bits
// with 12 slots of 8 bytes, the table takes 96 bytes, levels 2, 1 and 0 land at 96, 100 and 116,
// and bits is 84.
void CalcLayout(Layout* layout, unsigned bitCount, Coord2u blockDims, Coord2u dims,
                unsigned levels, unsigned levelSlots, bool palette) {
    ASSERT(levelSlots > levels);
    ASSERT(levels <= MAX_LEVEL_COUNT);
    layout->table = size_t(levelSlots) * PTR;
    layout->palette = palette ? IMG_PALETTE_BYTES : 0;
    uint64_t offset = layout->table + layout->palette;
    for (unsigned n = levels; n-- > 0;) {
        layout->offset[n] = size_t(offset);
        offset += RoundUp4(ImgCalcLevelSize(bitCount, blockDims, dims, n));
    }
    ASSERT_TEXT(offset < MAX_ALLOC, "image size < MAX_ALLOC");
    layout->bits = size_t(offset) - layout->table - layout->palette;
}

// base is what the offsets count from: the block, or one face of a cube. Unused slots must be
// nulled, since ImgReallocLevelsBits counts levels up to the first null and the recognisers
// compare the spare slots too.
void SetLevelPointers(uint8_t** table, uint8_t* base, const Layout& layout, unsigned levels,
                      unsigned levelSlots) {
    for (unsigned n = 0; n < levelSlots; ++n)
        table[n] = n < levels ? base + layout.offset[n] : nullptr;
}

unsigned SlotsFor(unsigned levels) { return levels + 5 > 12 ? levels + 5 : 12; }

void CheckBlockDims(Coord2u blockDims) {
    ASSERT_TEXT(MathIsPow2(blockDims.x), "MathIsPow2(blockSize.x)");
    ASSERT_TEXT(MathIsPow2(blockDims.y), "MathIsPow2(blockSize.y)");
}

// Level bytes add up to a multiple of 4, so without the rounding the next face's pointer table
// could be misaligned where pointers take 8 bytes.
size_t CubeFaceBytes(const Layout& layout) { return RoundUpPtr(layout.table + layout.bits); }

}  // namespace

// A larger side that is not a power of two but has its second-highest bit set counts one level
// more, which repeats the 1 x 1 level: 5 gives 3 (5, 2, 1), but 6 gives 4 (6, 3, 1, 1).
unsigned ImgCalcLevelCount(Coord2u dims) {
    ASSERT(dims.x);
    ASSERT(dims.y);
    uint32_t m = dims.x > dims.y ? dims.x : dims.y;
    unsigned h = MathHighBitPos(m);
    unsigned count = h + 1;
    if (h > 0 && !MathIsPow2(m) && (m >> (h - 1) & 1))
        ++count;
    return count;
}

// Sides are halved rounding down, held at 1, then rounded up to whole blocks. A 1 x 1 level at 4
// bits with 4 x 4 blocks counts as 16 pixels, so 64 bits or 8 bytes.
uint64_t ImgCalcLevelSize(unsigned bitCount, Coord2u blockDims, Coord2u dims, unsigned level) {
    ASSERT_TEXT(blockDims.x && blockDims.y, "multiple");
    ASSERT_TEXT(MathIsPow2(blockDims.x) && MathIsPow2(blockDims.y), "MathIsPow2(multiple)");
    // Shifting a 32-bit side by 32 or more is undefined, so such levels become 0 here and 1 below.
    uint64_t w = level < 32 ? dims.x >> level : 0;
    uint64_t h = level < 32 ? dims.y >> level : 0;
    w = w ? w : 1;
    h = h ? h : 1;
    w = (w + blockDims.x - 1) & ~uint64_t(blockDims.x - 1);
    h = (h + blockDims.y - 1) & ~uint64_t(blockDims.y - 1);
    return (bitCount * w * h) >> 3;
}

uint64_t ImgCalcFormatLevelSize(unsigned format, Coord2u dims, unsigned level) {
    Coord2u block;
    ImgFmtGetBlockDims(&block, format);
    return ImgCalcLevelSize(ImgFmtGetBitCount(format), block, dims, level);
}

// A pitch covers one row of blocks, not one row of pixels. At 4 bits with 4 x 4 blocks, width 8
// gives 8 * 4 * 4 / 8 = 16, and widths 4, 2 and 1 each give 8.
void ImgCalcPitches(unsigned format, uint32_t width, unsigned levels, uint32_t* pitches) {
    Coord2u block;
    ImgFmtGetBlockDims(&block, format);
    uint64_t bits = ImgFmtGetBitCount(format);
    for (unsigned n = 0; n < levels; ++n) {
        uint64_t w = (uint64_t(width) + block.x - 1) & ~uint64_t(block.x - 1);
        pitches[n] = uint32_t(w * block.y * bits / 8);
        width = width > 1 ? width >> 1 : 1;
    }
}

// Table, palette and levels are one allocation, so the returned table is also the pointer to free.
// A null palette argument leaves the palette out. The level bytes are not filled in here.
uint8_t** ImgAllocBits(unsigned bitCount, Coord2u blockDims, Coord2u dims, unsigned levels,
                       uint32_t** palette) {
    CheckBlockDims(blockDims);
    levels = ResolveLevels(dims, levels);
    ASSERT(levels);
    unsigned slots = SlotsFor(levels);
    Layout layout;
    CalcLayout(&layout, bitCount, blockDims, dims, levels, slots, palette != nullptr);
    auto* block = static_cast<uint8_t*>(
        MEMALLOC(layout.table + layout.palette + layout.bits, 0));
    auto** table = reinterpret_cast<uint8_t**>(block);
    SetLevelPointers(table, block, layout, levels, slots);
    if (palette)
        *palette = reinterpret_cast<uint32_t*>(block + layout.table);
    return table;
}

// least is the caller's figure for the fewest coded bytes that could fill the image; it plays no
// part when decoded is at or under the floor.
bool ImgCodedCanFill(const char* kind, Coord2u dims, uint64_t decoded, uint64_t coded,
                     uint64_t least) {
    if (decoded <= IMG_DECODE_FLOOR_BYTES || coded >= least)
        return true;
    LogMsg(2, "%s image of %u x %u refused: %llu bytes of data cannot fill %llu bytes", kind,
           dims.x, dims.y, (unsigned long long)coded, (unsigned long long)decoded);
    return false;
}

uint8_t** ImgAlloc(unsigned format, Coord2u dims, unsigned levels, uint32_t** palette) {
    Coord2u block;
    ImgFmtGetBlockDims(&block, format);
    uint32_t** wanted = palette;
    if (palette && !(ImgFmtClassify(format) & IMG_FMT_PALETTED)) {
        *palette = nullptr;
        wanted = nullptr;
    }
    return ImgAllocBits(ImgFmtGetBitCount(format), block, dims, levels, wanted);
}

// Face f starts at head + f * faceBytes, and the whole cube is freed through the returned pointer.
uint8_t*** ImgAllocCubeBits(unsigned bitCount, Coord2u blockDims, Coord2u dims,
                            unsigned levels) {
    CheckBlockDims(blockDims);
    levels = ResolveLevels(dims, levels);
    ASSERT(levels);
    unsigned slots = SlotsFor(levels);
    Layout layout;
    CalcLayout(&layout, bitCount, blockDims, dims, levels, slots, false);
    size_t faceBytes = CubeFaceBytes(layout);
    size_t head = CUBE_FACES * PTR;
    auto* block = static_cast<uint8_t*>(MEMALLOC(head + CUBE_FACES * faceBytes, 0));
    auto*** faces = reinterpret_cast<uint8_t***>(block);
    for (size_t f = 0; f < CUBE_FACES; ++f) {
        uint8_t* face = block + head + f * faceBytes;
        faces[f] = reinterpret_cast<uint8_t**>(face);
        SetLevelPointers(faces[f], face, layout, levels, slots);
    }
    return faces;
}

uint8_t*** ImgAllocCube(unsigned format, Coord2u dims, unsigned levels) {
    ASSERT(!(ImgFmtClassify(format) & IMG_FMT_PALETTED));
    Coord2u block;
    ImgFmtGetBlockDims(&block, format);
    return ImgAllocCubeBits(ImgFmtGetBitCount(format), block, dims, levels);
}

// dims is the size of level 0 after the change, and levels are matched from the small end: going
// from 4 levels at 64 x 64 to 5 at 128 x 128 turns old level 0 into level 1. An added top level
// gets no pixels here. The old block may be freed, so callers must go on with the returned
// pointer.
uint8_t** ImgReallocLevelsBits(uint8_t** block, unsigned bitCount, Coord2u blockDims,
                               Coord2u dims, unsigned levels) {
    CheckBlockDims(blockDims);
    unsigned n = ResolveLevels(dims, levels);
    ASSERT_TEXT(n, "levels");
    unsigned d = 0;
    while (d < MAX_LEVEL_COUNT && block[d])
        ++d;
    ASSERT_TEXT(d, "prevLevels");
    // An equal count returns the block as it is, even if dims differ from the old size.
    if (n == d)
        return block;
    // The last level sits directly after the table, so its offset gives back the slot count. This
    // holds only without a palette, which would lie between the two.
    size_t slots = size_t(block[d - 1] - reinterpret_cast<uint8_t*>(block)) / PTR;
    if (slots >= n + 1) {
        Layout layout;
        CalcLayout(&layout, bitCount, blockDims, dims, n, unsigned(slots), false);
        // Smallest-first order makes this work: the kept levels stay at their offsets and only the
        // large end grows or is cut off, so just the pointers need renumbering.
        void* same = MEMREALLOC(block, layout.table + layout.bits, MEM_FLAG_INPLACE);
        if (same) {
            SetLevelPointers(block, reinterpret_cast<uint8_t*>(block), layout, n, unsigned(slots));
            return block;
        }
    }
    uint8_t** fresh = ImgAllocBits(bitCount, blockDims, dims, n, nullptr);
    if (n > d) {
        // With d = 4 and n = 5, old level k goes to k + 1; the branch below shifts the other way
        // and drops the old top levels.
        for (unsigned k = 0; k < d; ++k)
            MemCopy(fresh[k + n - d], block[k], ImgCalcLevelSize(bitCount, blockDims, dims, k + n - d));
    } else {
        for (unsigned k = 0; k < n; ++k)
            MemCopy(fresh[k], block[k + d - n], ImgCalcLevelSize(bitCount, blockDims, dims, k));
    }
    MemFree(block);
    return fresh;
}

uint8_t** ImgReallocLevels(uint8_t** block, unsigned format, Coord2u dims, unsigned levels) {
    ASSERT(!(ImgFmtClassify(format) & IMG_FMT_PALETTED));
    Coord2u blockDims;
    ImgFmtGetBlockDims(&blockDims, format);
    return ImgReallocLevelsBits(block, ImgFmtGetBitCount(format), blockDims, dims, levels);
}

// Rebuilds the layout the block should have and accepts it only if size and pointers agree.
// palette is tested just for null, to know whether palette bytes lie before the levels; its
// address is not compared.
bool ImgIsAllocation(const void* block, unsigned format, Coord2u dims, unsigned levels,
                     const void* palette) {
    Coord2u blockDims;
    ImgFmtGetBlockDims(&blockDims, format);
    CheckBlockDims(blockDims);
    if (!block)
        return false;
    levels = ResolveLevels(dims, levels);
    ASSERT(levels);
    size_t size = MemSize(block);
    // The block must hold the level pointers and one null before table[levels - 1] may be read.
    if (size <= levels * PTR + PTR)
        return false;
    auto* base = static_cast<const uint8_t*>(block);
    auto* table = static_cast<uint8_t* const*>(block);
    size_t paletteBytes =
        (ImgFmtClassify(format) & IMG_FMT_PALETTED) && palette ? IMG_PALETTE_BYTES : 0;
    const uint8_t* smallest = table[levels - 1];
    if (smallest < base + paletteBytes)
        return false;
    // The slot count is worked out from the smallest level because a block resized in place keeps
    // its old table, which can differ from what SlotsFor gives. A pointer off a slot boundary is
    // rounded down here and then fails the comparison below.
    size_t slots = size_t(smallest - paletteBytes - base) / PTR;
    // This comes before CalcLayout, which asserts on too few slots, and keeps the table reads
    // below inside the block.
    if (slots <= levels || slots * PTR + paletteBytes >= size)
        return false;
    Layout layout;
    CalcLayout(&layout, ImgFmtGetBitCount(format), blockDims, dims, levels, unsigned(slots),
               paletteBytes != 0);
    size_t need = layout.table + layout.palette + layout.bits;
    if (size < need || size > need + SPARE_BYTES)
        return false;
    for (size_t n = 0; n < slots; ++n) {
        const uint8_t* want = n < levels ? base + layout.offset[n] : nullptr;
        if (table[n] != want)
            return false;
    }
    return true;
}

bool ImgIsCubeAllocationBits(const void* block, unsigned bitCount, Coord2u blockDims,
                             Coord2u dims, unsigned levels) {
    CheckBlockDims(blockDims);
    if (!block)
        return false;
    levels = ResolveLevels(dims, levels);
    ASSERT(levels);
    size_t size = MemSize(block);
    size_t head = CUBE_FACES * PTR;
    if (size <= levels * PTR + head + PTR)
        return false;
    auto* base = static_cast<const uint8_t*>(block);
    auto* faces = static_cast<uint8_t* const* const*>(block);
    // The first face pointer must be the expected address inside the block before it is followed.
    if (reinterpret_cast<const uint8_t*>(faces[0]) != base + head)
        return false;
    const uint8_t* smallest = faces[0][levels - 1];
    if (smallest < base + head)
        return false;
    size_t slots = size_t(smallest - base - head) / PTR;
    if (slots <= levels || head + slots * PTR >= size)
        return false;
    Layout layout;
    CalcLayout(&layout, bitCount, blockDims, dims, levels, unsigned(slots), false);
    size_t faceBytes = CubeFaceBytes(layout);
    size_t need = head + CUBE_FACES * faceBytes;
    if (size < need || size > need + SPARE_BYTES)
        return false;
    for (size_t f = 0; f < CUBE_FACES; ++f) {
        const uint8_t* face = base + head + f * faceBytes;
        if (reinterpret_cast<const uint8_t*>(faces[f]) != face)
            return false;
        auto* table = reinterpret_cast<uint8_t* const*>(face);
        for (size_t n = 0; n < slots; ++n) {
            const uint8_t* want = n < levels ? face + layout.offset[n] : nullptr;
            if (table[n] != want)
                return false;
        }
    }
    return true;
}

bool ImgIsCubeAllocation(const void* block, unsigned format, Coord2u dims, unsigned levels) {
    ASSERT(!(ImgFmtClassify(format) & IMG_FMT_PALETTED));
    Coord2u blockDims;
    ImgFmtGetBlockDims(&blockDims, format);
    return ImgIsCubeAllocationBits(block, ImgFmtGetBitCount(format), blockDims, dims, levels);
}
