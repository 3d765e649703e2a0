// The blitter registry and the blit drivers.
//
// A blitter converts one rectangle of one level for a fixed (destination
// format, source format, blit flags); the registry finds it by that key.
// A conversion without a direct blitter runs two: source to ARGB 8888 at
// flags 0 into a scratch rectangle, then ARGB 8888 to the destination with
// the caller's flags, and the driver reports 2 so the caller can warn.
// P 8 to P 8 between two different palettes always takes the two passes
// (index to colour, colour to nearest index) unless blending is asked for.
//
// ImgBltRect copies a rectangle into every level and keeps the
// destination's chain consistent: at each level it copies the whole blocks
// that lie inside the shrunken rectangle, and rebuilds the blocks the
// rectangle covers only partly from the destination's own finer level.
// Once the source and destination starts no longer fall on the same
// sub-block phase, the remaining levels are rebuilt entirely. Positions are
// tracked as a block index p plus a fraction num/den of what the halvings
// cut off.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/math.h"
#include "base/rtl/mem.h"
#include "engine/gr/img/imgpriv.h"

namespace {

// Size of the static descriptor pool. Register asserts once it is full, so registration tables
// that grow past 160 entries in total need a larger value here.
constexpr unsigned MAX_BLITTERS = 160;

// Links descriptors that live in s_blitterPool through their m_link member. Init has to run before
// the first Add or Find.
CHashTable<CImgBlitter> s_blitters;      // by (dest, source, flags)
// Descriptors stay in their pool slot once filled, so the table's links and the pointers that
// ImgBltFind hands out remain valid.
CImgBlitter s_blitterPool[MAX_BLITTERS];  // the registered descriptors
unsigned s_blitterCount;                  // descriptors in use

// Copies each table row into the next free pool slot and enters it in the hash table under its
// (dest, source, flags) key. A key that is already present asserts, so two tables cannot both
// supply the same conversion.
void Register(const ImgBltReg* regs, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        ASSERT(s_blitterCount < MAX_BLITTERS);
        CImgBlitter* b = &s_blitterPool[s_blitterCount++];
        b->dest = regs[i].dest;
        b->source = regs[i].source;
        b->flags = regs[i].flags;
        b->m_routine = regs[i].routine;
        // The lookup must come before Add. Afterwards the new descriptor would find itself and
        // each registration would look like a duplicate.
        ASSERT_TEXT(!s_blitters.Find(static_cast<const ImgBltKey&>(*b)), "unique blitter key");
        s_blitters.Add(b, b->GetHash());
    }
}

// Palettes count only for paletted formats, and those must have one.
void KeepPalettes(unsigned destFormat, const uint32_t** destPalette, unsigned sourceFormat,
                  const uint32_t** sourcePalette) {
    // Clearing the palette of an unpaletted side matters later. The drivers compare the two
    // palette pointers to choose the passes, so two unpaletted formats must both hold null to
    // count as equal, and a non-null destPalette is what makes them build an inverse table.
    if (ImgFmtClassify(destFormat) & IMG_FMT_PALETTED)
        ASSERT_TEXT(*destPalette, "destPalette");
    else
        *destPalette = nullptr;
    if (ImgFmtClassify(sourceFormat) & IMG_FMT_PALETTED)
        ASSERT_TEXT(*sourcePalette, "sourcePalette");
    else
        *sourcePalette = nullptr;
}

// The caller's pitches, or packed ones computed into local.
const uint32_t* PitchesOr(const uint32_t* pitches, uint32_t* local, unsigned format,
                          uint32_t width, unsigned levels) {
    if (pitches)
        return pitches;
    // The result may point into the caller's local array, which therefore has to outlive its use
    // and hold one entry per level. Both drivers assert levels <= MAX_LEVEL_COUNT before they come
    // here.
    ImgCalcPitches(format, width, levels, local);
    return local;
}

// The two-pass scratch buffer, allocated only when two passes are needed.
uint8_t* AllocScratch(const CImgBlitter* passTwo, uint64_t pixels) {
    if (!passTwo || !pixels)
        return nullptr;
    // The pixel count arrives in 64 bits, so a product that would wrap in 32 still reaches this
    // check at its real size: 65536 x 65536 pixels need 2^34 bytes, not 0. Scratch pixels are ARGB
    // 8888, hence 4 bytes each.
    ASSERT_TEXT(pixels * 4 < MAX_ALLOC, "scratch size < MAX_ALLOC");
    return static_cast<uint8_t*>(MEMREALLOC(nullptr, size_t(pixels * 4), 0));
}

