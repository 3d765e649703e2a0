/*
 * Reads and changes the precision field of the x87 control word through inline assembly; other
 * processors get constant functions.
 */
#include "base/os/win32/exe/fpu.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)

namespace {

uint16_t ReadControlWord() {
    uint16_t word;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
}

void WriteControlWord(uint16_t word) {
    __asm__ __volatile__("fldcw %0" : : "m"(word));
}

}  // namespace

unsigned OsFpuGetPrecision() {
    return (ReadControlWord() >> 8) & 3;
}

unsigned OsFpuSetPrecision(unsigned precision) {
    uint16_t word = ReadControlWord();
    unsigned previous = (word >> 8) & 3;
    // Only bits 8-9 change: 0x037F set to precision 0 becomes 0x007F, keeping the exception masks.
    if (previous != (precision & 3))
        WriteControlWord(uint16_t((word & ~0x300u) | (precision & 3) << 8));
    return previous;
}

#else

unsigned OsFpuGetPrecision() {
    return 3;
}

unsigned OsFpuSetPrecision(unsigned) {
    return 3;
}

#endif
