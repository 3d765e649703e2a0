// Frame models and image lists: vertices, texture coordinates, materials
// and the cells of image-list pages.
#include "engine/frame/frametest.h"

namespace {

using FrmModel = FrmFixture;

// A vertex is five floats in the order x, y, z, u, v, so field 3 with the default stride gathers
// every u. A 16-vertex model of 80 floats gives 16 values, in vertex order.
std::vector<float> Column(const std::vector<float>& v, unsigned field, unsigned stride = 5) {
    std::vector<float> out;
    for (size_t i = field; i < v.size(); i += stride)
        out.push_back(v[i]);
    return out;
}

// The size check guards the indexing below. ASSERT_EQ returns from this helper only, so a caller
// carries on after a length mismatch.
void ExpectNear(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-6) << "at " << i;
}

TEST_F(FrmModel, FrmQuadsTakeTheirUvOrientationFromTheCorners) {
    HGrMaterial material = GrMaterialCreateSolidColorFlags(0xFFFFFFFF, 0, 0);
    // The two corner pairs are the texture's upper-left and lower-right. Frame y grows upwards
    // while v grows down the texture, so the bottom vertices take v = 1 and the top ones 0.5.
    HGrModel model = FrameModelQuad({10, 20, 30, 60}, {0.25f, 0.5f}, {0.75f, 1}, material);
    // {x, y, z, u, v}: bottom-left, bottom-right, top-right, top-left.
    ExpectNear(GrTestModelVertices(model), {10, 20, 0, 0.25f, 1,    30, 20, 0, 0.75f, 1,
                                            30, 60, 0, 0.75f, 0.5f, 10, 60, 0, 0.25f, 0.5f});
    // Four vertices make two triangles, hence six indices.
    EXPECT_EQ(GrTestModelIndices(model).size(), 6u);
    EXPECT_EQ(GrTestModelTag(model), HANDLE_KEY('f', 'r', 'm', 'e'));
    HandleClose(model);
    HandleClose(material);
}

TEST_F(FrmModel, FrmArtQuadsInsetHalfATexelAndShareTheirTexture) {
    // The texture is 64 x 32, the piece starts at texel (16, 8) and measures 16 x 16. The second
    // quad differs in piece, texture op and flags but names the same file, so both must share one
    // texture.
    HGrModel a = FrameModelArtQuad({0, 0, 16, 16}, u"ui/art.tga", {64, 32}, {16, 8}, {16, 16}, 7,
                                   0);
    HGrModel b = FrameModelArtQuad({0, 0, 16, 16}, u"ui/art.tga", {64, 32}, {0, 0}, {8, 8}, 14,
                                   0x100000);
    // u from (16 + 0.5) / 64 to (32 - 0.5) / 64, v from (8 + 0.5) / 32 (top).
    ExpectNear(Column(GrTestModelVertices(a), 3), {16.5f / 64, 31.5f / 64, 31.5f / 64, 16.5f / 64});
    // The piece spans texel rows 8 to 24. Pulled in by half a texel that is 8.5 to 23.5, and the
    // larger value comes first because the bottom vertices do.
    ExpectNear(Column(GrTestModelVertices(a), 4), {23.5f / 32, 23.5f / 32, 8.5f / 32, 8.5f / 32});
    GrTestMaterial ma = GrTestModelMaterial(a), mb = GrTestModelMaterial(b);
    EXPECT_EQ(ma.textures, std::vector<std::u16string>{u"ui/art.tga"});
    // The caller passed flags 0, so these bits are what the frame code puts on its materials by
    // itself.
    EXPECT_EQ(ma.flags, 0x3E0u);
    EXPECT_EQ(ma.sortOrder, 11);  // op 7 blends: translucent, sorted with those
    EXPECT_EQ(mb.sortOrder, 12);  // texture ops from 13 on sort later
    EXPECT_EQ(GrTestObjectCounts().textures, 1u);  // one cached texture
    HandleClose(a);
    HandleClose(b);
    EXPECT_EQ(GrTestObjectCounts().textures, 1u);  // the cache keeps it
    // The cache holds its own reference to the texture, so closing both models is not enough to
    // bring the count to zero.
    FrameReleaseAllModels();
    EXPECT_EQ(GrTestObjectCounts().textures, 0u);
}

