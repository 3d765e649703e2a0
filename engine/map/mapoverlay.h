// Ground overlays: textured marks laid on the ground of the current map
// (selection rings, target and area markers, shadows). An overlay is a
// circle or a rectangle at a point and a rotation; the ground's triangles
// under it (the terrain, or the walkable surface of a prop when the point
// lies on a prop's plane) are copied into a model drawn half a unit above
// the ground, one texture layer per overlay layer. Layers can pulse their
// alpha and their scale and rotate over time.
//
// Overlays are reference-counted objects behind HMapOverlay handles; the
// map lists them, draws them in its main pass and rebuilds their ground
// when they move or the camera moves. Closing the last handle destroys an
// overlay. When the map goes first, its overlays lose their ground, model
// and material and leave the list: they draw nothing, and the handles their
// holders still close later free them once.
//
// Game thread only; a map must be current to create one.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/list.h"
#include "base/rtl/math.h"

struct AgentPoint;
struct CMap;
struct MapRect;

using HMapOverlay = HHandle;
using HGrTexture = HHandle;

inline constexpr uint32_t MAP_OVERLAY_KEY = HANDLE_KEY('o', 'v', 'r', 'l');
inline constexpr unsigned MAP_OVERLAY_PARAMS = 7;

// Layer flags.
enum : uint32_t {
    MAP_OVERLAY_LAYER_ALPHA_PULSE = 0x1,
    MAP_OVERLAY_LAYER_ALT_STAGE = 0x2,
    MAP_OVERLAY_LAYER_SCALE_PULSE = 0x4,
    MAP_OVERLAY_LAYER_MATERIAL = 0x8,  // passed on to the layer's texture op
    MAP_OVERLAY_LAYER_ROTATE = 0x10,
};
// Layer parameters.
enum : unsigned {
    MAP_OVERLAY_ALPHA_AMPLITUDE = 0,  // 0 < a <= 1
    MAP_OVERLAY_ALPHA_PHASE = 1,      // seconds
    MAP_OVERLAY_ALPHA_FREQUENCY = 2,  // Hz, >= 0
    MAP_OVERLAY_SCALE_AMPLITUDE = 3,  // 0 < a <= 1
    MAP_OVERLAY_SCALE_PHASE = 4,      // seconds
    MAP_OVERLAY_SCALE_FREQUENCY = 5,  // Hz, >= 0
    MAP_OVERLAY_ROTATION_SPEED = 6,   // radians per second
};
// Overlay flags.
enum : uint32_t {
    MAP_OVERLAY_CIRCLE = 0x1,
    MAP_OVERLAY_OUT_OF_DATE = 0x2,
    MAP_OVERLAY_HIDDEN = 0x4,
};

struct MapOverlayParam {
    unsigned layerIndex;
    unsigned param;
    float value;
};

// layerFlags may be null (all 0). The textures get a reference each.
HMapOverlay MapOverlayCreateRect(const MapRect& rect, unsigned layerCount, const HGrTexture* textures,
                                 const uint32_t* layerFlags);
HMapOverlay MapOverlayCreateCircle(float radius, unsigned layerCount, const HGrTexture* textures,
                                   const uint32_t* layerFlags);
// A new handle on the layer's texture.
HGrTexture MapOverlayGetTexture(HMapOverlay overlay, unsigned layerIndex);
void MapOverlayHide(HMapOverlay overlay);
void MapOverlayShow(HMapOverlay overlay);
// ARGB; the alpha byte is the overlay's base alpha.
void MapOverlaySetColor(HMapOverlay overlay, uint32_t color);
void MapOverlaySetAlpha(HMapOverlay overlay, unsigned alpha);
void MapOverlaySetParam(HMapOverlay overlay, unsigned count, const MapOverlayParam* entries);
// direction: (sin, cos) of the rotation about the vertical axis.
void MapOverlaySetPosition(HMapOverlay overlay, const AgentPoint& point, const CVector2& direction);
// scale <= 1: the texture is drawn 1 / scale times larger.
void MapOverlaySetScale(HMapOverlay overlay, float scale);
void MapOverlaySetRect(HMapOverlay overlay, const MapRect& rect);
void MapOverlaySetRadius(HMapOverlay overlay, float radius);
void MapOverlaySetLayerMaterial(HMapOverlay overlay, unsigned layerIndex, HGrTexture texture);

// ---------------------------------------------------------------- the map's manager

struct CMapOverlay;
struct CMapOverlays {
    double time = 0;  // seconds, 0 again whenever the list is empty
    CList<CMapOverlay> list;
    uint32_t cameraMoved = 0;
    // The handles the last render listed, the manager's own: a holder may
    // close its overlay (a shadow that goes, a mark taken off) after the map
    // has listed it and before the frame is drawn, and the frame's list only
    // borrows what it holds. Closed at the next render.
    CArray<HHandle> drawn{ARRAY_CHUNK_DEFAULT};
};
void MapOverlaysInit(CMapOverlays* overlays);
void MapOverlaysDestroy(CMapOverlays* overlays);
void MapOverlaysCameraMoved(CMapOverlays* overlays);
// Rebuilds what moved, animates the layers and appends the models drawn,
// through handles that stay open until the next call.
void MapOverlaysRender(CMap* map, float elapsed, CArray<HHandle>* models);

// ---------------------------------------------------------------- tests
// (test support)

struct MapOverlayTestInfo {
    uint32_t flags;
    uint32_t color;
    float radius;
    float rect[4];
    float texScale[2];
    float scaleFactor;
    HHandle model;    // none when nothing is drawn
    HHandle geoset;
    unsigned rebuilds;  // ground queries made
    bool listed;
};
void MapOverlayTestGetInfo(HMapOverlay overlay, MapOverlayTestInfo* info);
