// Test helpers for the compressed stream, written straight from the format
// and sharing no code with the codec: a builder for hand-made streams and a
// slow reference reader that records every block and symbol, so tests can
// check what the compressor chose and what the decoder must accept.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cmptest {

using Bytes = std::vector<uint8_t>;
using Lengths = std::vector<uint8_t>;

// The fixed code of run bytes: values by code length; the rest take 16 bits.
inline Lengths RunByteLengths() {
    static const std::vector<std::pair<int, std::vector<int>>> rows = {
        {3, {8, 9, 10}},
        {4, {0, 7, 11, 12}},
        {5, {6, 41, 42, 224}},
        {6, {4, 5, 32, 40, 43, 44, 64, 74}},
        {7, {3, 13, 37, 38, 39, 72, 73}},
        {8, {36, 71, 75, 76, 105, 106}},
        {9, {35, 70, 96, 99, 103, 104, 136, 137, 160, 232}},
        {10, {1, 2, 45, 67, 68, 69, 101, 102, 128, 135, 138, 168, 169, 192, 201, 233}},
        {11, {14, 77, 100, 107, 108, 132, 133, 139, 164, 165, 170, 200, 229}},
        {12, {131, 134, 166, 167, 199, 202, 231}},
        {13, {34, 46, 140, 196, 228, 230}},
        {14, {78, 109, 198, 236}},
        {15, {15, 16, 17, 141, 171, 172, 204, 234}},
    };
    Lengths l(256, 16);
    for (auto& [bits, values] : rows)
        for (int v : values)
            l[v] = uint8_t(bits);
    return l;
}

struct Code {
    uint32_t value;
    unsigned bits;
};

// Canonical codes; empty when the lengths overfill the code space.
inline std::vector<Code> Canonical(const Lengths& lengths) {
    std::vector<Code> codes(lengths.size(), Code{0, 0});
    int64_t c = 0;
    for (unsigned len = 1; len <= 31; ++len) {
        c = 2 * c + 1;
        for (size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] != len)
                continue;
            if (c < 0)
                return {};
            codes[s] = Code{uint32_t(c), len};
            --c;
        }
    }
    return codes;
}

class StreamBuilder {
public:
    void Bits(uint32_t value, unsigned n) {
        for (unsigned i = n; i-- > 0;)
            Bit((value >> i) & 1);
    }
    // N = lengths.size(), runs of up to 8 from the top.
    void Table(const Lengths& lengths) {
        Bits(uint32_t(lengths.size()), 16);
        size_t i = lengths.size();
        while (i) {
            unsigned run = 1;
            while (run < 8 && run < i && lengths[i - 1 - run] == lengths[i - 1])
                ++run;
            RunByte(lengths[i - 1] | (run - 1) << 5);
            i -= run;
        }
    }
    void RunByte(unsigned b) {
        static const std::vector<Code> codes = Canonical(RunByteLengths());
        Bits(codes[b].value, codes[b].bits);
    }
    void Symbol(const Lengths& lengths, unsigned sym) {
        std::vector<Code> codes = Canonical(lengths);
        Bits(codes.at(sym).value, codes.at(sym).bits);
    }
    size_t BitCount() const { return m_words.size() * 32 + m_bits; }
    Bytes Finish() const {
        Bytes out;
        std::vector<uint32_t> w = m_words;
        if (m_bits)
            w.push_back(m_acc << (32 - m_bits));
        for (uint32_t v : w)
            for (int k = 0; k < 4; ++k)
                out.push_back(uint8_t(v >> (8 * k)));
        return out;
    }

private:
    void Bit(unsigned b) {
        m_acc = (m_acc << 1) | b;
        if (++m_bits == 32) {
            m_words.push_back(m_acc);
            m_acc = 0;
            m_bits = 0;
        }
    }
    std::vector<uint32_t> m_words;
    uint32_t m_acc = 0;
    unsigned m_bits = 0;
};

enum RefKind { REF_LITERAL, REF_WINDOW, REF_OLD };

struct RefSymbol {
    RefKind kind;
    unsigned value;  // literal byte or match length
    int64_t where;   // window distance, or old-source offset
};

struct RefBlock {
    std::vector<Lengths> tables;
    unsigned sizeField;
    std::vector<RefSymbol> symbols;
};

struct RefStream {
    bool ok = false;
    unsigned mode = 0;
    std::vector<RefBlock> blocks;
    Bytes output;
};

