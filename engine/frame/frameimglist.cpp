// Image lists: equally sized images on page textures. A page holds
// (pageDims / imgDims) cells per axis; image i sits on page i / n at cell
// i mod n, row by row. Pages are made when first written and their
// materials when first asked for.
#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"

namespace {

// Passed both when the handle is created and when it is looked up, so a handle to some other kind
// of object is not taken for an image list.
constexpr uint32_t KEY_IMAGE_LIST = HANDLE_KEY('f', 'r', 'i', 'l');
constexpr unsigned LAYERS = 2;
constexpr unsigned PAGE_FLAGS = 112;
constexpr unsigned MAX_PAGE = 512;
// Pages one list may address: bounds what a bad index could allocate.
constexpr unsigned MAX_PAGES = 4096;

// One texture layer of the list. pages is indexed by page number and owns its textures; a null
// entry is a page not yet written in this layer, so two layers can have different pages.
struct ImageLayer {
    unsigned format = 0, textureOp = 0, flags = 0;
    CArray<HGrTexture> pages{64};
};

// The object behind an HFrameImageList. The image and page sizes are fixed at creation, with a
// page at least as large as an image on both axes. Materials are a cache built from the layers and
// settings, so a change to either must release them.
struct CFrameImageList : CHandleObject {
    ~CFrameImageList() override;
    unsigned m_layerCount = 1;
    ImageLayer m_layers[LAYERS];
    CArray<HGrMaterial> m_materials{64};
    FrameImageDims m_imgDims{}, m_pageDims{};
    // One past the highest index in use so far. Indices below it are valid unless they are in
    // m_free.
    unsigned m_nextIndex = 0;
    // Freed indices waiting for reuse, the latest at the end. An index must not appear here twice,
    // or two users would be given the same cell.
    CArray<unsigned> m_free{64};
    unsigned m_materialFlags = 0;
    unsigned m_sortOrder = 0;

