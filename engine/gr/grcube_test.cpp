/*
 * Checks cube textures from creation to upload: faces copied from memory, files accepted or
 * refused, data shared between handles, and single levels delivered through the driver callback.
 * Files are built in memory by DdsFile, written to a temporary directory by the fixture and opened
 * by path. Their loads end either through Finish, which forces one at once, or through frames that
 * run the pump. The fixture adds a log queue to the GrCore device, and its teardown expects every
 * texture to be gone, so each test must close its handles.
 */
#include <cstring>
#include <string>
#include <vector>

#include "base/os/win32/exe/exe.h"
#include "base/rtl/bytes.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grcube.h"
#include "engine/gr/grimage.h"
#include "engine/gr/img/imgtest.h"

namespace {

// A DDS file of ARGB 8888 faces of one colour each (face f is colour + f);
// cube or 2-D, with levels levels (0: no count in the header).
std::string DdsFile(Coord2u dims, unsigned levels, bool cube, uint32_t color) {
    // The 4-byte mark and the 124-byte header; texels are appended behind them.
    std::vector<uint8_t> f(128);
    auto put = [&](size_t at, uint32_t v) { ByteStoreLe32(f.data() + at, v); };
    std::memcpy(f.data(), "DDS ", 4);
    put(4, 124);
    put(8, 0x1 | 0x2 | 0x4 | 0x1000 | (levels ? 0x20000 : 0));
    put(12, dims.y);
    put(16, dims.x);
    put(28, levels);
    put(76, 32);
    put(80, 0x41);  // RGB with alpha
    put(88, 32);
    put(92, 0xFF0000);
    put(96, 0xFF00);
    put(100, 0xFF);
    put(104, 0xFF000000);
    put(108, 0x1000 | (cube ? 0x8 : 0));
    put(112, cube ? 0x200 | 0xFC00 : 0);
    // Each face is followed by its own whole chain before the next face starts. With levels 0 the
    // one base level is still written.
    for (unsigned face = 0; face < (cube ? 6u : 1u); ++face)
        for (unsigned level = 0; level < std::max(1u, levels); ++level) {
            size_t texels = size_t(std::max(1u, dims.x >> level)) * std::max(1u, dims.y >> level);
            for (size_t i = 0; i < texels; ++i) {
                uint8_t t[4];
                // The face number is added to the lowest byte, so a test can tell from one texel
                // which face it reads.
                ByteStoreLe32(t, color + face);
                f.insert(f.end(), t, t + 4);
            }
        }
    return std::string(f.begin(), f.end());
}

class GrCube : public GrCore {
protected:
    // The base goes first, as it creates the device. The log is opened last, so it holds only what
    // the test itself causes.
    void SetUp() override {
        GrCore::SetUp();
        ImgStartup();
        GrTextureTestReset();
        m_log = LogQueueOpen(0);
    }
    // The counts are checked while the device is still open. File records may be let go later by
    // workers, so they are awaited before file I/O is shut down; the base then closes the device.
    void TearDown() override {
        LogQueueClose(m_log);
        EXPECT_EQ(IGrTextureCubeCount(), 0u) << "a cube left alive";
        EXPECT_EQ(GrTestObjectCounts().textures, 0u);
        if (m_files) {
            EXPECT_TRUE(TestAwait([] { return ExeFileRecordCount() == 0; }));
            ExeIoShutdown();
        }
        GrCore::TearDown();
    }
    std::u16string File(const std::string& name, const std::string& bytes) {
        // Only a test that wrote a file makes teardown wait for file records and shut the file I/O
        // down.
        m_files = true;
        TestWriteFile(m_dir.File(name), bytes);
        return TestWide(m_dir.File(name));
    }
    static CIGrTextureCubeData* Cube(HGrTextureCube cube) {
        CIGrTextureData* data = IGrTextureLookup(cube)->m_data;
        EXPECT_EQ(data->GetType(), uint32_t(DDI_TEXTURE_CUBE));
        return static_cast<CIGrTextureCubeData*>(data);
    }
    // Loads a cube file at once (the device asks for its description).
    static void Finish(HGrTextureCube cube) {
        Coord2u dims;
        unsigned levels;
        uint32_t flags;
        // GetInfo loads an open file before it answers; the values themselves are dropped.
        Cube(cube)->GetInfo(&dims, &levels, &flags);
    }
    std::vector<std::pair<int, std::u16string>> Log() { return TestLogRead(m_log); }

