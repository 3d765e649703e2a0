// Texture modifications: blits, colour adjustments, level changes, unpacking
// and copies, run at once or queued in per-data chains (see grtex.h).
//
// A record sits in its target's chain and, for blits and copies, also in
// its source's chain, so a source is not changed before a blit out of it
// has run. Data with a non-empty chain is in the pending list, which the
// frame pump walks within the per-frame budget.
#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"
#include "engine/gr/grimage.h"
#include "engine/gr/grtex.h"
#include "engine/gr/img/img.h"

// Runs changes to 2-D texture data at once when the data is ready, nothing is queued on it and the
// budget allows, and otherwise keeps them as records for later. The public calls fill a
// CIGrTextureMod and either hand it to TexmodRun or put it in the chains through Queue.
// IGrTextureProcessPending later walks the waiting data and runs a record only when it heads every
// chain it is in, which keeps changes in call order. Costly operations add to g_grTextureModSpent,
// which holds back budgeted work until GrTextureResetImmediateOps clears it.
uint32_t g_grTextureModSpent;
uint32_t g_grTextureModLimit = GR_TEXTURE_MOD_LIMIT;

namespace {

constexpr uint32_t LARGE_BLEND_SIDE = 64;  // a blended blit of a larger source costs 10


using TexmodPendingList = CListDecl<CIGrTexture2dData, &CIGrTexture2dData::m_pendingLink>;

TexmodPendingList& TexmodPending() {
    static TexmodPendingList s_pending;
    return s_pending;
}

// Halves each side per level but never below 1: 64x4 at level 3 is 8x1.
Coord2u TexmodLevelDims(Coord2u dims, unsigned level) {
    return {std::max(1u, dims.x >> level), std::max(1u, dims.y >> level)};
}

// The link of rec that belongs to data.
CIGrTextureModLink* LinkFor(CIGrTextureMod* rec, CIGrTexture2dData* data) {
    // Queue asserts that a blit or copy has two different ends, so at most one link of a record
    // matches.
    if (rec->m_linkTarget.data == data)
        return &rec->m_linkTarget;
    if (rec->m_linkSource.data == data)
        return &rec->m_linkSource;
    ASSERT_TEXT(rec->m_linkTarget.data == data, "prev->m_linkTarget.data == data");
    return nullptr;
}

void AppendLink(CIGrTextureMod* rec, CIGrTextureModLink* link, CIGrTexture2dData* data) {
    link->data = data;
    link->next = nullptr;
    // A record without a source keeps its source link detached; UnlinkLink accepts such a link.
    if (!data) {
        link->prev = nullptr;
        return;
    }
    TexmodPending().InsertTail(data);
    CIGrTextureMod* prev = data->m_modTail;
    link->prev = prev;
    if (!prev) {
        ASSERT(!data->m_modHead);
        data->m_modHead = rec;
    } else {
        // The previous record may hold this data at either end. If S was the source of a blit and
        // is then adjusted, the blit's source link gets the adjustment as its next.
        LinkFor(prev, data)->next = rec;
    }
    data->m_modTail = rec;
}

// Takes one link out of its data's chain and clears it, so a second call does nothing. Data whose
// chain becomes empty leaves the pending list here.
void UnlinkLink(CIGrTextureModLink* link) {
    CIGrTexture2dData* data = link->data;
    if (!data) {
        ASSERT(!link->prev);
        ASSERT(!link->next);
        return;
    }
    if (link->prev)
        LinkFor(link->prev, data)->next = link->next;
    else
        data->m_modHead = link->next;
    if (link->next)
        LinkFor(link->next, data)->prev = link->prev;
    else
        data->m_modTail = link->prev;
    ASSERT(!data->m_modHead || data->m_modTail);
    link->data = nullptr;
    link->prev = link->next = nullptr;
    if (!data->m_modHead)
        IGrTexturePendingUnlink(data);
}

// Takes a record out of both chains and frees it with its held reference.
void FreeRecord(CIGrTextureMod* rec) {
    UnlinkLink(&rec->m_linkTarget);
    UnlinkLink(&rec->m_linkSource);
    // Released only after both links are out, since this may be the last reference to the source
    // and the unlinking still writes to its chain.
    if (rec->m_held)
        rec->m_held->Release();
    delete rec;
}

// Takes over rec. The record holds a reference on the source, so the source's pixels outlive their
// last user until the blit has run; the target gets no such reference.
void Queue(CIGrTexture2dData* target, CIGrTexture2dData* source, CIGrTextureMod* rec) {
    if (source) {
        rec->m_held = source;
        source->AddRef();
    }
    AppendLink(rec, &rec->m_linkSource, source);
    AppendLink(rec, &rec->m_linkTarget, target);
    if (rec->m_modType == GR_MOD_BLT || rec->m_modType == GR_MOD_COPY) {
        ASSERT(target);
        ASSERT(target != source);
        ASSERT(!target->IsRenderTarget());
        ASSERT(!source || !source->IsRenderTarget());
    } else {
        ASSERT(!target->IsRenderTarget());
    }
    // The device drops its copy until the chain has run.
    target->Invalidate();
}

// ---------------------------------------------------------------- operations

void ApplyMatrix(CIGrTexture2dData* data, const float* matrix) {
    if (data->m_bits)
        ImgAdjust(data->m_bits, data->m_format, data->m_dims, data->m_levels, matrix);
    data->MarkAllDirty();
    IGrTextureAddCost(1);
}

// v holds brightness, contrast, hue, saturation and lightness, neutral at 0, 1, 0, 1, 1. Neutral
// groups add nothing to the matrix, but the matrix is applied and charged even when all are
// neutral.
void ProcessAdjust(CIGrTexture2dData* data, const float* v) {
    float matrix[12];
    ImgAdjustMatrixIdentity(matrix);
    if (v[0] != 0 || v[1] != 1)
        ImgAdjustMatrixBrightnessContrast(v[0], v[1], matrix);
    if (v[2] != 0 || v[3] != 1 || v[4] != 1)
        ImgAdjustMatrixHueSaturation(v[2], v[3], v[4], matrix);
    ApplyMatrix(data, matrix);
}

// Replaces the target's pixels, format and size with the source's. It needs neither a valid nor a
// ready target, as it sets both states itself.
void ProcessCopy(CIGrTexture2dData* target, CIGrTexture2dData* source) {
    MemFree(target->m_bits);
    target->m_bits = nullptr;
    target->m_format = source->m_format;
    target->m_dims = source->m_dims;
    // The level count follows the dimensions, not the source's count, unless the target wants no
    // mips.
    target->m_levels = (target->m_flags & GR_TEXTURE_NO_MIPS) ? 1 : ImgCalcLevelCount(source->m_dims);
    target->m_valid = source->m_valid;
    if (source->m_bits) {
        target->m_bits = ImgAlloc(target->m_format, target->m_dims, target->m_levels, nullptr);
        // With 3 source levels and 7 target levels, levels 0 to 2 are copied and 3 to 6 are built
        // from them.
        unsigned levels = std::min(target->m_levels, source->m_levels);
        GrImageBlt(target->m_bits, nullptr, target->m_format, source->m_bits, nullptr,
                   source->m_format, source->m_dims, levels, 0);
        if (levels < target->m_levels)
            GrImageBuildMips(target->m_bits, nullptr, target->m_format, target->m_dims, levels,
                             target->m_levels, 0.0f);
    }
    // Lets the records queued behind the copy run, since they wait for ready data.
    target->m_ready = true;
    target->Invalidate();
}

// Drops the largest level, so level 1 becomes level 0 and the dimensions halve. Both sides must be
// larger than one block: with 4x4 blocks, 8x8 can shrink to 4x4, but 16x4 is refused.
void ProcessRemoveLevel(CIGrTexture2dData* data, uint32_t invalidate) {
    Coord2u block;
    ImgFmtGetBlockDims(&block, data->m_format);
    if (data->m_levels <= 1 || data->m_dims.x <= block.x || data->m_dims.y <= block.y) {
        LogMsg(2, "ProcessRemoveLevel(): Attempted to remove last level");
        return;
    }
    --data->m_levels;
    data->m_dims = TexmodLevelDims(data->m_dims, 1);
    if (data->m_bits)
        data->m_bits = ImgReallocLevels(data->m_bits, data->m_format, data->m_dims,
                                        data->m_levels);
    if (invalidate)
        data->Invalidate();
}

// Puts a larger level on top of the chain. Half of its size must be the present size, so 64x32
// takes only a level with sides that halve to it, such as 128x64, and the bytes must fill that
// level exactly.
void ProcessAddLevel(CIGrTexture2dData* data, const CIGrTextureMod& rec) {
    if (rec.m_format != data->m_format) {
        LogMsg(2, "ProcessAddLevel(): Format mismatch");
        return;
    }
    Coord2u below = TexmodLevelDims(rec.m_dims, 1);
    if (below.x != data->m_dims.x || below.y != data->m_dims.y || !data->m_bits ||
        rec.m_bytes.size() != ImgCalcFormatLevelSize(rec.m_format, rec.m_dims, 0)) {
        LogMsg(2, "ProcessAddLevel(): Dimensions mismatch");
        return;
    }
    ++data->m_levels;
    data->m_dims = rec.m_dims;
    data->m_bits = ImgReallocLevels(data->m_bits, data->m_format, data->m_dims, data->m_levels);
    // After the reallocation, index 0 is the room for the new level and the old top level is at
    // index 1.
    std::memcpy(data->m_bits[0], rec.m_bytes.data(), rec.m_bytes.size());
    data->Invalidate();
}

// Copies a rectangle of one source level, and the matching smaller levels, into dest. Bounds are
// clipped rather than asserted, and a blit that cannot be done is logged or skipped with the
// record still counted as run.
void ProcessBlt(CIGrTexture2dData* dest, CIGrTexture2dData* source, Coord2u destPos,
                ImgRect rect, unsigned sourceLevel, uint32_t bltFlags) {
    if (!dest->m_valid)
        return;
    ASSERT(dest->m_ready);
    // Set when dest gets its pixel memory here; the exits below then invalidate all of dest
    // instead of marking a rectangle dirty.
    bool made = false;
    if (!dest->m_bits) {
        dest->m_bits = ImgAlloc(dest->m_format, dest->m_dims, dest->m_levels, nullptr);
        // New memory is cleared unless the rectangle is exactly as large as dest, because a
        // smaller blit would leave the rest unset. The open-ended rectangle of GrTextureBltAll
        // never matches, so it clears too.
        if (rect.x1 - rect.x0 != dest->m_dims.x || rect.y1 - rect.y0 != dest->m_dims.y) {
            for (unsigned n = 0; n < dest->m_levels; ++n)
                std::memset(dest->m_bits[n], 0,
                            ImgCalcFormatLevelSize(dest->m_format, dest->m_dims, n));
        }
        made = true;
    }
    // A source may have given up its pixels, so they are asked for again before its state is
    // checked.
    source->ReloadIfReleased();
    ASSERT(source->m_ready);
    if (!source->m_valid || !source->m_bits) {
        // Nothing to copy from (a file that failed, or a modifiable texture
        // nothing was written into yet).
        if (made)
            dest->Invalidate();
        return;
    }
    if (!dest->m_levels || sourceLevel >= source->m_levels) {
        LogMsg(2, "ProcessBlt(): Level offset beyond available level data");
        return;
    }
    // The formats come with the textures' files: a pair no blitter joins
    // (a blended blit into a compressed texture, say) leaves the texture
    // as it was.
    if (!ImgBltCanConvert(dest->m_format, source->m_format, bltFlags, true)) {
        LogMsg(2, "ProcessBlt(): No blit from format %u to format %u with flags %#x", source->m_format,
               dest->m_format, bltFlags);
        if (made)
            dest->Invalidate();
        return;
    }
    Coord2u d = TexmodLevelDims(dest->m_dims, 0);
    Coord2u s = TexmodLevelDims(source->m_dims, sourceLevel);
    // The position is clamped first so that the unsigned subtractions below cannot wrap. A
    // position past the edge leaves no width, and the empty rectangle is caught after the
    // clipping.
    destPos.x = std::min(destPos.x, d.x);
    destPos.y = std::min(destPos.y, d.y);
    rect.x1 = std::min(rect.x1, s.x);
    rect.y1 = std::min(rect.y1, s.y);
    // Cuts the rectangle to the room left in dest. With dest 64 wide, position 48 and a source 32
    // wide, an open x1 becomes 32 and then min(32, 64 - 48 + 0) = 16, so columns 0 to 15 land on
    // 48 to 63.
    rect.x1 = std::min(rect.x1, d.x - destPos.x + rect.x0);
    rect.y1 = std::min(rect.y1, d.y - destPos.y + rect.y0);
    if (rect.x0 >= rect.x1 || rect.y0 >= rect.y1) {
        LogMsg(2, "ProcessBlt(): Rectangle entirely outside bounds");
        if (made)
            dest->Invalidate();
        return;
    }
    // A source of 7 levels read from level 2 has 5 to give, however many dest holds.
    unsigned levels = std::min(source->m_levels - sourceLevel, dest->m_levels);
    unsigned passes = 0;
    // Only a blit that covers both levels completely may rebuild the smaller mips the source
    // lacks, since then the whole of dest's picture is new.
    if (d.x == s.x && d.y == s.y && rect.x0 == 0 && rect.y0 == 0 && rect.x1 == s.x &&
        rect.y1 == s.y) {
        ImgBlt(dest->m_bits, nullptr, dest->m_format, nullptr, source->m_bits + sourceLevel,
               nullptr, source->m_format, nullptr, d, levels, bltFlags, &passes);
        if (levels < dest->m_levels)
            GrImageBuildMips(dest->m_bits, nullptr, dest->m_format, d, levels, dest->m_levels,
                             0.0f);
    } else {
        // Every level of the rectangle that both chains hold.
        levels = std::min({levels, ImgCalcLevelCount(d), ImgCalcLevelCount(s)});
        ImgBltRect(dest->m_bits, nullptr, dest->m_format, destPos, d, nullptr,
                   source->m_bits + sourceLevel, nullptr, source->m_format, rect, s, nullptr,
                   levels, bltFlags, &passes);
    }
    if (passes > 1)
        GrPerfWarnSlowBlit(__FILE__, __LINE__, u"ProcessBlt()", dest->m_format,
                           source->m_format, bltFlags);
    // New memory has to reach the device whole. Otherwise the dirty area is the clipped rectangle
    // moved to dest: in the example above, x from 48 to 48 + 16 - 0 = 64.
    if (made)
        dest->Invalidate();
    else if (sourceLevel)
        dest->MarkAllDirty();
    else
        dest->MarkDirty(destPos.x, destPos.y, destPos.x + rect.x1 - rect.x0,
                        destPos.y + rect.y1 - rect.y0);
    // Only blended blits are charged. The cost goes by the source's full size, not the rectangle
    // or level used: 64x64 costs 1, 65x8 costs 10.
    if (bltFlags & GR_BLT_BLEND)
        IGrTextureAddCost(source->m_dims.x > LARGE_BLEND_SIDE || source->m_dims.y > LARGE_BLEND_SIDE
                              ? 10
                              : 1);
}

// Runs one operation on target; false for an unknown code.
bool TexmodRun(unsigned code, CIGrTexture2dData* target, CIGrTexture2dData* source,
         const CIGrTextureMod& rec) {
    ASSERT(target->m_flags & GR_TEXTURE_ENABLE_MODIFICATION);
    ASSERT(!(target->m_flags & DDI_TEXTURE_RENDER_TARGET));
    // On an invalid target a known operation counts as done, so its record is freed and does not
    // block the chain. A copy is let through because it replaces the target's pixels and validity.
    if (code != GR_MOD_COPY && !target->m_valid)
        return code < GR_MOD_TYPES;
    switch (code) {
        case GR_MOD_ADD_LEVEL:
            ProcessAddLevel(target, rec);
            return true;
        case GR_MOD_ADJUST:
            ProcessAdjust(target, rec.m_values);
            return true;
        case GR_MOD_CHANNEL_BRIGHTNESS: {
            const float* p = rec.m_values;
            float matrix[12];
            ImgAdjustMatrixIdentity(matrix);
            // The four values are passed last to first, so m_values[3] is the first argument.
            ImgAdjustMatrixChannelBrightnessContrast(p[3], p[2], p[1], p[0], matrix);
            ApplyMatrix(target, matrix);
            return true;
        }
        case GR_MOD_BLT:
            ProcessBlt(target, source, rec.m_destPos, rec.m_sourceRect, rec.m_sourceLevel,
                       rec.m_bltFlags);
            return true;
        case GR_MOD_COPY:
            ProcessCopy(target, source);
            return true;
        case GR_MOD_FLIP:
            // Bits 1 and 2 of the value switch the two flips separately; 3 does both.
            if (target->m_bits)
                ImgFlip(target->m_bits, target->m_format, target->m_dims, target->m_levels,
                        rec.m_value & 1, rec.m_value & 2);
            target->MarkAllDirty();
            return true;
        case GR_MOD_SCALE_CHANNELS: {
            float matrix[12];
            ImgAdjustMatrixIdentity(matrix);
            ImgAdjustMatrixScale(rec.m_values[0], rec.m_values[1], rec.m_values[2], matrix);
            ApplyMatrix(target, matrix);
            return true;
        }
        case GR_MOD_REMOVE_LEVEL:
            ProcessRemoveLevel(target, rec.m_value);
            return true;
        case GR_MOD_UNPACK:
            if (target->m_bits)
                ImgUnpack(target->m_bits, target->m_format, target->m_dims, target->m_levels,
                          rec.m_value);
            target->MarkAllDirty();
            IGrTextureAddCost(1);
            return true;
        default:
            ErrAssert("No valid case for switch variable 'm_modType'", __FILE__, __LINE__);
            // Tells IGrTextureProcessModifications to stop walking this chain; the record itself
            // is freed there.
            return false;
    }
}

// The texture's 2-D data made private for a change (asserted modifiable).
CIGrTexture2dData* PrivateData(HGrTexture texture) {
    CIGrTexture* ptr = IGrTextureLookup(texture);
    ASSERT_TEXT(IGrTextureGetType(ptr) == DDI_TEXTURE_2D,
                "IGrTextureGetType(texturePtr) == DDI_TEXTURE_2D");
    // Making the texture private may give it other data, so the data pointer is fetched only
    // afterwards.
    IGrTextureMakePrivate(ptr);
    CIGrTexture2dData* data = IGrTexture2d(ptr);
    ASSERT_TEXT(data->GetFlags() & GR_TEXTURE_ENABLE_MODIFICATION,
                "data.GetFlags() & GR_TEXTURE_ENABLE_MODIFICATION");
    return data;
}

// Runs a change without a source now when allowed, else queues it.
void Modify(CIGrTexture2dData* data, CIGrTextureMod* rec, bool budgeted) {
    if (!data->m_modHead && data->m_ready && !(budgeted && IGrTextureBudgetUsed())) {
        TexmodRun(rec->m_modType, data, nullptr, *rec);
        delete rec;
        return;
    }
    Queue(data, nullptr, rec);
}

}  // namespace

