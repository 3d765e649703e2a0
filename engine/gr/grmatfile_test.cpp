#include <algorithm>

#include "base/os/win32/exe/exe.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grmatfile.h"
#include "engine/gr/grmattest.h"

namespace {

using Layer = GrTestMatFile::Layer;

const uint8_t* Find(const std::vector<uint8_t>& bytes, uint32_t id) {
    return IGrMaterialFindChunkIn(bytes.data(), bytes.size(), id);
}

class GrMatFile : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        EXPECT_TRUE(IGrMaterialFileTestPending().empty()) << "a record left alive";
        if (m_files) {
            EXPECT_TRUE(TestAwait([] { return ExeFileRecordCount() == 0; }));
            ExeIoShutdown();
        }
        GrCore::TearDown();
    }
    std::u16string Write(const std::string& name, const std::string& bytes) {
        m_files = true;
        TestWriteFile(m_dir.File(name), bytes);
        return TestWide(m_dir.File(name));
    }
    std::vector<std::pair<int, std::u16string>> Log() { return TestLogRead(m_log); }

    LogQueueNode* m_log = nullptr;
    TestTempDir m_dir;
    bool m_files = false;
};

}  // namespace

// The walk finds the first chunk of an id whose data lies inside the bytes,
// and ends at a chunk that runs past the end, whatever its size says.
TEST_F(GrMatFile, GrTheChunkWalkStaysInsideTheBytes) {
    const std::vector<uint8_t> a = {1, 2, 3, 4}, b = {9, 9};
    auto twoSummaries = GrTestMatFile().Chunk(KMAT_CHUNK_SHADER, b).Chunk(KMAT_CHUNK_SUMMARY, a)
                            .Chunk(KMAT_CHUNK_SUMMARY, b).Bytes();
    const uint8_t* first = Find(twoSummaries, KMAT_CHUNK_SUMMARY);
    ASSERT_EQ(first, twoSummaries.data() + 18);
    EXPECT_EQ(IGrMaterialChunkSize(first), 4u);
    EXPECT_EQ(Find(twoSummaries, KMAT_CHUNK_LAYERS), nullptr);

    EXPECT_EQ(Find(GrTestMatFile().Bytes(), KMAT_CHUNK_SUMMARY), nullptr) << "header only";
    // A chunk of 0 bytes at the very end counts.
    auto empty = GrTestMatFile().Chunk(KMAT_CHUNK_SHADER, {}).Bytes();
    EXPECT_EQ(Find(empty, KMAT_CHUNK_SHADER), empty.data() + 8);
    // Its data one byte short: absent, and so is everything behind a first
    // match that does not fit.
    auto cut = GrTestMatFile().ChunkSized(KMAT_CHUNK_SHADER, 3, b).Bytes();
    EXPECT_EQ(Find(cut, KMAT_CHUNK_SHADER), nullptr);
    // A header cut after its id.
    auto halfHeader = GrTestMatFile().Chunk(KMAT_CHUNK_SHADER, b).Raw({'G', 'R', 'M', 'T'}).Bytes();
    EXPECT_EQ(Find(halfHeader, KMAT_CHUNK_SUMMARY), nullptr);
    // Sizes that would wrap a 32-bit sum back to the same chunk or before it.
    for (uint32_t size : {0xFFFFFFF8u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
        auto wrap = GrTestMatFile().ChunkSized(KMAT_CHUNK_SHADER, size, b)
                        .Chunk(KMAT_CHUNK_SUMMARY, a).Bytes();
        EXPECT_EQ(Find(wrap, KMAT_CHUNK_SUMMARY), nullptr) << size;
    }
    EXPECT_EQ(IGrMaterialFindChunkIn(nullptr, 100, KMAT_CHUNK_SUMMARY), nullptr);
}

// The summary: ranges up to 8, sort codes through their table, file flags
// into data flags, masks as they stand.
TEST_F(GrMatFile, GrTheSummaryMapsItsCodesAndRefusesBadRanges) {
    const uint32_t masks[4] = {1, 3, 7, 0xF};
    auto file = GrTestMatFile().Summary(8, 3, 2, 4, 0x01FF, 0x5, masks).Bytes();
    GrMaterialSummary s;
    ASSERT_TRUE(IGrMaterialReadSummary(file.data(), file.size(), &s));
    EXPECT_EQ(s.texArrayRange, 8u);
    EXPECT_EQ(s.textureCount, 3u);
    EXPECT_EQ(s.texTransformRange, 2u);
    EXPECT_EQ(s.sortOrder, 7u);
    EXPECT_EQ(s.textureTypes, 0x5u);
    EXPECT_EQ(s.dataFlags, 0x4000u | 0x80000 | 0x300000 | 0x40000000 | 0x20000 | 0x4000000 |
                               0x400000);
    EXPECT_EQ(std::vector<uint32_t>(s.textureMasks, s.textureMasks + 4),
              std::vector<uint32_t>(masks, masks + 4));

    const struct {
        unsigned code, order;
    } sorts[] = {{0, 1}, {4, 7}, {7, 10}, {11, 9}, {12, 2}, {255, 2}};
    for (const auto& c : sorts)
        EXPECT_EQ(IGrMaterialFileSortOrder(c.code), c.order) << c.code;
    EXPECT_EQ(IGrMaterialFileDataFlags(0x0004), 0x80000u);
    EXPECT_EQ(IGrMaterialFileDataFlags(0x0040), 0x100000u);
    EXPECT_EQ(IGrMaterialFileDataFlags(0xFE00), 0u);

    Log();
    auto wideArray = GrTestMatFile().Summary(9, 0, 0, 0).Bytes();
    EXPECT_FALSE(IGrMaterialReadSummary(wideArray.data(), wideArray.size(), &s));
    EXPECT_TRUE(TestLogHas(Log(), 0, u"Material texArrayRange 9 invalid."));
    EXPECT_EQ(s.sortOrder, 2u);
    EXPECT_EQ(s.dataFlags, 0u);
    auto wideTransforms = GrTestMatFile().Summary(0, 0, 9, 0).Bytes();
    EXPECT_FALSE(IGrMaterialReadSummary(wideTransforms.data(), wideTransforms.size(), &s));
    EXPECT_TRUE(TestLogHas(Log(), 0, u"Material texTransformRange 9 invalid."));

    auto two = GrTestMatFile().Summary(1, 1, 0, 5).Summary(2, 2, 0, 6).Bytes();
    ASSERT_TRUE(IGrMaterialReadSummary(two.data(), two.size(), &s));
    EXPECT_EQ(s.textureCount, 1u) << "the first summary counts";
    EXPECT_EQ(s.sortOrder, 5u);
    auto shortOne = GrTestMatFile().Chunk(KMAT_CHUNK_SUMMARY, {1, 1, 0, 0}).Bytes();
    EXPECT_FALSE(IGrMaterialReadSummary(shortOne.data(), shortOne.size(), &s));
}

// Ops and layer flags of the file in the core's numbers.
TEST_F(GrMatFile, GrFileOpsAndLayerFlagsConvert) {
    const struct {
        uint32_t index;
        unsigned op;
    } ops[] = {{0, 0}, {5, 5}, {6, 7}, {14, 15}, {15, 6}, {16, 0}, {0xFFFFFFFF, 0}};
    for (const auto& c : ops)
        EXPECT_EQ(IGrMaterialFileOp(c.index), c.op) << c.index;
    const struct {
        uint32_t file, flags;
    } flags[] = {
        {0x1 | 0x2, 0},                  // two op arguments
        {0x1, 0},                        // an op argument without a source
        {0x8 | 0x1, 0x10 | 0x1},         // moved up one place
        {0x200000 | 0x4, 0x4 | 0x8},     // the third op argument with a colour source
        {0x1 | 0x4 | 0x10, 0},           // two colour sources go, and then the op argument
        {0x1 | 0x4 | 0x8, 0x1 | 0x8 | 0x10},
        {0x1 | 0x4 | 0x8 | 0x20, 0x1 | 0x8},  // two alpha sources go
        {0x4000, 0x8000},
        {0x10000 | 0x20000 | 0x100000, 0x20000 | 0x40000 | 0x200000},
        {0x8000 | 0x40000 | 0x80000, 0},  // dropped bits
    };
    for (const auto& c : flags)
        EXPECT_EQ(IGrMaterialFileLayerFlags(c.file), c.flags) << std::hex << c.file;
}

// Layers are read only when every array lies inside the chunk, there are 1
// to 32 of them and their transform numbers are below the material's count.
TEST_F(GrMatFile, GrBadLayerChunksAreRefused) {
    std::vector<Layer> layers = {{6, -5, 0xFFFFFFFF, 0x9, 7}, {15, 2, 1, 0x1, -1}};
    auto good = GrTestMatFile().Layers(layers).Bytes();
    GrMaterialLayers read;
    ASSERT_TRUE(IGrMaterialReadLayers(good.data(), good.size(), 2, &read));
    ASSERT_EQ(read.layerCount, 2u);
    EXPECT_EQ(read.Op(0), 7u);
    EXPECT_EQ(read.Op(1), 6u);
    EXPECT_EQ(read.TexArray(0), -2) << "other negatives read as -2";
    EXPECT_EQ(read.TexArray(1), 2);
    EXPECT_EQ(read.TexTransform(0), 0xFFFFFFFFu);
    EXPECT_EQ(read.Flags(0), 0x11u);
    EXPECT_EQ(read.Flags(1), 0u);
    EXPECT_EQ(read.TexLayer(0), 7);
    EXPECT_FALSE(IGrMaterialReadLayers(GrTestMatFile().Bytes().data(), 8, 2, &read));

    auto shifted = GrTestMatFile::LayerData(layers);
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        unsigned transforms;
    };
    std::vector<Case> cases;
    cases.push_back({"transform beyond the count", GrTestMatFile::LayerData(layers), 1});
    cases.push_back({"no layers", GrTestMatFile::LayerData({}), 2});
    cases.push_back({"33 layers", GrTestMatFile::LayerData(std::vector<Layer>(33, layers[0])), 2});
    auto past = GrTestMatFile::LayerData(layers);
    past[20] += 4;  // texLayer's array one entry past the end
    cases.push_back({"array past the end", past, 2});
    auto before = GrTestMatFile::LayerData(layers);
    before[4] = 0xF0, before[5] = before[6] = before[7] = 0xFF;  // -16 from its field
    cases.push_back({"array before the chunk", before, 2});
    auto huge = GrTestMatFile::LayerData(layers);
    huge[0] = huge[1] = huge[2] = huge[3] = 0xFF;
    cases.push_back({"count near 4G", huge, 2});
    cases.push_back({"header cut", std::vector<uint8_t>(shifted.begin(), shifted.begin() + 20), 2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = GrTestMatFile().Chunk(KMAT_CHUNK_LAYERS, c.data).Bytes();
        Log();
        EXPECT_FALSE(IGrMaterialReadLayers(file.data(), file.size(), c.transforms, &read));
        EXPECT_EQ(read.layerCount, 0u);
        EXPECT_TRUE(TestLogHas(Log(), 2, u"Material"));
    }
}

// Loading: short, foreign and old files are refused with their reason and
// leave the data empty; a file of just its header loads.
TEST_F(GrMatFile, GrLoadingChecksHeaderAndSize) {
    const struct {
        const char* name;
        std::string bytes;
        const char16_t* reason;
    } cases[] = {
        {"header.kmat", GrTestMatFile().String(), nullptr},
        {"short.kmat", GrTestMatFile().String().substr(0, 7), u"No or insufficient data"},
        {"empty.kmat", "", u"No or insufficient data"},
        {"old.kmat", GrTestMatFile(KMAT_SIGNATURE, 3).String(), u"Incorrect version"},
        {"foreign.kmat", GrTestMatFile(GrChunkId('K', 'M', 'A', 'X'), 3).String(),
         u"Incorrect signature"},
        {"full.kmat", GrTestMatFile().Summary(1, 1, 0, 4).Chunk(KMAT_CHUNK_SHADER, {7}).String(),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string path = Write(c.name, c.bytes);
        CIGrMaterialFile* record = IGrMaterialFileCreate(path.c_str());
        EXPECT_EQ(IGrMaterialFileFind(path.c_str()), record);
        CIGrMaterialFileData* data = record->m_data;
        ASSERT_EQ(GrMaterialFileLoad(record, 1), 1);
        data->m_file = record;
        EXPECT_FALSE(record->IsPending());
        EXPECT_TRUE(record->IsFound());
        auto lines = Log();
        if (c.reason) {
            EXPECT_TRUE(TestLogHas(lines, 2,
                                   (u"Failed to load material from '" + path + u"': " + c.reason)
                                       .c_str()));
            EXPECT_TRUE(data->m_bytes.empty());
        } else {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(data->m_bytes.size(), c.bytes.size());
        }
        EXPECT_EQ(GrMaterialFileLoad(record, 1), 1) << "loaded once only";
        data->Release();
        EXPECT_EQ(IGrMaterialFileFind(path.c_str()), nullptr) << "released with its data";
    }
}

// A disk file that is missing is reported once and refused (0); an archive
// file not yet downloaded stays pending without a word, and the per-frame
// poll loads a disk file that was still being read.
TEST_F(GrMatFile, GrMissingFilesAndThePoll) {
    std::u16string gone = TestWide(m_dir.File("gone.kmat"));
    CIGrMaterialFile* missing = IGrMaterialFileCreate(gone.c_str());
    EXPECT_EQ(GrMaterialFileLoad(missing, 0), 0);
    EXPECT_TRUE(TestLogHas(Log(), 2, (u"Material '" + gone + u"' file not found").c_str()));
    CIGrMaterialFileData* goneData = missing->m_data;
    delete missing;
    EXPECT_EQ(GrMaterialFindChunk(goneData, KMAT_CHUNK_SUMMARY), nullptr);
    goneData->Release();

    char16_t archived[8];
    FileMakeArchivePath(0x4321, 0, archived);
    CIGrMaterialFile* later = IGrMaterialFileCreate(archived);
    EXPECT_EQ(GrMaterialFileLoad(later, 0), 1);
    later->m_data->m_file = later;
    GrDeviceEndFrame(m_device);
    GrDeviceEndFrame(m_device);
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(IGrMaterialFileTestPending(), std::vector<std::u16string>{archived});
    EXPECT_TRUE(IGrMaterialFileTestFound().empty());

    std::u16string path = Write("polled.kmat", GrTestMatFile().Summary(2, 2, 0, 0).String());
    CIGrMaterialFile* polled = IGrMaterialFileCreate(path.c_str());
    EXPECT_EQ(GrMaterialFileLoad(polled, 0), 1);
    polled->m_data->m_file = polled;
    EXPECT_EQ(IGrMaterialFileTestFound(), std::vector<std::u16string>{path});
    ASSERT_TRUE(TestAwait([&] {
        GrDeviceEndFrame(m_device);
        return !polled->IsPending();
    }));
    GrMaterialSummary s;
    EXPECT_TRUE(IGrMaterialFileReadSummary(polled->m_data, &s));
    EXPECT_EQ(polled->m_data->m_textureMasks[3], 0xFFFFFFFFu);
    EXPECT_EQ(IGrMaterialFileTestPending(), std::vector<std::u16string>{archived});
    polled->m_data->Release();
    later->m_data->Release();
}

// Bytes in memory are shared by their content.
TEST_F(GrMatFile, GrBytesInMemoryAreSharedByContent) {
    auto bytes = GrTestMatFile().Summary(0, 0, 0, 1).Bytes();
    auto other = GrTestMatFile().Summary(0, 0, 0, 2).Bytes();
    CIGrMaterialFileData* a = IGrMaterialFileDataFromBytes(bytes.data(), bytes.size());
    CIGrMaterialFileData* b = IGrMaterialFileDataFromBytes(bytes.data(), bytes.size());
    CIGrMaterialFileData* c = IGrMaterialFileDataFromBytes(other.data(), other.size());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(GrMaterialFindChunk(a, KMAT_CHUNK_SUMMARY), nullptr);
    a->Release();
    b->Release();
    c->Release();
    CIGrMaterialFileData* again = IGrMaterialFileDataFromBytes(bytes.data(), bytes.size());
    EXPECT_NE(GrMaterialFindChunk(again, KMAT_CHUNK_SUMMARY), nullptr);
    again->Release();
}
