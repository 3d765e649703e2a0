// The figure lights shared by every character shown inside a window: built
// by the first holder with the table's colours and directions, half bright
// under the model texture mode of that moment, freed with the last holder.
#include <gtest/gtest.h>

#include "engine/gr/grcoretest.h"
#include "engine/model/model.h"
#include "qv/ui/char/uicharmodel.h"
#include "qv/ui/char/uicharmodelint.h"

namespace {

class UiCharModelLight : public GrCore {
protected:
    void TearDown() override {
        while (uicharmodel::s_charLightRefCount)
            UiCharModelLightRelease();
        ModelSetTextureMode(0);
        GrCore::TearDown();
    }
    // Colour floats are blue, green, red: bytes / 255 x intensity.
    static void ExpectLight(HGrLight light, const uint8_t rgb[3], float intensity, const uint8_t rgb2[3],
                            float intensity2, CVector3 direction) {
        const GrTestLight info = GrTestLightInfo(light);
        EXPECT_EQ(info.type, unsigned(GR_LIGHT_DIRECTIONAL));
        for (unsigned i = 0; i < 3; ++i) {
            EXPECT_NEAR(info.color[i], rgb[2 - i] / 255.0f * intensity, 1e-5) << i;
            EXPECT_NEAR(info.color2[i], rgb2[2 - i] / 255.0f * intensity2, 1e-5) << i;
        }
        // The core normalises directions with its quick inverse root.
        EXPECT_NEAR(info.position[0], direction.x, 5e-3);
        EXPECT_NEAR(info.position[1], direction.y, 5e-3);
        EXPECT_NEAR(info.position[2], direction.z, 5e-3);
    }
};

TEST_F(UiCharModelLight, TheLastHolderFreesThemAndTheNextBuildsThemUnderTheTextureModeOfThatMoment) {
    using namespace uicharmodel;
    const uint8_t one[3] = {134, 164, 209}, one2[3] = {112, 98, 98}, two[3] = {255, 205, 125}, none[3] = {};
    // The first light's direction is very nearly a unit already.
    const CVector3 down{0.219465f, -0.845841f, 0.484308f};
    UiCharModelLightAcquire();
    UiCharModelLightAcquire();
    const HGrLightZone zone = s_charLightZone;
    ASSERT_NE(zone, nullptr);
    GrLightObject* list[4];
    ASSERT_EQ(GrTestLightZoneList(zone, list, 4), 2u);
    ExpectLight(s_charLights[0], one, 0.347f, one2, 1, down);
    ExpectLight(s_charLights[1], two, 0.323232f, none, 1, {0, -1, 0});
    UiCharModelLightRelease();
    EXPECT_EQ(s_charLightZone, zone) << "one holder left";
    UiCharModelLightRelease();
    EXPECT_EQ(s_charLightZone, nullptr);
    EXPECT_EQ(s_charLights[0], nullptr);
    EXPECT_ASSERT(UiCharModelLightRelease(), "s_charLightRefCount");
    HGrModel model = nullptr;
    EXPECT_ASSERT(UiCharModelApplyLight(1, &model), "s_charLightRefCount");

    ModelSetTextureMode(1);
    UiCharModelLightAcquire();
    ExpectLight(s_charLights[0], one, 0.347f * 0.5f, one2, 0.5f, down);
    ExpectLight(s_charLights[1], two, 0.323232f * 0.5f, none, 0.5f, {0, -1, 0});
    EXPECT_ASSERT(UiCharModelApplyLight(0, &model), "count && models");
    EXPECT_ASSERT(UiCharModelApplyLight(1, nullptr), "count && models");
    UiCharModelLightRelease();
}

}  // namespace
