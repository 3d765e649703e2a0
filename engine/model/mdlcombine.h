// The model combiner: the loaded geometry of several part files (head,
// body, legs, armour) and one skeleton merged into one geometry record that
// draws like the geometry of a single model file.
//
// Every distinct material (with its visibility index) becomes one combo set
// and one geoset; the parts' texture path and material file lists merge by
// first use (case ignored); vertices that parts share along a seam (equal
// seam key pair) take the position and normal of their first occurrence;
// the skeleton keeps only the transforms the geometry or an attachment
// point needs, renumbered, with its hierarchy written again as pops.
//
// Clouds and cloths join the combo set of their material; the clouds'
// emitters join the skeleton's attachment points in one list by bone. The
// parts' visibility tracks list their geosets, clouds and cloths again
// under the combined numbering, and the skeleton keeps only the texture
// animations the combined materials name.
//
// A part that cannot join (a signature that differs from the skeleton's,
// lights, lightning, streaks, a light in a visibility track, or data that
// breaks what the merge relies on) is left out with one log line and its
// output word 0; the others still combine. What breaks only after the merge (more than
// 256 groups in a set, a hierarchy the flag words cannot hold) fails the
// whole combination: the output is cleared and the caller draws its
// placeholder.
//
// Game thread only; keeps nothing between calls.
#pragma once

#include <cstdint>

class ModelGeometryFile;
class ModelSkeletonFile;

inline constexpr unsigned MDL_COMBINE_MAX_TRANSFORM_IDS = 4;
inline constexpr unsigned MDL_COMBINE_MAX_GROUPS = 256;

// out: an empty geometry record (no geosets, cloths or lightning) whose
// m_geometryFlags the caller may have set (0x10: a composite that loads
// only the enabled blit slots). parts: partCount records, any of them
// null. skel: the instance's private skeleton copy (its transforms,
// attachment points, texture animations, deformers and those of its
// lineage are rewritten).
// enabledBlitSlots: six words, non-zero for a slot the instance fills.
// output: null or partCount words, each the part's class flags when it
// joined, else 0. True when the combination holds geometry; false leaves
// out cleared.
bool ModelCombineGeometry(ModelGeometryFile* out, unsigned partCount, ModelGeometryFile* const* parts,
                          ModelSkeletonFile* skel, const uint32_t* enabledBlitSlots, uint32_t* output);
