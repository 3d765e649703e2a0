// The game server's own readers: the opening record and the local world's
// accounts file. (The protocol itself is tested with the client, in
// qv/net/cli/gcgame_test.cpp.)
#include "tools/gameserver/gameserver.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/rtl/bytes.h"
#include "testing/testing.h"
#include "tools/dataset/worldaccounts.h"
#include "tools/gameserver/gsagents.h"

// The 64 bytes are six words (24 bytes), two 16-byte ids (32) and two more words (8). The words
// hold different numbers, so a reader that swapped two of them would show here.
TEST(GsvRecord, ReadsTheFieldsInOrderAndOnlyAWholeRecord) {
    std::vector<uint8_t> bytes(GS_RECORD_BYTES);
    CByteWriter w(bytes.data(), bytes.size());
    for (uint32_t v : {0x000C0500u, 77u, 1u, 10u, 11u, 12u})
        w.U32(v);
    // Counting from 0 to 31 across both ids shows where each begins: the account id must end with
    // 15 and the character id start with 16, so a reader one byte off fails.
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
    // With 63 bytes the words read so far are still good ones, so the refusal can come only from
    // the length.
    bytes.pop_back();
    EXPECT_FALSE(GsReadRecord(bytes, &r));
}

TEST(GsvWorldAccounts, ReadsAccountsWithTheirCharacters) {
    // The text mixes what the parser has to accept: a CRLF line, hex digits in either case, a
    // blank line between two characters, and a second account without the optional lines. The
    // fields after the word account are e-mail, password or hash, portal user id, token and
    // account id.
    const std::string text =
        "# comment\r\n"
        "territory 3\n"
        "account a@example.test pw 000102030405060708090a0b0c0d0e0f "
        "101112131415161718191A1B1C1D1E1F a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1\n"
        "region 6\n"
        "terms 255\n"
        "mailstatus 3\n"
        "feature 1 2\n"
        "feature 65535 65535\n"
        "character c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1 Ada Quill\n"
        "summary 0600Ff\n"
        "\n"
        "character c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2 Bo\n"
        "rename\n"
        "friend 2 3 Wren Wren Halloway\n"
        "matrix " + std::string(80, '7') + "3 0 40 80\n"
        "secondfactor 24680\n"
        "account b@example.test 00112233445566778899aabbccddeeff0011223F 00000000000000000000000000000000 "
        "00000000000000000000000000000001 00000000000000000000000000000002\n";
    std::vector<WorldAccount> out;
    std::string error;
    uint32_t territory = 0;
    ASSERT_TRUE(WorldAccountsParse(text, &out, &error, &territory)) << error;
    ASSERT_EQ(out.size(), 2u);
    // The login server's optional lines, and their defaults.
    EXPECT_EQ(territory, 3u);
    EXPECT_EQ(out[0].homeRegion, 6u);
    EXPECT_EQ(out[0].termsVersion, 255u);
    EXPECT_EQ(out[0].mailStatus, 3u);
    EXPECT_EQ(out[1].homeRegion, 0u);
    EXPECT_EQ(out[1].termsVersion, 0u);
    EXPECT_EQ(out[1].mailStatus, 0u);
    // 65535 is the largest value a feature's uint16_t can hold; the refusal test below gives
    // 65536. The pairs keep the order of their lines.
    EXPECT_EQ(out[0].features, (std::vector<std::pair<uint16_t, uint16_t>>{{1, 2}, {65535, 65535}}));
    EXPECT_TRUE(out[1].features.empty());
    EXPECT_EQ(out[0].email, u"a@example.test");
    EXPECT_EQ(out[0].password, u"pw");
    EXPECT_TRUE(out[0].passwordHash.empty());
    // 40 hex digits are a credential hash, kept in place of a password.
    EXPECT_TRUE(out[1].password.empty());
    // The size is asserted before the bytes are indexed, since a hash taken for a password would
    // leave this vector empty. Its 20 bytes come from 40 digits, the last two of which are 3F.
    ASSERT_EQ(out[1].passwordHash.size(), WORLD_HASH_BYTES);
    EXPECT_EQ(out[1].passwordHash[1], 0x11);
    EXPECT_EQ(out[1].passwordHash[19], 0x3F);
    EXPECT_EQ(out[0].portalUserId[15], 0x0F);
    EXPECT_EQ(out[0].token[10], 0x1A);
    EXPECT_EQ(out[0].accountId, std::vector<uint8_t>(16, 0xA1));
    // The blank line before the second character does not end the account: both characters belong
    // to the first one, and a summary or rename line applies to the character last named.
    ASSERT_EQ(out[0].characters.size(), 2u);
    EXPECT_EQ(out[0].characters[0].name, u"Ada Quill");
    EXPECT_EQ(out[0].characters[1].id, std::vector<uint8_t>(16, 0xC2));
    // An odd number of digits would be refused; these six give three bytes, and the last pair is
    // read without regard to case.
    EXPECT_EQ(out[0].characters[0].summary, (std::vector<uint8_t>{6, 0, 0xFF}));
    EXPECT_TRUE(out[0].characters[1].summary.empty());
    EXPECT_FALSE(out[0].characters[0].rename);
    EXPECT_TRUE(out[0].characters[1].rename);
    EXPECT_TRUE(out[1].characters.empty());
    // Eighty sevens and a 3 make the 81 cells. A cell holds the digit's value, not its character
    // code, and the three numbers after the digits are cell indices, of which 80 is the last one
    // possible.
    ASSERT_EQ(out[0].matrixCard.size(), WORLD_MATRIX_CELLS);
    EXPECT_EQ(out[0].matrixCard[0], 7);
    EXPECT_EQ(out[0].matrixCard[80], 3);
    EXPECT_EQ(out[0].challenge, (std::vector<uint32_t>{0, 40, 80}));
    EXPECT_TRUE(out[1].matrixCard.empty());
    EXPECT_EQ(out[0].secondFactor, u"24680");
    EXPECT_TRUE(out[1].secondFactor.empty());
    // Written out and read back: the same accounts.
    std::vector<WorldAccount> again;
    uint32_t territoryAgain = 0;
    // The formatter gets the parsed accounts, the territory and a comment to put into the text.
    // Parsing that text again shows that the writer's output follows the parser's own rules, the
    // comment line included.
    ASSERT_TRUE(WorldAccountsParse(WorldAccountsFormat(out, territory, "# kept\n"), &again, &error, &territoryAgain))
        << error;
    EXPECT_EQ(territoryAgain, 3u);
    ASSERT_EQ(again.size(), 2u);
    for (size_t a = 0; a < 2; ++a) {
        EXPECT_EQ(again[a].email, out[a].email);
        EXPECT_EQ(again[a].password, out[a].password);
        EXPECT_EQ(again[a].passwordHash, out[a].passwordHash);
        EXPECT_EQ(again[a].token, out[a].token);
        EXPECT_EQ(again[a].homeRegion, out[a].homeRegion);
        EXPECT_EQ(again[a].termsVersion, out[a].termsVersion);
        EXPECT_EQ(again[a].mailStatus, out[a].mailStatus);
        // The loop below indexes the reread characters by the first list's count, so a lost
        // character has to stop the test here.
        ASSERT_EQ(again[a].characters.size(), out[a].characters.size());
        for (size_t c = 0; c < out[a].characters.size(); ++c) {
            // The first name has a blank in it and survives because a character's name runs to the
            // end of its line.
            EXPECT_EQ(again[a].characters[c].name, out[a].characters[c].name);
            EXPECT_EQ(again[a].characters[c].id, out[a].characters[c].id);
            EXPECT_EQ(again[a].characters[c].summary, out[a].characters[c].summary);
            EXPECT_EQ(again[a].characters[c].rename, out[a].characters[c].rename);
        }
        ASSERT_EQ(again[a].friends.size(), out[a].friends.size());
        EXPECT_EQ(again[a].features, out[a].features);
        EXPECT_EQ(again[a].matrixCard, out[a].matrixCard);
        EXPECT_EQ(again[a].challenge, out[a].challenge);
        EXPECT_EQ(again[a].secondFactor, out[a].secondFactor);
    }
    EXPECT_EQ(again[0].friends[0].characterName, u"Wren Halloway");
    ASSERT_EQ(out[0].friends.size(), 1u);
    // In the line's \"2 3 Wren Wren Halloway\" the category and the status come first, the friend
    // name is one word, and the rest of the line is the character name, blank included.
    EXPECT_EQ(out[0].friends[0].category, 2u);
    EXPECT_EQ(out[0].friends[0].status, 3u);
    EXPECT_EQ(out[0].friends[0].friendName, u"Wren");
    EXPECT_EQ(out[0].friends[0].characterName, u"Wren Halloway");
    EXPECT_TRUE(out[1].friends.empty());
}

