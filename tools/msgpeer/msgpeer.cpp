// The local message peer (see msgpeer.h for the exchange it speaks).
//
// A session keeps the client's bytes it has not used yet (decrypted once
// the key is sent) and parses whole messages from their front: a message
// that is not complete yet simply waits for more bytes, so the peer needs
// no resumable decoder, unlike the client. Every read goes through the
// byte reader, whose sticky error tells "not complete yet" apart from the
// checks on the values read.
//
// The sockets, the thread and the pending output are the loop server's
// (tools/loopserver); its lock (a leaf but for the peers' own locks taken
// in onMessage) guards the sessions, the received messages and the
// statistics, which tests reach from their own thread.
#include "tools/msgpeer/msgpeer.h"

#include <sys/random.h>

#include <cstring>
#include <deque>
#include <iterator>
#include <memory>

#include "base/crypt/bignum.h"
#include "base/crypt/crypt.h"
#include "base/crypt/cryptsettings.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/lock.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "tools/loopserver/loopserver.h"

namespace {

// Plays the server side of an encrypted message exchange and hands what it received to callers on
// other threads. CMprSession knows no sockets: Receive collects the opening bytes, Control turns
// the client's public value into cipher states and a reply, and Messages decodes, echoes and
// records whole messages. ParseFields and EncodeFields walk the same kind of field table in
// opposite directions, so they must agree on each layout. CMprLoopSession joins a session to the
// loop server and moves its messages into one bounded queue, shared with the statistics under that
// server's lock.
constexpr uint8_t CTRL_PUBLIC = 0;
constexpr uint8_t CTRL_KEY = 1;
constexpr uint8_t CTRL_CODE = 2;
constexpr size_t KEY_BYTES = 20;
// The top bit of a message header is apart from the id: 0x8002 is message 2 with the flag set.
constexpr uint16_t ID_FLAG = 0x8000;

// The secret behind MSG_DH_SERVER_PUBLIC_DIGITS, least significant digit
// first. PLACEHOLDER: the real servers' secret is theirs alone.
constexpr uint32_t SECRET_DIGITS[16] = {
    0x4345484F, 0x20504C41, 0x54205156, 0x45435245,
    0x45522053, 0x52205045, 0x4F4C4445, 0x41434548,
    0x5620504C, 0x45542051, 0x53454352, 0x45455220,
    0x45522050, 0x484F4C44, 0x4C414345, 0x51562050,
};

// Digit 0x00000201 becomes the bytes 01 02 00 00. With the least significant digit first, the
// whole number is little-endian, which Control relies on when it changes byte 0.
std::vector<uint8_t> DigitBytes(const uint32_t* digits, size_t count) {
    std::vector<uint8_t> out(4 * count);
    for (size_t i = 0; i < count; ++i)
        ByteStoreLe32(out.data() + 4 * i, digits[i]);
    return out;
}

void PutU16(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        out->push_back(uint8_t(v >> (8 * k)));
}

// Null means the id is not in this direction's table. The pointer is into the table and lives as
// long as it does.
const MprMessageDef* FindDef(const std::vector<MprMessageDef>& defs, uint16_t id) {
    for (const MprMessageDef& def : defs) {
        if (def.id == id)
            return &def;
    }
    return nullptr;
}

size_t VecBytes(MprKind kind) {
    return kind == MPR_VEC3 ? 12 : kind == MPR_VEC2 ? 8 : 0;
}

// PARSE_SHORT keeps the bytes and tries the message again from its start when more arrive;
// PARSE_BAD ends the session with the reason in why.
enum Parse { PARSE_OK, PARSE_SHORT, PARSE_BAD };

// Reads fields[first..] into out. A struct's items take the rest.
Parse ParseFields(CByteReader* r, const std::vector<MprField>& fields, size_t first,
                  std::vector<MprValue>* out, std::string* why) {
    // Byte length of the next variable field, set by the count before it: a count of 3 with shift
    // 2 gives 12. It goes back to 0 after use, so one count serves one field.
    size_t varBytes = 0;
    for (size_t i = first; i < fields.size(); ++i) {
        const MprField& f = fields[i];
        MprValue v;
        switch (f.kind) {
        case MPR_WORD:
        case MPR_FLOAT:
            v.word = r->U32();
            break;
        case MPR_VEC2:
        case MPR_VEC3:
            v.bytes.resize(VecBytes(f.kind));
            r->Read(v.bytes.data(), v.bytes.size());
            break;
        case MPR_INT:
        case MPR_INT_ALT:
            // Low byte first, f.size bytes long: 01 02 03 with a size of 3 gives 0x030201.
            for (uint32_t k = 0; k < f.size; ++k)
                v.word |= uint32_t(r->U8()) << (8 * k);
            break;
        case MPR_BYTES:
        case MPR_BYTES_ALT:
            v.bytes.resize(f.size);
            r->Read(v.bytes.data(), f.size);
            break;
        case MPR_COUNT:
            v.word = r->U16();
            // Checked before the count sizes a buffer: a limit of 16 with shift 2 allows at most
            // 64 bytes.
            if (v.word > f.size) {
                *why = "a count of " + std::to_string(v.word) + ", at most " + std::to_string(f.size);
                return PARSE_BAD;
            }
            varBytes = size_t(v.word) << f.shift;
            break;
        case MPR_VAR_BYTES:
        case MPR_VAR_BYTES_ALT:
            v.bytes.resize(varBytes);
            r->Read(v.bytes.data(), varBytes);
            varBytes = 0;
            break;
        case MPR_STRING: {
            const uint16_t n = r->U16();
            // The size includes one unit that is never filled, so a size of 32 takes at most 31
            // units.
            if (n >= f.size) {
                *why = "a string of " + std::to_string(n) + " units, room for " +
                       std::to_string(f.size - 1);
                return PARSE_BAD;
            }
            for (uint16_t k = 0; k < n; ++k)
                v.text.push_back(char16_t(r->U16()));
            break;
        }
        case MPR_STRUCT: {
            v.word = r->U8();
            if (v.word > f.size) {
                *why = std::to_string(v.word) + " items, at most " + std::to_string(f.size);
                return PARSE_BAD;
            }
            // The fields after the struct describe one item, so each item is parsed from i + 1 and
            // the walk ends with the struct. Nothing can follow the items in a message.
            for (uint32_t item = 0; item < v.word && !r->Error(); ++item) {
                std::vector<MprValue> values;
                const Parse p = ParseFields(r, fields, i + 1, &values, why);
                if (p != PARSE_OK)
                    return p;
                v.items.push_back(std::move(values));
            }
            // Also catches a missing item count, where the loop above need not have run at all.
            if (r->Error())
                return PARSE_SHORT;
            out->push_back(std::move(v));
            return PARSE_OK;
        }
        default:
            *why = "an unknown field kind in the peer's own table";
            return PARSE_BAD;
        }
        // One check serves the kinds above: the reader's error is sticky, so a value read past the
        // end is dropped here and never reaches out.
        if (r->Error())
            return PARSE_SHORT;
        out->push_back(std::move(v));
    }
    return PARSE_OK;
}

// Writes values by fields[first..]; false when a value does not fit.
bool EncodeFields(const std::vector<MprField>& fields, size_t first,
                  const std::vector<MprValue>& values, std::vector<uint8_t>* out) {
    // Carries the length promised by the last count, which the variable field must match exactly.
    // When encoding fails, out may already hold part of the message, so the caller has to discard
    // it.
    size_t varBytes = 0;
    // Walks the values in step with the fields; too few or too many make the encoding fail.
    size_t vi = 0;
    for (size_t i = first; i < fields.size(); ++i, ++vi) {
        if (vi >= values.size())
            return false;
        const MprField& f = fields[i];
        const MprValue& v = values[vi];
        switch (f.kind) {
        case MPR_WORD:
        case MPR_FLOAT:
            PutU32(out, v.word);
            break;
        case MPR_VEC2:
        case MPR_VEC3:
            if (v.bytes.size() != VecBytes(f.kind))
                return false;
            out->insert(out->end(), v.bytes.begin(), v.bytes.end());
            break;
        case MPR_INT:
        case MPR_INT_ALT:
            // A size of 4 holds any word and skips the test, as shifting 32 bits by 32 is
            // undefined. With a size of 2, 0x10000 >> 16 is 1, so that value is refused.
            if (f.size < 4 && (v.word >> (8 * f.size)))
                return false;
            for (uint32_t k = 0; k < f.size; ++k)
                out->push_back(uint8_t(v.word >> (8 * k)));
            break;
        case MPR_BYTES:
        case MPR_BYTES_ALT:
            if (v.bytes.size() != f.size)
                return false;
            out->insert(out->end(), v.bytes.begin(), v.bytes.end());
            break;
        case MPR_COUNT:
            if (v.word > f.size)
                return false;
            PutU16(out, uint16_t(v.word));
            varBytes = size_t(v.word) << f.shift;
            break;
        case MPR_VAR_BYTES:
        case MPR_VAR_BYTES_ALT:
            // The count is already written, so a different length would make the receiver misread
            // all that follows.
            if (v.bytes.size() != varBytes)
                return false;
            out->insert(out->end(), v.bytes.begin(), v.bytes.end());
            break;
        case MPR_STRING:
            if (v.text.size() >= f.size)
                return false;
            PutU16(out, uint16_t(v.text.size()));
            for (char16_t ch : v.text)
                PutU16(out, uint16_t(ch));
            break;
        case MPR_STRUCT:
            if (v.items.size() > f.size)
                return false;
            out->push_back(uint8_t(v.items.size()));
            for (const std::vector<MprValue>& item : v.items) {
                if (!EncodeFields(fields, i + 1, item, out))
                    return false;
            }
            // The struct uses up the remaining fields, so it must be the last value. The loop's
            // own step has not run yet, hence the + 1.
            return vi + 1 == values.size();
        default:
            return false;
        }
    }
    return vi == values.size();
}

}  // namespace

