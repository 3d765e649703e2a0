// The template store on a real folder tree: names cleaned into files and
// subfolders, listing without reading, reading and caching, saving,
// renaming and deleting with the UI messages they send, and names that try
// to leave the templates' folder.
#include "qv/account/accounttemplate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/rtl/array.h"
#include "engine/frame/frame.h"
#include "qv/account/accounttest.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

namespace fs = std::filesystem;

// What the store told the windows: {message n, the number it carried}.
using TemplateNote = std::pair<uint32_t, uint32_t>;
std::vector<TemplateNote> g_templateNotes;

int TemplateNoteProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId < 0x10000000)
        return FrameDefProc(hdr, msg, out);
    g_templateNotes.emplace_back(hdr->msgId - 0x10000000, uint32_t(reinterpret_cast<uintptr_t>(msg)));
    return 0;
}

// A skill template of the first profession, and the code it saves as.
constexpr const char* SKILL_CODE = "OQAAAAAAAAAAAAAA";
TemplateSkill FirstProfession() {
    TemplateSkill skill = {};
    skill.profPrimary = 1;
    return skill;
}
// An equipment template of three items, and one of none.
constexpr const char* EQUIP_CODE = "Pk50ZA80YS8ABA";
constexpr const char* EMPTY_EQUIP_CODE = "PkJA";

std::string TemplateFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void TemplateFileWrite(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::u16string TemplateWide(const char* text) {
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

class AccountTemplate : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        setenv("XDG_DATA_HOME", m_home.Path().c_str(), 1);
        char16_t folder[ACCOUNT_TEMPLATE_PATH_CHARS];
        AccountCliTemplateGetDirPath(ACCOUNT_TEMPLATE_TYPE_SKILL, 0, folder);
        m_skills = fs::path(std::string(folder, folder + std::char_traits<char16_t>::length(folder)));
        AccountCliTemplateGetDirPath(ACCOUNT_TEMPLATE_TYPE_EQUIP, 0, folder);
        m_equip = fs::path(std::string(folder, folder + std::char_traits<char16_t>::length(folder)));
        g_templateNotes.clear();
        const uint32_t listener = FrameCreate(m_parent, 0, 9, TemplateNoteProc, nullptr);
        for (uint32_t n : {2u, 3u, 4u, 5u})
            FrameRegisterMsg(listener, 0x10000000 + n);
    }
    void TearDown() override {
        AccountCliTestReset();
        unsetenv("XDG_DATA_HOME");
        UiFixture::TearDown();
    }
    static std::vector<TemplateNote> Take() {
        std::vector<TemplateNote> out;
        out.swap(g_templateNotes);
        return out;
    }
    // The names a cursor gives for a filter.
    static std::vector<std::u16string> Listed(uint32_t type, const char16_t* filter) {
        std::vector<std::u16string> names;
        for (uint32_t id = 0; AccountCliTemplateEnum(type, filter, &id);)
            names.push_back(AccountCliTemplateGetName(id));
        return names;
    }
    static std::vector<std::u16string> ListedDirs(uint32_t type, const char16_t* filter) {
        std::vector<std::u16string> names;
        for (uint32_t id = 0; AccountCliTemplateEnumDir(type, filter, &id);)
            names.push_back(AccountCliTemplateDirGetName(id));
        return names;
    }
    static uint32_t Find(uint32_t type, const char16_t* name) {
        for (uint32_t id = 0; AccountCliTemplateEnum(type, u"", &id);)
            if (std::u16string(AccountCliTemplateGetName(id)) == name)
                return id;
        return 0;
    }
    // A fresh store that lists the folders as they are on disk now.
    void Reload(uint32_t type) {
        AccountCliTestReset();
        AccountCliTemplateLoadType(type);
        Take();
    }

    TestTempDir m_home;
    fs::path m_skills, m_equip;
};

