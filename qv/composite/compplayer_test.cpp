// The player composite's search for a race set, sex and profession with
// every part, and its scale.
#include "qv/composite/compplayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "qv/composite/compbase.h"
#include "qv/composite/compdata.h"
#include "qv/composite/composite.h"
#include "qv/composite/comptest.h"
#include "qv/const/constcomposite.h"
#include "qv/const/constchar.h"
#include "qv/const/constcolor.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclitest.h"
#include "testing/testing.h"

namespace {

// Race set 1 dresses profession 1 of sex 0 (its skeleton and base parts
// have no sex-1 files); sets 0 and 2 have no skeleton.
const char* const kCompPlayerCatalogue = R"({"sets": 3,
    "lists": [[1, 1, 1, [1]], [1, 1, 11, [2]], [1, 1, 13, [3]],
              [1, 1, 3, [4]], [1, 1, 4, [5]], [1, 1, 5, [6]], [1, 1, 6, [7]]],
    "items": [{}, {"type": 1, "profession": 1, "files": {"0": 900}},
              {"type": 11, "profession": 1, "files": {"0": 901}}, {"type": 13, "profession": 1, "files": {"0": 902}},
              {"type": 3, "profession": 1, "files": {"0": 903}}, {"type": 4, "profession": 1, "files": {"0": 904}},
              {"type": 5, "profession": 1, "files": {"0": 905}}, {"type": 6, "profession": 1, "files": {"0": 906}}]})";

class CompPlayer : public ::testing::Test {
protected:
    void SetUp() override { m_log = LogQueueOpen(0); }
    void TearDown() override {
        LogQueueClose(m_log);
        CompositeDataClear();
    }
    bool Load(const char* desc) {
        const std::string bytes = TestRunReference("tools/dataset/compdatagen.py", desc);
        return CompositeDataLoadBytes(bytes.data(), bytes.size());
    }
    LogQueueNode* m_log = nullptr;
};

TEST_F(CompPlayer, TheSearchTakesTheNextRaceThenSexThenProfessionThatHasEveryPart) {
    ASSERT_TRUE(Load(kCompPlayerCatalogue));
    struct Case {
        const char* what;
        uint32_t race, sex, profession;
        const char16_t* missing;  // logged once, for the first attempt
        bool substituted;
    } cases[] = {
        {"its own", 1, 0, 1, nullptr, false},
        {"a set without a skeleton: the next set", 0, 0, 1, u"Missing skeleton [race 0, sex 0, profession 1]", true},
        {"no sex-1 skeleton file: the other sex", 1, 1, 1, u"Missing skeleton [race 1, sex 1, profession 1]", true},
        {"race 3 from the server", 3, 0, 1, u"Missing skeleton [race 0, sex 0, profession 1]", true},
        {"profession 15 from the server", 1, 0, 15, u"Missing skeleton [race 1, sex 0, profession 0]", true},
    };
    for (const Case& c : cases) {
        TestLogRead(m_log);
        CompositePlayerAssets found{9, 9, 9};
        ASSERT_TRUE(CompositePlayerFindAssets(0, c.race, c.sex, c.profession, &found)) << c.what;
        EXPECT_EQ(found.race, 1u) << c.what;
        EXPECT_EQ(found.sex, 0u) << c.what;
        EXPECT_EQ(found.profession, 1u) << c.what;
        const auto lines = TestLogRead(m_log);
        unsigned missing = 0;
        for (const auto& line : lines)
            missing += line.second.find(u"Composite: Missing") != std::u16string::npos;
        EXPECT_EQ(missing, c.missing ? 1u : 0u) << c.what << ": only the first attempt says what is missing";
        if (c.missing) {
            EXPECT_TRUE(TestLogHas(lines, 1, c.missing)) << c.what;
        }
        EXPECT_EQ(TestLogHas(lines, 1, u"Composite: Substituting [race 1, sex 0, profession 1]"), c.substituted)
            << c.what;
    }
    // Flag 1 asks for the type-2 skeletons, which no set has.
    CompositePlayerAssets found;
    EXPECT_FALSE(CompositePlayerFindAssets(1, 1, 0, 1, &found));
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Failed to find any composite assets"));
}

