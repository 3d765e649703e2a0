// The system's file-system and process calls in the program's UTF-16 text.
//
// Every system call that takes or returns text goes through one wrapper
// here, which converts on the way in and out with the conversions of
// ostext.h.
//
// Wrappers report failure as the system does (false, 0 or -1) and leave the
// reason in errno; ExeMapWin32Error turns it into a platform file error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/os/win32/exe/ostext.h"

// File attribute bits, as the program tests them.
enum : uint32_t {
    FILE_ATTRIBUTE_READONLY = 0x1,
    FILE_ATTRIBUTE_HIDDEN = 0x2,
    FILE_ATTRIBUTE_SYSTEM = 0x4,  // never set on this platform
    FILE_ATTRIBUTE_DIRECTORY = 0x10,
    FILE_ATTRIBUTE_NORMAL = 0x80,
    FILE_ATTRIBUTE_REPARSE_POINT = 0x400,  // the path itself is a symbolic link
    INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF,
};

bool OsCreateDirectory(const char16_t* path);
bool OsRemoveDirectory(const char16_t* path);
// Deleting or moving a file fails with EBUSY (a sharing violation) while an
// open of it by the file layer does not share deletion.
bool OsDeleteFile(const char16_t* path);
bool OsFileDeletePath(const char16_t* path);
bool OsMoveFile(const char16_t* from, const char16_t* to);
uint32_t OsGetFileAttributes(const char16_t* path);
// Only the read-only bit has a meaning here: it clears or restores the
// owner's write permission.
bool OsSetFileAttributes(const char16_t* path, uint32_t attributes);
// Length written, or the size needed (terminator included) when the buffer
// is too small; 0 on failure.
unsigned OsGetCurrentDirectory(unsigned chars, char16_t* dst);
bool OsSetCurrentDirectory(const char16_t* dir);
// The absolute form of path without touching the file system; *filePart (if
// given) points at the last component in dst. Result as for
// OsGetCurrentDirectory.
unsigned OsGetFullPathName(const char16_t* path, unsigned chars, char16_t* dst,
                           char16_t** filePart);
// The running executable's path; length written, 0 on failure.
unsigned OsGetModuleFileName(char16_t* dst, unsigned chars);
// The temporary folder with a trailing '/'; length written.
unsigned OsGetTempPath(unsigned chars, char16_t* dst);
// The user's documents folder, created when missing; length, or 0 and an
// empty string on failure. chars must be at least MAX_PATH.
unsigned OsGetPersonalFolder(char16_t* dst, unsigned chars);
// Finding files. The pattern is a folder path and a name pattern in which
// '*' matches any run of characters and '?' any one character; "*.*"
// matches every name, dotted or not. Names compare case-sensitively, as the
// file system does. Entries come in the folder's own order and include "."
// and "..". A symbolic link is reported with the attributes of its target
// plus FILE_ATTRIBUTE_REPARSE_POINT (a dangling one as a plain entry).
struct OsFindData {
    uint32_t attributes;     // FILE_ATTRIBUTE_*
    uint64_t size;           // bytes; 0 for a folder
    uint64_t lastWriteTime;  // file time
    char16_t name[MAX_PATH];
};
struct OsFindHandle;
// Null when nothing matches, with errno ENOENT when the folder is missing or
// holds no match, or the system's reason.
OsFindHandle* OsFindFirstFile(const char16_t* pattern, OsFindData* data);
// False at the end of the folder (errno ENOENT).
bool OsFindNextFile(OsFindHandle* find, OsFindData* data);
void OsFindClose(OsFindHandle* find);
// The program's own command line as one text, built once from the
// arguments it was started with: each argument that holds a space or a tab
// is put in double quotes, and the arguments are joined by spaces. At most
// OS_COMMAND_LINE_CHARS characters with the terminator; arguments beyond
// that are left out.
inline constexpr unsigned OS_COMMAND_LINE_CHARS = 32768;
const char16_t* OsGetCommandLine();
// The process's own argument strings, handed over by main: other users of
// the machine can read them while the program runs, so a secret found
// there is masked in place.
void OsSetProcessArgs(int argc, char** argv);
// Overwrite every occurrence of text with '*' in the command line that
// OsGetCommandLine returns and in the process's argument strings, so a
// secret typed there lingers in neither (the owner keeps the copy taken).
void OsHideCommandLineText(const char16_t* text);
// The system's text for an error number, line breaks turned to spaces.
unsigned OsFormatErrorText(int error, char16_t* dst, unsigned chars);
// Free bytes available to the caller on the volume that holds path.
uint64_t OsGetDiskFreeSpace(const char16_t* path);

// Files below a folder, reached without following a symbolic link at any
// step below it, so names that come from the user or from the disk never
// lead out of the folder. relative is a path of names separated by '\\' or
// '/', none empty, "." or ".."; the folder itself is taken as it stands.
// Each reports failure as false with the reason in errno (ELOOP for a link,
// EINVAL for a relative path of the wrong shape).
//
// Reads at most maxBytes of the file into *out.
bool OsReadFileBelow(const char16_t* folder, const char16_t* relative, size_t maxBytes,
                     std::vector<char>* out);
// Creates the missing folders of the relative path (the folder itself must
// exist), then makes data the file's whole content; with replace false an
// existing file is left alone and the write fails (EEXIST).
bool OsWriteFileBelow(const char16_t* folder, const char16_t* relative, const void* data,
                      size_t bytes, bool replace);
bool OsDeleteFileBelow(const char16_t* folder, const char16_t* relative);
