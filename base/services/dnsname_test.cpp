/*
 * Checks DnsNameBuild against a table of expected names, then its cut to a short buffer and its
 * assert on a bad base.
 */
#include "base/services/dnsname.h"

#include <string>

#include "testing/testing.h"

TEST(RtlDnsName, RoleNumberClusterAndBase) {
    struct Case {
        unsigned base;
        const char16_t* role;
        unsigned number;
        // 1 is left out of the name unless DNS_NAME_FLAG_CLUSTER is set.
        int cluster;
        unsigned flags;
        const char16_t* name;
    } cases[] = {
        {DNS_BASE_MAKER, u"Auth", 1, 1, 0, u"Auth1.kestrelo.example"},
        {DNS_BASE_MAKER, u"File", 12, 2, 0, u"File12.2.kestrelo.example"},
        {DNS_BASE_PUBLISHER, u"File", 3, 1, DNS_NAME_FLAG_FQDN, u"File3.harbek.example."},
        {DNS_BASE_MAKER, u"Auth", 1, 1, DNS_NAME_FLAG_CLUSTER, u"Auth1.1.kestrelo.example"},
        {DNS_BASE_MAKER, u"Auth", 1, 1234, DNS_NAME_FLAG_FQDN, u"Auth1.1234.kestrelo.example."},
        {DNS_BASE_MAKER, u"Auth", 1, -7, 0, u"Auth1.-7.kestrelo.example"},
    };
    for (const Case& c : cases) {
        char16_t buffer[128];
        DnsNameBuild(c.base, c.role, c.number, c.cluster, 128, buffer, c.flags);
        EXPECT_EQ(std::u16string(buffer), c.name);
    }
    // Seven characters and the terminator fit, so "File1.kestrelo.example" is cut after "File1.k".
    char16_t small[8];
    DnsNameBuild(DNS_BASE_MAKER, u"File", 1, 1, 8, small, 0);
    EXPECT_EQ(std::u16string(small), u"File1.k");
    // 2 equals DNS_BASES, the first index past the table; the text must match the literal given to
    // ASSERT_TEXT.
    EXPECT_ASSERT(DnsNameBuild(2, u"Auth", 1, 1, 8, small, 0),
                  "(unsigned)dnsBase < arrsize(s_dnsBaseNames)");
}
