/*
 * Moves text through the clipboard's CF_UNICODETEXT memory blocks. Reading copies the characters
 * out while the block is locked, and writing fills a new block and hands it to the system; both
 * close the clipboard again once they have opened it.
 */
#include "base/os/win32/exe/clipboard.h"

#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/mem.h"
#include "base/rtl/str.h"
#include "platform/winsys/winsys.h"

using namespace win;

const char16_t* OsClipboardGetText(unsigned maxChars, CArray<char16_t>* text) {
    // Zero would make maxChars - 1 below wrap to the largest unsigned value.
    ASSERT(maxChars);
    ASSERT(text);
    ASSERT(!text->Count());
    if (IsClipboardFormatAvailable(CF_UNICODETEXT) && OpenClipboard(nullptr)) {
        if (HGLOBAL data = GetClipboardData(CF_UNICODETEXT)) {
            if (auto* src = static_cast<const char16_t*>(GlobalLock(data))) {
                size_t room = GlobalSize(data) / sizeof(char16_t);
                size_t length = 0;
                while (length < room && src[length])
                    ++length;
                // With maxChars 5 and ten characters, min(4, 10) copies four and leaves room for
                // the terminator.
                text->Append(src, unsigned(std::min<size_t>(maxChars - 1, length)));
                GlobalUnlock(data);
            }
        }
        CloseClipboard();
    }
    // Reached on failure too, so the caller then gets an empty string with a count of 1.
    text->Add(0);
    return text->Ptr();
}

void OsClipboardSetText(const char16_t* text) {
    ASSERT(text);
    if (!OpenClipboard(nullptr))
        return;
    if (EmptyClipboard()) {
        size_t bytes = StrBytes(text);
        if (HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, bytes)) {
            MemCopy(GlobalLock(data), text, bytes);
            // After a successful SetClipboardData the block belongs to the system, so it is
            // unlocked first and not touched again.
            GlobalUnlock(data);
            // A refused block stays ours.
            if (!SetClipboardData(CF_UNICODETEXT, data))
                GlobalFree(data);
        }
    }
    CloseClipboard();
}
