#include "engine/map/terrain/trntile.h"

#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/services/riff.h"
#include "engine/gr/grimage.h"
#include "engine/gr/img/imgtest.h"
#include "engine/map/services/msprogress.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnblend.h"
#include "engine/map/terrain/trnimport.h"
#include "engine/map/terrain/trntables.h"
#include "engine/map/terrain/trntask.h"
#include "engine/map/terrain/trntest.h"
#include "engine/map/terrain/trntex.h"
#include "testing/testarchive.h"
#include "testing/testing.h"

namespace {

using trntest::TerrainGuard;

TEST(TrnTexCornerOrder, SortsCornersByTypeInTheNetworksOrder) {
    const struct {
        unsigned types[4];
        unsigned order[4];
    } cases[] = {
        {{1, 1, 1, 0}, {3, 1, 2, 0}},
        {{0, 1, 1, 0}, {0, 3, 2, 1}},
        {{0, 0, 0, 0}, {0, 1, 2, 3}},
        {{3, 2, 1, 0}, {3, 2, 1, 0}},
        {{2, 0, 2, 1}, {1, 3, 2, 0}},
    };
    for (const auto& c : cases) {
        const uint8_t byte = TrnTexCornerOrderOf(c.types);
        for (unsigned k = 0; k < 4; ++k)
            EXPECT_EQ(byte >> (2 * k) & 3, c.order[k]) << c.types[0] << c.types[1] << c.types[2] << c.types[3] << " " << k;
    }
    // The table of a chunk follows its cells' tile ids, and is kept for it.
    TrnStartup();
    TerrainGuard g(TrnCreate(CRect{0, 0, 3072, 3072}, 0));
    CTerrain* t = g.terrain;
    const uint8_t types[2] = {1, 0};
    TrnMapSetTileTypes(&t->mapMgr, 2, types);
    t->mapMgr.m_tileIds.At(5, 3) = 1;  // lower right of cell (4, 2)
    TrnTexComputeCornerOrder(&t->tex, t, TrnDims{0, 0});
    EXPECT_EQ(t->tex.m_cornerOrder[2 * 32 + 4], 3 | 1 << 2 | 2 << 4 | 0 << 6);
    EXPECT_EQ(t->tex.m_cornerOrder[2 * 32 + 5], 2 | 1 << 2 | 0 << 4 | 3 << 6);  // the sample is its lower left
    EXPECT_EQ(t->tex.m_cornerOrder[0], 0xE4);                                  // 0, 1, 2, 3
    t->mapMgr.m_tileIds.At(5, 3) = 0;
    TrnTexComputeCornerOrder(&t->tex, t, TrnDims{0, 0});
    EXPECT_EQ(t->tex.m_cornerOrder[2 * 32 + 4], 3 | 1 << 2 | 2 << 4 | 0 << 6);  // held: not computed again
}

// ---------------------------------------------------------------- atlas

struct AtlasSet {
    CTrnTileSet set;
    std::vector<CTrnTile*> tiles;
    AtlasSet() { TrnTileSetInit(&set); }
    ~AtlasSet() {
        for (CTrnTile* tile : tiles)
            TrnTileDestroy(tile);
        TrnTileSetDestroy(&set);
    }
};

TEST(TrnAtlas, SlotsFillRowsOfAPowerOfTwoGridAfterTheEmptySlot) {
    const struct {
        unsigned tiles, w, h;
        unsigned lastX, lastY;
    } cases[] = {{1, 2, 1, 1, 0}, {8, 4, 4, 0, 2}, {63, 8, 8, 7, 7}, {3, 2, 2, 1, 1}, {4, 4, 2, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tiles);
        AtlasSet a;
        TrnAtlasSetup(&a.set, c.tiles);
        EXPECT_EQ(a.set.m_tileDims.x, c.w);
        EXPECT_EQ(a.set.m_tileDims.y, c.h);
        EXPECT_FLOAT_EQ(a.set.m_emptyCenter[0], 0.5f / float(c.w));
        EXPECT_FLOAT_EQ(a.set.m_emptyCenter[1], 0.5f / float(c.h));
        CTrnTile* last = nullptr;
        for (unsigned i = 0; i < c.tiles; ++i) {
            last = TrnTileCreateSolidWhite();
            a.tiles.push_back(last);
            TrnAtlasAddTile(&a.set, last);
            EXPECT_EQ(last->m_hiTile, nullptr);
        }
        EXPECT_FLOAT_EQ(last->m_atlasOrigin[0], float(c.lastX) / float(c.w));
        EXPECT_FLOAT_EQ(last->m_atlasOrigin[1], float(c.lastY) / float(c.h));
        if (c.tiles == 63) {
            EXPECT_EQ(a.set.m_advTilePos.y, 8u);  // every slot used
            EXPECT_ASSERT(TrnAtlasAdvance(&a.set), "m_advTilePos.y < m_tileDims.y");
        }
    }
    // The first tile of a one-tile atlas: slot (1, 0), origin (0.5, 0).
    AtlasSet one;
    TrnAtlasSetup(&one.set, 1);
    one.tiles.push_back(TrnTileCreateSolidWhite());
    TrnAtlasAddTile(&one.set, one.tiles[0]);
    EXPECT_EQ(one.tiles[0]->m_atlasOrigin[0], 0.5f);
    EXPECT_EQ(one.tiles[0]->m_atlasOrigin[1], 0.0f);
    AtlasSet tooMany;
    EXPECT_ASSERT(TrnAtlasSetup(&tooMany.set, 64), "count <= MAP_TILE_MAX_COUNT");
}

// A terrain of one chunk whose tile ids 0 to 8 have the given types, its
// tiles all substitutes.
struct LayerTerrain {
    TerrainGuard g{nullptr};
    explicit LayerTerrain(std::vector<uint8_t> types) {
        TrnStartup();
        g.terrain = TrnCreate(CRect{0, 0, 3072, 3072}, 0);
        TrnMapSetTileTypes(&g.terrain->mapMgr, unsigned(types.size()), types.data());
        std::vector<const char16_t*> names(types.size(), nullptr);
        TrnTexLoadTiles(&g.terrain->tex, unsigned(names.size()), names.data());
    }
    // The layers of a cell with these corner ids and variant.
    std::vector<uint32_t> Layers(std::vector<uint8_t> ids, unsigned variant, TrnFullDetailVertex* v = nullptr) {
        const unsigned types[4] = {Type(ids[0]), Type(ids[1]), Type(ids[2]), Type(ids[3])};
        uint32_t codes[3];
        TrnFullDetailVertex scratch[4];
        TrnAtlasCellLayers(&g.terrain->tex, g.terrain, ids.data(), TrnTexCornerOrderOf(types), variant,
                           v ? v : scratch, codes);
        return {codes[0], codes[1], codes[2]};
    }
    unsigned Type(uint8_t id) const { return g.terrain->mapMgr.m_tileTypes[id]; }
};

constexpr uint32_t NONE = TRN_LAYER_NONE, TURNED = 0x80000000u;

TEST(TrnAtlasLayers, LayersGroupCornersByTypeAndTakeTheirPieces) {
    LayerTerrain lt({0, 1, 2, 1, 1, 0, 2, 3});
    const struct {
        std::vector<uint8_t> ids;
        unsigned variant;
        std::vector<uint32_t> codes;
    } cases[] = {
        // One type: layer 0 only, the quadrant of the variant.
        {{0, 5, 0, 5}, 3, {0 | 3u << 16, NONE, NONE}},
        // Mask 6 (upper right and lower left): two layers of the one tile,
        // turned (1, 0) and (1, 0).
        {{0, 1, 1, 0}, 1, {0 | 1u << 16, 1 | TURNED | 1u << 16, 1 | 1u << 16}},
        // Types (1, 1, 1, 0): corner 3's tile below; the others take corner
        // 1's tile (the first in corner order) as piece 7: (0, 1) and (1, 0).
        {{3, 4, 1, 0}, 2, {0 | 2u << 16, 4 | 2u << 16, 4 | 1u << 16}},
        // Three types, one corner each above the base: piece 4 is turned
        // (1, 0), piece 8 is (1, 1).
        {{0, 0, 1, 2}, 1, {0 | 1u << 16, 1 | TURNED | 1u << 16, 2 | 3u << 16}},
        // Types (0, 1, 1, 2): mask 6 needs two layers; the third type's is
        // dropped, no assertion.
        {{0, 1, 3, 6}, 1, {0 | 1u << 16, 1 | TURNED | 1u << 16, 1 | 1u << 16}},
        // Four types would be four layers: the three lowest stay.
        {{0, 1, 2, 7}, 1, {0 | 1u << 16, 1 | 1u << 16, 2 | TURNED | 1u << 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ids[0]) + std::to_string(c.ids[1]) + std::to_string(c.ids[2]) +
                     std::to_string(c.ids[3]));
        EXPECT_EQ(lt.Layers(c.ids, c.variant), c.codes);
    }
}

TEST(TrnAtlasLayers, EveryCellDrawsOneVariantAndTheCoordinatesFollowTheCodes) {
    LayerTerrain lt({0, 1});
    CTrnTexMgr& tex = lt.g.terrain->tex;
    const CTrnTileSet& set = tex.m_tileSet;
    // A stored variant is taken as it is and still draws one number.
    TrnTexSeedVariants(&tex, TrnDims{2, 5});
    CRandomMinStd same(2u << 16 ^ 5u);
    EXPECT_EQ(lt.Layers({0, 0, 0, 0}, 2)[0], 2u << 16);
    same.Next();
    const uint32_t drawn = same.Next() & 3;
    EXPECT_EQ(lt.Layers({0, 0, 0, 0}, 0)[0], drawn << 16);

    // Coordinates: layer 0 a straight quadrant, layers 1 and 2 of mask 6 the
    // turned and straight (1, 0), the rest at the empty slot's centre.
    TrnFullDetailVertex v[4];
    lt.Layers({0, 1, 1, 0}, 3, v);
    const CTrnTile* t0 = set.m_tiles[0];
    const CTrnTile* t1 = set.m_tiles[1];
    const float qu = set.m_quadrantSize[0], qv = set.m_quadrantSize[1];
    const float a0 = t0->m_atlasOrigin[0] + set.m_quadrantOffset[3][0], b0 = t0->m_atlasOrigin[1] + set.m_quadrantOffset[3][1];
    const float a1 = t1->m_atlasOrigin[0] + set.m_quadrantOffset[1][0], b1 = t1->m_atlasOrigin[1] + set.m_quadrantOffset[1][1];
    const float want[3][4][2] = {
        {{a0, b0}, {a0 + qu, b0}, {a0, b0 + qv}, {a0 + qu, b0 + qv}},
        {{a1 + qu, b1 + qv}, {a1, b1 + qv}, {a1 + qu, b1}, {a1, b1}},
        {{a1, b1}, {a1 + qu, b1}, {a1, b1 + qv}, {a1 + qu, b1 + qv}},
    };
    for (unsigned layer = 0; layer < 3; ++layer)
        for (unsigned k = 0; k < 4; ++k) {
            EXPECT_FLOAT_EQ(v[k].atlas[layer][0], want[layer][k][0]) << layer << " " << k;
            EXPECT_FLOAT_EQ(v[k].atlas[layer][1], want[layer][k][1]) << layer << " " << k;
        }
    // The quadrants lie 8.5 texels inside their slot and 17 texels short.
    EXPECT_FLOAT_EQ(set.m_quadrantOffset[1][0], 0.5f / 2 + 8.5f / 512);
    EXPECT_FLOAT_EQ(qu, 0.5f / 2 - 17.0f / 512);
    lt.Layers({0, 0, 0, 0}, 1, v);
    EXPECT_FLOAT_EQ(v[3].atlas[2][0], set.m_emptyCenter[0] + set.m_texelSize[0]);
    EXPECT_FLOAT_EQ(v[0].atlas[1][1], set.m_emptyCenter[1]);
}

// The tile layers' flags follow the quality: 0x2180 from quality 3 on.
TEST(TrnTexQuality, ChoosesTheTileLayerFlags) {
    CTrnTexMgr tex;
    const uint32_t want[5] = {0x180, 0x180, 0x180, 0x2180, 0x2180};
    for (uint32_t q = 0; q < 5; ++q) {
        TrnTexSetQuality(&tex, q);
        EXPECT_EQ(tex.m_quality, q);
        EXPECT_EQ(TrnTexTileLayerFlags(), want[q]) << q;
    }
    TrnTexSetQuality(&tex, 0);
}

// ---------------------------------------------------------------- tile files

// A 256 x 256 DXT3 tile of level 0 only: every block its own colours and
// alpha, the upper-left texel of each block red and opaque.
std::vector<uint8_t> TileFile() {
    uint8_t** bits = GrImageAlloc(GR_FORMAT_DXT3, {256, 256}, 1, nullptr);
    for (unsigned b = 0; b < 64 * 64; ++b) {
        uint8_t* block = bits[0] + 16 * b;
        for (unsigned i = 0; i < 8; ++i)
            block[i] = uint8_t(0x9F + 0x11 * ((b + i) % 5));
        block[0] |= 0x0F;
        ByteStoreLe16(block + 8, 0xF800);  // red
        ByteStoreLe16(block + 10, uint16_t(0x001F + 0x41 * (b % 64)));
        for (unsigned i = 12; i < 16; ++i)
            block[i] = uint8_t(0x55 * ((b >> (i - 12)) & 3) + 0x1B);
        block[12] &= 0xFC;  // texel 0 takes colour 0
    }
    CArray<uint8_t> out;
    EXPECT_EQ(GrImageSave(&out, "t.kttx", bits, nullptr, GR_FORMAT_DXT3, {256, 256}, 1), 1);
    GrImageFree(bits);
    return std::vector<uint8_t>(out.Ptr(), out.Ptr() + out.Count());
}

class TrnTileFiles : public ::testing::Test {
protected:
    void SetUp() override {
        TrnStartup();
        ASSERT_TRUE(m_archive.Open());
        m_log = LogQueueOpen(0);
    }
    void TearDown() override { LogQueueClose(m_log); }
    void Store(uint32_t id, const std::vector<uint8_t>& bytes) {
        HFile file = FileOpenInArchive(nullptr, id, 0, FILE_OPEN_WRITE, nullptr);
        ASSERT_NE(file, nullptr);
        FileWriteData(file, bytes.data(), uint32_t(bytes.size()));
        HandleClose(file);
    }
    std::vector<uint8_t> Content(uint32_t id) {
        std::vector<uint8_t> out;
        HFile file = FileOpenInArchive(nullptr, id, 0, FILE_OPEN_READ, nullptr);
        if (!file)
            return out;
        uint32_t n = 0;
        const auto* data = static_cast<const uint8_t*>(FileLock(file, &n));
        out.assign(data, data + n);
        FileUnlock(file, data);
        HandleClose(file);
        return out;
    }
    static std::u16string Path(uint32_t id) {
        char16_t path[4];
        FileMakeArchivePathId(id, path);
        return path;
    }
    // Lines logged since the last ClearLog holding text.
    unsigned LogCount(const std::u16string& text) {
        for (auto& line : TestLogRead(m_log))
            m_lines.push_back(line.second);
        unsigned n = 0;
        for (const auto& line : m_lines)
            n += line.find(text) != std::u16string::npos;
        return n;
    }
    void ClearLog() {
        TestLogRead(m_log);
        m_lines.clear();
    }
    // Loads the named tiles into a new terrain's tile set.
    struct Loaded {
        TerrainGuard g;
        explicit Loaded(const std::vector<std::u16string>& names) : g(TrnCreate(CRect{0, 0, 3072, 3072}, 0)) {
            std::vector<const char16_t*> p;
            for (const auto& n : names)
                p.push_back(n.c_str());
            TrnTexLoadTiles(&g.terrain->tex, unsigned(p.size()), p.data());
        }
        CTrnTileSet& Set() { return g.terrain->tex.m_tileSet; }
    };

