#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/os/win32/exe/input.h"
#include "engine/frame/frameinputtest.h"
#include "qv/const/constkey.h"
#include "qv/const/consttest.h"
#include "qv/pref/pref.h"

namespace {

using ConstKey = ConstTextFixture;

struct NameCase {
    uint32_t key;
    uint32_t textId;
    std::map<uint32_t, uint64_t> numbers;
};

TEST_F(ConstKey, NamesOfKeysAndCommands) {
    const NameCase cases[] = {
        {9, 1530, {}},             // Escape: no character, its name
        {32, 1553, {{1, 1}}},      // F1 .. F12 numbered
        {43, 1553, {{1, 12}}},
        {95, 1584, {{1, 0}}},      // the keypad's digits name themselves by number,
        {104, 1584, {{1, 9}}},     // never by the character they make
        {105, 1585, {}},
        {106, 1586, {}},
        {107, 1587, {{1, 1}}},
        {111, 1587, {{1, 5}}},
        {116, 1, {}},
        {128, 1417, {}},
        {129, 1421, {{1, 1}}},
        {132, 1421, {{1, 4}}},
        {150, 1495, {{1, 1}}},
        {157, 1495, {{1, 8}}},
        {164, 1513, {{1, 1}}},
        {171, 1513, {{1, 8}}},
        {180, 1429, {{1, 1}}},
        {181, 1429, {{1, 2}}},
        {198, 1495, {{1, 9}}},
        {201, 1495, {{1, 12}}},
        {229, 80955, {{1, 1}, {2, 1}}},
        {240, 80955, {{1, 4}, {2, 2}}},
        {262, 80955, {{1, 1}, {2, 4}}},
        {286, 80955, {{1, 1}, {2, 7}}},
        {293, 80955, {{1, 8}, {2, 7}}},
        {294, 95594, {}},
        {297, 93719, {}},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.key);
        ConstSegment name = ConstRead(ConstKeyGetName(c.key));
        EXPECT_EQ(name.id, c.textId);
        EXPECT_EQ(name.numbers, c.numbers);
        EXPECT_TRUE(name.texts.empty());
    }
    EXPECT_ASSERT(ConstKeyGetName(117), "key - CONST_KEY_FIRST < arrsize(s_keyInfo)");
    EXPECT_ASSERT(ConstKeyGetName(CONST_KEY_TERM), "key - CONST_KEY_FIRST < arrsize(s_keyInfo)");
}

// A key that makes a printable character is named by it, whatever its
// name text: the digit keys' names would say "4" for every one.
TEST_F(ConstKey, PrintableKeysShowTheirCharacter) {
    const std::pair<uint32_t, char16_t> cases[] = {{65, u'A'}, {90, u'Z'}, {48, u'0'}, {57, u'9'}};
    for (const auto& [key, character] : cases) {
        SCOPED_TRACE(key);
        ASSERT_EQ(OsInputMapVirtualKey(key), character);  // the US layout of the stand-in
        ConstSegment name = ConstRead(ConstKeyGetName(key));
        EXPECT_EQ(name.id, 8u);
        EXPECT_EQ(name.texts, (std::map<uint32_t, std::u16string>{{7, std::u16string(1, character)}}));
    }
}

TEST_F(ConstKey, CommandHelpTexts) {
    EXPECT_EQ(ConstRead(ConstKeyGetInfo(128)).id, 1418u);
    ConstSegment group = ConstRead(ConstKeyGetInfo(229));
    EXPECT_EQ(group.id, 80956u);
    EXPECT_EQ(group.numbers, (std::map<uint32_t, uint64_t>{{1, 1}, {2, 1}}));
    ConstSegment info = ConstRead(ConstKeyGetInfo(240));
    EXPECT_EQ(info.numbers, (std::map<uint32_t, uint64_t>{{1, 4}, {2, 2}}));
    EXPECT_EQ(ConstRead(ConstKeyGetInfo(297)).id, 93720u);
    EXPECT_ASSERT(ConstKeyGetInfo(127), "key >= CONST_KEY_FIRST");
    EXPECT_ASSERT(ConstKeyGetInfo(CONST_KEY_TERM), "key < CONST_KEY_TERM");
}