// Built once, on the first call, and kept for the life of the program, so sessions may hold a
// pointer to it.
const MprChannel& MprTestChannel() {
    static const MprChannel s_channel = [] {
        // Covers the field kinds in one message. Each variable field stands right behind its
        // count, and the last two fields belong to the struct's items.
        const std::vector<MprField> allKinds = {
            {MPR_WORD, 0, 0},      {MPR_FLOAT, 0, 0},         {MPR_VEC2, 0, 0},
            {MPR_VEC3, 0, 0},      {MPR_INT, 1, 0},           {MPR_INT, 2, 0},
            {MPR_INT, 3, 0},       {MPR_INT, 4, 0},           {MPR_BYTES, 5, 0},
            {MPR_COUNT, 16, 2},    {MPR_VAR_BYTES, 0, 0},     {MPR_STRING, 32, 0},
            {MPR_INT_ALT, 2, 0},   {MPR_BYTES_ALT, 3, 0},     {MPR_COUNT, 8, 0},
            {MPR_VAR_BYTES_ALT, 0, 0}, {MPR_STRUCT, 4, 0},    {MPR_INT, 4, 0},
            {MPR_STRING, 8, 0},
        };
        MprChannel c;
        c.fromClient = {
            {1, {{MPR_WORD, 0, 0}}},
            {2, allKinds},
            {3, {{MPR_INT, 4, 0}, {MPR_STRING, 128, 0}}},
            {4, {{MPR_WORD, 0, 0}, {MPR_VEC2, 0, 0}, {MPR_FLOAT, 0, 0}, {MPR_INT, 2, 0}}},
            {5, {{MPR_INT, 4, 0}, {MPR_STRUCT, 16, 0}, {MPR_INT, 4, 0}, {MPR_INT, 2, 0},
                 {MPR_BYTES, 4, 0}}},
            {7, {}},
        };
        c.toClient = c.fromClient;
        // Removes the last entry, message 7, so that one has to stay at the end of the client's
        // list.
        c.toClient.pop_back();  // no bye to the client
        c.toClient.push_back({6, {{MPR_STRING, 64, 0}}});
        return c;
    }();
    return s_channel;
}