// Checked before an operation, not against its cost: with 1 left, a blit that costs 10 still runs
// and overshoots the limit by 9.
bool IGrTextureBudgetUsed() {
    return g_grTextureModSpent >= g_grTextureModLimit;
}

void IGrTextureAddCost(unsigned cost) {
    g_grTextureModSpent += cost;
}

void GrTextureLimitImmediateOps(int limited) {
    // The unlimited setting is the largest 32-bit value, which the spent count does not reach in
    // practice.
    g_grTextureModLimit = limited ? GR_TEXTURE_MOD_LIMIT : 0xFFFFFFFF;
}

void GrTextureResetImmediateOps() {
    g_grTextureModSpent = 0;
}

void IGrTexturePendingUnlink(CIGrTexture2dData* data) {
    // Also called for data that is in no list, hence the test.
    if (data->m_pendingLink.IsLinked())
        TexmodPending().Unlink(data);
}

// Copies now if the source is ready and has no changes waiting; otherwise the copy takes its place
// behind them, so it sees their result.
void IGrTextureQueueCopy(CIGrTexture2dData* target, CIGrTexture2dData* source) {
    if (!source->m_modHead && source->m_ready) {
        ProcessCopy(target, source);
        return;
    }
    auto* rec = new CIGrTextureMod;
    rec->m_modType = GR_MOD_COPY;
    Queue(target, source, rec);
}

