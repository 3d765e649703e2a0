// Posing a model instance (mdlpose.cpp): the bone walk that leaves one
// world matrix per bone in the renderer model and places the lights and
// attachment points that ride on bones, the texture-coordinate
// animations, and the appearance tracks (submodel colours, material
// constants, visibility) with the caller's hide requests.
//
// Every value read here was checked when its file was loaded or first
// built (mdlfile.h, mdlbuild.cpp); where the two files of a model could
// still disagree (an animation file with another bone count, a track
// number past a list, an object of a kind the runtime does not know) the
// pose keeps inside the instance's own arrays and logs instead.
#pragma once

#include <cstdint>

#include "base/rtl/math.h"

class ModelInstance;
class ModelSkeletonFile;
struct ModelSequence;

// Render state bits of the hide requests.
enum : uint32_t {
    MODEL_RENDER_STATE_CLOUDS_HIDDEN = 0x40,
    MODEL_RENDER_STATE_GEOSETS_HIDDEN = 0x80,
};

// Bone flags read by the walk.
enum : uint32_t {
    MODEL_BONE_POP_MASK = 0xFF,
    MODEL_BONE_ATTACH_SHIFT = 8,
    MODEL_BONE_ATTACH_MASK = 0x1F,
    MODEL_BONE_NO_MATRIX = 0x10000000,
    MODEL_BONE_FACING = 0x40000000,
    MODEL_BONE_UPRIGHT = 0x80000000,
};

// Texture animation flags.
enum : uint32_t {
    MODEL_TEX_ANIM_MODEL_CLOCK = 0x8000000,
};

// The record a sequence's tracks come from: the skeleton itself, or the
// animation file of its lineage it names.
const ModelSkeletonFile* ModelSeqRecord(const ModelInstance* m, const ModelSequence* seq);

// The cursors of one bone walk: the next attachment point, cloud emitter,
// streak emitter and bone-borne light.
struct ModelPoseCursors {
    unsigned attach = 0, emitter = 0, streak = 0, light = 0;
};

// The bone walk with the blend slot's pose weighted w (0: the current slot
// alone); then the texture animations. The world transform holds the
// instance's world matrix and is back there afterwards.
void ModelPoseBones(ModelInstance* m, float w);
// The next n attachment points (those of the bone being walked): their
// world positions, keys and directions, their linked children's
// placements, and the directions of the streak emitters that hang on
// them.
void ModelPlaceAttachPoints(ModelInstance* m, unsigned n, ModelPoseCursors* cursors);
// Texture transform i of the renderer model from texture animation i.
void ModelAnimTextures(ModelInstance* m, float w);

// Submodel colours while the instance's colour flags ask for them.
void ModelUpdateColors(ModelInstance* m);
// Animated material constants (instance flag 0x80000000).
void ModelUpdateMaterialConsts(ModelInstance* m);
// The visibility tracks of the current record at the current time.
void ModelUpdateVisibility(ModelInstance* m);
// The detail level (unless render flag 0x2) and the requests to hide the
// clouds (render flag 0x4) or the geosets (render flag 0x10, or an
// instance that shows only its particles).
void ModelUpdateSubmodelSwitches(ModelInstance* m, uint32_t renderFlags);

// The rows of an instance's world matrix for a placement, the rotation
// multiplied by the scale (the map's sight build places models with it).
void ModelBuildWorldRows(const CVector3& position, const CVector3& forward, const CVector3& up, float scale,
                         float rows[3][4]);
