// Disc install: the archives of the installation discs are copied into the
// data archive, disc after disc, with a prompt for each disc that is not
// in place. A disc is described by "CDROM.ini" in the folder above its
// data folder; one whose description is missing, inconsistent or of
// another disc is asked for again.
#include <cstdio>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/path.h"
#include "base/os/win32/exe/time.h"
#include "base/os/win32/install/install.h"
#include "base/rtl/exe/exearchive.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/path.h"
#include "base/rtl/profile.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "qv/const/consttxtemb.h"
#include "qv/download/dldialog.h"
#include "qv/download/download.h"

namespace {

// Walks through the discs in number order: read and check the disc's description, open its
// archive, copy all its records into the open data archive, then go on to the next. One dialog
// lives for the whole run and is shared through s_disc, so the copy callback can reach it. It
// switches between a progress screen and a prompt screen, and its flags carry button presses and
// disc arrivals back to the waiting loop. Closing the window at a prompt or during a copy ends the
// run.
constexpr unsigned PATH_CHARS = 260;
constexpr uint32_t PROGRESS_MS = 500;

// One disc's description. Chapter, disc count and series size must be the same on every disc of a
// run; the disc's number and own size differ.
struct DiscInfo {
    uint64_t discBytes;
    uint64_t seriesBytes;
    unsigned disc;
    unsigned discs;
    int chapter;
};

// Handlers only set flags; the loops that pump messages read them, so no disc work runs inside a
// window message.
class DiscDialog : public DownloadDialog {
public:
    DiscDialog() : DownloadDialog(1) { BuildInstall(); }
    void BuildInstall() {
        DownloadDialogClear(this);
        AddBackground();
        AddControls({
            new AlertLabel({28, 234, 484, 254}, 0xFFE0E0E0, ALERT_TEXT_BOLD, ConstTextEmbGet(24)),
            new DownloadPercentBar(2, {28, 254, 484, 278}, 0xFF464646, 0xFFE0E0E0),
            new AlertLabel({56, 310, 484, 350}, 0xFFE0E0E0, ALERT_TEXT_WRAP | ALERT_TEXT_BOLD,
                           ConstTextEmbGet(26)),
        });
        Redraw();
    }
    void BuildPrompt(unsigned disc) {
        DownloadDialogClear(this);
        AddBackground();
        char text[256];
        std::snprintf(text, sizeof text, ConstTextEmbGet(25), disc);
        AddControls({
            new AlertLabel({28, 250, 484, 300}, 0xFFE0E0E0, ALERT_TEXT_LARGE | ALERT_TEXT_WRAP, text),
            new AlertButton(1, {350, 308, 484, 332}, ALERT_STATE_DEFAULT, 0xFF464646, 0xFFE0E0E0,
                            ConstTextEmbGet(13)),
        });
        Redraw();
    }
    // Id 1 is the prompt's button; the progress screen has no button.
    void OnCommand(uint32_t id) override {
        if (id == 1)
            ok = true;
    }
    void OnDeviceChange() override { changed = true; }
    bool Open() { return !closed && Window(); }

