// String files, the text cache and resolution. The English files in
// testdata/strings were written by tools/textgen.py from en.txt (16
// strings a file); tests that time or break files serve bytes from memory
// through the cache's file stand-in.
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/text/textpriv.h"
#include "testing/testing.h"

namespace {

using Texts = std::vector<std::u16string>;

// Files served from memory: a path's bytes, whether its read is done, and
// every open attempt with the cache clock.
struct FakeFile {
    std::string bytes;
    bool present = true;
    bool ready = true;
};
std::map<std::u16string, FakeFile> s_fakeFiles;
std::vector<std::pair<std::u16string, uint32_t>> s_opens;  // path, clock
std::map<HHandle, std::u16string> s_fakeOpen;
uintptr_t s_nextHandle = 0x1000;

HHandle FakeOpen(const char16_t* path) {
    s_opens.push_back({path, TextContextGet()->cache.clock});
    auto it = s_fakeFiles.find(path);
    if (it == s_fakeFiles.end() || !it->second.present)
        return nullptr;
    auto handle = reinterpret_cast<HHandle>(s_nextHandle += 16);
    s_fakeOpen[handle] = path;
    return handle;
}
bool FakeReady(HHandle h) {
    return s_fakeFiles[s_fakeOpen.at(h)].ready;
}
const void* FakeLock(HHandle h, uint32_t* bytes) {
    const std::string& data = s_fakeFiles[s_fakeOpen.at(h)].bytes;
    *bytes = uint32_t(data.size());
    return data.data();
}
void FakeUnlock(HHandle, const void*) {}
void FakeClose(HHandle h) {
    s_fakeOpen.erase(h);
}
const TextFileOps s_fakeOps = {FakeOpen, FakeReady, FakeLock, FakeUnlock, FakeClose};

std::vector<uint32_t> s_downloads;
void Download(uint32_t fileId) {
    s_downloads.push_back(fileId);
}

void Collect(uintptr_t param, const char16_t* text) {
    reinterpret_cast<Texts*>(param)->push_back(text);
}

// A plain record (UTF-16) or, with bits, a raw header and data.
std::string Record(const std::u16string& text) {
    std::string r(6 + text.size() * 2, '\0');
    ByteStoreLe16(&r[0], uint16_t(r.size()));
    r[4] = 16;
    for (size_t i = 0; i < text.size(); ++i)
        ByteStoreLe16(&r[6 + 2 * i], text[i]);
    return r;
}
std::string RawRecord(uint16_t bytes, uint8_t bits, size_t dataBytes) {
    std::string r(6 + dataBytes, 'A');
    ByteStoreLe16(&r[0], bytes);
    ByteStoreLe16(&r[2], 0);
    r[4] = char(bits);
    r[5] = 0;
    return r;
}

class TxtCacheFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = PropContextGet();
        m_context = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
        PropContextSet(m_context);
        PropSet(PROP_SLOT_TEXT, TextContextCreate());
        m_log = LogQueueOpen(0);
        s_fakeFiles.clear();
        s_opens.clear();
        s_downloads.clear();
        TextSetDownloadFunc(Download, 16);
        m_paths.clear();
        for (int f = 0; f < 3; ++f)
            m_paths.push_back(TestWide(TestDataPath("engine/text/testdata/strings/en" +
                                                    std::to_string(f) + ".bin")));
        const char16_t* ids[3] = {m_paths[0].c_str(), m_paths[1].c_str(), m_paths[2].c_str()};
        TextSetLanguageFiles(0, 3, ids);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        PropContextSet(m_previous);
        PropContextDestroy(m_context);
        s_fakeOpen.clear();
    }
    bool Logged(const char16_t* text) { return TestLogHas(TestLogRead(m_log), 2, text); }

    // Updates without advancing the clock until `texts` holds `count`
    // results (the file system reads on its workers), at most 5 s.
    bool Pump(const Texts& texts, size_t count) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (texts.size() < count && std::chrono::steady_clock::now() < end) {
            TextUpdate(0);
            if (texts.size() < count)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return texts.size() >= count;
    }
    // The finished text of one coded string (the files are read first).
    std::u16string Resolve(const char16_t* coded) {
        Texts texts;
        TextResolveCoded(coded, Collect, uintptr_t(&texts));
        EXPECT_TRUE(Pump(texts, 1));
        return texts.empty() ? u"(none)" : texts[0];
    }
    // Serves language 1 from memory: one file of `per` strings per entry.
    void FakeLanguage(unsigned per, const std::vector<std::string>& files) {
        TextSetDownloadFunc(Download, per);
        TextCacheSetFileOps(&s_fakeOps);
        m_fakePaths.clear();
        std::vector<const char16_t*> ids;
        for (size_t f = 0; f < files.size(); ++f) {
            m_fakePaths.push_back(u"fake" + std::u16string(1, char16_t(u'0' + f)));
            s_fakeFiles[m_fakePaths.back()].bytes = files[f];
        }
        for (const std::u16string& path : m_fakePaths)
            ids.push_back(path.c_str());
        TextSetLanguageFiles(1, unsigned(ids.size()), ids.data());
        TextSetLanguage(1);
    }

    PropContext* m_previous = nullptr;
    PropContext* m_context = nullptr;
    LogQueueNode* m_log = nullptr;
    std::vector<std::u16string> m_paths;
    std::vector<std::u16string> m_fakePaths;
};

