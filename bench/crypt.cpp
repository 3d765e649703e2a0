// The key exchange's and the connection's cryptography beside OpenSSL 3's
// low-level calls and GMP: SHA-1 and SHA-256 at 64 B, 1 KiB and 1 MiB,
// PowMod at 512 bits as the key exchange computes it, and RC4. Every
// contender's output is checked equal to ours before it is timed; the
// "ours/peer" counters are ratios of medians of alternating batches
// (bench/ratio.h).
//
//   build/release-bench/bench/bench_crypt --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <openssl/bn.h>
#include <openssl/rc4.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/crypt/bignum.h"
#include "base/crypt/rc4.h"
#include "base/crypt/sha1.h"
#include "base/crypt/sha256.h"
#include "bench/ratio.h"

namespace {

// Fills the shared input once, on the first call, and hands every later call the same bytes. The
// fixed seed makes them the same in every run. The 64 bytes beyond 1 MiB are slack: the largest
// case reads 1 << 20 bytes from offset 1, so it ends one byte past the first MiB.
const std::vector<uint8_t>& Data() {
    static const std::vector<uint8_t> s_data = [] {
        std::vector<uint8_t> data((size_t(1) << 20) + 64);
        std::mt19937 rng(47);
        for (uint8_t& b : data)
            b = uint8_t(rng());
        return data;
    }();
    return s_data;
}

// Calls per timed batch, chosen so that a batch covers about 256 KiB whatever the size: 64 bytes
// give 4096 calls, 1024 give 256, 16384 give 16. At 1 MiB the division gives 0, which max raises
// to 1. A size of 0 would divide by zero.
int BatchFor(size_t bytes) {
    return int(std::max<size_t>(1, (size_t(1) << 18) / bytes));
}

// One whole digest, from a fresh state to the padded end, so the timing includes set-up and
// finishing. At 64 bytes that matters: the padding and length no longer fit the first block, so
// two blocks are hashed.
void OurSha1(ShaMethod method, const uint8_t* p, size_t bytes, uint8_t out[20]) {
    Sha1State state;
    Sha1InitWith(&state, method);
    Sha1Update(&state, p, bytes);
    uint32_t words[SHA1_WORDS];
    Sha1Final(&state, words);
    // The state's words go out highest byte first, the standard digest order, so the bytes can be
    // compared with the peer's: 0x01020304 becomes 01 02 03 04 on a host of either byte order.
    for (size_t i = 0; i < SHA1_WORDS; ++i) {
        for (int k = 0; k < 4; ++k)
            out[4 * i + k] = uint8_t(words[i] >> (24 - 8 * k));
    }
}

void OurSha256(ShaMethod method, const uint8_t* p, size_t bytes, uint8_t out[32]) {
    Sha256State state;
    Sha256InitWith(&state, method);
    Sha256Update(&state, p, bytes);
    uint32_t words[SHA256_WORDS];
    Sha256Final(&state, words);
    // The same packing as in OurSha1, here eight words into 32 bytes.
    for (size_t i = 0; i < SHA256_WORDS; ++i) {
        for (int k = 0; k < 4; ++k)
            out[4 * i + k] = uint8_t(words[i] >> (24 - 8 * k));
    }
}

// OpenSSL's final call already writes digest bytes, so no repacking is needed. The context is
// local and set up anew on each call, to match the work OurSha1 does.
void OpensslSha1(const uint8_t* p, size_t bytes, uint8_t out[20]) {
    SHA_CTX ctx;
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, p, bytes);
    SHA1_Final(out, &ctx);
}

void OpensslSha256(const uint8_t* p, size_t bytes, uint8_t out[32]) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, p, bytes);
    SHA256_Final(out, &ctx);
}

