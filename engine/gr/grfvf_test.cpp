/*
 * Checks vertex sizes, offsets, packing and conversion against values worked out apart from the
 * code under test. The size and offset tests come first, because the random-vertex helper and the
 * later byte positions rely on those tables. The conversion tests then run the registered fast
 * paths and the general element loop over the same random input and compare whole buffers, while
 * hand-built vertices pin down what the result itself must be. Random data comes from generators
 * with fixed seeds, so a failure repeats on the next run.
 */
#include "engine/gr/grfvf.h"

#include <cstring>
#include <random>
#include <vector>

#include "testing/testing.h"

namespace {

float Float(const std::vector<uint8_t>& bytes, size_t offset) {
    float f;
    std::memcpy(&f, bytes.data() + offset, 4);
    return f;
}

// Reads the raw bits, so a copied float can be compared exactly whatever its value.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t w;
    std::memcpy(&w, bytes.data() + offset, 4);
    return w;
}

// Writes the values one after another from a byte offset. The vector is not grown, so it must
// already reach past the last value.
void PutFloats(std::vector<uint8_t>& bytes, size_t offset, std::initializer_list<float> values) {
    for (float v : values) {
        std::memcpy(bytes.data() + offset, &v, 4);
        offset += 4;
    }
}

void PutWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t word) {
    std::memcpy(bytes.data() + offset, &word, 4);
}

// The translation sits in the fourth column, m[row][3]; the rest stays identity.
GrMatrix FvfTranslation(float x, float y, float z) {
    GrMatrix m;
    GrMatrixIdentity(&m);
    m.m[0][3] = x;
    m.m[1][3] = y;
    m.m[2][3] = z;
    return m;
}

// The width of an element set in code, counted independently of the tables.
uint32_t SizeByPopcount(uint32_t code) {
    // 0x75 selects the five 12-byte elements (bits 0, 2, 4, 5, 6), 0xA the two 4-byte ones (bits 1
    // and 3), and bits 8 to 15 the texture sets; bit 7 is in no mask. For 0x7F7F this gives 5 * 12
    // + 2 * 4 + 7 * 8 = 124.
    return 12 * __builtin_popcount(code & 0x75) + 4 * __builtin_popcount(code & 0xA) +
           8 * __builtin_popcount((code >> 8) & 0xFF);
}

}  // namespace

TEST(GrFvf, SizesAgreeWithTheFormulaAndIgnoreTheHighBits) {
    std::mt19937 rng(7);
    for (uint32_t code = 0; code < 0x10000; ++code) {
        uint32_t size = GrFvfGetVertexSize(code);
        ASSERT_EQ(size, SizeByPopcount(code)) << std::hex << code;
        // The shift leaves the low 16 bits clear, so only the bits that must not matter are
        // changed.
        ASSERT_EQ(GrFvfGetVertexSize(code | (rng() << 16)), size) << std::hex << code;
    }
    // The formula counts sets up to the highest one, whereas the count above takes each set bit by
    // itself. The two can only be compared for codes whose sets are the first n, which
    // GR_FVF_TEXCOORDS builds.
    for (uint32_t low = 0; low < 0x100; ++low)
        for (unsigned n = 0; n <= GR_FVF_TEXCOORD_SETS; ++n) {
            uint32_t code = low | GR_FVF_TEXCOORDS(n);
            ASSERT_EQ(GrFvfGetVertexSize(code), GrFvfComputeVertexSize(code)) << std::hex << code;
        }
    // Worked by hand: 0x305 is position 12, normal 12 and two sets of 8, so 40; 0x141 is position
    // 12, frame 12 and one set, so 32.
    struct {
        uint32_t code, size;
    } examples[] = {{0x1, 12},   {0x5, 24},   {0x7, 28},   {0x9, 16},   {0x101, 20},
                    {0x109, 24}, {0x105, 32}, {0x301, 28}, {0x305, 40}, {0x705, 48},
                    {0xF05, 56}, {0x141, 32}, {0x80, 0}};
    for (auto e : examples)
        EXPECT_EQ(GrFvfGetVertexSize(e.code), e.size) << std::hex << e.code;
}