using TxtResolve = TxtCacheFixture;
using TxtCache = TxtCacheFixture;

TEST_F(TxtResolve, PlaceholdersNumbersAndFormsOfTheGeneratedFiles) {
    struct Case {
        const char16_t* coded;
        const char16_t* text;
    };
    const char16_t* apple = TextBuildCodedId(13);
    const Case cases[] = {
        {TextBuildCodedId(1), u"Hello"},                        // packed
        {TextBuildCodedId(8), u"Plain \u00fcn\u00efc\u00f6d\u00e9"},  // plain UTF-16
        {TextBuildCodedId(15), u"\u00c4xte \uac80"},            // packed, 16 bits from a base
        {TextBuildCodedId(0), u""},                             // an empty record
        {TextBuildCoded(2, {{1, 2}}), u"2 2"},                  // %num1% %NUM1%
        {TextBuildCodedId(3), u"100%"},                         // %%
        {TextBuildCoded(4, {{7, u"x"}}), u"abc"},               // %num7%, %foo%
        {TextBuildCoded(5, {{1, 5}}), u"ends "},                // unclosed: the text ends
        {TextBuildCoded(6, {{7, u"a[b]\\"}}), u"Take a[b]\\ now"},  // escapes shown as typed
        {TextBuildCoded(7, {{7, u"apple"}}), u"an apple"},
        {TextBuildCoded(12, {{1, 3}}), u"3 Knives"},
        {TextBuildCoded(12, {{1, 1}}), u"1 Knife"},
        {TextBuildCoded(33, {{1, 1234567}}), u"Gold: 1,234,567"},
        {TextBuildCoded(33, {{1, 1000}}), u"Gold: 1,000"},
        {TextBuildCoded(33, {{1, 999}}), u"Gold: 999"},
        {TextBuildCoded(33, {{1, 0}}), u"Gold: 0"},
        {TextBuildCoded(33, {{2, 7}}), u"Gold: "},              // its parameter is missing
        {TextBuildCoded(14, {{10, apple}, {8, u"pear"}}), u"apple and pear"},
        {TextAppendCodedId(TextBuildCodedId(1), 17), u"HelloIn file one"},
        {TextBuildCodedId(11), u"line\nfeed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Resolve(c.coded), c.text) << std::string(c.text, c.text + 4).c_str();
}

TEST_F(TxtResolve, AFileReadKeepsAllItsStringsForLaterRequests) {
    Texts texts;
    TextResolveCoded(TextBuildCodedId(1), Collect, uintptr_t(&texts));
    ASSERT_TRUE(Pump(texts, 1));
    // Reading file 0 kept every string of it: id 13 arrives during the call.
    Texts now;
    TextResolveCoded(TextBuildCodedId(13), Collect, uintptr_t(&now));
    EXPECT_EQ(now, Texts{u"apple"});
}

void First(uintptr_t param, const char16_t*) {
    reinterpret_cast<Texts*>(param)->push_back(u"first");
}
void Second(uintptr_t param, const char16_t*) {
    reinterpret_cast<Texts*>(param)->push_back(u"second");
}

TEST_F(TxtResolve, TwoRequestersOfOneStringAreServedLaterFirst) {
    FakeLanguage(2, {Record(u"zero") + Record(u"one")});
    s_fakeFiles[u"fake0"].ready = false;
    Texts order;
    TextResolveCoded(TextBuildCodedId(1), First, uintptr_t(&order));
    TextResolveCoded(TextBuildCodedId(1), Second, uintptr_t(&order));
    TextUpdate(10);
    EXPECT_TRUE(order.empty());
    s_fakeFiles[u"fake0"].ready = true;
    TextUpdate(40);
    EXPECT_EQ(order, (Texts{u"second", u"first"}));
}

Texts* s_again;
void ResolveAgain(uintptr_t param, const char16_t* text) {
    s_again->push_back(text);
    if (param)  // a second resolution of the string being delivered
        TextResolveCoded(TextBuildCodedId(1), ResolveAgain, 0);
}

TEST_F(TxtResolve, AResultProcedureMayResolveTheStringBeingDelivered) {
    FakeLanguage(2, {Record(u"zero") + Record(u"one")});
    s_fakeFiles[u"fake0"].ready = false;
    Texts texts;
    s_again = &texts;
    TextResolveCoded(TextBuildCodedId(1), ResolveAgain, 0);
    TextResolveCoded(TextBuildCodedId(1), ResolveAgain, 1);
    s_fakeFiles[u"fake0"].ready = true;
    TextUpdate(10);
    EXPECT_EQ(texts, (Texts{u"one", u"one", u"one"}));
    EXPECT_EQ(TextContextGet()->cache.ready.Head(), nullptr);
}

TEST_F(TxtResolve, NestedSegmentsAreFetchedInnermostFirst) {
    // File 0: 0 "X %str1%", 1 "%str1% + %str2%"; file 1: 2 "Y"; file 2: 4 "Z".
    FakeLanguage(2, {Record(u"X %str1%") + Record(u"%str1% + %str2%"),
                     Record(u"Y") + Record(u""), Record(u"Z") + Record(u"")});
    Texts texts;
    TextResolveCoded(TextBuildCoded(0, {{10, TextBuildCodedId(2)}}), Collect,
                     uintptr_t(&texts));
    // Y's arrival asked for X; its file is polled at the next update.
    EXPECT_TRUE(texts.empty());
    ASSERT_EQ(s_opens.size(), 1u);
    TextUpdate(0);
    ASSERT_EQ(texts, Texts{u"X Y"});
    ASSERT_EQ(s_opens.size(), 2u);
    EXPECT_EQ(s_opens[0].first, u"fake1");  // Y first
    EXPECT_EQ(s_opens[1].first, u"fake0");

    // Two siblings: X is asked for only once the later of them has arrived.
    TextUpdate(60001);  // forget everything
    TextUpdate(1);
    s_opens.clear();
    s_fakeFiles[u"fake2"].ready = false;
    texts.clear();
    TextResolveCoded(TextBuildCoded(1, {{10, TextBuildCodedId(2)}, {11, TextBuildCodedId(4)}}),
                     Collect, uintptr_t(&texts));
    ASSERT_EQ(s_opens.size(), 2u);
    EXPECT_EQ(s_opens[0].first, u"fake1");
    EXPECT_EQ(s_opens[1].first, u"fake2");
    TextUpdate(10);
    EXPECT_EQ(s_opens.size(), 2u);  // Y is in, Z is not: X's file is not asked for
    s_fakeFiles[u"fake2"].ready = true;
    TextUpdate(30);  // the poll of Z's file at the 32 ms step asks for X
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(s_opens.size(), 2u);
    TextUpdate(0);
    ASSERT_EQ(s_opens.size(), 3u);
    EXPECT_EQ(s_opens[2].first, u"fake0");
    EXPECT_EQ(texts, Texts{u"Y + Z"});
}

// Placeholders filled from placeholders double a text with every level of
// nesting, and one record can name a parameter thousands of times: the
// text is cut at TEXT_MAX_CHARS characters, with a log line.
TEST_F(TxtResolve, AResolvedTextIsCutAtItsLimit) {
    std::u16string many;
    for (int i = 0; i < 5460; ++i)
        many += u"%str1%";
    // 0 "%str1%%str1%", 1 "x", 2 the parameter 5,460 times.
    FakeLanguage(3, {Record(u"%str1%%str1%") + Record(u"x") + Record(many)});
    const char16_t* doubling = TextBuildCodedId(1);
    for (int level = 0; level < 40; ++level)  // 2^40 characters uncut
        doubling = TextBuildCoded(0, {{TEXT_PARAM_CODED1, doubling}});
    const std::u16string thousand(1000, u'y');
    const struct {
        const char* name;
        const char16_t* coded;
        char16_t fill;
    } cases[] = {
        {"doubled 40 times", doubling, u'x'},
        {"5,460 placeholders of 1,000 characters", TextBuildCoded(2, {{TEXT_PARAM_STR1, thousand.c_str()}}), u'y'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string text = Resolve(c.coded);
        EXPECT_TRUE(text == std::u16string(TEXT_MAX_CHARS, c.fill))
            << text.size() << " characters, from " << std::string(text.begin(), text.begin() + std::min<size_t>(text.size(), 20));
        EXPECT_TRUE(Logged(u"resolved text cut at 65536 characters"));
    }
}

// A string of segments costs one pass per level of nesting, not one per
// text id: a chain nested as deep as the gate lets in, beside N sibling
// segments of their own text ids, resolves in time linear in N.
TEST_F(TxtResolve, ResolutionTimeIsLinearInTheString) {
    const unsigned n = 1500;
    std::string file = Record(u"%str1%");
    for (unsigned id = 1; id <= 4 * n + 1; ++id)
        file += Record(u"w");
    FakeLanguage(4 * n + 2, {file});
    const char16_t* chain = TextBuildCodedId(1);
    for (unsigned level = 0; level < TEXT_CODED_MAX_DEPTH; ++level)
        chain = TextBuildCoded(0, {{TEXT_PARAM_CODED1, chain}});
    std::u16string chainWords(chain);
    ASSERT_TRUE(TextValidateCoded(chainWords.c_str()));
    auto build = [&](unsigned siblings) {
        std::u16string words = chainWords;
        for (unsigned i = 0; i < siblings; ++i)
            words += {CONCAT_CODED, char16_t(WORD_VALUE_BASE + 2 + i)};
        return words;
    };
    ASSERT_EQ(Resolve(build(1).c_str()), u"ww");  // the file is read
    auto measure = [&](unsigned siblings) {
        const std::u16string words = build(siblings);
        Texts texts;
        auto start = std::chrono::steady_clock::now();
        TextResolveCoded(words.c_str(), Collect, uintptr_t(&texts));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(texts, Texts{std::u16string(siblings + 1, u'w')});
        return seconds;
    };
    // The fastest of several runs, the two sizes taking turns, so a busy
    // machine slows both alike.
    double small = 1e9, large = 1e9;
    for (int run = 0; run < 5; ++run) {
        small = std::min(small, measure(n));
        large = std::min(large, measure(4 * n));
    }
    EXPECT_LT(large, 8 * small) << small << " s for " << n << ", " << large << " s for 4x";
}

TEST_F(TxtResolve, CancelWhileInFlightCallsNothingAndFreesTheRecordAfterTheLastDelivery) {
    FakeLanguage(2, {Record(u"a") + Record(u"b %str1%")});
    s_fakeFiles[u"fake0"].ready = false;
    Texts texts;
    TextResolution* record = TextResolveCoded(TextBuildCoded(1, {{10, TextBuildCodedId(0)}}),
                                              Collect, uintptr_t(&texts));
    TextResolveCancel(Collect, uintptr_t(&texts));
    TextContext* context = TextContextGet();
    EXPECT_EQ(context->resolveFree.Head(), nullptr);  // still waiting for its string
    s_fakeFiles[u"fake0"].ready = true;
    TextUpdate(10);
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(context->resolveFree.Head(), record);
    // The next resolution reuses it and is delivered.
    EXPECT_EQ(TextResolveCoded(TextBuildCodedId(0), Collect, uintptr_t(&texts)), record);
    EXPECT_EQ(texts, Texts{u"a"});
}

TEST_F(TxtResolve, EncipheredControlAndOutOfRangeTexts) {
    // The key rides in the coded string after the text id.
    CArray<char16_t> coded;
    TextAppendValue(&coded, 9);
    TextAppendValue(&coded, 0x0123456789ABCDEFull);
    coded.Add(TERM_FINAL);
    EXPECT_EQ(Resolve(coded.Ptr()), u"Secret words");
    EXPECT_NE(Resolve(TextBuildCodedId(9)), u"Secret words");  // no key, no text

    EXPECT_EQ(Resolve(TextBuildCodedId(10)), u"");  // a tab
    EXPECT_TRUE(Logged(u"Invalid string:"));
    EXPECT_EQ(Resolve(TextBuildCodedId(48)), u"");  // beyond the 3 files of 16
    EXPECT_TRUE(Logged(u"text id 48 is beyond"));
}

TEST_F(TxtResolve, StructureWordsInAFileTextShowAnEmptyText) {
    // Words below 10 would end the literal run they are put into; they make
    // the text one with control characters, which is shown empty.
    FakeLanguage(2, {Record(std::u16string(u"a\x0001b", 3)) + Record(u"%str1%")});
    Texts texts;
    TextResolveCoded(TextBuildCodedId(0), Collect, uintptr_t(&texts));
    TextResolveCoded(TextBuildCoded(1, {{10, TextBuildCodedId(0)}}), Collect, uintptr_t(&texts));
    TextUpdate(0);
    EXPECT_EQ(texts, (Texts{u"", u""}));
    EXPECT_TRUE(Logged(u"Invalid string:"));
}

TEST_F(TxtResolve, PlainTextsArriveUnchangedAtTheNextUpdate) {
    Texts texts;
    TextResolveCoded(u"Hello [b]", Collect, uintptr_t(&texts));
    EXPECT_TRUE(texts.empty());
    TextUpdate(0);
    EXPECT_EQ(texts, Texts{u"Hello [b]"});
}

TEST_F(TxtCache, FilesArePolledOnTheirScheduleAndDownloadedOnce) {
    char16_t pseudo[4];
    FileMakeArchivePathId(4321, pseudo);
    m_fakePaths.push_back(pseudo);
    TextCacheSetFileOps(&s_fakeOps);
    const char16_t* ids[1] = {m_fakePaths[0].c_str()};
    TextSetLanguageFiles(2, 1, ids);
    TextSetLanguage(2);
    s_fakeFiles[pseudo].bytes = Record(u"late");
    s_fakeFiles[pseudo].present = false;
    Texts texts;
    TextResolveCoded(TextBuildCodedId(3), Collect, uintptr_t(&texts));
    for (int i = 0; i < 60; ++i)
        TextUpdate(10);
    std::vector<uint32_t> at;
    for (const auto& open : s_opens)
        at.push_back(open.second);
    EXPECT_EQ(at, (std::vector<uint32_t>{0, 10, 40, 70, 100, 130, 160, 200, 230, 260, 390, 520}));
    EXPECT_EQ(s_downloads, std::vector<uint32_t>{4321});

    // Once present it is read at the next step; id 3 lies past this short
    // file's end, so the read stops there with a log line.
    s_fakeFiles[pseudo].present = true;
    TextUpdate(128);
    EXPECT_TRUE(Logged(u"Invalid text string file data at language 2 string 1"));
    EXPECT_TRUE(texts.empty());
}

TEST_F(TxtCache, BadRecordsStopTheFileWithALogLine) {
    struct Case {
        const char* why;
        std::string rest;  // the records from text id 1 on
    };
    const std::string two = Record(u"two");
    const Case cases[] = {
        {"17 bits", RawRecord(8, 17, 2) + two},
        {"0 bits", RawRecord(8, 0, 2) + two},
        {"0 bytes", RawRecord(0, 8, 2) + two},
        {"5 bytes", RawRecord(5, 8, 2) + two},
        {"past the end", RawRecord(40, 8, 2) + two},
        {"header cut", std::string("\x08\x00\x00", 3)},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        FakeLanguage(3, {Record(u"good") + c.rest});
        Texts texts;
        TextResolveCoded(TextBuildCodedId(0), Collect, uintptr_t(&texts));
        EXPECT_TRUE(texts.empty()) << c.why;
        EXPECT_TRUE(Logged(u"Invalid text string file data at language 1 string 1")) << c.why;
        // The record before the bad one was kept: asking again finds it.
        TextResolveCoded(TextBuildCodedId(0), Collect, uintptr_t(&texts));
        EXPECT_EQ(texts, (Texts{u"good", u"good"})) << c.why;
    }
}

TEST_F(TxtCache, StringsExpireAfterAMinuteUnlessOlderOnesMustStay) {
    FakeLanguage(3, {Record(u"a") + Record(u"b") + Record(u""),
                     Record(u"c") + Record(u"") + Record(u"")});
    TextCache* cache = &TextContextGet()->cache;
    Texts texts;
    TextResolveCoded(TextBuildCodedId(0), Collect, uintptr_t(&texts));
    EXPECT_EQ(cache->table.size(), 2u);  // "a" and "b"; the empty one is not kept
    TextUpdate(30000);
    TextResolveCoded(TextBuildCodedId(0), Collect, uintptr_t(&texts));  // used again
    TextUpdate(60000);
    EXPECT_EQ(cache->table.size(), 1u);  // "b", 90 s old, is gone; "a", 60 s, stays
    TextUpdate(1);
    EXPECT_EQ(cache->table.size(), 0u);

    // A requested string without data heads the list and holds the others.
    s_fakeFiles[u"fake1"].ready = false;
    TextResolveCoded(TextBuildCodedId(3), Collect, uintptr_t(&texts));
    TextResolveCoded(TextBuildCodedId(1), Collect, uintptr_t(&texts));
    TextUpdate(70000);
    EXPECT_EQ(cache->table.size(), 3u);
    // A requested empty record is kept and reads as an empty text.
    texts.clear();
    TextResolveCoded(TextBuildCodedId(2), Collect, uintptr_t(&texts));
    EXPECT_EQ(texts, Texts{u""});
}

// The committed files are what the generator writes from their sources,
// so the tests above read files that an independent writer made.
TEST(TxtGen, TheTestFilesAreWhatTheGeneratorWrites) {
    TestTempDir dir;
    std::string tool = "/usr/bin/python3 " + TestDataPath("tools/textgen.py");
    std::string data = TestDataPath("engine/text/testdata");
    std::string command = tool + " strings " + data + "/strings/en.txt " + dir.Path() +
                          " --per-file 16 --files 3 --prefix en --files-txt 4096 && " + tool +
                          " words " + data + "/chatwords.txt " + dir.File("chatwords.bin") +
                          " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const char* name : {"en0.bin", "en1.bin", "en2.bin"})
        EXPECT_EQ(TestReadFile(dir.File(name)), TestReadFile(data + "/strings/" + name)) << name;
    EXPECT_EQ(TestReadFile(dir.File("chatwords.bin")), TestReadFile(data + "/chatwords.bin"));
    // A files.txt that the local file server takes.
    EXPECT_EQ(TestReadFile(dir.File("files.txt")),
              "4097 4096 en0.bin\n4113 4112 en1.bin\n4129 4128 en2.bin\n");
}

}  // namespace