// Runs the chain of data from its head until it is empty, the budget is spent or a record has to
// wait for its other end. With force the budget is ignored and unfinished loads are completed
// where possible.
void IGrTextureProcessModifications(CIGrTexture2dData* data, bool force) {
    CIGrTextureMod* head = data->m_modHead;
    if (!head)
        return;
    // Data that is not ready waits, except when the head is a copy into it: that copy is what
    // makes it ready.
    if (!data->m_ready && !(head->m_modType == GR_MOD_COPY && head->m_linkTarget.data == data))
        return;
    if (!force && IGrTextureBudgetUsed())
        return;
    // Running records can release the last outside reference, so data is held until the walk ends.
    data->AddRef();
    while (CIGrTextureMod* rec = data->m_modHead) {
        if (!force && IGrTextureBudgetUsed())
            break;
        CIGrTexture2dData* other =
            rec->m_linkTarget.data == data ? rec->m_linkSource.data : rec->m_linkTarget.data;
        if (other) {
            bool copyInto = rec->m_modType == GR_MOD_COPY && rec->m_linkTarget.data == other;
            // The record must head the other chain too, or an older change there would be
            // overtaken. The other end must also be ready, unless it is about to be filled by this
            // copy.
            if (other->m_modHead != rec || !(other->m_ready || copyInto)) {
                // After a load was finished the same head is looked at again, as its conditions
                // may now hold.
                if (force && other->FinishLoad())
                    continue;
                break;
            }
            // FreeRecord drops the record's own reference to the source, so the other end is held
            // until its chain has been walked.
            other->AddRef();
        }
        ASSERT_TEXT(rec->m_linkTarget.data->m_modHead == rec, "m_linkTarget.data->m_modHead == this");
        ASSERT_TEXT(!rec->m_linkSource.data || rec->m_linkSource.data->m_modHead == rec,
                    "!m_linkSource.data || (m_linkSource.data->m_modHead == this)");
        bool known = TexmodRun(rec->m_modType, rec->m_linkTarget.data, rec->m_linkSource.data, *rec);
        FreeRecord(rec);
        if (other) {
            // The other chain may have been waiting for this record alone. With a blit from S to D
            // followed by an adjustment of S, walking D runs the blit, and this call then runs the
            // adjustment.
            IGrTextureProcessModifications(other, force);
            other->Release();
        }
        if (!known)
            break;
    }
    if (!data->m_modHead)
        IGrTexturePendingUnlink(data);
    data->Release();
}