TEST(GrFvf, TexCoordSetsOffsetsAndMake) {
    EXPECT_EQ(GR_FVF_TEXCOORD_COUNT(0x0F05), 4u);
    EXPECT_EQ(GR_FVF_TEXCOORD_COUNT(0x105), 1u);
    EXPECT_EQ(GR_FVF_TEXCOORD_COUNT(0x5), 0u);
    EXPECT_EQ(GR_FVF_TEXCOORDS(3), 0x700u);
    EXPECT_EQ(GR_FVF_TEXCOORDS(0), 0u);
    // 0x7F7F: position 0, group 12, normal 16, diffuse 28, tangent 32,
    // bitangent 44, frame 56, sets from 68.
    struct {
        uint32_t bit, offset;
    } offsets[] = {{GR_FVF_POSITION, 0}, {GR_FVF_GROUP, 12},     {GR_FVF_NORMAL, 16},
                   {GR_FVF_DIFFUSE, 28}, {GR_FVF_TANGENT, 32},   {GR_FVF_BITANGENT, 44},
                   {GR_FVF_TANGENT_FRAME, 56}};
    for (auto o : offsets) {
        EXPECT_EQ(GrFvfGetOffset(0x7F7F, o.bit), o.offset) << o.bit;
        EXPECT_EQ(GrFvfGetOffset(0xABCD7F7F, o.bit), o.offset) << o.bit;
    }
    // Set 2 follows two sets of 8 bytes after the 68 bytes of other elements. In 0x109 below, only
    // position (12) and diffuse (4) precede set 0.
    EXPECT_EQ(GrFvfGetTexCoordOffset(0x7F7F, 2), 68u + 16);
    EXPECT_EQ(GrFvfGetTexCoordOffset(0x109, 0), 16u);
    uint32_t code, size;
    // One group needs no group word, so the code is 0x1 | 0x4 | 0x300. The second call has three
    // groups and no normals: 0x1 | 0x2 | 0x100, in 12 + 4 + 8 bytes.
    GrFvfMake(1, 2, 1, &code, &size);
    EXPECT_EQ(code, 0x305u);
    EXPECT_EQ(size, 40u);
    GrFvfMake(0, 1, 3, &code, &size);
    EXPECT_EQ(code, 0x103u);
    EXPECT_EQ(size, 24u);
}

TEST(GrFvf, PackVectorMatchesTheIndependentTable) {
    struct Case {
        float x, y, z;
        uint32_t packed;
    };
    static const Case cases[] = {
#include "engine/gr/grfvf_pack_table.inc"
    };
    // An emptied or truncated table fails the build instead of letting the loop pass over too few
    // rows.
    static_assert(sizeof(cases) / sizeof(cases[0]) > 400);
    for (const Case& c : cases)
        ASSERT_EQ(GrFvfPackVector({c.x, c.y, c.z}), c.packed) << c.x << " " << c.y << " " << c.z;
}

