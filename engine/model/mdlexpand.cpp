// Model file expansion (see mdlexpand.h): the chunk expansion, the geometry
// and geoset decoders, the skeleton decoder with the combination of
// animation files, and the expansion call with its state for type-5 files.
#include "engine/model/mdlexpand.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "base/rtl/array.h"
#include "base/rtl/byteappend.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/path.h"
#include "base/rtl/str.h"
#include "base/services/riff.h"
#include "engine/gr/grfvf.h"
#include "engine/model/mdlcloth.h"
#include "engine/model/mdlformat.h"
#include "engine/model/mdlstate.h"
#include "engine/model/mdlfvf.h"
#include "engine/model/mdlinst.h"
#include "engine/model/model.h"
#include "engine/services/meshreduce/meshreduce.h"

namespace mdlexp {

// ------------------------------------------------------------ output bytes

void PutArray(CArray<uint8_t>* out, const CArray<uint8_t>& in) {
    ByteAppend(out, in.Ptr(), in.Count());
}

// Takes bytes from the reader into out; false (reader failed) past the end.
bool CopyBytes(CByteReader& r, CArray<uint8_t>* out, uint64_t bytes) {
    // The byte count stays 64 bits wide up to this test. Callers multiply 32-bit counts from the
    // data by a record size, so a narrower product could wrap to a small number and pass.
    if (bytes > r.Remaining()) {
        r.Fail();
        return false;
    }
    ByteAppend(out, r.Take(size_t(bytes)), size_t(bytes));
    return true;
}

// ------------------------------------------------------------ VLE codes

bool DecodeTimes(CByteReader& r, unsigned count, CArray<uint8_t>* out) {
    // This test also bounds the vector below: a count larger than the bytes left is refused before
    // any memory is taken for it.
    if (count > r.Remaining()) {  // every value takes a byte at least
        r.Fail();
        return false;
    }
    std::vector<uint32_t> times(count);
    // Take(0) gives the read position without moving it. The VLE decoder works on this plain
    // pointer pair and knows nothing of the reader.
    const uint8_t* cursor = r.Take(0);
    const uint8_t* end = cursor + r.Remaining();
    // The decoder advances the pointer it is given, so it gets a copy, and times keeps its own
    // start for the output loop.
    uint32_t* dest = times.data();
    if (!ExpandUnsignedDeltaDeltaVLEToDword(&dest, &cursor, end, count)) {
        r.Fail();
        return false;
    }
    // Only the local cursor has moved so far; the reader now catches up by the distance between
    // the two.
    r.Skip(size_t(cursor - r.Take(0)));
    for (uint32_t t : times)
        ByteAppendLe32(out, t);
    return true;
}

// ------------------------------------------------------------ rotations

// The unit quaternion (x, y, z, w) of three angle words; computed in double.
void AnglesToQuaternion(const uint16_t words[3], double q[4]) {
    constexpr double kPi = 3.14159265358979323846;
    double c[3], s[3];
    for (int i = 0; i < 3; ++i) {
        // Words 0 to 65535 span -pi to +pi with both ends included. Word 0 gives -pi, 65535 gives
        // +pi and 32767 gives about -0.00005, so no word stands for exactly zero.
        const double a = words[i] * (2.0 * kPi / 65535.0) - kPi;
        c[i] = std::cos(a);
        s[i] = std::sin(a);
    }
    // The three matrices are written for row vectors and multiplied as rx * ry * rz, so the turn
    // about x applies first and the one about z last. Changing the order of the products or
    // transposing one matrix changes every decoded key.
    const double rx[3][3] = {{1, 0, 0}, {0, c[0], s[0]}, {0, -s[0], c[0]}};
    const double ry[3][3] = {{c[1], 0, -s[1]}, {0, 1, 0}, {s[1], 0, c[1]}};
    const double rz[3][3] = {{c[2], s[2], 0}, {-s[2], c[2], 0}, {0, 0, 1}};
    double t[3][3], r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            t[i][j] = rx[i][0] * ry[0][j] + rx[i][1] * ry[1][j] + rx[i][2] * ry[2][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = t[i][0] * rz[0][j] + t[i][1] * rz[1][j] + t[i][2] * rz[2][j];
    double& x = q[0];
    double& y = q[1];
    double& z = q[2];
    double& w = q[3];
    const double trace = r[0][0] + r[1][1] + r[2][2];
    // The four cases each take the root for a component that is large, so that the division by e
    // stays accurate. For the identity the trace is 3, e is 2 and k is 0.25, which gives w = 1 and
    // x = y = z = 0.
    if (trace > 0) {
        const double e = std::sqrt(trace + 1), k = 0.5 / e;
        w = e / 2;
        x = (r[1][2] - r[2][1]) * k;
        y = (r[2][0] - r[0][2]) * k;
        z = (r[0][1] - r[1][0]) * k;
    } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
        // With the trace at or below zero the largest diagonal element picks the component. A half
        // turn about x has the diagonal 1, -1, -1: e = sqrt(1 + 1 + 1 + 1) = 2 and x = 1. The test
        // of e keeps a zero root from being divided by.
        const double e = std::sqrt(r[0][0] - r[1][1] - r[2][2] + 1), k = e != 0 ? 0.5 / e : 0;
        x = e / 2;
        w = (r[1][2] - r[2][1]) * k;
        y = (r[0][1] + r[1][0]) * k;
        z = (r[0][2] + r[2][0]) * k;
    } else if (r[1][1] > r[2][2]) {
        const double e = std::sqrt(r[1][1] - r[0][0] - r[2][2] + 1), k = e != 0 ? 0.5 / e : 0;
        y = e / 2;
        w = (r[2][0] - r[0][2]) * k;
        x = (r[0][1] + r[1][0]) * k;
        z = (r[1][2] + r[2][1]) * k;
    } else {
        const double e = std::sqrt(r[2][2] - r[0][0] - r[1][1] + 1), k = e != 0 ? 0.5 / e : 0;
        z = e / 2;
        w = (r[0][1] - r[1][0]) * k;
        x = (r[0][2] + r[2][0]) * k;
        y = (r[1][2] + r[2][1]) * k;
    }
}

// R rotation keys of a bone track: three angle words a key, each against
// the same angle of the previous key; continuous in sign.
bool DecodeRotations(CByteReader& r, unsigned count, CArray<uint8_t>* out) {
    // Each of the three angles of a key takes at least one byte, so fewer bytes than this cannot
    // hold the keys.
    if (uint64_t(count) * 3 > r.Remaining()) {
        r.Fail();
        return false;
    }
    const uint8_t* cursor = r.Take(0);
    const uint8_t* end = cursor + r.Remaining();
    // The first key is coded against word 0, so these must start at zero. They are the running
    // state of the whole track, and one key cannot be decoded without all keys before it.
    uint16_t angles[3] = {0, 0, 0};
    float previous[4] = {0, 0, 0, 0};
    for (unsigned k = 0; k < count; ++k) {
        // The old angle goes in by value and the new one comes back into the same element, which
        // leaves it ready as the base of the next key.
        for (int i = 0; i < 3; ++i)
            if (!ExpandSignedDeltaVLEToWord(&cursor, end, &angles[i], angles[i])) {
                r.Fail();
                return false;
            }
        double q[4];
        AnglesToQuaternion(angles, q);
        float f[4] = {float(q[0]), float(q[1]), float(q[2]), float(q[3])};
        // q and -q are the same rotation. The first key is given w >= 0; each later key takes the
        // sign with a non-negative dot product against the key before, so blending two neighbours
        // does not go the long way round. After (0, 0, 0, 1), a decoded (0, 0, 0, -1) has the dot
        // product -1 and is flipped.
        const bool negate = k == 0 ? f[3] < 0
                                   : f[0] * previous[0] + f[1] * previous[1] + f[2] * previous[2] +
                                             f[3] * previous[3] < 0;
        for (int i = 0; i < 4; ++i) {
            if (negate)
                f[i] = -f[i];
            // The value kept is the one after the flip. Comparing the next key with the unflipped
            // value would break the chain of signs.
            previous[i] = f[i];
            ByteAppendF32(out, f[i]);
        }
    }
    r.Skip(size_t(cursor - r.Take(0)));
    return true;
}

// ------------------------------------------------------------ geosets

struct GeosetLimits {
    bool groupsAlways;  // geometry flag 0x1
    // Cost limits of the first and second reduced index list; zero means that the level is not
    // built.
    float error1, error2;
};

// Decodes a packed direction (two u16) in single precision.
void UnpackDirection(uint16_t u0, uint16_t u1, float* out) {
    const float x = float(u0) * (2.0f / 65535.0f) - 1.0f;
    // The second word holds y in its low 15 bits and the sign of z in its top bit, hence the
    // divisor 32767 here against 65535 for x.
    const float y = float(u1 & 0x7fff) * (2.0f / 32767.0f) - 1.0f;
    // x and y are free to leave the unit circle: two words at their maximum give 1 + 1 = 2. The
    // clamp turns that into z = 0 instead of the root of a negative number.
    const float s = std::min(x * x + y * y, 1.0f);
    float z = std::sqrt(1.0f - s);
    if (u1 & 0x8000)
        z = -z;
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// Expands four stored bytes a vertex to three floats. The vector grows after the bytes were found
// to be there, so a false count cannot ask for the memory.
bool DecodeDirections(CByteReader& r, unsigned count, std::vector<float>* out) {
    const uint8_t* p = r.Take(size_t(count) * 4);
    if (!p)
        return false;
    out->resize(size_t(count) * 3);
    for (unsigned i = 0; i < count; ++i)
        UnpackDirection(ByteLoadLe16(p + 4 * i), ByteLoadLe16(p + 4 * i + 2), out->data() + 3 * i);
    return true;
}

// Decodes one geoset in four stages: read and check the stored parts, interleave them into a
// vertex buffer, reduce the index list to up to two coarser levels, and write the record. Nothing
// reaches out before the last check has passed.
bool DecodeGeoset(CByteReader& r, const GeosetLimits& limits, CArray<uint8_t>* out) {
    // Word 0 holds flags, word 1 a value whose low 16 bits are passed on, word 2 the index count,
    // word 3 the vertex count, word 4 the texture coordinate sets, word 5 the groups, word 6 the
    // transform indices and word 7 the seams.
    uint32_t g[8];
    for (uint32_t& w : g)
        w = r.U32();
    // Whole triangles only: the reduction builds its adjacency over them.
    if (r.Error() || !g[2] || g[2] % 3 || !g[3] || g[3] > 65536 || g[4] > GR_FVF_TEXCOORD_SETS)
        return false;
    // The vertex count may reach 65536 and no further, since the indices are 16 bits wide and
    // 65535 is the last vertex they can name.
    const unsigned indexCount = g[2], vertexCount = g[3], sets = g[4];
    const uint8_t* indexBytes = r.Take(size_t(indexCount) * 2);
    const uint8_t* positionBytes = r.Take(size_t(vertexCount) * 12);
    if (!indexBytes || !positionBytes)
        return false;
    // Every index is checked here once. The stored bytes go to the output unchanged later on, and
    // the mesh reduction works from this decoded copy.
    std::vector<uint16_t> indices(indexCount);
    for (unsigned i = 0; i < indexCount; ++i) {
        indices[i] = ByteLoadLe16(indexBytes + 2 * i);
        if (indices[i] >= vertexCount)
            return false;
    }
    std::vector<float> positions(size_t(vertexCount) * 3);
    for (size_t i = 0; i < positions.size(); ++i) {
        // The floats are assembled from bytes and copied by bits, because the stored data has no
        // promised alignment.
        const uint32_t bits = ByteLoadLe32(positionBytes + 4 * i);
        std::memcpy(&positions[i], &bits, 4);
    }
    std::vector<float> normals, tangents, bitangents;
    // Normals are required, while tangents and bitangents follow only if their flag is set. The
    // three blocks lie in this order, so a flag that disagrees with the data shifts everything
    // read after it.
    if (!DecodeDirections(r, vertexCount, &normals))
        return false;
    if ((g[0] & 0x8) && !DecodeDirections(r, vertexCount, &tangents))
        return false;
    if ((g[0] & 0x10) && !DecodeDirections(r, vertexCount, &bitangents))
        return false;
    // The U count comes before the V count. Declarators in one declaration are evaluated from left
    // to right, so this line does read them in that order.
    const unsigned runsU = r.U16(), runsV = r.U16();
    const uint8_t* runs = r.Take((size_t(runsU) + runsV) * 4);
    // One sum covers the five blocks that follow, so the Take calls below need no tests of their
    // own. With 1 set, 100 vertices, 2 groups, 3 transform indices and 4 seams it is 400 + 6 + 3 +
    // 48 = 457 bytes.
    const uint64_t tail = uint64_t(sets) * vertexCount * 4 + uint64_t(g[5]) * 3 + g[6] + uint64_t(g[7]) * 12;
    if (!runs || tail > r.Remaining())
        return false;
    const uint8_t* fractions = r.Take(size_t(sets) * vertexCount * 4);
    const uint8_t* groupCounts = r.Take(size_t(g[5]) * 2);
    const uint8_t* groupTransforms = r.Take(g[5]);
    const uint8_t* transformIndices = r.Take(g[6]);
    const uint8_t* seams = r.Take(size_t(g[7]) * 12);

    // The vertex groups must cover the vertices, the seams name vertices.
    std::vector<uint32_t> groupRuns(g[5]);
    // Summed in 64 bits, so that a long list of groups cannot wrap round to the vertex count.
    uint64_t covered = 0;
    for (unsigned i = 0; i < g[5]; ++i)
        covered += groupRuns[i] = ByteLoadLe16(groupCounts + 2 * i);
    // A geoset without groups skips this test; otherwise the run lengths must add up to the vertex
    // count exactly, as they assign each vertex to its group.
    if (g[5] && covered != vertexCount)
        return false;
    // The low 16 bits of a seam record's first word are a vertex index. The same bits are taken
    // again for the locked vertices of the reduction, which relies on this check.
    for (unsigned i = 0; i < g[7]; ++i)
        if ((ByteLoadLe32(seams + 12 * i) & 0xffff) >= vertexCount)
            return false;

    uint32_t fvfFlags = MODEL_FVF_NORMALS;
    if (g[0] & 0x8)
        fvfFlags |= MODEL_FVF_TANGENTS;
    if (g[0] & 0x10)
        fvfFlags |= MODEL_FVF_BITANGENTS;
    if (limits.groupsAlways)
        fvfFlags |= MODEL_FVF_GROUPS;
    uint32_t stride = 0;
    // ModelFvfMake settles the final model flags and the stride from the wanted streams, the set
    // count and the group count; the flags it returns are the ones written to the output.
    const uint32_t modelFlags = ModelFvfMake(fvfFlags, sets, g[5], &stride);
    const uint32_t grFvf = MdlVertexFlagsToGraphics(modelFlags);
    // The vertex buffer is sized by stride but filled according to the graphics format, so both
    // descriptions have to agree on the size of a vertex.
    if (stride != GrFvfGetVertexSize(grFvf))
        return false;

    // Texture coordinates: fractions over the integer parts of the runs.
    const uint8_t* lengthsU = runs;
    // The run block holds four arrays of u16: U lengths, V lengths, U parts, V parts. With 2 runs
    // in U and 1 in V they start at bytes 0, 4, 6 and 10, and the block ends at 12, four bytes a
    // run.
    const uint8_t* lengthsV = runs + 2 * runsU;
    const uint8_t* partsU = runs + 2 * (runsU + runsV);
    const uint8_t* partsV = partsU + 2 * runsU;
    std::vector<float> coords(size_t(sets) * vertexCount * 2);
    // This factor is 1/65535 to within one part in 2^32, so the fraction 65535 comes out as 1.0 in
    // single precision and 32768 as about 0.500008.
    constexpr float kFraction = 65537.0f / 4294967296.0f;
    // U and V have runs of their own and change at different places. Neither counter restarts
    // between texture coordinate sets, so one run may continue from the end of a set into the
    // next.
    unsigned runU = 0, runV = 0, countU = 0, countV = 0;
    for (size_t i = 0; i < size_t(sets) * vertexCount; ++i) {
        if (runU >= runsU || runV >= runsV)
            return false;  // the runs end before the coordinates
        ++countU;
        ++countV;
        // The integer part is signed. A part of 0xffff with the fraction 32768 gives -1 +
        // 0.500008, about -0.5.
        coords[2 * i] = float(ByteLoadLe16(fractions + 4 * i)) * kFraction +
                        float(int16_t(ByteLoadLe16(partsU + 2 * runU)));
        coords[2 * i + 1] = float(ByteLoadLe16(fractions + 4 * i + 2)) * kFraction +
                            float(int16_t(ByteLoadLe16(partsV + 2 * runV)));
        // The count was raised before this test, so a run of length 3 serves three coordinates and
        // the fourth uses the next run. A stored length of 0 never matches, and that run then
        // lasts for all the coordinates left.
        if (countU == ByteLoadLe16(lengthsU + 2 * runU)) {
            ++runU;
            countU = 0;
        }
        if (countV == ByteLoadLe16(lengthsV + 2 * runV)) {
            ++runV;
            countV = 0;
        }
    }

    std::vector<uint8_t> vertices(size_t(stride) * vertexCount);
    ModelFvfStreams streams;
    streams.positions = positions.data();
    streams.normals = normals.data();
    // A null stream tells the interleaver that the component is absent; the vectors are empty
    // exactly when the matching flag was clear.
    streams.tangents = tangents.empty() ? nullptr : tangents.data();
    streams.bitangents = bitangents.empty() ? nullptr : bitangents.data();
    // The coordinates of a set lie together, vertexCount pairs at a time. The set count was held
    // to GR_FVF_TEXCOORD_SETS at the top, which keeps i inside the texCoords array.
    for (unsigned i = 0; i < sets; ++i)
        streams.texCoords[i] = coords.data() + size_t(i) * vertexCount * 2;
    streams.groupRuns = groupRuns.data();
    streams.groupRunCount = g[5];
    ModelFvfInterleave(vertices.data(), grFvf, stride, vertexCount, streams);

    // Reduced levels over the full list; seam vertices stay.
    const float error1 = (g[0] & 0x2) ? 0.0f : limits.error1;
    // Flag 0x2 switches off the first level and 0x4 the second by making its limit zero, the value
    // which the code below reads as no level.
    const float error2 = (g[0] & 0x4) ? 0.0f : limits.error2;
    CArray<uint16_t> level1, level2;
    // Both counts start as the full list, so a geoset without reduction is written with three
    // equal counts and one list.
    unsigned count1 = indexCount, count2 = indexCount;
    if (error1 != 0 || error2 != 0) {
        MeshAdjacency adjacency;
        MeshBuildAdjacency(stride, vertexCount, vertices.data(), indexCount, indices.data(), 0.1f,
                           &adjacency);
        // Seam vertices are handed to the reducer as locked. Cutting the word to 16 bits loses
        // nothing that matters, as those bits were checked against the vertex count above.
        std::vector<uint16_t> locked(g[7]);
        for (unsigned i = 0; i < g[7]; ++i)
            locked[i] = uint16_t(ByteLoadLe32(seams + 12 * i));
        MeshReduceInput input{grFvf, vertexCount, vertices.data(), indexCount, indices.data(),
                              unsigned(locked.size()), locked.data(), &adjacency, 100.0f, 100.0f};
        // A level has to save more than a tenth of the indices to be worth storing. From 3000
        // indices a list of 2700 is turned down and one of 2697 is taken.
        const auto accepted = [&](const CArray<uint16_t>& list) {
            return list.Count() < 0.9 * indexCount;
        };
        // Both levels come from one run of the reducer when both are asked for.
        if (error1 != 0 && error2 != 0) {
            // This array hides the function's limits parameter inside the block; the values are
            // the ones left after the geoset's own flags.
            const float limits[2] = {error1, error2};
            CArray<uint16_t> levels[2];
            MeshReduceToCosts(input, 2, limits, levels);
            level1 = std::move(levels[0]);
            level2 = std::move(levels[1]);
        } else if (error1 != 0) {
            MeshReduceToCost(input, error1, &level1);
        } else {
            MeshReduceToCost(input, error2, &level2);
        }
        if (error1 != 0 && accepted(level1))
            count1 = level1.Count();
        // A second level that is absent or turned down falls back to the first, which may itself
        // be the full list. With 3000 indices, a first level of 2800 is refused and a second of
        // 1500 accepted, so the counts end as 3000, 3000 and 1500.
        count2 = count1;
        if (error2 != 0 && accepted(level2))
            count2 = level2.Count();
        if (count1 >= MDLEXP_GEOSET_MAX_TRIS || count2 >= MDLEXP_GEOSET_MAX_TRIS)
            return false;
    }

    // The record opens with 36 bytes: two u16, then eight u32 with the three index counts, the
    // vertex count, the model flags and the counts of groups, transform indices and seams.
    ByteAppendLe16(out, uint16_t(g[1]));
    ByteAppendLe16(out, (g[0] & 0x20) ? 1 : 0);
    ByteAppendLe32(out, indexCount);
    ByteAppendLe32(out, count1);
    ByteAppendLe32(out, count2);
    ByteAppendLe32(out, vertexCount);
    ByteAppendLe32(out, modelFlags);
    ByteAppendLe32(out, g[5]);
    ByteAppendLe32(out, g[6]);
    ByteAppendLe32(out, g[7]);
    ByteAppend(out, indexBytes, size_t(indexCount) * 2);
    // The counts tell a reader which lists are present. A level is written when its count differs
    // from the one before it, and an equal count means that the earlier list serves again.
    if (count1 != indexCount)
        for (uint16_t i : level1)
            ByteAppendLe16(out, i);
    if (count2 != count1)
        for (uint16_t i : level2)
            ByteAppendLe16(out, i);
    ByteAppend(out, vertices.data(), vertices.size());
    // The transforms of the groups and the indices after them widen from a byte to a u32 each. The
    // group run lengths are not written, as they have already gone into the vertex interleaving.
    for (unsigned i = 0; i < g[5]; ++i)
        ByteAppendLe32(out, groupTransforms[i]);
    for (unsigned i = 0; i < g[6]; ++i)
        ByteAppendLe32(out, transformIndices[i]);
    ByteAppend(out, seams, size_t(g[7]) * 12);
    return true;
}

// ------------------------------------------------------------ geometry

enum : unsigned { GEOM_HEAD = 48, GEOM_HEAD_EXPANDED = 84 };

// Copies n records of a section whose records each start with counts.
bool DecodeGeometry(const uint8_t* data, unsigned bytes, CArray<uint8_t>* out, uint32_t* classFlags) {
    *classFlags = 0;
    // A chunk of at most one word counts as no geometry: success, no output and class flags of
    // zero.
    if (bytes <= 4)
        return true;
    CByteReader r(data, bytes);
    const uint8_t* head = r.Take(GEOM_HEAD);
    if (!head)
        return false;
    *classFlags = ByteLoadLe32(head + 36);
    // The class flags were handed out just before this, ahead of the range checks, so a chunk that
    // is refused below still reports them.
    const uint32_t flags = ByteLoadLe32(head + 8);
    const unsigned layered = head[24], binary = head[25], constants = ByteLoadLe16(head + 26);
    const unsigned layers = head[28], textures = head[29], transforms = ByteLoadLe16(head + 30);
    const uint32_t variant = ByteLoadLe32(head + 32);
    if (layered == 255 || binary == 255 || constants > 255 || layers > 127 || transforms > 255 ||
        variant > 7)
        return false;
    // The expanded header leads the chunk; the counts go into it as the
    // sections are read (the array may move, so it is found anew each time).
    ByteAppend(out, head, GEOM_HEAD);
    // The 36 bytes after the copied head start as zero. A section that is absent therefore leaves
    // a count of zero without any further code.
    for (unsigned i = GEOM_HEAD; i < GEOM_HEAD_EXPANDED; ++i)
        ByteAppendU8(out, 0);
    const auto header = [&]() { return out->Ptr(); };

    // The sections lie in the data in the order of the tests from here on, which is not the order
    // of the flag bits. Nothing marks where a section starts, so moving a test makes every later
    // one read the wrong bytes.
    if (flags & 0x2) {
        const uint32_t n = r.U32();
        if (r.Error() || n > 4 || !CopyBytes(r, out, uint64_t(n) * 28))
            return false;
        header()[48] = uint8_t(n);
    }
    if (flags & 0x40) {
        const uint32_t n = r.U32();
        if (r.Error() || n > 0xffff)
            return false;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t w[6];
            for (uint32_t& x : w)
                x = r.U32();
            if (r.Error())
                return false;
            for (uint32_t x : w)
                ByteAppendLe32(out, x);
            // The size depends on four counts of the record's own head. With w[2] = 2 and the last
            // three at 1, 0 and 3 it is 14 + 32 = 46 bytes; the sum runs in 64 bits so that large
            // counts cannot wrap.
            if (!CopyBytes(r, out, uint64_t(w[2]) * 7 + (uint64_t(w[3]) + w[4] + w[5]) * 8))
                return false;
        }
        ByteStoreLe16(header() + 80, uint16_t(n));
    }
    // A non-zero variant adds one byte a layer. Two layered entries with three layers take 16 + 27
    // = 43 bytes, or 46 with a variant.
    if (layered && !CopyBytes(r, out, layered * 8u + layers * 9u + (variant ? layers : 0u)))
        return false;
    if (binary) {
        if (!CopyBytes(r, out, binary * 9u + textures * (variant ? 4u : 3u) + constants * 8u))
            return false;
        // Each constant has a name after the fixed records. StrListNextA steps the local cursor
        // over one string while the reader stays where it was, so the copy below takes exactly the
        // bytes stepped over.
        for (unsigned i = 0; i < constants; ++i) {
            const char* cursor = reinterpret_cast<const char*>(r.Take(0));
            const char* start = cursor;
            if (!StrListNextA(&cursor, cursor + r.Remaining()))
                return false;
            CopyBytes(r, out, size_t(cursor - start));
        }
        if (!CopyBytes(r, out, transforms * 8u))
            return false;
    }
    if (flags & 0x20) {
        const uint32_t size = r.U32(), count = r.U32();
        if (r.Error() || !count || size > r.Remaining())
            return false;
        CArray<uint8_t> cloths;
        if (!ModelClothExpand(count, r.Take(size), size, &cloths))
            return false;
        // The size written is that of the expanded cloth data and not the stored size, because the
        // expansion changes it.
        ByteAppendLe32(out, cloths.Count());
        ByteAppendLe32(out, count);
        PutArray(out, cloths);
    }
    if (flags & 0x80) {
        const uint32_t a = r.U32(), b = r.U32(), c = r.U32();
        if (r.Error() || !a || !b || !c ||
            !CopyBytes(r, out, uint64_t(a) * 48 + uint64_t(b) * 24 + uint64_t(c) * 16))
            return false;
        ByteStoreLe16(header() + 82, uint16_t(a));
    }
    if (flags & 0x8) {
        const uint32_t n = r.U32();
        if (r.Error() || n > MDLEXP_MAX_GEOSETS)
            return false;
        // head points into the stored chunk, which does not move when out grows, so it can still
        // be read here. The bytes at 40 and 44 are the bits of the two cost limits.
        const GeosetLimits limits{(flags & 0x1) != 0, std::bit_cast<float>(ByteLoadLe32(head + 40)),
                                  std::bit_cast<float>(ByteLoadLe32(head + 44))};
        for (uint32_t i = 0; i < n; ++i)
            if (!DecodeGeoset(r, limits, out))
                return false;
        ByteStoreLe32(header() + 68, n);
    }
    // The two sections share one layout, except that a record of 0x400 starts with a tag. Six
    // indices and four vertices take 12 + 48 = 60 bytes after the counts.
    for (uint32_t section : {0x10u, 0x400u}) {
        if (!(flags & section))
            continue;
        const uint32_t n = r.U32();
        if (r.Error() || n > 0xffff)
            return false;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t tag = section == 0x400 ? r.U32() : 0;
            const uint32_t i = r.U32(), v = r.U32();
            if (r.Error() || !i || !v)
                return false;
            if (section == 0x400)
                ByteAppendLe32(out, tag);
            ByteAppendLe32(out, i);
            ByteAppendLe32(out, v);
            if (!CopyBytes(r, out, uint64_t(i) * 2 + uint64_t(v) * 12))
                return false;
        }
        ByteStoreLe16(header() + (section == 0x10 ? 76 : 78), uint16_t(n));
    }
    if (flags & 0x200) {
        const uint32_t s = r.U32(), n = r.U32();
        // Both counts are held to what one byte of the expanded header can store, and neither may
        // be zero once the flag is set.
        if (r.Error() || s < 1 || s > 32 || n < 1 || n > 255 || !CopyBytes(r, out, s * 16u + n * 84u))
            return false;
        header()[49] = uint8_t(s);
        header()[50] = uint8_t(n);
    }
    if (flags & 0x100) {
        const uint32_t n = r.U32();
        if (r.Error())
            return false;
        // The count has no upper limit of its own. Each pass reads at least one word, so the loop
        // stops with the first read past the end of the data.
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t k = r.U32();
            if (r.Error())
                return false;
            ByteAppendLe32(out, k);
            if (!CopyBytes(r, out, uint64_t(k) * 8))
                return false;
        }
        ByteStoreLe32(header() + 72, n);
    }
    if (flags & 0x4) {
        const uint32_t size = r.U32(), c = r.U32(), e = r.U32(), k = r.U32();
        if (r.Error() || !c || !e || !CopyBytes(r, out, size))
            return false;
        ByteStoreLe32(header() + 52, size);
        ByteStoreLe32(header() + 56, c);
        ByteStoreLe32(header() + 60, e);
        ByteStoreLe32(header() + 64, k);
    }
    // Every byte must be used up. Data left over means that a flag or a count did not fit the
    // content, and the chunk fails as a whole.
    return !r.Error() && r.Remaining() == 0;
}

