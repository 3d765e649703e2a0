// The icon caches: most recently used textures up to a maximum, and the
// item icons made from the items' interface pictures.
#include "qv/ui/game/uiicon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/frame/frametest.h"
#include "engine/gr/grtest.h"
#include "engine/model/mdltest.h"

#include "qv/composite/composite.h"
#include "qv/composite/comptest.h"
#include "qv/const/constitem.h"
#include "qv/const/constskill.h"
#include "qv/item/itemcli.h"
#include "qv/net/cli/lscli.h"
#include "testing/testing.h"

namespace {

std::vector<uint32_t>& UiIconMade() {
    static std::vector<uint32_t> s_made;
    return s_made;
}

HGrTexture UiIconTestSource(uint32_t key, uint32_t) {
    UiIconMade().push_back(key);
    return comptest::FakeMake("icon" + std::to_string(key));
}

TEST(UiIcon, TheCacheKeepsItsMostRecentlyUsedUpToItsMaximum) {
    comptest::FakeGrScope gr;
    const int live = comptest::CFakeTexture::Live();
    UiIconMade().clear();
    {
        UiIconCache cache(3, UiIconTestSource);
        for (uint32_t key : {1u, 2u, 3u})
            cache.Lookup(key);
        // A hit makes nothing and moves 1 to the recent end: 4 releases 2.
        EXPECT_EQ(comptest::FakeName(cache.Lookup(1)), "icon1");
        cache.Lookup(4);
        EXPECT_EQ(cache.Count(), 3u);
        EXPECT_FALSE(cache.Has(2));
        EXPECT_TRUE(cache.Has(1) && cache.Has(3) && cache.Has(4));
        EXPECT_EQ(comptest::CFakeTexture::Live(), live + 3);
        // Asked again, the released key is made anew.
        cache.Lookup(2);
        EXPECT_EQ(UiIconMade(), (std::vector<uint32_t>{1, 2, 3, 4, 2}));
        EXPECT_FALSE(cache.Has(3));
        cache.Forget(1);
        cache.Forget(99);
        EXPECT_EQ(cache.Count(), 2u);
        EXPECT_ASSERT(cache.Lookup(0), "id");
    }
    EXPECT_EQ(comptest::CFakeTexture::Live(), live) << "the cache releases what it held";
    EXPECT_ASSERT(UiIconCache(0, UiIconTestSource), "maxCount");
}

// Item icons are the items' interface pictures; the 55th distinct item
// releases the least recently used.
TEST(UiIcon, ItemIconsKeepFiftyFourPictures) {
    comptest::FakeGrScope gr;
    UiIconStartup();
    UiIconCache* items = UiIconGetItemCache();
    ASSERT_NE(items, nullptr);
    const int live = comptest::CFakeTexture::Live();
    for (uint32_t item = 1; item <= UI_ICON_ITEMS_MAX + 1; ++item) {
        HGrTexture icon = UiIconGetItemTexture(item);  // unknown items: a white picture
        ASSERT_NE(icon, nullptr);
        HandleClose(icon);
    }
    EXPECT_EQ(items->Count(), UI_ICON_ITEMS_MAX);
    EXPECT_FALSE(items->Has(1));
    EXPECT_EQ(comptest::CFakeTexture::Live(), live + int(UI_ICON_ITEMS_MAX));
    UiIconForget(2);
    EXPECT_FALSE(items->Has(2));
    UiIconShutdown();
    EXPECT_EQ(items->Count(), 0u);
    EXPECT_EQ(comptest::CFakeTexture::Live(), live);
    EXPECT_ASSERT(UiIconGetItemTexture(0), "itemId");
    EXPECT_ASSERT(UiIconGetPvpItemTexture(0, 0), "pvpIndex");
    // Indexes from servers past their tables give no picture and a log line.
    LogQueueNode* log = LogQueueOpen(0);
    EXPECT_EQ(UiIconGetPvpItemTexture(ITEM_PVP_ITEM_COUNT, 0), nullptr);
    EXPECT_EQ(UiIconGetPvpItemTexture(1, UI_ICON_PVP_ITEMS), nullptr);
    EXPECT_EQ(UiIconGetUnlockTexture(ITEM_PVP_UNLOCK_COUNT), nullptr);
    EXPECT_EQ(UiIconGetUnlockTexture(0xFFFFFFFF), nullptr);
    const auto lines = TestLogRead(log);
    EXPECT_TRUE(TestLogHas(lines, 2, u"Icon: PvP item 1 (variant 340) past the PvP item table; no picture"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"Icon: unlock 4294967295 past the unlock table; no picture"));
    LogQueueClose(log);
    EXPECT_EQ(comptest::CFakeTexture::Live(), live) << "nothing made for them";
}

}  // namespace

