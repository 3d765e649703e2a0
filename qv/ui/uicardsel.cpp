// The card-select carousel (see uicardsel.h for its concepts).
//
// State: one CUiCardSelect per frame (the control-instance base), holding
// its cards, one fade value per card, the scroll (a smooth value), the path
// for the last view aspect and the caption metrics of the last size. The
// shared ornament model is built with the first card of the process and
// closed with the last (s_cardCount); every card draws a copy of it, one
// submodel per corner, each placed by its own world transform.
//
// Each frame the render broadcast (67) runs the update: the fade-in, edge
// scrolling and its limit, the cards' springs, placement and raising; the
// scene step (49) draws what the update marked. Mouse positions are the
// scene frame's -1..1 coordinates, which are the camera's device
// coordinates, so they turn straight into pick rays.
#include "qv/ui/uicardsel.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/gr/grmat.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/uiart.h"
#include "qv/ui/uicardmesh.h"
#include "qv/ui/uicardselpriv.h"
#include "qv/ui/uilang.h"
#include "qv/ui/uistart.h"

namespace uicardsel {
// AddCard raises the count and CardRelease lowers it. The step up from 0 builds s_ornament and the
// step down to 0 closes it, so each added card has to be released exactly once.
unsigned s_cardCount;  // live cards of the process
}  // namespace uicardsel

