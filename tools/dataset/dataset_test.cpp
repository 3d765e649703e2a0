// The local data set as the client reads it. tools/dataset/make_dataset.py
// writes it into a temporary folder once; the English string files are
// found under the file ids of the client's constants and read from there
// by path, as the text tests read theirs, through the text cache and the
// resolver; the forms file lays out the root window in the frame system;
// the glyph files (and the built-in font) decode to FreeType's own
// rendering of DejaVu.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/frame/frametest.h"
#include "engine/gr/fnt/fntglyph.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grfvf.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grimage.h"
#include "engine/model/mdleffects.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/gr/grcombine.h"
#include "engine/gr/grmatrix.h"
#include "engine/gr/grmodel.h"
#include "engine/model/model.h"
#include "engine/sound/sndcategory.h"
#include "engine/sound/sndenv.h"
#include "engine/sound/sndmusic.h"
#include "engine/sound/sndtest.h"
#include "testing/testarchive.h"
#include "engine/text/text.h"
#include "qv/agentview/avcharanim.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avgadget.h"
#include "qv/agentview/avseq.h"
#include "qv/composite/compdata.h"
#include "qv/composite/composite.h"
#include "qv/composite/comptest.h"
#include "qv/const/consttext.h"
#include "testing/testing.h"
#include "tools/fileserver/fileserver.h"

namespace {

// The data set, written once for all tests of the process.
bool Written() {
    return !TestDataSet().empty();
}

std::string Server(const std::string& name) {
    return TestDataSet() + "/server/" + name;
}

void WriteDataSet() {
    ASSERT_TRUE(Written());
}

// files.txt: the path of each current file by file id.
std::map<uint32_t, std::string> Listing() {
    std::map<uint32_t, std::string> files;
    std::istringstream lines(TestReadFile(Server("files.txt")));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string fileId, baseId, path;
        if (line.empty() || line[0] == '#' || !(words >> fileId >> baseId >> path) ||
            fileId == "old")
            continue;
        files[uint32_t(std::stoul(fileId, nullptr, 0))] = path;
    }
    return files;
}

using Texts = std::vector<std::u16string>;

void Collect(uintptr_t param, const char16_t* text) {
    reinterpret_cast<Texts*>(param)->push_back(text);
}

