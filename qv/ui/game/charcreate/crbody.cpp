// The wizard's body scale page (crbody.h).
#include "qv/ui/game/charcreate/crbody.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlslider.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grtransform.h"
#include "engine/text/text.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/game/charcreate/crcontext.h"
#include "qv/ui/pregame/pregame.h"
#include "qv/ui/uiart.h"
#include "qv/ui/uistart.h"

namespace crbody {

constexpr uint32_t LABEL_STYLES = 0x24000;
constexpr int32_t LABEL_TEXT_STYLE = 8;
constexpr uint32_t LABEL_COLOR = uint32_t(-5448);
constexpr uint32_t LABEL_EFFECTS = 16;
constexpr uint32_t NO_MOUSE = 0xFFFFFFFF;
// The slider receives this object's address as its create parameter, so it has static storage
// rather than living in OnCreate.
const CtlSliderRange RANGE{CR_BODY_SCALE_MIN, CR_BODY_SCALE_MAX};
constexpr float FADE_SECONDS = 1;
constexpr float MOVE_SHARE = 0.1f, VISIBLE_OPACITY = 0.2f;
// The slider's thumb is a bar across the page's width, 32 high on a
// 16-wide track.
constexpr float TRACK_THICKNESS = 16, THUMB_HEIGHT = 32;
// Where the children stand against the figure's span Pa..Pb.
constexpr float SLIDER_BELOW = 48, SLIDER_EXTRA = 32, MARKER_WIDTH = 32, MARKER_BELOW = 32;
constexpr float LABEL_LEFT = 144, LABEL_ABOVE = 82;
// Left, bottom, right and top, the same order as FrameRectF's fields.
constexpr float MARKER_INSETS[4] = {1, 3, 1, 3};
constexpr float TRACK_ART_WIDTH = 128, TRACK_ART_HEIGHT = 32;
constexpr float GRADIENT_ART_SIDE = 256;  // the band is its first 16 columns
constexpr unsigned ART_VALUE = 7;
constexpr uint32_t ART_LAYER_FLAGS = 0x180;

FrameSize RootSize() {
    FrameSize size{0, 0};
    FrameGetMetrics(0, nullptr, &size, nullptr, nullptr);
    return size;
}

// The path is held inside the object, so a temporary ArtPath in an argument list stays valid until
// the call it is passed to returns.
struct ArtPath {
    explicit ArtPath(uint32_t fileId) { FileMakeArchivePath(fileId, 0, path); }
    char16_t path[4];
};

// The track: a left cap, a middle stretched over the rest and the right
// end of the art at its own length, one model so that the texture can
// move under it.
HGrModel BuildTrack(const FrameRectF& rect) {
    // The caller receives one reference to the finished model, or null if the texture, material,
    // geoset or model could not be made.
    HGrTexture texture = UiArtTexture(CR_BODY_TRACK_FILE_ID, 0);
    if (!texture) {
        LogMsg(2, "CrBodyScale: the track art %u cannot be read", CR_BODY_TRACK_FILE_ID);
        return nullptr;
    }
    static const unsigned s_op = ART_VALUE;
    // The transform flag, with index 0 below, lets the model's texture transform move this
    // texture; OnRender relies on it to shift the art without rebuilding the vertices.
    static const uint32_t s_flags = ART_LAYER_FLAGS | GR_TEXFLAG_TRANSFORM;
    static const int s_transform = 0;
    HGrMaterial material = GrMaterialCreate(1, &texture, &s_op, &s_flags, nullptr, &s_transform, 0x3E0, 0);
    // Given up before the null check, so the local reference is released whether or not the
    // material was made.
    HandleClose(texture);
    if (!material)
        return nullptr;
    const float width = rect.x1 - rect.x0;
    // The clamps keep the four columns in order on a narrow rect. A width of 640 gives 0, 16, 553,
    // 640; a width of 60 gives 0, 16, 16, 60, so the middle has no width; a width of 10 gives 0,
    // 5, 5, 10. The texture coordinates stay as they are, so a clamped end is squeezed, not
    // cropped.
    const float cap = std::fmin(CR_BODY_TRACK_CAP, width / 2);
    const float end = std::fmin(CR_BODY_TRACK_END, width - cap);
    const float xs[4] = {rect.x0, rect.x0 + cap, rect.x1 - end, rect.x1};
    const float us[4] = {0, CR_BODY_TRACK_CAP / TRACK_ART_WIDTH, 1 - CR_BODY_TRACK_END / TRACK_ART_WIDTH, 1};
    // Eight vertices of five floats each: x, y, z, u, v. Column c supplies vertex 2c at y0 and 2c
    // + 1 at y1, the numbering that the index list depends on.
    float vertices[8 * 5];
    for (unsigned column = 0; column < 4; ++column) {
        const float row[2][5] = {{xs[column], rect.y0, 0, us[column], 1},
                                 {xs[column], rect.y1, 0, us[column], 0}};
        for (unsigned i = 0; i < 10; ++i)
            vertices[column * 10 + i] = row[i / 5][i % 5];
    }
    // Two triangles per quad. Neighbouring quads share a column's vertices, so no seam can open
    // between cap, middle and end.
    static const uint16_t s_indices[18] = {0, 2, 3, 0, 3, 1, 2, 4, 5, 2, 5, 3, 4, 6, 7, 4, 7, 5};
    HGrGeoset geoset = GrGeosetCreate(8, GR_FVF_POSITION | GR_FVF_TEXCOORDS(1), vertices, 18, s_indices, 0);
    HGrModel model = geoset ? GrModelCreate(1, &geoset, &material, nullptr, nullptr) : nullptr;
    // The geoset may be null here, hence the safe close; the material was checked above.
    HandleCloseSafe(geoset);
    HandleClose(material);
    if (model) {
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        GrModelSetTransform(model, 0);
        // The model takes its texture matrix from the current transform, so identity is loaded for
        // the call and the pop then restores whatever the surrounding drawing had set.
        GrTransformPush(GR_TRANSFORM_TEXTURE);
        GrTransformIdentity(GR_TRANSFORM_TEXTURE);
        GrModelSetTextureTransform(model, 0);
        GrTransformPop(GR_TRANSFORM_TEXTURE, 1);
    }
    return model;
}

// Ties the slider to two sources. Its value comes from the creation record: a drag writes the
// record, and the record's broadcasts come back through CrBodyScaleProc to SetSlider. Its place
// comes from the scene: OnRender polls the figure's span and calls Layout when the figure is gone
// or has moved enough. Layout also sets the band that OnDrawLayers paints. The slider builds its
// own track model and passes a second reference here, so that OnRender can animate it.
class CrBodyScalePage : public CUiCtlInstance {
public:
    ~CrBodyScalePage() { HandleCloseSafe(m_track); }
    void OnCreate(const FrameMsgCreate* msg) override;
    void OnChildNotify(const FrameMsgNotify* msg) override;
    void OnShow(uintptr_t shown) override;
    void OnRectChanged(const FrameMsgRectChanged* msg) override;
    void OnRender(const FrameMsgRender* msg) override;
    void OnDrawLayers(const FrameMsgRebuild* msg) override;
    void SetSlider();
    // Takes over the caller's reference and releases the previous track's. A new model arrives
    // each time the thumb is redrawn, and the destructor releases the last one.
    void TakeTrack(HGrModel model) {
        HandleCloseSafe(m_track);
        m_track = model;
    }

private:
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_frameId, code); }
    void Layout(float a, float b);

    CrContext* m_context = nullptr;
    // Only the second value, the top, is compared. It starts at 1 because CrBodySpanMoves divides
    // by it.
    float m_extent[2] = {1, 1};  // the span last placed against
    HGrModel m_track = nullptr;
    // Seconds of rendering, counted even without a track, so a replacement model carries on at the
    // same phase.
    float m_time = 0;
    FrameRectF m_band{0, 0, 0, 0};  // the gradient band, empty until placed
};

