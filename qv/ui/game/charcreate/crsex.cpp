// The wizard's sex page (crsex.h).
#include "qv/ui/game/charcreate/crsex.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtransform.h"
#include "engine/model/model.h"
#include "engine/text/text.h"
#include "qv/ui/char/uicharmodel.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/game/charcreate/crcontext.h"
#include "qv/ui/game/charcreate/crpages.h"
#include "qv/ui/uiart.h"
#include "qv/ui/uicardsel.h"

namespace crsex {

constexpr uint32_t CAPS_RENDER_TARGETS = 0x80000;  // device metric 19
constexpr uint32_t CARDS_STYLES = 128;
constexpr int32_t CARDS_TEXT_STYLE = 9;
// The cards' height is 0.4 x 512 / 256: the targets' shape.
const UiCardSelectParams CARDS{0.4f, 0.8f, -0.2f, 0.0f, 1.0f, 4};

// One-texture materials (uiart.h); the picture lies behind the figure.
constexpr UiArtLayer TARGET{0, 384, 384, 0};
constexpr UiArtLayer PICTURE{0, 384, 448, 1};
constexpr float PICTURE_DEPTH = 0.999f;  // at the back of the ortho depth range 0..1

// The figure's camera, from the attachment point p.
const CVector3 EYE_OFFSET{0, 67.06707f, 1.401402f};
const CVector3 TARGET_OFFSET{0, 0, 0.700701f};
constexpr float HALF_ANGLE = 0.1563035f;
constexpr float CAMERA_DISTANCE = 1000;

constexpr unsigned SEXES = CR_SEXES;

// Shared by every page: the targets, their materials, the reset count
// they were made at and the number of pages that hold them.
HGrTexture s_renderTarget[SEXES] = {};
// Slot i wraps s_renderTarget[i], so the two are made, closed and nulled together.
HGrMaterial s_material[SEXES] = {};
unsigned s_resetCount = 0;
// Only pages that found the render-target capability are counted; the page that brings this to
// zero releases the targets.
unsigned s_pages = 0;

// Nulling the slots matters as much as closing them: MakeTargets skips a slot that is set, and
// drawing and CrSexGetTarget take null to mean no target.
void ReleaseTargets() {
    for (unsigned i = 0; i < SEXES; ++i) {
        HandleCloseSafe(s_material[i]);
        HandleCloseSafe(s_renderTarget[i]);
        s_material[i] = nullptr;
        s_renderTarget[i] = nullptr;
    }
}

// Makes the targets that are missing; false, with both released, when the
// device cannot draw into one.
bool MakeTargets() {
    // The count is noted even if making the targets then fails, so OnRender does not try again
    // each frame but waits for the next reset.
    s_resetCount = GrDeviceGetResetCount(nullptr);
    for (unsigned i = 0; i < SEXES; ++i) {
        if (s_renderTarget[i])
            continue;
        HGrTexture target = GrTextureCreateRenderTarget({CR_SEX_TARGET_WIDTH, CR_SEX_TARGET_HEIGHT}, 0);
        GrDeviceFlush(nullptr);
        int flushed = 0;
        // The trial is to bind the new texture and flush: a zero result means the device refused
        // it. A failed creation leaves flushed at 0 and takes the same way out.
        if (target) {
            GrDeviceSetRenderTarget(nullptr, target, 1);
            flushed = GrDeviceFlush(nullptr);
        }
        if (!flushed) {
            // This texture is not in the array yet, so ReleaseTargets would miss it. A failure at
            // sex 1 also drops the finished target of sex 0, which keeps the pair all or nothing.
            HandleCloseSafe(target);
            ReleaseTargets();
            GrDeviceSetRenderTarget(nullptr, nullptr, 1);
            GrDeviceFlush(nullptr);
            LogMsg(1, "CrSex: the device cannot draw into textures; the cards show their pictures");
            return false;
        }
        s_renderTarget[i] = target;
        s_material[i] = UiArtLayerMaterial(target, TARGET);
        ASSERT_TEXT(s_material[i] && GrDeviceValidateMaterial(nullptr, s_material[i]),
                    "GrDeviceValidateMaterial(nullptr, s_material[i])");
    }
    // The trial left the last new target bound; drawing goes back to the device's own.
    GrDeviceSetRenderTarget(nullptr, nullptr, 1);
    ASSERT_TEXT(GrDeviceValidate(nullptr), "GrDeviceValidate(nullptr)");
    return true;
}

// OnCreate builds the pictures, cards and figures, RefreshFigures dresses the figures from the
// context, OnRender redraws them into the shared targets, and OnChildNotify writes the player's
// choice back to the context.
class CrSexPage : public CUiCtlInstance {
public:
    ~CrSexPage();
    void OnCreate(const FrameMsgCreate* msg) override;
    void OnChildNotify(const FrameMsgNotify* msg) override;
    void OnShow(uintptr_t shown) override {
        if (shown)
            FrameSendMsg(Cards(), UI_CARDSEL_MSG_RESTART, nullptr, nullptr);
    }
    void OnRender(const FrameMsgRender* msg) override;
    void RefreshFigures();

private:
    // Looked up by child code at each use, so it is valid only once OnCreate has made the card
    // select.
    uint32_t Cards() const { return FrameGetChild(m_frameId, CR_SEX_CHILD_CARDS); }
    void RenderFigure(unsigned sex, float seconds);

