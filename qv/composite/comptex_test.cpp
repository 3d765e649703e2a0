// Composite textures on the recording double (the cache's loads, the
// components' requests and blits, emblem drawing) and once on the graphics
// core's recording driver (every texture released again).
#include "qv/composite/comptex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/model/mdlinst.h"
#include "engine/model/model.h"
#include "qv/composite/compdata.h"
#include "qv/composite/comptest.h"
#include "qv/const/constcolor.h"
#include "qv/guild/guildcli.h"
#include "testing/testarchive.h"
#include "testing/testing.h"

using namespace comptest;

namespace {

using Lines = std::vector<std::string>;

// Runs the generator tool on the JSON description and feeds its output to the catalogue loader.
// The loader's verdict is returned, so both fixtures can assert it in SetUp and no test body runs
// on a half-loaded catalogue.
bool CompTexLoadCatalogue(const std::string& desc) {
    const std::string bytes = TestRunReference("tools/dataset/compdatagen.py", desc);
    return CompositeDataLoadBytes(bytes.data(), bytes.size());
}

// Record 1 a face (a base part: both textures dyed); 2 an item part of sex
// 1 with a mask for texture 0 only, laid over the base geometry; 3 a base
// body part with all four textures.
const char* const kCompTexCatalogue = R"({"items": [{},
    {"type": 11, "profession": 1, "files": {"0": 600, "1": 700, "3": 710}},
    {"type": 15, "profession": 1, "flags": 16384, "files": {"5": 800, "6": 810, "7": 812, "8": 820}},
    {"type": 3, "profession": 1, "files": {"0": 900, "1": 902, "2": 904, "3": 910, "4": 912}}]})";

// Builds the trace line expected for one colour adjustment, the five values in the order v[0] to
// v[4]. %g drops trailing zeros, so {0.1f, 1, 0, 1, 1} prints as "0.1 1 0 1 1". The array
// reference accepts only arrays of exactly five floats.
std::string CompTexAdjustLine(const std::string& texture, const float (&v)[5]) {
    char line[160];
    std::snprintf(line, sizeof line, "adjust %s %g %g %g %g %g", texture.c_str(), v[0], v[1], v[2], v[3], v[4]);
    return line;
}
// Looks the colour up through the guild colour table instead of spelling out its values. A test
// using this line pins which packed colour was chosen and where it was applied, and stays valid
// when the table's numbers change.
std::string CompTexGuildLine(const std::string& texture, uint32_t packed) {
    ConstColorRecord record;
    ConstColorGetGuildRecord(packed, &record);
    return CompTexAdjustLine(texture, record.c);
}

// Fixture for the tests on the recording double. The leak checks compare the live count of fake
// textures with the one taken in SetUp, which works only once a test has closed its own handles
// and purged the cache, since the cache keeps references of its own.
class CompTex : public ::testing::Test {
protected:
    void SetUp() override {
        // m_gr is a member and so already constructed here; any fake textures it made are part of
        // the baseline and do not count as leaks.
        m_live = CFakeTexture::Live();
        m_log = LogQueueOpen(0);
        // The log queue is opened before this assertion because TearDown runs even when SetUp
        // fails, and it closes the queue.
        ASSERT_TRUE(CompTexLoadCatalogue(kCompTexCatalogue));
    }
    void TearDown() override {
        LogQueueClose(m_log);
        CompositeDataClear();
    }
    // Registers the same image under each id, adding to the files already there; a test that needs
    // a file gone has to clear the map. The default image's size and level count show up in a
    // trace when a placeholder is built from it: 64x32 with 6 levels becomes 128x64 with 7.
    void Have(std::initializer_list<uint32_t> ids, FakeImage image = {GR_FORMAT_DXT1, {64, 32}, 6}) {
        for (uint32_t id : ids)
            m_gr.State().files[id] = image;
    }
    // Tests also call this and drop the result, so that a later check sees only the messages of
    // the step under test.
    std::vector<std::pair<int, std::u16string>> LogLines() { return TestLogRead(m_log); }

    // Live fake textures at the start of the test, the number to return to after the purge.
    int m_live = 0;
    LogQueueNode* m_log = nullptr;
    // Take() hands over the operations recorded since the last Take(), so a bare call discards
    // those of the preparation.
    FakeGrScope m_gr;
};

