// Glyph files for the fonts' tests: records coded from pixel pictures, so
// a test states the glyphs it lays out instead of depending on a real
// font's shapes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A glyph: rows of its box top to bottom; '#' full coverage, '.' none,
// digits 1 to 9 a middling coverage.
struct FntTestGlyph {
    unsigned top;                    // cell rows above the box
    std::vector<std::string> rows;   // all of one width
};

class FntTestWriter {
public:
    void Nibble(unsigned n) {
        if (m_high)
            m_bytes.back() |= uint8_t(n << 4);
        else
            m_bytes.push_back(uint8_t(n & 0xF));
        m_high = !m_high;
    }
    void Small(unsigned v) {
        if (v < 8) {
            Nibble(v);
        } else {
            Nibble(8 | (v & 7));
            Nibble(v >> 3);
        }
    }
    void RunLength(unsigned length) {
        unsigned rest = length - 1;
        while (rest >= 15) {
            Nibble(15);
            rest -= 15;
        }
        Nibble(rest);
    }
    // Ends the record at the next whole byte.
    void End() { m_high = false; }
    std::vector<uint8_t> m_bytes;
    bool m_high = false;
};

// A type-1 record of the glyph: value nibbles for middling coverage, runs
// for empty and full.
inline std::vector<uint8_t> FntTestEncode(const FntTestGlyph& glyph) {
    FntTestWriter out;
    const unsigned height = unsigned(glyph.rows.size());
    const unsigned width = height ? unsigned(glyph.rows[0].size()) : 1;
    std::string pixels;
    for (const std::string& row : glyph.rows)
        pixels += row;
    if (pixels.empty())
        pixels = ".";
    out.Small(glyph.top);
    out.Small(width - 1);
    out.Small((height ? height : 1) - 1);
    out.Nibble(1);
    for (size_t i = 0; i < pixels.size();) {
        char c = pixels[i];
        if (c == '.' || c == '#') {
            size_t run = 1;
            while (i + run < pixels.size() && pixels[i + run] == c)
                ++run;
            out.Nibble(c == '#' ? 15 : 0);
            out.RunLength(unsigned(run));
            i += run;
        } else {
            out.Nibble(unsigned(c - '0'));  // value nibbles 1 to 9
            ++i;
        }
    }
    out.End();
    return out.m_bytes;
}

// The records of consecutive characters, as a glyph file holds them.
inline std::string FntTestFile(const std::vector<FntTestGlyph>& glyphs) {
    std::string file;
    for (const FntTestGlyph& glyph : glyphs) {
        std::vector<uint8_t> record = FntTestEncode(glyph);
        file.append(record.begin(), record.end());
    }
    return file;
}

// A block glyph: every pixel of a width x height box full, from row top.
inline FntTestGlyph FntTestBlock(unsigned top, unsigned width, unsigned height) {
    return {top, std::vector<std::string>(height, std::string(width, '#'))};
}
