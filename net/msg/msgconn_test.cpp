/*
 * Tests the receive and send paths of a message connection by running its byte streams against a
 * separate implementation of the protocol. Most cases join a connection to a CMprSession in
 * memory: the Wire collects what the client writes, the session turns it into messages and echoes,
 * and the Inbox keeps the callback codes and records that come back. The session must see the
 * client's public value before it can produce a key packet, and from then on both RC4 streams
 * advance byte by byte, so no byte may be fed twice or left out. Random definitions, declared once
 * for both sides, widen the same check, and the last cases repeat it over a loopback socket whose
 * events arrive on another thread.
 */
#include "net/msg/msgconn.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/crypt/crypt.h"
#include "base/os/win32/exe/sockaddr.h"
#include "base/os/win32/exe/socket.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "net/msg/msgqueue.h"
#include "net/msg/msgtest.h"
#include "testing/testing.h"
#include "tools/msgpeer/msgpeer.h"

using msgtest::Inbox;
using msgtest::Record;

namespace {

constexpr uint32_t PROTOCOL = 0x4D10;
// A fixed seed gives the connections made here the same secret exponent, so with equal parameters
// they also reach the same key. AnyCutOfTheStreamDecodesTheSame depends on this: it records one
// encrypted stream and replays it to many connections.
constexpr uint8_t SEED[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// A small group (p = 2^32 - 5) so that tests making thousands of
// connections stay fast; the exchange is the same code at any size.
constexpr uint32_t SMALL_PRIME = 0xFFFFFFFB;
// SmallPeer holds this exponent as the bytes 67 45 23 01, low byte first. If one of the two
// changes, the other and SMALL_PUBLIC must follow, or client and peer compute different shared
// values and the streams decode to noise.
constexpr uint32_t SMALL_SECRET = 0x1234567;
constexpr uint32_t SMALL_PUBLIC = 0x09F4C5CA;  // Python: pow(5, 0x1234567, 0xFFFFFFFB)

// The record is 136 bytes: version at 0, generator at 4, prime at 8 and server public value at 72,
// the last two with 64 bytes each. The numbers are little-endian, so a 32-bit value in the first
// four bytes of a zeroed 64-byte field is that same value.
std::vector<uint8_t> Params(uint32_t generator, uint32_t prime, uint32_t serverPublic) {
    std::vector<uint8_t> rec(MSGCONN_DH_PARAM_BYTES, 0);
    ByteStoreLe32(rec.data(), 1);
    ByteStoreLe32(rec.data() + 4, generator);
    ByteStoreLe32(rec.data() + 8, prime);
    ByteStoreLe32(rec.data() + 72, serverPublic);
    return rec;
}

// The peer's side of the group that Params(5, SMALL_PRIME, SMALL_PUBLIC) describes to the client.
// The prime is given low byte first, so 0xFFFFFFFB starts with 0xFB.
MprConfig SmallPeer() {
    MprConfig config;
    config.generator = 5;
    config.prime = {0xFB, 0xFF, 0xFF, 0xFF};
    config.secret = {0x67, 0x45, 0x23, 0x01};
    return config;
}

// Stands in for the socket: the connection is given its address as the write user, so it must stay
// in place while the connection can still write.
struct Wire {
    std::vector<uint8_t> out;
    // Keeps the boundaries that out loses by joining the writes. Clearing out leaves this list
    // alone, so a test that counts writes clears it separately.
    std::vector<size_t> writes;  // size of each write
    static void Write(void* user, const void* data, uint32_t bytes) {
        Wire* w = static_cast<Wire*>(user);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        w->out.insert(w->out.end(), p, p + bytes);
        w->writes.push_back(bytes);
    }
    std::vector<uint8_t> Take() {
        std::vector<uint8_t> t;
        t.swap(out);
        return t;
    }
};

int Receive(MsgConn* conn, const std::vector<uint8_t>& bytes, Inbox* inbox) {
    return MsgConnReceive(conn, bytes.data(), uint32_t(bytes.size()), inbox);
}

// W, B and S each fill one member and leave the others at their defaults. SameValues compares them
// all, so a value from the peer matches only if its unused members hold the defaults too.
MprValue W(uint32_t word) {
    MprValue v;
    v.word = word;
    return v;
}
MprValue B(std::vector<uint8_t> bytes) {
    MprValue v;
    v.bytes = std::move(bytes);
    return v;
}
MprValue S(std::u16string text) {
    MprValue v;
    v.text = std::move(text);
    return v;
}

// Copies the bit pattern instead of converting the number: 1.5f gives 0x3FC00000, where a cast
// would give 1. Records, argument words and the peer's values carry floats in this form, so
// comparisons are exact to the bit.
uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// The peer's values hold vectors as raw bytes, four per component and low byte first, so a
// two-component vector is 8 bytes and a three-component one 12.
std::vector<uint8_t> FloatBytes(std::initializer_list<float> values) {
    std::vector<uint8_t> out;
    for (float f : values) {
        uint8_t b[4];
        ByteStoreLe32(b, FloatBits(f));
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

// The all-kinds record and the values the peer must read from it.
Record AllKindsRecord(uint32_t items) {
    // The layout other tests index into: the id is at 0, the first count at 53, its 64-byte room
    // at 57, the string at 121 and the item count at 204. With four items of 20 bytes from 208 on,
    // the record is 288 bytes. A field added or resized here moves these offsets.
    Record r(2);
    r.Word(0xDEADBEEF).Float(1.5f).Float(-2.0f).Float(3.25f).Float(4.0f).Float(5.0f).Float(6.0f);
    r.Word(0xAB).Word(0xBEEF).Word(0xC0FFEE).Word(0x89ABCDEF);
    r.Bytes({1, 2, 3, 4, 5}, 5);
    r.Word(3).Bytes({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}, 64);
    r.String(u"thirty-one units, the most....!", 32);
    r.Word(0x7FFF).Bytes({0xA, 0xB, 0xC}, 3);
    r.Word(2).Bytes({0xEE, 0xFF}, 8);
    r.Word(items);
    // Room for four items is written whatever the count, so the record keeps its 288 bytes. An
    // item is a word and a string of 8 units, 4 + 16 = 20 bytes, and the unused ones are filled to
    // the same size.
    for (uint32_t i = 0; i < 4; ++i) {
        if (i < items)
            r.Word(100 + i).String(u"item" + std::u16string(1, char16_t(u'0' + i)), 8);
        else
            r.Bytes({}, 20);
    }
    return r;
}

// The same message as AllKindsRecord(2) in the peer's terms, so the two must change together. The
// flag stands for bit 15 of the id and is not part of the values.
MprMessage AllKindsValues(bool flag) {
    MprMessage m;
    m.id = 2;
    m.idFlag = flag;
    // The item count is given twice, as the word of the struct value and as the length of its item
    // list; the two must agree for the message to be well formed.
    MprValue items = W(2);
    items.items = {{W(100), S(u"item0")}, {W(101), S(u"item1")}};
    m.values = {W(0xDEADBEEF), W(FloatBits(1.5f)), B(FloatBytes({-2.0f, 3.25f})),
                B(FloatBytes({4.0f, 5.0f, 6.0f})), W(0xAB), W(0xBEEF), W(0xC0FFEE),
                W(0x89ABCDEF), B({1, 2, 3, 4, 5}), W(3),
                B({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}),
                S(u"thirty-one units, the most....!"), W(0x7FFF), B({0xA, 0xB, 0xC}), W(2),
                B({0xEE, 0xFF}), items};
    return m;
}

// Compares two value lists in depth, items included. Ids and id flags lie outside the values, so
// tests that care about them compare them on their own.
bool SameValues(const std::vector<MprValue>& a, const std::vector<MprValue>& b) {
    if (a.size() != b.size())
        return false;
    // The list lengths were compared above and the item counts are compared before the inner loop,
    // so neither index can run past the shorter side.
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].word != b[i].word || a[i].bytes != b[i].bytes || a[i].text != b[i].text ||
            a[i].items.size() != b[i].items.size())
            return false;
        for (size_t k = 0; k < a[i].items.size(); ++k) {
            if (!SameValues(a[i].items[k], b[i].items[k]))
                return false;
        }
    }
    return true;
}

class MsgConnTest : public ::testing::Test {
protected:
    MsgConnTest() { msgtest::RegisterChannel(PROTOCOL); }
    // The locals of the test body, the Wire among them, are already gone when this runs. That
    // works because MsgConnDestroy drops unsent bytes instead of writing them.
    ~MsgConnTest() override {
        for (MsgConn* conn : m_conns)
            MsgConnDestroy(conn, 0, 0);
        MsgChannelUnregister(PROTOCOL, 0);
    }

    // Creating the connection already writes its public value, so wire->out holds the clear
    // control packet on return. The fixture destroys the connection at the end of the test unless
    // Drop did so earlier.
    MsgConn* Connect(Wire* wire, const std::vector<uint8_t>& params,
                     uint32_t protocol = PROTOCOL) {
        MsgConn* conn = MsgConnCreateOnWriter(Wire::Write, wire, protocol, msgtest::Callback,
                                              uint32_t(params.size()), params.data(),
                                              sizeof SEED, SEED);
        m_conns.push_back(conn);
        return conn;
    }
    // For tests that open connections in a loop with a Wire local to the loop. The entry is erased
    // as well, or the fixture's destructor would destroy the same connection a second time.
    void Drop(MsgConn* conn) {
        MsgConnDestroy(conn, 0, 0);
        m_conns.erase(std::find(m_conns.begin(), m_conns.end(), conn));
    }
    // A connection keyed with a session of the small group.
    MsgConn* Keyed(Wire* wire, CMprSession* session, Inbox* inbox, uint32_t protocol = PROTOCOL) {
        // Runs the whole exchange: the client's public value goes to the session, whose answer is
        // the key packet, which goes back to the client. The inbox therefore already holds code 0
        // on return. EXPECT is used because the fatal ASSERT forms need a function that returns
        // void.
        MsgConn* conn = Connect(wire, Params(5, SMALL_PRIME, SMALL_PUBLIC), protocol);
        EXPECT_TRUE(session->Receive(wire->out.data(), wire->out.size()));
        // The session has read the public value. Left in place, it would be fed again by the first
        // Flush and taken for ciphertext.
        wire->out.clear();
        EXPECT_EQ(Receive(conn, session->TakeOutput(), inbox), 1);
        EXPECT_EQ(MsgConnGetMode(conn), MSGCONN_MODE_ENCRYPTED);
        return conn;
    }
    // Passes on everything written since the last call, including blocks the connection wrote by
    // itself when its buffer filled. Clearing the wire afterwards keeps the session's RC4 stream
    // in step, since a byte given twice would shift all that follows.
    void Flush(MsgConn* conn, CMprSession* session, Wire* wire) {
        MsgConnFlushIfPending(conn);
        EXPECT_TRUE(session->Receive(wire->out.data(), wire->out.size())) << session->Error();
        wire->out.clear();
    }