// Each part the validation asks for, missing in turn from set 1.
TEST_F(CompPlayer, ValidationNamesTheFirstPartMissing) {
    struct Case {
        const char* drop;  // the list taken out
        const char* replace;
        const char16_t* missing;
    } cases[] = {
        {"[1, 1, 11, [2]]", "[1, 1, 11, []]", u"Missing face"},
        {"[1, 1, 13, [3]]", "[1, 1, 13, []]", u"Missing hair"},
        {"[1, 1, 5, [6]]", "[1, 1, 5, []]", u"Missing base composite"},
        {"[1, 1, 6, [7]]", "[1, 1, 6, [2]]", nullptr},  // a face as a base part: it has geometry
        {"{\"0\": 906}", "{\"5\": 906}", u"Missing base geometry"},
    };
    for (const Case& c : cases) {
        std::string desc = kCompPlayerCatalogue;
        const size_t at = desc.find(c.drop);
        ASSERT_NE(at, std::string::npos) << c.drop;
        desc.replace(at, std::strlen(c.drop), c.replace);
        ASSERT_TRUE(Load(desc.c_str())) << c.drop;
        TestLogRead(m_log);
        EXPECT_EQ(CompositePlayerValidate(0, 1, 0, 1, true), c.missing == nullptr) << c.drop;
        if (c.missing) {
            EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 1, c.missing)) << c.drop;
        }
        EXPECT_FALSE(CompositePlayerValidate(0, 1, 0, 1, false) && c.missing) << c.drop;
    }
}

// Faces of profession 1, sex 0: set 0 lists 10 and 11, set 1 12, set 2
// 13, 14, 15. The numbers run through each chapter's count of faces.
TEST_F(CompPlayer, FaceNumbersRunThroughTheSetsInTurn) {
    std::string items = R"({"lists": [[0, 1, 11, [10, 11]], [1, 1, 11, [12]], [2, 1, 11, [13, 14, 15]]], "items": [{})";
    for (int i = 1; i <= 15; ++i)
        items += R"(, {"type": 11, "profession": 1})";
    ASSERT_TRUE(Load((items + "]}").c_str()));
    const uint32_t c0 = ConstCharGetAppearanceCount(0, 0, 1, 0), c1 = ConstCharGetAppearanceCount(0, 1, 1, 0),
                   c2 = ConstCharGetAppearanceCount(0, 2, 1, 0);
    ASSERT_GT(c0, 1u);
    struct Case {
        uint32_t number, race, id;
    } cases[] = {
        {0, 2, 10}, {1, 2, 11}, {c0, 2, 12}, {c0 + c1 - 1, 2, 12}, {c0 + c1 + 1, 0, 14},
        {c0 + c1 + c2 + 1, 2, 14},  // past every chapter: the race's own set, the number as it is
        {c0 + c1 + c2, 0, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompositePlayerFaceId(c.number, c.race, 0, 1), c.id) << c.number << " race " << c.race;
    // Sex 1's faces (type 10) are missing: none, logged.
    TestLogRead(m_log);
    EXPECT_EQ(CompositePlayerFaceId(0, 0, 1, 1), 0u);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"no face list in set 0 for profession 1"));
}

TEST_F(CompPlayer, ItemGeometryIsTheStandAloneModelElseTheSexs) {
    ASSERT_TRUE(Load(R"({"items": [{}, {"type": 15, "files": {"0": 700, "5": 705}},
        {"type": 15, "files": {"0": 700, "10": 710}}, {"type": 16}, {"type": 13, "files": {"0": 720}}]})"));
    struct Case {
        uint32_t id, sex, file;
        const char16_t* logged;
    } cases[] = {
        {1, 0, 700, nullptr}, {1, 1, 705, nullptr}, {2, 1, 710, nullptr},
        {3, 0, 0, u"Composite id 3 does not have a geometry file."},
        {4, 0, 0, u"Composite id 4 is not an item."},
        {0, 0, 0, u"Composite id 0 is not an item."},
        {5, 0, 0, u"Composite id 5 is not an item."},  // past the catalogue
    };
    for (const Case& c : cases) {
        TestLogRead(m_log);
        EXPECT_EQ(CompositePlayerGetCompositeGeometry(c.id, c.sex), c.file) << c.id << " " << c.sex;
        if (c.logged) {
            EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, c.logged)) << c.id;
        }
    }
}