// Converts one rectangle, directly when passTwo is null, otherwise through scratch. The caller
// must have sized scratch for at least dims.x * dims.y pixels.
void RunPasses(const CImgBlitter* passOne, const CImgBlitter* passTwo, uint8_t* scratch,
               uint8_t* dest, const uint32_t* destPalette, const uint8_t* inverse,
               uint32_t destPitch, const uint8_t* source, const uint32_t* sourcePalette,
               uint32_t sourcePitch, Coord2u dims) {
    if (!passTwo) {
        passOne->Blt({dest, destPalette, inverse, destPitch, source, sourcePalette, sourcePitch, dims});
        return;
    }
    // AllocScratch gives null for a zero area, so an empty rectangle has to leave before scratch
    // is handed to a blitter.
    if (!dims.x || !dims.y)
        return;
    // Scratch rows are packed to the width of this call, not to the width the buffer was allocated
    // for. That lets one buffer, sized for level 0, serve the smaller levels as well.
    uint32_t pitch = dims.x * 4;
    // The middle format has no palette. The first pass therefore gets only the source's palette,
    // and the second only the destination's palette and inverse table.
    passOne->Blt({scratch, nullptr, nullptr, pitch, source, sourcePalette, sourcePitch, dims});
    passTwo->Blt({dest, destPalette, inverse, destPitch, scratch, nullptr, pitch, dims});
}

// Keeps the exact start through the halvings without rounding. A start at block 5 becomes 2 + 1/2,
// then 1 + 1/4, then 0 + 5/8, which is 5 / 8 as it should be.
struct Frac {  // a start coordinate: block p plus num/den of a block
    uint32_t p, num, den;
    // First block lying wholly inside the rectangle: p rounded up when a fraction is left.
    uint32_t Start() const { return p + (num ? 1 : 0); }
    // Distance from the exact start to Start(), in units of 1/den of a block.
    uint64_t Gap() const { return num ? den - num : 0; }
    // Halves p + num/den. An odd p loses half a block in the shift, which goes into the fraction:
    // (1 + num/den) / 2 = (den + num) / (2 * den). An even p with no fraction leaves den alone, so
    // den grows only when needed.
    void Halve() {
        if (p & 1) {
            num += den;
            den *= 2;
        } else if (num) {
            den *= 2;
        }
        p >>= 1;
    }
};

// Moves the interior start of the side with the finer blocks so both lie
// the same number of pixels past their exact starts.
void AlignStarts(uint32_t* destStart, const Frac& d, unsigned ld, uint32_t* sourceStart,
                 const Frac& s, unsigned ls) {
    // Both gaps are brought to the common denominator s.den * d.den, and the coarser side's gap is
    // also scaled to the finer side's blocks. Example: a 4-pixel destination block start of 0 +
    // 1/2 rounds up to block 1, skipping 2 pixels. A 1-pixel source with no gap gets n = 4 over
    // den = 2, so its start moves on by 2 pixels too. With equal block sizes nothing moves.
    uint64_t den = uint64_t(s.den) * d.den;
    if (ls < ld) {
        int64_t n = int64_t((d.Gap() * s.den) << (ld - ls)) - int64_t(s.Gap() * d.den);
        *sourceStart += n > 0 ? uint32_t(uint64_t(n) / den) : 0;
    } else if (ld < ls) {
        int64_t n = int64_t((s.Gap() * d.den) << (ls - ld)) - int64_t(d.Gap() * s.den);
        *destStart += n > 0 ? uint32_t(uint64_t(n) / den) : 0;
    }
}

