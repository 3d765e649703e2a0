// Cursors and the drag frame.
//
// The cursor is a 32 x 32 image with a hot spot (texels from its top-left).
// Six system slots hold the interface's cursors: slot 0 the arrow, 2 to 5
// the sizing and moving shapes the non-client areas pick. A frame may carry
// a cursor of its own, shown while it is the hovered frame (the current
// cursor frame); with no cursor frame the current system slot shows.
//
// When the adapter has a hardware cursor, the active cursor is sent to the
// device at the next render whenever it changed (its dirty flag); without
// one, a quad model carrying the cursor's material is drawn after the frame
// tree at the mouse point. A show count below zero hides either.
//
// The module lives from the first frame record to the last: it builds the
// arrow and the slots then, and releases them and the texture cache (each
// cursor file is loaded once) at the end.
//
// The drag frame is a popup that follows the mouse during drag and drop,
// transparent to the mouse itself.
#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_map>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/framepriv.h"
#include "engine/frame/framecursortest.h"
#include "engine/gr/gr.h"

struct FrameCursor {
    uint32_t hotX = 0, hotY = 0;    // texels from the image's top-left
    HGrMaterial material = nullptr;  // made from the texture when first needed
    HGrTexture texture = nullptr;   // null: the arrow
    uint32_t dirty = 1;              // the hardware cursor must be sent again
};