TEST_F(CompPlayer, WithoutACatalogueNothingIsFoundAndNothingEnds) {
    CompositePlayerAssets found;
    EXPECT_FALSE(CompositePlayerFindAssets(0, 0, 0, 1, &found));
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Failed to find any composite assets [race 0, sex 0, profession 1]"));
}

TEST_F(CompPlayer, TheScaleSpansTheProfessionsRangeOverTheHeights) {
    struct Case {
        uint32_t profession, sex;
        int32_t height;
        float scale;
    } cases[] = {
        {1, 1, -8, 0.91f}, {1, 1, 7, 1.07f}, {1, 0, -8, 0.97f}, {1, 0, 7, 1.13f},
        {3, 0, -8, 0.87f}, {0, 0, 7, 1.08f}, {0, 0, -1, 1.08f - 0.16f * 8 / 15},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(CompositePlayerScale(c.profession, c.sex, c.height), c.scale, 1e-5f)
            << c.profession << " " << c.sex << " " << c.height;
    struct Slot {
        uint32_t value;
        int32_t height;
    } slots[] = {{0, 0}, {7, 7}, {8, -8}, {15, -1}};
    for (const Slot& s : slots)
        EXPECT_EQ(CompositePlayerHeight(s.value), s.height) << s.value;
}

// An appearance word: race set, profession, sex and the other slots
// (bit 0 sex, 1-4 height, 5-9 skin, 10-14 hair colour, 15-19 face, 20-23
// profession, 24-29 hair style, 30-31 race set).
uint32_t CompPlayerWord(uint32_t race, uint32_t profession, uint32_t sex, uint32_t height = 0, uint32_t hairColour = 0) {
    return race << 30 | profession << 20 | hairColour << 10 | height << 1 | sex;
}

// The trace line of the model made.
std::string CompPlayerModelLine(const std::vector<std::string>& trace) {
    for (const std::string& line : trace)
        if (line.rfind("model ", 0) == 0)
            return line;
    return "";
}

// The composed player: its skeleton's model with three blit textures, the
// scale of its height, and one geometry list of face, hair and the body
// parts of types 3, 5, 6 and 4 in component order.
TEST_F(CompPlayer, TheAppearanceDressesTheSkeletonInOneGeometryList) {
    // Face and hair number 0 name set 0's lists.
    std::string desc = kCompPlayerCatalogue;
    desc.replace(desc.find("[1, 1, 11"), 0, "[0, 1, 11, [2]], [0, 1, 13, [3]], ");
    ASSERT_TRUE(Load(desc.c_str()));
    comptest::FakeGrScope gr;
    HModel model = nullptr;
    float scale = 0;
    HCompositePlayer c = CompositeCreatePlayer(0, 0, CompPlayerWord(1, 1, 0, 7), {0, 0, 0}, &model, &scale);
    EXPECT_NEAR(scale, 1.13f, 1e-5f);
    CompositePollPending();
    const std::vector<std::string> trace = gr.Take();
    const std::string made = CompPlayerModelLine(trace);
    EXPECT_EQ(made.rfind("model s900 flags 256 blit0=", 0), 0u) << made;
    EXPECT_NE(made.find(" blit2="), std::string::npos) << made;
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "geometry s900 901 902 903 905 906 904"), 1)
        << ::testing::PrintToString(trace);
    EXPECT_EQ(comptest::FakeModelOf(model)->m_scale, scale);

    // Hair colour alone: followed in place, the geometry stays.
    EXPECT_EQ(CompositeSetAppearance(c, CompPlayerWord(1, 1, 0, 7, 3), nullptr), 1);
    CompositePollPending();
    for (const std::string& line : gr.Take())
        EXPECT_EQ(line.find("geometry"), std::string::npos) << line;
    // Height: a new scale.
    float newScale = 0;
    EXPECT_EQ(CompositeSetAppearance(c, CompPlayerWord(1, 1, 0, 8, 3), &newScale), 1);
    EXPECT_NEAR(newScale, 0.97f, 1e-5f);
    // Sex: a new composite is needed; nothing changes.
    EXPECT_EQ(CompositeSetAppearance(c, CompPlayerWord(1, 1, 1, 8, 3), &scale), 0);
    EXPECT_NEAR(comptest::FakeModelOf(model)->m_scale, 0.97f, 1e-5f);
    HandleClose(c);
    HandleClose(model);
    EXPECT_EQ(comptest::CFakeModel::Live(), 1);  // the scope's own
}

