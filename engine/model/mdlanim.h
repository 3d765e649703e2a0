// Sequence slots of model animation: the advance of a slot's time with
// freezing, holding and looping, and the events the advance passes
// (mdlanim.cpp).
//
// A slot's time moves in its sequence's time line [S, E). A looping
// sequence restarts at P = S + L (its loop offset L); a loop offset that
// reaches the sequence's length would make the wrap's modulo zero or
// negative, so such a sequence loops from its start. Times are computed in
// 64 bits and land inside [S, E], so no step overflows the 32-bit time.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

struct ModelBoneTrack;
struct ModelSequence;
class ModelInstance;
class ModelSkeletonFile;
struct ModelSequenceSlot;

enum : uint32_t {
    MODEL_PLAY_AT_END = 0x1,   // start at the end time
    MODEL_PLAY_NO_SEAM = 0x2,  // no cross-fade from the last sequence; with 0x4: no seam cross-fade
    MODEL_PLAY_HOLD = 0x4,     // stop at the end (play once)
    MODEL_PLAY_FROZEN = 0x8,   // time does not move
    MODEL_PLAY_KEEP_TIME = 0x10,  // the current sequence is not restarted (deformers keep their time)
};

// A stretch [a, b) of sequence time whose events fire.
struct ModelSeqInterval {
    int32_t a, b;
};

// Moves *time by dt in the sequence; writes the stretches whose events fire
// (none, one, or two on a wrap, in order) and returns whether the pose
// changed.
bool ModelSeqAdvanceTime(uint32_t playFlags, const ModelSequence& seq, int32_t dt, int32_t* time,
                         ModelSeqInterval fired[2], unsigned* firedCount);

// The events an advance passes: indexes of the skeleton's sound event
// records and of the spawn events of the sequence's animation file, in
// firing order (the sounds of every stretch, then the spawns of every
// stretch). Acting on them is the effects' business.
struct ModelSeqEvents {
    CArray<uint32_t> sounds;
    CArray<uint32_t> spawns;
    const ModelSkeletonFile* spawnFile = nullptr;
};
void ModelSeqCollectEvents(const ModelSkeletonFile* skel, const ModelSequence& seq, bool withSounds,
                           const ModelSeqInterval* fired, unsigned firedCount, ModelSeqEvents* out);

// Advances the slot of the instance and collects what it passes (no sounds
// for an instance made without them).
bool ModelSeqSlotAdvance(ModelInstance* m, ModelSequenceSlot* slot, int32_t dt, ModelSeqEvents* events);

// The ramp factor of the running timed blend: rising over the ramp-in
// time, falling over the ramp-out time before its end, else 1.
float ModelBlendRamp(const ModelInstance* m);
// Advances every slot of the instance (current, blend, deformers; the
// deformers that no longer change leave) and returns the weight of the
// blend slot's pose: a timed blend's or a cross-fade's ramp, or the seam
// cross-fade of a loop longer than 20000 ticks within 10000 of either end.
float ModelSeqUpdate(ModelInstance* m, int32_t dt, ModelSeqEvents* events);

// One bone's local transform multiplied onto the world transform: the
// translation to its pivot plus its translation track at t, its rotation
// track's rows, a billboard's turn to the view, its scale track (tracks
// without keys leave their step out). unpivot adds the walk's move back
// by -pivot, for a bone that places no light or attachment point before
// it.
void ModelPoseBone(const ModelBoneTrack& bone, int32_t t, bool unpivot = false);
// The same from two sequences' records of the bone, the second weighted w:
// translations mixed, rotations blended, scales mixed.
void ModelPoseBoneBlend(const ModelBoneTrack& bone, int32_t t1, const ModelBoneTrack& bone2, int32_t t2, float w,
                        bool unpivot = false);

// The geometry's light animations at sequence time t: each animated light
// starts from its record's colour, intensity, near and far, takes the
// tracks that have keys, and gets its colour and (with a far distance) its
// range.
void ModelAnimateLights(ModelInstance* m, int32_t t);
