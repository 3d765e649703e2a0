#include "engine/map/terrain/trnmodel.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnstitch.h"
#include "engine/map/terrain/trntables.h"

namespace trnmodel {

uint16_t s_indices[TRN_QUAD_INDICES];  // the largest list: 2048 triangles

}  // namespace trnmodel

uint16_t* TrnBoxEmitTriangles(const CTrnChunk* chunk, unsigned box, uint16_t* cursor) {
    const unsigned s = s_boxSize[box];
    const TrnTriView view = TrnBoxTriView(chunk->m_boxes.m_triMap, box);
    const unsigned finest = 2 * s * s - 2, shift = CHUNK_SIZE_LOG2 - MathHighBitPos(s);
    const TrnLatticePoint origin = s_boxOrigin[box];
    uint16_t stack[2 * 11 + 2];
    unsigned depth = 0;
    stack[depth++] = 1;
    stack[depth++] = 0;
    while (depth) {
        const unsigned n = stack[--depth];
        if (n < finest && TrnTriIsSplit(view, n)) {
            stack[depth++] = uint16_t(2 * n + 3);
            stack[depth++] = uint16_t(2 * n + 2);
            continue;
        }
        for (unsigned k = 0; k < 3; ++k) {
            const TrnLatticePoint p = s_vertexCoord[s_nodeCorners[n][k]];
            const unsigned x = origin.x + (p.x >> shift), y = origin.y + (p.y >> shift);
            *cursor++ = s_vertexIndex[TRN_LATTICE * y + x];
        }
    }
    return cursor;
}

void TrnChunkBuildIndexList(CTerrain*, CTrnChunk* chunk) {
    ASSERT_TEXT(chunk->FlagTest(CHUNK_FLAG_AWAITING_MODELING), "FlagTest(CHUNK_FLAG_AWAITING_MODELING)");
    ASSERT_TEXT(!chunk->m_indexBuffer.indices, "!m_indexBuffer.indices");
    chunk->m_flags &= ~CHUNK_FLAG_AWAITING_MODELING;
    if (chunk->FlagTest(CHUNK_FLAG_FULL_DETAIL)) {
        chunk->m_indexBuffer.count = TRN_FULL_DETAIL_VERTICES;
        return;
    }
    uint16_t leaves[1024];
    const unsigned n = TrnChainRead(&chunk->m_boxes.m_leaves, leaves, 1024);
    uint16_t* end = trnmodel::s_indices;
    for (unsigned i = 0; i < n; ++i)
        end = TrnBoxEmitTriangles(chunk, leaves[i], end);
    const unsigned count = unsigned(end - trnmodel::s_indices);
    ASSERT(count <= TRN_QUAD_INDICES);
    uint16_t largest = 0;
    for (unsigned i = 0; i < count; ++i)
        largest = trnmodel::s_indices[i] > largest ? trnmodel::s_indices[i] : largest;
    chunk->m_indexBuffer.indices = static_cast<uint16_t*>(MEMALLOC(count * sizeof(uint16_t), 0));
    std::memcpy(chunk->m_indexBuffer.indices, trnmodel::s_indices, count * sizeof(uint16_t));
    chunk->m_indexBuffer.count = count;
    chunk->m_indexBuffer.vertexCount = count ? largest + 1u : 0u;
}
