// Names inside files: how a file that names other files (a model naming its
// textures, sounds and animation files, a map naming its models) turns such
// a name into a path it may open.
//
// The file that holds the name is the container. Its names are outside
// input, so one rule decides for every reader:
//   - a name that is an archive pseudo path (see file.h) is used as it
//     stands, whatever the container;
//   - a container that is itself an archive file names nothing else: its
//     data came from a server, and a disk path there could reach any file
//     of the machine;
//   - a container on disk may name files in its own folder and below it:
//     the name must be relative (no root, no drive), have no ".." part and
//     no empty name; it is joined to the container's folder.
// A refused name is logged (severity 2) with the container's label and
// the reader treats the file as missing.
#pragma once

#include <cstdint>

// The path that name stands for in the file at containerPath, written into
// out (outChars with the terminator); false, out empty and a log line when
// the name is refused or the joined path does not fit.
bool FileResolveName(const char16_t* containerPath, const char16_t* name, char16_t* out,
                     unsigned outChars);