TEST_F(AccountTemplate, NamesAreCleanedIntoFilesAndSubfolders) {
    uint32_t error = 0;
    const TemplateSkill skill = FirstProfession();
    ASSERT_TRUE(AccountCliTemplateSaveSkill(ACCOUNT_TEMPLATE_STORE_LOCAL, u"  ..My:Build?  ", skill, &error));
    EXPECT_EQ(error, TEMPLATE_ERROR_NONE);
    EXPECT_EQ(TemplateFileText(m_skills / "MyBuild.txt"), SKILL_CODE);  // no terminator, no line end
    const std::vector<TemplateNote> saved = Take();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].first, 2u);
    EXPECT_EQ(AccountCliTemplateGetName(saved[0].second), std::u16string(u"MyBuild"));

    ASSERT_TRUE(AccountCliTemplateSaveSkill(ACCOUNT_TEMPLATE_STORE_LOCAL, u"Pvp\\Fast", skill, &error));
    EXPECT_TRUE(fs::is_regular_file(m_skills / "Pvp" / "Fast.txt"));
    // The same name again replaces the template: 5, not 2.
    Take();
    ASSERT_TRUE(AccountCliTemplateSaveSkill(ACCOUNT_TEMPLATE_STORE_LOCAL, u"mybuild", skill, &error));
    EXPECT_EQ(Take(), (std::vector<TemplateNote>{{5, saved[0].second}}));
    EXPECT_FALSE(fs::exists(m_skills / "mybuild.txt"));

    for (const char16_t* empty : {u"", u"  ", u"..", u"?:*", u"\\\\"}) {
        EXPECT_FALSE(AccountCliTemplateSaveSkill(ACCOUNT_TEMPLATE_STORE_LOCAL, empty, skill, &error));
        EXPECT_EQ(error, TEMPLATE_ERROR_INVALID_NAME);
    }

    Reload(ACCOUNT_TEMPLATE_TYPE_SKILL);
    EXPECT_EQ(ListedDirs(ACCOUNT_TEMPLATE_TYPE_SKILL, u""), std::vector<std::u16string>{u"Pvp"});
    EXPECT_EQ(Listed(ACCOUNT_TEMPLATE_TYPE_SKILL, u""), std::vector<std::u16string>{u"MyBuild"});
    EXPECT_EQ(Listed(ACCOUNT_TEMPLATE_TYPE_SKILL, u"Pvp\\"), std::vector<std::u16string>{u"Fast"});
    EXPECT_TRUE(Listed(ACCOUNT_TEMPLATE_TYPE_EQUIP, u"").empty());
}

TEST_F(AccountTemplate, ListingReadsNoFileAndReadsCacheValidCodes) {
    TemplateFileWrite(m_equip / "a.b.txt", EQUIP_CODE);
    TemplateFileWrite(m_equip / ".hidden.txt", EQUIP_CODE);
    TemplateFileWrite(m_equip / ".hidden" / "inner.txt", EQUIP_CODE);
    TemplateFileWrite(m_equip / "Full.txt", EQUIP_CODE);
    TemplateFileWrite(m_equip / "Empty.txt", EMPTY_EQUIP_CODE);
    TemplateFileWrite(m_equip / "Bad.txt", SKILL_CODE);  // a skill code in the equipment folder
    TemplateFileWrite(m_equip / "notes.md", EQUIP_CODE);

    AccountCliTemplateLoadType(ACCOUNT_TEMPLATE_TYPE_EQUIP);
    EXPECT_TRUE(AccountCliTemplateIsReady(ACCOUNT_TEMPLATE_TYPE_EQUIP));
    EXPECT_FALSE(AccountCliTemplateIsReady(ACCOUNT_TEMPLATE_TYPE_SKILL));
    EXPECT_EQ(Take(), (std::vector<TemplateNote>{{4, ACCOUNT_TEMPLATE_TYPE_EQUIP}}));
    std::vector<std::u16string> names = Listed(ACCOUNT_TEMPLATE_TYPE_EQUIP, u"");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Bad", u"Empty", u"Full", u"ab"}));

    uint32_t error = 0;
    TemplateEquip equip;
    // a.b.txt lists as ab, and ab.txt is not there.
    EXPECT_FALSE(AccountCliTemplateLoadEquip(Find(ACCOUNT_TEMPLATE_TYPE_EQUIP, u"ab"), &equip, &error));
    EXPECT_EQ(error, TEMPLATE_ERROR_FILE);
    EXPECT_FALSE(AccountCliTemplateLoadEquip(Find(ACCOUNT_TEMPLATE_TYPE_EQUIP, u"Bad"), &equip, &error));
    EXPECT_EQ(error, TEMPLATE_ERROR_INVALID_CODE);

    const uint32_t full = Find(ACCOUNT_TEMPLATE_TYPE_EQUIP, u"Full");
    ASSERT_TRUE(AccountCliTemplateLoadEquip(full, &equip, &error));
    EXPECT_EQ(error, TEMPLATE_ERROR_NONE);
    EXPECT_EQ(equip.itemCount, 3u);
    // Read once: a changed file is not read again.
    TemplateFileWrite(m_equip / "Full.txt", "garbage");
    ASSERT_TRUE(AccountCliTemplateLoadEquip(full, &equip, nullptr));
    EXPECT_EQ(equip.itemCount, 3u);
    // An empty equipment template is valid but never counts as cached.
    const uint32_t empty = Find(ACCOUNT_TEMPLATE_TYPE_EQUIP, u"Empty");
    ASSERT_TRUE(AccountCliTemplateLoadEquip(empty, &equip, &error));
    TemplateFileWrite(m_equip / "Empty.txt", EQUIP_CODE);
    ASSERT_TRUE(AccountCliTemplateLoadEquip(empty, &equip, &error));
    EXPECT_EQ(equip.itemCount, 3u);

    // A second load does not look at the disk again; after an unload it does,
    // and the released ids come back.
    TemplateFileWrite(m_equip / "Later.txt", EQUIP_CODE);
    AccountCliTemplateLoadType(ACCOUNT_TEMPLATE_TYPE_EQUIP);
    EXPECT_EQ(Find(ACCOUNT_TEMPLATE_TYPE_EQUIP, u"Later"), 0u);
    EXPECT_TRUE(Take().empty());
    AccountCliTemplateUnloadType(ACCOUNT_TEMPLATE_TYPE_EQUIP);
    std::vector<uint32_t> released;
    for (const TemplateNote& note : Take()) {
        EXPECT_EQ(note.first, 3u);
        released.push_back(note.second);
    }
    EXPECT_EQ(released.size(), 4u);
    AccountCliTemplateLoadType(ACCOUNT_TEMPLATE_TYPE_EQUIP);
    const uint32_t later = Find(ACCOUNT_TEMPLATE_TYPE_EQUIP, u"Later");
    EXPECT_NE(later, 0u);
    EXPECT_NE(std::find(released.begin(), released.end(), later), released.end());
}

