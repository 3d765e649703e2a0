/*
 * Shows the account's characters as cards in a carousel child frame and draws a live portrait of
 * each visible one. Cards are kept in an array that runs index for index with the carousel's own:
 * an add appends to both, a clear empties both, and a removal leaves a null entry so that the
 * later indices hold. The parent addresses cards by name, and the carousel's selection note goes
 * back up as name and index. On each render message a visible card's backdrop and figure are drawn
 * into one of a fixed set of render targets, whose material then becomes that card's face.
 */
#include "qv/ui/char/uicharselector.h"

#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/model/model.h"
#include "qv/const/constmission.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/char/uicharmodel.h"
#include "qv/ui/char/uicharsum.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/uiart.h"
#include "qv/ui/uicardsel.h"

namespace {

constexpr uint32_t CAPS_RENDER_TARGETS = 0x80000;  // device metric 19
constexpr uint32_t CAROUSEL_STYLES = 128;
const UiCardSelectParams CAROUSEL_PARAMS{0.4f, 0.4f, 0.0f, 1.0f, 1.0f, 8};
constexpr uint32_t CHILD_CAROUSEL = 0;
// The same 32 bits as the -1 that the get-selected message answers when there is no card.
constexpr uint32_t NO_CARD = 0xFFFFFFFF;

// One-texture materials (uiart.h).
constexpr UiArtLayer CARD_FRAME{0, 384, 384, 0};
constexpr UiArtLayer TARGET{0, 384, 384, 0};
constexpr UiArtLayer BACKDROP{0, 384, 448, 1};
constexpr UiArtLayer STRIP{7, 402, 992, 0};
constexpr unsigned CARD_FRAME_TEXTURE_FLAGS = 32, STRIP_TEXTURE_FLAGS = 48;

// The portrait camera.
const CVector3 EYE_OFFSET{0, 77.07708f, 27.727728f};
const CVector3 DEFAULT_TARGET{0, 0, -60};
constexpr float HALF_ANGLE = 0.21055f * 0.5f;
constexpr float CAMERA_DISTANCE = 1000;
constexpr float BACKDROP_DEPTH = 0.999f;  // behind the figure in the ortho depth range 0..1

// Indexed by the region code of a mission's client data. Regions may share a picture: 164400
// serves codes 0, 25 and 26.
const uint32_t REGION_FILES[UI_CHAR_SELECTOR_REGIONS] = {
    164400, 164406, 164414, 164418, 164410, 164402, 164422, 164404, 164420,
    164408, 164416, 164412, 256676, 256674, 256670, 256672, 256678, 283980,
    283986, 283982, 283984, 293931, 256674, 283984, 164412, 164400, 164400,
};

// The texture handle is closed here whether or not a material came of it. The caller owns the
// returned material and must close it; it can be null.
HGrMaterial ArtMaterial(uint32_t fileId, unsigned textureFlags, const UiArtLayer& p) {
    HGrTexture texture = UiArtTexture(fileId, textureFlags);
    HGrMaterial material = UiArtLayerMaterial(texture, p);
    HandleCloseSafe(texture);
    return material;
}

// Summary names fill their 20 characters without an end when they are
// that long.
bool SameCardName(const char16_t* a, const char16_t* b) {
    return StrCmp(a, b, UI_CHAR_SELECTOR_NAME_CHARS) == 0;
}

// One listed character. It owns its backdrop, one reference on the figure and its own copy of the
// summary, so the caller's summary may change or go afterwards. The two arrays are scratch lists
// that RenderCard refills each time. A copied card would release the same handles twice, so cards
// are held by pointer.
struct UiCharCard {
    HGrModel backdrop = nullptr;
    UiCharSelectModel* figure = nullptr;
    GcCharSummary summary{};
    CArray<HGrModel> models{64};
    CArray<CVector3> points{21};

