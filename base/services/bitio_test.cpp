#include "base/services/bitio.h"

#include <random>
#include <vector>

#include "testing/testing.h"

namespace {

struct Field {
    unsigned bits;
    unsigned value;
};

// The bit order written out the slow way: each field's bits from low to high,
// appended one bit at a time, bit i of the stream in bit i % 8 of byte i / 8.
std::vector<uint8_t> PackBitByBit(const std::vector<Field>& fields) {
    std::vector<uint8_t> bytes;
    unsigned pos = 0;
    for (const Field& f : fields) {
        for (unsigned i = 0; i < f.bits; ++i, ++pos) {
            if (pos % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= uint8_t((f.value >> i & 1) << (pos % 8));
        }
    }
    return bytes;
}

std::vector<uint8_t> Write(const std::vector<Field>& fields) {
    CArray<uint8_t> out;
    CBitWriter writer(&out);
    for (const Field& f : fields)
        writer.Write(f.bits, f.value);
    writer.Flush();
    return std::vector<uint8_t>(out.begin(), out.end());
}

}  // namespace

TEST(RtlBitStream, FixedLayouts) {
    struct Case {
        std::vector<Field> fields;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {{{3, 5}, {5, 1}}, {0x0D}},
        // A 32-bit field after 7 bits spans five bytes.
        {{{7, 0x7F}, {32, 0x89ABCDEF}}, {0xFF, 0xF7, 0xE6, 0xD5, 0x44}},
        // A field that starts mid-byte and ends mid-byte three bytes on.
        {{{4, 0x3}, {20, 0xABCDE}, {1, 1}}, {0xE3, 0xCD, 0xAB, 0x01}},
        {{{1, 1}, {0, 0}, {1, 0}, {1, 1}}, {0x05}},
        {{{0, 0}}, {}},
        {{{32, 0xFFFFFFFF}, {32, 0}}, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Write(c.fields), c.bytes);
        EXPECT_EQ(PackBitByBit(c.fields), c.bytes);  // the slow model agrees
        CBitReader reader(c.bytes.data(), unsigned(c.bytes.size()));
        for (const Field& f : c.fields)
            EXPECT_EQ(reader.Read(f.bits), f.value);
        EXPECT_FALSE(reader.Error());
    }
}

TEST(RtlBitStream, RandomFieldsMatchTheBitByBitLayout) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        std::vector<Field> fields(rng() % 40);
        for (Field& f : fields) {
            f.bits = rng() % 33;
            f.value = f.bits == 32 ? unsigned(rng()) : unsigned(rng()) & ((1u << f.bits) - 1);
        }
        std::vector<uint8_t> bytes = Write(fields);
        ASSERT_EQ(bytes, PackBitByBit(fields));
        CBitReader reader(bytes.data(), unsigned(bytes.size()));
        for (const Field& f : fields)
            ASSERT_EQ(reader.Read(f.bits), f.value);
        EXPECT_FALSE(reader.Error());
        EXPECT_EQ(reader.BytesRead(), bytes.size());
        // Only the padding of the last byte can be left in the rack.
        unsigned totalBits = 0;
        for (const Field& f : fields)
            totalBits += f.bits;
        EXPECT_EQ(reader.IsDone(), totalBits % 8 == 0);
    }
}

TEST(RtlBitStream, WriterAppendsAndFlushes) {
    CArray<uint8_t> out;
    out.Add(0xAA);
    CBitWriter writer(&out);
    writer.Flush();  // nothing pending: nothing appended
    EXPECT_EQ(out.Count(), 1u);
    writer.Write(4, 0x9);
    EXPECT_EQ(out.Count(), 1u);  // a partial byte waits in the rack
    writer.Write(12, 0xABC);
    ASSERT_EQ(out.Count(), 3u);  // complete bytes go out at once
    EXPECT_EQ(out[0], 0xAA);     // earlier contents stay
    EXPECT_EQ(out[1], 0xC9);
    EXPECT_EQ(out[2], 0xAB);
    writer.Write(3, 0x5);
    writer.Flush();
    writer.Flush();
    ASSERT_EQ(out.Count(), 4u);
    EXPECT_EQ(out[3], 0x05);
    writer.Write(8, 0x11);  // after a flush the next field starts a new byte
    EXPECT_EQ(out[4], 0x11);
}

TEST(RtlBitStream, ReaderRunningOut) {
    const uint8_t one[] = {0xB7};
    CBitReader reader(one, 1);
    EXPECT_EQ(reader.Read(4), 0x7u);
    EXPECT_FALSE(reader.IsDone());  // every byte taken, 4 bits still buffered
    EXPECT_EQ(reader.BytesRead(), 1u);
    EXPECT_EQ(reader.Read(8), 0xBu);  // the upper 4 bits, zeros above them
    EXPECT_TRUE(reader.Error());
    EXPECT_TRUE(reader.IsDone());
    EXPECT_EQ(reader.Read(0), 0u);
    EXPECT_EQ(reader.Read(32), 0u);

    CBitReader exact(one, 1);
    EXPECT_EQ(exact.Read(8), 0xB7u);
    EXPECT_TRUE(exact.IsDone());
    EXPECT_FALSE(exact.Error());
    EXPECT_EQ(exact.Read(0), 0u);  // 0 bits at the end is not a short read
    EXPECT_FALSE(exact.Error());
    EXPECT_EQ(exact.Read(1), 0u);
    EXPECT_TRUE(exact.Error());

    CBitReader empty;
    EXPECT_TRUE(empty.IsDone());
    EXPECT_EQ(empty.Read(0), 0u);
    EXPECT_FALSE(empty.Error());
    EXPECT_EQ(empty.Read(3), 0u);
    EXPECT_TRUE(empty.Error());
    empty.Init(one, 1);  // Init starts over, error flag cleared
    EXPECT_FALSE(empty.Error());
    EXPECT_EQ(empty.Read(8), 0xB7u);

    CArray<uint8_t> array;
    array.Add(0x34);
    array.Add(0x12);
    CBitReader fromArray(array);
    EXPECT_EQ(fromArray.Read(16), 0x1234u);
    EXPECT_TRUE(fromArray.IsDone());
}

TEST(RtlBitStream, Misuse) {
    CArray<uint8_t> out;
    CBitWriter writer(&out);
    EXPECT_ASSERT(writer.Write(4, 0x10), "!(value & ~MathBitMaskCreate(bitCount))");
    EXPECT_ASSERT(writer.Write(33, 0), "bitCount <= 32");
    CBitWriter unbound;
    EXPECT_ASSERT(unbound.Write(1, 1), "m_targetArray");
    unbound.Flush();  // nothing pending: harmless
    CBitReader reader(out);
    EXPECT_ASSERT(reader.Read(33), "count <= 8 * sizeof(unsigned)");
}
