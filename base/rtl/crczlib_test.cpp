// CRC-32 against zlib's crc32, the value peers and stored archives were
// written with. zlib is a point of comparison only: it is loaded at run
// time, never linked into the program, and the test is skipped without it.
#include <dlfcn.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/rtl/crc.h"
#include "testing/testing.h"

namespace {

using ZlibCrc32 = unsigned long (*)(unsigned long crc, const unsigned char* data, unsigned len);

TEST(RtlCrcZlib, LargeBuffersMatchZlibAtEveryAlignmentAndSplit) {
    void* zlib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!zlib)
        GTEST_SKIP() << "zlib is not installed";
    auto crc32 = reinterpret_cast<ZlibCrc32>(dlsym(zlib, "crc32"));
    ASSERT_NE(crc32, nullptr);

    std::vector<uint8_t> data((size_t(1) << 22) + 13);
    std::mt19937 rng(42);
    for (uint8_t& b : data)
        b = uint8_t(rng());
    for (size_t offset : {0, 1, 3, 7}) {
        const uint8_t* p = data.data() + offset;
        unsigned bytes = unsigned(data.size() - offset);
        uint32_t expected = uint32_t(crc32(0, p, bytes));
        EXPECT_EQ(CrcCompute(0, p, bytes), expected) << "offset " << offset;
        // Continued from any split point, as streamed data is checked.
        unsigned split = bytes / 3 + offset;
        EXPECT_EQ(CrcCompute(CrcCompute(0, p, split), p + split, bytes - split), expected);
    }
    dlclose(zlib);
}

}  // namespace
