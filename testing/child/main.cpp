// A small program that tests start in a fresh process when they need one
// that fails, hangs, patches itself or restarts: forking a test process that
// already runs threads is not safe, and a crash must not end the test run.
//
//   qv-testchild <mode> <folder> [arguments...]
//
// The folder is the user data folder (where the crash log goes) and the
// place for any file the mode leaves for the test.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/os/win32/exe/display.h"
#include "base/os/win32/exe/errdump/dialog.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/errdump/report.h"
#include "base/os/win32/exe/event.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/path.h"
#include "base/os/win32/exe/progmain.h"
#include "base/os/win32/exe/registry.h"
#include "base/os/win32/exe/thread.h"
#include "base/os/win32/install/patch.h"
#include "base/rtl/log.h"
#include "base/startup.h"

namespace {

std::string s_folder;

void WriteText(const char* name, const std::string& text) {
    std::string path = s_folder + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

uint32_t BlockForever(void*) {
    static CEvent never(true);
    never.Wait(OS_WAIT_INFINITE);
    return 0;
}

// Deep enough to overflow any stack (the depth never goes negative).
int Recurse(volatile int* depth) {
    volatile char pad[512];
    pad[0] = char(*depth);
    *depth = *depth + 1;
    if (*depth < 0)
        return 0;
    return Recurse(depth) + pad[0];
}

const char PATCH_TAG[] = "QV-NEW-IMAGE-TAG";

// The whole file of the running program.
std::string OwnImage() {
    std::string data;
    if (FILE* f = std::fopen("/proc/self/exe", "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            data.append(buf, n);
        std::fclose(f);
    }
    return data;
}

// A program that patches itself: the first run writes its own image with a
// tag added as the new one and relaunches; the patched program reports the
// arguments it got and whether it runs the new image.
int PatchMode(int argc, char** argv) {
    if (!OsPatchStartup()) {
        WriteText("temporary-ran", "yes");
        return 0;
    }
    std::string image = OwnImage();
    bool isNew = image.size() > sizeof PATCH_TAG &&
                 image.compare(image.size() - (sizeof PATCH_TAG - 1), std::string::npos, PATCH_TAG) == 0;
    if (!isNew) {
        image += PATCH_TAG;
        OsPatchRun(image.data(), uint32_t(image.size()), nullptr, true);
        return 0;
    }
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += std::string(i > 1 ? " " : "") + argv[i];
    WriteText("result", args + "\n");
    return 0;
}

pthread_barrier_t s_barrier;

void* AssertTogether(void* arg) {
    pthread_barrier_wait(&s_barrier);
    ErrAssert(static_cast<const char*>(arg), "together.cpp", 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    BaseStartup();
    std::string mode = argv[1];
    s_folder = argv[2];
    char16_t folder[MAX_PATH];
    OsStrToWide(folder, argv[2], MAX_PATH);
    OsSetUserDataFolder(folder);
    if (mode == "patch")
        return PatchMode(argc, argv);
    LogQueueNode* log = LogQueueOpen(0);  // the program keeps its messages for the report
    ErrCrashInstall();

    // What every crash report should carry: the log lines (a repeat
    // printed once) and a module's section.
    for (int i = 0; i < 5; ++i)
        LogMsg(2, "disk full");
    LogMsg(1, "a warning");
    ErrReportSection("Game Context", "context line");

    if (mode == "assert") {
        ASSERT(argc == 99);
    } else if (mode == "program-assert-on-display") {
        // The same inside the program's main, whose signal thread takes
        // Ctrl+C.
        return ProgramMain(
            [] {
                if (OsDisplayStart() != OS_DISPLAY_X11)
                    std::_Exit(4);
                ErrSetReportDialog([](const char* name, const char* title, const char* file,
                                      int line, unsigned capacity, char* text) {
                    ErrShowReportDialog(name, title, file, line, capacity, text);
                });
                ASSERT(!"shown on the display");
            },
            [] {});
    } else if (mode == "assert-on-display") {
        // The crash dialog on the X display named by DISPLAY.
        if (OsDisplayStart() != OS_DISPLAY_X11)
            return 4;
        ErrSetReportDialog([](const char* name, const char* title, const char* file, int line,
                              unsigned capacity, char* text) {
            ErrShowReportDialog(name, title, file, line, capacity, text);
        });
        ASSERT(argc == 98);
    } else if (mode == "null-write") {
        // Just past null (a field of a null record), so the undefined-
        // behaviour checker leaves the fault to the system.
        *reinterpret_cast<volatile int*>(uintptr_t(16)) = 1;
    } else if (mode == "null-read") {
        return *reinterpret_cast<volatile int*>(uintptr_t(16));
    } else if (mode == "overflow") {
        volatile int depth = 0;
        return Recurse(&depth);
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "int3") {
        // A break left in the code: the program goes on after it.
        asm volatile("int3\n\tnop");
        std::fputs("went on\n", stdout);
        std::fflush(stdout);
        LogQueueClose(log);
        std::_Exit(0);
    } else if (mode == "int3-filler") {
        // Filler bytes: reported like a fault.
        asm volatile("int3\n\tint3");
    } else if (mode == "two-asserts") {
        pthread_barrier_init(&s_barrier, nullptr, 2);
        pthread_t a, b;
        pthread_create(&a, nullptr, AssertTogether, const_cast<char*>("first thread"));
        pthread_create(&b, nullptr, AssertTogether, const_cast<char*>("second thread"));
        pthread_join(a, nullptr);
        pthread_join(b, nullptr);
    } else if (mode == "deadlock") {
        ExeWatchdogSetTiming(0, 50);
        OsThreadClose(ThreadCreate(BlockForever, nullptr, u"StuckThread"));
        ExeThreadsStop(50);
        std::fputs("went on\n", stdout);
        std::fflush(stdout);
        LogQueueClose(log);
        std::_Exit(0);
    } else if (mode == "registry-write" || mode == "registry-read") {
        using namespace win;
        RegSetStoreFolder(argv[2]);
        HKEY key = OsRegCreateKey(HKEY_CURRENT_USER, u"Software\\Quorvane", KEY_ALL_ACCESS);
        if (mode == "registry-write") {
            OsRegSetNumber(key, u"Runs", 7);
            OsRegSetString(key, u"Name", u"kept");
        } else {
            uint32_t runs = 0;
            char16_t name[32];
            OsRegQueryNumber(key, u"Runs", &runs);
            OsRegQueryString(key, u"Name", 32, name);
            char narrow[64];
            OsStrToAnsi(narrow, name, sizeof narrow);
            std::printf("%u %s\n", unsigned(runs), narrow);
            std::fflush(stdout);
        }
        OsRegCloseKey(key);
        std::_Exit(0);
    }
    return 3;
}