// Tells whether both starts have the same fractional position, first within a pixel and then, if
// either side has blocks, within a block of the finer side. Two DXT1 starts of 1/2 and 0 blocks
// lie 2 and 0 pixels in, so the pixel test passes. The block test compares 1/2 with 0 and fails,
// because whole blocks could no longer be copied across.
bool SamePhase(const Frac& d, unsigned ld, const Frac& s, unsigned ls, bool blocky) {
    uint64_t D = uint64_t(s.den) * d.den;
    if (((uint64_t(d.num) * s.den) << ld) % D != ((uint64_t(s.num) * d.den) << ls) % D)
        return false;
    if (blocky) {
        unsigned dd = ld > ls ? ld - ls : 0, ss = ls > ld ? ls - ld : 0;
        if (((uint64_t(d.num) * s.den) << dd) % D != ((uint64_t(s.num) * d.den) << ss) % D)
            return false;
    }
    return true;
}

}  // namespace

// Init must come first, as Register searches the table and adds to it. The pool count is not reset
// here, so this is meant to run once, which ImgStartup sees to.
void ImgBltRegisterAll() {
    s_blitters.Init(MemberOffset(&CImgBlitter::m_link));
    Register(g_imgBltPlainRegs, g_imgBltPlainRegCount);
    Register(g_imgBltDxtRegs, g_imgBltDxtRegCount);
    Register(g_imgBltBlendRegs, g_imgBltBlendRegCount);
}

// Later calls return at once, so code that needs the registry can call this without knowing
// whether someone else already has.
void ImgStartup() {
    static bool s_done;  // the list runs once
    if (s_done)
        return;
    s_done = true;
    ImgBltRegisterAll();
    ImgMipRegisterFilters();
    ImgFmtCheckTables();
}

unsigned ImgBltRegisteredCount() { return s_blitterCount; }

// Returns null when no blitter has exactly this key. Flags are part of the key, so a blitter
// registered for flags 0 is not found for a blend.
const CImgBlitter* ImgBltFind(unsigned destFormat, unsigned sourceFormat, uint32_t flags) {
    return s_blitters.Find(ImgBltKey{destFormat, sourceFormat, flags});
}

// Answers whether ImgBltFindPasses would succeed, without its asserts. The two apply the same
// rules and have to be changed together.
bool ImgBltCanConvert(unsigned destFormat, unsigned sourceFormat, uint32_t flags, bool palettesEqual) {
    if (!(destFormat == sourceFormat && !(flags & GR_BLT_BLEND) && !palettesEqual) &&
        ImgBltFind(destFormat, sourceFormat, flags))
        return true;
    return ImgBltFind(GR_FORMAT_ARGB8888, sourceFormat, 0) && ImgBltFind(destFormat, GR_FORMAT_ARGB8888, flags);
}

// Prefers the direct blitter and marks that choice with a null passTwo, which the other functions
// here read as "one pass". If neither route exists it asserts, so callers that are unsure should
// ask ImgBltCanConvert first.
void ImgBltFindPasses(unsigned destFormat, unsigned sourceFormat, uint32_t flags,
                      bool palettesEqual, const CImgBlitter** passOne,
                      const CImgBlitter** passTwo) {
    if (!(destFormat == sourceFormat && !(flags & GR_BLT_BLEND) && !palettesEqual)) {
        *passOne = ImgBltFind(destFormat, sourceFormat, flags);
        *passTwo = nullptr;
        if (*passOne)
            return;
    }
    *passOne = ImgBltFind(GR_FORMAT_ARGB8888, sourceFormat, 0);
    *passTwo = ImgBltFind(destFormat, GR_FORMAT_ARGB8888, flags);
    ASSERT(*passOne);
    ASSERT(*passTwo);
}