    // Never zero for lists made here, since a page holds at least one image; CellPos relies on
    // that when it divides. Space left over at the right or bottom of a page is not used.
    unsigned CellsPerPage() const {
        return (m_pageDims.x / m_imgDims.x) * (m_pageDims.y / m_imgDims.y);
    }
    bool IndexValid(unsigned index) const;
    void CellPos(unsigned index, unsigned* page, FrameImageDims* pos) const;
    void ReleaseMaterial(unsigned page);
    HGrMaterial Material(unsigned page);
    HGrTexture PageForWrite(unsigned layer, unsigned page);
    void Write(unsigned index, unsigned flags, FramePoint offset, HGrTexture texture,
               const int srcRect[4]);
};

// Page and material arrays can hold null entries for pages skipped or never written, hence the
// safe form of close.
CFrameImageList::~CFrameImageList() {
    for (ImageLayer& layer : m_layers)
        for (HGrTexture texture : layer.pages)
            HandleCloseSafe(texture);
    for (HGrMaterial material : m_materials)
        HandleCloseSafe(material);
}

// Checks by assertion that the index was handed out and is not free at the moment. It walks the
// whole free list, so the cost grows with the number of freed images.
bool CFrameImageList::IndexValid(unsigned index) const {
    ASSERT_TEXT(index < m_nextIndex, "index < m_nextIndex");
    for (unsigned freed : m_free)
        ASSERT_TEXT(index != freed, "index != *ptr");
    return true;
}

// For example, 16 x 16 images on a 64 x 32 page make 4 columns and 2 rows, 8 cells. Index 13 is
// then on page 1 in cell 5, which is column 1 of row 1, at (16, 16).
void CFrameImageList::CellPos(unsigned index, unsigned* page, FrameImageDims* pos) const {
    unsigned n = CellsPerPage();
    unsigned cols = m_pageDims.x / m_imgDims.x;
    unsigned cell = index % n;
    *page = index / n;
    *pos = {m_imgDims.x * (cell % cols), m_imgDims.y * (cell / cols)};
    ASSERT_TEXT(pos->x < m_pageDims.x, "pos->x < m_pageDims.x");
    ASSERT_TEXT(pos->y < m_pageDims.y, "pos->y < m_pageDims.y");
}

// Drops the cached material, and the null entry makes Material build it again on the next request.
// Pages beyond the array have nothing cached.
void CFrameImageList::ReleaseMaterial(unsigned page) {
    if (page < m_materials.Count() && m_materials[page]) {
        HandleClose(m_materials[page]);
        m_materials[page] = nullptr;
    }
}

// Returns the list's own handle, building the material on first use. A caller outside the list
// must be given a duplicate, as FrameImageListGetImage does.
HGrMaterial CFrameImageList::Material(unsigned page) {
    if (page >= m_materials.Count()) {
        unsigned old = m_materials.Count();
        m_materials.SetCount(page + 1);
        // The new entries are cleared by hand, because null is what marks a material as not yet
        // made.
        for (unsigned i = old; i <= page; ++i)
            m_materials[i] = nullptr;
    }
    if (!m_materials[page]) {
        HGrTexture textures[LAYERS];
        unsigned ops[LAYERS], flags[LAYERS], count = 0;
        // Layers without this page are left out and the rest move up, so the first texture may
        // come from the second layer. count is the number of slots filled, and the slots after it
        // stay unset.
        for (unsigned layer = 0; layer < m_layerCount; ++layer) {
            const ImageLayer& l = m_layers[layer];
            if (page >= l.pages.Count() || !l.pages[page])
                continue;
            textures[count] = l.pages[page];
            ops[count] = l.textureOp;
            flags[count] = l.flags;
            ++count;
        }
        // A material needs a texture: a page never written shows an empty
        // one of its size until a write makes the page (the material holds
        // it).
        HGrTexture blank = nullptr;
        if (!count) {
            const ImageLayer& l = m_layers[0];
            blank = GrTextureCreateEmpty(l.format, {m_pageDims.x, m_pageDims.y}, 0, PAGE_FLAGS);
            textures[0] = blank;
            ops[0] = l.textureOp;
            flags[0] = l.flags;
            count = 1;
        }
        m_materials[page] = GrMaterialCreate(count, textures, ops, flags, nullptr, nullptr,
                                             m_materialFlags | 0x3E0, m_sortOrder);
        // Gives up this function's own handle to the blank texture; when a real page was found,
        // blank is still null here.
        HandleCloseSafe(blank);
    }
    return m_materials[page];
}

// Makes the page if needed and drops its material, which may have been built without this page or
// with the blank one. The array grows to the index asked for, so the caller must limit the index
// first.
HGrTexture CFrameImageList::PageForWrite(unsigned layer, unsigned page) {
    ImageLayer& l = m_layers[layer];
    if (page >= l.pages.Count()) {
        unsigned old = l.pages.Count();
        l.pages.SetCount(page + 1);
        for (unsigned i = old; i <= page; ++i)
            l.pages[i] = nullptr;
    }
    if (!l.pages[page])
        l.pages[page] = GrTextureCreateEmpty(l.format, {m_pageDims.x, m_pageDims.y}, 0, PAGE_FLAGS);
    // The material is made again with the written page.
    ReleaseMaterial(page);
    return l.pages[page];
}

// Copies part of a texture into an image's cell. srcRect is x, y, width, height, and offset moves
// the target within the cell. Bit 0 of flags blends instead of overwriting and bit 1 picks the
// layer, so 3 blends into the second one.
void CFrameImageList::Write(unsigned index, unsigned flags, FramePoint offset,
                            HGrTexture texture, const int srcRect[4]) {
    if (!IndexValid(index))
        return;
    unsigned layer = (flags >> 1) & 1;
    ASSERT_TEXT(layer < m_layerCount, "layer < LAYERS");
    unsigned page;
    FrameImageDims pos;
    CellPos(index, &page, &pos);
    // Must come before PageForWrite, which would grow the array to fit the index.
    if (page >= MAX_PAGES) {
        LogMsg(2, "Frame: image index %u is beyond the image list's pages", index);
        return;
    }
    HGrTexture target = PageForWrite(layer, page);
    const int dst[2] = {int(pos.x) + int(offset.x), int(pos.y) + int(offset.y)};
    // The copy stays inside the cell whatever the source rectangle says.
    int rect[4] = {srcRect[0], srcRect[1],
                   std::min(srcRect[2], int(m_imgDims.x) - int(offset.x)),
                   std::min(srcRect[3], int(m_imgDims.y) - int(offset.y))};
    // Besides skipping empty copies, this keeps negative values out of the unsigned casts below.
    // With an offset of 4 in a cell 16 wide, a source width of 16 is cut to 12; at an offset of 16
    // or more nothing is left.
    if (rect[2] <= 0 || rect[3] <= 0 || dst[0] < 0 || dst[1] < 0 || rect[0] < 0 || rect[1] < 0)
        return;
    // The blit takes corners, so width and height are added to the source position here.
    GrTextureBlt(target, {unsigned(dst[0]), unsigned(dst[1])}, texture,
                 {unsigned(rect[0]), unsigned(rect[1]), unsigned(rect[0] + rect[2]),
                  unsigned(rect[1] + rect[3])},
                 0, flags & 1 ? uint32_t(GR_BLT_BLEND) : 0u);
}

CFrameImageList* Lookup(HFrameImageList list) {
    auto* ptr = static_cast<CFrameImageList*>(HandleGetObject(list, KEY_IMAGE_LIST));
    ASSERT_TEXT(ptr, "imgList");
    return ptr;
}

// The smallest power of two that holds the image, up to MAX_PAGE: 20 gives 32, and 32 stays 32.
// Larger images stop at 512, which is why FrameImageListCreateEmpty checks the size first.
unsigned PageSize(unsigned image) {
    unsigned size = 1;
    while (size < image && size < MAX_PAGE)
        size <<= 1;
    return size;
}

unsigned NextPow2(unsigned v) {
    unsigned size = 1;
    while (size < v)
        size <<= 1;
    return size;
}

// Sets up the first layer and wraps the list in a handle. No textures are made here, and the
// caller has to see to it that the page is no smaller than the image.
HFrameImageList Create(unsigned format, unsigned textureOp, unsigned layerFlags,
                       FrameImageDims imgDims, FrameImageDims pageDims) {
    ASSERT_TEXT(imgDims.x, "imgDims.x");
    ASSERT_TEXT(imgDims.y, "imgDims.y");
    auto* list = new CFrameImageList;
    list->m_layers[0].format = format;
    list->m_layers[0].textureOp = textureOp;
    list->m_layers[0].flags = layerFlags | 0x180;
    list->m_imgDims = imgDims;
    list->m_pageDims = pageDims;
    return HandleCreate(list, "HFrameImageList", KEY_IMAGE_LIST);
}

}  // namespace