std::vector<uint8_t> MprDefaultSecret() {
    return DigitBytes(SECRET_DIGITS, 16);
}

CMprSession::CMprSession(const MprConfig& config)
    : m_config(config), m_channel(config.channel ? config.channel : &MprTestChannel()) {
    // A zero generator, an empty prime or an empty secret selects the default. Only the session's
    // own copy is filled in; the caller's configuration stays as it was.
    if (!m_config.generator)
        m_config.generator = MSG_DH_GENERATOR;
    if (m_config.prime.empty())
        m_config.prime = DigitBytes(MSG_DH_PRIME_DIGITS, 16);
    if (m_config.secret.empty())
        m_config.secret = MprDefaultSecret();
}

// Keeps and logs only the first reason. It returns false so that a caller can fail and return in
// one statement.
bool CMprSession::Fail(const std::string& why) {
    if (m_error.empty()) {
        m_error = why;
        LogMsg(2, "MsgPeer: %s", why.c_str());
    }
    return false;
}

// False means the client broke the protocol. Before the key, bytes are stored as they came; after
// it, they are decrypted on the way in, and m_in then holds plain bytes only.
bool CMprSession::Receive(const void* data, size_t bytes) {
    if (Broken())
        return false;
    if (m_closed)
        return true;  // after a code packet the client's bytes go nowhere
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!m_keyed) {
        // One read may span the opening record and what follows: with a 16-byte record, a first
        // read of 20 puts 16 bytes here and 4 in m_in.
        while (bytes && m_preamble.size() < m_config.preambleBytes) {
            m_preamble.push_back(*p++);
            --bytes;
        }
        m_in.insert(m_in.end(), p, p + bytes);
        if (m_preamble.size() < m_config.preambleBytes)
            return true;
        if (!m_preambleChecked) {
            // Set first, so the callback sees the record once although later reads pass here again
            // until the public value is whole.
            m_preambleChecked = true;
            if (m_config.onPreamble && !m_config.onPreamble(this, m_preamble))
                return Fail("the opening record was refused");
            // The callback may have dropped the session. That is no protocol error, so the result
            // is true, and output already written can still be sent.
            if (m_dropped) {
                m_closed = true;
                m_in.clear();
                return true;
            }
        }
        if (!Control())
            return false;
        // Bytes that came in the same read as the public value may already hold whole messages, so
        // they are parsed now and not at the next read.
        return m_keyed ? Messages() : true;
    }
    const size_t at = m_in.size();
    m_in.resize(at + bytes);
    // The cipher state advances with each byte, so the stream must pass through it once and in
    // order.
    Rc4Process(&m_cryptIn, bytes, p, m_in.data() + at);
    return Messages();
}

