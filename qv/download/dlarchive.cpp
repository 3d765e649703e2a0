// The data archive of the download system: the file "<program>.dat" beside
// the program, opened once at start-up (retried for a while, since another
// copy of the program may still be letting go of it) and made the default
// archive; references are counted so that start-up paths that only hand
// over to another program can release it the same way.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/ostext.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/path.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/path.h"
#include "base/os/win32/install/install.h"
#include "qv/const/consttxtemb.h"
#include "qv/download/dldialog.h"
#include "qv/download/download.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr unsigned OPEN_ATTEMPTS = 10;
constexpr uint32_t OPEN_RETRY_MS = 500;

HArchive s_archive;     // the open archive, or null
unsigned s_references;  // taken by DownloadArchiveOpen

// Puts the path into the text in place of its one "%S"; any other '%'
// stays as it is.
void FormatPath(const char* format, const char* path, char* out, size_t chars) {
    const char* mark = std::strstr(format, "%S");
    if (!mark)
        std::snprintf(out, chars, "%s", format);
    else
        std::snprintf(out, chars, "%.*s%s%s", int(mark - format), format, path, mark + 2);
}

// The repair window: only while a repair reports progress.
class RepairScreen : public DownloadDialog {
public:
    RepairScreen() : DownloadDialog(0) {
        const DownloadImage* logo = DownloadDialogGetLogo();
        AlertRect area{28, 50, 488, 186};
        AddControls({
            new DownloadPattern({0, 0, 512, 360}, DOWNLOAD_BACKGROUND, 4),
            new DownloadPicture(DownloadDialogCenter(area, int(logo->width), int(logo->height),
                                                     DOWNLOAD_DIALOG_WIDTH, DOWNLOAD_DIALOG_HEIGHT),
                                logo, false),
            new AlertLabel({80, 298, 404, 326}, 0xFF464646, ALERT_TEXT_LARGE, ConstTextEmbGet(7)),
            new DownloadProgressBar(1, {80, 330, 404, 334}, 0xFF464646),
        });
    }
};
RepairScreen* s_repair;

}  // namespace

void DownloadArchiveRepairProgress(void* user, uint32_t done, uint32_t total) {
    (void)user;
    if (done != total) {
        if (!s_repair)
            s_repair = new RepairScreen;
        uint32_t value = total ? uint32_t(std::min<uint64_t>(uint64_t(done) * 4096 / total, 4096)) : 4096;
        DownloadDialogSetData(s_repair, 1, &value, 4);
        s_repair->Redraw();
        OsWindowPumpMessages(false);
        return;
    }
    if (!s_repair)
        return;
    uint32_t full = 4096;
    DownloadDialogSetData(s_repair, 1, &full, 4);
    s_repair->Redraw();
    OsWindowPumpMessages(false);
    delete s_repair;
    s_repair = nullptr;
}

DownloadDialog* DownloadGetRepairScreen() {
    return s_repair;
}

namespace {

// Why a file cannot be opened for writing, as an errno value (0: no reason
// found): a folder in its place, a file or folder without write access, a
// read-only or full file system.
int WhyNotWritable(const char* path) {
    struct stat st {};
    if (stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        if (access(path, W_OK) != 0)
            return errno;
    } else {
        const char* slash = std::strrchr(path, '/');
        const std::string folder = slash ? std::string(path, size_t(slash - path) + 1) : std::string(".");
        if (access(folder.c_str(), W_OK | X_OK) != 0)
            return errno;
    }
    struct statvfs vfs {};
    if (statvfs(path, &vfs) == 0 || statvfs(".", &vfs) == 0) {
        if (vfs.f_flag & ST_RDONLY)
            return EROFS;
        if (vfs.f_bavail == 0)
            return ENOSPC;
    }
    return 0;
}

}  // namespace

int DownloadArchiveOpen(bool open) {
    ++s_references;
    if (s_archive || !open)
        return 1;
    char16_t program[260], path[260];
    GetProgramPath(program, 260);
    PathSetExt(path, program, u".dat", 260);
    for (unsigned attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
        if (attempt)
            DownloadSleep(OPEN_RETRY_MS);
        uint32_t error = 0;
        s_archive = ArchiveOpen(path, FILE_OPEN_READ | FILE_OPEN_WRITE, &error,
                                DownloadArchiveRepairProgress, nullptr);
        if (s_archive) {
            FileSetDefaultArchive(s_archive);
            return 1;
        }
        LogMsg(2, "Download: Cannot open the archive (error %u)", error);
        // A folder the user cannot write will not become writable by
        // waiting (and is never made so by raising rights here).
        if (!attempt && *IInStrGetLocalizedGameName() && !InstallCheckAdmin())
            return 0;
    }
    char narrow[520], text[1400];
    OsStrToAnsi(narrow, path, sizeof narrow);
    FormatPath(ConstTextEmbGet(10), narrow, text, sizeof text);
    // The system's reason, where one can be found: the user can act on it
    // (a read-only or full disk, a folder in the file's place).
    if (int why = WhyNotWritable(narrow)) {
        size_t used = std::strlen(text);
        std::snprintf(text + used, sizeof text - used, "\n\n%s: %s", narrow, std::strerror(why));
    }
    DownloadShowError(text);
    return 0;
}

void DownloadArchiveRelease() {
    if (!s_references)
        return;
    if (--s_references || !s_archive)
        return;
    HArchive archive = s_archive;
    s_archive = nullptr;
    HandleClose(archive);  // closing the default archive clears it
}

HArchive DownloadArchiveGet() {
    return s_archive;
}
