// Little-endian fields written onto the end of a growing array: the output
// side of bytes.h for writers that do not know their size beforehand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/rtl/array.h"
#include "base/rtl/bytes.h"

inline void ByteAppend(CArray<uint8_t>* out, const void* data, size_t bytes) {
    if (bytes)
        out->Append(static_cast<const uint8_t*>(data), unsigned(bytes));
}
inline void ByteAppendU8(CArray<uint8_t>* out, uint8_t v) {
    out->Add(v);
}
inline void ByteAppendLe16(CArray<uint8_t>* out, uint16_t v) {
    uint8_t b[2];
    ByteStoreLe16(b, v);
    out->Append(b, 2);
}
inline void ByteAppendLe32(CArray<uint8_t>* out, uint32_t v) {
    uint8_t b[4];
    ByteStoreLe32(b, v);
    out->Append(b, 4);
}
inline void ByteAppendF32(CArray<uint8_t>* out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    ByteAppendLe32(out, bits);
}
