/*
 * Exercises the credential hash and login challenge, the widening of access flags, the random pool
 * and the region rules through their public functions. Digests are compared as hex text, either
 * with a fixed value or with the digest of a variant input. Random output has no predictable
 * value, so those tests only check that draws differ. The access and region tests walk small
 * tables of inputs and expected results.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <set>
#include <vector>

#include "net/gamelib/gmcred.h"
#include "net/gamelib/gmrandom.h"
#include "net/gamelib/gmregion.h"
#include "testing/testing.h"

namespace {

// Writes two lowercase digits per byte, high half first, so the byte 0x0A becomes "0a" and the
// 20-byte digest gives 40 characters.
std::string Hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

std::string HashOf(const std::u16string& email, const std::u16string& password) {
    uint8_t digest[GM_CREDENTIAL_DIGEST_BYTES];
    GmCredentialHash(email.c_str(), password.c_str(), digest);
    return Hex(digest, sizeof digest);
}

}  // namespace

// The expected digests are Python's hashlib over the UTF-16LE bytes, each
// 4-byte group reversed (the program's SHA-1 byte order).
TEST(GmlCredential, HashAndChallengeMatchAnIndependentSha1) {
    const std::string hash = HashOf(u"Player@Example.COM", u"Secret12");
    EXPECT_EQ(hash, "415dd9fd6caf751d09e1ddb52aab0d86efa0889e");
    // Only the address ignores case: the lowered address must give the same hash, while the
    // lowered password on the next line must change it.
    EXPECT_EQ(HashOf(u"player@example.com", u"Secret12"), hash);
    EXPECT_NE(HashOf(u"player@example.com", u"secret12"), hash);

    uint8_t h[GM_CREDENTIAL_DIGEST_BYTES];
    GmCredentialHash(u"Player@Example.COM", u"Secret12", h);
    uint8_t answer[GM_CREDENTIAL_DIGEST_BYTES];
    // The two values have four different bytes each, so a swap of the values or of their byte
    // order would change the answer.
    GmCredentialChallenge(0x11223344, 0xAABBCCDD, h, answer);
    EXPECT_EQ(Hex(answer, sizeof answer), "79d18c18629cd5f5b4dd2246b4cfba3ed98090f1");
}

TEST(GmlCredential, LongInputsAreCutToTheirLimits) {
    // Both strings sit exactly at their limits, so whatever is appended must drop out of the hash.
    const std::u16string password100(100, u'p');
    const std::u16string email63(63, u'e');
    EXPECT_EQ(HashOf(u"a@b", password100 + u"tail of twenty chars"), HashOf(u"a@b", password100));
    EXPECT_EQ(HashOf(email63 + u"X", u"pw"), HashOf(email63, u"pw"));
    // One character fewer must still change the hash, which shows that the 63rd character counts
    // and the cut does not come too early.
    EXPECT_NE(HashOf(email63.substr(1), u"pw"), HashOf(email63, u"pw"));
}

TEST(GmlRandom, DrawsDifferEvenForEqualInput) {
    // Two equal draws of 4 bytes or more are out of reach (2^-32); single
    // bytes repeat one time in 256, so sixteen of them must not all agree.
    for (size_t n : {size_t(4), size_t(20), size_t(33)}) {
        // Both buffers start as zeros because a draw also reads its buffer; with equal input, a
        // difference can come only from the pool. The sizes lie below, at and above the digest's
        // 20 bytes, the last not being a multiple of it.
        std::vector<uint8_t> a(n, 0), b(n, 0);
        GmRandomBytes(n, a.data());
        GmRandomBytes(n, b.data());
        EXPECT_NE(a, b) << n << " bytes";
    }
    std::set<uint8_t> singles;
    for (int i = 0; i < 16; ++i) {
        uint8_t one = 0;
        GmRandomBytes(1, &one);
        singles.insert(one);
    }
    EXPECT_GT(singles.size(), 1u);
    uint32_t x = 0, y = 0;
    GmRandomAddEntropy(&x);
    GmRandomAddEntropy(&y);
    EXPECT_NE(x, y);
}

// Two threads drawing at once (the game and socket threads) must neither
// race on the pool nor get the same bytes.
TEST(GmlRandom, ThreadsDrawApart) {
    constexpr int DRAWS = 200;
    std::vector<std::vector<uint8_t>> seen[2];
    // Each thread appends only to its own seen[t], so the vectors need no lock and the pool is the
    // only thing shared.
    auto draw = [&](int t) {
        for (int i = 0; i < DRAWS; ++i) {
            std::vector<uint8_t> v(20, 0);
            GmRandomBytes(v.size(), v.data());
            seen[t].push_back(v);
        }
    };
    std::thread other(draw, 1);
    draw(0);
    // The join must come before seen[1] is read, as the other thread may still be appending to it.
    other.join();
    std::vector<std::vector<uint8_t>> all = seen[0];
    all.insert(all.end(), seen[1].begin(), seen[1].end());
    // Sorting puts equal draws side by side, so one pass over neighbours finds a repeat among all
    // 400, within a thread or across the two.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(GmlRegion, CompatibilityAndLanguages) {
    struct Case {
        int a, b;
        bool compatible;
    } cases[] = {
        {3, 0, true}, {0, 4, true}, {5, 0, false}, {5, 5, true}, {6, 6, true}, {5, 6, false},
        {6, GM_REGION_ANY, false}, {5, GM_REGION_ANY, false}, {4, GM_REGION_ANY, true},
        {7, 7, false}, {0, 7, false}, {-1, 0, false}, {0, -1, false},
    };
    // The table covers both edges of the range: 7 fails even against itself, and -1 fails because
    // only -2 means any region.
    for (const Case& c : cases)
        EXPECT_EQ(GmRegionsCompatible(c.a, c.b), c.compatible) << c.a << " " << c.b;

    EXPECT_EQ(GmRegionValidateLanguage(2, 9), 9u);
    // Language 1 is missing from region 2's list, so it falls back to 0; region 1 offers nothing
    // but 0.
    EXPECT_EQ(GmRegionValidateLanguage(2, 1), 0u);
    EXPECT_EQ(GmRegionValidateLanguage(1, 1), 0u);
    unsigned count;
    const uint32_t* languages = GmRegionGetLanguages(2, &count);
    EXPECT_EQ(std::vector<uint32_t>(languages, languages + count),
              (std::vector<uint32_t>{0, 2, 3, 4, 5, 9, 10}));
    languages = GmRegionGetLanguages(0, &count);
    EXPECT_EQ(std::vector<uint32_t>(languages, languages + count), std::vector<uint32_t>{0});
}

TEST(GmlAccess, FlagsWidenOnlyForMarkedAccounts) {
    const uint64_t marked = uint64_t(1) << 62;
    struct Case {
        uint64_t first;
        uint32_t type;
        uint64_t firstAfter, secondAfter;
    } cases[] = {
        {0x1, 3, 0x1, 0},
        {marked, 10, marked | 0x2D, 0},
        {marked, 12, marked | 0x2D, 0},
        {marked | 0x40, 3, marked | 0x7F, (uint64_t(1) << 17) | (uint64_t(1) << 32)},
    };
    // The second set starts at zero in every case, so secondAfter shows exactly the bits added. In
    // the last row 0x40 is kept and 0x3F joins it, giving 0x7F.
    for (const Case& c : cases) {
        uint64_t first = c.first, second = 0;
        GmAdjustAccountAccess(&first, &second, c.type);
        EXPECT_EQ(first, c.firstAfter);
        EXPECT_EQ(second, c.secondAfter);
    }
}