namespace {

using uicardsel::Card;
using uicardsel::CUiCardSelect;
using uicardsel::s_cardCount;


constexpr float PI = 3.14159265358979f;
// Takes the card's outer rectangle to the one that is drawn: a card 0.8 wide has outer edges at
// -0.4 and 0.4 and inner edges at -0.35 and 0.35.
constexpr float INNER_FACTOR = 0.875f;
// Face, caption and border lie 0.005 apart towards -z, the side the face is turned to, so that no
// two of them share a plane.
constexpr float FACE_DEPTH = -0.005f;
constexpr float CAPTION_DEPTH = -0.01f;  // between the face and the border
constexpr float BORDER_DEPTH = -0.015f;
constexpr float BORDER_WIDTH = 0.0234375f;
constexpr float ORNAMENT_INSET = 0.18036f;
constexpr float PICK_RADIUS = 0.01f;
constexpr float FADE_SPAN = 0.5f;
constexpr float EDGE = 0.75f;
constexpr float CAPTION_BASE = 0.46875f;
constexpr unsigned CORNERS = 4;
constexpr size_t CAPTION_MAX = 256;  // characters of a caption
constexpr uint32_t CAPTION_GREY = 0xFFA0A0A0;
constexpr unsigned ART_OP = 7;         // blended over what is below
constexpr uint32_t ART_FLAGS = 18;
constexpr uint32_t ART_MATERIAL_FLAGS = 0x3E0;
constexpr unsigned GLOW_OP = 3;        // the glow modulates the ornament art
constexpr uint32_t BORDER_SECOND_SORT = 1;

HGrModel s_ornament;           // the shared ornament, while cards live

// A quad of rect at depth z facing -z, with the texture's corners.
HGrGeoset QuadGeoset(const float rect[4], float z, const float tex[4]) {
    // A rect is x0, y0, x1, y1 with y upward, while the texture's v runs down, so the upper edge
    // rect[3] is paired with tex[1]. Both triangles below run the same way round; changing the
    // order of one would turn it away from the other.
    const float v[4][5] = {{rect[0], rect[3], z, tex[0], tex[1]},
                           {rect[2], rect[3], z, tex[2], tex[1]},
                           {rect[0], rect[1], z, tex[0], tex[3]},
                           {rect[2], rect[1], z, tex[2], tex[3]}};
    const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
    return GrGeosetCreate(4, GR_FVF_POSITION | 0x100, v, 6, indices, 0);
}

// The border texture scrolls by the model's texture transform 0.
HGrMaterial BorderMaterial(unsigned sortOrder) {
    HGrTexture texture = UiArtTexture(UI_CARDSEL_BORDER_FILE_ID, 0);
    if (!texture)
        return nullptr;
    const uint32_t flags = ART_FLAGS | GR_TEXFLAG_TRANSFORM;
    const int transform = 0;
    HGrMaterial material = GrMaterialCreate(1, &texture, &ART_OP, &flags, nullptr, &transform,
                                            ART_MATERIAL_FLAGS, sortOrder);
    // Only the local handle is given up here. The material goes to the caller, which has to close
    // it, as BuildBorder does after making its model.
    HandleClose(texture);
    return material;
}

// Puts two rings of equal size and depth into one model, one with the range 0.5 to 1 and one with
// 0 to 0.5, told apart by sort order. If a ring or material is missing the result is null and the
// card goes without a border; Update, Place and OnCache test for that.
HGrModel BuildBorder(const float rect[4]) {
    HGrGeoset rings[2] = {UiArtCreateRingGeoset(rect, BORDER_WIDTH, BORDER_WIDTH, BORDER_DEPTH, 0.5f, 1.0f),
                          UiArtCreateRingGeoset(rect, BORDER_WIDTH, BORDER_WIDTH, BORDER_DEPTH, 0.0f, 0.5f)};
    HGrMaterial materials[2] = {BorderMaterial(0), BorderMaterial(BORDER_SECOND_SORT)};
    HGrModel model = nullptr;
    if (rings[0] && rings[1] && materials[0] && materials[1])
        model = GrModelCreate(2, rings, materials, nullptr, nullptr);
    // These handles are closed whether or not the model was made, so a partial failure leaves
    // nothing behind.
    for (unsigned k = 0; k < 2; ++k) {
        HandleCloseSafe(rings[k]);
        HandleCloseSafe(materials[k]);
    }
    return model;
}

// The art of 164307 with the generated glow over it, the glow through the
// model's texture transform 0.
HGrMaterial BuildGlowMaterial() {
    // The pixels live on the stack only for this call; the texture is created from them before the
    // function returns.
    uint32_t pixels[UI_CARDSEL_GLOW_SIZE * UI_CARDSEL_GLOW_SIZE];
    UiCardSelectBuildGlow(pixels);
    uint8_t* bits = reinterpret_cast<uint8_t*>(pixels);
    HGrTexture textures[2] = {UiArtTexture(UI_CARDSEL_GLOW_FILE_ID, 0),
                              GrTextureCreate(&bits, GR_FORMAT_ARGB8888,
                                              {UI_CARDSEL_GLOW_SIZE, UI_CARDSEL_GLOW_SIZE}, 1,
                                              GR_TEXTURE_NO_MIPS)};
    HGrMaterial material = nullptr;
    if (textures[0] && textures[1]) {
        const unsigned ops[2] = {ART_OP, GLOW_OP};
        const uint32_t flags[2] = {ART_FLAGS, GR_TEXFLAG_TRANSFORM};
        // Only the glow layer names a transform, the one Place sets on the ornament. The art layer
        // has -1 and no transform flag, so moving the glow leaves the art where it is.
        const int transforms[2] = {-1, 0};
        material = GrMaterialCreate(2, textures, ops, flags, nullptr, transforms,
                                    ART_MATERIAL_FLAGS, 0);
    }
    HandleCloseSafe(textures[0]);
    HandleCloseSafe(textures[1]);
    return material;
}

// One submodel per corner, each of the whole mesh under world transform k.
HGrModel BuildOrnament() {
    HGrMaterial material = BuildGlowMaterial();
    HGrGeoset geosets[CORNERS] = {};
    HGrMaterial materials[CORNERS];
    // Without the material no geoset is built, and the loop stops at the first geoset that fails.
    // The materials array has no initial values, so it may be read only when ok is still true,
    // which means all four entries were set.
    bool ok = material != nullptr;
    for (unsigned k = 0; k < CORNERS && ok; ++k) {
        // The mesh has a single vertex group, and this gives that group the one transform index k.
        // Place later sets transforms 0 to 3 on the copy, and each moves one corner's ornament.
        const uint32_t transformCount = 1, transformIndex = k;
        geosets[k] = GrGeosetCreateGroups(UI_CARD_MESH_VERTEX_COUNT, UI_CARD_MESH_FVF,
                                          UI_CARD_MESH_VERTICES, UI_CARD_MESH_INDEX_COUNT,
                                          UI_CARD_MESH_INDICES, 1, &transformCount, 1,
                                          &transformIndex, 0);
        materials[k] = material;
        ok = geosets[k] != nullptr;
    }
    HGrModel model = ok ? GrModelCreate(CORNERS, geosets, materials, nullptr, nullptr) : nullptr;
    // The array starts out null, so this also covers the corners that were not reached after a
    // failure. The material fills four slots but is held here by one handle, hence the single
    // close.
    for (HGrGeoset geoset : geosets)
        HandleCloseSafe(geoset);
    HandleCloseSafe(material);
    if (!model)
        LogMsg(2, "CardSelect: the card ornament could not be built");
    return model;
}

// Gives back what one card holds and its share in the ornament. The card must not be used
// afterwards, so Clear empties m_cards right after calling this for each card.
void CardRelease(Card* card) {
    for (HGrModel model : card->captionModels)
        HandleClose(model);
    card->captionModels.clear();
    HandleCloseSafe(card->face);
    HandleCloseSafe(card->border);
    HandleCloseSafe(card->ornament);
    // The count is unsigned: lowering it from 0 would wrap to a huge number, and the ornament
    // would not be closed.
    ASSERT_TEXT(s_cardCount, "s_cardCount");
    if (!--s_cardCount)
        HandleCloseSafe(s_ornament);
}

void Mul(CVector3* out, const CVector3& v, float s) {
    *out = {v.x * s, v.y * s, v.z * s};
}
CVector3 Add(const CVector3& a, const CVector3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
CVector3 Scaled(const CVector3& v, float s) {
    return {v.x * s, v.y * s, v.z * s};
}

}  // namespace

namespace uicardsel {

// A carousel can end without a clear message. Its cards must still leave s_cardCount, or the
// shared ornament would outlive the last card.
CUiCardSelect::~CUiCardSelect() {
    Clear();
}

void CUiCardSelect::OnCreate(const FrameMsgCreate* msg) {
    const auto* params = static_cast<const UiCardSelectParams*>(msg->createParam);
    ASSERT_TEXT(params, "params");
    m_params = *params;
    // One less than visibleCards is both the divisor for the spacing of cards and the number of
    // path points, so a value of 1 would give a division by zero and an empty path.
    ASSERT_TEXT(m_params.visibleCards >= 2, "m_params.visibleCards >= 2");
    const float w = m_params.cardWidth / 2, h = m_params.cardHeight / 2;
    const float outer[4] = {-w, -h, w, h};
    for (unsigned k = 0; k < 4; ++k) {
        m_outer[k] = outer[k];
        m_inner[k] = outer[k] * INNER_FACTOR;
    }
    // The real aspect is known only from OnRectChanged. A path for a square view makes sure that
    // an update before then has points to place cards on.
    BuildPath(1.0f);
    FrameRegisterMsg(m_frameId, FRAME_MSG_LANGUAGE);
    FrameRegisterMsg(m_frameId, FRAME_MSG_RENDER);
    for (uint32_t key = 28; key <= 31; ++key)
        FrameRegisterKey(m_frameId, key, FRAME_KEY_ANY_MODIFIERS);
}

void CUiCardSelect::BuildPath(float aspect) {
    UiCardSelectBuildPath(m_params, aspect, &m_path, &m_pathWidth, &m_fov);
}

// Overwrites the current view and projection, so a caller that must leave them as they were pushes
// both first, as Update, OnRectChanged and OnMouseDown do. The angle m_fov spans the width: h is
// half the near rectangle's width, and its half height is h / a, so at aspect 2 the view is half
// as high as wide. Before a size is known the aspect is 1.
void CUiCardSelect::SetCamera() const {
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, {0, 0, UI_CARDSEL_EYE_Z}, {0, 0, 0}, {0, 1, 0});
    const float a = (m_viewWidth > 0 && m_viewHeight > 0) ? m_viewWidth / m_viewHeight : 1.0f;
    const float h = UI_CARDSEL_NEAR * std::tan(m_fov / 2);
    const float rect[4] = {-h, -h / a, h, h / a};
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformFrustum(GR_TRANSFORM_PROJECTION, rect, UI_CARDSEL_NEAR);
}

// The result depends on the camera that is current, so this has to run after SetCamera and before
// the transforms are popped.
void CUiCardSelect::PickRay(FramePoint p, CVector3* origin, CVector3* direction) const {
    GrTransformScreenToWorld(origin, p.x, p.y, 0);
    GrTransformScreenToRay({direction, p.x, p.y});
}

// Only the face counts. A card whose face could not be made cannot be hit, even where its ornament
// is drawn.
bool CUiCardSelect::Hit(const Card& card, const CVector3& origin,
                        const CVector3& direction) const {
    float nearest = 1e30f;
    return card.face && GrModelIntersectRay(card.face, origin, direction, PICK_RADIUS, &nearest, 0);
}

void CUiCardSelect::AddCard(const UiCardSelectAdd& add) {
    // The test sees the count before it is raised, so only the first live card builds the
    // ornament. If that fails, s_ornament stays null and cards are added without one until the
    // count has gone back to 0 and a new first card tries again.
    if (!s_cardCount++)
        s_ornament = BuildOrnament();
    Card card;
    card.flags = add.selectable ? uint32_t(UI_CARD_SELECTABLE) : 0u;
    std::copy(m_inner, m_inner + 4, card.inner);
    // A missing quad or material leaves the face null, but the card is still added, so the indices
    // the parent uses keep matching the order of its add messages.
    HGrGeoset quad = QuadGeoset(card.inner, FACE_DEPTH, add.texRect);
    if (quad && add.material)
        card.face = GrModelCreate(1, &quad, &add.material, nullptr, nullptr);
    HandleCloseSafe(quad);
    card.border = BuildBorder(card.inner);
    if (s_ornament)
        card.ornament = GrModelCopy(s_ornament);
    m_cards.push_back(std::move(card));
    // m_fadeIn runs parallel to m_cards, with the same index for the same card, so both must grow
    // and empty together. The fade time is not restarted: a card added late starts to come in as
    // soon as the time is past its own start.
    m_fadeIn.push_back({0.2f, {0}, {1.0f}, {0}});
}

// The selection and scroll are left alone. m_selected may then name a slot that no longer exists,
// which is why EnsureVisible and OnKeyDown compare it with Count().
void CUiCardSelect::Clear() {
    for (Card& card : m_cards)
        CardRelease(&card);
    m_cards.clear();
    m_fadeIn.clear();
}

int CUiCardSelect::OnControl(uint32_t msgId, void* msg, void* out) {
    // For some messages the pointer itself carries a card index, for others it points to a
    // structure. This value has a meaning only in the first kind.
    const auto index = unsigned(reinterpret_cast<uintptr_t>(msg));
    switch (msgId) {
    case UI_CARDSEL_MSG_ADD:
        AddCard(*static_cast<const UiCardSelectAdd*>(msg));
        return 0;
    case UI_CARDSEL_MSG_CLEAR:
        Clear();
        return 0;
    case UI_CARDSEL_MSG_DISABLE: {
        ASSERT_TEXT(index < Count(), "msg.index < m_cards.Count()");
        m_cards[index].flags &= ~UI_CARD_SELECTABLE;
        // The caption's colour is fixed when its models are made, so a change between selectable
        // and grey needs a new layout.
        LayoutText(index);
        if (m_selected == int32_t(index)) {
            // Looks for the next selectable card and wraps at the end: with five cards and card 3
            // disabled it tries 4, 0, 1, 2. If none is selectable, card 3 stays selected. The loop
            // ends right after Select, whose notice lets the parent change or end the carousel.
            for (unsigned k = 1; k < Count(); ++k) {
                unsigned next = (index + k) % Count();
                if (m_cards[next].flags & UI_CARD_SELECTABLE) {
                    Select(next, 0);
                    break;
                }
            }
        }
        return 0;
    }
    case UI_CARDSEL_MSG_ENABLE:
        ASSERT_TEXT(index < Count(), "msg.index < m_cards.Count()");
        m_cards[index].flags |= UI_CARD_SELECTABLE;
        LayoutText(index);
        return 0;
    case UI_CARDSEL_MSG_GET_SELECTED:
        if (out)
            *static_cast<int32_t*>(out) = m_selected;
        return 0;
    case UI_CARDSEL_MSG_IS_VISIBLE:
        ASSERT_TEXT(index < Count(), "msg.index < m_cards.Count()");
        if (out)
            *static_cast<uint32_t*>(out) = OnPath(CardPos(index)) ? 1 : 0;
        return 0;
    case UI_CARDSEL_MSG_RESTART:
        ASSERT_TEXT(m_fadeIn.size() == m_cards.size(), "m_fadeIn.Count() == m_cards.Count()");
        // The state goes back to 0 so that Update waits again before counting time, and clearing
        // the shown flag lets each card play its appear sound once more.
        m_fadeState = 0;
        m_fadeTime = 0;
        for (unsigned k = 0; k < Count(); ++k) {
            m_fadeIn[k].value[0] = 0;
            m_fadeIn[k].target[0] = 1;
            m_cards[k].flags &= ~UI_CARD_SHOWN;
        }
        return 0;
    case UI_CARDSEL_MSG_SET_SELECTED:
        // Unlike Select, this plays no sound, sends no selected notice and sets no
        // UI_CARD_SELECTED flag, so the card grows to the raised scale of 1.1 and not to 1.2. An
        // index of all ones becomes -1, which EnsureVisible ignores.
        m_selected = int32_t(index);
        EnsureVisible();
        return 0;
    case UI_CARDSEL_MSG_SET_MATERIAL: {
        const auto* m = static_cast<const UiCardSelectMaterial*>(msg);
        ASSERT_TEXT(m->index < Count(), "msg.index < m_cards.Count()");
        if (m_cards[m->index].face)
            GrModelSetSubmodelMaterial(m_cards[m->index].face, 0, m->material);
        return 0;
    }
    case UI_CARDSEL_MSG_SET_CAPTION: {
        const auto* c = static_cast<const UiCardSelectCaption*>(msg);
        ASSERT_TEXT(c->index < Count(), "msg.index < m_cards.Count()");
        Card& card = m_cards[c->index];
        // The coded text is kept because OnLanguage decodes it again. The models of the old
        // caption stay until LayoutText replaces them, which needs the new decoded text.
        card.coded = c->codedText ? c->codedText : u"";
        card.decoded.clear();
        card.hasDecoded = false;
        if (c->flags & UI_CARDSEL_CAPTION_VERTICAL)
            card.flags |= UI_CARD_VERTICAL;
        else
            card.flags &= ~UI_CARD_VERTICAL;
        FrameDecodeText(m_frameId, c->index, card.coded.c_str());
        return 0;
    }
    default:
        return 0;
    }
}

void CUiCardSelect::OnDecodedText(const FrameMsgDecodedText* msg) {
    // The tag is the card index given to FrameDecodeText, and the text may arrive after Clear has
    // removed that card.
    if (msg->tag >= Count() || !msg->text)
        return;  // a card removed since it asked
    Card& card = m_cards[msg->tag];
    // Texts come from the string files: a caption keeps a card's worth.
    const size_t room = card.decoded.size() < CAPTION_MAX ? CAPTION_MAX - card.decoded.size() : 0;
    size_t length = 0;
    while (length < room && msg->text[length])
        ++length;
    // Text is added to what is already there, so it can arrive in several pieces, and each piece
    // leads to a layout of the whole. The limit covers the sum: with 250 characters held, at most
    // 6 more are taken.
    card.decoded.append(msg->text, length);
    card.hasDecoded = true;
    LayoutText(msg->tag);
}

void CUiCardSelect::OnLanguage(const void*) {
    for (unsigned k = 0; k < Count(); ++k) {
        Card& card = m_cards[k];
        card.decoded.clear();
        card.hasDecoded = false;
        FrameDecodeText(m_frameId, k, card.coded.c_str());
    }
}

void CUiCardSelect::OnRectChanged(const FrameMsgRectChanged* msg) {
    m_viewWidth = msg->clientWidth;
    m_viewHeight = msg->clientHeight;
    // An empty view has no aspect, so the path and the caption metrics of the last real size are
    // kept.
    if (m_viewWidth <= 0 || m_viewHeight <= 0)
        return;
    BuildPath(m_viewWidth / m_viewHeight);
    GrTransformPush(GR_TRANSFORM_VIEW);
    GrTransformPush(GR_TRANSFORM_PROJECTION);
    SetCamera();
    // Measures how large the inner rectangle appears at the centre depth, from two opposite
    // corners. This gives the box, in pixels, in which captions are laid out.
    CVector3 corners[2] = {{m_inner[0], m_inner[1], m_params.centreDepth},
                           {m_inner[2], m_inner[3], m_params.centreDepth}};
    GrTransformPoints(GR_TRANSFORM_VIEW, 0, 2, corners);
    float clip[2][4] = {{corners[0].x, corners[0].y, corners[0].z, 1},
                        {corners[1].x, corners[1].y, corners[1].z, 1}};
    GrTransformProject(2, clip);
    GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
    GrTransformPop(GR_TRANSFORM_VIEW, 1);
    // Dividing by w gives device coordinates, which are 2 wide, hence the factor 0.5. Corners at
    // -0.25 and 0.25 in a view 800 wide are 200 pixels apart; a text scale of 2 makes that 100.
    const float px = (clip[1][0] / clip[1][3] - clip[0][0] / clip[0][3]) * 0.5f * m_viewWidth;
    const float py = (clip[1][1] / clip[1][3] - clip[0][1] / clip[0][3]) * 0.5f * m_viewHeight;
    const float scale = m_params.textScale > 0 ? m_params.textScale : 1.0f;
    m_textPixels[0] = std::fabs(px) / scale;
    m_textPixels[1] = std::fabs(py) / scale;
    if (m_textPixels[0] <= 0 || m_textPixels[1] <= 0)
        return;
    // World units per text pixel, which Place uses to bring the caption back to card size: an
    // inner width of 0.7 over 100 pixels gives 0.007. The return above keeps a zero out of these
    // divisions.
    m_pixelWorld[0] = (m_inner[2] - m_inner[0]) / m_textPixels[0];
    m_pixelWorld[1] = (m_inner[3] - m_inner[1]) / m_textPixels[1];
    m_pixelWorld[2] = 1;
    for (unsigned k = 0; k < Count(); ++k)
        if (m_cards[k].hasDecoded)
            LayoutText(k);
}

void CUiCardSelect::LayoutText(unsigned index) {
    ASSERT_TEXT(index < Count(), "cardIndex < m_cards.Count()");
    Card& card = m_cards[index];
    // A layout needs both the view size and the decoded text, which arrive in either order.
    // OnRectChanged and OnDecodedText both call this, so the later one does the work.
    if (m_textPixels[0] <= 0 || !card.hasDecoded)
        return;
    for (HGrModel model : card.captionModels)
        HandleClose(model);
    card.captionModels.clear();
    card.captionPlaces.clear();
    card.glyphRects.clear();
    const uint32_t color = (card.flags & UI_CARD_SELECTABLE) ? 0xFFFFFFFF : CAPTION_GREY;
    const bool vertical = card.flags & UI_CARD_VERTICAL;
    const float tw = m_textPixels[0], th = m_textPixels[1];
    // A vertical caption is laid out as an ordinary line along the card's height, so its box has
    // width and height exchanged.
    const FrameRectF box = vertical ? FrameRectF{0, 0, th, tw} : FrameRectF{0, 0, tw, th};

    // Lays out text into models at their own offsets; returns its bounds.
    auto layout = [&](const char16_t* text, uint32_t chars, FrameRectF* bounds) {
        // A call may add several models or none, so it returns the index of the first one it
        // added, which lets the caller find the models of one character again.
        CArray<FrameTextLine> lines;
        FrameTextParams params{FrameTextParams::BOUNDS | FrameTextParams::LINES, bounds, nullptr,
                               &lines, nullptr};
        CArray<HGrModel> models;
        FrameLayoutText(m_frameId, text, chars, &box, FRAME_TEXT_SINGLE_LINE,
                        FRAME_TEXT_STYLE_DEFAULT, 0, color, &params, &models);
        for (const FrameTextLine& line : lines)
            card.glyphRects.push_back({line.x0, line.y0, line.x1, line.y1});
        unsigned first = unsigned(card.captionModels.size());
        for (HGrModel model : models)
            card.captionModels.push_back(model);
        return first;
    };

    if (vertical && LangIsChineseSimplified(UiLanguageGetEffective(0))) {
        // One character under the other, centred on the widest (so each on
        // its own middle), the stack raised by its height less the base
        // line's share.
        std::vector<FrameRectF> bounds;
        std::vector<unsigned> firsts;
        float total = 0;
        for (size_t k = 0; k < card.decoded.size(); ++k) {
            FrameRectF b{};
            firsts.push_back(layout(card.decoded.c_str() + k, 1, &b));
            // Bounds with x1 below x0 mean that nothing was laid out; they count as zero size so
            // as not to shift the characters after them.
            if (b.x1 < b.x0)
                b = {0, 0, 0, 0};
            bounds.push_back(b);
            total += b.y1 - b.y0;
        }
        // One entry more than there are characters: the models of character k run from firsts[k]
        // up to, but not including, firsts[k + 1], for the last character too.
        firsts.push_back(unsigned(card.captionModels.size()));
        card.captionPlaces.resize(card.captionModels.size());
        // With a total of 60 and a card height of 100 the stack runs from 13.125 down to -46.875,
        // a little above the card's lower edge at -50. Longer text therefore grows upward from a
        // fixed base.
        float y = total - CAPTION_BASE * th;
        for (size_t k = 0; k < bounds.size(); ++k) {
            const FrameRectF& b = bounds[k];
            FramePoint place{-b.x0 - (b.x1 - b.x0) / 2, y - b.y1};
            for (unsigned m = firsts[k]; m < firsts[k + 1]; ++m)
                card.captionPlaces[m] = place;
            y -= b.y1 - b.y0;
        }
        card.captionOffset = {0, 0};
        return;
    }
    FrameRectF b{};
    layout(card.decoded.c_str(), 0xFFFFFFFFu, &b);
    card.captionPlaces.assign(card.captionModels.size(), FramePoint{0, 0});
    if (b.x1 < b.x0)
        b = {0, 0, 0, 0};
    // Moves the bounds in the line's own axes, before Place turns a vertical line. A horizontal
    // line is centred in x and its y1 edge goes to -CAPTION_BASE times the height: bounds 10, 0,
    // 90, 20 on a height of 100 give an offset of -50, -66.875. A vertical line has its x0 edge
    // placed instead of its middle.
    if (vertical)
        card.captionOffset = {-CAPTION_BASE * th - b.x0, -b.y1 - CAPTION_BASE * tw};
    else
        card.captionOffset = {-(b.x0 + b.x1) / 2, -b.y1 - CAPTION_BASE * th};
}

void CUiCardSelect::Update(float dt) {
    const unsigned count = Count();
    // 1. The fade-in.
    if (m_fadeState < 2)
        ++m_fadeState;
    else
        m_fadeTime += dt;
    // The first two updates after a restart only move m_fadeState to 2, so their dt does not enter
    // the fade. The starts are then spread over FADE_SPAN: five cards begin at 0, 0.125, 0.25,
    // 0.375 and 0.5.
    for (unsigned k = 0; k < count; ++k) {
        // A lone card comes in at once (as card 0 of a longer row would).
        const float start = count > 1 ? FADE_SPAN * float(k) / float(count - 1) : 0.0f;
        if (m_fadeTime > start) {
            m_fadeIn[k].Update(dt);
            if (!(m_cards[k].flags & UI_CARD_SHOWN)) {
                m_cards[k].flags |= UI_CARD_SHOWN;
                UiPlaySoundFile(UI_CARDSEL_SOUND_APPEAR);
            }
        }
    }

    // 2. The camera and the pointer's ray; the scroll moves.
    GrTransformPush(GR_TRANSFORM_VIEW);
    GrTransformPush(GR_TRANSFORM_PROJECTION);
    SetCamera();
    CVector3 origin, direction;
    PickRay(m_pointer, &origin, &direction);
    m_scroll.Update(dt);

    // 3. Edge scrolling, once the scroll has settled.
    const float visible = float(m_params.visibleCards);
    // Waiting until value and target agree keeps this from working against a scroll that
    // EnsureVisible has started. The speed grows with the square of the distance past EDGE: at x =
    // -1 with 8 visible cards the step is dt, at -0.875 a quarter of it.
    if (m_pointerOver && std::fabs(m_scroll.value[0] - m_scroll.target[0]) < 0.001f) {
        float step = 0;
        if (m_pointer.x < -EDGE) {
            const float g = (-EDGE - m_pointer.x) * 4;
            step = g * g * 8 / visible * dt;
        } else if (m_pointer.x > EDGE) {
            const float g = (m_pointer.x - EDGE) * 4;
            step = -(g * g * 8 / visible * dt);
        }
        // Both move by the same amount, so the spring sees no distance to cover and the scroll
        // still counts as settled in the next update.
        m_scroll.value[0] += step;
        m_scroll.target[0] += step;
    }

    // 4. The scroll limit.
    const float limit = ((float(count) - 1) * 0.5f - (visible * 0.5f - 2)) / (visible - 1);
    // With 10 cards and 6 visible the limit is 0.7, which stops card 0 at 0.3 on the path, one and
    // a half card steps from its start. A negative limit must not reach std::clamp, which needs
    // its lower bound not to exceed the upper one; short rows stay centred.
    if (limit >= 0 && float(count) > visible - 2) {
        m_scroll.value[0] = std::clamp(m_scroll.value[0], -limit, limit);
        m_scroll.target[0] = std::clamp(m_scroll.target[0], -limit, limit);
    } else {
        m_scroll.value[0] = m_scroll.target[0] = 0;
    }

    // 5-7. Looks, placement and raising of the cards on the path.
    for (unsigned k = 0; k < count; ++k) {
        Card& card = m_cards[k];
        const float t = CardPos(k);
        // UiCardSelectPathEval accepts only 0 to 1, so a card off the path is not placed. Its
        // scale, border phase and raised flag also stand still until it comes back.
        if (!OnPath(t)) {
            card.flags &= ~UI_CARD_DRAWN;
            continue;
        }
        if (m_fadeIn[k].value[0] > 0)
            card.flags |= UI_CARD_DRAWN;
        else
            card.flags &= ~UI_CARD_DRAWN;
        // Selected wins over raised. The raised flag is renewed further down, so a change there
        // reaches the scale in the next update.
        card.scale.target[0] = (card.flags & UI_CARD_SELECTED) ? 1.2f
                               : (card.flags & UI_CARD_RAISED) ? 1.1f
                                                               : 1.0f;
        card.scale.Update(dt);
        card.borderPhase += dt * 0.5f;
        // Keeps the phase from 0 up to 1, also after a long step: 0.9 plus 0.2 becomes 0.1. One
        // round takes a dt sum of 2.
        card.borderPhase -= std::floor(card.borderPhase);
        if (card.border) {
            GrTransformPush(GR_TRANSFORM_TEXTURE);
            GrTransformIdentity(GR_TRANSFORM_TEXTURE);
            GrTransformTranslate(GR_TRANSFORM_TEXTURE, {-card.borderPhase, 0, 0});
            GrModelSetTextureTransform(card.border, 0);
            GrTransformPop(GR_TRANSFORM_TEXTURE, 1);
        }
        // Placing comes before the hit test, so the world-space ray meets the face under this
        // update's transform.
        Place(k, t);

        const bool hit = m_pointerOver && Hit(card, origin, direction);
        const bool raised = hit || int32_t(k) == m_selected;
        if (raised != bool(card.flags & UI_CARD_RAISED)) {
            // The flag changes before the notice goes out, so the parent is told once per change.
            // The notice carries the hit and not the raised state: a card raised only by being
            // selected reports 0.
            card.flags ^= UI_CARD_RAISED;
            // Notify may destroy this object, so the id is copied to the stack, where it can still
            // be read for the check.
            const uint32_t frameId = m_frameId;
            Notify(UI_CARDSEL_NOTIFY_RAISED, hit ? 1 : 0, k);
            if (!FrameIsValid(frameId))
                break;  // the parent ended the carousel: this object is gone
            // State 1 is the first update after a restart, when a selected card may be raised
            // without anyone pointing at it; that one is silent.
            if (m_fadeState != 1)
                UiPlaySoundFile(UI_CARDSEL_SOUND_RAISE);
            if (k >= Count())
                break;  // the parent changed the cards
        }
    }
    // The early exits from the loop also arrive here, so the two pushes are undone even if the
    // object is gone. For that reason nothing from here on may use a member.
    GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
    GrTransformPop(GR_TRANSFORM_VIEW, 1);
}

void CUiCardSelect::Place(unsigned index, float t) {
    Card& card = m_cards[index];
    CVector3 p, tangent;
    UiCardSelectPathEval(m_path, t, &p, &tangent);
    CVector3 T = tangent;
    // A path of one point has no direction. The x axis then stands in for it, and the card faces
    // straight along z.
    if (MathMagnitudeSq(T) < 1e-8f)
        T = {1, 0, 0};
    else
        MathNormalize3InPlace(&T);
    CVector3 N, U;
    // The path lies in a plane of constant y, so T is never parallel to the up vector and the
    // cross product has a length. For T = 1, 0, 0 this gives N = 0, 0, 1 and U = 0, 1, 0.
    MathNormalize3InPlace(MathCross(&N, T, CVector3{0, 1, 0}));
    MathCross(&U, N, T);
    const float rows[3][4] = {{T.x, U.x, N.x, p.x}, {T.y, U.y, N.y, p.y}, {T.z, U.z, N.z, p.z}};
    // The fade value is turned into an angle about the card's own x axis: at 0 the card is tipped
    // by a quarter turn, at 1 it stands upright.
    const float swing = (m_fadeIn[index].value[0] - 1) * PI / 2;
    const float scale = card.scale.value[0];

    GrTransformPush(GR_TRANSFORM_WORLD);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrTransformAxes(GR_TRANSFORM_WORLD, rows[0], rows[1], rows[2]);
    GrTransformRotate(GR_TRANSFORM_WORLD, swing, {1, 0, 0});
    GrTransformScaleUniform(GR_TRANSFORM_WORLD, scale);
    if (card.face)
        GrModelSetTransform(card.face, 0);
    if (card.border)
        GrModelSetTransform(card.border, 0);
    if (card.ornament) {
        // The ornament's texture transform maps -1..1 onto 0..1, v down.
        GrTransformPush(GR_TRANSFORM_TEXTURE);
        GrTransformIdentity(GR_TRANSFORM_TEXTURE);
        GrTransformTranslate(GR_TRANSFORM_TEXTURE, {0.5f, 0.5f, 0});
        GrTransformScale(GR_TRANSFORM_TEXTURE, {0.5f, -0.5f, 1});
        GrModelSetTextureTransform(card.ornament, 0);
        GrTransformPop(GR_TRANSFORM_TEXTURE, 1);
        // Inner edges at -0.35 and 0.35 put the ornaments at -0.16964 and 0.16964. Bit 0 of k
        // picks the x and bit 1 the y, so k = 2 is low x with high y.
        const float xs[2] = {card.inner[0] + ORNAMENT_INSET, card.inner[2] - ORNAMENT_INSET};
        const float ys[2] = {card.inner[1] + ORNAMENT_INSET, card.inner[3] - ORNAMENT_INSET};
        for (unsigned k = 0; k < CORNERS; ++k) {
            GrTransformPush(GR_TRANSFORM_WORLD);
            GrTransformTranslate(GR_TRANSFORM_WORLD, {xs[k & 1], ys[k >> 1], 0});
            GrModelSetTransform(card.ornament, k);
            GrTransformPop(GR_TRANSFORM_WORLD, 1);
        }
    }
    const bool vertical = card.flags & UI_CARD_VERTICAL;
    // This has to be the same test as in LayoutText. Stacked characters were placed upright one by
    // one, and the turn for a vertical line would lay the stack on its side.
    const bool stacked = vertical && LangIsChineseSimplified(UiLanguageGetEffective(0));
    // From here on x and y are in text pixels. The face, border and ornament have taken their
    // transforms already, so the scale touches only the caption.
    GrTransformScale(GR_TRANSFORM_WORLD, {m_pixelWorld[0], m_pixelWorld[1], 1});
    for (size_t k = 0; k < card.captionModels.size(); ++k) {
        const FramePoint place = k < card.captionPlaces.size() ? card.captionPlaces[k]
                                                               : FramePoint{0, 0};
        GrTransformPush(GR_TRANSFORM_WORLD);
        // A vertical line is turned a quarter clockwise as the camera sees
        // it, so it reads downward along the card's left edge; its offset is
        // the line's own, taken before the turn.
        if (vertical && !stacked)
            GrTransformRotate(GR_TRANSFORM_WORLD, PI / 2, {0, 0, 1});
        // The z scale is 1, and m_pixelWorld[2] is 1 once a size has arrived, so the caption lies
        // at CAPTION_DEPTH. The lower bound prevents a division by zero.
        GrTransformTranslate(GR_TRANSFORM_WORLD,
                             {card.captionOffset.x + place.x, card.captionOffset.y + place.y,
                              CAPTION_DEPTH / std::max(m_pixelWorld[2], 1e-6f)});
        GrModelSetTransform(card.captionModels[k], 0);
        GrTransformPop(GR_TRANSFORM_WORLD, 1);
    }
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
}

void CUiCardSelect::OnCache(const FrameMsgCache*) {
    // The list only borrows the handles; the cards still own and close them. It is built anew for
    // each draw, so it holds no model that has been replaced since.
    m_renderList.clear();
    for (unsigned k = 0; k < Count(); ++k) {
        const Card& card = m_cards[k];
        if (!(card.flags & UI_CARD_DRAWN))
            continue;
        if (card.face)
            m_renderList.push_back(card.face);
        for (HGrModel model : card.captionModels)
            m_renderList.push_back(model);
        // Each card has a border model, but only the selected card's border is drawn.
        if (int32_t(k) == m_selected && card.border)
            m_renderList.push_back(card.border);
        if (card.ornament)
            m_renderList.push_back(card.ornament);
    }
    SetCamera();
    GrModelCaptureTransformsList(unsigned(m_renderList.size()), m_renderList.data());
    GrDeviceClear(nullptr, 2, 0);
    // The clear above happens even with no card to draw, so an emptied carousel does not keep its
    // last picture.
    if (!m_renderList.empty())
        GrDeviceDrawModels(nullptr, unsigned(m_renderList.size()), m_renderList.data(), 0);
}

void CUiCardSelect::OnMouseDown(const FrameMsgMouse* msg) {
    m_pointer = {msg->x, msg->y};
    // The camera that Update set has been popped by now, so it is set up again for this one ray.
    GrTransformPush(GR_TRANSFORM_VIEW);
    GrTransformPush(GR_TRANSFORM_PROJECTION);
    SetCamera();
    CVector3 origin, direction;
    PickRay(m_pointer, &origin, &direction);
    GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
    GrTransformPop(GR_TRANSFORM_VIEW, 1);
    // The first hit in index order takes the click, and the function returns at once because the
    // notice to the parent may have ended the carousel.
    for (unsigned k = 0; k < Count(); ++k) {
        if (!OnPath(CardPos(k)) || !Hit(m_cards[k], origin, direction))
            continue;
        if (m_cards[k].flags & UI_CARD_SELECTABLE)
            Select(k, msg->doubleClick);
        else
            FrameNotifyParent(m_frameId, UI_CARDSEL_NOTIFY_UNSELECTABLE,
                              reinterpret_cast<void*>(uintptr_t(k)), nullptr);
        return;
    }
}

void CUiCardSelect::Select(unsigned index, uint32_t doubleClick) {
    UiPlaySoundFile(UI_CARDSEL_SOUND_SELECT);
    // Set before the notice, so a parent that asks for the selection while handling it gets the
    // new card.
    m_selected = int32_t(index);
    const uint32_t frameId = m_frameId;
    Notify(UI_CARDSEL_NOTIFY_SELECTED, doubleClick, index);
    // A double click stops after the notice and leaves flags and scroll as they are. The frame is
    // checked before Count(), which reads a member and must not run if the object is gone.
    if (doubleClick || !FrameIsValid(frameId) || index >= Count())
        return;
    for (Card& card : m_cards)
        card.flags &= ~UI_CARD_SELECTED;
    m_cards[index].flags |= UI_CARD_SELECTED;
    EnsureVisible();
}

void CUiCardSelect::EnsureVisible() {
    if (m_selected < 0 || unsigned(m_selected) >= Count())
        return;
    // Finds the lowest card on the path now. From it comes the slot near the right or left end
    // where the selected card should stand.
    int first = -1;
    for (unsigned k = 0; k < Count() && first < 0; ++k)
        if (OnPath(CardPos(k)))
            first = int(k);
    const float ts = CardPos(unsigned(m_selected));
    int target;
    if (ts > 0.9f)
        target = int(m_params.visibleCards) + first - 3;
    else if (ts < 0.1f)
        target = first + 1;
    else
        return;
    // The target's place by the same formula, wherever it lies.
    const float span = float(m_params.visibleCards - 1);
    const float tt = 0.5f - (float(Count()) - 1) * 0.5f / span + float(target) / span +
                     m_scroll.value[0];
    // With 9 cards, 6 visible and no scroll, cards 2 to 6 stand at 0.1 to 0.9. Selecting card 7,
    // at 1.1, gives target 5 at 0.7, so the scroll goes to -0.4. Only the target is set; Update
    // moves the value and applies the limit.
    m_scroll.target[0] = m_scroll.value[0] - (ts - tt);
}

void CUiCardSelect::OnKeyDown(const FrameMsgKey* msg) {
    const unsigned count = Count();
    if (msg->key < 28 || msg->key > 31 || !count)
        return;
    const bool forward = msg->key == 30 || msg->key == 31;
    // Without a valid selection the search starts just outside the row, so the first card tried is
    // 0 going forward and the last one going back.
    int from = m_selected >= 0 && unsigned(m_selected) < count ? int(m_selected)
                                                                : (forward ? -1 : int(count));
    for (unsigned k = 1; k <= count; ++k) {
        int next = forward ? from + int(k) : from - int(k);
        // The remainder of a negative number is negative in C++, hence the added count: with five
        // cards, one step back from 0 gives -1, then 4. The last k leads back to the starting
        // card, which is selected again if it is the only selectable one.
        next = ((next % int(count)) + int(count)) % int(count);
        if (m_cards[unsigned(next)].flags & UI_CARD_SELECTABLE) {
            Select(unsigned(next), 0);
            return;
        }
    }
}

}  // namespace uicardsel