// ------------------------------------------------------------ skeleton

enum : unsigned { SKEL_HEAD = 44, SKEL_HEAD_EXPANDED = 88, SEQ_STORED = 22, SEQ_EXPANDED = 23 };

// One sequence in its expanded form. first and end are a half-open range of indices into the time
// list of the skeleton that holds it, and skeleton is the entry of the combination it came from,
// with 0 for the file itself.
struct Sequence {
    uint8_t skeleton;
    uint32_t id;
    uint32_t carried1, carried2, word;
    float value;
    // One byte each, and this is what limits the time list of a merged skeleton to 255 entries.
    uint8_t first, end;
};

// An effect names its sequence by id and by occurrence, which counts from 0 among sequences of the
// same id. BindSounds turns the pair into an index, while the tail is carried along unread.
struct Effect {
    uint32_t order, sequence;
    uint16_t occurrence;
    uint8_t value;
    uint8_t tail[10];  // f32, three u16
};

// The parts of a skeleton that the combination reads and rewrites.
struct Skeleton {
    // The stored head fills the first 44 bytes. The rest starts at zero and takes the section
    // counts as they become known.
    uint8_t header[SKEL_HEAD_EXPANDED] = {};
    // These arrays already hold bytes in output form. They are kept apart because the expanded
    // chunk lists the sections in another order than the stored one.
    CArray<uint8_t> cylinders, attachments, bones, visibility, deformers, effectRecords, textureAnims;
    CArray<uint8_t> colorAnims, cloudScaleAnims, constants[3], spawn;
    // times and timeValues run in parallel: one index names an entry in both.
    std::vector<int32_t> times;
    std::vector<uint8_t> timeValues;
    std::vector<Sequence> sequences;
    std::vector<Effect> effects;
};

