/*
 * Checks material data built from passes, layers, programs and file bytes, and what the back end's
 * callbacks read from it. Small builders supply defaults, so a case names only the values it is
 * about. The tests compare data flags, compare pointers where equal input should give one shared
 * object, and use GetPass to fetch a pass's records through the callback table. Creation hands out
 * a reference per call, so data that came back twice is also released twice.
 */
#include "engine/gr/grcoretest.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grmatfile.h"
#include "engine/gr/grmattest.h"

namespace {

using Data = CIGrMaterialData;

// One stage per pass with the given buffer ops; stage flags and slots as given.
Data* Passes(std::vector<unsigned> bufferOps, std::vector<int> slots = {},
             std::vector<uint32_t> flags = {}, uint32_t dataFlags = 0) {
    // Empty slots or flags become zeros, one per pass. A vector that is given must have one entry
    // per pass, since only its pointer is passed on.
    const unsigned n = unsigned(bufferOps.size());
    std::vector<unsigned> counts(n, 1), colorOps(n, 0), alphaOps(n, 16);
    std::vector<uint32_t> args(n, 0x1);
    if (slots.empty())
        slots.assign(n, 0);
    if (flags.empty())
        flags.assign(n, 0);
    // The slots parameter goes in as the texture array indices. This separate vector says which
    // texture a stage samples, and it is all zeros.
    std::vector<int> stageSlots(n, 0);
    return IGrMaterialDataPasses(n, bufferOps.data(), counts.data(), n, stageSlots.data(),
                                 args.data(), colorOps.data(), alphaOps.data(), flags.data(),
                                 slots.data(), nullptr, dataFlags);
}

Data* Layered(std::vector<unsigned> ops, std::vector<uint32_t> flags = {}, uint32_t dataFlags = 0) {
    return IGrMaterialDataLayered(unsigned(ops.size()), ops.data(),
                                  flags.empty() ? nullptr : flags.data(), nullptr, nullptr,
                                  dataFlags);
}

struct Pass {
    int result;
    uint32_t count, flags, last;
    std::vector<GrStageRecord> records;
};

// The earlier array works both ways. Going in, entries before pass hold those passes' record
// counts, and entry pass holds the room for this one. Coming out, entry pass holds the count
// delivered. For pass 1 after a single-stage pass the caller gives {2}, a stage and its
// terminator. Pass must be below 8.
Pass GetPass(Data* data, unsigned pass, uint32_t limit, std::vector<uint32_t> earlier = {}) {
    earlier.resize(8, 0);
    earlier[pass] = limit;
    const void* stages = nullptr;
    Pass out{};
    out.result = GrDdiGetCallbacks()->materialGetPass(data->m_id, pass, earlier.data(), &stages,
                                                      &out.flags, &out.last);
    out.count = earlier[pass];
    const auto* records = static_cast<const GrStageRecord*>(stages);
    // Copies the records, so they can still be compared after another pass is fetched or the data
    // is released.
    out.records.assign(records, records + out.count);
    return out;
}

using GrMatData = GrCore;

}  // namespace

