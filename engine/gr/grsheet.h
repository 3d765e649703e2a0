// Texture sheets: one large texture whose area is handed out in rectangles,
// each rectangle returned as a texture object of its own on the sheet's
// texture data. Destroying that texture object gives the rectangle back.
//
// The packing is a binary tree of rectangles: a leaf is free or used; a
// placement splits a free leaf until one child fits exactly, and freeing a
// leaf merges it with its sibling while both are free leaves, up the tree.
// Nodes carry a guard word so that a corrupt tree is caught when it is
// walked.
//
// A sheet may be destroyed while textures on it live on: they keep the
// sheet's data (and stay drawable), and their release frees only their own
// allocation record.
#pragma once

#include <cstdint>

#include "base/rtl/blockpool.h"
#include "engine/gr/grtex.h"

class CIGrRectangleSheet {
public:
    struct Node {
        static constexpr uint32_t GUARD_VALUE = 0xC4EE1C4E;
        uint32_t guardValue;
        Node* parent;
        Node* child[2];
        bool used;
        uint32_t x0, y0, x1, y1;  // x1 and y1 exclusive
        uint32_t Width() const { return x1 - x0; }
        uint32_t Height() const { return y1 - y0; }
    };

    explicit CIGrRectangleSheet(Coord2u dims);
    ~CIGrRectangleSheet();
    CIGrRectangleSheet(const CIGrRectangleSheet&) = delete;
    CIGrRectangleSheet& operator=(const CIGrRectangleSheet&) = delete;

    // The leaf that takes w x h, or none; a trial placement marks nothing
    // used (its splits stay until the leaf is freed).
    Node* Insert(uint32_t w, uint32_t h, Node* node, bool trial);
    // Marks a leaf free and merges free siblings up the tree.
    void Free(Node* node);
    bool CanFit(Coord2u dims);

    uint32_t m_totalTexels;
    uint32_t m_freeTexels;
    Node* m_root;

private:
    Node* NewNode(Node* parent, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);
    void FreeTree(Node* node);
    CTypedPool<Node> m_pool;
};

class CIGrTextureSheet;

// An allocated rectangle; the user value of its texture's release callback.
struct CIGrTextureSheetRecord {
    CListLink m_link;
    CIGrRectangleSheet::Node* m_node = nullptr;
    CIGrTextureSheet* m_sheet = nullptr;  // none once the sheet is gone
};

class CIGrTextureSheet : public CHandleObject {
public:
    CIGrTextureSheet(Coord2u dims, unsigned format, uint32_t flags);
    ~CIGrTextureSheet() override;

    // The sheet's texture object, made on first need.
    CIGrTexture* GetTexture();

    CListDecl<CIGrTextureSheetRecord, &CIGrTextureSheetRecord::m_link> m_records;
    uint32_t m_flags;
    unsigned m_format;
    CIGrRectangleSheet m_rects;
    CArray<CIGrTextureSheetRecord*> m_freeRecords{64};
    CIGrTexture* m_texture = nullptr;
};

inline constexpr uint32_t GR_KEY_TEXTURE_SHEET = HANDLE_KEY('g', 'r', 't', 's');

// For the fonts: a sheet without a handle (one reference; destroy it with
// IGrTextureSheetDestroy).
CIGrTextureSheet* IGrTextureSheetCreate(Coord2u dims, unsigned format, uint32_t flags);
void IGrTextureSheetDestroy(CIGrTextureSheet* sheet);
// Allocates a rectangle of dataDims and writes the top-left dataDims texels
// of the image (bits of format, dims, levels) into it. A texture object
// with one reference, or none when the rectangle does not fit.
CIGrTexture* IGrTextureSheetAllocBits(CIGrTextureSheet* sheet, Coord2u dataDims,
                                      const uint8_t* const* bits, unsigned format, Coord2u dims,
                                      unsigned levels, ImgRect* rect);
// The release of an allocated rectangle (its texture's release callback).
void IGrTextureSheetFreeRect(CIGrTextureSheetRecord* record);

// The sheet behind a handle (asserts "ptr").
CIGrTextureSheet* IGrTextureSheetLookup(HGrTextureSheet sheet);
