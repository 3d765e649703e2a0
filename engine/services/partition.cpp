// The spatial partition (see partition.h).
//
// Cell indexes of a world rectangle: the rectangle is clipped to the area,
// then x0 = floor((clip.x0 - area.x0) / size), y0 = floor((area.y1 - clip.y1)
// / size), x1 = ceil((clip.x1 - area.x0) / size), y1 = ceil((area.y1 -
// clip.y0) / size): rows count down from the top edge. x0 and y0 stay below
// the cell counts and x1, y1 at most at them, so a rectangle in the strip
// that a rounded-down area leaves beyond its last whole cell is filed in the
// last column or row instead of past the grid.
#include "engine/services/partition.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

// The all-zero rectangle of an unfiled entry counts as empty here, which is how Insert tells a
// first filing from a move.
bool IsEmpty(const CPartitionRect& r) {
    return r.x0 >= r.x1 || r.y0 >= r.y1;
}

bool Overlap(const CPartitionRect& a, const CPartitionRect& b, CPartitionRect* out) {
    MathRectIntersect(out, a, b);
    return !IsEmpty(*out);
}

CPartitionRect Stored(const IPartition::Entry* entry) {
    return {entry->rect[0], entry->rect[1], entry->rect[2], entry->rect[3]};
}

// x0 goes in the lowest byte and y1 in the highest, so the rectangle 0, 0, 2, 2 packs to
// 0x02020000.
uint32_t Packed(const IPartition::Entry* entry) {
    return uint32_t(entry->rect[0]) | uint32_t(entry->rect[1]) << 8 |
           uint32_t(entry->rect[2]) << 16 | uint32_t(entry->rect[3]) << 24;
}

// Calls f on the strips of a that lie outside the overlap i (which lies
// inside a): the rows above and below it across a's width, then the parts
// of its rows left and right of it.
template <class F>
void ForEachStrip(const CPartitionRect& a, const CPartitionRect& i, F f) {
    // The rows above and below take the corners, and the side strips keep to the overlap's rows,
    // so no cell is handed to f twice. AddTags relies on that, as it would link a second tag for a
    // repeated cell.
    if (a.y0 < i.y0)
        f(CPartitionRect{a.x0, a.y0, a.x1, i.y0});
    if (i.y1 < a.y1)
        f(CPartitionRect{a.x0, i.y1, a.x1, a.y1});
    if (a.x0 < i.x0)
        f(CPartitionRect{a.x0, i.y0, i.x0, i.y1});
    if (i.x1 < a.x1)
        f(CPartitionRect{i.x1, i.y0, a.x1, i.y1});
}

}  // namespace

// dest is raw storage, so a cell is constructed there before anything is assigned. The tags must
// be out of source before its destructor runs.
void IPartition::Cell::ArrayRelocate(Cell* dest, Cell* source) {
    ::new (static_cast<void*>(dest)) Cell();
    dest->rect = source->rect;
    if (!source->tags.IsEmpty())
        dest->tags.Splice(&source->tags, nullptr, nullptr, LIST_LINK_BEFORE, nullptr);
    source->~Cell();
}

// Entries of filed objects are not touched here; Reset is the call that unfiles them. The tag
// offset, level and visible radius keep their values.
void IPartition::Init() {
    m_created = 0;
    m_dims[0] = m_dims[1] = 0;
    m_valid = {0, 0, 0, 0};
    m_cells.Free();
    m_tagPool.Destroy();
    m_results.Free();
    m_results.SetChunk(64);
}

void IPartition::Create(const CRect& area, unsigned chunkTilesXy) {
    ASSERT(MathIsPow2(chunkTilesXy));
    ASSERT(chunkTilesXy >= MAP_VIS_TILES_PER_BIT_XY);
    ASSERT(chunkTilesXy < (1 << (MAP_VIS_TILES_PER_BIT_XY_LOG2 + MAP_VIS_MIP_LEVELS)));
    const float size = float(chunkTilesXy) * PARTITION_TILE_SIZE;
    // Tags of an earlier grid must go first: a kept cell index would stand for another column and
    // row under the new dimensions. This reaches into the filed objects, so they must still be
    // alive.
    if (m_created)
        Clear();
    else
        m_created = 1;
    m_area = area;
    m_inverseCellSize = 1.0f / size;
    // Rounding can drop part of the area: 1000 units at 192 a cell give 5.2, so 5 columns covering
    // 960 units.
    m_dims[0] = MathRoundToUnsigned((area.x1 - area.x0) * m_inverseCellSize);
    m_dims[1] = MathRoundToUnsigned((area.y1 - area.y0) * m_inverseCellSize);
    // An entry keeps its bounds in bytes, and the exclusive bound can equal the cell count, so 255
    // is the largest count that fits.
    ASSERT_TEXT(m_dims[0] < 256, "m_dims.x < 256");
    ASSERT_TEXT(m_dims[1] < 256, "m_dims.y < 256");
    m_valid = {0, 0, int(m_dims[0]), int(m_dims[1])};
    // A cell of 16 tiles gives 4 - 1 = level 3, and one of 2 tiles gives level 0.
    m_level = MathHighBitPos(chunkTilesXy) - MathHighBitPos(MAP_VIS_TILES_PER_BIT_XY);
    const unsigned count = m_dims[0] * m_dims[1];
    SetCellCount(count, count);
    float y = area.y1;
    for (unsigned row = 0; row < m_dims[1]; ++row) {
        const float top = y;
        y -= size;
        float x = area.x0;
        for (unsigned column = 0; column < m_dims[0]; ++column) {
            const float left = x;
            x += size;
            CellAt(column, row).rect = {left, y, x, top};
        }
    }
}

