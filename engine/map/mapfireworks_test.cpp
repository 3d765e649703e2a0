#include "engine/map/mapfireworks.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/random.h"
#include "engine/gr/grdyn.h"
#include "engine/gr/grlightpriv.h"
#include "testing/testing.h"

namespace mapfireworkstest {

const char16_t* const TEXTURES[ENV_FIREWORKS_ROWS] = {u"glow.dds", u"spark.dds", u"trail.dds", u"spark.dds"};
const CVector3 LOOKING_NORTH{0, 1.0f, 0};

// A show of known draws that is destroyed with the test.
struct HeldShow {
    EnvFireworks* show;
    explicit HeldShow(unsigned palette = 0) {
        RandomStdSeed(7);
        RandomSeed(11, 13);
        show = EnvFireworksCreate(TEXTURES, u"bang.wav", palette);
    }
    ~HeldShow() { EnvFireworksDestroy(show); }
    void Update(float elapsed) { EnvFireworksUpdate(show, elapsed, {}, LOOKING_NORTH); }
    bool FlashDark() const {
        const GrLightObject* light = IGrLightLookup(show->flash);
        return light->m_color[0] == 0 && light->m_color[1] == 0 && light->m_color[2] == 0;
    }
    unsigned FlashOwners() const {
        unsigned owners = 0;
        for (const auto& row : show->rows)
            for (const EnvFireworksParticle& p : row)
                owners += p.flash != 0;
        return owners;
    }
};

// An effect that never ends, to fill the process's allowance.
class Lingering : public EnvFireworksEffect {
    bool Advance(EnvFireworks*, float) override { return true; }
};

// The first update fires every emitter: the glow lights at once (and is
// done), both rockets climb; the countdowns restart within their
// intervals; the squares go to the rows' vertex sets, row 3 none.
TEST(MapFireworks, TheFirstUpdateFiresEveryKindAndDrawsTheRows) {
    HeldShow held;
    EnvFireworks* show = held.show;
    EXPECT_NE(show->sound, 0u);
    held.Update(0.01f);
    EXPECT_EQ(EnvFireworksLiveEffects(), 2u);
    ASSERT_EQ(show->effects.size(), 2u);
    ASSERT_EQ(show->rows[0].size(), 1u);
    const EnvFireworksParticle& glow = show->rows[0][0];
    EXPECT_EQ(glow.flash, 1);
    EXPECT_EQ(glow.lifetime, 0.6f);
    EXPECT_EQ(glow.color, 0xFFFFFFFFu);
    // A sky point: on the circle of the sky radius, raised by the sine of
    // its elevation, on the negative side of y.
    EXPECT_NEAR(std::hypot(glow.position.x, glow.position.y), ENV_FIREWORKS_SKY_RADIUS, 1.0f);
    EXPECT_LE(glow.position.z, -14036.0f * std::sin(3.14159265f / 16) + 1);
    EXPECT_GE(glow.position.z, -14036.0f * std::sin(2 * 3.14159265f / 5) - 1);
    EXPECT_LE(glow.position.y, 0.0f);
    const float longest[3] = {5.0f, 3.0f, 3.0f};
    for (unsigned k = 0; k < ENV_FIREWORKS_EMITTERS; ++k) {
        EXPECT_GT(show->countdown[k], 0.0f) << k;
        EXPECT_LE(show->countdown[k], longest[k]) << k;
    }
    const unsigned quads[ENV_FIREWORKS_ROWS] = {1, 0, 0, 0};
    for (unsigned r = 0; r < ENV_FIREWORKS_ROWS; ++r) {
        const CIGrDynaset* d = IGrDynasetFromHandle(show->dynasets[r]);
        EXPECT_EQ(d->GetVertexCount(), 4 * quads[r]) << r;
        EXPECT_EQ(d->GetIndexCount(), 6 * quads[r]) << r;
    }
    // Born this frame, the glow has not faded in: its flash is dark until
    // the next.
    EXPECT_TRUE(held.FlashDark());
    held.Update(0.01f);
    EXPECT_FALSE(held.FlashDark());

    // The rockets leave trails as they climb, burst after a second into a
    // ring (row 0, with its flash) and a sphere (row 1) and are done; row 3
    // stays empty every frame.
    show->countdown[0] = show->countdown[1] = show->countdown[2] = 100;
    for (int frame = 0; frame < 21; ++frame) {
        held.Update(0.05f);
        EXPECT_EQ(IGrDynasetFromHandle(show->dynasets[3])->GetVertexCount(), 0u);
    }
    EXPECT_TRUE(show->effects.empty());
    EXPECT_EQ(EnvFireworksLiveEffects(), 0u);
    EXPECT_EQ(show->rows[0].size(), 61u);  // the burst's flash and 60 ring particles (the glow is gone)
    EXPECT_EQ(show->rows[1].size(), 100u);
    EXPECT_GE(show->rows[2].size(), 30u);
    const EnvFireworksParticle& ringLast = show->rows[0].back();
    EXPECT_EQ(ringLast.birthSize, 0.0f);
    EXPECT_EQ(ringLast.deathSize, 0.0f);
    // The ring's particles fly across its axis at one speed.
    const EnvFireworksParticle& ring = show->rows[0][5];
    const float speed = std::sqrt(MathMagnitudeSq(ring.velocity));
    EXPECT_GE(speed, 1199.0f);
    EXPECT_LE(speed, 2501.0f);
    EXPECT_NEAR(std::sqrt(MathMagnitudeSq(show->rows[1][3].velocity)), 2000.0f, 0.5f);
    const uint32_t first[6] = {0xFF10F7FF, 0xFF0096E9, 0xFF00D3FF, 0xFFEE4500, 0xFFC82900, 0xFFF79E00};
    EXPECT_NE(std::find(first, first + 6, show->rows[1][0].color), first + 6);
    EXPECT_EQ(IGrDynasetFromHandle(show->dynasets[1])->GetVertexCount(), 400u);
}

// At the process's limit an emitter makes nothing, and still waits its
// next interval.
TEST(MapFireworks, PastTwentyLiveEffectsEmittersMakeNothing) {
    HeldShow held;
    std::vector<Lingering*> lingering;
    for (unsigned i = 0; i < ENV_FIREWORKS_MAX_EFFECTS; ++i)
        lingering.push_back(new Lingering);
    held.Update(0.01f);
    EXPECT_TRUE(held.show->effects.empty());
    EXPECT_EQ(EnvFireworksLiveEffects(), ENV_FIREWORKS_MAX_EFFECTS);
    for (const auto& row : held.show->rows)
        EXPECT_TRUE(row.empty());
    for (float countdown : held.show->countdown)
        EXPECT_GT(countdown, 0.0f);
    for (Lingering* l : lingering)
        delete l;
}

// One particle drives the flash at a time; the light goes dark with it
// until the next request; a burst's invisible last particle keeps the
// flash for its whole two seconds.
TEST(MapFireworks, OneParticleDrivesTheFlashAtATime) {
    HeldShow held;
    EnvFireworks* show = held.show;
    show->countdown[1] = show->countdown[2] = 100;  // glows only
    held.Update(0.01f);
    show->countdown[0] = 100;
    EnvFireworksParticle p{};
    p.position = {100, -5000, -8000};
    p.lifetime = 5;
    p.color = 0xFF00FF00;
    EnvFireworksAddParticle(show, 0, p, true);  // the glow has it
    EXPECT_EQ(held.FlashOwners(), 1u);
    EXPECT_EQ(show->rows[0][0].flash, 1);
    held.Update(0.7f);  // the glow dies
    EXPECT_EQ(held.FlashOwners(), 0u);
    EXPECT_FALSE(show->flashOwned);
    EXPECT_TRUE(held.FlashDark());
    EnvFireworksAddParticle(show, 3, p, true);
    EXPECT_EQ(held.FlashOwners(), 1u);
    held.Update(0.01f);
    EXPECT_FALSE(held.FlashDark());
    show->rows[3].clear();
    show->flashOwned = false;
    held.Update(0.01f);

    // A sphere rocket alone: its last particle takes the flash at the
    // burst and keeps it 2 seconds.
    show->countdown[2] = 0;
    held.Update(0.01f);
    show->countdown[2] = 100;
    float t = 0;
    while (show->rows[1].empty() && t < 2) {
        held.Update(0.1f);
        t += 0.1f;
    }
    ASSERT_EQ(show->rows[1].size(), 100u);
    EXPECT_EQ(show->rows[1].back().flash, 1);
    for (int frame = 0; frame < 19; ++frame) {
        held.Update(0.1f);
        EXPECT_EQ(held.FlashOwners(), 1u) << frame;
    }
    held.Update(0.2f);
    EXPECT_EQ(held.FlashOwners(), 0u);
    EXPECT_TRUE(held.FlashDark());
}

// A particle's square and its alpha at several ages against numpy.
TEST(MapFireworks, SquaresAndFadesMatchNumpy) {
    const struct {
        CVector3 view;
        float fadeIn, hold;
        uint32_t color;
    } cases[] = {
        {{0.6f, 0.64f, -0.48f}, 0.1f, 0.3f, 0x80C82900},
        {{-1.0f, 0, 0}, 0, 0.4f, 0xFF10F7FF},
        {{0, 0.8f, 0.6f}, 0.15f, 0, 0x30FFFFFF},
    };
    const float ages[] = {0, 0.05f, 0.2f, 0.5f, 1.1f, 1.7f, 2.0f, 2.5f};
    for (const auto& c : cases) {
        EnvFireworksParticle p{};
        p.position = {3000, -9000, -7000};
        p.lifetime = 2;
        p.birthSize = 100;
        p.deathSize = 500;
        p.color = c.color;
        p.fadeIn = c.fadeIn;
        p.hold = c.hold;
        std::ostringstream json;
        json << R"({"view": [)" << c.view.x << ", " << c.view.y << ", " << c.view.z
             << R"(], "position": [3000, -9000, -7000], "lifetime": 2, "sizes": [100, 500], "color": )" << c.color
             << R"(, "fade_in": )" << c.fadeIn << R"(, "hold": )" << c.hold << R"(, "ages": [0, 0.05, 0.2, 0.5, 1.1,
             1.7, 2.0, 2.5]})";
        std::istringstream ref(TestRunReference("tools/mapfireworks_ref.py", json.str()));
        CVector3 right, up;
        EnvFireworksAxes(c.view, &right, &up);
        for (float age : ages) {
            p.age = age;
            EnvFireworksVertex quad[4];
            float fade;
            EnvFireworksQuad(p, right, up, quad, &fade);
            for (const EnvFireworksVertex& v : quad) {
                std::string kind;
                double x, y, z, u, vv;
                uint32_t color;
                ASSERT_TRUE(ref >> kind >> x >> y >> z >> color >> u >> vv);
                EXPECT_NEAR(v.x, x, 0.01) << age;
                EXPECT_NEAR(v.y, y, 0.01) << age;
                EXPECT_NEAR(v.z, z, 0.01) << age;
                EXPECT_EQ(v.color, color) << std::hex << c.color << " " << age;
                EXPECT_EQ(v.u, float(u));
                EXPECT_EQ(v.v, float(vv));
            }
        }
    }
}

}  // namespace mapfireworkstest
