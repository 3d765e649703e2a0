// The graphics device's thread starter and log (d3dhooks.h).
#include "base/os/win32/exe/d3dhooks.h"

#include "base/os/win32/exe/thread.h"
#include "base/rtl/log.h"
#include "platform/d3d9/render.h"

namespace {

// Packs the procedure and its argument into the single pointer a thread's entry function receives.
struct Start {
    void (*proc)(void*);
    void* arg;
};

uint32_t Run(void* p) {
    // The new thread owns the pair: it copies it and frees it before the call, which may last as
    // long as the thread.
    Start s = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    s.proc(s.arg);
    return 0;
}

void* StartThread(void (*proc)(void*), void* arg, const char* name) {
    char16_t wide[THREAD_NAME_CHARS] = {};
    for (unsigned i = 0; name && name[i] && i + 1 < THREAD_NAME_CHARS; ++i)
        wide[i] = char16_t(static_cast<unsigned char>(name[i]));
    return ThreadCreate(Run, new Start{proc, arg}, wide);
}

void JoinThread(void* t) {
    OsWaitAndClose(static_cast<OsThread*>(t));
}

void Log(int severity, const char* text) {
    // Passed as an argument, so a percent sign in the text is not taken as a format.
    LogMsg(severity, "%s", text);
}

}  // namespace

void ExeD3dHooksInstall() {
    // Static, so the table outlives this call.
    static const win::D3dThreadHooks s_hooks{StartThread, JoinThread};
    win::D3dSetThreadHooks(&s_hooks);
    win::D3dSetLogProc(Log);
}