// ours: the method Init picks; plain: the portable method, as on processors
// without the SHA instructions.
template <size_t Digest, typename Ours, typename Peer>
void ShaRatio(benchmark::State& state, Ours ours, Peer peer) {
    const size_t bytes = size_t(state.range(0));
    const uint8_t* p = Data().data() + 1;  // unaligned, as network buffers are
    uint8_t a[Digest], b[Digest], c[Digest];
    const bool extensions = ShaMethodAvailable(ShaMethod::Extensions);
    // Without the extensions both names run the plain method, so "ours" and "plain" then time the
    // same code; the "extensions" counter tells such a run apart.
    const ShaMethod best = extensions ? ShaMethod::Extensions : ShaMethod::Plain;
    ours(best, p, bytes, a);
    ours(ShaMethod::Plain, p, bytes, b);
    peer(p, bytes, c);
    if (std::memcmp(a, c, Digest) || std::memcmp(b, c, Digest)) {
        state.SkipWithError("digests differ");
        return;
    }
    const int batch = BatchFor(bytes);
    BenchRatio ratio;
    for (auto _ : state) {
        ratio.Time("ours", batch, [&] { ours(best, p, bytes, a); });
        ratio.Time("plain", batch, [&] { ours(ShaMethod::Plain, p, bytes, b); });
        ratio.Time("openssl", batch, [&] { peer(p, bytes, c); });
        // The digests are otherwise unread after the loop; these calls keep the compiler from
        // dropping the work that produced them.
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(c);
    }
    ratio.Report(state, "ours", "openssl");
    ratio.Report(state, "plain", "openssl");
    state.counters["extensions"] = extensions;
    state.SetBytesProcessed(int64_t(state.iterations()) * batch * int64_t(bytes));
}

void BM_Sha1Ratio(benchmark::State& state) {
    // The template argument sizes the digest buffers and the comparison, so it must equal the
    // number of bytes both functions write.
    ShaRatio<20>(state, OurSha1, OpensslSha1);
}
BENCHMARK(BM_Sha1Ratio)->Arg(64)->Arg(1024)->Arg(1 << 20);

void BM_Sha256Ratio(benchmark::State& state) {
    ShaRatio<32>(state, OurSha256, OpensslSha256);
}
BENCHMARK(BM_Sha256Ratio)->Arg(64)->Arg(1024)->Arg(1 << 20);

// A 512-bit odd modulus with its top bit set, a 512-bit exponent as Random
// draws it and a base below the modulus: one half of the key exchange.
struct PowCase {
    std::vector<uint8_t> base, exponent, modulus;  // little-endian
};

// Each seed gives one repeatable case. All three numbers come from one generator, so the order of
// the list decides which bytes each gets.
PowCase MakePowCase(unsigned seed) {
    std::mt19937 rng(seed);
    PowCase c;
    for (auto* v : {&c.base, &c.exponent, &c.modulus}) {
        v->resize(64);
        for (uint8_t& b : *v)
            b = uint8_t(rng());
    }
    // Byte 0 is the lowest, so this makes the modulus odd, and byte 63 holds the top bit. Setting
    // that bit in the modulus and clearing it in the base gives base < 2^511 <= modulus without
    // drawing again.
    c.modulus[0] |= 1;
    c.modulus[63] |= 0x80;
    c.base[63] &= 0x7F;
    return c;
}