// Frees the records that no longer matter once data loses its users, newest first: those that
// change only data, and those at the tail of a target without owners. It stops at the first one
// still needed. A blit out of data followed by an adjustment loses the adjustment; in the opposite
// order both stay, as the blit needs the adjusted pixels.
void IGrTextureDropModifications(CIGrTexture2dData* data) {
    while (CIGrTextureMod* rec = data->m_modTail) {
        CIGrTexture2dData* target = rec->m_linkTarget.data;
        if (target != data && !(target->m_modTail == rec && !target->m_ownerCount))
            break;  // it still runs, and keeps this data alive meanwhile
        FreeRecord(rec);
    }
}

// Frees every record in the chain without running it, including blits that would have written to
// other textures from this data.
void IGrTextureUnlinkAllModifications(CIGrTexture2dData* data) {
    while (CIGrTextureMod* rec = data->m_modHead)
        FreeRecord(rec);
    IGrTexturePendingUnlink(data);
}

void IGrTextureProcessPending() {
    // Holds data that could not finish, so the loop moves on to the next entry. It uses the same
    // link as the pending list, so data is in one of the two lists at a time.
    TexmodPendingList aside;
    while (CIGrTexture2dData* data = TexmodPending().Head()) {
        data->AddRef();
        IGrTextureProcessModifications(data, false);
        // Data still at the head was neither finished nor moved. This is tested before Release,
        // which may destroy the data.
        if (TexmodPending().Head() == data)
            aside.InsertTail(data);  // something stayed queued
        data->Release();
        if (IGrTextureBudgetUsed())
            break;
    }
    // Taking from the tail and inserting at the head keeps the order: aside A, B and pending C
    // become A, B, C. What had to wait is tried first next time.
    while (CIGrTexture2dData* data = aside.Tail())
        TexmodPending().InsertHead(data);
}