class DsetTexts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { WriteDataSet(); }

    void SetUp() override {
        ASSERT_TRUE(Written());
        m_previous = PropContextGet();
        m_context = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
        PropContextSet(m_context);
        PropSet(PROP_SLOT_TEXT, TextContextCreate());
        TextSetDownloadFunc([](uint32_t) {}, TEXT_STRINGS_PER_FILE);
        // English as the client names its files, each found in the listing.
        const std::map<uint32_t, std::string> listing = Listing();
        const char16_t* const* ids = ConstTextGetFileId(0);
        for (unsigned f = 0; f < CONST_TEXT_FILES; ++f) {
            uint32_t fileId = ExtractArchiveFileId(ids[f], nullptr);
            auto found = listing.find(fileId);
            ASSERT_NE(found, listing.end()) << "string file " << f << ", id " << fileId;
            m_paths.push_back(TestWide(Server(found->second)));
        }
        std::vector<const char16_t*> paths;
        for (const std::u16string& path : m_paths)
            paths.push_back(path.c_str());
        TextSetLanguageFiles(0, CONST_TEXT_FILES, paths.data());
        TextSetLanguage(0);
    }
    void TearDown() override {
        PropContextSet(m_previous);
        PropContextDestroy(m_context);
    }

    // The finished text of one coded string; the files are read on the file
    // system's workers, so this updates until it arrives (at most 5 s).
    std::u16string Resolve(const char16_t* coded) {
        Texts texts;
        TextResolveCoded(coded, Collect, uintptr_t(&texts));
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (texts.empty() && std::chrono::steady_clock::now() < end) {
            TextUpdate(0);
            if (texts.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return texts.empty() ? u"(none)" : texts[0];
    }

    PropContext* m_previous = nullptr;
    PropContext* m_context = nullptr;
    std::vector<std::u16string> m_paths;
};

TEST_F(DsetTexts, TextsResolveAsTheirSourceSays) {
    struct Case {
        const char16_t* coded;
        const char16_t* text;
    };
    const Case cases[] = {
        // Texts the source gives words, and ids it leaves to read as themselves,
        // at both ends of the files and in the last file that holds texts.
        {TextBuildCodedId(23), u"OK"},
        {TextBuildCodedId(24), u"Cancel"},
        {TextBuildCodedId(25), u"Yes"},
        {TextBuildCodedId(26), u"No"},
        {TextBuildCodedId(1146), u"#1146"},
        {TextBuildCodedId(0), u"#0"},
        {TextBuildCodedId(1023), u"#1023"},
        {TextBuildCodedId(1024), u"#1024"},
        {TextBuildCodedId(TEXT_ID_NONE - 1), u"#100297"},
        {TextBuildCodedId(2566), u"German"},
        // Arguments: literal, nested and nested twice.
        {TextBuildCoded(1862, {{TEXT_PARAM_STR1, u"/home/ada/Screens/qv001.jpg"}}),
         u"Screenshot saved to /home/ada/Screens/qv001.jpg"},
        {TextBuildCoded(1130, {{TEXT_PARAM_STR1, u"00"}, {TEXT_PARAM_STR1 + 1, u"03"}}), u"00:03"},
        {TextBuildCoded(1643, {{TEXT_PARAM_CODED1, TextBuildCoded(2067, {{TEXT_PARAM_STR1, u"Ada"},
                                                                         {TEXT_PARAM_STR1 + 1, u"Owl"}})},
                               {TEXT_PARAM_CODED1 + 1, TextBuildCodedId(1146)}}),
         u"Ada (Owl): #1146"},
        {TextBuildCoded(1240, {{TEXT_PARAM_CODED1, TextBuildCodedId(1272)}, {TEXT_PARAM_STR1 + 1, u"007"}}),
         u"An error occurred.\n\nError 007"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Resolve(cases[i].coded), cases[i].text) << "case " << i;
}

// The local file server takes the whole listing: every file of it is
// there, ids and base ids are each taken once.
class DsetFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() { WriteDataSet(); }
};

TEST_F(DsetFiles, TheFileServerTakesTheDataSet) {
    ASSERT_TRUE(Written());
    CFsvServer server;
    EXPECT_TRUE(server.LoadFolder(TestDataSet() + "/server")) << server.Error();
}

// The client reads the data set's catalogue of appearance parts, and
// the files its manifests ask for are all served.
TEST_F(DsetFiles, TheClientReadsTheCompositeCatalogue) {
    ASSERT_TRUE(Written());
    const std::map<uint32_t, std::string> listing = Listing();
    ASSERT_TRUE(listing.count(COMPOSITE_DATA_FILE));
    const std::string bytes = TestReadFile(Server(listing.at(COMPOSITE_DATA_FILE)));
    ASSERT_TRUE(CompositeDataLoadBytes(bytes.data(), bytes.size()));
    uint32_t count = 0;
    CompositeDataGetItems(&count);
    std::vector<uint32_t> items;
    for (uint32_t id = 1; id < count; ++id)
        if (CompositeDataIsItem(id))
            items.push_back(id);
    EXPECT_GE(items.size(), 6u);
    CArray<uint32_t> files;
    CompositeGetAllManifestFiles(&files);
    CompositeGetManifestFiles(unsigned(items.size()), items.data(), &files);
    EXPECT_FALSE(files.Count() == 0);
    for (uint32_t fileId : files)
        EXPECT_TRUE(listing.count(fileId)) << fileId;
    // The player's profession (2) has its faces in the one race set.
    EXPECT_NE(CompositeDataLookup(11, 0, 2, &count), nullptr);
    CompositeDataClear();
}

// The demo character as the client dresses it: the skeleton with one
// geometry per shown part, none of them twice. Two parts of one geometry
// lie on each other: the one drawn last shows through the other (the coat
// turned blue in the character select and while the figure faded in).
TEST_F(DsetFiles, TheDemoCharacterWearsEachGeometryOnce) {
    ASSERT_TRUE(Written());
    const std::map<uint32_t, std::string> listing = Listing();
    ASSERT_TRUE(listing.count(COMPOSITE_DATA_FILE));
    const std::string bytes = TestReadFile(Server(listing.at(COMPOSITE_DATA_FILE)));
    ASSERT_TRUE(CompositeDataLoadBytes(bytes.data(), bytes.size()));
    // tools/dataset/layout.py: PLAYER_APPEARANCE, COMPOSITE_WORN_IDS and
    // the geometry files of the parts (COMPOSITE_PART_FILE_IDS,
    // COMPOSITE_HANDS_FEET_FILE_IDS, COMPOSITE_WORN_FILE_IDS).
    constexpr uint32_t kAppearance = 2u << 20, kWorn[] = {28, 29};
    constexpr uint32_t kHead = 0x4000131, kBody = 0x4000132, kLegs = 0x4000133, kHair = 0x4000134;
    constexpr uint32_t kHands = 0x4000135, kFeet = 0x4000136, kCoat = 0x4000138, kTrousers = 0x4000139;
    const struct Case {
        const char* name;
        unsigned worn;
        std::vector<uint32_t> want;  // sorted
    } cases[] = {
        {"bare", 0, {kHead, kBody, kLegs, kHair, kHands, kFeet}},
        {"dressed", 2, {kHead, kHair, kHands, kFeet, kCoat, kTrousers}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        comptest::FakeGrScope gr;
        HModel model = nullptr;
        HCompositePlayer composite = CompositeCreatePlayer(0, 0, kAppearance, {0, 0, 0}, &model, nullptr);
        ASSERT_TRUE(composite);
        for (unsigned i = 0; i < c.worn; ++i)
            CompositePlayerSetItem(composite, kWorn[i], 0, 0);
        CompositePollPending();
        std::vector<uint32_t> shown = comptest::FakeModelOf(model)->m_geometry;
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, c.want);
        HandleClose(composite);
        HandleClose(model);
    }
    CompositeDataClear();
}

// The root window's forms: the screen holds "Root", and "UiRoot" lays out
// the game's frame over all of it and the title buttons in its top-right
// corner, whatever the screen's size.
class DsetForms : public FrmFixture {
protected:
    static void SetUpTestSuite() { WriteDataSet(); }
};

TEST_F(DsetForms, TheRootFormsFillTheScreenAndPutTheTitleButtonsInItsCorner) {
    ASSERT_TRUE(Written());
    FrameLoadForms(TestWide(Server("forms.ini")).c_str());
    uint32_t root = FrameCreate(0, 0, 0, FrmBaseProc, nullptr, u"Root");
    std::map<std::string, uint32_t> children;
    for (const char* name : {"Game", "BtnExit", "BtnRestore", "BtnMin", "RatingKorea"}) {
        children[name] = FrameCreate(root, 0, 0, FrmBaseProc, nullptr, TestWide(name).c_str());
        FrameSetPosition(children[name], {1, 1}, {5, 5});  // the default placement
    }
    FrameApplyForm(root, u"UiRoot");
    FrameApplyForm(0, u"SCREEN");
    FrameLayoutPass();
    const FrameSize screen = FrameGetScreenSize();
    ASSERT_GT(screen.w, 100);
    ASSERT_GT(screen.h, 100);
    auto rect = [&](const std::string& name) {
        return FrameGetFrameRect(name == "Root" ? root : children[name]);
    };
    for (const char* full : {"Root", "Game"}) {
        const FrameRectF r = rect(full);
        EXPECT_EQ(r.x0, 0) << full;
        EXPECT_EQ(r.y0, 0) << full;
        EXPECT_EQ(r.x1, screen.w) << full;
        EXPECT_EQ(r.y1, screen.h) << full;
    }
    // y grows upwards: the buttons' tops are 4 below the screen's top.
    const struct {
        const char* name;
        float right;
    } buttons[] = {{"BtnExit", 4}, {"BtnRestore", 27}, {"BtnMin", 50}};
    for (const auto& b : buttons) {
        const FrameRectF r = rect(b.name);
        EXPECT_EQ(r.x1, screen.w - b.right) << b.name;
        EXPECT_EQ(r.x1 - r.x0, 21) << b.name;
        EXPECT_EQ(r.y1, screen.h - 4) << b.name;
        EXPECT_EQ(r.y1 - r.y0, 21) << b.name;
    }
    const FrameRectF notice = rect("RatingKorea");
    EXPECT_EQ(notice.x0, 16);
    EXPECT_EQ(notice.y1, screen.h - 16);
    EXPECT_EQ(notice.x1 - notice.x0, 256);
    EXPECT_EQ(notice.y1 - notice.y0, 128);
}

// The game view's forms load whole (no entry is skipped) and give the HUD
// and the dialogs their places: the chat at the lower left, a dialog
// centred at its own size.
TEST_F(DsetForms, TheGameViewsFormsPlaceTheHudAndTheDialogs) {
    ASSERT_TRUE(Written());
    LogQueueNode* log = LogQueueOpen(0);
    FrameLoadForms(TestWide(Server("forms.ini")).c_str());
    for (const auto& line : TestLogRead(log))
        EXPECT_LT(line.first, 2) << std::string(line.second.begin(), line.second.end());
    LogQueueClose(log);
    const uint32_t view = FrameCreate(0, 0, 0, FrmBaseProc, nullptr, u"GmView");
    FrameSetPosition(view, {0, 0}, FrameGetScreenSize());
    const uint32_t chat = FrameCreate(view, 0, 12, FrmBaseProc, nullptr, u"Chat");
    const uint32_t friends = FrameCreate(view, 0, 31, FrmBaseProc, nullptr, u"Friends");
    FrameApplyForm(view, u"GmView");
    FrameApplyForm(view, u"GmView-Dialog");
    FrameLayoutPass();
    const FrameSize screen = FrameGetScreenSize();
    const FrameRectF c = FrameGetFrameRect(chat);
    EXPECT_EQ(c.x0, 8);
    EXPECT_EQ(c.y0, 100) << "768 - 468 - 200 from the bottom";
    EXPECT_EQ(c.x1 - c.x0, 400);
    const FrameRectF f = FrameGetFrameRect(friends);
    EXPECT_EQ(f.x1 - f.x0, 400);
    EXPECT_EQ(f.y1 - f.y0, 500);
    EXPECT_EQ((f.x0 + f.x1) / 2, screen.w / 2);
    FrameDestroy(view);
}

// The glyphs against FreeType: each glyph file of fonts.txt (and the
// built-in font) holds one glyph per character of its range, and each one
// decodes to FreeType's bitmap of the character at the pixel size and on
// the baseline the file was rendered with, its coverage quantised to the
// nearest of the 16 coverage values (ties to the lower), cut to the cell's
// rows and to 128 columns. The glyph's box starts at the pen origin or at
// the bitmap's left edge, whichever lies further left, and reaches the
// advance or the ink, whichever lies further right. A character the face
// lacks is a 1 x 1 empty glyph.
class DsetGlyphs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { WriteDataSet(); }

    void SetUp() override { ASSERT_EQ(FT_Init_FreeType(&m_library), 0); }
    void TearDown() override {
        for (auto& face : m_faces)
            FT_Done_Face(face.second);
        FT_Done_FreeType(m_library);
    }

    FT_Face Face(const std::string& path, unsigned pixels) {
        FT_Face& face = m_faces[path];
        if (!face && FT_New_Face(m_library, path.c_str(), 0, &face))
            return nullptr;
        FT_Set_Pixel_Sizes(face, 0, pixels);
        return face;
    }

    // Each of the 256 coverages quantised once, rather than again for
    // every pixel of every glyph file.
    static uint8_t Quantised(unsigned c) {
        static const std::vector<uint8_t> s_table = [] {
            std::vector<uint8_t> table(256);
            for (unsigned coverage = 0; coverage < 256; ++coverage) {
                unsigned best = 0;
                for (unsigned v = 1; v < 16; ++v)
                    if (std::abs(int(FONT_RLE_COVERAGE[v]) - int(coverage)) <
                        std::abs(int(FONT_RLE_COVERAGE[best]) - int(coverage)))
                        best = v;
                table[coverage] = FONT_RLE_COVERAGE[best];
            }
            return table;
        }();
        return s_table[c];
    }

    // Compares every glyph of one file; returns the characters that differ
    // (the first few are reported).
    unsigned Check(const std::string& what, const uint8_t* data, uint32_t bytes,
                   const std::string& facePath, unsigned pixels, int baseline,
                   unsigned cellHeight, unsigned first, unsigned term) {
        FT_Face face = Face(facePath, pixels);
        EXPECT_TRUE(face) << facePath;
        if (!face)
            return 1;
        CFontGlyphTable table;
        uint32_t loaded = 0;
        EXPECT_EQ(FontGlyphTableLoad(&table, data, bytes, first, term, 0, &loaded), term - first)
            << what;
        EXPECT_EQ(loaded, bytes) << what;
        unsigned bad = 0;
        for (unsigned ch = first; ch < term; ++ch) {
            const CFontGlyph* glyph = FontGlyphTableFind(&table, ch);
            if (!glyph) {
                ++bad;
                continue;
            }
            CFontRle rle;
            rle.Begin(data + glyph->m_offset, data + bytes);
            const unsigned w = rle.Width(), top = rle.Top(), h = rle.Height();
            std::vector<uint8_t> got(size_t(cellHeight) * w, 0);
            bool inside = top + h <= cellHeight;
            for (unsigned r = 0; r < h && inside; ++r)
                for (unsigned c = 0; c < w; ++c)
                    rle.NextPixel(&got[(top + r) * w + c]);
            // FreeType's own: the box and the quantised bitmap in it.
            unsigned wantWidth = 1;
            std::vector<uint8_t> want;
            const FT_UInt index = FT_Get_Char_Index(face, ch);
            if (index && FT_Load_Glyph(face, index, FT_LOAD_RENDER) == 0) {
                const FT_GlyphSlot slot = face->glyph;
                const FT_Bitmap& bm = slot->bitmap;
                const int left = std::min(0, slot->bitmap_left);
                const int advance = int((slot->advance.x + 32) >> 6);
                wantWidth = unsigned(std::clamp(
                    std::max(advance, slot->bitmap_left + int(bm.width)) - left, 1, 128));
                want.assign(size_t(cellHeight) * wantWidth, 0);
                for (unsigned r = 0; r < bm.rows; ++r) {
                    const int y = baseline - slot->bitmap_top + int(r);
                    for (unsigned c = 0; c < bm.width; ++c) {
                        const int x = slot->bitmap_left - left + int(c);
                        if (y >= 0 && y < int(cellHeight) && x < int(wantWidth))
                            want[size_t(y) * wantWidth + x] = Quantised(bm.buffer[r * bm.pitch + c]);
                    }
                }
            } else {
                want.assign(cellHeight, 0);
                inside = inside && h == 1;
            }
            if (!inside || w != wantWidth || got != want) {
                if (++bad <= 3)
                    ADD_FAILURE() << what << ": character 0x" << std::hex << ch << std::dec
                                  << " is " << w << " x " << h << " at row " << top
                                  << ", FreeType's is " << wantWidth << " wide";
            }
        }
        FontGlyphTableFree(&table);
        return bad;
    }

    FT_Library m_library = nullptr;
    std::map<std::string, FT_Face> m_faces;
};

