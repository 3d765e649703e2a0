// qv-fntgen: renders DejaVu (Debian's fonts-dejavu-core) through FreeType
// into the client's run-length glyph files. These glyphs are ours, made
// from DejaVu for the local data set and the built-in font; they are not
// game data. DejaVu's licence is in DEJAVU-LICENSE.txt beside this file.
//
//   qv-fntgen --jobs              reads jobs from standard input, one a line:
//                                 OUT FACE CELL_W CELL_H FIRST TERM
//                                 and prints "OUT PIXEL_SIZE BASELINE" for each
//   qv-fntgen --builtin OUT.inc FACE CELL_W CELL_H FIRST TERM LICENCE
//                                 writes the built-in font as a C++ include,
//                                 the licence text LICENCE in its opening
//
// A glyph file holds one record per character FIRST..TERM-1, in order. Each
// glyph is rendered at the largest pixel size whose ascent and descent fit
// the cell height, on a baseline that leaves the descent at the bottom of
// the cell; its box starts at the pen origin (or at the bitmap's left edge
// when that lies left of it) and is as wide as the advance or the ink,
// whichever reaches further; rows outside the cell and columns past 128 are
// cut. Coverage is quantised to the 16 coverage values of the record
// format (nearest, ties to the lower), and empty rows above and below the
// ink are left out through the top offset and the height. A character that
// DejaVu lacks gets a 1 x 1 empty glyph.
//
// This program shares no code with the client: it is built on its own by
// tools/dataset/make_dataset.py (g++, FreeType) in seconds, and by CMake.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

const uint8_t kCoverage[16] = {0, 102, 121, 141, 151, 165, 175, 189,
                               198, 206, 214, 222, 231, 239, 247, 255};
const unsigned kMaxSide = 128;  // a small number holds 0..127, the side - 1

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "qv-fntgen: %s\n", what.c_str());
    std::exit(1);
}

unsigned Quantise(unsigned c) {
    unsigned best = 0;
    for (unsigned v = 1; v < 16; ++v)
        if (unsigned(std::abs(int(kCoverage[v]) - int(c))) <
            unsigned(std::abs(int(kCoverage[best]) - int(c))))
            best = v;
    return best;
}

class NibbleWriter {
public:
    void Put(unsigned n) {
        if (m_high) {
            m_bytes.back() |= uint8_t(n << 4);
        } else {
            m_bytes.push_back(uint8_t(n));
        }
        m_high = !m_high;
    }
    void Small(unsigned v) {
        if (v < 8) {
            Put(v);
        } else {
            Put(8 | (v & 7));
            Put(v >> 3);
        }
    }
    void RunLength(unsigned length) {
        unsigned rest = length - 1, n;
        do {
            n = std::min(rest, 15u);
            Put(n);
            rest -= n;
        } while (n == 15);
    }
    std::vector<uint8_t> Take() {
        m_high = false;
        return std::move(m_bytes);
    }

private:
    std::vector<uint8_t> m_bytes;
    bool m_high = false;
};

// One glyph as value indices 0..15, in its box.
struct Glyph {
    unsigned top = 0, width = 1, height = 1;
    std::vector<uint8_t> values{0};
};

std::vector<uint8_t> Encode(const Glyph& g) {
    NibbleWriter w;
    w.Small(g.top);
    w.Small(g.width - 1);
    w.Small(g.height - 1);
    const bool twoLevel =
        std::all_of(g.values.begin(), g.values.end(), [](uint8_t v) { return v == 0 || v == 15; });
    if (twoLevel) {
        const uint8_t firstValue = g.values[0];
        w.Put(firstValue);  // 0 starts with empty coverage, 15 with full
        for (size_t i = 0; i < g.values.size();) {
            size_t j = i;
            while (j < g.values.size() && g.values[j] == g.values[i])
                ++j;
            w.RunLength(unsigned(j - i));
            i = j;
        }
    } else {
        w.Put(1);
        for (size_t i = 0; i < g.values.size();) {
            const uint8_t v = g.values[i];
            if (v != 0 && v != 15) {
                w.Put(v);
                ++i;
                continue;
            }
            size_t j = i;
            while (j < g.values.size() && g.values[j] == v)
                ++j;
            w.Put(v);
            w.RunLength(unsigned(j - i));
            i = j;
        }
    }
    return w.Take();
}