// Appearance words the catalogue cannot dress: a search from 0 (logged)
// that finds the set, or an empty model when nothing anywhere has assets.
TEST_F(CompPlayer, HostileAppearancesAreDressedOrLeftEmpty) {
    comptest::FakeGrScope gr;
    struct Case {
        const char* what;
        const char* catalogue;
        uint32_t word;
        const char* model;
        const char16_t* logged;
    } cases[] = {
        {"race 3", kCompPlayerCatalogue, CompPlayerWord(3, 1, 0), "model s900", u"past the tables"},
        {"profession 15", kCompPlayerCatalogue, CompPlayerWord(1, 15, 0), "model s900", u"past the tables"},
        {"no assets anywhere", R"({"items": [{}]})", CompPlayerWord(1, 1, 0), "model b0",
         u"Failed to find any composite assets"},
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(Load(k.catalogue)) << k.what;
        TestLogRead(m_log);
        HModel model = nullptr;
        float scale = 0;
        HCompositePlayer c = CompositeCreatePlayer(0, 1, k.word, {0, 0, 0}, &model, &scale);
        CompositePollPending();
        const std::string made = CompPlayerModelLine(gr.Take());
        EXPECT_EQ(made.rfind(k.model, 0), 0u) << k.what << ": " << made;
        EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, k.logged)) << k.what;
        HandleClose(c);
        HandleClose(model);
    }
}

// Worn parts: a plain part's geometry takes the place of the base part's,
// an overlay's joins it; parts of another profession, DEV parts and ids
// past the catalogue are refused with their line.
TEST_F(CompPlayer, WornPartsReplaceOrOverlayTheBasePart) {
    ASSERT_EQ(ConstCompositeGetComponent(3), 3u);
    std::string desc = kCompPlayerCatalogue;
    desc.replace(desc.find("[1, 1, 11"), 0, "[0, 1, 11, [2]], [0, 1, 13, [3]], ");
    desc.replace(desc.rfind("]}"), 0, R"(, {"type": 3, "profession": 1, "files": {"0": 913}},
        {"type": 3, "profession": 1, "flags": 16384, "files": {"0": 914}},
        {"type": 3, "profession": 2, "files": {"0": 915}}, {"type": 3, "profession": 1, "flags": 131072})");
    ASSERT_TRUE(Load(desc.c_str()));
    struct Case {
        uint32_t id;
        const char* geometry;  // null: refused, the list stays
        const char16_t* logged;
    } cases[] = {
        {8, "geometry s900 901 902 913 905 906 904", nullptr},
        {9, "geometry s900 901 902 903 914 905 906 904", nullptr},
        {10, nullptr, u"Composite item 10 is not compatible with character profession 1"},
        {11, nullptr, u"Composite item 11 marked with DEV flag used in LIVE build"},
        {12, nullptr, u"composite id 12 is no part of the catalogue"},
        {0, nullptr, u"composite id 0 is no part of the catalogue"},
    };
    for (const Case& k : cases) {
        comptest::FakeGrScope gr;
        HModel model = nullptr;
        HCompositePlayer c = CompositeCreatePlayer(0, 0, CompPlayerWord(1, 1, 0), {0, 0, 0}, &model, nullptr);
        CompositePollPending();
        gr.Take();
        TestLogRead(m_log);
        static_cast<CICompositePlayer*>(CompositeGet(c))->SetItem(k.id, 0, 0, 0);
        CompositePollPending();
        const std::vector<std::string> trace = gr.Take();
        if (k.geometry) {
            EXPECT_EQ(std::count(trace.begin(), trace.end(), k.geometry), 1) << k.id << ::testing::PrintToString(trace);
        } else {
            for (const std::string& line : trace)
                EXPECT_EQ(line.find("geometry"), std::string::npos) << k.id << ": " << line;
            EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, k.logged)) << k.id;
        }
        HandleClose(c);
        HandleClose(model);
    }
}