// Pass data keeps its records as given, buffer ops of the exchanged forms
// as their plain ops, and reads translucency from its terminators.
TEST_F(GrMatData, GrPassDataStoresPassesAndReadsTranslucency) {
    Data* reversed = Passes({19});
    Pass p = GetPass(reversed, 0, 7);
    ASSERT_EQ(p.result, 1);
    ASSERT_EQ(p.count, 2u);
    EXPECT_EQ(p.records[1].colorOp, 4u);
    EXPECT_EQ(p.records[1].alphaOp, 24u);
    EXPECT_EQ(p.records[1].args, 0x7FFFFFFFu);
    EXPECT_EQ(p.last, 1u);

    // The flags depend on the whole sequence of ops. {3, 13} and {13, 13} are both translucent,
    // but only the first is mixed, and {1} blends in its first pass without being translucent.
    const struct {
        std::vector<unsigned> buffers;
        uint32_t expected;
    } cases[] = {
        {{0}, 0},
        {{3, 13}, GR_DATA_TRANSLUCENT | GR_DATA_MIXED | GR_DATA_BLENDS_FIRST_PASS},
        {{13, 13}, GR_DATA_TRANSLUCENT | GR_DATA_BLENDS_FIRST_PASS},
        {{1}, GR_DATA_BLENDS_FIRST_PASS},
        {{13, 0}, 0},  // ends loaded: the walk stops opaque
    };
    for (const auto& c : cases) {
        Data* data = Passes(c.buffers);
        EXPECT_EQ(data->m_dataFlags & (GR_DATA_TRANSLUCENT | GR_DATA_MIXED |
                                       GR_DATA_BLENDS_FIRST_PASS),
                  c.expected)
            << c.buffers[0];
        data->Release();
    }
    // A stage whose alpha keeps blending from counting stops translucency.
    std::vector<unsigned> buffers = {13}, counts = {1}, color = {0}, alpha = {0};
    std::vector<uint32_t> args = {0x3}, flags = {GR_TEXFLAG_NO_BLEND_TRANSLUCENCY};
    std::vector<int> slots = {0}, arrays = {0};
    Data* kept = IGrMaterialDataPasses(1, buffers.data(), counts.data(), 1, slots.data(),
                                       args.data(), color.data(), alpha.data(), flags.data(),
                                       arrays.data(), nullptr, 0);
    EXPECT_FALSE(kept->m_dataFlags & GR_DATA_TRANSLUCENT);
    kept->Release();

    // Array indices must leave no gap. Indices 0 and 2 set bits 0x5, while a range of 3 asks for
    // (1 << 3) - 1 = 0x7, so the assertion fires.
    EXPECT_ASSERT(Passes({0, 0}, {0, 2}), "(1u << m_texArrayRange) - 1 == texArrayBits");
    // Asked with room for fewer records than the pass holds: the fallback.
    Data* two = Passes({0, 3});
    // Pass 1 needs two records but is offered room for one. The result is 0, and the fallback's
    // own two records come back with the count raised to 2.
    p = GetPass(two, 1, 1, {2});
    EXPECT_EQ(p.result, 0);
    ASSERT_EQ(p.count, 2u);
    EXPECT_EQ(p.records[0].args, 0x10u);
    EXPECT_EQ(p.records[0].alphaOp, 16u);
    EXPECT_EQ(p.records[1].alphaOp, 24u);
    EXPECT_EQ(p.records[0].texArray, -1);
    EXPECT_EQ(two->m_texArrayRange, 1u);
    two->Release();
    reversed->Release();
}

