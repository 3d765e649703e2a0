// The progress bar's looks (uictlprogress.h): the art each look shares
// among its bars, the action bar, and the insets, heights and opacity of
// all four. Game thread only.
#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlprogress.h"
#include "engine/gr/gr.h"
#include "qv/const/constcolor.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/controls/uictlpriv.h"
#include "qv/ui/controls/uictlprogress.h"
#include "qv/ui/uiart.h"

namespace {

constexpr unsigned FILL_TEXTURE_FLAGS = 48;
constexpr unsigned FILL_LIST_LAYER_FLAGS = 18;
constexpr unsigned SOLID_LAYER_FLAGS = 26, SOLID_MATERIAL_FLAGS = 992;
constexpr unsigned FILL_RENDER_GROUP = 6;

// ---------------------------------------------------------------------------
// Shared art

constexpr uint32_t ACTION_FILL_ART[UI_CTL_PROGRESS_ACTION_SKINS] = {205419, 205420, 205421, 205422};
constexpr uint32_t ACTION_FLASH_ART[2] = {205423, 205425};
constexpr uint32_t ACTION_BORDER_ART = 205424;

// Filled when the action bar's class registers and emptied when it unregisters. A bar keeps only a
// skin index and looks its source up at each draw, so no bar holds a pointer into this array
// between draws.
UiCtlProgressFillSource s_actionFills[UI_CTL_PROGRESS_ACTION_SKINS];

constexpr uint32_t COLOR_FILL_BASE_ART = 198581, COLOR_FILL_MARKER_ART = 198582, COLOR_BORDER_ART = 198583;
UiCtlProgressFillSource sm_fillBaseFillSource, sm_fillMarkerFillSource;

constexpr uint32_t RATE_ARROW_ART = 31522;
HFrameImageList sm_rateArrowImageList;
// Counts the registered classes that use the arrow image list. The colour bar and the stat bar
// each take one count, so the list outlives whichever of them unregisters first.
unsigned sm_referenceCount;

HGrModel sm_whiteRectangleModel;
// The thin bar draws both its rectangles with this one material and colours the resulting models.
// It stays null if creation failed, and the bar then puts nothing into its layers.
HGrMaterial s_whiteMaterial;  // the white rectangle's

// Slots 0 to 9 hold the untinted pictures and 10 to 17 the team-coloured ones. The count itself
// serves as the index of the solid fill, so it must never be used to index s_statFills.
constexpr unsigned STAT_FILL_SOURCES = 18;  // 18: the solid fill
constexpr unsigned FILL_SOURCE_INDEX_TEAM_HEALTH_FIRST = 10, FILL_SOURCE_INDEX_TEAM_HEALTH_TERM = 18;
constexpr uint32_t STAT_FILL_ART[FILL_SOURCE_INDEX_TEAM_HEALTH_FIRST] = {205426, 205427, 205428, 205429, 205430,
                                                                      205431, 205432, 205433, 205434, 205436};
constexpr uint32_t STAT_TEAM_FILL_ART = 205435;
constexpr unsigned STAT_TEAM_TEXTURE_FLAGS = 112;  // modifiable: tinted per team
// Indexed by team colour id and giving the id of the colour record to tint with. Ids 0 and 7 both
// lead to record 7.
constexpr uint32_t STAT_TEAM_COLOR_IDS[8] = {7, 1, 2, 3, 4, 5, 6, 7};
UiCtlProgressFillSource s_statFills[STAT_FILL_SOURCES];

// Makes each texture's fill source: a material of its own over the whole
// picture (so a picture still loading shows once it arrives).
void FillSourcesFromTextures(const HGrTexture* textures, unsigned count, uint32_t width, uint32_t height,
                             uint32_t c1, uint32_t c2, UiCtlProgressFillSource* sources);

// Clearing each slot after closing its material matters: FillSourcesFromTextures asserts that the
// slots it fills are empty, so a class that registers again would stop there on a stale handle.
void ReleaseFillSources(UiCtlProgressFillSource* sources, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        HandleCloseSafe(sources[i].material);
        sources[i] = {};
    }
}

// A single-layer material over a texture (one reference for the caller).
HGrMaterial LookMaterial(HGrTexture texture, unsigned layerFlags) {
    // A texture that could not be had yields no material, which the callers pass on as null rather
    // than failing here.
    if (!texture)
        return nullptr;
    // The create call takes an array per layer attribute. With one layer, the address of a single
    // value serves as an array of one, so this value needs storage of its own.
    static const unsigned s_op = UI_CTL_ART_VALUE;
    return GrMaterialCreate(1, &texture, &s_op, &layerFlags, nullptr, nullptr, SOLID_MATERIAL_FLAGS, 0);
}

// All the sources made in one call share the same picture size and end columns; only the texture
// differs. The caller keeps its texture handles and closes them afterwards.
void FillSourcesFromTextures(const HGrTexture* textures, unsigned count, uint32_t width, uint32_t height,
                             uint32_t c1, uint32_t c2, UiCtlProgressFillSource* sources) {
    for (unsigned i = 0; i < count; ++i) {
        UiCtlProgressFillSource* fillSource = &sources[i];
        // Writing over a live material would lose its handle, so a slot must have been released,
        // or never filled, before it is filled.
        ASSERT_TEXT(!fillSource->material, "!fillSource->material");
        fillSource->material = LookMaterial(textures[i], FILL_LIST_LAYER_FLAGS);
        fillSource->image = {0, 0, 1, 1, width, height, c1, c2};
    }
    // Checked in a second pass, when each slot has been written. A null texture among the inputs
    // shows up here as a missing material.
    for (unsigned i = 0; i < count; ++i) {
        const UiCtlProgressFillSource* ptr = &sources[i];
        ASSERT_TEXT(ptr->material, "ptr->material");
    }
}

// The four skins share one layout: 256 x 16 pixels, with columns 180 and 186 bracketing the end of
// the fill. Skin art of another size or with its edge elsewhere would need its own numbers here.
void ActionCreateShared() {
    HGrTexture textures[UI_CTL_PROGRESS_ACTION_SKINS];
    for (unsigned i = 0; i < UI_CTL_PROGRESS_ACTION_SKINS; ++i)
        textures[i] = UiArtTexture(ACTION_FILL_ART[i], FILL_TEXTURE_FLAGS);
    FillSourcesFromTextures(textures, UI_CTL_PROGRESS_ACTION_SKINS, 256, 16, 180, 186, s_actionFills);
    for (HGrTexture texture : textures)
        HandleCloseSafe(texture);
}


// Fills one source without testing whether it is already in use, so the class registration asserts
// that both colour sources are empty first. The second end column (5) lies below the first (6), an
// order the fill geometry accepts, as it does for the stat fills.
void ColorFillCreate(UiCtlProgressFillSource* source, uint32_t art) {
    HGrTexture texture = UiArtTexture(art, FILL_TEXTURE_FLAGS);
    source->material = LookMaterial(texture, 410);
    HandleCloseSafe(texture);
    source->image = {0, 0, 1, 1, 16, 16, 6, 5};
}

void RateArrowsAcquire() {
    // Only the step from 0 to 1 creates the list; later callers just add to the count. Each call
    // needs one matching RateArrowsRelease.
    if (sm_referenceCount++ == 0) {
        ASSERT_TEXT(!sm_rateArrowImageList, "!sm_rateArrowImageList");
        sm_rateArrowImageList = FrameImageListCreate(17, UI_CTL_ART_VALUE, 18, {10, 16}, {32, 16},
                                                     UiCtlArtPath(RATE_ARROW_ART).path, 2);
    }
}

void RateArrowsRelease() {
    // The count is unsigned, so a release without an acquire would wrap it to a huge value and the
    // list would never be closed.
    ASSERT_TEXT(sm_referenceCount, "sm_referenceCount");
    // The list is tested as well as the count, since its creation may have failed while the count
    // still went up.
    if (--sm_referenceCount == 0 && sm_rateArrowImageList) {
        HandleClose(sm_rateArrowImageList);
        sm_rateArrowImageList = nullptr;
    }
}