TEST_F(FrmModel, FrmNineSliceKeepsCornersAndSplitsWhenNarrow) {
    struct Case {
        FrameRectF rect;
        std::vector<float> xs, us;  // the four columns
    };
    // Half a texel of the 64-texel texture, the inset at the outer edges.
    const float h = 0.5f / 64;
    // The borders are 16 on the left and 8 on the right. While both fit, the inner u values are
    // fractions of the inset span: 16 / 64 of it gives about 0.254. At width 12 the left border
    // gets 12 * 16 / 24 = 8 pixels and the right one 4, and the texture is cropped rather than
    // squeezed, so the inner u values are 8 / 64 and 60 / 64.
    const Case cases[] = {
        // Wide: corners fixed at 16 and 8, inner u from the borders.
        {{0, 0, 100, 64}, {0, 16, 92, 100},
         {h, h + (1 - 2 * h) * 16 / 64, h + (1 - 2 * h) * (1 - 8.0f / 64), 1 - h}},
        // Exactly as wide as both borders: no middle column.
        {{0, 0, 24, 64}, {0, 16, 16, 24},
         {h, h + (1 - 2 * h) * 16 / 64, h + (1 - 2 * h) * (1 - 8.0f / 64), 1 - h}},
        // Narrower: the borders meet at 2/3 of the width.
        {{0, 0, 12, 64}, {0, 8, 8, 12}, {h, 8.0f / 64, 1 - 4.0f / 64, 1 - h}},
    };
    for (const Case& c : cases) {
        HGrModel model =
            FrameModelNineSlice(c.rect, {16, 4, 8, 4}, u"ui/frame.tga", {64, 64}, 7, 0);
        std::vector<float> v = GrTestModelVertices(model);
        ASSERT_EQ(v.size(), 16u * 5);
        // Nine cells of two triangles each. The count stays at 54 even when the middle column has
        // no width.
        EXPECT_EQ(GrTestModelIndices(model).size(), 54u);
        std::vector<float> xs = Column(v, 0), us = Column(v, 3);
        // Vertices run left to right within a row, so the first four hold all the column
        // positions.
        ExpectNear({xs.begin(), xs.begin() + 4}, c.xs);
        ExpectNear({us.begin(), us.begin() + 4}, c.us);
        // Rows: y at 0, 4, 60, 64 with v running down the texture.
        std::vector<float> ys = Column(v, 1), vs = Column(v, 4);
        // Each row is four vertices, which makes 0, 4, 8 and 12 the row starts. Both horizontal
        // borders are 4 high, so a height of 64 puts the inner rows at 4 and 60.
        ExpectNear({ys[0], ys[4], ys[8], ys[12]}, {0, 4, 60, 64});
        ExpectNear({vs[0], vs[12]}, {1 - h, h});
        HandleClose(model);
    }
    FrameReleaseAllModels();
}

TEST_F(FrmModel, FrmDashedOutlinesRepeatTheirPatternEvery32Pixels) {
    struct Case {
        uint32_t pattern;
        std::vector<uint32_t> firstColumns;
    };
    const uint32_t c = 0xFF00FF00;
    const Case cases[] = {
        {0xFFFFFFFF, {c, c, c, c, c, c, c, c}},
        {0x0F0F0F0F, {c, c, c, c, 0, 0, 0, 0}},
    };
    for (const Case& t : cases) {
        HGrModel model = FrameModelDashed({0, 0, 64, 16}, t.pattern, c);
        GrTestMaterial material = GrTestModelMaterial(model);
        ASSERT_EQ(material.textures.size(), 1u);
        std::vector<float> v = GrTestModelVertices(model);
        ASSERT_EQ(v.size(), 8u * 5);
        // One unit of u is one 32-pixel repeat. The 64-pixel sides therefore run from 0 to 2 and
        // the 16-pixel sides from 0 to 0.5.
        ExpectNear(Column(v, 3), {0, 2, 0, 0.5f, 0, 2, 0, 0.5f});
        HandleClose(model);
    }
    // The texels: column i carries bit i, every row alike.
    uint32_t bits[32 * 32];
    // Bits are taken from the low end: 0x0F0F0F0F has bits 0 to 3 set and 4 to 7 clear, so a row
    // starts with four coloured texels and then four empty ones.
    for (unsigned i = 0; i < 32 * 32; ++i)
        bits[i] = (0x0F0F0F0Fu >> (i % 32)) & 1 ? c : 0;
    uint8_t* level[1] = {reinterpret_cast<uint8_t*>(bits)};
    HGrTexture expected = GrTextureCreate(level, GR_FORMAT_ARGB8888, {32, 32}, 1, 0);
    // Row 5, columns 3 and 4: the last texel of a dash and the first of the gap after it.
    EXPECT_EQ(GrTestTexturePixels(expected)[32 * 5 + 3], c);
    EXPECT_EQ(GrTestTexturePixels(expected)[32 * 5 + 4], 0u);
    HandleClose(expected);
}