namespace {

constexpr unsigned CURSOR_SIZE = 32;

// The arrow: '#' black outline, '.' white inside, blank transparent; its
// tip at the top-left texel.
constexpr const char* ARROW[] = {
    "#",           "##",          "#.#",         "#..#",        "#...#",
    "#....#",      "#.....#",     "#......#",    "#.......#",   "#........#",
    "#.........#", "#..........#", "#......#####", "#...#..#",   "#..##..#",
    "#.#  #..#",   "##   #..#",   "#     #..#",  "      #..#", "       ##",
    "",
};
static_assert(std::size(ARROW) == 21);

FrameCursor s_sysArt[FRAME_CURSORS];  // the system slots
HGrTexture s_arrow;                   // built when first shown or copied
FrameCursor* s_activeArt;             // the cursor being shown
CFrame* s_cursorFrame;                // the frame whose cursor decides, or null
unsigned s_sysSlot;                   // the slot shown when no frame decides
int s_cursorShowCount;                      // shown while >= 0; lives for the process
HGrModel s_swCursorModel;             // the software cursor, null with a hardware one
bool s_softwareCursor;                // the adapter has no hardware cursor
unsigned s_cursorCount;               // live frame records
std::unordered_map<std::u16string, HGrTexture> s_textureCache;  // by lower-case file name
uint32_t s_dragFrame;                 // the drag frame's id, 0 when none
FramePoint s_grabOffset;
float s_mouseX, s_mouseY;             // the last position, normalised

HGrTexture BuildArrow() {
    uint32_t texels[CURSOR_SIZE * CURSOR_SIZE] = {};
    for (unsigned row = 0; row < std::size(ARROW); ++row)
        for (unsigned x = 0; ARROW[row][x]; ++x) {
            char c = ARROW[row][x];
            if (c != ' ')
                texels[row * CURSOR_SIZE + x] = c == '#' ? 0xFF000000 : 0xFFFFFFFF;
        }
    uint8_t* level[1] = {reinterpret_cast<uint8_t*>(texels)};
    return GrTextureCreate(level, GR_FORMAT_ARGB8888, {CURSOR_SIZE, CURSOR_SIZE}, 1,
                           GR_TEXTURE_CURSOR | GR_TEXTURE_ENABLE_MODIFICATION);
}

HGrTexture TextureOf(const FrameCursor* art) {
    if (art->texture)
        return art->texture;
    if (!s_arrow)
        s_arrow = BuildArrow();
    return s_arrow;
}

void ReleaseRecord(FrameCursor* art) {
    if (art->material)
        HandleClose(art->material);
    if (art->texture)
        HandleClose(art->texture);
    art->material = nullptr;
    art->texture = nullptr;
}

HGrMaterial ArtMaterial(FrameCursor* art) {
    if (!art->material) {
        unsigned op = 7, layerFlags = 0;
        HGrTexture texture = TextureOf(art);
        art->material = GrMaterialCreate(1, &texture, &op, &layerFlags, nullptr, nullptr,
                                         0x3E0, 11);
    }
    return art->material;
}

// The software cursor model takes the active art: a 32 x 32 pixel quad
// offset so that the hot-spot texel lies on the mouse point.
void TakeArt() {
    if (s_swCursorModel)
        HandleClose(s_swCursorModel);
    float s = FrameGetUiScale();
    float x0 = -(float(s_activeArt->hotX) + 0.5f) * s;
    float y0 = -(float(CURSOR_SIZE - s_activeArt->hotY) - 0.5f) * s;
    FrameRectF rect{x0, y0, x0 + CURSOR_SIZE * s, y0 + CURSOR_SIZE * s};
    s_swCursorModel = FrameModelQuad(rect, {0, 0}, {1, 1}, ArtMaterial(s_activeArt));
}

void PlaceSoftware() {
    ASSERT_TEXT(s_swCursorModel, "s_swCursorModel");
    FrameSize screen = FrameGetScreenSize();
    const CVector3 translate = {s_mouseX * screen.w, s_mouseY * screen.h, 0};
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrTransformTranslate(GR_TRANSFORM_WORLD, translate);
    GrModelSetTransform(s_swCursorModel, 0);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
}

void SetActive(FrameCursor* art) {
    if (art == s_activeArt)
        return;
    s_activeArt = art;
    if (s_swCursorModel) {
        TakeArt();
        PlaceSoftware();
    } else {
        art->dirty = 1;
    }
}

// The record takes the image and the hot spot; an active record shows it.
void SetRecord(FrameCursor* art, HGrTexture texture, uint32_t hotX, uint32_t hotY) {
    HGrTexture reference = GrTextureCreateReference(texture);
    ReleaseRecord(art);
    art->texture = reference;
    art->hotX = hotX;
    art->hotY = hotY;
    art->dirty = 1;
    if (art == s_activeArt && s_swCursorModel) {
        TakeArt();
        PlaceSoftware();
    }
}

HGrTexture CachedTexture(const char16_t* filename) {
    std::u16string key = filename;
    for (char16_t& c : key)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
    auto found = s_textureCache.find(key);
    if (found != s_textureCache.end())
        return found->second;
    HGrTexture texture = GrTextureCreateFromFile(filename, 68);
    s_textureCache.emplace(key, texture);
    return texture;
}

FrameCursor* OwnCursor(CFrame* frame) {
    if (!frame->cursor) {
        frame->cursor = new FrameCursor;
        SetRecord(frame->cursor, TextureOf(&s_sysArt[0]), s_sysArt[0].hotX, s_sysArt[0].hotY);
    }
    return frame->cursor;
}

FramePoint ClampHotspot(FramePoint hotspot) {
    return {std::clamp(hotspot.x, 0.0f, float(CURSOR_SIZE - 1)),
            std::clamp(hotspot.y, 0.0f, float(CURSOR_SIZE - 1))};
}

void SetUp() {
    // Every slot starts as the arrow (a null texture), made on first use.
    for (FrameCursor& slot : s_sysArt) {
        ReleaseRecord(&slot);
        slot.hotX = slot.hotY = 0;
        slot.dirty = 1;
    }
    uint32_t caps = 0;
    GrDeviceEnumAdapter(GrDeviceGetInterfaceId(FrameGetDevice()), 0, 0, nullptr, &caps, nullptr);
    s_softwareCursor = !(caps & DDI_ADAPTER_HW_CURSOR);
    s_activeArt = &s_sysArt[s_sysSlot];
    if (s_softwareCursor) {
        TakeArt();
        PlaceSoftware();
    }
}

void TearDown() {
    s_activeArt = &s_sysArt[s_sysSlot];
    s_cursorFrame = nullptr;
    if (s_swCursorModel)
        HandleClose(s_swCursorModel);
    s_swCursorModel = nullptr;
    for (FrameCursor& slot : s_sysArt)
        ReleaseRecord(&slot);
    if (s_arrow)
        HandleClose(s_arrow);
    s_arrow = nullptr;
    for (auto& entry : s_textureCache)
        HandleClose(entry.second);
    s_textureCache.clear();
}

}  // namespace