// ---------------------------------------------------------------- public operations

void GrTextureAdjust(HGrTexture texture, float brightness, float contrast, float hue,
                     float saturation, float lightness) {
    CIGrTexture2dData* data = PrivateData(texture);
    auto* rec = new CIGrTextureMod;
    rec->m_modType = GR_MOD_ADJUST;
    // The order has to match the indices ProcessAdjust reads.
    const float values[5] = {brightness, contrast, hue, saturation, lightness};
    std::copy(values, values + 5, rec->m_values);
    Modify(data, rec, true);
}

void GrTextureUnpack(HGrTexture texture, unsigned key) {
    CIGrTexture2dData* data = PrivateData(texture);
    auto* rec = new CIGrTextureMod;
    rec->m_modType = GR_MOD_UNPACK;
    // Any nonzero key is reduced to 1; the value itself is not kept.
    rec->m_value = key ? 1 : 0;
    Modify(data, rec, true);
}

void GrTextureRemoveLevel(HGrTexture texture, int invalidate) {
    CIGrTexture2dData* data = PrivateData(texture);
    auto* rec = new CIGrTextureMod;
    rec->m_modType = GR_MOD_REMOVE_LEVEL;
    rec->m_value = invalidate ? 1 : 0;
    // Not budgeted: dropping a level adds no cost, so it runs even when the budget is spent.
    Modify(data, rec, false);
}