// Builds the 18 sources in slot order: ten pictures of their own, then eight tinted versions of
// one team picture. The array starts zeroed so that slots left unfilled are null handles rather
// than garbage when they reach FillSourcesFromTextures and the closing loop.
void StatCreateShared() {
    HGrTexture textures[STAT_FILL_SOURCES] = {};
    for (unsigned i = 0; i < FILL_SOURCE_INDEX_TEAM_HEALTH_FIRST; ++i)
        textures[i] = UiArtTexture(STAT_FILL_ART[i], FILL_TEXTURE_FLAGS);
    HGrTexture team = UiArtTexture(STAT_TEAM_FILL_ART, STAT_TEAM_TEXTURE_FLAGS);
    for (unsigned i = FILL_SOURCE_INDEX_TEAM_HEALTH_FIRST; i < FILL_SOURCE_INDEX_TEAM_HEALTH_TERM; ++i) {
        // Without the team picture the eight team slots stay null and get no material.
        if (!team)
            continue;
        // Each team slot takes a handle of its own made from the loaded picture and is tinted
        // through that handle with the five values of its colour record. Without a record the slot
        // keeps the untinted picture.
        textures[i] = GrTextureCreateReference(team);
        const ConstColorRecord* record =
            ConstColorGetInfo(STAT_TEAM_COLOR_IDS[i - FILL_SOURCE_INDEX_TEAM_HEALTH_FIRST]);
        if (textures[i] && record)
            GrTextureAdjust(textures[i], record->c[0], record->c[1], record->c[2], record->c[3], record->c[4]);
    }
    HandleCloseSafe(team);
    FillSourcesFromTextures(textures, STAT_FILL_SOURCES, 16, 16, 5, 4, s_statFills);
    for (HGrTexture texture : textures)
        HandleCloseSafe(texture);
}

void SmoothCreateShared() {
    ASSERT_TEXT(!sm_whiteRectangleModel, "!sm_whiteRectangleModel");
    HGrTexture white = GrTextureCreateSolidColor(0xFFFFFFFF);
    HGrMaterial material = LookMaterial(white, SOLID_LAYER_FLAGS);
    HandleCloseSafe(white);
    // Both shared handles stay null on this path. A thin bar can still be created and measured;
    // its Put skips the drawing.
    if (!material)
        return;
    // Each vertex is x, y, z, u, v. The v coordinate runs against y, 1 at the bottom edge and 0 at
    // the top, so the picture stands upright in a space where y grows upward.
    const float vertices[4][5] = {{0, 0, 0, 0, 1}, {1, 0, 0, 1, 1}, {0, 1, 0, 0, 0}, {1, 1, 0, 1, 0}};
    const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
    HGrGeoset quad = GrGeosetCreate(4, GR_FVF_POSITION | GR_FVF_TEXCOORDS(1), vertices, 6, indices, 0);
    if (quad)
        sm_whiteRectangleModel = GrModelCreate(1, &quad, &material, nullptr, nullptr);
    HandleCloseSafe(quad);
    // The local handle is not closed here: its reference moves to the global and is closed when
    // the class unregisters.
    s_whiteMaterial = material;
    ASSERT_TEXT(sm_whiteRectangleModel, "sm_whiteRectangleModel");
}

// ---------------------------------------------------------------------------
// Drawing

// A textured fill of the rectangle as one model of up to three quads.
HGrModel TexturedFillModel(const UiCtlProgressFillSource& source, const FrameRectF& rect, float ratio) {
    // A source whose material is missing gives no model, and LayerModels::Put ignores null, so
    // that fill is simply absent. It does not turn into the solid fill, which only a null source
    // selects.
    if (!source.material)
        return nullptr;
    UiCtlProgressQuad quads[UI_CTL_PROGRESS_FILL_QUADS];
    const unsigned n = UiCtlProgressTexturedFill(source.image, rect, ratio, quads);
    if (!n)
        return nullptr;
    // Sized for the most quads a fill can have; only the first 4n vertices and 6n indices are
    // filled and passed on.
    float vertices[4 * UI_CTL_PROGRESS_FILL_QUADS][5];
    uint16_t indices[6 * UI_CTL_PROGRESS_FILL_QUADS];
    for (unsigned i = 0; i < n; ++i) {
        const UiCtlProgressQuad& q = quads[i];
        // v0 at the top edge, v1 at the bottom one.
        const float corners[4][5] = {{q.rect.x0, q.rect.y0, 0, q.u0, q.v1},
                                     {q.rect.x1, q.rect.y0, 0, q.u1, q.v1},
                                     {q.rect.x0, q.rect.y1, 0, q.u0, q.v0},
                                     {q.rect.x1, q.rect.y1, 0, q.u1, q.v0}};
        // 20 floats are four corners of five values each, copied as one flat run into this quad's
        // block of vertices.
        std::copy(&corners[0][0], &corners[0][0] + 20, &vertices[4 * i][0]);
        // The quad's first vertex. For the second quad b is 4, giving the triangles 4, 5, 6 and 5,
        // 7, 6, which share the diagonal from 5 to 6.
        const uint16_t b = uint16_t(4 * i);
        const uint16_t tri[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3),
                                 uint16_t(b + 2)};
        std::copy(tri, tri + 6, &indices[6 * i]);
    }
    HGrGeoset geoset =
        GrGeosetCreate(4 * n, GR_FVF_POSITION | GR_FVF_TEXCOORDS(1), vertices, 6 * n, indices, 0);
    if (!geoset)
        return nullptr;
    HGrModel model = GrModelCreate(1, &geoset, &source.material, nullptr, nullptr);
    // The local geoset handle is given up as soon as the model has been made from it, whether or
    // not that worked.
    HandleClose(geoset);
    if (model)
        GrModelSetRenderGroup(model, FILL_RENDER_GROUP);
    return model;
}

// The models a bar put into its layers, kept for their alphas and turns.
struct LayerModels {
    // One list for each content layer, each entry a reference this struct must close. There is no
    // destructor that does so, which is why the bars call ReleaseAll in OnDestroy. Entries arrive
    // through Put or straight from the helpers below.
    CArray<HGrModel> layers[FRAME_CONTENT_LAYERS];

    void Release(unsigned layer) {
        for (HGrModel model : layers[layer])
            HandleCloseSafe(model);
        // The list must be emptied along with the closing, since the alpha updates walk it later
        // and would otherwise touch closed handles.
        layers[layer].SetCount(0);
    }
    void ReleaseAll() {
        for (unsigned layer = 0; layer < FRAME_CONTENT_LAYERS; ++layer)
            Release(layer);
    }
    // Puts a model (the caller's reference passes to the bar) into a layer.
    void Put(uint32_t frameId, unsigned layer, HGrModel model) {
        if (!model)
            return;
        // The model goes to the frame for display, and its handle stays in the list so that its
        // alpha, colour or turn can be changed later without a redraw.
        FrameContentSetModels(frameId, 1, &model, layer);
        layers[layer].Add(model);
    }
};

