// Inside the model file loader: the section loaders and their shared log.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"

using HRiff = HHandle;
class ModelGeometryFile;
class ModelSkeletonFile;

// Load the chunks of an open container into a new record; 0 or the error
// (the record is then cleared and the line logged by the caller).
uint32_t ModelSkeletonLoad(ModelSkeletonFile* skel, HRiff riff);
uint32_t ModelGeometryLoad(ModelGeometryFile* geom, HRiff riff);

// One severity-2 line naming the file, for a value the format allows but
// this loader cannot use (what a later step would assert on).
void ModelLogBadData(const char16_t* fileName, const char* what, uint32_t value);
// "Model: load failed on '%S' (%u)".
void ModelLogLoadFailed(const char16_t* fileName, uint32_t error);

#include "base/rtl/bytes.h"

// A bounded cursor over a copied chunk: Block hands out count records of
// size bytes in place, or null (and the error stays set) when they do not
// fit; the product is taken in 64 bits, so no count can wrap it.
class MdlCursor : public CByteReader {
public:
    MdlCursor(const uint8_t* data, size_t bytes) : CByteReader(data, bytes), m_base(data) {}
    const uint8_t* Block(uint64_t count, uint64_t size) {
        const uint64_t bytes = count * size;
        if (count && size && bytes / size != count) {
            Fail();
            return nullptr;
        }
        if (Error() || bytes > Remaining()) {
            Fail();
            return nullptr;
        }
        return Take(size_t(bytes));
    }
    const uint8_t* At(size_t offset) const { return m_base + offset; }

private:
    const uint8_t* m_base;
};

// Whether n i32 key times at p increase strictly.
bool MdlKeysIncrease(const uint8_t* p, uint64_t n);
// A key count that the key lookup can use: none, or two and more.
inline bool MdlKeyCountUsable(uint64_t n) {
    return n != 1;
}
// Puts a record nobody holds on the unused list, where the purge finds it.
void ModelFileDrop(class ModelFileRecord* record);
