// Server host names: a role name ("Auth" for the login server, "File" for
// the file servers), a number, the cluster when it is not the default one,
// and one of two base domains: "File3.kestrelo.example." for file server 3
// of cluster 1, fully qualified.
#pragma once

#include <cstddef>

enum : unsigned {
    DNS_BASE_MAKER = 0,
    DNS_BASE_PUBLISHER = 1,
    DNS_BASES = 2,
};

enum : unsigned {
    DNS_NAME_FLAG_FQDN = 1,     // end with "." so no search domain is tried
    DNS_NAME_FLAG_CLUSTER = 2,  // name the cluster even when it is 1
};

// Writes "<role><number>[.<cluster>].<base>[.]" into buffer (chars
// characters with the terminator), cut to fit.
void DnsNameBuild(unsigned dnsBase, const char16_t* roleName, unsigned number, int clusterNumber,
                  size_t chars, char16_t* buffer, unsigned flags);
