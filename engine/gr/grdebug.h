// Debug drawing: the flat material sets that replace the materials of
// drawn geometry in debug modes 2 to 5, so that a scene's structure shows in
// plain colours. Mode 0 draws normally; mode 1 belongs to the back end.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"

struct CGrMaterial;

class GrDebugMaterials : public CHandleObject {
public:
    ~GrDebugMaterials() override;

    struct Record {
        CGrMaterial* m_material = nullptr;  // one reference
        uint32_t m_textureSetId = 0;
        uint32_t m_dataId = 0;
        uint32_t m_dataFlags = 0;
        uint32_t m_materialFlags = 0;
    };

    // The draw description of the record chosen by the incoming data and
    // material flags.
    void GetDrawInfo(uint32_t* dataId, uint32_t* dataFlags, uint32_t* textureSetId,
                     uint32_t* materialFlags) const;

    bool m_clearOverride = false;
    unsigned m_recordCount = 0;
    Record m_records[6];
};

// The set of a mode with one reference (none for modes 0, 1 and any other
// value); in every case queues the debug switch (command 14, 1 for mode 1)
// to the device deviceId.
GrDebugMaterials* GrDebugCreate(uint32_t deviceId, unsigned mode);
// With a set that overrides clears, every clear also clears the colour, to
// 0x00000080.
void GrDebugApplyClear(const GrDebugMaterials* set, unsigned* clearFlags, uint32_t* clearColor);
// The device's active set (none in modes 0 and 1).
GrDebugMaterials* IGrDeviceGetDebugMaterials(HHandle device);