    std::vector<MsgConn*> m_conns;
};

}  // namespace

// The same message crosses three ways: as a record from the client, as the peer's echo, and as
// argument words. One set of expected values serves both directions of sending.
TEST_F(MsgConnTest, EveryFieldKindCrossesBothWays) {
    Wire wire;
    CMprSession session(SmallPeer());
    Inbox inbox;
    MsgConn* conn = Keyed(&wire, &session, &inbox);
    EXPECT_EQ(inbox.codes, std::vector<uint32_t>{0});

    const Record sent = AllKindsRecord(2);
    MsgConnSend(conn, sent.Size(), sent.Data());
    Flush(conn, &session, &wire);
    ASSERT_EQ(session.Received().size(), 1u);
    const MprMessage expect = AllKindsValues(true);
    EXPECT_TRUE(session.Received()[0].idFlag);
    EXPECT_TRUE(SameValues(session.Received()[0].values, expect.values));

    // The peer echoes it; the first record of a fresh connection holds
    // exactly the sender's record up to the items received.
    ASSERT_EQ(Receive(conn, session.TakeOutput(), &inbox), 1);
    ASSERT_EQ(inbox.records.size(), 1u);
    // Of the 288 bytes sent, the two unused items take 40, which leaves 248 to compare. Past that
    // point the received record owes the sender nothing.
    const size_t receivedBytes = sent.Size() - 2 * 20;  // two of four items
    EXPECT_TRUE(std::equal(sent.b.begin(), sent.b.begin() + long(receivedBytes),
                           inbox.records[0].begin()));

    // The same message from argument words.
    const char16_t* text = u"thirty-one units, the most....!";
    const uint8_t bytes5[] = {1, 2, 3, 4, 5}, var[] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21},
                  alt[] = {0xA, 0xB, 0xC}, varAlt[] = {0xEE, 0xFF};
    // Counts come before the data they measure: 3 before var means 3 units of 4 bytes, the 12
    // bytes of that array, while 2 before varAlt means 2 single bytes. The item count 2 is
    // followed by two words for each item.
    const uintptr_t words[] = {
        2, 0xDEADBEEF, FloatBits(1.5f), FloatBits(-2.0f), FloatBits(3.25f), FloatBits(4.0f),
        FloatBits(5.0f), FloatBits(6.0f), 0xAB, 0xBEEF, 0xC0FFEE, 0x89ABCDEF,
        uintptr_t(bytes5), 3, uintptr_t(var), uintptr_t(text), 0x7FFF, uintptr_t(alt), 2,
        uintptr_t(varAlt), 2, 100, uintptr_t(u"item0"), 101, uintptr_t(u"item1")};
    // The flag shares the argument with the count of 25 words, which leaves bit 31 free. It
    // affects this one message, as the idFlag check below shows.
    MsgConnSendArgs(conn, words, uint32_t(std::size(words)) | MSGCONN_SEND_ID_PLAIN);
    Flush(conn, &session, &wire);
    ASSERT_EQ(session.Received().size(), 2u);
    EXPECT_FALSE(session.Received()[1].idFlag);
    EXPECT_TRUE(SameValues(session.Received()[1].values, expect.values));
}

// The server's stream of a short conversation, cut at every point into two
// blocks and at many pairs of points into three: every cut gives the same
// records as the stream in one block (which also covers a key packet and
// messages in one read).
TEST_F(MsgConnTest, AnyCutOfTheStreamDecodesTheSame) {
    Wire wire;
    // This connection exists only to give the session a public value. Later connections use the
    // same seed and parameters and so send the same value, which makes the stream recorded from
    // this session valid for them.
    MsgConn* first = Connect(&wire, Params(5, SMALL_PRIME, SMALL_PUBLIC));
    CMprSession session(SmallPeer());
    ASSERT_TRUE(session.Receive(wire.out.data(), wire.out.size()));
    MprMessage ping;
    ping.id = 1;
    ping.values = {W(77)};
    MprMessage items;
    items.id = 5;
    // A count of 0 with no items: the message then ends at its count byte, and the next id must be
    // read from the byte right after it.
    MprValue none = W(0);
    items.values = {W(9), none};
    MprMessage chat;
    chat.id = 3;
    chat.values = {W(4), S(u"hello over the wire")};
    MprMessage notice;
    notice.id = 6;
    notice.values = {S(u"")};
    for (const MprMessage* m : {&ping, &items, &chat, &notice})
        ASSERT_TRUE(session.Send(*m));
    ASSERT_TRUE(session.Send(AllKindsValues(false)));
    // The output begins with the 22-byte key packet, followed at once by the encrypted messages,
    // so the early cuts below fall inside the control packet.
    const std::vector<uint8_t> stream = session.TakeOutput();
    Drop(first);

    // Feeds the recorded stream to a fresh connection, split at the given offsets. They must be
    // ascending and below the stream's length; the end is added as the last cut, so an empty list
    // means one block.
    auto run = [&](std::vector<size_t> cuts, Inbox* inbox) {
        Wire w;
        MsgConn* conn = Connect(&w, Params(5, SMALL_PRIME, SMALL_PUBLIC));
        size_t at = 0;
        cuts.push_back(stream.size());
        for (size_t cut : cuts) {
            std::vector<uint8_t> block(stream.begin() + long(at), stream.begin() + long(cut));
            EXPECT_EQ(Receive(conn, block, inbox), 1);
            at = cut;
        }
        Drop(conn);
    };
    Inbox whole;
    run({}, &whole);
    ASSERT_EQ(whole.records.size(), 5u);
    // A record starts with its id as a 4-byte word, so the first field is at 4 and the second,
    // after a 4-byte word, at 8.
    EXPECT_EQ(ByteLoadLe32(whole.records[0].data() + 4), 77u);
    EXPECT_EQ(ByteLoadLe32(whole.records[1].data() + 8), 0u);  // no items
    EXPECT_EQ(msgtest::StringAt(whole.records[2], 8, 128), u"hello over the wire");

    // The comparison covers whole records, so a cut that left stale bytes in the unused room would
    // fail here as surely as a wrong field.
    for (size_t i = 1; i < stream.size(); ++i) {
        Inbox inbox;
        run({i}, &inbox);
        ASSERT_EQ(inbox.records, whole.records) << "cut at " << i;
    }
    // The first cut moves in steps of 23 to keep the number of pairs down, while the second visits
    // each later offset. The middle block thus ranges from a single byte to the rest of the stream
    // but one.
    for (size_t i = 1; i < stream.size(); i += 23) {
        for (size_t j = i + 1; j < stream.size(); ++j) {
            Inbox inbox;
            run({i, j}, &inbox);
            ASSERT_EQ(inbox.records, whole.records) << "cuts at " << i << ", " << j;
        }
    }
}

TEST_F(MsgConnTest, StringBoundsAndEmptyStructs) {
    Wire wire;
    CMprSession session(SmallPeer());
    Inbox inbox;
    MsgConn* conn = Keyed(&wire, &session, &inbox);

    // A string of count 32 with 31 units is taken and terminated, and the
    // next field starts 64 bytes after the string.
    MprMessage all = AllKindsValues(false);
    ASSERT_TRUE(session.Send(all));
    // An item list of 0: the message ends after its count byte, and the
    // next message follows at once.
    MprMessage items;
    items.id = 5;
    items.values = {W(9), W(0)};
    ASSERT_TRUE(session.Send(items));
    MprMessage ping;
    ping.id = 1;
    ping.values = {W(5)};
    ASSERT_TRUE(session.Send(ping));
    ASSERT_EQ(Receive(conn, session.TakeOutput(), &inbox), 1);
    ASSERT_EQ(inbox.records.size(), 3u);
    const std::vector<uint8_t>& rec = inbox.records[0];
    // The record offsets of the fields before the string: id, word, float, two vectors, four
    // integers of 4 bytes each, 5 bytes, the count and its 64 bytes of room, 121 in all.
    const size_t stringAt = 4 + 4 + 4 + 8 + 12 + 16 + 5 + 4 + 64;
    EXPECT_EQ(msgtest::StringAt(rec, stringAt, 32), u"thirty-one units, the most....!");
    // With 31 units received, the terminator is unit 31, at bytes 62 and 63 of the string's room.
    EXPECT_EQ(ByteLoadLe16(rec.data() + stringAt + 62), 0u);
    EXPECT_EQ(ByteLoadLe32(rec.data() + stringAt + 64), 0x7FFFu);
    EXPECT_EQ(ByteLoadLe32(inbox.records[1].data() + 8), 0u);
    EXPECT_EQ(ByteLoadLe32(inbox.records[2].data() + 4), 5u);
}

