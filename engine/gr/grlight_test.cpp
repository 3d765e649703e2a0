/*
 * Runs the light and zone calls against a fake back end and checks which slots are picked and how
 * many light commands go out. Each test creates lights through the fixture, selects them for a box
 * with Select, flushes, and then reads the recorded commands. The batch mask is carried from one
 * Select to the next to stand for one batch, while the light mask is rewritten by each call.
 * Lights, zones and slots are process-wide state, so the fixture keeps the handles it has to close
 * after each test.
 */
#include "engine/gr/grlight.h"

#include <cmath>

#include "engine/gr/grcoretest.h"

namespace {

class GrLight : public GrCore {
protected:
    // A test that closes a kept handle itself must also take it out of these vectors, or it would
    // be closed a second time here.
    void TearDown() override {
        for (HGrLight light : m_lights)
            HandleClose(light);
        for (HGrLightZone zone : m_zones)
            HandleClose(zone);
        GrCore::TearDown();
    }
    HGrLight Keep(HGrLight light) {
        m_lights.push_back(light);
        return light;
    }
    HGrLightZone Zone(uint32_t flags) {
        m_zones.push_back(GrLightZoneCreate(flags));
        return m_zones.back();
    }
    // An omni light at x with range (near 1, far).
    HGrLight Omni(HGrLightZone zone, float x, float far) {
        // Created unattenuated, then given a near distance of 1, so selection really tests its
        // range box.
        HGrLight light = Keep(GrLightCreate(zone, GR_LIGHT_OMNI, 0xFFFFFFFF, 1));
        GrLightSetPosition(light, CVector3{x, 0, 0}, 0);
        GrLightSetRange(light, 1, far);
        return light;
    }
    // Selection for a box bound from x0 to x1 (y and z -1 to 1).
    int Select(GrLightZoneObject* zone, float x0, float x1, uint32_t* mask, uint32_t* batch) {
        GrBound bound;
        GrBoundFromBox(&bound, CVector3{x0, -1, -1}, CVector3{x1, 1, 1});
        return IGrLightSelect(m_id, zone, nullptr, bound, 1, mask, batch);
    }
    // Counts claims that were sent, not lights: one light claimed twice counts as 2.
    unsigned Lights() const { return unsigned(Sent(DDI_CMD_LIGHT).size()); }

    std::vector<HGrLight> m_lights;
    std::vector<HGrLightZone> m_zones;
};

// Copies the bytes because the offset into the buffer need not suit a float. The caller keeps
// offset + 4 within the command; the last float of a 60-byte one is at 56.
float LightFloat(const GrFakeCommand& cmd, unsigned offset) {
    float value;
    std::memcpy(&value, cmd.bytes.data() + offset, 4);
    return value;
}

}  // namespace

TEST_F(GrLight, ColourBytesAreTakenInMemoryOrderAndSentSoOnAClaim) {
    // The bytes from the lowest up are 0x40, 0x80 and 0xFF. Times 2 / 255 they give 0.50196,
    // 1.00392 and 2.0, so no clamping at 1 takes place.
    HGrLight light = Keep(GrLightCreateGlobal(GR_LIGHT_DIRECTIONAL, 0x00FF8040, 2.0f));
    GrTestLight info = GrTestLightInfo(light);
    EXPECT_NEAR(info.color[0], 0.50196f, 1e-5);
    EXPECT_NEAR(info.color[1], 1.00392f, 1e-5);
    EXPECT_FLOAT_EQ(info.color[2], 2.0f);
    EXPECT_TRUE(std::isinf(info.nearDistance) && std::isinf(info.farDistance));
    EXPECT_EQ(GrLightZoneGetCurrent(), GrLightZoneResetCurrent());  // the default zone

    // Two submodels in one flush: one command 29.
    uint32_t mask = 0, batch = 0;
    EXPECT_EQ(Select(nullptr, 0, 1, &mask, &batch), 1);
    // A directional light reaches any box, so both calls select it; the second finds it owning its
    // slot and queues nothing.
    EXPECT_EQ(Select(nullptr, 5, 6, &mask, &batch), 1);
    EXPECT_EQ(mask, 1u);  // slot 0
    GrTestFlush(m_device);
    auto sent = Sent(DDI_CMD_LIGHT);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].bytes.size(), 60u);
    EXPECT_EQ(GrWords({0}), std::vector<uint8_t>(sent[0].bytes.begin() + 8,
                                                 sent[0].bytes.begin() + 12));
    EXPECT_NEAR(LightFloat(sent[0], 16), 0.50196f, 1e-5);
    EXPECT_NEAR(LightFloat(sent[0], 20), 1.00392f, 1e-5);
    EXPECT_FLOAT_EQ(LightFloat(sent[0], 24), 2.0f);
    EXPECT_TRUE(std::isinf(LightFloat(sent[0], 56)));

    // After the flush it goes again, into the same slot.
    GrFakeClearRecord();
    // A flush ends the batch, so the mask starts again from zero.
    batch = 0;
    Select(nullptr, 0, 1, &mask, &batch);
    EXPECT_EQ(mask, 1u);
    // A colour change frees the slot: the next selection sends it again.
    GrLightSetColor(light, 0x00010203, 1.0f);
    Select(nullptr, 0, 1, &mask, &batch);
    GrTestFlush(m_device);
    // Two claims since the record was cleared: one after the flush, one after the colour change.
    EXPECT_EQ(Lights(), 2u);

    IGrLightEndFrame();
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_LIGHTS, GR_PERIOD_CURRENT), 1u);
}