void UiCardSelectBuildPath(const UiCardSelectParams& params, float aspect,
                           std::vector<CVector3>* points, float* viewWidth, float* fov) {
    // The view must be at least 1.2 card heights high. For height 1, aspect 1 keeps the width of
    // 2; aspect 2 would leave a height of only 1, so the width becomes 2.4 and the angle about
    // 1.488. Both cases give the same angle at width 2.
    const float fit = 1.2f * params.cardHeight;
    // Written as a negation so that a NaN is replaced as well.
    if (!(aspect > 0))
        aspect = 1;
    if (2 / aspect > fit) {
        *viewWidth = 2;
        *fov = 1.308997f;
    } else {
        *viewWidth = aspect * fit;
        *fov = 2 * std::atan(*viewWidth * 0.3836635f);
    }
    const unsigned n = params.visibleCards - 1;
    // Half a card is added to half the view, so at either end of the path the card's centre lies
    // half a card width beyond the view's edge.
    const float r = params.cardWidth / 2 + *viewWidth / 2;
    const float d = r * (params.centreDepth - params.edgeDepth);
    points->clear();
    for (unsigned i = 0; i < n; ++i) {
        // A path of one point stands at the centre.
        const float theta = n > 1 ? float(i) / float(n - 1) * PI : PI / 2;
        points->push_back({-r * std::cos(theta), 0, d * std::sin(theta) + params.edgeDepth});
    }
}