// A record's string ends at its first zero unit, wherever that falls among
// the units read four at a time; units with low or top bits set next to
// it (0x0001, 0x0100, 0x8000, 0xFFFF) are not taken for the end.
TEST_F(MsgConnTest, RecordStringsEndAtTheirFirstZeroUnit) {
    Wire wire;
    CMprSession session(SmallPeer());
    Inbox inbox;
    MsgConn* conn = Keyed(&wire, &session, &inbox);
    // None of these is zero, so the terminator added below is the first zero unit. Several have
    // one zero byte, which a search by bytes would mistake for the end.
    const char16_t units[] = {0x0001, 0x0100, 0x8000, 0xFFFF, 0x0041, 0x00FF, 0x7FFF};
    std::vector<std::u16string> texts;
    // Lengths 0 to 39 place the end at each position within a group of four, and starting the
    // pattern at the length varies the units next to it.
    for (size_t length = 0; length < 40; ++length) {
        std::u16string text;
        for (size_t i = 0; i < length; ++i)
            text += units[(i + length) % std::size(units)];
        texts.push_back(text);
        // Units after the terminator are not part of the string.
        const Record chat = Record(3).Word(uint32_t(length)).String(text + u'\0' + u"tail", 128);
        MsgConnSend(conn, chat.Size(), chat.Data());
    }
    // The forty messages take 8 bytes each plus two per unit, 320 + 1560 = 1880 in total. The
    // first 1460 were written when the buffer filled and wait in the wire, and this call adds the
    // remaining 420.
    Flush(conn, &session, &wire);
    ASSERT_EQ(session.Received().size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(session.Received()[i].values[1].text, texts[i]) << i;
}

// A handler that reads a string past its terminator (or an array past its
// count) sees zeros, not what an earlier, longer message left there: the
// same message before it, or other messages whose fields lie where its room
// is (a full item list, then a short message that reaches less far), the
// stream whole or cut into single bytes.
TEST_F(MsgConnTest, UnreceivedRoomIsZero) {
    auto chat = [](std::u16string text) {
        MprMessage m;
        m.id = 3;
        m.values = {W(1), S(std::move(text))};
        return m;
    };
    // Sixteen items of 12 bytes, filled with non-zero bytes, cover record bytes 12 to 203. That
    // lies within a chat message's string room, bytes 8 to 263, so anything left behind would show
    // there.
    MprMessage items;
    items.id = 5;
    items.values = {W(77), W(16)};
    for (uint32_t i = 0; i < 16; ++i)
        items.values[1].items.push_back({W(0xFFFFFFFF), W(0xFFFF), B({9, 9, 9, 9})});
    // A record of 24 bytes. Coming between the full item list and the last chat message, it checks
    // that the room still gets cleared although the latest message touched only its start.
    MprMessage move;
    move.id = 4;
    move.values = {W(1), B(std::vector<uint8_t>(8, 0xEE)), W(2), W(3)};
    for (const bool cut : {false, true}) {
        Wire wire;
        CMprSession session(SmallPeer());
        Inbox inbox;
        MsgConn* conn = Keyed(&wire, &session, &inbox);
        for (const MprMessage& m :
             {chat(std::u16string(100, u'x')), chat(u"ab"), items, move, chat(u"cd")})
            ASSERT_TRUE(session.Send(m));
        const std::vector<uint8_t> stream = session.TakeOutput();
        if (cut) {
            // One byte per call stops the decoder inside ids, counts, lengths and single string
            // units. Each call must still return 1, because an incomplete message is not an error.
            for (uint8_t byte : stream)
                ASSERT_EQ(MsgConnReceive(conn, &byte, 1, &inbox), 1);
        } else {
            ASSERT_EQ(Receive(conn, stream, &inbox), 1);
        }
        ASSERT_EQ(inbox.records.size(), 5u);
        // Record 1 follows a string of 100 units, record 4 the item list and the short message;
        // these are the two that could show older bytes.
        for (size_t i : {size_t(1), size_t(4)}) {
            const std::vector<uint8_t>& rec = inbox.records[i];
            ASSERT_EQ(rec.size(), 4u + 4 + 256);
            EXPECT_EQ(msgtest::StringAt(rec, 8, 128), i == 1 ? u"ab" : u"cd") << cut;
            // The string's two units fill bytes 8 to 11 of the record, and the other 252 bytes of
            // its 256-byte room must be zero, the terminator among them.
            EXPECT_EQ(std::count(rec.begin() + 8 + 4, rec.end(), 0), 256 - 4) << cut << i;
        }
        Drop(conn);
    }
}

// Broken input from the server: each case breaks the connection for good,
// with a log line and without touching the handler of the bad message.
TEST_F(MsgConnTest, BrokenInputEndsDecodingForGood) {
    std::vector<uint8_t> allPrefix = {2, 0};  // the all-kinds fields before its first count
    // Wire sizes, not record sizes: the four integers take 1, 2, 3 and 4 bytes here but 4 each in
    // a record. The next bytes appended are therefore read as the first count.
    allPrefix.resize(2 + 4 + 4 + 8 + 12 + 1 + 2 + 3 + 4 + 5, 0);
    auto with = [](std::vector<uint8_t> head, std::initializer_list<uint8_t> tail) {
        head.insert(head.end(), tail);
        return head;
    };
    // The plain bytes stop right after the bad value, so the refusal must come from the id or
    // count itself. For example, {17, 0} claims 17 units where the field has 16, and {0, 0, 32, 0}
    // gives an empty array and then a string length that leaves no room for the terminator.
    struct Case {
        const char* name;
        std::vector<uint8_t> plain;
        bool refuse = false;
    } cases[] = {
        {"unknown id", {99, 0, 1, 2, 3, 4}},
        {"id known only for sending", {7, 0}},
        {"string as long as its count", {6, 0, 64, 0}},
        {"string of count 32 with 32 units", with(allPrefix, {0, 0, 32, 0})},
        {"count beyond its field", with(allPrefix, {17, 0})},
        {"items beyond their field", {5, 0, 9, 0, 0, 0, 17}},
        {"handler refuses", {1, 0, 1, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wire wire;
        CMprSession session(SmallPeer());
        Inbox inbox;
        MsgConn* conn = Keyed(&wire, &session, &inbox);
        inbox.refuse = c.refuse;
        // Sends the bytes as they stand, encrypted in the session's stream, since a message built
        // from values could not express these faults.
        session.SendRaw(c.plain.data(), c.plain.size());
        EXPECT_EQ(Receive(conn, session.TakeOutput(), &inbox), 0);
        // The refusing handler has seen its message and the inbox kept it, so that case has one
        // record; the others must fail before a handler is called.
        EXPECT_EQ(inbox.records.size(), c.refuse ? 1u : 0u);
        // Without this reset the next 0 could come from the handler. With it, a 0 for the
        // well-formed ping can only mean that the connection stays broken.
        inbox.refuse = 0;
        MprMessage ping;
        ping.id = 1;
        ping.values = {W(1)};
        session.Send(ping);
        EXPECT_EQ(Receive(conn, session.TakeOutput(), &inbox), 0);
        EXPECT_EQ(inbox.records.size(), c.refuse ? 1u : 0u);
        Drop(conn);
    }
}

TEST_F(MsgConnTest, ControlPackets) {
    // The length byte counts the two header bytes, so 22 announces a payload of 20. Its content is
    // free here, because no message follows that would need the right key.
    std::vector<uint8_t> key = {1, 22};
    key.resize(22, 0x5A);
    // Blocks before the last must return 1, since a control packet still being gathered is not an
    // error, and result applies to the last one. In the code packet, D2 04 00 00 read low byte
    // first is 0x04D2, or 1234.
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> blocks;
        int result;                   // of the last block
        std::vector<uint32_t> codes;  // the callback saw
        int callbackResult = 1;
    } cases[] = {
        {"key packet", {key}, 1, {0}},
        {"key packet in three pieces",
         {{1}, std::vector<uint8_t>(key.begin() + 1, key.begin() + 9),
          std::vector<uint8_t>(key.begin() + 9, key.end())},
         1, {0}},
        {"key packet refused by the owner", {key}, 0, {0}, 0},
        {"code packet", {{2, 6, 0xD2, 0x04, 0, 0}}, 0, {1234}},
        {"long code packet", {{2, 8, 7, 0, 0, 0, 9, 9}}, 0, {7}},
        {"short code packet", {{2, 5, 1, 2, 3}}, 0, {}},
        {"short key packet", {{1, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, 0, {}},
        {"public value from the server", {{0, 4, 1, 1}}, 0, {}},
        {"unknown type", {{3, 2}}, 0, {}},
        {"length 0", {{1, 0}}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wire wire;
        Inbox inbox;
        // Must be set before the packet is fed, because the key packet calls the owner at once and
        // its answer decides whether the input goes on.
        inbox.callbackResult = c.callbackResult;
        MsgConn* conn = Connect(&wire, Params(5, SMALL_PRIME, SMALL_PUBLIC));
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            const int result = Receive(conn, c.blocks[i], &inbox);
            EXPECT_EQ(result, i + 1 == c.blocks.size() ? c.result : 1) << "block " << i;
        }
        EXPECT_EQ(inbox.codes, c.codes);
        if (!c.result) {
            // A packet that would be accepted on a fresh connection must now be refused, which
            // shows that the failure lasts.
            EXPECT_EQ(Receive(conn, key, &inbox), 0);  // and for good
        }
        Drop(conn);
    }
}

TEST_F(MsgConnTest, SendsBeforeTheKeyAreDroppedAndLeaveTheIdFlag) {
    Wire wire;
    MsgConn* conn = Connect(&wire, Params(5, SMALL_PRIME, SMALL_PUBLIC));
    CMprSession session(SmallPeer());
    // The session's key packet is ready from here on but is held back until later, which keeps the
    // connection in plain mode for the sends below.
    ASSERT_TRUE(session.Receive(wire.out.data(), wire.out.size()));
    EXPECT_EQ(wire.out.size(), 2u + 4u);  // {0, 6, the 32-bit public value}
    wire.out.clear();

    const Record ping = Record(1).Word(42);
    // The plain flag is given on a message that will be dropped. If it were remembered, the first
    // message after the key would lose bit 15, which the first idFlag check below would catch.
    MsgConnSend(conn, ping.Size() | MSGCONN_SEND_ID_PLAIN, ping.Data());
    EXPECT_EQ(MsgConnGetPendingBytes(conn), 0u);
    EXPECT_ASSERT(MsgConnFlush(conn), "mc->mode == MSGCONN_MODE_ENCRYPTED");

    Inbox inbox;
    ASSERT_EQ(Receive(conn, session.TakeOutput(), &inbox), 1);
    MsgConnSend(conn, ping.Size(), ping.Data());
    // Sent between two ordinary messages to show that the flag covers a single message and does
    // not carry over to the next.
    MsgConnSend(conn, ping.Size() | MSGCONN_SEND_ID_PLAIN, ping.Data());
    MsgConnSend(conn, ping.Size(), ping.Data());
    Flush(conn, &session, &wire);
    ASSERT_EQ(session.Received().size(), 3u);
    EXPECT_TRUE(session.Received()[0].idFlag);
    EXPECT_FALSE(session.Received()[1].idFlag);
    EXPECT_TRUE(session.Received()[2].idFlag);
}

TEST_F(MsgConnTest, SendBufferFlushesWhenFull) {
    Wire wire;
    CMprSession session(SmallPeer());
    Inbox inbox;
    MsgConn* conn = Keyed(&wire, &session, &inbox);
    // Removes the entry for the public value, which Keyed leaves here because it clears only the
    // bytes.
    wire.writes.clear();

    // Chat messages of 2 + 4 + 2 + 200 bytes: the eighth fills the buffer.
    const Record chat = Record(3).Word(1).String(std::u16string(100, u'x'), 128);
    for (int i = 0; i < 7; ++i)
        MsgConnSend(conn, chat.Size(), chat.Data());
    EXPECT_TRUE(wire.out.empty());
    // Seven messages take 1456 of the 1460 bytes, so nothing has been written yet.
    EXPECT_EQ(MsgConnGetPendingBytes(conn), 7u * 208u);
    MsgConnSend(conn, chat.Size(), chat.Data());
    EXPECT_EQ(wire.writes, std::vector<size_t>{MSGCONN_SEND_BUFFER_BYTES});
    // The eighth message makes 1664 bytes: 1460 go out as one full block and 204 stay. Its first 4
    // bytes leave with the earlier messages, so a write may end in the middle of a message.
    EXPECT_EQ(MsgConnGetPendingBytes(conn), 8u * 208u - MSGCONN_SEND_BUFFER_BYTES);
    Flush(conn, &session, &wire);
    EXPECT_EQ(session.Received().size(), 8u);
}

TEST_F(MsgConnTest, EmptyItemListsEndTheMessageAtTheirCount) {
    Wire wire;
    CMprSession session(SmallPeer());
    Inbox inbox;
    MsgConn* conn = Keyed(&wire, &session, &inbox);
    // With no items the sender's record may stop at the count or keep its
    // room for all sixteen: the message is the same either way.
    const Record bare = Record(5).Word(3).Word(0);
    Record reserved = Record(5).Word(3).Word(0);
    // Twelve bytes an item, a word, a word and 4 bytes, for all sixteen items. This record has 204
    // bytes against the 12 of the bare one.
    reserved.Bytes({}, 16 * 12);
    MsgConnSend(conn, bare.Size(), bare.Data());
    MsgConnSend(conn, reserved.Size(), reserved.Data());
    Flush(conn, &session, &wire);
    ASSERT_EQ(session.Received().size(), 2u);
    for (const MprMessage& m : session.Received()) {
        ASSERT_EQ(m.values.size(), 2u);
        EXPECT_EQ(m.values[0].word, 3u);
        EXPECT_TRUE(m.values[1].items.empty());
    }
}

TEST_F(MsgConnTest, SendersThatBreakTheirDefinitionAssert) {
    Wire wire;
    CMprSession session(SmallPeer());
    Inbox inbox;
    MsgConn* conn = Keyed(&wire, &session, &inbox);

    // 128 units fill the field and leave no place for the terminator; 127 would be the longest
    // that fits.
    const Record full = Record(3).Word(1).String(std::u16string(128, u'x'), 128);
    EXPECT_ASSERT(MsgConnSend(conn, full.Size(), full.Data()), "strLen < MSG_FIELD_COUNT_GET(*cmd)");
    // The record is one word longer than its definition, as if a field had been added on the
    // sending side alone. The next record stops before its string, the opposite mistake.
    Record longer = Record(3).Word(1).String(u"x", 128);
    longer.Word(0);
    EXPECT_ASSERT(MsgConnSend(conn, longer.Size(), longer.Data()), "MsgDefErr: 3");
    const Record shorter = Record(3).Word(1);
    EXPECT_ASSERT(MsgConnSend(conn, shorter.Size(), shorter.Data()), "MsgDefErr: 3");
    // A message of fixed fields only, one copy, checks its size the same.
    const Record move = Record(4).Word(1).Float(1).Float(2).Float(3).Word(4);
    EXPECT_ASSERT(MsgConnSend(conn, move.Size() - 1, move.Data()), "MsgDefErr: 4");
    Record longMove = move;
    longMove.Word(0);
    EXPECT_ASSERT(MsgConnSend(conn, longMove.Size(), longMove.Data()), "MsgDefErr: 4");
    Record items = Record(5).Word(1).Word(17);
    items.Bytes({}, 17 * 10);
    EXPECT_ASSERT(MsgConnSend(conn, items.Size(), items.Data()),
                  "structCount <= MSG_FIELD_COUNT_GET(*cmd)");
    // Message 6 is defined for receiving only. Its id lies within the send table, but the entry
    // there has no fields, so a different assertion stops it than the unknown id 900.
    const Record notice = Record(6).String(u"", 64);
    EXPECT_ASSERT(MsgConnSend(conn, notice.Size(), notice.Data()), "sendMsg->count");
    const Record unknown = Record(900);
    EXPECT_ASSERT(MsgConnSend(conn, unknown.Size(), unknown.Data()),
                  "messageId < channel->m_sendMsgs.Count()");
    EXPECT_ASSERT(MsgConnSend(conn, 3, unknown.Data()), "bytes >= sizeof(dword)");
    Record all = AllKindsRecord(0);
    // Overwrites the first count, at byte 53. Its units are 4 bytes, so 17 of them claim 68 bytes
    // in a room of 64.
    ByteStoreLe32(all.b.data() + 4 + 4 + 4 + 8 + 12 + 16 + 5, 17);
    EXPECT_ASSERT(MsgConnSend(conn, all.Size(), all.Data()), "varBytes <= maxVarBytes");
}

// The exchange's numbers against Python's own integers, for an exponent
// fixed here and this build's parameters.
TEST_F(MsgConnTest, DiffieHellmanValuesMatchPython) {
    // The script does the same two powers with Python's integers, the generator and the server's
    // public value each raised to the exponent modulo the prime, so an error in the digit
    // arithmetic cannot hide on both sides.
    uint32_t bytes;
    const uint8_t* params = MsgConnGetDhParams(&bytes);
    ASSERT_EQ(bytes, MSGCONN_DH_PARAM_BYTES);
    uint8_t exponent[64];
    // Gives 64 varied bytes, starting 0x37, 0xD5, 0x73, so the whole length of the exponent takes
    // part.
    for (size_t i = 0; i < sizeof exponent; ++i)
        exponent[i] = uint8_t(0x9E * i + 0x37);
    uint8_t pub[64], shared[64];
    size_t pubBytes, sharedBytes;
    ASSERT_TRUE(MsgConnDhCompute(bytes, params, sizeof exponent, exponent, pub, &pubBytes, shared,
                                 &sharedBytes));

    auto hex = [](const uint8_t* p, size_t n) {
        std::string out;
        char two[3];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(two, sizeof two, "%02x", p[i]);
            out += two;
        }
        return out;
    };
    // The script is passed inside double quotes to the shell, so it may hold single quotes but no
    // double quotes, dollar signs or backquotes.
    const std::string script =
        "import sys\n"
        "le=lambda h:int.from_bytes(bytes.fromhex(h),'little')\n"
        "out=lambda n:n.to_bytes(64,'little').hex()\n"
        "g=le(sys.argv[1]);p=le(sys.argv[2]);y=le(sys.argv[3]);x=le(sys.argv[4])\n"
        "print(out(pow(g,x,p)));print(out(pow(y,x,p)))\n";
    const std::string command = "python3 -c \"" + script + "\" " + hex(params + 4, 4) + " " +
                                hex(params + 8, 64) + " " + hex(params + 72, 64) + " " +
                                hex(exponent, 64);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // A line is 128 hex digits and a newline, 130 bytes with the terminator, so fgets takes it
    // whole.
    char line1[200] = {}, line2[200] = {};
    ASSERT_NE(fgets(line1, sizeof line1, pipe), nullptr);
    ASSERT_NE(fgets(line2, sizeof line2, pipe), nullptr);
    EXPECT_EQ(pclose(pipe), 0);
    // The computed values may have fewer than 64 bytes. They are little-endian, so zeros added at
    // the end do not change the number and give the fixed width Python prints.
    std::vector<uint8_t> pubFull(64, 0), sharedFull(64, 0);
    std::memcpy(pubFull.data(), pub, pubBytes);
    std::memcpy(sharedFull.data(), shared, sharedBytes);
    EXPECT_EQ(hex(pubFull.data(), 64) + "\n", std::string(line1));
    EXPECT_EQ(hex(sharedFull.data(), 64) + "\n", std::string(line2));

    // A record of another version computes nothing.
    std::vector<uint8_t> other(params, params + bytes);
    // Changes the low byte of the version word from 1 to 2 and leaves the rest of the record
    // valid, so the refusal can only be due to the version.
    other[0] = 2;
    EXPECT_FALSE(MsgConnDhCompute(bytes, other.data(), sizeof exponent, exponent, pub, &pubBytes,
                                  shared, &sharedBytes));
}

// With a server public value of 1 the shared value is 1 whatever the
// exponent, so the test knows the key: both directions must be RC4 over the
// checked key-mixing step of base/crypt.
TEST_F(MsgConnTest, StreamsAreRc4OverTheMixedKey) {
    Wire wire;
    MsgConn* conn = Connect(&wire, Params(5, SMALL_PRIME, 1));
    std::vector<uint8_t> packet = {1, 22};
    for (uint8_t k = 0; k < 20; ++k)
        packet.push_back(uint8_t(0x30 + k));
    uint8_t key[20];
    // A shared value of 1 is the byte 1 followed by zeros, so the XOR alters only the first
    // payload byte: 0x30 becomes 0x31 and the other nineteen stay as sent.
    for (size_t k = 0; k < 20; ++k)
        key[k] = uint8_t(packet[2 + k] ^ (k == 0 ? 1 : 0));
    CArray<uint8_t> mixed;
    CryptMakeKeyBytes(CRYPT_ALG_RC4, sizeof key, key, &mixed);
    // RC4 state moves on with each byte processed. Each direction starts its own stream from the
    // same mixed key, so each needs its own key object.
    HCryptKey down = CryptKeyCreate(CRYPT_ALG_RC4, mixed.Count(), mixed.Ptr());
    HCryptKey up = CryptKeyCreate(CRYPT_ALG_RC4, mixed.Count(), mixed.Ptr());

    const uint8_t ping[] = {1, 0, 0x78, 0x56, 0x34, 0x12};
    CArray<uint8_t> cipher;
    CryptKeyProcess(down, &cipher, sizeof ping, ping);
    // The message rides in the same block as the key packet, so the connection must switch to
    // decryption at byte 22 of its input.
    packet.insert(packet.end(), cipher.begin(), cipher.end());
    Inbox inbox;
    ASSERT_EQ(Receive(conn, packet, &inbox), 1);
    ASSERT_EQ(inbox.records.size(), 1u);
    EXPECT_EQ(ByteLoadLe32(inbox.records[0].data() + 4), 0x12345678u);

    // Drops the public value sent in clear, so that what remains is ciphertext from the first byte
    // of the stream.
    wire.out.clear();
    const Record back = Record(1).Word(0xCAFEF00D);
    MsgConnSend(conn, back.Size(), back.Data());
    MsgConnFlush(conn);
    CArray<uint8_t> plain;
    CryptKeyProcess(up, &plain, wire.out.size(), wire.out.data());
    // The id word goes out as 01 80, which is 0x8001: message 1 with bit 15 set. The field follows
    // low byte first.
    EXPECT_EQ(std::vector<uint8_t>(plain.begin(), plain.end()),
              (std::vector<uint8_t>{1, 0x80, 0x0D, 0xF0, 0xFE, 0xCA}));
    CryptKeyClose(down);
    CryptKeyClose(up);
}

// PROTOCOL + 1 is also the number of RANDOM_PROTOCOL, so this test relies on RandomChannel
// removing its registration when it is destroyed.
TEST_F(MsgConnTest, UnknownProtocolHasNoConnection) {
    uint32_t bytes;
    const uint8_t* params = MsgConnGetDhParams(&bytes);
    EXPECT_EQ(MsgConnCreate(nullptr, PROTOCOL + 1, msgtest::Callback, bytes, params, 0, nullptr),
              nullptr);
}

// ---- random definitions against the independent peer -----------------------

namespace {

constexpr uint32_t RANDOM_PROTOCOL = 0x4D11;

// Record bytes of the random channel's definitions by id, for its handler.
std::vector<uint32_t> s_randomRecordBytes;

// A handler gets no length, so the record's size is looked up by the id in its first word. The
// copy has the full size of the definition, including room the message did not fill.
int KeepRandom(const uint8_t* record, void* user) {
    Inbox* inbox = static_cast<Inbox*>(user);
    const uint32_t bytes = s_randomRecordBytes.at(ByteLoadLe32(record));
    inbox->records.emplace_back(record, record + bytes);
    return 1;
}

// Definitions of random fields, as the client and the peer declare them:
// the i-th starts with field choice i % 11, so every kind is there, and
// every other one ends in an item list, every third of those of fixed
// fields in one of the shapes of AddFixedItem.
class RandomChannel {
public:
    RandomChannel(std::mt19937* rng, uint16_t count) : m_rng(rng) {
        // Sized once, before pointers into the definitions are taken, and with an unused slot 0 so
        // that ids index it directly.
        m_defs.resize(count + 1u);
        s_randomRecordBytes.assign(count + 1u, 0);
        for (uint16_t id = 1; id <= count; ++id) {
            Def& d = m_defs[id];
            d.cmds.push_back(id);
            d.peer.id = id;
            AddField(&d, id % 11);
            for (uint32_t n = (*rng)() % 4; n; --n)
                AddField(&d, (*rng)() % 11);
            // An item list has to come last, because the fields after it are read as the fields of
            // its items.
            if (id % 2) {
                const uint32_t most = 1 + (*rng)() % 5;
                Add(&d, MSG_FIELD_STRUCT, most, 0, MPR_STRUCT, most);
                if (id % 3)
                    for (uint32_t n = 1 + (*rng)() % 3; n; --n)
                        AddField(&d, (*rng)() % 11);
                else
                    AddFixedItem(&d, id / 3 % 6);
            }
            s_randomRecordBytes[id] = MsgChannelValidateDef(d.cmds.data(), uint32_t(d.cmds.size()), 4096);
            // The entries point into d.cmds, which must be complete by now: a field added later
            // could move the array and leave the pointers dangling.
            m_sends.push_back({d.cmds.data(), uint32_t(d.cmds.size())});
            m_recvs.push_back({d.cmds.data(), uint32_t(d.cmds.size()), KeepRandom});
            // The same definition serves both directions, so the peer can echo back whatever the
            // client sends.
            m_peer.fromClient.push_back(d.peer);
            m_peer.toClient.push_back(d.peer);
        }
        MsgChannelRegister(RANDOM_PROTOCOL, 0, m_sends.data(), unsigned(m_sends.size()),
                           m_recvs.data(), unsigned(m_recvs.size()));
    }
    // Runs before the members are destroyed, so the registration ends while the definitions its
    // entries point to still exist.
    ~RandomChannel() { MsgChannelUnregister(RANDOM_PROTOCOL, 0); }

    const MprChannel& Peer() const { return m_peer; }
    uint16_t Count() const { return uint16_t(m_defs.size() - 1); }
    const std::vector<MprField>& Fields(uint16_t id) const { return m_defs[id].peer.fields; }

    // Values that fit the fields from `first` on.
    std::vector<MprValue> Values(const std::vector<MprField>& fields, size_t first) {
        std::vector<MprValue> out;
        uint32_t var = 0;
        for (size_t i = first; i < fields.size(); ++i) {
            const MprField& f = fields[i];
            MprValue v;
            switch (f.kind) {
            case MPR_VEC2:
            case MPR_VEC3:
                v.bytes = Bytes(f.kind == MPR_VEC2 ? 8 : 12);
                break;
            case MPR_INT:
            case MPR_INT_ALT:
                // The mask keeps the bytes that cross the wire, 0xFF for size 1 and 0xFFFFFF for
                // size 3. Size 4 is handled apart, because shifting a 32-bit value by 32 is
                // undefined.
                v.word = Rng() & (f.size == 4 ? ~0u : (1u << (8 * f.size)) - 1);
                break;
            case MPR_BYTES:
            case MPR_BYTES_ALT:
                v.bytes = Bytes(f.size);
                break;
            case MPR_COUNT:
                v.word = Rng() % (f.size + 1);
                // The byte length for the variable field that follows: a count of 3 with shift 2
                // gives 12 bytes.
                var = v.word << f.shift;
                break;
            case MPR_VAR_BYTES:
            case MPR_VAR_BYTES_ALT:
                v.bytes = Bytes(var);
                break;
            case MPR_STRING:
                // Units with low and top bits set beside zero bytes.
                for (uint32_t n = Rng() % f.size; n; --n) {
                    static const char16_t units[] = {0x0001, 0x0100, 0x8000, 0xFFFF, 0x0041, 0x7FFF};
                    // Adding 1 keeps the unit between 1 and 0xFFFF. A zero unit would end the
                    // string early in a record and make it differ from the value.
                    v.text.push_back(Rng() % 2 ? units[Rng() % 6] : char16_t(1 + Rng() % 0xFFFF));
                }
                break;
            case MPR_STRUCT:
                v.word = Rng() % (f.size + 1);
                for (uint32_t k = 0; k < v.word; ++k)
                    v.items.push_back(Values(fields, i + 1));
                // The remaining fields belong to the items and were consumed by the recursive
                // calls, so the list ends here.
                out.push_back(v);
                return out;
            default:
                v.word = Rng();
                break;
            }
            out.push_back(v);
        }
        return out;
    }

    // Walks the values of the fields from `first` on, put(field, value) for
    // each. A struct is the last field of its level: put gives its count,
    // then each item is walked as the fields after it, then
    // after(field, value, first field of the items) runs.
    template <class Put, class After>
    static void WalkValues(const std::vector<MprField>& fields, size_t first,
                           const std::vector<MprValue>& values, const Put& put,
                           const After& after) {
        // Fields and values advance together from different starting points: the fields of an item
        // start at i + 1, its values at 0. The checked at() throws if a value list is shorter than
        // its fields.
        for (size_t i = first, vi = 0; i < fields.size(); ++i, ++vi) {
            const MprField& f = fields[i];
            const MprValue& v = values.at(vi);
            put(f, v);
            if (f.kind == MPR_STRUCT) {
                for (const std::vector<MprValue>& item : v.items)
                    WalkValues(fields, i + 1, item, put, after);
                after(f, v, i + 1);
                return;
            }
        }
    }
    template <class Put>
    static void WalkValues(const std::vector<MprField>& fields, size_t first,
                           const std::vector<MprValue>& values, const Put& put) {
        WalkValues(fields, first, values, put, [](const MprField&, const MprValue&, size_t) {});
    }

    // The record of the values: a sender's, whose room past strings,
    // variable fields and items holds junk (with no items it may end at
    // their count), or what the receiver must hold: zeros in that room, and
    // the items received, packed.
    void PutRecord(const std::vector<MprField>& fields, size_t first,
                   const std::vector<MprValue>& values, bool receiver, std::vector<uint8_t>* out) {
        // The junk has its low bit set, so it is never zero. If the client sent bytes past a
        // terminator or a count, or read them as part of a string, they would show as a
        // difference.
        auto junk = [&](size_t n) {
            for (size_t k = 0; k < n; ++k)
                out->push_back(receiver ? 0 : uint8_t(Rng() | 1));
        };
        auto word = [&](uint32_t w) {
            uint8_t b[4];
            ByteStoreLe32(b, w);
            out->insert(out->end(), b, b + 4);
        };
        // A count's room holds until the variable field after it.
        uint32_t room = 0;
        // The order follows the walk, so the count's case has set room by the time its variable
        // field is written, within items as well.
        auto put = [&](const MprField& f, const MprValue& v) {
            switch (f.kind) {
            case MPR_VEC2:
            case MPR_VEC3:
            case MPR_BYTES:
            case MPR_BYTES_ALT:
                out->insert(out->end(), v.bytes.begin(), v.bytes.end());
                break;
            case MPR_COUNT:
                word(v.word);
                // Room is sized by the largest count, not the actual one: at most 5 with shift 1
                // reserves 10 bytes, of which a count of 2 fills 4 and leaves 6 to pad.
                room = f.size << f.shift;
                break;
            case MPR_VAR_BYTES:
            case MPR_VAR_BYTES_ALT:
                out->insert(out->end(), v.bytes.begin(), v.bytes.end());
                junk(room - v.bytes.size());
                break;
            case MPR_STRING:
                for (char16_t unit : v.text) {
                    out->push_back(uint8_t(unit));
                    out->push_back(uint8_t(unit >> 8));
                }
                out->push_back(0);
                out->push_back(0);
                // What is left after the text and its terminator: a field of 8 units holding 5
                // gets 2 more, or 4 bytes.
                junk(2 * (f.size - v.text.size() - 1));
                break;
            default:  // a struct's count too
                word(v.word);
                break;
            }
        };
        WalkValues(fields, first, values, put,
                   [&](const MprField& f, const MprValue& v, size_t itemFirst) {
                       // A sender with items keeps room for the missing ones, so with 4 allowed, 1
                       // present and 20 bytes each it adds 60. With no items the room is added
                       // about half the time, which covers both forms a sender may use.
                       if (!receiver && (v.word || Rng() % 2))
                           junk((f.size - v.word) * ItemBytes(fields, itemFirst));
                   });
    }

    // The argument words of the values; pointers into them.
    static void PutArgs(const std::vector<MprField>& fields, size_t first,
                        const std::vector<MprValue>& values, std::vector<uintptr_t>* out) {
        WalkValues(fields, first, values, [&](const MprField& f, const MprValue& v) {
            switch (f.kind) {
            case MPR_VEC2:
            case MPR_VEC3:
                // Turns the bytes into one word per component, so 8 bytes give two words and 12
                // give three.
                for (size_t k = 0; k < v.bytes.size(); k += 4)
                    out->push_back(ByteLoadLe32(v.bytes.data() + k));
                break;
            case MPR_BYTES:
            case MPR_BYTES_ALT:
            case MPR_VAR_BYTES:
            case MPR_VAR_BYTES_ALT:
                // With a count of 0 the array is empty and this may be a null pointer, which the
                // sender must accept because there is nothing to copy.
                out->push_back(uintptr_t(v.bytes.data()));
                break;
            case MPR_STRING:
                out->push_back(uintptr_t(v.text.c_str()));
                break;
            default:  // a struct's count too
                out->push_back(v.word);
                break;
            }
        });
    }

    // The plain wire form, written here without any check, so tests can
    // claim counts and lengths beyond the fields: a string's `word`, when
    // not 0, is the length sent.
    static void PutWire(const std::vector<MprField>& fields, size_t first,
                        const std::vector<MprValue>& values, std::vector<uint8_t>* out) {
        WalkValues(fields, first, values, [&](const MprField& f, const MprValue& v) {
            switch (f.kind) {
            case MPR_INT:
            case MPR_INT_ALT:
                // Only the low bytes of the word are sent, lowest first: 0xC0FFEE with size 3
                // becomes EE FF C0.
                for (uint32_t k = 0; k < f.size; ++k)
                    out->push_back(uint8_t(v.word >> (8 * k)));
                break;
            case MPR_COUNT:
                out->push_back(uint8_t(v.word));
                out->push_back(uint8_t(v.word >> 8));
                break;
            case MPR_STRING: {
                const uint32_t n = v.word ? v.word : uint32_t(v.text.size());
                out->push_back(uint8_t(n));
                out->push_back(uint8_t(n >> 8));
                // Writes the units the value really has, whatever length was claimed above, so a
                // message can promise more than it delivers.
                for (char16_t unit : v.text) {
                    out->push_back(uint8_t(unit));
                    out->push_back(uint8_t(unit >> 8));
                }
                break;
            }
            case MPR_STRUCT:
                // The item count is a single byte, unlike the two bytes of other counts and string
                // lengths, so the largest number a message can claim is 255.
                out->push_back(uint8_t(v.word));
                break;
            case MPR_WORD:
            case MPR_FLOAT:
                for (int k = 0; k < 4; ++k)
                    out->push_back(uint8_t(v.word >> (8 * k)));
                break;
            default:
                out->insert(out->end(), v.bytes.begin(), v.bytes.end());
                break;
            }
        });
    }

    uint32_t Rng() { return uint32_t((*m_rng)()); }

private:
    // Holds one message twice, as the client declares it and as the peer does. Add appends to
    // both, which keeps them field for field in step.
    struct Def {
        std::vector<MsgDef> cmds;
        MprMessageDef peer;
    };

    static void Add(Def* d, uint32_t kind, uint32_t count, uint32_t index, MprKind peerKind,
                    uint32_t size, uint8_t shift = 0) {
        d->cmds.push_back(MSG_FIELD_MAKE(kind, count, index));
        d->peer.fields.push_back(MprField{peerKind, size, shift});
    }
    // One draw decides the sizes of the field, so n % 4 has the same value in the client's and the
    // peer's definition.
    void AddField(Def* d, uint32_t choice) {
        const uint32_t n = Rng();
        switch (choice) {
        case 0: Add(d, MSG_FIELD_WORD, 0, n % 16, MPR_WORD, 0); break;
        case 1: Add(d, MSG_FIELD_FLOAT, 0, n % 16, MPR_FLOAT, 0); break;
        case 2: Add(d, MSG_FIELD_VEC2, 0, 0, MPR_VEC2, 0); break;
        case 3: Add(d, MSG_FIELD_VEC3, 0, 0, MPR_VEC3, 0); break;
        case 4: Add(d, MSG_FIELD_INT, 1 + n % 4, 0, MPR_INT, 1 + n % 4); break;
        case 5: Add(d, MSG_FIELD_INT_ALT, 1 + n % 4, 0, MPR_INT_ALT, 1 + n % 4); break;
        case 6: Add(d, MSG_FIELD_BYTES, 1 + n % 40, 0, MPR_BYTES, 1 + n % 40); break;
        case 7: Add(d, MSG_FIELD_BYTES_ALT, 1 + n % 9, 0, MPR_BYTES_ALT, 1 + n % 9); break;
        case 8:
        case 9: {
            // Up to 12 units of 1, 2 or 4 bytes, so the room is at most 48 bytes. The variable
            // field is added right behind its count, as the value and record builders expect.
            const uint32_t most = 1 + n % 12, shift = (n >> 8) % 3;
            Add(d, MSG_FIELD_COUNT, most, shift, MPR_COUNT, most, uint8_t(shift));
            if (choice == 8)
                Add(d, MSG_FIELD_VAR_BYTES, 0, 0, MPR_VAR_BYTES, 0);
            else
                Add(d, MSG_FIELD_VAR_BYTES_ALT, 0, 0, MPR_VAR_BYTES_ALT, 0);
            break;
        }
        default: Add(d, MSG_FIELD_STRING, 2 + 2 * (n % 20), 1, MPR_STRING, 2 + 2 * (n % 20)); break;
        }
    }
    // Items of fixed fields, which are walked as one run across the items:
    // joined across items around short integers, joined whole, not joined.
    void AddFixedItem(Def* d, uint32_t shape) {
        switch (shape) {
        case 0:
            Add(d, MSG_FIELD_INT, 2, 0, MPR_INT, 2);
            Add(d, MSG_FIELD_WORD, 0, 0, MPR_WORD, 0);
            Add(d, MSG_FIELD_INT_ALT, 1, 0, MPR_INT_ALT, 1);
            Add(d, MSG_FIELD_BYTES, 3, 0, MPR_BYTES, 3);
            break;
        case 1:
            // On the wire an item takes 5 bytes, 3 and 2, but 6 in the record, where the integer
            // fills a whole word. Items therefore cannot be copied across in one piece.
            Add(d, MSG_FIELD_INT, 3, 0, MPR_INT, 3);
            Add(d, MSG_FIELD_BYTES, 2, 0, MPR_BYTES, 2);
            break;
        case 2:
            Add(d, MSG_FIELD_WORD, 0, 0, MPR_WORD, 0);
            Add(d, MSG_FIELD_BYTES, 5, 0, MPR_BYTES, 5);
            break;
        case 3:
            Add(d, MSG_FIELD_INT, 1, 0, MPR_INT, 1);
            break;
        case 4:
            Add(d, MSG_FIELD_INT, 2, 0, MPR_INT, 2);
            Add(d, MSG_FIELD_INT_ALT, 2, 0, MPR_INT_ALT, 2);
            break;
        default:
            for (uint32_t n = 1 + Rng() % 5; n; --n) {
                // Leaves out counts, variable fields and strings, so the items keep a fixed size
                // on the wire.
                static const uint32_t choices[] = {0, 2, 4, 5, 6};
                AddField(d, choices[Rng() % 5]);
            }
            break;
        }
    }
    // The size of one item in a record, not on the wire: integers count 4 bytes whatever their
    // width, and variable fields and strings count their full room. A count of at most 5 with
    // shift 1 and a string of 8 units give 4 + 10 + 16 = 30.
    static uint32_t ItemBytes(const std::vector<MprField>& fields, size_t first) {
        uint32_t bytes = 0, room = 0;
        for (size_t i = first; i < fields.size(); ++i) {
            const MprField& f = fields[i];
            switch (f.kind) {
            case MPR_VEC2: bytes += 8; break;
            case MPR_VEC3: bytes += 12; break;
            case MPR_BYTES:
            case MPR_BYTES_ALT: bytes += f.size; break;
            case MPR_COUNT: bytes += 4; room = f.size << f.shift; break;
            case MPR_VAR_BYTES:
            case MPR_VAR_BYTES_ALT: bytes += room; break;
            case MPR_STRING: bytes += 2 * f.size; break;
            default: bytes += 4; break;
            }
        }
        return bytes;
    }
    std::vector<uint8_t> Bytes(size_t n) {
        std::vector<uint8_t> b(n);
        for (uint8_t& x : b)
            x = uint8_t(Rng());
        return b;
    }

    // Borrowed from the test, and must outlive the channel. The test draws from the same
    // generator, so an added draw anywhere changes the values that come after it.
    std::mt19937* m_rng;
    std::vector<Def> m_defs;
    std::vector<MsgSendEntry> m_sends;
    std::vector<MsgRecvEntry> m_recvs;
    // A session's configuration points at this, so the channel has to outlive the sessions that
    // use it.
    MprChannel m_peer;
};

// Feeds the stream in blocks of random sizes, some of a few bytes (so
// messages and their counts are cut) and some of hundreds (so most lie
// whole in a block), or only of a few bytes; the results of the calls in
// order.
std::vector<int> FeedCut(MsgConn* conn, const std::vector<uint8_t>& stream, std::mt19937* rng,
                         Inbox* inbox, bool onlySmall = false) {
    std::vector<int> results;
    for (size_t at = 0; at < stream.size();) {
        // About two blocks in three have 1 to 700 bytes and the others 1 to 6. The size is then
        // limited to what is left, so a block is never empty.
        const size_t want = !onlySmall && (*rng)() % 3 ? 1 + (*rng)() % 700 : 1 + (*rng)() % 6;
        const size_t n = std::min(want, stream.size() - at);
        results.push_back(MsgConnReceive(conn, stream.data() + at, uint32_t(n), inbox));
        at += n;
    }
    return results;
}

}  // namespace

// Random messages of random definitions covering every field kind, sent as
// records and as argument words, reach the peer (which shares no protocol
// code with the client) with their values; its echo, fed back in blocks cut
// anywhere, gives the records the values make, with zeros in the room past
// strings and variable fields.
TEST_F(MsgConnTest, RandomMessagesMatchTheIndependentPeerBothWays) {
    // A fixed seed repeats the same definitions, messages and cuts in each run, so a failure
    // reported by message number can be reproduced.
    std::mt19937 rng(0x51A7E);
    RandomChannel channel(&rng, 60);
    MprConfig config = SmallPeer();
    config.channel = &channel.Peer();
    CMprSession session(config);
    Wire wire;
    Inbox inbox;
    MsgConn* conn = Keyed(&wire, &session, &inbox, RANDOM_PROTOCOL);

    std::vector<MprMessage> sent;
    for (int n = 0; n < 600; ++n) {
        MprMessage m;
        m.id = uint16_t(1 + rng() % channel.Count());
        m.idFlag = rng() % 4 != 0;
        const std::vector<MprField>& fields = channel.Fields(m.id);
        m.values = channel.Values(fields, 0);
        const uint32_t plain = m.idFlag ? 0 : MSGCONN_SEND_ID_PLAIN;
        // About two messages in three go as records, the others as argument words. Mixing them in
        // one stream checks that both leave the send buffer in the same form.
        if (rng() % 3) {
            std::vector<uint8_t> record(4);
            ByteStoreLe32(record.data(), m.id);
            channel.PutRecord(fields, 0, m.values, false, &record);
            MsgConnSend(conn, uint32_t(record.size()) | plain, record.data());
        } else {
            std::vector<uintptr_t> words = {m.id};
            RandomChannel::PutArgs(fields, 0, m.values, &words);
            MsgConnSendArgs(conn, words.data(), uint32_t(words.size()) | plain);
        }
        sent.push_back(m);
    }
    // The buffer filled many times during the loop and those blocks are already in the wire, so
    // one call hands the session the whole stream in order.
    Flush(conn, &session, &wire);
    ASSERT_EQ(session.Received().size(), sent.size()) << session.Error();
    for (size_t i = 0; i < sent.size(); ++i) {
        const MprMessage& got = session.Received()[i];
        ASSERT_EQ(got.id, sent[i].id) << i;
        EXPECT_EQ(got.idFlag, sent[i].idFlag) << i;
        EXPECT_TRUE(SameValues(got.values, sent[i].values)) << "message " << i << ", id " << got.id;
    }

    const std::vector<int> results = FeedCut(conn, session.TakeOutput(), &rng, &inbox);
    // Wherever the cuts fall in valid input, each call must return 1.
    EXPECT_EQ(std::count(results.begin(), results.end(), 1), long(results.size()));
    ASSERT_EQ(inbox.records.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        std::vector<uint8_t> expect(4);
        ByteStoreLe32(expect.data(), sent[i].id);
        channel.PutRecord(channel.Fields(sent[i].id), 0, sent[i].values, true, &expect);
        // The expected bytes end after the last item received, while the kept record spans the
        // full definition. This check makes the comparison below stay within the record.
        ASSERT_GE(inbox.records[i].size(), expect.size());
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), inbox.records[i].begin()))
            << "message " << i << ", id " << sent[i].id;
    }
}