TEST_F(GrLight, The33rdLightOfABatchFindsNoSlot) {
    HGrLightZone zone = Zone(0);
    // Directional lights are in range everywhere, so all 33 compete for the 32 slots. The last one
    // tried finds each slot in the batch mask and makes Select answer 0.
    for (unsigned i = 0; i < 33; ++i)
        Keep(GrLightCreate(zone, GR_LIGHT_DIRECTIONAL, i, 1));
    uint32_t mask = 0, batch = 0;
    EXPECT_EQ(Select(IGrLightZoneFromHandle(zone), 0, 1, &mask, &batch), 0);
    EXPECT_EQ(batch, 0xFFFFFFFFu);
    GrTestFlush(m_device);
    // The light without a slot queues no command.
    EXPECT_EQ(Lights(), 32u);
    unsigned order[32];
    GrLightObject* owners[32];
    GrTestLightSlots(order, owners);
    for (unsigned i = 0; i < 32; ++i)
        EXPECT_EQ(owners[i], nullptr);  // the flush forgot them
}

TEST_F(GrLight, ZonesChainToTheDefaultUnlessExclusive) {
    HGrLight global = Keep(GrLightCreateGlobal(GR_LIGHT_DIRECTIONAL, 0xFFFFFF, 1));
    HGrLightZone plain = Zone(0), exclusive = Zone(GR_LIGHTZONE_EXCLUSIVE);
    Keep(GrLightCreate(plain, GR_LIGHT_DIRECTIONAL, 0xFF, 1));
    Keep(GrLightCreate(exclusive, GR_LIGHT_DIRECTIONAL, 0xFF00, 1));
    // The global light adds one to each chain that reaches the default zone: plain gives 1 + 1 =
    // 2, exclusive stops at 1. In the last case the default zone is itself the current one and is
    // searched once, not twice.
    struct Case {
        HGrLightZone zone;  // none: the current zone
        HGrLightZone current;
        unsigned lights;
    } cases[] = {
        {plain, nullptr, 2},
        {exclusive, nullptr, 1},
        {nullptr, plain, 2},
        {nullptr, exclusive, 1},
        {nullptr, nullptr, 1},  // the default zone is current
    };
    for (const Case& c : cases) {
        if (c.current)
            GrLightZoneSetCurrent(c.current);
        else
            GrLightZoneResetCurrent();
        uint32_t mask = 0, batch = 0;
        EXPECT_EQ(Select(IGrLightZoneFromHandle(c.zone), 0, 1, &mask, &batch), 1);
        EXPECT_EQ(unsigned(__builtin_popcount(mask)), c.lights);
    }
    (void)global;
    // Destroying the current zone makes the default zone current.
    GrLightZoneSetCurrent(plain);
    // A light holds its zone, so closing the zone's handle alone would not destroy it. The global
    // light stays open to keep the default zone alive for the check below.
    for (HGrLight& light : m_lights)
        if (GrTestLightObject(light) && light != global) {
            HandleClose(light);
            light = nullptr;
        }
    std::erase(m_lights, nullptr);
    HandleClose(plain);
    std::erase(m_zones, plain);
    EXPECT_EQ(GrLightZoneGetCurrent(), GrLightZoneResetCurrent());
    EXPECT_NE(GrLightZoneGetCurrent(), nullptr);
}