TEST_F(DsetGlyphs, EveryGlyphFileDecodesToFreeTypesRendering) {
    ASSERT_TRUE(Written());
    const std::map<uint32_t, std::string> listing = Listing();
    std::istringstream lines(TestReadFile(Server("fonts.txt")));
    unsigned files = 0, bad = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string fileId, name, face, first, term;
        unsigned pixels = 0, cellWidth = 0, cellHeight = 0;
        int baseline = 0;
        ASSERT_TRUE(words >> fileId >> name >> face >> pixels >> baseline >> cellWidth >>
                    cellHeight >> first >> term)
            << line;
        // Served under its own id.
        auto served = listing.find(uint32_t(std::stoul(fileId, nullptr, 0)));
        ASSERT_NE(served, listing.end()) << line;
        EXPECT_EQ(served->second, name);
        const std::string data = TestReadFile(Server(name));
        bad += Check(name, reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()),
                     face, pixels, baseline, cellHeight, unsigned(std::stoul(first, nullptr, 0)),
                     unsigned(std::stoul(term, nullptr, 0)));
        ++files;
    }
    // One file a placeholder file id of the font table.
    EXPECT_EQ(files, 369u);
    EXPECT_EQ(bad, 0u);
}

namespace builtin {
#include "engine/gr/fnt/fntbuiltin.inc"
}  // namespace builtin

