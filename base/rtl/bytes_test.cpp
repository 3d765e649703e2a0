/*
 * Runs the byte-order loads and stores, then the bounded reader and writer, over small fixed
 * arrays. The reader and writer tests check both the data and the error flag, which stays set once
 * a step does not fit. The writer test ends by reading its own output back, so the two sides must
 * agree on the layout.
 */
#include "base/rtl/bytes.h"

#include "testing/testing.h"

namespace {

TEST(RtlBytes, LoadsAndStoresBothOrders) {
    const uint8_t b[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    EXPECT_EQ(ByteLoadLe16(b), 0x0201u);
    EXPECT_EQ(ByteLoadLe32(b), 0x04030201u);
    EXPECT_EQ(ByteLoadLe64(b), 0x0807060504030201ull);
    EXPECT_EQ(ByteLoadBe16(b), 0x0102u);
    EXPECT_EQ(ByteLoadBe32(b), 0x01020304u);
    EXPECT_EQ(ByteLoadBe64(b), 0x0102030405060708ull);

    uint8_t out[8];
    // Both stores must give the bytes 1 to 8 of b: the two constants are each other's byte
    // reversal, so one pattern checks both orders.
    ByteStoreLe64(out, 0x0807060504030201ull);
    EXPECT_EQ(0, memcmp(out, b, 8));
    ByteStoreBe64(out, 0x0102030405060708ull);
    EXPECT_EQ(0, memcmp(out, b, 8));
    ByteStoreBe32(out, 0xA1B2C3D4u);
    EXPECT_EQ(ByteLoadBe32(out), 0xA1B2C3D4u);
    ByteStoreLe16(out, 0xBEEF);
    // The first byte alone tells the orders apart: 0xEF is the low half of 0xBEEF, 0xBE the high
    // half.
    EXPECT_EQ(out[0], 0xEF);
    ByteStoreBe16(out, 0xBEEF);
    EXPECT_EQ(out[0], 0xBE);
}

TEST(RtlBytes, ReaderGivesZeroPastTheEndAndTheErrorStays) {
    const uint8_t b[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    CByteReader r(b, sizeof b);
    EXPECT_EQ(r.U32(), 0x44332211u);
    EXPECT_FALSE(r.Error());
    EXPECT_EQ(r.Remaining(), 2u);
    // A read that does not fit reads nothing, not the two bytes that are left.
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_TRUE(r.Error());
    EXPECT_EQ(r.Offset(), 4u);
    // Once set, every read fails, even one that would have fitted.
    EXPECT_EQ(r.U8(), 0u);
    EXPECT_EQ(r.U16(), 0u);
    EXPECT_EQ(r.Remaining(), 0u);
    // Starts nonzero, so the check below shows that a failed Read zeroes the caller's buffer
    // instead of leaving it alone.
    uint8_t out[2] = {9, 9};
    EXPECT_FALSE(r.Read(out, 2));
    EXPECT_EQ(out[0] | out[1], 0);
    EXPECT_FALSE(r.Seek(0));
    EXPECT_TRUE(r.Error());
}

TEST(RtlBytes, ReaderBoundsHugeLengthsAndSeeks) {
    const uint8_t b[4] = {1, 2, 3, 4};
    // A step returns whether its calls gave what was wanted; the loop expects that to be the
    // opposite of the reader's error flag.
    struct Case {
        const char* name;
        bool (*step)(CByteReader&);
        bool error;
    } cases[] = {
        {"skip to the end", [](CByteReader& r) { return r.Skip(4) && r.AtEnd(); }, false},
        {"take zero at the end", [](CByteReader& r) { return r.Skip(4) && r.Take(0); }, false},
        {"skip past", [](CByteReader& r) { return r.Skip(5); }, true},
        {"length near SIZE_MAX", [](CByteReader& r) { r.U8(); return r.Take(SIZE_MAX) != nullptr; }, true},
        {"seek to the end", [](CByteReader& r) { return r.Seek(4); }, false},
        {"seek past", [](CByteReader& r) { return r.Seek(5); }, true},
        {"big-endian", [](CByteReader& r) { return r.U32Be() == 0x01020304u; }, false},
        {"bad value", [](CByteReader& r) { r.Fail(); return false; }, true},
    };
    for (const Case& c : cases) {
        CByteReader r(b, sizeof b);
        bool ok = c.step(r);
        EXPECT_EQ(ok, !c.error) << c.name;
        EXPECT_EQ(r.Error(), c.error) << c.name;
    }
    CByteReader empty(nullptr, 100);  // no data has no size
    EXPECT_EQ(empty.U8(), 0u);
    EXPECT_TRUE(empty.Error());
}

TEST(RtlBytes, WriterStopsAtCapacity) {
    // Seven bytes: 4 + 2 fit and leave one, too few for the next 16-bit write but enough for the
    // U8 after it.
    uint8_t buf[7] = {};
    CByteWriter w(buf, sizeof buf);
    w.U32(0x04030201u);
    w.U16Be(0x0506);
    EXPECT_FALSE(w.Error());
    w.U16(0xFFFF);  // does not fit: nothing of it is written
    EXPECT_TRUE(w.Error());
    EXPECT_EQ(buf[6], 0);
    w.U8(7);  // the error stays
    EXPECT_EQ(buf[6], 0);
    EXPECT_EQ(w.Offset(), 6u);
    const uint8_t want[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(0, memcmp(buf, want, 6));

    CByteReader r(buf, 6);
    EXPECT_EQ(r.U32(), 0x04030201u);
    EXPECT_EQ(r.U16Be(), 0x0506u);
    EXPECT_TRUE(r.AtEnd());
}

}  // namespace
