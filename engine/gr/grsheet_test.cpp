/*
 * Exercises the sheet's rectangle packer through the handle calls and, where those hide too much,
 * through the tree and records behind them. The fixture makes a 256 x 256 sheet and keeps the
 * texture handles, so closing a handle gives its rectangle back. Expected rectangles follow from
 * the placement order, so the order of allocations within a test matters. The test of image bits
 * makes its own small sheet and works with bare references instead of handles. Teardown counts the
 * textures still alive, which turns a lost reference in a test into a failure.
 */
#include <vector>

#include "engine/gr/grcoretest.h"
#include "engine/gr/grsheet.h"

namespace {

using Node = CIGrRectangleSheet::Node;

// A node has both children or neither, so the first child alone tells a leaf. A count of 1 means
// that freed siblings merged all the way up.
unsigned LeafCount(const Node* node) {
    if (!node->child[0])
        return 1;
    return LeafCount(node->child[0]) + LeafCount(node->child[1]);
}

bool SameRect(const ImgRect& a, const ImgRect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

class GrSheet : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ImgStartup();
        m_sheet = GrTextureSheetCreate({256, 256});
    }
    void TearDown() override {
        for (HGrTexture texture : m_textures)
            HandleClose(texture);
        // The handle is null after the test that closes the sheet early. The count below is read
        // once textures and sheet are closed, but before the core shuts down.
        HandleCloseSafe(m_sheet);
        EXPECT_EQ(GrTestObjectCounts().textures, 0u) << "a texture left alive";
        GrCore::TearDown();
    }
    CIGrRectangleSheet& Rects() { return IGrTextureSheetLookup(m_sheet)->m_rects; }
    // Allocates and keeps the texture; its rectangle, or all-zero when none.
    ImgRect Alloc(Coord2u dims) {
        ImgRect rect{};
        if (HGrTexture texture = GrTextureSheetAlloc(m_sheet, dims, &rect)) {
            // The open handle is what keeps the rectangle taken. Handles stand in allocation
            // order, so a test can pick one by index.
            m_textures.push_back(texture);
            return rect;
        }
        // An empty rectangle equals none of the expected ones, so a failed allocation shows up in
        // the comparison.
        return {};
    }
    void CloseAll() {
        for (HGrTexture texture : m_textures)
            HandleClose(texture);
        // Without this, teardown would close the same handles a second time.
        m_textures.clear();
    }

    HGrTextureSheet m_sheet = nullptr;
    std::vector<HGrTexture> m_textures;
};

TEST_F(GrSheet, RowsSplitAndMergeBackToOneLeaf) {
    EXPECT_TRUE(SameRect(Alloc({256, 64}), {0, 0, 256, 64}));
    // The root split across: the first child is the row just taken.
    const Node* root = Rects().m_root;
    // Asserted, not just expected, because the next lines read through this child.
    ASSERT_TRUE(root->child[0]);
    EXPECT_EQ(root->child[0]->y1, 64u);
    EXPECT_EQ(root->child[0]->x1, 256u);
    EXPECT_TRUE(SameRect(Alloc({256, 64}), {0, 64, 256, 128}));
    // A 256 x 64 row is 16384 texels, so two of them leave 32768.
    EXPECT_EQ(Rects().m_freeTexels, 65536u - 2 * 16384u);
    CloseAll();
    EXPECT_EQ(LeafCount(Rects().m_root), 1u);
    EXPECT_FALSE(Rects().m_root->used);
    EXPECT_EQ(Rects().m_freeTexels, 65536u);
}

TEST_F(GrSheet, QuadrantsFillInRowOrderAndFreedRectanglesAreReused) {
    EXPECT_TRUE(SameRect(Alloc({128, 128}), {0, 0, 128, 128}));
    EXPECT_TRUE(SameRect(Alloc({128, 128}), {128, 0, 256, 128}));
    EXPECT_TRUE(SameRect(Alloc({128, 128}), {0, 128, 128, 256}));
    EXPECT_TRUE(SameRect(Alloc({64, 64}), {128, 128, 192, 192}));
    // The second rectangle back: the next one of its size lands there, on
    // the same allocation record.
    CIGrTextureSheet* sheet = IGrTextureSheetLookup(m_sheet);
    HandleClose(m_textures[1]);
    // The closed handle has to leave the list, or teardown would close it again.
    m_textures.erase(m_textures.begin() + 1);
    EXPECT_EQ(sheet->m_freeRecords.Count(), 1u);
    EXPECT_TRUE(SameRect(Alloc({128, 128}), {128, 0, 256, 128}));
    EXPECT_EQ(sheet->m_freeRecords.Count(), 0u);
}