void CrBodyScalePage::OnCreate(const FrameMsgCreate* msg) {
    ASSERT_TEXT(msg && msg->createParam, "msg.createParam");
    // Borrowed, not owned: the context must outlive the page.
    m_context = static_cast<CrContext*>(msg->createParam);
    const uint32_t label = FrameCreate(m_frameId, LABEL_STYLES, CR_BODY_CHILD_LABEL, CtlTextProc,
                                       const_cast<char16_t*>(TextBuildCodedId(CR_BODY_LABEL_TEXT)), u"Label");
    FrameSetTextStyle(label, LABEL_TEXT_STYLE);
    uint32_t color = LABEL_COLOR;
    // The colour is passed by address, while the effects below travel in the pointer argument
    // itself.
    FrameSendMsg(label, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
    FrameSendMsg(label, CTLTEXT_MSG_SET_EFFECTS, reinterpret_cast<void*>(uintptr_t(LABEL_EFFECTS)), nullptr);
    // The slider is as wide as the page and the label can lie over it, so the label must not take
    // the mouse.
    FrameSetMouseFlags(label, 0, NO_MOUSE);
    FrameCreate(m_frameId, 0, CR_BODY_CHILD_SLIDER, CrBodyScaleSliderProc, const_cast<CtlSliderRange*>(&RANGE),
                u"ScaleSlider");
    FrameCreate(m_frameId, 0, CR_BODY_CHILD_MARKER, CrBodyScaleMarkerProc, nullptr, u"SliderMarker");
    // Must follow the slider's creation, since SetSlider looks the child up by its code.
    SetSlider();
    FrameApplyForm(m_frameId, CR_BODY_FORM);
    // OnRender and the three record messages handled in CrBodyScaleProc are broadcasts, which the
    // page has to register for.
    for (uint32_t id : {uint32_t(FRAME_MSG_RENDER), uint32_t(CR_MSG_APPEARANCE), uint32_t(CR_MSG_SEX),
                        uint32_t(CR_MSG_PROFESSION)})
        FrameRegisterMsg(m_frameId, id);
}

void CrBodyScalePage::SetSlider() {
    const int32_t value = CrBodyScaleFromField(CrContextGetAppearance(m_context, CR_BODY_KIND));
    FrameSendMsg(Child(CR_BODY_CHILD_SLIDER), CTL_SLIDER_MSG_SET_VALUE, reinterpret_cast<void*>(intptr_t(value)),
                 nullptr);
}

void CrBodyScalePage::OnChildNotify(const FrameMsgNotify* msg) {
    // Both a change and a release store the value and play the sound. A value of -3 is passed on
    // as 0xFFFFFFFD, whose low four bits are 13; SetSlider turns 13 back into -3.
    if (msg->childCode != CR_BODY_CHILD_SLIDER)
        return;
    if (msg->notifyId != CTL_SLIDER_NOTIFY_CHANGED && msg->notifyId != CTL_SLIDER_NOTIFY_RELEASE)
        return;
    const auto value = int32_t(reinterpret_cast<intptr_t>(msg->data));
    // The record keeps the value's low 4 bits.
    CrContextSetAppearance(m_context, CR_BODY_KIND, uint32_t(value));
    UiPlaySoundFile(CR_BODY_SOUND_FILE_ID);
}

void CrBodyScalePage::OnShow(uintptr_t shown) {
    if (!shown)
        return;
    // Fades the whole page, separately from the slider's own fade in Layout. The value is read
    // again because the record may have changed while the page was hidden.
    FrameFadeOpacity(m_frameId, 0, 1, FADE_SECONDS, FRAME_FADE_FROM_SOURCE);
    SetSlider();
}

void CrBodyScalePage::OnRectChanged(const FrameMsgRectChanged*) {
    // Forgets the last placement, so the next render measures against 1: a top of 0.5 then counts
    // as a move of -0.5 and the children are placed again in the new rect.
    m_extent[0] = m_extent[1] = 1;
    const FrameSize root = RootSize();
    FramePoint position{0, 0};
    FrameSize size{0, 0};
    FrameGetMetrics(m_frameId, &position, &size, nullptr, nullptr);
    const FramePoint wanted{root.w / 2, 0};
    const FrameSize wantedSize{root.w / 2, root.h};
    // Placing it again when it already stands there would only come back.
    if (position.x != wanted.x || position.y != wanted.y || size.w != wantedSize.w || size.h != wantedSize.h)
        FrameSetPosition(m_frameId, wanted, wantedSize);
}

void CrBodyScalePage::OnRender(const FrameMsgRender* msg) {
    // Stays 0, 0 when there is no scene frame, which CrBodySpanOffScreen treats as no figure.
    float span[2] = {0, 0};
    if (const uint32_t scene = CrContextGetSceneFrame(m_context))
        FrameSendMsg(scene, UI_PREGAME_MSG_CREATION_SPAN, nullptr, span);
    const float a = span[0], b = span[1];
    // The off-screen span is not stored. A returning figure with the same top still gets its
    // slider back, because by then the faded slider's opacity has dropped below VISIBLE_OPACITY.
    if (CrBodySpanOffScreen(a, b)) {
        SetSlider();
        Layout(a, b);
    } else if (CrBodySpanMoves(b, m_extent[1], FrameGetOpacity(Child(CR_BODY_CHILD_SLIDER)))) {
        m_extent[0] = a;
        m_extent[1] = b;
        Layout(a, b);
    }
    m_time += msg ? msg->renderElapsed : 0;
    if (m_track) {
        GrTransformPush(GR_TRANSFORM_TEXTURE);
        GrTransformIdentity(GR_TRANSFORM_TEXTURE);
        // The shift is in texture units: at most 0.011021, about 1.4 texels of the 128-wide art,
        // with a period of about 1.1 seconds. At 1.3 seconds it is about 0.0102.
        GrTransformTranslate(GR_TRANSFORM_TEXTURE,
                             {std::sin(m_time * CR_BODY_WOBBLE_RATE) * CR_BODY_WOBBLE_SPAN, 0, 0});
        GrModelSetTextureTransform(m_track, 0);
        GrTransformPop(GR_TRANSFORM_TEXTURE, 1);
    }
}

// On a 1280 by 800 screen a span of -0.5 to 0.5 becomes y 200 to 600. The slider then stands at 0,
// 152 and is 640 by 432, the marker at 608, 168 and is 32 by 400, the label at 496, 282, and the
// band covers x 616 to 632 and y 168 to 568.
void CrBodyScalePage::Layout(float a, float b) {
    const uint32_t slider = Child(CR_BODY_CHILD_SLIDER);
    if (CrBodySpanOffScreen(a, b)) {
        // Returns before any placement, so the slider fades out where it stood.
        FrameFadeOpacity(slider, 1, 0, FADE_SECONDS, 0);
        return;
    }
    if (FrameGetOpacity(slider) != 1)
        FrameFadeOpacity(slider, 0, 1, FADE_SECONDS, 0);
    const float pa = FrameNormalizedToPoint(m_frameId, {0, a}).y;
    const float pb = FrameNormalizedToPoint(m_frameId, {0, b}).y;
    const float h = RootSize().w / 2;
    FrameSetPosition(slider, {0, pa - SLIDER_BELOW}, {h, pb - pa + SLIDER_EXTRA});
    FrameSetPosition(Child(CR_BODY_CHILD_MARKER), {h - MARKER_WIDTH, pa - MARKER_BELOW}, {MARKER_WIDTH, pb - pa});
    FrameMove(Child(CR_BODY_CHILD_LABEL), {h - LABEL_LEFT, pa + LABEL_ABOVE});
    // The gradient runs up the marker's column.
    const float x0 = h - MARKER_WIDTH + (MARKER_WIDTH - CR_BODY_GRADIENT_WIDTH) / 2;
    m_band = {x0, pa - MARKER_BELOW, x0 + CR_BODY_GRADIENT_WIDTH, pb - MARKER_BELOW};
    // The band is painted only in OnDrawLayers, so a new rect needs a redraw to show.
    FrameInvalidate(m_frameId);
}

void CrBodyScalePage::OnDrawLayers(const FrameMsgRebuild* msg) {
    if (!(msg->layers & 1) || m_band.y1 <= m_band.y0)
        return;
    FrameContentAddArt(m_frameId, &m_band, ArtPath(CR_BODY_GRADIENT_FILE_ID).path,
                       {GRADIENT_ART_SIDE, GRADIENT_ART_SIDE}, {0, 0}, {CR_BODY_GRADIENT_WIDTH, GRADIENT_ART_SIDE},
                       ART_VALUE, 0, 0, nullptr);
}

}  // namespace crbody