// In an area 1920 wide and 3840 high with cells of 192, x 100..300 gives floor(0.52) = 0 and
// ceil(1.56) = 2, and y 3500..3800 gives rows floor(0.2) = 0 to ceil(1.77) = 2. When the result is
// false, out is left unwritten.
bool IPartition::CellRect(CPartitionRect* out, const CRect& world) const {
    CRect clip;
    MathRectIntersect(&clip, world, m_area);
    // An area narrower than half a cell rounds to a count of 0, and the clamps below would then
    // wrap at m_dims - 1.
    if (MathRectIsEmpty(clip) || !m_dims[0] || !m_dims[1])
        return false;
    const float inv = m_inverseCellSize;
    unsigned x0 = MathFloorToUnsigned((clip.x0 - m_area.x0) * inv);
    unsigned y0 = MathFloorToUnsigned((m_area.y1 - clip.y1) * inv);
    unsigned x1 = MathCeilToUnsigned((clip.x1 - m_area.x0) * inv);
    unsigned y1 = MathCeilToUnsigned((m_area.y1 - clip.y0) * inv);
    // With 5 columns over 1000 units, x 970..990 computes as 5..6 and is clamped to 4..5.
    x0 = x0 < m_dims[0] ? x0 : m_dims[0] - 1;
    y0 = y0 < m_dims[1] ? y0 : m_dims[1] - 1;
    x1 = x1 < m_dims[0] ? x1 : m_dims[0];
    y1 = y1 < m_dims[1] ? y1 : m_dims[1];
    *out = {int(x0), int(y0), int(x1), int(y1)};
    return true;
}

void IPartition::GetCellRect(CPartitionRect* out, const CRect& world) const {
    if (!CellRect(out, world))
        *out = {0, 0, 0, 0};
}

// The stored rectangle decides how much work a move takes. The owner words survive a move that
// keeps at least one cell, but a move to entirely different cells empties the tag list on the way
// and so resets them to -1.
uint32_t IPartition::Insert(void* object, const CRect& world) {
    ASSERT(m_created);
    CPartitionRect n;
    if (!CellRect(&n, world)) {
        Remove(object);
        return 0;
    }
    Entry* entry = EntryOf(object);
    const CPartitionRect o = Stored(entry);
    if (o.x0 == n.x0 && o.y0 == n.y0 && o.x1 == n.x1 && o.y1 == n.y1)
        return Packed(entry);
    CPartitionRect overlap;
    if (!IsEmpty(o) && Overlap(o, n, &overlap)) {
        // Moving from 0, 0, 2, 1 to 1, 0, 3, 2 overlaps in 1, 0, 2, 1: cell (0, 0) loses its tag,
        // then row 1 of columns 1 and 2 and cell (2, 0) gain one. The overlap's tags keep the
        // entry's list non-empty, so it is not unfiled midway.
        ForEachStrip(o, overlap, [&](const CPartitionRect& s) { RemoveTagsInRect(entry, s); });
        ForEachStrip(n, overlap, [&](const CPartitionRect& s) { AddTags(object, entry, s); });
    } else {
        if (!IsEmpty(o))
            RemoveTagsInRect(entry, o);
        AddTags(object, entry, n);
    }
    // This has to follow the tag changes, because removing an entry's last tag zeroes its
    // rectangle.
    entry->rect[0] = uint8_t(n.x0);
    entry->rect[1] = uint8_t(n.y0);
    entry->rect[2] = uint8_t(n.x1);
    entry->rect[3] = uint8_t(n.y1);
    return Packed(entry);
}