// Reads a (non-raw) stream bit by bit as the format describes it. ok is
// false when it meets what the decoder must refuse: a bad mode, a table
// that is overfull, runs below symbol 0 or exceeds its alphabet, a code no
// symbol holds, window distance codes 30-31, a copy from outside the data,
// or bits read past the stream's end.
inline RefStream RefDecode(const Bytes& stream, size_t outputBytes, const Bytes& old = {}) {
    struct Reader {
        const Bytes& s;
        size_t bit = 0;
        size_t words;
        unsigned Get(unsigned n) {
            unsigned v = 0;
            for (unsigned i = 0; i < n; ++i, ++bit) {
                size_t w = bit / 32;
                unsigned b = 0;
                if (w < words) {
                    uint32_t word = s[4 * w] | s[4 * w + 1] << 8 | s[4 * w + 2] << 16 |
                                    uint32_t(s[4 * w + 3]) << 24;
                    b = (word >> (31 - bit % 32)) & 1;
                }
                v = v << 1 | b;
            }
            return v;
        }
        bool Past() const { return bit > words * 32; }
    } r{stream, 0, stream.size() / 4};

    // A table as a map from (length, code), as length << 32 | code, to
    // symbol; the lone empty code is the key 0. (Hashed: this reader runs
    // unoptimised over megabytes, a lookup for every bit of every code.)
    using CodeMap = std::unordered_map<uint64_t, int>;
    auto key = [](unsigned bits, uint32_t value) { return uint64_t(bits) << 32 | value; };
    auto codeMap = [&key](const Lengths& lengths) {
        CodeMap m;
        std::vector<Code> codes = Canonical(lengths);
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s])
                m[key(codes[s].bits, codes[s].value)] = int(s);
        if (m.empty() && !lengths.empty())
            m[key(0, 0)] = int(lengths.size()) - 1;
        return m;
    };
    auto decode = [&r, &key](const CodeMap& m, int* sym) {
        auto empty = m.find(key(0, 0));
        if (empty != m.end()) {
            *sym = empty->second;
            return true;
        }
        uint32_t v = 0;
        for (unsigned len = 1; len <= 31 && !m.empty(); ++len) {
            v = v << 1 | r.Get(1);
            auto it = m.find(key(len, v));
            if (it != m.end()) {
                *sym = it->second;
                return true;
            }
        }
        return false;
    };
    static const CodeMap runCodes = codeMap(RunByteLengths());
    auto readTable = [&](Lengths* out, unsigned alphabet) {
        unsigned n = r.Get(16);
        if (n > alphabet)
            return false;
        Lengths l(n, 0);
        size_t i = n;
        while (i) {
            int b;
            if (!decode(runCodes, &b))
                return false;
            unsigned run = (unsigned(b) >> 5) + 1;
            if (run > i)
                return false;
            for (unsigned k = 0; k < run; ++k)
                l[--i] = uint8_t(b & 31);
        }
        *out = l;
        return l.empty() || !Canonical(l).empty();
    };
    auto distBase = [](unsigned m) -> uint64_t {
        return m < 4 ? m : uint64_t(2 + (m & 1)) << (m / 2 - 1);
    };
    static const unsigned lenBase[29] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,
                                         12, 14, 16, 20, 24, 28, 32,  40,  48,  56,
                                         64, 80, 96, 112, 128, 160, 192, 224, 255};
    auto lenExtra = [](unsigned k) -> unsigned { return k < 8 || k == 28 ? 0 : (k - 4) / 4; };

    RefStream res;
    res.mode = r.Get(4);
    if (res.mode > 1)
        return res;
    bool delta = res.mode == 1;
    unsigned minWin = r.Get(4) + 1;
    unsigned minOld = delta ? r.Get(4) + 1 : 0;
    int64_t cursor = 0, last = 0;
    Bytes& out = res.output;
    while (out.size() < outputBytes) {
        RefBlock blk;
        blk.tables.resize(delta ? 3 : 2);
        const unsigned alphabets[] = {delta ? 314u : 285u, 32, 124};
        for (size_t t = 0; t < blk.tables.size(); ++t)
            if (!readTable(&blk.tables[t], alphabets[t]))
                return res;
        std::vector<CodeMap> codes;
        for (auto& t : blk.tables)
            codes.push_back(codeMap(t));
        blk.sizeField = r.Get(4);
        unsigned left = (blk.sizeField + 1) * 4096;
        for (; left && out.size() < outputBytes; --left) {
            int s;
            if (!decode(codes[0], &s) || s >= int(delta ? 314 : 285))
                return res;
            if (s < 256) {
                out.push_back(uint8_t(s));
                ++cursor;
                blk.symbols.push_back({REF_LITERAL, unsigned(s), 0});
                continue;
            }
            bool window = s < 285;
            unsigned k = unsigned(s) - (window ? 256 : 285);
            unsigned length = lenBase[k] + r.Get(lenExtra(k)) + (window ? minWin : minOld);
            if (out.size() + length > outputBytes)
                return res;
            int d;
            if (window) {
                if (!decode(codes[1], &d) || d >= 30)
                    return res;
                uint64_t dist = distBase(d) + r.Get(d < 4 ? 0 : d / 2 - 1) + 1;
                if (dist > out.size())
                    return res;
                for (unsigned i = 0; i < length; ++i)
                    out.push_back(out[out.size() - dist]);
                cursor += length;
                blk.symbols.push_back({REF_WINDOW, length, int64_t(dist)});
            } else {
                if (!decode(codes[2], &d) || d >= 124)
                    return res;
                int64_t mag = int64_t(distBase(d / 2) + r.Get(d / 2 < 4 ? 0 : d / 2 / 2 - 1));
                int64_t off = (d & 1) ? -mag : mag;
                int64_t p = cursor + off;
                if (p < 0 || p + length > int64_t(old.size()))
                    return res;
                out.insert(out.end(), old.begin() + p, old.begin() + p + length);
                int64_t gap = p - last;
                cursor = (gap > minOld + 255 || gap < -int64_t(minOld + 255)) ? cursor + length
                                                                             : p + length;
                last = p;
                blk.symbols.push_back({REF_OLD, length, off});
            }
        }
        res.blocks.push_back(std::move(blk));
    }
    res.ok = !r.Past();
    return res;
}

}  // namespace cmptest