namespace {

// Skill images framed by their overlays, read back as the slot's composed
// picture. Overlay i is opaque only in its own band of columns [8i, 8i + 8)
// of its cell, so every copy shows where it landed; the skill's picture
// turns colour at column 52, so its texture position shows at column 50.
constexpr uint32_t OVERLAY_FILE = 104946, EMPTY_FILE = 122685;
constexpr uint32_t BAND[5] = {0xFFC00000, 0xFF00C000, 0xFF0000C0, 0xFFC0C000, 0xFF00C0C0};
constexpr uint32_t EMPTY = 0xFF808080, SKILL = 0xFFE03010, SKILL_EDGE = 0xFF10E030;

std::string Tga32(unsigned w, unsigned h, uint32_t (*pixel)(unsigned x, unsigned y)) {
    std::string out(18, '\0');
    out[2] = 2;
    out[12] = char(w & 0xFF), out[13] = char(w >> 8);
    out[14] = char(h & 0xFF), out[15] = char(h >> 8);
    out[16] = 32;
    out[17] = 0x28;  // rows from the top
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const uint32_t p = pixel(x, y);
            for (unsigned b = 0; b < 4; ++b)
                out.push_back(char((p >> (8 * b)) & 0xFF));
        }
    return out;
}

// Pages of the first layer are block-compressed: colours come back near.
testing::AssertionResult Near(uint32_t got, uint32_t want) {
    for (unsigned shift = 0; shift < 32; shift += 8) {
        const int a = int((got >> shift) & 0xFF), b = int((want >> shift) & 0xFF);
        if (std::abs(a - b) > 20)
            return testing::AssertionFailure() << std::hex << got << " is not near " << want;
    }
    return testing::AssertionSuccess();
}

HGrTexture SkillPicture(uint32_t, uint32_t) {
    std::vector<uint32_t> bits(64 * 64);
    for (unsigned i = 0; i < bits.size(); ++i)
        bits[i] = i % 64 < 52 ? SKILL : SKILL_EDGE;
    uint8_t* level[1] = {reinterpret_cast<uint8_t*>(bits.data())};
    return GrTextureCreate(level, GR_FORMAT_ARGB8888, {64, 64}, 1, 0);
}

class UiIconImage : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        ASSERT_TRUE(m_archive.Open());
        // 4 x 2 cells of 56: overlay i at column i % 4, row i / 4.
        MdlTestPutArchive(OVERLAY_FILE, Tga32(256, 128, [](unsigned x, unsigned y) -> uint32_t {
                              const unsigned cell = x / 56 + 4 * (y / 56), band = (x % 56) / 8;
                              return x < 224 && y < 112 && cell < 5 && band == cell ? BAND[cell] : 0;
                          }), 0);
        MdlTestPutArchive(EMPTY_FILE, Tga32(64, 64, [](unsigned, unsigned) { return EMPTY; }), 0);
        UiIconTestSetSkillSource(SkillPicture);
        UiIconCreateSkillOverlays();
        // The game loads the art between frames; here it is loaded now, so
        // the copies out of it run at once.
        // (The image list's pages are made with flags 112, the empty
        // picture with 16: the same file and flags share one texture.)
        for (auto [file, flags] : {std::pair{OVERLAY_FILE, 112u}, std::pair{EMPTY_FILE, 16u}}) {
            char16_t path[4];
            FileMakeArchivePathId(file, path);
            m_art.push_back(GrTextureCreateFromFile(path, flags));
            EXPECT_FALSE(GrTestTexturePixels(m_art.back()).empty());
        }
    }
    void TearDown() override {
        UiIconShutdown();
        UiIconTestSetSkillSource(nullptr);
        HandleCloseAll(m_art.data(), unsigned(m_art.size()));
        m_archive.Close();
        FrmFixture::TearDown();
    }
    // The slot's composed picture along row 28, once the frames between
    // have run the textures' queued changes.
    std::vector<uint32_t> Row(HFrameImageList list, unsigned index) {
        for (int frame = 0; frame < 4; ++frame) {
            GrDeviceClear(m_device, GR_CLEAR_COLOR, 0);
            GrDeviceEndFrame(m_device);
        }
        FramePoint dims, pos;
        HGrTexture picture = FrameImageListCreateImageTexture(list, index, &dims, &pos);
        const std::vector<uint32_t> pixels = picture ? GrTestTexturePixels(picture) : std::vector<uint32_t>();
        HandleCloseSafe(picture);
        if (pixels.size() < 29 * 64)
            return {};
        return std::vector<uint32_t>(pixels.begin() + 28 * 64, pixels.begin() + 28 * 64 + 56);
    }
    MdlTestArchive m_archive;
    std::vector<HGrTexture> m_art;  // kept loaded while the test runs
};