// A catalogue whose set 0 dresses profession 1 of both sexes, with an
// emblem part (8) and worn parts of type 15 (component 3): 9 with both
// sexes' geometry, 10 a model of its own, 11 sex-1 geometry only, 12 no
// geometry, 13 of a profession without a skeleton.
const char* const kCompApiCatalogue = R"({"sets": 1,
    "lists": [[0, 1, 1, [1]], [0, 1, 11, [2]], [0, 1, 10, [2]], [0, 1, 13, [3]], [0, 1, 12, [3]],
              [0, 1, 3, [4]], [0, 1, 4, [5]], [0, 1, 5, [6]], [0, 1, 6, [7]], [0, 1, 9, [8]]],
    "items": [{}, {"type": 1, "profession": 1, "files": {"0": 900, "5": 950}},
              {"type": 11, "profession": 1, "files": {"0": 901, "5": 951}},
              {"type": 13, "profession": 1, "files": {"0": 902, "5": 952}},
              {"type": 3, "profession": 1, "files": {"0": 903, "5": 953}},
              {"type": 4, "profession": 1, "files": {"0": 904, "5": 954}},
              {"type": 5, "profession": 1, "files": {"0": 905, "5": 955}},
              {"type": 6, "profession": 1, "files": {"0": 906, "5": 956}},
              {"type": 9, "profession": 1, "files": {"0": 908, "5": 958}},
              {"type": 15, "profession": 1, "files": {"0": 915, "5": 965}},
              {"type": 15, "profession": 1, "files": {"10": 920}},
              {"type": 15, "profession": 1, "files": {"5": 967}},
              {"type": 15, "profession": 1},
              {"type": 15, "profession": 3, "files": {"0": 918}}]})";

class CompApi : public CompPlayer {
protected:
    void SetUp() override {
        CompPlayer::SetUp();
        ASSERT_TRUE(Load(kCompApiCatalogue));
    }
    void TearDown() override {
        CompositeSetControlledPlayer(nullptr);
        ItemCliResetRecords();
        CompPlayer::TearDown();
    }
    // A player composite of profession 1 brought up to date, its trace taken.
    HCompositePlayer Player(comptest::FakeGrScope& gr, uint32_t sex = 0, uint32_t flags = 0) {
        HModel model = nullptr;
        HCompositePlayer c = CompositeCreatePlayer(flags, 0, CompPlayerWord(0, 1, sex), {0, 0, 0}, &model, nullptr);
        HandleClose(model);
        CompositePollPending();
        gr.Take();
        return c;
    }
    // An item of the item client: a composite id (or file id) with flags.
    static void Item(uint32_t itemId, uint32_t fileId, uint32_t flags, uint16_t dyeColor = 0, uint8_t dyeByte = 0,
                     uint8_t type = 0) {
        ItemCliTestItem item{};
        item.data.type = type;
        item.data.fileId = fileId;
        item.data.flags = flags;
        item.data.dyeColor = dyeColor;
        item.data.dyeByte = dyeByte;
        ItemCliTestPutItem(itemId, item);
    }
};

// The environment cube: the map's while one is loaded, else the archive's.
TEST_F(CompApi, TheEnvironmentCubeIsTheMapsElseTheArchivesDefault) {
    comptest::FakeGrScope gr;
    for (bool map : {false, true}) {
        gr.State().mapLoaded = map;
        HModel model = nullptr;
        HCompositePlayer c = CompositeCreatePlayer(2, 1, CompPlayerWord(0, 1, 0), {0, 0, 0}, &model, nullptr);
        const std::string made = CompPlayerModelLine(gr.Take());
        EXPECT_EQ(made.rfind("model s900 flags 272", 0), 0u) << made;
        EXPECT_NE(made.find(map ? " blit3=mapcube1" : " blit3=cube296939"), std::string::npos) << made;
        HandleClose(c);
        HandleClose(model);
    }
    EXPECT_EQ(comptest::CFakeTexture::Live(), 3) << "only the scope's blit textures stay";
}

