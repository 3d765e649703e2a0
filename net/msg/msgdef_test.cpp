/*
 * Checks two layers that message traffic rests on: the validator that turns a definition into a
 * record size or an assertion, and the registry of channels that connections look definitions up
 * in. The first two tests run tables of definitions through the validator and need no channel. The
 * others register static tables under a protocol number, acquire the channel as a connection
 * would, look entries up by message id and release it. References tie these steps together: the
 * registry holds one, an acquirer another, and tables accept entries only while the registry's is
 * the sole one.
 */
#include "net/msg/msgdef.h"

#include <vector>

#include "net/msg/msgtest.h"
#include "testing/testing.h"

using msgtest::F;

namespace {

// Limits a single field, not the record: a 4096-byte field passes and makes a record of 4100 bytes
// with the id.
constexpr uint32_t MAX_FIELD = 4096;

uint32_t Validate(const std::vector<MsgDef>& def) {
    return MsgChannelValidateDef(def.data(), uint32_t(def.size()), MAX_FIELD);
}

// Fills the handler slot, since registration asserts on a receive entry without one. No message is
// delivered here, so it never runs.
int Nop(const uint8_t*, void*) {
    return 1;
}

}  // namespace

// The size covers the longest record. A count of 16 with shift 2 takes 4 + (16 << 2) = 68 bytes, a
// string 2 bytes per unit, and an integer 4 bytes even when its wire size is 1. Item lists are
// sized for one item more than their maximum: 8 items of 4 + 4 bytes count as 9 * 8.
TEST(MsgDef, RecordSizes) {
    struct Case {
        std::vector<MsgDef> def;
        uint32_t bytes;
    } cases[] = {
        {{9}, 4},
        {{9, F(MSG_FIELD_WORD, 0, 5), F(MSG_FIELD_FLOAT), F(MSG_FIELD_VEC2), F(MSG_FIELD_VEC3)},
         4 + 4 + 4 + 8 + 12},
        {{9, F(MSG_FIELD_COUNT, 16, 2), F(MSG_FIELD_VAR_BYTES)}, 4 + 4 + 64},
        {{9, F(MSG_FIELD_INT, 4), F(MSG_FIELD_STRUCT, 8), F(MSG_FIELD_INT, 4), F(MSG_FIELD_INT, 2)},
         4 + 4 + 4 + 9 * 8},
        {{9, F(MSG_FIELD_INT, 1), F(MSG_FIELD_BYTES, 3), F(MSG_FIELD_STRING, 6, 1)}, 4 + 4 + 3 + 12},
        {{9, F(MSG_FIELD_BYTES_ALT, 4096)}, 4 + 4096},
        {{9, F(MSG_FIELD_STRING, 2048, 1)}, 4 + 4096},
        {{9, F(MSG_FIELD_STRUCT, 128), F(MSG_FIELD_BYTES, 1)}, 4 + 4 + 129},
        // The test channel's all-kinds message: 4 + 4 + 4 + 8 + 12 + 4 * 4 + 5 + (4 + 64)
        // + 64 + 4 + 3 + (4 + 8) + 4 + 5 items of (4 + 16).
        {std::vector<MsgDef>(std::begin(msgtest::ALL_KINDS), std::end(msgtest::ALL_KINDS)),
         4 + 4 + 4 + 8 + 12 + 16 + 5 + 68 + 64 + 4 + 3 + 12 + 4 + 5 * 20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Validate(c.def), c.bytes) << "definition of " << c.def.size() << " words";
}

// The expected text pins which check fires, so a case must pass the checks before it. String
// length 2050 is even, which satisfies the alignment test, and fails only because 4096 / 2 = 2048.
// A count of 2048 with shift 2 gives 8192 bytes, over the limit. A count field must be followed
// directly by its variable field, so ending there or starting another field asserts.
TEST(MsgDef, ValidatorRefusesBadDefinitions) {
    struct Case {
        std::vector<MsgDef> def;
        const char* text;
    } cases[] = {
        {{9, F(MSG_FIELD_STRING, 7, 1)}, "! (strChars & (sizeof(dword) / sizeof(wchar) - 1))"},
        {{9, F(MSG_FIELD_STRING, 8, 0)}, "1 << MSG_FIELD_INDEX_GET(cmds[i]) == sizeof(wchar)"},
        {{9, F(MSG_FIELD_STRING, 0, 1)}, "strChars && (strChars <= maxFieldBytes / sizeof(wchar))"},
        {{9, F(MSG_FIELD_STRING, 2050, 1)},
         "strChars && (strChars <= maxFieldBytes / sizeof(wchar))"},
        {{9, F(MSG_FIELD_COUNT, 4)}, "!lastFieldMaxVarBytes"},
        {{9, F(MSG_FIELD_COUNT, 4), F(MSG_FIELD_INT, 4)}, "!lastFieldMaxVarBytes"},
        {{9, F(MSG_FIELD_COUNT, 4), F(MSG_FIELD_COUNT, 4)}, "!lastFieldMaxVarBytes"},
        {{9, F(MSG_FIELD_VAR_BYTES)},
         "lastFieldMaxVarBytes && (lastFieldMaxVarBytes <= maxFieldBytes)"},
        {{9, F(MSG_FIELD_COUNT, 0)},
         "currFieldMaxVarBytes && (currFieldMaxVarBytes <= maxFieldBytes)"},
        {{9, F(MSG_FIELD_COUNT, 2048, 2)},
         "currFieldMaxVarBytes && (currFieldMaxVarBytes <= maxFieldBytes)"},
        // 2^24 - 1 elements of 2^15 bytes: far beyond the limit, however it wraps.
        {{9, F(MSG_FIELD_COUNT, 0xFFFFFF, 15), F(MSG_FIELD_VAR_BYTES)},
         "currFieldMaxVarBytes && (currFieldMaxVarBytes <= maxFieldBytes)"},
        {{9, F(MSG_FIELD_INT, 0)}, "cmdBytes && (cmdBytes <= maxFieldBytes)"},
        {{9, F(MSG_FIELD_INT_ALT, 5)}, "cmdBytes <= sizeof(uint32_t)"},
        {{9, F(MSG_FIELD_BYTES, 4097)}, "cmdBytes && (cmdBytes <= maxFieldBytes)"},
        {{9, F(MSG_FIELD_STRUCT, 0), F(MSG_FIELD_WORD)},
         "structMaxCount && (structMaxCount <= MSG_FIELD_MAX_STRUCT_COUNT)"},
        {{9, F(MSG_FIELD_STRUCT, 129), F(MSG_FIELD_WORD)},
         "structMaxCount && (structMaxCount <= MSG_FIELD_MAX_STRUCT_COUNT)"},
        {{9, F(MSG_FIELD_STRUCT, 2), F(MSG_FIELD_STRUCT, 2), F(MSG_FIELD_WORD)},
         "!structCmdStartBytes"},
        {{9, F(MSG_FIELD_STRUCT, 2)}, "structItemBytes"},
        {{9, 13}, "No valid case for switch variable 'cmds[i]'"},
        {{}, "count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // An empty vector's data() may be null, so this case passes a real pointer with count 0,
        // leaving the count as the only thing wrong.
        if (c.def.empty()) {
            const MsgDef id = 9;
            EXPECT_ASSERT(MsgChannelValidateDef(&id, 0, MAX_FIELD), c.text);
        } else {
            EXPECT_ASSERT(Validate(c.def), c.text);
        }
    }
}

// Each test registers its own protocol and unregisters it at the end.
class MsgChannelTest : public ::testing::Test {
protected:
    static constexpr uint32_t PROTOCOL = 0x4D01;
    // Runs even when an ASSERT leaves the test early. Unregistering must tolerate a channel
    // already gone, because some tests remove it themselves.
    ~MsgChannelTest() override { MsgChannelUnregister(PROTOCOL, 0); }
};

TEST_F(MsgChannelTest, ReceiveTableIsIndexedById) {
    // Static because the channel keeps the pointer to the definition instead of copying it, as the
    // cmds comparisons below show.
    static const MsgDef low[] = {3, F(MSG_FIELD_WORD)};
    static const MsgDef high[] = {254, F(MSG_FIELD_STRING, 64, 1)};
    static const MsgRecvEntry recvs[] = {{low, 2, Nop}, {high, 2, Nop}};
    MsgChannelRegister(PROTOCOL, 0, nullptr, 0, recvs, 2);

    uint32_t maxRecv = 0;
    MsgChannel* channel = MsgChannelAcquire(PROTOCOL, 0, &maxRecv);
    ASSERT_NE(channel, nullptr);
    // The largest record wins, not the sum: the string message needs 4 + 64 * 2 = 132 bytes, the
    // word message only 8.
    EXPECT_EQ(maxRecv, 4u + 128u);
    EXPECT_EQ(MsgChannelGetReceive(channel, 254)->cmds, high);
    EXPECT_EQ(MsgChannelGetReceive(channel, 3)->cmds, low);
    // Covers the gaps between entries (0, 4, 253), the first id past the highest one (255) and far
    // larger ids. Receive lookups answer null for them.
    for (uint32_t id : {0u, 4u, 253u, 255u, 0x7FFFu, 0xFFFFu})
        EXPECT_EQ(MsgChannelGetReceive(channel, id), nullptr) << id;
    // Send lookups assert instead of answering null. No send entries were registered, so even id 3
    // is out of range.
    EXPECT_ASSERT(MsgChannelGetSendDef(channel, 3), "messageId < channel->m_sendMsgs.Count()");
    MsgChannelRelease(channel);

    // Starts nonzero to prove that a failed acquire writes 0. The second argument is part of the
    // key, so 1 finds nothing although 0 is registered.
    uint32_t none = 7;
    EXPECT_EQ(MsgChannelAcquire(PROTOCOL, 1, &none), nullptr);
    EXPECT_EQ(none, 0u);
}

TEST_F(MsgChannelTest, ModulesShareOneIdSpace) {
    static const MsgDef a[] = {5, F(MSG_FIELD_WORD)};
    static const MsgDef b[] = {8, F(MSG_FIELD_WORD)};
    // Same id as the first table but another body: ids alone decide a clash.
    static const MsgDef again[] = {5, F(MSG_FIELD_FLOAT)};
    static const MsgSendEntry first[] = {{a, 2}};
    static const MsgSendEntry second[] = {{b, 2}};
    static const MsgSendEntry clash[] = {{again, 2}};
    MsgChannelRegister(PROTOCOL, 0, first, 1, nullptr, 0);
    MsgChannelRegister(PROTOCOL, 0, second, 1, nullptr, 0);
    EXPECT_ASSERT(MsgChannelRegister(PROTOCOL, 0, clash, 1, nullptr, 0), "!dst->count");

    uint32_t maxRecv;
    MsgChannel* channel = MsgChannelAcquire(PROTOCOL, 0, &maxRecv);
    EXPECT_EQ(MsgChannelGetSendDef(channel, 5)->cmds, a);
    EXPECT_EQ(MsgChannelGetSendDef(channel, 8)->cmds, b);
    // Id 6 lies inside the table, which reaches 8, so the bounds check passes and the empty slot's
    // zero count trips the assertion.
    EXPECT_ASSERT(MsgChannelGetSendDef(channel, 6), "sendMsg->count");
    // Tables are closed once a connection holds the channel.
    static const MsgDef late[] = {9};
    static const MsgSendEntry lateEntry[] = {{late, 1}};
    // The acquire above raised the count to 2.
    EXPECT_ASSERT(MsgChannelRegister(PROTOCOL, 0, lateEntry, 1, nullptr, 0),
                  "channel->GetRefCount() == 1");
    // Unregistered while held: the holder keeps it until it lets go.
    MsgChannelUnregister(PROTOCOL, 0);
    EXPECT_EQ(MsgChannelGetSendDef(channel, 5)->cmds, a);
    // Lookup fails as soon as the channel is unregistered, even while a holder still uses it.
    EXPECT_EQ(MsgChannelAcquire(PROTOCOL, 0, &maxRecv), nullptr);
    MsgChannelRelease(channel);
}

TEST_F(MsgChannelTest, EntriesNeedDefinitionsAndHandlers) {
    static const MsgDef a[] = {5};
    static const MsgRecvEntry noHandler[] = {{a, 1, nullptr}};
    // A zero count marks an unused slot, so an entry carrying one could not be told from a gap.
    static const MsgSendEntry noCount[] = {{a, 0}};
    EXPECT_ASSERT(MsgChannelRegister(PROTOCOL, 0, nullptr, 0, noHandler, 1), "src->dispatch");
    EXPECT_ASSERT(MsgChannelRegister(PROTOCOL, 0, noCount, 1, nullptr, 0), "msgs[i].count");
}

TEST_F(MsgChannelTest, RegistryReleasesEverythingAtExit) {
    static const MsgDef a[] = {1};
    static const MsgSendEntry sends[] = {{a, 1}};
    MsgChannelRegister(PROTOCOL, 0, sends, 1, nullptr, 0);
    // The same id 1 does not clash here, because the different second argument makes this a
    // separate channel.
    MsgChannelRegister(PROTOCOL, 7, sends, 1, nullptr, 0);
    uint32_t maxRecv;
    MsgChannel* held = MsgChannelAcquire(PROTOCOL, 7, &maxRecv);
    MsgChannelRegistryDestroy();
    EXPECT_EQ(MsgChannelAcquire(PROTOCOL, 0, &maxRecv), nullptr);
    EXPECT_EQ(MsgChannelAcquire(PROTOCOL, 7, &maxRecv), nullptr);
    // A connection's reference outlives the registry's.
    EXPECT_EQ(MsgChannelGetSendDef(held, 1)->cmds, a);
    MsgChannelRelease(held);
}
