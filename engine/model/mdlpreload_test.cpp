// Preloading model files and the ground cover's cluster info, over
// generated models in the test's archive and folders.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/os/win32/exe/w9x/worktest.h"
#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlfixture.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"

namespace {

std::string MdlPreloadModel(const std::string& texture, unsigned geosets = 1) {
    std::string list;
    for (unsigned i = 0; i < geosets; ++i)
        list += std::string(i ? ", " : "") + R"({"material": 0, "vertexFlags": 21, "indices": [[0, 1, 2]],
            "vertices": [{"p": [0.0, 0.0, 0.0], "uv": [[0.0, 0.0]]}, {"p": [1.0, 0.0, 0.0], "uv": [[1.0, 0.0]]},
                         {"p": [0.0, 1.0, 0.0], "uv": [[0.0, 1.0]]}]})";
    return R"({"texturePaths": [")" + texture + R"("],
        "skeleton": {"sequences": [{"id": 1, "end": 100000}]},
        "geometry": {"geosets": [)" + list + R"(], "layered": [{"flags": 1, "layers": [{"op": 4, "path": 0}]}]}})";
}

class MdlPreload : public MdlFixture {
protected:
    void TearDown() override {
        ModelPreloadClear();
        MdlFixture::TearDown();
    }
    std::u16string Name(uint32_t fileId) const {
        char16_t path[4];
        FileMakeArchivePathId(fileId, path);
        return path;
    }
    // Waits until the archive has read the expanded stream of a file.
    static void AwaitRead(uint32_t fileId) {
        char16_t path[4];
        FileMakeArchivePath(fileId, MDL_STREAM_EXPANDED, path);
        HFile file = FileOpen(path, FILE_OPEN_READ, nullptr);
        ASSERT_NE(file, nullptr);
        TestAwait([&] { return FileIsReady(file); });
        HandleClose(file);
    }
};

}  // namespace

// A disk path, a file without an expanded stream and a loaded file need no
// entry; 40 files read leave the newest 32 after the next update.
TEST_F(MdlPreload, MdlPreloadKeepsTheNewest32) {
    EXPECT_EQ(ModelPreload(u"/nowhere/a.mdl"), 1);
    EXPECT_EQ(ModelPreload(Name(0x9999).c_str()), 1);
    EXPECT_EQ(ModelPreloadGetCount(), 0u);
    EXPECT_EQ(ModelGetInstanceCount(), 0u);

    const std::string bytes = MdlTestGenerate(MdlPreloadModel("a.dds"));
    for (uint32_t i = 0; i < 40; ++i)
        MdlTestPutArchive(0x8000 + i, bytes);
    for (uint32_t i = 0; i < 40; ++i)
        ModelPreload(Name(0x8000 + i).c_str());
    EXPECT_EQ(ModelPreloadGetCount(), 40u);
    for (uint32_t i = 0; i < 40; ++i)
        AwaitRead(0x8000 + i);
    ModelPreloadUpdate();
    EXPECT_EQ(ModelPreloadGetCount(), 32u);
    EXPECT_EQ(ModelGetInstanceCount(), 32u);
    for (uint32_t i = 0; i < 40; ++i)
        EXPECT_EQ(ModelPreloadHas(Name(0x8000 + i).c_str()), i >= 8) << i;
    // Its file is loaded now: a model of it finds the records at once.
    EXPECT_TRUE(ModelIsFileLoaded(MODEL_FILE_GEOMETRY, Name(0x8020).c_str()));
    EXPECT_EQ(ModelPreload(Name(0x8020).c_str()), 1);
}

