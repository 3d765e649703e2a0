// The local data set as the client reads it. tools/dataset/make_dataset.py
// writes it into a temporary folder once; the English string files are
// found under the file ids of the client's constants and read from there
// by path, as the text tests read theirs, through the text cache and the
// resolver; the forms file lays out the root window in the frame system.
#include <chrono>
#include <iterator>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/rtl/file.h"
#include "base/rtl/prop.h"
#include "engine/frame/frametest.h"
#include "engine/text/text.h"
#include "qv/const/consttext.h"
#include "testing/testing.h"
#include "tools/fileserver/fileserver.h"

namespace {

// The data set, written once for all tests of this file.
TestTempDir* s_dataSet = nullptr;

std::string Server(const std::string& name) {
    return s_dataSet->File("server/" + name);
}

void WriteDataSet() {
    if (s_dataSet)
        return;
    s_dataSet = new TestTempDir;
    const std::string command = "/usr/bin/python3 " +
                                TestDataPath("tools/dataset/make_dataset.py") + " " +
                                s_dataSet->File("server") + " " + s_dataSet->File("client");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void ForgetDataSet() {
    delete s_dataSet;
    s_dataSet = nullptr;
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
    static void TearDownTestSuite() { ForgetDataSet(); }

    void SetUp() override {
        ASSERT_TRUE(s_dataSet);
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
    static void TearDownTestSuite() { ForgetDataSet(); }
};

TEST_F(DsetFiles, TheFileServerTakesTheDataSet) {
    ASSERT_TRUE(s_dataSet);
    CFsvServer server;
    EXPECT_TRUE(server.LoadFolder(s_dataSet->File("server"))) << server.Error();
}

// The root window's forms: the screen holds "Root", and "UiRoot" lays out
// the game's frame over all of it and the title buttons in its top-right
// corner, whatever the screen's size.
class DsetForms : public FrmFixture {
protected:
    static void SetUpTestSuite() { WriteDataSet(); }
    static void TearDownTestSuite() { ForgetDataSet(); }
};

TEST_F(DsetForms, TheRootFormsFillTheScreenAndPutTheTitleButtonsInItsCorner) {
    ASSERT_TRUE(s_dataSet);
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

}  // namespace