TEST_F(DsetGlyphs, TheBuiltInFontDecodesToFreeTypesRendering) {
    const FontBuiltinData& font = FontGetBuiltinData();
    EXPECT_EQ(Check("built-in font", font.data, font.bytes,
                    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                    builtin::s_builtinPixelSize, builtin::s_builtinBaseline, font.cellHeight,
                    font.first, font.term),
              0u);
}

}  // namespace

namespace {

// The model effects file the client reads at start passes the reader's
// checks and holds the effects the data set describes: one layer for each
// effect the character views add (the team colour's asks for the
// instance's colour value), a projected one, and a binary material's
// entry. (How they look: engine/model/mdleffectsdx9_test.cpp.)
TEST(DsetModelEffects, TheStartUpEffectsFileIsAcceptedWhole) {
    WriteDataSet();
    const auto files = Listing();
    ASSERT_TRUE(files.count(206255));
    const std::string bytes = TestReadFile(Server(files.at(206255)));
    ModelEffectsTable table;
    table.data.Append(reinterpret_cast<const uint8_t*>(bytes.data()), unsigned(bytes.size()));
    ASSERT_TRUE(ModelEffectsCheck(table.data.Ptr(), table.data.Count()));
    table.header = table.data.Ptr();
    ModelEffect effect;
    for (uint32_t key : {3u, 4u, 5u, 8u, 10u}) {
        ASSERT_TRUE(ModelEffectsFind(&table, key, &effect)) << key;
        EXPECT_EQ(effect.flags, key == 10 ? 1u : 0u) << key;
        EXPECT_EQ(effect.layerCount, 1u) << key;
    }
    EXPECT_FALSE(ModelEffectsFind(&table, 6, &effect));
    ASSERT_TRUE(ModelEffectsFind(&table, 7, &effect));
    EXPECT_EQ(effect.flags, 1u);
    ASSERT_TRUE(ModelEffectsFind(&table, 9, &effect));
    EXPECT_EQ(effect.flags, 2u);
    EXPECT_EQ(effect.Layer(0).texArray, -1);
    ModelEffectBinary binary;
    ASSERT_TRUE(ModelEffectsFindBinaryByPath(&table, 7, u"mtl/glow.kmat", &binary));
    EXPECT_FALSE(binary.IsEmpty());
}

// The sound category profile loads whole through the engine's reader: its
// six sections, each under its name id, and no line logged.
TEST(DsetSoundCategories, TheProfileGivesTheSixCategories) {
    WriteDataSet();
    const auto files = Listing();
    ASSERT_TRUE(files.count(0x102AF57));
    LogQueueNode* log = LogQueueOpen(0);
    SndTestReset();
    const std::string path = Server(files.at(0x102AF57));
    SndLoadCategoryProfile(TestWide(path).c_str());
    const struct {
        const char* name;
        int32_t min, max, type;
    } want[] = {{"default", 4, 12, 0}, {"music", 1, 2, 3}, {"ui", 2, 6, 1},
                {"effect", 6, 16, 0},  {"voice", 2, 4, 4}, {"ambient", 4, 8, 2}};
    for (const auto& w : want) {
        const CSndCategory* c = SndCategoryFind(SndNameId(w.name));
        EXPECT_EQ(std::string(c->GetName()), w.name);
        EXPECT_EQ(std::vector<int32_t>({c->m_minSounds, c->m_maxSounds, c->GetSoundType()}),
                  std::vector<int32_t>({w.min, w.max, w.type}))
            << w.name;
    }
    EXPECT_TRUE(TestLogRead(log).empty());
    SndTestReset();
    LogQueueClose(log);
}

// The sound environment profile loads whole through the engine's reader:
// the open field and the stone room, every value inside its limits (no
// line logged), the room the more reverberant.
TEST(DsetSoundEnvironments, TheProfileGivesTheTwoPresets) {
    WriteDataSet();
    const auto files = Listing();
    ASSERT_TRUE(files.count(0x102AF56));
    LogQueueNode* log = LogQueueOpen(0);
    SndTestReset();
    EXPECT_EQ(SndLoadEnvironmentProfile(TestWide(Server(files.at(0x102AF56))).c_str()), 1);
    ASSERT_EQ(SndEnvironmentPresetCount(), 2u);
    const SndEnvironment &open = SndEnvironmentGetPreset(0), &room = SndEnvironmentGetPreset(1);
    EXPECT_EQ(open.room, -1800);
    EXPECT_FLOAT_EQ(open.decayTime, 1.5f);
    EXPECT_EQ(room.room, -600);
    EXPECT_FLOAT_EQ(room.echoDepth, 0.1f);
    EXPECT_GT(room.reverb, open.reverb);
    EXPECT_TRUE(TestLogRead(log).empty());
    SndTestReset();
    LogQueueClose(log);
}

// The music script runs in the engine from an archive: with the music mode
// set it streams the chord track as music (30 s of 44.1 kHz stereo); with
// the mode back at 0 the track fades out and goes.
TEST(DsetMusic, TheMusicScriptStreamsTheChordTrack) {
    WriteDataSet();
    const auto files = Listing();
    constexpr uint32_t kScript = 0x40004a0, kTrack = 0x40004a1;
    ASSERT_TRUE(files.count(kScript) && files.count(kTrack));
    TestArchive archive;
    ASSERT_TRUE(archive.Open());
    SndTestReset();
    char16_t script[4], track[4];
    FileMakeArchivePathId(kScript, script);
    FileMakeArchivePathId(kTrack, track);
    SndTestPutData(script, TestReadFile(Server(files.at(kScript))));
    SndTestPutData(track, TestReadFile(Server(files.at(kTrack))));
    const HSound sound = SndPlay(script, 0);
    auto framesUntil = [](auto done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < end) {
            SndTestAdvance(100);
            SndUpdate();
            std::this_thread::yield();
        }
        return done();
    };
    for (int i = 0; i < 20; ++i) {
        SndTestAdvance(100);
        SndUpdate();
    }
    EXPECT_TRUE(g_sndMusic.queue.empty()) << "no music while the mode is 0";
    SndSetMusicState(2, 0);
    ASSERT_TRUE(framesUntil([] {
        return !g_sndMusic.queue.empty() && g_sndMusic.queue.front()->state == SND_MUSIC_PLAYING;
    }));
    const SndTrack* t = g_sndMusic.queue.front();
    EXPECT_EQ(std::u16string(t->name), std::u16string(track));
    EXPECT_EQ(t->format.samplesPerSec, 44100u);
    EXPECT_EQ(t->format.channels, 2u);
    SndSetMusicState(0, 0);
    EXPECT_TRUE(framesUntil([] { return g_sndMusic.queue.empty(); }));
    SndHandleClose(sound);
    SndTestReset();
}