TEST(GsvWorldAccounts, RefusesLinesThatDoNotParse) {
    const std::string id(32, 'a');
    // This line is accepted on its own: 32 letters a are valid hex for 16 bytes, and one string
    // serves as all three ids. The cases append to it or put a line before it, so the refusal
    // comes from what was added.
    const std::string account = "account e p " + id + " " + id + " " + id + "\n";
    // Many cases lie one step past a value accepted above: region 7 after 6, terms 256 after 255,
    // mail status 4 after 3, cell 81 after 80, and 80 matrix digits where 81 are needed. In the
    // long number, 17 is within range for terms, so its seven digits are what is refused.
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
        {"summary before any character", account + "summary 0600\n"},
        {"summary of 65 bytes", account + "character " + id + " Ada\nsummary " + std::string(130, '0') + "\n"},
        {"odd summary digits", account + "character " + id + " Ada\nsummary 060\n"},
        {"second summary", account + "character " + id + " Ada\nsummary 06\nsummary 06\n"},
        {"rename before any character", account + "rename\n"},
        {"feature before any account", "feature 1 2\n" + account},
        {"feature past a word", account + "feature 1 65536\n"},
        {"feature without a count", account + "feature 1\n"},
        {"feature with a third word", account + "feature 1 2 3\n"},
        {"17 features", [&] {
             // The ids 0 to 16 differ and each line is valid alone, so it is the count of 17 that
             // is refused and not a repeated feature.
             std::string t = account;
             for (int i = 0; i < 17; ++i)
                 t += "feature " + std::to_string(i) + " 1\n";
             return t;
         }()},
        {"second rename", account + "character " + id + " Ada\nrename\nrename\n"},
        {"rename with a word", account + "character " + id + " Ada\nrename now\n"},
        {"region past the territories", account + "region 7\n"},
        {"terms past a byte", account + "terms 256\n"},
        {"unknown mail status", account + "mailstatus 4\n"},
        {"territory past the territories", "territory 7\n" + account},
        {"second territory", "territory 1\nterritory 1\n" + account},
        {"second region", account + "region 1\nregion 2\n"},
        {"region before any account", "region 1\n" + account},
        {"negative region", account + "region -1\n"},
        {"region not a number", account + "region 1x\n"},
        {"long number", account + "terms 0000017\n"},
        {"two numbers", account + "terms 1 2\n"},
        {"no number", account + "mailstatus\n"},
        {"friend before any account", "friend 1 1 Wren Wren Halloway\n"},
        {"friend category 0", account + "friend 0 1 Wren Wren\n"},
        {"friend category 3", account + "friend 3 1 Wren Wren\n"},
        {"friend status 4", account + "friend 1 4 Wren Wren\n"},
        {"friend name too long", account + "friend 1 1 " + std::string(20, 'w') + " Wren\n"},
        {"friend without a character", account + "friend 1 1 Wren\n"},
        {"matrix of 80 digits", account + "matrix " + std::string(80, '1') + " 0 1 2\n"},
        {"matrix with a letter", account + "matrix " + std::string(80, '1') + "a 0 1 2\n"},
        {"matrix cell past the card", account + "matrix " + std::string(81, '1') + " 0 1 81\n"},
        {"matrix with two cells", account + "matrix " + std::string(81, '1') + " 0 1\n"},
        {"second factor of 17 characters", account + "secondfactor " + std::string(17, '1') + "\n"},
        {"second factor with a sign", account + "secondfactor 12-34\n"},
        {"second factor twice", account + "secondfactor 1\nsecondfactor 2\n"},
        {"second factor without a code", account + "secondfactor\n"},
        {"second matrix", account + "matrix " + std::string(81, '1') + " 0 1 2\nmatrix " +
                              std::string(81, '1') + " 0 1 2\n"},
        {"65 friends", [&] {
             // The friend names W0 to W64 differ for the same reason: only the number of friends
             // is wrong.
             std::string t = account;
             for (int i = 0; i < 65; ++i)
                 t += "friend 1 1 W" + std::to_string(i) + " C\n";
             return t;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<WorldAccount> out;
        std::string error;
        EXPECT_FALSE(WorldAccountsParse(c.text, &out, &error));
        EXPECT_FALSE(error.empty());
        // In most cases a good account line comes before the bad one, so an empty list shows that
        // a refusal hands out no half-read accounts.
        EXPECT_TRUE(out.empty());
    }
}

// A change that refuses, and a file that does not parse, leave the file as
// it was and no file beside it.
TEST(GsvWorldAccounts, AnUpdateThatFailsKeepsTheFile) {
    TestTempDir dir;
    const std::string path = dir.File("accounts.txt");
    const std::string id(32, 'a');
    // This text has to parse, or the update would fail before it reached the callback and the
    // reason checked below would not be the callback's.
    const std::string text = "account e p " + id + " " + id + " " + id + "\ncharacter " + id + " Ada One\n";
    TestWriteFile(path, text);
    std::vector<WorldAccount> out;
    std::string error;
    // The assignment binds tighter than the comma, so the callback first stores its reason and
    // then returns false. The update passes that reason on as its own error.
    EXPECT_FALSE(WorldAccountsUpdate(
        path, [](std::vector<WorldAccount>*, void*, std::string* why) { return *why = "refused", false; }, nullptr,
        &out, &error));
    EXPECT_EQ(error, "refused");
    EXPECT_EQ(TestReadFile(path), text);
    // A character line before an account does not parse, so this update must stop at the reading
    // step.
    TestWriteFile(path, "character " + id + " Ada\n");
    // The callback captures nothing and gets the flag's address through the context pointer. It
    // would return true, so a failure here cannot be its doing.
    bool called = false;
    EXPECT_FALSE(WorldAccountsUpdate(
        path,
        [](std::vector<WorldAccount>*, void* c, std::string*) {
            *static_cast<bool*>(c) = true;
            return true;
        },
        &called, &out, &error));
    EXPECT_FALSE(called) << "no change on what did not parse";
    EXPECT_EQ(TestReadFile(path), "character " + id + " Ada\n");
    // The callback agrees again, which leaves the file that does not exist as the cause of the
    // failure.
    EXPECT_FALSE(WorldAccountsUpdate(dir.File("missing.txt"), [](std::vector<WorldAccount>*, void*, std::string*) { return true; },
                                     nullptr, &out, &error));
    // An update can leave a lock file beside the path it was given, even when the accounts file
    // itself is missing. The results of the removals are ignored, so a lock file that is not there
    // does not fail the test.
    std::remove((path + ".lock").c_str());
    std::remove((dir.File("missing.txt") + ".lock").c_str());
}

namespace {

// Copies four bytes into a float, since a byte vector's data need not be aligned for one. The
// bytes are taken in the host's order, and the caller must see that at + 4 lies within the vector;
// at 4 reads the second float of a pair.
float FloatAt(const std::vector<uint8_t>& bytes, size_t at) {
    float f;
    std::memcpy(&f, bytes.data() + at, 4);
    return f;
}

}  // namespace

TEST(GsvWorld, ReadsSectionsMessagesByTheirLetterCodeAndRoutines) {
    // After C++ unescaping the name reads \"Ada \\"Q\\"\" in the script, so a backslash keeps a
    // quote inside a text. The indented 371 line with its CR must read like the others.
    const std::string text =
        "# comment\n"
        "mission 12\n"
        "\n"
        "[keyed]\n"
        "395 \"MsgQueueFlushMs\" 16\n"
        "425 1 12 0 1 0 0 0x4000001 12288 -5.5 0 255 0 \"Ada \\\"Q\\\"\" now\n"
        "run demo\n"
        "[ready]\n"
        "  371 4\r\n"
        "[on 152]\n"
        "14 1 2 \"\" \"x\"\n"
        "[on 143]\n";
    GsWorldScript w;
    std::string error;
    // The list holds the routine names a run line may use; without demo in it the script would be
    // refused.
    ASSERT_TRUE(GsWorldParse(text, {"demo"}, &w, &error)) << error;
    EXPECT_EQ(w.mission, 12u);
    ASSERT_EQ(w.keyed.size(), 3u);
    EXPECT_EQ(w.keyed[0].message.id, 395);
    EXPECT_EQ(w.keyed[0].message.values[0].text, u"MsgQueueFlushMs");
    EXPECT_EQ(w.keyed[0].message.values[1].word, 16u);
    const GsWorldLine& entry = w.keyed[1];
    // The line has 14 words after the message number but 13 values, because 12288 and -5.5 are the
    // two floats of one value, number 7. From there on a value's index is one less than its
    // word's.
    ASSERT_EQ(entry.message.values.size(), 13u);
    EXPECT_EQ(entry.message.values[6].word, 0x4000001u);
    EXPECT_EQ(FloatAt(entry.message.values[7].bytes, 0), 12288.0f);
    EXPECT_EQ(FloatAt(entry.message.values[7].bytes, 4), -5.5f);
    EXPECT_EQ(entry.message.values[9].word, 255u);
    EXPECT_EQ(entry.message.values[11].text, u"Ada \"Q\"");
    // The parser notes the index of the value written as now, so that the time can be filled in at
    // sending.
    EXPECT_EQ(entry.nowAt, std::vector<size_t>({12}));
    EXPECT_EQ(w.keyed[2].run, "demo");
    ASSERT_EQ(w.ready.size(), 1u);
    EXPECT_EQ(w.ready[0].message.values[0].word, 4u);
    // Without this check a missing section would leave an empty list, and the index 0 below would
    // run past its end.
    ASSERT_EQ(w.on.count(152), 1u);
    EXPECT_EQ(w.on[152][0].message.values[3].text, u"x");
    EXPECT_TRUE(w.on[143].empty());

    // `now` takes the file time when the line is sent, little-endian.
    const MprMessage sent = GsWorldMessage(entry, 0x0102030405060708ull);
    EXPECT_EQ(sent.values[12].bytes,
              std::vector<uint8_t>({8, 7, 6, 5, 4, 3, 2, 1}));
    // Filling in the time works on a copy: the parsed line keeps its eight zero bytes, so it can
    // be sent again later with another time.
    EXPECT_EQ(entry.message.values[12].bytes, std::vector<uint8_t>(8, 0));
}

TEST(GsvWorld, CountsAndStructItems) {
    // 59: W A48x4, elements in hex; 27: I2 {I4}64, items in braces.
    GsWorldScript w;
    std::string error;
    // Sixteen hex digits are eight bytes, which at four bytes an element makes a count of 2; the
    // script does not write that count. Blanks inside the braces are allowed, and a line without
    // braces has no items.
    ASSERT_TRUE(GsWorldParse("[ready]\n59 7 0100000002000000\n27 3 {1} { 2 }\n27 3\n59 8 \"\"\n", {}, &w,
                             &error))
        << error;
    EXPECT_EQ(w.ready[3].message.values[1].word, 0u);  // "": no elements
    EXPECT_TRUE(w.ready[3].message.values[2].bytes.empty());
    EXPECT_EQ(w.ready[0].message.values[1].word, 2u);
    EXPECT_EQ(w.ready[0].message.values[2].bytes.size(), 8u);
    ASSERT_EQ(w.ready[1].message.values[1].items.size(), 2u);
    EXPECT_EQ(w.ready[1].message.values[1].items[1][0].word, 2u);
    EXPECT_TRUE(w.ready[2].message.values[1].items.empty());
    // In turn: three bytes, which are not a whole element; hex inside quotes; a brace left open;
    // an item without braces; and an item that lacks its one field.
    for (const char* bad : {"59 7 010000\n", "59 7 \"0100\"\n", "27 3 {1\n", "27 3 {1} 2\n", "27 3 {}\n"})
        EXPECT_FALSE(GsWorldParse(std::string("[ready]\n") + bad, {}, &w, &error)) << bad;
}

TEST(GsvWorld, RefusesAMalformedLineWithItsNumber) {
    // Lines count from 1 and blank ones count too, which the first case shows. The 414 cases give
    // five and seven values around the six it takes, and the next one has six with 65536 in a
    // two-byte field. The bytes 0102 are two where the time needs eight.
    const struct {
        const char* name;
        std::string text;
        const char* line;
    } cases[] = {
        {"outside a section", "\n371 0\n", "line 2:"},
        {"unknown section", "[keyed]\n[later]\n", "line 2:"},
        {"unknown message", "[ready]\n371 0\n9999 1\n", "line 3:"},
        {"a stray brace", "[ready]\n371 0 }\n", "line 2:"},
        {"[on] a message the client never sends", "[on 9999]\n", "line 1:"},
        {"too few values", "[keyed]\n414 1 12 0 1 0\n", "line 2:"},
        {"too many values", "[keyed]\n414 1 12 0 1 0 0 0\n", "line 2:"},
        {"a number beyond its bytes", "[keyed]\n414 1 65536 0 1 0 0\n", "line 2:"},
        {"a negative number", "[keyed]\n371 -1\n", "line 2:"},
        {"not a number", "[keyed]\n371 x\n", "line 2:"},
        {"a text without quotes", "[keyed]\n395 MsgQueueFlushMs 16\n", "line 2:"},
        {"an open quote", "[keyed]\n395 \"MsgQueueFlushMs 16\n", "line 2:"},
        {"a text too long", "[keyed]\n395 \"" + std::string(128, 'n') + "\" 16\n", "line 2:"},
        {"a float that is not finite",
         "[keyed]\n425 1 12 0 1 0 0 1 nan 0 0 0 0 \"A\" now\n", "line 2:"},
        {"bytes of the wrong length",
         "[keyed]\n425 1 12 0 1 0 0 1 0 0 0 0 0 \"A\" 0102\n", "line 2:"},
        {"the player's name inside a struct item", "[ready]\n407 1 1 1 1 1 \"x\" { player }\n", "line 2:"},
        {"an unknown routine", "[ready]\nrun nobody\n", "line 2:"},
        {"the mission after a section", "[keyed]\nmission 12\n", "line 2:"},
        {"mission 877", "mission 877\n", "line 1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GsWorldScript w;
        // No case writes mission 5, so finding it afterwards shows that the script was not
        // touched.
        w.mission = 5;
        std::string error;
        EXPECT_FALSE(GsWorldParse(c.text, {"demo"}, &w, &error));
        EXPECT_EQ(error.rfind(c.line, 0), 0u) << error;
        EXPECT_EQ(w.mission, 5u) << "a refused script leaves the old one";
    }
}

TEST(GsvWorld, TheDataSetsScriptEntersTheMeadow) {
    // The script as the data set writes it as world.txt.
    TestTempDir dir;
    TestWriteFile(dir.File("world.txt"), TestDataSetText("world_text()"));
    GsWorldScript w;
    std::string error;
    CGsServer server;
    CGsAgentWorld agents(server, 0);
    // The agent world has to add its routines before the script is read: the names go into the
    // reader, and a run line with an unknown name refuses the whole script.
    agents.Register();
    ASSERT_TRUE(GsWorldRead(dir.File("world.txt"), server.RoutineNames(), &w, &error))
        << error;
    EXPECT_EQ(w.mission, 12u);
    // Points into the keyed list, so that list must not change while the pointer is in use. If
    // several lines had the id, the last would be kept.
    const GsWorldLine* entry = nullptr;
    for (const GsWorldLine& l : w.keyed)
        if (l.message.id == 425)
            entry = &l;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->message.values[1].word, 12u);
    // The word must be nonzero with its top bit clear, that is, from 1 to 0x7FFFFFFF.
    EXPECT_NE(entry->message.values[6].word, 0u);
    EXPECT_EQ(entry->message.values[6].word >> 31, 0u);
    EXPECT_EQ(FloatAt(entry->message.values[7].bytes, 0), 12288.0f);
    EXPECT_EQ(FloatAt(entry->message.values[7].bytes, 4), 12288.0f);
    // The entry names the connection's character, cut to the field.
    ASSERT_EQ(entry->playerAt.size(), 1u);
    // Each pair holds the index of the value that takes the player's name and the most characters
    // it may have. A name five characters over that limit is therefore cut to exactly the limit.
    EXPECT_EQ(entry->playerAt[0].first, 11u);
    EXPECT_EQ(GsWorldMessage(*entry, 0, u"Fresh Hero").values[11].text, u"Fresh Hero");
    const std::u16string tooLong(entry->playerAt[0].second + 5, u'n');
    EXPECT_EQ(GsWorldMessage(*entry, 0, tooLong).values[11].text.size(), entry->playerAt[0].second);
    EXPECT_EQ(entry->nowAt.size(), 1u);
    ASSERT_FALSE(w.ready.empty());
    EXPECT_EQ(w.ready[0].message.id, 371);

    // The agents: the clock, six creates, the chest's and the pouch's, then
    // the agent world, which reads them back, and the sparrers' attack
    // speeds before their fight, and the chest's opening and closing; it
    // answers the position reports.
    std::vector<uint32_t> created, speeds;
    std::vector<std::string> runs;
    for (const GsWorldLine& l : w.ready) {
        // A run line carries a message too, though an unused one, so lines with a routine name are
        // left out before the id is trusted. Value 0 of both messages is the agent's number.
        if (l.message.id == 33 && l.run.empty())
            created.push_back(l.message.values[0].word);
        if (l.message.id == 54 && l.run.empty())
            speeds.push_back(l.message.values[0].word);
        if (!l.run.empty())
            runs.push_back(l.run);
    }
    // Comparing whole vectors checks the order as well: the agents are created from 1 to 8 without
    // a gap or a repeat.
    EXPECT_EQ(created, std::vector<uint32_t>({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(speeds, std::vector<uint32_t>({5, 6}));
    EXPECT_EQ(runs, std::vector<std::string>({"agents", "fight", "pickup", "chest"}));
    ASSERT_EQ(w.on.count(77), 1u);
    // The routine has to be the last line of its section, so other lines there would be handled
    // before it.
    EXPECT_EQ(w.on[77].back().run, "agent-report");
    // The item routines answer the client's moves and destroys.
    ASSERT_EQ(w.on.count(120), 1u);
    EXPECT_EQ(w.on[120].back().run, "item-move");
    ASSERT_EQ(w.on.count(111), 1u);
    EXPECT_EQ(w.on[111].back().run, "item-destroy");
    // The agent world takes its agents from the script's lines, so it is loaded before it begins;
    // the time and the positions are asked for only after both.
    agents.Load(w);
    agents.Begin();
    // This is 65,536 short of where a uint32_t wraps to 0, so a time taken further on than that is
    // the smaller number, and a plain less-than would put it first.
    EXPECT_EQ(agents.Time(), 0xFFFF0000u);
    float x = 0, y = 0;
    ASSERT_TRUE(agents.Position(1, &x, &y));
    EXPECT_EQ(x, 12288.0f) << "agent 1 stands at the spawn";
    EXPECT_EQ(y, 12288.0f);
    for (uint32_t agent : {2u, 3u, 4u}) {
        // The result is asserted because x and y still hold the agent before, whose position could
        // otherwise pass for this one's.
        ASSERT_TRUE(agents.Position(agent, &x, &y));
        // The straight distance from the spawn, so an agent 300 east and 400 north of it would be
        // at 500, inside the ring.
        const float d = std::hypot(x - 12288.0f, y - 12288.0f);
        EXPECT_TRUE(d >= 300 && d <= 600) << agent;
    }
}

// New characters go into the accounts file; a name of any account (without
// case), a bad name or an unknown account is refused and the file kept.
TEST(GsvWorldAccounts, NewCharactersGoIntoTheFileOnlyWithAFreeName) {
    TestTempDir dir;
    const std::string path = dir.Path() + "/accounts.txt";
    WorldAccount a, b;
    a.email = u"a@example.test";
    a.accountId = std::vector<uint8_t>(16, 0xA1);
    a.characters = {{u"Ada Quill", std::vector<uint8_t>(16, 0xC1), {}}};
    b.email = u"b@example.test";
    b.accountId = std::vector<uint8_t>(16, 0xB1);
    b.characters = {{u"Bo Wren", std::vector<uint8_t>(16, 0xC2), {}}};
    // The account line has a field for each of these, and an empty id would not read back, so both
    // accounts need them before they are written.
    for (WorldAccount* w : {&a, &b}) {
        w->password = u"pw";
        w->portalUserId = std::vector<uint8_t>(16, 1);
        w->token = std::vector<uint8_t>(16, 2);
    }
    TestWriteFile(path, WorldAccountsFormat({a, b}, 0, ""));
    CGsServer server;
    server.SetAccountsFile(path);
    const std::vector<uint8_t> summary = {6, 0, 12, 0};
    // The first name belongs to the other account and differs only in case. The bad names have 2
    // characters, 20 characters and a leading blank. The last name is good and free, so only its
    // account can be the reason.
    const struct {
        std::vector<uint8_t> account;
        std::u16string name;
        uint32_t code;
    } cases[] = {
        {a.accountId, u"bo wren", GS_CREATE_NAME_TAKEN},
        {a.accountId, u"Al", GS_CREATE_BAD_NAME},
        {a.accountId, std::u16string(20, u'n'), GS_CREATE_BAD_NAME},
        {a.accountId, u" Ada", GS_CREATE_BAD_NAME},
        {std::vector<uint8_t>(16, 0xEE), u"Cy Free", GS_CREATE_UNKNOWN_ACCOUNT},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> id;
        EXPECT_EQ(server.AddCharacter(c.account, c.name, summary, &id), c.code);
    }
    // An id an earlier run made is in the file already.
    std::vector<uint8_t> earlier(16, 0xCE);
    earlier[12] = 1;
    b.characters.push_back({u"Cy Old", earlier, {}});
    // With the one above, byte 12 runs from 1 to 39, which makes 39 taken ids that differ in a
    // single byte.
    for (uint8_t k = 2; k < 40; ++k) {
        earlier[12] = k;
        // The two letters are k's remainder and quotient by 26, so no name repeats: 2 gives ca and
        // 28 gives cb. The casts are needed because adding to a char16_t yields an int.
        b.characters.push_back({u"Cy Old" + std::u16string(1, char16_t(u'a' + k % 26)) + char16_t(u'a' + k / 26), earlier, {}});
    }
    // The file changes behind the server, which was given only its path, so the new character's id
    // has to be checked against the file as it is now.
    TestWriteFile(path, WorldAccountsFormat({a, b}, 0, ""));
    std::vector<uint8_t> id;
    // Nineteen characters is the longest name allowed, the counterpart of the refused twenty.
    ASSERT_EQ(server.AddCharacter(a.accountId, std::u16string(19, u'n'), summary, &id), 0u);
    for (const WorldCharacter& ch : b.characters)
        EXPECT_NE(ch.id, id);
    std::vector<WorldAccount> world;
    std::string error;
    ASSERT_TRUE(WorldAccountsRead(path, &world, &error)) << error;
    ASSERT_EQ(world.size(), 2u);
    // The first account had one character, so the new one must be appended as its second, with the
    // id that the call returned.
    ASSERT_EQ(world[0].characters.size(), 2u);
    EXPECT_EQ(world[0].characters[1].name, std::u16string(19, u'n'));
    EXPECT_EQ(world[0].characters[1].id, id);
    EXPECT_EQ(world[0].characters[1].summary, summary);
    // The second account keeps its 40 characters: adding to one account rewrites the file without
    // losing the other's.
    EXPECT_EQ(world[1].characters.size(), b.characters.size());
}
