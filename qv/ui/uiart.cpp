/*
 * Turns archive file ids into drawn interface art in two ways. Simple pictures go by path straight
 * to the frame system's content calls, while the banner, quad and ring are built here as vertices
 * and indices for geosets. The two button classes share one image list per class, which must be
 * made at class registration before any face is drawn and is closed at unregistration. Handles
 * made on the way to a larger object are closed here once that object has been created, and
 * finished ones pass to the caller. Messages a frame procedure does not answer itself go on to
 * FrameDefProc.
 */
#include "qv/ui/uiart.h"

#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"

namespace {

constexpr unsigned ART_VALUE = 7;  // the art's texture operation
constexpr uint32_t LAYER_0 = 0x1;  // the rebuild mask's bit of content layer 0
// In member order left, bottom, right, top, because y runs up. A 300 x 200 panel's own rectangle
// therefore spans (-8, -14) to (292, 186) in client coordinates.
constexpr FrameRectF PANEL_INSETS = {8, 14, 16, 10};
constexpr float SMALL_BTN_W = 32, SMALL_BTN_H = 16;

HFrameImageList s_titleImages;  // UiTitleBtnProc's class image list
HFrameImageList s_smallBtnImages;  // UiArtSmallBtnProc's

// The archive path of an art file (the frame system's art names).
struct ArtPath {
    // The path lives inside the object, so ArtPath(id).path in an argument list is valid only
    // until that call's full expression ends. Don't keep the pointer.
    explicit ArtPath(uint32_t fileId) { FileMakeArchivePath(fileId, 0, path); }
    char16_t path[4];
};

// cell is one image's size and art the whole picture's, so count cells have to fit: six of 21 x 21
// take 126 of a 128-wide picture.
HFrameImageList ClassImageList(unsigned format, unsigned layerFlags, FrameImageDims cell,
                               FrameImageDims art, uint32_t fileId, unsigned count) {
    return FrameImageListCreate(format, ART_VALUE, layerFlags, cell, art, ArtPath(fileId).path,
                                count);
}

// Accepts a list that was never made. Clearing the pointer lets the class register again without
// tripping the assert there.
void CloseImageList(HFrameImageList* list) {
    if (*list)
        HandleClose(*list);
    *list = nullptr;
}

constexpr unsigned BANNER_TEXTURE_FLAGS = 0x20;
constexpr unsigned BANNER_LAYER_FLAGS = 18;
// The cap's share of the picture: 0.75 of 512 texels is 384, one texel per unit at full cap width.
constexpr float CAP_SPAN = 0.75f;  // of the texture's width, for a 384-wide cap

}  // namespace

// The caller owns the returned handle and closes it, as UiArtMaterial does.
HGrTexture UiArtTexture(uint32_t fileId, unsigned textureFlags) {
    char16_t path[4];
    FileMakeArchivePath(fileId, 0, path);
    return GrTextureCreateFromFile(path, textureFlags);
}

HGrMaterial UiArtMaterial(uint32_t fileId, unsigned textureFlags, unsigned layerFlags) {
    HGrTexture texture = UiArtTexture(fileId, textureFlags);
    if (!texture)
        return nullptr;
    // GrMaterialCreate takes arrays with one entry per layer; with a single layer, the address of
    // one value serves as the array.
    static const unsigned s_op = 7;
    HGrMaterial material = GrMaterialCreate(1, &texture, &s_op, &layerFlags, nullptr, nullptr, 0x3E0, 0);
    // Closed whether or not the material was made, so a failure there leaks no texture.
    HandleClose(texture);
    return material;
}

// Unlike UiArtMaterial, this borrows the texture: the caller's handle stays open and is still the
// caller's to close.
HGrMaterial UiArtLayerMaterial(HGrTexture texture, const UiArtLayer& layer) {
    if (!texture)
        return nullptr;
    return GrMaterialCreate(1, &texture, &layer.op, &layer.layerFlags, nullptr, nullptr, layer.materialFlags,
                            layer.sortOrder);
}

