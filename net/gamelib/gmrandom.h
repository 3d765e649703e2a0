// The process-wide random pool: nonces, salts and the key material of the
// message connections.
//
// The pool is 20 bytes. A draw XORs the caller's buffer into it, stirs in
// the clocks, two I/O counters and 20 fresh bytes from the operating
// system, hashes it with SHA-1, XORs the digest into the caller's buffer
// (repeating it for buffers above 20 bytes) and folds the digest back into
// the pool. The system's bytes are what make the results unguessable: the
// clocks and counters alone could be reconstructed by an observer, and the
// session keys drawn from the pool with them.
//
// Locking. The pool has a leaf lock of its own: the game thread (logins, key
// exchanges) and the socket thread (new sockets) draw from it.
#pragma once

#include <cstddef>
#include <cstdint>

// Stirs buf (bytes >= 1) into the pool and XORs random bytes into it.
void GmRandomBytes(size_t bytes, void* buf);
// GmRandomBytes over 4 bytes.
void GmRandomAddEntropy(void* buf4);
