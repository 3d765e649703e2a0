// Message connections: one channel (msgdef.h) spoken over one TCP socket,
// encrypted, with the server at the other end.
//
// The exchange. On creation the connection computes its Diffie-Hellman
// values from the parameter record (MsgConnGetDhParams: u32 version 1, u32
// generator, 64-byte prime and 64-byte server public value, little-endian)
// and 20 secret seed bytes, and sends in clear the control packet
// {u8 0, u8 n + 2, n bytes of its public value}. The server answers with a
// control packet {u8 type, u8 length, payload}: its key packet {1, 22, 20
// bytes}, which XORed with the first 20 bytes of the shared value and passed
// through the key-mixing step of base/crypt (CryptMakeKeyBytes) gives the
// RC4 key of both directions; or a code packet {2, >= 6, u32 code}, which is
// passed to the owner's callback and ends the input. A control packet may
// arrive in pieces; it is gathered (at most 255 bytes) until whole.
//
// The stream. After the key packet each direction is one continuous RC4
// keystream; inside it messages follow one another with no framing: a u16
// id and the fields in their wire forms. Messages we send carry bit 15 in
// their id unless the sender asks otherwise (MSGCONN_SEND_ID_PLAIN); a
// message sent before the key packet is dropped without notice and leaves
// that flag alone. Sends are packed into a 1460-byte buffer, flushed when it
// fills, by the send queue (msgqueue.h) or by MsgConnFlush.
//
// Receiving is resumable at any byte: a message may arrive split over any
// number of blocks, and a block may hold the key packet and messages after
// it. Everything the server sends is outside input: an unknown id, a count,
// string length or item count beyond its definition, a malformed control
// packet or a handler refusing its message is logged and ends decoding for
// good (every later MsgConnReceive returns 0); nothing from the server is
// asserted on. The room of a string or variable field past what arrived
// is zeroed, so a handler that reads past a count sees zeros, never the
// bytes of an earlier message. This encryption is the servers' legacy scheme: it keeps the
// bytes from plain sight but gives no integrity protection.
//
// A connection belongs to one thread (the game thread), which creates it,
// sends, feeds it blocks and destroys it; it has no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>

class CW9xSocket;
struct MsgConn;
struct MsgQueue;

inline constexpr uint32_t MSGCONN_SEND_BUFFER_BYTES = 1460;  // one TCP segment
inline constexpr uint32_t MSGCONN_DH_PARAM_BYTES = 136;
inline constexpr uint32_t MSGCONN_SEED_BYTES = 20;
// Or'ed into the size given to MsgConnSend (the count of MsgConnSendArgs):
// this message goes out with bit 15 of its id clear.
inline constexpr uint32_t MSGCONN_SEND_ID_PLAIN = 0x80000000;

enum : uint32_t {
    MSGCONN_MODE_PLAIN = 1,
    MSGCONN_MODE_ENCRYPTED = 2,
};

// Told code 0 when the key packet arrived (a result of 0 ends the input),
// and the code of a code packet.
using MsgConnCallback = int (*)(void* user, uint32_t code);
// Where a connection without a socket writes its bytes (in-memory peers).
using MsgConnWriteProc = void (*)(void* writeUser, const void* data, uint32_t bytes);

// A connection on socket (may be null: nothing is written), or null when no
// channel of (protocol, 0) is registered. params is the parameter record;
// seed gives 20 secret bytes (more are cut to 20; seedBytes 0 draws them
// from the random pool).
MsgConn* MsgConnCreate(CW9xSocket* socket, uint32_t protocol, MsgConnCallback callback,
                       uint32_t paramBytes, const void* params, uint32_t seedBytes,
                       const void* seed);
// The same over a write procedure in place of a socket.
MsgConn* MsgConnCreateOnWriter(MsgConnWriteProc write, void* writeUser, uint32_t protocol,
                               MsgConnCallback callback, uint32_t paramBytes,
                               const void* params, uint32_t seedBytes, const void* seed);
// Unsent bytes are dropped. playerId non-zero also removes the connection
// from the message properties (msgqueue.h).
void MsgConnDestroy(MsgConn* conn, int closeSocket, uint32_t playerId);

// Sends a record (message id word first) of `bytes` bytes.
void MsgConnSend(MsgConn* conn, uint32_t bytes, const void* record);
// Sends a message given as argument words, the id first: one word per
// scalar, two or three for the vectors, a pointer for byte fields and
// strings, the count for kinds 11 and 12, then the items' words in turn.
void MsgConnSendArgs(MsgConn* conn, const uintptr_t* words, uint32_t count);
// 1 when the block was taken (a message may still be incomplete at its
// end), 0 when the input is broken.
int MsgConnReceive(MsgConn* conn, const void* data, uint32_t bytes, void* user);

// Encrypts and writes the send buffer; the connection must be encrypted.
void MsgConnFlush(MsgConn* conn);
void MsgConnFlushIfPending(MsgConn* conn);
void MsgConnSetQueue(MsgConn* conn, MsgQueue* queue);
void MsgConnSetSocketOption(MsgConn* conn, int option);
uint32_t MsgConnGetMode(const MsgConn* conn);
// Bytes waiting in the send buffer.
uint32_t MsgConnGetPendingBytes(const MsgConn* conn);

// The parameter record of this build (base/crypt/cryptsettings.h).
const uint8_t* MsgConnGetDhParams(uint32_t* bytes);
// The exchange values for a given secret exponent (little-endian bytes):
// the public value and the shared value as little-endian digit bytes (4 a
// digit, so a multiple of 4 bytes). False when the record is not one of
// version 1. The connection uses it with its own exponent.
bool MsgConnDhCompute(uint32_t paramBytes, const void* params, size_t exponentBytes,
                      const void* exponent, uint8_t publicOut[64], size_t* publicBytes,
                      uint8_t sharedOut[64], size_t* sharedBytes);