// Each case requests file 500 with other flags and compares the loads; afterwards the sharing of
// cache keys is checked.
TEST_F(CompTex, HalfResolutionRequestsReadTheTwinOrDropTheFullFilesTopLevel) {
    struct Case {
        const char* what;
        std::vector<uint32_t> files;
        uint32_t flags;
        Lines trace;
        bool missingLogged;
    } cases[] = {
        {"flags 1: the twin", {500, 501}, 1, {"file 501 flags 64"}, false},
        {"flags 3: the full file less a level", {500, 501}, 3, {"file 500 flags 64", "removelevel f500 1"}, false},
        {"flags 0: the full file", {500, 501}, 0, {"file 500 flags 64"}, false},
        {"flags 1 without the twin", {500}, 1, {"file 501 flags 64"}, true},
    };
    for (const Case& c : cases) {
        // Three of the four cases use the half-resolution key of file 500. Without the purge the
        // first case's f501 would answer the later ones and their traces would be empty. The file
        // map is cleared as well because Have only adds.
        CompositeTexCachePurge();
        m_gr.State().files.clear();
        for (uint32_t id : c.files)
            Have({id});
        LogLines();
        // Starts at the opposite of the expected value, so the check below also proves that the
        // call wrote it.
        bool pending = true;
        HGrTexture texture = CompositeTexCacheGet(500, c.flags, &pending);
        EXPECT_FALSE(pending) << c.what;
        EXPECT_EQ(m_gr.Take(), c.trace) << c.what;
        // Compared with the case's flag and not just expected, so the cases whose files exist also
        // prove that nothing was logged. In the last case file 501 is still loaded after the
        // message, and pending stays false because flag 2 was not given.
        EXPECT_EQ(TestLogHas(LogLines(), 2, u"Composite texture file 501 missing."), c.missingLogged) << c.what;
        // Asked again: the same texture, nothing loaded.
        HGrTexture again = CompositeTexCacheGet(500, c.flags, nullptr);
        // Every request returns a new handle, so the textures behind the handles are compared.
        EXPECT_EQ(FakeOf(again), FakeOf(texture)) << c.what;
        EXPECT_TRUE(m_gr.Take().empty()) << c.what;
        HandleClose(again);
        HandleClose(texture);
    }
    // Flags 1 and 3 share the half-resolution key: the first one's texture
    // answers both.
    CompositeTexCachePurge();
    // The order matters: flags 1 comes first and fills the shared key with the twin, so the flags
    // 3 request gets f501 and not f500 less a level.
    HGrTexture half = CompositeTexCacheGet(500, 1, nullptr);
    HGrTexture dropped = CompositeTexCacheGet(500, 3, nullptr);
    EXPECT_EQ(FakeName(dropped), "f501");
    HGrTexture full = CompositeTexCacheGet(500, 0, nullptr);
    EXPECT_EQ(FakeName(full), "f500");
    // Three requests but two entries: key 500 for the full file and 500 with bit 31 set for the
    // half resolution.
    EXPECT_EQ(CompositeTexCacheGetCount(), 2u);
    for (HGrTexture t : {half, dropped, full})
        HandleClose(t);
    CompositeTexCachePurge();
    EXPECT_EQ(CFakeTexture::Live(), m_live);
}

