// Model file expansion: the stored form a download delivers (stream 0) to
// the expanded form the loader reads (stream 2), the auxiliary container
// (stream 11) and, for models with an interface impostor, streams 1 and 12.
//
// ModelBloatFile (model.h) is the entry point. The stored form is decoded in
// place through bounded cursors; a chunk that does not decode is logged,
// written empty and makes the result 0, and the other chunks still expand.
// The skeleton is combined with the skeletons of the animation files that
// the model lists (stored chunk 3005), whose expanded forms must be in the
// archive already; a file already in the combination is skipped, so lists
// that name one another end.
//
// Two expansions of one file id never overlap: a call waits while another
// thread expands the same id.
#pragma once

#include <cstdint>

#include "base/rtl/file.h"
#include "base/rtl/handle.h"

using HRiff = HHandle;

enum : unsigned {
    MDLEXP_GEOSET_MAX_TRIS = 65535,   // a reduced index list stays below this
    MDLEXP_MAX_GEOSETS = 254,
    MDLEXP_MAX_COMBINED = 255,        // files in a combination list, the model included
    MDLEXP_MAX_MERGED_SEQUENCES = 65535,
};

// The sequence id of a sound effect that belongs to no sequence.
inline constexpr uint32_t MDLEXP_SOUND_NO_SEQUENCE = 0xd3bdf2c9;

// One signed delta VLE word at *cursor (before end) added to or taken from
// previous; 1 with the cursor advanced, else 0 (logged).
int ExpandSignedDeltaVLEToWord(const uint8_t** cursor, const uint8_t* end, uint16_t* out,
                               uint16_t previous);
// count unsigned delta-delta VLE integers (a key time list, never
// decreasing) into (*out)[0..count); both cursors advance. 1, else 0
// (logged). *out must have room for count values.
int ExpandUnsignedDeltaDeltaVLEToDword(uint32_t** out, const uint8_t** cursor, const uint8_t* end,
                                       unsigned count);

// Opens the stored form of an animation file named in a model's animation
// file list: an archive pseudo path, or a name relative to the folder of an
// absolute disk modelPath. On success (1) the caller closes *file after
// unlocking *data from it and closing *riff.
int MdlBloat(const char16_t* name, const char16_t* modelPath, HFile* file, HRiff* riff,
             const void** data);

// The checksum the failure report gives of a stored chunk.
uint32_t MdlExpandChecksum(const void* data, unsigned bytes);

namespace mdlexp {
// One expansion of a file id at a time: take fails while another holds the
// id; release lets a waiting ModelBloatFile of it go on.
bool BusyTryTake(uint32_t fileId);
void BusyRelease(uint32_t fileId);
// Expands fileId's stored form with the id already held.
int BloatHeld(uint32_t fileId, uint32_t bytes, const void* data, void** slot);
}  // namespace mdlexp