// Layered data: shared when equal under the mask, translucent by its ops,
// planned through slot 23 with its slots filled in.
TEST_F(GrMatData, GrLayeredDataSharesAndPlans) {
    // Position matters as well as the op: {5} alone is translucent and mixed, but above a layer
    // with op 0 it sets none of the three flags.
    const struct {
        std::vector<unsigned> ops;
        uint32_t expected;
    } cases[] = {
        {{5}, GR_DATA_TRANSLUCENT | GR_DATA_MIXED | GR_DATA_BLENDS_FIRST_PASS},
        {{0, 5}, 0},
        {{13, 13}, GR_DATA_TRANSLUCENT | GR_DATA_BLENDS_FIRST_PASS},
        {{3, 13}, GR_DATA_TRANSLUCENT | GR_DATA_MIXED | GR_DATA_BLENDS_FIRST_PASS},
        {{13, 2}, GR_DATA_BLENDS_FIRST_PASS},
    };
    for (const auto& c : cases) {
        Data* data = Layered(c.ops);
        EXPECT_EQ(data->m_dataFlags & (GR_DATA_TRANSLUCENT | GR_DATA_MIXED |
                                       GR_DATA_BLENDS_FIRST_PASS),
                  c.expected)
            << c.ops[0] << " " << c.ops.size();
        data->Release();
    }
    Data* a = Layered({0, 13}, {0, 0x1 | 0x08}, 0x4);
    Data* b = Layered({0, 13}, {0, 0x1 | 0x08}, 0x4 | 0x1);  // 0x1 is outside the mask
    Data* c = Layered({0, 13}, {0, 0x1 | 0x08}, 0x8);
    // Equal pointers prove the sharing. Here a and b are one object with two references, so both
    // are released below.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_TRUE(a->m_dataFlags & GR_DATA_CONSTANT_COLOR);
    Pass p = GetPass(a, 0, 7);
    ASSERT_EQ(p.result, 1);
    ASSERT_EQ(p.count, 3u);
    EXPECT_EQ(p.records[0].args, 0x101u);
    EXPECT_EQ(p.records[0].texArray, 0);
    EXPECT_EQ(p.records[1].colorOp, 13u);
    EXPECT_EQ(p.flags, a->m_dataFlags);
    a->Release();
    b->Release();
    c->Release();

    // Order 1 alone gives 0x4 | 0x2000. In the binary case the same order adds neither bit, and
    // 0x4020 gives just 0x1080.
    EXPECT_EQ(IGrMaterialConvertFlags(0x80 | 0x1, 0, false), 0x10u | 0x2);
    EXPECT_EQ(IGrMaterialConvertFlags(0x200000, 0, false), 0x8u | 0x1000000);
    EXPECT_EQ(IGrMaterialConvertFlags(0, 1, false), 0x4u | 0x2000);
    EXPECT_EQ(IGrMaterialConvertFlags(0x8000, 0, false), 0x4u | 0x8000 | 0x20000000);
    EXPECT_EQ(IGrMaterialConvertFlags(0x4000 | 0x20, 1, true), 0x1000u | 0x80);
    EXPECT_ASSERT(IGrMaterialConvertFlags(0x400, 0, true), "!(materialFlags & invalidFlags)");
}

// Program data: one stage per texture, a terminator naming the programs.
TEST_F(GrMatData, GrProgramDataNamesItsPrograms) {
    const uint8_t code[] = {1, 2, 3, 4};
    HGrMaterialProgram pixel = GrMaterialProgramCreate(0, 4, code, 0, nullptr);
    HGrMaterialProgram vertex = GrMaterialProgramCreate(1, 4, code, 0, nullptr);
    CIGrMaterialProgram* px[2] = {IGrMaterialProgramLookup(pixel), IGrMaterialProgramLookup(pixel)};
    CIGrMaterialProgram* vx[2] = {IGrMaterialProgramLookup(vertex), nullptr};
    // Two textures in pass 0 and one in pass 1 make three stages, hence three array indices. The
    // highest is 1, which gives the range of 2 checked below.
    const unsigned counts[2] = {2, 1}, blend[2] = {0, 13};
    const int arrays[3] = {0, 1, 0};
    Data* data = IGrMaterialDataProgram(2, px, vx, counts, nullptr, arrays, nullptr, blend, 0);
    Data* same = IGrMaterialDataProgram(2, px, vx, counts, nullptr, arrays, nullptr, blend, 0);
    EXPECT_EQ(data, same);
    same->Release();
    HandleClose(pixel);
    HandleClose(vertex);  // the data holds its programs
    // Pass 1 blends with op 13, but pass 0 has op 0, so the data as a whole isn't translucent.
    EXPECT_EQ(data->m_dataFlags & (GR_DATA_PROGRAM | GR_DATA_VERTEX_PROGRAM | GR_DATA_TRANSLUCENT),
              GR_DATA_PROGRAM | GR_DATA_VERTEX_PROGRAM);
    EXPECT_EQ(data->m_texArrayRange, 2u);
    // Pass 0 takes three records, two textures and a terminator, so this pass starts at texture 2.
    Pass p = GetPass(data, 1, 7, {3});
    ASSERT_EQ(p.count, 2u);
    EXPECT_EQ(p.records[0].texLayer, 2);
    EXPECT_EQ(p.records[0].args, 3u);
    EXPECT_EQ(p.records[1].colorOp, 13u);
    EXPECT_EQ(p.records[1].program[0], int32_t(px[1]->m_id));
    EXPECT_EQ(p.records[1].program[1], -1);
    EXPECT_EQ(p.last, 1u);
    data->Release();
}

