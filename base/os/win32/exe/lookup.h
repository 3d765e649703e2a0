// Host lookup: server names become IPv4 socket addresses.
//
// A lookup is asynchronous. AddrLookupStart records it and hands the name to
// a resolver thread of its own ("ExeResolve", the system's blocking
// getaddrinfo); the result travels back as a message to the lookup thread
// ("ExeLookup"), which calls the caller's lookup procedure with every IPv4
// address of the name, each with the port already filled in. The procedure
// of a lookup is called exactly once, on the lookup thread, without the
// lookup lock, for success (count > 0), failure, cancel or the stop at exit
// (count 0), so owners count their lookups in flight and always see them end.
//
// A name may carry a port: "host:81". The number after the first ':' (C
// notation) replaces the default port unless it is 0; a port above 65535 is
// refused with a log line and the default port stays. The procedure gets the
// name exactly as it was passed, suffix included (cut to 127 characters).
//
// Cancelling reports a lookup as failed at once, whatever its resolver is
// doing: the resolver's late answer finds no lookup and is dropped. That is
// why resolving runs apart from the lookup thread: a name whose servers do
// not answer must not hold up the cancels and results of the others.
//
// Cancel ids are odd (3, 5, 7, ...), so 0 can mean "every lookup of the
// procedure". I/O counter 14 counts lookups in progress, 15 lookups started.
#pragma once

#include <cstdint>

struct SocketAddr;

inline constexpr unsigned LOOKUP_NAME_CHARS = 128;     // terminator included
inline constexpr unsigned LOOKUP_MAX_ADDRESSES = 64;   // more addresses of one name are dropped

// Runs on the lookup thread; addresses are valid only during the call.
using AddrLookupProc = void (*)(uintptr_t param, const char16_t* name, unsigned count,
                                const SocketAddr* addresses);

void AddrLookupStart(uint32_t* cancelIdOut, AddrLookupProc lookupProc, const char16_t* name,
                     unsigned defaultPort, uintptr_t param);
// Cancels the running lookups of lookupProc with that cancel id (0: all of
// them); each one's procedure is then called with count 0.
void AddrLookupCancel(AddrLookupProc lookupProc, uint32_t cancelId);
// The system lookup behind every lookup: 0 with up to max IPv4 addresses
// (network byte order) through addresses and count, or a non-zero error.
// Runs on the lookup's resolver thread.
using AddrResolveProc = int (*)(const char* name, uint32_t* addresses, unsigned max,
                                unsigned* count);
// Replaces the system lookup (null restores getaddrinfo), for tests that
// need an answer to stay away or to come at a moment they choose.
void AddrLookupSetResolver(AddrResolveProc proc);
// The system lookup itself (getaddrinfo), for a resolver that answers some
// names and passes the others on.
int AddrLookupSystemResolve(const char* name, uint32_t* addresses, unsigned max, unsigned* count);

// Process exit: ends the lookup thread (waiting at most waitMs), reporting
// the lookups still running as failed. Resolvers still waiting for the
// system are not waited for: each ends on its own and drops its answer.
void AddrLookupStop(uint32_t waitMs);
