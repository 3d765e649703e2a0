// The game server's own readers: the opening record and the local world's
// accounts file. (The protocol itself is tested with the client, in
// qv/net/cli/gcgame_test.cpp.)
#include "tools/gameserver/gameserver.h"

#include "base/rtl/bytes.h"
#include "testing/testing.h"
#include "tools/dataset/worldaccounts.h"

TEST(GsvRecord, ReadsTheFieldsInOrderAndOnlyAWholeRecord) {
    std::vector<uint8_t> bytes(GS_RECORD_BYTES);
    CByteWriter w(bytes.data(), bytes.size());
    for (uint32_t v : {0x000C0500u, 77u, 1u, 10u, 11u, 12u})
        w.U32(v);
    for (int i = 0; i < 32; ++i)
        w.U8(uint8_t(i));
    w.U32(13);
    w.U32(14);
    GsRecord r;
    ASSERT_TRUE(GsReadRecord(bytes, &r));
    EXPECT_EQ(r.magic, 0x000C0500u);
    EXPECT_EQ(r.build, 77u);
    EXPECT_EQ(r.programId, 1u);
    EXPECT_EQ(std::vector<uint32_t>({r.a, r.b, r.c, r.d, r.e}),
              std::vector<uint32_t>({10, 11, 12, 13, 14}));
    EXPECT_EQ(r.accountId[0], 0);
    EXPECT_EQ(r.accountId[15], 15);
    EXPECT_EQ(r.characterId[0], 16);
    EXPECT_EQ(r.characterId[15], 31);
    bytes.pop_back();
    EXPECT_FALSE(GsReadRecord(bytes, &r));
}

TEST(GsvWorldAccounts, ReadsAccountsWithTheirCharacters) {
    const std::string text =
        "# comment\r\n"
        "account a@example.test pw 000102030405060708090a0b0c0d0e0f "
        "101112131415161718191A1B1C1D1E1F a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1\n"
        "character c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1 Ada Quill\n"
        "\n"
        "character c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2 Bo\n"
        "account b@example.test pw2 00000000000000000000000000000000 "
        "00000000000000000000000000000001 00000000000000000000000000000002\n";
    std::vector<WorldAccount> out;
    std::string error;
    ASSERT_TRUE(WorldAccountsParse(text, &out, &error)) << error;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].email, u"a@example.test");
    EXPECT_EQ(out[0].password, u"pw");
    EXPECT_EQ(out[0].portalUserId[15], 0x0F);
    EXPECT_EQ(out[0].token[10], 0x1A);
    EXPECT_EQ(out[0].accountId, std::vector<uint8_t>(16, 0xA1));
    ASSERT_EQ(out[0].characters.size(), 2u);
    EXPECT_EQ(out[0].characters[0].name, u"Ada Quill");
    EXPECT_EQ(out[0].characters[1].id, std::vector<uint8_t>(16, 0xC2));
    EXPECT_TRUE(out[1].characters.empty());
}

TEST(GsvWorldAccounts, RefusesLinesThatDoNotParse) {
    const std::string id(32, 'a');
    const std::string account = "account e p " + id + " " + id + " " + id + "\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"character before any account", "character " + id + " Ada\n"},
        {"short id", "account e p " + id + " " + id + " abc\n"},
        {"not hex", "account e p " + id + " " + id + " " + std::string(32, 'g') + "\n"},
        {"extra field", "account e p " + id + " " + id + " " + id + " more\n"},
        {"name too long", account + "character " + id + " " + std::string(20, 'n') + "\n"},
        {"no name", account + "character " + id + "\n"},
        {"unknown line", "player e\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<WorldAccount> out;
        std::string error;
        EXPECT_FALSE(WorldAccountsParse(c.text, &out, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(out.empty());
    }
}
