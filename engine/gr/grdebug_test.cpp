/*
 * Tests the debug modes of a device from the outside, through the commands that reach a fake back
 * end and the colours it would read from the textures. The fixture starts the image code, resets
 * the texture state and, at the end, checks that no material or texture is left alive. The tests
 * follow a set from its creation by a mode change, through its record colours and the choice of a
 * record, to its effect on clears. Commands wait in queues, so a test flushes the device before it
 * looks at what was sent.
 */
#include <cstdlib>
#include <vector>

#include "base/rtl/bytes.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grdebug.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grtex.h"

namespace {

class GrDebug : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ImgStartup();
        GrTextureTestReset();
    }
    void TearDown() override {
        // A test that closed the device itself leaves m_device null. Otherwise mode 0 releases the
        // set, without which the counts below would not reach zero.
        if (m_device)
            GrDeviceSetDebugMode(m_device, 0);
        EXPECT_EQ(GrTestObjectCounts().materials, 0u);
        EXPECT_EQ(GrTestObjectCounts().textures, 0u);
        GrCore::TearDown();
    }
    // The debug switches sent since the last Idle, as their words.
    std::vector<uint32_t> Switches() {
        // The switch is only queued by the mode change; the flush brings it to the fake back end.
        GrDeviceFlush(m_device);
        std::vector<uint32_t> on;
        for (const GrFakeCommand& cmd : Sent(DDI_CMD_DEBUG_MODE)) {
            // The command is three words: its size, 12, at byte 0, the type at 4 and the switch at
            // 8.
            EXPECT_EQ(ByteLoadLe32(cmd.bytes.data()), 12u);
            on.push_back(ByteLoadLe32(cmd.bytes.data() + 8));
        }
        return on;
    }
    GrDebugMaterials* Set() { return IGrDeviceGetDebugMaterials(m_device); }
    // The colours of a record's textures, as the back end reads them.
    std::vector<uint32_t> Colors(const GrDebugMaterials::Record& record) {
        uint32_t count = 0;
        const uint32_t* ids = nullptr;
        GrDdiGetCallbacks()->textureSetGetTextures(record.m_textureSetId, &count, &ids);
        std::vector<uint32_t> colors;
        for (uint32_t i = 0; i < count; ++i) {
            // Room for 4 x 4 texels of 4 bytes, hence the pitch of 16. The first texel stands for
            // the whole texture, since each holds one colour.
            uint32_t texels[16];
            DdiTextureBlt(ids[i], reinterpret_cast<uint8_t*>(texels), GR_FORMAT_ARGB8888, 16, 0);
            colors.push_back(texels[0]);
        }
        return colors;
    }
};

// Compares channel by channel with a tolerance of 8, because DXT1 keeps only 5 or 6 bits of a
// channel. For example 0x20 becomes 4 in 5 bits and expands to 0x21.
bool Near(uint32_t a, uint32_t b) {
    for (unsigned shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 8)
            return false;
    return true;
}

TEST_F(GrDebug, GrEveryModeChangeSendsTheSwitchAndOnlyModesTwoToFiveHoldASet) {
    Idle();
    GrDeviceSetDebugMode(m_device, 1);
    EXPECT_EQ(Switches(), std::vector<uint32_t>{1});
    EXPECT_EQ(Set(), nullptr);
    Idle();
    GrDeviceSetDebugMode(m_device, 0);
    EXPECT_EQ(Switches(), std::vector<uint32_t>{0});
    // Each pass replaces the set of the mode before it, and the switch sent is 0 because only mode
    // 1 turns it on.
    for (unsigned mode = 2; mode <= 5; ++mode) {
        Idle();
        GrDeviceSetDebugMode(m_device, mode);
        EXPECT_EQ(Switches(), std::vector<uint32_t>{0}) << mode;
        ASSERT_TRUE(Set()) << mode;
        EXPECT_EQ(Set()->m_recordCount, mode == 5 ? 6u : 2u);
    }
    GrDeviceSetDebugMode(m_device, 0);
    EXPECT_EQ(Set(), nullptr);
    EXPECT_EQ(GrTestObjectCounts().materials, 0u) << "the set went with the mode";
    // A device that ends in a debug mode takes its set with it.
    GrDeviceSetDebugMode(m_device, 5);
    // Six materials, one for each record of mode 5, must go when the handle closes, with no change
    // of mode first.
    EXPECT_EQ(GrTestObjectCounts().materials, 6u);
    HandleClose(m_device);
    // Tells TearDown that there is no device left to reset.
    m_device = nullptr;
    EXPECT_EQ(GrTestObjectCounts().materials, 0u);
}

