// The tabard emblem registry: shared ids, reference counts and id reuse.
#include "qv/ui/controls/uitabard.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "engine/frame/frametest.h"
#include "engine/gr/grtest.h"
#include "engine/model/mdltest.h"
#include "qv/guild/guildcli.h"
#include "qv/guild/guildtest.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

// Descriptions made here can differ in the colour or in the last emblem byte alone. An emblemByte
// of 0 means no emblem and sets the flag, as the control does.
UiTabardDesc Tabard(uint32_t colour, uint8_t emblemByte) {
    UiTabardDesc desc{};
    desc.colour = colour;
    desc.flags = emblemByte ? 0 : UI_TABARD_NO_EMBLEM;
    desc.emblem.bytes[27] = emblemByte;
    return desc;
}

// The registry is shared by the whole process, so the ids are compared with one another and not
// with fixed numbers. Releasing a and then c decides the order in which the ids come back.
TEST(UiTabard, EqualTabardsShareAnIdAndFreedIdsAreReusedLastFirst) {
    UiTabardStartup();
    const uint32_t a = UiTabardAcquire(Tabard(1, 7));
    const uint32_t b = UiTabardAcquire(Tabard(1, 8));  // differs in the emblem's last byte
    const uint32_t c = UiTabardAcquire(Tabard(2, 0));
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(UiTabardAcquire(Tabard(1, 7)), a);
    EXPECT_EQ(UiTabardGetRefCount(a), 2u);
    EXPECT_EQ(UiTabardGet(0), nullptr);  // "no emblem"
    EXPECT_EQ(UiTabardGet(c)->flags, UI_TABARD_NO_EMBLEM);

    UiTabardRelease(a);
    EXPECT_EQ(UiTabardGet(a)->colour, 1u);  // one holder left
    UiTabardRelease(a);
    UiTabardRelease(c);
    EXPECT_EQ(UiTabardGet(a), nullptr);
    // The last freed id comes back first, then the one before.
    EXPECT_EQ(UiTabardAcquire(Tabard(3, 1)), c);
    EXPECT_EQ(UiTabardAcquire(Tabard(3, 2)), a);
    EXPECT_EQ(UiTabardGet(a)->colour, 3u);

    EXPECT_ASSERT(UiTabardRelease(0), "m_tabardId");
    EXPECT_ASSERT(UiTabardRelease(0xFFFF), "m_idMgr.Validate(tabardId)");
    // Each id now has one reference: a and c from the two new tabards, b from its first acquire.
    // After the loop b's slot is null, so a further release stops at the id check before a count
    // is touched.
    for (uint32_t id : {a, b, c})
        UiTabardRelease(id);
    EXPECT_ASSERT(UiTabardRelease(b), "m_idMgr.Validate(tabardId)");
}

// The tabard control over the registry, on the recording device.
class UiTabardControl : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        UiTabardStartup();
        GuildCliClear();
        m_emblem.bytes[3] = 9;
    }
    // A failed ASSERT can leave a test while the device is set to refuse materials, so the setting
    // is restored here as well, before the base fixture is torn down.
    void TearDown() override {
        GrTestSetUsable(m_device, 1);
        UiFixture::TearDown();
        GuildCliClear();
    }
    // How many controls hold the tabard of a descriptor.
    static unsigned Holders(const UiTabardDesc& desc) {
        // Acquiring is how an id is looked up by description, so the probe's own reference is
        // subtracted. For an unregistered tabard this makes an entry, reads 1 - 1 = 0 and frees it
        // again.
        const uint32_t id = UiTabardAcquire(desc);
        const unsigned holders = UiTabardGetRefCount(id) - 1;
        UiTabardRelease(id);
        return holders;
    }
    // Must build the same bytes as the control's Show, since the registry matches whole
    // descriptions: no emblem means the flag set and the block left zero.
    UiTabardDesc Desc(uint32_t colour, uint32_t flags, bool emblem = true) const {
        UiTabardDesc desc{};
        desc.colour = colour;
        desc.flags = flags | (emblem ? 0 : UI_TABARD_NO_EMBLEM);
        if (emblem)
            desc.emblem = m_emblem;
        return desc;
    }
    // The quad of content layer 5 as {x0, y0, x1, y1}, empty without one.
    static std::vector<float> Quad(uint32_t frame) {
        const HGrModel* models = nullptr;
        if (FrameContentGetModels(frame, 5, &models) != 1)
            return {};
        // Elements 0, 1 and 10, 11 of the vertex list are opposite corners of the quad.
        const std::vector<float> v = GrTestModelVertices(models[0]);
        return {v[0], v[1], v[10], v[11]};
    }

    // The own guild (8) with this emblem, as the server stores it.
    static void StoreOwnGuild(const GuildEmblem& emblem) {
        GuildTestGuild guild{8, 0x80, u"Quiet Vale", u"QV", 20};
        // Packs the 28 emblem bytes as seven little-endian words: bytes 1, 0, 0, 9 become
        // 0x09000001.
        for (unsigned i = 0; i < 7; ++i)
            guild.emblem[i] = ByteLoadLe32(emblem.bytes + 4 * i);
        GuildTestSend(GuildTestFull(guild));
        GuildTestJoin(8, 5);
    }

    GuildEmblem m_emblem{};
};