    UiCharCard(const GcCharSummary& from, UiCharSelectModel* model) : figure(model), summary(from) {
        // Must come before the region lookup below: the count came with the summary, and from here
        // on it is taken as the number of valid bytes in the fixed data array.
        summary.dataBytes = std::min<uint32_t>(summary.dataBytes, GC_SUMMARY_DATA_BYTES);
        // The caller keeps its own reference. A card without a figure is allowed and shows the
        // backdrop alone.
        if (figure)
            figure->AddRef();
        HGrTexture picture =
            UiArtTexture(UiCharSelectorRegionFile(summary.data, summary.dataBytes), 0);
        HGrMaterial material = UiArtLayerMaterial(picture, BACKDROP);
        HandleCloseSafe(picture);
        if (material) {
            // The picture fills a whole target whatever camera draws the
            // figure: its transforms are its own.
            const float rect[4] = {-1, -1, 1, 1};
            backdrop = GrBuildRectModel(rect, BACKDROP_DEPTH, 1, material);
            HandleClose(material);
            // The capture below records whatever transforms are current, so they are set before it
            // and popped after it. The pushes keep the caller's transforms intact. The ortho
            // rectangle is the one the model was built with, which is why the picture fills the
            // target exactly.
            GrTransformPush(GR_TRANSFORM_PROJECTION);
            GrTransformPush(GR_TRANSFORM_VIEW);
            GrTransformPush(GR_TRANSFORM_WORLD);
            GrTransformIdentity(GR_TRANSFORM_PROJECTION);
            GrTransformOrtho(GR_TRANSFORM_PROJECTION, rect, 1);
            GrTransformIdentity(GR_TRANSFORM_VIEW);
            GrTransformIdentity(GR_TRANSFORM_WORLD);
            if (backdrop) {
                GrModelSetTransform(backdrop, 0);
                GrModelCaptureTransforms(backdrop);
            }
            GrTransformPop(GR_TRANSFORM_WORLD, 1);
            GrTransformPop(GR_TRANSFORM_VIEW, 1);
            GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
        }
    }
    ~UiCharCard() {
        HandleCloseSafe(backdrop);
        if (figure)
            figure->Release();
    }
};

class CUiCharSelector : public CUiCtlInstance {
public:
    CUiCharSelector();
    ~CUiCharSelector();

    void OnCreate(const FrameMsgCreate*) override;
    void OnDrawLayers(const FrameMsgRebuild* msg) override;
    void OnRender(const FrameMsgRender* msg) override;
    void OnShow(uintptr_t shown) override;
    void OnChildNotify(const FrameMsgNotify* msg) override;
    int OnControl(uint32_t msgId, void* msg, void* out);

private:
    uint32_t Carousel() const { return FrameGetChild(m_frameId, CHILD_CAROUSEL); }
    uint32_t Find(const char16_t* name) const;
    void ReleaseTargets();
    void RenderCard(UiCharCard* card, unsigned target);
    void Clear();

