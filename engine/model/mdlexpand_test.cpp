#include "engine/model/mdlexpand.h"

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/crc.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "base/services/riff.h"
#include "engine/gr/grcoretest.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlformat.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "testing/testing.h"

namespace {

// The data set's models (tools/dataset/models.py) in a form.
std::string MdlExpDataSet(const std::string& name, const std::string& form) {
    return TestRunReference("tools/dataset/models.py", name + " " + form);
}

// Several of them ("NAME FORM" each) from one run of the generator, which
// writes each one's bytes after their 32-bit count.
std::vector<std::string> MdlExpDataSets(const std::vector<std::string>& requests) {
    std::string input;
    for (const std::string& r : requests)
        input += r + "\n";
    const std::string all = TestRunReference("tools/dataset/models.py", input);
    std::vector<std::string> out;
    for (size_t at = 0; at + 4 <= all.size() && out.size() < requests.size();) {
        const uint32_t bytes = ByteLoadLe32(all.data() + at);
        if (bytes > all.size() - at - 4)
            break;
        out.push_back(all.substr(at + 4, bytes));
        at += 4 + bytes;
    }
    EXPECT_EQ(out.size(), requests.size());
    out.resize(requests.size());
    return out;
}

std::string MdlExpStream(uint32_t fileId, unsigned stream) {
    HFile file = FileOpenInArchive(nullptr, fileId, stream, FILE_OPEN_READ, nullptr);
    if (!file)
        return "<none>";
    uint32_t bytes = 0;
    const void* data = FileLock(file, &bytes);
    std::string out(static_cast<const char*>(data), bytes);
    FileUnlock(file, data);
    HandleClose(file);
    return out;
}

// One chunk of a container image, "<none>" when absent.
std::string MdlExpChunk(const std::string& image, uint32_t id) {
    std::string out = "<none>";
    if (HRiff riff = RiffOpen(0, unsigned(image.size()), image.data())) {
        unsigned bytes = 0;
        if (const void* data = RiffChunkRead(riff, id, &bytes)) {
            out.assign(static_cast<const char*>(data), bytes);
            RiffChunkReadEnd(riff, id);
        }
        HandleClose(riff);
    }
    return out;
}

// A stored container of the given chunks, in order.
std::string MdlExpContainer(unsigned type, const std::vector<std::pair<uint32_t, std::string>>& chunks) {
    std::string out = "fftk";
    out += char(type);
    for (const auto& [id, data] : chunks) {
        char head[8];
        ByteStoreLe32(head, id);
        ByteStoreLe32(head + 4, uint32_t(data.size()));
        out.append(head, 8);
        out += data;
    }
    return out;
}

class MdlExpand : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ASSERT_TRUE(m_archive.Open());
        ModelFileTestReset();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        ModelFileTestReset();
        LogQueueClose(m_log);
        m_archive.Close();
        GrCore::TearDown();
    }
    std::vector<std::pair<int, std::u16string>> Log() { return TestLogRead(m_log); }
    // Puts a stored image as stream 0 and expands it as a download does.
    int Bloat(uint32_t fileId, const std::string& stored, void** state = nullptr) {
        MdlTestPutArchive(fileId, stored, MDL_STREAM_STORED);
        return ModelBloatFile(fileId, uint32_t(stored.size()), stored.data(), state);
    }

    MdlTestArchive m_archive;
    LogQueueNode* m_log = nullptr;
};

}  // namespace