    TestArchive m_archive;
    LogQueueNode* m_log = nullptr;
    std::vector<std::u16string> m_lines;
};

TEST_F(TrnTileFiles, ATileIsBloatedOnceAndThenReadFromItsTrailer) {
    const std::vector<uint8_t> tile = TileFile();
    Store(0x2345, tile);
    std::vector<uint8_t> bloated;
    {
        Loaded l({Path(0x2345)});
        EXPECT_EQ(LogCount(u"Bloating terrain texture: '0x002345'"), 1u);
        EXPECT_EQ(LogCount(u"failed to load"), 0u);
        bloated = Content(0x2345);
        ASSERT_GT(bloated.size(), tile.size());
        const size_t n = bloated.size();
        EXPECT_EQ(ByteLoadLe32(&bloated[n - 4]), 0x4B545458u);
        EXPECT_EQ(std::string(bloated.end() - 4, bloated.end()), "XTTK");
        EXPECT_EQ(ByteLoadLe32(&bloated[n - 8]), 0u);
        // The container fills bytes k to n - 13.
        const uint32_t k = ByteLoadLe32(&bloated[n - 12]);
        EXPECT_EQ(RiffGetType(uint32_t(n - 12 - k), &bloated[k]), TRN_TILE_CONTAINER);
        const CTrnTile* t = l.Set().m_tiles[0];
        // The average colour: the 1 x 1 level's first texel.
        uint8_t** hi = nullptr;
        unsigned levels = 0;
        ASSERT_EQ(GrImageLoadMemory(k, bloated.data(), &hi, nullptr, nullptr, nullptr, &levels), 1);
        EXPECT_EQ(levels, 9u);
        EXPECT_EQ(t->m_avgColor, TrnTileAverageColor(hi[8]));
        EXPECT_EQ(l.g.terrain->tex.m_tileColors[0], t->m_avgColor);
        EXPECT_EQ(t->m_hiTile, nullptr);  // placed in the atlas
        GrImageFree(hi);
    }
    ClearLog();
    Loaded again({Path(0x2345)});
    EXPECT_EQ(LogCount(u"Bloating"), 0u);
    EXPECT_EQ(Content(0x2345), bloated);
}

TEST_F(TrnTileFiles, BrokenTrailersAreBloatedAgainOrSubstituted) {
    const std::vector<uint8_t> tile = TileFile();
    Store(0x100, tile);
    { Loaded l({Path(0x100)}); }
    const std::vector<uint8_t> good = Content(0x100);
    const size_t n = good.size();
    const uint32_t k = ByteLoadLe32(&good[n - 12]);
    auto with = [&](size_t at, uint32_t word) {
        std::vector<uint8_t> b = good;
        ByteStoreLe32(&b[at], word);
        return b;
    };
    // The colour chunk of 3 bytes: the container with it.
    std::vector<uint8_t> threeBytes(good.begin(), good.begin() + k);
    {
        HRiff riff = RiffCreate(TRN_TILE_CONTAINER);
        uint8_t** bits = nullptr;
        ASSERT_EQ(GrImageLoadMemory(k, good.data(), &bits, nullptr, nullptr, nullptr, nullptr), 1);
        TrnTileWriteLowChunk(riff, bits);
        GrImageFree(bits);
        CArray<uint8_t>* color = RiffChunkWrite(riff, 2);
        const uint8_t three[3] = {1, 2, 3};
        color->Append(three, 3);
        RiffChunkWriteEnd(riff, 2);
        CArray<uint8_t> saved;
        RiffSave(riff, &saved);
        HandleClose(riff);
        threeBytes.insert(threeBytes.end(), saved.Ptr(), saved.Ptr() + saved.Count());
        for (uint32_t w : {k, 0u, 0x4B545458u}) {
            uint8_t le[4];
            ByteStoreLe32(le, w);
            threeBytes.insert(threeBytes.end(), le, le + 4);
        }
    }
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool bloats, substitute;
    } cases[] = {
        {"second-last word 1", with(n - 8, 1), true, false},
        {"offset past the end", with(n - 12, uint32_t(n + 40)), true, false},
        {"offset into the trailer", with(n - 12, uint32_t(n - 12)), true, false},
        {"no tag", with(n - 4, 0), true, false},
        {"colour of 3 bytes", threeBytes, false, true},
        {"too short to hold a trailer", {'X', 'T', 'T', 'K'}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Store(0x100, c.bytes);
        ClearLog();
        Loaded l({Path(0x100)});
        EXPECT_EQ(LogCount(u"Bloating terrain texture"), c.bloats ? 1u : 0u);
        const CTrnTile* t = l.Set().m_tiles[0];
        EXPECT_EQ(t->m_avgColor == 0xFFFF, c.substitute) << std::hex << t->m_avgColor;
        if (c.bloats && !c.substitute) {
            const std::vector<uint8_t> after = Content(0x100);
            ASSERT_GE(after.size(), 12u);
            EXPECT_EQ(ByteLoadLe32(&after[after.size() - 8]), 0u);
        }
        EXPECT_EQ(LogCount(u"Solid texture substituted."), c.substitute ? 1u : 0u);
    }
}

TEST_F(TrnTileFiles, NamesOutsideTheArchiveRepeatsAndEmptyListsGetTheirTiles) {
    Store(0x200, TileFile());
    {
        // No names: one "SolidWhite" of colour 0xFFFF.
        Loaded l({});
        ASSERT_EQ(l.Set().m_tiles.Count(), 1u);
        EXPECT_EQ(l.Set().m_tiles[0]->name, u"SolidWhite");
        EXPECT_EQ(l.Set().m_tiles[0]->m_avgColor, 0xFFFF);
        EXPECT_EQ(l.g.terrain->tex.m_tileColors.Count(), 0u);
    }
    ClearLog();
    TestTempDir dir;
    const std::string disk = dir.File("tile.kttx");
    const std::vector<uint8_t> bytes = TileFile();
    TestWriteFile(disk, std::string(bytes.begin(), bytes.end()));
    const std::u16string p = Path(0x200);
    Loaded l({p, TestWide(disk), p});
    // A disk path is never opened: the substitute, logged.
    EXPECT_EQ(LogCount(u"is not an archive file"), 1u);
    EXPECT_EQ(LogCount(u"Solid texture substituted."), 1u);
    EXPECT_EQ(TestReadFile(disk), std::string(bytes.begin(), bytes.end()));
    // A name twice is one tile with one slot.
    CTrnTileSet& set = l.Set();
    ASSERT_EQ(set.m_tiles.Count(), 3u);
    EXPECT_EQ(set.m_tiles[0], set.m_tiles[2]);
    EXPECT_EQ(set.m_advTilePos.x + set.m_advTilePos.y * set.m_tileDims.x, 3u);  // empty, tile, substitute
    EXPECT_EQ(set.m_tiles[1]->m_avgColor, 0xFFFF);
    EXPECT_EQ(LogCount(u"Bloating"), 1u);
}

// Pillow reads the low tile: piece 3, put back from piece order, is the
// tile's level 2 quadrant (0, 0) turned by 180 degrees, texel for texel.
TEST_F(TrnTileFiles, PillowSeesPieceThreeAsTheTurnedQuadrant) {
    Store(0x300, TileFile());
    { Loaded l({Path(0x300)}); }
    const std::vector<uint8_t> file = Content(0x300);
    const size_t n = file.size();
    const uint32_t k = ByteLoadLe32(&file[n - 12]);
    HRiff riff = RiffOpen(0, uint32_t(n - 12 - k), &file[k]);
    ASSERT_NE(riff, nullptr);
    unsigned bytes = 0;
    const auto* low = static_cast<const uint8_t*>(RiffChunkRead(riff, 1, &bytes));
    ASSERT_NE(low, nullptr);
    TestTempDir dir;
    TestWriteFile(dir.File("low.dds"), std::string(low, low + bytes));
    RiffChunkReadEnd(riff, 1);
    HandleClose(riff);
    uint8_t** hi = nullptr;
    ASSERT_EQ(GrImageLoadMemory(k, file.data(), &hi, nullptr, nullptr, nullptr, nullptr), 1);
    CArray<uint8_t> level2;
    ASSERT_EQ(GrImageSave(&level2, "l2.dds", hi + 2, nullptr, GR_FORMAT_DXT3, {64, 64}, 1), 1);
    GrImageFree(hi);
    TestWriteFile(dir.File("l2.dds"), std::string(level2.Ptr(), level2.Ptr() + level2.Count()));
    TestPil("read " + dir.File("low.dds"));
    TestPil("read " + dir.File("l2.dds"));
    const std::string lowPixels = TestReadFile(dir.File("low.dds.rgba"));
    const std::string quadrant = TestReadFile(dir.File("l2.dds.rgba"));
    ASSERT_EQ(lowPixels.size(), 128u * 128 * 4);
    ASSERT_EQ(quadrant.size(), 64u * 64 * 4);
    auto lowAt = [&](unsigned x, unsigned y) {  // texel (x, y) of piece 3
        const unsigned block = 3 * 64 + (y / 4) * 8 + x / 4;
        const unsigned px = (block % 32) * 4 + x % 4, py = (block / 32) * 4 + y % 4;
        return lowPixels.substr(4 * (py * 128 + px), 4);
    };
    unsigned differ = 0;
    for (unsigned y = 0; y < 32; ++y)
        for (unsigned x = 0; x < 32; ++x)
            differ += lowAt(x, y) != quadrant.substr(4 * ((31 - y) * 64 + (31 - x)), 4);
    EXPECT_EQ(differ, 0u);
    // Red in the quadrant's upper left lands in the piece's lower right.
    EXPECT_EQ(static_cast<uint8_t>(lowAt(31, 31)[0]), static_cast<uint8_t>(quadrant[0]));
}

}  // namespace

