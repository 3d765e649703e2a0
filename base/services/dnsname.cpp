#include "base/services/dnsname.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/str.h"

namespace {

// Placeholders under a reserved domain until the servers have names.
const char* const s_dnsBaseNames[] = {
    "kestrelo.example",  // DNS_BASE_MAKER
    "harbek.example",    // DNS_BASE_PUBLISHER
};
static_assert(std::size(s_dnsBaseNames) == DNS_BASES);

}  // namespace

void DnsNameBuild(unsigned dnsBase, const char16_t* roleName, unsigned number, int clusterNumber,
                  size_t chars, char16_t* buffer, unsigned flags) {
    ASSERT_TEXT(dnsBase < std::size(s_dnsBaseNames), "(unsigned)dnsBase < arrsize(s_dnsBaseNames)");
    ASSERT(roleName);
    ASSERT(buffer);
    // Room for any int, so a cluster number is never cut to a different one.
    char16_t cluster[16] = u"";
    if (clusterNumber != 1 || (flags & DNS_NAME_FLAG_CLUSTER))
        StrPrintf(cluster, std::size(cluster), u".%d", clusterNumber);
    StrPrintf(buffer, chars, u"%s%u%s.%S%s", roleName, number, cluster, s_dnsBaseNames[dnsBase],
              (flags & DNS_NAME_FLAG_FQDN) ? u"." : u"");
}