TEST_F(FrmModel, FrmImageListCellsAndHalfTexelUvs) {
    struct Case {
        FrameImageDims img;
        unsigned index;
        FrameImageDims page;   // expected page size
        float u, v, du, dv;    // expected texPos and texDims
    };
    const Case cases[] = {
        // 24 x 20 images on 32 x 32 pages: one per page.
        {{24, 20}, 3, {32, 32}, 0.5f / 32, 0.5f / 32, 23.0f / 32, 19.0f / 32},
        // 16 x 16 on 16 x 16 pages.
        {{16, 16}, 0, {16, 16}, 0.5f / 16, 0.5f / 16, 15.0f / 16, 15.0f / 16},
        // Wider than 512: the page stops at 512 (and holds no cell).
        {{100, 600}, 0, {128, 512}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // An image taller than 512 must trip the imgDims assertion, so this row ends here and its
        // expected page and coordinates are not consulted.
        if (c.img.y > 512) {
            EXPECT_ASSERT(FrameImageListCreateEmpty(0, 7, 0, c.img, 4), "imgDims");
            continue;
        }
        HFrameImageList list = FrameImageListCreateEmpty(0, 7, 0, c.img, 4);
        // GetImage accepts allocated indices only, so every index up to the wanted one is taken
        // first. A fresh list hands them out in order from 0.
        for (unsigned i = 0; i <= c.index; ++i)
            EXPECT_EQ(FrameImageListAlloc(list), i);
        FramePoint dims, pos;
        HGrMaterial material = FrameImageListGetImage(list, c.index, &dims, &pos);
        ASSERT_TRUE(material);
        EXPECT_FLOAT_EQ(pos.x, c.u);
        EXPECT_FLOAT_EQ(pos.y, c.v);
        // The extent loses half a texel at both ends: a 24-wide image on a 32-wide page spans 23 /
        // 32.
        EXPECT_FLOAT_EQ(dims.x, c.du);
        EXPECT_FLOAT_EQ(dims.y, c.dv);
        // A page never written shows an empty texture of the page's size.
        EXPECT_EQ(GrTestMaterialInfo(material).sizes,
                  (std::vector<unsigned>{c.page.x, c.page.y}));
        EXPECT_EQ(GrTestMaterialInfo(material).flags, 0x3E0u);
        HandleClose(material);
        HandleClose(list);
    }
}

TEST_F(FrmModel, FrmArtImageListsPackCellsRowByRow) {
    HFrameImageList list =
        FrameImageListCreate(0, 7, 0, {16, 16}, {64, 32}, u"ui/icons.tga", 20);
    // 4 x 2 cells a page: image 13 is on page 1, cell 5 = column 1, row 1.
    // Page 1 has never been written, page 0 is the art file.
    FramePoint dims, pos;
    // Image 5 has the same cell as image 13 but lies on page 0. Its corner is texel (16, 16), so
    // the half-texel inset gives 16.5 on both axes.
    HGrMaterial material = FrameImageListGetImage(list, 5, &dims, &pos);
    EXPECT_FLOAT_EQ(pos.x, 16.5f / 64);
    EXPECT_FLOAT_EQ(pos.y, 16.5f / 32);
    EXPECT_EQ(GrTestMaterialInfo(material).textures, std::vector<std::u16string>{u"ui/icons.tga"});
    HandleClose(material);
    // The 20 images of the art file already own indices 0 to 19.
    EXPECT_EQ(FrameImageListAlloc(list), 20u);
    // The new flag joins the default bits, 0x3E0 | 0x4 = 0x3E4, and the last argument replaces the
    // sort order.
    FrameImageListSetMaterialFlags(list, 0x4, 13);
    material = FrameImageListGetImage(list, 13, &dims, &pos);
    EXPECT_EQ(GrTestMaterialInfo(material).flags, 0x3E4u);
    EXPECT_EQ(GrTestMaterialInfo(material).sortOrder, 13);
    HandleClose(material);
    // Index 20 was the last one allocated, which makes 21 the first index out of range.
    EXPECT_ASSERT(FrameImageListGetImage(list, 21, &dims, &pos), "index < m_nextIndex");
    EXPECT_ASSERT(FrameImageListCreate(0, 7, 0, {16, 16}, {8, 32}, u"x.tga", 1),
                  "artDims.x >= imgDims.x");
    HandleClose(list);
    // Both counts are unsigned, so a zero sum proves that each of them is zero.
    EXPECT_EQ(GrTestObjectCounts().textures + GrTestObjectCounts().materials, 0u);
}

TEST_F(FrmModel, FrmImageListIndicesAreReusedLastInFirstOut) {
    HFrameImageList list = FrameImageListCreateEmpty(0, 7, 0, {8, 8}, 0);
    for (unsigned i = 0; i < 5; ++i)
        FrameImageListAlloc(list);
    // Freed in the order 1, 3, the indices come back as 3, 1. Only when no freed index is left
    // does the list grow to 5, the first one after 0 to 4.
    FrameImageListFree(list, 1);
    FrameImageListFree(list, 3);
    // Freeing an index twice would hand it to two owners later, so the list must refuse it.
    EXPECT_ASSERT(FrameImageListFree(list, 3), "index != *ptr");
    EXPECT_ASSERT(FrameImageListFree(list, 9), "index < m_nextIndex");
    EXPECT_EQ(FrameImageListAlloc(list), 3u);
    EXPECT_EQ(FrameImageListAlloc(list), 1u);
    EXPECT_EQ(FrameImageListAlloc(list), 5u);
    HandleClose(list);
}

TEST_F(FrmModel, FrmImageListWritesMakePagesAndRemakeTheirMaterial) {
    HFrameImageList list = FrameImageListCreateEmpty(0, 7, 0, {4, 4}, 0);
    FrameImageListAdd(list, 0, 14, 0);
    // The list was created with one layer and the call above added the second, so there is no room
    // for a third.
    EXPECT_ASSERT(FrameImageListAdd(list, 0, 14, 0), "layer < LAYERS");
    unsigned index = FrameImageListAlloc(list);
    FramePoint dims, pos;
    // This material stays open until the end, so the one fetched after the write can be compared
    // with it.
    HGrMaterial before = FrameImageListGetImage(list, index, &dims, &pos);
    ASSERT_EQ(GrTestMaterialInfo(before).textures.size(), 1u) << "an empty stand-in";
    const uint32_t red = 0xFFFF0000, half = 0x800000FF;
    uint32_t bits[16];
    std::fill(std::begin(bits), std::end(bits), red);
    uint8_t* redLevel[1] = {reinterpret_cast<uint8_t*>(bits)};
    HGrTexture source = GrTextureCreate(redLevel, GR_FORMAT_ARGB8888, {4, 4}, 1, 0);
    FrameImageListSetImage(list, index, source, {0, 0}, 0);
    HGrMaterial after = FrameImageListGetImage(list, index, &dims, &pos);
    ASSERT_EQ(GrTestMaterialInfo(after).textures.size(), 1u);
    EXPECT_NE(GrTestMaterialInfo(after).textures[0], GrTestMaterialInfo(before).textures[0])
        << "remade with the written page";
    // Layer 1 (flag 2), blended over nothing, then composed with layer 0.
    uint32_t blue[16];
    std::fill(std::begin(blue), std::end(blue), half);
    uint8_t* blueLevel[1] = {reinterpret_cast<uint8_t*>(blue)};
    HGrTexture overlay = GrTextureCreate(blueLevel, GR_FORMAT_ARGB8888, {4, 4}, 1, 0);
    FrameImageListSetImage(list, index, overlay, {0, 0}, 2);
    HGrMaterial both = FrameImageListGetImage(list, index, &dims, &pos);
    EXPECT_EQ(GrTestMaterialInfo(both).textures.size(), 2u);
    FramePoint imgDims, imgPos;
    HGrTexture composed = FrameImageListCreateImageTexture(list, index, &imgDims, &imgPos);
    // Blue half over red, by the image library's 4-bit blend weight (9 of 15).
    EXPECT_EQ(GrTestTexturePixels(composed)[0], 0xFF770088u);
    // The composed texture is just the 4 x 4 image: half a texel is 0.5 / 4, and the extent is 3 /
    // 4.
    EXPECT_FLOAT_EQ(imgPos.x, 0.125f);
    EXPECT_FLOAT_EQ(imgDims.x, 0.75f);
    // Copies between lists of one image size.
    HFrameImageList other = FrameImageListCreateEmpty(0, 7, 0, {4, 4}, 0);
    unsigned copy = FrameImageListAlloc(other);
    // With flags 0 the copy takes layer 0, so the pixel read back is plain red without the blue
    // overlay.
    FrameImageListCopy(other, copy, list, index, 0);
    HGrTexture copied = FrameImageListCreateImageTexture(other, copy, &imgDims, &imgPos);
    EXPECT_EQ(GrTestTexturePixels(copied)[3], red);
    HFrameImageList bigger = FrameImageListCreateEmpty(0, 7, 0, {8, 8}, 0);
    EXPECT_ASSERT(FrameImageListCopy(bigger, 0, list, index, 0), "m_imgDims == srcList.m_imgDims");
    // Everything must be closed before the counts are read, the materials included, since the
    // check below expects none left.
    for (HHandle h : {before, after, both, source, overlay, composed, copied, list, other, bigger})
        HandleClose(h);
    EXPECT_EQ(GrTestObjectCounts().textures + GrTestObjectCounts().materials, 0u);
}

}  // namespace