namespace {

// The data set's four tiles (tools/dataset/tilegen.py) load as tiles: one
// bloat each, no substitute, their colour near the ground's base colour,
// and each quadrant's alpha the transition shape the pieces expect.
// The data set's four tile files as tools/dataset/tilegen.py writes them.
std::vector<std::vector<uint8_t>> DataSetTiles() {
    std::string requests;
    for (int t = 0; t < 4; ++t)
        requests += "tile " + std::to_string(t) + "\n";
    std::istringstream answers(TestRunReference("tools/dataset/tilegen.py", requests));
    std::vector<std::vector<uint8_t>> files;
    std::string hex;
    while (answers >> hex) {
        std::vector<uint8_t> bytes(hex.size() / 2);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        files.push_back(std::move(bytes));
    }
    EXPECT_EQ(files.size(), 4u);
    return files;
}

TEST_F(TrnTileFiles, TheDataSetsTilesLoadWithTheirShapes) {
    const std::vector<std::vector<uint8_t>> files = DataSetTiles();
    ASSERT_EQ(files.size(), 4u);
    const unsigned base[4][3] = {{74, 128, 52}, {118, 114, 108}, {112, 84, 58}, {196, 178, 128}};
    std::vector<std::u16string> names;
    for (uint32_t t = 0; t < 4; ++t) {
        const std::vector<uint8_t>& bytes = files[t];
        // Our reader takes the file as it is: one level of 256 x 256 DXT3.
        uint8_t** bits = nullptr;
        unsigned format = 0, levels = 0;
        Coord2u dims{};
        ASSERT_EQ(GrImageLoadMemory(bytes.size(), bytes.data(), &bits, nullptr, &format, &dims, &levels), 1);
        EXPECT_EQ(format, unsigned(GR_FORMAT_DXT3));
        EXPECT_EQ(levels, 1u);
        uint8_t** argb = GrImageAlloc(GR_FORMAT_ARGB8888, {256, 256}, 1, nullptr);
        GrImageBlt(argb, nullptr, GR_FORMAT_ARGB8888, bits, nullptr, GR_FORMAT_DXT3, {256, 256}, 1, 0);
        auto alpha = [&](unsigned x, unsigned y) { return argb[0][4 * (y * 256 + x) + 3]; };
        // Quadrant (0, 0) covers its lower edge, (1, 0) its upper-right
        // corner, (0, 1) its left edge, (1, 1) its lower-right corner.
        const struct {
            unsigned x, y, covered;
        } probes[] = {{64, 124, 255}, {64, 3, 0},     {252, 3, 255}, {131, 124, 0},
                      {3, 192, 255},  {124, 192, 0},  {252, 252, 255}, {131, 131, 0}};
        for (const auto& p : probes)
            EXPECT_EQ(alpha(p.x, p.y), p.covered) << "tile " << t << " at " << p.x << "," << p.y;
        GrImageFree(argb);
        GrImageFree(bits);
        Store(0x2A01 + t, bytes);
        names.push_back(Path(0x2A01 + t));
    }
    Loaded l(names);
    EXPECT_EQ(LogCount(u"Bloating terrain texture"), 4u);
    EXPECT_EQ(LogCount(u"substituted"), 0u);
    unsigned count = 0;
    const uint16_t* colors = TrnGetTileColors(l.g.terrain, &count);
    ASSERT_EQ(count, 4u);
    for (uint32_t t = 0; t < 4; ++t) {
        const uint16_t c = l.Set().m_tiles[t]->m_avgColor;
        EXPECT_EQ(colors[t], c);
        const unsigned rgb[3] = {unsigned(c >> 11) * 255 / 31, unsigned(c >> 5 & 63) * 255 / 63, unsigned(c & 31) * 255 / 31};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(double(rgb[i]), double(base[t][i]), 40.0) << "tile " << t << " channel " << i;
    }
}

// The data set's ground meets itself: a cell shows a quadrant (turned by
// 180 degrees or not) from the centre of its texel 8 to that of texel 119,
// so wherever two cells of a tile meet, whichever quadrants and turns they
// show, the edge texels of one lie beside those of the other. Decoded by
// our block reader, each such seam differs no more than two neighbouring
// texel columns inside a quadrant do, and every quadrant shows the same
// mean colour: no cell edge shows.
TEST_F(TrnTileFiles, TheDataSetsGroundMeetsAtEveryCellEdge) {
    const std::vector<std::vector<uint8_t>> files = DataSetTiles();
    ASSERT_EQ(files.size(), 4u);
    constexpr unsigned kFirst = 8, kLast = 119, kSpan = kLast - kFirst + 1;
    for (uint32_t t = 0; t < 4; ++t) {
        uint8_t** bits = nullptr;
        unsigned format = 0, levels = 0;
        Coord2u dims{};
        ASSERT_EQ(GrImageLoadMemory(files[t].size(), files[t].data(), &bits, nullptr, &format, &dims,
                                    &levels), 1);
        uint8_t** argb = GrImageAlloc(GR_FORMAT_ARGB8888, {256, 256}, 1, nullptr);
        GrImageBlt(argb, nullptr, GR_FORMAT_ARGB8888, bits, nullptr, GR_FORMAT_DXT3, {256, 256}, 1, 0);
        // Channel c of the texel (x, y) of what a cell shows of quadrant q,
        // turned or not, x and y counted over the part shown.
        auto at = [&](unsigned q, bool turned, unsigned x, unsigned y, unsigned c) {
            if (turned)
                x = kSpan - 1 - x, y = kSpan - 1 - y;
            const unsigned tx = 128 * (q & 1) + kFirst + x, ty = 128 * (q >> 1) + kFirst + y;
            return double(argb[0][4 * (ty * 256 + tx) + c]);
        };
        // Inside a quadrant: neighbouring columns' mean difference.
        double inside = 0;
        for (unsigned q = 0; q < 4; ++q)
            for (unsigned y = 0; y < kSpan; ++y)
                for (unsigned x = 0; x + 1 < kSpan; ++x)
                    for (unsigned c = 0; c < 3; ++c)
                        inside += std::abs(at(q, false, x + 1, y, c) - at(q, false, x, y, c));
        inside /= 4.0 * kSpan * (kSpan - 1) * 3;
        // Every seam: a cell showing (a, ta) left of or above one showing (b, tb).
        double worst = 0;
        for (unsigned a = 0; a < 8; ++a)
            for (unsigned b = 0; b < 8; ++b) {
                double across = 0, down = 0;
                for (unsigned i = 0; i < kSpan; ++i)
                    for (unsigned c = 0; c < 3; ++c) {
                        across += std::abs(at(a & 3, a > 3, kSpan - 1, i, c) - at(b & 3, b > 3, 0, i, c));
                        down += std::abs(at(a & 3, a > 3, i, kSpan - 1, c) - at(b & 3, b > 3, i, 0, c));
                    }
                worst = std::max({worst, across / (kSpan * 3), down / (kSpan * 3)});
            }
        EXPECT_LE(worst, inside) << "tile " << t << ": the worst seam against neighbouring columns";
        // The quadrants' means, channel by channel.
        for (unsigned c = 0; c < 3; ++c) {
            double low = 255, high = 0;
            for (unsigned q = 0; q < 4; ++q) {
                double sum = 0;
                for (unsigned y = 0; y < kSpan; ++y)
                    for (unsigned x = 0; x < kSpan; ++x)
                        sum += at(q, false, x, y, c);
                low = std::min(low, sum / (kSpan * kSpan));
                high = std::max(high, sum / (kSpan * kSpan));
            }
            EXPECT_LE(high - low, 1.5) << "tile " << t << " channel " << c;
        }
        GrImageFree(argb);
        GrImageFree(bits);
    }
}

// The meadow's reduced chunks: the local map imported with the data set's
// tiles, its most mixed chunks blended at each texture level. Every painted
// level, decoded by libsquish, stays within 30 dB PSNR of a float composite
// made here from the same tiles' pieces (decoded by libsquish): per cell the
// lowest type's full piece by variant (a drawn one from the chunk's seed,
// one draw a cell), over it each higher type's corner-mask piece by alpha.
TEST_F(TrnTileFiles, TheMeadowsReducedChunksShowItsTilesFaithfully) {
    const std::vector<std::vector<uint8_t>> files = DataSetTiles();
    ASSERT_EQ(files.size(), 4u);
    std::u16string deps;
    for (uint32_t t = 0; t < 4; ++t) {
        Store(0x2A01 + t, files[t]);
        deps += Path(0x2A01 + t);
        deps += u'\0';
    }
    deps += u'\0';
    const std::string hex = TestRunReference("tools/dataset/terrain.py", "meadow\n");
    std::vector<uint8_t> stripped(hex.size() / 2);
    for (size_t i = 0; i < stripped.size(); ++i)
        stripped[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    const CRect rect{0, 0, 24576, 24576};
    MsProgress progress;
    MsProgressInit(&progress, nullptr, nullptr);
    CArray<uint8_t> bloated;
    ASSERT_EQ(TrnBloatData(rect, uint32_t(stripped.size()), stripped.data(), &progress, &bloated), 1);
    TerrainGuard g(TrnImport(rect, 0, bloated.Count(), bloated.Ptr(), deps.c_str(), &progress));
    ASSERT_NE(g.terrain, nullptr);
    EXPECT_EQ(LogCount(u"substituted"), 0u);
    CTerrain* t = g.terrain;
    const CTrnMapMgr& map = t->mapMgr;
    // The meadow's tile ids are their own types, so a type names its tile.
    ASSERT_EQ(map.m_tileTypes.Count(), 4u);
    for (unsigned id = 0; id < 4; ++id)
        ASSERT_EQ(map.m_tileTypes[id], id);
    auto corners = [&](uint32_t x, uint32_t y, unsigned ids[4]) {
        ids[0] = map.m_tileIds.At(x, y), ids[1] = map.m_tileIds.At(x + 1, y);
        ids[2] = map.m_tileIds.At(x, y + 1), ids[3] = map.m_tileIds.At(x + 1, y + 1);
    };
    // The four chunks with the most cells where types meet, one a level.
    std::vector<std::pair<unsigned, TrnDims>> mixed;
    for (uint32_t cy = 0; cy < t->chunkDims.y; ++cy)
        for (uint32_t cx = 0; cx < t->chunkDims.x; ++cx) {
            unsigned count = 0, ids[4];
            for (uint32_t j = 0; j < CHUNK_SIZE; ++j)
                for (uint32_t i = 0; i < CHUNK_SIZE; ++i) {
                    corners(CHUNK_SIZE * cx + i, CHUNK_SIZE * cy + j, ids);
                    count += !(ids[0] == ids[1] && ids[1] == ids[2] && ids[2] == ids[3]);
                }
            mixed.push_back({count, TrnDims{cx, cy}});
        }
    std::sort(mixed.begin(), mixed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    ASSERT_GT(mixed[3].first, 50u);
    for (int32_t level = 0; level < 4; ++level) {
        const TrnDims coord = mixed[size_t(level)].second;
        SCOPED_TRACE("chunk " + std::to_string(coord.x) + "," + std::to_string(coord.y) + " level " +
                     std::to_string(level));
        CTrnChunk* chunk = TrnChunkGetOrCreate(&t->chunks, coord);
        TrnChunkSetCoord(chunk, coord, t->mapRect);
        chunk->m_texLevel = level;
        ITerrain::TextureTask task;
        task.coord = coord;
        task.phase = 3;
        task.step = 0;
        while (task.phase == 3) {
            int units = 1000;
            ASSERT_EQ(TrnBlendLowRes(&t->tex, t, &task, &units), 1);
        }
        uint8_t** image = t->tex.m_loResBuffer;
        ASSERT_NE(image, nullptr);
        for (unsigned k = 0; level + k < TILE_LEVELS; ++k) {
            const unsigned b = unsigned(level) + k, n = 8u >> b, side = CHUNK_SIZE * n * 4;
            std::vector<float> want(size_t(side) * side * 3);
            CRandomMinStd draws(coord.x << 16 ^ coord.y);
            for (uint32_t j = 0; j < CHUNK_SIZE; ++j)
                for (uint32_t i = 0; i < CHUNK_SIZE; ++i) {
                    const uint32_t x = CHUNK_SIZE * coord.x + i, y = CHUNK_SIZE * coord.y + j;
                    unsigned ids[4];
                    corners(x, y, ids);
                    const unsigned drawn = draws.Next() & 3, stored = TrnTexCellVariant(t, x, y);
                    // Layers (tile, piece), lowest type first; a fourth type
                    // joins the third's corners.
                    std::vector<std::pair<unsigned, unsigned>> layers;
                    const unsigned low = *std::min_element(ids, ids + 4);
                    layers.push_back({low, s_trnFullPiece[stored ? stored : drawn]});
                    for (unsigned type = low + 1; type < 4; ++type) {
                        unsigned mask = 0;
                        for (unsigned c = 0; c < 4; ++c)
                            mask |= ids[c] == type ? 1u << c : 0;
                        if (!mask)
                            continue;
                        if (layers.size() == 3)
                            layers.back().second |= mask;
                        else
                            layers.push_back({type, mask});
                    }
                    for (unsigned block = 0; block < n * n; ++block) {
                        float rgb[16][3] = {};
                        for (size_t l = 0; l < layers.size(); ++l) {
                            uint8_t rgba[64];
                            const CTrnTile* tile = t->tex.m_tileSet.m_tiles[layers[l].first];
                            squish::Decompress(rgba, tile->m_loTile[b] + (size_t(layers[l].second) * n * n + block) * 16,
                                               squish::kDxt3);
                            for (unsigned texel = 0; texel < 16; ++texel) {
                                const float a = l ? float(rgba[4 * texel + 3]) / 255 : 1.0f;
                                for (int c = 0; c < 3; ++c)
                                    rgb[texel][c] = a * float(rgba[4 * texel + c]) + (1 - a) * rgb[texel][c];
                            }
                        }
                        const unsigned bx = i * n + block % n, by = j * n + block / n;
                        for (unsigned texel = 0; texel < 16; ++texel)
                            for (int c = 0; c < 3; ++c)
                                want[(size_t(4 * by + texel / 4) * side + 4 * bx + texel % 4) * 3 + size_t(c)] =
                                    rgb[texel][c];
                    }
                }
            double squared = 0;
            for (unsigned by = 0; by < side / 4; ++by)
                for (unsigned bx = 0; bx < side / 4; ++bx) {
                    uint8_t rgba[64];
                    squish::Decompress(rgba, image[k] + (size_t(by) * (side / 4) + bx) * 8, squish::kDxt1);
                    for (unsigned texel = 0; texel < 16; ++texel)
                        for (int c = 0; c < 3; ++c) {
                            const double d = double(rgba[4 * texel + c]) -
                                             want[(size_t(4 * by + texel / 4) * side + 4 * bx + texel % 4) * 3 + size_t(c)];
                            squared += d * d;
                        }
                }
            const double psnr = 10 * std::log10(255.0 * 255.0 * 3 * side * side / squared);
            EXPECT_GT(psnr, 30.0) << "texture level " << k;
        }
        GrImageFree(t->tex.m_loResBuffer);
        t->tex.m_loResBuffer = nullptr;
    }
}

}  // namespace