// The circle is filed by its bounding square, so it may be listed in corner cells that it does not
// reach itself.
uint32_t IPartition::InsertCircle(void* object, float x, float y, float radius) {
    return Insert(object, CRect{x - radius, y - radius, x + radius, y + radius});
}

// Only the entry's bytes and words are reset; deleting the tags is left to the callers.
void IPartition::Unfile(Entry* entry) {
    entry->rect[0] = entry->rect[1] = entry->rect[2] = entry->rect[3] = 0;
    entry->owner[0] = entry->owner[1] = -1;
}

void IPartition::Remove(void* object) {
    ASSERT(m_created);
    Entry* entry = EntryOf(object);
    while (Tag* tag = entry->tags.Head())
        m_tagPool.Delete(tag);  // a tag's links leave both lists as it goes
    Unfile(entry);
}

// Any rectangle may be passed, as it is clipped to the grid first. The results point into m_cells,
// so they hold only until that storage moves or is freed.
void IPartition::Query(const CPartitionRect& cells) {
    ASSERT(m_created);
    CPartitionRect r;
    MathRectIntersect(&r, cells, m_valid);
    m_results.Clear();
    m_resultFlags.Clear();
    for (int row = r.y0; row < r.y1; ++row)
        for (int column = r.x0; column < r.x1; ++column) {
            Cell& cell = CellAt(unsigned(column), unsigned(row));
            if (!cell.tags.IsEmpty())
                m_results.Add(&cell);
        }
}

void IPartition::QueryVisible(const CVector3& eye, const uint32_t* viewBits, const uint32_t* reflectionBits) {
    ASSERT_TEXT(m_created, "this->IsCreated()");
    m_results.Clear();
    m_resultFlags.Clear();
    // The far edges are pulled in by one unit so the eye lands in a tile of the area: x = 1920
    // would give tile 20 of 0..19, while 1919 gives 19. Rows count down from the top, so for y it
    // is the bottom edge that moves.
    const float x = std::fmax(m_area.x0, std::fmin(eye.x, m_area.x1 - 1.0f));
    const float y = std::fmax(m_area.y0 + 1.0f, std::fmin(eye.y, m_area.y1));
    const int tileX = MathFloorToInt((x - m_area.x0) / PARTITION_TILE_SIZE);
    const int tileY = MathFloorToInt((m_area.y1 - y) / PARTITION_TILE_SIZE);
    const unsigned shift = m_level + MAP_VIS_TILES_PER_BIT_XY_LOG2;
    const int cx = tileX >> shift, cy = tileY >> shift;
    const int r = int(m_visibleRadius);
    // The range is half-open, so it reaches r cells before the eye's cell but r - 1 past it:
    // radius 1 around column 5 covers columns 4 and 5.
    const int x0 = std::max(cx - r, 0), x1 = std::min(cx + r, int(m_dims[0]));
    const int y0 = std::max(cy - r, 0), y1 = std::min(cy + r, int(m_dims[1]));
    if (x0 >= x1 || y0 >= y1)
        return;
    // The grid's window around the same eye, in cells of this level.
    const int originX = (tileX / MAP_VIS_CHUNK_TILES - MAP_VIS_WINDOW_CHUNKS_BEFORE) * MAP_VIS_CHUNK_TILES;
    const int originY = (tileY / MAP_VIS_CHUNK_TILES - MAP_VIS_WINDOW_CHUNKS_BEFORE) * MAP_VIS_CHUNK_TILES;
    // The origin is negative near the area's left or top edge. An eye in chunk 0 at level 3 gives
    // -384 >> 4 = -24, so column 0 reads bit 24. Origins are multiples of 32 tiles, the largest
    // cell, so the shift loses nothing.
    const int bitX = originX >> shift, bitY = originY >> shift;
    // Level 3 has 400 >> 3 = 50 bits a row, padded to 2 words. Each bit array must therefore hold
    // bitsPerRow * rowWords words.
    const int bitsPerRow = int(MAP_VIS_WINDOW_BLOCKS >> m_level);
    const int rowWords = (bitsPerRow + 31) / 32;
    for (int row = y0; row < y1; ++row) {
        const int by = row - bitY;
        if (by < 0 || by >= bitsPerRow)
            continue;
        for (int column = x0; column < x1; ++column) {
            const int bx = column - bitX;
            if (bx < 0 || bx >= bitsPerRow)
                continue;
            Cell& cell = CellAt(unsigned(column), unsigned(row));
            if (cell.tags.IsEmpty())
                continue;
            const unsigned word = unsigned(by * rowWords + bx / 32), bit = unsigned(bx % 32);
            const uint32_t flags = ((viewBits[word] >> bit & 1) ? uint32_t(PARTITION_VISIBLE_VIEW) : 0u) |
                                   ((reflectionBits[word] >> bit & 1) ? uint32_t(PARTITION_VISIBLE_REFLECTION) : 0u);
            if (!flags)
                continue;
            // Both lists grow together, so a flag's index matches its cell's.
            m_results.Add(&cell);
            m_resultFlags.Add(flags);
        }
    }
}

