// Install and uninstall in a temporary home: what an installation makes,
// that removal takes exactly that away, and that a failed step undoes the
// steps before it.
#include "base/os/win32/install/install.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "base/os/win32/exe/path.h"
#include "base/os/win32/exe/registry.h"
#include "base/os/win32/install/installtest.h"
#include "base/rtl/path.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "testing/testing.h"

namespace {

using installtest::s_guid;
using installtest::s_texts;

std::vector<std::string> g_installMessages;
struct Patch {
    std::string image;
    std::u16string path;
    int calls = 0;
};
Patch g_patch;

std::string InstallNarrow(const std::u16string& text) {
    char out[2048];
    StrToUtf8(out, text.c_str(), sizeof out);
    return out;
}

// Every file and folder under root, relative.
void Walk(const std::string& root, const std::string& rel, std::set<std::string>* out) {
    DIR* dir = opendir((root + rel).c_str());
    if (!dir)
        return;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        out->insert(rel + "/" + name);
        Walk(root, rel + "/" + name, out);
    }
    closedir(dir);
}

class OsInstall : public ::testing::Test {
protected:
    void SetUp() override {
        m_xdg = std::make_unique<TestEnvGuard>("XDG_DATA_HOME");
        setenv("XDG_DATA_HOME", (m_home.Path() + "/share").c_str(), 1);
        win::RegSetStoreFolder((m_config.Path() + "/reg").c_str());
        InstallReset();
        InstallInit(s_texts, s_guid);
        InstallSetRequiredSpace(0);
        g_installMessages.clear();
        g_patch = Patch{};
        InstallSetMessageProc([](const char* text, const char*) { g_installMessages.push_back(text); });
        InstallSetPatchProc([](const void* image, uint32_t bytes, const char16_t* path, bool) {
            g_patch.calls++;
            g_patch.image.assign(static_cast<const char*>(image), bytes);
            g_patch.path = path;
        });
        m_target = TestWide(m_home.Path() + "/share/Quorvane/qvgame");
    }
    void TearDown() override {
        InstallReset();
        win::RegSetStoreFolder(nullptr);
    }
    std::set<std::string> Files() {
        std::set<std::string> files;
        Walk(m_home.Path(), "", &files);
        return files;
    }
    bool ProductKeyExists(const char16_t* sub = nullptr) {
        char16_t key[260];
        StrPrintf(key, 260, u"Software\\Kestrelo\\%s", ProgramGetName());
        win::HKEY k = OsRegOpenKey(win::HKEY_CURRENT_USER, sub ? sub : key, win::KEY_READ);
        OsRegCloseKey(k);
        return k != nullptr;
    }
    std::string MenuEntry() {
        char16_t path[260];
        InstallGetMenuEntryPath(path, 260);
        return TestReadFile(InstallNarrow(path));
    }

    TestTempDir m_home, m_config;
    std::unique_ptr<TestEnvGuard> m_xdg;
    std::u16string m_target;
};

}  // namespace

TEST_F(OsInstall, InstallThenUninstallLeavesNothingBehind) {
    std::set<std::string> before = Files();
    ASSERT_EQ(InstallRun("new program", 11, m_target.c_str(), false), 1);
    EXPECT_EQ(g_patch.calls, 1);
    EXPECT_EQ(g_patch.image, "new program");
    EXPECT_EQ(g_patch.path, m_target);
    std::string program = InstallNarrow(m_target);
    EXPECT_EQ(TestReadFile(program), "new program");
    struct stat st;
    ASSERT_EQ(stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);  // nothing for other users
    char16_t path[260];
    ASSERT_EQ(InstallGetPath(260, path), 1);
    EXPECT_EQ(std::u16string(path), m_target);
    std::string entry = MenuEntry();
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(entry.find("Exec=\"" + program + "\"\n"), std::string::npos);
    EXPECT_NE(entry.find("Name=Quorvane\n"), std::string::npos);

    // What the program makes beside itself while it runs.
    InstallSetChapterInstalled(2);
    InstallSetTerritory(5);
    EXPECT_EQ(InstallGetTerritory(), 5u);
    TestWriteFile(program + ".dat", "archive");
    TestWriteFile(program + ".tmp", "patch");
    std::string folder = m_home.Path() + "/share/Quorvane";
    TestWriteFile(folder + "/Kestrelo.log", "crash");
    InstallRemove();
    EXPECT_EQ(Files(), before);
    EXPECT_FALSE(ProductKeyExists());
    EXPECT_FALSE(ProductKeyExists(u"Software\\Kestrelo"));
    EXPECT_EQ(InstallGetTerritory(), 0xFFFFFFFFu);
    ASSERT_EQ(g_installMessages.size(), 1u);
    EXPECT_EQ(g_installMessages[0], "Uninstall Successful");
}