// A team colour paints blit texture 2, keeps the colour's RGB as the
// model's setting 3 and shows the emblem part as component 7; clearing
// takes the part away again.
TEST_F(CompApi, TeamColoursAndEmblemsShowTheEmblemPart) {
    comptest::FakeGrScope gr;
    HCompositePlayer c = Player(gr);
    CompositeSetTeamColor(c, 3);
    CompositePollPending();
    std::vector<std::string> trace = gr.Take();
    uint32_t argb = 0;
    ConstColorGetArgb(&argb, 3);
    char param[96];
    std::snprintf(param, sizeof param, "param s900 3 %g %g %g 0", float((argb >> 16) & 0xFF) / 255,
                  float((argb >> 8) & 0xFF) / 255, float(argb & 0xFF) / 255);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), param), 1) << ::testing::PrintToString(trace);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "geometry s900 901 902 903 905 906 904 908"), 1)
        << ::testing::PrintToString(trace);
    bool adjusted = false;
    for (const std::string& line : trace)
        adjusted |= line.rfind("adjust empty256x128/", 0) == 0;
    EXPECT_TRUE(adjusted) << "the team colour tints the emblem texture";

    CompositeClearEmblem(c);
    CompositePollPending();
    trace = gr.Take();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "geometry s900 901 902 903 905 906 904"), 1)
        << ::testing::PrintToString(trace);
    HandleClose(c);

    // A profession without emblems: logged, nothing painted.
    std::string desc = kCompApiCatalogue;
    desc.replace(desc.find(", [0, 1, 9, [8]]"), std::strlen(", [0, 1, 9, [8]]"), "");
    ASSERT_TRUE(Load(desc.c_str()));
    c = Player(gr);
    TestLogRead(m_log);
    CompositeSetTeamColor(c, 3);
    CompositePollPending();
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Composite: no emblems found for profession 1"));
    for (const std::string& line : gr.Take())
        EXPECT_EQ(line.rfind("param", 0), std::string::npos) << line;
    HandleClose(c);
}

// Item models for the interface, by what the part has.
TEST_F(CompApi, ItemModelsTakeTheirOwnModelElseTheGeometryOnTheProfessionsSkeleton) {
    comptest::FakeGrScope gr;
    struct Case {
        uint32_t id;
        uint32_t sex;  // of the controlled player
        const char* model;
        const char* geometry;  // null: none set
        const char16_t* logged;
    } cases[] = {
        {9, 0, "model s900 flags 0 blit1=", "geometry s900 915", nullptr},
        {9, 1, "model s950 flags 0 blit1=", "geometry s950 965", nullptr},
        {11, 0, "model s950 flags 0 blit1=", "geometry s950 967", nullptr},  // the other sex's
        {10, 0, "model b920", nullptr, nullptr},
        {12, 0, "model b0", nullptr, u"No geometry defined for composite id 12."},
        {13, 0, "model b0", nullptr, u"Composite: Failed to find skeleton for composite item 13"},
        {99, 0, "model b0", nullptr, u"Composite id 99 is not an item."},
    };
    for (const Case& k : cases) {
        HCompositePlayer player = Player(gr, k.sex);
        CompositeSetControlledPlayer(player);
        HandleClose(player);
        Item(1, k.id, ITEM_FLAG_COMPOSITE);
        TestLogRead(m_log);
        HModel model = CompositeCreateItemModel(1, {0, 0, 0});
        ASSERT_NE(model, nullptr) << k.id;
        const std::vector<std::string> trace = gr.Take();
        const std::string made = CompPlayerModelLine(trace);
        EXPECT_EQ(made.rfind(k.model, 0), 0u) << k.id << ": " << made;
        if (k.geometry) {
            EXPECT_EQ(std::count(trace.begin(), trace.end(), k.geometry), 1) << k.id << ::testing::PrintToString(trace);
        }
        if (k.logged) {
            EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, k.logged)) << k.id;
        }
        HandleClose(model);
        CompositeSetControlledPlayer(nullptr);
    }
    // An item without the composite flag is server data: none, logged.
    Item(2, 9, 0);
    EXPECT_EQ(CompositeCreateItemModel(2, {0, 0, 0}), nullptr);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"item 2 is no composite item"));
}