// The data set's models expand here into exactly what our generator makes
// of the same packed values, and load (the tree's reduced levels, the
// walker's cape and animation files are checked by their properties).
TEST_F(MdlExpand, MdlExpandDataSetModelsRoundTrip) {
    const char* names[] = {"crate", "rock", "grass", "stage", "ring", "sky", "walker_anims",
                           "part_head", "part_body", "part_legs", "part_hair"};
    // The generator starts once for all of them: its start is most of the time.
    std::vector<std::string> requests;
    for (const char* name : names)
        for (const char* form : {"stored", "expanded", "aux"})
            requests.push_back(std::string(name) + " " + form);
    const std::vector<std::string> data = MdlExpDataSets(requests);
    uint32_t fileId = 0x7001;
    for (size_t i = 0; i < std::size(names); ++i) {
        const char* name = names[i];
        const std::string& stored = data[3 * i];
        EXPECT_EQ(Bloat(fileId, stored), 1) << name;
        EXPECT_TRUE(MdlExpStream(fileId, MDL_STREAM_EXPANDED) == data[3 * i + 1]) << name;
        EXPECT_TRUE(MdlExpStream(fileId, MDL_STREAM_AUX) == data[3 * i + 2]) << name;
        char16_t path[4];
        FileMakeArchivePathId(fileId, path);
        ModelGeometryFile* geom = nullptr;
        ModelSkeletonFile* skel = nullptr;
        const std::string n = name;
        const bool part = n.rfind("part_", 0) == 0, anims = n == "walker_anims";
        ModelLoadFile(path, anims ? nullptr : &geom, part ? nullptr : &skel, nullptr);
        if (!anims) {
            ASSERT_NE(geom, nullptr) << name;
            EXPECT_EQ(geom->m_geosets.Count(), 1u) << name;
        }
        if (!part) {
            ASSERT_NE(skel, nullptr) << name;
            EXPECT_GT(skel->m_sequences.Count(), 0u) << name;
        }
        ++fileId;
    }
    for (const auto& [severity, line] : Log())
        EXPECT_NE(severity, 2) << std::string(line.begin(), line.end());
}

// The walker combines its animation file (expanded on the way when only its
// stored form is there): its own pose and the file's idle, walk and run in
// one list sorted by id, the file recorded by its pseudo path, the
// footsteps bound to walk and run, the cape expanded by the cloth decoder.
TEST_F(MdlExpand, MdlExpandWalkerCombinesItsAnimations) {
    const uint32_t walker = 164377, anims = 0x4000125;  // layout.WALKER_ANIM_FILE_ID
    MdlTestPutArchive(anims, MdlExpDataSet("walker_anims", "stored"), MDL_STREAM_STORED);
    EXPECT_EQ(Bloat(walker, MdlExpDataSet("walker", "stored")), 1);
    EXPECT_TRUE(MdlExpStream(anims, MDL_STREAM_EXPANDED) == MdlExpDataSet("walker_anims", "expanded"));
    char16_t animsPath[4], path[4];
    FileMakeArchivePathId(anims, animsPath);
    FileMakeArchivePathId(walker, path);
    std::string lineage(4, '\0');
    ByteStoreLe32(lineage.data(), 1);
    lineage.append(reinterpret_cast<const char*>(animsPath), 6);
    EXPECT_TRUE(MdlExpChunk(MdlExpStream(walker, MDL_STREAM_EXPANDED), MDL_CHUNK_ANIM_FILES) == lineage);

    ModelGeometryFile* geom = nullptr;
    ModelSkeletonFile* skel = nullptr;
    ModelLoadFile(path, &geom, &skel, nullptr);
    ASSERT_TRUE(geom && skel);
    // pose 0x33e47bf0 (own); from file 1 walk 0x337c96c1, run 0x34d2901f and
    // idle 0x3712868a, and the spans under the character views' ids: the
    // held pose, the fall, a turn, the blow, the flinch, the fidget, idle,
    // walk, run, the other turn and the ready idle
    const uint32_t ids[] = {0x30298ed5, 0x32fc5eaf, 0x337c96c1, 0x33e47bf0, 0x34d2901f,
                            0x3712868a, 0x372e7a83, 0x80318b6a, 0x80824f56, 0x8985e67a,
                            0x8985fc38, 0xc2416c88, 0xc2420d5a, 0xd0eb63a4, 0xd2aa1679};
    ASSERT_EQ(skel->m_sequences.Count(), std::size(ids));
    for (unsigned i = 0; i < std::size(ids); ++i) {
        EXPECT_EQ(skel->m_sequences[i].id, ids[i]) << i;
        EXPECT_EQ(skel->m_sequences[i].animFile, ids[i] == 0x33e47bf0 ? 0u : 1u) << i;
    }
    // each walk and run keeps its two footstep events and its two sounds
    const unsigned steps[] = {2, 4, 11, 12};
    for (unsigned i : steps)
        EXPECT_EQ(skel->m_sequences[i].eventCount, 2u) << i;
    EXPECT_EQ(skel->m_sequences[7].eventCount, 1u) << "the blow's hit";
    ASSERT_EQ(skel->m_soundEffectCount, 8u);
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ(ByteLoadLe32(skel->m_soundSequences + 4 * i), steps[i / 2]) << i;
    ASSERT_EQ(skel->m_lineage.Count(), 1u);
    EXPECT_NE(skel->m_lineage[0], nullptr);
    ASSERT_EQ(geom->m_cloths.Count(), 1u);
    // The cape's coarse mesh as the reducer makes it today (see the tree's
    // reduced levels below).
    const ModelCloth& cape = geom->m_cloths[0];
    EXPECT_EQ(cape.head.coarseIndexCount, 69u);
    EXPECT_EQ(CrcCompute(0, cape.coarseIndices, 2 * cape.head.coarseIndexCount), 0x527b06eau);
    for (const auto& [severity, line] : Log())
        EXPECT_NE(severity, 2) << std::string(line.begin(), line.end());
}