// The command list shows every command by its name: each one must read
// differently (a run's members by their numbers) and have words in the
// English texts, or the list would hold rows that say nothing.
TEST_F(ConstKey, EveryCommandHasANameOfItsOwnWithWords) {
    std::set<uint32_t> worded;
    std::ifstream texts(TestDataPath("tools/dataset/texts-en.txt"));
    for (std::string line; std::getline(texts, line);) {
        if (!line.empty() && line[0] >= '0' && line[0] <= '9')
            worded.insert(uint32_t(std::stoul(line)));
    }
    std::set<std::pair<uint32_t, std::map<uint32_t, uint64_t>>> seen;
    for (uint32_t command = CONST_KEY_FIRST; command < CONST_KEY_TERM; ++command) {
        SCOPED_TRACE(command);
        ConstSegment name = ConstRead(ConstKeyGetName(command));
        EXPECT_TRUE(worded.count(name.id)) << name.id;
        EXPECT_TRUE(seen.insert({name.id, name.numbers}).second);
    }
}

TEST(ConstKeyDefaults, ByKeyCode) {
    const uint32_t* defaults = ConstKeyGetDefaults();
    const uint32_t cases[][2] = {{0, 137}, {21, 128}, {44, 116}, {47, 116}, {48, 48},
                                 {49, 164}, {56, 171}, {89, 253}, {105, 136}, {115, 187},
                                 {116, 116}, {KEYS, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(defaults[c[0]], c[1]) << c[0];
    for (uint32_t key = 0; key < KEYS; ++key)
        EXPECT_TRUE(ConstKeyIsBinding(key, defaults[key])) << key;
    EXPECT_FALSE(ConstKeyIsBinding(3, 69));  // a key standing for another key
    EXPECT_FALSE(ConstKeyIsBinding(3, CONST_KEY_TERM));
}

// The preferences hand the bindings to the frame system, whose remap table
// reads entry k as what key k stands for.
class ConstKeyRemap : public InFixture {
protected:
    void SetUp() override {
        InFixture::SetUp();
        f = Win("F", 0, 0, 0, 100, 100);
        a = Win("A", 0, 100, 0, 100, 100);
        FrameSetKeyFocus(f);
        PrefSetEnv(nullptr);
        PrefGetEnv().setKeyRemapTable(KEYS, ConstKeyGetDefaults());
        Take();
    }
    uint32_t f = 0, a = 0;
};

TEST_F(ConstKeyRemap, DefaultsRouteKeysToTheirCommands) {
    uint32_t table[KEYS];
    FrameGetKeyRemapTable(KEYS, table);
    EXPECT_EQ(std::memcmp(table, ConstKeyGetDefaults(), sizeof table), 0);
    // Commands are taken whatever the modifiers (0x4): Alt itself comes with its own.
    for (uint32_t command : {128u, 137u, 149u})
        FrameRegisterKey(a, command, 0x1 | 0x4);
    KeyDown(21);  // Space
    KeyUp(21);
    KeyDown(0, 0, EVENT_MOD_ALT);  // Alt
    KeyUp(0, EVENT_MOD_ALT);
    KeyDown(44);  // no default: the focus gets the key itself
    KeyUp(44);
    EXPECT_EQ(Take(), (std::vector<std::string>{"A:30/128,0,0", "A:32/128,0,0", "A:30/137,0,1",
                                                "A:32/137,0,1", "F:30/44,0,0", "F:32/44,0,0"}));
    std::vector<uint32_t> keys;  // keys 13 and 22 (Tab) both do command 149
    uint32_t key = 0;
    for (unsigned at = 0; FrameEnumKeyRemap(149, &at, &key);)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<uint32_t>{13, 22}));
}

}  // namespace

#include "qv/const/conststringstest.h"

namespace {

// String files written by tools/textgen.py in the layout of the local data
// set are the ones the table names: the key names resolve through them.
void Collect(uintptr_t param, const char16_t* text) {
    reinterpret_cast<std::vector<std::u16string>*>(param)->push_back(text);
}

TEST_F(ConstKey, NamesResolveThroughTheStringFilesOfTheDataSetLayout) {
    ConstTestStrings strings("1417\tMove Forward\n1530\tEscape\n");
    const char16_t* const* files = ConstTextGetFileId(0);
    ASSERT_EQ(strings.Listed().size(), 2u);
    for (unsigned f = 0; f < 2; ++f)
        EXPECT_EQ(ExtractArchiveFileId(files[f], nullptr), strings.Listed()[f]);

    std::vector<std::u16string> texts;
    TextResolveCoded(ConstKeyGetName(128), Collect, uintptr_t(&texts));
    TextResolveCoded(ConstKeyGetName(9), Collect, uintptr_t(&texts));
    for (int i = 0; i < 10000 && texts.size() < 2; ++i)
        TextUpdate(32);
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"Move Forward", u"Escape"}));
}

}  // namespace
