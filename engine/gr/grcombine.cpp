// The model transform combiner (see grcombine.h).
//
// Choosing slots. For every world transform t the first pass keeps the
// best key c x 2^24 - g over the groups g that use it (c their transform
// count), so the winner is a group with the fewest transforms and, among
// those, the highest number. A winner with one transform holds t in its
// own slot (a direct placement); every other transform, used by no group or
// only by groups of two to four, gets the next extra slot from R on.
//
// The instruction count is known before writing: every group that is not a
// direct placement costs its transform count plus one word, and the four
// terminators four: R + totalTransformCount - 2 x directPlacements + 4.
#include "engine/gr/grcombine.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/gr/grtransform.h"

// Turns the world matrices set on a model into one matrix per vertex group, and carries the group
// and submodel bounds into world space. Build comes first: it reads the geometry and fixes the
// slot map, the instruction list and the model-space bounds that the other methods index.
// SetTransform then writes matrices through the map and marks the combiner dirty, and Update runs
// the list and refreshes the bounds. GetSubmodelRange gives out the resulting matrices.
// SaveTransforms and RestoreTransforms carry the world matrices across another Build, which zeroes
// the slots.
unsigned g_grBadTransforms;

namespace {

// Serves both as the list terminator and as the "no key yet" mark. It works for both because it
// exceeds the largest key, 4 x 2^24, and cannot pass Update's check against the slot count.
constexpr uint32_t END = 0xFFFFFFFF;
constexpr uint32_t SINGLE_KEY = 1u << 24;  // keys of one-transform groups are at most this
constexpr unsigned BAD_TRANSFORMS_LOGGED = 8;

CArray<uint32_t> s_best;      // Build's best key per world transform

// A geometry's groups: their count, transform counts and index list.
struct Groups {
    unsigned count;
    const CArray<uint32_t>* transformCounts;
    const CArray<uint32_t>* transformIndices;
    unsigned worldCount;
};

// Hides the two geometry kinds behind one view, so the passes below need no branch of their own.
// The geoset is tested first, and without one a dynamic geometry must be present.
Groups GroupsOf(const GrSubmodel& submodel) {
    Groups g;
    if (submodel.m_geoset) {
        g.count = IGrGeosetGetGroupCount(submodel.m_geoset);
        GrGeosetGetGroupTransforms(submodel.m_geoset, &g.transformCounts, &g.transformIndices);
        g.worldCount = GrGeosetGetTransformCount(submodel.m_geoset);
    } else {
        ASSERT(submodel.m_dynamic);
        g.count = submodel.m_dynamic->m_groupCount;
        submodel.m_dynamic->GetGroupTransforms(&g.transformCounts, &g.transformIndices);
        g.worldCount = submodel.m_dynamic->m_transformCount;
    }
    return g;
}

// Calls visit(group number, transform count, first index of the list) for
// every group of the model in order.
template <class Visit>
void ForEachGroup(unsigned submodelCount, const GrSubmodel* submodels, Visit visit) {
    // The group number runs on across submodels, while listPos restarts with each geometry, whose
    // index list is its own. Lists lie back to back without stored offsets, so a group's start is
    // the sum of the counts before it: counts 1, 2, 3 start at 0, 1, 3.
    unsigned group = 0;
    for (unsigned i = 0; i < submodelCount; ++i) {
        const Groups g = GroupsOf(submodels[i]);
        unsigned listPos = 0;
        for (unsigned k = 0; k < g.count; ++k, ++group) {
            const unsigned c = (*g.transformCounts)[k];
            ASSERT_TEXT(listPos + c <= g.transformIndices->Count(),
                        "listPos + transformCount <= transformIndices.Count()");
            visit(group, c, g.transformIndices->Ptr() + listPos);
            listPos += c;
        }
    }
}

// Leaves the squared row lengths in lengths, for the log. A row counts as infinite when its
// squares overflow a float: 1e20 squared is 1e40. NaN passes both tests, since isinf is false for
// it and so is the comparison.
bool IsBad(const GrMatrix& m, float lengths[3]) {
    bool bad = false;
    for (unsigned r = 0; r < 3; ++r) {
        const float* row = m.m[r];
        lengths[r] = row[0] * row[0] + row[1] * row[1] + row[2] * row[2];
        if (std::isinf(lengths[r]) || std::fabs(row[3]) >= 1000000.0f)
            bad = true;
    }
    return bad;
}

}  // namespace