// The models' textures are DDS files the engine's image reader takes with
// their whole mip chains, and the mip-level view paints all their levels
// (Pillow's decoding of the same files is checked in make_dataset_test.py).
TEST(DsetModelTextures, TheEngineReadsEveryLevel) {
    WriteDataSet();
    const auto files = Listing();
    struct Case {
        uint32_t fileId;
        unsigned format, side, levels;
    };
    const Case cases[] = {
        {0x40101, GR_FORMAT_DXT1, 64, 7}, {0x40102, GR_FORMAT_DXT5, 32, 6}, {0x4000143, GR_FORMAT_DXT5, 16, 5}};
    for (const Case& c : cases) {
        ASSERT_TRUE(files.count(c.fileId)) << c.fileId;
        uint8_t** bits = nullptr;
        unsigned format = 0, stored = 0;
        Coord2u dims{0, 0};
        ASSERT_TRUE(GrImageLoadFile(TestWide(Server(files.at(c.fileId))).c_str(), &bits, nullptr, &format, &dims,
                                    &stored))
            << c.fileId;
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(dims.x, c.side);
        EXPECT_EQ(dims.y, c.side);
        EXPECT_EQ(stored, c.levels);
        EXPECT_EQ(MdlTexRecolor(bits, format, dims, stored), c.levels);
        GrImageFree(bits);
    }
}