void ImgBlt(uint8_t* const* destBits, const uint32_t* destPalette, unsigned destFormat,
            const uint32_t* destPitches, const uint8_t* const* sourceBits,
            const uint32_t* sourcePalette, unsigned sourceFormat, const uint32_t* sourcePitches,
            Coord2u dims, unsigned levels, uint32_t bltFlags, unsigned* passes) {
    // Has to precede the pass search below, which compares the palette pointers this call may
    // clear.
    KeepPalettes(destFormat, &destPalette, sourceFormat, &sourcePalette);
    ASSERT(levels <= MAX_LEVEL_COUNT);
    uint32_t destLocal[MAX_LEVEL_COUNT], sourceLocal[MAX_LEVEL_COUNT];
    destPitches = PitchesOr(destPitches, destLocal, destFormat, dims.x, levels);
    sourcePitches = PitchesOr(sourcePitches, sourceLocal, sourceFormat, dims.x, levels);
    const CImgBlitter *passOne, *passTwo;
    // Palettes are compared by address, not by content. Two P 8 images with identical palettes in
    // separate buffers still take two passes.
    ImgBltFindPasses(destFormat, sourceFormat, bltFlags, destPalette == sourcePalette, &passOne,
                     &passTwo);
    uint8_t* scratch = AllocScratch(passTwo, uint64_t(dims.x) * dims.y);
    // Built once for the whole chain, since the destination palette is the same at each level, and
    // freed after the loop.
    uint8_t* inverse = destPalette ? ImgPalBuildInverse(destPalette) : nullptr;
    Coord2u d = dims;
    for (unsigned level = 0; level < levels; ++level) {
        ASSERT(destBits[level]);
        ASSERT(sourceBits[level]);
        RunPasses(passOne, passTwo, scratch, destBits[level], destPalette, inverse,
                  destPitches[level], sourceBits[level], sourcePalette, sourcePitches[level], d);
        // Each side stops at 1 on its own, so a 4096 x 1 image keeps height 1 while its width goes
        // on halving.
        d.x = d.x > 1 ? d.x >> 1 : 1;
        d.y = d.y > 1 ? d.y >> 1 : 1;
    }
    if (inverse)
        ImgPalFreeInverse(inverse);
    if (passes)
        *passes = passTwo ? 2 : 1;
    if (scratch)
        MemFree(scratch);
}