void FrameCursorInit(CFrame*) {
    if (!s_cursorCount++)
        SetUp();
}

void FrameCursorDestroy(CFrame* frame) {
    ASSERT_TEXT(s_cursorCount, "s_cursorCount");
    if (frame == s_cursorFrame)
        FrameCursorActivate(nullptr);
    if (FrameCursor* own = frame->cursor) {
        if (own == s_activeArt)
            SetActive(&s_sysArt[s_sysSlot]);
        ReleaseRecord(own);
        delete own;
        frame->cursor = nullptr;
    }
    if (!--s_cursorCount)
        TearDown();
}

void FrameCursorActivate(CFrame* frame) {
    if (!s_cursorCount)
        return;
    FrameCursor* art = frame ? (frame->cursor ? frame->cursor : &s_sysArt[0]) : &s_sysArt[s_sysSlot];
    SetActive(art);
    s_cursorFrame = frame;
}

void FrameCursorSelectSystem(unsigned cursor) {
    ASSERT_TEXT(cursor < FRAME_CURSORS, "cursor < FRAME_CURSORS");
    s_sysSlot = cursor;
    if (!s_cursorFrame && s_cursorCount) {
        SetActive(&s_sysArt[cursor]);
        s_cursorFrame = nullptr;
    }
}

void FrameCursorMouseMoved(float x, float y) {
    s_mouseX = x;
    s_mouseY = y;
    if (s_swCursorModel)
        PlaceSoftware();
    if (s_dragFrame && CMsg::Validate(s_dragFrame)) {
        FrameSize screen = FrameGetScreenSize();
        FrameMove(s_dragFrame, {x * screen.w - s_grabOffset.x, y * screen.h - s_grabOffset.y});
    }
}

void FrameCursorUpdate() {
    if (s_softwareCursor || s_cursorShowCount < 0 || !s_activeArt || !s_activeArt->dirty)
        return;
    GrDeviceSetCursor(FrameGetDevice(), TextureOf(s_activeArt), s_activeArt->hotX,
                      s_activeArt->hotY);
    s_activeArt->dirty = 0;
}

void FrameCursorDraw(HGrDevice device) {
    if (s_swCursorModel && s_cursorShowCount >= 0) {
        // Drawn after the frames, through the whole screen's transforms.
        const float full[4] = {0, 0, 1, 1};
        FrameCacheSetUiTransforms(full);
        GrModelCaptureTransforms(s_swCursorModel);
        GrDeviceDrawModels(device, 1, &s_swCursorModel, 1);
    }
}

void FrameCursorWindowSized() {
    if (!s_swCursorModel)
        return;
    TakeArt();
    PlaceSoftware();
}

void FrameCursorReset() {
    s_cursorShowCount = 0;
    s_sysSlot = 0;
    s_dragFrame = 0;
    s_mouseX = s_mouseY = 0;
}

void FrameSetSystemCursor(unsigned cursor, const char16_t* filename, FramePoint hotspot) {
    ASSERT_TEXT(cursor < FRAME_CURSORS, "cursor < FRAME_CURSORS");
    ASSERT_TEXT(filename, "filename");
    if (!s_cursorCount)
        return;
    hotspot = ClampHotspot(hotspot);
    SetRecord(&s_sysArt[cursor], CachedTexture(filename), uint32_t(hotspot.x), uint32_t(hotspot.y));
}