class DsetModels : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ASSERT_TRUE(m_archive.Open());
        ModelTestReset();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        ModelShutdown();  // the textures and materials the models cached go too
        ModelTestReset();
        LogQueueClose(m_log);
        m_archive.Close();
        GrCore::TearDown();
    }
    // The grass tuft (expanded already) is ground cover that sways: the
    // model system reads it as a cluster model (sways, has texture
    // coordinates) whose geometry carries the sway weight in texture set 1's
    // y, 0 at its roots and 0.5 at its tips.
    static void TheGrassTuftSways() {
        char16_t path[4];
        FileMakeArchivePathId(0x4000104, path);
        const char16_t* names[1] = {path};
        HGrGeoset geoset = nullptr;
        HGrTexture texture = nullptr;
        unsigned textureCount = 0;
        uint32_t textureIndex = 99, flags = 0;
        GetClusterInfo(1, names, &geoset, &textureCount, &textureIndex, &texture, &flags);
        ASSERT_NE(geoset, nullptr);
        EXPECT_EQ(flags, 3u);
        EXPECT_EQ(textureCount, 1u);
        EXPECT_EQ(textureIndex, 0u);
        uint32_t count = 0, fvf = 0;
        const void* vertices = nullptr;
        DdiGeosetGetVertices(GrGeosetGetId(IGrGeosetFromHandle(geoset)), &count, &vertices, &fvf);
        EXPECT_EQ(GR_FVF_TEXCOORD_COUNT(fvf), 2u);
        EXPECT_EQ(count, 12u);
        const uint32_t stride = GrFvfGetVertexSize(fvf), weightAt = GrFvfGetTexCoordOffset(fvf, 1) + 4;
        for (uint32_t i = 0; i < count && GR_FVF_TEXCOORD_COUNT(fvf) == 2; ++i) {
            const auto* v = static_cast<const uint8_t*>(vertices) + size_t(i) * stride;
            float z = 0, weight = 0;
            std::memcpy(&z, v + 8, 4);
            std::memcpy(&weight, v + weightAt, 4);
            EXPECT_NEAR(weight, z < -1 ? 0.5f : 0.0f, 1e-4f) << i << " at z " << z;
        }
        HandleClose(geoset);
        HandleCloseSafe(texture);
    }
    MdlTestArchive m_archive;
    LogQueueNode* m_log = nullptr;
};