TEST_F(GrDebug, GrSetsHoldTheTablesColoursAndFlags) {
    struct Case {
        unsigned mode;
        std::vector<std::vector<uint32_t>> colors;  // per record, per layer
    } cases[] = {
        {2, {{0xFF202020}, {0xFF202020}}},
        {3, {{0xFF202020, 0xFF202020}, {0xFF202020, 0xFF202020}}},
        {4, {{0xFFE0E0FF, 0xFF303040}, {0xFFE0E0FF, 0xFF303040}}},
        {5,
         {{0xFFE0E0E0}, {0xFF00A0FF}, {0xFFFF0000}, {0xFFFF0000}, {0xFFE000E0}, {0xFFE000E0}}},
    };
    for (const Case& c : cases) {
        GrDeviceSetDebugMode(m_device, c.mode);
        GrDebugMaterials* set = Set();
        ASSERT_EQ(set->m_recordCount, c.colors.size());
        for (unsigned k = 0; k < set->m_recordCount; ++k) {
            const GrDebugMaterials::Record& record = set->m_records[k];
            // Even records are opaque and odd ones translucent in every mode.
            EXPECT_EQ(record.m_materialFlags, k & 1 ? 0x180u : 0x100u);
            std::vector<uint32_t> colors = Colors(record);
            ASSERT_EQ(colors.size(), c.colors[k].size()) << "mode " << c.mode;
            for (size_t i = 0; i < colors.size(); ++i)
                EXPECT_TRUE(Near(colors[i], c.colors[k][i]))
                    << "mode " << c.mode << " record " << k << std::hex << " " << colors[i];
        }
    }
}

// The mode 2 case with 0x4000000 shows that a set of two records ignores the blended bit. The mode
// 5 case with 0x4000000 and 0x40000 shows the effect bit winning over it.
TEST_F(GrDebug, GrDrawInfoPicksTheRecordByTheIncomingFlags) {
    struct Case {
        unsigned mode;
        uint32_t dataFlags, materialFlags;
        unsigned record;
    } cases[] = {
        {2, 0, 0, 0},
        {2, 0x4000000, 0x80, 1},
        {5, 0, 0, 0},
        {5, 0, 0x80, 1},
        {5, 0x4000000, 0, 2},
        {5, 0x4000000, 0x80, 3},
        {5, 0x4000000, 0x40000, 4},
        {5, 0, 0x20000 | 0x80, 5},
    };
    for (const Case& c : cases) {
        GrDeviceSetDebugMode(m_device, c.mode);
        const GrDebugMaterials::Record& want = Set()->m_records[c.record];
        // The two flag words carry the question in and the answer out; the ids start at 0 and are
        // only written.
        uint32_t dataId = 0, dataFlags = c.dataFlags, setId = 0, materialFlags = c.materialFlags;
        Set()->GetDrawInfo(&dataId, &dataFlags, &setId, &materialFlags);
        EXPECT_EQ(setId, want.m_textureSetId) << c.mode << " " << c.record;
        EXPECT_EQ(dataId, want.m_dataId);
        EXPECT_EQ(dataFlags, want.m_dataFlags);
        EXPECT_EQ(materialFlags, want.m_materialFlags);
    }
    // The set is still that of the last case, mode 5, so record 5 is the translucent effect
    // record.
    EXPECT_TRUE(Near(Colors(Set()->m_records[5])[0], 0xFFE000E0));
    EXPECT_EQ(Set()->m_records[5].m_materialFlags, 0x180u);
}

TEST_F(GrDebug, GrModesTwoAndThreeClearTheColourOnEveryClear) {
    struct Case {
        unsigned mode;
        unsigned flags;
        uint32_t color;
    } cases[] = {
        {0, 2, 0xFF102030}, {1, 2, 0xFF102030}, {2, 3, 0x00000080},
        {3, 3, 0x00000080}, {4, 2, 0xFF102030}, {5, 2, 0xFF102030},
    };
    for (const Case& c : cases) {
        GrDeviceSetDebugMode(m_device, c.mode);
        // Mode changes and earlier clears are out of the way after this, so exactly one clear is
        // expected below.
        Idle();
        GrDeviceClear(m_device, 2, 0xFF102030);  // depth only
        GrDeviceFlush(m_device);
        std::vector<GrFakeCommand> clears = Sent(DDI_CMD_CLEAR);
        ASSERT_EQ(clears.size(), 1u);
        // Four words: the size 16, the command type 0, the flags and the colour. In modes 2 and 3
        // the requested 2 arrives as 3 and the colour is replaced.
        EXPECT_EQ(clears[0].bytes, GrWords({16, 0, c.flags, c.color})) << "mode " << c.mode;
    }
}

}  // namespace