// Fills `rect` at `ratio` from a fill source, or solidly without one,
// into a layer.
void PutFill(uint32_t frameId, LayerModels* models, unsigned layer, const UiCtlProgressFillSource* source,
             const FrameRectF& rect, float ratio) {
    // A null source asks for the solid fill. The Source functions of the action and stat bars
    // return null for just that index.
    if (source) {
        models->Put(frameId, layer, TexturedFillModel(*source, rect, ratio));
        return;
    }
    FrameRectF parts[2];
    // The bar is split in two at the ratio. A bar from 10 to 110 at 1/4 splits at 35: filled from
    // 10 to 35, empty from 35 to 110.
    UiCtlProgressSolidFill(rect, ratio, &parts[0], &parts[1]);
    const uint32_t colors[2] = {UI_CTL_PROGRESS_SOLID_FILLED, UI_CTL_PROGRESS_SOLID_EMPTY};
    for (unsigned i = 0; i < 2; ++i) {
        // At ratio 0 the filled part has no width and at 1 the empty part has none, so such a bar
        // gets a single model. Written as a negated comparison, the test also skips a width that
        // is not a number.
        if (!(parts[i].x1 > parts[i].x0))
            continue;
        HGrTexture texture = GrTextureCreateSolidColor(colors[i]);
        HGrMaterial material = LookMaterial(texture, SOLID_LAYER_FLAGS);
        HandleCloseSafe(texture);
        if (!material)
            continue;
        HGrModel model = nullptr;
        // The frame builds the model here and hands it back, so it goes straight into the list;
        // passing it through Put would add it to the frame a second time.
        FrameContentAddMaterial(frameId, &parts[i], material, {0, 0}, {1, 1}, layer, &model);
        HandleClose(material);
        if (model)
            models->layers[layer].Add(model);
    }
}

// Nine-slice art with a border of 16 over a rectangle, into a layer.
void PutFramedArt(uint32_t frameId, LayerModels* models, unsigned layer, uint32_t art, const FrameRectF& rect,
                  unsigned value, unsigned flags) {
    const FrameRectF border = {16, 16, 16, 16};
    HGrModel model = nullptr;
    FrameContentAddArtFramed(frameId, &rect, &border, UiCtlArtPath(art).path, {32, 32}, value, flags, layer,
                             &model);
    if (model)
        models->layers[layer].Add(model);
}

// Nine-slice art of the given art size over a rectangle, into a layer.
void PutNineSlice(uint32_t frameId, LayerModels* models, unsigned layer, uint32_t art, FramePoint dims,
                  const FrameRectF& rect) {
    HGrModel model = nullptr;
    FrameContentAddArtNineSlice(frameId, &rect, UiCtlArtPath(art).path, dims, UI_CTL_ART_VALUE, 26, layer, &model);
    if (model)
        models->layers[layer].Add(model);
}

// The bar's text centred in `where`, into a layer.
void PutText(uint32_t frameId, LayerModels* models, unsigned layer, const char16_t* text, const FrameRectF& where,
             uint32_t fontFlags) {
    // One text may come back as several models. Each goes into the layer's list, so later alpha
    // changes and turns reach the whole text.
    CArray<HGrModel> built;
    FrameLayoutText(frameId, text, UINT32_MAX, &where, 21, FRAME_TEXT_STYLE_DEFAULT, fontFlags, 0xFFF0F0F0,
                    nullptr, &built);
    for (HGrModel model : built)
        models->Put(frameId, layer, model);
}

// Turns back what a vertical bar built on its turned rectangle, in the
// layers of the mask.
void TurnBack(LayerModels* models, uint32_t mask) {
    // Only the layers of this draw are turned. The others still hold models turned by an earlier
    // draw, and a second turn would put them in the wrong place.
    for (unsigned layer = 0; layer < FRAME_CONTENT_LAYERS; ++layer)
        if (mask & (1u << layer))
            CtlProgressDrawModels(models->layers[layer].Count(), models->layers[layer].Ptr());
}

// Rate arrows of a signed count into a layer.
void PutArrows(uint32_t frameId, LayerModels* models, unsigned layer, const FrameRectF& rect, int32_t count,
               float height, float textWidth) {
    // The callers must pass a count other than 0 and a height above 0, as UiCtlProgressArrows
    // asserts both. The sign picks the image and the side; the magnitude is limited by the room in
    // the bar and by the array below.
    ASSERT_TEXT(frameId, "frameId");
    ASSERT_TEXT(layer < FRAME_CONTENT_LAYERS, "contentLayer < FRAME_CONTENT_LAYERS");
    // The list is null when it could not be created; the bar then draws without arrows.
    if (!sm_rateArrowImageList)
        return;
    constexpr unsigned MOST = 64;
    FrameRectF arrows[MOST];
    unsigned image = 0;
    const unsigned n = UiCtlProgressArrows(rect, count, height, textWidth, arrows, MOST, &image);
    for (unsigned i = 0; i < n; ++i) {
        HGrModel model = nullptr;
        FrameContentAddImage(frameId, &arrows[i], sm_rateArrowImageList, image, layer, &model);
        if (model)
            models->layers[layer].Add(model);
    }
}

// Maps 0 to 1 onto 0 to 255, rounding to nearest: 0.5 gives 127.5 and so 128. The clamp comes
// first, so a product slightly outside the range cannot wrap in the unsigned result.
unsigned Alpha(float x) {
    return unsigned(std::lround(std::clamp(x, 0.0f, 1.0f) * 255));
}

// These messages carry a small number in the pointer itself, not an address. The low 32 bits are
// kept, so a signed count survives: -2 arrives as 0xFFFFFFFE and is cast back by the callers.
uint32_t Value(const void* msg) {
    return uint32_t(reinterpret_cast<uintptr_t>(msg));
}

// ---------------------------------------------------------------------------
// The action bar

constexpr unsigned ACTION_SOLID = UI_CTL_PROGRESS_ACTION_SKINS;
// One past the two entries of ACTION_FLASH_ART. Draw must test for it before using m_flash as an
// index.
constexpr unsigned FLASH_NONE = 2;

// Layer 4 holds the current fill, 5 the fill being faded out, 6 the text, 8 the border and 9 the
// flash. State changes only record themselves and invalidate layers, and Draw rebuilds what was
// invalidated. In between, ticks move the fade and the flash by changing alphas on the kept
// models, which spares a rebuild for each tick.
class CUiCtlProgressAction : public CUiCtlInstance {
public:
    // This look and the thin bar both make this call, and both also take FRAME_MSG_OPACITY and
    // multiply it into their models themselves.
    void OnCreate(const FrameMsgCreate*) override { FrameSetOwnOpacity(m_frameId, 1); }
    void OnDestroy() override { m_models.ReleaseAll(); }
    void OnTick(const FrameMsgTick* msg) override {
        // Negative time is cut to 0, so a fade can never grow longer nor a flash run backward.
        const float elapsed = std::max(msg->elapsed, 0.0f);
        bool changed = false;
        if (m_fadeLeft > 0) {
            m_fadeLeft = std::max(m_fadeLeft - elapsed, 0.0f);
            // The last step counts as a change too. When the fade reaches 0, layers 4 and 5 (mask
            // 0x30) are redrawn, and Draw then leaves the old skin out.
            changed = true;
            if (m_fadeLeft == 0)
                FrameInvalidateLayers(m_frameId, 0x30);
        }
        if (m_flash != FLASH_NONE) {
            m_flashTime += elapsed;
            changed = true;
            // At the end of its curve the flash is dropped and layer 9 (mask 0x200) redrawn, which
            // releases its model.
            if (!UiCtlProgressFlashValue(m_flashTime, &m_flashValue)) {
                m_flash = FLASH_NONE;
                FrameInvalidateLayers(m_frameId, 0x200);
            }
        }
        if (changed)
            UpdateAlphas();
    }