void GrCombiner::Build(unsigned submodelCount, GrSubmodel* submodels) {
    // Group offsets and the widest world transform range.
    unsigned worldCount = 0;
    // The extra last entry holds the total group count, so a submodel's group count is the
    // difference of two neighbours, for the last submodel too.
    m_groupOffset.SetCount(submodelCount + 1);
    m_groupOffset[0] = 0;
    for (unsigned i = 0; i < submodelCount; ++i) {
        const Groups g = GroupsOf(submodels[i]);
        // Submodels share one set of world transforms, so the map needs the widest range and not
        // the sum.
        if (g.worldCount > worldCount)
            worldCount = g.worldCount;
        m_groupOffset[i + 1] = m_groupOffset[i] + g.count;
    }
    const unsigned combinedTransformRange = m_groupOffset[submodelCount];
    ASSERT(combinedTransformRange);

    s_best.SetCount(worldCount);
    m_worldToCombined.SetCount(worldCount);
    for (unsigned t = 0; t < worldCount; ++t)
        s_best[t] = m_worldToCombined[t] = END;

    unsigned totalTransformCount = 0;
    ForEachGroup(submodelCount, submodels, [&](unsigned g, unsigned c, const uint32_t* list) {
        totalTransformCount += c;
        // With groups {0}, {0}, {0, 1, 2, 3}, transform 0 sees the keys 2^24, 2^24 - 1 and 2^26 -
        // 2, and group 1 wins. The transform counts stay apart as long as group numbers are below
        // 2^24.
        const uint32_t key = uint32_t(c) * SINGLE_KEY - g;
        for (unsigned k = 0; k < c; ++k) {
            const uint32_t t = list[k];
            if (key < s_best[t]) {
                s_best[t] = key;
                // Provisional: if the winner has several transforms, the next pass replaces this
                // with an extra slot.
                m_worldToCombined[t] = g;
            }
        }
    });

    unsigned next = combinedTransformRange, directPlacements = 0;
    // Running downwards gives the highest index the lowest extra slot: with four groups and
    // transform 0 placed directly, transforms 3, 2 and 1 get slots 4, 5 and 6.
    for (unsigned t = worldCount; t-- > 0;) {
        if (s_best[t] <= SINGLE_KEY)
            ++directPlacements;  // held in its group's own slot
        else
            m_worldToCombined[t] = next++;  // unused, or used only by averaged groups
    }
    m_combined.SetCount(next);
    std::memset(static_cast<void*>(m_combined.Ptr()), 0, m_combined.Bytes());

    // These two keep the unsigned subtraction below from wrapping. Groups {0}, {0}, {0, 1, 2, 3},
    // {1, 2, 3} give 4 + 9 - 2 x 1 + 4 = 15 words.
    ASSERT(combinedTransformRange >= directPlacements);
    ASSERT(totalTransformCount >= combinedTransformRange);
    const unsigned instructionCount =
        combinedTransformRange + totalTransformCount - 2 * directPlacements + 4;
    m_instructions.SetCount(instructionCount);
    unsigned instruction = 0;
    // Records carry no length; the section they stand in gives it. This order of 4 down to 1 must
    // therefore match the loop in Update.
    for (unsigned c = 4; c >= 1; --c) {
        ForEachGroup(submodelCount, submodels,
                     [&](unsigned g, unsigned transformCount, const uint32_t* list) {
                         ASSERT(transformCount);
                         ASSERT(transformCount <= 4);
                         if (transformCount != c)
                             return;
                         if (c == 1 && m_worldToCombined[list[0]] == g)
                             return;  // a direct placement
                         m_instructions[instruction++] = g;
                         for (unsigned k = 0; k < c; ++k)
                             m_instructions[instruction++] = m_worldToCombined[list[k]];
                     });
        m_instructions[instruction++] = END;
    }
    ASSERT(instruction == instructionCount);

    m_combinedBound.SetCount(combinedTransformRange);
    m_combinedTransformedBound.SetCount(combinedTransformRange);
    std::memset(static_cast<void*>(m_combinedTransformedBound.Ptr()), 0,
                m_combinedTransformedBound.Bytes());
    m_dynasetToBound.Clear();
    for (unsigned i = 0; i < submodelCount; ++i) {
        const unsigned first = m_groupOffset[i];
        const unsigned count = m_groupOffset[i + 1] - first;
        if (submodels[i].m_geoset) {
            const GrGeosetObject* geoset = submodels[i].m_geoset;
            // The geoset writes a bound for each of its groups, in use or not.
            const unsigned all = geoset->m_data->m_groupVertexCounts.Count();
            if (all == count) {
                GrGeosetGetGroupBounds(geoset, &m_combinedBound[first]);
            } else {
                // The geoset's bounds do not match the groups counted here, so they go through a
                // temporary. Writing a larger number in place would run into the next submodel's
                // entries or past the end of the array.
                CArray<GrBound> bounds;
                bounds.SetCount(all);
                GrGeosetGetGroupBounds(geoset, bounds.Ptr());
                std::memcpy(&m_combinedBound[first], bounds.Ptr(), count * sizeof(GrBound));
            }
            const GrBound& b = m_combinedBound[first];
            // Only the first group gets a provisional sphere, still in model space. The others
            // stay zero until Update computes them.
            m_combinedTransformedBound[first] = {
                {b.m_centre.x, b.m_centre.y, b.m_centre.z, b.m_sphereRadius}};
        } else {
            submodels[i].m_dynamic->GetGroupBounds(&m_combinedBound[first]);
            // Update reads through this pointer each time, so the geometry must outlive its use
            // here, until the next Build clears the list.
            m_dynasetToBound.Add({submodels[i].m_dynamic, first});
        }
    }
    m_combinedDirty = 1;
}