// The tree's canopy gets both reduced levels (each below 90 % of the full
// list, the second coarser), its trunk too few triangles to reduce.
TEST_F(MdlExpand, MdlExpandTreeKeepsReducedLevels) {
    EXPECT_EQ(Bloat(0x7201, MdlExpDataSet("tree", "stored")), 1);
    char16_t path[4];
    FileMakeArchivePathId(0x7201, path);
    ModelGeometryFile* geom = nullptr;
    ModelLoadFile(path, &geom, nullptr, nullptr);
    ASSERT_TRUE(geom);
    ASSERT_EQ(geom->m_geosets.Count(), 2u);
    const MdlGeosetHead& canopy = geom->m_geosets[1].head;
    EXPECT_LT(canopy.indexCount[1], 0.9 * canopy.indexCount[0]);
    EXPECT_LT(canopy.indexCount[2], canopy.indexCount[1]);
    EXPECT_EQ(canopy.indexCount[2] % 3, 0u);
    // The lists themselves, as the reducer makes them today: work on its
    // speed must leave them as they are (a change of its rules changes them
    // on purpose, and these with it).
    EXPECT_EQ(canopy.indexCount[1], 84u);
    EXPECT_EQ(canopy.indexCount[2], 12u);
    EXPECT_EQ(CrcCompute(0, geom->m_geosets[1].indices[1], 2 * canopy.indexCount[1]), 0x529f85ebu);
    EXPECT_EQ(CrcCompute(0, geom->m_geosets[1].indices[2], 2 * canopy.indexCount[2]), 0x587a904au);
    for (const auto& [severity, line] : Log())
        EXPECT_NE(severity, 2) << std::string(line.begin(), line.end());
}

// Only model containers (types 2 and 5) expand; any other type is left as
// it is, with success.
TEST_F(MdlExpand, MdlExpandLeavesOtherContainersAlone) {
    const std::string list = std::string("\1\0\0\0\0\0\0\0", 8);
    for (unsigned type : {1u, 3u, 4u, 6u, 7u, 8u}) {
        const uint32_t fileId = 0x7400 + type;
        EXPECT_EQ(Bloat(fileId, MdlExpContainer(type, {{MDL_CHUNK_STORED_TEXTURE_PATHS, list}})), 1) << type;
        EXPECT_EQ(MdlExpStream(fileId, MDL_STREAM_EXPANDED), "<none>") << type;
        EXPECT_EQ(MdlExpStream(fileId, MDL_STREAM_AUX), "<none>") << type;
    }
}