// Counts, string lengths and item counts beyond their fields, anywhere in a
// random message and in any block, break the input at that message: the
// messages before it arrive, nothing after it does. A message whose end has
// not come yet waits, whole, for the rest.
TEST_F(MsgConnTest, RandomOverlongCountsBreakAndTruncatedMessagesWait) {
    std::mt19937 rng(0xC0DE5);
    RandomChannel channel(&rng, 40);
    MprConfig config = SmallPeer();
    config.channel = &channel.Peer();
    int overlong = 0;
    // Odd trials come in blocks of a few bytes, so every message is cut.
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        // A broken connection cannot be used again, so each trial has its own session, wire and
        // connection.
        CMprSession session(config);
        Wire wire;
        Inbox inbox;
        MsgConn* conn = Keyed(&wire, &session, &inbox, RANDOM_PROTOCOL);
        // A few good messages, then the one under test, then a good one.
        std::vector<uint8_t> plain;
        std::vector<std::vector<uint8_t>> expect;
        auto message = [&](std::vector<MprValue>* values) {
            const uint16_t id = uint16_t(1 + rng() % channel.Count());
            *values = channel.Values(channel.Fields(id), 0);
            return id;
        };
        auto put = [&](uint16_t id, const std::vector<MprValue>& values, std::vector<uint8_t>* out) {
            out->push_back(uint8_t(id));
            out->push_back(uint8_t(id >> 8));
            RandomChannel::PutWire(channel.Fields(id), 0, values, out);
        };
        for (uint32_t n = rng() % 4; n; --n) {
            std::vector<MprValue> values;
            const uint16_t id = message(&values);
            put(id, values, &plain);
            expect.emplace_back(4);
            ByteStoreLe32(expect.back().data(), id);
            channel.PutRecord(channel.Fields(id), 0, values, true, &expect.back());
        }
        std::vector<MprValue> values;
        // This message is kept out of the plain stream until its values have been altered or its
        // end cut off.
        const uint16_t id = message(&values);
        // The counted fields of the message, items' included.
        std::vector<std::pair<const MprField*, MprValue*>> counted;
        // Gathers pointers into values, so those lists must not be resized until the altered
        // message has been encoded. It is a std::function because it calls itself for the items.
        std::function<void(size_t, std::vector<MprValue>*)> find = [&](size_t first,
                                                                       std::vector<MprValue>* vs) {
            const std::vector<MprField>& fields = channel.Fields(id);
            for (size_t i = first, vi = 0; i < fields.size(); ++i, ++vi) {
                MprValue& v = vs->at(vi);
                if (fields[i].kind == MPR_COUNT || fields[i].kind == MPR_STRING ||
                    fields[i].kind == MPR_STRUCT)
                    counted.push_back({&fields[i], &v});
                if (fields[i].kind == MPR_STRUCT) {
                    for (std::vector<MprValue>& item : v.items)
                        find(i + 1, &item);
                    return;
                }
            }
        };
        find(0, &values);
        // A message without a counted field has nothing to overstate, so it takes the truncation
        // path; of the others about a third do.
        const bool truncate = counted.empty() || rng() % 3 == 0;
        if (!truncate) {
            // One count beyond its field; the bytes after it stay as they were.
            auto [field, v] = counted[rng() % counted.size()];
            const uint32_t room = field->kind == MPR_STRUCT ? 255 : 0xFFFF;
            // The smallest value that must be refused. A string as long as its field has no room
            // for the terminator and is already wrong, while a count equal to its field is still
            // allowed: with 12, length 12 breaks a string but a count needs 13.
            const uint32_t least = field->kind == MPR_STRING ? field->size : field->size + 1;
            // Half of the trials use the exact limit, where an off-by-one would show, and the rest
            // spread up to the largest number the wire field can hold.
            v->word = rng() % 2 ? least : least + rng() % (room - least + 1);
            ++overlong;
        }
        std::vector<uint8_t> last;
        put(id, values, &last);
        if (truncate) {
            // The cut may be 0, when nothing of the message arrives, but it leaves out at least
            // the last byte, so the message cannot be complete.
            const size_t cut = rng() % last.size();
            plain.insert(plain.end(), last.begin(), last.begin() + long(cut));
            session.SendRaw(plain.data(), plain.size());
            const std::vector<int> results =
                FeedCut(conn, session.TakeOutput(), &rng, &inbox, trial % 2);
            EXPECT_EQ(std::count(results.begin(), results.end(), 1), long(results.size()));
            ASSERT_EQ(inbox.records.size(), expect.size());
            // Continues the same encrypted stream with the missing part. The client must resume in
            // the middle of the message and deliver it whole.
            session.SendRaw(last.data() + cut, last.size() - cut);
            ASSERT_EQ(Receive(conn, session.TakeOutput(), &inbox), 1);
            expect.emplace_back(4);
            ByteStoreLe32(expect.back().data(), id);
            channel.PutRecord(channel.Fields(id), 0, values, true, &expect.back());
        } else {
            plain.insert(plain.end(), last.begin(), last.end());
            // A good message behind the bad one. If decoding went on after the break, it could
            // arrive as an extra record and fail the count below.
            std::vector<MprValue> after;
            const uint16_t next = message(&after);
            put(next, after, &plain);
            session.SendRaw(plain.data(), plain.size());
            const std::vector<int> results =
                FeedCut(conn, session.TakeOutput(), &rng, &inbox, trial % 2);
            // Taken until the block with the bad count, refused from there on.
            const auto broken = std::find(results.begin(), results.end(), 0);
            ASSERT_NE(broken, results.end());
            // From the first refusal to the end of the stream no call may succeed again.
            EXPECT_EQ(std::count(broken, results.end(), 0), results.end() - broken);
        }
        ASSERT_EQ(inbox.records.size(), expect.size());
        for (size_t i = 0; i < expect.size(); ++i)
            EXPECT_TRUE(std::equal(expect[i].begin(), expect[i].end(), inbox.records[i].begin())) << i;
        Drop(conn);
    }
    // Guards against a test that checks little: two thirds of 200 trials is about 133, less those
    // whose message has no counted field.
    EXPECT_GT(overlong, 80);
}