// Expects the submodels Build was given, in the same order, because m_groupOffset is indexed by
// position. With neither a changed matrix nor dynamic geometry there is nothing to do, and the
// call asserts. An invalid record ends it early, before any bound is touched.
void GrCombiner::Update(unsigned submodelCount, GrSubmodel* submodels, uint32_t tag) {
    ASSERT(m_combinedDirty || m_dynasetToBound.Count());
    if (m_combinedDirty) {
        m_combinedDirty = 0;
        const unsigned count = m_instructions.Count();
        const unsigned slots = m_combined.Count();
        unsigned pos = 0;
        for (unsigned c = 4; c >= 1; --c) {
            static const float scale[5] = {0, 1, 0.5f, 0.33333334f, 0.25f};
            while (true) {
                // Reached when a terminator is missing and the records run up to the end of the
                // list.
                if (pos >= count) {
                    ReportInvalidInstruction(submodelCount, submodels, pos, tag);
                    return;
                }
                if (m_instructions[pos] == END)
                    break;
                // The whole record, destination included, is checked before any of it is used. The
                // length test comes first so the loop cannot read past the list: at word 6 of 7 a
                // copy needs two words and is refused. A terminator inside a record fails the slot
                // test.
                bool valid = pos + c + 1 <= count;
                for (unsigned k = 0; valid && k <= c; ++k)
                    valid = m_instructions[pos + k] < slots;
                if (!valid) {
                    ReportInvalidInstruction(submodelCount, submodels, pos, tag);
                    return;
                }
                const uint32_t* record = &m_instructions[pos];
                // The sum is built in a local copy and stored at the end. A single-transform
                // record skips the averaging and copies matrix and flags as they are.
                GrMatrix sum = m_combined[record[1]];
                if (c > 1) {
                    for (unsigned k = 2; k <= c; ++k) {
                        const GrMatrix& s = m_combined[record[k]];
                        for (unsigned r = 0; r < 3; ++r)
                            for (unsigned e = 0; e < 4; ++e)
                                sum.m[r][e] += s.m[r][e];
                        sum.flags |= s.flags;
                    }
                    // Translations of 2 and 4 add up to 6 and scale to 3. The flags stay ORed, so
                    // one rotated source sends the group down the full transform path for its
                    // bound.
                    for (unsigned r = 0; r < 3; ++r)
                        for (unsigned e = 0; e < 4; ++e)
                            sum.m[r][e] *= scale[c];
                }
                m_combined[record[0]] = sum;
                pos += c + 1;
            }
            ++pos;  // the section's terminator
        }
    }

    // Done even when no matrix changed, since dynamic geometry can get new bounds by itself. It
    // must precede the sphere loop, which reads these entries.
    for (const DynBound& pair : m_dynasetToBound)
        m_combinedBound[pair.group] = pair.geometry->m_bounds;

    ASSERT(m_combinedTransformedBound.Count());
    ASSERT(m_combinedTransformedBound.Count() == m_combinedBound.Count());
    for (unsigned g = m_combinedBound.Count(); g-- > 0;) {
        const GrMatrix& m = m_combined[g];
        const GrBound& b = m_combinedBound[g];
        CVector3 centre;
        float radius = b.m_sphereRadius;
        if (!(m.flags & (GR_MATRIX_ROTATION | GR_MATRIX_SCALE))) {
            centre = {b.m_centre.x + m.m[0][3], b.m_centre.y + m.m[1][3],
                      b.m_centre.z + m.m[2][3]};
        } else {
            GrMatrixTransformPoint(&centre, m, b.m_centre);
            // The largest scale keeps the sphere big enough under uneven scaling. A sphere at (1,
            // 0, 0) of radius 1, turned and doubled, ends with radius 2.
            radius *= GrMatrixGetMaxScale(m);
        }
        m_combinedTransformedBound[g] = {{centre.x, centre.y, centre.z, radius}};
    }

    for (unsigned i = 0; i < submodelCount; ++i) {
        const unsigned first = m_groupOffset[i];
        const unsigned count = m_groupOffset[i + 1] - first;
        const GrMatrix& m = m_combined[first];
        GrBound& bound = submodels[i].m_bound;
        // A lone group that is merely moved keeps its exact box: centre 1 moved by 5 becomes 6 and
        // the extent is unchanged. Otherwise the bound is built from the group spheres.
        if (count == 1 && !(m.flags & (GR_MATRIX_ROTATION | GR_MATRIX_SCALE))) {
            bound = m_combinedBound[first];
            bound.m_centre = {bound.m_centre.x + m.m[0][3], bound.m_centre.y + m.m[1][3],
                              bound.m_centre.z + m.m[2][3]};
        } else {
            // The cast relies on GrCombinerSphere being exactly four floats; another member would
            // break the stride.
            GrBoundFromSpheres(&bound, count,
                               reinterpret_cast<const float(*)[4]>(&m_combinedTransformedBound[first]));
        }
    }
}

