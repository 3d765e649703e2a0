// Socket addresses: the 24-byte record that every socket operation takes.
//
// A SocketAddr is {u16 family (2, IPv4), u16 port in network byte order, u32
// IPv4 address in network byte order, 16 zero bytes}; its first 16 bytes are
// the system's IPv4 socket address. The record is kept byte for byte because
// peers and stored records compare it as bytes: it is never widened on this
// 64-bit build.
//
// Parsing takes only dotted IPv4 text with an optional ":port" (each number
// in decimal, "0x" hexadecimal or leading-0 octal), never a host name: names
// go through the host lookup. Missing parts of a short address are zero
// bytes at its low end ("10" is 10.0.0.0). Parsing refuses the address
// 0.0.0.0, parts above 255, a port of 0 or above 65535 and trailing parts; a
// refused text leaves the record all zero.
#pragma once

#include <cstddef>
#include <cstdint>

struct SocketAddr {
    uint16_t family;    // SOCKET_ADDR_FAMILY_INET
    uint16_t port;      // network byte order
    uint32_t address;   // network byte order
    uint8_t zero[16];
};
static_assert(sizeof(SocketAddr) == 24, "the socket address is a fixed 24-byte record");

inline constexpr uint16_t SOCKET_ADDR_FAMILY_INET = 2;
inline constexpr unsigned SOCKET_ADDR_PORT_MAX = 65535;

enum : unsigned {
    SOCKET_ADDR_FORMAT_ADDRESS = 0,  // "127.0.0.1"
    SOCKET_ADDR_FORMAT_PORT = 1,     // "127.0.0.1:6112"
};

// A number in C notation (decimal, "0x" hexadecimal, leading-0 octal) that
// stops at the first character that is not a digit of its base; values
// beyond 32 bits read as 0xFFFFFFFF.
unsigned SocketAddrReadNumber(const char16_t* text, const char16_t** end);
unsigned SocketAddrReadNumberA(const char* text, const char** end);

bool SocketAddrParse(SocketAddr* addr, const char16_t* text, unsigned defaultPort);
// Characters written without the terminator; the text is cut to fit.
unsigned SocketAddrFormat(const SocketAddr* addr, char16_t* buffer, size_t chars,
                          unsigned format);
// Orders by the stored address word, then the stored port word (both as they
// stand in memory, in network byte order); 0 when both are equal.
int SocketAddrCompare(const SocketAddr* a, const SocketAddr* b);
// Whether the IPv4 addresses are equal; ports are ignored.
bool SocketAddrEqual(const SocketAddr* a, const SocketAddr* b);
unsigned SocketAddrGetPort(const SocketAddr* addr);
void SocketAddrSetPort(unsigned port, SocketAddr* addr);
// The record for a host-order IPv4 address and port.
void SocketAddrSet(SocketAddr* addr, uint32_t hostAddress, unsigned port);
uint32_t SocketAddrGetHostAddress(const SocketAddr* addr);
