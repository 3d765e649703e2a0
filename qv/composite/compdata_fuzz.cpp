// Fuzz target of the composite data reader: whatever the archive holds, the
// catalogue either reads it or stays empty, never reading outside the bytes;
// and what it read answers every lookup and manifest within its tables.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <cstring>

#include "qv/composite/compdata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An allocation of the exact size, so any overrun is reported.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(bytes.get(), data, size);
    if (!CompositeDataLoadBytes(bytes.get(), size))
        return 0;
    uint32_t records = 0;
    CompositeDataGetItems(&records);
    for (uint32_t type = 0; type < COMPOSITE_TYPES; ++type)
        for (uint32_t profession = 0; profession < COMPOSITE_PROFESSIONS; ++profession) {
            uint32_t count = 0;
            const uint16_t* ids = CompositeDataLookup(type, 0, profession, &count);
            for (uint32_t i = 0; i < count; ++i)
                if (CompositeDataGetType(ids[i]) < COMPOSITE_TYPES)
                    (void)CompositeDataGetItem(ids[i]);
        }
    CArray<uint32_t> files;
    CompositeGetAllManifestFiles(&files);
    CompositeDataClear();
    return 0;
}
