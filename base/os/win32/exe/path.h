// Paths and special folders.
//
// The program's paths are wide text. On this platform a path is a host path:
// it is absolute when it starts with a separator and relative otherwise;
// there are no drive letters and no server prefixes. Both '\' and '/' are
// accepted as separators wherever a path is read, and every path this module
// builds uses '/', so text written by the program's Windows-era code paths
// and data files still finds its files.
//
// A path splits into four parts: drive (always empty here, kept so that
// split and make stay symmetrical), directory (up to and including the last
// separator), name, and extension (from the last '.' of the file name on).
// PathSplit copies the parts as they stand; PathMake joins them, turning
// every separator into '/', adding the separator after the directory and
// the '.' before the extension. Part buffers hold PATH_PART_CHARS
// characters; longer parts are cut, and PathMake cuts what does not fit, as
// every composing routine of the program does. The routines that resolve
// paths (full, relative, found paths) fail instead: a result that does not
// fit gives 0 and an empty buffer, never a cut path that names another file.
//
// A full path is the absolute form with "." and ".." folded by text, the way
// the program always resolved paths; symbolic links are not followed, so a
// path keeps the shape the user gave it.
//
// Special folders: documents ($XDG_DOCUMENTS_DIR or ~/Documents), temporary
// files ($TMPDIR or /tmp), the folder of the executable, and the user data
// folder, which the start-up sets and which otherwise falls back to the
// executable's folder.
#pragma once

#include <cstdint>

#include "base/os/win32/exe/osstr.h"

template <class T>
class CArray;

inline constexpr unsigned PATH_PART_CHARS = 256;

// A found file: 544 bytes, as the program's lists were always sized.
struct PathFindEntry {
    uint32_t kind;           // PATH_KIND_*
    uint32_t reserved;       // not filled
    uint64_t size;           // bytes
    uint64_t lastWriteTime;  // file time
    char16_t path[MAX_PATH];  // the pattern's directory + the found name
};

enum : uint32_t {
    PATH_KIND_FILE = 1,
    PATH_KIND_DIRECTORY = 2,
    PATH_KIND_HIDDEN = 4,
    PATH_KIND_SYSTEM = 8,
};

enum : uint32_t {
    PATH_FIND_FILES = 0x1,
    PATH_FIND_DIRECTORIES = 0x2,
    PATH_FIND_HIDDEN = 0x4,
    PATH_FIND_SYSTEM = 0x8,
    PATH_FIND_RECURSE = 0x10,  // also when the pattern holds "**"
};

enum : uint32_t {
    PATH_CREATE_PARENTS = 0x1,       // create every missing parent too
    PATH_CREATE_REPORT_EXISTS = 0x2,  // an existing directory is not success
    PATH_CREATE_SYSTEM_ERRORS = 0x4,  // return errno values, not the codes below
    PATH_CREATE_FILE_PATH = 0x8,     // the path names a file: use its directory
};

// PathCreateDirectory's results without PATH_CREATE_SYSTEM_ERRORS.
enum : unsigned {
    PATH_CREATE_OK = 0,  // created, or already there
    PATH_CREATE_ERROR = 1,
    PATH_CREATE_ACCESS_DENIED = 2,
    PATH_CREATE_FILE_EXISTS = 3,
    PATH_CREATE_ALREADY_EXISTS = 4,  // only with PATH_CREATE_REPORT_EXISTS
};

enum : uint32_t {
    PATH_REMOVE_PARENTS = 0x1,  // go on with each parent while it is empty
    PATH_REMOVE_FILE_PATH = 0x8,
};

enum : uint32_t {
    PATH_RELATIVE_IS_DIR = 0x2,  // `from` names a directory, not a file in it
};

// Each output may be null; none may be path itself.
void PathSplit(const char16_t* path, char16_t* drive, char16_t* dir, char16_t* fname,
               char16_t* ext);
// Parts may be null or empty; dest must not be one of them. Returns 0.
int PathMake(char16_t* dest, unsigned destChars, const char16_t* drive, const char16_t* dir,
             const char16_t* fname, const char16_t* ext);

// 1 with the full path of src (relative to the current directory), or 0 and
// an empty dst. dst may be src.
int PathFromString(char16_t* dst, const char16_t* src, unsigned dstChars);
// 1 with the full path of `path` taken relative to baseDir, or 0 and an
// empty dst when baseDir is not an existing directory. The current
// directory is never changed, so other threads resolve paths undisturbed.
int GetDir(char16_t* dst, const char16_t* path, unsigned dstChars, const char16_t* baseDir);
// The path of `to` relative to `from` (a file, or a directory with
// PATH_RELATIVE_IS_DIR), such as "../x/y" or "."; 0 and an empty dst when
// the two share no root or the result does not fit. toFlags has no effect.
int PathGetRelative(char16_t* dst, uint32_t fromFlags, const char16_t* from, uint32_t toFlags,
                    const char16_t* to, unsigned dstChars);

bool PathIsRelative(const char16_t* src);
// The name after the last separator (the path itself when it has none).
const char16_t* PathGetFileName(const char16_t* path);
// The last '.' of the file name, else the path's terminator.
const char16_t* PathGetExtension(const char16_t* path);
inline char16_t* PathGetFileName(char16_t* path) {
    return const_cast<char16_t*>(PathGetFileName(static_cast<const char16_t*>(path)));
}
inline char16_t* PathGetExtension(char16_t* path) {
    return const_cast<char16_t*>(PathGetExtension(static_cast<const char16_t*>(path)));
}

unsigned PathCreateDirectory(const char16_t* path, uint32_t flags);
// Removes the directory when it is empty and not a symbolic link.
void PathRemoveDirectory(const char16_t* path, uint32_t flags);
// Appends an entry for each match. Folders reached through symbolic links
// are listed but never searched, so a link loop cannot recurse forever; a
// found path that does not fit in MAX_PATH characters is left out.
void PathFindFiles(CArray<PathFindEntry>* list, const char16_t* pattern, uint32_t flags);

// True when the path exists and is not a directory.
bool OsFileExists(const char16_t* path);

// This platform has one module, the program: every module names it.
void GetModuleName(const void* module, char16_t* dst, unsigned dstChars);
void GetProgramPath(char16_t* dst, unsigned dstChars);
void GetInstancePath(char16_t* dst, unsigned dstChars);
// Length, or 0 and an empty dst.
unsigned GetPersonalDir(char16_t* dst, unsigned dstChars);
// Ends in '/'; "/tmp/" when the system's answer does not fit.
void GetTempDir(char16_t* dst, unsigned dstChars);

void OsSetCurrentDirToProgram();
// Takes effect only while no user data folder is set.
void OsSetUserDataFolder(const char16_t* path);
void OsGetUserDataFolder(unsigned dstChars, char16_t* dst);
// Forgets the user data folder. For tests.
void OsResetUserDataFolder();
