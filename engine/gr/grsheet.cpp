// Texture sheets (see grsheet.h).
#include "engine/gr/grsheet.h"

#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"
#include "base/rtl/prop.h"
#include "engine/gr/grimage.h"

namespace {

using Node = CIGrRectangleSheet::Node;

// A render target: never filled from bits, so one level and full detail.
constexpr uint32_t SHEET_FLAGS = DDI_TEXTURE_RENDER_TARGET | GR_TEXTURE_FORCE_MIP_LEVELS |
                                 GR_TEXTURE_FULL_DETAIL;
// Pins the combined value at build time: a change to one of the flag constants stops the build
// here.
static_assert(SHEET_FLAGS == 0x10110);

// Catches a node that was overwritten or is not a node at all before its links are followed.
void CheckGuard(const Node* node) {
    ASSERT_TEXT(node->guardValue == Node::GUARD_VALUE, "node->guardValue == Node::GUARD_VALUE");
}

// A node has both children or none, since Insert creates them as a pair and Free deletes them as a
// pair.
bool IsLeaf(const Node* node) {
    return !node->child[0] && !node->child[1];
}

// Runs when a handed-out texture is released; user is the record's address, as HandOut registered
// it.
void ReleaseRect(CIGrTexture*, uintptr_t user) {
    IGrTextureSheetFreeRect(reinterpret_cast<CIGrTextureSheetRecord*>(user));
}

// Fresh level data of the sheet's texture starts transparent black rather
// than with whatever the heap held.
void ZeroLevels(uint8_t** bits, unsigned format, Coord2u dims, unsigned levels) {
    for (unsigned level = 0; level < levels; ++level)
        std::memset(bits[level], 0, size_t(ImgCalcFormatLevelSize(format, dims, level)));
}

}  // namespace

// ---------------------------------------------------------------- rectangle tree

CIGrRectangleSheet::CIGrRectangleSheet(Coord2u dims)
    : m_totalTexels(dims.x * dims.y), m_freeTexels(dims.x * dims.y) {
    // Edges are half open, so the root's x1 and y1 are the sheet's width and height; GetTexture
    // reads them back as its size.
    m_root = NewNode(nullptr, 0, 0, dims.x, dims.y);
}

CIGrRectangleSheet::~CIGrRectangleSheet() {
    FreeTree(m_root);
    m_root = nullptr;
    m_pool.Destroy();
}

Node* CIGrRectangleSheet::NewNode(Node* parent, uint32_t x0, uint32_t y0, uint32_t x1,
                                  uint32_t y1) {
    Node* node = m_pool.New();
    node->guardValue = Node::GUARD_VALUE;
    node->parent = parent;
    node->child[0] = node->child[1] = nullptr;
    node->used = false;
    node->x0 = x0, node->y0 = y0, node->x1 = x1, node->y1 = y1;
    return node;
}

void CIGrRectangleSheet::FreeTree(Node* node) {
    if (!node)
        return;
    CheckGuard(node);
    FreeTree(node->child[0]);
    FreeTree(node->child[1]);
    m_pool.Delete(node);
}

// Finds a free leaf and cuts it down to w by h, one side per call. In an empty 256x256 sheet,
// 64x32 first cuts a 256x32 row off the root, then 64x32 off that row. The next 64x32 finds the
// row by its height and takes the piece to the right. The free texel count is left to the caller.
Node* CIGrRectangleSheet::Insert(uint32_t w, uint32_t h, Node* node, bool trial) {
    ASSERT(node);
    if (node->child[0] || node->child[1]) {
        ASSERT_TEXT(node->child[1], "node->child[1]");
        // A child of exactly the height asked is tried first: rows fill up.
        unsigned first = h == node->child[0]->Height() ? 0 : 1;
        if (Node* found = Insert(w, h, node->child[first], trial))
            return found;
        return Insert(w, h, node->child[1 - first], trial);
    }
    if (node->used || node->Width() < w || node->Height() < h)
        return nullptr;
    if (node->Width() == w && node->Height() == h) {
        // A trial leaves the leaf unused, but its cuts are real and must be undone by Free.
        if (!trial)
            node->used = true;
        return node;
    }
    // A request as high as the node must be cut vertically, or the second part would be empty.
    // Otherwise a first child is cut vertically unless the width already matches, and other nodes
    // are cut into rows.
    bool vertical = h == node->Height() ||
                    (node->parent && node->parent->child[0] == node && w != node->Width());
    if (vertical) {
        node->child[0] = NewNode(node, node->x0, node->y0, node->x0 + w, node->y1);
        node->child[1] = NewNode(node, node->x0 + w, node->y0, node->x1, node->y1);
    } else {
        node->child[0] = NewNode(node, node->x0, node->y0, node->x1, node->y0 + h);
        node->child[1] = NewNode(node, node->x0, node->y0 + h, node->x1, node->y1);
    }
    // The first part now matches on the side just cut, so at most two cuts lead to an exact fit.
    return Insert(w, h, node->child[0], trial);
}