// Follows one full-resolution entry from placeholder to real file. Only the twin exists at first,
// so flag 2 reads image 501 and creates a texture of twice its size with one more level, 64x32/6
// to 128x64/7.
TEST_F(CompTex, AMissingFullFileAnswersTheDoubledTwinUntilItArrives) {
    Have({501}, {GR_FORMAT_DXT1, {64, 32}, 6});
    bool pending = false;
    HGrTexture placeholder = CompositeTexCacheGet(500, 2, &pending);
    EXPECT_TRUE(pending);
    EXPECT_EQ(m_gr.Take(), (Lines{"image 501", "create img128x64/7 format 15 flags 65"}));
    // Still missing: the placeholder again.
    HGrTexture again = CompositeTexCacheGet(500, 2, &pending);
    EXPECT_TRUE(pending);
    EXPECT_EQ(FakeOf(again), FakeOf(placeholder));
    // A half-resolution request goes to its own entry and leaves it be.
    HGrTexture half = CompositeTexCacheGet(500, 1, &pending);
    EXPECT_FALSE(pending);
    EXPECT_EQ(FakeName(half), "f501");
    m_gr.Take();
    // The file arrived: the next full request replaces the placeholder.
    Have({500});
    // Have only registers the file; the swap happens inside this request. A caller holding the
    // placeholder keeps it until it asks again, which is what CompositeComponentPoll does for
    // components.
    HGrTexture full = CompositeTexCacheGet(500, 2, &pending);
    EXPECT_FALSE(pending);
    EXPECT_EQ(FakeName(full), "f500");
    EXPECT_EQ(m_gr.Take(), (Lines{"file 500 flags 64"}));
    // Flags 0 and flags 2 share the full-resolution key, so the texture just loaded answers
    // without another load.
    HGrTexture fullAgain = CompositeTexCacheGet(500, 0, &pending);
    EXPECT_FALSE(pending);
    EXPECT_EQ(FakeOf(fullAgain), FakeOf(full));
    // The callers' handles on the placeholder stay good after the cache let go.
    EXPECT_EQ(FakeName(placeholder), "img128x64/7");
    // Each request gave its own handle, even where two name the same texture, so all five have to
    // be closed before the live count can return to its start.
    for (HGrTexture t : {placeholder, again, half, full, fullAgain})
        HandleClose(t);
    CompositeTexCachePurge();
    EXPECT_EQ(CFakeTexture::Live(), m_live);
}

// Neither file nor twin, or a twin that is no part texture: logged, and
// the plain load still answers a texture.
TEST_F(CompTex, APlaceholderWithoutAUsableTwinTakesThePlainLoad) {
    struct Case {
        const char* what;
        bool twin;
        FakeImage image;
    } cases[] = {
        {"no twin", false, {}},
        {"a huge twin", true, {GR_FORMAT_DXT1, {4096, 4}, 1}},
    };
    // Both cases expect the same trace: the twin is tried first, and when it is absent or refused
    // (here 4096x4 with one level) file 500 is loaded directly although it is missing.
    for (const Case& c : cases) {
        CompositeTexCachePurge();
        m_gr.State().files.clear();
        if (c.twin)
            Have({501}, c.image);
        LogLines();
        bool pending = true;
        HGrTexture texture = CompositeTexCacheGet(500, 2, &pending);
        ASSERT_NE(texture, nullptr) << c.what;
        // Not pending, so a caller does not keep polling for this texture.
        EXPECT_FALSE(pending) << c.what;
        EXPECT_EQ(m_gr.Take(), (Lines{"image 501", "file 500 flags 64"})) << c.what;
        const auto lines = LogLines();
        EXPECT_TRUE(TestLogHas(lines, 2, u"Composite texture file 500 missing.")) << c.what;
        EXPECT_TRUE(TestLogHas(lines, 2, u"its twin 501 does not load")) << c.what;
        HandleClose(texture);
    }
    // File id 0 is a caller's error and asserts; it does not stand for "no texture".
    EXPECT_ASSERT(CompositeTexCacheGet(0, 0, nullptr), "fileId");
}

// Checks the ownership of skins: the cache takes a reference of its own on Set and returns a new
// handle on Get, so the test closes its handles independently of the table.
TEST_F(CompTex, SkinsAreKeptByClassUntilThePurge) {
    EXPECT_EQ(CompositeTexCacheGetSkin(7), nullptr);
    HGrTexture skin = FakeMake("skin");
    HGrTexture other = FakeMake("other");
    CompositeTexCacheSetSkin(7, skin);
    CompositeTexCacheSetSkin(7, other);  // replaces, releasing the first
    HandleClose(skin);
    HandleClose(other);
    HGrTexture kept = CompositeTexCacheGetSkin(7);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(FakeName(kept), "other");
    HandleClose(kept);
    // One above the baseline: "other" lives on through the cache's reference alone, while "skin"
    // is gone, since the replacement released the reference to it.
    EXPECT_EQ(CFakeTexture::Live(), m_live + 1);
    CompositeTexCachePurge();
    EXPECT_EQ(CompositeTexCacheGetSkin(7), nullptr);
    EXPECT_EQ(CFakeTexture::Live(), m_live);
}

