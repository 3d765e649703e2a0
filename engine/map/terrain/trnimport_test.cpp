/*
 * Runs terrain chunks through the bloat and the import and compares the results with values known
 * beforehand. trntest::Stripped builds a small valid chunk; a test changes a field of it, or a
 * value in the bloated form, to break one rule at a time. Bloat and Import wrap the two calls with
 * a fresh progress, and FindRecord locates a record for reading or patching. Terrains that are
 * expected to exist go into a TerrainGuard. The last two tests take chunks from a Python tool
 * instead, so that an independent writer checks the reader.
 */
#include "engine/map/terrain/trnimport.h"

#include <cmath>
#include <sstream>

#include "base/rtl/log.h"
#include "engine/map/services/msprogress.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnaltitude.h"
#include "engine/map/terrain/trnintensity.h"
#include "engine/map/terrain/trntest.h"
#include "testing/testing.h"

namespace {

const CRect kRect64{0, 0, 64 * 96, 64 * 96};

// Collects each position reported. The callback receives the object's own address, so a Progress
// must stay where it was constructed.
struct Progress {
    MsProgress progress;
    std::vector<float> positions;
    Progress() {
        MsProgressInit(&progress, [](unsigned, void* value, float position) {
            static_cast<Progress*>(value)->positions.push_back(position);
        }, this);
    }
};

struct Bloated {
    int ok = 0;
    std::vector<uint8_t> bytes;
};

Bloated Bloat(const std::vector<uint8_t>& stripped, const CRect& rect = kRect64) {
    Progress p;
    CArray<uint8_t> out;
    Bloated b;
    b.ok = TrnBloatData(rect, uint32_t(stripped.size()), stripped.data(), &p.progress, &out);
    b.bytes.assign(out.begin(), out.end());
    return b;
}

// The default deps are two zeros, an empty list: no tile names, and no shine texture when flags
// asks for one.
CTerrain* Import(const std::vector<uint8_t>& bloated, const CRect& rect = kRect64, uint32_t flags = 0,
                 const std::u16string& deps = std::u16string(2, u'\0')) {
    Progress p;
    return TrnImport(rect, flags, uint32_t(bloated.size()), bloated.data(), deps.c_str(), &p.progress);
}

using trntest::TerrainGuard;

// Offset of the body of the first bloated record with tag, after the preamble.
size_t FindRecord(const std::vector<uint8_t>& b, unsigned tag, uint32_t* size = nullptr) {
    // Skips the magic and version, then goes from record to record: 1 tag byte, 4 size bytes and
    // the body. The first match wins, so tag 3 finds the variant map and not the shine settings.
    size_t at = 8;
    while (at + 5 <= b.size()) {
        uint32_t n = ByteLoadLe32(&b[at + 1]);
        if (b[at] == tag) {
            if (size)
                *size = n;
            return at + 5;
        }
        at += 5 + n;
    }
    ADD_FAILURE() << "no record " << tag;
    return 0;
}

// The bytes need not be aligned for a float, hence the copy through memcpy.
float F32At(const std::vector<uint8_t>& b, size_t at) {
    uint32_t bits = ByteLoadLe32(&b[at]);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

TEST(TrnBloat, HeaderWordAndBytesBloatAsGiven) {
    trntest::Stripped s;
    // Loads as 0x01016088: the low 6 bits give a view of 8 chunks, the next two the value 2, 0x60
    // the spacing of 96, and the top two bytes are 1 each, so (1 + 1) x 32 = 64 samples both ways.
    // The view becomes 8 x 3072 = 24576.
    const uint8_t packed[4] = {0x88, 0x60, 0x01, 0x01};
    std::memcpy(s.packedBytes, packed, 4);
    // 127 pi / 508 is pi / 4. Of the two bytes below, 255 x 2 / 255 is 2.0 and 51 x 2 / 255 is
    // 0.4.
    s.sun = 127;
    s.base = 255;
    s.scale = 51;
    Bloated b = Bloat(s.Bytes());
    ASSERT_EQ(b.ok, 1);
    EXPECT_EQ(ByteLoadLe32(&b.bytes[0]), 0x87821134u);
    uint32_t size = 0;
    size_t header = FindRecord(b.bytes, 0, &size);
    EXPECT_EQ(size, 26u);
    EXPECT_EQ(ByteLoadLe32(&b.bytes[header]), 64u);
    EXPECT_EQ(ByteLoadLe32(&b.bytes[header + 4]), 64u);
    EXPECT_EQ(F32At(b.bytes, header + 8), 24576.0f);
    EXPECT_NEAR(F32At(b.bytes, header + 12), 0.785398f, 1e-6);
    EXPECT_EQ(ByteLoadLe16(&b.bytes[header + 16]), 0x1082);
    EXPECT_EQ(F32At(b.bytes, header + 18), 2.0f);
    EXPECT_NEAR(F32At(b.bytes, header + 22), 0.4f, 1e-6);
    // The record order of the bloated form.
    std::vector<unsigned> tags;
    for (size_t at = 8; at + 5 <= b.bytes.size(); at += 5 + ByteLoadLe32(&b.bytes[at + 1]))
        tags.push_back(b.bytes[at]);
    // Tag 3 appears once, as the variant map, because this chunk has no shine record.
    EXPECT_EQ(tags, (std::vector<unsigned>{0, 1, 2, 4, 5, 3, 9, 7, 255}));
}

TEST(TrnBloat, PackedListsBloatToCountAndBytes) {
    trntest::Stripped s;
    s.tileTypes = {1, 2, 3};
    s.typeWidth = 2;
    EXPECT_EQ(trntest::PackedList(s.tileTypes, 2).size(), 3u);  // 17 bits
    Bloated b = Bloat(s.Bytes());
    ASSERT_EQ(b.ok, 1);
    uint32_t size = 0;
    size_t at = FindRecord(b.bytes, 4, &size);
    EXPECT_EQ(std::vector<uint8_t>(b.bytes.begin() + long(at), b.bytes.begin() + long(at + size)),
              (std::vector<uint8_t>{3, 1, 2, 3}));
    // A count of 0 writes no record, and such a chunk does not import.
    s.tileTypes = {};
    b = Bloat(s.Bytes());
    ASSERT_EQ(b.ok, 1);
    LogQueueNode* log = LogQueueOpen(LOG_QUEUE_FLAG_ALL);
    Progress p;
    EXPECT_EQ(TrnBloat(kRect64, 0, uint32_t(b.bytes.size()), b.bytes.data(), u"\0", &p.progress), nullptr);
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"Terrain: Failed to import data."));
    LogQueueClose(log);
}

