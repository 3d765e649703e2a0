// Name ids, the category profile and voice quotas.
#include "engine/sound/sndcategory.h"

#include <string>

#include "engine/sound/sndobject.h"
#include "engine/sound/sndtest.h"

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "testing/scratchfolder.h"
#include "testing/testing.h"

namespace {

// The engine's name ids, and what does not count in one.
TEST(SndCategory, NameIds) {
    const struct {
        const char* name;
        uint32_t id;
    } cases[] = {{"dev", 0x30001F5E},    {"winmm", 0x30311CD0},   {"asio", 0x30027BEA},
                 {"fastbuf", 0x636FFF0F}, {"music", 0x300A2B5B},   {"default", 0xD2FA8D3F},
                 {"Music", SndNameId("usic")}, {"m2usic", SndNameId("music")},
                 {"musicbox", SndNameId("musicbo")}, {"", 0x30000000}};
    for (const auto& c : cases)
        EXPECT_EQ(SndNameId(c.name), c.id) << c.name;
    // Seven letters wrap in 32 bits instead of overflowing.
    EXPECT_EQ(SndNameId("zzzzzzz"), uint32_t(0x30000000u + 21u * 154764793u)) << "21 x (23^7 - 1) / 22";
}

class SndCategoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_log = LogQueueOpen(0);
        SndTestReset();
    }
    void TearDown() override {
        SndTestReset();
        LogQueueClose(m_log);
    }
    // Loads a profile of this text (written as UTF-16 with its mark).
    void Load(const std::string& text) {
        std::string bytes = "\xFF\xFE";
        for (char c : text)
            bytes += c, bytes += '\0';
        TestWriteFile(m_dir.HostFile("cat.ini"), bytes);
        SndLoadCategoryProfile(m_dir.File("cat.ini").c_str());
    }
    CScratchFolder m_dir{"sndcat"};
    LogQueueNode* m_log = nullptr;
};

// Sections become categories with their keys or the defaults; an overlong
// name is skipped with its log line, values out of range are held to it.
TEST_F(SndCategoryTest, TheProfileMakesTheCategories) {
    Load("[effect]\r\nVolume=-300\r\nEffects=-2000\r\nMinSounds=2\r\nMaxSounds=6\r\n"
         "SoundType=2\r\n3DMode=1\r\n[Voice]\r\nMute=1\r\n[ambience]\r\nVolume=1\r\n"
         "[odd]\r\nSoundType=9\r\n3DMode=-1\r\nMaxSounds=99999\r\n");
    const auto lines = TestLogRead(m_log);
    EXPECT_TRUE(TestLogHas(lines, 2, u"Sound: Category name 'ambience' is longer than seven characters"));
    const CSndCategory* e = SndCategoryGet(SndNameId("effect"));
    EXPECT_EQ(std::string(e->GetName()), "effect");
    EXPECT_EQ(std::vector<int32_t>({e->GetVolume(), e->GetEffects(), e->m_minSounds, e->m_maxSounds,
                                    e->GetSoundType(), e->Get3dMode(), e->GetSolo(), e->GetMute()}),
              std::vector<int32_t>({-300, -2000, 2, 6, 2, 1, 0, 0}));
    const CSndCategory* v = SndCategoryGet(SndNameId("oice"));
    EXPECT_EQ(std::string(v->GetName()), "Voice");
    EXPECT_EQ(std::vector<int32_t>({v->GetVolume(), v->GetEffects(), v->m_minSounds, v->m_maxSounds,
                                    v->GetMute(), v->GetQuota()}),
              std::vector<int32_t>({0, -10000, 4, 8, 1, 0}));
    const CSndCategory* odd = SndCategoryGet(SndNameId("odd"));
    EXPECT_EQ(odd->GetSoundType(), 0);
    EXPECT_EQ(odd->Get3dMode(), 0);
    EXPECT_EQ(odd->m_maxSounds, SND_CATEGORY_MAX_SOUNDS);
    // A sound's id without a section plays in "default", which the profile
    // did not make: quota 0, its sounds never start.
    const CSndCategory* dflt = SndCategoryFind(0x31234567);
    EXPECT_EQ(dflt, SndCategoryGet(SND_CATEGORY_DEFAULT_ID));
    EXPECT_EQ(dflt->GetQuota(), 0);
    const std::u16string a = SndTestPutSound(u"a.wav");
    EXPECT_FALSE(SndIsPlaying(SndPlay(a.c_str(), 0)));
    SndInfo info{};
    info.flags = SND_FLAG_CATEGORY;
    info.category = SndNameId("effect");
    const HSound h = SndPlayInfo(a.c_str(), &info);
    ASSERT_TRUE(SndIsPlaying(h));
    EXPECT_EQ(SndTestSoundOf(h)->Info().flags & SND_FLAG_TYPE_MASK, 2u) << "the category's type";
    EXPECT_EQ(SndTestSoundOf(h)->GetFinalVolume(), SndGetTypeLevel(2) - 300);
}

