// Inside the graphics core: the device record (grdevice.cpp), shared with
// the core's test support (grcore_testsupport.cpp).
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "engine/gr/gr.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grid.h"
#include "engine/gr/grpriv.h"

class GrDebugMaterials;
class CIGrTexture;
class CGrPerfGraph;

struct GrHaze {
    uint32_t color;
    float nearDistance, farDistance;
    float upper, lower;
};

class CGrDevice : public GrIdObject {
public:
    CGrDevice();
    ~CGrDevice() override;
    bool InFrame() const { return m_inFrame != 0; }
    bool InSubFrame() const { return m_inSubFrame != 0; }

    unsigned m_debugMode = 0;
    GrDebugMaterials* m_debug = nullptr;  // the set of modes 2 to 5, one reference
    uint32_t m_resetInFrame = 0;
    CArray<GrHaze> m_haze{12};  // never empty
    uint32_t m_inFrame = 0, m_inSubFrame = 0;
    uint32_t m_interfaceId = 0;
    CArray<DdiConstant> m_constants{16};
    uint32_t m_metrics[GR_MODES][GR_METRICS] = {};
    uint32_t m_valid[GR_MODES] = {};
    uint32_t m_mode = GR_MODE_NONE;
    void* m_parentWindow = nullptr;  // never set here: the back end's window is top-level
    CArray<uint8_t> m_queues[GR_QUEUES];
    unsigned m_queueFlushing = GR_QUEUES;
    CIGrTexture* m_cursor = nullptr;        // one reference
    CIGrTexture* m_renderTarget = nullptr;  // one reference
    uint32_t m_resetCount = 0;
    char* m_title = nullptr;
    uint32_t m_dirty = DDI_DIRTY_ALL;
    uint64_t m_lastFrameEnd = 0;  // clock ticks (100 ns)
    CGrPerfGraph* m_frameGraph = nullptr;

    float m_viewport[4] = {0, 0, 1, 1};
};

// The device of a handle; null is the default device, which must exist.
CGrDevice* IGrDeviceLookup(HGrDevice device);
// The constants the core itself provides to programs, set on a new device.
void IGrDeviceSetFixedConstants(CGrDevice* ptr);