// Writes the 23-byte record that WalkExpandedSkeleton reads back from animation files, so the two
// must change together. It has the skeleton byte in front, and word before value where the stored
// form has them the other way round.
void PutSequence(CArray<uint8_t>* out, const Sequence& s) {
    ByteAppendU8(out, s.skeleton);
    ByteAppendLe32(out, s.id);
    ByteAppendLe32(out, s.carried1);
    ByteAppendLe32(out, s.carried2);
    ByteAppendU8(out, s.first);
    ByteAppendU8(out, s.end);
    ByteAppendLe32(out, s.word);
    ByteAppendF32(out, s.value);
}

// A value track section: n tracks of key, k, k times, k values.
bool CopyValueTracks(CByteReader& r, unsigned valueBytes, unsigned maxCount, CArray<uint8_t>* out,
                     uint32_t* count) {
    // The caller's limit is the largest number its header field can hold: 0xffff for a u16, 255
    // for a byte.
    const uint32_t n = *count = r.U32();
    if (r.Error() || n > maxCount)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t key = r.U32(), k = r.U32();
        if (r.Error())
            return false;
        ByteAppendLe32(out, key);
        ByteAppendLe32(out, k);
        // Times and values are copied as one block, since neither changes in the expansion. Three
        // keys with 4-byte values make 3 * 8 = 24 bytes.
        if (!CopyBytes(r, out, uint64_t(k) * (4 + valueBytes)))
            return false;
    }
    return true;
}

