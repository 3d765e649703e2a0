// The frame record and the frame system's internal interfaces, shared by
// the files of engine/frame. Callers outside the frame system use frame.h.
//
// A frame record (CFrame) is the sum of its sub-records, one per concern,
// each owned by the file that drives it; later parts of the frame system
// (content layers, render cache, cursors, forms, keys, mouse, non-client
// areas, text, timers and tips) fill their own. The members stay in this
// order: records are built in member order and torn down in the order
// FrameDestroyRecord gives.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include <vector>

#include "base/rtl/list.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"

struct CFrame;

// The darkening quad behind a modal frame while it fades in.
struct FrameShade {
    float t = 0;              // seconds since the frame was created
    HGrModel model = nullptr;
    CListLink link;           // in the shade list
};

// Content layers, the frame's own opacity and its fade.
struct FrameContent {
    float duration = 0;  // seconds of the running or last fade
    float elapsed = 0;
    uint32_t fadeFlags = 0;
    float sourceOpacity = 0, targetOpacity = 0;
    uint32_t invalidLayers = ~0u;  // bit n: layer n must be rebuilt
    FrameShade* shade = nullptr;
    CArray<HGrModel> layers[FRAME_CONTENT_LAYERS];  // one handle each
    unsigned layerCount = 0;  // layers used: the highest used + 1
    float opacity = 1;
    CListLink fadeLink;     // in the fade list, or the destroy list
    CListLink rebuildLink;  // in the rebuild queue
    CFrame* frame = nullptr;
    uint32_t rebuiltAt = 0;  // the update that last rebuilt it
    void Release();         // every layer's models
};

// The frame's cursor record (cursors); none until a cursor is set.
struct FrameCursor;

// The frame's control entry in its form and the form applied to it.
struct FrameForm {
    int32_t control = -1;
    int32_t form = -1;
};

// Key counts (keyboard): the nodes live in the keyboard's tables, these
// say whether the frame still has any.
struct FrameKey {
    unsigned held = 0;           // keys it received the press of, still down
    unsigned registrations = 0;  // its key and character registrations
};

// A layout item: a child placed by its parent's layout items. Items are
// deleted through the virtual destructor when their frame goes.
struct CFrameLayoutItem {
    virtual ~CFrameLayoutItem() = default;
    uint32_t childCode = 0;
    uint32_t flags = 0;
    int siblingKey = -1;
    FramePoint offset{};
    FrameSize size{};
};

// Mouse flags and the buttons the frame holds (mouse routing).
struct FrameMouse {
    uint32_t flags = 0x11;
    uint32_t buttons = 0;  // buttons whose press it received, still down
};

// One class of the chain. Entries live on the heap so that the param slot
// a procedure was handed stays put while the chain grows.
struct FrameClass {
    FrameProc proc;
    uintptr_t param;
    uint32_t flags;
};


// A frame's subscription to one broadcast id: linked in the id's list and
// in the frame's own list.
struct FrameBcastNode {
    CListLink idLink;
    CListLink frameLink;
    CFrame* frame;
    uint32_t id;
};

// The class chain, the child code and the frame id, and the broadcast
// registrations: the frame's identity for messages.
class CMsg {
public:
    CArray<FrameClass*> m_classes;  // index 0 the most basic class
    uint32_t m_code = 0;
    uint32_t m_id = 0;
    CList<FrameBcastNode> m_registrations;
    bool m_tearingDown = false;  // FRAME_MSG_DESTROY is being sent

    CMsg();
    // True when id names a live frame.
    static bool Validate(uint32_t id);
};

// The frame's entry in the non-client table (0 = none).
using FrameNonClient = uint32_t;

// Placement and the three rectangles of the last pass.
struct FrameRect {
    FramePlacement placement{FRAME_ANCHOR_LEFT | FRAME_ANCHOR_BOTTOM, 0, 0, 0, 0};
    FrameRectF client{};
    FrameRectF clip{};
    FrameRectF frame{};
    uint16_t maxW = 0, maxH = 0;
    uint16_t defW = 0, defH = 0;
    int16_t offsetX = 0, offsetY = 0;
    // The 3-D perspective for model content (FrameSetPerspective): field of
    // view in radians, 0 for none, the far plane and the projection flags.
    float perspective = 0;
    float perspectiveFar = 0;
    uint32_t perspectiveFlags = 0;
};

// The frame's place in the tree. Relations are also the nodes of the child
// and depth lists; a relation without a frame is a marker that keeps a
// walk's place.
struct FrameRelation {
    CFrame* frame = nullptr;   // null for a marker
    CFrame* parent = nullptr;
    uint32_t nameHash = 0;
    int32_t depth = 0;
    CListLink childLink;       // in the parent's m_childList
    CListLink depthLink;       // in the parent's m_depthList
    CList<FrameRelation> m_childList;
    CList<FrameRelation> m_depthList;
    FrameRelation();
};

