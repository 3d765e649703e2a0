#include "base/crypt/rc4.h"

#include "base/os/win32/exe/errdump/errassert.h"

void Rc4Init(Rc4State* state, size_t bytes, const void* key) {
    ASSERT(state);
    ASSERT(bytes);
    ASSERT(key);
    const uint8_t* k = static_cast<const uint8_t*>(key);
    uint8_t* s = state->s;
    for (unsigned i = 0; i < 256; ++i)
        s[i] = uint8_t(i);
    unsigned j = 0;
    size_t keyIndex = 0;
    for (unsigned i = 0; i < 256; ++i) {
        j = (j + s[i] + k[keyIndex]) & 0xFF;
        if (++keyIndex == bytes)
            keyIndex = 0;
        const uint8_t t = s[i];
        s[i] = s[j];
        s[j] = t;
    }
    state->i = 0;
    state->j = 0;
}

void Rc4Process(Rc4State* state, size_t bytes, const void* in, void* out) {
    ASSERT(state);
    ASSERT((in && out) || !bytes);
    const uint8_t* src = static_cast<const uint8_t*>(in);
    uint8_t* dst = static_cast<uint8_t*>(out);
    uint8_t* s = state->s;
    unsigned i = state->i & 0xFF;
    unsigned j = state->j & 0xFF;
    for (size_t n = 0; n < bytes; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        const uint8_t t = s[i];
        s[i] = s[j];
        s[j] = t;
        dst[n] = src[n] ^ s[(s[i] + s[j]) & 0xFF];
    }
    state->i = i;
    state->j = j;
}