// What each flag and skill puts into the slot, column by column: the frame
// (overlay 0) over the skill's picture taken from (4, 4), the empty slot
// (overlay 1) without a skill, the empty picture under the frame, the
// marks (overlays 4 and 3) over either.
TEST_F(UiIconImage, TheSkillPictureIsFramedAndMarkedByItsFlags) {
    const struct Case {
        const char* what;
        uint32_t skill, flags;
        // Columns 4 (frame), 12 (empty slot), 28 and 36 (marks), 50 (picture).
        uint32_t at4, at12, at28, at36, at50;
    } cases[] = {
        {"a skill", 1, 0, BAND[0], SKILL, SKILL, SKILL, SKILL_EDGE},
        {"no skill", 0, 0, 0, BAND[1], 0, 0, 0},
        {"the empty picture", 1, UI_ICON_SKILL_EMPTY, BAND[0], EMPTY, EMPTY, EMPTY, EMPTY},
        {"marked", 1, UI_ICON_SKILL_MARK_3 | UI_ICON_SKILL_MARK_4, BAND[0], SKILL, BAND[3], BAND[4], SKILL_EDGE},
        {"no skill, marked", 0, UI_ICON_SKILL_MARK_4, 0, BAND[1], 0, BAND[4], 0},
        {"a skill past the table: none", CONST_SKILLS, 0, 0, BAND[1], 0, 0, 0},
    };
    for (uint32_t layout : {0u, 1u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", layout " << layout);
            HFrameImageList list = UiIconCreateImageList(3, layout);
            for (unsigned i = 0; i < 3; ++i)
                FrameImageListAlloc(list);
            UiIconSetSkillImage(list, 2, c.skill, c.flags);
            const std::vector<uint32_t> row = Row(list, 2);
            ASSERT_EQ(row.size(), 56u);
            EXPECT_TRUE(Near(row[4], c.at4)) << "column 4";
            EXPECT_TRUE(Near(row[12], c.at12)) << "column 12";
            EXPECT_TRUE(Near(row[28], c.at28)) << "column 28";
            EXPECT_TRUE(Near(row[36], c.at36)) << "column 36";
            EXPECT_TRUE(Near(row[50], c.at50)) << "column 50";
            HandleClose(list);
        }
    }
    EXPECT_ASSERT(UiIconCreateSkillOverlays(), "!s_overlaysSkills");
}

// A picture file goes into the slot from its top left, under the frame.
TEST_F(UiIconImage, APictureFileIsFramedLikeASkill) {
    constexpr uint32_t PICTURE_FILE = 122700, PICTURE = 0xFF3060C0;
    MdlTestPutArchive(PICTURE_FILE, Tga32(64, 64, [](unsigned x, unsigned) { return x < 50 ? PICTURE : EMPTY; }), 0);
    char16_t path[4];
    FileMakeArchivePathId(PICTURE_FILE, path);
    // Loaded now, as the game has it loaded between frames by the time a
    // window asks (the same file and flags share the texture).
    HGrTexture loaded = GrTextureCreateFromFile(path, 80);
    HFrameImageList list = UiIconCreateImageList(2, 0);
    for (unsigned i = 0; i < 2; ++i)
        FrameImageListAlloc(list);
    EXPECT_FALSE(GrTestTexturePixels(loaded).empty());
    UiIconSetImageFromFile(list, 1, path);
    const std::vector<uint32_t> row = Row(list, 1);
    ASSERT_EQ(row.size(), 56u);
    EXPECT_TRUE(Near(row[4], BAND[0])) << "the frame";
    EXPECT_TRUE(Near(row[30], PICTURE)) << "the picture";
    EXPECT_TRUE(Near(row[52], EMPTY)) << "from column 0, not 4";
    EXPECT_ASSERT(UiIconSetImageFromFile(list, 0, u""), "filename && filename[0]");
    EXPECT_ASSERT(UiIconSetImageFromFile(list, 0, nullptr), "filename && filename[0]");
    EXPECT_EQ(UiIconGetSkillTexture(CONST_SKILLS), nullptr) << "a skill past the table has no picture";
    HandleClose(list);
    HandleClose(loaded);
}