// Reads the stored sections in their fixed order, puts the output bytes into s and enters the
// counts in the header past byte 44. Effects, times and sequences stay decoded, because the
// combination may replace the sequences and the effects are bound after that.
bool DecodeSkeletonSections(CByteReader& r, Skeleton* s) {
    uint8_t* h = s->header;
    const uint8_t* head = r.Take(SKEL_HEAD);
    if (!head)
        return false;
    std::memcpy(h, head, SKEL_HEAD);
    const uint32_t flags = ByteLoadLe32(h + 8);
    const uint32_t cylinders = ByteLoadLe32(h + 20);
    if (!CopyBytes(r, &s->cylinders, uint64_t(cylinders) * 16))
        return false;
    if (flags & 0x8) {
        const uint32_t n = r.U32();
        if (r.Error() || !CopyBytes(r, &s->attachments, uint64_t(n) * 24))
            return false;
        ByteStoreLe32(h + 52, n);
    }
    if (flags & 0x10) {
        const uint32_t n = r.U32(), word = r.U32();
        // A bone takes at least its 16-byte record and three u16 counts, 22 bytes, which bounds n
        // before the loop.
        if (r.Error() || uint64_t(n) * 22 > r.Remaining())
            return false;
        ByteStoreLe32(h + 44, n);
        ByteStoreLe32(h + 48, word);
        // Stored records and keys alternate bone by bone, while the expanded form has all the
        // records first and then all the keys. The keys are therefore gathered here and appended
        // at the end.
        CArray<uint8_t> keys;
        for (uint32_t i = 0; i < n; ++i) {
            if (!CopyBytes(r, &s->bones, 16))
                return false;
            const unsigned p = r.U16(), q = r.U16(), c = r.U16();
            if (r.Error())
                return false;
            ByteAppendLe16(&keys, uint16_t(p));
            ByteAppendLe16(&keys, uint16_t(q));
            ByteAppendLe16(&keys, uint16_t(c));
            // The three tracks follow one another, each with its times before its values. An
            // expanded key takes 16 bytes in the first and third track and 20 in the rotation
            // track, the sizes by which WalkExpandedSkeleton skips them.
            if (!DecodeTimes(r, p, &keys) || !CopyBytes(r, &keys, p * 12u) ||
                !DecodeTimes(r, q, &keys) || !DecodeRotations(r, q, &keys) ||
                !DecodeTimes(r, c, &keys) || !CopyBytes(r, &keys, c * 12u))
                return false;
        }
        PutArray(&s->bones, keys);
    }
    if (flags & 0x100) {
        const uint32_t n = r.U32();
        if (r.Error() || n > 0xffff || uint64_t(n) * 5 > r.Remaining())
            return false;
        s->times.resize(n);
        for (int32_t& t : s->times)
            t = r.I32();
        s->timeValues.resize(n);
        r.Read(s->timeValues.data(), n);
    }
    // The sequences have no flag; their count comes from the head, and the table is read for every
    // skeleton.
    const uint32_t sequenceCount = ByteLoadLe32(h + 24);
    if (uint64_t(sequenceCount) * SEQ_STORED > r.Remaining())
        return false;
    s->sequences.resize(sequenceCount);
    for (Sequence& q : s->sequences) {
        // Entry 0 marks a sequence as the file's own. MergeSequences takes just these from a file.
        q.skeleton = 0;
        q.id = r.U32();
        q.carried1 = r.U32();
        q.carried2 = r.U32();
        q.first = r.U8();
        q.end = r.U8();
        q.value = r.F32();
        q.word = r.U32();
    }
    if (flags & 0x4000) {
        const uint32_t n = r.U32();
        if (r.Error() || !n || n > 0xffff)
            return false;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t w[4];
            for (uint32_t& x : w)
                x = r.U32();
            if (r.Error())
                return false;
            for (uint32_t x : w)
                ByteAppendLe32(&s->deformers, x);
            if (!CopyBytes(r, &s->deformers, uint64_t(w[3]) * 4))
                return false;
        }
        ByteStoreLe16(h + 82, uint16_t(n));
    }
    if (flags & 0x200) {
        const uint32_t word = r.U32(), m = r.U32();
        // The low 16 bits count the effects, and bit 16 widens the occurrence from a byte to a
        // u16. The word 0x10005 means five effects of 21 bytes, 105 in all.
        const unsigned e = word & 0xffff;
        const bool wide = word & 0x10000;
        if (r.Error() || uint64_t(e) * (wide ? 21 : 20) > r.Remaining())
            return false;
        s->effects.resize(e);
        for (Effect& x : s->effects) {
            x.order = r.U32();
            x.sequence = r.U32();
            x.occurrence = wide ? r.U16() : r.U8();
            x.value = r.U8();
            r.Read(x.tail, sizeof x.tail);
        }
        if (!CopyBytes(r, &s->effectRecords, uint64_t(m) * 12))
            return false;
        ByteStoreLe32(h + 68, m);
    }
    uint32_t n = 0;
    if (flags & 0x40) {
        if (!CopyValueTracks(r, 4, 0xffff, &s->colorAnims, &n))
            return false;
        ByteStoreLe16(h + 80, uint16_t(n));
    }
    if (flags & 0x20) {
        const uint32_t count = r.U32(), word = r.U32();
        if (r.Error() || uint64_t(count) * 24 > r.Remaining())
            return false;
        ByteStoreLe32(h + 72, count);
        ByteStoreLe32(h + 76, word);
        CArray<uint8_t> keys;
        for (uint32_t i = 0; i < count; ++i) {
            if (!CopyBytes(r, &s->textureAnims, 20))
                return false;
            const unsigned a = r.U16(), b = r.U16();
            if (r.Error())
                return false;
            ByteAppendLe16(&keys, uint16_t(a));
            ByteAppendLe16(&keys, uint16_t(b));
            if (!DecodeTimes(r, a, &keys) || !CopyBytes(r, &keys, a * 12u) ||
                !DecodeTimes(r, b, &keys) || !CopyBytes(r, &keys, b * 12u))
                return false;
        }
        PutArray(&s->textureAnims, keys);
    }
    // The order of this table is the order in the data, with 0x2000 before 0x1000. The slots lead
    // to the header bytes 85, 86 and 87, the last of its 88.
    const struct {
        uint32_t flag;
        unsigned valueBytes;
        unsigned slot;
    } constantLists[] = {{0x800, 4, 0}, {0x2000, 1, 1}, {0x1000, 16, 2}};
    for (const auto& list : constantLists) {
        if (!(flags & list.flag))
            continue;
        if (!CopyValueTracks(r, list.valueBytes, 255, &s->constants[list.slot], &n))
            return false;
        h[85 + list.slot] = uint8_t(n);
    }
    if (flags & 0x8000) {
        const uint32_t count = r.U32();
        if (r.Error() || count > 0xffff || uint64_t(count) * 6 > r.Remaining())
            return false;
        // Stored by columns: all times, then all kinds, then all names, six bytes an entry. The
        // output keeps the times together but pairs each kind with its name, both widened to u32.
        const uint8_t* times = r.Take(size_t(count) * 4);
        const uint8_t* kinds = r.Take(count);
        const uint8_t* names = r.Take(count);
        ByteAppend(&s->spawn, times, size_t(count) * 4);
        for (uint32_t i = 0; i < count; ++i) {
            ByteAppendLe32(&s->spawn, kinds[i]);
            ByteAppendLe32(&s->spawn, names[i]);
        }
        ByteStoreLe16(h + 62, uint16_t(count));
    }
    if (flags & 0x80) {
        const uint32_t count = r.U32();
        if (r.Error())
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t parent = r.U32(), k = r.U32(), initial = r.U32();
            if (r.Error())
                return false;
            ByteAppendLe32(&s->visibility, parent);
            ByteAppendLe32(&s->visibility, k);
            ByteAppendLe32(&s->visibility, initial);
            if (!CopyBytes(r, &s->visibility, uint64_t(k) * 4))
                return false;
        }
        ByteStoreLe32(h + 56, count);
    }
    if (flags & 0x400) {
        if (!CopyValueTracks(r, 4, 255, &s->cloudScaleAnims, &n))
            return false;
        h[84] = uint8_t(n);
    }
    // As with the geometry, a skeleton that leaves bytes unread is refused.
    return !r.Error() && r.Remaining() == 0;
}

// ------------------------------------------------------------ combination

// What the combination reads of an animation file's expanded skeleton.
struct AnimSkeleton {
    // Owned copies, so they stay valid after the animation file has been unlocked and closed.
    std::vector<int32_t> times;
    std::vector<uint8_t> timeValues;
    std::vector<Sequence> sequences;
};