// Gives a leaf back, then climbs, merging as long as the sibling is a free leaf too. Two free
// sibling leaves therefore never stay side by side, and once everything is freed the root is one
// leaf again.
void CIGrRectangleSheet::Free(Node* node) {
    for (;;) {
        CheckGuard(node);
        ASSERT_TEXT(IsLeaf(node), "!node->child[0] && !node->child[1]");
        // Area is returned just for a used leaf. Merged parents and trial leaves are unused, so
        // climbing adds nothing twice.
        if (node->used) {
            m_freeTexels += node->Width() * node->Height();
            ASSERT_TEXT(m_freeTexels <= m_totalTexels, "m_freeTexels <= rootWidth * rootHeight");
        }
        node->used = false;
        Node* parent = node->parent;
        if (!parent)
            return;
        Node* sibling = parent->child[parent->child[0] == node ? 1 : 0];
        if (!IsLeaf(sibling) || sibling->used)
            return;
        m_pool.Delete(parent->child[0]);
        m_pool.Delete(parent->child[1]);
        parent->child[0] = parent->child[1] = nullptr;
        node = parent;
    }
}

// False is certain, true is not always: in a 256x256 sheet a 128x128 request reaches the quarter
// (16384 texels) and gets true from the free area alone, though that area may lie in pieces.
bool CIGrRectangleSheet::CanFit(Coord2u dims) {
    uint64_t area = uint64_t(dims.x) * dims.y;
    if (area > m_freeTexels)
        return false;
    // A quarter of the sheet or more is answered without a trial: such a
    // request is rare and the caller learns the truth at allocation.
    if (area >= m_totalTexels / 4)
        return true;
    // The trial cuts the tree as a real allocation would, which shows whether a single leaf can
    // hold the request.
    Node* leaf = Insert(dims.x, dims.y, m_root, true);
    if (!leaf)
        return false;
    Free(leaf);  // undoes the trial's splits
    return true;
}

// ---------------------------------------------------------------- sheets

CIGrTextureSheet::CIGrTextureSheet(Coord2u dims, unsigned format, uint32_t flags)
    : m_flags(flags), m_format(format), m_rects(dims) {}

CIGrTextureSheet::~CIGrTextureSheet() {
    if (m_texture) {
        m_texture->Release();
        m_texture = nullptr;
    }
    for (CIGrTextureSheetRecord* record : m_freeRecords)
        delete record;
    // Textures still out keep their records; their release frees them.
    while (CIGrTextureSheetRecord* record = m_records.Head()) {
        m_records.Unlink(record);
        // The null sheet tells IGrTextureSheetFreeRect to delete the record, as there is no free
        // list left to return it to; the node goes away with the tree.
        record->m_sheet = nullptr;
        record->m_node = nullptr;
    }
    m_freeRecords.Free();
}

// Creates the texture at the first call and keeps it. A cursor sheet of another size than 32x32 is
// logged and still gets an object, but one whose size, format and ready flag are not set here.
CIGrTexture* CIGrTextureSheet::GetTexture() {
    if (m_texture)
        return m_texture;
    auto* data = new CIGrTexture2dData(m_flags | GR_TEXTURE_ENABLE_MODIFICATION);
    data->m_name = u"#sheet";
    // Free never deletes the root, so these edges hold the full size whatever is allocated.
    const Coord2u dims = {m_rects.m_root->x1, m_rects.m_root->y1};
    if ((data->m_flags & GR_TEXTURE_CURSOR) && (dims.x != 32 || dims.y != 32)) {
        LogMsg(2, "Cursor dimensions must be %ux%u", 32u, 32u);
    } else {
        data->m_format = m_format;
        data->m_dims = dims;
        data->m_levels = IGrTextureLevelCount(data->m_flags, dims, 0);
        data->m_ready = true;
        data->Invalidate();
        if (data->m_modHead)
            IGrTextureProcessModifications(data, false);
    }
    m_texture = IGrTextureCreateObject(data, false);
    return m_texture;
}

