// The id module's per-device records and pending releases (grid.cpp),
// shared with its test support, which reads and resets them. Nothing else
// includes this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/os/win32/exe/lock.h"
#include "engine/gr/grddi.h"

struct GrIdDeviceRecord {
    std::vector<uint32_t> sets[DDI_IDS + 1];  // bit (id % 32) of word (id / 32)
    unsigned wantedCount = 0;                 // bits set in the wanted set
};

struct GrIdPendingRelease {
    uint32_t deviceId, kind, id;
};

struct GrIdTables {
    CCritSection lock;                          // guards everything below
    std::vector<GrIdDeviceRecord> devices;      // by device id; record 0 unused
    std::atomic<uint32_t> kindUsed[DDI_IDS]{};  // a device marked an id of the kind
    std::vector<GrIdPendingRelease> pending;    // releases made on other threads
};
extern GrIdTables g_grIdTables;