// Shows how a part's file slots map to a component. Slot 0 is the geometry and slots 1 to 4 are
// textures 0 to 3, with 5 added for sex 1: item 2 finds geometry 800 in slot 5 and texture 0 in
// slot 6 (810), read as twin 811 at half resolution. Geometry is only noted by id, so it causes no
// load in the traces.
TEST_F(CompTex, ComponentsTakeTheirPartsFilesFlagsAndTextures) {
    Have({700, 701, 710, 711, 810, 811, 812, 813, 820, 821});
    struct Case {
        const char* what;
        uint32_t id, sex, resolution;
        uint32_t flags, geometry;
        bool overlay;
        Lines trace;
        const char* textures[4];
    } cases[] = {
        {"a face at full resolution", 1, 0, 0, 0x3, 600, false,
         {"file 700 flags 64", "file 710 flags 64"}, {"f700", nullptr, "f710", nullptr}},
        {"an overlay item of sex 1 at half resolution", 2, 1, 1, 0x8 | 0x10 | 0x1, 800, true,
         {"file 811 flags 64", "file 813 flags 64", "file 821 flags 64"}, {"f811", "f813", "f821", nullptr}},
        {"the same part of sex 0 has no files", 2, 0, 0, 0x10, 0, true, {}, {nullptr, nullptr, nullptr, nullptr}},
    };
    // The third case takes the sex 1 item for sex 0: slots 0 to 4 are empty, so there is neither
    // geometry nor texture, yet the overlay flag remains because it comes from the record and not
    // from the files.
    for (const Case& c : cases) {
        CompositeTexCachePurge();
        CompositeComponent component;
        bool pending = true;
        CompositeComponentInit(&component, c.id, c.sex, c.resolution, &pending);
        EXPECT_FALSE(pending) << c.what;
        EXPECT_EQ(component.flags, c.flags) << c.what;
        EXPECT_EQ(component.fileOffset, c.sex ? 5u : 0u) << c.what;
        bool overlay = !c.overlay;
        EXPECT_EQ(CompositeComponentGetGeometry(&component, &overlay), c.geometry) << c.what;
        EXPECT_EQ(overlay, c.overlay) << c.what;
        EXPECT_EQ(m_gr.Take(), c.trace) << c.what;
        for (unsigned i = 0; i < 4; ++i) {
            // A null expectation means the slot must be empty. The "none" text keeps FakeName from
            // being called on an empty slot, so a missing texture fails the comparison with a
            // readable message.
            if (c.textures[i])
                EXPECT_EQ(component.m_texture[i] ? FakeName(component.m_texture[i]) : "none", c.textures[i])
                    << c.what << " texture " << i;
            else
                EXPECT_EQ(component.m_texture[i], nullptr) << c.what << " texture " << i;
        }
        // No loading bit is set, so the poll has nothing to ask for and answers false.
        EXPECT_FALSE(CompositeComponentPoll(&component)) << c.what;
        CompositeComponentReset(&component);
        EXPECT_EQ(component.m_id, 0u);
    }
    CompositeTexCachePurge();
    EXPECT_EQ(CFakeTexture::Live(), m_live);
    CompositeComponent empty;
    bool overlay;
    // A default component has id 0, which counts as empty; asking it for geometry asserts.
    EXPECT_ASSERT(CompositeComponentGetGeometry(&empty, &overlay), "m_id");
}

