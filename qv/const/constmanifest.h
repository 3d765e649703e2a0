// Manifests: lists of base file ids that the download system fetches as a
// whole (0: what the updater needs before the game starts; 1 and 2: what
// is fetched in the background while playing).
#pragma once

#include <cstdint>

inline constexpr unsigned CONST_MANIFESTS = 3;

// The manifest's base ids and their count.
const uint32_t* ConstManifestGet(unsigned manifest, unsigned* count);

// The program's own file id in the data archive; the file servers name a
// different one when a newer program exists.
uint32_t ProgramGetFileId();