// A type-5 file with a state slot writes streams 2 and 11 first and its
// impostor streams 1 and 12 in the second call; without a slot all at once.
TEST_F(MdlExpand, MdlExpandImpostorStreamsComeInASecondCall) {
    std::string image(16, '\0');
    ByteStoreLe32(image.data(), 1);
    ByteStoreLe32(image.data() + 8, 1);
    ByteStoreLe32(image.data() + 12, 16);
    image += "picture";
    const std::string second = "second";
    const std::string stored = MdlExpContainer(
        5, {{MDL_CHUNK_UI_IMPOSTOR, image}, {MDL_CHUNK_UI_IMPOSTOR2, second},
            {MDL_CHUNK_STORED_TEXTURE_PATHS, std::string("\1\0\0\0\0\0\0\0", 8)}});
    void* state = nullptr;
    EXPECT_EQ(Bloat(0x7501, stored, &state), 1);
    EXPECT_NE(state, nullptr);
    EXPECT_NE(MdlExpStream(0x7501, MDL_STREAM_EXPANDED), "<none>");
    EXPECT_NE(MdlExpStream(0x7501, MDL_STREAM_AUX), "<none>");
    EXPECT_EQ(MdlExpStream(0x7501, MDL_STREAM_UI_IMPOSTOR), "<none>");
    const std::string copy = stored;  // the second call may bring another buffer
    EXPECT_EQ(ModelBloatFile(0x7501, uint32_t(copy.size()), copy.data(), &state), 1);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(MdlExpStream(0x7501, MDL_STREAM_UI_IMPOSTOR), image);
    EXPECT_EQ(MdlExpStream(0x7501, MDL_STREAM_UI_IMPOSTOR2), second);

    EXPECT_EQ(Bloat(0x7502, stored), 1);
    EXPECT_EQ(MdlExpChunk(MdlExpStream(0x7502, MDL_STREAM_EXPANDED), MDL_RIFF_TYPE_MODEL), "<none>");
    EXPECT_EQ(RiffGetType(unsigned(MdlExpStream(0x7502, MDL_STREAM_EXPANDED).size()),
                          MdlExpStream(0x7502, MDL_STREAM_EXPANDED).data()),
              5u);
    EXPECT_EQ(MdlExpStream(0x7502, MDL_STREAM_UI_IMPOSTOR), image);
    EXPECT_EQ(MdlExpStream(0x7502, MDL_STREAM_UI_IMPOSTOR2), second);
}

