// Footprints drawn for real on the shader path: the default map's flat
// ground seen from straight above through the graphics core, the Direct3D 9
// back end and the software device, a print's normal map in the archive.
// The print's material blends twice its output onto the ground, so the
// neutral output of a flat print leaves the ground as it is.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/gr/dx9/dx9test.h"
#include "engine/gr/gr.h"
#include "engine/gr/grdx9test.h"
#include "engine/gr/grlight.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/model/mdltest.h"
#include "qv/agentview/avfootprint.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

constexpr unsigned SIDE = 64;       // pixels over 128 units: 2 units a pixel
constexpr float VIEW_HALF = 64.0f;  // around (48, 48)
constexpr uint32_t GROUND = 0xFF606060;

// A 32-bit TGA of 4 x 2 cells of n texels, each texel the flat normal
// (0, 0, 1) as 0.5 + 0.5 n: blue 255, green and red 128.
std::string NormalMap(unsigned n) {
    return MdlTestSolidTga(4 * n, 2 * n, 0xFF8080FF);
}

class AvFootprintDraw : public GrDx9Fixture {
protected:
    void SetUp() override {
        GrDx9Fixture::SetUp();
        OpenCoreDevice(SIDE, SIDE);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_archive.Open());
        MapTestReset();
        ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, CVector3{48, 48, -20000}, CVector3{48, 48, 0}, CVector3{0, 1, 0});
        const float square[4] = {-VIEW_HALF, -VIEW_HALF, VIEW_HALF, VIEW_HALF};
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformOrtho(GR_TRANSFORM_PROJECTION, square, 40000);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        // The sun from the east, 45 degrees up (z points down).
        m_zone = GrLightZoneCreate(0);
        GrLightZoneSetCurrent(m_zone);
        m_sun = GrLightCreate(m_zone, GR_LIGHT_DIRECTIONAL, 0xFFFFFFFF, 1);
        GrLightSetDirection(m_sun, CVector3{-0.70710677f, 0, 0.70710677f}, 0);
        GrLightEnable(m_sun);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        HandleCloseSafe(m_sun);
        HandleCloseSafe(m_zone);
        AvFootprintShutdown();
        MapTestReset();
        m_archive.Close();
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    // One print at (48, 48) facing +y over the normal map, its row through
    // the middle read back (the texture loads between the first frames).
    std::vector<uint32_t> PrintRow() {
        MdlTestPutArchive(AV_FOOTPRINT_TEXTURE_SHADER, NormalMap(32), 0);
        AvFootprintShutdown();
        AvFootprintInit();
        EXPECT_TRUE(AvFootprintIsShaderPath());
        AvFootprintAdd({48, 48}, 0, {48, 48, 0}, {0, 1}, 3, 0);
        AvFootprintAreaInfo info{};
        EXPECT_TRUE(AvFootprintGetArea(0, 0, &info));
        EXPECT_EQ(info.footprints, 1u);
        std::vector<uint32_t> frame;
        for (int k = 0; k < 3; ++k) {
            CArray<HHandle> models;
            AvFootprintCollectVisible(&models);
            EXPECT_EQ(models.Count(), 1u);
            GrModelSetLightZone(models.Count(), models.Ptr(), m_zone);
            frame = DrawAndRead(models, SIDE, GROUND, "QV_FOOTPRINT_SHOT", "footprint" + std::to_string(k));
            models.Free();  // lent by the footprints, not ours to close
        }
        std::vector<uint32_t> row;
        for (unsigned x = 0; x < SIDE; ++x)
            row.push_back(frame[(SIDE / 2) * SIDE + x] & 0xFF);
        return row;
    }
    MdlTestArchive m_archive;
    HGrLightZone m_zone = nullptr;
    HGrLight m_sun = nullptr;
    LogQueueNode* m_log = nullptr;
};

}  // namespace

// The device takes the print's material (the back end logs a material it
// refuses and draws its plain layer instead, the raw normal map), and a
// print over flat texels leaves the ground under it as it is.
TEST_F(AvFootprintDraw, AFlatPrintLeavesTheGroundAsItIs) {
    const std::vector<uint32_t> row = PrintRow();
    for (const auto& line : TestLogRead(m_log))
        ADD_FAILURE() << std::string(line.second.begin(), line.second.end());
    for (unsigned x : {SIDE / 2u, SIDE / 2u - 7, SIDE / 2u + 7, 2u})
        EXPECT_EQ(row[x], GROUND & 0xFF) << "column " << x;
}

}  // namespace dx9test