// The class flags of a worn part are those the model gave its geometry;
// with creation flag 4, held items link only once their model is built.
TEST_F(CompApi, ClassFlagsOfWornPartsAndLinksOfUnbuiltModels) {
    comptest::FakeGrScope gr;
    gr.State().files[700] = {};
    HCompositePlayer c = Player(gr, 0, 4);
    Item(1, 9, ITEM_FLAG_COMPOSITE);
    Item(2, 700, 0, 0, 0, 1);  // held: link point 1
    CompositeSetSlot(c, 3, 1, 0);
    EXPECT_EQ(CompositeGetSlotClassFlags(c, 3), 0u) << "not composed yet";
    CompositePollPending();
    // Geometry 901 902 915 905 906 904: the part's is the third, its flags
    // 0x100 + 2.
    EXPECT_EQ(CompositeGetSlotClassFlags(c, 3), 0x102u);
    EXPECT_EQ(CompositeGetSlotClassFlags(c, 4), 0u);
    gr.State().modelsBuilt = false;
    CompositeSetSlot(c, 0, 2, 0);
    CompositePollPending();
    HModel linked = CompositeGetSlotModel(c, 0);
    EXPECT_EQ(linked, nullptr) << "an unbuilt model is refused";
    gr.State().modelsBuilt = true;
    CompositeSetSlot(c, 0, 0, 0);
    CompositeSetSlot(c, 0, 2, 0);
    CompositePollPending();
    linked = CompositeGetSlotModel(c, 0);
    EXPECT_NE(linked, nullptr);
    HandleCloseSafe(linked);
    HandleClose(c);
}

// The summary lists the composite items of slots 4, 2, 6, 3 and 5 in that
// order with their dye bytes; without a composite it is zeroed.
TEST_F(CompApi, SummariesListWornCompositeItemsInSlotOrder) {
    comptest::FakeGrScope gr;
    CompositeSummary out;
    std::memset(&out, 0xAB, sizeof out);
    EXPECT_EQ(CompositeGetSummary(nullptr, &out), 0);
    const CompositeSummary zero{};
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0) << "all 17 words zeroed";

    HCompositePlayer c = Player(gr);
    Item(1, 9, ITEM_FLAG_COMPOSITE | ITEM_COLOR_PACKING_B, 0, 0);
    Item(2, 9, ITEM_FLAG_COMPOSITE, 77, 5);
    Item(3, 700, 0);
    CompositeSetSlot(c, 5, 2, 0);
    CompositeSetSlot(c, 2, 1, 0);
    CompositeSetSlot(c, 4, 3, 0);  // not a composite item
    CompositeSetControlledPlayer(c);
    ASSERT_EQ(CompositeGetSummary(nullptr, &out), 1);
    EXPECT_EQ(out.appearance, CompPlayerWord(0, 1, 0));
    EXPECT_EQ(out.count, 2u);
    EXPECT_EQ(out.ids[0], 9u);
    EXPECT_EQ(out.values[0], 43u) << "slot 2: second format, dye byte 0";
    EXPECT_EQ(out.colours[1], 77u);
    EXPECT_EQ(out.values[1], 0u) << "slot 5: first format";
    // Held again, the composite stays; the module's reference keeps it.
    const unsigned count = CompositeGetCount();
    CompositeSetControlledPlayer(c);
    HandleClose(c);
    EXPECT_EQ(CompositeGetCount(), count);
    EXPECT_EQ(CompositeGetSummary(nullptr, &out), 1);
    CompositeSetControlledPlayer(nullptr);
    EXPECT_EQ(CompositeGetCount(), count - 1);
}

