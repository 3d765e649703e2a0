// Addresses arrive as text from the command line and from settings: the
// parser may not read past the text, and whatever it accepts must format and
// parse back to the same record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/os/win32/exe/sockaddr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    unsigned defaultPort = unsigned(data[0] | data[1] << 8) + (data[0] & 1 ? 0 : 0x10000);
    data += 2;
    size -= 2;

    // Bytes as 16-bit units would hardly ever spell an address; widen each
    // byte instead, into an exact-size terminated text.
    std::vector<char16_t> text(data, data + size);
    text.push_back(0);
    SocketAddr addr;
    bool ok = SocketAddrParse(&addr, text.data(), defaultPort);
    std::vector<char> narrow(data, data + size);
    narrow.push_back(0);
    const char* end;
    SocketAddrReadNumberA(narrow.data(), &end);
    if (end < narrow.data() || end > narrow.data() + size)
        std::abort();

    static const uint8_t zero[sizeof(SocketAddr)] = {};
    if (!ok) {
        if (std::memcmp(&addr, zero, sizeof addr))
            std::abort();
        return 0;
    }
    unsigned port = SocketAddrGetPort(&addr);
    if (addr.family != SOCKET_ADDR_FAMILY_INET || !addr.address || !port ||
        std::memcmp(addr.zero, zero, sizeof addr.zero))
        std::abort();
    char16_t formatted[32];
    SocketAddrFormat(&addr, formatted, 32, SOCKET_ADDR_FORMAT_PORT);
    SocketAddr again;
    if (!SocketAddrParse(&again, formatted, 1) || std::memcmp(&again, &addr, sizeof addr))
        std::abort();
    return 0;
}
