// Test support for the image library: images that free themselves, seeded
// pixel data, and running the independent Python tools of the tree.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/mem.h"
#include "engine/gr/img/img.h"
#include "testing/testing.h"

// An image in one block from ImgAlloc, freed at the end of the scope.
class TestImage {
public:
    TestImage(unsigned format, Coord2u dims, unsigned levels = 0)
        : m_format(format), m_dims(dims) {
        m_bits = ImgAlloc(format, dims, levels, &m_palette);
        m_levels = levels ? levels : ImgCalcLevelCount(dims);
        for (unsigned n = 0; n < m_levels; ++n)
            MemZero(m_bits[n], Size(n));
    }
    ~TestImage() { MemFree(m_bits); }
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    uint8_t** Bits() const { return m_bits; }
    uint8_t* Level(unsigned n) const { return m_bits[n]; }
    uint32_t* Palette() const { return m_palette; }
    size_t Size(unsigned n) const { return size_t(ImgCalcFormatLevelSize(m_format, m_dims, n)); }
    unsigned Levels() const { return m_levels; }
    Coord2u Dims() const { return m_dims; }
    std::vector<uint8_t> Bytes(unsigned n) const {
        return std::vector<uint8_t>(m_bits[n], m_bits[n] + Size(n));
    }
    void Fill(unsigned n, const std::vector<uint8_t>& bytes) const {
        ASSERT_EQ(bytes.size(), Size(n));
        MemCopy(m_bits[n], bytes.data(), bytes.size());
    }
    uint32_t Pixel32(unsigned n, uint32_t x, uint32_t y) const {
        uint32_t w = m_dims.x >> n ? m_dims.x >> n : 1;
        return ByteLoadLe32(m_bits[n] + (size_t(y) * w + x) * 4);
    }

private:
    unsigned m_format;
    Coord2u m_dims;
    unsigned m_levels;
    uint8_t** m_bits;
    uint32_t* m_palette = nullptr;
};

inline std::vector<uint8_t> TestRandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out)
        b = uint8_t(rng());
    return out;
}

// The source tree (tests run with QV_TESTDATA set to it).
inline std::string TestSourceRoot() {
    const char* root = std::getenv("QV_TESTDATA");
    return root ? root : ".";
}

// Debian's Python, which carries the packages the image checks need
// (python3-pil); installed by scripts/setup-packages.
inline const char* TestPython() { return "/usr/bin/python3"; }

// Runs a shell command and returns its standard output.
inline std::string TestRun(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// A file's bytes (empty when it cannot be read).
inline std::vector<uint8_t> TestReadBytes(const std::string& path) {
    std::string bytes = TestReadFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline void TestWriteBytes(const std::string& path, const void* data, size_t bytes) {
    TestWriteFile(path, std::string(static_cast<const char*>(data), bytes));
}

// Runs tools/img_pil.py (Pillow) with the given arguments; its output.
inline std::string TestPil(const std::string& args) {
    return TestRun(std::string(TestPython()) + " " + TestSourceRoot() + "/tools/img_pil.py " + args);
}

// Runs every line of `list` (the arguments of one img_pil.py command each)
// in one Python, so that Pillow starts once; the output of them all, one
// line per read.
inline std::string TestPilBatch(const TestTempDir& dir, const std::string& list) {
    const std::string listFile = dir.File("jobs.txt");
    TestWriteFile(listFile, list);
    return TestPil("batch " + listFile);
}

// Pillow's RGBA dump as ARGB words.
inline std::vector<uint32_t> TestRgbaWords(const std::vector<uint8_t>& rgba) {
    std::vector<uint32_t> out(rgba.size() / 4);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint32_t(rgba[4 * i + 3]) << 24 | rgba[4 * i] << 16 | rgba[4 * i + 1] << 8 |
                 rgba[4 * i + 2];
    return out;
}

// Level 0 of an image (with its palette) as ARGB words.
inline std::vector<uint32_t> TestToArgb(const TestImage& image, unsigned format) {
    TestImage argb(GR_FORMAT_ARGB8888, image.Dims(), 1);
    ImgBlt(argb.Bits(), nullptr, GR_FORMAT_ARGB8888, nullptr, image.Bits(), image.Palette(),
           format, nullptr, image.Dims(), 1, 0, nullptr);
    std::vector<uint32_t> out(size_t(image.Dims().x) * image.Dims().y);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = ByteLoadLe32(argb.Level(0) + 4 * i);
    return out;
}

// Runs Debian's ImageMagick (called by its own name, so that no other
// program named convert on the path answers) with the given arguments.
inline std::string TestImageMagick(const std::string& args) {
    return TestRun("/usr/bin/convert-im6.q16 " + args + " 2>&1");
}

// Level n of an image (with its palette) as ARGB words.
inline std::vector<uint32_t> TestLevelToArgb(uint8_t* const* bits, const uint32_t* palette,
                                             unsigned format, Coord2u dims, unsigned n) {
    Coord2u size{dims.x >> n ? dims.x >> n : 1, dims.y >> n ? dims.y >> n : 1};
    TestImage argb(GR_FORMAT_ARGB8888, size, 1);
    const uint8_t* in[1] = {bits[n]};
    ImgBlt(argb.Bits(), nullptr, GR_FORMAT_ARGB8888, nullptr, in, palette, format, nullptr, size, 1,
           0, nullptr);
    std::vector<uint32_t> out(size_t(size.x) * size.y);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = ByteLoadLe32(argb.Level(0) + 4 * i);
    return out;
}
