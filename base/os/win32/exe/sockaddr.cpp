/*
 * Converts between IPv4 address text and the fixed socket address record. Parsing gathers the
 * parts into a host-order word, and SocketAddrSet turns address and port into network order as it
 * fills the record; formatting goes the opposite way through the getters. Comparisons use the
 * stored words without converting them.
 */
#include "base/os/win32/exe/sockaddr.h"

#include <arpa/inet.h>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/mem.h"
#include "base/rtl/str.h"

namespace {

// Indexed by the SOCKET_ADDR_FORMAT_ values. %S takes the narrow dotted text, and the first form
// leaves the port argument unused.
const char16_t* const s_fmts[] = {u"%S", u"%S:%u"};

bool IsSpace(unsigned ch) {
    return ch == ' ' || (ch >= 9 && ch <= 13);
}

bool IsDigit(unsigned ch) {
    return ch >= '0' && ch <= '9';
}

int DigitValue(unsigned ch) {
    if (IsDigit(ch))
        return int(ch - '0');
    if (ch >= 'a' && ch <= 'f')
        return int(ch - 'a' + 10);
    if (ch >= 'A' && ch <= 'F')
        return int(ch - 'A' + 10);
    // Above every base in use, so any other character, the terminator included, ends a number.
    return 99;
}

template <class Char>
unsigned ReadNumber(const Char* text, const Char** end) {
    unsigned base = 10;
    const Char* p = text;
    // "0x" counts as a prefix just when a hexadecimal digit follows; otherwise the 0 is read as
    // octal and the x ends the number. Each test needs the one before it to hold, so nothing past
    // the terminator is read.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    uint64_t value = 0;
    for (int digit; (digit = DigitValue(*p)) < int(base); ++p) {
        value = value * base + unsigned(digit);
        // Held at 2^32, the value times 16 plus a digit still fits in 64 bits, so a digit string
        // of any length cannot wrap round to a small number.
        if (value > 0xFFFFFFFF)
            value = uint64_t(0xFFFFFFFF) + 1;  // stays above every 32-bit value
    }
    if (end)
        *end = p;
    return value > 0xFFFFFFFF ? 0xFFFFFFFF : unsigned(value);
}

}  // namespace

unsigned SocketAddrReadNumber(const char16_t* text, const char16_t** end) {
    return ReadNumber(text, end);
}

unsigned SocketAddrReadNumberA(const char* text, const char** end) {
    return ReadNumber(text, end);
}

bool SocketAddrParse(SocketAddr* addr, const char16_t* str, unsigned defaultPort) {
    ASSERT(addr);
    ASSERT(str);
    MemZero(addr, sizeof(*addr));

    const char16_t* p = str;
    while (IsSpace(*p))
        ++p;
    uint32_t address = 0;
    for (unsigned part = 0; part < 4; ++part) {
        // ReadNumber gives 0 when there are no digits, so an empty part, as in "1.2..4", has to be
        // refused here.
        if (!IsDigit(*p))
            return false;
        unsigned value = SocketAddrReadNumber(p, &p);
        if (value > 255)
            return false;
        address |= value << (24 - 8 * part);
        if (!*p || IsSpace(*p) || *p == ':')
            break;
        if (part == 3 || *p != '.')
            return false;
        ++p;
    }
    if (!address)
        return false;
    unsigned port = defaultPort;
    // What follows the port's digits is not checked. An empty port reads as 0 and is refused
    // below.
    if (*p == ':')
        port = SocketAddrReadNumber(p + 1, nullptr);
    if (!port || port > SOCKET_ADDR_PORT_MAX)
        return false;
    // The record is filled after the last check, so every refusal leaves it as MemZero did.
    SocketAddrSet(addr, address, port);
    return true;
}

unsigned SocketAddrFormat(const SocketAddr* addr, char16_t* str, size_t chars, unsigned format) {
    ASSERT(str);
    ASSERT_TEXT(format < sizeof(s_fmts) / sizeof(s_fmts[0]), "format < arrsize(s_fmts)");
    uint32_t a = SocketAddrGetHostAddress(addr);
    char dotted[16];
    StrPrintfA(dotted, sizeof(dotted), "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF,
               (a >> 8) & 0xFF, a & 0xFF);
    return unsigned(StrPrintf(str, chars, s_fmts[format], dotted, SocketAddrGetPort(addr)));
}

int SocketAddrCompare(const SocketAddr* a, const SocketAddr* b) {
    if (a->address != b->address)
        return a->address < b->address ? -1 : 1;
    // Both ports are 16 bits wide, so the difference fits an int. Its size means nothing, just its
    // sign.
    return int(a->port) - int(b->port);
}

bool SocketAddrEqual(const SocketAddr* a, const SocketAddr* b) {
    return a->address == b->address;
}

unsigned SocketAddrGetPort(const SocketAddr* addr) {
    return ntohs(addr->port);
}

void SocketAddrSetPort(unsigned port, SocketAddr* addr) {
    // Keeps the low 16 bits: 65536 would be stored as 0, so the range must be checked beforehand.
    addr->port = htons(uint16_t(port));
}

void SocketAddrSet(SocketAddr* addr, uint32_t hostAddress, unsigned port) {
    MemZero(addr, sizeof(*addr));
    addr->family = SOCKET_ADDR_FAMILY_INET;
    SocketAddrSetPort(port, addr);
    addr->address = htonl(hostAddress);
}

uint32_t SocketAddrGetHostAddress(const SocketAddr* addr) {
    return ntohl(addr->address);
}