TEST_F(OsInstall, UninstallKeepsTheUsersOwnFiles) {
    ASSERT_EQ(InstallRun("p", 1, m_target.c_str(), false), 1);
    std::string folder = m_home.Path() + "/share/Quorvane";
    TestWriteFile(folder + "/notes.log", "mine");
    TestWriteFile(folder + "/qvgame.000", "mine too");
    InstallRemove();
    EXPECT_EQ(TestReadFile(folder + "/notes.log"), "mine");
    EXPECT_EQ(TestReadFile(folder + "/qvgame.000"), "mine too");
    EXPECT_TRUE(TestReadFile(folder + "/qvgame").empty());
}

TEST_F(OsInstall, AFailedStepUndoesEveryStepBeforeIt) {
    std::string program = InstallNarrow(m_target);
    std::string folder = m_home.Path() + "/share/Quorvane";
    mkdir((m_home.Path() + "/share").c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    for (int failing = 0; failing < 7; ++failing) {
        SCOPED_TRACE(failing);
        TestWriteFile(program, "old program");
        std::set<std::string> before = Files();
        InstallFailAction(failing);
        EXPECT_EQ(InstallRun("new program", 11, m_target.c_str(), false), 0);
        EXPECT_EQ(g_patch.calls, 0);
        // The old program is back, nothing else is left.
        EXPECT_EQ(TestReadFile(program), "old program");
        EXPECT_EQ(Files(), before);
        EXPECT_FALSE(ProductKeyExists());
        EXPECT_FALSE(ProductKeyExists(u"Software\\Kestrelo"));
    }
    // Without a failure the new program replaces the old one for good.
    InstallFailAction(-1);
    EXPECT_EQ(InstallRun("new program", 11, m_target.c_str(), false), 1);
    EXPECT_EQ(TestReadFile(program), "new program");
    EXPECT_TRUE(TestReadFile(program + ".000").empty());
}

TEST_F(OsInstall, InstallingOverTheRunningProgramWritesBesideIt) {
    char16_t program[260], temp[260];
    GetProgramPath(program, 260);
    PathSetExt(temp, program, u".tmp", 260);
    ASSERT_EQ(InstallRun("image", 5, program, true), 1);
    EXPECT_EQ(g_patch.path, std::u16string(temp));
    EXPECT_EQ(TestReadFile(InstallNarrow(temp)), "image");
    // Removal would delete the installed program, here the test itself.
    std::remove(InstallNarrow(temp).c_str());
}

TEST_F(OsInstall, ProductValuesAreWrittenOnlyForAnInstalledProgram) {
    InstallSetChapterInstalled(3);
    EXPECT_FALSE(ProductKeyExists());
    ASSERT_EQ(InstallRun("p", 1, m_target.c_str(), false), 1);
    InstallSetChapterInstalled(3);
    char16_t key[260], value[16];
    StrPrintf(key, 260, u"Software\\Kestrelo\\%s", ProgramGetName());
    win::HKEY k = OsRegOpenKey(win::HKEY_CURRENT_USER, key, win::KEY_READ);
    OsRegQueryString(k, u"Chapter 3", 16, value);
    OsRegCloseKey(k);
    EXPECT_EQ(std::u16string(value), u"1");
    InstallRemove();
    EXPECT_ASSERT(InstallInit(s_texts, s_guid), "!s_registryFolder[0]");
}

TEST_F(OsInstall, FolderChecksSayWhatIsWrongAndLeaveNoFolderBehind) {
    char16_t empty[260] = {};
    EXPECT_EQ(InstallCheckFolder(nullptr, 260, empty), 0);
    ASSERT_EQ(g_installMessages.size(), 1u);
    EXPECT_EQ(g_installMessages[0], "Invalid folder name " + std::string(std::strerror(ENOENT)) + " (" +
                                 std::to_string(ENOENT) + ")");

    std::set<std::string> before = Files();
    std::u16string fresh = TestWide(m_home.Path() + "/new/deeper/Quorvane");
    char16_t path[260];
    StrCopy(path, fresh.c_str(), 260);
    InstallSetRequiredSpace(0xFFFFFFF0);
    EXPECT_EQ(InstallCheckFolder(nullptr, 260, path), 0);
    ASSERT_EQ(g_installMessages.size(), 2u);
    EXPECT_NE(g_installMessages[1].find("Required:  4294967280 MB"), std::string::npos);
    EXPECT_EQ(Files(), before);

    InstallSetRequiredSpace(0);
    EXPECT_EQ(InstallCheckFolder(nullptr, 260, path), 1);
    EXPECT_EQ(g_installMessages.size(), 2u);
    EXPECT_EQ(Files(), before);

    // An empty folder of the user's stays: only what the check made goes.
    mkdir((m_home.Path() + "/Games").c_str(), 0755);
    before = Files();
    StrCopy(path, TestWide(m_home.Path() + "/Games/Quorvane").c_str(), 260);
    EXPECT_EQ(InstallCheckFolder(nullptr, 260, path), 1);
    EXPECT_EQ(Files(), before);

    // A folder the user cannot write.
    std::string locked = m_home.Path() + "/locked";
    mkdir(locked.c_str(), 0500);
    StrCopy(path, TestWide(locked + "/Quorvane").c_str(), 260);
    if (geteuid() != 0) {
        EXPECT_EQ(InstallCheckFolder(nullptr, 260, path), 0);
        EXPECT_EQ(g_installMessages.back().rfind("Error: unable to create folder.", 0), 0u);
        // The folder and the system's reason, not a guess at one.
        EXPECT_NE(g_installMessages.back().find(locked + "/Quorvane: " + std::strerror(EACCES) + " (" +
                                         std::to_string(EACCES) + ")"),
                  std::string::npos) << g_installMessages.back();
    }
    chmod(locked.c_str(), 0700);
}

// The web site and the support site become link entries beside the menu
// entry; a link that cannot be made does not stop the installation.
TEST_F(OsInstall, WebLinksAreMadeBesideTheMenuEntryAndAreOptional) {
    char16_t menu[260];
    InstallGetMenuEntryPath(menu, 260);
    std::string folder = InstallNarrow(menu);
    folder.resize(folder.rfind('/'));
    const std::string program = InstallNarrow(ProgramGetName());
    const std::string site = folder + "/" + program + "-website.desktop";
    const std::string support = folder + "/" + program + "-support.desktop";
    std::set<std::string> before = Files();
    ASSERT_EQ(InstallRun("new program", 11, m_target.c_str(), false), 1);
    EXPECT_EQ(TestReadFile(site),
              "[Desktop Entry]\nType=Link\nName=Web Site\nURL=https://www.example/\n");
    EXPECT_EQ(TestReadFile(support),
              "[Desktop Entry]\nType=Link\nName=Support Web Site\nURL=https://support.example/\n");
    InstallRemove();
    EXPECT_EQ(Files(), before);

    // A folder in the first link's place: the installation goes on.
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::create_directories(site, ec)) << ec.message();
    ASSERT_EQ(InstallRun("new program", 11, m_target.c_str(), false), 1);
    char16_t path[260];
    EXPECT_EQ(InstallGetPath(260, path), 1);
    EXPECT_FALSE(TestReadFile(support).empty());
    InstallRemove();
    std::filesystem::remove(site, ec);
}