// Entry e has the same place in fileIds and skeletons, and its name is names[e - 1]. The three
// grow and shrink together, or the skeleton byte of a merged sequence would name the wrong file.
struct Combination {
    uint32_t modelSignature, visSignature, boneCount;
    std::vector<uint32_t> fileIds;                 // entry 0 is the model
    std::vector<AnimSkeleton> skeletons;           // entry 0 is the model's
    std::vector<std::u16string> names;             // of entries 1..
};

// Walks an expanded skeleton chunk to its sequence table.
bool WalkExpandedSkeleton(const uint8_t* data, unsigned bytes, AnimSkeleton* out, uint32_t header[3]) {
    CByteReader r(data, bytes);
    const uint8_t* h = r.Take(SKEL_HEAD_EXPANDED);
    if (!h)
        return false;
    // Out go the model signature, the visibility signature and the bone count, in that order, for
    // OpenAnimation to compare.
    header[0] = ByteLoadLe32(h + 12);
    header[1] = ByteLoadLe32(h + 16);
    header[2] = ByteLoadLe32(h + 44);
    const uint32_t bones = ByteLoadLe32(h + 44);
    // Cylinders, attachments and bone records lie in front of the keys, in the order in which
    // DecodeSkeleton writes them.
    r.Skip(size_t(ByteLoadLe32(h + 20)) * 16);
    r.Skip(size_t(ByteLoadLe32(h + 52)) * 24);
    r.Skip(size_t(bones) * 16);
    for (uint32_t i = 0; i < bones && !r.Error(); ++i) {
        const unsigned p = r.U16(), q = r.U16(), c = r.U16();
        // Keys of the first and third track are 16 bytes, rotation keys 20. With p = 2, q = 3 and
        // c = 1 this skips 48 + 60 = 108 bytes.
        r.Skip((size_t(p) + c) * 16 + size_t(q) * 20);
    }
    const uint32_t vis = ByteLoadLe32(h + 56);
    for (uint32_t i = 0; i < vis && !r.Error(); ++i) {
        r.U32();
        const uint32_t k = r.U32();
        r.U32();
        if (k > 0xffff) {
            LogMsg(2, "PartialSkeleton decomp error");
            return false;
        }
        r.Skip(size_t(k) * 4);
    }
    const unsigned timeCount = ByteLoadLe16(h + 60);
    const uint32_t sequences = ByteLoadLe32(h + 24);
    // Checked before the vectors are sized: 5 bytes for each time with its value and 23 for each
    // sequence.
    if (r.Error() || size_t(timeCount) * 5 + uint64_t(sequences) * SEQ_EXPANDED > r.Remaining())
        return false;
    out->times.resize(timeCount);
    for (int32_t& t : out->times)
        t = r.I32();
    out->timeValues.resize(timeCount);
    r.Read(out->timeValues.data(), timeCount);
    out->sequences.resize(sequences);
    for (Sequence& q : out->sequences) {
        q.skeleton = r.U8();
        q.id = r.U32();
        q.carried1 = r.U32();
        q.carried2 = r.U32();
        q.first = r.U8();
        q.end = r.U8();
        q.word = r.U32();
        q.value = r.F32();
    }
    return !r.Error();
}

// Declared ahead because the calls form a ring: expanding a skeleton opens its animation files,
// and opening one may start an expansion of that file.
bool ExpandNested(uint32_t fileId);

// Reads stream 2 of an animation file and checks it against the model.
bool OpenAnimation(uint32_t fileId, const Combination& c, AnimSkeleton* out) {
    // A listed file that arrived but was not expanded yet (downloads need
    // not finish in list order) is expanded first.
    if (!FileExists(nullptr, fileId, MDL_STREAM_EXPANDED))
        ExpandNested(fileId);
    // The result of ExpandNested is not looked at. Whether the expanded stream can be opened
    // decides, whichever thread wrote it.
    HFile file = FileOpenInArchive(nullptr, fileId, MDL_STREAM_EXPANDED, FILE_OPEN_READ, nullptr);
    if (!file) {
        LogMsg(2, "MdlBloat: unable to find anim file 0x%x", fileId);
        return false;
    }
    uint32_t bytes = 0;
    const void* data = FileLock(file, &bytes);
    bool ok = false;
    if (!data || !bytes) {
        LogMsg(2, "MdlBloat: unable to lock file %x", fileId);
    } else if (HRiff riff = RiffGetType(bytes, data) ? RiffOpen(RIFF_OPEN_USE_BUFFER, bytes, data) : nullptr) {
        unsigned skelBytes = 0;
        const void* skel = RiffChunkRead(riff, MDL_CHUNK_SKELETON, &skelBytes);
        uint32_t header[3] = {};
        if (!skel || !WalkExpandedSkeleton(static_cast<const uint8_t*>(skel), skelBytes, out, header)) {
            LogMsg(2, "MdlBloat: Parse error");
        } else if (header[0] != c.modelSignature) {
            LogMsg(2, "MdlBloat: Model signatures differ");
        } else if (header[2] != c.boneCount) {
            LogMsg(2, "MdlBloat: Animation counts differ");
        } else if (header[1] != c.visSignature) {
            LogMsg(2, "MdlBloat: Vis signatures differ");
        } else {
            ok = true;
        }
        // The order of release matters: the chunk, then the container, then the lock. The
        // container was opened over the locked buffer and must not outlive it.
        if (skel)
            RiffChunkReadEnd(riff, MDL_CHUNK_SKELETON);
        HandleClose(riff);
    } else {
        LogMsg(2, "failed to create riff");
    }
    if (data)
        FileUnlock(file, data);
    HandleClose(file);
    return ok;
}

// Combines the animation files of one stored container's list, depth first.
void CombineList(HRiff stored, Combination* c, unsigned depth) {
    unsigned bytes = 0;
    const void* list = RiffChunkRead(stored, MDL_CHUNK_STORED_ANIM_FILES, &bytes);
    if (!list)
        return;
    CByteReader r(list, bytes);
    const uint32_t version = r.U32(), count = r.U32();
    if (!r.Error() && version == 1 && count) {
        for (uint32_t i = 0; i < count; ++i) {
            // The chunk may lie at any offset of the stored image: the
            // name is read into a buffer of its own.
            std::u16string text;
            // A zero unit ends the name. Running out of data also ends the loop, and the test
            // after it then gives up the rest of the list.
            for (char16_t ch; (ch = r.U16()) != 0 && !r.Error();)
                text += ch;
            if (r.Error())
                break;
            const char16_t* name = text.c_str();
            const uint32_t fileId = ExtractArchiveFileId(name, nullptr);
            if (!fileId) {
                // The model is known by its file id only: a name relative to
                // it has no folder to stand in.
                LogMsg(2, "MdlBloat: unable to find anim file %S", name);
                LogMsg(2, "failed to combine skeleton %S", name);
                continue;
            }
            if (std::find(c->fileIds.begin(), c->fileIds.end(), fileId) != c->fileIds.end())
                continue;  // already combined: lists that name one another end here
            // The limit counts the model itself, which is entry 0.
            if (c->fileIds.size() >= MDLEXP_MAX_COMBINED)
                break;
            AnimSkeleton skeleton;
            if (!OpenAnimation(fileId, *c, &skeleton)) {
                LogMsg(2, "failed to combine skeleton %S", name);
                continue;
            }
            // Entered before the file's own list is followed, so a list further down that names
            // this file finds it and stops. The order is depth first: if the model lists A and B,
            // and A lists C, the entries are A, C, B.
            c->fileIds.push_back(fileId);
            c->skeletons.push_back(std::move(skeleton));
            c->names.emplace_back(name);
            HFile file = nullptr;
            HRiff riff = nullptr;
            const void* data = nullptr;
            // With no model path MdlBloat opens archive ids only, which is all that gets this far.
            // The depth bound limits the recursion in addition to the check for duplicates.
            if (depth < MDLEXP_MAX_COMBINED && MdlBloat(name, nullptr, &file, &riff, &data)) {
                CombineList(riff, c, depth + 1);
                HandleClose(riff);
                FileUnlock(file, data);
                HandleClose(file);
            }
        }
    }
    RiffChunkReadEnd(stored, MDL_CHUNK_STORED_ANIM_FILES);
}

// Merges the sequences of the combination; false when a time index would
// pass 255 (the caller drops the last file and merges again).
bool MergeSequences(const Combination& c, std::vector<Sequence>* merged, std::vector<int32_t>* times,
                    std::vector<uint8_t>* values) {
    // The pointer refers into the skeletons of c, which is const here, so it stays valid through
    // the sorting.
    struct Entry {
        uint32_t id;
        unsigned list;
        const Sequence* sequence;
    };
    std::vector<Entry> all;
    // An animation file may hold sequences that its own combination brought in, marked by a
    // non-zero skeleton. Those are passed over, because the file they come from takes part by
    // itself if it is listed. Id 0 is passed over too.
    for (unsigned e = 0; e < c.skeletons.size(); ++e)
        for (const Sequence& q : c.skeletons[e].sequences)
            if (q.skeleton == 0 && q.id != 0)
                all.push_back({q.id, e, &q});
    // Sorted by id and then by entry; the stable sort keeps equal ids of one file in their file
    // order. BindSounds needs both: the ids for its binary search, the file order for the
    // occurrence.
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
        return a.id != b.id ? a.id < b.id : a.list < b.list;
    });
    std::vector<Entry> kept;
    for (size_t i = 0; i < all.size(); ++i) {
        size_t j = i;
        // Steps back to the first sequence with this id, which belongs to the earliest entry that
        // has it. That entry keeps all its sequences of the id and later ones lose theirs: if id 7
        // occurs twice in the model and once in file 2, the model's two remain.
        while (j > 0 && all[j - 1].id == all[i].id)
            --j;
        if (all[j].list == all[i].list)
            kept.push_back(all[i]);
    }
    if (kept.size() > MDLEXP_MAX_MERGED_SEQUENCES) {
        LogMsg(2, "skeleton exceeds maximum sequences after combination");
        // The list is sorted by id, so the cut falls on the highest ids.
        kept.resize(MDLEXP_MAX_MERGED_SEQUENCES);
    }
    merged->clear();
    times->clear();
    values->clear();
    for (const Entry& k : kept) {
        const AnimSkeleton& s = c.skeletons[k.list];
        Sequence q = *k.sequence;
        const unsigned first = unsigned(times->size());
        // The range of times is copied to the end of the new list, and the sequence is pointed
        // there. A range of 10 to 14, met when 200 times are already merged, becomes 200 to 204.
        // The second condition stops ranges that go past the source list.
        for (unsigned t = q.first; t < q.end && t < s.times.size(); ++t) {
            times->push_back(s.times[t]);
            values->push_back(s.timeValues[t]);
        }
        // Tested before the casts below, since an end above 255 would lose its upper bits in the
        // byte.
        if (times->size() > 255)
            return false;
        q.skeleton = uint8_t(k.list);
        q.first = uint8_t(first);
        q.end = uint8_t(times->size());
        merged->push_back(q);
    }
    return true;
}

