// Test support for the download tests that run against the local file
// server: a millisecond clock that only the test moves, and a host lookup
// that answers the file servers' name ("File1", with or without a domain)
// with one loopback address and nothing else. And for the screens' tests,
// which run the download manager without a server: a file client that is
// always connected, reports the progress the test sets and records the
// modes it is given.
#pragma once

#include <arpa/inet.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/os/win32/exe/lookup.h"
#include "base/os/win32/exe/time.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/profile.h"
#include "net/filecli/filecli.h"
#include "qv/download/download.h"

// The test clock in ms; threads of the client read it, so it is atomic.
inline std::atomic<uint32_t> g_dlmTick{0};
// The file server's address in host order; 0 resolves nothing.
inline std::atomic<uint32_t> g_dlmPeerAddress{0};

inline uint32_t DlmTestTick() {
    return g_dlmTick.load();
}

inline int DlmTestResolve(const char* name, uint32_t* addresses, unsigned max, unsigned* count) {
    if (std::strcmp(name, "File1") && std::strncmp(name, "File1.", 6))
        return 1;
    uint32_t address = g_dlmPeerAddress.load();
    if (!max || !address)
        return 1;
    addresses[0] = htonl(address);
    *count = 1;
    return 0;
}

// Points the client at a file server listening on port of address (host
// order): the port in the client's settings file, the address in the lookup.
inline void DlmTestPointClientAt(uint16_t port, uint32_t address) {
    HProfile profile = ProfileCreate();
    ProfileSetInt(profile, u"File", u"ClientPort", int(port), 0);
    char16_t path[4];
    FileMakeArchivePath(1, 0, path);
    ProfileSave(profile, path);
    HandleClose(profile);
    g_dlmPeerAddress = address;
}

// Puts the clock at startMs and both in place of the system's.
inline void DlmTestNetInstall(uint32_t startMs) {
    g_dlmTick = startMs;
    g_dlmPeerAddress = 0;
    ExeTimeSetTickProc(DlmTestTick);
    AddrLookupSetResolver(DlmTestResolve);
}

// Gives the lookup back to the system; the clock stays the test's until
// DlmTestClockRemove, so a tear-down still runs on it.
inline void DlmTestResolverRemove() {
    g_dlmPeerAddress = 0;
    AddrLookupSetResolver(nullptr);
}

inline void DlmTestClockRemove() {
    ExeTimeSetTickProc(nullptr);
}

// The screens' file client (game thread only).
inline FileCliProgress g_dlmProgress;
inline std::vector<uint32_t> g_dlmModes;
inline const DownloadFileCli* DlmTestConnectedFileCli() {
    static const DownloadFileCli cli = {
        [](HArchive, const char16_t*) {},
        [] {},
        [](const uint32_t*, unsigned, uint32_t) { return 1u; },
        [](uint32_t) {},
        [](uint32_t) { return unsigned(FILECLI_STATE_CONNECTED); },
        [](FileCliProgress* p) {
            *p = g_dlmProgress;
            return unsigned(FILECLI_STATE_CONNECTED);
        },
        [](uint32_t mode) { g_dlmModes.push_back(mode); },
        [] { return false; },
        nullptr,
        nullptr,
    };
    return &cli;
}