void IPartition::Clear() {
    if (!m_created)
        return;
    for (Cell& cell : m_cells)
        while (Tag* tag = cell.tags.Head()) {
            // The object is read from the tag, so this comes before the tag is deleted. An object
            // in several cells is unfiled once per tag, with the same outcome.
            Unfile(EntryOf(tag->object));
            m_tagPool.Delete(tag);
        }
}

void IPartition::Reset() {
    // The cells are emptied before the pool goes, so no list is left
    // linking a freed tag.
    for (unsigned i = m_cells.Count(); i-- > 0;)
        while (Tag* tag = m_cells[i].tags.Head()) {
            Unfile(EntryOf(tag->object));
            m_tagPool.Delete(tag);
        }
    m_results.Free();
    m_tagPool.Destroy();
    m_cells.Free();
    m_created = 0;
    m_dims[0] = m_dims[1] = 0;
    m_valid = {0, 0, 0, 0};
}

void IPartition::Collect(CArray<void*>* out) {
    // A fresh stamp per call lets a second Collect list the same objects again. Owners that use
    // Collect must leave the first owner word to it.
    const int32_t stamp = int32_t(++m_queryStamp);
    for (Cell* cell : m_results)
        for (Tag* tag : cell->tags) {
            Entry* entry = EntryOf(tag->object);
            if (entry->owner[0] == stamp)
                continue;
            entry->owner[0] = stamp;
            out->Add(tag->object);
        }
}

// Neither existing tags nor grid bounds are checked: the caller passes cells inside the grid that
// the object is not yet in, and stores the new rectangle itself.
void IPartition::AddTags(void* object, Entry* entry, const CPartitionRect& cells) {
    for (int row = cells.y0; row < cells.y1; ++row)
        for (int column = cells.x0; column < cells.x1; ++column) {
            Tag* tag = m_tagPool.New();
            tag->object = object;
            tag->column = uint8_t(column);
            tag->row = uint8_t(row);
            entry->tags.InsertTail(tag);
            CellAt(unsigned(column), unsigned(row)).tags.InsertTail(tag);
        }
}

void IPartition::RemoveTagsInRect(Entry* entry, const CPartitionRect& cells) {
    for (Tag* tag : entry->tags)
        if (tag->column >= cells.x0 && tag->column < cells.x1 && tag->row >= cells.y0 &&
            tag->row < cells.y1)
            m_tagPool.Delete(tag);
    // While tags remain, the stored rectangle is left as it was, and Insert overwrites it
    // afterwards.
    if (entry->tags.IsEmpty())
        Unfile(entry);
}

void IPartition::SetCellCount(unsigned capacity, unsigned count) {
    // Cells beyond count leave their tags (which stay with their objects
    // until those move or leave); moved cells keep theirs.
    m_cells.SetAlloc(capacity, count);
}

void PartitionRectToVisWindow(const CPartitionRect& cells, int originX, int originY,
                              unsigned level, CPartitionRect* out) {
    ASSERT(level < MAP_VIS_MIP_LEVELS);
    // The shift is log2 of the cells in a 32-tile chunk: at level 2 a cell is 8 tiles, so s = 2
    // and m = 3.
    const int s = 4 - int(level);
    const int m = (1 << s) - 1;
    // The origin counts chunks. Cell 5 at level 2 with origin 0 is cell 1 of chunk 1, giving 1 +
    // (1 - 0 + 12) * 4 = 53.
    const int x0 = (cells.x0 & m) + (((cells.x0 >> s) - originX + 12) * (1 << s));
    const int y0 = (cells.y0 & m) + (((cells.y0 >> s) - originY + 12) * (1 << s));
    out->x0 = x0 > 0 ? x0 : 0;
    out->y0 = y0 > 0 ? y0 : 0;
    // The size is kept when the start is clamped: cells 5..9 at level 4 with origin 20 start at
    // -3, and become 0..4. The far end is not limited to the window.
    out->x1 = cells.x1 + out->x0 - cells.x0;
    out->y1 = cells.y1 + out->y0 - cells.y0;
}