// Wraps an existing picture as a list: the file becomes page 0, and artDims is used as the page
// size. All imageCount images count as allocated, so with 40 of them the indices 0 to 39 are valid
// and the first new one is 40.
HFrameImageList FrameImageListCreate(unsigned format, unsigned textureOp, unsigned layerFlags,
                                     FrameImageDims imgDims, FrameImageDims artDims,
                                     const char16_t* artFilename, unsigned imageCount) {
    ASSERT_TEXT(artFilename, "artFilename");
    ASSERT_TEXT(artDims.x >= imgDims.x, "artDims.x >= imgDims.x");
    ASSERT_TEXT(artDims.y >= imgDims.y, "artDims.y >= imgDims.y");
    HFrameImageList handle = Create(format, textureOp, layerFlags, imgDims, artDims);
    CFrameImageList* list = Lookup(handle);
    list->m_layers[0].pages.Add(GrTextureCreateFromFile(artFilename, PAGE_FLAGS));
    list->m_nextIndex = imageCount;
    return handle;
}

// The last argument has no effect on the list. Pages take their size from one image and are added
// as indices are written.
HFrameImageList FrameImageListCreateEmpty(unsigned format, unsigned textureOp,
                                          unsigned layerFlags, FrameImageDims imgDims,
                                          unsigned) {
    ASSERT_TEXT(imgDims.x && imgDims.y, "imgDims");
    // A page smaller than its image would hold no cell at all.
    ASSERT_TEXT(imgDims.x <= MAX_PAGE && imgDims.y <= MAX_PAGE, "imgDims");
    return Create(format, textureOp, layerFlags, imgDims,
                  {PageSize(imgDims.x), PageSize(imgDims.y)});
}

