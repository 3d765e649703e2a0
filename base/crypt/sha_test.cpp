#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/crypt/sha1.h"
#include "base/crypt/sha256.h"
#include "testing/testing.h"

namespace {

// The usual text form: each word most significant byte first.
template <size_t N>
std::string WordsHex(const uint32_t (&words)[N]) {
    std::string hex;
    for (uint32_t w : words) {
        char text[9];
        std::snprintf(text, sizeof text, "%08x", w);
        hex += text;
    }
    return hex;
}

// Hashes msg fed in pieces of the given size (0: all at once).
std::string Sha1Hex(const std::string& msg, size_t piece, ShaMethod method) {
    Sha1State state;
    Sha1InitWith(&state, method);
    for (size_t at = 0; at < msg.size(); at += piece ? piece : msg.size())
        Sha1Update(&state, msg.data() + at, std::min(piece ? piece : msg.size(), msg.size() - at));
    uint32_t words[SHA1_WORDS];
    Sha1Final(&state, words);
    return WordsHex(words);
}

std::string Sha256Hex(const std::string& msg, size_t piece, ShaMethod method) {
    Sha256State state;
    Sha256InitWith(&state, method);
    for (size_t at = 0; at < msg.size(); at += piece ? piece : msg.size())
        Sha256Update(&state, msg.data() + at,
                     std::min(piece ? piece : msg.size(), msg.size() - at));
    uint32_t words[SHA256_WORDS];
    Sha256Final(&state, words);
    return WordsHex(words);
}

// Bytes (7i + 1) mod 256: lengths around the padding boundaries.
std::string Pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += char((i * 7 + 1) & 0xFF);
    return s;
}

// Every method this processor has; the plain one always.
std::vector<ShaMethod> Methods() {
    std::vector<ShaMethod> methods;
    for (ShaMethod m : {ShaMethod::Plain, ShaMethod::Extensions}) {
        if (ShaMethodAvailable(m))
            methods.push_back(m);
    }
    return methods;
}

struct ShaCase {
    std::string msg;
    const char* sha1;
    const char* sha256;
};

}  // namespace

// The FIPS 180 examples, then lengths at the padding boundaries (55 and 56
// bytes decide whether the length fits in the last block) checked against
// Python's hashlib.
TEST(RtlSha, StandardVectorsAndPaddingBoundaries) {
    const ShaCase cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {Pattern(55), "04bb34aef4880b625e6b1564a014abd25fc02bfe",
         "16fa57a0a3423a715d594516339f36189d6b5f93754a9714fef202616a9fabfe"},
        {Pattern(56), "83b9fcb6d3e3b20f376ab989a1b6353bcc6c0f44",
         "c37b44e5f1b18554b36966f4f8e08bfbf3164c4b6c10374d12d89850892073c5"},
        {Pattern(63), "ab15090e8dbe512f3733350f9623ab11f9b5165b",
         "bbba992d2c85af960fb2987a1fd05e0aa82a3db3c740dd8982a9e273b75e36a3"},
        {Pattern(64), "54305ee7e4c7bc5a96afc6d1994fc52d9bcb665f",
         "66bd4633ed6f71c4ecfa4763bf7ba1c8ec7612de9aa6c0578a7b675207c71e0b"},
        {Pattern(65), "5985422a25357371ebd2a7f6ecd7eebed43db42c",
         "9f7dc47107b750a1f3d35db5d9547f24ef40da5b731b9540d4f43710a154f6c9"},
        {Pattern(119), "6839d6c27f22ed884ac43ae6bd3bfcee9e04b938",
         "a3ed307b730fa77c07531300c6e4a282330011d4d4caf6bb7b63ae05950f4b66"},
        {Pattern(120), "8c40517a14ab8b78fd4b8958f4e31254a34c3fb0",
         "8e3b15d9fea7472655aa069620b7f8c2e55ee1499f763200a7515fe826e99d20"},
    };
    for (ShaMethod method : Methods()) {
        for (const ShaCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "method " << int(method) << ", " << c.msg.size());
            EXPECT_EQ(Sha1Hex(c.msg, 0, method), c.sha1);
            EXPECT_EQ(Sha256Hex(c.msg, 0, method), c.sha256);
            // Byte by byte exercises the partial-block path throughout.
            EXPECT_EQ(Sha1Hex(c.msg, 1, method), c.sha1);
            EXPECT_EQ(Sha256Hex(c.msg, 1, method), c.sha256);
        }
    }
}

// A million 'a' (FIPS 180 example), fed in pieces that straddle blocks.
TEST(RtlSha, MillionAInUnevenPieces) {
    const std::string msg(1000000, 'a');
    for (ShaMethod method : Methods()) {
        SCOPED_TRACE(int(method));
        EXPECT_EQ(Sha1Hex(msg, 999, method), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
        EXPECT_EQ(Sha256Hex(msg, 70, method),
                  "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    }
}

// Runs of many whole blocks in one call, at every alignment of the input,
// agree between the methods and with the default choice: the methods keep
// their state across the blocks of one call.
TEST(RtlSha, MethodsAgreeOnLongRuns) {
    std::string msg;
    for (size_t i = 0; i < 4096 + 64; ++i)
        msg += char((i * 131 + (i >> 7)) & 0xFF);
    for (size_t offset : {0, 1, 3}) {
        for (size_t length : {64, 128, 640, 4095, 4096}) {
            const std::string piece = msg.substr(offset, length);
            SCOPED_TRACE(testing::Message() << offset << " " << length);
            const std::string sha1 = Sha1Hex(piece, 0, ShaMethod::Plain);
            const std::string sha256 = Sha256Hex(piece, 0, ShaMethod::Plain);
            for (ShaMethod method : Methods()) {
                EXPECT_EQ(Sha1Hex(piece, 0, method), sha1);
                EXPECT_EQ(Sha256Hex(piece, 0, method), sha256);
            }
            Sha1State s1;
            Sha1Init(&s1);
            Sha1Update(&s1, piece.data(), piece.size());
            uint32_t w1[SHA1_WORDS];
            Sha1Final(&s1, w1);
            EXPECT_EQ(WordsHex(w1), sha1);
            Sha256State s2;
            Sha256Init(&s2);
            Sha256Update(&s2, piece.data(), piece.size());
            uint32_t w2[SHA256_WORDS];
            Sha256Final(&s2, w2);
            EXPECT_EQ(WordsHex(w2), sha256);
        }
    }
}