TEST(GrFvf, TheFastPathsAreRegisteredOnceInTheirOrder) {
    const uint32_t order[44][3] = {
        {0x1, 0x5, 0},     {0x5, 0x1, 0},     {0x5, 0x7, 1},     {0x101, 0x105, 0},
        {0x105, 0x101, 0}, {0x105, 0x105, 1}, {0x101, 0x103, 1}, {0x105, 0x107, 1},
        {0x301, 0x305, 0}, {0x305, 0x301, 0}, {0x305, 0x305, 1}, {0x305, 0x307, 1},
        {0x701, 0x705, 0}, {0x705, 0x701, 0}, {0x705, 0x705, 1}, {0x705, 0x707, 1},
        {0xF01, 0xF05, 0}, {0xF05, 0xF01, 0}, {0xF05, 0xF05, 1}, {0xF05, 0xF07, 1},
        {0x5, 0x105, 0},   {0x5, 0x305, 0},   {0x5, 0x705, 0},   {0x5, 0xF05, 0},
        {0x5, 0x107, 1},   {0x5, 0x307, 1},   {0x5, 0x707, 1},   {0x5, 0xF07, 1},
        {0x705, 0x105, 0}, {0x705, 0x305, 0}, {0x105, 0x305, 0}, {0x705, 0x105, 1},
        {0x705, 0x305, 1}, {0x105, 0x305, 1}, {0x141, 0x135, 0}, {0x341, 0x335, 0},
        {0x341, 0x337, 1}, {0x343, 0x337, 0}, {0x741, 0x735, 0}, {0x741, 0x737, 1},
        {0x743, 0x737, 0}, {0xF41, 0xF37, 1}, {0xF43, 0xF37, 0}, {0xF41, 0xF35, 0}};
    GrFvfStartup();  // a second run registers nothing
    ASSERT_EQ(GrFvfGetFastPathCount(), 44u);
    for (unsigned i = 0; i < 44; ++i) {
        const CIGrFvfFastPath* path = GrFvfGetFastPath(i);
        EXPECT_EQ(path->destFvf, order[i][0]) << i;
        EXPECT_EQ(path->sourceFvf, order[i][1]) << i;
        EXPECT_EQ(path->transform, order[i][2]) << i;
        // Comparing pointers shows that the lookup returns this very entry, so no other path
        // answers for the same triple.
        EXPECT_EQ(GrFvfFindFastPath(order[i][0], order[i][1], order[i][2]), path) << i;
    }
    EXPECT_NE(GrFvfFindFastPath(0x705, 0x105, 0), GrFvfFindFastPath(0x705, 0x105, 1));
    // This pair is registered with transform 1 only; the flag is part of the key, so asking with 0
    // finds nothing.
    EXPECT_EQ(GrFvfFindFastPath(0x5, 0x7, 0), nullptr);
    EXPECT_EQ(GrFvfFindFastPath(0x109, 0x135, 0), nullptr);
    // The terms are 0xE, 0, 1 and 5, which combine to 0xA.
    EXPECT_EQ((GrFvfPathKey{0x5, 0x7, 1}.GetHash()), (0x7u * 2) ^ (0x5u >> 4) ^ 1u ^ 0x5u);
}

namespace {

// A path from a grouped code to an ungrouped one with transform 0, which the base constructor must
// refuse. Convert is overridden only because the type could not be instantiated with a pure
// virtual left.
struct BadPath : CIGrFvfFastPath {
    BadPath() : CIGrFvfFastPath(0x5, 0x7, 0) {}
    void Convert(uint8_t*, uint8_t*, const uint8_t*, unsigned, const GrMatrix*) const override {}
};

// 256 random transforms with random flags.
std::vector<GrMatrix> RandomTransforms(std::mt19937& rng) {
    std::uniform_real_distribution<float> term(-2.0f, 2.0f);
    // One record for each value the low byte of a group word can take, so a random group word
    // cannot index past the end.
    std::vector<GrMatrix> transforms(256);
    for (GrMatrix& m : transforms) {
        for (auto& row : m.m)
            for (float& t : row)
                t = term(rng);
        m.flags = rng() & 0xF;
    }
    return transforms;
}

// Random vertices of code; group words take any value whose low byte
// names a record, most of them above 0xFF.
std::vector<uint8_t> RandomVertices(std::mt19937& rng, uint32_t code, unsigned count) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    uint32_t size = GrFvfGetVertexSize(code);
    std::vector<uint8_t> bytes(size_t(size) * count);
    // Element sizes are all multiples of 4, so stepping by 4 fills the vertex exactly with floats
    // between -100 and 100. Group and frame words are then overwritten with random bits.
    for (size_t i = 0; i < bytes.size(); i += 4)
        PutFloats(bytes, i, {unit(rng) * 100.0f});
    if (code & GR_FVF_GROUP)
        for (unsigned v = 0; v < count; ++v)
            PutWord(bytes, size_t(v) * size + GrFvfGetOffset(code, GR_FVF_GROUP), rng());
    if (code & GR_FVF_TANGENT_FRAME)
        for (unsigned v = 0; v < count; ++v)
            PutWord(bytes, size_t(v) * size + GrFvfGetOffset(code, GR_FVF_TANGENT_FRAME), rng());
    return bytes;
}

}  // namespace