// The client's public value, once whole; answered by the key or code packet.
bool CMprSession::Control() {
    // Type and length are one byte each; with fewer than two there is nothing to judge yet.
    if (m_in.size() < 2)
        return true;
    const uint8_t type = m_in[0];
    const size_t length = m_in[1];
    if (type != CTRL_PUBLIC)
        return Fail("a control packet of type " + std::to_string(type) + " from the client");
    // The length counts its own two header bytes: 66 means a 64-byte value. Testing for less than
    // 2 first keeps the subtraction from wrapping.
    if (length < 2 || length - 2 > MPR_DH_BYTES)
        return Fail("a public value packet of " + std::to_string(length) + " bytes");
    if (m_in.size() < length)
        return true;

    CBigNum p(m_config.prime.size(), m_config.prime.data());
    CBigNum a(length - 2, m_in.data() + 2);
    CBigNum one(1);
    CBigNum pMinusOne;
    {
        // p - 1 by the bytes: p is odd, so clearing bit 0 is the subtraction.
        std::vector<uint8_t> pm = m_config.prime;
        pm[0] &= 0xFE;
        pMinusOne.SetBytes(pm.size(), pm.data());
    }
    // Leaves 2 to p - 2. The values 0 and 1 would fix the shared value whatever the secret, and p
    // - 1 could give only 1 or p - 1.
    if (a.Compare(one) <= 0 || a.Compare(pMinusOne) >= 0)
        return Fail("a public value out of range");
    m_in.erase(m_in.begin(), m_in.begin() + long(length));

    // The client gets no answer, yet the connection stays open: Receive ignores further bytes and
    // goes on returning true.
    if (m_config.keyMode == MPR_KEY_SILENT) {
        m_closed = true;
        m_in.clear();
        return true;
    }
    if (m_config.keyMode == MPR_KEY_CODE) {
        m_out.push_back(CTRL_CODE);
        // The packet's whole length: two header bytes and the four of the code.
        m_out.push_back(6);
        PutU32(&m_out, m_config.code);
        m_closed = true;
        m_in.clear();
        return true;
    }

    CBigNum secret(m_config.secret.size(), m_config.secret.data());
    CBigNum shared;
    // Raises the client's public value to the secret, modulo p. The client reaches the same number
    // from its own secret and the server's public value.
    shared.PowMod(a, secret, p);
    size_t sharedBytes;
    const uint8_t* sharedData = shared.GetBytes(&sharedBytes);
    // Takes the first 20 bytes of the shared value; should it yield fewer, the rest stay zero.
    uint8_t material[KEY_BYTES] = {};
    std::memcpy(material, sharedData, sharedBytes < KEY_BYTES ? sharedBytes : KEY_BYTES);

    uint8_t r[KEY_BYTES];
    if (getrandom(r, sizeof r, 0) != ssize_t(sizeof r))
        return Fail("no random bytes from the system");
    uint8_t key[KEY_BYTES];
    // The random bytes travel in the key packet, and the client combines them with its own copy of
    // the shared value: 0x5A ^ 0x0F gives 0x55 on both sides.
    for (size_t k = 0; k < KEY_BYTES; ++k)
        key[k] = uint8_t(material[k] ^ r[k]);
    CArray<uint8_t> mixed;
    CryptMakeKeyBytes(CRYPT_ALG_RC4, KEY_BYTES, key, &mixed);
    Rc4Init(&m_cryptIn, mixed.Count(), mixed.Ptr());
    // Both directions start from the same state and then advance separately, so the copy has to be
    // made before any byte is processed.
    m_cryptOut = m_cryptIn;

    m_out.push_back(CTRL_KEY);
    // Two header bytes plus the random ones: 22 for all 20, and 21 in the short mode, which sends
    // 19 of them.
    m_out.push_back(m_config.keyMode == MPR_KEY_SHORT ? 21 : 22);
    m_out.insert(m_out.end(), r, r + (m_config.keyMode == MPR_KEY_SHORT ? 19 : KEY_BYTES));
    m_keyed = true;
    // Whatever followed the public value is the client's stream already.
    Rc4Process(&m_cryptIn, m_in.size(), m_in.data(), m_in.data());
    // Messages sent before the key waited as plain bytes. They are encrypted in their order,
    // behind the key packet, which itself goes out unencrypted.
    for (const std::vector<uint8_t>& plain : m_waiting)
        Emit(plain);
    m_waiting.clear();
    return true;
}