TEST(TrnBloat, BadStrippedChunksFailTheirStep) {
    // Each change starts from a fresh valid chunk, so a failure comes from that change alone. 0x43
    // puts 1 in bits 6 and 7, and 0x61 is a spacing of 97. Dims bytes of 0xFF give 8192 x 8192
    // samples, and the rectangle is made to match so that the sample limit is what stops them.
    struct Case {
        const char* what;
        void (*change)(trntest::Stripped*);
        CRect rect;
    } cases[] = {
        {"bits 6 and 7", [](trntest::Stripped* s) { s->packedBytes[0] = 0x43; }, kRect64},
        {"spacing", [](trntest::Stripped* s) { s->packedBytes[1] = 0x61; }, kRect64},
        {"map rect", [](trntest::Stripped*) {}, {0, 0, 64 * 96, 65 * 96}},
        {"too many samples", [](trntest::Stripped* s) { s->packedBytes[2] = s->packedBytes[3] = 0xFF; },
         {0, 0, 8192 * 96, 8192 * 96}},
        {"short tile ids", [](trntest::Stripped* s) { s->tileIdBytes = 64 * 64 - 1; }, kRect64},
        {"short variants", [](trntest::Stripped* s) { s->variantBytes = 64 * 64 / 4 - 1; }, kRect64},
        {"list of width 0", [](trntest::Stripped* s) { s->typeWidth = 0; s->tileTypes = {0, 0}; }, kRect64},
        {"height code", [](trntest::Stripped* s) { s->heightCode = {1, 2, 3}; }, kRect64},
    };
    for (const Case& c : cases) {
        trntest::Stripped s;
        c.change(&s);
        EXPECT_EQ(Bloat(s.Bytes(), c.rect).ok, 0) << c.what;
    }
    // Any cut of a good chunk fails cleanly.
    std::vector<uint8_t> good = trntest::Stripped().Bytes();
    ASSERT_EQ(Bloat(good).ok, 1);
    // A step of 97 bytes keeps the loop short. Even the longest cut lacks the end tag, so none may
    // succeed.
    for (size_t cut = 0; cut < good.size(); cut += 97)
        EXPECT_EQ(Bloat(std::vector<uint8_t>(good.begin(), good.begin() + long(cut))).ok, 0) << cut;
}