    LogQueueNode* m_log = nullptr;
    TestTempDir m_dir;
    bool m_files = false;
};

TEST_F(GrCube, GrFacesAreCopiedAndTheirMipsBuilt) {
    std::vector<uint32_t> texels[6];
    uint8_t* levels[6][1];
    uint8_t** faces[6];
    for (unsigned face = 0; face < 6; ++face) {
        // Unsigned products wrap, so face 1 is 0xFE000020. Each face has one colour throughout,
        // which averaging into mips keeps, so its smallest level can be compared exactly.
        texels[face].assign(64, 0xFF000010 * (face + 1));
        levels[face][0] = reinterpret_cast<uint8_t*>(texels[face].data());
        faces[face] = levels[face];
    }
    HGrTextureCube cube = GrTextureCubeCreate(faces, GR_FORMAT_ARGB8888, {8, 8}, 1, 0);
    CIGrTextureCubeData* data = Cube(cube);
    EXPECT_TRUE(data->IsReady());
    // One level was provided, but 8 x 8 has a chain of 8, 4, 2 and 1.
    EXPECT_EQ(data->m_levels, 4u);
    EXPECT_EQ(data->GetFormat(), unsigned(GR_FORMAT_ARGB8888));
    for (unsigned face = 0; face < 6; ++face)
        EXPECT_EQ(ByteLoadLe32(data->m_bits[face][3]), 0xFF000010u * (face + 1)) << face;
    EXPECT_EQ(IGrTextureGetType(IGrTextureLookup(cube)), uint32_t(DDI_TEXTURE_CUBE));
    EXPECT_ASSERT(data->Clone(0), "0");
    EXPECT_EQ(data->Save(u"x.dds"), 0);
    EXPECT_EQ(data->PrepareModify(), 0);
    HandleClose(cube);

    // Ownership was not transferred, so the same faces serve again. Both calls stop at an
    // assertion ahead of the allocation, so no cube is left for teardown to find.
    EXPECT_ASSERT(GrTextureCubeCreate(faces, GR_FORMAT_ARGB8888, {8, 6}, 1, 0),
                  "!CIGrTextureCubeData::CheckDimsError(dims)");
    EXPECT_ASSERT(GrTextureCubeCreate(faces, GR_FORMAT_ARGB8888, {8, 8}, 1,
                                      GR_TEXTURE_ENABLE_MODIFICATION),
                  "!(flags & GR_TEXTURE_ENABLE_MODIFICATION)");
}

// The load checks go by side; each failure logs its message once and shows
// six transparent 4 x 4 faces.
TEST_F(GrCube, GrFilesAreCheckedPerSideAndFailuresShowThePlaceholder) {
    struct Case {
        const char* name;
        std::string bytes;
        const char16_t* message;  // none: loads
    } cases[] = {
        {"wide.dds", DdsFile({64, 32}, 0, true, 0xFF112233), nullptr},
        {"odd.dds", DdsFile({6, 8}, 0, true, 0xFF112233),
         u"dimensions not a power of two"},
        {"thin.dds", DdsFile({2, 8}, 0, true, 0xFF112233), u"dimensions too small"},
        {"flat.dds", DdsFile({8, 8}, 0, false, 0xFF112233), u"format unrecognized"},
        {"junk.dds", "not an image", u"format unrecognized"},
    };
    for (const Case& c : cases) {
        std::u16string path = File(c.name, c.bytes);
        // Without mips each result has one level, the placeholder included, which the level check
        // below relies on.
        HGrTextureCube cube = GrTextureCubeCreateFromFile(path.c_str(), GR_TEXTURE_NO_MIPS);
        Finish(cube);
        CIGrTextureCubeData* data = Cube(cube);
        auto log = Log();
        if (!c.message) {
            EXPECT_TRUE(log.empty()) << c.name;
            EXPECT_EQ(data->m_dims.x, 64u);
            EXPECT_EQ(data->m_dims.y, 32u);
            // The last face, 0xFF112233 + 5, so all six were read in file order.
            EXPECT_EQ(ByteLoadLe32(data->m_bits[5][0]), 0xFF112238u);
        } else {
            std::u16string want = u"Cube texture '" + path + u"' " + c.message;
            EXPECT_TRUE(TestLogHas(log, 2, want.c_str())) << c.name;
            EXPECT_EQ(log.size(), 1u) << c.name;
            EXPECT_FALSE(data->m_valid);
            EXPECT_EQ(data->m_format, unsigned(GR_FORMAT_DXT1));
            EXPECT_EQ(data->m_levels, 1u);
            for (unsigned face = 0; face < 6; ++face) {
                std::vector<uint32_t> argb(16, 1);
                uint8_t* dest[1] = {reinterpret_cast<uint8_t*>(argb.data())};
                const uint8_t* source[1] = {data->m_bits[face][0]};
                // The placeholder is a compressed DXT1 block; its alpha can be read only once it
                // is decoded into 16 texels.
                ImgBlt(dest, nullptr, GR_FORMAT_ARGB8888, nullptr, source, nullptr,
                       GR_FORMAT_DXT1, nullptr, {4, 4}, 1, 0, nullptr);
                for (uint32_t texel : argb)
                    EXPECT_EQ(texel >> 24, 0u) << c.name << " face " << face;
            }
        }
        HandleClose(cube);
    }
    // A missing file is its own message; the mip key asks for the chain.
    std::u16string missing = TestWide(m_dir.File("none.dds"));
    HGrTextureCube cube = GrTextureCubeCreateFromFile(missing.c_str(), 0);
    // No Finish is needed: a missing file is reported by the creation call itself.
    EXPECT_TRUE(TestLogHas(Log(), 2, (u"Cube texture '" + missing + u"' file not found").c_str()));
    // The 4 x 4 placeholder with its chain: 4, 2 and 1.
    EXPECT_EQ(Cube(cube)->m_levels, 3u);
    HandleClose(cube);
}

TEST_F(GrCube, GrOneFileAsCubeAndAs2dGivesTwoSharedData) {
    std::u16string path = File("sky.dds", DdsFile({8, 8}, 4, true, 0xFF000000));
    HGrTextureCube a = GrTextureCubeCreateFromFile(path.c_str(), 0);
    HGrTextureCube b = GrTextureCubeCreateFromFile(path.c_str(), 0);
    HGrTextureCube flat = GrTextureCubeCreateFromFile(path.c_str(), GR_TEXTURE_NO_MIPS);
    HGrTexture plain = GrTextureCreateFromFile(path.c_str(), 0);
    EXPECT_EQ(IGrTextureLookup(a), IGrTextureLookup(b)) << "one read-only object";
    EXPECT_NE(Cube(a), Cube(flat)) << "the mip key tells them apart";
    EXPECT_EQ(IGrTextureGetType(IGrTextureLookup(plain)), uint32_t(DDI_TEXTURE_2D));
    // One for a and b together and one for flat; plain is 2-D data and is not counted here.
    EXPECT_EQ(IGrTextureCubeCount(), 2u);
    // Until the file is decoded the device is told of the placeholder. (The
    // read runs on a worker, which a slow main thread, as under the thread
    // checker, may find already done.)
    uint32_t dims[2], levels, flags, format;
    // The format is read before readiness is tested. If the data is still not ready afterwards, it
    // was not ready at the read either, so DXT1 must have been the answer.
    DdiTextureGetFormat(GrTestTextureId(a), 0, &format, nullptr);
    if (!Cube(a)->IsReady()) {
        EXPECT_EQ(format, unsigned(GR_FORMAT_DXT1));
    }
    for (unsigned frame = 0; frame < 10 && !Cube(a)->IsReady(); ++frame)
        GrDeviceEndFrame(m_device);  // the pump reads it
    // Goes on running frames while it waits, since a finished read is taken up only by the pump.
    EXPECT_TRUE(TestAwait([&] {
        GrDeviceEndFrame(m_device);
        return Cube(a)->IsReady();
    }));
    DdiTextureGetInfo(GrTestTextureId(a), dims, &levels, &flags);
    EXPECT_EQ(dims[0], 8u);
    EXPECT_EQ(levels, 4u);
    // Face 2 at its 1 x 1 level, from the file's own fourth level: 0xFF000000 + 2.
    EXPECT_EQ(ByteLoadLe32(Cube(a)->m_bits[2][3]), 0xFF000002u);
    for (HHandle h : {a, b, flat, plain})
        HandleClose(h);
    Log();
}

TEST_F(GrCube, GrTheDriverUploadsEveryFaceAndLevelThroughSlot33) {
    HGrTextureCube cube = GrTextureCubeCreateSolidColor(0xFF00FF00, 0);
    const uint32_t id = GrTestTextureId(cube);
    // Set before the preload, so that the driver takes the faces in this format only and the
    // upload has to convert them.
    GrFakeSetTextureFormats({GR_FORMAT_ARGB8888});
    GrDevicePreloadTextures(m_device, 1, &cube);
    const std::vector<std::string>& trace = GrFakeTextureTrace(m_id);
    std::vector<std::string> uploads;
    // A search from position 0 backwards matches only at the start, so this keeps the lines of
    // callback 33.
    for (const std::string& line : trace)
        if (line.rfind("33:", 0) == 0)
            uploads.push_back(line);
    std::vector<std::string> want;
    // The order counts too: all three levels of a face come before the next face.
    for (unsigned face = 0; face < 6; ++face)
        for (unsigned level = 0; level < 3; ++level)
            want.push_back("33:" + std::to_string(id) + ":" + std::to_string(face) + ":" +
                           std::to_string(level));
    EXPECT_EQ(uploads, want);
    // A converted level: the one block decoded into the device's format.
    std::vector<uint32_t> out(4);
    // Level 1 of a 4 x 4 face is 2 x 2: four texels in rows of 8 bytes.
    DdiTextureCubeBlt(id, 4, reinterpret_cast<uint8_t*>(out.data()), GR_FORMAT_ARGB8888, 8, 1);
    EXPECT_EQ(out, std::vector<uint32_t>(4, 0xFF00FF00));
    // Levels run from 0 to 2, so 3 is the first one refused.
    EXPECT_ASSERT(DdiTextureCubeBlt(id, 0, reinterpret_cast<uint8_t*>(out.data()),
                                    GR_FORMAT_ARGB8888, 8, 3),
                  "level < data->m_levels");
    // A 2-D texture's id is found by the lookup, so it is the type check that has to stop it.
    HGrTexture flat = GrTextureCreateSolidColor(0xFF00FF00);
    EXPECT_ASSERT(DdiTextureCubeBlt(GrTestTextureId(flat), 0,
                                    reinterpret_cast<uint8_t*>(out.data()), GR_FORMAT_ARGB8888,
                                    8, 0),
                  "data.GetType() == DDI_TEXTURE_CUBE");
    HandleClose(flat);
    HandleClose(cube);
}

}  // namespace