TEST_F(AccountTemplate, RenameAndDelete) {
    TemplateFileWrite(m_skills / "Old.txt", SKILL_CODE);
    TemplateFileWrite(m_skills / "Taken.txt", "taken");
    TemplateFileWrite(m_skills / "Broken.txt", "not a code");
    Reload(ACCOUNT_TEMPLATE_TYPE_SKILL);

    // Onto an existing file: refused, nothing changes.
    uint32_t error = 0;
    const uint32_t old = Find(ACCOUNT_TEMPLATE_TYPE_SKILL, u"Old");
    AccountCliTemplateRename(old, u"Taken", &error);
    EXPECT_EQ(error, TEMPLATE_ERROR_FILE);
    EXPECT_EQ(TemplateFileText(m_skills / "Taken.txt"), "taken");
    EXPECT_EQ(TemplateFileText(m_skills / "Old.txt"), SKILL_CODE);
    EXPECT_EQ(Find(ACCOUNT_TEMPLATE_TYPE_SKILL, u"Old"), old);

    // Never read since it was listed: the file is read, then moved.
    Take();
    AccountCliTemplateRename(old, u"Sub\\New", &error);
    EXPECT_EQ(error, TEMPLATE_ERROR_NONE);
    EXPECT_FALSE(fs::exists(m_skills / "Old.txt"));
    EXPECT_EQ(TemplateFileText(m_skills / "Sub" / "New.txt"), SKILL_CODE);
    const std::vector<TemplateNote> notes = Take();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].first, 2u);
    EXPECT_EQ(notes[1], TemplateNote(3, old));
    const uint32_t renamed = notes[0].second;
    EXPECT_EQ(AccountCliTemplateGetName(renamed), std::u16string(u"New"));

    // A file without a valid code is never renamed into an empty record.
    AccountCliTemplateRename(Find(ACCOUNT_TEMPLATE_TYPE_SKILL, u"Broken"), u"Fixed", &error);
    EXPECT_EQ(error, TEMPLATE_ERROR_FILE);
    EXPECT_EQ(TemplateFileText(m_skills / "Broken.txt"), "not a code");
    EXPECT_FALSE(fs::exists(m_skills / "Fixed.txt"));

    // Another letter case keeps the template and moves its file.
    AccountCliTemplateRename(renamed, u"sub\\NEW", &error);
    EXPECT_EQ(error, TEMPLATE_ERROR_NONE);
    EXPECT_EQ(TemplateFileText(m_skills / "sub" / "NEW.txt"), SKILL_CODE);
    EXPECT_FALSE(fs::exists(m_skills / "Sub" / "New.txt"));
    EXPECT_EQ(AccountCliTemplateGetName(renamed), std::u16string(u"NEW"));

    Take();
    EXPECT_TRUE(AccountCliTemplateDelete(renamed, &error));
    EXPECT_FALSE(fs::exists(m_skills / "sub" / "NEW.txt"));
    EXPECT_EQ(Take(), (std::vector<TemplateNote>{{3, renamed}}));
    // A file already gone: the template stays, with a file error.
    fs::remove(m_skills / "Taken.txt");
    const uint32_t taken = Find(ACCOUNT_TEMPLATE_TYPE_SKILL, u"Taken");
    EXPECT_FALSE(AccountCliTemplateDelete(taken, &error));
    EXPECT_EQ(error, TEMPLATE_ERROR_FILE);
    EXPECT_EQ(Find(ACCOUNT_TEMPLATE_TYPE_SKILL, u"Taken"), taken);

    // The account's record goes: every template is released.
    AccountCliTestReset();
    std::vector<TemplateNote> cleared = Take();
    EXPECT_EQ(cleared.size(), 2u);
    for (const TemplateNote& note : cleared)
        EXPECT_EQ(note.first, 3u);
}

