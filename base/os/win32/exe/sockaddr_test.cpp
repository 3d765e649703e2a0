/*
 * Checks the address parser, formatter and comparisons against fixed texts and byte patterns. Most
 * parsed results are compared through the formatter, so one table covers both directions, while a
 * separate test pins the record's bytes. The byte and ordering tests expect a little-endian
 * machine where they look at stored words.
 */
#include "base/os/win32/exe/sockaddr.h"

#include <cstring>
#include <string>

#include "base/rtl/str.h"
#include "testing/testing.h"

namespace {

std::u16string Format(const SocketAddr& addr, unsigned format) {
    char16_t text[32];
    unsigned n = SocketAddrFormat(&addr, text, 32, format);
    // The count returned excludes the terminator, so it must equal the text's length.
    EXPECT_EQ(n, StrLen(text));
    return text;
}

TEST(OsSocketAddr, ParsesDottedTextWithBasesAndPorts) {
    struct Case {
        const char16_t* text;
        const char16_t* expect;  // formatted with the port; null: refused
    };
    // 6112 is the default port, so it appears where the text names none. "010" is octal 8, "017"
    // is octal 15 and "0x50" is 80. "08" stops after the 0, and the 8 is then neither a dot nor an
    // end.
    const Case cases[] = {
        {u"10", u"10.0.0.0:6112"},
        {u"1.2.3", u"1.2.3.0:6112"},
        {u"0x7f.0.0.1:0x50", u"127.0.0.1:80"},
        {u"010.0.0.1", u"8.0.0.1:6112"},
        {u" \t192.168.1.2:65535", u"192.168.1.2:65535"},
        {u"127.0.0.1 trailing", u"127.0.0.1:6112"},
        {u"127.0.0.1:017", u"127.0.0.1:15"},
        {u"1.2.3.4.5", nullptr},
        {u"256.1.1.1", nullptr},
        {u"0.0.0.0", nullptr},
        {u"1.2.3.4:0", nullptr},
        {u"1.2.3.4:70000", nullptr},
        {u"1.2.3.4:4294967377", nullptr},  // would wrap to 81 in 32 bits
        {u"1.2.3.4:", nullptr},
        {u"1.2..4", nullptr},
        {u"1.2.3.", nullptr},
        {u"1,2,3,4", nullptr},
        {u"08.1.1.1", nullptr},  // 8 is no octal digit
        {u"host.example", nullptr},
        {u"", nullptr},
        {u"99999999999.1.1.1", nullptr},
    };
    for (const Case& c : cases) {
        // Left unset on purpose of the check below: a refused text must clear all 24 bytes
        // whatever they held.
        SocketAddr addr;
        bool ok = SocketAddrParse(&addr, c.text, 6112);
        // Narrowed so that the failure messages can print it.
        std::string name(c.text, c.text + StrLen(c.text));
        if (!c.expect) {
            EXPECT_FALSE(ok) << name;
            const SocketAddr zero{};
            EXPECT_EQ(0, memcmp(&addr, &zero, sizeof addr)) << name << ": left set";
            continue;
        }
        ASSERT_TRUE(ok) << name;
        EXPECT_EQ(Format(addr, SOCKET_ADDR_FORMAT_PORT), c.expect) << name;
        EXPECT_EQ(addr.family, SOCKET_ADDR_FAMILY_INET);
    }
}

TEST(OsSocketAddr, RefusesABadDefaultPort) {
    SocketAddr addr;
    // The default port is checked like one from the text, but just when the text has none.
    EXPECT_FALSE(SocketAddrParse(&addr, u"1.2.3.4", 0));
    EXPECT_FALSE(SocketAddrParse(&addr, u"1.2.3.4", 65536));
    EXPECT_TRUE(SocketAddrParse(&addr, u"1.2.3.4:80", 65536));  // the text's port wins
}

TEST(OsSocketAddr, RecordIsTheSystemLayoutInNetworkOrder) {
    SocketAddr addr;
    ASSERT_TRUE(SocketAddrParse(&addr, u"1.2.3.4:258", 1));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&addr);
    // 258 is 0x0102, stored high byte first as 1, 2. The bytes not listed are zero, which covers
    // the record's tail.
    const uint8_t expect[24] = {2, 0, 1, 2, 1, 2, 3, 4};
    EXPECT_EQ(0, memcmp(bytes, expect, 24));
    EXPECT_EQ(SocketAddrGetPort(&addr), 258u);
    SocketAddrSetPort(6112, &addr);
    // 6112 is 0x17E0, so the high byte 0x17 comes first.
    EXPECT_EQ(bytes[2], 0x17);
    EXPECT_EQ(bytes[3], 0xE0);
}

TEST(OsSocketAddr, FormatsAndCuts) {
    SocketAddr addr;
    SocketAddrSet(&addr, 0xC0A80001, 6112);
    EXPECT_EQ(Format(addr, SOCKET_ADDR_FORMAT_ADDRESS), u"192.168.0.1");
    EXPECT_EQ(Format(addr, SOCKET_ADDR_FORMAT_PORT), u"192.168.0.1:6112");
    char16_t small[8];
    // Eight units hold seven characters and the terminator, and the count is of what was written,
    // not of the full 11.
    EXPECT_EQ(SocketAddrFormat(&addr, small, 8, SOCKET_ADDR_FORMAT_ADDRESS), 7u);
    EXPECT_EQ(std::u16string(small), u"192.168");
    // Formats 0 and 1 exist, so 2 is the first index outside the table.
    EXPECT_ASSERT(SocketAddrFormat(&addr, small, 8, 2), "format < arrsize(s_fmts)");
    EXPECT_ASSERT(SocketAddrFormat(&addr, nullptr, 8, 0), "str");
    EXPECT_ASSERT(SocketAddrParse(&addr, nullptr, 80), "str");
}

TEST(OsSocketAddr, ComparesStoredWordsThenPorts) {
    SocketAddr a, b;
    // The bytes 1, 0, 0, 2 read back as the word 0x02000001, and those of the other address as
    // 0x01000002, so the order is the reverse of the host-order one.
    SocketAddrSet(&a, 0x01000002, 80);
    SocketAddrSet(&b, 0x02000001, 80);
    // As stored (network order, read on this little-endian machine), the
    // last byte of the address weighs most.
    EXPECT_GT(SocketAddrCompare(&a, &b), 0);
    EXPECT_LT(SocketAddrCompare(&b, &a), 0);
    SocketAddrSet(&b, 0x01000002, 81);
    // The same address with another port differs for SocketAddrCompare but is equal for
    // SocketAddrEqual.
    EXPECT_NE(SocketAddrCompare(&a, &b), 0);
    EXPECT_TRUE(SocketAddrEqual(&a, &b));
    SocketAddrSet(&b, 0x01000002, 80);
    EXPECT_EQ(SocketAddrCompare(&a, &b), 0);
}

}  // namespace
