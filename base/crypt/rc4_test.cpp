#include "base/crypt/rc4.h"

#include <algorithm>
#include <vector>

#include "base/crypt/testhelp.h"
#include "testing/testing.h"

// RFC 6229 gives the keystream of 14 keys (40 to 256 bits) at offsets up to
// 4096: the key schedule with every key length and a long run of the
// generator. The stream is taken in uneven pieces to check that it
// continues across calls.
TEST(RtlRc4, MatchesRfc6229Keystreams) {
    const auto lines = TestReadVectorLines("base/crypt/testdata/rc4_rfc6229.txt");
    ASSERT_EQ(lines.size(), 14u * 19u);
    std::vector<uint8_t> stream;
    int keys = 0;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const auto w = TestSplitWords(line);
        ASSERT_EQ(w.size(), 2u);
        if (w[0] == "key") {
            const std::vector<uint8_t> key = TestHexBytes(w[1]);
            Rc4State state;
            Rc4Init(&state, key.size(), key.data());
            const std::vector<uint8_t> zeros(4112, 0);
            stream.assign(4112, 0xEE);
            for (size_t done = 0, piece = 1; done < stream.size(); done += piece, piece += 37) {
                piece = std::min(piece, stream.size() - done);
                Rc4Process(&state, piece, zeros.data() + done, stream.data() + done);
            }
            ++keys;
            continue;
        }
        const size_t offset = std::stoul(w[0]);
        ASSERT_LE(offset + 16, stream.size());
        EXPECT_EQ(TestBytesHex(stream.data() + offset, 16), w[1]);
    }
    EXPECT_EQ(keys, 14);
}

TEST(RtlRc4, InPlaceAndDecryptionAreTheSameOperation) {
    const uint8_t key[] = {'K', 'e', 'y'};
    uint8_t text[] = "Plaintext";  // the classic short example
    Rc4State enc, dec;
    Rc4Init(&enc, sizeof key, key);
    dec = enc;
    Rc4Process(&enc, 9, text, text);
    EXPECT_EQ(TestBytesHex(text, 9), "bbf316e8d940af0ad3");
    Rc4Process(&dec, 9, text, text);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "Plaintext");
}

TEST(RtlRc4, EmptyKeyAsserts) {
    Rc4State state;
    const uint8_t key = 1;
    EXPECT_ASSERT(Rc4Init(&state, 0, &key), "bytes");
    EXPECT_ASSERT(Rc4Init(&state, 1, nullptr), "key");
}