TEST(GrFvf, AFastPathForAGroupedSourceMustTransform) {
    EXPECT_ASSERT(BadPath(),
                  "transform || (destFvf & GR_FVF_GROUP) || !(sourceFvf & GR_FVF_GROUP)");
    // The refused path must not have been left in the list.
    EXPECT_EQ(GrFvfGetFastPathCount(), 44u);
}

TEST(GrFvf, EveryFastPathEqualsTheGeneralLoopByteForByte) {
    std::mt19937 rng(54);
    for (unsigned i = 0; i < GrFvfGetFastPathCount(); ++i) {
        const CIGrFvfFastPath* path = GrFvfGetFastPath(i);
        std::vector<GrMatrix> transforms = RandomTransforms(rng);
        const unsigned count = 37, start = 3;
        std::vector<uint8_t> source = RandomVertices(rng, path->sourceFvf, count);
        // Leaves three vertices free before the run and one after it, so a write outside the run
        // lands in the buffer where it can be seen.
        size_t destBytes = size_t(GrFvfGetVertexSize(path->destFvf)) * (start + count + 1);
        // Both buffers start with the same filler, so a byte that only one of the routines writes
        // shows up as a difference.
        std::vector<uint8_t> fast(destBytes, 0xCD), general(destBytes, 0xCD);
        ConvertFvf(fast.data(), start, path->destFvf, source.data(), path->sourceFvf, count,
                   transforms.data(), int(path->transform));
        ConvertFvfGeneral(general.data(), start, path->destFvf, source.data(), path->sourceFvf,
                          count, transforms.data(), int(path->transform));
        EXPECT_EQ(fast, general) << std::hex << path->destFvf << " <- " << path->sourceFvf
                                 << " T" << path->transform;
        // The bytes before the start and after the run stay untouched.
        size_t size = GrFvfGetVertexSize(path->destFvf);
        // Comparing the buffers would miss an overrun common to both routines, so the filler is
        // checked as well. With 12-byte vertices these are bytes 0, 35 and 480.
        EXPECT_EQ(fast[0], 0xCD);
        EXPECT_EQ(fast[start * size - 1], 0xCD);
        EXPECT_EQ(fast[(start + count) * size], 0xCD);
    }
}