    // Same indices as the carousel's cards. A null entry is a free slot or a removed character.
    CArray<UiCharCard*> m_cards{64};
    HGrMaterial m_frameMaterial = nullptr;
    // The target handed out last; it is advanced before use.
    unsigned m_rtIndex = 0;
    // Entry i shows the render target at index i of the next array.
    HGrMaterial m_rtMaterials[UI_CHAR_SELECTOR_TARGETS] = {};
    HGrTexture m_renderTargets[UI_CHAR_SELECTOR_TARGETS] = {};
    bool m_canRender = false;
};

// Sets up the portrait targets, all or none. Without a device, the render target capability or the
// full set, the control still works, and the cards keep the plain frame material.
CUiCharSelector::CUiCharSelector() {
    if (GrDeviceExists() && (GrDeviceGetMetric(nullptr, GR_METRIC_CAPS) & CAPS_RENDER_TARGETS)) {
        GrDeviceFlush(nullptr);
        for (unsigned i = 0; i < UI_CHAR_SELECTOR_TARGETS; ++i) {
            HGrTexture target = GrTextureCreateRenderTarget(
                {UI_CHAR_SELECTOR_TARGET_SIZE, UI_CHAR_SELECTOR_TARGET_SIZE}, 0);
            if (!target)
                break;
            // Stored before anything else can fail, so that ReleaseTargets finds the handle after
            // an early break.
            m_renderTargets[i] = target;
            GrDeviceSetRenderTarget(nullptr, target, 1);
            const int flushed = GrDeviceFlush(nullptr);
            m_rtMaterials[i] = UiArtLayerMaterial(target, TARGET);
            if (!flushed)
                break;
        }
        // Back to the device's own target, also after a break; otherwise later drawing would land
        // in a portrait.
        GrDeviceSetRenderTarget(nullptr, nullptr, 1);
        // Portraits need all eight; fewer would be kept for nothing.
        const int flushed = GrDeviceFlush(nullptr);
        // The loop fills the targets in order and stops at the first that fails, so a material in
        // the last place means that every target was created.
        if (flushed && m_rtMaterials[UI_CHAR_SELECTOR_TARGETS - 1])
            m_canRender = true;
        else
            ReleaseTargets();
    }
    m_frameMaterial = ArtMaterial(UI_CHAR_SELECTOR_FRAME_FILE_ID, CARD_FRAME_TEXTURE_FLAGS, CARD_FRAME);
}

CUiCharSelector::~CUiCharSelector() {
    Clear();
    ReleaseTargets();
    HandleCloseSafe(m_frameMaterial);
}

// Works on a partly filled set. The handles are reset to null, so the destructor can call it again
// after the constructor already has.
void CUiCharSelector::ReleaseTargets() {
    for (unsigned i = 0; i < UI_CHAR_SELECTOR_TARGETS; ++i) {
        HandleCloseSafe(m_rtMaterials[i]);
        HandleCloseSafe(m_renderTargets[i]);
        m_rtMaterials[i] = m_renderTargets[i] = nullptr;
    }
    m_canRender = false;
}

// Empties only this side. While the carousel lives, it must be cleared as well, or its indices
// would point past the array.
void CUiCharSelector::Clear() {
    for (unsigned i = 0; i < m_cards.Count(); ++i)
        delete m_cards[i];
    m_cards.Clear();
}

void CUiCharSelector::OnCreate(const FrameMsgCreate*) {
    FrameCreate(m_frameId, CAROUSEL_STYLES, CHILD_CAROUSEL, UiCardSelectProc,
                const_cast<UiCardSelectParams*>(&CAROUSEL_PARAMS));
    FrameRegisterMsg(m_frameId, FRAME_MSG_RENDER);
}

void CUiCharSelector::OnShow(uintptr_t shown) {
    if (shown)
        FrameSendMsg(Carousel(), UI_CARDSEL_MSG_RESTART, nullptr, nullptr);
}

// Returns the lowest index whose name matches, or NO_CARD. Null entries are skipped, so a free
// card can never be found by name.
uint32_t CUiCharSelector::Find(const char16_t* name) const {
    for (unsigned i = 0; i < m_cards.Count(); ++i)
        if (m_cards[i] && SameCardName(m_cards[i]->summary.name, name))
            return i;
    return NO_CARD;
}

// Turns the carousel's index into the character's name for the parent. For a free card the name is
// null and the index alone tells which slot was chosen. The name lives on this stack frame, so a
// parent that needs it later must copy it.
void CUiCharSelector::OnChildNotify(const FrameMsgNotify* msg) {
    if (msg->childCode != CHILD_CAROUSEL || msg->notifyId != UI_CARDSEL_NOTIFY_SELECTED || !msg->data)
        return;
    const auto* note = static_cast<const UiCardSelectNote*>(msg->data);
    ASSERT_TEXT(note->index < m_cards.Count(), "index < m_cards.Count()");
    // The card's name, terminated: a summary name may fill its 20 characters.
    char16_t name[UI_CHAR_SELECTOR_NAME_CHARS + 1] = {};
    const UiCharCard* card = m_cards[note->index];
    if (card)
        StrCopy(name, card->summary.name, UI_CHAR_SELECTOR_NAME_CHARS + 1);
    UiCharSelectorChosen chosen{card ? name : nullptr, note->flag, note->index};
    FrameNotifyParent(m_frameId, UI_CHAR_SELECTOR_NOTIFY_CHOSEN, &chosen, nullptr);
}

int CUiCharSelector::OnControl(uint32_t msgId, void* msg, void* out) {
    switch (msgId) {
    case UI_CHAR_SELECTOR_MSG_ADD: {
        const auto* add = static_cast<const UiCharSelectorAdd*>(msg);
        // A null summary adds a free card: the null entry is still appended, which keeps the
        // indices in step with the carousel.
        UiCharCard* card = add && add->summary ? new UiCharCard(*add->summary, add->figure) : nullptr;
        m_cards.Add(card);
        // Each card starts with the plain frame as its face; OnRender replaces it once the card is
        // visible.
        UiCardSelectAdd item{1, m_frameMaterial, {0, 0, 1.0f, 1.0f}};
        FrameSendMsg(Carousel(), UI_CARDSEL_MSG_ADD, &item, nullptr);
        return 0;
    }
    case UI_CHAR_SELECTOR_MSG_CLEAR:
        // The carousel goes first, so that it holds no index into cards already deleted.
        FrameSendMsg(Carousel(), UI_CARDSEL_MSG_CLEAR, nullptr, nullptr);
        Clear();
        return 0;
    case UI_CHAR_SELECTOR_MSG_SELECT: {
        const auto* name = static_cast<const char16_t*>(msg);
        // Null and unknown names differ: null passes NO_CARD on to the carousel, while a name that
        // no card has leaves the selection as it was.
        const uint32_t index = name ? Find(name) : NO_CARD;
        if (name && index == NO_CARD)
            return 0;
        ASSERT_TEXT(index == NO_CARD || index < m_cards.Count(),
                    "index == (unsigned)-1 || index < m_cards.Count()");
        FrameSendMsg(Carousel(), UI_CARDSEL_MSG_SET_SELECTED, reinterpret_cast<void*>(uintptr_t(index)),
                     nullptr);
        return 0;
    }
    case UI_CHAR_SELECTOR_MSG_GET_SELECTED:
        ASSERT_TEXT(out, "out");
        *static_cast<int32_t*>(out) = -1;
        FrameSendMsg(Carousel(), UI_CARDSEL_MSG_GET_SELECTED, nullptr, out);
        return 0;
    case UI_CHAR_SELECTOR_MSG_REMOVE: {
        const uint32_t index = msg ? Find(static_cast<const char16_t*>(msg)) : NO_CARD;
        if (index == NO_CARD)
            return 0;
        delete m_cards[index];
        // The entry stays as a free slot. With Bero, Cira and Aldo at 0, 1 and 2, removing Cira
        // leaves Aldo at 2, where the carousel also has it.
        m_cards[index] = nullptr;
        // OnRender skips null entries, so without this the removed character's last portrait would
        // stay on the card.
        UiCardSelectMaterial face{index, m_frameMaterial};
        FrameSendMsg(Carousel(), UI_CARDSEL_MSG_SET_MATERIAL, &face, nullptr);
        return 0;
    }
    case UI_CHAR_SELECTOR_MSG_RENAME: {
        const auto* rename = static_cast<const UiCharSelectorRename*>(msg);
        const uint32_t index = rename ? Find(rename->oldName) : NO_CARD;
        // Copies the full field, so newName must have that many readable characters. This also
        // overwrites the tail of a longer old name. Index, figure and selection stay as they are.
        if (index != NO_CARD)
            std::copy(rename->newName, rename->newName + UI_CHAR_SELECTOR_NAME_CHARS,
                      m_cards[index]->summary.name);
        return 0;
    }
    default:
        return 0;
    }
}

void CUiCharSelector::OnDrawLayers(const FrameMsgRebuild* msg) {
    if (!(msg->layers & 1))
        return;
    // Built anew for each rebuild; the material and the model are both closed before returning, so
    // this object keeps neither.
    HGrMaterial material = ArtMaterial(UI_CHAR_SELECTOR_STRIP_FILE_ID, STRIP_TEXTURE_FLAGS, STRIP);
    if (!material) {
        LogMsg(2, "UiCharSelector: the strip art %u cannot be read", UI_CHAR_SELECTOR_STRIP_FILE_ID);
        return;
    }
    // Along the bottom edge (y grows upward); the art's rows run from the
    // bottom up.
    const UiArtEdgeStrip strip{UI_CHAR_SELECTOR_STRIP_CAP,
                               0.98046875f,
                               1.0f / UI_CHAR_SELECTOR_STRIP_CAP,
                               0,
                               1.0f / 512.0f,
                               UI_CHAR_SELECTOR_STRIP_HEIGHT,
                               511.0f / 512.0f};
    HGrModel model = UiArtBuildEdgeStrip(material, strip, msg->width);
    HandleClose(material);
    FrameContentSetModels(m_frameId, 1, &model, 0);
    HandleClose(model);
}

// Redraws the portraits of the visible cards and puts them on the carousel. Hidden cards cost only
// the visibility query.
void CUiCharSelector::OnRender(const FrameMsgRender*) {
    if (!m_canRender || !FrameIsShownInTree(m_frameId))
        return;
    const uint32_t carousel = Carousel();
    // Each pass hands the targets out from the first again, so a card keeps
    // its target from frame to frame while the visible cards stay: every
    // frame then redraws the targets the frame before drew, and a device
    // nobody watches can drop that frame unseen. (Carried on from the last
    // pass, the turn would move the cards onto the other targets each
    // frame, and every frame would have to be drawn.)
    m_rtIndex = UI_CHAR_SELECTOR_TARGETS - 1;
    for (unsigned i = 0; i < m_cards.Count(); ++i) {
        if (!m_cards[i])
            continue;
        uint32_t visible = 0;
        // The answer is preset to 0, so a card the carousel says nothing about counts as hidden.
        FrameSendMsg(carousel, UI_CARDSEL_MSG_IS_VISIBLE, reinterpret_cast<void*>(uintptr_t(i)), &visible);
        if (!visible)
            continue;
        // With eight targets the start value is 7, so the first visible card gets (7 + 1) % 8 = 0,
        // the next 1. Each card has a target to itself only while no more than eight are visible;
        // a ninth would take target 0 again.
        m_rtIndex = (m_rtIndex + 1) % UI_CHAR_SELECTOR_TARGETS;
        RenderCard(m_cards[i], m_rtIndex);
        UiCardSelectMaterial face{i, m_rtMaterials[m_rtIndex]};
        FrameSendMsg(carousel, UI_CARDSEL_MSG_SET_MATERIAL, &face, nullptr);
    }
}

// Draws one card into the given target. The camera follows the figure's attach point, the backdrop
// does not, and the transforms and the device's target are put back at the end.
void CUiCharSelector::RenderCard(UiCharCard* card, unsigned target) {
    card->points.Clear();
    if (card->figure)
        card->figure->FindAttachPoints(UI_CHAR_SELECTOR_CAMERA_KEY, &card->points, nullptr);
    // Without a figure or an attach point the camera looks at (0, 0, -60) from (0, 77.07708,
    // -32.272272), which is that target plus the eye offset.
    const CVector3 lookAt = card->points.Count() ? card->points[0] : DEFAULT_TARGET;
    const CVector3 eye{lookAt.x + EYE_OFFSET.x, lookAt.y + EYE_OFFSET.y, lookAt.z + EYE_OFFSET.z};

    GrTransformPush(GR_TRANSFORM_PROJECTION);
    GrTransformPush(GR_TRANSFORM_VIEW);
    GrTransformPush(GR_TRANSFORM_WORLD);
    UiCharModelSetCardCamera(eye, lookAt, HALF_ANGLE, CAMERA_DISTANCE, 1);

    card->models.Clear();
    if (card->figure)
        card->figure->GetModels(&card->models);
    // Must run after the camera is set and before the backdrop joins the list: the figure's models
    // take the portrait camera, while the backdrop keeps the transforms captured when the card was
    // built.
    GrModelCaptureTransformsList(card->models.Count(), card->models.Ptr());
    if (card->backdrop)
        card->models.Add(card->backdrop);

    // Drawing already queued is flushed before the target changes, and the portrait itself is
    // flushed after the switch back below.
    GrDeviceFlush(nullptr);
    GrDeviceSetRenderTarget(nullptr, m_renderTargets[target], 1);
    // The backdrop covers the whole target, so clearing its colour too
    // changes no pixel, but a target cleared in full no longer depends on
    // what it held before (see OnRender).
    GrDeviceClear(nullptr, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, 0);
    GrDeviceDrawModels(nullptr, card->models.Count(), card->models.Ptr(), 0);
    GrDeviceSetRenderTarget(nullptr, nullptr, 1);
    GrDeviceFlush(nullptr);

    GrTransformPop(GR_TRANSFORM_WORLD, 1);
    GrTransformPop(GR_TRANSFORM_VIEW, 1);
    GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
}

}  // namespace

