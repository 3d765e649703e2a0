// Welding and the exact and welded edge tables.

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/math.h"
#include "engine/services/meshreduce/meshreduce.h"

namespace meshadj {

constexpr int32_t NONE = -1;

// One distinct welded position and the vertices at it.
struct WeldRecord {
    int32_t cellKey;
    CVector3 position;
    int32_t nextInCell;  // the next record of the same cell key, or NONE
    int32_t firstUse;    // the head of the vertex list, or NONE
    unsigned useCount;
};

// A vertex in its weld record's list.
struct VertexUse {
    uint16_t vertex;
    int32_t next;
};

int32_t CellKeyOf(const CVector3& p, float cellSize) {
    float k = (p.x + p.y + p.z) / cellSize;
    // Truncation toward zero; far-out or broken positions share the end cells.
    if (!(k > -2.0e9f))
        return -2000000000;
    if (k > 2.0e9f)
        return 2000000000;
    return int32_t(k);
}

uint32_t PairKey(uint32_t start, uint32_t end) { return start << 16 | end; }

}  // namespace meshadj

int MeshBuildAdjacency(unsigned vertexSize, unsigned vertexCount, const void* vertices,
                       unsigned indexCount, const uint16_t* indices, float weldTolerance,
                       MeshAdjacency* result) {
    using namespace meshadj;
    ASSERT_TEXT(vertexSize >= sizeof(CVector3), "vertexSize >= sizeof(Coord3f)");
    ASSERT(indexCount % 3 == 0);
    ASSERT(vertexCount && vertices);
    ASSERT(indexCount && indices);
    ASSERT(result);
    ASSERT(vertexCount <= 0x10000);
    ASSERT(weldTolerance > 0);

    // Every record is sized up front: at most one weld record per vertex.
    CArray<WeldRecord> records;
    records.Reserve(vertexCount);
    CArray<VertexUse> useArray;
    useArray.SetCount(vertexCount);
    CArray<int32_t> indexMap;  // vertex -> its weld record
    indexMap.SetCount(vertexCount);
    std::unordered_map<int32_t, int32_t> cellHead;  // cell key -> first record
    cellHead.reserve(vertexCount);

    const float cellSize = 10 * weldTolerance;
    const float tolSq = weldTolerance * weldTolerance;
    const auto* bytes = static_cast<const uint8_t*>(vertices);
    for (unsigned v = 0; v < vertexCount; ++v) {
        CVector3 p;
        std::memcpy(&p, bytes + size_t(v) * vertexSize, sizeof p);
        const int32_t k = CellKeyOf(p, cellSize);
        int32_t found = NONE;
        for (int64_t cell = int64_t(k) - 1; cell <= int64_t(k) + 1 && found == NONE; ++cell) {
            auto it = cellHead.find(int32_t(cell));
            if (it == cellHead.end())
                continue;
            for (int32_t r = it->second; r != NONE; r = records[r].nextInCell) {
                CVector3 d = records[r].position - p;
                if (MathMagnitudeSq(d) <= tolSq) {
                    found = r;
                    break;
                }
            }
        }
        if (found == NONE) {
            ASSERT(records.Count() < vertexCount);
            auto [it, inserted] = cellHead.try_emplace(k, NONE);
            found = int32_t(records.Count());
            // Appended at the chain's tail, so a cell is searched in creation order.
            records.Add(WeldRecord{k, p, NONE, NONE, 0});
            if (inserted) {
                it->second = found;
            } else {
                int32_t tail = it->second;
                while (records[tail].nextInCell != NONE)
                    tail = records[tail].nextInCell;
                records[tail].nextInCell = found;
            }
        }
        WeldRecord& rec = records[found];
        useArray[v] = VertexUse{uint16_t(v), rec.firstUse};
        rec.firstUse = int32_t(v);
        ++rec.useCount;
        indexMap[v] = found;
    }
    ASSERT(indexMap.Count() == vertexCount);
    ASSERT(useArray.Count() == vertexCount);

    // Directed edge tables: the first triangle to use an edge keeps it.
    std::unordered_map<uint32_t, int32_t> weldedEdges, exactEdges;
    weldedEdges.reserve(indexCount);
    exactEdges.reserve(indexCount);
    int shared = 0;
    const unsigned triCount = indexCount / 3;
    for (unsigned t = 0; t < triCount; ++t) {
        for (unsigned k = 0; k < 3; ++k) {
            const unsigned p = indices[3 * t + k], q = indices[3 * t + (k + 1) % 3];
            ASSERT(p < vertexCount && q < vertexCount);
            if (!weldedEdges.try_emplace(PairKey(indexMap[p], indexMap[q]), int32_t(t)).second)
                shared = 1;
            exactEdges.try_emplace(PairKey(p, q), int32_t(t));
        }
    }

    result->exact.SetCount(indexCount);
    result->welded.SetCount(indexCount);
    int32_t* currAdj = result->exact.Ptr();
    const int32_t* termAdj = result->exact.Term();
    for (unsigned t = 0; t < triCount; ++t) {
        for (unsigned k = 0; k < 3; ++k, ++currAdj) {
            ASSERT(currAdj < termAdj);
            const unsigned p = indices[3 * t + k], q = indices[3 * t + (k + 1) % 3];
            auto w = weldedEdges.find(PairKey(indexMap[q], indexMap[p]));
            result->welded[3 * t + k] = w == weldedEdges.end() ? NONE : w->second;
            auto e = exactEdges.find(PairKey(q, p));
            *currAdj = e == exactEdges.end() ? NONE : e->second;
        }
    }

    for (const WeldRecord& rec : records) {
        // A record's size is one u16; a larger weld (every vertex of a full
        // 65536-vertex buffer at one point) is not listed.
        if (rec.useCount < 2 || rec.useCount > 0xFFFF)
            continue;
        result->groups.Add(uint16_t(rec.useCount));
        for (int32_t u = rec.firstUse; u != NONE; u = useArray[u].next)
            result->groups.Add(useArray[u].vertex);
    }
    return shared;
}