// Part 1 needs files 700 and 710. Only 710 and the twin 701 exist, so texture 0 starts as a
// placeholder while texture 2 is complete at once.
TEST_F(CompTex, AComponentWaitsForItsFullFilesAndPollsThemIn) {
    Have({701, 710});  // texture 0 has only its twin yet
    CompositeComponent component;
    bool pending = false;
    CompositeComponentInit(&component, 1, 0, 0, &pending);
    EXPECT_TRUE(pending);
    // Loading bits start at bit 5, one per texture, so texture 0 alone gives 0x20. The equality
    // also proves that texture 2's bit is clear.
    EXPECT_EQ(component.flags & COMPOSITE_COMP_LOADING, 1u << 5);
    EXPECT_EQ(FakeName(component.m_texture[0]), "img128x64/7");
    m_gr.Take();
    EXPECT_TRUE(CompositeComponentPoll(&component));
    EXPECT_TRUE(m_gr.Take().empty()) << "still missing: the placeholder answers";
    Have({700});
    EXPECT_FALSE(CompositeComponentPoll(&component));
    // Only file 700 is loaded: texture 2 was complete, and the poll asks again just for textures
    // whose loading bit is set.
    EXPECT_EQ(m_gr.Take(), (Lines{"file 700 flags 64"}));
    EXPECT_EQ(FakeName(component.m_texture[0]), "f700");
    EXPECT_EQ(component.flags & COMPOSITE_COMP_LOADING, 0u);
    CompositeComponentReset(&component);
    CompositeTexCachePurge();
    EXPECT_EQ(CFakeTexture::Live(), m_live);
}

// Part 3 (component 3 of profession 1, sex 0, owning two rectangles of
// blit 0 with the bounds 256,0 - 512,256) with its skin colour.
TEST_F(CompTex, ApplyBlitsTexture2IntoBlit0ThroughItsMaskAndColour) {
    Have({902, 903, 904, 905, 910, 911, 912, 913});
    const uint8_t skin[5] = {160, 64, 32, 64, 128};
    // Made from the same entry that is given to the component, so the expected adjust lines follow
    // the conversion instead of repeating its results.
    const CompositeColorAdjust b = CompositeColorAdjustFromEntry(skin);
    const float(&v)[5] = b.values;
    struct Case {
        const char* what;
        uint32_t resolution;
        bool colour;
        Lines trace;
    } cases[] = {
        {"dyed at full resolution", 0, true,
         {"create empty256x256/19 levels 0 flags 64", "bltall empty256x256/19 0,0 f910 mode 0",
          "bltall empty256x256/19 0,0 f912 mode 4", CompTexAdjustLine("empty256x256/19", v),
          "blt blit0 256,128 f910 0,128,256,256 level 0 mode 1",
          "blt blit0 256,128 empty256x256/19 0,128,256,256 level 0 mode 3",
          "blt blit0 384,0 f910 128,0,256,128 level 0 mode 1",
          "blt blit0 384,0 empty256x256/19 128,0,256,128 level 0 mode 3"}},
        {"dyed at half resolution: every rectangle halved", 1, true,
         {"create empty128x128/19 levels 0 flags 64", "bltall empty128x128/19 0,0 f911 mode 0",
          "bltall empty128x128/19 0,0 f913 mode 4", CompTexAdjustLine("empty128x128/19", v),
          "blt blit0 128,64 f911 0,64,128,128 level 0 mode 1",
          "blt blit0 128,64 empty128x128/19 0,64,128,128 level 0 mode 3",
          "blt blit0 192,0 f911 64,0,128,64 level 0 mode 1",
          "blt blit0 192,0 empty128x128/19 64,0,128,64 level 0 mode 3"}},
        {"without a colour: plain", 0, false,
         {"blt blit0 256,128 f910 0,128,256,256 level 0 mode 1",
          "blt blit0 384,0 f910 128,0,256,128 level 0 mode 1"}},
    };
    // The cache is not purged between cases. That does no harm here, because the loads made by
    // Init are dropped by Take() before Apply is traced.
    for (const Case& c : cases) {
        CompositeComponent component;
        // Init and Apply get the same resolution: the first picks the size of the textures, the
        // second the scale of the rectangles. At resolution 1 the rectangle at 256,128 becomes
        // 128,64, and the temporary shrinks from 256 to 128.
        CompositeComponentInit(&component, 3, 0, c.resolution, nullptr);
        if (c.colour)
            CompositeComponentSetColorB(&component, skin);
        m_gr.Take();
        // Texture 0 goes to blit 1, where component 3 owns no rectangle.
        CompositeComponentApply(&component, m_gr.Model(), 1, 0, 3, c.resolution);
        EXPECT_EQ(m_gr.Take(), c.trace) << c.what;
        CompositeComponentReset(&component);
    }
    CompositeTexCachePurge();
    EXPECT_EQ(CFakeTexture::Live(), m_live);
}

