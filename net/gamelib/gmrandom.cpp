/*
 * Keeps one 20-byte pool for the whole process and draws from it under a lock. A draw mixes the
 * caller's buffer, clocks, counters and system bytes into the pool, hashes it, and spreads the
 * digest over both buffer and pool. The caller's buffer is thus input as well as output.
 */
#include "net/gamelib/gmrandom.h"

#include <sys/random.h>

#include <bit>
#include <cerrno>

#include "base/crypt/crypt.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/time.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"

namespace {

constexpr size_t POOL_BYTES = 20;

CCritSection s_poolLock;         // leaf: guards the pool
uint8_t s_pool[POOL_BYTES];      // the pool, zero at start

// Up to `bytes` bytes from the system; what it cannot give stays zero, and
// the first failure is logged (the draw then rests on the clocks alone).
void SystemBytes(uint8_t* out, size_t bytes) {
    static bool s_logged;  // under the pool lock
    size_t got = 0;
    while (got < bytes) {
        // GRND_NONBLOCK makes the call fail rather than wait when the system's source is not
        // ready, so a draw is not held up with the lock taken. A short result only advances got,
        // and the loop asks for the rest.
        const ssize_t n = getrandom(out + got, bytes - got, GRND_NONBLOCK);
        if (n > 0) {
            got += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (!s_logged) {
                s_logged = true;
                LogMsg(1, "GmRandomBytes: the system gives no random bytes (%d)", errno);
            }
            return;
        }
    }
}

}  // namespace

void GmRandomBytes(size_t bytes, void* buf) {
    ASSERT(bytes);
    ASSERT(buf);
    uint8_t* b = static_cast<uint8_t*>(buf);
    // Running to the larger size covers both sides whole. For 4 bytes, 20 steps feed each byte
    // into five pool places, and later fold five digest bytes into each.
    const size_t steps = bytes > POOL_BYTES ? bytes : POOL_BYTES;
    CLockGuard guard(s_poolLock);

    for (size_t k = 0; k < steps; ++k)
        s_pool[k % POOL_BYTES] ^= b[k % bytes];

    uint32_t w[5];
    for (size_t i = 0; i < 5; ++i)
        w[i] = ByteLoadLe32(s_pool + 4 * i);
    w[0] ^= ExeTimeGetMs();
    w[1] ^= std::rotl(w[0], 1);
    w[2] ^= uint32_t(ExeTimeGetFileTime());
    w[3] ^= std::rotl(w[0], 1);
    w[0] ^= ExeGetIoPerfCounter(5);
    w[1] ^= std::rotl(w[0], 1);
    w[2] ^= ExeGetIoPerfCounter(4);
    w[3] ^= std::rotl(w[0], 1);
    // Zeroed first, so bytes the system does not deliver leave the pool words unchanged in the XOR
    // below.
    uint8_t fresh[POOL_BYTES] = {};
    SystemBytes(fresh, sizeof fresh);
    for (size_t i = 0; i < 5; ++i)
        ByteStoreLe32(s_pool + 4 * i, w[i] ^ ByteLoadLe32(fresh + 4 * i));

    uint8_t digest[CRYPT_SHA1_DIGEST_BYTES];
    CryptHash(CRYPT_ALG_SHA1, digest, s_pool, POOL_BYTES);
    for (size_t k = 0; k < steps; ++k)
        b[k % bytes] ^= digest[k % POOL_BYTES];
    for (size_t i = 0; i < POOL_BYTES; ++i)
        s_pool[i] ^= digest[i];
    MemZero(fresh, sizeof fresh);
    MemZero(digest, sizeof digest);
}

void GmRandomAddEntropy(void* buf4) {
    GmRandomBytes(4, buf4);
}