// A skill's picture is its icon file, or its alternate one where the home
// region (5 or 6, as the login sets it) uses the alternate content.
TEST_F(UiIconImage, TheAlternateSkillPictureFollowsTheHomeRegion) {
    constexpr uint32_t ICON_FILE = 122710, ALT_FILE = 122711, PLAIN_FILE = 122712;
    constexpr uint32_t ICON = 0xFF3060C0, ALT = 0xFFC06030, PLAIN = 0xFF30C060;
    ConstSkill table[3] = {};
    table[1].image = ICON_FILE, table[1].imageAlt = ALT_FILE;
    table[2].image = PLAIN_FILE;
    struct Restore {
        int32_t home = GcGetHomeRegion();
        ~Restore() {
            GcTestSetHomeRegion(home);
            ConstSkillTestSetTable({});
        }
    } restore;
    ConstSkillTestSetTable(table);
    std::vector<HGrTexture> loaded;
    for (auto [file, colour] : {std::pair{ICON_FILE, ICON}, std::pair{ALT_FILE, ALT}, std::pair{PLAIN_FILE, PLAIN}}) {
        // One colour throughout (the picture maker takes no captures).
        std::string tga = Tga32(64, 64, [](unsigned, unsigned) { return 0u; });
        for (size_t at = 18; at < tga.size(); at += 4)
            for (unsigned b = 0; b < 4; ++b)
                tga[at + b] = char((colour >> (8 * b)) & 0xFF);
        MdlTestPutArchive(file, tga, 0);
        char16_t path[4];
        FileMakeArchivePathId(file, path);
        loaded.push_back(GrTextureCreateFromFile(path, 80));
        EXPECT_FALSE(GrTestTexturePixels(loaded.back()).empty());
    }
    const struct Case {
        int32_t region;
        uint32_t skill, want;
    } cases[] = {{0, 1, ICON}, {5, 1, ALT}, {6, 1, ALT}, {4, 1, ICON}, {5, 2, PLAIN}, {0, 2, PLAIN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "region " << c.region << ", skill " << c.skill);
        GcTestSetHomeRegion(c.region);
        UiIconTestSetSkillSource(nullptr);  // the game's own source, nothing cached
        HFrameImageList list = UiIconCreateImageList(1, 0);
        FrameImageListAlloc(list);
        UiIconSetSkillImage(list, 0, c.skill, 0);
        const std::vector<uint32_t> row = Row(list, 0);
        ASSERT_EQ(row.size(), 56u);
        EXPECT_TRUE(Near(row[30], c.want));
        HandleClose(list);
    }
    HandleCloseAll(loaded.data(), unsigned(loaded.size()));
}

// Dimmed, the slot's picture loses most of its colour and keeps its light.
TEST_F(UiIconImage, ADimmedSkillLosesItsColour) {
    HFrameImageList list = UiIconCreateImageList(1, 0);
    FrameImageListAlloc(list);
    UiIconSetSkillImage(list, 0, 1, UI_ICON_SKILL_DIMMED);
    const uint32_t dimmed = Row(list, 0)[44];
    auto spread = [](uint32_t p) {
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        return std::max({r, g, b}) - std::min({r, g, b});
    };
    EXPECT_LT(spread(dimmed), spread(SKILL) / 2) << std::hex << dimmed;
    EXPECT_GT(dimmed & 0xFFFFFF, 0x202020u) << std::hex << dimmed;
    HandleClose(list);
}

}  // namespace
