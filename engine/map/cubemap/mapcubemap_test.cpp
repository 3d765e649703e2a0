/*
 * Tests the cube map against payloads that an outside generator script builds from JSON requests.
 * The helpers write the request text, and the fixture loads the payload, keeps the resulting map
 * for teardown and looks into texture data to compare faces. The cases cover the nearest sample,
 * images that do not decode, the lazily made default, the flagged first sample and malformed
 * chunks. Teardown also checks that no cube texture outlives its map, so a test must close each
 * extra reference it takes.
 */
#include "engine/map/cubemap/mapcubemap.h"

#include <cstring>
#include <string>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grcube.h"
#include "engine/gr/img/imgtest.h"

namespace mapcubemaptest {

// A sample of the generator's request: a cube of six colours, or raw bytes.
std::string Sample(float x, float y, float z, unsigned flags, uint32_t color) {
    std::string faces;
    // Each face gets the base colour plus its index, so a swapped or repeated face shows: base
    // 0xFF405060 gives 0xFF405065 for face 5.
    for (unsigned f = 0; f < 6; ++f)
        faces += (f ? ", " : "") + std::to_string(color + f);
    return R"({"x": )" + std::to_string(x) + R"(, "y": )" + std::to_string(y) + R"(, "z": )" + std::to_string(z) +
           R"(, "flags": )" + std::to_string(flags) + R"(, "cube": [)" + faces + "]}";
}

// The extra text lands after the samples array as further JSON members, so it has to begin with a
// comma.
std::string Payload(const std::string& samples, const std::string& extra = "") {
    return TestRunReference("tools/dataset/mapgen.py",
                            R"({"op": "cubemap", "samples": [)" + samples + "]" + extra + "}");
}

class MapCubeMapTest : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ImgStartup();
        GrTextureTestReset();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        // The map goes first because its handles keep cubes alive, and the count below expects
        // none.
        if (m_cubeMap)
            MapCubeMapDestroy(m_cubeMap);
        LogQueueClose(m_log);
        EXPECT_EQ(IGrTextureCubeCount(), 0u) << "a cube left alive";
        GrCore::TearDown();
    }
    CMapCubeMap* Load(const std::string& payload) {
        // Storing the result here hands it to teardown. A second load overwrites the pointer, so a
        // test must destroy the earlier map first.
        m_cubeMap = MapCubeMapLoad(unsigned(payload.size()), payload.data(), nullptr);
        return m_cubeMap;
    }
    static CIGrTextureCubeData* Cube(HGrTextureCube cube) {
        return static_cast<CIGrTextureCubeData*>(IGrTextureLookup(cube)->m_data);
    }
    // Whether every face of the cube is the one solid block of the colour.
    static bool IsSolid(HGrTextureCube cube, uint32_t color) {
        unsigned format;
        uint8_t block[16];
        // The expected block comes from the same builder the colour is given to, which also picks
        // the format and so how many bytes are compared: 8 for DXT1, otherwise 16.
        GrBuildSolidColorBlock(color, &format, block);
        CIGrTextureCubeData* data = Cube(cube);
        // A width of 4 means a face is one block wide, which is why comparing a single block is
        // enough.
        if (data->GetFormat() != format || data->m_dims.x != 4)
            return false;
        for (unsigned face = 0; face < 6; ++face)
            if (std::memcmp(data->m_bits[face][0], block, format == GR_FORMAT_DXT1 ? 8 : 16))
                return false;
        return true;
    }

    CMapCubeMap* m_cubeMap = nullptr;
    LogQueueNode* m_log = nullptr;
};

TEST_F(MapCubeMapTest, TheNearestSampleAnswersAndTheEarlierOfEqualOnes) {
    ASSERT_TRUE(Load(Payload(Sample(0, 0, 0, 0, 0xFF102030) + "," + Sample(100, 0, 0, 0, 0xFF405060) + "," +
                             Sample(-100, 0, 0, 0, 0xFF708090))));
    ASSERT_EQ(m_cubeMap->samples.Count(), 3u);
    // The faces come as the file has them.
    for (unsigned face = 0; face < 6; ++face)
        EXPECT_EQ(ByteLoadLe32(Cube(m_cubeMap->samples[1].texture)->m_bits[face][0]), 0xFF405060u + face);
    struct Case {
        CVector3 point;
        unsigned sample;
    } cases[] = {
        {{10, 0, 0}, 0},
        {{60, 0, 0}, 1},
        {{50, 0, 0}, 0},    // equally near 0 and 1
        {{0, 0, 0}, 0},
        {{-50, 0, 0}, 0},   // equally near 0 and 2
        {{-51, 0, 0}, 2},
        {{0, 0, 1e6f}, 0},  // the third axis counts too
    };
    // At x = 60 the squared distances are 3600 to sample 0 and 1600 to sample 1, so 1 wins; at x =
    // 50 both are 2500 and the earlier stays.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point.x);
        EXPECT_EQ(MapCubeMapGetTexture(m_cubeMap, c.point), m_cubeMap->samples[c.sample].texture);
    }
    // With samples present the lookups never reach the point where the default is made.
    EXPECT_FALSE(m_cubeMap->defaultTexture);
}