TEST(GrFvf, ConversionCases) {
    // Record i moves x by i, so the x of a result tells which record was used.
    std::vector<GrMatrix> transforms(256);
    for (unsigned i = 0; i < 256; ++i)
        transforms[i] = FvfTranslation(float(i), 0, 0);

    // Equal codes without the flag are a block copy; with it, record 0 moves
    // position only (the normal has no translation).
    std::mt19937 rng(1);
    std::vector<uint8_t> src105 = RandomVertices(rng, 0x105, 2);
    std::vector<uint8_t> out(64);
    GrMatrix moved = FvfTranslation(10, 20, 30);
    ConvertFvf(out.data(), 0, 0x105, src105.data(), 0x105, 2, nullptr, 0);
    EXPECT_EQ(out, src105);
    ConvertFvf(out.data(), 0, 0x105, src105.data(), 0x105, 2, &moved, 1);
    // Byte 32 is the position of vertex 1; its normal starts at 44 and its texture set at 56.
    EXPECT_EQ(Float(out, 32), Float(src105, 32) + 10);
    EXPECT_EQ(Float(out, 40), Float(src105, 40) + 30);
    EXPECT_EQ(Word(out, 44), Word(src105, 44));  // the normal is turned, not moved
    EXPECT_EQ(Word(out, 56), Word(src105, 56));  // texture set 0

    // 0x7 into 0x5 transforms without the flag, each vertex by the low byte
    // of its group word: 0x105 picks record 5.
    std::vector<uint8_t> src7(2 * 28, 0);
    PutFloats(src7, 0, {1, 2, 3});
    PutWord(src7, 12, 0x105);
    PutFloats(src7, 16, {0, 1, 0});
    PutFloats(src7, 28, {1, 2, 3});
    PutWord(src7, 40, 2);
    std::vector<uint8_t> out5(48);
    ConvertFvf(out5.data(), 0, 0x5, src7.data(), 0x7, 2, transforms.data(), 0);
    // The low byte of 0x105 is 5, so x is 1 + 5 = 6. Vertex 1 names record 2, and its x at byte 24
    // is 1 + 2 = 3.
    EXPECT_EQ(Float(out5, 0), 6.0f);
    EXPECT_EQ(Float(out5, 16), 1.0f);
    EXPECT_EQ(Float(out5, 24), 3.0f);
    ConvertFvfGeneral(out5.data(), 0, 0x5, src7.data(), 0x7, 2, transforms.data(), 0);
    EXPECT_EQ(Float(out5, 0), 6.0f);

    // 0x135 into 0x109 (no fast path): position and set 0 copied, diffuse
    // 0, normal, tangent and bitangent dropped.
    EXPECT_EQ(GrFvfFindFastPath(0x109, 0x135, 0), nullptr);
    std::vector<uint8_t> src135 = RandomVertices(rng, 0x135, 1);
    // The filler is not zero, so the diffuse word reads 0 only if the conversion wrote it.
    std::vector<uint8_t> out109(24, 0xEE);
    ConvertFvf(out109.data(), 0, 0x109, src135.data(), 0x135, 1, nullptr, 0);
    EXPECT_TRUE(std::equal(out109.begin(), out109.begin() + 12, src135.begin()));
    EXPECT_EQ(Word(out109, 12), 0u);
    // Set 0 lies behind four 12-byte elements in the source, at 48, and behind position and
    // diffuse in the destination, at 16.
    EXPECT_EQ(Word(out109, 16), Word(src135, 48));
    EXPECT_EQ(Word(out109, 20), Word(src135, 52));

    // 0x5 into 0x41 lacks tangents: zero frame; 0x35 packs (1, 0, 0).
    std::vector<uint8_t> src35(48, 0);
    PutFloats(src35, 12, {1, 0, 0});
    PutFloats(src35, 24, {0, 1, 0});
    PutFloats(src35, 36, {0, 0, -1});
    std::vector<uint8_t> out41(24, 0xEE);
    ConvertFvf(out41.data(), 0, 0x41, src35.data(), 0x5, 1, nullptr, 0);
    EXPECT_EQ(Word(out41, 12), 0u);
    EXPECT_EQ(Word(out41, 16), 0u);
    EXPECT_EQ(Word(out41, 20), 0u);
    ConvertFvf(out41.data(), 0, 0x41, src35.data(), 0x35, 1, nullptr, 0);
    // The frame holds normal, tangent and bitangent in that order, a word each. The last one, (0,
    // 0, -1), packs to 0x80, 0x80, 0x00.
    EXPECT_EQ(Word(out41, 12), 0x00FF8080u);
    EXPECT_EQ(Word(out41, 16), 0x0080FF80u);
    EXPECT_EQ(Word(out41, 20), 0x00808000u);

    // A frame in both codes passes unchanged under a transform.
    std::vector<uint8_t> src41 = RandomVertices(rng, 0x41, 1);
    GrMatrix turn = FvfTranslation(1, 1, 1);
    turn.m[0][0] = -1;
    turn.flags = GR_MATRIX_ROTATION;
    std::vector<uint8_t> out41b(24);
    ConvertFvf(out41b.data(), 0, 0x41, src41.data(), 0x41, 1, &turn, 1);
    EXPECT_EQ(Word(out41b, 12), Word(src41, 12));
    EXPECT_EQ(Word(out41b, 20), Word(src41, 20));
    // The matrix maps x to -x + 1, so the position shows that the transform ran while the frame
    // was left alone.
    EXPECT_EQ(Float(out41b, 0), 1.0f - Float(src41, 0));

    // A count of 0 writes nothing on either path; into a grouped
    // destination nothing transforms.
    std::vector<uint8_t> untouched(64, 0xAB);
    // The first pair has a registered path and the second has none, so both routes see the empty
    // run.
    ConvertFvf(untouched.data(), 0, 0x5, src105.data(), 0x105, 0, nullptr, 0);
    ConvertFvf(untouched.data(), 0, 0x109, src135.data(), 0x135, 0, nullptr, 0);
    EXPECT_EQ(untouched, std::vector<uint8_t>(64, 0xAB));
    EXPECT_ASSERT(ConvertFvf(untouched.data(), 0, 0x7, src7.data(), 0x7, 1, &turn, 1),
                  "!transform || !(destFvf & GR_FVF_GROUP)");
}