// Finds the backdrop picture for a summary. A blob that does not decode, a map outside the mission
// table or a region code outside the file table gives the default region's picture. The map is
// tested before it indexes the missions. Code 3, for example, gives 164418, while code 27 is past
// the end and falls back.
uint32_t UiCharSelectorRegionFile(const void* blob, unsigned bytes) {
    UiCharSummary summary;
    unsigned region = UI_CHAR_SELECTOR_DEFAULT_REGION;
    if (summary.Decode(blob, std::min<unsigned>(bytes, GC_SUMMARY_DATA_BYTES)) && summary.GetMap() < MISSIONS) {
        const uint32_t code = ConstMissionGetClientData(summary.GetMap())->region;
        if (code < UI_CHAR_SELECTOR_REGIONS)
            region = code;
    }
    return REGION_FILES[region];
}

// The control's own messages are taken as one contiguous range from ADD to RENAME, so a new one
// must lie between them to reach OnControl. They need an existing instance; everything else,
// creation included, goes through the shared instance procedure.
int UiCharSelectorProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId >= UI_CHAR_SELECTOR_MSG_ADD && hdr->msgId <= UI_CHAR_SELECTOR_MSG_RENAME)
        return static_cast<CUiCharSelector*>(UiCtlInstanceGet(hdr))->OnControl(hdr->msgId, msg, out);
    return UiCtlInstanceProc<CUiCharSelector>(hdr, msg, out);
}