    void SetSkin(uint32_t skin) {
        ASSERT_TEXT(skin <= UI_CTL_PROGRESS_ACTION_SKINS, "skin <= UI_CTL_PROGRESS_ACTION_SKINS");
        // Asking for the skin already asked for is ignored, so a repeated message does not restart
        // a running fade.
        if (skin == m_requested)
            return;
        m_requested = skin;
        // The order matters: the old skin must be saved before it is replaced. A change during a
        // fade starts again from the newest skin at full strength: going from 0 to 1 and then
        // quickly to 2 fades 1 into 2, and 0 is dropped.
        m_previous = m_current;
        m_current = skin < UI_CTL_PROGRESS_ACTION_SKINS ? skin : ACTION_SOLID;
        // Only a textured skin fades into another.
        if (m_previous < ACTION_SOLID && m_current < ACTION_SOLID) {
            m_fadeLeft = UI_CTL_PROGRESS_ACTION_SKIN_FADE;
            FrameRegisterMsg(m_frameId, FRAME_MSG_TICK);
        } else {
            // With a solid fill on either side the change is immediate. Setting 0 also ends a fade
            // that an earlier change had started.
            m_fadeLeft = 0;
        }
        FrameInvalidateLayers(m_frameId, 0x30);
    }
    void Flash(unsigned kind) {
        // There is one flash slot, so a new flash replaces a running one and starts from the
        // beginning. The value starts at 0, which keeps the newly built model transparent until
        // the first tick moves it.
        m_flash = kind;
        m_flashTime = 0;
        m_flashValue = 0;
        FrameRegisterMsg(m_frameId, FRAME_MSG_TICK);
        FrameInvalidateLayers(m_frameId, 0x200);
    }
    void SetOpacity(float opacity) {
        // Kept as well as applied, because models built by later draws take their alpha from it.
        m_opacity = opacity;
        UpdateAlphas();
    }
    void Invalidate(uint32_t mask) {
        // Translates the engine bar's mask into this look's layers: bits 0 and 1 redraw both
        // fills, bit 2 the text. The border and the flash depend on neither and are left alone.
        const uint32_t layers = ((mask & 3) ? 0x30 : 0) | ((mask & 4) ? 0x40 : 0);
        if (layers)
            FrameInvalidateLayers(m_frameId, layers);
    }

    // Rebuilds only the layers named in the record; the rest keep their models. The old models go
    // before the rectangle is tested, so a bar with no valid rectangle leaves those layers empty.
    void Draw(const CtlProgressDrawRecord* record) {
        ASSERT_TEXT(record, "record");
        const uint32_t id = m_frameId;
        for (unsigned layer : {4u, 5u, 6u, 8u, 9u})
            if (record->layers & (1u << layer))
                m_models.Release(layer);
        FrameRectF rect = record->rect;
        if (!MathRectIsValid(rect))
            return;
        // A vertical bar is turned into a horizontal one, built by the same code, and its models
        // turned back at the end. Everything in between can treat x as the direction of filling.
        const bool vertical = CtlProgressRectIsVertical(&rect);
        if (vertical)
            CtlProgressRectRotate(&rect);
        const float ratio = UiCtlProgressRatio(record->curr, record->max);
        if (record->layers & 0x10)
            PutFill(id, &m_models, 4, Source(m_current), rect, ratio);
        // The old skin is drawn at the bar's present value, not at the value it had when the skin
        // changed, so both fills agree while they fade.
        if ((record->layers & 0x20) && m_fadeLeft > 0 && m_previous < ACTION_SOLID)
            PutFill(id, &m_models, 5, Source(m_previous), rect, ratio);
        // Text needs a horizontal bar in which at least 85% of the font height fits: a font 20
        // high needs a bar 17 high. Otherwise it is left out rather than cut.
        if ((record->layers & 0x40) && record->text && !vertical &&
            0.85f * FrameGetFontHeight(id) <= rect.y1 - rect.y0)
            PutText(id, &m_models, 6, record->text, {rect.x0, rect.y0 - 1, rect.x1, rect.y1 - 1}, 64);
        // The border and flash art reaches past the bar: 3 to the left and below, 4 to the right
        // and 2 above. Both use this rectangle, so they stay aligned.
        const FrameRectF around = {rect.x0 - 3, rect.y0 - 3, rect.x1 + 4, rect.y1 + 2};
        if (record->layers & 0x100)
            PutFramedArt(id, &m_models, 8, ACTION_BORDER_ART, around, UI_CTL_ART_VALUE, 26);
        if ((record->layers & 0x200) && m_flash != FLASH_NONE)
            PutFramedArt(id, &m_models, 9, ACTION_FLASH_ART[m_flash], around, 4, 26);
        if (vertical)
            TurnBack(&m_models, record->layers);
        // Models just built know nothing of the opacity, the fade or the flash, so the alphas are
        // set again before they are shown.
        UpdateAlphas();
    }

private:
    static const UiCtlProgressFillSource* Source(unsigned skin) {
        return skin < UI_CTL_PROGRESS_ACTION_SKINS ? &s_actionFills[skin] : nullptr;
    }
    void UpdateAlphas() {
        // The smoothstep rises as the time left runs out, so the old skin's share is its
        // complement: 1 with 0.3 s left, 0.5 with 0.15 s, 0 at the end. The new fill in layer 4
        // stands at the bar's full opacity throughout; only the old one changes.
        const float fade = 1 - UiCtlProgressSmoothstep(m_fadeLeft, UI_CTL_PROGRESS_ACTION_SKIN_FADE);
        for (unsigned layer = 0; layer < FRAME_CONTENT_LAYERS; ++layer) {
            const float x = layer == 5 ? m_opacity * fade : layer == 9 ? m_opacity * m_flashValue : m_opacity;
            for (HGrModel model : m_models.layers[layer])
                GrModelSetAlpha(model, Alpha(x));
        }
    }

    LayerModels m_models;
    float m_opacity = 1;
    // All start as the solid fill, so the first textured skin a bar is given appears at once,
    // without a fade.
    unsigned m_current = ACTION_SOLID, m_previous = ACTION_SOLID, m_requested = ACTION_SOLID;
    float m_fadeLeft = 0;
    unsigned m_flash = FLASH_NONE;
    float m_flashTime = 0, m_flashValue = 0;
};

// ---------------------------------------------------------------------------
// The stat bar

constexpr unsigned STAT_SOLID = STAT_FILL_SOURCES;
// StatFillSource never returns this slot, so the marker's picture cannot be mistaken for a skin.
constexpr unsigned STAT_MARKER_SOURCE = 7;
constexpr uint32_t COLOR_IDS = 8;  // 8: no team colour
constexpr float STAT_FILL_FADE = 0.2f;
constexpr unsigned STAT_PLAIN_ALPHA = 60;
constexpr uint32_t STAT_BORDER_ART = 205438, STAT_WIDE_BORDER_ART = 205437;
// The two flashes combine: bit 1 alone, bit 2 alone and both together each have art of their own.
// Entry 0 is never drawn, since Draw skips the layer when no bit is set.
constexpr uint32_t STAT_FLASH_ART[4] = {0, 205439, 205440, 205441};  // by flash bits

// The fill source a skin and colour id show.
unsigned StatFillSource(uint32_t skin, uint32_t colorId) {
    // Without a team colour the table gives each skin its slot. It steps over the marker's slot 7,
    // so skins 7 and 8 use slots 8 and 9, and skin 9 is the solid fill. The lookup relies on
    // SetSkin having kept the skin at 9 or less.
    if (colorId == COLOR_IDS) {
        static constexpr unsigned BY_SKIN[UI_CTL_PROGRESS_STAT_SKINS + 1] = {0, 1, 2, 3, 4, 5, 6, 8, 9, STAT_SOLID};
        return BY_SKIN[skin];
    }
    // Skin 5 alone has team-coloured versions. Any other skin combined with a team colour shows
    // the solid fill.
    if (skin != 5)
        return STAT_SOLID;
    ASSERT_TEXT(colorId < (FILL_SOURCE_INDEX_TEAM_HEALTH_TERM - FILL_SOURCE_INDEX_TEAM_HEALTH_FIRST),
                "m_teamColorId < (FILL_SOURCE_INDEX_TEAM_HEALTH_TERM - FILL_SOURCE_INDEX_TEAM_HEALTH_FIRST)");
    // Colour id 3, for example, shows slot 13.
    return FILL_SOURCE_INDEX_TEAM_HEALTH_FIRST + colorId;
}

