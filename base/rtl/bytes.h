// Bytes on disk and on the wire.
//
// Every field that crosses a file or a socket is read and written here, one
// field at a time, so no parser copies a struct to or from bytes and none
// keeps its own load helper. The free functions load and store at a pointer
// the caller has already bounded. CByteReader is for outside data: it holds a
// cursor and an end, and a read that would pass the end reads nothing, gives
// 0 (or zero bytes) and sets an error that stays set, so a parser reads every
// field of a record and checks Error() once, instead of bounding each read.
// CByteWriter does the same for output into a fixed buffer (byteappend.h
// writes the same fields onto the end of a growing array).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint16_t ByteLoadLe16(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint16_t(b[0] | b[1] << 8);
}
inline uint32_t ByteLoadLe32(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline uint64_t ByteLoadLe64(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint64_t(ByteLoadLe32(b)) | uint64_t(ByteLoadLe32(b + 4)) << 32;
}
inline uint16_t ByteLoadBe16(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint16_t(b[0] << 8 | b[1]);
}
inline uint32_t ByteLoadBe32(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}
inline uint64_t ByteLoadBe64(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint64_t(ByteLoadBe32(b)) << 32 | uint64_t(ByteLoadBe32(b + 4));
}

inline void ByteStoreLe16(void* p, uint16_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
}
inline void ByteStoreLe32(void* p, uint32_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i)
        b[i] = uint8_t(v >> (8 * i));
}
inline void ByteStoreLe64(void* p, uint64_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    ByteStoreLe32(b, uint32_t(v));
    ByteStoreLe32(b + 4, uint32_t(v >> 32));
}
inline void ByteStoreBe16(void* p, uint16_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v >> 8);
    b[1] = uint8_t(v);
}
inline void ByteStoreBe32(void* p, uint32_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i)
        b[i] = uint8_t(v >> (24 - 8 * i));
}
inline void ByteStoreBe64(void* p, uint64_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    ByteStoreBe32(b, uint32_t(v >> 32));
    ByteStoreBe32(b + 4, uint32_t(v));
}

class CByteReader {
public:
    CByteReader(const void* data, size_t bytes)
        : m_data(static_cast<const uint8_t*>(data)), m_size(data ? bytes : 0) {}

    uint8_t U8() {
        const uint8_t* p = Take(1);
        return p ? p[0] : 0;
    }
    uint16_t U16() {
        const uint8_t* p = Take(2);
        return p ? ByteLoadLe16(p) : 0;
    }
    uint32_t U32() {
        const uint8_t* p = Take(4);
        return p ? ByteLoadLe32(p) : 0;
    }
    uint64_t U64() {
        const uint8_t* p = Take(8);
        return p ? ByteLoadLe64(p) : 0;
    }
    uint16_t U16Be() {
        const uint8_t* p = Take(2);
        return p ? ByteLoadBe16(p) : 0;
    }
    uint32_t U32Be() {
        const uint8_t* p = Take(4);
        return p ? ByteLoadBe32(p) : 0;
    }
    int32_t I32() { return int32_t(U32()); }
    float F32() {
        uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }

    // Copies bytes to out; past the end, out is zero-filled instead.
    bool Read(void* out, size_t bytes) {
        const uint8_t* p = Take(bytes);
        if (!bytes)
            return !m_error;
        if (m_error)
            std::memset(out, 0, bytes);
        else
            std::memcpy(out, p, bytes);
        return !m_error;
    }
    // The next bytes in place, or null past the end (bytes 0 gives the
    // cursor, which may be the end).
    const uint8_t* Take(size_t bytes) {
        if (m_error || bytes > m_size - m_pos) {
            m_error = true;
            return nullptr;
        }
        const uint8_t* p = m_data + m_pos;
        m_pos += bytes;
        return p;
    }
    bool Skip(size_t bytes) {
        Take(bytes);
        return !m_error;
    }
    // Moves the cursor to offset from the start; past the end is an error.
    bool Seek(size_t offset) {
        if (m_error || offset > m_size) {
            m_error = true;
            return false;
        }
        m_pos = offset;
        return true;
    }
    // Marks the data bad for a reason the reader cannot see (a bad value).
    void Fail() { m_error = true; }

    size_t Offset() const { return m_pos; }
    size_t Remaining() const { return m_error ? 0 : m_size - m_pos; }
    size_t Size() const { return m_size; }
    bool AtEnd() const { return m_pos == m_size; }
    bool Error() const { return m_error; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_error = false;
};

class CByteWriter {
public:
    CByteWriter(void* data, size_t capacity)
        : m_data(static_cast<uint8_t*>(data)), m_size(data ? capacity : 0) {}

    void U8(uint8_t v) {
        if (uint8_t* p = Place(1))
            p[0] = v;
    }
    void U16(uint16_t v) {
        if (uint8_t* p = Place(2))
            ByteStoreLe16(p, v);
    }
    void U32(uint32_t v) {
        if (uint8_t* p = Place(4))
            ByteStoreLe32(p, v);
    }
    void U64(uint64_t v) {
        if (uint8_t* p = Place(8))
            ByteStoreLe64(p, v);
    }
    void U16Be(uint16_t v) {
        if (uint8_t* p = Place(2))
            ByteStoreBe16(p, v);
    }
    void U32Be(uint32_t v) {
        if (uint8_t* p = Place(4))
            ByteStoreBe32(p, v);
    }
    void I32(int32_t v) { U32(uint32_t(v)); }
    void F32(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        U32(bits);
    }
    void Write(const void* data, size_t bytes) {
        uint8_t* p = Place(bytes);
        if (!m_error && bytes)
            std::memcpy(p, data, bytes);
    }
    void Zero(size_t bytes) {
        uint8_t* p = Place(bytes);
        if (!m_error && bytes)
            std::memset(p, 0, bytes);
    }
    // Room for bytes at the cursor, which moves past it; null when it does
    // not fit, which sets the error and writes nothing.
    uint8_t* Place(size_t bytes) {
        if (m_error || bytes > m_size - m_pos) {
            m_error = true;
            return nullptr;
        }
        uint8_t* p = m_data + m_pos;
        m_pos += bytes;
        return p;
    }

    size_t Offset() const { return m_pos; }
    bool Error() const { return m_error; }

private:
    uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_error = false;
};