struct Face {
    FT_Face face = nullptr;
    unsigned pixelSize = 0;
    int baseline = 0;  // cell row of the baseline
};

FT_Library s_library;
std::map<std::pair<std::string, unsigned>, Face> s_faces;  // by path and cell height

long CeilDiv(long a, long b) {
    return (a + b - 1) / b;
}

const Face& GetFace(const std::string& path, unsigned cellHeight) {
    auto key = std::make_pair(path, cellHeight);
    auto found = s_faces.find(key);
    if (found != s_faces.end())
        return found->second;
    Face f;
    if (FT_New_Face(s_library, path.c_str(), 0, &f.face))
        Die("cannot open the face " + path);
    const long upem = f.face->units_per_EM, ascent = f.face->ascender,
               descent = -f.face->descender;
    unsigned size = 1;
    while (CeilDiv((size + 1) * (ascent + descent), upem) <= long(cellHeight))
        ++size;
    f.pixelSize = size;
    f.baseline = int(cellHeight) - int(CeilDiv(size * descent, upem));
    if (FT_Set_Pixel_Sizes(f.face, 0, size))
        Die("cannot size the face " + path);
    return s_faces[key] = f;
}

Glyph Render(const Face& f, unsigned ch, unsigned cellHeight) {
    Glyph g;
    const FT_UInt index = FT_Get_Char_Index(f.face, ch);
    if (!index || FT_Load_Glyph(f.face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL))
        return g;  // 1 x 1, empty
    const FT_GlyphSlot slot = f.face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY)
        Die("unexpected bitmap mode");
    const int left = std::min(0, slot->bitmap_left);
    const int advance = int((slot->advance.x + 32) >> 6);
    const int right = std::max(advance, slot->bitmap_left + int(bm.width));
    const unsigned width = unsigned(std::clamp(right - left, 1, int(kMaxSide)));
    // The cell's rows as values, then trimmed to the rows with ink.
    std::vector<uint8_t> cell(size_t(cellHeight) * width, 0);
    const int row0 = f.baseline - slot->bitmap_top;
    for (unsigned r = 0; r < bm.rows; ++r) {
        const int y = row0 + int(r);
        if (y < 0 || y >= int(cellHeight))
            continue;
        for (unsigned c = 0; c < bm.width; ++c) {
            const int x = slot->bitmap_left - left + int(c);
            if (x >= int(width))
                continue;
            cell[size_t(y) * width + x] = uint8_t(Quantise(bm.buffer[r * bm.pitch + c]));
        }
    }
    auto rowEmpty = [&](unsigned y) {
        return std::all_of(cell.begin() + y * width, cell.begin() + (y + 1) * width,
                           [](uint8_t v) { return v == 0; });
    };
    unsigned top = 0, bottom = cellHeight;
    while (top < bottom && rowEmpty(top))
        ++top;
    while (bottom > top && rowEmpty(bottom - 1))
        --bottom;
    g.width = width;
    if (top == bottom) {  // no ink: one empty row as wide as the advance
        g.values.assign(width, 0);
        return g;
    }
    g.top = top;
    g.height = bottom - top;
    g.values.assign(cell.begin() + top * width, cell.begin() + bottom * width);
    return g;
}

std::vector<uint8_t> RenderRange(const Face& f, unsigned cellHeight, unsigned first, unsigned term) {
    std::vector<uint8_t> out;
    for (unsigned ch = first; ch < term; ++ch) {
        const std::vector<uint8_t> record = Encode(Render(f, ch, cellHeight));
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

unsigned Number(const std::string& text) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end || v > 0xFFFF)
        Die("bad number \"" + text + "\"");
    return unsigned(v);
}