// ---- over loopback, against the peer's server ------------------------------

namespace {

// The socket thread's events, handed to the test thread, which plays the
// game thread: it alone touches the connection.
struct LoopClient {
    // Guards the fields below, which the socket thread writes and the test thread reads.
    std::mutex mutex;
    // Null until the connection is made and again once it has ended, so a test must take the mutex
    // and check it before use.
    CW9xSocket* socket = nullptr;
    bool connected = false;
    bool closed = false;
    std::vector<uint8_t> data;

    // Swaps the bytes out under the lock, so they can be decoded while the socket thread goes on
    // appending.
    std::vector<uint8_t> TakeData() {
        std::lock_guard<std::mutex> hold(mutex);
        std::vector<uint8_t> out;
        out.swap(data);
        return out;
    }
};

int LoopNotify(CW9xSocket* socket, uint32_t event, void* record, uintptr_t* userWord) {
    LoopClient* client;
    // The first event brings the pointer given to SocketConnect in its record. It is stored in the
    // socket's user word, from which later events take it.
    if (event == SOCKET_EVENT_CONNECT_FAILED || event == SOCKET_EVENT_CONNECTED) {
        client = reinterpret_cast<LoopClient*>(static_cast<SocketConnectRecord*>(record)->value);
        *userWord = uintptr_t(client);
    } else {
        client = reinterpret_cast<LoopClient*>(*userWord);
    }
    std::unique_lock<std::mutex> hold(client->mutex);
    switch (event) {
    case SOCKET_EVENT_CONNECT_FAILED:
        client->closed = true;
        break;
    case SOCKET_EVENT_CONNECTED:
        client->socket = socket;
        client->connected = true;
        break;
    case SOCKET_EVENT_DATA: {
        auto* data = static_cast<SocketDataRecord*>(record);
        // The bytes are copied and then reported as consumed in full, so decoding can wait for the
        // test thread.
        client->data.insert(client->data.end(), data->data, data->data + data->bytes);
        data->consumed = data->bytes;
        break;
    }
    case SOCKET_EVENT_DISCONNECTED:
        client->closed = true;
        client->socket = nullptr;
        // Once the lock is released the test thread may see closed and destroy the client, so
        // nothing after this line touches it. The socket is closed outside the lock.
        hold.unlock();
        SocketClose(socket);
        break;
    default:
        break;
    }
    return 1;
}

// Connections made here are not in the fixture's list, so a test must end with Close, which also
// waits for the socket thread to finish with the client.
class MsgLoopback : public MsgConnTest {
protected:
    // Connects to the peer; the connection is created on the test thread.
    MsgConn* Open(CMprServer* peer, LoopClient* client, MsgConnCallback callback = msgtest::Callback) {
        SocketAddr addr;
        SocketAddrSet(&addr, 0x7F000001, peer->Port());
        uint32_t id;
        SocketConnect(&id, &addr, LoopNotify, 0, uintptr_t(client), nullptr, 0, 0, 0,
                      SOCKET_SYSTEM_BUFFER_BYTES, SOCKET_SYSTEM_BUFFER_BYTES);
        EXPECT_TRUE(TestAwait([&] {
            std::lock_guard<std::mutex> hold(client->mutex);
            return client->connected || client->closed;
        }));
        // Held while the connection is created, so a disconnect event cannot clear and close the
        // socket between the check and its use.
        std::lock_guard<std::mutex> hold(client->mutex);
        if (!client->socket)
            return nullptr;
        uint32_t bytes;
        const uint8_t* params = MsgConnGetDhParams(&bytes);
        return MsgConnCreate(client->socket, PROTOCOL, callback, bytes, params, 0, nullptr);
    }
    // Feeds what arrived until pred holds; false if the input broke.
    template <class Pred>
    bool Pump(MsgConn* conn, LoopClient* client, Inbox* inbox, Pred pred) {
        // The result tells only whether the input broke. Whether pred came to hold is for the
        // caller to check.
        bool ok = true;
        TestAwait([&] {
            std::vector<uint8_t> data = client->TakeData();
            if (!data.empty() && !Receive(conn, data, inbox))
                ok = false;
            return !ok || pred();
        });
        return ok;
    }
    void Close(MsgConn* conn, LoopClient* client) {
        CW9xSocket* socket;
        {
            std::lock_guard<std::mutex> hold(client->mutex);
            socket = client->socket;
        }
        // Passes 0 for closeSocket, so the socket is still there for the shutdown that follows.
        MsgConnDestroy(conn, 0, 0);
        if (socket)
            SocketShutdown(socket, 1);
        // The disconnect event comes on the socket thread and uses the client, a local of the
        // test, so the test may not return before it has been handled.
        EXPECT_TRUE(TestAwait([&] {
            std::lock_guard<std::mutex> hold(client->mutex);
            return client->closed;
        }));
    }
};

}  // namespace

