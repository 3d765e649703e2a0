// Manifests: lists of base file ids that the download system fetches as a
// whole (0: what the updater needs before the game starts; 1 and 2: what
// is fetched in the background while playing).
#pragma once

#include <cstdint>

inline constexpr unsigned CONST_MANIFESTS = 3;

// The manifest's base ids and their count.
const uint32_t* ConstManifestGet(unsigned manifest, unsigned* count);
// Replaces a manifest (the ids are copied).
void ConstManifestSet(unsigned manifest, const uint32_t* ids, unsigned count);
// Reads the manifests of a data set: a profile whose section "Manifest"
// has the keys "0", "1" and "2", each a list of base ids ("0=8193,8194").
// A list ends at its first id that is 0 or not a number, and at
// CONST_MANIFEST_MAX_IDS ids. False when the file cannot be read.
inline constexpr unsigned CONST_MANIFEST_MAX_IDS = 65536;
bool ConstManifestLoad(const char16_t* path);

// The file id read beside manifest 2: the program's own file in the data
// archive. The download code knows it as ProgramGetFileId; the file
// servers name a different one when a newer program exists.
uint32_t ConstManifestGetLimit();
uint32_t ProgramGetFileId();