bool CMprSession::Messages() {
    // Counts the bytes of finished messages; they are erased together after the loop and not one
    // message at a time.
    size_t used = 0;
    for (;;) {
        CByteReader r(m_in.data() + used, m_in.size() - used);
        const uint16_t header = r.U16();
        if (r.Error())
            break;
        const uint16_t id = header & uint16_t(~ID_FLAG);
        const MprMessageDef* def = FindDef(m_channel->fromClient, id);
        if (!def)
            return Fail("the unknown message " + std::to_string(id) + " from the client");
        MprMessage message;
        message.id = id;
        message.idFlag = header & ID_FLAG;
        std::string why;
        const Parse p = ParseFields(&r, def->fields, 0, &message.values, &why);
        if (p == PARSE_BAD)
            return Fail("message " + std::to_string(id) + " from the client has " + why);
        // used has not moved, so the started message stays in m_in whole and is parsed again from
        // its header.
        if (p == PARSE_SHORT)
            break;
        used += r.Offset();
        if (m_config.echo) {
            // Only ids the server may send are echoed. In the test channel message 7 has no entry
            // in that direction and is just recorded.
            if (FindDef(m_channel->toClient, id)) {
                MprMessage echo = message;
                echo.idFlag = false;
                Send(echo);
            }
        }
        ++m_counts[id];
        m_received.push_back(std::move(message));
        // Runs after the echo, so anything the callback sends follows it. The reference is to the
        // stored message and holds only while m_received is unchanged.
        if (m_config.onMessage)
            m_config.onMessage(this, m_received.back());
    }
    m_in.erase(m_in.begin(), m_in.begin() + long(used));
    // Only an unfinished message is left here, so more bytes than the largest message can have
    // mean that it will never be complete.
    if (m_in.size() > MPR_MESSAGE_MAX_BYTES)
        return Fail("a message from the client longer than any of the channel");
    return true;
}