// Names from the player and from the disk never reach a file outside the
// templates' folder.
TEST_F(AccountTemplate, NamesNeverLeaveTheFolder) {
    const fs::path outside = fs::path(m_home.Path()) / "outside";
    TemplateFileWrite(outside / "secret.txt", "secret");
    fs::create_directories(m_skills);
    fs::create_directory_symlink(outside, m_skills / "Out");
    fs::create_symlink(outside / "secret.txt", m_skills / "Link.txt");

    const TemplateSkill skill = FirstProfession();
    const std::u16string longName(300, u'x');
    struct Case {
        std::u16string name;
        uint32_t error;
        fs::path file;  // where it lands, when it is saved
    };
    const Case cases[] = {
        {u"\\\\server\\share\\x", TEMPLATE_ERROR_NONE, m_skills / "server" / "share" / "x.txt"},
        {u"\\x", TEMPLATE_ERROR_NONE, m_skills / "x.txt"},
        {u"..\\..\\y", TEMPLATE_ERROR_NONE, m_skills / "y.txt"},
        {u"/etc/z", TEMPLATE_ERROR_NONE, m_skills / "etcz.txt"},
        {longName, TEMPLATE_ERROR_INVALID_NAME, {}},
        {u"Out\\secret", TEMPLATE_ERROR_FILE, {}},
        {u"Out\\fresh", TEMPLATE_ERROR_FILE, {}},
        {u"Link", TEMPLATE_ERROR_FILE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.begin() + std::min<size_t>(c.name.size(), 40)));
        uint32_t error = 99;
        EXPECT_EQ(AccountCliTemplateSaveSkill(ACCOUNT_TEMPLATE_STORE_LOCAL, c.name.c_str(), skill, &error),
                  c.error == TEMPLATE_ERROR_NONE);
        EXPECT_EQ(error, c.error);
        if (!c.file.empty()) {
            EXPECT_EQ(TemplateFileText(c.file), SKILL_CODE);
        }
    }
    EXPECT_EQ(TemplateFileText(outside / "secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(outside / "fresh.txt"));

    // Listed from the disk: the link to a file is listed but never read, the
    // linked folder never searched.
    TemplateFileWrite(outside / "secret.txt", SKILL_CODE);
    Reload(ACCOUNT_TEMPLATE_TYPE_SKILL);
    EXPECT_EQ(Listed(ACCOUNT_TEMPLATE_TYPE_SKILL, u"Out\\"), std::vector<std::u16string>{});
    uint32_t error = 99;
    TemplateSkill read;
    EXPECT_FALSE(AccountCliTemplateLoadSkill(Find(ACCOUNT_TEMPLATE_TYPE_SKILL, u"Link"), &read, &error));
    EXPECT_EQ(error, TEMPLATE_ERROR_FILE);
    // Deleting it removes the link, not what it points at.
    EXPECT_TRUE(AccountCliTemplateDelete(Find(ACCOUNT_TEMPLATE_TYPE_SKILL, u"Link"), &error));
    EXPECT_FALSE(fs::is_symlink(m_skills / "Link.txt"));
    EXPECT_EQ(TemplateFileText(outside / "secret.txt"), SKILL_CODE);
}

TEST_F(AccountTemplate, CodeKinds) {
    EXPECT_EQ(AccountCliTemplateCodeGetKind(TemplateWide(SKILL_CODE).c_str()), TEMPLATE_CODE_SKILL);
    EXPECT_EQ(AccountCliTemplateCodeGetKind(TemplateWide(EQUIP_CODE).c_str()), TEMPLATE_CODE_EQUIP);
    EXPECT_EQ(AccountCliTemplateCodeGetKind(u"not a code"), TEMPLATE_CODE_INVALID);
    EXPECT_EQ(AccountCliTemplateCodeGetKind(u""), TEMPLATE_CODE_INVALID);
}

}  // namespace