// Every model file of the data set arrives in the stored form, expands
// without a failed chunk (the walker's animation file on the way, when the
// walker comes first) and, where it is a whole model, builds an instance
// that draws; the grass tuft is a cluster model that sways.
TEST_F(DsetModels, EveryModelExpandsAndDraws) {
    WriteDataSet();
    std::vector<std::pair<uint32_t, std::string>> models;
    for (const auto& [fileId, name] : Listing())
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mdl") == 0) {
            models.emplace_back(fileId, TestReadFile(Server(name)));
            MdlTestPutArchive(fileId, models.back().second, MDL_STREAM_STORED);
        }
    ASSERT_EQ(models.size(), 35u);
    for (const auto& [fileId, stored] : models)
        EXPECT_EQ(ModelBloatFile(fileId, uint32_t(stored.size()), stored.data(), nullptr), 1) << fileId;
    const uint32_t whole[] = {0x4000101, 0x4000102, 0x4000103, 0x4000104, 0x400013B, 164377, 301007, 301072,
                              301069,    300852,    300851,    301016,    301026, 229360, 9097,
                              254690,    254695,    254696,    254697,    0x4000105, 0x4000106, 23098, 84584,
                              AV_CHAR_SPLASH_FILE, AV_CHAR_SPLASH_RIPPLE_FILE};
    for (uint32_t fileId : whole) {
        char16_t path[4];
        FileMakeArchivePathId(fileId, path);
        HModel model = ModelCreate(path, {0, 0, 0}, 0x20, nullptr);  // drawn at once, no fade
        CArray<HGrModel> list;
        ModelRender(model, 0, &list, 0);
        EXPECT_TRUE(ModelIsBuilt(model)) << fileId;
        EXPECT_GT(list.Count(), 0u) << fileId;
        if (fileId == AV_CHAR_SPLASH_RIPPLE_FILE) {
            // The ripple plays the character view's wading and standing sequences.
            for (uint32_t seq : {AV_CHAR_WATER_SEQ_MOVING, AV_CHAR_WATER_SEQ_STANDING}) {
                unsigned count = 0, first = 0;
                ModelGetSequenceRange(model, seq, &count, &first);
                EXPECT_EQ(count, 1u) << std::hex << seq;
            }
        }
        HandleClose(model);
    }
    TheGrassTuftSways();
    for (const auto& [severity, line] : TestLogRead(m_log))
        EXPECT_NE(severity, 2) << std::string(line.begin(), line.end());
}