TEST_F(GrSheet, CanFitTriesOnlyBelowAQuarterAndLeavesNoSplits) {
    EXPECT_TRUE(GrTextureSheetCanFit(m_sheet, {128, 128}));
    EXPECT_EQ(LeafCount(Rects().m_root), 1u);
    // 128 x 256 leaves a half 128 wide: a 256 x 64 row is a quarter of the
    // sheet, so it is answered yes untried, though the allocation fails.
    Alloc({128, 256});
    // 32768 texels are free and 16384 are asked for, so a count of texels alone says yes.
    EXPECT_TRUE(GrTextureSheetCanFit(m_sheet, {256, 64}));
    ImgRect rect{};
    EXPECT_EQ(GrTextureSheetAlloc(m_sheet, {256, 64}, &rect), nullptr);
    CloseAll();

    Alloc({128, 128});
    Alloc({128, 128});
    Alloc({128, 128});
    Alloc({64, 64});
    // 65536 less three times 16384 and once 4096 leaves 12288, all of it in the lower right
    // quadrant.
    EXPECT_EQ(Rects().m_freeTexels, 12288u);
    // Taken before the trials, so that splits left by one of them raise the count.
    const unsigned leaves = LeafCount(Rects().m_root);
    struct Case {
        Coord2u dims;
        bool fits;
    } cases[] = {
        {{128, 128}, false},  // 16384 asked, 12288 free
        {{128, 64}, true},    // the strip below the 64 x 64
        {{64, 64}, true},     // beside it
        {{64, 128}, false},   // enough texels, no such hole
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GrTextureSheetCanFit(m_sheet, c.dims), c.fits) << c.dims.x << " x " << c.dims.y;
        EXPECT_EQ(LeafCount(Rects().m_root), leaves) << "a trial left splits behind";
        EXPECT_EQ(Rects().m_freeTexels, 12288u);
    }
}

TEST_F(GrSheet, TheExactRemainderFillsTheSheet) {
    Alloc({256, 64});
    EXPECT_FALSE(GrTextureSheetIsFull(m_sheet));
    ImgRect rect{};
    // 49152 texels are left, fewer than the 65536 asked for.
    EXPECT_EQ(GrTextureSheetAlloc(m_sheet, {256, 256}, &rect), nullptr);
    EXPECT_TRUE(SameRect(Alloc({256, 192}), {0, 64, 256, 256}));
    EXPECT_TRUE(GrTextureSheetIsFull(m_sheet));
    EXPECT_FALSE(GrTextureSheetCanFit(m_sheet, {4, 4}));
    HandleClose(m_textures[0]);
    m_textures.erase(m_textures.begin());
    EXPECT_FALSE(GrTextureSheetIsFull(m_sheet));
}

TEST_F(GrSheet, ATextureOutlivesItsSheetAndStaysDrawable) {
    Alloc({64, 64});
    HGrTexture whole = GrTextureSheetGetTexture(m_sheet);
    // Read while the sheet is open, because the id is used after its handle is gone.
    const uint32_t id = GrTestTextureId(whole);
    EXPECT_EQ(GrTestTextureId(m_textures[0]), id) << "one texture data for the sheet";
    // This handle also refers to the shared texture data, so it is closed to leave the small
    // texture as what the test has holding it.
    HandleClose(whole);
    HandleClose(m_sheet);
    m_sheet = nullptr;
    // The back end can still read the render target's description.
    uint32_t dims[2] = {}, levels = 0, flags = 0;
    DdiTextureGetInfo(id, dims, &levels, &flags);
    EXPECT_EQ(dims[0], 256u);
    EXPECT_EQ(dims[1], 256u);
    EXPECT_EQ(levels, 1u);
    EXPECT_TRUE(flags & DDI_TEXTURE_RENDER_TARGET);
    EXPECT_TRUE(IGrTextureIsReady(IGrTextureLookup(m_textures[0])));
    CloseAll();  // frees its record alone (a leak or a touch of the sheet shows under ASan)
}

