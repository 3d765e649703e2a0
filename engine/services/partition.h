// The spatial partition: an owner's objects filed into a 2-D grid of square
// cells laid over a map area, so the owner finds the objects near a
// rectangle without scanning them all.
//
// Cells. A cell is chunkTilesXy map tiles of 96 units on a side (2 to 32
// tiles, a power of two); the grid has fewer than 256 cells on a side,
// stored row by row with row 0 at the top (the area's largest y). Column i
// covers x from area.x0 + i size, row j covers y down from area.y1 - j size.
// Cell rectangles are half-open: columns x0 <= i < x1, rows y0 <= j < y1.
//
// Tags. The partition never owns the objects: each object embeds an Entry
// at m_tagOffset bytes (the owner sets the offset after Init), and the
// partition links one Tag per object per covered cell into both the cell's
// list and the entry's list. The entry also keeps the object's cell
// rectangle in four bytes (all 0 while it is not filed) and two words for
// the owner, which become -1 whenever the object leaves the partition.
// Tags come from the partition's pool; after Create nothing else allocates
// except the query result list's growth.
//
// Moving. Insert compares the new cell rectangle with the stored one: the
// same rectangle costs nothing, an overlapping one removes and adds only
// the strips that differ (the tags of the overlap stay where they are in
// their cell lists), any other clears the object's tags and files it anew.
// An area that is not a whole number of cells rounds its cell counts to the
// nearest whole number; cell indexes are kept inside the grid, so the edge
// of such an area is filed in the last column or row.
//
// Queries list every non-empty cell of a cell rectangle, row by row from
// the top and left to right; an object covering several cells is listed once
// per cell.
//
// A partition belongs to its owner's thread and takes no lock. Before
// deleting a partition its owner empties it (Clear): the objects must still
// be alive then.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/blockpool.h"
#include "base/rtl/list.h"
#include "base/rtl/math.h"

// The map's visibility grid: a visibility bit covers 2 x 2 tiles, over five
// mip levels, so a partition cell is 2 to 32 tiles wide.
inline constexpr unsigned MAP_VIS_TILES_PER_BIT_XY = 2;
inline constexpr unsigned MAP_VIS_TILES_PER_BIT_XY_LOG2 = 1;
inline constexpr unsigned MAP_VIS_MIP_LEVELS = 5;
inline constexpr float PARTITION_TILE_SIZE = 96.0f;  // world units a map tile

// A rectangle of cells (half-open).
struct CPartitionRect {
    int x0, y0, x1, y1;
};

class IPartition {
public:
    struct Tag {
        void* object;
        uint8_t column;
        uint8_t row;
        CListLink objectLink;  // in the object's entry
        CListLink cellLink;    // in the cell
    };
    using TagList = CListDecl<Tag, &Tag::cellLink>;
    using ObjectTagList = CListDecl<Tag, &Tag::objectLink>;

    // Embedded in every owner object at the tag offset.
    struct Entry {
        ObjectTagList tags;
        uint8_t rect[4] = {};      // cell rectangle x0, y0, x1, y1; 0 when not filed
        int32_t owner[2] = {0, 0};  // the owner's; -1 when the object leaves
    };

    struct Cell {
        static constexpr ArrayElemKind ARRAY_ELEM_KIND = ARRAY_ELEM_LIST;
        // Moving storage carries the tags over into the new cell's list.
        static void ArrayRelocate(Cell* dest, Cell* source);
        TagList tags;
        CRect rect{};  // the cell's world rectangle
    };

    IPartition() { Init(); }
    IPartition(const IPartition&) = delete;
    IPartition& operator=(const IPartition&) = delete;

    // Not created, no cells, empty pool and result list.
    void Init();
    void Create(const CRect& area, unsigned chunkTilesXy);
    // The cells the world rectangle touches, clipped to the area; all 0 when
    // nothing is left of it.
    void GetCellRect(CPartitionRect* out, const CRect& world) const;
    // Files or moves the object; non-zero (its cell rectangle's four bytes as
    // one word) while it is filed, 0 when it ends up unfiled.
    uint32_t Insert(void* object, const CRect& world);
    uint32_t InsertCircle(void* object, float x, float y, float radius);
    void Remove(void* object);
    // Fills the result list with the non-empty cells of the rectangle.
    void Query(const CPartitionRect& cells);
    // Fills the result list with the non-empty cells within m_visibleRadius
    // cells of the eye whose bit is set in either visibility array of the
    // cells' level (the map's visibility grid: a window of 400 >> level
    // bits a side, rows of whole words, beginning 12 chunks before the
    // eye's chunk); each result's flags (ResultFlags) say which.
    void QueryVisible(const CVector3& eye, const uint32_t* viewBits, const uint32_t* reflectionBits);
    void Clear();
    // Empties every cell and drops the grid, the tags and the results: the
    // partition is as after Init. Owners call it before deleting it.
    void Reset();
    // Appends to out every object filed in the cells of the last Query, each
    // once however many cells it covers: an object is skipped when the first
    // owner word of its entry already holds this query's stamp.
    void Collect(CArray<void*>* out);
    void AddTags(void* object, Entry* entry, const CPartitionRect& cells);
    void RemoveTagsInRect(Entry* entry, const CPartitionRect& cells);
    void SetCellCount(unsigned capacity, unsigned count);

    Entry* EntryOf(void* object) const {
        return reinterpret_cast<Entry*>(static_cast<uint8_t*>(object) + m_tagOffset);
    }
    Cell& CellAt(unsigned column, unsigned row) { return m_cells[row * m_dims[0] + column]; }
    const CArray<Cell*>& Results() const { return m_results; }
    // Beside Results after QueryVisible: PARTITION_VISIBLE_* of each cell.
    const CArray<uint32_t>& ResultFlags() const { return m_resultFlags; }

    uint32_t m_created = 0;
    uint32_t m_dims[2] = {0, 0};  // cells across and down
    float m_inverseCellSize = 0;
    CPartitionRect m_valid{};  // 0, 0, m_dims
    CRect m_area{};
    // The pool goes after the cells, whose lists still link its tags.
    CTypedPool<Tag> m_tagPool;
    CArray<Cell> m_cells;
    unsigned m_tagOffset = 0;
    CArray<Cell*> m_results{64};
    uint32_t m_queryStamp = 0;  // Collect's stamp, one more per call
    uint32_t m_level = 0;       // visibility level of a cell: log2 of its tiles, less 1
    uint32_t m_visibleRadius = 256;  // cells around the eye QueryVisible looks at
    CArray<uint32_t> m_resultFlags{64};

private:
    void Unfile(Entry* entry);
    // The cell rectangle of the world rectangle; false when it is empty.
    bool CellRect(CPartitionRect* out, const CRect& world) const;
};

enum : uint32_t {
    PARTITION_VISIBLE_VIEW = 0x1,        // set in the main view's bits
    PARTITION_VISIBLE_REFLECTION = 0x2,  // set in the reflection's bits
};
// The visibility grid's window: 400 blocks of 2 tiles a side, starting 12
// chunks of 32 tiles before the eye's chunk.
inline constexpr unsigned MAP_VIS_WINDOW_BLOCKS = 400;
inline constexpr int MAP_VIS_WINDOW_CHUNKS_BEFORE = 12;
inline constexpr int MAP_VIS_CHUNK_TILES = 32;

// The bit-window rectangle of a cell rectangle at a visibility level, for
// users that map partition cells onto a window of bits per level.
void PartitionRectToVisWindow(const CPartitionRect& cells, int originX, int originY,
                              unsigned level, CPartitionRect* out);