// The frame's text style (text layout).
struct FrameText {
    int32_t style = 0;
};

// The frame's timers (timers and tips), in creation order.
struct FrameTimerNode {
    uint32_t code;
    float duration;
    float elapsed;
    uint32_t walk;  // the timer walk that last counted it
    uint32_t addedWalk = 0;  // the walk it was set during, 0 outside one
};
struct FrameTimers {
    std::vector<FrameTimerNode> nodes;
    bool listed = false;  // in the list of frames with timers
};

// The frame's tool-tip settings; none until a tip is set.
struct FrameTip;

struct CFrame {
    uint32_t cache = 0;
    FrameContent content;
    FrameCursor* cursor = nullptr;
    FrameForm form;
    CListLink layoutLink;  // in the layout queue
    FrameKey key;
    CArray<CFrameLayoutItem*> layoutItems{64};
    FrameMouse mouse;
    CMsg msg;
    FrameNonClient nonClient = 0;
    FrameRect rect;
    FrameRelation relation;
    uint32_t state = FRAME_STATE_INITIAL | FRAME_STATE_HIDE_WITH_INTERFACE;
    uint32_t styles = 0;
    FrameText text;
    FrameTimers timers;
    FrameTip* tip = nullptr;
    uint32_t userData = 0;

    bool Test(uint32_t bits) const { return (state & bits) != 0; }
    uint32_t Id() const { return msg.m_id; }
    CFrame* Parent() const { return relation.parent; }
};

// Three different frames each subsystem calls its focus: the frame holding
// the keyboard focus, the frame under the mouse (the hover frame), and the
// frame whose non-client elements track the mouse.
extern CFrame* s_keyFocus;
extern CFrame* s_mouseHover;
extern CFrame* s_nonClientFocus;

// Lookup: the record of a live id; a stale id logs at severity 2 and gives
// null, 0 is the assertion "frameId".
CFrame* FrameLookup(uint32_t frameId);
// The record of an id or, for 0, the root.
CFrame* FrameLookupOrRoot(uint32_t frameId);
CFrame* FrameFromId(uint32_t frameId);  // asserts "Validate(id)"
CFrame* FrameGetRoot();

// Creation and destruction on records (the drag and tool-tip frames).
CFrame* FrameCreateInternal(CFrame* parent, uint32_t styles, uint32_t childCode, FrameProc proc,
                            void* createParam, const char16_t* name);
void FrameDestroyInternal(CFrame* frame);
int FrameCloseInternal(CFrame* frame);
// The one state setter: new = ((old & ~clear) | set) ^ toggle.
void FrameSetState(CFrame* frame, uint32_t set, uint32_t clear, uint32_t toggle);

// Messages (framemsg.cpp).
void FrameMsgInit(CFrame* frame, uint32_t childCode);
// Builds the class chain; params receives each class's create parameter.
void FrameMsgBuildChain(CFrame* frame, FrameProc proc, void* createParam, CArray<void*>* params);
// Sends FRAME_MSG_CREATE from the base up; false when the frame died.
bool FrameMsgCreateClasses(CFrame* frame, const CArray<void*>& params);
void FrameMsgDestroyClasses(CFrame* frame);
void FrameMsgRelease(CFrame* frame);
int FrameSendInternal(CFrame* frame, uint32_t msgId, void* msg, void* out);
int FrameNotifyInternal(CFrame* frame, uint32_t notifyId, void* data, void* out);
void FrameBroadcastInternal(uint32_t msgId, void* msg, void* out);
void FrameMsgReset();  // the frame system stopped: empties the id table

// Relations (framerel.cpp).
void FrameRelationLink(CFrame* frame, CFrame* parent, uint32_t childCode, const char16_t* name);
void FrameRelationApplyStyles(CFrame* frame);
void FrameRelationLeaveLists(CFrame* frame);  // popup and overlay lists
void FrameRelationUnlink(CFrame* frame);
CFrame* FrameRelative(CFrame* frame, uint32_t kind, CFrame* other);
// Visits the node of kind from the marker and moves the marker past it.
CFrame* FrameRelationStep(FrameRelation* marker, CFrame* parent, uint32_t kind);
bool FrameIsAncestor(const CFrame* frame, const CFrame* other);
bool FrameShownInTree(const CFrame* frame);
bool FrameIsToolTip(const CFrame* frame);
bool FrameIsDragFrame(const CFrame* frame);

// Rectangles and layout (framerect.cpp).
void FrameRectInit(CFrame* frame);
void FrameRectRelease(CFrame* frame);
void FrameQueueLayout(CFrame* frame);
void FrameInvalidateSizeInternal(CFrame* frame, bool atCreation);
void FrameRectResetAll();
void FrameRectSetRoot(unsigned width, unsigned height);
void FrameRectReset();  // the frame system stopped