int32_t CrBodyScaleFromField(uint32_t field) {
    // Higher bits are dropped first, so 0x18 reads as 8 and gives -8; 13 gives -3.
    field &= 0xF;
    return field & 0x8 ? int32_t(field) - 16 : int32_t(field);
}

bool CrBodySpanOffScreen(float a, float b) {
    // One end past the edge is enough: -0.5 to 1.2 counts as off screen although part of the
    // figure is still in view.
    return (a == 0 && b == 0) || b > 1 || a < -1;
}

bool CrBodySpanMoves(float b, float storedB, float sliderOpacity) {
    // With 0.5 stored, a top of 0.525 is a change of 0.05 and stays put, while 0.575 is 0.15 and
    // moves. A negative stored top flips the sign, which is why both directions are tested: from
    // -0.5 to -0.4 gives -0.2.
    const float r = (b - storedB) / storedB;
    return r > crbody::MOVE_SHARE || r < -crbody::MOVE_SHARE || sliderOpacity < crbody::VISIBLE_OPACITY;
}

int CrBodyScaleProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // These messages need the page object, so they are handled only once the frame's instance
    // pointer is set; everything else goes to UiCtlInstanceProc.
    if (hdr->param && *hdr->param) {
        auto* page = static_cast<crbody::CrBodyScalePage*>(UiCtlInstanceGet(hdr));
        switch (hdr->msgId) {
        case CR_MSG_APPEARANCE:
        case CR_MSG_SEX:
        case CR_MSG_PROFESSION:
            page->SetSlider();
            return 0;
        case CR_BODY_MSG_TRACK:
            page->TakeTrack(static_cast<HGrModel>(msg));
            return 0;
        default:
            break;
        }
    }
    return UiCtlInstanceProc<crbody::CrBodyScalePage>(hdr, msg, out);
}

int CrBodyScaleSliderProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace crbody;
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE: {
        // Builds on the stock slider: this proc changes only its orientation, its metrics and the
        // drawing of its track and thumb.
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->baseProc = CtlSliderProc;
        *base->styles |= CTL_SLIDER_STYLE_VERTICAL;
        return 0;
    }
    case CTL_SLIDER_MSG_METRICS:
        // The thumb's width is read from the root at each request, so it follows the screen size.
        if (out)
            *static_cast<CtlSliderMetrics*>(out) = {TRACK_THICKNESS, THUMB_HEIGHT, RootSize().w / 2};
        return 0;
    case FRAME_MSG_DRAW_CONTENT: {
        const auto* draw = static_cast<const FrameMsgDraw*>(msg);
        if (draw->element == CTL_SLIDER_DRAW_TRACK)
            return 0;  // the page's gradient is the track
        if (draw->element == CTL_SLIDER_DRAW_THUMB) {
            HGrModel model = BuildTrack(draw->rect);
            if (!model)
                return 0;
            FrameContentSetModels(id, 1, &model, draw->layer);
            // The page gets a reference of its own to the model just set as the slider's content,
            // so its texture shifts show in what is drawn. The local reference is closed only
            // after both have been served.
            FrameSendMsg(FrameGetParent(id), CR_BODY_MSG_TRACK, HandleDuplicate(model), nullptr);
            HandleClose(model);
            return 0;
        }
        break;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int CrBodyScaleMarkerProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace crbody;
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE:
        // The marker stands over the slider's right edge and must leave the mouse to it.
        FrameSetMouseFlags(id, 0, NO_MOUSE);
        break;
    case FRAME_MSG_GET_CLIENT_INSETS:
        if (out)
            *static_cast<FrameRectF*>(out) = {MARKER_INSETS[0], MARKER_INSETS[1], MARKER_INSETS[2], MARKER_INSETS[3]};
        return 0;
    case FRAME_MSG_DRAW_BACKGROUND: {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        // Painted for layer bit 0 only, over the full frame rect rather than the inset client
        // area; the message then still goes on to FrameDefProc.
        if (rebuild->layers & 1)
            FrameContentAddArtNineSlice(id, &rebuild->frameRect, ArtPath(CR_BODY_MARKER_FILE_ID).path, {32, 32},
                                        ART_VALUE, 0, 0, nullptr);
        break;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