    bool ok = false, changed = false;
    // Sum of the sizes of the discs already copied, the starting point of the current disc's share
    // of the bar.
    uint64_t bytesBefore = 0, seriesBytes = 0;
    uint64_t discBytes = 0;
    uint32_t lastMs = 0;
    bool shown = false;

private:
    void AddBackground() {
        const DownloadImage* logo = DownloadDialogGetLogo();
        AlertRect area{28, 50, 488, 186};
        AddControls({
            new DownloadPattern({0, 0, 512, 360}, DOWNLOAD_BACKGROUND, 4),
            new DownloadPicture(DownloadDialogCenter(area, int(logo->width), int(logo->height),
                                                     DOWNLOAD_DIALOG_WIDTH, DOWNLOAD_DIALOG_HEIGHT),
                                logo, false),
        });
    }
};

// Set only while DownloadInstallFromDisc runs, null otherwise; the prompt and the copy callback
// assert it.
DiscDialog* s_disc;

// Reads the description; false when it is missing or does not add up.
bool ReadDiscInfo(const char16_t* discPath, DiscInfo* info) {
    char16_t path[PATH_CHARS];
    PathCombine(path, discPath, u"../CDROM.ini", PATH_CHARS);
    HProfile profile = ProfileCreate();
    bool ok = ProfileLoad(profile, path);
    if (ok) {
        // Bytes and Disc each hold two values, picked by the last argument: 0 for this disc, 1 for
        // the series (total size, number of discs).
        info->discBytes = ProfileGetUnsigned(profile, u"CDROM", u"Bytes", 0, 0);
        info->seriesBytes = ProfileGetUnsigned(profile, u"CDROM", u"Bytes", 0, 1);
        info->disc = ProfileGetUnsigned(profile, u"CDROM", u"Disc", 0, 0);
        info->discs = ProfileGetUnsigned(profile, u"CDROM", u"Disc", 0, 1);
        info->chapter = ProfileGetInt(profile, u"CDROM", u"Chapter", 0, 0);
        // A disc of no size, or one that claims more than its series,
        // cannot be copied with any sense of progress: not this series.
        ok = info->discBytes && info->seriesBytes && info->discBytes <= info->seriesBytes &&
             info->disc >= 1 && info->discs >= 1 && info->disc <= info->discs && info->discs <= 99;
        if (!ok)
            LogMsg(2, "Download: the disc description is not consistent");
    }
    HandleClose(profile);
    return ok;
}

// 1: try again; 0: the window was closed.
int DownloadDiscPrompt(unsigned disc) {
    ASSERT(s_disc);
    s_disc->BuildPrompt(disc);
    // Cleared just before waiting, so that a disc arrival noted during an earlier copy does not
    // answer this prompt at once.
    s_disc->ok = s_disc->changed = false;
    // Waits for the button, a device arrival or the closing of the window. An arrival counts as
    // trying again, so putting the disc in is enough; the caller then checks whether it is the
    // right one.
    while (s_disc->Open() && !s_disc->ok && !s_disc->changed) {
        DownloadSleep(10);
        OsWindowPumpMessages(false);
    }
    int result = s_disc->Open() ? 1 : 0;
    s_disc->changed = false;
    // The progress screen must be back before copying resumes, because CopyProgress updates
    // control 2, which the prompt screen lacks.
    if (result)
        s_disc->BuildInstall();
    return result;
}

bool CopyProgress(void* user, uint64_t done, uint64_t total) {
    (void)user;
    ASSERT_TEXT(s_disc, "dlg");
    uint32_t now = ExeTimeGetMs();
    // Redraws on the first call and then at most every 500 ms. The signed difference stays right
    // when the millisecond counter wraps: from 0xFFFFFF00 to 0x00000100 is 512 ms, so it redraws.
    if (!s_disc->shown || int32_t(now - s_disc->lastMs) >= int32_t(PROGRESS_MS)) {
        s_disc->shown = true;
        s_disc->lastMs = now;
        uint32_t percent = 100;
        if (total && s_disc->seriesBytes) {
            // This disc's progress weighted by its share of the series, plus the share of earlier
            // discs. With a series of 1000, 600 already copied and a disc of 400 half done: 0.5 x
            // 0.4 + 0.6 = 0.8, shown as 80.
            float f = (float(done) / float(total)) * float(s_disc->discBytes) / float(s_disc->seriesBytes) +
                      float(s_disc->bytesBefore) / float(s_disc->seriesBytes);
            float p = f * 100.0f;
            // Clamped, since the described sizes can add up to more than the series and rounding
            // can pass 1.
            percent = p >= 100.0f ? 100 : p <= 0.0f ? 0 : uint32_t(p);
        }
        DownloadDialogSetData(s_disc, 2, &percent, 4);
        s_disc->Redraw();
    }
    // Runs on every call, not only on redraws, so the window keeps responding; a false result
    // tells the copy that the window is gone.
    OsWindowPumpMessages(false);
    return s_disc->Open();
}

}  // namespace