// Fonts (framefont.cpp).
void FrameFontSetScale(int level);
int FrameFontGetScale();
void FrameFontSetLanguage(unsigned language);
void FrameFontEmptyCache();
void FontGet(unsigned fontId, HHandle* outFont, float* outHeight, uint32_t* outValue);
void FrameFontResetRegistry();  // for tests: forget every registration

// Frame models (framemodel.cpp). Each returns a model holding one reference
// for the caller, tagged 'frme', render group 6, identity transform 0.
HGrMaterial FrameModelArtMaterial(const char16_t* artFile, unsigned textureOp,
                                  unsigned layerFlags);
HGrModel FrameModelQuad(const FrameRectF& rect, FramePoint uv1, FramePoint uv2,
                        HGrMaterial material);
HGrModel FrameModelArtQuad(const FrameRectF& rect, const char16_t* artFile, FramePoint artDims,
                           FramePoint texPos, FramePoint texSize, unsigned textureOp,
                           unsigned layerFlags);
HGrModel FrameModelNineSlice(const FrameRectF& rect, const FrameRectF& border,
                             const char16_t* artFile, FramePoint artDims, unsigned textureOp,
                             unsigned layerFlags);
HGrModel FrameModelDashed(const FrameRectF& rect, uint32_t pattern, uint32_t color);
// Tags a new model and stores the identity world transform as transform 0.
void FrameModelFinish(HGrModel model);

// Content layers (framecontent.cpp).
void FrameContentInit(CFrame* frame);     // queues the new frame; modal shade
void FrameContentDestroy(CFrame* frame);  // releases models, leaves the lists
void FrameContentAddModels(CFrame* frame, unsigned count, const HGrModel* models,
                           unsigned layer, bool takeOwnership);
// Re-applies layer transforms after a rectangle change: 1 or 3 re-place, 0
// or 2 invalidate everything, 4 invalidates layers.
void FrameContentRectChanged(CFrame* frame, unsigned element, uint32_t layers);
void FrameContentStateChanged(CFrame* frame, uint32_t newState, uint32_t changed);
// The models the render cache draws for a layer (layer 0 with the shade).
void FrameContentCollect(CFrame* frame, unsigned layer, CArray<HGrModel>* out);
void FrameContentUpdate(float dt);  // the per-render update
void FrameContentReset();           // the frame system stopped

// The render cache (framecache.cpp).
void FrameCacheInit(CFrame* frame);
void FrameCacheDestroy(CFrame* frame);
void FrameCacheInvalidateCommands();
// The frame's content models change: called before any listed one goes.
void FrameCacheInvalidateContent(CFrame* frame);
// The frame's rectangle or client rectangle changed: the command list's
// viewports and batches follow them.
void FrameCacheRectChanged(CFrame* frame);
void FrameCacheInvalidateDrawList();
void FrameCacheStateChanged(CFrame* frame, uint32_t newState, uint32_t changed);
void FrameCacheDraw(HGrDevice device, float renderElapsed);
// The transforms that show UI pixels (y up) through a viewport {x0, y0,
// x1, y1} of fractions of the screen; models captured then draw there.
void FrameCacheSetUiTransforms(const float viewport[4]);
const CFrame* const* FrameCacheGetDrawList(unsigned* count);
uint32_t FrameCacheGetDrawNumber(CFrame* frame);
void FrameCacheReset();
// For tests (test support): the command list as it stands, each command as
// its op, then its models (draw) or its frame's id (the others).
std::vector<uintptr_t> FrameCacheTestDump();

namespace framecache {

// The cache's command list: draws of models (index and count into
// s_models), scenes and viewports (index into s_frameTable).
enum : uint32_t {
    OP_DRAW = 0,
    OP_SCENE = 1,
    OP_VIEWPORT_CLIENT = 2,
    OP_VIEWPORT_FRAME = 3,
};

struct CacheCommand {
    uint32_t op, index, count;
};

extern std::vector<CacheCommand> s_commands;
extern std::vector<HGrModel> s_models;
extern std::vector<CFrame*> s_frameTable;

}  // namespace framecache

// Text (frametext.cpp). The layout itself: style -1 is the record's style.
void TextLayout(const FrameText* record, const char16_t* text, uint32_t maxChars,
                const FrameRectF* rect, uint32_t layoutFlags, int32_t style, uint32_t fontFlags,
                uint32_t color, FrameTextParams* params, CArray<HGrModel>* models);
// Pending decodes of a destroyed frame go.
void FrameTextDestroy(CFrame* frame);
void FrameTextReset();