// Without a mask the tint is applied to a reference copy, seen as ref(f910) in the trace. The
// cached f910 is shared by everyone asking for that file, so adjusting it directly would colour
// their textures too.
TEST_F(CompTex, ColouredBlitsWithoutAMaskOrABlitTexture) {
    Have({910});
    HGrTexture source = CompositeTexCacheGet(910, 0, nullptr);
    const CompositeColorAdjust colour = {{0.1f, 1, 0, 1, 1}};
    m_gr.Take();
    Composite::ITextureBlit(m_gr.Model(), source, 1, 0, 0, 3, 0, 1, colour, nullptr);
    EXPECT_EQ(m_gr.Take(), (Lines{"adjust ref(f910) 0.1 1 0 1 1", "blt blit0 256,128 ref(f910) 0,128,256,256 level 0 mode 1",
                                  "blt blit0 384,0 ref(f910) 128,0,256,128 level 0 mode 1"}));
    // With the model's blit texture gone both blits must record no operation at all, not even the
    // adjustment of a copy.
    m_gr.DropBlit(0);
    LogLines();
    Composite::ITextureBlit(m_gr.Model(), source, 1, 0, 0, 3, 0, 1, colour, nullptr);
    CompositeBlitPlain(m_gr.Model(), source, 1, 0, 0, 3, 0, 1);
    EXPECT_TRUE(m_gr.Take().empty());
    EXPECT_TRUE(TestLogHas(LogLines(), 2, u"Composite::ITextureBlit(): ModelGetTexture() with blit id 0 failed"));
    HandleClose(source);
}

// Only the sides count, not the position: 10,10 to 13,80 is 3 by 70, and 70 rounds up to 128. A
// side that is already a power of two stays, so 256 gives 256 and not 512.
TEST_F(CompTex, TemporariesAreTheBoundsRoundedToAPowerOfTwoSquare) {
    struct Case {
        ImgRect bounds;
        uint32_t side;
    } cases[] = {{{0, 0, 100, 30}, 128}, {{256, 0, 512, 256}, 256}, {{10, 10, 13, 80}, 128}, {{0, 0, 512, 1}, 512}};
    for (const Case& c : cases)
        EXPECT_EQ(CompositeBlitTempSize(c.bounds), c.side) << c.bounds.x1 - c.bounds.x0 << "x" << c.bounds.y1 - c.bounds.y0;
}

// Resolution 1 halves both sides and adds flag 8 to the flags given, so 64 becomes 72. The emblem
// texture at resolution 1 is blit 2's 256x128 halved to 128x64, with the same 72.
TEST_F(CompTex, BlitTexturesTakeTheirBlitsFormatAndSize) {
    struct Case {
        uint32_t blit, resolution, flags;
        const char* line;
    } cases[] = {
        {0, 0, 64, "create empty512x256/15 levels 0 flags 64"},
        {1, 1, 64, "create empty256x256/19 levels 0 flags 72"},
        {2, 0, 0, "create empty256x128/19 levels 0 flags 0"},
    };
    for (const Case& c : cases) {
        // Only the recorded creation matters here, so the new handle is closed at once.
        HandleClose(CompositeCreateBlitTexture(c.blit, c.resolution, c.flags));
        EXPECT_EQ(m_gr.Take(), Lines{c.line});
    }
    HandleClose(CompositeCreateEmblemTexture(1));
    EXPECT_EQ(m_gr.Take(), Lines{"create empty128x64/19 levels 0 flags 72"});
}

// Packs the words into the emblem's bytes, lowest byte first, whatever the host's byte order:
// 0xFFFFFF12 is stored as 12 FF FF FF. Words left out stay zero. The list must not hold more words
// than the bytes have room for; the tests give all seven.
GuildEmblem CompTexEmblem(std::initializer_list<uint32_t> words) {
    GuildEmblem emblem{};
    unsigned i = 0;
    for (uint32_t w : words) {
        for (unsigned b = 0; b < 4; ++b)
            emblem.bytes[4 * i + b] = uint8_t(w >> (8 * b));
        ++i;
    }
    return emblem;
}