HGrModel UiArtBuildEdgeStrip(HGrMaterial material, const UiArtEdgeStrip& strip, float width) {
    float cap = strip.capWidth, capU = strip.capU;
    // True when width is below two caps. A 600-wide banner with 384 caps gets cap 300 and capU
    // 0.75 / 384 x 300, about 0.586, so the art keeps its scale and is cut off rather than
    // squeezed.
    if (width - strip.capWidth < strip.capWidth) {
        // A narrow strip: the caps meet in the middle and show only the
        // part of their art that fits.
        cap = width / 2;
        capU = strip.narrowUPerUnit * cap;
    }
    // Only the outer ends are rounded to pixels. On a narrow strip both inner columns fall at
    // width / 2, and the middle piece has no width.
    const float xs[4] = {FrameRoundToPixel(0), cap, width - cap, FrameRoundToPixel(width)};
    const float us[4] = {1.0f / 1024.0f, capU, capU, 0.0f};
    const float y0 = FrameRoundToPixel(strip.y0), y1 = FrameRoundToPixel(strip.y1);
    float vertices[8 * 5];
    for (unsigned column = 0; column < 4; ++column) {
        // Ten floats per column, two vertices of x, y, z, u, v: vertex 2 x column lies on y0 and
        // the next one on y1. The index table relies on this numbering.
        float* v = vertices + column * 10;
        const float row[2][5] = {{xs[column], y0, 0, us[column], strip.v0},
                                 {xs[column], y1, 0, us[column], strip.v1}};
        for (unsigned i = 0; i < 10; ++i)
            v[i] = row[i / 5][i % 5];
    }
    // Two triangles for each pair of neighbouring columns; adding 2 to every index of one piece
    // gives the next.
    static const uint16_t s_indices[18] = {0, 2, 3, 0, 3, 1, 2, 4, 5, 2, 5, 3, 4, 6, 7, 4, 7, 5};
    HGrGeoset geoset =
        GrGeosetCreate(8, GR_FVF_POSITION | GR_FVF_TEXCOORDS(1), vertices, 18, s_indices, 0);
    HGrModel model = GrModelCreate(1, &geoset, &material, nullptr, nullptr);
    // Only the geoset was made here. The material remains the caller's to close.
    HandleClose(geoset);
    // The identity has to be in place before the model's transform is set. This writes the shared
    // world transform, which is not restored here.
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrModelSetTransform(model, 0);
    return model;
}

void UiArtSetBannerModel(uint32_t frameId, float width, float height, unsigned layer) {
    HGrMaterial material = UiArtMaterial(UI_ART_BANNER_FILE_ID, BANNER_TEXTURE_FLAGS, BANNER_LAYER_FLAGS);
    // Without the art the call logs and returns before touching the layer.
    if (!material) {
        LogMsg(2, "UiArt: the banner art %u cannot be read", UI_ART_BANNER_FILE_ID);
        return;
    }
    // Along the top edge; a narrow banner's caps keep the art's scale.
    const UiArtEdgeStrip banner{UI_ART_BANNER_CAP,      CAP_SPAN,       CAP_SPAN / UI_ART_BANNER_CAP,
                                height,                 1.0f / 256.0f,  height - UI_ART_BANNER_HEIGHT,
                                255.0f / 256.0f};
    // At height 600 the strip runs from y 600 down to 472. Its v range stops half a texel short of
    // each end of the 128-high picture.
    HGrModel model = UiArtBuildEdgeStrip(material, banner, width);
    HandleClose(material);
    FrameContentSetModels(frameId, 1, &model, layer);
    HandleClose(model);
}

void UiArtAddSelectionBorder(uint32_t frameId, const FrameRectF* rect, unsigned layer,
                             bool highlighted, bool selected, unsigned materialFlags) {
    if (!highlighted && !selected)
        return;
    // After the early return at least one flag is set, so the last branch means selected alone.
    const uint32_t fileId = highlighted && selected ? UI_ART_HIGHLIGHT_SELECTED_FILE_ID
                            : highlighted           ? UI_ART_HIGHLIGHT_FILE_ID
                                                    : UI_ART_SELECTED_FILE_ID;
    // Grows first, then truncates toward zero: an x0 of 10.5 gives 8 and an x1 of 100.5 gives 102,
    // while a negative edge moves toward the origin, -0.5 giving -2.
    const FrameRectF grown{std::trunc(rect->x0 - 2), std::trunc(rect->y0 - 2),
                           std::trunc(rect->x1 + 2), std::trunc(rect->y1 + 2)};
    FrameContentAddArtNineSlice(frameId, &grown, ArtPath(fileId).path, {16, 16}, ART_VALUE,
                                materialFlags, layer, nullptr);
}