void ImgBltRect(uint8_t* const* destBits, const uint32_t* destPalette, unsigned destFormat,
                Coord2u destPos, Coord2u destDims, const uint32_t* destPitches,
                const uint8_t* const* sourceBits, const uint32_t* sourcePalette,
                unsigned sourceFormat, ImgRect sourceRect, Coord2u sourceDims,
                const uint32_t* sourcePitches, unsigned levels, uint32_t bltFlags,
                unsigned* passes) {
    KeepPalettes(destFormat, &destPalette, sourceFormat, &sourcePalette);
    ASSERT(MathIsPow2(destDims.x));
    ASSERT(MathIsPow2(destDims.y));
    ASSERT(MathIsPow2(sourceDims.x));
    ASSERT(MathIsPow2(sourceDims.y));
    // A position equal to the size passes. What matters is that the clipping below can subtract it
    // without wrapping.
    ASSERT(destPos.x <= destDims.x);
    ASSERT(destPos.y <= destDims.y);
    ASSERT(sourceRect.x0 <= sourceDims.x);
    ASSERT(sourceRect.y0 <= sourceDims.y);
    ASSERT(sourceRect.x1 >= sourceRect.x0);
    ASSERT(sourceRect.y1 >= sourceRect.y0);
    ASSERT(!(bltFlags & GR_BLT_PRESERVE_DEST_RGB) || !(bltFlags & GR_BLT_PRESERVE_DEST_ALPHA));
    ASSERT(!(bltFlags & GR_BLT_PRESERVE_DEST_RGB) || (ImgFmtClassify(destFormat) & IMG_FMT_COLOR));
    ASSERT(!(bltFlags & GR_BLT_PRESERVE_DEST_ALPHA) || (ImgFmtClassify(destFormat) & IMG_FMT_ALPHA));

    Coord2u db, sb;
    ImgFmtGetBlockDims(&db, destFormat);
    ImgFmtGetBlockDims(&sb, sourceFormat);
    // Block sizes become shifts. A 4 x 4 block gives 2 and 2, and at 4 bits a pixel it takes (4 <<
    // 4) / 8 = 8 bytes.
    unsigned ldx = MathHighBitPos(db.x), ldy = MathHighBitPos(db.y);
    unsigned lsx = MathHighBitPos(sb.x), lsy = MathHighBitPos(sb.y);
    unsigned destBlockBytes = (ImgFmtGetBitCount(destFormat) << (ldx + ldy)) / 8;
    unsigned sourceBlockBytes = (ImgFmtGetBitCount(sourceFormat) << (lsx + lsy)) / 8;
    uint32_t destBlockMaskX = db.x - 1, destBlockMaskY = db.y - 1;
    uint32_t sourceBlockMaskX = sb.x - 1, sourceBlockMaskY = sb.y - 1;
    ASSERT(!(destDims.x & destBlockMaskX));
    ASSERT(!(destDims.y & destBlockMaskY));
    ASSERT(!(sourceDims.x & sourceBlockMaskX));
    ASSERT(!(sourceDims.y & sourceBlockMaskY));

    uint32_t w = sourceRect.x1 - sourceRect.x0, h = sourceRect.y1 - sourceRect.y0;
    // Clips to the room right of and below the position: 8 columns placed at x = 12 of a 16 wide
    // image become 4. The block checks that follow see the clipped edges.
    w = w < destDims.x - destPos.x ? w : destDims.x - destPos.x;
    h = h < destDims.y - destPos.y ? h : destDims.y - destPos.y;
    ImgRect destRect = {destPos.x, destPos.y, destPos.x + w, destPos.y + h};
    ASSERT(levels);
    ASSERT(!(destRect.x0 & destBlockMaskX));
    ASSERT(!(destRect.y0 & destBlockMaskY));
    ASSERT(!(destRect.x1 & destBlockMaskX));
    ASSERT(!(destRect.y1 & destBlockMaskY));
    ASSERT(!(sourceRect.x0 & sourceBlockMaskX));
    ASSERT(!(sourceRect.y0 & sourceBlockMaskY));
    ASSERT(!(sourceRect.x1 & sourceBlockMaskX));
    ASSERT(!(sourceRect.y1 & sourceBlockMaskY));

    const CImgBlitter *passOne, *passTwo;
    ImgBltFindPasses(destFormat, sourceFormat, bltFlags, destPalette == sourcePalette, &passOne,
                     &passTwo);
    uint8_t* scratch = AllocScratch(passTwo, uint64_t(w) * h);
    ASSERT(levels <= MAX_LEVEL_COUNT);
    uint32_t destLocal[MAX_LEVEL_COUNT], sourceLocal[MAX_LEVEL_COUNT];
    destPitches = PitchesOr(destPitches, destLocal, destFormat, destDims.x, levels);
    sourcePitches = PitchesOr(sourcePitches, sourceLocal, sourceFormat, sourceDims.x, levels);
    uint8_t* inverse = destPalette ? ImgPalBuildInverse(destPalette) : nullptr;

    Frac dx0 = {destRect.x0 >> ldx, 0, 1}, dy0 = {destRect.y0 >> ldy, 0, 1};
    Frac sx0 = {sourceRect.x0 >> lsx, 0, 1}, sy0 = {sourceRect.y0 >> lsy, 0, 1};
    // The end is tracked twice. x1f rounds down and bounds the blocks that are copied, x1c rounds
    // up and bounds what is rebuilt. An end at block 7 becomes 3 and 4 on the next level.
    uint32_t x1f = destRect.x1 >> ldx, y1f = destRect.y1 >> ldy;
    uint32_t x1c = x1f, y1c = y1f;
    bool blockyX = db.x > 1 || sb.x > 1, blockyY = db.y > 1 || sb.y > 1;
    // Empty strips are dropped here because ImgBltRebuildRect asserts a non-empty rectangle. At
    // level 0 the edges are whole blocks, so all its strips are empty and nothing asks for a finer
    // level.
    auto rebuild = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, unsigned level) {
        if (x1 > x0 && y1 > y0)
            ImgBltRebuildRect(destBits, destFormat, destDims, destPitches, db, destBlockBytes,
                              {x0, y0, x1, y1}, level);
    };

    unsigned level = 0;
    bool finished = false;
    for (;;) {
        uint32_t startX = dx0.Start(), startY = dy0.Start();
        uint32_t sStartX = sx0.Start(), sStartY = sy0.Start();
        AlignStarts(&startX, dx0, ldx, &sStartX, sx0, lsx);
        AlignStarts(&startY, dy0, ldy, &sStartY, sy0, lsy);
        // No whole block is left inside. The level counter stays put, so the loop after this one
        // rebuilds this very level. At level 0 it means the rectangle was empty, which the assert
        // reports.
        if (x1f <= startX || y1f <= startY) {
            ASSERT(level);
            break;
        }
        ASSERT(destBits[level]);
        ASSERT(sourceBits[level]);
        Coord2u size = {(x1f - startX) * db.x, (y1f - startY) * db.y};
        RunPasses(passOne, passTwo, scratch,
                  destBits[level] + size_t(startX) * destBlockBytes + size_t(startY) * destPitches[level],
                  destPalette, inverse, destPitches[level],
                  sourceBits[level] + size_t(sStartX) * sourceBlockBytes +
                      size_t(sStartY) * sourcePitches[level],
                  sourcePalette, sourcePitches[level], size);
        // The partly covered rim as four strips: top and bottom at full width, then left and right
        // between them. They read the destination's level - 1, which is complete because levels
        // are finished in ascending order.
        rebuild(dx0.p, dy0.p, x1c, startY, level);
        rebuild(dx0.p, y1f, x1c, y1c, level);
        if (startY < y1f) {
            rebuild(dx0.p, startY, startX, y1f, level);
            rebuild(x1f, startY, x1c, y1f, level);
        }
        if (level == levels - 1) {
            finished = true;
            break;
        }
        dx0.Halve();
        dy0.Halve();
        sx0.Halve();
        sy0.Halve();
        x1f >>= 1;
        y1f >>= 1;
        x1c = (x1c + 1) >> 1;
        y1c = (y1c + 1) >> 1;
        // Counted up before the tests below, so that on a break level names the first one not yet
        // written.
        ++level;
        if (x1f <= dx0.p || y1f <= dy0.p || !SamePhase(dx0, ldx, sx0, lsx, blockyX) ||
            !SamePhase(dy0, ldy, sy0, lsy, blockyY))
            break;
    }
    if (!finished) {
        uint32_t x0 = dx0.p, y0 = dy0.p;
        for (; level < levels; ++level) {
            // Starts round down and ends round up on each level, so the region keeps covering
            // everything that derives from the changed pixels and never shrinks below one block.
            rebuild(x0, y0, x1c, y1c, level);
            x0 >>= 1;
            y0 >>= 1;
            x1c = (x1c + 1) >> 1;
            y1c = (y1c + 1) >> 1;
        }
    }
    if (inverse)
        ImgPalFreeInverse(inverse);
    if (passes)
        *passes = passTwo ? 2 : 1;
    if (scratch)
        MemFree(scratch);
}

