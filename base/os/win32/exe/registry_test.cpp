/*
 * Runs the registry layer against a store in a temporary folder. The tests write through the
 * layer, or through the registry directly for types the layer does not write, and read back
 * through it. They cover type and size checks, null keys and assertions, the order of the hives,
 * and values that outlive the process that wrote them.
 */
#include "base/os/win32/exe/registry.h"

#include <sys/wait.h>

#include <string>

#include "testing/testing.h"

using namespace win;

namespace {

// SetUp points the store at the test's own folder. TearDown resets it with null while m_dir still
// exists, since members are destroyed after TearDown.
class OsRegistry : public ::testing::Test {
protected:
    void SetUp() override { RegSetStoreFolder(m_dir.Path().c_str()); }
    void TearDown() override { RegSetStoreFolder(nullptr); }
    TestTempDir m_dir;
};

}  // namespace

TEST_F(OsRegistry, StringsAndNumbersByType) {
    HKEY key = OsRegCreateKey(HKEY_CURRENT_USER, u"Software\\Test", KEY_ALL_ACCESS);
    ASSERT_TRUE(key);
    OsRegSetString(key, u"Name", u"abcd");
    OsRegSetNumber(key, u"Number", 0x12345678);
    const BYTE blob[4] = {1, 2, 3, 4};
    const char16_t expand[] = u"%HOME%";
    // The layer writes just strings and numbers, so the two foreign types are set directly. The
    // blob is 4 bytes, the size of a number.
    RegSetValueExW(key, u"Blob", 0, REG_BINARY, blob, 4);
    RegSetValueExW(key, u"Expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand),
                   sizeof expand);

    // The chars field is the limit passed to the query, not the size of the buffer, which is 16 in
    // every case.
    struct Case { const char16_t* value; unsigned chars; const char16_t* expected; };
    const Case strings[] = {
        {u"Name", 16, u"abcd"},
        {u"Name", 5, u"abcd"},  // exactly fits with its terminator
        {u"Name", 4, u""},      // too long: left out, never cut
        {u"Number", 16, u""},
        {u"Blob", 16, u""},
        {u"Expand", 16, u""},
        {u"Missing", 16, u""},
    };
    for (const Case& c : strings) {
        // Filled beforehand, so an empty result shows that the query cleared the buffer rather
        // than left it alone.
        char16_t buf[16] = u"junk";
        OsRegQueryString(key, c.value, c.chars, buf);
        EXPECT_EQ(std::u16string(buf), c.expected) << int(c.chars);
    }
    // 99 is neither the stored number nor the 0 of a failure, so both checks show that the result
    // was written.
    uint32_t n = 99;
    EXPECT_EQ(OsRegQueryNumber(key, u"Number", &n), 1);
    EXPECT_EQ(n, 0x12345678u);
    n = 99;
    EXPECT_EQ(OsRegQueryNumber(key, u"Name", &n), 0);
    EXPECT_EQ(n, 0u);
    OsRegDeleteValue(key, u"Name");
    char16_t buf[8] = u"junk";
    OsRegQueryString(key, u"Name", 8, buf);
    EXPECT_EQ(buf[0], 0);
    OsRegCloseKey(key);
    EXPECT_EQ(OsRegDeleteKey(HKEY_CURRENT_USER, u"Software\\Test"), ERROR_SUCCESS);
}

TEST_F(OsRegistry, NoneKeyIsQuietAndMissingNamesAssert) {
    uint32_t n = 5;
    EXPECT_EQ(OsRegQueryNumber(nullptr, u"x", &n), 0);
    EXPECT_EQ(n, 0u);
    char16_t buf[4] = u"abc";
    OsRegQueryString(nullptr, u"x", 4, buf);
    EXPECT_EQ(buf[0], 0);
    OsRegSetNumber(nullptr, u"x", 1);
    OsRegCloseKey(nullptr);
    EXPECT_FALSE(OsRegOpenKey(HKEY_CURRENT_USER, u"Nothing\\Here", KEY_READ));
    EXPECT_ASSERT(OsRegOpenKey(HKEY_CURRENT_USER, nullptr, KEY_READ), "keyName");
    // The key is null as well: the name is asserted before the key is looked at, so a null key
    // does not hide a missing name.
    EXPECT_ASSERT(OsRegSetString(nullptr, nullptr, u"x"), "value");
    // A size of 0 leaves no room even for the terminator, so it is asserted also with a null key.
    EXPECT_ASSERT(OsRegQueryString(nullptr, u"x", 0, buf), "chars");
}

// The first read finds just the user key and so shows the fallback; creating the machine key then
// changes the answer, although the user value is still there.
TEST_F(OsRegistry, ReadStringPrefersTheMachineHive) {
    HKEY user = OsRegCreateKey(HKEY_CURRENT_USER, u"Software\\DirectSong", KEY_ALL_ACCESS);
    OsRegSetString(user, u"MusicPath", u"/user");
    char16_t path[64];
    OsRegReadString(u"DirectSong", u"MusicPath", path, 64);
    EXPECT_EQ(std::u16string(path), u"/user");
    HKEY machine = OsRegCreateKey(HKEY_LOCAL_MACHINE, u"Software\\DirectSong", KEY_ALL_ACCESS);
    OsRegSetString(machine, u"MusicPath", u"/machine");
    OsRegReadString(u"DirectSong", u"MusicPath", path, 64);
    EXPECT_EQ(std::u16string(path), u"/machine");
    // With no such key in either hive, the path read before must be cleared.
    OsRegReadString(u"Absent", u"MusicPath", path, 64);
    EXPECT_EQ(path[0], 0);
    OsRegCloseKey(user);
    OsRegCloseKey(machine);
}

TEST_F(OsRegistry, ValuesSurviveTheProcess) {
    std::string out;
    // The children are given the folder as an argument, so the second one finds the values through
    // the store and not through memory.
    int status = TestRunChild({"registry-write", m_dir.Path()}, &out);
    // The child's output is shown on failure, as its own checks are not visible here.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    out.clear();
    status = TestRunChild({"registry-read", m_dir.Path()}, &out);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out, "7 kept\n");
    // And this process reads what the other one wrote.
    HKEY key = OsRegOpenKey(HKEY_CURRENT_USER, u"Software\\Quorvane", KEY_READ);
    uint32_t runs = 0;
    EXPECT_EQ(OsRegQueryNumber(key, u"Runs", &runs), 1);
    EXPECT_EQ(runs, 7u);
    OsRegCloseKey(key);
}
