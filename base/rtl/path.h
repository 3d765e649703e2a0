// Path composition: the everyday path edits, built on splitting a path into
// drive, directory, name and extension and making it again (the platform's
// PathSplit and PathMake), so they accept '\' and '/' alike and write '/'.
//
// Every routine writes a whole new path into dst and cuts it, always
// terminated, when it does not fit in dstChars. dst may be the same buffer
// as the source path: the parts are taken into local buffers first. An
// extension argument must not be dst, because it is read while dst is
// written.
#pragma once

// dir and name joined with one '/' between them; a leading separator of
// name is dropped, so name never escapes to the root.
void PathCombine(char16_t* dst, const char16_t* dir, const char16_t* name, unsigned dstChars);
// src with ext added when src has no extension of its own.
void PathSetDefaultExt(char16_t* dst, const char16_t* src, const char16_t* ext, unsigned dstChars);
// src with its extension replaced by ext ('.' optional; empty removes it).
void PathSetExt(char16_t* dst, const char16_t* src, const char16_t* ext, unsigned dstChars);
void PathRemoveExt(char16_t* dst, const char16_t* src, unsigned dstChars);
// The directory of src with its trailing '/', empty when src has none.
void PathGetDir(char16_t* dst, const char16_t* src, unsigned dstChars);
// Name and extension of src.
void PathGetFilename(char16_t* dst, const char16_t* src, unsigned dstChars);
// The folder of the executable, ending in '/'.
void PathGetProgramDir(char16_t* dst, unsigned dstChars);