// The caller receives one reference and gives it back with IGrTextureSheetDestroy or Release.
CIGrTextureSheet* IGrTextureSheetCreate(Coord2u dims, unsigned format, uint32_t flags) {
    ASSERT(format < GR_FORMATS);
    ASSERT(dims.x && dims.y);
    // Texel counts are 32 bits wide; 65536x65536 would wrap to 0 and look like a full sheet.
    ASSERT(uint64_t(dims.x) * dims.y <= UINT32_MAX);
    auto* sheet = new CIGrTextureSheet(dims, format, flags);
    sheet->AddRef();
    return sheet;
}

// Drops one reference, so a sheet that is also held by a handle lives on.
void IGrTextureSheetDestroy(CIGrTextureSheet* sheet) {
    if (sheet)
        sheet->Release();
}

namespace {

// Steps shared by both allocations: the leaf (or none) and its area taken.
Node* SheetPlace(CIGrTextureSheet* sheet, Coord2u dims, ImgRect* rect) {
    CIGrRectangleSheet& rects = sheet->m_rects;
    // A quick refusal without a walk through the tree; the product is 64 bits wide so that a huge
    // request cannot wrap and pass.
    if (uint64_t(dims.x) * dims.y > rects.m_freeTexels)
        return nullptr;
    Node* leaf = rects.Insert(dims.x, dims.y, rects.m_root, false);
    if (!leaf)
        return nullptr;
    // The counterpart of the addition in Free: Insert only marks the leaf, so the area must be
    // taken here.
    rects.m_freeTexels -= dims.x * dims.y;
    *rect = {leaf->x0, leaf->y0, leaf->x1, leaf->y1};
    return leaf;
}

// Ties a leaf to a new texture that shares the sheet texture's data. The record, reused from the
// free list if there is one, remembers sheet and leaf, and the release callback uses it to give
// the rectangle back. The caller owns the returned reference.
CIGrTexture* HandOut(CIGrTextureSheet* sheet, Node* leaf) {
    CIGrTextureSheetRecord* record;
    if (unsigned count = sheet->m_freeRecords.Count()) {
        record = sheet->m_freeRecords[count - 1];
        sheet->m_freeRecords.SetCount(count - 1);
    } else {
        record = new CIGrTextureSheetRecord;
    }
    record->m_sheet = sheet;
    record->m_node = leaf;
    sheet->m_records.InsertTail(record);
    CIGrTexture* texture = IGrTextureCreateObject(sheet->GetTexture()->m_data, false);
    IGrTextureSetReleaseCallback(texture, ReleaseRect, reinterpret_cast<uintptr_t>(record));
    return texture;
}

}  // namespace