// Rebuilds the blocks of rect, given in block units of level, by filtering the matching area of
// the next finer level. That level must already hold its final content.
void ImgBltRebuildRect(uint8_t* const* destBits, unsigned destFormat, Coord2u destDims,
                       const uint32_t* destPitches, Coord2u blockDims, unsigned blockBytes,
                       ImgRect rect, unsigned level) {
    ASSERT(MathIsPow2(destDims.x));
    ASSERT(MathIsPow2(destDims.y));
    ASSERT(rect.x1 > rect.x0);
    ASSERT(rect.y1 > rect.y0);
    ASSERT(level);
    // Block (x0, y0) corresponds to block (2 * x0, 2 * y0) one level finer, so both byte offsets
    // are doubled.
    uint8_t* source = destBits[level - 1] +
                      2 * (size_t(rect.x0) * blockBytes + size_t(rect.y0) * destPitches[level - 1]);
    uint8_t* target = destBits[level] + size_t(rect.x0) * blockBytes + size_t(rect.y0) * destPitches[level];
    uint32_t maxX = destDims.x >> (level - 1), maxY = destDims.y >> (level - 1);
    maxX = maxX ? maxX : 1;
    maxY = maxY ? maxY : 1;
    // Twice the target's pixels, cut to the finer level's real size. For level 3 of a 16 x 16 DXT1
    // image, one 4 x 4 block asks for 8 x 8 pixels, but level 2 has only 4 x 4.
    Coord2u size = {(rect.x1 - rect.x0) * blockDims.x * 2, (rect.y1 - rect.y0) * blockDims.y * 2};
    size.x = size.x > maxX ? maxX : size.x;
    size.y = size.y > maxY ? maxY : size.y;
    uint8_t* bits[2] = {source, target};
    uint32_t pitches[2] = {destPitches[level - 1], destPitches[level]};
    ImgBuildMips(bits, destFormat, &size, pitches, 1, 2);
}