TEST_F(MsgLoopback, ExchangeAndTypedMessagesBothWays) {
    CMprServer peer;
    ASSERT_TRUE(peer.Start(MprConfig{}));
    peer.SetWriteChunk(3);  // the client reads messages in pieces
    LoopClient client;
    Inbox inbox;
    MsgConn* conn = Open(&peer, &client);
    ASSERT_NE(conn, nullptr);
    // Sends made before the key packet has arrived would be dropped, so the test waits for code 0
    // first.
    ASSERT_TRUE(Pump(conn, &client, &inbox, [&] { return !inbox.codes.empty(); }));
    EXPECT_EQ(inbox.codes, std::vector<uint32_t>{0});

    MsgQueue* queue = MsgQueueCreate(16);
    MsgConnSetQueue(conn, queue);
    // All four items are used, so the echoed record can be compared with the sent one over its
    // whole length.
    const Record sent = AllKindsRecord(4);
    MsgConnSend(conn, sent.Size(), sent.Data());
    const Record chat = Record(3).Word(2).String(u"over loopback", 128);
    MsgConnSend(conn, chat.Size(), chat.Data());
    EXPECT_LT(MsgQueueGetWaitSeconds(queue), 0.0f);
    // The connection itself is not flushed here: the two messages leave because the queue it was
    // given writes its pending buffer.
    MsgQueueFlush(queue);
    ASSERT_TRUE(Pump(conn, &client, &inbox, [&] { return inbox.records.size() == 2; }));
    EXPECT_TRUE(std::equal(sent.b.begin(), sent.b.end(), inbox.records[0].begin()));
    EXPECT_EQ(msgtest::StringAt(inbox.records[1], 8, 128), u"over loopback");
    std::vector<MprMessage> got = peer.TakeReceived();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].idFlag);

    MprMessage notice;
    notice.id = 6;
    notice.values = {S(u"from the server")};
    peer.Send(notice);
    ASSERT_TRUE(Pump(conn, &client, &inbox, [&] { return inbox.records.size() == 3; }));
    EXPECT_EQ(msgtest::StringAt(inbox.records[2], 4, 64), u"from the server");
    EXPECT_EQ(peer.Stats().refused, 0u);

    MsgQueueDestroy(queue);
    Close(conn, &client);
}

TEST_F(MsgLoopback, CodePacketReachesTheOwner) {
    MprConfig config;
    config.keyMode = MPR_KEY_CODE;
    config.code = 17;
    CMprServer peer;
    ASSERT_TRUE(peer.Start(config));
    LoopClient client;
    Inbox inbox;
    MsgConn* conn = Open(&peer, &client);
    ASSERT_NE(conn, nullptr);
    // The predicate never holds, so the wait ends when the input breaks, which is how a code
    // packet shows itself after the owner has been told.
    EXPECT_FALSE(Pump(conn, &client, &inbox, [] { return false; }));
    EXPECT_EQ(inbox.codes, std::vector<uint32_t>{17});
    // No key packet came, so the connection must not have switched to encryption.
    EXPECT_EQ(MsgConnGetMode(conn), MSGCONN_MODE_PLAIN);
    Close(conn, &client);
}