TEST_F(UiTabardControl, EqualControlsShareOneTabardAndStylesMakeAnother) {
    UiTabardParam param{3, &m_emblem};
    const uint32_t a = MakeChild(UiTabardProc, 0, {100, 100}, &param);
    const uint32_t b = MakeChild(UiTabardProc, 0, {100, 100}, &param);
    const uint32_t c = MakeChild(UiTabardProc, UI_TABARD_STYLE_LOW_RES, {100, 100}, &param);
    EXPECT_EQ(Holders(Desc(3, 0)), 2u);
    EXPECT_EQ(Holders(Desc(3, UI_TABARD_LOW_RES)), 1u);
    FrameDestroy(a);
    EXPECT_EQ(Holders(Desc(3, 0)), 1u);
    // Message 70 shows another; no emblem is the colour alone.
    UiTabardParam plain{4, nullptr};
    // With a gone, b is the last holder of this tabard, so showing another frees the entry. The
    // low-resolution flag keeps c on an entry of its own.
    FrameSendMsg(b, UI_TABARD_MSG_SHOW, &plain, nullptr);
    EXPECT_EQ(Holders(Desc(3, 0)), 0u);
    EXPECT_EQ(Holders(Desc(4, 0, false)), 1u);
    FrameDestroy(b);
    FrameDestroy(c);
    EXPECT_EQ(Holders(Desc(3, UI_TABARD_LOW_RES)), 0u);
}

TEST_F(UiTabardControl, TheOwnGuildsTabardFollowsItsEmblem) {
    const uint32_t own = MakeChild(UiTabardProc, UI_TABARD_STYLE_OWN_GUILD, {100, 100});
    EXPECT_TRUE(Quad(own).empty()) << "no guild, no emblem, nothing drawn";
    StoreOwnGuild(m_emblem);
    FrameBroadcastMsg(UI_MSG_GUILD_EMBLEM_CHANGED, nullptr, nullptr);
    EXPECT_EQ(Holders(Desc(0, 0)), 1u);
    GuildEmblem next = m_emblem;
    // One changed byte makes another key, so the control has to move its reference: the old entry
    // ends with no holder, the new one with one.
    next.bytes[0] = 1;
    StoreOwnGuild(next);
    FrameBroadcastMsg(UI_MSG_GUILD_EMBLEM_CHANGED, nullptr, nullptr);
    EXPECT_EQ(Holders(Desc(0, 0)), 0u);
    UiTabardDesc moved = Desc(0, 0);
    moved.emblem = next;
    EXPECT_EQ(Holders(moved), 1u);
    // A control without the style takes no notice.
    UiTabardParam param{3, &m_emblem};
    // Without the style the control is not registered for the message. Had it reacted, it would
    // hold the own guild's colour 0, and the count for colour 3 would be 0.
    MakeChild(UiTabardProc, 0, {100, 100}, &param);
    FrameBroadcastMsg(UI_MSG_GUILD_EMBLEM_CHANGED, nullptr, nullptr);
    EXPECT_EQ(Holders(Desc(3, 0)), 1u);
}