// Dialog texts come from the installer's table by index; programs start
// without a shell, their arguments passed as they are.
TEST_F(OsInstall, DialogTextsAndProgramsStartedWithoutAShell) {
    static std::vector<std::pair<int, std::string>> set;
    set.clear();
    const int ids[] = {0, 101, 2};
    const unsigned texts[] = {3, 1, 7};
    InstallSetDialogTexts(nullptr, [](void*, int id, const char* text) { set.emplace_back(id, text); },
                          3, ids, texts);
    EXPECT_EQ(set, (std::vector<std::pair<int, std::string>>{
                       {0, "Select installation folder"}, {101, "&Location"}, {2, "Cancel"}}));
    const unsigned bad[] = {15};
    EXPECT_ASSERT(InstallSetDialogTexts(nullptr, [](void*, int, const char*) {}, 1, ids, bad),
                  "index < arrsize(s_installStrings)");

    // A file name with a blank, a semicolon and a dollar reaches the
    // program as one argument, made in the given folder.
    const char* args[] = {"a b;$HOME", nullptr};
    InstallShellRequest request{"open", "/usr/bin/touch", args, m_home.Path().c_str()};
    int pid = -1;
    ASSERT_TRUE(InstallShellExecute(&request, &pid));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(access((m_home.Path() + "/a b;$HOME").c_str(), F_OK), 0);
    unlink((m_home.Path() + "/a b;$HOME").c_str());
    InstallShellRequest other{"runas", "/usr/bin/touch", args, nullptr};
    EXPECT_FALSE(InstallShellExecute(&other, nullptr));
    InstallShellRequest missing{"open", "/no/such/program", nullptr, nullptr};
    EXPECT_FALSE(InstallShellExecute(&missing, nullptr));
}