// Layer 4 holds the fill, 5 the marker or the fill being faded out, 6 the border, 8 the text with
// the arrows and 9 the flash, a different order from the action bar's. Skin and team colour
// together choose one fill source, worked out again in Recompute whenever either changes.
class CUiCtlProgressStat : public CUiCtlInstance {
public:
    void OnDestroy() override { m_models.ReleaseAll(); }
    void OnTick(const FrameMsgTick* msg) override {
        // Only the fill's fade needs ticks here. The flashes have no curve and stay until they are
        // switched off.
        if (m_fadeLeft <= 0)
            return;
        m_fadeLeft = std::max(m_fadeLeft - std::max(msg->elapsed, 0.0f), 0.0f);
        // The end of the fade redraws layers 4 and 5 to drop the old fill. Until then only its
        // alpha moves, and only if a draw has made its model; a marker in layer 5 leaves that
        // pointer null.
        if (m_fadeLeft == 0)
            FrameInvalidateLayers(m_frameId, 0x30);
        else if (m_previousModel)
            GrModelSetAlpha(m_previousModel, PreviousAlpha());
    }

    // The assertion guards the table in StatFillSource, which is indexed with the skin unchecked.
    void SetSkin(uint32_t skin) {
        ASSERT_TEXT(skin <= UI_CTL_PROGRESS_STAT_SKINS, "skin <= UI_CTL_PROGRESS_STAT_SKINS");
        if (skin != m_skin) {
            m_skin = skin;
            Recompute();
        }
    }
    void SetColorId(uint32_t colorId) {
        ASSERT_TEXT(colorId <= COLOR_IDS, "colorId <= COLOR_IDS");
        if (colorId != m_teamColorId) {
            m_teamColorId = colorId;
            Recompute();
        }
    }
    void SetFlash(unsigned bit, uint32_t value) {
        // Each flash owns one bit. With bit 1 on, switching on bit 2 gives 3 and the combined art;
        // switching bit 1 off then leaves 2. A message that changes nothing causes no redraw.
        const uint32_t bits = value ? m_flashBits | bit : m_flashBits & ~bit;
        if (bits != m_flashBits) {
            m_flashBits = bits;
            FrameInvalidateLayers(m_frameId, 0x200);
        }
    }
    void SetMarker(uint32_t value) {
        if (value != m_marker) {
            m_marker = value;
            FrameInvalidateLayers(m_frameId, 0x20);
        }
    }
    void SetArrows(int32_t count) {
        if (count != m_arrows) {
            m_arrows = count;
            // Layer 8 also holds the text, so a new count rebuilds both.
            FrameInvalidateLayers(m_frameId, 0x100);
        }
    }
    void Invalidate(uint32_t mask) {
        // Bit 1 of the mask redraws both fill layers, because the marker's place depends on the
        // maximum too; bit 0 alone redraws just the fill. Bit 2 redraws the layer with the text
        // and the arrows.
        uint32_t layers = (mask & 2) ? 0x30 : (mask & 1) ? 0x10 : 0;
        if (mask & 4)
            layers |= 0x100;
        if (layers)
            FrameInvalidateLayers(m_frameId, layers);
    }

    void Draw(const CtlProgressDrawRecord* record) {
        ASSERT_TEXT(record, "record");
        const uint32_t id = m_frameId;
        const uint32_t mask = record->layers;
        for (unsigned layer : {4u, 5u, 6u, 8u, 9u})
            if (mask & (1u << layer))
                m_models.Release(layer);
        // Releasing layer 5 has just closed this model, so the borrowed pointer must go before the
        // early return below can leave it dangling.
        if (mask & 0x20)
            m_previousModel = nullptr;
        FrameRectF rect = record->rect;
        if (!MathRectIsValid(rect))
            return;
        const bool vertical = CtlProgressRectIsVertical(&rect);
        if (vertical)
            CtlProgressRectRotate(&rect);
        const float L = rect.x0, B = rect.y0, R = rect.x1, T = rect.y1;
        if (mask & 0x10)
            PutFill(id, &m_models, 4, Source(m_fillSource), rect, UiCtlProgressRatio(record->curr, record->max));
        if (mask & 0x20) {
            // A marker stands only below the maximum (servers may send any).
            if (m_marker < record->max) {
                // The marker has precedence over a fading fill, as both use layer 5. Its "none"
                // value, 0xFFFFFFFF, is the largest 32-bit number and so never below a maximum; a
                // marker equal to the maximum is not drawn either.
                PutFill(id, &m_models, 5, &s_statFills[STAT_MARKER_SOURCE], rect,
                        UiCtlProgressRatio(m_marker, record->max));
            } else if (m_fadeLeft > 0 && m_previousSource != STAT_SOLID) {
                PutFill(id, &m_models, 5, Source(m_previousSource), rect,
                        UiCtlProgressRatio(record->curr, record->max));
                // A textured fill is a single model whatever its number of quads, so the first
                // entry is all of it. There is none when the source has no material.
                if (m_models.layers[5].Count())
                    m_previousModel = m_models.layers[5][0];
            }
        }
        const bool wide = FrameTestStyles(id, UI_CTL_PROGRESS_STAT_STYLE_WIDE_BORDER);
        if (mask & 0x40) {
            // Both borders reach 2 above and below the bar. The wide one extends 7 past each end,
            // the narrow one 2.
            if (wide)
                PutNineSlice(id, &m_models, 6, STAT_WIDE_BORDER_ART, {32, 32}, {L - 7, B - 2, R + 7, T + 2});
            else
                PutNineSlice(id, &m_models, 6, STAT_BORDER_ART, {16, 16}, {L - 2, B - 2, R + 2, T + 2});
        }
        if (mask & 0x100) {
            const float font = FrameGetFontHeight(id);
            const bool wideText = FrameTestStyles(id, UI_CTL_PROGRESS_STAT_STYLE_WIDE_TEXT);
            // The wide-text style lifts both conditions, the horizontal bar and the 85% height
            // fit, since its text may run past the bar.
            const bool shown = record->text && (wideText || (!vertical && 0.85f * font <= T - B));
            if (shown) {
                FrameRectF where = {L, B - 1, R, T - 1};
                // Widening both sides equally keeps the centre where it was: 0 to 100 becomes
                // -5000 to 5100, still centred on 50.
                if (wideText)
                    where.x0 -= 5000, where.x1 += 5000;
                PutText(id, &m_models, 8, record->text, where, 16);
                // Measured with the same rectangle and flags as the text was laid out with, so the
                // arrows stand clear of what is really shown.
                const FrameSize size = FrameMeasureText(id, record->text, UINT32_MAX, &where, 21,
                                                        FRAME_TEXT_STYLE_DEFAULT, 16, nullptr);
                // The arrows keep their place when the text gets shorter.
                m_widestText = std::max(m_widestText, size.w);
            }
            // The two tests meet what UiCtlProgressArrows asserts: a count other than 0 and a
            // positive height. With no text shown the width is 0 and the arrows move in toward the
            // centre.
            if (m_arrows && font > 0)
                PutArrows(id, &m_models, 8, rect, m_arrows, font, shown ? m_widestText : 0);
        }
        if ((mask & 0x200) && m_flashBits)
            PutNineSlice(id, &m_models, 9, STAT_FLASH_ART[m_flashBits & 3], {16, 16}, {L - 2, B - 2, R + 2, T + 2});
        if (vertical)
            TurnBack(&m_models, mask);
        // A plain bar overrides the alpha of each model it has just built. Layers outside the mask
        // got theirs when they were drawn.
        if (FrameTestStyles(id, UI_CTL_PROGRESS_STAT_STYLE_PLAIN)) {
            for (unsigned layer = 0; layer < FRAME_CONTENT_LAYERS; ++layer)
                if (mask & (1u << layer))
                    for (HGrModel model : m_models.layers[layer])
                        GrModelSetAlpha(model, STAT_PLAIN_ALPHA);
        } else if (m_previousModel) {
            // A model rebuilt in the middle of a fade must take up the fade where it stands
            // instead of showing at full strength until the next tick.
            GrModelSetAlpha(m_previousModel, PreviousAlpha());
        }
    }

private:
    static const UiCtlProgressFillSource* Source(unsigned index) {
        return index < STAT_SOLID ? &s_statFills[index] : nullptr;
    }
    // 255 when the fade starts, 0 at its end, by the same complement of the smoothstep as in the
    // action bar.
    unsigned PreviousAlpha() const { return Alpha(1 - UiCtlProgressSmoothstep(m_fadeLeft, STAT_FILL_FADE)); }
    // Skin and colour arrive in separate messages, so their order shows. From skin 0, setting skin
    // 5 and then colour 2 fades slot 5 into slot 12. Setting the colour first passes through the
    // solid fill, and slot 12 then appears without a fade.
    void Recompute() {
        m_previousSource = m_fillSource;
        m_fillSource = StatFillSource(m_skin, m_teamColorId);
        // Only a textured fill fades into another, and not on a plain bar.
        if (m_previousSource != STAT_SOLID && m_fillSource != STAT_SOLID &&
            !FrameTestStyles(m_frameId, UI_CTL_PROGRESS_STAT_STYLE_PLAIN)) {
            m_fadeLeft = STAT_FILL_FADE;
            FrameRegisterMsg(m_frameId, FRAME_MSG_TICK);
        } else {
            m_fadeLeft = 0;
        }
        FrameInvalidateLayers(m_frameId, 0x30);
    }