TEST_F(UiTabardControl, DrawnOneToTwoCentredAndMeasuredWithinSixtyFourByOneTwentyEight) {
    UiTabardParam param{5, &m_emblem};
    // A client wider than 1:2 is filled in height and leaves room at the sides; a narrower one is
    // filled in width; 50 x 100 fits exactly.
    const struct {
        FrameSize size;
        std::vector<float> quad;
    } cases[] = {
        {{100, 100}, {25, 0, 75, 100}},
        {{100, 300}, {0, 50, 100, 250}},
        {{50, 100}, {0, 0, 50, 100}},
    };
    for (const auto& c : cases) {
        const uint32_t tabard = MakeChild(UiTabardProc, 0, c.size, &param);
        EXPECT_EQ(Quad(tabard), c.quad) << c.size.w << " x " << c.size.h;
        FrameDestroy(tabard);
    }
    EXPECT_TRUE(Quad(MakeChild(UiTabardProc, 0, {100, 100})).empty()) << "no tabard given";

    const uint32_t tabard = MakeChild(UiTabardProc, 0, {100, 100}, &param);
    // 40 x 300 is bound by the width (40, so 80 high) and 200 x 100 by the height (100, so 50
    // wide). For 30 x 20 the width would need a height of 60, so the height decides: 10 x 20.
    const struct {
        float availWidth, availHeight;
        FrameSize size;
    } measures[] = {{200, 300, {64, 128}}, {40, 300, {40, 80}}, {200, 100, {50, 100}}, {30, 20, {10, 20}}};
    for (const auto& m : measures) {
        FrameSize size{0, 0};
        FrameMsgMeasure msg{m.availWidth, m.availHeight, &size};
        FrameSendInternal(FrameFromId(tabard), FRAME_MSG_MEASURE, &msg, nullptr);
        EXPECT_EQ(size.w, m.size.w) << m.availWidth << " x " << m.availHeight;
        EXPECT_EQ(size.h, m.size.h) << m.availWidth << " x " << m.availHeight;
    }
}

// A 64 x 128 picture of one colour, as a 32-bit TGA.
std::string UiTabardOverlayTga() {
    // A TGA header is 18 bytes: type 2 is uncompressed true colour, width and height are
    // little-endian 16-bit values whose high bytes stay 0 here, and 32 is the bits per pixel.
    std::string out(18, '\0');
    out[2] = 2;
    out[12] = 64, out[14] = char(128);
    out[16] = 32;
    out[17] = 0x28;
    for (unsigned i = 0; i < 64 * 128; ++i)
        out += std::string("\x20\x40\x60\x80", 4);
    return out;
}

TEST_F(UiTabardControl, AnOverlaidTabardFallsBackToLayersWhenTheDeviceRefusesThePass) {
    // The overlay art, loaded as the game has it by the time a tabard draws.
    TestArchive archive;
    PropContextSet(m_previous);  // the archive is the process's
    ASSERT_TRUE(archive.Open());
    PropContextSet(m_context);
    MdlTestPutArchive(UI_TABARD_OVERLAY_FILE, UiTabardOverlayTga(), 0);
    char16_t path[4];
    FileMakeArchivePathId(UI_TABARD_OVERLAY_FILE, path);
    // The handle stays open through both rounds, and the pixel check makes sure the art is loaded
    // before a tabard is built from it.
    HGrTexture overlay = GrTextureCreateFromFile(path, 16);
    ASSERT_FALSE(GrTestTexturePixels(overlay).empty());
    for (int usable : {1, 0}) {
        GrTestSetUsable(m_device, usable);
        const size_t asked = GrFakeMaterialTrace(GrTestDeviceId(m_device)).size();
        // Each round has its own colour (7, then 6), hence its own entry and a material built
        // under that round's device setting.
        UiTabardParam param{uint32_t(6 + usable), &m_emblem};
        const uint32_t tabard = MakeChild(UiTabardProc, UI_TABARD_STYLE_OVERLAID, {100, 100}, &param);
        const HGrModel* models = nullptr;
        ASSERT_EQ(FrameContentGetModels(tabard, 5, &models), 1u) << usable;
        // Taken or refused, the tabard draws with the emblem and the overlay.
        EXPECT_EQ(GrTestModelMaterial(models[0]).textures.size(), 2u) << usable;
        EXPECT_EQ(GrTestModelMaterial(models[0]).flags, 992u);
        EXPECT_GT(GrFakeMaterialTrace(GrTestDeviceId(m_device)).size(), asked) << "the pass was put to the device";
        GrTestSetUsable(m_device, 1);
        FrameDestroy(tabard);
    }
    HandleClose(overlay);
    PropContextSet(m_previous);
    archive.Close();
    PropContextSet(m_context);
}

}  // namespace