// Reserves dataDims and copies that much from the top left of a source image of size dims. With no
// room it returns null before any pixel is touched.
CIGrTexture* IGrTextureSheetAllocBits(CIGrTextureSheet* sheet, Coord2u dataDims,
                                      const uint8_t* const* bits, unsigned format, Coord2u dims,
                                      unsigned levels, ImgRect* rect) {
    ASSERT(sheet);
    ASSERT(rect);
    ASSERT_TEXT(dataDims.x <= dims.x && dataDims.y <= dims.y,
                "dataDims.x <= dims.x && dataDims.y <= dims.y");
    // Despite its name this is true for a sheet without mip levels, which takes one level of bits.
    const bool mipLevels = sheet->m_flags & GR_TEXTURE_NO_MIPS;
    ASSERT_TEXT(!mipLevels || levels == 1, "!mipLevels || levels == 1");
    Node* leaf = SheetPlace(sheet, dataDims, rect);
    if (!leaf)
        return nullptr;
    CIGrTexture2dData* data = IGrTexture2d(sheet->GetTexture());
    ASSERT_TEXT(data->m_ready, "m_ready");
    // Noted before the allocation below sets m_bits, because the choice of update at the end
    // depends on it.
    const bool hadBits = data->m_bits;
    if (!hadBits) {
        data->m_bits = ImgAlloc(data->m_format, data->m_dims, data->m_levels, nullptr);
        ZeroLevels(data->m_bits, data->m_format, data->m_dims, data->m_levels);
    }
    unsigned passes = 0;
    ImgBltRect(data->m_bits, nullptr, data->m_format, {rect->x0, rect->y0}, data->m_dims, nullptr,
               bits, nullptr, format, {0, 0, dataDims.x, dataDims.y}, dims, nullptr,
               std::min(data->m_levels, levels), 0, &passes);
    if (passes > 1)
        GrPerfWarnSlowBlit(__FILE__, __LINE__, u"ProcessBlt()", data->m_format, format, 0);
    // Later copies mark just their own rectangle as changed; the first one invalidates the whole
    // texture, whose cleared texels are new as well.
    if (hadBits)
        data->MarkDirty(rect->x0, rect->y0, rect->x0 + dataDims.x, rect->y0 + dataDims.y);
    else
        data->Invalidate();
    return HandOut(sheet, leaf);
}

void IGrTextureSheetFreeRect(CIGrTextureSheetRecord* record) {
    // The record leaves the sheet's list of textures in use first, since it is about to be
    // recycled or deleted.
    record->m_link.Unlink();
    if (CIGrTextureSheet* sheet = record->m_sheet) {
        sheet->m_rects.Free(record->m_node);
        record->m_node = nullptr;
        sheet->m_freeRecords.Add(record);
    } else {
        delete record;
    }
}

CIGrTextureSheet* IGrTextureSheetLookup(HGrTextureSheet sheet) {
    auto* ptr = static_cast<CIGrTextureSheet*>(HandleGetObject(sheet, GR_KEY_TEXTURE_SHEET));
    ASSERT_TEXT(ptr, "ptr");
    return ptr;
}

// ---------------------------------------------------------------- handles

HGrTextureSheet GrTextureSheetCreate(Coord2u dims) {
    ASSERT(PropIsInteractive());
    CIGrTextureSheet* sheet = IGrTextureSheetCreate(dims, GR_FORMAT_ARGB8888, SHEET_FLAGS);
    HGrTextureSheet handle = HandleCreate(sheet, "HGrTextureSheet", GR_KEY_TEXTURE_SHEET);
    // Drops the creation reference, so the handle is what keeps the sheet alive.
    sheet->Release();
    return handle;
}

bool GrTextureSheetCanFit(HGrTextureSheet sheet, Coord2u dims) {
    return IGrTextureSheetLookup(sheet)->m_rects.CanFit(dims);
}

// Reserves a rectangle without filling it. Null means no leaf fits, which can happen with enough
// free texels if they are scattered.
HGrTexture GrTextureSheetAlloc(HGrTextureSheet sheet, Coord2u dims, ImgRect* rect) {
    CIGrTextureSheet* ptr = IGrTextureSheetLookup(sheet);
    ASSERT_TEXT(ptr, "p");
    ASSERT(rect);
    Node* leaf = SheetPlace(ptr, dims, rect);
    if (!leaf)
        return nullptr;
    ptr->GetTexture();
    CIGrTexture* texture = HandOut(ptr, leaf);
    HGrTexture handle = HandleCreate(texture, "HGrTexture", GR_KEY_TEXTURE);
    // The handle holds its own reference, so the one from HandOut is given up; otherwise the
    // rectangle would never return to the sheet.
    texture->Release();
    return handle;
}

// No Release follows here, unlike in GrTextureSheetAlloc: the creation reference belongs to the
// sheet, which drops it in its destructor.
HGrTexture GrTextureSheetGetTexture(HGrTextureSheet sheet) {
    CIGrTexture* texture = IGrTextureSheetLookup(sheet)->GetTexture();
    return HandleCreate(texture, "HGrTexture", GR_KEY_TEXTURE);
}

// True once every texel is taken; false does not promise that a given size still fits.
bool GrTextureSheetIsFull(HGrTextureSheet sheet) {
    return !IGrTextureSheetLookup(sheet)->m_rects.m_freeTexels;
}