    LayerModels m_models;
    float m_fadeLeft = 0;
    unsigned m_previousSource = STAT_SOLID;
    HGrModel m_previousModel = nullptr;  // held in layer 5's list
    // Matches what StatFillSource gives for the starting skin 9 without a team colour, so the bar
    // is consistent before any message arrives.
    unsigned m_fillSource = STAT_SOLID;
    uint32_t m_marker = 0xFFFFFFFF;
    int32_t m_arrows = 0;
    uint32_t m_skin = UI_CTL_PROGRESS_STAT_SKINS;
    uint32_t m_teamColorId = COLOR_IDS;
    // It only grows during the bar's life, so the arrows move outward for a longer text and never
    // back.
    float m_widestText = 0;
    uint32_t m_flashBits = 0;
};

// ---------------------------------------------------------------------------
// The colour bar

// A colour that cross-fades to each new one.
struct FadingColor {
    float left = 0;
    uint32_t start = 0xFFFFFFFF, target = 0xFFFFFFFF;

    // Worked out from the time left at each call. Nothing is cached, so a draw and a tick at the
    // same moment get the same colour.
    uint32_t Shown() const { return UiCtlProgressFadeColor(start, target, left); }
    void Set(uint32_t color) {
        // The colour now visible must be taken before the target is replaced, otherwise a change
        // during a fade would jump. A fade from 0xFF000080 to 0xFFFFFF00 caught halfway starts the
        // next one from 0xFF7F7F40.
        start = Shown();
        target = color;
        left = UI_CTL_PROGRESS_COLOR_FADE;
    }
    // Whether it still ran.
    bool Step(float elapsed) {
        // The step that reaches 0 still returns true, so the caller applies the exact target
        // colour once before the updates stop.
        if (left <= 0)
            return false;
        left = std::max(left - elapsed, 0.0f);
        return true;
    }
};

// Layer 4 holds the tinted base fill, 5 the marker fill, 6 the arrows and 8 the tinted border. Two
// of the models are also remembered by pointer, so that ticks can recolour them without a redraw.
class CUiCtlProgressColor : public CUiCtlInstance {
public:
    // Ticks are asked for once, at creation. SetColor can then just start a fade and leave the
    // recolouring to the next tick.
    void OnCreate(const FrameMsgCreate*) override { FrameRegisterMsg(m_frameId, FRAME_MSG_TICK); }
    void OnDestroy() override { m_models.ReleaseAll(); }
    void OnTick(const FrameMsgTick* msg) override {
        const float elapsed = std::max(msg->elapsed, 0.0f);
        // Step stands first in the condition so that the fade advances even while there is no
        // model. A model built later then gets the right colour from Draw.
        if (m_border.Step(elapsed) && m_borderModel)
            GrModelSetColor(m_borderModel, m_border.Shown());
        if (m_fill.Step(elapsed) && m_fillModel)
            GrModelSetColor(m_fillModel, m_fill.Shown());
    }

    void SetColor(bool border, uint32_t color) {
        (border ? m_border : m_fill).Set(color);
    }
    void SetArrows(int32_t count) {
        if (count != m_arrows) {
            m_arrows = count;
            FrameInvalidateLayers(m_frameId, 0x40);
        }
    }
    void Invalidate(uint32_t mask) {
        // Bit 2, which redraws the text in the other looks, is ignored: this look draws none.
        if (mask & 3)
            FrameInvalidateLayers(m_frameId, 0x30);
    }
    void Draw(const CtlProgressDrawRecord* record) {
        ASSERT_TEXT(record, "record");
        const uint32_t id = m_frameId, mask = record->layers;
        for (unsigned layer : {4u, 5u, 6u, 8u})
            if (mask & (1u << layer))
                m_models.Release(layer);
        // The release above closed the models these two pointers borrow, so they are cleared
        // before anything can return early.
        if (mask & 0x10)
            m_fillModel = nullptr;
        if (mask & 0x100)
            m_borderModel = nullptr;
        FrameRectF rect = record->rect;
        if (!MathRectIsValid(rect))
            return;
        const bool vertical = CtlProgressRectIsVertical(&rect);
        if (vertical)
            CtlProgressRectRotate(&rect);
        const float ratio = UiCtlProgressRatio(record->curr, record->max);
        if (mask & 0x10) {
            PutFill(id, &m_models, 4, &sm_fillBaseFillSource, rect, ratio);
            if (m_models.layers[4].Count()) {
                m_fillModel = m_models.layers[4][0];
                // A new model does not carry the tint, so it is given the colour shown at this
                // moment, which may lie in the middle of a fade.
                GrModelSetColor(m_fillModel, m_fill.Shown());
            }
        }
        // Laid at the same ratio as the base fill and left untinted, so it follows the end of the
        // fill in its own colours.
        if (mask & 0x20)
            PutFill(id, &m_models, 5, &sm_fillMarkerFillSource, rect, ratio);
        const float font = FrameGetFontHeight(id);
        // A text width of 0 places the arrows from the bar's centre, as this look has no text to
        // stand clear of.
        if ((mask & 0x40) && m_arrows && font > 0)
            PutArrows(id, &m_models, 6, rect, m_arrows, font, 0);
        if (mask & 0x100) {
            PutNineSlice(id, &m_models, 8, COLOR_BORDER_ART, {16, 16},
                         {rect.x0 - 3, rect.y0 - 3, rect.x1 + 3, rect.y1 + 3});
            if (m_models.layers[8].Count()) {
                m_borderModel = m_models.layers[8][0];
                GrModelSetColor(m_borderModel, m_border.Shown());
            }
        }
        if (vertical)
            TurnBack(&m_models, mask);
    }

private:
    LayerModels m_models;
    int32_t m_arrows = 0;
    HGrModel m_borderModel = nullptr, m_fillModel = nullptr;  // held in their layers' lists
    FadingColor m_border, m_fill;
};

// ---------------------------------------------------------------------------
// The thin bar