// Logs before rebuilding, because Build overwrites the very words being reported. Build also
// leaves the combiner dirty, so the next Update runs the new list.
void GrCombiner::ReportInvalidInstruction(unsigned submodelCount, GrSubmodel* submodels,
                                          unsigned position, uint32_t tag) {
    const unsigned count = m_instructions.Count();
    LogMsg(2, "GrCombiner: Invalid combine instruction at %u of %u for model 0x%x", position,
           count, tag);
    // The longest line is 26 characters of prefix plus 8 words of 9 each, 98 in all. Logging more
    // words needs a larger buffer.
    char text[128];
    unsigned first = 0, last = count;
    size_t length;
    if (count < 8) {
        length = size_t(std::snprintf(text, sizeof text, "GrCombiner: All instructions: "));
    } else {
        first = position;
        last = position + 8 < count ? position + 8 : count;
        length = size_t(std::snprintf(text, sizeof text, "GrCombiner: Instructions: "));
    }
    for (unsigned i = first; i < last; ++i)
        length += size_t(std::snprintf(text + length, sizeof text - length, "%08x ",
                                       unsigned(m_instructions[i])));
    LogMsg(2, "%s", text);
    Build(submodelCount, submodels);
}

// Needs a Build first, for the map. A direct placement lands in the bone matrix itself, but the
// combiner is still marked dirty, since other groups may copy or average that slot.
void GrCombiner::SetTransform(unsigned index, uint32_t tag) {
    GrMatrix m = GrTransformGetCurrent(GR_TRANSFORM_WORLD);
    ASSERT(!(m.flags & GR_MATRIX_SHEAR));
    float lengths[3];
    if (IsBad(m, lengths)) {
        // The count rises for every bad matrix, logged or not, so it still tells the total after
        // logging stops.
        if (g_grBadTransforms++ < BAD_TRANSFORMS_LOGGED) {
            LogMsg(2, "Bad transform (index %d) set on model 0x%x. (%f, %f, %f)", int(index), tag,
                   double(lengths[0]), double(lengths[1]), double(lengths[2]));
            for (const float* row : m.m)
                LogMsg(2, "(%f, %f, %f, %f)", double(row[0]), double(row[1]), double(row[2]),
                       double(row[3]));
        }
        GrMatrixIdentity(&m);
        m.flags = 0;
    }
    ASSERT(index < m_worldToCombined.Count());
    m_combined[m_worldToCombined[index]] = m;
    m_combinedDirty = 1;
}

// Entries are ordered by world transform index and not by slot, so they stay meaningful after a
// Build has moved the slots.
void GrCombiner::SaveTransforms(CArray<GrMatrix>* scratch) const {
    const unsigned count = m_worldToCombined.Count();
    scratch->SetCount(count);
    for (unsigned t = count; t-- > 0;)
        (*scratch)[t] = m_combined[m_worldToCombined[t]];
}

void GrCombiner::RestoreTransforms(unsigned count, const GrMatrix* saved) {
    // The rebuilt model may use a different number of transforms. Surplus saved matrices are
    // dropped, and indices beyond the saved ones keep what their slots hold.
    const unsigned n = count < m_worldToCombined.Count() ? count : m_worldToCombined.Count();
    for (unsigned t = 0; t < n; ++t)
        m_combined[m_worldToCombined[t]] = saved[t];
    m_combinedDirty = 1;
}

void GrCombiner::GetSubmodelRange(unsigned submodel, unsigned* count,
                                  const GrMatrix** first) const {
    // The returned pointer leads into m_combined, so fetch it again after a Build. The matrices of
    // averaged and copied groups are those of the last Update that ran the list.
    const unsigned offset = m_groupOffset[submodel];
    *count = m_groupOffset[submodel + 1] - offset;
    ASSERT_TEXT(offset + *count <= m_combinedBound.Count(),
                "offset + count <= m_combinedBound.Count()");
    *first = &m_combined[offset];
}