void UiCardSelectPathEval(const std::vector<CVector3>& points, float t, CVector3* position,
                          CVector3* tangent) {
    ASSERT_TEXT(t >= 0.0f && t <= 1.0f, "t >= 0.0f && t <= 1.0f");
    const unsigned count = unsigned(points.size());
    ASSERT_TEXT(count, "count");
    // Five points and t = 0.5 give b = 2, the start of segment 2. At t = 1 b is 4, and the limit
    // below takes segment 3 with u = 1, which ends on the last point.
    const float b = t * float(count - 1);
    // The segment that starts at or before b, so that a whole-number b is
    // the start of a real segment and keeps the curve's own tangent there.
    unsigned i0 = unsigned(std::floor(b));
    if (count > 1 && i0 > count - 2)
        i0 = count - 2;
    const unsigned i1 = count > 1 ? i0 + 1 : i0;
    ASSERT_TEXT(i0 < count, "i0 < count");
    ASSERT_TEXT(i1 < count, "i1 < count");
    // A cubic Catmull-Rom curve through the points. At the ends the missing neighbour is replaced
    // by the end point itself; with one point all four are equal, so the tangent is zero and Place
    // has to supply a direction.
    const CVector3& p0 = points[i0 ? i0 - 1 : i0];
    const CVector3& p1 = points[i0];
    const CVector3& p2 = points[i1];
    const CVector3& p3 = points[i1 + 1 < count ? i1 + 1 : i1];
    const float u = b - float(i0);
    CVector3 a, bb, c;
    Mul(&a, Add(Add(Scaled(p1, 3), p3), Scaled(Add(p0, Scaled(p2, 3)), -1)), 0.5f);
    bb = Add(Add(Scaled(p2, 2), p0), Scaled(Add(Scaled(p1, 5), p3), -0.5f));
    Mul(&c, Add(p2, Scaled(p0, -1)), 0.5f);
    *position = Add(Scaled(Add(Scaled(Add(Scaled(a, u), bb), u), c), u), p1);
    *tangent = Add(Scaled(Add(Scaled(a, 3 * u), Scaled(bb, 2)), u), c);
}

