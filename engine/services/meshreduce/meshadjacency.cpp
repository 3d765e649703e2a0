// Welding and the exact and welded edge tables.

#include <cmath>
#include <cstring>
#include <limits>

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

// 32-bit keys to non-negative values in one open-addressed table sized once
// for at most `capacity` keys (so at most half full); a negative value marks
// an empty slot. It answers as a node-based map would, without an
// allocation per key.
class CFlatMap {
public:
    explicit CFlatMap(unsigned capacity) {
        unsigned bits = 4;
        while ((1u << bits) < 2 * uint64_t(capacity))
            ++bits;
        m_shift = 32 - bits;
        m_mask = (1u << bits) - 1;
        m_slots.SetCount(m_mask + 1);
        for (Slot& slot : m_slots)
            slot = Slot{0, NONE};
    }
    // The value of key, or NONE.
    int32_t Find(uint32_t key) const {
        for (uint32_t i = Home(key);; i = (i + 1) & m_mask) {
            if (m_slots[i].value < 0)
                return NONE;
            if (m_slots[i].key == key)
                return m_slots[i].value;
        }
    }
    // Adds key with value unless key is there; whether it was added.
    bool Add(uint32_t key, int32_t value) {
        ASSERT(value >= 0);
        uint32_t i = Home(key);
        for (; m_slots[i].value >= 0; i = (i + 1) & m_mask) {
            if (m_slots[i].key == key)
                return false;
        }
        ASSERT(m_count < m_mask / 2 + 1);
        ++m_count;
        m_slots[i] = Slot{key, value};
        return true;
    }

private:
    struct Slot {
        uint32_t key;
        int32_t value;
    };
    uint32_t Home(uint32_t key) const { return (key * 0x9E3779B1u) >> m_shift; }

    CArray<Slot> m_slots;
    uint32_t m_mask = 0;
    unsigned m_shift = 0;
    unsigned m_count = 0;
};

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
    CFlatMap cellHead(vertexCount);  // cell key -> first record

    const float cellSize = 10 * weldTolerance;
    const float tolSq = weldTolerance * weldTolerance;
    const auto* bytes = static_cast<const uint8_t*>(vertices);
    for (unsigned v = 0; v < vertexCount; ++v) {
        CVector3 p;
        std::memcpy(&p, bytes + size_t(v) * vertexSize, sizeof p);
        const int32_t k = CellKeyOf(p, cellSize);
        int32_t found = NONE;
        for (int64_t cell = int64_t(k) - 1; cell <= int64_t(k) + 1 && found == NONE; ++cell) {
            for (int32_t r = cellHead.Find(uint32_t(int32_t(cell))); r != NONE;
                 r = records[r].nextInCell) {
                CVector3 d = records[r].position - p;
                if (MathMagnitudeSq(d) <= tolSq) {
                    found = r;
                    break;
                }
            }
        }
        if (found == NONE) {
            ASSERT(records.Count() < vertexCount);
            const int32_t head = cellHead.Find(uint32_t(k));
            found = int32_t(records.Count());
            // Appended at the chain's tail, so a cell is searched in creation order.
            records.Add(WeldRecord{k, p, NONE, NONE, 0});
            if (head == NONE) {
                cellHead.Add(uint32_t(k), found);
            } else {
                int32_t tail = head;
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
    CFlatMap weldedEdges(indexCount), exactEdges(indexCount);
    int shared = 0;
    const unsigned triCount = indexCount / 3;
    for (unsigned t = 0; t < triCount; ++t) {
        for (unsigned k = 0; k < 3; ++k) {
            const unsigned p = indices[3 * t + k], q = indices[3 * t + (k + 1) % 3];
            ASSERT(p < vertexCount && q < vertexCount);
            if (!weldedEdges.Add(PairKey(indexMap[p], indexMap[q]), int32_t(t)))
                shared = 1;
            exactEdges.Add(PairKey(p, q), int32_t(t));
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
            result->welded[3 * t + k] = weldedEdges.Find(PairKey(indexMap[q], indexMap[p]));
            *currAdj = exactEdges.Find(PairKey(q, p));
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
