// The stream codec against zlib (raw deflate, level 6, no checksum on either
// side) over a generated corpus of a few MB. Throughput is in bytes of
// uncompressed data per second; the counters give the stored sizes.
//
//   build/bench/bench_compress --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "base/compress/cmpapi.h"

namespace {

// The calling thread's CPU seconds: on a machine shared with builds, wall
// time also counts the turns other processes took, which would make ratios
// of runs a few milliseconds apart a matter of chance.
double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

using Bytes = std::vector<uint8_t>;

// Text from a generated vocabulary with a Zipf-like choice of words.
Bytes MakeText(size_t bytes) {
    std::mt19937 rng(1);
    static const char* syllables[] = {"ka", "ro", "en", "th", "al", "mi", "ver", "dor", "is",
                                      "un", "gal", "tor", "e", "an", "qu", "il", "os", "ar"};
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        for (unsigned n = 1 + rng() % 4; n; --n)
            w += syllables[rng() % std::size(syllables)];
        words.push_back(w);
    }
    std::string s;
    while (s.size() < bytes) {
        // Rank r drawn with probability ~ 1/r.
        double u = std::uniform_real_distribution<double>(0, 1)(rng);
        size_t r = size_t(std::pow(double(words.size()), u)) - 1;
        s += words[std::min(r, words.size() - 1)];
        unsigned p = rng() % 20;
        s += p == 0 ? ".\n" : p == 1 ? ", " : " ";
    }
    s.resize(bytes);
    return Bytes(s.begin(), s.end());
}

// Mesh-like records: positions that drift, normals, 16-bit indices.
Bytes MakeBinary(size_t bytes) {
    std::mt19937 rng(2);
    Bytes b;
    float x = 0, y = 0, z = 0;
    uint16_t index = 0;
    while (b.size() < bytes) {
        float v[6] = {x, y, z, 0.0f, 1.0f, 0.0f};
        x += float(int(rng() % 64) - 32) / 256.0f;
        y += float(int(rng() % 64) - 32) / 256.0f;
        z += float(rng() % 8) / 512.0f;
        if (rng() % 4 == 0)
            v[3] = float(rng() % 100) / 100.0f;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(v);
        b.insert(b.end(), p, p + sizeof v);
        uint16_t tri[3] = {index, uint16_t(index + 1), uint16_t(index + 2)};
        index = uint16_t(index + 1 + rng() % 2);
        p = reinterpret_cast<const uint8_t*>(tri);
        b.insert(b.end(), p, p + sizeof tri);
    }
    b.resize(bytes);
    return b;
}

Bytes MakeRandom(size_t bytes) {
    std::mt19937 rng(3);
    Bytes b(bytes);
    for (auto& v : b)
        v = uint8_t(rng());
    return b;
}

Bytes MakeRuns(size_t bytes) {
    std::mt19937 rng(4);
    Bytes b;
    while (b.size() < bytes)
        b.insert(b.end(), 1 + rng() % 3000, uint8_t(rng() % 4 * 60));
    b.resize(bytes);
    return b;
}

struct Sample {
    const char* name;
    Bytes data;
};

const std::vector<Sample>& Corpus() {
    static const std::vector<Sample> corpus = [] {
        std::vector<Sample> c = {{"text", MakeText(1536 << 10)},
                                 {"binary", MakeBinary(1024 << 10)},
                                 {"random", MakeRandom(256 << 10)},
                                 {"runs", MakeRuns(512 << 10)}};
        Bytes all;
        for (auto& s : c)
            all.insert(all.end(), s.data.begin(), s.data.end());
        c.push_back({"all", all});
        return c;
    }();
    return corpus;
}

Bytes OurCompress(const Bytes& src, const Bytes* old = nullptr) {
    Bytes out(src.size());
    uint32_t n = 0;
    CmpCompress(out.data(), &n, src.data(), uint32_t(src.size()), old ? old->data() : nullptr,
                old ? uint32_t(old->size()) : 0, 0);
    out.resize(n);
    return out;
}

Bytes ZlibCompress(const Bytes& src) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, uLong(src.size())));
    z.next_in = const_cast<Bytef*>(src.data());
    z.avail_in = uInt(src.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bool ZlibDecompress(const Bytes& packed, uint8_t* out, size_t outBytes) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = uInt(packed.size());
    z.next_out = out;
    z.avail_out = uInt(outBytes);
    int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return r == Z_STREAM_END && z.total_out == outBytes;
}

void Report(benchmark::State& state, size_t raw, size_t stored) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw));
    state.counters["raw"] = double(raw);
    state.counters["stored"] = double(stored);
    state.counters["ratio%"] = 100.0 * double(stored) / double(raw);
}

bool OurDecompress(const Bytes& packed, uint8_t* out, size_t outBytes) {
    return CmpDecompress(out, uint32_t(outBytes), packed.data(), uint32_t(packed.size()), nullptr, 0);
}