float UiCardSelectCardPos(const UiCardSelectParams& params, unsigned cards, unsigned index,
                          float scroll) {
    const float span = float(params.visibleCards - 1);
    // The row is centred at 0.5: three cards with 6 visible stand at 0.3, 0.5 and 0.7. The result
    // may lie outside 0 to 1, so callers test OnPath before using it on the path.
    return 0.5f - (float(cards) - 1) * 0.5f / span + float(index) / span + scroll;
}

void UiCardSelectBuildGlow(uint32_t pixels[UI_CARDSEL_GLOW_SIZE * UI_CARDSEL_GLOW_SIZE]) {
    const unsigned n = UI_CARDSEL_GLOW_SIZE;
    for (unsigned j = 0; j < n; ++j) {
        for (unsigned i = 0; i < n; ++i) {
            const double x = (double(i) / n - 0.5) * 2;
            const double y = (double(j) / n - 0.5) * 2;
            // Falls from 1 at the centre to 0 at distance 1 and is cut off there, which keeps the
            // corners black. The square below steepens it: halfway out the grey is 50, against 200
            // in the middle.
            const double f = std::max(0.0, 1 - std::sqrt(x * x + y * y));
            const uint32_t g = uint32_t(std::floor(200 * f * f));
            pixels[j * n + i] = 0xFF000000u | g << 16 | g << 8 | g;
        }
    }
}

int UiCardSelectProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_GET_BASE) {
        // The carousel draws its own scene and takes the pointer in -1..1.
        auto* get = static_cast<FrameMsgGetBase*>(msg);
        *get->styles |= FRAME_STYLE_SCENE;
        return 0;
    }
    // The range test relies on the control messages having consecutive ids from ADD to
    // SET_CAPTION; one outside that range would go to the general handler instead.
    if (hdr->msgId >= UI_CARDSEL_MSG_ADD && hdr->msgId <= UI_CARDSEL_MSG_SET_CAPTION)
        return static_cast<CUiCardSelect*>(UiCtlInstanceGet(hdr))->OnControl(hdr->msgId, msg, out);
    return UiCtlInstanceProc<CUiCardSelect>(hdr, msg, out);
}

HGrMaterial UiCardSelectPicture(uint32_t fileId, bool greyed) {
    static const unsigned s_op = 0;
    static const uint32_t s_layerFlags = 0x180;
    // Modification is asked for because greying changes the texture's own pixels before the
    // material is made. The caller gets null if the art is missing, and otherwise a material it
    // has to close.
    HGrTexture texture = UiArtTexture(fileId, GR_TEXTURE_ENABLE_MODIFICATION);
    if (!texture)
        return nullptr;
    if (greyed)
        GrTextureAdjust(texture, 0, 1, 0, 0.3f, 0.8f);
    HGrMaterial material = GrMaterialCreate(1, &texture, &s_op, &s_layerFlags, nullptr, nullptr, 0x100, 0);
    HandleClose(texture);
    return material;
}