// Binds the effects to a sequence list sorted by id and appends them.
void BindSounds(const Skeleton& s, const std::vector<Sequence>& sequences, const char16_t* label,
                CArray<uint8_t>* out, uint32_t* bound) {
    struct Bound {
        uint32_t sequence;
        uint32_t order;
        const Effect* effect;
    };
    std::vector<Bound> list;
    for (const Effect& e : s.effects) {
        // Finds the first sequence with the id and steps on by the occurrence. With the ids 3, 7,
        // 7, 9, occurrence 1 of id 7 lands on index 2; occurrence 2 lands on the 9, and the
        // comparison of ids rejects it.
        const auto it = std::lower_bound(sequences.begin(), sequences.end(), e.sequence,
                                         [](const Sequence& q, uint32_t id) { return q.id < id; });
        const size_t index = size_t(it - sequences.begin()) + e.occurrence;
        if (index < sequences.size() && sequences[index].id == e.sequence)
            list.push_back({uint32_t(index), e.order, &e});
        else if (e.sequence == MDLEXP_SOUND_NO_SEQUENCE)
            list.push_back({0x10000, 0, &e});
        else
            LogMsg(2, "Model (%S): Sound effect missing sequence %u:%u", label, e.sequence,
                   unsigned(e.occurrence));
    }
    // Effects are grouped by sequence index and then by order as a signed number, so an order of
    // 0xffffffff counts as -1 and comes before 0. Effects for no sequence carry the key 0x10000
    // with order 0 and keep their stored order among themselves.
    std::stable_sort(list.begin(), list.end(), [](const Bound& a, const Bound& b) {
        return a.sequence != b.sequence ? a.sequence < b.sequence
                                        : int32_t(a.order) < int32_t(b.order);
    });
    // Two passes, because the output has all the sequence indices first and then the 18-byte
    // records: order, value and the 10-byte tail.
    for (const Bound& b : list)
        ByteAppendLe32(out, b.sequence);
    for (const Bound& b : list) {
        ByteAppendLe32(out, b.order);
        ByteAppendLe32(out, b.effect->value);
        ByteAppend(out, b.effect->tail, sizeof b.effect->tail);
    }
    PutArray(out, s.effectRecords);
    *bound = uint32_t(list.size());
}

// What ExpandChunks needs besides the chunk itself: class flags for the report and the auxiliary
// file, the cylinders, which are written there a second time, and the names of the combined files.
struct SkeletonResult {
    uint32_t classFlags = 0;
    CArray<uint8_t> cylinders;
    uint32_t cylinderCount = 0;
    std::vector<std::u16string> names;
};

// Decodes the stored sections, merges in the sequences of the listed animation files, binds the
// effects to the final sequence list and writes everything in the expanded order. The steps cannot
// be swapped: an effect is stored by index, and merging changes the indices.
bool DecodeSkeleton(const uint8_t* data, unsigned bytes, HRiff stored, uint32_t fileId,
                    const char16_t* label, CArray<uint8_t>* out, SkeletonResult* result) {
    if (bytes <= 4)
        return true;
    Skeleton s;
    CByteReader r(data, bytes);
    if (!DecodeSkeletonSections(r, &s)) {
        // The decoding failed, but if the head is there its class flags are still passed on to the
        // failure report.
        if (bytes >= SKEL_HEAD)
            result->classFlags = ByteLoadLe32(data + 28);
        return false;
    }
    uint8_t* h = s.header;
    result->classFlags = ByteLoadLe32(h + 28);
    result->cylinderCount = ByteLoadLe32(h + 20);
    PutArray(&result->cylinders, s.cylinders);

    Combination c;
    c.modelSignature = ByteLoadLe32(h + 12);
    c.visSignature = ByteLoadLe32(h + 16);
    c.boneCount = ByteLoadLe32(h + 44);
    // The model goes in first as entry 0. That gives its own sequences precedence over any file
    // with the same id and stops a list that leads back to it.
    c.fileIds.push_back(fileId);
    c.skeletons.push_back({s.times, s.timeValues, s.sequences});
    CombineList(stored, &c, 0);

    std::vector<Sequence> sequences = s.sequences;
    std::vector<int32_t> times = s.times;
    std::vector<uint8_t> values = s.timeValues;
    // Time indices past 255 cannot be written: the last file goes until
    // the merge fits.
    while (c.fileIds.size() >= 2 && !MergeSequences(c, &sequences, &times, &values)) {
        LogMsg(2, "failed to combine skeleton %S", c.names.back().c_str());
        // All three lists lose their last entry together, and the merge then starts over from
        // cleared output vectors.
        c.fileIds.pop_back();
        c.skeletons.pop_back();
        c.names.pop_back();
    }
    if (c.fileIds.size() >= 2) {
        ByteStoreLe32(h + 24, uint32_t(sequences.size()));
    } else {
        // The last merge that failed has left partial lists behind, so the model's own are put
        // back. The sequence count in the header has not been touched and still fits them.
        sequences = s.sequences;
        times = s.times;
        values = s.timeValues;
    }
    // The time count is written in either case, because a merge also rebuilds the time list.
    ByteStoreLe16(h + 60, uint16_t(times.size()));
    result->names = c.names;

    CArray<uint8_t> sounds;
    uint32_t bound = 0;
    BindSounds(s, sequences, label, &sounds, &bound);
    ByteStoreLe32(h + 64, bound);

    // WalkExpandedSkeleton relies on this order up to and including the sequences. A section added
    // or moved before them has to be followed there as well.
    ByteAppend(out, h, SKEL_HEAD_EXPANDED);
    PutArray(out, s.cylinders);
    PutArray(out, s.attachments);
    PutArray(out, s.bones);
    PutArray(out, s.visibility);
    for (int32_t t : times)
        ByteAppendLe32(out, uint32_t(t));
    ByteAppend(out, values.data(), values.size());
    for (const Sequence& q : sequences)
        PutSequence(out, q);
    PutArray(out, s.deformers);
    PutArray(out, sounds);
    PutArray(out, s.textureAnims);
    PutArray(out, s.colorAnims);
    PutArray(out, s.cloudScaleAnims);
    for (const CArray<uint8_t>& list : s.constants)
        PutArray(out, list);
    PutArray(out, s.spawn);
    return true;
}

// ------------------------------------------------------------ chunk expansion

void ReportFailure(const char16_t* label, uint32_t chunkId, const void* data, unsigned bytes,
                   uint32_t flags) {
    LogMsg(2, "Model Decomp failed on '%S' chunk %u size %u flags %x", label, chunkId, bytes, flags);
    // The checksum of the stored bytes lets two reports be compared to see whether they concern
    // the same data.
    LogMsg(2, "checksum %x", MdlExpandChecksum(data, bytes));
}

// A name list or the spare chunk: a version word 1, then bytes to copy.
bool CopyVersioned(const uint8_t* data, unsigned bytes, bool keepVersion, CArray<uint8_t>* out) {
    if (!bytes)
        return true;
    if (bytes < 4 || ByteLoadLe32(data) != 1)
        return false;
    // The name lists lose their version word on the way, while the spare chunk keeps it, as its
    // caller asks.
    ByteAppend(out, keepVersion ? data : data + 4, keepVersion ? bytes : bytes - 4);
    return true;
}

// Fewer than 8 bytes cannot hold the version and count and pass as no collision. Bytes after the
// last record are ignored here, unlike in the geometry and skeleton decoders.
bool CopyCollision(const uint8_t* data, unsigned bytes, CArray<uint8_t>* out) {
    if (bytes < 8)
        return true;
    CByteReader r(data, bytes);
    const uint32_t version = r.U32(), count = r.U32();
    if (version != 2)
        return false;
    ByteAppendLe32(out, 2);
    ByteAppendLe32(out, count);
    return CopyBytes(r, out, uint64_t(count) * 16);
}

// Copies sets of a tag, a count and 16-byte records. One word or less passes as no planes, but a
// chunk that is present must hold at least one set.
bool CopyPlanes(const uint8_t* data, unsigned bytes, CArray<uint8_t>* out) {
    if (bytes <= 4)
        return true;
    CByteReader r(data, bytes);
    const uint32_t version = r.U32(), sets = r.U32();
    if (r.Error() || version != 1 || !sets)
        return false;
    ByteAppendLe32(out, 1);
    ByteAppendLe32(out, sets);
    for (uint32_t i = 0; i < sets; ++i) {
        const uint32_t tag = r.U32(), n = r.U32();
        if (r.Error())
            return false;
        ByteAppendLe32(out, tag);
        ByteAppendLe32(out, n);
        if (!CopyBytes(r, out, uint64_t(n) * 16))
            return false;
    }
    return true;
}

// Runs one chunk's decoder into the expanded chunk; false on failure (the
// chunk is then empty and reported).
template <class Decode>
bool ExpandChunk(HRiff stored, uint32_t storedId, HRiff target, uint32_t targetId, const char16_t* label,
                 Decode decode) {
    unsigned bytes = 0;
    const void* data = RiffChunkRead(stored, storedId, &bytes);
    CArray<uint8_t>* out = RiffChunkWrite(target, targetId);
    uint32_t flags = 0;
    // The decoder runs for a missing chunk as well. With 0 bytes each of the decoders used here
    // succeeds at once without looking at data, so the null pointer does no harm.
    const bool ok = decode(static_cast<const uint8_t*>(data), bytes, out, &flags);
    if (!ok) {
        // Decoders append as they go and may fail halfway, so what they wrote is dropped here.
        // This is why none of them has to undo its own output.
        out->Clear();
        ReportFailure(label, storedId, data, bytes, flags);
    }
    RiffChunkWriteEnd(target, targetId);
    if (data)
        RiffChunkReadEnd(stored, storedId);
    return ok;
}

