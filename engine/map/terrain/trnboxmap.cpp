// Box map splits, lookups and leaf lists (the chains and the record's
// lifetime are the chunk manager's, trnchunk.cpp).
#include "engine/map/terrain/trnboxmap.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/math.h"
#include "base/rtl/space.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trntables.h"

// The blocks change owner without being copied: the other's count and head are zeroed so they are
// not freed twice. A chain moved onto itself would end up empty, hence the callers' checks that
// the maps differ.
void TrnChainMove(CTrnChain* chain, CTrnChain* other) {
    if (chain->m_head) {
        TrnChainFree(chain->m_allocator, chain->m_head);
        chain->m_head = 0;
        chain->m_count = 0;
    }
    // Links are block numbers in the manager's buffer, so they mean nothing under another
    // allocator.
    ASSERT_TEXT(other->m_allocator == chain->m_allocator, "rhs->m_allocator == m_allocator");
    chain->m_read = other->m_read;
    chain->m_count = other->m_count;
    chain->m_head = other->m_head;
    chain->m_cursor = other->m_cursor;
    std::memcpy(chain->m_inline, other->m_inline, sizeof chain->m_inline);
    other->m_head = 0;
    other->m_count = 0;
}

// Back to the unsplit root. The triangle bitmap and the leaf chain stay as they were.
void TrnBoxMapReset(CTrnBoxMap* map) {
    map->m_stamp = 1;
    map->m_signature = 0;
    std::memset(map->m_boxMap, 0, TRN_BOXMAP_BYTES);
    map->m_boxMap[0] = 0xFF;
}

void TrnBoxMapSplitAll(CTrnBoxMap* map) {
    // One fill covers both bitmaps, as they share a block.
    std::memset(map->m_boxMap, 0xFF, TRN_BOXMAP_BYTES + TRN_TRIMAP_BYTES);
    map->m_stamp = 1024;
    map->m_signature = 0xFFFFFFFF;
}

bool TrnBoxExists(const CTrnBoxMap* map, unsigned index) {
    // The root has no bit of its own; box i > 0 is bit i - 1 counted from byte 1.
    if (index == 0)
        return true;
    ASSERT(index < TRN_BOXES);
    return (map->m_boxMap[1 + (index - 1) / 8] >> ((index - 1) % 8) & 1) != 0;
}

bool TrnBoxIsSplit(const CTrnBoxMap* map, unsigned index) {
    // Deeper boxes have no child bits: box 342 would read byte 172, already the triangle bitmap.
    if (index >= TRN_SPLIT_BOXES)
        return false;
    // The children 4i + 1 .. 4i + 4 are bits 4i .. 4i + 3 from byte 1.
    return (map->m_boxMap[1 + index / 2] >> (4 * (index % 2)) & 0xF) != 0;
}

void TrnBoxMapSplit(CTrnBoxMap* map, unsigned index) {
    if (index != 0)
        ASSERT_TEXT(TrnBoxExists(map, index), "m_boxMap[offset] & mask");
    ASSERT_TEXT(index < (MathRaise4(CHUNK_SIZE_LOG2) - 1) / 3, "index < (MathRaise4(CHUNK_SIZE_LOG2) - 1) / 3");
    // Box 3 sets the high half of byte 2, the bits of boxes 13 .. 16.
    map->m_boxMap[1 + index / 2] |= uint8_t(0xF << (4 * (index % 2)));
    map->m_stamp += 3;
    // The signature depends on the order of splits, as the stamp is mixed in. After a reset,
    // splitting box 0 gives stamp 4 and signature 4; box 2 next gives 7 and 0x20009.
    map->m_signature += (map->m_stamp ^ index) | (index << 16);
}

unsigned TrnBoxMapFindLeaf(const CTrnBoxMap* map, unsigned a) {
    // (a - 1) >> 2 is the parent: 14 goes to 3, then 0.
    while (a != 0 && !TrnBoxExists(map, a))
        a = (a - 1) >> 2;
    return a;
}

void TrnBoxMapBuildLeaves(CTrnBoxMap* map) {
    auto* stack = static_cast<uint32_t*>(SpaceAlloc(TRN_BOXES * sizeof(uint32_t), false));
    // A fully split map has 4^5 = 1024 leaves, the most there can be.
    auto* out = static_cast<uint16_t*>(SpaceAlloc(1024 * sizeof(uint16_t), false));
    unsigned depth = 0, n = 0;
    stack[depth++] = 0;
    while (depth) {
        const uint32_t p = stack[--depth];
        if (p < TRN_SPLIT_BOXES && TrnBoxIsSplit(map, p)) {
            uint32_t child[4];
            // The tables give the drawing order: which child comes first, then its siblings in
            // turn.
            child[0] = 4 * p + 1 + s_boxFirstChild[p];
            for (unsigned k = 1; k < 4; ++k)
                child[k] = s_boxNext[child[k - 1]];
            // Pushed last to first, so that child[0] is popped next and its whole subtree is
            // listed before child[1].
            for (unsigned k = 4; k-- > 0;)
                stack[depth++] = child[k];
        } else {
            ASSERT(n < 1024);
            out[n++] = uint16_t(p);
        }
    }
    TrnChainSetValues(&map->m_leaves, out, n);
    SpaceFree(out);
    SpaceFree(stack);
}

void TrnBoxMapAssign(CTrnBoxMap* map, CTrnBoxMap* other) {
    ASSERT_TEXT(other != map, "rhs != this");
    map->m_stamp = other->m_stamp;
    // The other map keeps its bitmaps but loses its leaf list.
    TrnChainMove(&map->m_leaves, &other->m_leaves);
    std::memcpy(map->m_boxMap, other->m_boxMap, TRN_BOXMAP_BYTES + TRN_TRIMAP_BYTES);
    map->m_signature = other->m_signature;
}

void TrnBoxMapTakeLeaves(CTrnBoxMap* map, CTrnBoxMap* other) {
    ASSERT_TEXT(other != map, "rhs != this");
    TrnChainMove(&map->m_leaves, &other->m_leaves);
}