// Forms (frameform.cpp): the layout pass's queries.
FrameSize FrameFormDefSize(const CFrame* frame);
// The design size ("DefSize") of the form applied to the frame itself; (0, 0)
// without one.
FrameSize FrameFormDesignSize(const CFrame* frame);
FrameSize FrameFormControlSize(const CFrame* frame, FrameSize parent);
FramePoint FrameFormControlPosition(const CFrame* frame, FrameSize size, FrameSize parent);
void FrameFormReset();

// Enabled in the tree: no disabled frame from it up to its window (the
// nearest popup or overlay).
bool FrameEnabledInTree(const CFrame* frame);

// Keyboard (framekey.cpp). Create runs before the classes hear
// FRAME_MSG_CREATE (a modal frame takes the stack and clears the focus).
void FrameKeyCreate(CFrame* frame);
void FrameKeyDestroy(CFrame* frame);
void FrameKeyStateChanged(CFrame* frame, uint32_t newState, uint32_t changed);
void FrameKeyPress(uint32_t key, uint32_t repeat, uint32_t modifiers);
void FrameKeyRelease(uint32_t key, uint32_t repeat, uint32_t modifiers);
void FrameKeyImeStatus(uint32_t mode, uint32_t language);
void FrameKeyOnKeyDown(const EventHdr* hdr, const void* data);
void FrameKeyOnKeyUp(const EventHdr* hdr, const void* data);
void FrameKeyOnChar(const EventHdr* hdr, const void* data);
void FrameKeyOnIme(const EventHdr* hdr, const void* data);  // events 15-18, 20-23
void FrameKeyReset();

// Mouse routing (framemouse.cpp).
void FrameMouseCreate(CFrame* frame);  // before FRAME_MSG_CREATE: ephemeral frames
void FrameMouseDestroy(CFrame* frame);
void FrameMouseStateChanged(CFrame* frame, uint32_t newState, uint32_t changed);
void FrameMouseInvalidate();  // what lies under the mouse may have changed
void FrameMouseRetest();      // once per render: re-runs the motion when invalid
bool FrameMouseEscape();      // Escape: cancels a drag or closes the ephemeral frame
FramePoint FrameMouseGetPosition();  // the last position, normalised
void FrameMouseOnButtonDown(const EventHdr* hdr, const void* data);
void FrameMouseOnButtonUp(const EventHdr* hdr, const void* data);
void FrameMouseOnMove(const EventHdr* hdr, const void* data);
void FrameMouseOnRelative(const EventHdr* hdr, const void* data);
void FrameMouseOnLeave(const EventHdr* hdr, const void* data);
void FrameMouseOnWheel(const EventHdr* hdr, const void* data);
void FrameMouseReset();

// Cursors (framecursor.cpp). The module lives from the first frame record
// to the last.
void FrameCursorInit(CFrame* frame);
void FrameCursorDestroy(CFrame* frame);
void FrameCursorActivate(CFrame* frame);  // the hovered frame, or null
void FrameCursorSelectSystem(unsigned cursor);
void FrameCursorMouseMoved(float x, float y);
void FrameCursorUpdate();                 // per render: the hardware cursor
void FrameCursorDraw(HGrDevice device);   // per render: the software cursor
void FrameCursorWindowSized();
void FrameCursorReset();

// Non-client areas (framenc.cpp): the non-client focus's handlers.
void FrameNcPress(CFrame* frame, int element, const EventDataMouse& evt);
void FrameNcMotion(CFrame* frame, int element, const EventDataMouse& evt);
void FrameNcRelease(CFrame* frame, int element, const EventDataMouse& evt);
void FrameNcLeave(CFrame* frame);
void FrameNcDestroy(CFrame* frame);
void FrameNcLanguageChanged();
void FrameNcReset();
// The hot-key text as it was set, still coded ("" when none).
const char16_t* FrameNcGetCodedHotkey(uint32_t frameId);

// Timers and tips (frametimer.cpp).
void FrameTimerUpdate(float seconds);
void FrameTimerDestroy(CFrame* frame);
void FrameTipMotion(CFrame* hit, FramePoint point);  // point in root coordinates
void FrameTipDestroy(CFrame* frame);
void FrameTimerReset();

// The frame system's event side (framesys.cpp): start, stop, handlers.
void FrameSysStart(HGrDevice device);
void FrameSysOnTick(const EventHdr* hdr, const void* data);
void FrameSysOnRender(const EventHdr* hdr, const void* data);
void FrameSysOnCursorShow(const EventHdr* hdr, const void* data);
void FrameSysOnImeStatus(const EventHdr* hdr, const void* data);
void FrameSysOnPosted(const EventHdr* hdr, const void* data);
void FrameSysOnClientSize(const EventHdr* hdr, const void* data);
void FrameSysStop();
void FrameSysReset();

HGrDevice FrameGetDevice();

// Lays the frame system out for tests: stops it if started (test support,
// frame_testsupport.cpp: the tests link it, the program does not).
void FrameTestReset();
