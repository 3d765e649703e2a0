/*
 * Builds and edits paths by taking them apart and joining the wanted pieces again. Apart from
 * PathCombine, each function splits its source into a PathParts, then has PathMake write dst from
 * those pieces, with null for a piece to leave out. The pieces are copies, so dst and src may be
 * the same buffer.
 */
#include "base/rtl/path.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/path.h"
#include "base/rtl/str.h"

namespace {

struct PathParts {
    char16_t drive[PATH_PART_CHARS];
    char16_t dir[PATH_PART_CHARS];
    char16_t name[PATH_PART_CHARS];
    char16_t ext[PATH_PART_CHARS];

    explicit PathParts(const char16_t* path) { PathSplit(path, drive, dir, name, ext); }
};

}  // namespace

void PathCombine(char16_t* dst, const char16_t* dir, const char16_t* name, unsigned dstChars) {
    ASSERT(dst);
    ASSERT(dstChars);
    char16_t copy[MAX_PATH];
    // PathMake writes dst while its inputs are still needed, so an input that is also the output
    // is read from a copy.
    if (dst == dir) {
        StrCopy(copy, dir, MAX_PATH);
        dir = copy;
    } else if (dst == name) {
        StrCopy(copy, name, MAX_PATH);
        name = copy;
    }
    PathMake(dst, dstChars, nullptr, dir, name, nullptr);
}

void PathSetDefaultExt(char16_t* dst, const char16_t* src, const char16_t* ext, unsigned dstChars) {
    ASSERT(dst);
    ASSERT(src);
    ASSERT(dstChars);
    // Unlike src, ext is handed to PathMake uncopied, so it must not be the output buffer.
    ASSERT(dst != ext);
    PathParts parts(src);
    // With ext ".dat", "a.txt" keeps its extension and "a" gains ".dat".
    PathMake(dst, dstChars, parts.drive, parts.dir, parts.name, parts.ext[0] ? parts.ext : ext);
}

void PathSetExt(char16_t* dst, const char16_t* src, const char16_t* ext, unsigned dstChars) {
    ASSERT(dst);
    ASSERT(src);
    ASSERT(dstChars);
    ASSERT(dst != ext);
    PathParts parts(src);
    PathMake(dst, dstChars, parts.drive, parts.dir, parts.name, ext);
}

void PathRemoveExt(char16_t* dst, const char16_t* src, unsigned dstChars) {
    ASSERT(dst);
    ASSERT(src);
    ASSERT(dstChars);
    PathParts parts(src);
    PathMake(dst, dstChars, parts.drive, parts.dir, parts.name, nullptr);
}

void PathGetDir(char16_t* dst, const char16_t* src, unsigned dstChars) {
    ASSERT(dst);
    ASSERT(src);
    ASSERT(dstChars);
    PathParts parts(src);
    PathMake(dst, dstChars, parts.drive, parts.dir, nullptr, nullptr);
}

void PathGetFilename(char16_t* dst, const char16_t* src, unsigned dstChars) {
    ASSERT(dst);
    ASSERT(src);
    ASSERT(dstChars);
    PathParts parts(src);
    PathMake(dst, dstChars, nullptr, nullptr, parts.name, parts.ext);
}

void PathGetProgramDir(char16_t* dst, unsigned dstChars) {
    ASSERT(dst);
    ASSERT(dstChars);
    // dst holds the full program path first, so it needs room for more than the directory
    // returned.
    GetProgramPath(dst, dstChars);
    PathParts parts(dst);
    PathMake(dst, dstChars, parts.drive, parts.dir, nullptr, nullptr);
}