// Runs the decoders one after another and lets each fail on its own: a broken chunk ends up empty
// while the others are still filled. The skeleton has to come before the animation file list, the
// class flags and the cylinders, which are all made from its result.
bool ExpandChunks(uint32_t fileId, const char16_t* label, HRiff stored, HRiff expanded, HRiff aux) {
    // Every expanded chunk exists from the start, in id order, so the saved
    // image lists them in that order whatever order they are filled in.
    for (uint32_t id : {MDL_CHUNK_GEOMETRY, MDL_CHUNK_SKELETON, MDL_CHUNK_TEXTURE_PATHS,
                        MDL_CHUNK_SOUND_PATHS, MDL_CHUNK_ANIM_FILES, MDL_CHUNK_SPARE,
                        MDL_CHUNK_MATERIAL_FILES, MDL_CHUNK_SPAWN_NAMES}) {
        RiffChunkWrite(expanded, id);
        RiffChunkWriteEnd(expanded, id);
    }
    // The results are joined with &=, which does not short-circuit, so every chunk is expanded
    // even after a failure.
    bool ok = true;
    uint32_t geometryClass = 0;
    ok &= ExpandChunk(stored, MDL_CHUNK_STORED_GEOMETRY, expanded, MDL_CHUNK_GEOMETRY, label,
                      [&](const uint8_t* data, unsigned bytes, CArray<uint8_t>* out, uint32_t* flags) {
                          const bool done = DecodeGeometry(data, bytes, out, &geometryClass);
                          *flags = geometryClass;
                          return done;
                      });
    const struct {
        uint32_t from, to;
        bool keepVersion;
    } lists[] = {{MDL_CHUNK_STORED_TEXTURE_PATHS, MDL_CHUNK_TEXTURE_PATHS, false},
                 {MDL_CHUNK_STORED_SOUND_PATHS, MDL_CHUNK_SOUND_PATHS, false},
                 {MDL_CHUNK_STORED_MATERIAL_FILES, MDL_CHUNK_MATERIAL_FILES, false},
                 {MDL_CHUNK_STORED_SPAWN_NAMES, MDL_CHUNK_SPAWN_NAMES, false},
                 {MDL_CHUNK_STORED_SPARE, MDL_CHUNK_SPARE, true}};
    for (const auto& list : lists)
        ok &= ExpandChunk(stored, list.from, expanded, list.to, label,
                          [&](const uint8_t* data, unsigned bytes, CArray<uint8_t>* out, uint32_t*) {
                              return CopyVersioned(data, bytes, list.keepVersion, out);
                          });
    SkeletonResult skeleton;
    ok &= ExpandChunk(stored, MDL_CHUNK_STORED_SKELETON, expanded, MDL_CHUNK_SKELETON, label,
                      [&](const uint8_t* data, unsigned bytes, CArray<uint8_t>* out, uint32_t* flags) {
                          const bool done =
                              DecodeSkeleton(data, bytes, stored, fileId, label, out, &skeleton);
                          *flags = skeleton.classFlags;
                          return done;
                      });
    if (!skeleton.names.empty()) {
        CArray<uint8_t>* out = RiffChunkWrite(expanded, MDL_CHUNK_ANIM_FILES);
        ByteAppendLe32(out, uint32_t(skeleton.names.size()));
        // The added 1 takes in the terminating zero of each name, the only thing that separates
        // the names in the chunk.
        for (const std::u16string& name : skeleton.names)
            ByteAppend(out, name.c_str(), (name.size() + 1) * sizeof(char16_t));
        RiffChunkWriteEnd(expanded, MDL_CHUNK_ANIM_FILES);
    }
    // Written for every file, as a version word 1 and two flag words. A part without data, or one
    // that failed before its head was read, leaves its word at zero.
    CArray<uint8_t>* classes = RiffChunkWrite(aux, MDL_CHUNK_CLASS_FLAGS);
    ByteAppendLe32(classes, 1);
    ByteAppendLe32(classes, geometryClass);
    ByteAppendLe32(classes, skeleton.classFlags);
    RiffChunkWriteEnd(aux, MDL_CHUNK_CLASS_FLAGS);
    ok &= ExpandChunk(stored, MDL_CHUNK_STORED_COLLISION, aux, MDL_CHUNK_COLLISION, label,
                      [](const uint8_t* data, unsigned bytes, CArray<uint8_t>* out, uint32_t*) {
                          return CopyCollision(data, bytes, out);
                      });
    if (skeleton.cylinderCount) {
        CArray<uint8_t>* out = RiffChunkWrite(aux, MDL_CHUNK_CYLINDERS);
        ByteAppendLe32(out, 1);
        ByteAppendLe32(out, skeleton.cylinderCount);
        PutArray(out, skeleton.cylinders);
        RiffChunkWriteEnd(aux, MDL_CHUNK_CYLINDERS);
    }
    ok &= ExpandChunk(stored, MDL_CHUNK_STORED_PLANES, aux, MDL_CHUNK_PLANES, label,
                      [](const uint8_t* data, unsigned bytes, CArray<uint8_t>* out, uint32_t*) {
                          return CopyPlanes(data, bytes, out);
                      });
    return ok;
}

// ------------------------------------------------------------ one expansion at a time

struct Busy {
    // lock guards ids, the set of files being expanded right now on any thread; changed is
    // signalled after an id has left the set.
    std::mutex lock;
    std::condition_variable changed;
    std::set<uint32_t> ids;
};

Busy& BusyIds() {
    // Created on first use. The language makes this initialization happen once, even when several
    // threads arrive together.
    static Busy s_busyIds;
    return s_busyIds;
}

// Holds a file id for one expansion; waits while another thread holds it.
class BusyHold {
public:
    explicit BusyHold(uint32_t fileId) : m_id(fileId) {
        Busy& b = BusyIds();
        std::unique_lock<std::mutex> hold(b.lock);
        // The wait gives up the lock while it sleeps and tests the set again on each wake-up. The
        // insert that follows is under the same lock, so two threads cannot both take the id.
        b.changed.wait(hold, [&] { return !b.ids.count(fileId); });
        b.ids.insert(fileId);
    }
    ~BusyHold() {
        Busy& b = BusyIds();
        {
            std::lock_guard<std::mutex> hold(b.lock);
            b.ids.erase(m_id);
        }
        // All waiters are woken, because they may wait for different ids and waking a single one
        // could pick a thread whose id is still held.
        b.changed.notify_all();
    }
    // A copy would release the id a second time, perhaps while another thread holds it.
    BusyHold(const BusyHold&) = delete;
    BusyHold& operator=(const BusyHold&) = delete;

private:
    uint32_t m_id;
};

// Takes the id without waiting and returns false if it is held. Nested expansions need this: two
// threads whose files list each other would wait for one another for ever if they blocked here.
bool BusyTryTake(uint32_t fileId) {
    Busy& b = BusyIds();
    std::lock_guard<std::mutex> hold(b.lock);
    return b.ids.insert(fileId).second;
}

void BusyRelease(uint32_t fileId) {
    Busy& b = BusyIds();
    {
        std::lock_guard<std::mutex> hold(b.lock);
        b.ids.erase(fileId);
    }
    b.changed.notify_all();
}

// Expands the stored form of fileId unless an expansion of it is under way
// (on this thread, a list that names itself; on another, one that writes
// the stream anyway).
bool ExpandNested(uint32_t fileId) {
    // The stream is looked for first, so that an id is not taken when there is nothing to expand.
    // From here to BusyRelease there must be no return, or the id would stay held.
    if (!FileExists(nullptr, fileId, MDL_STREAM_STORED) || !BusyTryTake(fileId))
        return false;
    if (HFile file = FileOpenInArchive(nullptr, fileId, MDL_STREAM_STORED, FILE_OPEN_READ, nullptr)) {
        uint32_t bytes = 0;
        const void* data = FileLock(file, &bytes);
        // BloatHeld is called directly because the id is already held; ModelBloatFile would wait
        // for this same thread. Without a slot the whole expansion, impostor included, is done in
        // this one call.
        if (bytes)
            BloatHeld(fileId, bytes, data, nullptr);
        FileUnlock(file, data);
        HandleClose(file);
    }
    BusyRelease(fileId);
    return true;
}

// The state of one expansion, kept between the two calls of a type-5 file.
struct BloatState {
    HFile expandedFile = nullptr, auxFile = nullptr;
    HRiff stored = nullptr, expanded = nullptr, aux = nullptr;
    char16_t path[4] = {};
    FileLabel label;
    bool saved = false;
    bool failed = false;
    unsigned type = 0;
};

void WriteContainer(HRiff riff, HFile file) {
    CArray<uint8_t> image;
    RiffSave(riff, &image);
    FileWriteData(file, image.Ptr(), image.Count());
}

// The single way to end an expansion: closes whatever was opened, frees the state and clears the
// caller's slot so that the freed state cannot be used again. The result is 0 only if failed was
// set, so data of another type ends with 1.
int Finish(BloatState* s, void** slot) {
    for (HRiff riff : {s->stored, s->expanded, s->aux})
        if (riff)
            HandleClose(riff);
    for (HFile file : {s->expandedFile, s->auxFile})
        if (file)
            HandleClose(file);
    const int result = s->failed ? 0 : 1;
    delete s;
    if (slot)
        *slot = nullptr;
    return result;
}

}  // namespace mdlexp

// ---------------------------------------------------------------- public

uint32_t MdlExpandChecksum(const void* data, unsigned bytes) {
    // Each byte is mixed in and the sum shifted left by one, with the top bit falling away. For
    // the single byte 1, c ^ (c << 2) is 5, and (0xa20b56f5 ^ 5) << 1 gives 0x4416ade0.
    uint32_t checksum = 0xa20b56f5;
    const auto* b = static_cast<const uint8_t*>(data);
    for (unsigned i = 0; i < bytes; ++i) {
        const uint32_t c = b[i];
        checksum = (checksum ^ c ^ (c << 2)) << 1;
    }
    return checksum;
}

// Reads one signed difference of up to three bytes. The first holds 6 bits of value, the sign in
// 0x40 and a continuation bit in 0x80; the next adds 7 bits and the last 3, which makes 16. The
// bytes 0xc5 0x01 mean -(5 + 64), so a previous value of 100 becomes 31. On failure neither the
// output nor the cursor changes.
int ExpandSignedDeltaVLEToWord(const uint8_t** cursor, const uint8_t* end, uint16_t* out,
                               uint16_t previous) {
    const uint8_t* p = *cursor;
    int level = 0;
    uint32_t value = 0;
    bool negative = false;
    // The loop runs once; it exists so that break leads to the common error report below.
    do {
        if (p >= end)
            break;
        const uint8_t b0 = *p++;
        value = b0 & 0x3f;
        negative = b0 & 0x40;
        if (b0 & 0x80) {
            level = 1;
            if (p >= end)
                break;
            const uint8_t b1 = *p++;
            value |= uint32_t(b1 & 0x7f) << 6;
            if (b1 & 0x80) {
                level = 2;
                if (p >= end)
                    break;
                const uint8_t b2 = *p++;
                // Three bits are all that is left of the 16, so anything above them, the
                // continuation bit included, is an error.
                if (b2 & 0xf8) {
                    level = 3;
                    break;
                }
                value |= uint32_t(b2) << 13;
            }
        }
        *out = uint16_t(negative ? previous - value : previous + value);
        *cursor = p;
        return 1;
    } while (false);
    LogMsg(2, "ExpandSignedDeltaVLEToWord() parse error lvl(%d)", level);
    return 0;
}

