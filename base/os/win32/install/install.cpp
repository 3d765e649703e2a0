#include "base/os/win32/install/install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/path.h"
#include "base/os/win32/exe/registry.h"
#include "base/os/win32/install/patch.h"
#include "base/rtl/list.h"
#include "base/rtl/log.h"
#include "base/rtl/path.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"

extern char** environ;

namespace {

constexpr unsigned INSTALL_PATH_CHARS = 260;

char16_t s_registryFolder[INSTALL_PATH_CHARS];
const char* const* s_strings;
char16_t s_gameName[INSTALL_PATH_CHARS];
uint32_t s_requiredMb = 3600;
int s_failAction = -1;
bool s_setupProgram;  // tests: the running program counts as a setup program

void LogMessage(const char* text, const char* caption) {
    LogMsg(2, "%s: %s", caption, text);
}
InstallMessageProc s_message = LogMessage;

void RealPatch(const void* image, uint32_t bytes, const char16_t* path, bool patchOption) {
    if (!OsPatchRun(image, bytes, path, patchOption))
        s_message(OsPatchGetError(), InstallGetString(0));
}
InstallPatchProc s_patch = RealPatch;

struct Narrow {
    explicit Narrow(const char16_t* path) { StrToUtf8(text, path, sizeof text); }
    char text[4 * INSTALL_PATH_CHARS];
};

bool Exists(const char16_t* path) {
    struct stat st;
    return lstat(Narrow(path).text, &st) == 0;
}

bool DeleteFile(const char16_t* path) {
    return unlink(Narrow(path).text) == 0;
}

bool WriteWhole(const char16_t* path, const void* data, size_t bytes, mode_t mode) {
    int fd = open(Narrow(path).text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return false;
    auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = write(fd, p + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    bool ok = done == bytes && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    return ok;
}

// $XDG_DATA_HOME, else ~/.local/share.
void DataHome(char16_t* out, unsigned chars) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    char buffer[4 * INSTALL_PATH_CHARS];
    if (xdg && xdg[0] == '/') {
        std::snprintf(buffer, sizeof buffer, "%s", xdg);
    } else {
        const char* home = std::getenv("HOME");
        std::snprintf(buffer, sizeof buffer, "%s/.local/share", home && *home ? home : "/tmp");
    }
    StrFromUtf8(out, buffer, chars);
}

void ProductKey() {
    ASSERT_TEXT(s_registryFolder[0], "s_registryFolder[0]");
}

// The product value from the user's own hive only.
void ReadValue(const char16_t* name, unsigned chars, char16_t* out) {
    ProductKey();
    out[0] = 0;
    win::HKEY key = OsRegOpenKey(win::HKEY_CURRENT_USER, s_registryFolder, win::KEY_READ);
    OsRegQueryString(key, name, chars, out);
    OsRegCloseKey(key);
}

// Actions ---------------------------------------------------------------

struct Action {
    virtual ~Action() = default;
    bool optional = false;  // its failure does not stop the installation
    virtual bool Apply() = 0;
    virtual void Undo() = 0;
    // The whole installation succeeded.
    virtual void Commit() {}
    CListLink link;
};
using ActionList = CListDecl<Action, &Action::link>;

// A folder made for the installation; undo removes it and its parents
// while they are empty.
struct ActionFolder : Action {
    explicit ActionFolder(const char16_t* p) { StrCopy(path, p, INSTALL_PATH_CHARS); }
    bool Apply() override { return PathCreateDirectory(path, 1) == 0; }
    void Undo() override { RemoveLevels(~0u); }
    // Removes the folder and its empty parents, at most `levels` of them.
    void RemoveLevels(unsigned levels) {
        char16_t folder[INSTALL_PATH_CHARS];
        StrCopy(folder, path, INSTALL_PATH_CHARS);
        // rmdir only ever removes an empty folder, so a folder that holds
        // anything of the user's stays.
        for (; levels; --levels) {
            size_t n = StrLen(folder);
            while (n > 1 && folder[n - 1] == u'/')
                folder[--n] = 0;
            if (n <= 1 || rmdir(Narrow(folder).text) != 0)
                return;
            char16_t parent[INSTALL_PATH_CHARS];
            PathGetDir(parent, folder, INSTALL_PATH_CHARS);
            StrCopy(folder, parent, INSTALL_PATH_CHARS);
        }
    }
    char16_t path[INSTALL_PATH_CHARS];
};

// The program file. An existing file is moved aside first (".000" to
// ".099") and moved back when the installation is undone.
struct ActionImage : Action {
    ActionImage(const char16_t* p, const void* i, uint32_t s) : image(i), size(s) {
        StrCopy(path, p, INSTALL_PATH_CHARS);
    }
    bool Apply() override {
        if (Exists(path)) {
            for (unsigned n = 0; n < 100 && !aside[0]; ++n) {
                char16_t ext[8];
                StrPrintf(ext, 8, u".%03u", n);
                char16_t candidate[INSTALL_PATH_CHARS];
                PathSetExt(candidate, path, ext, INSTALL_PATH_CHARS);
                if (Exists(candidate))
                    continue;  // never overwrite a file we did not make
                if (rename(Narrow(path).text, Narrow(candidate).text) == 0)
                    StrCopy(aside, candidate, INSTALL_PATH_CHARS);
            }
            if (!aside[0]) {
                path[0] = 0;
                return false;
            }
        }
        // The user's own program: not writable or readable for others.
        if (!WriteWhole(path, image, size, 0700)) {
            DeleteFile(path);
            Restore();
            path[0] = 0;
            return false;
        }
        written = true;
        return true;
    }
    void Undo() override {
        if (!path[0])
            return;
        DeleteFile(path);
        Restore();
    }
    // Nothing here runs the old program any more, so it need not be kept.
    void Commit() override {
        if (aside[0])
            DeleteFile(aside);
    }
    void Restore() {
        if (aside[0] && rename(Narrow(aside).text, Narrow(path).text) == 0)
            aside[0] = 0;
    }
    char16_t path[INSTALL_PATH_CHARS];
    char16_t aside[INSTALL_PATH_CHARS] = {};
    const void* image;
    uint32_t size;
    bool written = false;
};

// A text file of the installation (the menu entry).
struct ActionFile : Action {
    ActionFile(const char16_t* p, const char* t) : text(t) { StrCopy(path, p, INSTALL_PATH_CHARS); }
    bool Apply() override {
        if (!WriteWhole(path, text, std::strlen(text), 0600)) {
            DeleteFile(path);
            path[0] = 0;
            return false;
        }
        return true;
    }
    void Undo() override {
        if (path[0])
            DeleteFile(path);
    }
    char16_t path[INSTALL_PATH_CHARS];
    const char* text;
};

// A key of the user's hive with one value (or none). Undo deletes the
// value, then the key when the action made it.
struct ActionReg : Action {
    ActionReg(const char16_t* k, const char16_t* v, const char16_t* t) {
        StrCopy(subKey, k, INSTALL_PATH_CHARS);
        StrCopy(value, v ? v : u"", INSTALL_PATH_CHARS);
        StrCopy(text, t ? t : u"", INSTALL_PATH_CHARS);
    }
    bool Apply() override {
        win::HKEY old = OsRegOpenKey(win::HKEY_CURRENT_USER, subKey, win::KEY_READ);
        created = !old;
        OsRegCloseKey(old);
        win::HKEY key = OsRegCreateKey(win::HKEY_CURRENT_USER, subKey, win::KEY_ALL_ACCESS);
        if (!key) {
            subKey[0] = 0;
            return false;
        }
        if (value[0])
            OsRegSetString(key, value, text);
        OsRegCloseKey(key);
        return true;
    }
    void Undo() override {
        if (!subKey[0])
            return;
        if (value[0]) {
            win::HKEY key = OsRegOpenKey(win::HKEY_CURRENT_USER, subKey, win::KEY_ALL_ACCESS);
            OsRegDeleteValue(key, value);
            OsRegCloseKey(key);
        }
        // A key that was there before keeps what else it holds; the
        // registry refuses to delete one that still has sub-keys.
        if (created)
            OsRegDeleteKey(win::HKEY_CURRENT_USER, subKey);
    }
    char16_t subKey[INSTALL_PATH_CHARS], value[INSTALL_PATH_CHARS], text[INSTALL_PATH_CHARS];
    bool created = false;
};

// Files of the program that removal deletes: only these names.
struct ActionRemoveFiles : Action {
    bool Apply() override { return true; }
    void Undo() override {
        for (unsigned i = 0; i < count; ++i)
            DeleteFile(paths[i]);
    }
    void Add(const char16_t* p) {
        if (count < 8)
            StrCopy(paths[count++], p, INSTALL_PATH_CHARS);
    }
    char16_t paths[8][INSTALL_PATH_CHARS];
    unsigned count = 0;
};

char s_desktopText[4096];

void BuildDesktopText(const char16_t* target) {
    char game[4 * INSTALL_PATH_CHARS];
    StrToUtf8(game, s_gameName, sizeof game);
    // Exec quotes the path; a quote, backquote, dollar or backslash in it
    // is escaped as the desktop-entry format asks.
    char exec[8 * INSTALL_PATH_CHARS];
    Narrow t(target);
    size_t n = 0;
    exec[n++] = '"';
    for (const char* p = t.text; *p && n + 3 < sizeof exec; ++p) {
        if (*p == '"' || *p == '`' || *p == '$' || *p == '\\') {
            exec[n++] = '\\';
            exec[n++] = '\\';
        }
        if (*p == '%')
            exec[n++] = '%';
        exec[n++] = *p;
    }
    exec[n++] = '"';
    exec[n] = 0;
    // Line breaks in the name would start new keys.
    for (char* p = game; *p; ++p)
        if (*p == '\n' || *p == '\r')
            *p = ' ';
    std::snprintf(s_desktopText, sizeof s_desktopText,
                  "[Desktop Entry]\nType=Application\nName=%s\nExec=%s\nTerminal=false\n"
                  "Categories=Game;RolePlaying;\n",
                  game, exec);
}

char s_linkText[2][2048];

// A link entry to a web address; false (no entry) for an address that is
// not http or https, or a text too long.
bool BuildLinkText(unsigned which, const char* name, const char* url) {
    if (std::strncmp(url, "https://", 8) != 0 && std::strncmp(url, "http://", 7) != 0) {
        LogMsg(2, "Install: the web link \"%s\" is not an http or https address", url);
        return false;
    }
    char safeName[512], safeUrl[1024];
    // Line breaks would start new keys.
    auto oneLine = [](const char* in, char* out, size_t chars) {
        size_t n = 0;
        for (; *in && n + 1 < chars; ++in)
            out[n++] = (*in == '\n' || *in == '\r') ? ' ' : *in;
        out[n] = 0;
        return *in == 0;
    };
    if (!oneLine(name, safeName, sizeof safeName) || !oneLine(url, safeUrl, sizeof safeUrl))
        return false;
    int n = std::snprintf(s_linkText[which], sizeof s_linkText[which],
                          "[Desktop Entry]\nType=Link\nName=%s\nURL=%s\n", safeName, safeUrl);
    return n > 0 && size_t(n) < sizeof s_linkText[which];
}

void BuildActions(ActionList* list, const char16_t* target, const char16_t* write,
                  const void* image, uint32_t size) {
    char16_t folder[INSTALL_PATH_CHARS];
    PathGetDir(folder, target, INSTALL_PATH_CHARS);
    list->InsertTail(new ActionFolder(folder));
    list->InsertTail(new ActionImage(write, image, size));
    list->InsertTail(new ActionReg(u"Software\\Kestrelo", nullptr, nullptr));
    list->InsertTail(new ActionReg(s_registryFolder, u"Path", target));
    char16_t program[INSTALL_PATH_CHARS];
    GetProgramPath(program, INSTALL_PATH_CHARS);
    list->InsertTail(new ActionReg(s_registryFolder, u"Src", program));
    char16_t menu[INSTALL_PATH_CHARS], menuFolder[INSTALL_PATH_CHARS];
    InstallGetMenuEntryPath(menu, INSTALL_PATH_CHARS);
    PathGetDir(menuFolder, menu, INSTALL_PATH_CHARS);
    list->InsertTail(new ActionFolder(menuFolder));
    BuildDesktopText(target);
    list->InsertTail(new ActionFile(menu, s_desktopText));
    // The web site and the support site, as link entries beside the menu
    // entry.
    static const char16_t* const s_linkNames[2] = {u"website", u"support"};
    for (unsigned i = 0; i < 2; ++i) {
        if (!BuildLinkText(i, InstallGetString(9 + i), InstallGetString(11 + i)))
            continue;
        char16_t name[INSTALL_PATH_CHARS], link[INSTALL_PATH_CHARS];
        StrPrintf(name, INSTALL_PATH_CHARS, u"%s-%s.desktop", ProgramGetName(), s_linkNames[i]);
        PathCombine(link, menuFolder, name, INSTALL_PATH_CHARS);
        auto* file = new ActionFile(link, s_linkText[i]);
        file->optional = true;
        list->InsertTail(file);
    }
    if (!image) {
        auto* files = new ActionRemoveFiles;
        char16_t path[INSTALL_PATH_CHARS];
        PathSetExt(path, target, u".dat", INSTALL_PATH_CHARS);
        files->Add(path);
        PathSetExt(path, target, u".tmp", INSTALL_PATH_CHARS);
        files->Add(path);
        // The program's own logs, by name: never every log of the folder.
        static const char16_t* const s_logs[] = {u"Kestrelo.log", u"MemErr.log"};
        for (const char16_t* log : s_logs) {
            PathCombine(path, folder, log, INSTALL_PATH_CHARS);
            files->Add(path);
        }
        list->InsertTail(files);
    }
}

void FreeActions(ActionList* list) {
    while (Action* a = list->Tail())
        delete a;
}

}  // namespace

void InstallInit(const char* const strings[INSTALL_STRINGS], const uint8_t instanceGuid[16]) {
    ASSERT_TEXT(!s_registryFolder[0], "!s_registryFolder[0]");
    ASSERT(strings);
    (void)instanceGuid;  // no game registry to enter it in here
    s_strings = strings;
    StrFromUtf8(s_gameName, strings[0], INSTALL_PATH_CHARS);
    StrPrintf(s_registryFolder, INSTALL_PATH_CHARS, u"Software\\Kestrelo\\%s", ProgramGetName());
}

void InstallReset() {
    s_registryFolder[0] = 0;
    s_strings = nullptr;
    s_gameName[0] = 0;
    s_message = LogMessage;
    s_patch = RealPatch;
    s_requiredMb = 3600;
    s_failAction = -1;
    s_setupProgram = false;
}

const char* InstallGetString(unsigned index) {
    ASSERT_TEXT(index < INSTALL_STRINGS, "index < arrsize(s_installStrings)");
    ASSERT(s_strings);
    return s_strings[index];
}

void InstallGetStringWide(unsigned index, unsigned chars, char16_t* dest) {
    StrFromUtf8(dest, InstallGetString(index), chars);
}

const char16_t* IInStrGetLocalizedGameName() {
    return s_gameName;
}

int InstallGetPath(unsigned chars, char16_t* out) {
    ASSERT(chars && out);
    char16_t value[INSTALL_PATH_CHARS];
    ReadValue(u"Path", INSTALL_PATH_CHARS, value);
    if (!value[0] || !PathFromString(out, value, chars)) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

void InstallGetCdPath(char16_t* out, unsigned chars) {
    ReadValue(u"CD", chars, out);
}

uint32_t InstallGetTerritory() {
    ProductKey();
    win::HKEY key = OsRegOpenKey(win::HKEY_CURRENT_USER, s_registryFolder, win::KEY_READ);
    uint32_t value = 0;
    int found = OsRegQueryNumber(key, u"Territory", &value);
    OsRegCloseKey(key);
    return found ? value : 0xFFFFFFFF;
}

namespace {
// Writes a value only for an installed program.
void SetProductValue(const char16_t* name, const char16_t* text, const uint32_t* number) {
    char16_t path[INSTALL_PATH_CHARS];
    if (!InstallGetPath(INSTALL_PATH_CHARS, path))
        return;
    win::HKEY key = OsRegCreateKey(win::HKEY_CURRENT_USER, s_registryFolder, win::KEY_ALL_ACCESS);
    if (number)
        OsRegSetNumber(key, name, *number);
    else
        OsRegSetString(key, name, text);
    OsRegCloseKey(key);
}
}  // namespace

void InstallSetTerritory(uint32_t value) {
    SetProductValue(u"Territory", nullptr, &value);
}

void InstallSetChapterInstalled(int chapter) {
    char16_t name[64];
    StrPrintf(name, 64, u"%s %d", u"Chapter", chapter);
    SetProductValue(name, u"1", nullptr);
}

void InstallGetUserDataPath(char16_t* out, unsigned chars) {
    ASSERT_TEXT(out, "userDataPath");
    ASSERT_TEXT(chars, "chars");
    char16_t home[INSTALL_PATH_CHARS];
    DataHome(home, INSTALL_PATH_CHARS);
    PathCombine(out, home, s_gameName[0] ? s_gameName : u"Quorvane", chars);
}

void InstallGetMenuEntryPath(char16_t* out, unsigned chars) {
    char16_t home[INSTALL_PATH_CHARS], name[INSTALL_PATH_CHARS];
    DataHome(home, INSTALL_PATH_CHARS);
    StrPrintf(name, INSTALL_PATH_CHARS, u"applications/%s.desktop", ProgramGetName());
    PathCombine(out, home, name, chars);
}

int InstallCheckAdmin() {
    char16_t folder[INSTALL_PATH_CHARS];
    PathGetProgramDir(folder, INSTALL_PATH_CHARS);
    if (access(Narrow(folder).text, W_OK) == 0)
        return 1;
    // The folder and the system's reason (a read-only disk is not a matter
    // of rights).
    char message[4 * INSTALL_PATH_CHARS + 256];
    std::snprintf(message, sizeof message, "%s\n%s: %s", InstallGetString(5), Narrow(folder).text,
                  std::strerror(errno));
    s_message(message, InstallGetString(0));
    return 0;
}

int InstallRun(const void* image, uint32_t size, const char16_t* targetPath, bool patchOption) {
    ASSERT(image && size && targetPath);
    ProductKey();
    char16_t write[INSTALL_PATH_CHARS], program[INSTALL_PATH_CHARS];
    StrCopy(write, targetPath, INSTALL_PATH_CHARS);
    GetProgramPath(program, INSTALL_PATH_CHARS);
    if (StrCmpI(targetPath, program) == 0)
        PathSetExt(write, targetPath, u".tmp", INSTALL_PATH_CHARS);
    ActionList list;
    BuildActions(&list, targetPath, write, image, size);
    Action* failed = nullptr;
    int index = 0;
    for (Action* a : list) {
        // A step made to fail for a test has been applied first, so its
        // own undo is tested too.
        bool ok = a->Apply() && index != s_failAction;
        ++index;
        if (!ok && a->optional) {
            LogMsg(1, "Install: optional step %d failed; going on", index - 1);
            continue;
        }
        if (!ok) {
            failed = a;
            break;
        }
    }
    if (failed) {
        LogMsg(2, "Install: step %d failed; undoing the installation", index - 1);
        // The failed step undoes only what it made; then the rest in reverse.
        for (Action* a = failed; a; a = list.Prev(a))
            a->Undo();
    } else {
        for (Action* a : list)
            a->Commit();
    }
    FreeActions(&list);
    if (failed)
        return 0;
    s_patch(image, size, write, patchOption);
    return 1;
}

void InstallRemove() {
    char16_t path[INSTALL_PATH_CHARS];
    if (!InstallGetPath(INSTALL_PATH_CHARS, path))
        return;
    ActionList list;
    BuildActions(&list, path, path, nullptr, 0);
    for (Action* a = list.Tail(); a; a = list.Prev(a))
        a->Undo();
    FreeActions(&list);
    // The product key goes with every value in it (territory, chapters).
    OsRegDeleteKey(win::HKEY_CURRENT_USER, s_registryFolder);
    OsRegDeleteKey(win::HKEY_CURRENT_USER, u"Software\\Kestrelo");  // refused unless empty
    s_message(InstallGetString(14), InstallGetString(0));
}

namespace {

// Makes the folder (with its missing parents) and writes a file in it: 0,
// or 3 for a name that is no folder, 5 for one that cannot be made or
// written, with the system's reason in *sysError. *full receives the full
// path and *missing the count of folders it made (for removing again).
unsigned PrepareFolder(const char16_t* path, char16_t* full, unsigned* missing, int* sysError) {
    *missing = 0;
    *sysError = 0;
    full[0] = 0;
    if (!path[0] || !PathFromString(full, path, INSTALL_PATH_CHARS)) {
        *sysError = ENOENT;
        return 3;
    }
    // The folders of the path that do not exist yet: the check removes
    // these again and no more, so an empty folder of the user's stays.
    char16_t folder[INSTALL_PATH_CHARS];
    StrCopy(folder, full, INSTALL_PATH_CHARS);
    for (;;) {
        size_t n = StrLen(folder);
        while (n > 1 && folder[n - 1] == u'/')
            folder[--n] = 0;
        if (n <= 1 || Exists(folder))
            break;
        ++*missing;
        char16_t parent[INSTALL_PATH_CHARS];
        PathGetDir(parent, folder, INSTALL_PATH_CHARS);
        StrCopy(folder, parent, INSTALL_PATH_CHARS);
    }
    // The system's own reason is what the user is told (a read-only disk
    // is not a matter of access rights).
    errno = 0;
    if (PathCreateDirectory(full, 5)) {
        *sysError = errno ? errno : EACCES;
        return 5;
    }
    char16_t probe[INSTALL_PATH_CHARS];
    PathCombine(probe, full, u"_temp$.dat", INSTALL_PATH_CHARS);
    int fd = open(Narrow(probe).text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *sysError = errno;
        return 5;
    }
    close(fd);
    DeleteFile(probe);
    return 0;
}

bool IsSetupProgram() {
    if (s_setupProgram)
        return true;
    char16_t program[INSTALL_PATH_CHARS];
    GetProgramPath(program, INSTALL_PATH_CHARS);
    const char16_t* name = PathGetFileName(program);
    return StrCmp(name, u"QvSetup") == 0 || StrCmp(name, u"QvSetupFull") == 0;
}

}  // namespace

void InstallGetDefaultFolder(unsigned chars, char16_t* out) {
    ASSERT_TEXT(chars, "chars");
    ASSERT_TEXT(out, "directory");
    ASSERT_TEXT(*IInStrGetLocalizedGameName(), "*IInStrGetLocalizedGameName()");
    char16_t path[INSTALL_PATH_CHARS];
    if (InstallGetPath(INSTALL_PATH_CHARS, path)) {
        PathGetDir(out, path, chars);
        return;
    }
    // The game proposes where it is; a setup program proposes a folder of
    // the user's that takes it.
    if (!IsSetupProgram()) {
        PathGetProgramDir(out, chars);
        return;
    }
    for (int which = 0; which < 2; ++which) {
        char16_t candidate[INSTALL_PATH_CHARS], full[INSTALL_PATH_CHARS];
        if (which == 0) {
            InstallGetUserDataPath(candidate, INSTALL_PATH_CHARS);
        } else {
            // Asked only now: asking makes the documents folder.
            char16_t documents[INSTALL_PATH_CHARS];
            unsigned n = GetPersonalDir(documents, INSTALL_PATH_CHARS);
            if (!n || n >= INSTALL_PATH_CHARS)
                continue;
            PathCombine(candidate, documents, IInStrGetLocalizedGameName(), INSTALL_PATH_CHARS);
        }
        unsigned missing = 0;
        int sysError = 0;
        unsigned code = PrepareFolder(candidate, full, &missing, &sysError);
        if (missing)
            ActionFolder(full).RemoveLevels(missing);
        if (!code) {
            StrCopy(out, full, chars);
            return;
        }
    }
    // Nothing takes it: the home folder's, unchecked; the folder check says
    // what is wrong once the user goes on.
    char16_t home[INSTALL_PATH_CHARS];
    const char* env = std::getenv("HOME");
    OsStrToWide(home, env && *env ? env : "/", INSTALL_PATH_CHARS);
    PathCombine(out, home, IInStrGetLocalizedGameName(), chars);
}

int InstallCheckFolder(void* owner, unsigned chars, char16_t* path) {
    (void)owner;
    ASSERT(path && chars);
    char message[2048] = {};
    char16_t full[INSTALL_PATH_CHARS] = {};
    unsigned missing = 0;
    int sysError = 0;
    unsigned code = PrepareFolder(path, full, &missing, &sysError);
    if (code == 3) {
        std::snprintf(message, sizeof message, "%s %s (%u)", InstallGetString(4),
                      std::strerror(sysError), unsigned(sysError));
    } else if (code) {
        // The folder and the system's text for the code.
        std::snprintf(message, sizeof message, "%s\n%s: %s (%u)", InstallGetString(5),
                      Narrow(full[0] ? full : path).text, std::strerror(sysError),
                      unsigned(sysError));
    } else {
        struct statvfs vfs;
        uint64_t freeMb = 0;
        if (statvfs(Narrow(full).text, &vfs) == 0)
            freeMb = uint64_t(vfs.f_bavail) * vfs.f_frsize / 1000000;
        if (freeMb < s_requiredMb) {
            // The text has two "%u" for the required and available space.
            std::snprintf(message, sizeof message, InstallGetString(13), unsigned(s_requiredMb),
                          unsigned(freeMb));
        }
    }
    if (missing)
        ActionFolder(full).RemoveLevels(missing);
    if (message[0]) {
        s_message(message, InstallGetString(4));
        return 0;
    }
    StrCopy(path, full, chars);
    return 1;
}

void InstallSetDialogTexts(void* dialog, InstallSetTextProc setText, unsigned count,
                           const int* controlIds, const unsigned* stringIndexes) {
    ASSERT(setText);
    ASSERT(!count || (controlIds && stringIndexes));
    for (unsigned i = 0; i < count; ++i) {
        ASSERT_TEXT(stringIndexes[i] < INSTALL_STRINGS, "index < arrsize(s_installStrings)");
        setText(dialog, controlIds[i], InstallGetString(stringIndexes[i]));
    }
}

bool InstallShellExecute(const InstallShellRequest* request, int* pid) {
    ASSERT_TEXT(request, "cmd");
    ASSERT_TEXT(request->verb, "cmd->lpVerb");
    ASSERT(request->file);
    if (std::strcmp(request->verb, "open") != 0) {
        LogMsg(2, "InstallShellExecute: the verb \"%s\" is not offered here", request->verb);
        return false;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(request->file));
    for (const char* const* a = request->args; a && *a; ++a)
        argv.push_back(const_cast<char*>(*a));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (request->folder)
        posix_spawn_file_actions_addchdir_np(&actions, request->folder);
    pid_t child = -1;
    int error = posix_spawn(&child, request->file, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error) {
        LogMsg(2, "ShellExecuteEx(%s) failed [%u]", request->file, unsigned(error));
        return false;
    }
    if (pid)
        *pid = int(child);
    return true;
}

void InstallSetMessageProc(InstallMessageProc proc) {
    s_message = proc ? proc : LogMessage;
}

void InstallSetPatchProc(InstallPatchProc proc) {
    s_patch = proc ? proc : RealPatch;
}

void InstallSetRequiredSpace(uint32_t megabytes) {
    s_requiredMb = megabytes;
}

void InstallTreatAsSetupProgram(bool on) {
    s_setupProgram = on;
}

void InstallFailAction(int index) {
    s_failAction = index;
}