TEST_F(GrSheet, BitsAreWrittenIntoTheRectangleAndSentAsChanges) {
    CIGrTextureSheet* sheet =
        IGrTextureSheetCreate({16, 16}, GR_FORMAT_ARGB8888, GR_TEXTURE_NO_MIPS);
    // An 8 x 8 image of which the top-left 4 x 4 is red and the rest blue.
    std::vector<uint32_t> image(64, 0xFF0000FF);
    for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 4; ++x)
            image[y * 8 + x] = 0xFFFF0000;
    const uint8_t* bits[1] = {reinterpret_cast<const uint8_t*>(image.data())};
    ImgRect first{}, second{};
    CIGrTexture* a =
        IGrTextureSheetAllocBits(sheet, {4, 4}, bits, GR_FORMAT_ARGB8888, {8, 8}, 1, &first);
    ASSERT_TRUE(a);
    CIGrTexture2dData* data = IGrTexture2d(a);
    EXPECT_TRUE(data->m_invalidated) << "new bits go whole";
    uint32_t dims[2], levels, flags;
    // Reading the information makes the device take the pending texels, which clears
    // m_invalidated. Without this step the second allocation could not show up as a dirty
    // rectangle.
    DdiTextureGetInfo(data->m_id, dims, &levels, &flags);  // the device took it
    CIGrTexture* b =
        IGrTextureSheetAllocBits(sheet, {4, 4}, bits, GR_FORMAT_ARGB8888, {8, 8}, 1, &second);
    ASSERT_TRUE(b);
    EXPECT_FALSE(data->m_invalidated);
    // The dirty area is x0, y0, x1, y1 with exclusive ends, here just the second 4 x 4 rectangle.
    EXPECT_EQ(data->m_dirty[0], second.x0);
    EXPECT_EQ(data->m_dirty[1], second.y0);
    EXPECT_EQ(data->m_dirty[2], second.x0 + 4);
    EXPECT_EQ(data->m_dirty[3], second.y0 + 4);

    // The handle has a reference of its own, so closing it below still leaves one on a for the
    // final Release.
    HGrTexture handle = HandleCreate(a, "HGrTexture", GR_KEY_TEXTURE);
    std::vector<uint32_t> texels = GrTestTexturePixels(handle);
    ASSERT_EQ(texels.size(), 256u);
    for (unsigned y = 0; y < 16; ++y)
        for (unsigned x = 0; x < 16; ++x) {
            // Red inside both rectangles shows that the top-left 4 x 4 was copied with the image's
            // own row length of 8; zero elsewhere shows that no blue texel came along.
            bool inside = (x >= first.x0 && x < first.x1 && y >= first.y0 && y < first.y1) ||
                          (x >= second.x0 && x < second.x1 && y >= second.y0 && y < second.y1);
            EXPECT_EQ(texels[y * 16 + x], inside ? 0xFFFF0000u : 0u) << x << ", " << y;
        }
    HandleClose(handle);
    // 16 texels of width are asked from an image 8 wide.
    EXPECT_ASSERT(IGrTextureSheetAllocBits(sheet, {16, 4}, bits, GR_FORMAT_ARGB8888, {8, 8}, 1,
                                           &first),
                  "dataDims.x <= dims.x && dataDims.y <= dims.y");
    EXPECT_ASSERT(IGrTextureSheetAllocBits(sheet, {4, 4}, bits, GR_FORMAT_ARGB8888, {8, 8}, 2,
                                           &first),
                  "!mipLevels || levels == 1");
    // The sheet goes first on purpose, so both releases run without it.
    IGrTextureSheetDestroy(sheet);
    a->Release();
    b->Release();
}

TEST_F(GrSheet, ACorruptNodeIsCaughtWhenFreed) {
    Alloc({64, 64});
    Node* used = Rects().m_root;
    // The first allocation lies at the origin, so following the first children leads to its leaf.
    while (used->child[0])
        used = used->child[0];
    ASSERT_TRUE(used->used);
    used->guardValue = 0;
    EXPECT_ASSERT(Rects().Free(used), "node->guardValue == Node::GUARD_VALUE");
    // Teardown closes this texture, and its release reaches the same node, so the guard has to be
    // whole again.
    used->guardValue = Node::GUARD_VALUE;
}

}  // namespace
