/*
 * Checks the model vertex format helpers against layouts worked out by hand. Flag words are built
 * from geoset properties, converted to graphics words and measured; separate streams are then
 * interleaved and read back at literal byte offsets, and pairs of vertices are compared by texture
 * coordinates alone. The offsets and strides are written out as numbers instead of being computed
 * by the graphics core, so a change in the attribute order or size shows up here.
 */
#include "engine/model/mdlfvf.h"

#include <cstring>
#include <vector>

#include "engine/gr/grddi.h"
#include "testing/testing.h"

TEST(MdlFvf, FlagWordsAndStrides) {
    struct Case {
        uint32_t flags;
        unsigned sets, groups;
        uint32_t model, graphics, stride;
    };
    // First row: two sets 0x30, position 0x1 and normal 0x4 make 0x35; the set bits move up by
    // four for 0x305, and 12 + 12 + 2 * 8 bytes make 40. A group word, asked for by a second group
    // or by the flag, adds bit 0x2 and 4 bytes.
    const Case cases[] = {
        {MODEL_FVF_NORMALS, 2, 1, 0x35, 0x305, 40},
        {MODEL_FVF_NORMALS, 2, 2, 0x37, 0x307, 44},
        {MODEL_FVF_NORMALS | MODEL_FVF_GROUPS, 2, 1, 0x37, 0x307, 44},
        {0, 0, 0, 0x1, 0x1, 12},
        // Tangents and bitangents sit above the texture sets in the model
        // word and below them in the graphics one.
        {MODEL_FVF_TANGENTS | MODEL_FVF_BITANGENTS, 1, 1, 0x3011, 0x131, 44},
        {MODEL_FVF_NORMALS, 8, 1, 0xFF5, 0xFF05, 88},
    };
    for (const Case& c : cases) {
        uint32_t stride = 0;
        const uint32_t model = ModelFvfMake(c.flags, c.sets, c.groups, &stride);
        EXPECT_EQ(model, c.model) << c.flags << " " << c.sets << " " << c.groups;
        EXPECT_EQ(MdlVertexFlagsToGraphics(model), c.graphics) << model;
        EXPECT_EQ(stride, c.stride) << model;
    }
}

// The stride of 60 at the end holds everything through the first texture set, which ends exactly
// at 60; the second would end at 68 and trips the assertion.
TEST(MdlFvf, InterleavesEveryStreamAtItsOffset) {
    // Every attribute: position 0, group 12, normal 16, tangent 28,
    // bitangent 40, texture sets 52 and 60; stride 68.
    const uint32_t fvf = GR_FVF_POSITION | GR_FVF_GROUP | GR_FVF_NORMAL | GR_FVF_TANGENT |
                         GR_FVF_BITANGENT | GR_FVF_TEXCOORDS(2);
    const unsigned stride = 68, n = 4;
    std::vector<float> pos, nrm, tan, bit, uv0, uv1;
    // Within one vertex no two components share a value, so a stream written at another
    // attribute's offset fails the comparison.
    for (unsigned k = 0; k < n; ++k) {
        pos.insert(pos.end(), {k + 0.1f, k + 0.2f, k + 0.3f});
        nrm.insert(nrm.end(), {k + 1.1f, k + 1.2f, k + 1.3f});
        tan.insert(tan.end(), {k + 2.1f, k + 2.2f, k + 2.3f});
        bit.insert(bit.end(), {k + 3.1f, k + 3.2f, k + 3.3f});
        uv0.insert(uv0.end(), {k + 4.1f, k + 4.2f});
        uv1.insert(uv1.end(), {k + 5.1f, k + 5.2f});
    }
    const uint32_t runs[] = {3, 2};
    ModelFvfStreams streams;
    streams.positions = pos.data();
    streams.normals = nrm.data();
    streams.tangents = tan.data();
    streams.bitangents = bit.data();
    streams.texCoords[0] = uv0.data();
    streams.texCoords[1] = uv1.data();
    streams.groupRuns = runs;
    streams.groupRunCount = 2;
    // The filler is not zero, so a group word left unwritten cannot pass for group 0.
    std::vector<uint8_t> dest(stride * n, 0xCD);
    ModelFvfInterleave(dest.data(), fvf, stride, n, streams);

    auto floatAt = [&](unsigned k, unsigned offset) {
        float f;
        std::memcpy(&f, dest.data() + k * stride + offset, 4);
        return f;
    };
    const uint32_t groups[n] = {0, 0, 0, 1};  // the second run is cut at the end
    for (unsigned k = 0; k < n; ++k) {
        // Exact equality is right here: the floats are copied as bytes, never recomputed.
        for (unsigned i = 0; i < 3; ++i) {
            EXPECT_EQ(floatAt(k, 0 + 4 * i), pos[3 * k + i]);
            EXPECT_EQ(floatAt(k, 16 + 4 * i), nrm[3 * k + i]);
            EXPECT_EQ(floatAt(k, 28 + 4 * i), tan[3 * k + i]);
            EXPECT_EQ(floatAt(k, 40 + 4 * i), bit[3 * k + i]);
        }
        for (unsigned i = 0; i < 2; ++i) {
            EXPECT_EQ(floatAt(k, 52 + 4 * i), uv0[2 * k + i]);
            EXPECT_EQ(floatAt(k, 60 + 4 * i), uv1[2 * k + i]);
        }
        uint32_t group;
        std::memcpy(&group, dest.data() + k * stride + 12, 4);
        EXPECT_EQ(group, groups[k]) << k;
    }

    // A stride too small for the layout is the caller's fault.
    EXPECT_ASSERT(ModelFvfInterleave(dest.data(), fvf, 60, 1, streams),
                  "destOffset + sourceSize <= destStride");
}

TEST(MdlFvf, TexCoordsMatchWithinOneIn256) {
    const uint32_t fvf = GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORDS(2);
    const unsigned stride = 40;
    struct Case {
        float a[4], b[4];  // both texture sets of each vertex
        bool match;
    };
    // The limit 1/256 is 0.00390625, so a difference of 0.0039 passes and one of 0.004 does not,
    // in either coordinate and either direction.
    const Case cases[] = {
        {{0.5f, 0.25f, 0, 0}, {0.5039f, 0.25f, 0, 0}, true},
        {{0.5f, 0.25f, 0, 0}, {0.504f, 0.25f, 0, 0}, false},
        {{0.5f, 0.25f, 0, 0}, {0.5f, 0.246f, 0, 0}, false},
        {{0.5f, 0.25f, 0, 0}, {0.5f, 0.25f, 0, 0.01f}, false},  // the second set counts too
    };
    for (const Case& c : cases) {
        uint8_t a[stride] = {}, b[stride] = {};
        // Position and normal take 12 bytes each, so the two sets fill bytes 24 to 39.
        std::memcpy(a + 24, c.a, 16);
        std::memcpy(b + 24, c.b, 16);
        // Position and normal differ: only texture coordinates count.
        b[0] = 0x40;
        EXPECT_EQ(ModelFvfTexCoordsMatch(fvf, stride, a, b), c.match) << c.b[0] << " " << c.b[3];
    }
    // With position alone there is nothing to compare, and the call asserts instead of reporting a
    // match.
    uint8_t v[12] = {};
    EXPECT_ASSERT(ModelFvfTexCoordsMatch(GR_FVF_POSITION, 12, v, v), "GR_FVF_TEXCOORDS(8) & grFvf");
}