void UiArtAddBackground(uint32_t frameId, const FrameRectF* rect, unsigned layer) {
    // Only the rectangle's width counts. Its position is ignored and the strip starts at the
    // frame's origin.
    const FrameRectF strip{0, 0, rect->x1 - rect->x0, 64};
    FrameContentAddArt(frameId, &strip, ArtPath(UI_ART_BACKGROUND_FILE_ID).path, {256, 64},
                       {0, 0}, {256, 64}, ART_VALUE, 0x12, layer, nullptr);
}

int UiArtPanelProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_DRAW_BACKGROUND: {
        auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        // layers is a mask of the content layers being rebuilt; art is added only when this one is
        // among them. The message still goes on to FrameDefProc afterwards.
        if (rebuild->layers & LAYER_0)
            FrameContentAddArtNineSlice(hdr->frameId, &rebuild->frameRect,
                                        ArtPath(UI_ART_PANEL_FILE_ID).path, {128, 128},
                                        ART_VALUE, 0, 0, nullptr);
        break;
    }
    case FRAME_MSG_GET_CLIENT_INSETS:
        *static_cast<FrameRectF*>(out) = PANEL_INSETS;
        // Returns without FrameDefProc, so these insets stand as the answer.
        return 0;
    case FRAME_MSG_HIT_TEST:
        // Leaves the sender's element as it was and keeps the message from the class beneath.
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiArtBulletProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_DRAW_BACKGROUND) {
        auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        if (rebuild->layers & LAYER_0) {
            const FrameRectF& line = rebuild->frameRect;
            // Both sides come to 16, so the picture is drawn unscaled, and it lies wholly outside
            // the frame's left edge.
            const FrameRectF bullet{line.x0 - 16, line.y0 - 12, line.x0, line.y0 + 4};
            FrameContentAddArt(hdr->frameId, &bullet, ArtPath(UI_ART_BULLET_FILE_ID).path,
                               {16, 16}, {0, 0}, {16, 16}, ART_VALUE, 4, 0, nullptr);
        }
    }
    return FrameDefProc(hdr, msg, out);
}

int UiArtSmallBtnProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_CLASS_REGISTER:
        // The list must be empty here; overwriting a live one would lose its handle.
        ASSERT_TEXT(!s_smallBtnImages, "!s_imageList");
        s_smallBtnImages = ClassImageList(0x13, 0, {32, 16}, {64, 32}, UI_ART_SMALL_BTN_FILE_ID, 3);
        break;
    case FRAME_MSG_CLASS_UNREGISTER:
        CloseImageList(&s_smallBtnImages);
        break;
    case FRAME_MSG_DRAW_CONTENT: {
        auto* draw = static_cast<FrameMsgDraw*>(msg);
        // Only element 0 is the face drawn here; other elements are left to the procedures
        // beneath.
        if (draw->element != 0)
            break;
        const uint32_t id = hdr->frameId;
        // Disabled is tested first and wins over the rest: a checked button that is disabled shows
        // 2, not 1.
        const unsigned image = !FrameIsEnabled(id) ? 2
                               : FrameIsMouseOver(id) || CtlQueryValue72(id) || CtlQueryValue73(id)
                                   ? 1
                                   : 0;
        FrameContentAddImage(id, &draw->rect, s_smallBtnImages, image, draw->layer, draw->outModel);
        // Stops the message here, so the button underneath does not draw its own face over this
        // one.
        return 0;
    }
    case FRAME_MSG_MEASURE:
        *static_cast<FrameMsgMeasure*>(msg)->size = FrameSize{SMALL_BTN_W, SMALL_BTN_H};
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiTitleBtnProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlBtnProc;
        // Goes on to FrameDefProc even after the base has been filled in.
        break;
    case FRAME_MSG_CLASS_REGISTER:
        ASSERT_TEXT(!s_titleImages, "!s_imageList");
        s_titleImages = ClassImageList(0x11, 0x12, {21, 21}, {128, 32}, UI_ART_TITLE_BTN_FILE_ID, 6);
        break;
    case FRAME_MSG_CLASS_UNREGISTER:
        CloseImageList(&s_titleImages);
        break;
    case FRAME_MSG_DRAW_CONTENT: {
        auto* draw = static_cast<FrameMsgDraw*>(msg);
        if (draw->element != 0)
            break;
        // The images lie in pairs, normal then pushed. The minimize style is tested first and wins
        // if both bits are set; pushed, it gives 4 + 1 = 5, the last of the six.
        const unsigned base = (hdr->styles & UI_TITLE_BTN_STYLE_MIN)       ? 4
                              : (hdr->styles & UI_TITLE_BTN_STYLE_RESTORE) ? 2
                                                                           : 0;
        const unsigned pushed = CtlQueryValue73(hdr->frameId) ? 1 : 0;
        FrameContentAddImage(hdr->frameId, &draw->rect, s_titleImages, base + pushed, draw->layer,
                             draw->outModel);
        return 0;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

unsigned UiArtQuadVertexFormat(unsigned layers) {
    ASSERT(layers >= 1 && layers <= UI_ART_QUAD_LAYERS_MAX);
    // One bit per layer from bit 8 up, with bit 0 for the position: 8 layers give 0xFF01.
    return ((1u << layers) - 1) << 8 | 1;
}

unsigned UiArtBuildQuadVertices(float width, float height, unsigned layers,
                                const UiArtTexPoint* spans, const UiArtTexPoint* origins,
                                float* vertices) {
    ASSERT(layers >= 1 && layers <= UI_ART_QUAD_LAYERS_MAX);
    // Corners top-left, top-right, bottom-left, bottom-right: where each sits
    // and how much of the span it adds.
    static const float s_corners[4][4] = {{0, 1, 0, 0}, {1, 1, 1, 0}, {0, 0, 0, 1}, {1, 0, 1, 1}};
    float* v = vertices;
    // Each row of the table is x, y, u, v factors. The y and v factors are opposites because y
    // runs up while v runs down.
    for (const float* c : s_corners) {
        *v++ = c[0] * width;
        *v++ = c[1] * height;
        *v++ = 0;
        for (unsigned i = 0; i < layers; ++i) {
            *v++ = origins[i].u + c[2] * spans[i].u;
            *v++ = origins[i].v + c[3] * spans[i].v;
        }
    }
    // Comes to 4 x (3 + 2 x layers), at most 76 for 8 layers; the caller's buffer must hold that
    // many.
    return unsigned(v - vertices);
}

HGrGeoset UiArtCreateRingGeoset(const float rect[4], float widthX, float widthY, float z, float vOut, float vIn) {
    const float w = widthX, h = widthY;
    // The first corner is repeated because one vertex cannot carry both u 0 and u 1. The rectangle
    // must be at least two side widths across and two widthY high, or the inner edges cross.
    const float outer[5][2] = {{rect[0], rect[1]}, {rect[2], rect[1]}, {rect[2], rect[3]},
                               {rect[0], rect[3]}, {rect[0], rect[1]}};
    const float inner[5][2] = {{rect[0] + w, rect[1] + h}, {rect[2] - w, rect[1] + h},
                               {rect[2] - w, rect[3] - h}, {rect[0] + w, rect[3] - h},
                               {rect[0] + w, rect[1] + h}};
    float v[10][5];
    for (unsigned k = 0; k < 5; ++k) {
        const float u = 0.25f * float(k);
        const float a[5] = {outer[k][0], outer[k][1], z, u, vOut};
        const float b[5] = {inner[k][0], inner[k][1], z, u, vIn};
        // Outer points take the even vertex numbers and inner points the odd ones, which the
        // indices below depend on.
        std::copy(a, a + 5, v[2 * k]);
        std::copy(b, b + 5, v[2 * k + 1]);
    }
    // The strip's triangles, two a side.
    uint16_t indices[24];
    for (unsigned k = 0; k < 4; ++k) {
        // The last side, k = 3, uses vertices 6 to 9 and ends on the repeated corner instead of
        // wrapping to 0, so u runs on from 0.75 to 1.
        const uint16_t o = uint16_t(2 * k), i = uint16_t(2 * k + 1), o2 = uint16_t(2 * k + 2),
                       i2 = uint16_t(2 * k + 3);
        const uint16_t quad[6] = {o, o2, i, i, o2, i2};
        std::copy(quad, quad + 6, indices + 6 * k);
    }
    return GrGeosetCreate(10, GR_FVF_POSITION | GR_FVF_TEXCOORDS(1), v, 24, indices, 0);
}

HGrGeoset UiArtCreateQuadGeoset(float width, float height, unsigned layers,
                                const UiArtTexPoint* spans, const UiArtTexPoint* origins) {
    // Sized for the most layers; the vertices are packed for the actual count, and the format
    // passed below must be built from the same count.
    float vertices[4 * (3 + 2 * UI_ART_QUAD_LAYERS_MAX)];
    UiArtBuildQuadVertices(width, height, layers, spans, origins, vertices);
    return GrGeosetCreate(4, UiArtQuadVertexFormat(layers), vertices, 6, UI_ART_QUAD_INDICES, 0);
}