// Shape 0 (files 90043 and its overlay 170907), pattern 1 (64407), emblem
// 2 (64339).
TEST_F(CompTex, EmblemsDrawShapePatternStyleAndEmblemInOrder) {
    HGrTexture target = FakeMake("T");
    const GuildEmblem emblem = CompTexEmblem({0x12, 0x34, 0x56, 0, 1, 2, 9});
    CompositeDrawEmblemInto(target, 0, 0, &emblem);
    EXPECT_EQ(m_gr.Take(), (Lines{
                               "file 90043 flags 64",
                               "bltall T 0,0 f90043 mode 0",
                               CompTexGuildLine("T", 0x12),
                               "file 64407 flags 64",
                               "bltall ref(f90043) 0,0 f64407 mode 4",
                               CompTexGuildLine("ref(f90043)", 0x34),
                               "bltall T 0,0 ref(f90043) mode 3",
                               "file 170907 flags 64",
                               "bltall T 0,0 ref(f170907) mode 5",
                               "adjust ref(f170907) 0.15 0 0 0 0",
                               "unpack ref(f170907) 1",
                               "bltall T 0,0 ref(f170907) mode 3",
                               "file 64339 flags 64",
                               "bltall T 104,0 ref(f64339) mode 5",
                               CompTexGuildLine("ref(f64339)", 0x56),
                               "unpack ref(f64339) 1",
                               "bltall T 104,0 ref(f64339) mode 3",
                           }));

    // Half resolution with a team colour: the full files less a level, the
    // team colour for shape and pattern, the emblem at 52; style 0 draws
    // no overlay.
    CompositeTexCachePurge();
    // The same emblem with style 0, so any difference from the first trace comes from the
    // resolution, the team colour or the missing overlay.
    const GuildEmblem plain = CompTexEmblem({0x12, 0x34, 0x56, 0, 1, 2, 0});
    CompositeDrawEmblemInto(target, 1, 2, &plain);
    const ConstColorRecord team = *ConstColorGetInfo(2);
    float lowered[5];
    std::copy(team.c, team.c + 5, lowered);
    // The shape takes the team colour unchanged, while the pattern takes it with the first value
    // lowered by 0.25. Both replace the guild colours 0x12 and 0x34; the emblem keeps its own
    // 0x56.
    lowered[0] -= 0.25f;
    EXPECT_EQ(m_gr.Take(), (Lines{
                               "file 90043 flags 64",
                               "removelevel f90043 1",
                               "bltall T 0,0 f90043 mode 0",
                               CompTexAdjustLine("T", team.c),
                               "file 64407 flags 64",
                               "removelevel f64407 1",
                               "bltall ref(f90043) 0,0 f64407 mode 4",
                               CompTexAdjustLine("ref(f90043)", lowered),
                               "bltall T 0,0 ref(f90043) mode 3",
                               "file 64339 flags 64",
                               "removelevel f64339 1",
                               "bltall T 52,0 ref(f64339) mode 5",
                               CompTexGuildLine("ref(f64339)", 0x56),
                               "unpack ref(f64339) 1",
                               "bltall T 52,0 ref(f64339) mode 3",
                           }));

    // A team colour alone: the shape in that colour.
    CompositeDrawEmblemInto(target, 0, 2, nullptr);
    // File 90043 is loaded again at full resolution: the purge dropped the first drawing's copy,
    // and the half-resolution drawing stored its own under the other key.
    EXPECT_EQ(m_gr.Take(), (Lines{"file 90043 flags 64", "bltall T 0,0 f90043 mode 0", CompTexAdjustLine("T", team.c)}));
    // With neither a team colour nor an emblem there is nothing to draw, which counts as a
    // caller's error.
    EXPECT_ASSERT(CompositeDrawEmblemInto(target, 0, 0, nullptr), "teamColorId || tabard");
    HandleClose(target);
    CompositeTexCachePurge();
    EXPECT_EQ(CFakeTexture::Live(), m_live);
}