// A name list of 1 to 3 bytes or of another version fails alone: it is
// reported with its checksum and written empty, the rest still expands. An
// absent list is empty without a word. So does a geometry whose geoset ends
// in a broken triangle (four indices), which with reduced levels asked for
// would reach the reduction.
TEST_F(MdlExpand, MdlExpandReportsAFailedChunkAndGoesOn) {
    struct Case {
        uint32_t chunk;
        std::string data;
        int result;
        const char16_t* report;
    };
    const std::string brokenTriangle = MdlExpChunk(MdlTestGenerate(R"({"form": "stored", "geometry": {
        "lod1Error": 1.0, "lod2Error": 1.0, "layered": [{"layers": [{"op": 1}]}],
        "geosets": [{"indices": [[0, 1, 2, 0]],
                     "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]}, {"p": [0.0, 1.0, 0.0]}]}]}})"),
                                                   MDL_CHUNK_STORED_GEOMETRY);
    ASSERT_NE(brokenTriangle, "<none>");
    const Case cases[] = {
        {MDL_CHUNK_STORED_TEXTURE_PATHS, std::string("\1\0", 2), 0,
         u"Model Decomp failed on '0x007601' chunk 3003 size 2 flags 0"},
        {MDL_CHUNK_STORED_TEXTURE_PATHS, std::string("\1\0\0", 3), 0, u"chunk 3003 size 3 flags 0"},
        {MDL_CHUNK_STORED_TEXTURE_PATHS, std::string("\2\0\0\0\0\0\0\0", 8), 0, u"chunk 3003 size 8 flags 0"},
        {MDL_CHUNK_STORED_TEXTURE_PATHS, "", 1, nullptr},
        {MDL_CHUNK_STORED_GEOMETRY, brokenTriangle, 0, u"Model Decomp failed on '0x007601' chunk 3000"},
    };
    const std::string sounds = std::string("\1\0\0\0\1\0\0\0a\0\0\0", 12);
    for (const Case& c : cases) {
        std::vector<std::pair<uint32_t, std::string>> chunks = {{MDL_CHUNK_STORED_SOUND_PATHS, sounds}};
        if (!c.data.empty())
            chunks.push_back({c.chunk, c.data});
        EXPECT_EQ(Bloat(0x7601, MdlExpContainer(2, chunks)), c.result);
        const std::string expanded = MdlExpStream(0x7601, MDL_STREAM_EXPANDED);
        EXPECT_EQ(MdlExpChunk(expanded, MDL_CHUNK_TEXTURE_PATHS), "<none>");
        EXPECT_EQ(MdlExpChunk(expanded, MDL_CHUNK_GEOMETRY), "<none>");
        EXPECT_EQ(MdlExpChunk(expanded, MDL_CHUNK_SOUND_PATHS), sounds.substr(4));
        const auto log = Log();
        if (c.report)
            EXPECT_TRUE(TestLogHas(log, 2, c.report)) << c.data.size();
        else
            EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(MdlExpandChecksum("\1\0", 2), 0x882d5bc0u);
}

// Key times: each value is predicted as 2 p1 - p2 and corrected; 0, 10, 20,
// 30 take one byte each. A correction below the last value, and codes that
// end early or use bits they may not, fail with the level of the byte.
TEST_F(MdlExpand, MdlExpandVleCodes) {
    struct TimeCase {
        std::vector<uint8_t> code;
        std::vector<uint32_t> times;  // empty: fails
        const char16_t* log;
    };
    const TimeCase timeCases[] = {
        {{0x40, 0x4a, 0x40, 0x40}, {0, 10, 20, 30}, nullptr},
        {{0x00, 0x4a, 0x0b}, {}, u"decomp error 9 10 0 11"},
        {{0x80}, {}, u"ExpandUnsignedDeltaDeltaVLEToDword() parse error lvl(0)"},
        {{0x80, 0x80, 0x80, 0x80}, {}, u"parse error lvl(3)"},
        {{0xc0, 0x80, 0x80, 0x80, 0x20}, {}, u"parse error lvl(4)"},
        {{0xc0, 0x80, 0x80, 0x80, 0x1f}, {0xf8000000u}, nullptr},
    };
    for (const TimeCase& c : timeCases) {
        const unsigned count = c.times.empty() ? unsigned(c.code.size()) : unsigned(c.times.size());
        std::vector<uint32_t> out(count + 1);
        uint32_t* dest = out.data();
        const uint8_t* cursor = c.code.data();
        const int ok = ExpandUnsignedDeltaDeltaVLEToDword(&dest, &cursor, c.code.data() + c.code.size(),
                                                          count);
        EXPECT_EQ(ok, c.times.empty() ? 0 : 1);
        if (ok) {
            out.resize(count);
            EXPECT_EQ(out, c.times);
            EXPECT_EQ(cursor, c.code.data() + c.code.size());
        }
        const auto log = Log();
        if (c.log)
            EXPECT_TRUE(TestLogHas(log, 2, c.log));
        else
            EXPECT_TRUE(log.empty());
    }

    struct WordCase {
        std::vector<uint8_t> code;
        uint16_t previous, value;
        int level;  // -1: decodes
    };
    const WordCase wordCases[] = {
        {{0x05}, 100, 105, -1},
        {{0x45}, 100, 95, -1},
        {{0x81, 0x01}, 0, 65, -1},
        {{0x80, 0x80, 0x07}, 0, 0xe000, -1},
        {{0x41}, 0, 0xffff, -1},
        {{}, 0, 0, 0},
        {{0x80}, 0, 0, 1},
        {{0x80, 0x80}, 0, 0, 2},
        {{0x80, 0x80, 0x08}, 0, 0, 3},
    };
    for (const WordCase& c : wordCases) {
        uint16_t out = 0;
        const uint8_t* cursor = c.code.data();
        const int ok = ExpandSignedDeltaVLEToWord(&cursor, c.code.data() + c.code.size(), &out, c.previous);
        EXPECT_EQ(ok, c.level < 0 ? 1 : 0);
        if (ok) {
            EXPECT_EQ(out, c.value);
        }
        char16_t text[64];
        StrPrintf(text, 64, u"ExpandSignedDeltaVLEToWord() parse error lvl(%d)", c.level);
        EXPECT_EQ(TestLogHas(Log(), 2, text), c.level >= 0) << c.level;
    }
}

namespace {

// A stored model of our generator with a skeleton of the given sequences
// (JSON) and the given extra keys.
std::string MdlExpStoredSkeleton(const std::string& skeleton, const std::string& extra = "") {
    return MdlTestGenerate(R"({"form": "stored", "skeleton": )" + skeleton + extra + "}");
}

std::u16string MdlExpPath(uint32_t fileId) {
    char16_t path[4];
    FileMakeArchivePathId(fileId, path);
    return path;
}

}  // namespace

// The combination: the model's own sequences win over a file's of the same
// id; a file with another signature is refused with both lines; a file that
// lists the model back ends the walk; every accepted file is recorded.
TEST_F(MdlExpand, MdlExpandCombinesAnimationFiles) {
    const uint32_t model = 0x7701, anims = 0x7702, other = 0x7703;
    auto names = [](std::initializer_list<uint32_t> ids) {
        std::string out = R"(, "animFiles": [)";
        for (uint32_t id : ids) {
            const std::u16string p = MdlExpPath(id);
            char buf[32];
            std::snprintf(buf, sizeof buf, "\"\\u%04x\\u%04x\",", unsigned(p[0]), unsigned(p[1]));
            out += buf;
        }
        out.back() = ']';
        return out;
    };
    MdlTestPutArchive(anims, MdlExpStoredSkeleton(
        R"({"modelSig": 5, "times": [[0, 1], [10, 2], [20, 3]], "sequences": [
            {"id": 20, "end": 100000, "first": 0, "endEvent": 1}, {"id": 30, "end": 100000, "first": 1, "endEvent": 3}]})",
        names({model, anims})), MDL_STREAM_STORED);
    MdlTestPutArchive(other, MdlExpStoredSkeleton(R"({"modelSig": 6, "sequences": [{"id": 40, "end": 100000}]})"),
                      MDL_STREAM_STORED);
    EXPECT_EQ(Bloat(model, MdlExpStoredSkeleton(
        R"({"modelSig": 5, "times": [[5, 9]], "sequences": [{"id": 10, "end": 100000}, {"id": 20, "end": 100000, "first": 0, "endEvent": 1}]})",
        names({other, anims}))), 1);
    const auto log = Log();
    EXPECT_TRUE(TestLogHas(log, 2, u"MdlBloat: Model signatures differ"));
    EXPECT_TRUE(TestLogHas(log, 2, u"failed to combine skeleton"));

    ModelSkeletonFile* skel = nullptr;
    ModelLoadFile(MdlExpPath(model).c_str(), nullptr, &skel, nullptr);
    ASSERT_TRUE(skel);
    const uint32_t ids[] = {10, 20, 30}, files[] = {0, 0, 1}, events[] = {0, 1, 2};
    ASSERT_EQ(skel->m_sequences.Count(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(skel->m_sequences[i].id, ids[i]) << i;
        EXPECT_EQ(skel->m_sequences[i].animFile, files[i]) << i;
        EXPECT_EQ(skel->m_sequences[i].eventCount, events[i]) << i;
    }
    // 20 keeps the model's own event (time 5), 30 the file's two.
    EXPECT_EQ(skel->m_lineageNames.Count(), 1u);
}

// Sound effects bind by sequence id and occurrence: occurrence 1 is the
// second sequence of its id, occurrence 2 of two is left out and logged;
// the no-sequence id binds to 0x10000; the bound ones sort by sequence
// index, then by signed order.
TEST_F(MdlExpand, MdlExpandBindsSoundEffects) {
    EXPECT_EQ(Bloat(0x7801, MdlExpStoredSkeleton(
        R"({"sequences": [{"id": 10, "end": 100000}, {"id": 20, "end": 100000}, {"id": 20, "end": 100000}], "sounds": {"effects": [
            {"seqId": 20, "occurrence": 1, "order": 5, "path": 1},
            {"seqId": 20, "occurrence": 2, "order": 6, "path": 2},
            {"seqId": 3552441033, "order": 7, "path": 3},
            {"seqId": 20, "occurrence": 0, "order": 4294967295, "path": 4},
            {"seqId": 20, "occurrence": 1, "order": 1, "path": 5}]}})",
        R"(, "soundPaths": ["0", "1", "2", "3", "4", "5"])")), 1);
    EXPECT_TRUE(TestLogHas(Log(), 2, u"Model (0x007801): Sound effect missing sequence 20:2"));
    ModelSkeletonFile* skel = nullptr;
    ModelLoadFile(MdlExpPath(0x7801).c_str(), nullptr, &skel, nullptr);
    ASSERT_TRUE(skel);
    ASSERT_EQ(skel->m_soundEffectCount, 4u);
    const uint32_t sequences[] = {1, 2, 2, 0x10000}, orders[] = {0xffffffff, 1, 5, 0}, values[] = {4, 5, 1, 3};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(ByteLoadLe32(skel->m_soundSequences + 4 * i), sequences[i]) << i;
        EXPECT_EQ(ByteLoadLe32(skel->m_soundEffects + 18 * i), orders[i]) << i;
        EXPECT_EQ(ByteLoadLe32(skel->m_soundEffects + 18 * i + 4), values[i]) << i;
    }
}