TEST(TrnImport, FlatChunkImports) {
    trntest::Stripped s;
    s.tileId = 2;
    s.shine = true;
    Bloated b = Bloat(s.Bytes());
    ASSERT_EQ(b.ok, 1);
    // Two names and the empty string that ends the list. The zeros are appended one by one because
    // appending a literal stops at its first zero.
    std::u16string deps = u"tiles/a.kttx";
    deps += u'\0';
    deps += u"tiles/b.kttx";
    deps += u'\0';
    deps += u'\0';
    Progress p;
    TerrainGuard g(TrnImport(kRect64, 0, uint32_t(b.bytes.size()), b.bytes.data(), deps.c_str(), &p.progress));
    ASSERT_NE(g.terrain, nullptr);
    CTerrain* t = g.terrain;
    EXPECT_EQ(t->dims.x, 64u);
    EXPECT_EQ(t->mapMgr.m_heights.At(10, 20), -200.0f);
    EXPECT_EQ(t->mapMgr.m_heights.At(64, 64), -200.0f);  // edges repeat their neighbours
    EXPECT_EQ(t->mapMgr.m_heightRanges[3].min, -200.0f);
    EXPECT_EQ(TrnGetTileSurface(t, 64, 3), 12u);
    EXPECT_EQ(t->update.m_viewRadius, 3u);
    EXPECT_NEAR(t->tex.m_sunElevation, 114 * M_PI / 508, 1e-6);
    // The 16-bit tint 0x1082 is kept twice in one 32-bit word.
    EXPECT_EQ(t->tex.m_shadowTint, 0x10821082u);
    EXPECT_NEAR(t->tex.m_intensityBase, 140.0f / 255, 1e-6);
    EXPECT_EQ(t->tex.m_shinyStrength, 0.5f);
    EXPECT_EQ(t->tex.m_shinyHeight, 150.0f);
    EXPECT_EQ(t->mapMgr.m_shadows.m_records[2].mask[0], 2);
    // Three tile types, two names: the third id gets the substitute, as do
    // names outside the archive.
    const CTrnTileSet& tiles = t->tex.m_tileSet;
    ASSERT_EQ(tiles.m_tiles.Count(), 3u);
    EXPECT_EQ(tiles.m_tiles[1]->name, u"tiles/b.kttx");
    EXPECT_EQ(tiles.m_tiles[2]->name, u"SolidWhite");
    EXPECT_EQ(t->tex.m_tileColors[1], 0xFFFF);
    // Each step reported its end; the last is the end of all of them.
    ASSERT_EQ(p.positions.size(), 11u);
    EXPECT_NEAR(p.positions[0], 0.04f, 1e-6);
    // Without the shine record the defaults stay.
    s.shine = false;
    b = Bloat(s.Bytes());
    TerrainGuard plain(Import(b.bytes));
    ASSERT_NE(plain.terrain, nullptr);
    EXPECT_EQ(plain.terrain->tex.m_shinyStrength, 0.0f);
    // More tile types than the atlas holds fail the import.
    trntest::Stripped many = s;
    // 64 types are one more than the atlas takes, while tile id 2 still has a type, so the failure
    // comes from the check in the texture list step.
    many.tileTypes.assign(64, 1);
    EXPECT_EQ(Import(Bloat(many.Bytes()).bytes), nullptr);
    // The intensities are the heights' own.
    const float light[3] = {std::cos(float(114 * M_PI / 508)), 0, std::sin(float(114 * M_PI / 508))};
    CArray<float> heights;
    TrnDims dims;
    TrnMapCopyHeights(plain.terrain, &dims, &heights);
    // Five samples 96 units apart, all at -200: the one above, the left one, the tested sample
    // itself, the right one and the one below.
    EXPECT_EQ(plain.terrain->mapMgr.m_intensity.At(5, 5),
              TrnIntensityOfSample(std::vector<CVector3>{{0, -96, -200}, {-96, 0, -200}, {0, 0, -200}, {96, 0, -200},
                                                         {0, 96, -200}}.data(),
                                   light));
}

