/*
 * Checks the hash, cipher-key and key-byte functions declared in crypt.h by turning their output
 * into hex text and comparing it with fixed strings, vector lines or a second route to the same
 * result. Hashes are taken both in one call and in pieces. Cipher keys are handles that keep their
 * keystream position between calls, so the order of calls on a handle matters. The last test
 * passes wrong algorithms, zero sizes and null pointers and expects the matching assertion text.
 */
#include "base/crypt/crypt.h"

#include <string>
#include <vector>

#include "base/crypt/testhelp.h"
#include "testing/testing.h"

namespace {

const char SWITCH_TEXT[] = "No valid case for switch variable 'algorithm'";

// The buffer fits the larger digest, and SHA-1 fills only its front, so the length is chosen by
// algorithm to keep unset bytes out of the text. Anything but SHA-1 is read as SHA-256.
std::string HashHex(unsigned algorithm, const std::string& msg) {
    uint8_t digest[CRYPT_SHA256_DIGEST_BYTES];
    CryptHash(algorithm, digest, msg.data(), msg.size());
    return TestBytesHex(digest, algorithm == CRYPT_ALG_SHA1 ? CRYPT_SHA1_DIGEST_BYTES
                                                              : CRYPT_SHA256_DIGEST_BYTES);
}

std::string KeyBytesHex(const std::vector<uint8_t>& material) {
    CArray<uint8_t> out;
    CryptMakeKeyBytes(CRYPT_ALG_RC4, material.size(), material.data(), &out);
    EXPECT_EQ(out.Count(), CRYPT_KEY_BYTES);
    return TestBytesHex(out.Ptr(), out.Count());
}

}  // namespace

