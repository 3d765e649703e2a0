#include "platform/registry/registry.h"

#include <string>

#include "testing/testing.h"

using namespace win;

namespace {

class RegStore : public ::testing::Test {
protected:
    void SetUp() override { RegSetStoreFolder((m_dir.Path() + "/reg").c_str()); }
    void TearDown() override { RegSetStoreFolder(nullptr); }
    // Forgets the hives, as a new process would start.
    void Restart() { RegSetStoreFolder((m_dir.Path() + "/reg").c_str()); }
    std::string HiveFile() const { return m_dir.Path() + "/reg/HKEY_CURRENT_USER.reg"; }

    static HKEY Create(HKEY root, const char16_t* name, DWORD access = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, name, 0, nullptr, 0, access, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    static LONG SetNumber(HKEY key, const char16_t* name, DWORD v) {
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    }
    static DWORD GetNumber(HKEY key, const char16_t* name, LONG* result = nullptr) {
        DWORD v = 0, type = 0, bytes = 4;
        LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &bytes);
        if (result)
            *result = r;
        return r == ERROR_SUCCESS && type == REG_DWORD ? v : 0xDEAD;
    }

    TestTempDir m_dir;
};

}  // namespace

TEST_F(RegStore, ValuesSurviveARestartAndNamesIgnoreCase) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Quorvane\\Sub");
    ASSERT_TRUE(key);
    EXPECT_EQ(SetNumber(key, u"Count", 42), ERROR_SUCCESS);
    const char16_t text[] = u"hello";
    EXPECT_EQ(RegSetValueExW(key, u"Greeting", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             sizeof text),
              ERROR_SUCCESS);
    RegCloseKey(key);
    Restart();

    // The old handle belongs to the forgotten store; new ones see the values.
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"\\SOFTWARE\\quorvane\\sub\\", 0, KEY_READ, &again),
              ERROR_SUCCESS);
    EXPECT_EQ(GetNumber(again, u"COUNT"), 42u);
    char16_t read[16];
    DWORD type = 0, bytes = sizeof read;
    ASSERT_EQ(RegQueryValueExW(again, u"greeting", nullptr, &type, reinterpret_cast<BYTE*>(read),
                               &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::u16string(read), u"hello");
    // The other hive is a different tree.
    HKEY other = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quorvane", 0, KEY_READ, &other),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(again);
}

TEST_F(RegStore, ATornWriteLeavesTheLastHiveAndADamagedFileIsSetAside) {
    HKEY key = Create(HKEY_CURRENT_USER, u"K");
    SetNumber(key, u"v", 7);
    RegCloseKey(key);
    std::string good = TestReadFile(HiveFile());
    ASSERT_FALSE(good.empty());

    // A writer that died before its rename leaves only its temporary file.
    TestWriteFile(HiveFile() + ".tmp99999", good.substr(0, good.size() / 2));
    Restart();
    key = Create(HKEY_CURRENT_USER, u"K");
    EXPECT_EQ(GetNumber(key, u"v"), 7u);
    RegCloseKey(key);

    // A cut or altered hive file is refused whole, never half read.
    for (std::string bad : {good.substr(0, good.size() - 1), good}) {
        bad[bad.size() / 2] ^= 0x40;
        TestWriteFile(HiveFile(), bad);
        Restart();
        LONG r = 0;
        key = Create(HKEY_CURRENT_USER, u"K");
        EXPECT_EQ(GetNumber(key, u"v", &r), 0xDEADu);
        EXPECT_EQ(r, ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(TestReadFile(HiveFile() + ".bad"), bad);
        RegCloseKey(key);
    }
}

TEST_F(RegStore, AccessRightsDeletionAndSizes) {
    HKEY parent = Create(HKEY_CURRENT_USER, u"A");
    HKEY child = Create(parent, u"B");
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"A\\B", 0, KEY_READ, &reader), ERROR_SUCCESS);
    EXPECT_EQ(SetNumber(reader, u"x", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetNumber(child, u"x", 1), ERROR_SUCCESS);

    // A buffer too small reports the size needed and copies nothing.
    BYTE small[2] = {9, 9};
    DWORD bytes = sizeof small;
    EXPECT_EQ(RegQueryValueExW(reader, u"x", nullptr, nullptr, small, &bytes), ERROR_MORE_DATA);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(small[0], 9);

    // A key with sub-keys stays; once empty it goes, and open handles see that.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"A"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"A\\B"), ERROR_SUCCESS);
    LONG r = 0;
    GetNumber(reader, u"x", &r);
    EXPECT_EQ(r, ERROR_KEY_DELETED);
    // A key made again under the same name is a new key.
    HKEY remade = Create(HKEY_CURRENT_USER, u"A\\B");
    GetNumber(child, u"x", &r);
    EXPECT_EQ(r, ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteValueW(remade, u"x"), ERROR_FILE_NOT_FOUND);

    // Bounds: oversized data and names are refused; closing twice is an error.
    std::string big(REG_MAX_DATA + 1, 'x');
    EXPECT_EQ(RegSetValueExW(remade, u"big", 0, REG_BINARY, reinterpret_cast<const BYTE*>(big.data()),
                             DWORD(big.size())),
              ERROR_INVALID_PARAMETER);
    std::u16string longPart(REG_MAX_NAME + 1, u'k');
    HKEY none = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, longPart.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &none, nullptr),
              ERROR_INVALID_PARAMETER);
    for (HKEY k : {parent, child, reader, remade})
        EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(parent), ERROR_INVALID_HANDLE);
}

