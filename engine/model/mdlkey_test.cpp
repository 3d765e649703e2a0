#include "engine/model/mdlkey.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "testing/testing.h"

namespace {

// A packed track: the times, then the values' bytes, from an odd offset so
// no read may assume alignment.
class MdlKeyTrack {
public:
    MdlKeyTrack(std::vector<int32_t> times, const std::vector<uint8_t>& values) : m_count(unsigned(times.size())) {
        m_bytes.push_back(0xEE);
        for (int32_t t : times)
            Put(uint32_t(t));
        m_bytes.insert(m_bytes.end(), values.begin(), values.end());
    }
    static std::vector<uint8_t> Floats(const std::vector<float>& values) {
        std::vector<uint8_t> out(values.size() * 4);
        std::memcpy(out.data(), values.data(), out.size());
        return out;
    }
    const uint8_t* Ptr() const { return m_bytes.data() + 1; }
    unsigned Count() const { return m_count; }

private:
    void Put(uint32_t w) {
        for (unsigned b = 0; b < 4; ++b)
            m_bytes.push_back(uint8_t(w >> (8 * b)));
    }
    std::vector<uint8_t> m_bytes;
    unsigned m_count;
};

}  // namespace

// Keys 0, 100 and 200: before the first key index 0 at 0, between keys the
// fraction of the way, at the middle key index 1 at 0, at and after the
// last index n - 2 at 1; the index lookup gives the key at or before the
// time (n - 1 at the end, 0 before the start).
TEST(MdlKey, MdlKeyFindTheKeysAroundATime) {
    const MdlKeyTrack track({0, 100, 200}, MdlKeyTrack::Floats({0, 10, 30}));
    struct Case {
        int32_t t;
        unsigned index;
        float fraction;
        unsigned keyIndex;
    };
    const Case cases[] = {{-5, 0, 0, 0}, {50, 0, 0.5f, 0}, {100, 1, 0, 1}, {150, 1, 0.5f, 1},
                          {200, 1, 1, 2}, {250, 1, 1, 2}};
    for (const Case& c : cases) {
        unsigned index;
        float fraction;
        ModelKeyFind(track.Ptr(), 3, c.t, &index, &fraction);
        EXPECT_EQ(index, c.index) << c.t;
        EXPECT_EQ(fraction, c.fraction) << c.t;
        EXPECT_EQ(ModelKeyFindIndex(track.Ptr(), 3, c.t), c.keyIndex) << c.t;
    }
    EXPECT_EQ(ModelKeyLerpF32(track.Ptr(), 3, 150), 20.0f);
    EXPECT_ASSERT(ModelKeyFindIndex(track.Ptr(), 1, 0), "keyCount >= 2");
}

// A track looping on the model clock reads the clock modulo its span,
// unshifted: keys 500..1500 at clock 2100 read time 100, the first value;
// a span of 0 reads time 0; the 64-bit clock past 2^32 ticks still wraps
// into the span.
TEST(MdlKey, MdlKeyGlobalTracksWrapOnTheModelClock) {
    const MdlKeyTrack track({500, 1500}, MdlKeyTrack::Floats({7, 9}));
    EXPECT_EQ(ModelKeyGlobalTime(track.Ptr(), 2, 2100), 100);
    EXPECT_EQ(ModelKeyLerpF32(track.Ptr(), 2, ModelKeyGlobalTime(track.Ptr(), 2, 2100)), 7.0f);
    EXPECT_EQ(ModelKeyGlobalTime(track.Ptr(), 2, 2700), 700);
    EXPECT_EQ(ModelKeyGlobalTime(track.Ptr(), 2, (int64_t(1) << 33) + 250), int32_t(((int64_t(1) << 33) + 250) % 1000));
    const MdlKeyTrack still({-3, -3}, MdlKeyTrack::Floats({1, 2}));
    EXPECT_EQ(ModelKeyGlobalTime(still.Ptr(), 2, 12345), 0);
}