TEST_F(GrLight, RangesOverlapStrictlyAndUnchangedRangesKeepTheSlot) {
    HGrLightZone zone = Zone(GR_LIGHTZONE_EXCLUSIVE);
    HGrLight light = Omni(zone, 0, 10);
    uint32_t mask = 0, batch = 0;
    // The light spans -10 to 10 in x. A box from 9 overlaps it, while a box from 10 merely touches
    // it and is not reached.
    Select(IGrLightZoneFromHandle(zone), 9, 12, &mask, &batch);
    EXPECT_EQ(mask, 1u);
    Select(IGrLightZoneFromHandle(zone), 10, 12, &mask, &batch);
    EXPECT_EQ(mask, 0u);
    // Were the slot freed here, the next Select would send a second command and the count below
    // would be 2.
    GrLightSetRange(light, 1, 10);  // the same: nothing changes
    Select(IGrLightZoneFromHandle(zone), 9, 12, &mask, &batch);
    GrTestFlush(m_device);
    EXPECT_EQ(Lights(), 1u);
    EXPECT_ASSERT(GrLightSetDirection(light, CVector3{1, 0, 0}, 0),
                  "m_type == GR_LIGHT_DIRECTIONAL");
    // The valid types are 0 and 1, so 2 is the first one refused.
    EXPECT_ASSERT(GrLightCreate(zone, 2, 0, 1), "type < GR_LIGHTTYPES");
}

TEST_F(GrLight, AttenuatedLightsMoveIntoTheAreaAndBack) {
    HGrLightZone zone = Zone(GR_LIGHTZONE_EXCLUSIVE);
    HGrLight sun = Keep(GrLightCreate(zone, GR_LIGHT_DIRECTIONAL, 0xFF, 1));
    HGrLight lamp = Keep(GrLightCreate(zone, GR_LIGHT_OMNI, 0xFF, 1));
    GrLightSetPosition(lamp, CVector3{100, 0, 0}, 0);
    // The lamp still has an infinite far distance at this point, so building the partition leaves
    // it in the list behind the sun.
    GrLightZoneSetArea(zone, CRect{0, 0, 1920, 1920}, 2);
    GrLightObject* list[4];
    ASSERT_EQ(GrTestLightZoneList(zone, list, 4), 2u);  // infinite range: still listed
    EXPECT_EQ(list[0], GrTestLightObject(sun));

    // A finite range files the lamp in the partition, covering x from 50 to 150, and leaves the
    // sun alone in the list.
    GrLightSetRange(lamp, 1, 50);
    ASSERT_EQ(GrTestLightZoneList(zone, list, 4), 1u);
    GrLightZoneObject* z = IGrLightZoneFromHandle(zone);
    uint32_t mask = 0, batch = 0;
    Select(z, 90, 110, &mask, &batch);  // found through the partition
    EXPECT_EQ(__builtin_popcount(mask), 2);
    // The lamp's range ends at 150, so just the directional sun remains.
    Select(z, 1000, 1010, &mask, &batch);  // too far
    EXPECT_EQ(__builtin_popcount(mask), 1);

    // A copy has lights of its own in the same places.
    GrLightZoneObject* copy = IGrLightZoneCopy(z);
    GrTestFlush(m_device);
    Select(copy, 90, 110, &mask, &batch);
    EXPECT_EQ(__builtin_popcount(mask), 2);
    // Ends the copied lights too; the counts below show that the source zone keeps its own.
    IGrLightZoneReleaseCopy(copy);

    GrLightSetRange(lamp, UNATTENUATING_NEAR_DIST, UNATTENUATING_NEAR_DIST);
    ASSERT_EQ(GrTestLightZoneList(zone, list, 4), 2u);
    EXPECT_EQ(list[1], GrTestLightObject(lamp));  // back of the list
    GrLightDisable(lamp);
    EXPECT_EQ(GrTestLightZoneList(zone, list, 4), 1u);
    // With its range infinite again, the lamp returns to the list and not to the partition.
    GrLightEnable(lamp);
    EXPECT_EQ(GrTestLightZoneList(zone, list, 4), 2u);
}
