// Inside the ground overlays (mapoverlay.cpp): the overlay record, shared
// with the map's test support.
#pragma once

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/list.h"
#include "engine/agent/agent.h"
#include "engine/gr/gr.h"
#include "engine/map/mapoverlay.h"

struct MapOverlayLayer {
    HGrTexture texture;
    uint32_t flags;
    float params[MAP_OVERLAY_PARAMS];
};

struct CMapOverlay : CHandleObject {
    ~CMapOverlay() override;

    uint32_t color = 0xffffffff;  // ARGB; the alpha is the base alpha
    CVector2 direction{};         // (sin, cos); none until placed
    uint32_t flags = 0;
    HGrGeoset geoset = nullptr;
    uint32_t checksum = 0;
    CArray<MapOverlayLayer> layers;
    HGrMaterial material = nullptr;
    HGrModel model = nullptr;
    AgentPoint position{};
    float radius = 0;
    CRect rect{};
    CVector2 texScale{};
    float scaleFactor = 1.0f;
    unsigned rebuilds = 0;
    CListLink link;
};

namespace mapoverlay {

// The overlay behind a handle (asserts on a stale one).
CMapOverlay* Get(HMapOverlay overlay);

}  // namespace mapoverlay
