/*
 * Checks the edges of the memory front end: empty requests, the size cap, zero-filling, in-place
 * resizing, copying and the status record.
 */
#include "base/os/win32/exe/memory.h"

#include <cstring>

#include "base/rtl/mem.h"
#include "testing/testing.h"

TEST(OsMemory, ZeroByteBlockIsRealAndFreeable) {
    void* p = MEMALLOC(0, 0);
    ASSERT_NE(p, nullptr);
    MemFree(p);
    MemFree(nullptr);
}

TEST(OsMemory, RequestsAtTheCapAssert) {
    EXPECT_ASSERT(MEMALLOC(MAX_ALLOC, 0), "bytes < MAX_ALLOC");
    void* p = MEMALLOC(16, 0);
    // The size is checked before the block is touched, so p is still valid and must be freed
    // below.
    EXPECT_ASSERT(MEMREALLOC(p, MAX_ALLOC, 0), "bytes < MAX_ALLOC");
    MemFree(p);
    // The global operator new goes through the same front end.
    EXPECT_ASSERT((void)::operator new(MAX_ALLOC), "bytes < MAX_ALLOC");
}

TEST(OsMemory, ZeroFillAppliesToNewBlocksOnly) {
    auto* p = static_cast<unsigned char*>(MEMREALLOC(nullptr, 64, MEM_FLAG_ZERO));
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(p[i], 0);
    std::memset(p, 0xAB, 64);
    // Growing from 64 to 4096 bytes with the zero flag must leave the old 64 bytes at 0xAB; the
    // flag does not clear existing contents.
    p = static_cast<unsigned char*>(MEMREALLOC(p, 4096, MEM_FLAG_ZERO));
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(p[i], 0xAB);
    EXPECT_GE(MemSize(p), 4096u);
    MemFree(p);
}

TEST(OsMemory, InPlaceResizeFailsWithoutLosingTheBlock) {
    auto* p = static_cast<char*>(MEMALLOC(32, 0));
    std::memcpy(p, "keep", 5);
    // A block taken for 32 bytes has no room for 1 MiB, so the result is null and p stays with the
    // caller.
    EXPECT_EQ(MEMREALLOC(p, 1 << 20, MEM_FLAG_INPLACE), nullptr);
    EXPECT_STREQ(p, "keep");
    // Shrinking fits where the block stands.
    EXPECT_EQ(MEMREALLOC(p, 8, MEM_FLAG_INPLACE), p);
    MemFree(p);
}

TEST(OsMemory, DupCopiesAndStatusIsSane) {
    const char text[] = "duplicate me";
    char* d = static_cast<char*>(MEMDUP(text, sizeof text, 0));
    EXPECT_STREQ(d, text);
    MemFree(d);
    MemStatus s{};
    MemGetStatus(&s);
    EXPECT_GT(s.totalPhys, 0u);
    EXPECT_LE(s.availPhys, s.totalPhys);
    EXPECT_LE(s.memoryLoad, 100u);
}