DownloadDialog* DownloadGetDiscDialog() {
    return s_disc;
}

// Returns 1 when the discs were copied or there is no disc path, and 0 when the run was given up,
// be it by closing the window or because the sizes do not add up.
int DownloadInstallFromDisc() {
    char16_t discPath[PATH_CHARS] = {};
    if (*IInStrGetLocalizedGameName())
        InstallGetCdPath(discPath, PATH_CHARS);
    if (!discPath[0])
        return 1;
    // The data archive is the destination of every copy and must be open before this call.
    ASSERT(DownloadArchiveGet());
    s_disc = new DiscDialog;
    bool canceled = false;
    DiscInfo first{};
    char16_t base[PATH_CHARS], program[PATH_CHARS];
    GetProgramPath(program, PATH_CHARS);
    // Archive names follow the program's file name: Game.exe gives Game.dat on disc 1 and
    // Game2.dat on disc 2.
    PathRemoveExt(base, PathGetFileName(program), PATH_CHARS);
    for (unsigned i = 1; !canceled; ++i) {
        DiscInfo info{};
        // Repeats until the disc in place is number i of the same series; each prompt that is not
        // closed leads to a fresh read of the description.
        for (;;) {
            if (!ReadDiscInfo(discPath, &info)) {
                if (!DownloadDiscPrompt(i)) {
                    canceled = true;
                    break;
                }
                continue;
            }
            // Disc 1 sets what later discs must match. It is taken again on each attempt, so a
            // rejected disc leaves nothing behind.
            if (i == 1)
                first = info;
            if (info.disc == i && info.chapter == first.chapter && info.discs == first.discs &&
                info.seriesBytes == first.seriesBytes)
                break;
            if (!DownloadDiscPrompt(i)) {
                canceled = true;
                break;
            }
        }
        if (canceled)
            break;
        char16_t name[PATH_CHARS], path[PATH_CHARS];
        if (i == 1)
            StrPrintf(name, PATH_CHARS, u"%s.dat", base);
        else
            StrPrintf(name, PATH_CHARS, u"%s%u.dat", base, i);
        PathCombine(path, discPath, name, PATH_CHARS);
        HArchive archive = nullptr;
        // A description can be readable while the archive is not; the same path is then tried
        // again after each prompt.
        while (!canceled) {
            uint32_t error = 0;
            archive = ArchiveOpen(path, 1, &error, nullptr, nullptr);
            if (archive)
                break;
            if (!DownloadDiscPrompt(i))
                canceled = true;
        }
        if (canceled)
            break;
        s_disc->discBytes = info.discBytes;
        s_disc->seriesBytes = first.seriesBytes;
        // Cannot hold for disc 1, as nothing is copied yet and the series size is above 0. Later
        // it means that earlier discs already fill the series although another is due.
        if (s_disc->bytesBefore >= first.seriesBytes) {
            // Discs that add up to more than the series: not one series.
            LogMsg(2, "Download: the discs add up to more than their series");
            HandleClose(archive);
            canceled = true;
            break;
        }
        CArray<ArchiveEnumRecord> records;
        CExeArchive* source = ArchiveGetExeArchive(archive);
        ExeArchiveEnumFiles(source, &records);
        ExeArchiveCopyFiles(source, ArchiveGetExeArchive(DownloadArchiveGet()), records, CopyProgress,
                            nullptr, &canceled);
        HandleClose(archive);
        // The chapter is marked installed only after the last disc, and only if its copy was not
        // canceled; a run stopped earlier leaves it unmarked.
        if (i >= first.discs) {
            if (!canceled)
                InstallSetChapterInstalled(first.chapter);
            break;
        }
        s_disc->bytesBefore += info.discBytes;
    }
    delete s_disc;
    s_disc = nullptr;
    return canceled ? 0 : 1;
}