// Adds the second layer, which starts without pages and fills up as images are written to it.
// Cached materials know just the first layer, so they are all dropped.
void FrameImageListAdd(HFrameImageList handle, unsigned format, unsigned textureOp,
                       unsigned layerFlags) {
    CFrameImageList* list = Lookup(handle);
    ASSERT_TEXT(list->m_layerCount < LAYERS, "layer < LAYERS");
    ImageLayer& layer = list->m_layers[list->m_layerCount++];
    layer.format = format;
    layer.textureOp = textureOp;
    layer.flags = layerFlags | 0x180;
    for (unsigned page = 0; page < list->m_materials.Count(); ++page)
        list->ReleaseMaterial(page);
}

// Freed indices are used again before new ones, latest first: after freeing 2 and then 5, the next
// calls return 5 and then 2. A reused cell keeps its old pixels until it is written.
unsigned FrameImageListAlloc(HFrameImageList handle) {
    CFrameImageList* list = Lookup(handle);
    if (list->m_free.Count()) {
        unsigned index = list->m_free.Top();
        list->m_free.SetCount(list->m_free.Count() - 1);
        return index;
    }
    return list->m_nextIndex++;
}

// Only the index is given back; page and material stay. Freeing an index twice trips the check in
// IndexValid.
void FrameImageListFree(HFrameImageList handle, unsigned index) {
    CFrameImageList* list = Lookup(handle);
    if (list->IndexValid(index))
        list->m_free.Add(index);
}

FramePoint FrameImageListGetDims(HFrameImageList handle) {
    CFrameImageList* list = Lookup(handle);
    return {float(list->m_imgDims.x), float(list->m_imgDims.y)};
}

HGrMaterial FrameImageListGetImage(HFrameImageList handle, unsigned index, FramePoint* texDims,
                                   FramePoint* texPos) {
    ASSERT_TEXT(texDims, "texDims");
    ASSERT_TEXT(texPos, "texPos");
    CFrameImageList* list = Lookup(handle);
    if (!list->IndexValid(index))
        return nullptr;
    unsigned page;
    FrameImageDims pos;
    list->CellPos(index, &page, &pos);
    // Stops a very high index before Material grows its array to reach that page.
    if (page >= MAX_PAGES) {
        LogMsg(2, "Frame: image index %u is beyond the image list's pages", index);
        return nullptr;
    }
    float px = float(list->m_pageDims.x), py = float(list->m_pageDims.y);
    *texDims = {float(list->m_imgDims.x) / px - 1 / px, float(list->m_imgDims.y) / py - 1 / py};
    *texPos = {float(pos.x) / px + 0.5f / px, float(pos.y) / py + 0.5f / py};
    return HandleDuplicate(list->Material(page));
}

void FrameImageListSet(HFrameImageList handle, unsigned index, FramePoint offset,
                       HGrTexture texture, const int srcRect[4], unsigned flags) {
    Lookup(handle)->Write(index, flags, offset, texture, srcRect);
}

// Fills the whole cell from a source area of one image's size that starts at texPos. Fractions of
// texPos are dropped.
void FrameImageListSetImage(HFrameImageList handle, unsigned index, HGrTexture texture,
                            FramePoint texPos, unsigned flags) {
    CFrameImageList* list = Lookup(handle);
    const int rect[4] = {int(texPos.x), int(texPos.y), int(list->m_imgDims.x),
                         int(list->m_imgDims.y)};
    list->Write(index, flags, {0, 0}, texture, rect);
}