// Colours truncate each byte (blue, green, red, alpha), the alpha after
// the factor; light colours and bytes truncate; vectors mix per component.
TEST(MdlKey, MdlKeyInterpolationsTruncateTheirBytes) {
    const MdlKeyTrack colors({0, 100}, {10, 20, 30, 200, 11, 22, 33, 100});
    EXPECT_EQ(ModelKeyLerpColor(colors.Ptr(), 2, 50, 1.0f), 0x961F150Au);  // 10.5, 21, 31.5, 150
    EXPECT_EQ(ModelKeyLerpColor(colors.Ptr(), 2, 50, 0.5f), 0x4B1F150Au);  // alpha 75
    EXPECT_EQ(ModelKeyLerpColor(colors.Ptr(), 2, 100, 1.0f), 0x6421160Bu);
    const MdlKeyTrack light({0, 100}, {0, 255, 7, 255, 0, 8});
    uint8_t rgb[3];
    ModelKeyLerpLightColor(light.Ptr(), 2, 25, rgb);
    EXPECT_EQ(rgb[0], 63);   // 63.75
    EXPECT_EQ(rgb[1], 191);  // 191.25
    EXPECT_EQ(rgb[2], 7);    // 7.25
    const MdlKeyTrack bytes({0, 100}, {200, 0});
    EXPECT_EQ(ModelKeyLerpByte(bytes.Ptr(), 2, 1), 198);  // 198.0
    EXPECT_EQ(ModelKeyLerpByte(bytes.Ptr(), 2, 99), 2);   // 2.0 less a rounding
    const MdlKeyTrack vectors({0, 10}, MdlKeyTrack::Floats({1, 2, 3, 3, 6, 11}));
    const CVector3 v = ModelKeyLerpVec3(vectors.Ptr(), 2, 5);
    EXPECT_EQ(v.x, 2.0f);
    EXPECT_EQ(v.y, 4.0f);
    EXPECT_EQ(v.z, 7.0f);
    const MdlKeyTrack quads({0, 10}, MdlKeyTrack::Floats({0, 0, 0, 0, 4, 8, 12, 16}));
    float q[4];
    ModelKeyLerpVec4(quads.Ptr(), 2, 5, q);
    EXPECT_EQ(q[3], 8.0f);
}

// The blend takes the short arc (a negative dot product flips b), and
// comes back to unit length exactly outside 0.9..1.1 of the squared
// length, by the fast step inside it.
TEST(MdlKey, MdlKeyQuaternionBlend) {
    const float identity[4] = {0, 0, 0, 1}, flipped[4] = {0, 0, 0, -1};
    float out[4];
    ModelQuatBlend(identity, flipped, 0.5f, out);
    EXPECT_EQ(out[3], 1.0f);  // -b is the same rotation: no half-way collapse
    struct Case {
        float squared;
        bool exact;
    };
    for (const Case& c : {Case{0.95f, false}, Case{0.85f, true}, Case{1.2f, true}, Case{1.05f, false}}) {
        const float w = std::sqrt(c.squared);
        const float a[4] = {0, 0, 0, w};
        ModelQuatBlend(a, a, 0, out);
        const float q = w * w, u = 3 - q;
        const float fast = w * (u * (12 - q * u * u) * 0.0625f);
        const float exact = w / std::sqrt(q);
        EXPECT_EQ(out[3], c.exact ? exact : fast) << c.squared;
        EXPECT_NE(fast, exact) << c.squared;  // the two paths are told apart
        EXPECT_NEAR(out[3], 1.0f, 2e-3f) << c.squared;
    }
}

// The rows are scipy's rotation matrix, transposed, beside the translation.
TEST(MdlKey, MdlKeyQuaternionRowsMatchScipy) {
    const std::vector<std::vector<float>> quats = {
        {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 0.70710678f, 0.70710678f},
        {0.18257419f, 0.36514837f, 0.54772256f, 0.73029674f}, {-0.6f, 0.0f, 0.8f, 0.0f}};
    std::string input;
    for (const auto& q : quats)
        input += std::to_string(q[0]) + " " + std::to_string(q[1]) + " " + std::to_string(q[2]) + " " +
                 std::to_string(q[3]) + "\n";
    std::istringstream reference(TestRunReference("tools/mdlquat_ref.py", input));
    for (const auto& q : quats) {
        float rows[3][4];
        ModelQuatToMatrix(q.data(), {1, 2, 3}, rows);
        for (unsigned r = 0; r < 3; ++r) {
            for (unsigned c = 0; c < 3; ++c) {
                double want = 0;
                reference >> want;
                EXPECT_NEAR(rows[r][c], want, 1e-5) << q[0] << " " << q[1] << " row " << r << " col " << c;
            }
            EXPECT_EQ(rows[r][3], float(r + 1));
        }
    }
}
