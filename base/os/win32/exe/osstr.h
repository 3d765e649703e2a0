// Text at the operating-system boundary.
//
// The program keeps paths and user-visible text as UTF-16; the system takes
// and returns UTF-8 (this platform's "ANSI" code page). Every system call
// that takes or returns text goes through one wrapper here, which converts
// on the way in and out. Unlike the runtime library's unit-by-unit UTF-8
// routines, these conversions pair surrogates and decode four-byte
// sequences, so every file name the system can hold survives the trip.
//
// Wrappers report failure as the system does (false, 0 or -1) and leave the
// reason in errno; ExeMapWin32Error turns it into a platform file error code.
#pragma once

#include <cstdint>

inline constexpr unsigned MAX_PATH = 260;

// Convert the whole source, terminator included. When dest is too small the
// text is cut at a character boundary and terminated. Return the characters
// (bytes for OsStrToAnsi) written without the terminator; destChars 0 writes
// nothing and returns 0.
unsigned OsStrToAnsi(char* dest, const char16_t* wideSrc, unsigned destChars);
unsigned OsStrToWide(char16_t* dest, const char* ansiSrc, unsigned destChars);

// A program path as the system takes it: UTF-8 with '/' for every '\\'.
// A path that does not fit in dst is never cut (a cut path names another
// file): dst becomes empty, errno ENAMETOOLONG, and the result false.
// OS_HOST_PATH_BYTES holds any path of MAX_PATH characters.
inline constexpr unsigned OS_HOST_PATH_BYTES = MAX_PATH * 4;
[[nodiscard]] bool OsHostPath(char* dst, const char16_t* path, unsigned dstBytes);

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
// The system's text for an error number, line breaks turned to spaces.
unsigned OsFormatErrorText(int error, char16_t* dst, unsigned chars);
// Free bytes available to the caller on the volume that holds path.
uint64_t OsGetDiskFreeSpace(const char16_t* path);