// Changes a float of the bloated header and imports.
CTerrain* ImportWithHeader(std::vector<uint8_t> bytes, size_t offset, uint32_t value, const CRect& rect = kRect64) {
    // The offset counts from the header body and may reach past it: 26 + 5 + 4 x 100 skips the
    // header, the next tag and size, and 100 heights. bytes is a copy, so callers can reuse
    // theirs.
    size_t header = FindRecord(bytes, 0);
    ByteStoreLe32(&bytes[header + offset], value);
    return Import(bytes, rect);
}

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST(TrnImport, BadHeadersAndValuesFailTheImport) {
    Bloated b = Bloat(trntest::Stripped().Bytes());
    ASSERT_EQ(b.ok, 1);
    // 1.5707965f is the next float above the limit of 1.5707964f. The offsets follow the header:
    // dims at 0 and 4, view at 8, elevation at 12, and base at 18 after the two tint bytes.
    const struct {
        const char* what;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"dims not a multiple of 32", 0, 65},
        {"no samples", 4, 0},
        {"negative view", 8, Bits(-1.0f)},
        {"NaN view", 8, Bits(NAN)},
        {"elevation too high", 12, Bits(1.5707965f)},
        {"NaN elevation", 12, Bits(NAN)},
        {"infinite base", 18, Bits(INFINITY)},
        {"a height not finite", 26 + 5 + 4 * 100, Bits(NAN)},
    };
    for (const auto& c : cases) {
        CTerrain* t = ImportWithHeader(b.bytes, c.offset, c.value);
        EXPECT_EQ(t, nullptr) << c.what;
        if (t)
            TrnDestroy(t);
    }
    // The map rectangle must fit the dims.
    EXPECT_EQ(Import(b.bytes, {0, 0, 64 * 96, 64 * 96 + 1}), nullptr);
    // A tile id without a tile type.
    trntest::Stripped s;
    // Three types cover ids 0 to 2, so 3 is the first without one. The log text confirms that it
    // was this check that failed.
    s.tileId = 3;
    LogQueueNode* log = LogQueueOpen(LOG_QUEUE_FLAG_ALL);
    EXPECT_EQ(Import(Bloat(s.Bytes()).bytes), nullptr);
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"has no tile type"));
    LogQueueClose(log);
    // A huge view distance counts as 4096 chunks.
    TerrainGuard far(ImportWithHeader(b.bytes, 8, Bits(1e30f)));
    ASSERT_NE(far.terrain, nullptr);
    // 1e30 is finite and positive, so the header step takes it and the radius is limited
    // afterwards.
    EXPECT_EQ(far.terrain->update.m_viewRadius, 4096u);
}