// Entries still reading are never dropped, so the count may stay above 32;
// a repeated request moves an entry to the newest end, out of the next
// trim's way.
TEST_F(MdlPreload, MdlPreloadPendingAndRepeats) {
    const std::string bytes = MdlTestGenerate(MdlPreloadModel("a.dds"));
    for (uint32_t i = 0; i < 36; ++i)
        MdlTestPutArchive(0x8100 + i, bytes);
    // Reopened, the archive reads from disk, which the held workers stall.
    m_archive.Close();
    ASSERT_TRUE(m_archive.Open());
    WorkerGate* gate = WorkerGate::Hold();
    for (uint32_t i = 0; i < 36; ++i)
        EXPECT_EQ(ModelPreload(Name(0x8100 + i).c_str()), 0) << i;
    ModelPreloadUpdate();
    EXPECT_EQ(ModelPreloadGetCount(), 36u);
    EXPECT_EQ(ModelGetInstanceCount(), 0u);
    EXPECT_EQ(ModelPreload(Name(0x8100).c_str()), 0);  // still waiting; now the newest
    gate->Open();
    for (uint32_t i = 0; i < 36; ++i)
        AwaitRead(0x8100 + i);
    ModelPreloadUpdate();
    EXPECT_EQ(ModelPreloadGetCount(), 32u);
    for (uint32_t i = 0; i < 36; ++i)
        EXPECT_EQ(ModelPreloadHas(Name(0x8100 + i).c_str()), i == 0 || i >= 5) << i;
    EXPECT_EQ(ModelPreload(Name(0x8100).c_str()), 1);
}

namespace {

class MdlCluster : public MdlPreload {
protected:
    // Writes a generated model as a disk file under the test's folder.
    std::u16string PutDisk(const std::string& relative, const std::string& desc) {
        const std::string path = m_dir.Path() + "/" + relative;
        const std::string folder = path.substr(0, path.rfind('/'));
        std::string made;
        for (size_t at = m_dir.Path().size() + 1; at <= folder.size(); at = made.size() + 1) {
            const size_t next = folder.find('/', at);
            made = folder.substr(0, next == std::string::npos ? folder.size() : next);
            ::mkdir(made.c_str(), 0700);
            if (next == std::string::npos)
                break;
        }
        const std::string bytes = MdlTestGenerate(desc);
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr) << path;
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return TestWide(path);
    }
    TestTempDir m_dir;
};

}  // namespace

// Files naming one relative texture share it within one folder, the names
// compared without case; in another folder the texture is another one. A
// file with two geosets logs the failure line and gets no geoset, nor does
// a missing one; the texture outputs past the count are none.
TEST_F(MdlCluster, MdlClusterSharesTexturesByFolder) {
    const std::u16string names[] = {
        PutDisk("one/a.mdl", MdlPreloadModel("leaf.dds")), PutDisk("one/b.mdl", MdlPreloadModel("LEAF.dds")),
        PutDisk("two/c.mdl", MdlPreloadModel("leaf.dds")), PutDisk("one/d.mdl", MdlPreloadModel("leaf.dds", 2)),
        TestWide(m_dir.File("one/missing.mdl"))};
    const char16_t* list[5];
    for (unsigned i = 0; i < 5; ++i)
        list[i] = names[i].c_str();
    HGrGeoset geosets[5];
    uint32_t indices[5], flags[5];
    HGrTexture textures[5];
    unsigned count = 99;
    (void)TestLogRead(m_log);
    GetClusterInfo(5, list, geosets, &count, indices, textures, flags);
    const auto lines = TestLogRead(m_log);
    EXPECT_EQ(count, 2u);
    const uint32_t wantIndex[] = {0, 0, 1, 0, 0};
    const bool wantGeoset[] = {true, true, true, false, false};
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(indices[i], wantIndex[i]) << i;
        EXPECT_EQ(geosets[i] != nullptr, wantGeoset[i]) << i;
        EXPECT_EQ(flags[i], wantGeoset[i] ? 2u : 0u) << i;
        EXPECT_EQ(textures[i] != nullptr, i < 2) << i;
    }
    FileLabel label;
    FileLabelInit(&label, list[3]);
    const std::u16string failed = u"Model: GetClusterInfo failed on '" + std::u16string(label.text) + u"' (undefined)";
    EXPECT_TRUE(TestLogHas(lines, 2, failed.c_str()));
    for (unsigned i = 0; i < 5; ++i) {
        HandleCloseSafe(geosets[i]);
        HandleCloseSafe(textures[i]);
    }
    // Loaded here only: the records went again at once.
    EXPECT_EQ(ModelFileGetRegisteredCount(), 0u);
}
