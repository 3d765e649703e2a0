#include "engine/model/mdlexpand.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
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
    uint32_t fileId = 0x7001;
    for (const char* name : names) {
        const std::string stored = MdlExpDataSet(name, "stored");
        EXPECT_EQ(Bloat(fileId, stored), 1) << name;
        EXPECT_TRUE(MdlExpStream(fileId, MDL_STREAM_EXPANDED) == MdlExpDataSet(name, "expanded")) << name;
        EXPECT_TRUE(MdlExpStream(fileId, MDL_STREAM_AUX) == MdlExpDataSet(name, "aux")) << name;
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
    const uint32_t walker = 164377, anims = 0x4000120;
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
    // pose 0x33e47bf0 (own); walk 0x337c96c1, run 0x34d2901f, idle 0x3712868a (file 1)
    const uint32_t ids[] = {0x337c96c1, 0x33e47bf0, 0x34d2901f, 0x3712868a};
    const uint32_t files[] = {1, 0, 1, 1};
    ASSERT_EQ(skel->m_sequences.Count(), 4u);
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(skel->m_sequences[i].id, ids[i]) << i;
        EXPECT_EQ(skel->m_sequences[i].animFile, files[i]) << i;
    }
    // walk and run keep their two footstep events each
    EXPECT_EQ(skel->m_sequences[0].eventCount, 2u);
    EXPECT_EQ(skel->m_sequences[2].eventCount, 2u);
    ASSERT_EQ(skel->m_soundEffectCount, 4u);
    const uint32_t bound[] = {0, 0, 2, 2};
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(ByteLoadLe32(skel->m_soundSequences + 4 * i), bound[i]) << i;
    ASSERT_EQ(skel->m_lineage.Count(), 1u);
    EXPECT_NE(skel->m_lineage[0], nullptr);
    EXPECT_EQ(geom->m_cloths.Count(), 1u);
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
    for (const auto& [severity, line] : Log())
        EXPECT_NE(severity, 2) << std::string(line.begin(), line.end());
}