TEST(TrnImport, HeaderStepTakesAtMost0x1000000Samples) {
    // Only the header: the import gets past it exactly when the heights step is tried.
    auto steps = [](uint32_t w, uint32_t h) {
        // Writes the preamble and a header with valid floats, and passes a rectangle that fits, so
        // that only the sample count decides. A failed step still reports its position: 3
        // positions are preamble, header and heights, while 2 mean that the header was refused.
        std::vector<uint8_t> bytes;
        trntest::PutU32(&bytes, 0x87821134);
        trntest::PutU32(&bytes, 17);
        bytes.push_back(0);
        trntest::PutU32(&bytes, 26);
        trntest::PutU32(&bytes, w);
        trntest::PutU32(&bytes, h);
        for (float f : {0.0f, 0.5f})
            trntest::PutU32(&bytes, Bits(f));
        bytes.push_back(0);
        bytes.push_back(0);
        for (float f : {0.5f, 0.5f})
            trntest::PutU32(&bytes, Bits(f));
        Progress p;
        const char16_t deps[2] = {0, 0};
        EXPECT_EQ(TrnImport({0, 0, float(w) * 96, float(h) * 96}, 0, uint32_t(bytes.size()), bytes.data(), deps,
                            &p.progress),
                  nullptr);
        return p.positions.size();
    };
    // 4096 x 4096 is exactly 0x1000000, and 4128 is the next multiple of 32.
    EXPECT_EQ(steps(4096, 4096), 3u);
    EXPECT_EQ(steps(4096, 4128), 2u);
}

TEST(TrnImport, ShineTextureOpensOnlyFromTheArchive) {
    Bloated b = Bloat(trntest::Stripped().Bytes());
    std::u16string deps = u"/tmp/shine.dds";
    deps += u'\0';
    deps += u'\0';
    LogQueueNode* log = LogQueueOpen(LOG_QUEUE_FLAG_ALL);
    // A path outside the archive is logged and skipped, and the import succeeds without a shine
    // texture.
    TerrainGuard g(Import(b.bytes, kRect64, 0x8, deps));
    ASSERT_NE(g.terrain, nullptr);
    EXPECT_EQ(g.terrain->tex.m_shinyTexture, nullptr);
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"not an archive file"));
    LogQueueClose(log);
    // With the flag the list must name the texture.
    EXPECT_EQ(Import(b.bytes, kRect64, 0x8), nullptr);
}

