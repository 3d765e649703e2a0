// The clipboard and the global memory blocks it trades in.
//
// The clipboard is one per process: a map from format to a block that the
// clipboard owns once SetClipboardData has taken it. One thread at a time
// holds it open; another thread's OpenClipboard fails until then, as it
// does when another program has it open. Reading and writing need it open
// by the calling thread. A display back end hears of every change when the
// clipboard is closed after it, so it can offer the text to the desktop.
//
// Global blocks are checked against the set of live blocks, so a stale or
// made-up handle is refused instead of followed.
#include <algorithm>
#include <cstring>
#include <set>

#include "platform/winsys/internal.h"

namespace win {
namespace detail {

struct GlobalBlock {
    size_t size;
    unsigned locks;
    uint8_t* data;
};

namespace {

// Guarded by State::lock.
std::set<GlobalBlock*>& LiveBlocks() {
    static std::set<GlobalBlock*>* s_blocks = new std::set<GlobalBlock*>;
    return *s_blocks;
}

GlobalBlock* FindBlockLocked(HGLOBAL handle) {
    auto* b = reinterpret_cast<GlobalBlock*>(handle);
    return LiveBlocks().count(b) ? b : nullptr;
}

void FreeBlockLocked(GlobalBlock* b) {
    LiveBlocks().erase(b);
    delete[] b->data;
    delete b;
}

void EmptyLocked() {
    for (auto& [format, block] : S().clipboard) {
        if (block)
            FreeBlockLocked(block);
    }
    S().clipboard.clear();
}

bool OpenHereLocked() {
    if (S().clipboardThread && S().clipboardThread == GetCurrentThreadId())
        return true;
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return false;
}

}  // namespace

void ClipboardResetLocked() {
    EmptyLocked();
    S().clipboardThread = 0;
    S().clipboardChanged = false;
}

}  // namespace detail

using namespace detail;

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    auto* b = new GlobalBlock{bytes, 0, new uint8_t[std::max<size_t>(bytes, 1)]};
    if (flags & GMEM_ZEROINIT)
        std::memset(b->data, 0, bytes);
    Lock l(S().lock);
    LiveBlocks().insert(b);
    return reinterpret_cast<HGLOBAL>(b);
}

HGLOBAL GlobalFree(HGLOBAL block) {
    Lock l(S().lock);
    GlobalBlock* b = FindBlockLocked(block);
    if (!b) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return block;
    }
    for (auto& [format, held] : S().clipboard) {
        if (held == b)
            held = nullptr;  // the clipboard no longer has it
    }
    FreeBlockLocked(b);
    return nullptr;
}

void* GlobalLock(HGLOBAL block) {
    Lock l(S().lock);
    GlobalBlock* b = FindBlockLocked(block);
    if (!b) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ++b->locks;
    return b->data;
}

BOOL GlobalUnlock(HGLOBAL block) {
    Lock l(S().lock);
    GlobalBlock* b = FindBlockLocked(block);
    if (!b || !b->locks)
        return 0;
    return --b->locks != 0;
}

size_t GlobalSize(HGLOBAL block) {
    Lock l(S().lock);
    GlobalBlock* b = FindBlockLocked(block);
    return b ? b->size : 0;
}

BOOL OpenClipboard(HWND) {
    Lock l(S().lock);
    DWORD me = GetCurrentThreadId();
    if (S().clipboardThread && S().clipboardThread != me) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    S().clipboardThread = me;
    return 1;
}

BOOL CloseClipboard() {
    bool changed;
    {
        Lock l(S().lock);
        if (!OpenHereLocked())
            return 0;
        S().clipboardThread = 0;
        changed = S().clipboardChanged;
        S().clipboardChanged = false;
    }
    if (changed)
        Notify([](const WinBackend& b) {
            if (b.clipboardChanged)
                b.clipboardChanged();
        });
    return 1;
}

BOOL EmptyClipboard() {
    Lock l(S().lock);
    if (!OpenHereLocked())
        return 0;
    EmptyLocked();
    S().clipboardChanged = true;
    return 1;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    Lock l(S().lock);
    return S().clipboard.count(format) != 0;
}

HGLOBAL GetClipboardData(UINT format) {
    Lock l(S().lock);
    if (!OpenHereLocked())
        return nullptr;
    auto it = S().clipboard.find(format);
    return it == S().clipboard.end() ? nullptr : reinterpret_cast<HGLOBAL>(it->second);
}

HGLOBAL SetClipboardData(UINT format, HGLOBAL data) {
    Lock l(S().lock);
    if (!OpenHereLocked())
        return nullptr;
    GlobalBlock* b = nullptr;
    if (data && !(b = FindBlockLocked(data))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto it = S().clipboard.find(format);
    if (it != S().clipboard.end() && it->second && it->second != b)
        FreeBlockLocked(it->second);
    S().clipboard[format] = b;
    S().clipboardChanged = true;
    return data;
}

}  // namespace win
