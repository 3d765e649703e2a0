// Interface art shared by several screens: the selection border around list
// entries, the page background strip, the framed panel and the bullet, the
// small three-state image button, the window's title buttons (exit, restore,
// minimize), the banner bar of the load screen and a textured quad geoset.
// Every picture is an archive file drawn through the frame system's content
// layers or a class image list; the class image lists are made when their
// class is first used (FRAME_MSG_CLASS_REGISTER) and closed when the frame
// system unregisters it (FRAME_MSG_CLASS_UNREGISTER).
//
// The adding calls work only while a frame rebuilds its content
// (FRAME_MSG_DRAW_BACKGROUND or FRAME_MSG_DRAW_CONTENT), like the frame
// system's own. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"

struct FrameMsgHdr;
struct FrameRectF;
using HGrGeoset = HHandle;
using HGrTexture = HHandle;
using HGrMaterial = HHandle;
using HGrModel = HHandle;

inline constexpr uint32_t UI_ART_BANNER_FILE_ID = 205455;
inline constexpr float UI_ART_BANNER_HEIGHT = 128.0f;
inline constexpr float UI_ART_BANNER_CAP = 384.0f;

// Archive files of the art.
enum : uint32_t {
    UI_ART_TITLE_BTN_FILE_ID = 143762,   // 6 images of 21 x 21 in 128 x 32
    UI_ART_SMALL_BTN_FILE_ID = 151338,   // 3 images of 32 x 16 in 64 x 32
    UI_ART_SELECTED_FILE_ID = 122679,    // selection border: selected
    UI_ART_HIGHLIGHT_FILE_ID = 122681,   // highlighted
    UI_ART_HIGHLIGHT_SELECTED_FILE_ID = 122683,  // highlighted and selected
    UI_ART_BACKGROUND_FILE_ID = 164426,  // 256 x 64 strip
    UI_ART_PANEL_FILE_ID = 164437,       // nine-slice, 128 x 128 slices
    UI_ART_BULLET_FILE_ID = 192402,      // 16 x 16
};

// The texture of an archive picture; null when it cannot be read.
HGrTexture UiArtTexture(uint32_t fileId, unsigned textureFlags);
// A material of one layer over an archive picture (texture operation 7,
// material flags 0x3E0); null when the picture cannot be read.
HGrMaterial UiArtMaterial(uint32_t fileId, unsigned textureFlags, unsigned layerFlags);
// A material of one layer over a texture, by its texture operation, layer
// flags, material flags and sort order (the figures' render targets and
// the pictures drawn behind them); null without a texture.
struct UiArtLayer {
    unsigned op;
    uint32_t layerFlags, materialFlags;
    unsigned sortOrder;
};
HGrMaterial UiArtLayerMaterial(HGrTexture texture, const UiArtLayer& layer);

// A strip of art along one edge of a frame: a left cap from x = 0 to
// capWidth with u from 1/1024 to capU, the texture column at capU stretched
// over the middle, and a right cap mirroring the left (u back to 0). When
// the width leaves less than a cap for the middle, both caps are half the
// width and their u ends at narrowUPerUnit x (width / 2). The edges run
// from y0 (texture v0) to y1 (v1). One model with the world transform
// identity; the caller owns it.
struct UiArtEdgeStrip {
    float capWidth, capU, narrowUPerUnit;
    float y0, v0, y1, v1;
};
HGrModel UiArtBuildEdgeStrip(HGrMaterial material, const UiArtEdgeStrip& strip, float width);

// Builds the banner for a frame of width x height (client units, y up) and
// makes it the only model of the frame's content layer `layer`: a left cap,
// a stretched middle and a right cap mirroring the left, 128 high along the
// top edge. Caps are 384 wide, or half the width each on frames narrower
// than 768, which then show the part of the cap art that fits. Only while
// the frame rebuilds that layer (FRAME_MSG_DRAW_BACKGROUND).
void UiArtSetBannerModel(uint32_t frameId, float width, float height, unsigned layer);

// The selection border: nothing unless highlighted or selected; else the
// border picture of that state (both: the highlighted-and-selected one) as
// nine-slice art of 16 x 16 slices over rect grown by 2 on every side, in
// whole units, in content layer `layer` with the material flags given.
void UiArtAddSelectionBorder(uint32_t frameId, const FrameRectF* rect, unsigned layer,
                             bool highlighted, bool selected, unsigned materialFlags);
// The page background strip: the 256 x 64 picture over (0, 0, rect width,
// 64) in content layer `layer`.
void UiArtAddBackground(uint32_t frameId, const FrameRectF* rect, unsigned layer);

// The framed panel: nine-slice art over the frame when layer 0 is rebuilt,
// client insets {8, 14, 16, 10} (left, bottom, right, top); the non-client
// hit test (21) is swallowed, so the panel has no non-client parts.
int UiArtPanelProc(const FrameMsgHdr* hdr, void* msg, void* out);
// A bullet 16 x 16 to the left of the frame, from 12 below its bottom to 4
// above, drawn when layer 0 is rebuilt.
int UiArtBulletProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The small image button's face (laid over a button): image 2 disabled, 1
// under the mouse, pushed or checked, else 0; measures 32 x 16.
int UiArtSmallBtnProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The title buttons "BtnExit", "BtnRestore" and "BtnMin" (base CtlBtnProc):
// image 0 (exit), 2 (restore, style UI_TITLE_BTN_STYLE_RESTORE) or 4
// (minimize, style UI_TITLE_BTN_STYLE_MIN), plus 1 while pushed.
int UiTitleBtnProc(const FrameMsgHdr* hdr, void* msg, void* out);
enum : uint32_t {
    UI_TITLE_BTN_STYLE_MIN = 0x800000,
    UI_TITLE_BTN_STYLE_RESTORE = 0x1000000,
};

// A quad of width x height (y up, the origin its lower-left corner) with
// `layers` texture-coordinate pairs per vertex: layer i runs from origins[i]
// at the top-left corner by spans[i] (u to the right, v downward). Vertices
// in the order top-left, top-right, bottom-left, bottom-right, triangles
// 0 1 2 and 1 3 2. layers is 1 to UI_ART_QUAD_LAYERS_MAX.
inline constexpr unsigned UI_ART_QUAD_LAYERS_MAX = 8;
struct UiArtTexPoint {
    float u, v;
};
// A ring just inside rect {x0, y0, x1, y1} at depth z, its sides widthX
// and its top and bottom widthY wide:
// ten vertices, the outer and inner point of each corner in turn and of the
// first again, u 0, 0.25, 0.5, 0.75 and 1 at the successive corners, v from
// vOut at the outer edge to vIn at the inner one; drawn as the closed strip.
HGrGeoset UiArtCreateRingGeoset(const float rect[4], float widthX, float widthY, float z, float vOut, float vIn);
HGrGeoset UiArtCreateQuadGeoset(float width, float height, unsigned layers,
                                const UiArtTexPoint* spans, const UiArtTexPoint* origins);
// The quad's vertex format: ((1 << layers) - 1) << 8 | 1, a position and
// one coordinate pair per layer bit.
unsigned UiArtQuadVertexFormat(unsigned layers);
// Writes the quad's 4 vertices ({x, y, z} and the layers' {u, v} pairs,
// 3 + 2 x layers floats each) into vertices; returns the floats written.
unsigned UiArtBuildQuadVertices(float width, float height, unsigned layers,
                                const UiArtTexPoint* spans, const UiArtTexPoint* origins,
                                float* vertices);
inline constexpr uint16_t UI_ART_QUAD_INDICES[6] = {0, 1, 2, 1, 3, 2};