TEST_F(MapCubeMapTest, ASampleThatIsNoCubeLoadsWhiteAndTheNextOneStillLoads) {
    // Not a DDS at all, then a DDS header cut short: neither is a cube.
    const std::string plain = "444453207C000000";
    ASSERT_TRUE(Load(Payload(R"({"x": 0, "y": 0, "z": 0, "dds": "00112233"},)"
                             R"({"x": 5, "y": 0, "z": 0, "dds": ")" + plain + R"("},)" +
                             Sample(9, 0, 0, 1, 0xFF000000))));
    ASSERT_EQ(m_cubeMap->samples.Count(), 3u);
    EXPECT_TRUE(IsSolid(m_cubeMap->samples[0].texture, MAP_CUBEMAP_BAD_COLOR));
    EXPECT_TRUE(IsSolid(m_cubeMap->samples[1].texture, MAP_CUBEMAP_BAD_COLOR));
    // A correct position and flags here show that the reader stepped over both bad images by their
    // stated sizes.
    EXPECT_EQ(m_cubeMap->samples[2].position.x, 9.0f);
    EXPECT_EQ(m_cubeMap->samples[2].flags, 1u);
    EXPECT_EQ(ByteLoadLe32(Cube(m_cubeMap->samples[2].texture)->m_bits[5][0]), 0xFF000005u);
    auto log = TestLogRead(m_log);
    EXPECT_TRUE(TestLogHas(log, 2, u"Failed to load cubeMap sample cube texture data."));
}

TEST_F(MapCubeMapTest, WithoutSamplesOneGreyCubeIsMadeWhenFirstAskedFor) {
    m_cubeMap = MapCubeMapCreate();
    EXPECT_FALSE(m_cubeMap->defaultTexture);
    HGrTextureCube grey = MapCubeMapGetTexture(m_cubeMap, {1, 2, 3});
    ASSERT_TRUE(grey);
    EXPECT_TRUE(IsSolid(grey, MAP_CUBEMAP_DEFAULT_COLOR));
    // A distant point gets the same handle, since the cube made by the first request is kept.
    EXPECT_EQ(MapCubeMapGetTexture(m_cubeMap, {-7, 0, 0}), grey);
    EXPECT_EQ(MapCubeMapGetFlagged(m_cubeMap, 1), nullptr);
}

TEST_F(MapCubeMapTest, OnlyAFlaggedFirstSampleGoesToThePreview) {
    ASSERT_TRUE(Load(Payload(Sample(0, 0, 0, 1, 0xFF000000) + "," + Sample(1, 0, 0, 1, 0xFF000010))));
    EXPECT_EQ(MapCubeMapGetFlagged(m_cubeMap, 0), nullptr);
    EXPECT_EQ(MapCubeMapGetFlagged(m_cubeMap, 2), nullptr);
    EXPECT_EQ(MapCubeMapGetFlagged(nullptr, 1), nullptr);
    HGrTextureCube preview = MapCubeMapGetFlagged(m_cubeMap, 1);
    ASSERT_TRUE(preview);
    EXPECT_NE(preview, m_cubeMap->samples[0].texture);  // a reference of its own
    // Two different handles lead to one texture object: the reference is duplicated, not the cube.
    EXPECT_EQ(Cube(preview), Cube(m_cubeMap->samples[0].texture));
    // Without this close the cube would outlive the map and teardown's count would fail.
    HandleClose(preview);
    // The next load replaces the fixture's pointer, so the first map has to go now.
    MapCubeMapDestroy(m_cubeMap);
    // The second sample's flag does not count.
    ASSERT_TRUE(Load(Payload(Sample(0, 0, 0, 2, 0xFF000000) + "," + Sample(1, 0, 0, 1, 0xFF000010))));
    EXPECT_EQ(MapCubeMapGetFlagged(m_cubeMap, 1), nullptr);
}

TEST_F(MapCubeMapTest, BadChunksFailTheLoad) {
    // The intact payload is cut at chosen places. Dropping two bytes removes the end tag and the
    // last image byte; keeping 11 + 12 leaves the signature, version, tag and count, then 12 of
    // the 20 bytes of a sample head.
    const std::string good = Payload(Sample(0, 0, 0, 0, 0xFF000000));
    struct Case {
        const char* what;
        std::string payload;
    } cases[] = {
        {"version 1", Payload(Sample(0, 0, 0, 0, 0xFF000000), R"(, "version": 1)")},
        {"another signature", Payload("", R"(, "signature": 1)")},
        {"no end tag", Payload(Sample(0, 0, 0, 0, 0xFF000000), R"(, "end": false)")},
        {"an image past the end", good.substr(0, good.size() - 2)},
        {"a sample head cut short", good.substr(0, 11 + 12)},
        {"nothing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Load(c.payload));
        m_cubeMap = nullptr;
    }
    // An empty sample list is still a valid chunk, so the failures above do not come from the bare
    // framing.
    EXPECT_TRUE(Load(Payload("")));
}

}  // namespace mapcubemaptest