TEST(GrFvf, PlaneDistancesTakeTheWholeGroupWord) {
    // 262 planes of four floats, enough for index 261, which is 0x105.
    std::vector<float> planes(4 * 262, 0.0f);
    planes[0] = 1;          // plane 0: x
    planes[4 * 5 + 1] = 1;  // plane 5: y
    planes[4 * 261 + 2] = 1;  // plane 261: z + 7
    planes[4 * 261 + 3] = 7;
    std::vector<uint8_t> vertices(2 * 16, 0);
    PutFloats(vertices, 0, {1, 2, 3});
    PutWord(vertices, 12, 0x105);
    PutFloats(vertices, 16, {4, 5, 6});
    float values[2];
    DdiVertexPlaneDistances(values, vertices.data(), 0x3, 2, planes.data());
    // Vertex 0 uses plane 261: 3 + 7 = 10. Taking only the low byte, as conversion does, would
    // pick plane 5 and give 2.
    EXPECT_EQ(values[0], 10.0f);
    EXPECT_EQ(values[1], 4.0f);
    std::vector<uint8_t> plain(2 * 12, 0);
    PutFloats(plain, 0, {1, 2, 3, 4, 5, 6});
    DdiVertexPlaneDistances(values, plain.data(), 0x1, 2, planes.data());
    // Without a group word both vertices are measured against plane 0, so the results are their x
    // values.
    EXPECT_EQ(values[0], 1.0f);
    EXPECT_EQ(values[1], 4.0f);
}

TEST(GrFvf, TextureCoordinateTransformsInTheirThreeForms) {
    // Two vertices of 0x305; set 1 holds (2, 3).
    std::vector<uint8_t> buffer(80, 0);
    // A vertex of 0x305 is 40 bytes, with set 0 at 24 and set 1 at 32.
    for (size_t v = 0; v < 2; ++v)
        PutFloats(buffer, v * 40 + 32, {2, 3});
    auto uv = [&](size_t v) {
        return std::pair(Float(buffer, v * 40 + 32), Float(buffer, v * 40 + 36));
    };
    GrMatrix m;
    GrMatrixIdentity(&m);
    m.flags = 0;
    GrFvfTransformTexCoords(buffer.data(), 0, 0x305, 1, 2, m);
    EXPECT_EQ(uv(1), std::pair(2.0f, 3.0f));
    m.m[0][3] = 0.5f;  // translation only
    // Starting at vertex 1 with a count of 1 must leave vertex 0 as it was.
    GrFvfTransformTexCoords(buffer.data(), 1, 0x305, 1, 1, m);
    EXPECT_EQ(uv(0), std::pair(2.0f, 3.0f));
    EXPECT_EQ(uv(1), std::pair(2.5f, 3.0f));
    m.m[0][0] = 2;
    m.m[1][1] = 4;
    m.m[0][1] = 100;  // ignored by the uniform-scale form
    m.flags = GR_MATRIX_SCALE;
    GrFvfTransformTexCoords(buffer.data(), 0, 0x305, 1, 1, m);
    // u is 2 * 2 + 0.5 and v is 3 * 4; using m[0][1] would have added 300 to u.
    EXPECT_EQ(uv(0), std::pair(4.5f, 12.0f));
    m.flags = GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE;
    m.m[0][1] = 1;
    m.m[1][0] = 1;
    GrFvfTransformTexCoords(buffer.data(), 1, 0x305, 1, 1, m);
    // All four terms count now: u is 5 + 3 + 0.5 = 8.5 and v is 2.5 + 12 = 14.5.
    EXPECT_EQ(uv(1), std::pair(2 * 2.5f + 3 + 0.5f, 2.5f + 4 * 3.0f));
    // 0x305 has sets 0 and 1 only, so 2 is the first number out of range.
    EXPECT_ASSERT(GrFvfTransformTexCoords(buffer.data(), 0, 0x305, 2, 1, m),
                  "texCoord < GR_FVF_TEXCOORD_COUNT(destFvf)");
}