void FrameSetCursor(uint32_t frameId, unsigned cursor) {
    ASSERT_TEXT(cursor < FRAME_CURSORS, "cursor < arrsize(s_sysArt)");
    CFrame* frame = FrameLookup(frameId);
    if (!frame)
        return;
    bool had = frame->cursor != nullptr;
    const FrameCursor& slot = s_sysArt[cursor];
    SetRecord(OwnCursor(frame), TextureOf(&slot), slot.hotX, slot.hotY);
    if (frame == s_cursorFrame && !had)
        FrameCursorActivate(frame);
}

void FrameSetCursorFile(uint32_t frameId, const char16_t* filename) {
    ASSERT_TEXT(filename, "filename");
    CFrame* frame = FrameLookup(frameId);
    if (!frame)
        return;
    bool had = frame->cursor != nullptr;
    FrameCursor* own = OwnCursor(frame);
    SetRecord(own, CachedTexture(filename), own->hotX, own->hotY);
    if (frame == s_cursorFrame && !had)
        FrameCursorActivate(frame);
}

void FrameSetCursorTexture(uint32_t frameId, HGrTexture texture) {
    ASSERT_TEXT(texture, "texture");
    CFrame* frame = FrameLookup(frameId);
    if (!frame)
        return;
    bool had = frame->cursor != nullptr;
    FrameCursor* own = OwnCursor(frame);
    SetRecord(own, texture, own->hotX, own->hotY);
    if (frame == s_cursorFrame && !had)
        FrameCursorActivate(frame);
}

void FrameSetCursorArt(uint32_t frameId, const char16_t* filename, FramePoint hotspot) {
    ASSERT_TEXT(filename, "filename");
    CFrame* frame = FrameLookup(frameId);
    if (!frame)
        return;
    hotspot = ClampHotspot(hotspot);
    SetRecord(OwnCursor(frame), CachedTexture(filename), uint32_t(hotspot.x), uint32_t(hotspot.y));
    FrameCursorActivate(frame);
}

void FrameClearCursor(uint32_t frameId) {
    CFrame* frame = FrameLookup(frameId);
    if (!frame || !frame->cursor)
        return;
    FrameCursor* own = frame->cursor;
    if (own == s_activeArt)
        SetActive(&s_sysArt[s_sysSlot]);
    ReleaseRecord(own);
    delete own;
    frame->cursor = nullptr;
    if (frame == s_cursorFrame)
        FrameCursorActivate(frame);
}

void FrameShowCursor(int show) {
    bool wasShown = s_cursorShowCount >= 0;
    s_cursorShowCount += show ? 1 : -1;
    if (s_softwareCursor || !s_cursorCount)
        return;
    if (show && !wasShown && s_activeArt)
        s_activeArt->dirty = 1;
    if (!show && wasShown)
        GrDeviceSetCursor(FrameGetDevice(), nullptr, 0, 0);
}

uint32_t FrameCreateDragFrame(uint32_t styles, FrameProc frameProc, void* createParam,
                              FrameSize size, FramePoint grabOffset) {
    bool exists = s_dragFrame && CMsg::Validate(s_dragFrame);
    ASSERT_TEXT(frameProc && !exists, "frameProc && !s_dragFrame");
    CFrame* frame = FrameCreateInternal(FrameGetRoot(), styles | FRAME_STYLE_POPUP,
                                        FRAME_CODE_DRAG, frameProc, createParam, nullptr);
    if (!frame)
        return 0;
    uint32_t id = frame->Id();
    frame->mouse.flags = 0;
    s_dragFrame = id;
    s_grabOffset = grabOffset;
    FrameSize screen = FrameGetScreenSize();
    FrameSetAnchoredPosition(id, {s_mouseX * screen.w - grabOffset.x,
                                  s_mouseY * screen.h - grabOffset.y},
                             size, FRAME_ANCHOR_LEFT | FRAME_ANCHOR_BOTTOM);
    return id;
}

void FrameDestroyDragFrame() {
    uint32_t id = s_dragFrame;
    s_dragFrame = 0;
    if (id && CMsg::Validate(id))
        FrameCloseInternal(FrameFromId(id));
}

bool FrameTestIsCursorShown() {
    return s_cursorShowCount >= 0;
}