void BM_PowModRatio(benchmark::State& state) {
    const PowCase pc = MakePowCase(unsigned(state.range(0)));
    CBigNum base(pc.base.size(), pc.base.data()), exponent(pc.exponent.size(), pc.exponent.data()),
        modulus(pc.modulus.size(), pc.modulus.data()), result;

    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* bb = BN_lebin2bn(pc.base.data(), int(pc.base.size()), nullptr);
    BIGNUM* be = BN_lebin2bn(pc.exponent.data(), int(pc.exponent.size()), nullptr);
    BIGNUM* bm = BN_lebin2bn(pc.modulus.data(), int(pc.modulus.size()), nullptr);
    BIGNUM* br = BN_new();
    mpz_t gb, ge, gm, gr;
    mpz_inits(gb, ge, gm, gr, nullptr);
    // Order -1 with one-byte words reads the array lowest byte first, as BN_lebin2bn does, so all
    // three libraries get the same numbers.
    mpz_import(gb, pc.base.size(), -1, 1, 0, 0, pc.base.data());
    mpz_import(ge, pc.exponent.size(), -1, 1, 0, 0, pc.exponent.data());
    mpz_import(gm, pc.modulus.size(), -1, 1, 0, 0, pc.modulus.data());

    result.PowMod(base, exponent, modulus);
    BN_mod_exp(br, bb, be, bm, ctx);
    mpz_powm(gr, gb, ge, gm);
    size_t n;
    const uint8_t* ours = result.GetBytes(&n);
    // All three results are brought to 64 little-endian bytes. Ours and GMP's may fill fewer, as
    // mpz_export drops high zero bytes, so their buffers start at zero; BN_bn2lebinpad pads by
    // itself. The result is below a 512-bit modulus and so fits.
    std::vector<uint8_t> fromBn(64), fromGmp(64, 0), fromUs(64, 0);
    std::memcpy(fromUs.data(), ours, n);
    BN_bn2lebinpad(br, fromBn.data(), 64);
    mpz_export(fromGmp.data(), nullptr, -1, 1, 0, 0, gr);
    if (fromUs != fromBn || fromUs != fromGmp) {
        // No early return here: the timed part sits in the else branch so that a mismatch still
        // reaches the frees below.
        state.SkipWithError("powers differ");
    } else {
        const int batch = 20;
        BenchRatio ratio;
        for (auto _ : state) {
            ratio.Time("ours", batch, [&] { result.PowMod(base, exponent, modulus); });
            ratio.Time("openssl", batch, [&] { BN_mod_exp(br, bb, be, bm, ctx); });
            ratio.Time("gmp", batch, [&] { mpz_powm(gr, gb, ge, gm); });
        }
        ratio.Report(state, "ours", "openssl");
        ratio.Report(state, "ours", "gmp");
        // The median is the time of a whole batch in seconds, so it is divided by the 20 calls:
        // 0.004 s a batch would read as 200 microseconds a power.
        state.counters["ours_us"] = ratio.Median("ours") / batch * 1e6;
    }
    mpz_clears(gb, ge, gm, gr, nullptr);
    BN_free(bb);
    BN_free(be);
    BN_free(bm);
    BN_free(br);
    BN_CTX_free(ctx);
}
BENCHMARK(BM_PowModRatio)->Arg(1)->Arg(2)->Arg(3);

void BM_Rc4Ratio(benchmark::State& state) {
    const size_t bytes = size_t(state.range(0));
    const uint8_t key[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    Rc4State ours;
    // Both sides must start from the same key, since the comparisons below hold only while the two
    // keystreams stand at the same position.
    Rc4Init(&ours, sizeof key, key);
    RC4_KEY peer;
    RC4_set_key(&peer, sizeof key, key);
    const uint8_t* in = Data().data() + 1;
    std::vector<uint8_t> a(bytes), b(bytes);
    // Both keystreams run on from here, in step: each batch processes the
    // same count on each side, so equal outputs stay checkable.
    Rc4Process(&ours, bytes, in, a.data());
    RC4(&peer, bytes, in, b.data());
    if (a != b) {
        state.SkipWithError("keystreams differ");
        return;
    }
    const int batch = BatchFor(bytes);
    BenchRatio ratio;
    for (auto _ : state) {
        ratio.Time("ours", batch, [&] { Rc4Process(&ours, bytes, in, a.data()); });
        ratio.Time("openssl", batch, [&] { RC4(&peer, bytes, in, b.data()); });
    }
    // Checks the output of the last call on each side once more. RC4 carries its state from call
    // to call, so a side that had slipped at any point in the timed batches would show here as
    // different bytes.
    if (a != b)
        state.SkipWithError("keystreams differ");
    ratio.Report(state, "ours", "openssl");
    state.SetBytesProcessed(int64_t(state.iterations()) * batch * int64_t(bytes));
}
BENCHMARK(BM_Rc4Ratio)->Arg(64)->Arg(1024)->Arg(16384)->Arg(1 << 20);

}  // namespace