// A profile of more sections than categories may be is read up to the
// limit, with a log line.
TEST_F(SndCategoryTest, AFloodOfSectionsIsCutAtTheLimit) {
    std::string text;
    auto name = [](unsigned i) {
        return std::string{'c', char('a' + i / 26 % 26), char('a' + i % 26)};
    };
    for (unsigned i = 0; i < 300; ++i)
        text += "[" + name(i) + "]\r\nMaxSounds=3\r\n";
    Load(text);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"more than 256 categories"));
    EXPECT_EQ(SndCategoryGet(SndNameId(name(255).c_str()))->m_maxSounds, 3);
    EXPECT_EQ(SndCategoryGet(SndNameId(name(256).c_str()))->m_maxSounds, 0) << "made by the lookup";
}

// Without a profile, or with one that cannot be read, categories get 4/8/12.
TEST_F(SndCategoryTest, AMissingProfileGivesDefaults) {
    HArchive archive = m_dir.OpenDefaultArchive();  // empty
    char16_t path[4];
    FileMakeArchivePathId(0x102af57, path);
    SndLoadCategoryProfile(path);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Sound: Failed to load category init file 0x102af57"));
    for (const char16_t* p : {static_cast<const char16_t*>(path), static_cast<const char16_t*>(nullptr), u""}) {
        SndCategoryDestroyAll();
        SndLoadCategoryProfile(p);
        const CSndCategory* c = SndCategoryGet(SndNameId("effect"));
        EXPECT_EQ(std::vector<int32_t>({c->m_minSounds, c->GetQuota(), c->m_maxSounds}),
                  std::vector<int32_t>({4, 8, 12}));
    }
    HandleClose(archive);
}

// Quotas follow the headroom by more than one sound at a time; a solo
// category silences the others.
TEST_F(SndCategoryTest, QuotasFollowTheHeadroom) {
    Load("[effect]\r\nMinSounds=4\r\nMaxSounds=12\r\n[voice]\r\nMinSounds=4\r\nMaxSounds=12\r\n");
    CSndCategory* e = SndCategoryGet(SndNameId("effect"));
    const struct {
        float headroom;
        int32_t quota;
    } steps[] = {{0.5f, 8}, {0.625f, 8}, {0.75f, 10}, {0.6875f, 10}, {0.0f, 4}};
    for (const auto& s : steps) {
        g_snd.headroom = s.headroom;
        SndCategoryUpdateQuotas();
        EXPECT_EQ(e->GetQuota(), s.quota) << s.headroom;
    }
    Load("[voice]\r\nSolo=1\r\n");
    g_snd.headroom = 1.0f;
    SndCategoryUpdateQuotas();
    EXPECT_EQ(e->GetQuota(), 0);
    EXPECT_EQ(SndCategoryGet(SndNameId("voice"))->GetQuota(), 8) << "read again: 4..8";
}

}  // namespace