// Two expansions of one file id (the download's and the loader's) never
// overlap: while one holds the id the other waits, then writes the same.
TEST_F(MdlExpand, MdlExpandOfOneIdWaitsForTheOther) {
    const std::string stored = MdlExpDataSet("crate", "stored");
    MdlTestPutArchive(0x7901, stored, MDL_STREAM_STORED);
    ASSERT_TRUE(mdlexp::BusyTryTake(0x7901));
    EXPECT_FALSE(mdlexp::BusyTryTake(0x7901));
    std::atomic<bool> returned{false};
    int second = 0;
    std::thread waiter([&] {
        second = ModelBloatFile(0x7901, uint32_t(stored.size()), stored.data(), nullptr);
        returned = true;
    });
    // The held expansion runs meanwhile; the waiting one must not get in.
    EXPECT_EQ(mdlexp::BloatHeld(0x7901, uint32_t(stored.size()), stored.data(), nullptr), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    mdlexp::BusyRelease(0x7901);
    waiter.join();
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(MdlExpStream(0x7901, MDL_STREAM_EXPANDED) == MdlExpDataSet("crate", "expanded"));
    // Released again once done.
    EXPECT_TRUE(mdlexp::BusyTryTake(0x7901));
    mdlexp::BusyRelease(0x7901);
}