TEST_F(RegStore, AnUnwritableStoreRefusesChangesAndKeepsMemoryInStep) {
    HKEY key = Create(HKEY_CURRENT_USER, u"K");
    SetNumber(key, u"v", 1);
    // The store folder becomes a file: no temporary file can be made there.
    std::string folder = m_dir.Path() + "/reg";
    ASSERT_EQ(std::rename(folder.c_str(), (folder + ".old").c_str()), 0);
    TestWriteFile(folder, "not a folder");
    EXPECT_EQ(SetNumber(key, u"v", 2), ERROR_WRITE_FAULT);
    EXPECT_EQ(GetNumber(key, u"v"), 1u);
    EXPECT_EQ(SetNumber(key, u"w", 2), ERROR_WRITE_FAULT);
    LONG r = 0;
    GetNumber(key, u"w", &r);
    EXPECT_EQ(r, ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    std::remove(folder.c_str());
    std::rename((folder + ".old").c_str(), folder.c_str());
}

// Every entry point that takes an open key checks it the same way: a closed
// handle, a key deleted since it was opened, and (for values) the access
// the handle was opened with. A store that cannot be written refuses every
// change and keeps memory as it was.
TEST_F(RegStore, EveryEntryPointChecksItsKeyTheSameWay) {
    constexpr LONG UNCHECKED = -1;
    struct Row {
        const char* name;
        LONG (*call)(HKEY);
        LONG readOnly;  // through a handle opened for reading
    } rows[] = {
        {"open",
         [](HKEY k) {
             HKEY r = nullptr;
             LONG e = RegOpenKeyExW(k, u"S", 0, KEY_READ, &r);
             if (r)
                 RegCloseKey(r);
             return e;
         },
         UNCHECKED},
        {"create",
         [](HKEY k) {
             HKEY r = nullptr;
             LONG e = RegCreateKeyExW(k, u"S", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &r, nullptr);
             if (r)
                 RegCloseKey(r);
             return e;
         },
         UNCHECKED},
        {"delete key", [](HKEY k) { return RegDeleteKeyW(k, u"S"); }, UNCHECKED},
        {"delete value", [](HKEY k) { return RegDeleteValueW(k, u"v"); }, ERROR_ACCESS_DENIED},
        {"query",
         [](HKEY k) {
             DWORD bytes = 0;
             return RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, &bytes);
         },
         ERROR_SUCCESS},
        {"set", [](HKEY k) { return SetNumber(k, u"v", 7); }, ERROR_ACCESS_DENIED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HKEY key = Create(HKEY_CURRENT_USER, u"D");
        RegCloseKey(Create(key, u"S"));
        ASSERT_EQ(SetNumber(key, u"v", 1), ERROR_SUCCESS);
        if (row.readOnly != UNCHECKED) {
            HKEY reader = nullptr;
            ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"D", 0, KEY_READ, &reader), ERROR_SUCCESS);
            EXPECT_EQ(row.call(reader), row.readOnly);
            RegCloseKey(reader);
            EXPECT_EQ(GetNumber(key, u"v"), 1u);
        }
        // Nothing is allocated between the close and the call, so the
        // closed handle's address cannot belong to another key yet.
        HKEY closed = Create(HKEY_CURRENT_USER, u"D");
        RegCloseKey(closed);
        EXPECT_EQ(row.call(closed), ERROR_INVALID_HANDLE);

        ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"D\\S"), ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"D"), ERROR_SUCCESS);
        EXPECT_EQ(row.call(key), ERROR_KEY_DELETED);
        RegCloseKey(key);
    }
}

TEST_F(RegStore, EveryChangeToAnUnwritableStoreIsUndone) {
    HKEY key = Create(HKEY_CURRENT_USER, u"K");
    RegCloseKey(Create(key, u"S"));
    ASSERT_EQ(SetNumber(key, u"v", 1), ERROR_SUCCESS);
    std::string folder = m_dir.Path() + "/reg";
    ASSERT_EQ(std::rename(folder.c_str(), (folder + ".old").c_str()), 0);
    TestWriteFile(folder, "not a folder");
    HKEY made = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExW(key, u"N\\M", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made,
                              &disposition),
              ERROR_WRITE_FAULT);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(RegOpenKeyExW(key, u"N", 0, KEY_READ, &made), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(key, u"S"), ERROR_WRITE_FAULT);
    EXPECT_EQ(RegOpenKeyExW(key, u"S", 0, KEY_READ, &made), ERROR_SUCCESS);
    RegCloseKey(made);
    EXPECT_EQ(RegDeleteValueW(key, u"v"), ERROR_WRITE_FAULT);
    EXPECT_EQ(GetNumber(key, u"v"), 1u);
    EXPECT_EQ(SetNumber(key, u"v", 2), ERROR_WRITE_FAULT);
    EXPECT_EQ(GetNumber(key, u"v"), 1u);
    RegCloseKey(key);
    std::remove(folder.c_str());
    std::rename((folder + ".old").c_str(), folder.c_str());
}