// The two codecs measured side by side.
struct Codec {
    Bytes (*compress)(const Bytes& src);
    bool (*decompress)(const Bytes& packed, uint8_t* out, size_t outBytes);
};
const Codec OURS = {[](const Bytes& src) { return OurCompress(src); }, OurDecompress};
const Codec ZLIB = {ZlibCompress, ZlibDecompress};

void BM_Decode(benchmark::State& state, const Codec& codec) {
    const Sample& s = Corpus()[state.range(0)];
    state.SetLabel(s.name);
    Bytes packed = codec.compress(s.data);
    Bytes out(s.data.size());
    for (auto _ : state) {
        bool ok = codec.decompress(packed, out.data(), out.size());
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    if (out != s.data)
        state.SkipWithError("round trip failed");
    Report(state, s.data.size(), packed.size());
}

void BM_Encode(benchmark::State& state, const Codec& codec) {
    const Sample& s = Corpus()[state.range(0)];
    state.SetLabel(s.name);
    size_t stored = 0;
    for (auto _ : state)
        stored = codec.compress(s.data).size();
    Report(state, s.data.size(), stored);
}

// Files the size of typical downloads: the whole corpus in 64 KB pieces.
void BM_DecodePieces(benchmark::State& state, const Codec& codec) {
    const Bytes& all = Corpus().back().data;
    const size_t piece = size_t(state.range(0));
    std::vector<Bytes> packed;
    size_t stored = 0;
    for (size_t at = 0; at < all.size(); at += piece) {
        Bytes p(all.begin() + at, all.begin() + std::min(all.size(), at + piece));
        packed.push_back(codec.compress(p));
        stored += packed.back().size();
    }
    Bytes out(all.size());
    for (auto _ : state) {
        for (size_t i = 0; i < packed.size(); ++i) {
            size_t at = i * piece, n = std::min(all.size() - at, piece);
            bool ok = codec.decompress(packed[i], out.data() + at, n);
            benchmark::DoNotOptimize(ok);
        }
        benchmark::ClobberMemory();
    }
    if (out != all)
        state.SkipWithError("round trip failed");
    Report(state, all.size(), stored);
}

// A newer version of the text sample: spans removed and copied in.
Bytes EditedText() {
    const Bytes& old = Corpus()[0].data;
    Bytes src = old;
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) {
        size_t at = rng() % (src.size() - 1000);
        if (rng() % 2)
            src.erase(src.begin() + at, src.begin() + at + rng() % 500);
        else
            src.insert(src.begin() + at, old.begin() + rng() % 1000, old.begin() + 1000 + rng() % 500);
    }
    return src;
}

// A newer version of the text against the older one (delta mode), which
// zlib has no counterpart for.
void BM_DeltaOurs(benchmark::State& state) {
    const Bytes& old = Corpus()[0].data;
    const Bytes src = EditedText();
    Bytes packed = OurCompress(src, &old);
    Bytes out(src.size());
    for (auto _ : state) {
        bool ok = CmpDecompress(out.data(), uint32_t(out.size()), packed.data(), uint32_t(packed.size()),
                                old.data(), uint32_t(old.size()));
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    if (out != src)
        state.SkipWithError("round trip failed");
    Report(state, src.size(), packed.size());
}

// Compressing that newer version against the older one (thread CPU time).
void BM_DeltaEncode(benchmark::State& state) {
    const Bytes& old = Corpus()[0].data;
    const Bytes src = EditedText();
    double ours = 0;
    size_t stored = 0;
    for (auto _ : state) {
        double start = ThreadSeconds();
        stored = OurCompress(src, &old).size();
        ours += ThreadSeconds() - start;
    }
    state.counters["ours MB/s"] = double(src.size()) * double(state.iterations()) / ours / 1e6;
    Report(state, src.size(), stored);
}
BENCHMARK(BM_DeltaEncode)->Unit(benchmark::kMillisecond);

// Compressing a small new version against its old one (our delta mode)
// beside zlib at level 6 with the old version as its preset dictionary, in
// one run: "ours/zlib" is our time over zlib's. The set-up of each call is
// most of the cost at these sizes.
void BM_DeltaSmallRatio(benchmark::State& state) {
    const size_t bytes = size_t(state.range(0));
    const Bytes& text = Corpus()[0].data;
    Bytes old(text.begin(), text.begin() + long(bytes));
    Bytes src = old;
    for (size_t i = 7; i < src.size(); i += 61)
        src[i] ^= 0x20;
    Bytes out(src.size());
    Bytes zout(deflateBound(nullptr, uLong(src.size())) + 64);
    using Clock = std::chrono::steady_clock;
    double ours = 0, zlib = 0;
    const int batch = int(std::max<size_t>(1, (size_t(1) << 16) / bytes));
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < batch; ++i) {
            uint32_t stored = 0;
            CmpCompress(out.data(), &stored, src.data(), uint32_t(src.size()), old.data(),
                        uint32_t(old.size()), 0);
            benchmark::DoNotOptimize(stored);
        }
        ours += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        for (int i = 0; i < batch; ++i) {
            z_stream z{};
            deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            deflateSetDictionary(&z, old.data(), uInt(old.size()));
            z.next_in = const_cast<Bytef*>(src.data());
            z.avail_in = uInt(src.size());
            z.next_out = zout.data();
            z.avail_out = uInt(zout.size());
            deflate(&z, Z_FINISH);
            benchmark::DoNotOptimize(z.total_out);
            deflateEnd(&z);
        }
        zlib += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["ours/zlib"] = ours / zlib;
}
BENCHMARK(BM_DeltaSmallRatio)->Arg(64)->Arg(1024)->Arg(16384)->Arg(262144);