    CrContext* m_context = nullptr;
    HGrMaterial m_pictureMaterial[SEXES] = {};
    HGrModel m_pictureModel[SEXES] = {};
    UiCharSelectModel* m_figures[SEXES] = {};
    // Scratch list for one figure's drawing, emptied and refilled by RenderFigure; no handle is
    // closed through it.
    CArray<HGrModel> m_models{64};
    CArray<CVector3> m_points{21};
    bool m_renderTarget = false;  // the device can draw into textures
    // Set once this page is counted in s_pages, so the destructor takes back only a count that was
    // really added.
    bool m_holdsTargets = false;
    bool m_holdsLight = false;
};

CrSexPage::~CrSexPage() {
    for (unsigned i = 0; i < SEXES; ++i) {
        HandleCloseSafe(m_pictureModel[i]);
        HandleCloseSafe(m_pictureMaterial[i]);
        if (m_figures[i])
            m_figures[i]->Release();
    }
    if (m_holdsLight)
        UiCharModelLightRelease();
    // The count falls only for a page that raised it. With two pages open, closing one takes it
    // from 2 to 1 and keeps the targets; closing the other reaches 0 and releases them.
    if (m_holdsTargets && !--s_pages)
        ReleaseTargets();
}

void CrSexPage::OnCreate(const FrameMsgCreate* msg) {
    ASSERT_TEXT(msg && msg->createParam, "msg.createParam");
    // The context is kept by pointer and used on later messages, so it must outlive the page.
    m_context = static_cast<CrContext*>(msg->createParam);
    const bool device = GrDeviceExists();
    m_renderTarget = device && (GrDeviceGetMetric(nullptr, GR_METRIC_CAPS) & CAPS_RENDER_TARGETS);
    if (m_renderTarget) {
        m_holdsTargets = true;
        ++s_pages;
        // The result can be ignored: after a failure the material slots are null and the cards
        // below take their pictures. m_renderTarget stays true, so a later reset gives the targets
        // another try.
        MakeTargets();
    }
    if (device) {
        UiCharModelLightAcquire();
        m_holdsLight = true;
    }

    // The pictures fill a whole target whatever camera draws the figure:
    // their transforms are their own.
    const float rect[4] = {-1, -1, 1, 1};
    GrTransformPush(GR_TRANSFORM_PROJECTION);
    GrTransformPush(GR_TRANSFORM_VIEW);
    GrTransformPush(GR_TRANSFORM_WORLD);
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    // The ortho rectangle is the same -1..1 square the picture models are built from, which makes
    // them fill the target exactly.
    GrTransformOrtho(GR_TRANSFORM_PROJECTION, rect, 1);
    for (unsigned i = 0; i < SEXES; ++i) {
        HGrTexture picture = UiArtTexture(CR_SEX_PICTURE_FILE_IDS[i], 0);
        m_pictureMaterial[i] = UiArtLayerMaterial(picture, PICTURE);
        // The handle serves only to build the material and is closed at once, on the failure path
        // too.
        HandleCloseSafe(picture);
        if (!m_pictureMaterial[i]) {
            LogMsg(2, "CrSex: the picture %u cannot be read", CR_SEX_PICTURE_FILE_IDS[i]);
            continue;
        }
        m_pictureModel[i] = GrBuildRectModel(rect, PICTURE_DEPTH, 1, m_pictureMaterial[i]);
        if (m_pictureModel[i]) {
            GrModelSetTransform(m_pictureModel[i], 0);
            // The capture must come before the pops below: it fixes the identity and ortho
            // transforms in the model, so the figure's camera cannot move the picture later.
            GrModelCaptureTransforms(m_pictureModel[i]);
        }
    }
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
    GrTransformPop(GR_TRANSFORM_VIEW, 1);
    GrTransformPop(GR_TRANSFORM_PROJECTION, 1);

    const uint32_t cards = FrameCreate(m_frameId, CARDS_STYLES, CR_SEX_CHILD_CARDS, UiCardSelectProc,
                                       const_cast<UiCardSelectParams*>(&CARDS), u"Cards");
    FrameSetTextStyle(cards, CARDS_TEXT_STYLE);
    for (unsigned i = 0; i < SEXES; ++i) {
        // Cards are added in sex order, so a card's index is its sex in later messages and notes.
        // A card without a target material falls back to its picture.
        HGrMaterial material = s_material[i] && m_renderTarget ? s_material[i] : m_pictureMaterial[i];
        UiCardSelectAdd add{1, material, {0, 0, 1, 1}};
        FrameSendMsg(cards, UI_CARDSEL_MSG_ADD, &add, nullptr);
        UiCardSelectCaption caption{i, 0, cards, TextBuildCodedId(CR_SEX_LABEL_TEXTS[i])};
        FrameSendMsg(cards, UI_CARDSEL_MSG_SET_CAPTION, &caption, nullptr);
    }
    // The index travels as the pointer value itself, not as an address: sex 1 is sent as pointer
    // value 1.
    FrameSendMsg(cards, UI_CARDSEL_MSG_SET_SELECTED, reinterpret_cast<void*>(uintptr_t(CrContextGetSex(m_context))),
                 nullptr);
    // RefreshFigures uses the figures without a null check and enables the cards, so both must
    // exist before it is called.
    for (UiCharSelectModel*& figure : m_figures)
        figure = UiCharSelectModel::Create();
    RefreshFigures();
    FrameRegisterMsg(m_frameId, FRAME_MSG_RENDER);
    FrameRegisterMsg(m_frameId, CR_MSG_PROFESSION);
}

void CrSexPage::RefreshFigures() {
    const uint32_t campaign = CrSexStarterCampaign(m_context);
    const uint32_t colour = CrContextGetSlotColor(m_context, 0);
    for (unsigned i = 0; i < SEXES; ++i) {
        // The word is asked for by sex, not taken from the current choice, so both cards stay
        // right whichever one is selected.
        m_figures[i]->SetAppearance(CrContextGetWordForSex(m_context, i));
        m_figures[i]->SetStarterItems(campaign, colour);
        FrameSendMsg(Cards(), UI_CARDSEL_MSG_ENABLE, reinterpret_cast<void*>(uintptr_t(i)), nullptr);
    }
}

void CrSexPage::OnChildNotify(const FrameMsgNotify* msg) {
    if (msg->childCode != CR_SEX_CHILD_CARDS || msg->notifyId != UI_CARDSEL_NOTIFY_SELECTED || !msg->data)
        return;
    const auto* note = static_cast<const UiCardSelectNote*>(msg->data);
    ASSERT_TEXT(note->index < SEXES, "index < CR_SEXES");
    // The sex is stored before the parent is told, so the next page already finds it. A note with
    // flag 0 and index 0 just records sex 0; flag 1 and index 1 records sex 1 and moves on.
    CrContextSetSex(m_context, note->index);
    if (note->flag)
        FrameNotifyParent(m_frameId, CR_PAGE_NOTIFY_NEXT, nullptr, nullptr);
}

void CrSexPage::OnRender(const FrameMsgRender* msg) {
    // A hidden page leaves before the reset check, so it does no drawing and s_resetCount is not
    // updated from here.
    if (!m_renderTarget || !FrameIsShownInTree(m_frameId))
        return;
    const unsigned resets = GrDeviceGetResetCount(nullptr);
    if (resets != s_resetCount) {
        // The reset lost what the targets held: new targets, and the cards
        // learn their materials before anything draws into them.
        s_resetCount = resets;
        // The release has to come first, since MakeTargets keeps any slot that is still set and
        // would leave the old textures in place.
        ReleaseTargets();
        MakeTargets();
        for (unsigned i = 0; i < SEXES; ++i) {
            UiCardSelectMaterial face{i, s_material[i] ? s_material[i] : m_pictureMaterial[i]};
            FrameSendMsg(Cards(), UI_CARDSEL_MSG_SET_MATERIAL, &face, nullptr);
        }
    }
    // MakeTargets fills both slots or neither, so the first one answers for the pair.
    if (!s_renderTarget[0])
        return;
    for (unsigned i = 0; i < SEXES; ++i)
        RenderFigure(i, msg ? msg->renderElapsed : 0);
}

void CrSexPage::RenderFigure(unsigned sex, float seconds) {
    if (!s_renderTarget[sex])
        return;
    UiCharSelectModel* figure = m_figures[sex];
    m_points.Clear();
    // The camera point is read before Update, because the camera must be in place when the
    // figure's models capture their transforms.
    figure->FindAttachPoints(CR_SEX_CAMERA_KEY, &m_points, nullptr);
    const bool found = m_points.Count() != 0;
    const CVector3 p = found ? m_points[0] : CVector3{0, 0, 0};

    GrTransformPush(GR_TRANSFORM_PROJECTION);
    GrTransformPush(GR_TRANSFORM_VIEW);
    GrTransformPush(GR_TRANSFORM_WORLD);
    const CVector3 eye{p.x + EYE_OFFSET.x, p.y + EYE_OFFSET.y, p.z + EYE_OFFSET.z};
    const CVector3 target{p.x + TARGET_OFFSET.x, p.y + TARGET_OFFSET.y, p.z + TARGET_OFFSET.z};
    // The aspect is 256 / 512 = 0.5, the target's own shape, so the figure is not stretched.
    UiCharModelSetCardCamera(eye, target, HALF_ANGLE, CAMERA_DISTANCE,
                             float(CR_SEX_TARGET_WIDTH) / float(CR_SEX_TARGET_HEIGHT));

    m_models.Clear();
    // Update runs even without a camera point, so the elapsed time still reaches the figure.
    figure->Update(seconds, &m_models);
    if (found && m_models.Count()) {
        // Only the figure's models are in the list here. The picture joins after this capture;
        // otherwise it would lose its own transforms and take the figure's camera.
        GrModelCaptureTransformsList(m_models.Count(), m_models.Ptr());
        UiCharModelApplyLight(m_models.Count(), m_models.Ptr());
    } else {
        // A figure still loading has no camera point: its card shows the
        // picture alone.
        m_models.Clear();
    }
    if (m_pictureModel[sex])
        m_models.Add(m_pictureModel[sex]);

    // Work queued so far is flushed before the target changes; the flush at the end likewise
    // finishes this drawing before the cards use the texture.
    GrDeviceFlush(nullptr);
    GrDeviceSetRenderTarget(nullptr, s_renderTarget[sex], 1);
    // Depth left from the previous frame would hide the new figure. Colour is not cleared, as the
    // picture spans the whole target.
    GrDeviceClear(nullptr, GR_CLEAR_DEPTH, 0);
    if (m_models.Count())
        GrDeviceDrawModels(nullptr, m_models.Count(), m_models.Ptr(), 0);
    GrDeviceSetRenderTarget(nullptr, nullptr, 1);
    GrDeviceFlush(nullptr);

    GrTransformPop(GR_TRANSFORM_WORLD, 1);
    GrTransformPop(GR_TRANSFORM_VIEW, 1);
    GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
}

}  // namespace crsex

// The stored handle is returned as it is, and a device reset replaces it, so ask again rather than
// keep it.
HGrTexture CrSexGetTarget(uint32_t sex) {
    ASSERT_TEXT(sex < CR_SEXES, "sex < CR_SEXES");
    return crsex::s_renderTarget[sex];
}

int CrSexProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // The page instance is reached through hdr->param; while that is empty the message goes on to
    // the general procedure instead.
    if (hdr->msgId == CR_MSG_PROFESSION && hdr->param && *hdr->param) {
        static_cast<crsex::CrSexPage*>(UiCtlInstanceGet(hdr))->RefreshFigures();
        return 0;
    }
    return UiCtlInstanceProc<crsex::CrSexPage>(hdr, msg, out);
}

uint32_t CrSexStarterCampaign(const CrContext* context) {
    // The chapter is ignored here: a race value of 1 gives campaign 2 even when the chapter is 0.
    if (CrContextIsPvp(context))
        return CrContextGetRace(context) + 1;
    const uint32_t campaign = CrContextGetChapter(context);
    // Chapter 3 gives 3; chapter 0, none chosen yet, gives 1.
    return campaign ? campaign : 1;
}
