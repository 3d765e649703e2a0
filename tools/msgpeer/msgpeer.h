// The local message peer: the server side of the encrypted message layer,
// which the client's message connections are tested against.
//
// It is written from the server's side of the exchange and shares no
// protocol code with the client (only the base library's big integers,
// RC4 and key mixing), so a misreading of the protocol cannot hide in both.
//
// The exchange, seen from here:
// - the client opens with the control packet {u8 0, u8 n + 2, n bytes}: its
//   Diffie-Hellman public value A (little-endian, n <= 64, 1 < A < p);
// - we answer {u8 1, u8 22, 20 random bytes R}; the key of both directions
//   is R XOR the first 20 little-endian bytes of A^secret mod p, through the
//   key-mixing step (CryptMakeKeyBytes) and RC4. Or, on request, a code
//   packet {u8 2, u8 6, u32 code} and nothing more;
// - then each direction is one RC4 stream of messages: a u16 id (bit 15 is
//   the client's flag; we send ids as they are) and the fields of the id's
//   definition, with no framing.
//
// Channels are described here in the peer's own terms (MprChannel): for
// each id from the client and to it, the list of fields. A message that the
// client sends is recorded; when the peer echoes (the default) and it has a
// definition of the same id towards the client, the same values go back.
//
// Everything the client sends is outside input: a control packet other than
// the public value, a value out of range, an unknown id, a count beyond its
// field or a message longer than MPR_MESSAGE_MAX_BYTES ends that
// connection's session (and the connection), with a log line.
//
// CMprSession is the protocol alone, bytes in and bytes out, for tests that
// cut the stream themselves; CMprServer runs sessions over the loop server
// (tools/loopserver): TCP on a loopback address (127.0.0.0/8 only) on a
// thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/crypt/rc4.h"
#include "tools/loopserver/loopserver.h"

inline constexpr size_t MPR_MESSAGE_MAX_BYTES = 16384;  // a message from the client
// The messages a CMprServer keeps for TakeReceived: past it the oldest go.
inline constexpr size_t MPR_RECEIVED_MAX = 16384;
inline constexpr size_t MPR_DH_BYTES = 64;

// Field kinds as they are on the wire.
enum MprKind : uint8_t {
    MPR_WORD = 0,       // u32
    MPR_FLOAT = 1,      // u32 (the bits of a float)
    MPR_VEC2 = 2,       // 2 x u32
    MPR_VEC3 = 3,       // 3 x u32
    MPR_INT = 4,        // size bytes (1-4) of a number
    MPR_BYTES = 5,      // size bytes
    MPR_VAR_BYTES = 6,  // as many elements as the count field before it says
    MPR_STRING = 7,     // u16 n < size, n UTF-16 units
    MPR_INT_ALT = 8,
    MPR_BYTES_ALT = 9,
    MPR_VAR_BYTES_ALT = 10,
    MPR_COUNT = 11,     // u16 elements <= size, of 1 << shift bytes each
    MPR_STRUCT = 12,    // u8 items <= size; every later field is part of an item
};

struct MprField {
    MprKind kind;
    uint32_t size;      // bytes, characters (with the terminator's room) or most elements
    uint8_t shift = 0;  // for MPR_COUNT: log2 of the element size
};

struct MprMessageDef {
    uint16_t id;
    std::vector<MprField> fields;
};

struct MprChannel {
    std::vector<MprMessageDef> fromClient;
    std::vector<MprMessageDef> toClient;
};

// One value per field: numbers in `word`, byte fields in `bytes`, strings in
// `text`, a struct's items in `items` (each the values of the item fields).
// A count field's value is the element count of the field after it.
struct MprValue {
    uint32_t word = 0;
    std::vector<uint8_t> bytes;
    std::u16string text;
    std::vector<std::vector<MprValue>> items;
};

struct MprMessage {
    uint16_t id = 0;      // without the flag
    bool idFlag = false;  // bit 15 was set
    std::vector<MprValue> values;
};

// Values and messages as the peers build them.
inline MprValue MprWord(uint32_t word) {
    MprValue value;
    value.word = word;
    return value;
}
inline MprValue MprBytes(std::vector<uint8_t> bytes) {
    MprValue value;
    value.bytes = std::move(bytes);
    return value;
}
inline MprValue MprText(std::u16string text) {
    MprValue value;
    value.text = std::move(text);
    return value;
}
inline MprMessage MprMake(uint16_t id, std::vector<MprValue> values) {
    MprMessage message;
    message.id = id;
    message.values = std::move(values);
    return message;
}

// The channel the client's tests and benchmarks speak:
//   1 ping      {word}
//   2 all kinds {word, float, vec2, vec3, int 1, int 2, int 3, int 4,
//                bytes 5, count 16 << 2, var bytes, string 32, int-alt 2,
//                bytes-alt 3, count 8, var-bytes-alt, struct 4 {int 4, string 8}}
//   3 chat      {int 4, string 128}
//   4 move      {word, vec2, float, int 2}
//   5 items     {int 4, struct 16 {int 4, int 2, bytes 4}}
//   6 notice    {string 64}, to the client only
//   7 bye       {}, from the client only
const MprChannel& MprTestChannel();

enum MprKeyMode {
    MPR_KEY_NORMAL,    // the key packet
    MPR_KEY_CODE,      // a code packet with MprConfig::code, then nothing
    MPR_KEY_SHORT,     // a key packet of 21 bytes (length byte 21)
    MPR_KEY_SILENT,    // no answer at all: the client waits
};