// The three decoders side by side in one run, on each sample whole and in
// 16 KB pieces (small streams, where per-block set-up counts): each
// iteration decodes the sample with each; "ours/libdeflate" and "ours/zlib"
// are our thread CPU time over theirs. libdeflate reads zlib's raw deflate
// stream.
void BM_DecodeRatio(benchmark::State& state) {
    const Sample& s = Corpus()[state.range(0)];
    const size_t piece = state.range(1) ? size_t(state.range(1)) : s.data.size();
    state.SetLabel(std::string(s.name) + (state.range(1) ? " in pieces" : ""));
    struct Piece {
        size_t at, bytes;
        Bytes ours, deflate;
    };
    std::vector<Piece> pieces;
    for (size_t at = 0; at < s.data.size(); at += piece) {
        Bytes p(s.data.begin() + long(at), s.data.begin() + long(std::min(s.data.size(), at + piece)));
        pieces.push_back({at, p.size(), OurCompress(p), ZlibCompress(p)});
    }
    Bytes out(s.data.size());
    libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
    double ours = 0, zlib = 0, libdeflate = 0;
    bool good = true;
    auto timed = [&](double& total, auto&& decode) {
        double start = ThreadSeconds();
        for (const Piece& p : pieces)
            good = decode(p) && good;
        total += ThreadSeconds() - start;
        good = good && out == s.data;
        std::fill(out.begin(), out.end(), 0);
    };
    auto runOurs = [&] {
        timed(ours, [&](const Piece& p) { return OurDecompress(p.ours, out.data() + p.at, p.bytes); });
    };
    auto runZlib = [&] {
        timed(zlib, [&](const Piece& p) { return ZlibDecompress(p.deflate, out.data() + p.at, p.bytes); });
    };
    auto runLibdeflate = [&] {
        timed(libdeflate, [&](const Piece& p) {
            return libdeflate_deflate_decompress(ld, p.deflate.data(), p.deflate.size(), out.data() + p.at,
                                                 p.bytes, nullptr) == LIBDEFLATE_SUCCESS;
        });
    };
    // The order turns with each iteration, so none always runs first.
    unsigned turn = 0;
    for (auto _ : state) {
        switch (turn++ % 3) {
            case 0: runOurs(); runZlib(); runLibdeflate(); break;
            case 1: runZlib(); runLibdeflate(); runOurs(); break;
            default: runLibdeflate(); runOurs(); runZlib(); break;
        }
    }
    libdeflate_free_decompressor(ld);
    if (!good)
        state.SkipWithError("round trip failed");
    state.counters["ours/libdeflate"] = ours / libdeflate;
    state.counters["ours/zlib"] = ours / zlib;
}
BENCHMARK(BM_DecodeRatio)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 16384}})
    ->Unit(benchmark::kMillisecond);

// The compressor beside zlib at level 6 in one run, on each sample whole:
// each iteration compresses the sample with both, in turns; "ours/zlib" is
// our thread CPU time over zlib's, and the counters give both stored sizes.
void BM_EncodeRatio(benchmark::State& state) {
    const Sample& s = Corpus()[state.range(0)];
    state.SetLabel(s.name);
    double ours = 0, zlib = 0;
    size_t oursBytes = 0, zlibBytes = 0;
    auto runOurs = [&] {
        double start = ThreadSeconds();
        oursBytes = OurCompress(s.data).size();
        ours += ThreadSeconds() - start;
    };
    auto runZlib = [&] {
        double start = ThreadSeconds();
        zlibBytes = ZlibCompress(s.data).size();
        zlib += ThreadSeconds() - start;
    };
    unsigned turn = 0;
    for (auto _ : state) {
        if (turn++ % 2) {
            runOurs();
            runZlib();
        } else {
            runZlib();
            runOurs();
        }
    }
    state.counters["ours/zlib"] = ours / zlib;
    state.counters["ours MB/s"] = double(s.data.size()) * double(state.iterations()) / ours / 1e6;
    state.counters["ours%"] = 100.0 * double(oursBytes) / double(s.data.size());
    state.counters["zlib%"] = 100.0 * double(zlibBytes) / double(s.data.size());
}
BENCHMARK(BM_EncodeRatio)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void Samples(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < 5; ++i)
        b->Arg(i);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Decode, Ours, OURS)->Apply(Samples)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, Zlib, ZLIB)->Apply(Samples)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, Ours, OURS)->Apply(Samples)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, Zlib, ZLIB)->Apply(Samples)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodePieces, Ours, OURS)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodePieces, Zlib, ZLIB)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeltaOurs)->Unit(benchmark::kMillisecond);
