/*
 * Turns a name found inside one file into a path its reader may open. The output is emptied first,
 * so a refusal leaves an empty string. A pseudo path is then passed through before the container
 * is looked at; for other names the container and each part of the name decide, and the length is
 * checked before the two are joined.
 */
#include "base/rtl/filename.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/path.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/path.h"
#include "base/rtl/str.h"

namespace {

// No part of name is "..", empty or ".", and name does not start at a root.
bool FileNameStaysBelow(const char16_t* name) {
    if (!*name || !PathIsRelative(name))
        return false;
    const char16_t* part = name;
    for (const char16_t* p = name;; ++p) {
        if (*p == u'/' || *p == u'\\' || !*p) {
            // In "a//b" the second slash finds p equal to part, so the length is 0 and the name is
            // refused; a trailing slash ends the same way.
            size_t len = size_t(p - part);
            if (len == 0 || (len == 1 && part[0] == u'.') ||
                (len == 2 && part[0] == u'.' && part[1] == u'.'))
                return false;
            if (!*p)
                return true;
            part = p + 1;
        } else if (*p == u':') {
            return false;  // a drive or a stream name
        }
    }
}

}  // namespace

bool FileResolveName(const char16_t* containerPath, const char16_t* name, char16_t* out,
                     unsigned outChars) {
    ASSERT_TEXT(containerPath && name && out && outChars, "containerPath && name && out");
    out[0] = 0;
    if (ExtractArchiveFileId(name, nullptr)) {
        if (StrLen(name) + 1 > outChars)
            return false;
        StrCopy(out, name, outChars);
        return true;
    }
    FileLabel label;
    FileLabelInit(&label, containerPath);
    if (ExtractArchiveFileId(containerPath, nullptr) || !FileNameStaysBelow(name)) {
        LogMsgW(2, u"File '%s': refused the name '%s'", label.text, name);
        return false;
    }
    char16_t dir[MAX_PATH];
    PathGetDir(dir, containerPath, MAX_PATH);
    // The 2 leaves room for a separator and the terminator.
    if (StrLen(dir) + StrLen(name) + 2 > outChars || StrLen(dir) + StrLen(name) + 2 > MAX_PATH) {
        LogMsgW(2, u"File '%s': the name '%s' makes too long a path", label.text, name);
        return false;
    }
    PathCombine(out, dir, name, outChars);
    return true;
}