// The walker as the character views play it: every animation the local
// world plays finds its own sequence (or its fallback's), for empty hands
// and for a held sword; only death finds the fall, and an animation the
// model lacks plays its first sequence, which stands. Held at its end, the
// fall leaves the feet where they stood and the head on the ground behind
// them.
TEST_F(DsetModels, TheWalkerFallsOnlyWhenItDies) {
    const uint32_t walker = 0x400013B, anims = 0x4000125;
    MdlTestPutArchive(anims, TestRunReference("tools/dataset/models.py", "walker_anims stored"), MDL_STREAM_STORED);
    const std::u16string name = MdlTestPutArchive(
        walker, TestRunReference("tools/dataset/models.py", "walker stored"), MDL_STREAM_STORED);
    HModel model = ModelCreate(name.c_str(), {0, 0, 0}, MODEL_FLAG_NO_BUILD_SOUNDS | MODEL_FLAG_NO_FADE, nullptr);
    ASSERT_TRUE(ModelIsBuilt(model));
    AvSeqInstallModelFallbacks();
    CAvCharAnim* anim = AvCharAnimGet(model, false);
    ASSERT_NE(anim, nullptr);
    const uint32_t fall = AvCharAnimSequenceId(g_charAnimTable[62].baseA, 0);
    unsigned count = 0, first = 99;
    ModelGetSequenceRange(model, fall, &count, &first);
    ASSERT_EQ(count, 1u);
    EXPECT_NE(first, 0u) << "a failed animation would play the fall";
    // idle, ready, fidget, walk, run, turns, the blow, the flinch, dead and
    // dying under their own ids; standing still in a status and getting up
    // through their fallbacks
    const struct {
        unsigned animation;
        uint32_t seqId;  // 0: any
    } plays[] = {{2, 0x8985fc38}, {3, 0xd2aa1679}, {6, 0x8985e67a},  {17, 0xc2416c88}, {24, 0xc2420d5a},
                 {31, 0xd0eb63a4}, {32, 0x372e7a83}, {41, 0x80318b6a}, {53, 0x80824f56}, {61, fall},
                 {62, fall},       {29, 0},          {34, 0}};
    for (unsigned weaponClass : {0u, 1u})
        for (const auto& p : plays) {
            uint32_t seqId = 0;
            int seqIndex = -1;
            EXPECT_TRUE(anim->ResolveSlot(weaponClass, p.animation, &seqId, &seqIndex)) << p.animation;
            if (p.seqId)
                EXPECT_EQ(seqId, p.seqId) << p.animation;
        }
    // The blow strikes halfway through its 0.8 s.
    unsigned blow = 0;
    ModelGetSequenceRange(model, 0x80318b6a, &count, &blow);
    EXPECT_NEAR(AvSeqKeyTime(model, int(blow), 1), 0.4f, 1e-4f);
    for (unsigned animation = 0; animation < CHAR_ANIMATIONS; ++animation) {
        uint32_t seqId = 0;
        int seqIndex = -1;
        anim->ResolveSlot(0, animation, &seqId, &seqIndex);
        EXPECT_EQ(seqId == fall || seqIndex == int(first), animation >= 61) << animation;
    }

    ModelPlaySequenceIndex(model, first, 0x7);  // the fall at its end, no blend, held (the dead)
    CArray<HGrModel> list;
    ModelRender(model, 0.05f, &list, 0);
    CArray<GrMatrix> bones;
    IGrModelLookup(ModelFromHandle(model)->m_grModel)->m_combiner.SaveTransforms(&bones);
    ASSERT_GE(bones.Count(), 9u);
    auto at = [&](unsigned bone, CVector3 p) {
        CVector3 out;
        GrMatrixTransformPoint(&out, bones[bone], p);
        return out;
    };
    const CVector3 head = at(2, {0, 0, -72}), footL = at(6, {-5, 0, 0}), footR = at(8, {5, 0, 0});
    for (const CVector3& foot : {footL, footR}) {
        EXPECT_NEAR(foot.y, 0, 8);
        EXPECT_NEAR(foot.z, 0, 10);  // the slack legs bend a little
    }
    EXPECT_GT(std::fabs(head.y), 60.0f);  // a body's length away from the feet
    EXPECT_NEAR(head.z, 0, 8);            // on the ground (z points down)
    AvCharAnimRelease(anim);
    AvCharAnimShutdown();
    HandleClose(model);
}

// The chest opens, rests and launches as the gadget views look for those
// sequences, with the keys where its items drop (0.4 s) and its shot leaves
// (0.3 s) and its launch point; the release effect's key shows the item.
TEST_F(DsetModels, TheChestAndTheReleaseHaveTheirSequencesAndKeys) {
    WriteDataSet();
    for (uint32_t fileId : {0x4000105u, 84584u}) {
        const std::string stored = TestReadFile(Server(Listing().at(fileId)));
        MdlTestPutArchive(fileId, stored, MDL_STREAM_STORED);
        ASSERT_EQ(ModelBloatFile(fileId, uint32_t(stored.size()), stored.data(), nullptr), 1) << fileId;
    }
    char16_t path[4];
    FileMakeArchivePathId(0x4000105, path);
    HModel chest = ModelCreate(path, {0, 0, 0}, 0, nullptr);
    const struct {
        uint32_t sequence;
        float key;
    } cases[] = {{AV_GADGET_SEQ_OPEN, 0.4f}, {AV_GADGET_SEQ_REST, INFINITY}, {AV_GADGET_SEQ_LAUNCH, 0.3f}};
    for (const auto& c : cases) {
        const int index = AvSeqPick(chest, c.sequence, 0);
        ASSERT_GE(index, 0) << std::hex << c.sequence;
        EXPECT_FLOAT_EQ(AvSeqKeyTime(chest, index, AV_SEQ_KEY_EXECUTE), c.key) << std::hex << c.sequence;
    }
    CVector3 point;
    EXPECT_TRUE(AvFindActionPoint(chest, AV_GADGET_KEY_LAUNCH_POINT, &point));
    HandleClose(chest);
    FileMakeArchivePathId(84584, path);
    HModel release = ModelCreate(path, {0, 0, 0}, 0, nullptr);
    const int index = AvSeqPick(release, 0, 0);
    ASSERT_GE(index, 0);
    EXPECT_FLOAT_EQ(AvSeqKeyTime(release, index, AV_SEQ_KEY_EXECUTE), 0.3f);
    HandleClose(release);
}

}  // namespace