class CUiCtlProgressSmooth : public CUiCtlInstance {
public:
    // This look keeps its two models itself instead of using LayerModels. Rects works out where
    // they go and invalidates the layers, Draw builds them, and Colors tints them after each
    // change of pulse, colour or opacity. The rectangles are computed here once so that they exist
    // before the first draw.
    void OnCreate(const FrameMsgCreate*) override {
        FrameSetOwnOpacity(m_frameId, 1);
        Rects();
    }
    void OnDestroy() override {
        HandleCloseSafe(m_backgroundModel);
        HandleCloseSafe(m_foregroundModel);
        m_backgroundModel = m_foregroundModel = nullptr;
    }
    void OnRectChanged(const FrameMsgRectChanged*) override { Rects(); }
    void OnTick(const FrameMsgTick* msg) override {
        // The pulse falls from 1 toward the target 0 without passing it, even in long steps.
        // Elapsed time is kept from going negative before the step.
        UiCtlProgressSpringStep(&m_pulse, &m_velocity, m_target, m_timeConstant, std::max(msg->elapsed, 0.0f));
        Colors();
    }

    void Pulse() {
        // The bar jumps to full brightness at once, and ticks then let it settle.
        m_pulse = 1;
        FrameRegisterMsg(m_frameId, FRAME_MSG_TICK);
        Colors();
    }
    void SetColor(uint32_t color) {
        if (color != m_color) {
            m_color = color;
            Colors();
        }
    }
    void SetOpacity(float opacity) {
        m_opacity = opacity;
        Colors();
    }
    void Invalidate(uint32_t mask) {
        // A new value or maximum changes the foreground's width, so the rectangles are worked out
        // again. That also invalidates both layers.
        if (mask & 3)
            Rects();
    }
    // Layer 0 the background, layer 1 the foreground.
    void Draw(const CtlProgressDrawRecord* record) {
        ASSERT_TEXT(record, "record");
        if (record->layers & 1)
            Put(0, m_background, &m_backgroundModel);
        if (record->layers & 2)
            Put(1, m_foreground, &m_foregroundModel);
        // The rebuilt models come from a plain white material and need their tint before they are
        // shown.
        Colors();
    }

private:
    // The rectangles for the frame's size and the bar's value; the layers
    // are rebuilt with them.
    void Rects() {
        FramePoint position{};
        FrameSize size{}, parent{};
        uint32_t anchors = 0;
        FrameGetMetrics(m_frameId, &position, &size, &parent, &anchors);
        // A frame without a size keeps its earlier rectangles and is not redrawn; the next change
        // of its rectangle brings a new attempt.
        if (size.w == 0 || size.h == 0)
            return;
        const float k = FrameGetUiScale();
        // The scale divides the width into whole scaled pixels, so zero must not get through. The
        // negated form also rejects a scale that is not a number.
        if (!(k > 0))
            return;
        // Asked from the engine bar, because this also runs on creation and resizing, when there
        // is no draw record to read them from.
        const auto curr = uint32_t(CtlQueryValue70(m_frameId)), max = uint32_t(CtlQueryValue71(m_frameId));
        // For a frame 101 x 7 at scale 2 and half full, the background becomes 102 x 8 and the
        // foreground runs from 2 to 52: 25 scaled pixels of 2.
        UiCtlProgressSmoothRects(size.w, size.h, k, UiCtlProgressRatio(curr, max), &m_background, &m_foreground);
        FrameInvalidateLayers(m_frameId, 0x3);
    }
    void Put(unsigned layer, const FrameRectF& rect, HGrModel* model) {
        // The old model goes first and the pointer is cleared, so that a skipped or failed
        // creation leaves null and Colors passes over it.
        HandleCloseSafe(*model);
        *model = nullptr;
        if (s_whiteMaterial && rect.x1 > rect.x0 && rect.y1 > rect.y0)
            FrameContentAddMaterial(m_frameId, &rect, s_whiteMaterial, {0, 0}, {1, 1}, layer, model);
    }
    void Colors() {
        uint32_t background = 0, foreground = 0;
        UiCtlProgressSmoothColors(m_color, m_pulse, m_opacity, &background, &foreground);
        if (m_backgroundModel)
            GrModelSetColor(m_backgroundModel, background);
        if (m_foregroundModel)
            GrModelSetColor(m_foregroundModel, foreground);
    }

    float m_timeConstant = UI_CTL_PROGRESS_SPRING_TIME;
    // The target is the pulse at rest, 0, where the foreground shows its own colour unchanged.
    float m_pulse = 0, m_target = 0, m_velocity = 0;
    float m_opacity = 1;
    HGrModel m_backgroundModel = nullptr, m_foregroundModel = nullptr;
    // Kept between Rects and Draw. Draw uses these and not the record's rectangle.
    FrameRectF m_background{}, m_foreground{};
    uint32_t m_color = 0xFFFFFFFF;
};

// The class-wide messages every look answers before its object exists.
bool LookClassMsg(const FrameMsgHdr* hdr, void* msg, void (*create)(), void (*release)()) {
    // Each look calls this first, since LookObject asserts that an object exists and these
    // messages arrive without one. True means answered, and the procedure returns at once.
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlProgressProc;
        return true;
    case FRAME_MSG_CLASS_REGISTER:
        create();
        return true;
    case FRAME_MSG_CLASS_UNREGISTER:
        release();
        return true;
    default:
        return false;
    }
}

// The client insets and the size query: answered here, not by the engine
// bar. Returns whether the message was one of them.
bool LookGeometryMsg(const FrameMsgHdr* hdr, void* msg, void* out, const FrameRectF& insets, float height) {
    // The insets shrink the area left for the bar and make room for the border a look draws around
    // it.
    if (hdr->msgId == FRAME_MSG_GET_CLIENT_INSETS) {
        ASSERT_TEXT(out, "clientBorder");
        *static_cast<FrameRectF*>(out) = insets;
        return true;
    }
    if (hdr->msgId == FRAME_MSG_MEASURE) {
        // A bar takes all the width it is offered and asks only for a height of its own.
        const auto* measure = static_cast<const FrameMsgMeasure*>(msg);
        *measure->size = {measure->availWidth, height};
        return true;
    }
    return false;
}

// The height of a bar with a text line.
float LookTextHeight(uint32_t frameId) {
    // The procedures pass this as an argument, so it is worked out for each message that gets past
    // LookClassMsg, not just for size queries.
    return FrameGetFontHeight(frameId) + 2;
}

// The object of a look's frame for its own messages.
template <class T>
T* LookObject(const FrameMsgHdr* hdr) {
    // A message of a look's own that arrives before creation or after destruction would find an
    // empty slot, so both the slot and its content are asserted.
    ASSERT_TEXT(hdr->param && *hdr->param, "ptr");
    // The slot is read as the base class pointer and then cast down, which lets the compiler
    // adjust the address if the base does not lie at the start of T.
    return static_cast<T*>(reinterpret_cast<CUiCtlInstance*>(*hdr->param));
}

}  // namespace

int UiCtlProgressActionProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (LookClassMsg(
            hdr, msg, ActionCreateShared,
            [] { ReleaseFillSources(s_actionFills, UI_CTL_PROGRESS_ACTION_SKINS); }))
        return 0;
    if (LookGeometryMsg(hdr, msg, out, {4, 2, 4, 2}, LookTextHeight(hdr->frameId)))
        return 0;
    switch (hdr->msgId) {
    case CTL_PROGRESS_MSG_DRAW:
        LookObject<CUiCtlProgressAction>(hdr)->Draw(static_cast<const CtlProgressDrawRecord*>(msg));
        return 0;
    case CTL_PROGRESS_MSG_INVALIDATE:
        LookObject<CUiCtlProgressAction>(hdr)->Invalidate(Value(msg));
        return 0;
    case UI_CTL_PROGRESS_MSG_ACTION_FLASH_0:
    case UI_CTL_PROGRESS_MSG_ACTION_FLASH_1:
        // The two flash messages are consecutive, so the difference is the index into
        // ACTION_FLASH_ART: 80 gives 0 and 81 gives 1.
        LookObject<CUiCtlProgressAction>(hdr)->Flash(hdr->msgId - UI_CTL_PROGRESS_MSG_ACTION_FLASH_0);
        return 0;
    case UI_CTL_PROGRESS_MSG_ACTION_SKIN:
        LookObject<CUiCtlProgressAction>(hdr)->SetSkin(Value(msg));
        return 0;
    case FRAME_MSG_OPACITY:
        if (msg)
            LookObject<CUiCtlProgressAction>(hdr)->SetOpacity(*static_cast<const float*>(msg));
        return 0;
    default:
        // All else, ticks, creation and destruction among it, goes to the instance template,
        // through which the class's overrides run.
        return UiCtlInstanceProc<CUiCtlProgressAction>(hdr, msg, out);
    }
}

int UiCtlProgressColorProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (LookClassMsg(
            hdr, msg,
            [] {
                // ColorFillCreate overwrites its source unconditionally, so both must be empty at
                // this point.
                ASSERT_TEXT(!sm_fillBaseFillSource.material, "!sm_fillBaseFillSource.material");
                ASSERT_TEXT(!sm_fillMarkerFillSource.material, "!sm_fillMarkerFillSource.material");
                ColorFillCreate(&sm_fillBaseFillSource, COLOR_FILL_BASE_ART);
                ColorFillCreate(&sm_fillMarkerFillSource, COLOR_FILL_MARKER_ART);
                RateArrowsAcquire();
            },
            [] {
                ReleaseFillSources(&sm_fillBaseFillSource, 1);
                ReleaseFillSources(&sm_fillMarkerFillSource, 1);
                RateArrowsRelease();
            }))
        return 0;
    if (LookGeometryMsg(hdr, msg, out, {2, 2, 2, 2}, LookTextHeight(hdr->frameId)))
        return 0;
    switch (hdr->msgId) {
    case CTL_PROGRESS_MSG_DRAW:
        LookObject<CUiCtlProgressColor>(hdr)->Draw(static_cast<const CtlProgressDrawRecord*>(msg));
        return 0;
    case CTL_PROGRESS_MSG_INVALIDATE:
        LookObject<CUiCtlProgressColor>(hdr)->Invalidate(Value(msg));
        return 0;
    case UI_CTL_PROGRESS_MSG_COLOR_BORDER:
        ASSERT_TEXT(msg, "borderColor");
        // Colours come by address and are copied at once, so the sender's variable need not
        // outlive the call.
        LookObject<CUiCtlProgressColor>(hdr)->SetColor(true, *static_cast<const uint32_t*>(msg));
        return 0;
    case UI_CTL_PROGRESS_MSG_COLOR_FILL:
        ASSERT_TEXT(msg, "fillColor");
        LookObject<CUiCtlProgressColor>(hdr)->SetColor(false, *static_cast<const uint32_t*>(msg));
        return 0;
    case UI_CTL_PROGRESS_MSG_COLOR_ARROWS:
        LookObject<CUiCtlProgressColor>(hdr)->SetArrows(int32_t(Value(msg)));
        return 0;
    default:
        return UiCtlInstanceProc<CUiCtlProgressColor>(hdr, msg, out);
    }
}

int UiCtlProgressSmoothProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (LookClassMsg(hdr, msg, SmoothCreateShared, [] {
            HandleCloseSafe(sm_whiteRectangleModel);
            HandleCloseSafe(s_whiteMaterial);
            sm_whiteRectangleModel = nullptr;
            s_whiteMaterial = nullptr;
        }))
        return 0;
    // Three scaled pixels high with no insets: the foreground is inset by one on each side, which
    // leaves one for the foreground itself.
    if (LookGeometryMsg(hdr, msg, out, {0, 0, 0, 0}, 3 * FrameGetUiScale()))
        return 0;
    switch (hdr->msgId) {
    case CTL_PROGRESS_MSG_DRAW:
        LookObject<CUiCtlProgressSmooth>(hdr)->Draw(static_cast<const CtlProgressDrawRecord*>(msg));
        return 0;
    case CTL_PROGRESS_MSG_INVALIDATE:
        LookObject<CUiCtlProgressSmooth>(hdr)->Invalidate(Value(msg));
        return 0;
    case UI_CTL_PROGRESS_MSG_SMOOTH_PULSE:
        LookObject<CUiCtlProgressSmooth>(hdr)->Pulse();
        return 0;
    case UI_CTL_PROGRESS_MSG_SMOOTH_COLOR:
        if (msg)
            LookObject<CUiCtlProgressSmooth>(hdr)->SetColor(*static_cast<const uint32_t*>(msg));
        return 0;
    case FRAME_MSG_OPACITY:
        if (msg)
            LookObject<CUiCtlProgressSmooth>(hdr)->SetOpacity(*static_cast<const float*>(msg));
        return 0;
    default:
        return UiCtlInstanceProc<CUiCtlProgressSmooth>(hdr, msg, out);
    }
}

int UiCtlProgressStatProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (LookClassMsg(
            hdr, msg,
            [] {
                StatCreateShared();
                // Shares the arrow list with the colour bar through the count; the unregister
                // handler below gives this count back.
                RateArrowsAcquire();
            },
            [] {
                ReleaseFillSources(s_statFills, STAT_FILL_SOURCES);
                RateArrowsRelease();
            }))
        return 0;
    // Answered ahead of LookGeometryMsg because the insets depend on the frame's border style,
    // while the shared helper takes fixed ones.
    if (hdr->msgId == FRAME_MSG_GET_CLIENT_INSETS) {
        // The wide-border look draws its border outside the bar: no insets.
        ASSERT_TEXT(out, "clientBorder");
        if (!FrameTestStyles(hdr->frameId, UI_CTL_PROGRESS_STAT_STYLE_WIDE_BORDER))
            *static_cast<FrameRectF*>(out) = {2, 2, 2, 2};
        return 0;
    }
    // Only the size query can still match here, as the inset message has already returned. The
    // zero insets are never used.
    if (LookGeometryMsg(hdr, msg, out, {0, 0, 0, 0}, LookTextHeight(hdr->frameId)))
        return 0;
    switch (hdr->msgId) {
    case CTL_PROGRESS_MSG_DRAW:
        LookObject<CUiCtlProgressStat>(hdr)->Draw(static_cast<const CtlProgressDrawRecord*>(msg));
        return 0;
    case CTL_PROGRESS_MSG_INVALIDATE:
        LookObject<CUiCtlProgressStat>(hdr)->Invalidate(Value(msg));
        return 0;
    case UI_CTL_PROGRESS_MSG_STAT_FLASH_0:
        // The first flash is bit 1 and the second bit 2, the bits by which STAT_FLASH_ART is
        // indexed.
        LookObject<CUiCtlProgressStat>(hdr)->SetFlash(1, Value(msg));
        return 0;
    case UI_CTL_PROGRESS_MSG_STAT_FLASH_1:
        LookObject<CUiCtlProgressStat>(hdr)->SetFlash(2, Value(msg));
        return 0;
    case UI_CTL_PROGRESS_MSG_STAT_MARKER:
        LookObject<CUiCtlProgressStat>(hdr)->SetMarker(Value(msg));
        return 0;
    case UI_CTL_PROGRESS_MSG_STAT_ARROWS:
        LookObject<CUiCtlProgressStat>(hdr)->SetArrows(int32_t(Value(msg)));
        return 0;
    case UI_CTL_PROGRESS_MSG_STAT_SKIN:
        LookObject<CUiCtlProgressStat>(hdr)->SetSkin(Value(msg));
        return 0;
    case UI_CTL_PROGRESS_MSG_STAT_COLOR_ID:
        LookObject<CUiCtlProgressStat>(hdr)->SetColorId(Value(msg));
        return 0;
    default:
        return UiCtlInstanceProc<CUiCtlProgressStat>(hdr, msg, out);
    }
}