// Needs the key. The order of calls is the order of the cipher stream, so a message must not be
// encrypted before it is its turn to go out.
void CMprSession::Emit(const std::vector<uint8_t>& plain) {
    const size_t at = m_out.size();
    m_out.resize(at + plain.size());
    Rc4Process(&m_cryptOut, plain.size(), plain.data(), m_out.data() + at);
}

// False means an unknown id or values that do not fit the table. Both are checked before the
// closed state, so a bad message is reported on a closed session too, while a good one is silently
// discarded there.
bool CMprSession::Send(const MprMessage& message) {
    const MprMessageDef* def = FindDef(m_channel->toClient, message.id);
    if (!def)
        return false;
    std::vector<uint8_t> plain;
    PutU16(&plain, uint16_t(message.id | (message.idFlag ? ID_FLAG : 0)));
    if (!EncodeFields(def->fields, 0, message.values, &plain))
        return false;
    if (m_closed)
        return true;
    if (!m_keyed)
        m_waiting.push_back(std::move(plain));
    else
        Emit(plain);
    return true;
}

// Bypasses the tables: the bytes are encrypted and sent as given, so a caller can also send what
// Send would refuse.
void CMprSession::SendRaw(const void* data, size_t bytes) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> plain(p, p + bytes);
    if (m_closed)
        return;
    if (!m_keyed)
        m_waiting.push_back(std::move(plain));
    else
        Emit(plain);
}

// Counts stay after TakeReceived has emptied the list, and an id not seen yet gives 0.
uint32_t CMprSession::ReceivedCount(uint16_t id) const {
    const auto found = m_counts.find(id);
    return found == m_counts.end() ? 0 : found->second;
}

std::vector<MprMessage> CMprSession::TakeReceived() {
    std::vector<MprMessage> out;
    out.swap(m_received);
    return out;
}

// Hands over the bytes and leaves the buffer empty, so nothing is sent twice.
std::vector<uint8_t> CMprSession::TakeOutput() {
    std::vector<uint8_t> out;
    out.swap(m_out);
    return out;
}

// ---- the server --------------------------------------------------------------

// What the sessions share with the tests; under the loop server's lock.
struct CMprServer::Impl {
    // Points at the lock inside the loop server and is not owned.
    CCritSection* lock = nullptr;
    std::deque<MprMessage> received;  // the newest MPR_RECEIVED_MAX
    MprStats stats;                   // without the loop server's counters
};

namespace {

// A message session over the loop server's connection.
class CMprLoopSession : public CLoopSession {
public:
    CMprLoopSession(CMprServer::Impl* shared, const MprConfig& config)
        : m_shared(shared), m_session(config) {}