class CMprSession;

struct MprConfig {
    // The parameters: generator, prime and the secret exponent whose public
    // value the client holds, little-endian. Empty: this build's settings.
    uint32_t generator = 0;
    std::vector<uint8_t> prime;
    std::vector<uint8_t> secret;
    MprKeyMode keyMode = MPR_KEY_NORMAL;
    uint32_t code = 0;
    bool echo = true;
    const MprChannel* channel = nullptr;  // null: MprTestChannel()
    // Bytes the client sends in clear before its public value (the login
    // server's connections open with a 16-byte hello); kept, not parsed.
    size_t preambleBytes = 0;
    // Called once the preamble is whole, before the public value is
    // answered (the session may still change its key mode, drop or queue
    // messages); false refuses the connection. Runs like onMessage.
    std::function<bool(CMprSession* session, const std::vector<uint8_t>& preamble)> onPreamble;
    // Called for every message from the client, after the echo, with the
    // session that received it (a server speaking a real protocol answers
    // through it). On a CMprServer it runs on the server's thread under its
    // lock: it must not call back into the server.
    std::function<void(CMprSession* session, const MprMessage& message)> onMessage;
};

// The secret exponent matching this build's server public value: a
// PLACEHOLDER of our own, like the parameters in base/crypt/cryptsettings.h.
std::vector<uint8_t> MprDefaultSecret();

class CMprSession {
public:
    explicit CMprSession(const MprConfig& config);

    // Takes bytes from the client; false once the client broke the protocol
    // (Error() says how), after which everything is ignored.
    bool Receive(const void* data, size_t bytes);
    // What is to be sent to the client, taken.
    std::vector<uint8_t> TakeOutput();

    bool Keyed() const { return m_keyed; }
    const std::vector<uint8_t>& Preamble() const { return m_preamble; }
    // Asks the server to close this connection once its output is out;
    // before the key exchange, the client's public value goes unanswered.
    void Drop() { m_dropped = true; }
    // How this session answers the public value (before it came).
    void SetKeyMode(MprKeyMode mode, uint32_t code = 0) {
        m_config.keyMode = mode;
        m_config.code = code;
    }
    bool Dropped() const { return m_dropped; }
    bool Broken() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }
    // Messages from the client, in order; TakeReceived hands them over and
    // forgets them.
    const std::vector<MprMessage>& Received() const { return m_received; }
    std::vector<MprMessage> TakeReceived();
    // How many messages of the id this connection received, taken or not.
    uint32_t ReceivedCount(uint16_t id) const;

    // Encodes and encrypts a message to the client; before the key packet
    // it waits and goes out right after it. False for a message that does
    // not fit its definition.
    bool Send(const MprMessage& message);
    // Encrypts arbitrary stream bytes (malformed messages for tests).
    void SendRaw(const void* data, size_t bytes);

private:
    bool Fail(const std::string& why);
    bool Control();
    bool Messages();
    void Emit(const std::vector<uint8_t>& plain);

    MprConfig m_config;
    const MprChannel* m_channel;
    bool m_keyed = false;
    bool m_closed = false;  // a code packet was sent: nothing follows
    bool m_dropped = false;  // the owner closes the connection
    bool m_preambleChecked = false;
    std::string m_error;
    std::vector<uint8_t> m_preamble;
    std::vector<uint8_t> m_in;   // client bytes not yet used (decrypted once keyed)
    std::vector<uint8_t> m_out;
    std::vector<std::vector<uint8_t>> m_waiting;  // plain messages sent before the key
    std::vector<MprMessage> m_received;
    std::map<uint16_t, uint32_t> m_counts;  // by message id: at most the channel's ids
    Rc4State m_cryptIn{};   // the client's stream
    Rc4State m_cryptOut{};  // ours
};

struct MprStats {
    uint32_t connections = 0;
    uint32_t keyed = 0;
    uint32_t refused = 0;    // sessions ended for a protocol violation
    uint64_t messages = 0;   // from clients
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    std::string lastError;
};

class CMprServer {
public:
    CMprServer();
    ~CMprServer();
    CMprServer(const CMprServer&) = delete;
    CMprServer& operator=(const CMprServer&) = delete;

    // Binds (port 0: an ephemeral one), listens and starts the thread;
    // false when the address is not loopback or cannot be had.
    bool Start(const MprConfig& config, const std::string& address = "127.0.0.1",
               uint16_t port = 0);
    uint16_t Port() const { return m_server.Port(); }
    void Stop();

    // To every keyed connection (or to those still keying, once keyed).
    void Send(const MprMessage& message);
    void SendRaw(const void* data, size_t bytes);
    // Closes every connection at once (the client sees the server go).
    void DropAll();
    // Messages received from all connections, taken: the newest
    // MPR_RECEIVED_MAX of them. A client whose answers pass
    // LOOP_PENDING_MAX_BYTES unsent (it does not read) is dropped.
    std::vector<MprMessage> TakeReceived();
    MprStats Stats();
    // The server writes at most this many bytes per write (0: no limit), so
    // the client reads messages in pieces.
    void SetWriteChunk(size_t bytes);

    struct Impl;

private:
    Impl* m_impl = nullptr;
    CLoopServer m_server;
};