// Interface pictures: a composite id's geometry file (its own model when
// it has one), the default picture for a model without one, a white
// texture for a part without geometry, and a dyed copy through the mask.
TEST_F(CompApi, InterfacePicturesOfModelsAndParts) {
    comptest::FakeGrScope gr;
    gr.State().uiImages[920] = gr.State().uiImages[915] = gr.State().uiImages[600] = true;
    gr.State().uiMasks[600] = gr.State().uiMasks[601] = true;
    struct Case {
        const char* what;
        uint32_t id, flags, colour;
        const char* texture;
        const char16_t* logged;
    } cases[] = {
        {"a stand-alone model", 10, ITEM_FLAG_COMPOSITE, 0, "ui920", nullptr},
        {"geometry of sex 0", 9, ITEM_FLAG_COMPOSITE, 0, "ui915", nullptr},
        {"no geometry", 12, ITEM_FLAG_COMPOSITE, 0, "solidFFFFFFFF", u"Composite 12 does not have geometry."},
        {"not in the catalogue", 99, ITEM_FLAG_COMPOSITE, 0, "solidFFFFFFFF", u"Composite 99 does not have geometry."},
        {"a model without a picture", 602, ITEM_COLOR_PACKING_B, 0, "f54560",
         u"Model (fileId = 0x25a) missing ui texture."},
        {"a mask without its picture", 601, ITEM_COLOR_PACKING_B, 0, "f54560", u"has a ui mask without its texture"},
        {"the default colour", 600, ITEM_COLOR_PACKING_B, 0, "ui600", nullptr},
        {"dyed", 600, ITEM_COLOR_PACKING_B, 3, "empty64x64/", nullptr},
    };
    for (const Case& k : cases) {
        TestLogRead(m_log);
        HGrTexture texture = LoadUiTexture(k.id, k.flags, k.colour, 0);
        ASSERT_NE(texture, nullptr) << k.what;
        EXPECT_EQ(comptest::FakeName(texture).rfind(k.texture, 0), 0u) << k.what << ": " << comptest::FakeName(texture);
        if (k.logged) {
            EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, k.logged)) << k.what;
        }
        HandleClose(texture);
    }
    // The dyed picture: the adjusted copy through the mask over the
    // picture, in a 64 x 64 DXT3 texture.
    const std::vector<std::string> trace = gr.Take();
    ASSERT_GE(trace.size(), 5u);
    const std::vector<std::string> dyed(trace.end() - 5, trace.end());
    const std::string made = "empty64x64/" + std::to_string(GR_FORMAT_DXT3);
    EXPECT_EQ(dyed[0].rfind("adjust ref(ui600) ", 0), 0u) << dyed[0];
    EXPECT_EQ(dyed[1], "bltall ref(ui600) 0,0 mask600 mode 4");
    EXPECT_EQ(dyed[2], "create " + made + " levels 0 flags 112");
    EXPECT_EQ(dyed[3], "bltall " + made + " 0,0 ui600 mode 0");
    EXPECT_EQ(dyed[4], "bltall " + made + " 0,0 ref(ui600) mode 3");
    EXPECT_EQ(comptest::CFakeTexture::Live(), 3) << "only the scope's blit textures stay";
}

// Handles in any order: created, duplicated, held as the controlled
// player and released leave no composite and no texture behind.
TEST_F(CompApi, ReferencesInAnyOrderLeaveNothingBehind) {
    comptest::FakeGrScope gr;
    const unsigned composites = CompositeGetCount();
    for (int order = 0; order < 3; ++order) {
        HCompositePlayer c = Player(gr);
        HCompositePlayer copy = HandleDuplicate(c);
        HModel model = CompositeGetModel(c);
        CompositeSetControlledPlayer(c);
        HHandle handles[3] = {c, copy, model};
        for (int i = 0; i < 3; ++i)
            HandleClose(handles[(i + order) % 3]);
        EXPECT_EQ(CompositeGetCount(), composites + 1) << order;
        CompositeSetControlledPlayer(nullptr);
        EXPECT_EQ(CompositeGetCount(), composites) << order;
        EXPECT_EQ(comptest::CFakeModel::Live(), 1) << order;
        EXPECT_EQ(comptest::CFakeTexture::Live(), 3) << order;
    }
}

}  // namespace