// SHA-256 comes out in the usual order; SHA-1 as its five words each least
// significant byte first (a9993e36 4706816a ... of the usual form).
TEST(RtlCrypt, DigestByteOrder) {
    EXPECT_EQ(HashHex(CRYPT_ALG_SHA256, "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(HashHex(CRYPT_ALG_SHA1, "abc"), "363e99a96a81064771253eba6cc250789dd8d09c");
}

TEST(RtlCrypt, PiecesHashAsOneMessage) {
    const std::string whole = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // The lengths 7 + 0 + 49 + 0 cover all 56 bytes, with a null empty piece in the middle and an
    // empty one at the end. At 56 bytes the 0x80 marker leaves no room for the length, so padding
    // spills into a second block.
    const CryptPiece pieces[] = {
        {whole.data(), 7}, {nullptr, 0}, {whole.data() + 7, 49}, {whole.data() + 56, 0}};
    for (unsigned algorithm : {CRYPT_ALG_SHA1, CRYPT_ALG_SHA256}) {
        uint8_t digest[CRYPT_SHA256_DIGEST_BYTES];
        CryptHashPieces(algorithm, digest, pieces, 4);
        const size_t bytes =
            algorithm == CRYPT_ALG_SHA1 ? CRYPT_SHA1_DIGEST_BYTES : CRYPT_SHA256_DIGEST_BYTES;
        EXPECT_EQ(TestBytesHex(digest, bytes), HashHex(algorithm, whole));
    }
}

// One keystream across calls: 3 then 5 bytes equal 8 at once, and the
// output array takes exactly the processed count.
TEST(RtlCrypt, KeyStreamContinuesAcrossCalls) {
    const uint8_t key[] = {1, 2, 3, 4, 5};
    // XOR with zeros leaves the bare keystream as output.
    const uint8_t zeros[8] = {};
    HCryptKey whole = CryptKeyCreate(CRYPT_ALG_RC4, sizeof key, key);
    HCryptKey split = CryptKeyCreate(CRYPT_ALG_RC4, sizeof key, key);
    CArray<uint8_t> all, first, second;
    CryptKeyProcess(whole, &all, 8, zeros);
    EXPECT_EQ(TestBytesHex(all.Ptr(), all.Count()), "b2396305f03dc027");  // RFC 6229
    CryptKeyProcess(split, &first, 3, zeros);
    CryptKeyProcess(split, &second, 5, zeros);
    EXPECT_EQ(TestBytesHex(first.Ptr(), first.Count()) + TestBytesHex(second.Ptr(), second.Count()),
              "b2396305f03dc027");
    // Decrypting in place with a fresh key gives the zeros back.
    HCryptKey dec = CryptKeyCreate(CRYPT_ALG_RC4, sizeof key, key);
    // This needs a new handle because whole has already moved 8 bytes along its keystream.
    CryptKeyProcess(dec, &all, all.Count(), all.Ptr());
    EXPECT_EQ(TestBytesHex(all.Ptr(), all.Count()), "0000000000000000");
    CryptKeyProcess(dec, &all, 0, nullptr);
    EXPECT_EQ(all.Count(), 0u);
    CryptKeyClose(whole);
    CryptKeyClose(split);
    CryptKeyClose(dec);
}

TEST(RtlCrypt, KeyBytesMatchVectors) {
    const auto lines = TestReadVectorLines("base/crypt/testdata/keybytes_vectors.txt");
    // Without a minimum count, an empty list would pass by running the loop zero times.
    ASSERT_GE(lines.size(), 10u);
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const auto w = TestSplitWords(line);
        ASSERT_EQ(w.size(), 3u);
        EXPECT_EQ(KeyBytesHex(TestHexBytes(w[0])), w[2]);
    }
}

// Short material repeats to fill the 20 bytes; longer material wraps round
// and is XORed in, all before the mixing step.
TEST(RtlCrypt, KeyBytesFoldTheMaterial) {
    EXPECT_EQ(KeyBytesHex({0x5A}), KeyBytesHex(std::vector<uint8_t>(20, 0x5A)));
    // Three bytes go in six times (18 bytes), then 1, 2 fill up to 20.
    EXPECT_EQ(KeyBytesHex({1, 2, 3}),
              KeyBytesHex({1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2}));
    std::vector<uint8_t> long25(25), folded(20);
    for (size_t i = 0; i < 25; ++i)
        long25[i] = uint8_t(0x11 * i + 3);
    // Bytes 20 to 24 land on 0 to 4. For i = 0, 0x03 ^ 0x57 gives 0x54.
    for (size_t i = 0; i < 20; ++i)
        folded[i] = long25[i] ^ (i < 5 ? long25[20 + i] : 0);
    EXPECT_EQ(KeyBytesHex(long25), KeyBytesHex(folded));
}

// Each function is given an algorithm of the wrong kind, then one bad argument at a time with the
// others valid, so the text shows which check fired.
TEST(RtlCrypt, MisuseAsserts) {
    uint8_t digest[CRYPT_SHA256_DIGEST_BYTES];
    const uint8_t key[] = {1};
    CArray<uint8_t> out;
    EXPECT_ASSERT(CryptHash(CRYPT_ALG_RC4, digest, key, 1), SWITCH_TEXT);
    EXPECT_ASSERT(CryptHash(CRYPT_ALGS, digest, key, 1), SWITCH_TEXT);
    EXPECT_ASSERT((void)CryptKeyCreate(CRYPT_ALG_SHA1, 1, key), SWITCH_TEXT);
    EXPECT_ASSERT((void)CryptKeyCreate(CRYPT_ALG_RC4, 0, key), "bytes");
    EXPECT_ASSERT((void)CryptKeyCreate(CRYPT_ALG_RC4, 1, nullptr), "data");
    EXPECT_ASSERT(CryptMakeKeyBytes(CRYPT_ALG_SHA256, 1, key, &out), SWITCH_TEXT);
    EXPECT_ASSERT(CryptMakeKeyBytes(CRYPT_ALG_RC4, 0, key, &out), "bytes");
    EXPECT_ASSERT(CryptMakeKeyBytes(CRYPT_ALG_RC4, 1, nullptr, &out), "data");
}
