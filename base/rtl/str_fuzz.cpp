// Text from files, servers and the command line reaches the UTF-8 decoder
// and the tokenizer unchecked: neither may read or write out of bounds, and
// the UTF-8 conversions must round-trip every 16-bit unit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/rtl/str.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    size_t dstChars = data[0] % 40;
    ++data;
    --size;

    // Decode into an exact-size buffer; the input is an exact-size string.
    std::vector<char> text(data, data + size);
    text.push_back(0);
    std::vector<char16_t> out(dstChars ? dstChars : 1);
    size_t n = StrFromUtf8(dstChars ? out.data() : nullptr, text.data(), dstChars);
    if (dstChars && (n >= dstChars || out[n] != 0))
        std::abort();

    // Every non-zero unit survives a trip through UTF-8.
    std::u16string wide;
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit = char16_t(data[i] | data[i + 1] << 8);
        if (unit)
            wide.push_back(unit);
    }
    std::vector<char> utf8(StrUtf8Bytes(wide.c_str()));
    if (StrToUtf8(utf8.data(), wide.c_str(), utf8.size()) != utf8.size() - 1)
        std::abort();
    std::vector<char16_t> back(wide.size() + 1);
    if (StrFromUtf8(back.data(), utf8.data(), back.size()) != wide.size() ||
        std::u16string(back.data()) != wide)
        std::abort();

    // The tokenizer always moves on and stops at the end.
    const char16_t* cursor = wide.c_str();
    char16_t token[8];
    for (size_t guard = 0; StrTokenize(&cursor, token, dstChars % 9, u" \";"); ++guard)
        if (guard > wide.size())
            std::abort();
    if (*cursor)
        std::abort();
    return 0;
}
