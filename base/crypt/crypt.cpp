/*
 * Hashing, stream encryption and key-byte derivation each choose their work by a switch on the
 * algorithm number, and a number of the wrong kind lands in the asserting default. Hashing keeps
 * its state on the stack for one call, so nothing carries over between messages. Encryption
 * instead keeps its state in a heap object that lives from CryptKeyCreate to CryptKeyClose.
 * CryptMakeKeyBytes stands apart from both: its output array can serve as the key material for
 * CryptKeyCreate.
 */
#include "base/crypt/crypt.h"

#include <bit>

#include "base/crypt/cryptsettings.h"
#include "base/crypt/rc4.h"
#include "base/crypt/sha1.h"
#include "base/crypt/sha256.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/bytes.h"
#include "base/rtl/mem.h"

// Key object: the deleting destructor and the processing of data are its
// two operations, so further ciphers are further subclasses.
class CCryptKey {
public:
    // Virtual because CryptKeyClose deletes through this base type, and the subclass's destructor
    // has to run.
    virtual ~CCryptKey() = default;
    virtual void Process(size_t bytes, const void* in, void* out) = 0;
};

namespace {

class CCryptKeyRc4 final : public CCryptKey {
public:
    CCryptKeyRc4(size_t bytes, const void* data) { Rc4Init(&m_state, bytes, data); }
    void Process(size_t bytes, const void* in, void* out) override {
        Rc4Process(&m_state, bytes, in, out);
    }

private:
    Rc4State m_state;
};

}  // namespace

// With a count of zero no update runs, and the digest is that of the empty message.
void CryptHashPieces(unsigned algorithm, void* digest, const CryptPiece* pieces, size_t count) {
    ASSERT(digest);
    ASSERT(pieces || !count);
    uint8_t* out = static_cast<uint8_t*>(digest);
    switch (algorithm) {
    case CRYPT_ALG_SHA1: {
        Sha1State state;
        Sha1Init(&state);
        for (size_t i = 0; i < count; ++i)
            Sha1Update(&state, pieces[i].data, pieces[i].bytes);
        uint32_t words[SHA1_WORDS];
        Sha1Final(&state, words);
        // Least significant byte first, unlike the SHA-256 case: a word 0x01234567 is written as
        // 67 45 23 01.
        for (size_t i = 0; i < SHA1_WORDS; ++i)
            ByteStoreLe32(out + 4 * i, words[i]);
        break;
    }
    case CRYPT_ALG_SHA256: {
        Sha256State state;
        Sha256Init(&state);
        for (size_t i = 0; i < count; ++i)
            Sha256Update(&state, pieces[i].data, pieces[i].bytes);
        uint32_t words[SHA256_WORDS];
        Sha256Final(&state, words);
        for (size_t i = 0; i < SHA256_WORDS; ++i)
            ByteStoreBe32(out + 4 * i, words[i]);
        break;
    }
    default:
        ASSERT_SWITCH(algorithm);
    }
}

void CryptHash(unsigned algorithm, void* digest, const void* data, size_t bytes) {
    const CryptPiece piece = {data, bytes};
    CryptHashPieces(algorithm, digest, &piece, 1);
}

HCryptKey CryptKeyCreate(unsigned algorithm, size_t bytes, const void* data) {
    switch (algorithm) {
    case CRYPT_ALG_RC4:
        ASSERT(bytes);
        ASSERT(data);
        return new CCryptKeyRc4(bytes, data);
    default:
        ASSERT_SWITCH(algorithm);
    }
}

void CryptKeyProcess(HCryptKey key, CArray<uint8_t>* out, size_t bytes, const void* data) {
    ASSERT(key);
    ASSERT(out);
    ASSERT(data || !bytes);
    ASSERT(bytes < MAX_ALLOC);
    // The output is sized before Ptr is taken, since resizing may move the storage.
    out->SetCount(unsigned(bytes));
    key->Process(bytes, data, out->Ptr());
}

void CryptKeyClose(HCryptKey key) {
    ASSERT(key);
    delete key;
}

void CryptMakeKeyBytes(unsigned algorithm, size_t bytes, const void* data, CArray<uint8_t>* out) {
    switch (algorithm) {
    case CRYPT_ALG_RC4:
        break;
    default:
        ASSERT_SWITCH(algorithm);
    }
    ASSERT(bytes);
    ASSERT(data);
    ASSERT(out);
    const uint8_t* src = static_cast<const uint8_t*>(data);

    // Fold: the material repeats to fill 20 bytes, and any longer material
    // wraps round and is XORed in.
    uint8_t key[CRYPT_KEY_BYTES];
    // With 3 bytes of material, key[19] is src[1]. With 25 bytes, src[20] to src[24] are XORed
    // into key[0] to key[4].
    for (size_t i = 0; i < CRYPT_KEY_BYTES; ++i)
        key[i] = src[i % bytes];
    for (size_t i = CRYPT_KEY_BYTES; i < bytes; ++i)
        key[i % CRYPT_KEY_BYTES] ^= src[i];

    // Mix: one fixed round over the five words, fed forward into them.
    uint32_t w0 = ByteLoadLe32(key), w1 = ByteLoadLe32(key + 4), w2 = ByteLoadLe32(key + 8),
             w3 = ByteLoadLe32(key + 12), w4 = ByteLoadLe32(key + 16);
    const uint32_t f = w0 - CRYPT_KEYMIX_K1;
    const uint32_t g = w1 + std::rotl(f, 5) + CRYPT_KEYMIX_K2;
    const uint32_t h =
        std::rotl(g, 5) + w2 + (~(f & CRYPT_KEYMIX_M1) & CRYPT_KEYMIX_M2) - CRYPT_KEYMIX_K3;
    // h has already used the old w2, so the update must stay below it.
    w2 += std::rotl(h, 30);
    const uint32_t l = std::rotl(g, 30);
    const uint32_t m = std::rotl(f, 30);
    // The masked term takes bits of m where g has a 1 and bits of CRYPT_KEYMIX_M3 where it has a
    // 0.
    const uint32_t g2 =
        w3 + std::rotl(h, 5) + ((g & (m ^ CRYPT_KEYMIX_M3)) ^ CRYPT_KEYMIX_M3) - CRYPT_KEYMIX_K4;
    // Here h picks between l (1 bits) and m (0 bits). The sum needs w4 as loaded, so w4 changes
    // only afterwards.
    w0 = w4 + ((h & (m ^ l)) ^ m) + std::rotl(g2, 5) + w0 - CRYPT_KEYMIX_K5;
    w1 += g2;
    w3 += l;
    w4 += m;

    // The material is not read after the fold, so data may lie in out's own storage.
    out->SetCount(CRYPT_KEY_BYTES);
    uint8_t* o = out->Ptr();
    ByteStoreLe32(o, w0);
    ByteStoreLe32(o + 4, w1);
    ByteStoreLe32(o + 8, w2);
    ByteStoreLe32(o + 12, w3);
    ByteStoreLe32(o + 16, w4);
    MemZero(key, sizeof key);
}