// Each value is coded as its distance from a straight line through the two before it, 2 * p1 - p2,
// so evenly spaced times cost one byte each. The bytes 0x40 0x61 0x40 0x41 give 0, 33, 66 and 100:
// the predictions are 0, 0, 66 and 99, the corrections 0, 33, 0 and 1. The caller's pointers move
// only when all count values were read.
int ExpandUnsignedDeltaDeltaVLEToDword(uint32_t** out, const uint8_t** cursor, const uint8_t* end,
                                       unsigned count) {
    const uint8_t* p = *cursor;
    uint32_t* dest = *out;
    uint32_t p1 = 0, p2 = 0;
    for (unsigned n = 0; n < count; ++n) {
        if (p >= end)
            return 0;
        const uint8_t b0 = *p++;
        uint32_t value = b0 & 0x3f;
        const bool add = b0 & 0x40;
        bool more = b0 & 0x80;
        // After the first 6 bits come up to three bytes of 7 and a last one of 5, at the shifts 6,
        // 13, 20 and 27, which fills 32 bits. The last byte must have its upper three bits clear
        // and always ends the value.
        for (int level = 0; more; ++level) {
            if (p >= end) {
                LogMsg(2, "ExpandUnsignedDeltaDeltaVLEToDword() parse error lvl(%d)", level);
                return 0;
            }
            const uint8_t b = *p++;
            if (level == 3) {
                if (b & 0xe0) {
                    LogMsg(2, "ExpandUnsignedDeltaDeltaVLEToDword() parse error lvl(%d)", 4);
                    return 0;
                }
                value |= uint32_t(b) << 27;
                more = false;
            } else {
                value |= uint32_t(b & 0x7f) << (6 + 7 * level);
                more = b & 0x80;
            }
        }
        const uint32_t prediction = 2 * p1 - p2;
        const uint32_t t = add ? prediction + value : prediction - value;
        // The times may repeat but not go back. The comparison also catches a correction that
        // wraps below zero to something smaller than the previous value.
        if (t < p1) {
            LogMsg(2, "ExpandUnsignedDeltaDeltaVLEToDword() decomp error %u %u %u %u", t, p1, p2, value);
            LogMsg(2, "ExpandUnsignedDeltaDeltaVLEToDword() parse error lvl(%d)", 5);
            return 0;
        }
        *dest++ = t;
        p2 = p1;
        p1 = t;
    }
    *cursor = p;
    *out = dest;
    return 1;
}

// Opens the stored model that name stands for and returns it locked and parsed. On success the
// caller owns three things and has to close the container, unlock the data and close the file, in
// that order. On failure the outputs are left as they were and nothing stays open.
int MdlBloat(const char16_t* name, const char16_t* modelPath, HFile* fileOut, HRiff* riffOut,
             const void** dataOut) {
    HFile file = nullptr;
    if (const uint32_t fileId = ExtractArchiveFileId(name, nullptr)) {
        file = FileOpenInArchive(nullptr, fileId, MDL_STREAM_STORED, FILE_OPEN_READ, nullptr);
    } else if (modelPath && !ExtractArchiveFileId(modelPath, nullptr) && modelPath[0] == u'/' &&
               name[0] != u'/' && name[0] != u'\\' && !StrStr(name, u"..")) {
        // Only a model that is itself a plain absolute path gets here, with a name that is
        // relative and has no dots leading upwards; the name is then looked up in the model's
        // folder.
        char16_t folder[MAX_PATH], path[MAX_PATH];
        PathGetDir(folder, modelPath, MAX_PATH);
        PathCombine(path, folder, name, MAX_PATH);
        file = FileOpen(path, FILE_OPEN_READ, nullptr);
    }
    if (!file)
        return 0;
    uint32_t bytes = 0;
    const void* data = FileLock(file, &bytes);
    // An empty buffer is not examined at all, and one that RiffGetType does not know is not
    // opened.
    HRiff riff = bytes && RiffGetType(bytes, data) ? RiffOpen(RIFF_OPEN_USE_BUFFER, bytes, data) : nullptr;
    if (!riff) {
        FileUnlock(file, data);
        HandleClose(file);
        return 0;
    }
    *fileOut = file;
    *riffOut = riff;
    *dataOut = data;
    return 1;
}

// Takes the file id for the length of this call only. Between the two calls of a type-5 file the
// id is free, and the progress lives in the slot.
int ModelBloatFile(uint32_t fileId, uint32_t bytes, const void* data, void** slot) {
    mdlexp::BusyHold hold(fileId);
    return mdlexp::BloatHeld(fileId, bytes, data, slot);
}

// Does the expansion for a caller who already holds the file id. The first call sets up the state,
// decodes and saves both containers; for a type-5 file with a slot it then returns and a second
// call writes the impostor streams. All other cases finish in one call.
int mdlexp::BloatHeld(uint32_t fileId, uint32_t bytes, const void* data, void** slot) {
    using namespace mdlexp;
    // A state left in the slot by the first call is picked up again, otherwise a new one is made.
    auto* s = slot && *slot ? static_cast<BloatState*>(*slot) : new BloatState;
    if (!s->expandedFile) {
        s->type = RiffGetType(bytes, data);
        if (s->type != MDL_RIFF_TYPE_MODEL && s->type != MDL_RIFF_TYPE_MODEL_UI_IMPOSTOR)
            return Finish(s, slot);
        // A container that does not open leaves the streams untouched.
        s->stored = RiffOpen(RIFF_OPEN_USE_BUFFER, bytes, data);
        if (!s->stored)
            return Finish(s, slot);
        s->expandedFile = FileOpenInArchive(nullptr, fileId, MDL_STREAM_EXPANDED, FILE_OPEN_WRITE, nullptr);
        FileMakeArchivePathId(fileId, s->path);
        FileLabelInit(&s->label, s->path);
        s->expanded = RiffCreate(s->type);
        s->auxFile = FileOpenInArchive(nullptr, fileId, MDL_STREAM_AUX, FILE_OPEN_WRITE, nullptr);
        s->aux = RiffCreate(MDL_RIFF_TYPE_MODEL);
        // Finish closes whichever of the two files did open, together with the containers.
        if (!s->expandedFile || !s->auxFile)
            return Finish(s, slot);
    }
    if (!s->saved) {
        // A failure is noted but the containers are saved regardless, so the chunks that did
        // decode can be used and the failed ones are present but empty.
        if (!ExpandChunks(fileId, s->label.text, s->stored, s->expanded, s->aux))
            s->failed = true;
        WriteContainer(s->expanded, s->expandedFile);
        WriteContainer(s->aux, s->auxFile);
        s->saved = true;
        if (slot) {
            if (s->type == MDL_RIFF_TYPE_MODEL_UI_IMPOSTOR) {
                *slot = s;
                // This return skips Finish on purpose: files and containers stay open in the
                // state. The caller has to call again with the same slot, as that is what releases
                // them.
                return s->failed ? 0 : 1;
            }
            return Finish(s, slot);
        }
    }
    if (s->type == MDL_RIFF_TYPE_MODEL_UI_IMPOSTOR) {
        // A second call brings the data again, perhaps in another buffer:
        // the impostor is read from the buffer of this call.
        if (s->stored)
            HandleClose(s->stored);
        // Without a slot this point is reached in the first call, and the same buffer is simply
        // opened once more.
        s->stored = RiffOpen(RIFF_OPEN_USE_BUFFER, bytes, data);
        if (s->stored)
            MdlExpandImpostor(fileId, s->stored);
    }
    return Finish(s, slot);
}

// ---------------------------------------------------------------- impostor

namespace {

// Writes a chunk of the container, when present, as the whole content of a
// stream of the file id; whether the chunk was there.
bool MdlExpandCopyChunk(HRiff riff, uint32_t chunkId, uint32_t fileId, unsigned stream) {
    // The result tells whether the chunk exists, not whether the stream could be written. The
    // chunk's bytes are used in place, so the read ends after the file has been written.
    unsigned bytes = 0;
    const void* chunk = RiffChunkRead(riff, chunkId, &bytes);
    if (!chunk)
        return false;
    if (HFile out = FileOpenInArchive(nullptr, fileId, stream, FILE_OPEN_WRITE, nullptr)) {
        FileWriteData(out, chunk, bytes);
        HandleClose(out);
    }
    RiffChunkReadEnd(riff, chunkId);
    return true;
}

}  // namespace

int MdlExpandImpostor(uint32_t fileId, HRiff stored) {
    if (!MdlExpandCopyChunk(stored, MDL_CHUNK_UI_IMPOSTOR, fileId, MDL_STREAM_UI_IMPOSTOR))
        return 0;
    // The second impostor is optional: it is tried only when the first is present, and its absence
    // does not change the result.
    MdlExpandCopyChunk(stored, MDL_CHUNK_UI_IMPOSTOR2, fileId, MDL_STREAM_UI_IMPOSTOR2);
    return 1;
}

// Writes just the impostor streams straight from the stored file, without decoding any geometry or
// skeleton. It neither takes the file id nor keeps state between calls.
int IMdlDecompUnpackUiImpostor(uint32_t fileId) {
    HFile file = FileOpenInArchive(nullptr, fileId, MDL_STREAM_STORED, FILE_OPEN_READ, nullptr);
    if (!file)
        return 0;
    uint32_t bytes = 0;
    const void* data = FileLock(file, &bytes);
    int result = 0;
    if (!data || !bytes) {
        LogMsg(2, "IMdlDecompUnpackUiImpostor: unable to lock file %x", fileId);
    } else {
        const unsigned type = RiffGetType(bytes, data);
        if (type == MDL_RIFF_TYPE_MODEL || type == MDL_RIFF_TYPE_MODEL_UI_IMPOSTOR) {
            if (HRiff riff = RiffOpen(RIFF_OPEN_USE_BUFFER, bytes, data)) {
                result = MdlExpandImpostor(fileId, riff);
                // Closed before the unlock below, since the container reads from the locked
                // buffer.
                HandleClose(riff);
            }
        }
    }
    if (data)
        FileUnlock(file, data);
    HandleClose(file);
    return result;
}