// Random ground through the independent Python writer, then bloat and import.
TEST(TrnImport, PythonChunksDecodeToTheirHeights) {
    // For each request the tool prints the chunk as one word of hex digits and then its heights as
    // whole numbers in row order.
    std::istringstream answer(
        TestRunReference("tools/dataset/terrain.py", "random 64 96 4 700\nrandom 32 32 9 30000\n"));
    // Must match the requests above in size and order, since the answers are read one after the
    // other.
    const TrnDims shapes[] = {{64, 96}, {32, 32}};
    for (const TrnDims& dims : shapes) {
        std::string hex;
        answer >> hex;
        std::vector<uint8_t> stripped(hex.size() / 2);
        for (size_t i = 0; i < stripped.size(); ++i)
            stripped[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        std::vector<float> expected(dims.x * dims.y);
        for (float& v : expected) {
            long value = 0;
            answer >> value;
            v = float(value);
        }
        CRect rect{0, 0, float(dims.x) * 96, float(dims.y) * 96};
        Bloated b = Bloat(stripped, rect);
        ASSERT_EQ(b.ok, 1);
        TerrainGuard g(Import(b.bytes, rect));
        ASSERT_NE(g.terrain, nullptr);
        CArray<float> heights;
        TrnDims got;
        TrnMapCopyHeights(g.terrain, &got, &heights);
        ASSERT_EQ(heights.Count(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(heights[unsigned(i)], expected[i]) << i;
        // Intensities as computed from the heights.
        std::vector<uint8_t> intensity(expected.size());
        // The bloat worked out its light from the stripped sun byte; using the terrain's own here
        // checks that both agree on the direction.
        const float* light = g.terrain->tex.m_lightDir;
        TrnIntensityArray(dims, light, expected.data(), intensity.data());
        // The bounds leave out the edge samples, which the computed array has no values for.
        for (uint32_t y = 0; y < dims.y; ++y)
            for (uint32_t x = 0; x < dims.x; ++x)
                ASSERT_EQ(g.terrain->mapMgr.m_intensity.At(x, y), intensity[y * dims.x + x]);
        // Every chunk's shadows decode.
        std::vector<uint8_t> bitmap(SHADOW_BITMAP_BYTES);
        for (uint32_t cy = 0; cy < dims.y / 32; ++cy)
            for (uint32_t cx = 0; cx < dims.x / 32; ++cx)
                ASSERT_EQ(TrnMapDecodeShadow(g.terrain->mapMgr, cx, cy, bitmap.data()), 1);
    }
}

}  // namespace

namespace {

// The local map's ground as the data set writes it: it loads, and has the
// shapes the layout table promises.
TEST(TrnImport, LocalMapGroundLoads) {
    std::string hex = TestRunReference("tools/dataset/terrain.py", "meadow\n");
    std::vector<uint8_t> stripped(hex.size() / 2);
    for (size_t i = 0; i < stripped.size(); ++i)
        stripped[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    const CRect rect{0, 0, 24576, 24576};
    LogQueueNode* log = LogQueueOpen(LOG_QUEUE_FLAG_ALL);
    Bloated b = Bloat(stripped, rect);
    ASSERT_EQ(b.ok, 1);
    TerrainGuard g(Import(b.bytes, rect));
    ASSERT_NE(g.terrain, nullptr);
    EXPECT_FALSE(TestLogHas(TestLogRead(log), -1, u"Terrain"));
    LogQueueClose(log);
    CTerrain* t = g.terrain;
    EXPECT_EQ(t->dims.x, 256u);
    EXPECT_EQ(t->update.m_viewRadius, 3u);
    // The spawn stands on the plateau.
    float altitude = 0, normal[3];
    // Heights grow downward: the plateau at -200 is above the pond floor at more than 40, and a
    // normal that points up has a z near -1.
    ASSERT_EQ(TrnQueryAltitude(t, {12288, 12288, 30}, &altitude, normal), 1);
    EXPECT_EQ(altitude, -200.0f);
    EXPECT_NEAR(normal[2], -1.0f, 0.005f);
    // The pond's floor lies below the water plane, and somewhere a cell
    // drops more than its width (a cliff steeper than 45 degrees).
    ASSERT_EQ(TrnQueryAltitude(t, {17088, 12288, 1}, &altitude, nullptr), 1);
    EXPECT_GT(altitude, 40.0f);
    float steepest = 0;
    // Only steps along x are measured. x + 1 reaches column 256, the edge, which repeats its
    // neighbour and adds a step of 0.
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x)
            steepest = std::fmax(steepest, std::fabs(t->mapMgr.m_heights.At(x + 1, y) - t->mapMgr.m_heights.At(x, y)));
    EXPECT_GT(steepest, 96.0f);
    unsigned count = 0;
    const uint32_t* codes = TrnGetSurfaceCodes(t, &count);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(codes[3], 16u);
    std::vector<uint8_t> bitmap(SHADOW_BITMAP_BYTES);
    unsigned shaded = 0;
    // 256 / 32 = 8 chunks each way. shaded counts the bitmap bytes that are not 0, not single
    // samples.
    for (uint32_t cy = 0; cy < 8; ++cy)
        for (uint32_t cx = 0; cx < 8; ++cx) {
            ASSERT_EQ(TrnMapDecodeShadow(t->mapMgr, cx, cy, bitmap.data()), 1);
            for (uint8_t byte : bitmap)
                shaded += byte != 0;
        }
    EXPECT_GT(shaded, 0u);
}

}  // namespace