// Binary data plans from the file's layers; a file whose layers break
// their bounds gives the fallback pass; the back end's chunks come as
// ranges inside the bytes.
TEST_F(GrMatData, GrBinaryDataPlansFromTheFile) {
    // Layer 0 names transform 0, which is looked up in the material's list {4} and comes back as
    // 4. Layer 1's array -7 and transform 0xFFFFFFFF come back as -2 and -1.
    auto file = GrTestMatFile()
                    .Summary(1, 1, 1, 0)
                    .Layers({{0, 0, 0, 0, 5}, {12, -7, 0xFFFFFFFF, 0x1 | 0x4, 6}})
                    .Chunk(KMAT_CHUNK_SHADER, {1, 2, 3})
                    .Bytes();
    CIGrMaterialFileData* bytes = IGrMaterialFileDataFromBytes(file.data(), file.size());
    Data* data = IGrMaterialDataBinary(bytes, {4}, 0);
    Data* same = IGrMaterialDataBinary(bytes, {4}, 0);
    Data* other = IGrMaterialDataBinary(bytes, {3}, 0);
    EXPECT_EQ(data, same);
    EXPECT_NE(data, other);
    EXPECT_EQ(GrDdiGetCallbacks()->materialIsBinary(data->m_id), 1);
    Pass p = GetPass(data, 0, 7);
    ASSERT_EQ(p.result, 1);
    ASSERT_EQ(p.count, 3u);
    // The layer with the constant colour goes first, the load after it.
    EXPECT_EQ(p.records[0].texLayer, 6) << "the file's texLayer";
    EXPECT_EQ(p.records[0].texArray, -2);
    EXPECT_EQ(p.records[0].texTransform, -1);
    EXPECT_EQ(p.records[0].args, 0x101u);
    EXPECT_TRUE(p.records[0].texFlags & 0x100000);
    EXPECT_EQ(p.records[1].texLayer, 5);
    EXPECT_EQ(p.records[1].colorOp, 13u);
    EXPECT_EQ(p.records[1].texArray, 0);
    EXPECT_EQ(p.records[1].texTransform, 4) << "the material's transform index";

    uint32_t flags = 0, count = 0;
    const uint32_t* transforms = nullptr;
    // The pointer leads to the chunk's header. The payload starts 8 bytes in, and the size counts
    // only its 3 bytes.
    const auto* chunk = static_cast<const uint8_t*>(GrDdiGetCallbacks()->shaderGetBinary(
        data->m_id, KMAT_CHUNK_SHADER, &flags, &count, &transforms));
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(IGrMaterialChunkSize(chunk), 3u);
    EXPECT_EQ(chunk[8], 1);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(transforms[0], 4u);

    // Given no transform, the file's layer 0 names one beyond: refused.
    Data* none = IGrMaterialDataBinary(bytes, {}, 0);
    p = GetPass(none, 0, 7);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.count, 2u);
    EXPECT_EQ(p.records[0].args, 0x10u);
    // One object sits in this list twice, as data and same, and needs a release for each call that
    // returned it.
    for (Data* d : {data, same, other, none})
        d->Release();
    bytes->Release();
    Layered({0})->Release();
    EXPECT_EQ(GrDdiGetCallbacks()->materialIsBinary, DdiMaterialIsBinary);
}