// Values past the tables from a guild message: entry 0 of each table, no
// overlay for the style (logged), colours masked to their byte.
TEST_F(CompTex, EmblemRecordsPastTheTablesTakeTheirFirstEntries) {
    HGrTexture target = FakeMake("T");
    const GuildEmblem hostile = CompTexEmblem({0xFFFFFF12, 0x134, 0x256, 200, 99, 500, 14});
    CompositeDrawEmblemInto(target, 0, 0, &hostile);
    EXPECT_EQ(m_gr.Take(), (Lines{
                               "file 90043 flags 64",
                               "bltall T 0,0 f90043 mode 0",
                               CompTexGuildLine("T", 0x12),
                               "file 64405 flags 64",
                               "bltall ref(f90043) 0,0 f64405 mode 4",
                               CompTexGuildLine("ref(f90043)", 0x34),
                               "bltall T 0,0 ref(f90043) mode 3",
                               "file 64335 flags 64",
                               "bltall T 104,0 ref(f64335) mode 5",
                               CompTexGuildLine("ref(f64335)", 0x56),
                               "unpack ref(f64335) 1",
                               "bltall T 104,0 ref(f64335) mode 3",
                           }));
    // Style 14 has no entry 0 to fall back on; its overlay is left out, so the log line is the
    // only sign of it.
    EXPECT_TRUE(TestLogHas(LogLines(), 2, u"Guild emblem style 14"));
    HandleClose(target);
}

}  // namespace

// ---------------------------------------------------------------- the core

namespace {

// Fixture that runs the same code on the real graphics core and model system, with no double in
// their place. It counts real textures and model instances, which shows lost handles that a fake
// could hide.
class CompTexCore : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ModelTestReset();
        m_log = LogQueueOpen(0);
        ASSERT_TRUE(m_archive.Open());
        ASSERT_TRUE(CompTexLoadCatalogue(kCompTexCatalogue));
    }
    // The cache is purged while the graphics core is still up, because its entries are the core's
    // textures. The instance count is checked before ModelTestReset so that a model left over by
    // the test is still noticed.
    void TearDown() override {
        CompositeTexCachePurge();
        CompositeDataClear();
        EXPECT_EQ(ModelGetInstanceCount(), 0u);
        ModelTestReset();
        LogQueueClose(m_log);
        m_archive.Close();
        GrCore::TearDown();
    }
    LogQueueNode* m_log = nullptr;
    TestArchive m_archive;
};

// The graphics core's own textures: a model with the three blit
// textures, a component applied into it, an emblem drawn; after the
// releases and the purge no texture is left.
TEST_F(CompTexCore, EveryTextureIsReleasedAgain) {
    // Taken before the first texture is created, so the blit textures, the emblem texture and the
    // cache's entries must all be gone at the end.
    const unsigned before = g_grTextures.load();
    // Three slots are filled; any others stay null, which is why the closing loop goes through
    // HandleCloseSafe.
    HGrTexture blits[MODEL_NUM_TEX_BLITIDS] = {};
    for (uint32_t i = 0; i < 3; ++i)
        blits[i] = CompositeCreateBlitTexture(i, 0, COMPOSITE_TEX_FILE_FLAGS);
    HModel model = ModelCreate(u"none.mdl", {0, 0, 0}, 0, blits);
    CompositeComponent component;
    CompositeComponentInit(&component, 3, 0, 0, nullptr);
    const uint8_t skin[5] = {160, 64, 32, 64, 128};
    CompositeComponentSetColorB(&component, skin);
    CompositeComponentApply(&component, model, 1, 0, 3, 0);
    HGrTexture emblemTexture = CompositeCreateEmblemTexture(1);
    const GuildEmblem emblem = CompTexEmblem({0x12, 0x34, 0x56, 0, 1, 2, 9});
    CompositeDrawEmblemInto(emblemTexture, 1, 3, &emblem);
    // Proves that the cache really held textures; otherwise the final count could match without
    // the purge having released anything.
    EXPECT_GT(CompositeTexCacheGetCount(), 0u);
    GrDeviceEndFrame(m_device);
    CompositeComponentReset(&component);
    HandleClose(emblemTexture);
    HandleClose(model);
    for (HGrTexture t : blits)
        HandleCloseSafe(t);
    CompositeTexCachePurge();
    // Comparable only after the purge, since the cache keeps its references even when every handle
    // of the test is closed.
    EXPECT_EQ(g_grTextures.load(), before);
}

}  // namespace