void IGrTextureModify(CIGrTexture* texture, const CIGrTextureMod& args) {
    // Blits and copies need a source, which Modify has no way to pass on.
    ASSERT(args.m_modType != GR_MOD_BLT && args.m_modType != GR_MOD_COPY);
    CIGrTexture2dData* data = IGrTexture2d(texture);
    IGrTextureMakePrivate(texture);
    data = IGrTexture2d(texture);
    ASSERT_TEXT(data->GetFlags() & GR_TEXTURE_ENABLE_MODIFICATION,
                "data.GetFlags() & GR_TEXTURE_ENABLE_MODIFICATION");
    auto* rec = new CIGrTextureMod(args);
    // These two go through ApplyMatrix, which charges 1. Flips and level changes charge nothing,
    // so a spent budget does not delay them.
    bool budgeted = args.m_modType == GR_MOD_CHANNEL_BRIGHTNESS ||
                    args.m_modType == GR_MOD_SCALE_CHANNELS;
    Modify(data, rec, budgeted);
}

void GrTextureBlt(HGrTexture dest, Coord2u destPos, HGrTexture source, ImgRect sourceRect,
                  unsigned sourceLevel, uint32_t bltFlags) {
    CIGrTexture* destPtr = static_cast<CIGrTexture*>(HandleGetObject(dest, GR_KEY_TEXTURE));
    CIGrTexture* sourcePtr = static_cast<CIGrTexture*>(HandleGetObject(source, GR_KEY_TEXTURE));
    ASSERT(destPtr);
    ASSERT(sourcePtr);
    ASSERT_TEXT(IGrTextureGetType(destPtr) == DDI_TEXTURE_2D &&
                    IGrTextureGetType(sourcePtr) == DDI_TEXTURE_2D,
                "IGrTextureGetType(destPtr) == DDI_TEXTURE_2D");
    // Done before the data pointers are read, since dest may get other data here. Queue relies on
    // the two ends being different data.
    IGrTextureMakePrivate(destPtr);
    CIGrTexture2dData* destData = IGrTexture2d(destPtr);
    CIGrTexture2dData* sourceData = IGrTexture2d(sourcePtr);
    ASSERT_TEXT(destData->GetFlags() & GR_TEXTURE_ENABLE_MODIFICATION,
                "destData.GetFlags() & GR_TEXTURE_ENABLE_MODIFICATION");
    auto* rec = new CIGrTextureMod;
    rec->m_modType = GR_MOD_BLT;
    rec->m_destPos = destPos;
    rec->m_sourceRect = sourceRect;
    rec->m_sourceLevel = sourceLevel;
    rec->m_bltFlags = bltFlags;
    // Both chains must be empty: an older change of the source has to show in the blit, and an
    // older change of dest must not land on top of it.
    if (!destData->m_modHead && !sourceData->m_modHead && destData->m_ready &&
        sourceData->m_ready && !IGrTextureBudgetUsed()) {
        TexmodRun(GR_MOD_BLT, destData, sourceData, *rec);
        delete rec;
        return;
    }
    Queue(destData, sourceData, rec);
}

void GrTextureBltAll(HGrTexture dest, Coord2u destPos, HGrTexture source, uint32_t bltFlags) {
    // The open-ended corner is cut to the source's level 0 and to the room in dest by ProcessBlt,
    // so the size is taken when the blit runs, not when it is queued.
    GrTextureBlt(dest, destPos, source, {0, 0, 0xFFFFFFFF, 0xFFFFFFFF}, 0, bltFlags);
}