void CheckCell(unsigned cellWidth, unsigned cellHeight, unsigned first, unsigned term) {
    if (!cellWidth || !cellHeight || cellHeight > kMaxSide || first == 0 || first >= term)
        Die("bad cell or range");
}

int Jobs() {
    // Equal cells and ranges render once.
    std::map<std::tuple<std::string, unsigned, unsigned, unsigned>, std::vector<uint8_t>> done;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string out, face, w, h, first, term;
        if (!(words >> out >> face >> w >> h >> first >> term))
            Die("bad job line \"" + line + "\"");
        const unsigned cellWidth = Number(w), cellHeight = Number(h), a = Number(first),
                       b = Number(term);
        CheckCell(cellWidth, cellHeight, a, b);
        const Face& f = GetFace(face, cellHeight);
        auto key = std::make_tuple(face, cellHeight, a, b);
        auto found = done.find(key);
        if (found == done.end())
            found = done.emplace(key, RenderRange(f, cellHeight, a, b)).first;
        std::ofstream file(out, std::ios::binary);
        file.write(reinterpret_cast<const char*>(found->second.data()), found->second.size());
        if (!file.flush())
            Die("cannot write " + out);
        std::printf("%s %u %d\n", out.c_str(), f.pixelSize, f.baseline);
    }
    return 0;
}

int Builtin(char** argv) {
    const std::string out = argv[0], face = argv[1];
    const unsigned cellWidth = Number(argv[2]), cellHeight = Number(argv[3]),
                   first = Number(argv[4]), term = Number(argv[5]);
    CheckCell(cellWidth, cellHeight, first, term);
    const Face& f = GetFace(face, cellHeight);
    const std::vector<uint8_t> data = RenderRange(f, cellHeight, first, term);
    std::ifstream licenceFile(argv[6]);
    if (!licenceFile)
        Die(std::string("cannot read the licence ") + argv[6]);
    std::ostringstream s;
    s << "// Generated by tools/fntgen (qv-fntgen --builtin): do not edit; regenerate\n"
         "// with tools/fntgen/make_builtin.sh. The built-in font: ours, rendered\n"
         "// from "
      << face.substr(face.rfind('/') + 1) << " at " << f.pixelSize << " pixels.\n//\n";
    for (std::string l; std::getline(licenceFile, l);)
        s << "//" << (l.empty() ? "" : " ") << l << "\n";
    s << "\nconstexpr unsigned s_builtinCellWidth = " << cellWidth
      << ";\nconstexpr unsigned s_builtinCellHeight = " << cellHeight
      << ";\nconstexpr unsigned s_builtinFirst = " << first
      << ";\nconstexpr unsigned s_builtinTerm = " << term
      << ";\n// How the glyphs were rendered, for the check against FreeType.\n"
         "constexpr unsigned s_builtinPixelSize = "
      << f.pixelSize << ";\nconstexpr int s_builtinBaseline = " << f.baseline
      << ";\nconstexpr unsigned char s_builtinGlyphs[" << data.size() << "] = {";
    for (size_t i = 0; i < data.size(); ++i) {
        s << (i % 16 ? " " : "\n    ");
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x,", data[i]);
        s << hex;
    }
    s << "\n};\n";
    std::ofstream file(out);
    file << s.str();
    if (!file.flush())
        Die("cannot write " + out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (FT_Init_FreeType(&s_library))
        Die("FreeType does not start");
    if (argc == 2 && std::strcmp(argv[1], "--jobs") == 0)
        return Jobs();
    if (argc == 9 && std::strcmp(argv[1], "--builtin") == 0)
        return Builtin(argv + 2);
    std::fprintf(stderr,
                 "usage: qv-fntgen --jobs < JOBS\n"
                 "       qv-fntgen --builtin OUT.inc FACE CELL_W CELL_H FIRST TERM LICENCE\n");
    return 2;
}