// Reads the first layer of the source only; flags choose the layer of the target and whether to
// blend, as in Write. Both lists must have the same image size, since the rectangle is taken from
// the source list.
void FrameImageListCopy(HFrameImageList dstHandle, unsigned dstIndex, HFrameImageList srcHandle,
                        unsigned srcIndex, unsigned flags) {
    ASSERT_TEXT(dstHandle, "dstList");
    ASSERT_TEXT(srcHandle, "srcList");
    CFrameImageList* dst = Lookup(dstHandle);
    CFrameImageList* src = Lookup(srcHandle);
    ASSERT_TEXT(dst->m_imgDims.x == src->m_imgDims.x && dst->m_imgDims.y == src->m_imgDims.y,
                "m_imgDims == srcList.m_imgDims");
    if (!src->IndexValid(srcIndex))
        return;
    unsigned page;
    FrameImageDims pos;
    src->CellPos(srcIndex, &page, &pos);
    const ImageLayer& layer = src->m_layers[0];
    if (page >= layer.pages.Count() || !layer.pages[page])
        return;  // never written: nothing to copy
    const int rect[4] = {int(pos.x), int(pos.y), int(src->m_imgDims.x), int(src->m_imgDims.y)};
    dst->Write(dstIndex, flags, {0, 0}, layer.pages[page], rect);
}

// Copies one image, all its layers combined, into a new texture that the caller owns. Later writes
// to the list do not show in it.
HGrTexture FrameImageListCreateImageTexture(HFrameImageList handle, unsigned index,
                                            FramePoint* imgDims, FramePoint* imgPos) {
    ASSERT_TEXT(imgDims, "imgDims");
    ASSERT_TEXT(imgPos, "imgPos");
    CFrameImageList* list = Lookup(handle);
    if (!list->IndexValid(index))
        return nullptr;
    unsigned page;
    FrameImageDims pos;
    list->CellPos(index, &page, &pos);
    // Textures are at least 4 texels a side.
    unsigned w = NextPow2(std::max(4u, list->m_imgDims.x));
    // Each side is rounded up to a power of two: an image 20 wide gets a 32 wide texture. imgPos.x
    // is then 0.5 / 32 and imgDims.x 19 / 32, which again runs from texel centre to texel centre.
    unsigned h = NextPow2(std::max(4u, list->m_imgDims.y));
    HGrTexture texture = GrTextureCreateEmpty(GR_FORMAT_ARGB8888, {w, h}, 0, 0);
    const ImgRect rect{pos.x, pos.y, pos.x + list->m_imgDims.x, pos.y + list->m_imgDims.y};
    bool first = true;
    for (unsigned layer = 0; layer < list->m_layerCount; ++layer) {
        const ImageLayer& l = list->m_layers[layer];
        if (page >= l.pages.Count() || !l.pages[page])
            continue;
        // The first layer found overwrites what the new texture held, and later ones are blended
        // over it. That may be the second layer, if the first has no such page.
        GrTextureBlt(texture, {0, 0}, l.pages[page], rect, 0, first ? 0u : uint32_t(GR_BLT_BLEND));
        first = false;
    }
    *imgPos = {0.5f / float(w), 0.5f / float(h)};
    *imgDims = {float(list->m_imgDims.x - 1) / float(w), float(list->m_imgDims.y - 1) / float(h)};
    return texture;
}

// Both values go into a material when it is made, so the cached ones are dropped and the next
// request builds them with the new settings.
void FrameImageListSetMaterialFlags(HFrameImageList handle, unsigned materialFlags,
                                    int sortOrder) {
    CFrameImageList* list = Lookup(handle);
    list->m_materialFlags = materialFlags;
    list->m_sortOrder = sortOrder;
    for (unsigned page = 0; page < list->m_materials.Count(); ++page)
        list->ReleaseMaterial(page);
}