    bool Receive(const uint8_t* data, size_t bytes, std::vector<uint8_t>* out) override {
        ASSERT(m_shared->lock->IsHeld());
        MprStats& stats = m_shared->stats;
        // On a refusal, messages decoded earlier in the same call stay in the session and enter
        // neither the queue nor the count.
        if (!m_session.Receive(data, bytes)) {
            ++stats.refused;
            stats.lastError = m_session.Error();
            // Makes Cut return true, so the loop server closes at once and discards answers still
            // waiting.
            m_cut = true;
            return false;
        }
        // The session stays keyed for good, so the flag keeps later reads from counting it again.
        if (m_session.Keyed() && !m_counted) {
            m_counted = true;
            ++stats.keyed;
        }
        // The session forgets what it handed over: only the bounded queue
        // keeps messages for the tests.
        std::vector<MprMessage> fresh = m_session.TakeReceived();
        stats.messages += fresh.size();
        for (MprMessage& message : fresh) {
            // When the queue is full the oldest message makes room; stats.messages still includes
            // it.
            if (m_shared->received.size() == MPR_RECEIVED_MAX)
                m_shared->received.pop_front();
            m_shared->received.push_back(std::move(message));
        }
        *out = m_session.TakeOutput();
        // A dropped session also ends the connection, but m_cut stays false, so the output taken
        // above is written first.
        return !m_session.Dropped();
    }
    bool Cut() const override { return m_cut; }

    CMprSession& Session() { return m_session; }

private:
    CMprServer::Impl* m_shared;
    CMprSession m_session;
    bool m_counted = false;  // keyed, in the statistics
    bool m_cut = false;      // the client broke the protocol
};

}  // namespace

CMprServer::CMprServer() : m_impl(new Impl) {
    // Set before any start, because each session asserts that this lock is held.
    m_impl->lock = &m_server.Lock();
    m_server.SetLogName("Mpr");
}

CMprServer::~CMprServer() {
    // Joins the polling thread first, as live sessions hold a pointer to the Impl deleted next.
    Stop();
    delete m_impl;
}

bool CMprServer::Start(const MprConfig& config, const std::string& address, uint16_t port) {
    Impl* shared = m_impl;
    // The configuration is captured by value: the factory runs for each later connection, when the
    // caller's object may be gone.
    return m_server.Start(
        [shared, config] { return std::make_unique<CMprLoopSession>(shared, config); }, address,
        port);
}

void CMprServer::Stop() {
    m_server.Stop();
}

void CMprServer::Send(const MprMessage& message) {
    m_server.SendEach([&](CLoopSession* session, std::vector<uint8_t>* out) {
        // The cast holds because Start's factory makes no other kind of session.
        CMprSession& s = static_cast<CMprLoopSession*>(session)->Session();
        // A session without its key keeps the message waiting, so the output taken next may be
        // empty; Control releases it later.
        s.Send(message);
        *out = s.TakeOutput();
    });
}

void CMprServer::SendRaw(const void* data, size_t bytes) {
    m_server.SendEach([&](CLoopSession* session, std::vector<uint8_t>* out) {
        CMprSession& s = static_cast<CMprLoopSession*>(session)->Session();
        s.SendRaw(data, bytes);
        *out = s.TakeOutput();
    });
}

void CMprServer::DropAll() {
    m_server.DropAll();
}

std::vector<MprMessage> CMprServer::TakeReceived() {
    CLockGuard guard(*m_impl->lock);
    // Moves the messages out, leaving emptied ones in the queue, which is why it is cleared before
    // the lock is released.
    std::vector<MprMessage> out(std::make_move_iterator(m_impl->received.begin()),
                                std::make_move_iterator(m_impl->received.end()));
    m_impl->received.clear();
    return out;
}

MprStats CMprServer::Stats() {
    CLockGuard guard(*m_impl->lock);
    MprStats stats = m_impl->stats;
    // Counters takes the same lock that is already held here, so it must be one that its holder
    // can take again.
    const LoopCounters counters = m_server.Counters();
    stats.connections = counters.connections;
    stats.bytesIn = counters.bytesIn;
    stats.bytesOut = counters.bytesOut;
    return stats;
}

void CMprServer::SetWriteChunk(size_t bytes) {
    m_server.SetWriteChunk(bytes);
}