// The proposal: the installed copy's folder; the game's own folder; for a
// setup program the first user folder that takes it (checked, and removed
// again), the data home's before the documents'.
TEST_F(OsInstall, TheDefaultFolderFollowsTheInstalledCopyTheProgramOrTheUsersFolders) {
    TestEnvGuard docs("XDG_DOCUMENTS_DIR");
    setenv("XDG_DOCUMENTS_DIR", (m_home.Path() + "/docs").c_str(), 1);
    char16_t out[260];
    // The game itself proposes where it is.
    InstallTreatAsSetupProgram(false);
    InstallGetDefaultFolder(260, out);
    char16_t own[260];
    PathGetProgramDir(own, 260);
    EXPECT_EQ(std::u16string(out), std::u16string(own));
    // A setup program: the data home's folder, not left behind by the check.
    InstallTreatAsSetupProgram(true);
    std::set<std::string> before = Files();
    InstallGetDefaultFolder(260, out);
    EXPECT_EQ(InstallNarrow(out), m_home.Path() + "/share/Quorvane");
    EXPECT_EQ(Files(), before);
    if (geteuid() != 0) {
        // A data home that cannot be written: the documents' folder.
        mkdir((m_home.Path() + "/share").c_str(), 0500);
        InstallGetDefaultFolder(260, out);
        EXPECT_EQ(InstallNarrow(out), m_home.Path() + "/docs/Quorvane");
        chmod((m_home.Path() + "/share").c_str(), 0700);
    }
    // An installed copy: its folder.
    ASSERT_EQ(InstallRun("new program", 11, m_target.c_str(), false), 1);
    InstallGetDefaultFolder(260, out);
    EXPECT_EQ(InstallNarrow(out), m_home.Path() + "/share/Quorvane/");
    InstallRemove();
}
