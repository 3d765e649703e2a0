/*
 * Draws one item slot as a stack of textured quads and keeps it current through frame messages.
 * Small pure functions at the top turn a cell number, key, count or flag word into what a quad
 * shows. Materials shared by the slots are made at class registration and released at
 * unregistration, while every control owns its icon material. Messages change the control's fields
 * and invalidate the frame; the next background draw then rebuilds the quads from those fields. If
 * the icon's file is not there yet, the draw creates a child that polls for it, notifies the
 * control when it arrives and fades itself out.
 */
#include "qv/ui/game/controls/gmctlitemimage.h"

#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grtransform.h"
#include "qv/composite/composite.h"
#include "qv/const/constitem.h"
#include "qv/item/itemcli.h"
#include "qv/pref/pref.h"
#include "qv/ui/game/gmtipitem.h"
#include "qv/ui/game/uiicon.h"
#include "qv/ui/uiart.h"

// Cells count from the top left, row by row. For a 128 x 128 sheet of 52 x 64 cells there are 128
// / 52 = 2 columns, so n = 3 is column 1, row 1. With the inset that gives u from 52.5 / 128 to
// 103.5 / 128 and v from 64.5 / 128 to 127.5 / 128. The caller must pass an n that lies on the
// sheet, because the row is not checked against the sheet's height.
GmCtlItemImageTexRect GmCtlItemImageSheetCell(unsigned sheetW, unsigned sheetH, unsigned cellW, unsigned cellH,
                                              unsigned n, bool halfTexelInset) {
    // A cell wider than the sheet would make columns 0, and the modulo and division by it below
    // would fail.
    ASSERT_TEXT(cellW && cellH && cellW <= sheetW && cellH <= sheetH, "cell");
    const unsigned columns = sheetW / cellW;
    const unsigned col = n % columns, row = n / columns;
    const float inset = halfTexelInset ? 0.5f : 0.0f;
    const float w = float(sheetW), h = float(sheetH);
    return {(float(col * cellW) + inset) / w, (float(row * cellH) + inset) / h,
            (float(col * cellW + cellW) - inset) / w, (float(row * cellH + cellH) - inset) / h};
}

// Two input ranges share cells 0 to 8: '1' and 96 both give cell 0. A control that was never given
// a key holds 0, which falls through to -1, and Draw then adds no key quad.
int GmCtlItemImageKeyCell(uint32_t c) {
    if (c >= '1' && c <= '9')
        return int(c - '1');
    if (c == '0' || c == '_')
        return 9;
    if (c >= 32 && c <= 43)
        return int(c - 32 + 10);
    if (c >= 96 && c <= 104)
        return int(c - 96);
    return -1;
}

// The thresholds test the whole number, not the single digit, so zeros inside a number are kept:
// 1205 gives 1, 2, 0, 5 and 10 gives 1, 0. Entries of digits past the returned count are left
// unwritten, so callers must read only that many.
unsigned GmCtlItemImageStackDigits(uint32_t count, unsigned digits[GM_CTL_ITEM_DIGITS]) {
    ASSERT_TEXT(digits, "digits");
    // Four slots: a larger quantity would need a fifth digit.
    const uint32_t n = std::min(count, uint32_t(GM_CTL_ITEM_COUNT_SHOWN_MAX));
    unsigned shown = 0;
    if (n >= 1000)
        digits[shown++] = n / 1000;
    if (n >= 100)
        digits[shown++] = n % 1000 / 100;
    if (n > 9)
        digits[shown++] = n % 100 / 10;
    if (n > 1)
        digits[shown++] = n % 10;
    return shown;
}

// The order of the tests is the precedence: flags with both 0x10 and 0x400000 come out green,
// since 0x10 is tested first. Bit 0x10000000 matters only together with 0x10.
uint32_t GmCtlItemImageFrameColor(unsigned frameCell, bool rarityColors, uint32_t itemFlags) {
    constexpr uint32_t WHITE = 0xFFFFFFFF;
    // Only the plain cell is tinted; the pictures for the other frame states keep their own
    // colours.
    if (frameCell != 0 || !rarityColors)
        return WHITE;
    if (itemFlags & 0x10)
        return (itemFlags & 0x10000000) ? 0xFFED1C24 : 0xFF00FF00;
    if (itemFlags & 0x400000)
        return 0xFFAF78FF;
    if (itemFlags & 0x20000)
        return 0xFFFFD232;
    return WHITE;
}

// ------------------------------------------------------------------ control
//
// Every draw makes the slot's quads anew at the frame's scale: the frame
// system places content models by its own translation, so a model cannot
// carry a scale of its own. A quad over a sheet spans one cell's size in
// texture space and is switched to its cell by a texture transform that
// translates by the cell's origin; the icon and the marks show their
// rectangle directly. v runs down the sheet while y runs up the frame.

namespace {

// Must equal MODEL_DIGIT0 plus the digit slots (6 + 4), since it sizes the quad table that the
// model numbers index.
constexpr unsigned ITEM_MODELS = 10;
// Ratio of the icon unit to the client height: a client 90 high gives an icon unit of 100.
constexpr float ITEM_SCALE = 1.1111112f;  // 10/9
constexpr unsigned ITEM_TEXTURE_OP = 7;
// The materials wait for their textures (bit 0x2): a slot shows nothing
// until its sheets have loaded (the texture pump polls a file every ten
// frames), never the placeholder stretched over the slot.
constexpr uint32_t ITEM_MATERIAL_VALUE = 994;
// This word and ITEM_LAYER_PLAIN differ in bit 0x800 alone. ItemMaterial tests the word for
// GR_TEXFLAG_TRANSFORM to decide whether the layer is given a texture transform, so a material
// made with one word does not suit a quad built for the other.
constexpr uint32_t ITEM_LAYER_SHEET = 0x99A;
constexpr uint32_t ITEM_LAYER_PLAIN = 410;
constexpr unsigned ITEM_FRAME_TEXTURE_FLAGS = 48;
constexpr unsigned ITEM_RENDER_GROUP = 6;
constexpr unsigned ITEM_MARK_A_CELL = 11;
constexpr unsigned ITEM_ICON_ALPHA_DIMMED = 192;
constexpr uint32_t ITEM_LOADING_STYLES = 128;
constexpr int32_t ITEM_LOADING_DEPTH = 1;
constexpr uint32_t ITEM_TIP_FLAGS = 4096;
constexpr uint32_t ITEM_TIP_NAME_FLAGS = 255;

// These values index kItemQuads, so the two must be kept in the same order. Draw reaches the digit
// rows by adding the digit's position to MODEL_DIGIT0.
enum : unsigned {
    MODEL_FRAME,
    MODEL_KEY,
    MODEL_ICON,
    MODEL_OVERLAY,
    MODEL_MARK_A,
    MODEL_MARK_B,
    MODEL_DIGIT0,  // to MODEL_DIGIT0 + 3
};

// Where each quad stands, in icon units (the icon square is 1 x 1, y down
// from its top edge).
struct ItemQuad {
    float x0, y0, x1, y1;
};
// Widths follow the art at 64 texels to the unit: a digit is 20 / 64 = 0.3125 wide. Digits step by
// only 12 / 64, so neighbouring digit quads overlap by 8 / 64. A negative y0, as on the key quad,
// reaches above the top of the client area.
constexpr ItemQuad kItemQuads[ITEM_MODELS] = {
    {0, 0, 0.734375f, 1.0f},
    {0.34375f, -0.03125f, 0.84375f, 0.46875f},
    {0, 0, 0.8125f, 1.0f},
    {0, 0, 0.734375f, 1.0f},
    {0.4375f, 0.0625f, 0.75f, 0.375f},
    {0.3125f, 0, 0.8125f, 0.5f},
    {0 * 12 / 64.0f, 0.625f, 0 * 12 / 64.0f + 0.3125f, 0.9375f},
    {1 * 12 / 64.0f, 0.625f, 1 * 12 / 64.0f + 0.3125f, 0.9375f},
    {2 * 12 / 64.0f, 0.625f, 2 * 12 / 64.0f + 0.3125f, 0.9375f},
    {3 * 12 / 64.0f, 0.625f, 3 * 12 / 64.0f + 0.3125f, 0.9375f},
};

// The class's materials, made with the first control and released with
// the class.
enum : unsigned {
    MAT_FRAME,
    MAT_OVERLAY,
    MAT_KEYS,
    MAT_DIGITS,  // also mark A
    MAT_MARK_A,
    MAT_MARK_B,
    MAT_REPLACEMENT,
    ITEM_MATERIALS,
};
// An entry may stay null when its art cannot be read. ItemQuadModel then returns null and
// ItemAddModel skips it, so only that picture is missing from the slots.
HGrMaterial sm_materials[ITEM_MATERIALS];
bool sm_classMade;

// The caller keeps its own texture reference and closes it afterwards. A null texture gives a null
// material, which lets callers pass on a failed load without testing it first.
HGrMaterial ItemMaterial(HGrTexture texture, uint32_t layerFlags) {
    if (!texture)
        return nullptr;
    // Sheets read texture transform 0.
    static const int s_transform = 0;
    return GrMaterialCreate(1, &texture, &ITEM_TEXTURE_OP, &layerFlags, nullptr,
                            (layerFlags & GR_TEXFLAG_TRANSFORM) ? &s_transform : nullptr, ITEM_MATERIAL_VALUE, 0);
}

HGrMaterial ItemArtMaterial(uint32_t art, unsigned textureFlags, uint32_t layerFlags) {
    HGrTexture texture = UiArtTexture(art, textureFlags);
    HGrMaterial material = ItemMaterial(texture, layerFlags);
    HandleCloseSafe(texture);
    if (!material)
        LogMsg(2, "Item image: the art %u cannot be read", art);
    return material;
}

// Runs on class registration, before a control can draw, and must be paired with ItemClassRelease
// before it runs again.
void ItemClassMake() {
    ASSERT_TEXT(!sm_classMade, "!sm_classMade");
    sm_classMade = true;
    sm_materials[MAT_FRAME] = ItemArtMaterial(GM_CTL_ITEM_ART_FRAME, ITEM_FRAME_TEXTURE_FLAGS, ITEM_LAYER_SHEET);
    sm_materials[MAT_OVERLAY] = ItemArtMaterial(GM_CTL_ITEM_ART_OVERLAY, 0, ITEM_LAYER_SHEET);
    sm_materials[MAT_KEYS] = ItemArtMaterial(GM_CTL_ITEM_ART_KEYS, 0, ITEM_LAYER_SHEET);
    sm_materials[MAT_DIGITS] = ItemArtMaterial(GM_CTL_ITEM_ART_DIGITS, 0, ITEM_LAYER_SHEET);
    // The digit sheet gets a second material because mark A is one fixed cell whose rectangle goes
    // straight into the vertices, while the digits pick their cell through the texture transform.
    sm_materials[MAT_MARK_A] = ItemArtMaterial(GM_CTL_ITEM_ART_DIGITS, 0, ITEM_LAYER_PLAIN);
    sm_materials[MAT_MARK_B] = ItemArtMaterial(GM_CTL_ITEM_ART_MARK_B, 0, ITEM_LAYER_PLAIN);
    sm_materials[MAT_REPLACEMENT] = ItemArtMaterial(GM_CTL_ITEM_ART_REPLACEMENT, 0, ITEM_LAYER_PLAIN);
}

void ItemClassRelease() {
    if (!sm_classMade)
        return;
    for (HGrMaterial& material : sm_materials) {
        HandleCloseSafe(material);
        // Clearing the entry keeps a closed handle from being used or closed again and leaves the
        // table empty for another registration.
        material = nullptr;
    }
    sm_classMade = false;
}

// A quad of model m at scale s in a client of height h, showing cell: on a
// sheet through the texture transform, else directly.
HGrModel ItemQuadModel(unsigned m, float s, float h, const GmCtlItemImageTexRect& cell, HGrMaterial material,
                       bool sheet = true) {
    if (!material)
        return nullptr;
    const ItemQuad& q = kItemQuads[m];
    // On a sheet the vertices hold only the cell's size starting at 0, and the transform below
    // adds the cell's origin. If the origin were put in here as well, it would be counted twice.
    const UiArtTexPoint origin = {sheet ? 0 : cell.u0, sheet ? 0 : cell.v0};
    const UiArtTexPoint span = {cell.u1 - cell.u0, cell.v1 - cell.v0};
    float vertices[4 * 5];
    UiArtBuildQuadVertices((q.x1 - q.x0) * s, (q.y1 - q.y0) * s, 1, &span, &origin, vertices);
    // Each vertex is five floats with x and y first. This moves the quad to its place and turns
    // the table's downward y into the frame's upward y. With h = 90 and s = 100, the key quad's y1
    // of 0.46875 puts its bottom edge at 90 - 46.875 = 43.125, and its y0 of -0.03125 puts its top
    // at 93.125, just above the client.
    for (unsigned i = 0; i < 4; ++i) {
        vertices[i * 5] += q.x0 * s;
        vertices[i * 5 + 1] += h - q.y1 * s;
    }
    HGrGeoset geoset =
        GrGeosetCreate(4, UiArtQuadVertexFormat(1), vertices, 6, UI_ART_QUAD_INDICES, 0);
    if (!geoset)
        return nullptr;
    HGrModel model = GrModelCreate(1, &geoset, &material, nullptr, nullptr);
    // The local reference is dropped before the model is tested, so the geoset is released on the
    // failure path too.
    HandleClose(geoset);
    if (!model)
        return nullptr;
    GrModelSetRenderGroup(model, ITEM_RENDER_GROUP);
    if (sheet) {
        // The cell's offset is built on the texture matrix stack and handed to the model as
        // transform 0, the index the sheet materials read. Push and pop must stay balanced, so no
        // early return belongs between them.
        GrTransformPush(GR_TRANSFORM_TEXTURE);
        GrTransformIdentity(GR_TRANSFORM_TEXTURE);
        GrTransformTranslate(GR_TRANSFORM_TEXTURE, {cell.u0, cell.v0, 0});
        GrModelSetTextureTransform(model, 0);
        GrTransformPop(GR_TRANSFORM_TEXTURE, 1);
    }
    return model;
}

// Adds the model to a content layer; the layer keeps its own reference.
void ItemAddModel(uint32_t frameId, HGrModel model, unsigned layer) {
    if (!model)
        return;
    FrameContentSetModels(frameId, 1, &model, layer);
    HandleClose(model);
}

// With 128 / 52 = 2 columns and 128 / 64 = 2 rows, n runs from 0 to 3.
GmCtlItemImageTexRect SlotCell(unsigned n, bool inset) {
    return GmCtlItemImageSheetCell(128, 128, 52, 64, n, inset);
}

// The icon record of an item of a kind: its file id and flags; false for
// an item its table does not know.
bool ItemIconRecord(uint32_t itemId, uint32_t kind, uint32_t* fileId, uint32_t* flags) {
    switch (kind) {
    case GM_CTL_ITEM_TYPE_ITEM: {
        if (!ItemCliValidate(itemId))
            return false;
        const ItemData& data = ItemCliGetData(itemId);
        *fileId = data.fileId;
        *flags = data.flags;
        return true;
    }
    case GM_CTL_ITEM_TYPE_PVP:
        if (itemId >= ITEM_PVP_ITEM_COUNT)
            return false;
        *fileId = ConstItemPvpGet(itemId)->key;
        *flags = ConstItemPvpGet(itemId)->flags;
        return true;
    case GM_CTL_ITEM_TYPE_UNLOCK:
        if (itemId >= ITEM_PVP_UNLOCK_COUNT)
            return false;
        *fileId = ConstItemPvpGetUnlock(itemId)->key;
        *flags = ConstItemPvpGetUnlock(itemId)->flags;
        return true;
    default:
        return false;
    }
}

// The rarity flags of the shown item (none for unlocks and unknown items).
uint32_t ItemRarityFlags(uint32_t itemId, uint32_t kind) {
    if (kind == GM_CTL_ITEM_TYPE_ITEM && ItemCliValidate(itemId))
        return ItemCliGetData(itemId).flags;
    if (kind == GM_CTL_ITEM_TYPE_PVP && itemId < ITEM_PVP_ITEM_COUNT)
        return ConstItemPvpGet(itemId)->flags;
    return 0;
}

// State of one slot. The setters only store values and invalidate the frame; Draw does the
// building. m_iconMaterial is owned here and replaced on every draw, while the shared materials
// are only borrowed.
class CGmItemImage : public CCtlInstance {
public:
    void OnCreate(const CtlMsgHdr*, void* createParam) {
        if (const auto* create = static_cast<const GmCtlItemImageCreate*>(createParam)) {
            // Styles go in before SetItem because SetTooltip, which it calls, reads them to decide
            // whether to set a tip.
            m_styles = create->styles;
            SetItem(create->second, create->itemId, create->kind);
        }
    }

    void OnDestroy(const CtlMsgHdr*) { ReleaseIcon(); }

    // Safe to repeat, since the field is cleared: Draw calls it before making a new icon and
    // OnDestroy calls it at the end.
    void ReleaseIcon() {
        HandleCloseSafe(m_iconMaterial);
        m_iconMaterial = nullptr;
    }

    // Items come from windows that read them from servers and tables: an
    // unknown kind or table index shows an empty slot.
    void SetItem(uint32_t second, uint32_t itemId, uint32_t kind) {
        if (kind >= GM_CTL_ITEM_TYPES) {
            LogMsg(2, "Item image: item kind %u unknown; the slot shows no item", kind);
            itemId = 0, kind = GM_CTL_ITEM_TYPE_ITEM;
        }
        uint32_t fileId = 0, flags = 0;
        // PvP items and unlocks are checked against their tables at once, and a PvP item without a
        // file also counts as empty. An inventory id is kept even if the item client does not know
        // it yet: the slot then shows the loading picture until the item and its file can be
        // found.
        if (itemId && kind != GM_CTL_ITEM_TYPE_ITEM && (!ItemIconRecord(itemId, kind, &fileId, &flags) ||
                                                        (kind == GM_CTL_ITEM_TYPE_PVP && !fileId)))
            itemId = 0;
        m_second = second;
        m_itemId = itemId;
        m_type = kind;
        FrameInvalidate(m_frameId);
        // The loading child copied the old item's id and kind when it was created, so it would go
        // on polling for the wrong file. The next draw creates a new one if the new item needs it.
        if (const uint32_t loading = FrameGetChild(m_frameId, 0))
            FrameDestroy(loading);
        SetTooltip();
    }

    // The tool tip of the shown item (none while a no-tip style is set).
    void SetTooltip() {
        if (m_styles & GM_CTL_ITEM_STYLE_NO_TIP)
            return;
        const uint32_t id = m_frameId;
        if (!m_itemId) {
            FrameClearTooltip(id);
            return;
        }
        // The tip's record varies in length. Most tips take two words, the id and the name flags.
        // With a count override the inventory tip takes three, as the count moves into the second
        // word and the name flags into the third, so the size passed is 8 or 12 bytes.
        uint32_t record[3] = {m_itemId, ITEM_TIP_NAME_FLAGS, 0};
        uint32_t words = 2;
        FrameProc proc = GmTipItemProc;
        if (m_type == GM_CTL_ITEM_TYPE_PVP)
            proc = GmTipItemPvpProc;
        else if (m_type == GM_CTL_ITEM_TYPE_UNLOCK)
            proc = GmTipItemUnlockProc;
        else if (m_stackCountOverride != GM_CTL_ITEM_STACK_COUNT_ITEM) {
            proc = GmTipItemStackProc;
            record[1] = m_stackCountOverride;
            record[2] = ITEM_TIP_NAME_FLAGS;
            words = 3;
        }
        FrameSetTooltip(id, ITEM_TIP_FLAGS, proc, record, words * uint32_t(sizeof(uint32_t)));
        const bool raised = (m_styles & GM_CTL_ITEM_STYLE_TIP_RAISED) != 0;
        FrameSetTooltipPlacement(id, raised ? 10 : 12, raised ? 5 : 3, {0, 0});
    }

    // An override wins even in an empty slot or for a PvP kind. Without one, only inventory items
    // have a quantity, and other kinds count 0, which draws no digits.
    uint32_t Count() const {
        if (m_stackCountOverride != GM_CTL_ITEM_STACK_COUNT_ITEM)
            return m_stackCountOverride;
        if (!m_itemId || m_type != GM_CTL_ITEM_TYPE_ITEM)
            return 0;
        return ItemCliGetItemQuantity(m_itemId);
    }

    // Returns a reference the caller owns, or null if there is no texture.
    HGrMaterial MakeIconMaterial() const {
        if (m_styles & GM_CTL_ITEM_STYLE_REPLACEMENT) {
            HGrMaterial replacement = sm_materials[MAT_REPLACEMENT];
            // A duplicate is handed out because ReleaseIcon closes whatever m_iconMaterial holds;
            // closing the shared handle itself would take the picture away from the other slots.
            return replacement ? HandleDuplicate(replacement) : nullptr;
        }
        HGrTexture texture = nullptr;
        switch (m_type) {
        case GM_CTL_ITEM_TYPE_ITEM:
            texture = ItemCliValidate(m_itemId) ? UiIconGetItemTexture(m_itemId) : nullptr;
            break;
        case GM_CTL_ITEM_TYPE_PVP:
            texture = UiIconGetPvpItemTexture(m_itemId, m_second);
            break;
        // Unlocks land here, as SetItem lets no kind through beyond the three known ones.
        default:
            texture = UiIconGetUnlockTexture(m_itemId);
            break;
        }
        HGrMaterial material = ItemMaterial(texture, ITEM_LAYER_PLAIN);
        HandleCloseSafe(texture);
        return material;
    }

    // Fills every layer of the slot in one pass. An empty slot gets its frame and overlay and
    // stops there, so the icon, marks, key, count and loading child all depend on an item being
    // set.
    void Draw(const FrameMsgRebuild* rebuild) {
        const uint32_t id = m_frameId;
        const float h = rebuild->height, s = h * ITEM_SCALE;
        // 1. The icon is made anew with every draw.
        ReleaseIcon();
        if (m_itemId)
            m_iconMaterial = MakeIconMaterial();
        // 3. The slot frame.
        if (!(m_styles & GM_CTL_ITEM_STYLE_NO_FRAME)) {
            // FRAME2 is tested before STATE3, so with both set the frame shows cell 2 while the
            // overlay below still shows cell 3.
            const unsigned cell =
                (m_styles & GM_CTL_ITEM_STYLE_FRAME2) ? 2 : (m_styles & GM_CTL_ITEM_STYLE_STATE3) ? 3 : 0;
            HGrModel frame = ItemQuadModel(MODEL_FRAME, s, h, SlotCell(cell, true), sm_materials[MAT_FRAME]);
            if (frame) {
                // The item is tested first, so the preference is read only when there is something
                // to colour.
                const bool rarity = m_itemId && PrefGetFlag(GM_CTL_ITEM_PREF_RARITY_COLORS) != 0;
                GrModelSetColor(frame, GmCtlItemImageFrameColor(cell, rarity, ItemRarityFlags(m_itemId, m_type)));
            }
            ItemAddModel(id, frame, GM_CTL_ITEM_LAYER_FRAME);
        }
        // 4. The state overlay.
        const unsigned overlay = (m_styles & GM_CTL_ITEM_STYLE_STATE3)     ? 3
                                 : (m_styles & GM_CTL_ITEM_STYLE_DIMMED)   ? 2
                                 : (m_styles & GM_CTL_ITEM_STYLE_OVERLAY1) ? 1
                                                                           : 0;
        // Drawn even when no state style is set: cell 0 is then the overlay's picture.
        ItemAddModel(id, ItemQuadModel(MODEL_OVERLAY, s, h, SlotCell(overlay, true), sm_materials[MAT_OVERLAY]),
                     GM_CTL_ITEM_LAYER_OVERLAY);
        // 5.
        if (!m_itemId)
            return;
        // 6. The icon and a mark.
        if (HGrModel icon = ItemQuadModel(MODEL_ICON, s, h, {0, 0, 0.8125f, 1.0f}, m_iconMaterial, false)) {
            GrModelSetAlpha(icon, (m_styles & GM_CTL_ITEM_STYLE_DIMMED) ? ITEM_ICON_ALPHA_DIMMED : 255);
            ItemAddModel(id, icon, GM_CTL_ITEM_LAYER_ICON);
        }
        if (m_styles & GM_CTL_ITEM_STYLE_MARK_B)
            ItemAddModel(id, ItemQuadModel(MODEL_MARK_B, s, h, {0, 0, 1, 1}, sm_materials[MAT_MARK_B], false),
                         GM_CTL_ITEM_LAYER_MARKS);
        else if (m_styles & GM_CTL_ITEM_STYLE_MARK_A)
            ItemAddModel(id,
                         ItemQuadModel(MODEL_MARK_A, s, h, GmCtlItemImageSheetCell(128, 64, 20, 20, ITEM_MARK_A_CELL, false),
                                       sm_materials[MAT_MARK_A], false),
                         GM_CTL_ITEM_LAYER_MARKS);
        // 7. The key character.
        const int key = GmCtlItemImageKeyCell(m_key);
        if (key >= 0)
            ItemAddModel(id,
                         ItemQuadModel(MODEL_KEY, s, h, GmCtlItemImageSheetCell(128, 128, 24, 24, unsigned(key), false),
                                       sm_materials[MAT_KEYS]),
                         GM_CTL_ITEM_LAYER_MARKS);
        // 8. The stack count.
        if (m_styles & GM_CTL_ITEM_STYLE_COUNT) {
            unsigned digits[GM_CTL_ITEM_DIGITS];
            const unsigned n = GmCtlItemImageStackDigits(Count(), digits);
            // Digits fill the slots from the left: a count of 25 uses slots 0 and 1, and the
            // remaining slots get no model. A count of 0 or 1 leaves the loop without a pass.
            for (unsigned k = 0; k < n; ++k)
                ItemAddModel(id,
                             ItemQuadModel(MODEL_DIGIT0 + k, s, h, GmCtlItemImageSheetCell(128, 64, 20, 20, digits[k], false),
                                           sm_materials[MAT_DIGITS]),
                             GM_CTL_ITEM_LAYER_DIGITS);
        }
        // 9. The loading picture while the icon's file is missing.
        if (!GmCtlItemImageIconExists(m_itemId, m_type) && !FrameGetChild(id, 0)) {
            // The record lives on this stack frame, so the child's OnCreate copies the id and kind
            // out of it and takes its own reference to the material.
            const uintptr_t record[3] = {m_itemId, m_type, reinterpret_cast<uintptr_t>(m_iconMaterial)};
            const uint32_t loading =
                FrameCreate(id, ITEM_LOADING_STYLES, 0, GmCtlItemImageLoadingProc, const_cast<uintptr_t*>(record));
            FrameSetDepth(loading, ITEM_LOADING_DEPTH);
            FrameSetMouseFlags(loading, 0, 0xFFFFFFFF);
            FrameSetPosition(loading, {0, 0}, {rebuild->width, rebuild->height});
        }
    }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void*) {
        switch (hdr->msgId) {
        case FRAME_MSG_RECT_CHANGED: {
            const auto* rect = static_cast<const FrameMsgRectChanged*>(msg);
            // Draw places the loading child only when it creates it, so a later change of size has
            // to be passed on here to keep the slot covered.
            if (const uint32_t loading = FrameGetChild(m_frameId, 0))
                FrameSetPosition(loading, {0, 0}, {rect->clientWidth, rect->clientHeight});
            break;
        }
        case FRAME_MSG_CHILD_NOTIFY: {
            const auto* notify = static_cast<const FrameMsgNotify*>(msg);
            // The redraw makes the icon material again, now that the file exists. The child is
            // still fading at this point and shows the new icon through as it goes.
            if (notify->notifyId == GM_CTL_ITEM_NOTIFY_ICON_ARRIVED && notify->childCode == 0)
                FrameInvalidate(m_frameId);
            break;
        }
        default:
            break;
        }
    }

    uint32_t m_styles = 0;
    uint32_t m_key = 0;
    HGrMaterial m_iconMaterial = nullptr;
    uint32_t m_itemId = 0;
    GmCtlItemImageSize m_size = {1, 1};
    uint32_t m_second = 0;
    // The sentinel means that the item's own quantity is used. SetItem does not reset this field,
    // so an override stays in force when the slot is given another item.
    uint32_t m_stackCountOverride = GM_CTL_ITEM_STACK_COUNT_ITEM;
    // Starts out of range, meaning no kind yet. Code that uses the kind runs only once an item id
    // is set, and SetItem sets both together.
    uint32_t m_type = GM_CTL_ITEM_TYPES;
};

// ------------------------------------------------------------------ loading

HFrameImageList sm_imageList;
constexpr float LOADING_POLL_SECONDS = 0.1f;
constexpr float LOADING_FADE_SECONDS = 0.75f;
constexpr uint32_t LOADING_TIMER = 0;

// Covers a slot until the icon's file exists. It waits by timer, then reports to its parent once
// and destroys itself at the end of its fade.
class CGmItemLoading : public CCtlInstance {
public:
    void OnCreate(const CtlMsgHdr* hdr, void* createParam) {
        const auto* record = static_cast<const uintptr_t*>(createParam);
        ASSERT_TEXT(record, "msg.createParam");
        m_itemId = uint32_t(record[0]);
        m_type = uint32_t(record[1]);
        // Zero is refused here because GmCtlItemImageIconExists, which the timer calls with this
        // id, asserts the same.
        ASSERT_TEXT(m_itemId, "m_itemId");
        ASSERT_TEXT(m_type < GM_CTL_ITEM_TYPES, "m_type < GM_CTL_ITEM_TYPES");
        if (auto material = reinterpret_cast<HGrMaterial>(record[2]))
            m_material = HandleDuplicate(material);
        FrameSetTimer(hdr->frameId, LOADING_TIMER, LOADING_POLL_SECONDS);
    }
    void OnDestroy(const CtlMsgHdr*) { HandleCloseSafe(m_material); }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void*) {
        switch (hdr->msgId) {
        case FRAME_MSG_DRAW_BACKGROUND: {
            const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
            if (sm_imageList && (rebuild->layers & 1))
                FrameContentAddImage(m_frameId, &rebuild->clientRect, sm_imageList, 0, 0, nullptr);
            break;
        }
        case FRAME_MSG_TIMER:
            // Once the icon has been found, later timer messages are ignored, so the fade and the
            // notification happen only once.
            if (static_cast<const FrameMsgTimer*>(msg)->code != LOADING_TIMER || m_done)
                break;
            if (GmCtlItemImageIconExists(m_itemId, m_type)) {
                m_done = true;
                // The fade runs from 1 to 0 in 0.75 seconds and destroys the frame at its end, so
                // the parent has no clean-up to do.
                FrameFadeOpacity(m_frameId, 1, 0, LOADING_FADE_SECONDS, FRAME_FADE_DESTROY);
                FrameNotifyParent(m_frameId, GM_CTL_ITEM_NOTIFY_ICON_ARRIVED, nullptr, nullptr);
            } else {
                // The timer is set again after each miss, which makes a check about every 0.1
                // seconds for as long as the file is absent.
                FrameSetTimer(m_frameId, LOADING_TIMER, LOADING_POLL_SECONDS);
            }
            break;
        default:
            break;
        }
    }

    uint32_t m_itemId = 0;
    HGrMaterial m_material = nullptr;
    uint32_t m_type = 0;
    bool m_done = false;
};

}  // namespace

// Shared by Draw, which asks whether a loading picture is needed, and by the loading child, which
// asks whether it may leave. Both must get the same answer, or the picture would be created again
// or never go away.
bool GmCtlItemImageIconExists(uint32_t itemId, uint32_t kind) {
    ASSERT_TEXT(itemId && kind < GM_CTL_ITEM_TYPES, "itemId && type < GM_CTL_ITEM_TYPES");
    uint32_t fileId = 0, flags = 0;
    if (!ItemIconRecord(itemId, kind, &fileId, &flags))
        return false;
    // A composite item's record does not name the file to wait for directly; the id is exchanged
    // for the composite's geometry file before the test.
    if (flags & ITEM_FLAG_COMPOSITE)
        fileId = CompositeGetGeometry(fileId);
    // Without a file there is nothing to wait for: the icon shows the
    // default picture.
    if (!fileId || !FileHasDefaultArchive())
        return !fileId;
    return FileExists(nullptr, fileId, 0);
}

// Class messages are handled first because they concern the shared materials and not a single
// control. After that, messages go to the instance; those not listed here reach the class through
// CtlInstanceProc.
int GmCtlItemImageProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_CLASS_REGISTER:
        ItemClassMake();
        return FrameDefProc(hdr, msg, out);
    case FRAME_MSG_CLASS_UNREGISTER:
        ItemClassRelease();
        return FrameDefProc(hdr, msg, out);
    default:
        break;
    }
    // Until the instance pointer is set there is no object for the cases below to use, so creation
    // and other early messages go to the instance handler.
    if (!hdr->param || !*hdr->param)
        return CtlInstanceProc<CGmItemImage>(hdr, msg, out);
    auto* item = static_cast<CGmItemImage*>(CtlInstanceGet(hdr));
    switch (hdr->msgId) {
    case GM_CTL_ITEM_MSG_GET_ITEM:
        ASSERT_TEXT(out, "out");
        *static_cast<uint32_t*>(out) = item->m_itemId;
        return 0;
    case GM_CTL_ITEM_MSG_GET_COUNT:
        ASSERT_TEXT(out, "out");
        *static_cast<uint32_t*>(out) = item->Count();
        return 0;
    case GM_CTL_ITEM_MSG_SET_COUNT: {
        // The value travels in the pointer itself and is cut to 32 bits, so a pointer-sized -1
        // becomes 0xFFFFFFFF, the sentinel for the item's own quantity.
        const auto count = uint32_t(reinterpret_cast<uintptr_t>(msg));
        ASSERT_TEXT(count <= ITEM_STACK_SIZE_MAX || count == GM_CTL_ITEM_STACK_COUNT_ITEM,
                    "m_stackCountOverride <= ITEM_STACK_SIZE_MAX || m_stackCountOverride == (unsigned)-1");
        item->m_stackCountOverride = count;
        FrameInvalidate(hdr->frameId);
        // The stack tip carries the count in its record, so a new count needs a new tip as well as
        // a redraw.
        item->SetTooltip();
        return 0;
    }
    case GM_CTL_ITEM_MSG_SET_STYLES:
        item->m_styles = uint32_t(reinterpret_cast<uintptr_t>(msg));
        FrameInvalidate(hdr->frameId);
        return 0;
    case GM_CTL_ITEM_MSG_SET_KEY:
        item->m_key = uint32_t(reinterpret_cast<uintptr_t>(msg));
        FrameInvalidate(hdr->frameId);
        return 0;
    case GM_CTL_ITEM_MSG_SET_ITEM: {
        const auto* data = static_cast<const GmCtlItemImageItem*>(msg);
        ASSERT_TEXT(data, "data");
        item->SetItem(data->second, data->itemId, data->kind);
        return 0;
    }
    case GM_CTL_ITEM_MSG_SET_SIZE: {
        const auto* data = static_cast<const GmCtlItemImageSize*>(msg);
        ASSERT_TEXT(data, "data");
        item->m_size = *data;
        // The stored size is what the measure message reports, so the frame has to be measured
        // again and not just redrawn.
        FrameInvalidateSize(hdr->frameId);
        return 0;
    }
    case FRAME_MSG_DRAW_BACKGROUND: {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        // The marks layer's bit stands for the whole slot: Draw fills all its layers together, so
        // it runs once when that bit is set and not at all otherwise.
        if (rebuild->layers & (1u << GM_CTL_ITEM_LAYER_MARKS))
            item->Draw(rebuild);
        return 0;
    }
    case FRAME_MSG_MEASURE: {
        // The default handler runs first so that the control's own size, written afterwards, is
        // the one that remains.
        const int result = FrameDefProc(hdr, msg, out);
        if (FrameSize* size = static_cast<FrameMsgMeasure*>(msg)->size)
            *size = {item->m_size.width, item->m_size.height};
        return result;
    }
    default:
        return CtlInstanceProc<CGmItemImage>(hdr, msg, out);
    }
}

// Creates the shared picture list when the class is registered, so it is there before a loading
// child draws; the other messages go to CGmItemLoading.
int GmCtlItemImageLoadingProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_CLASS_REGISTER: {
        ASSERT_TEXT(!sm_imageList, "!sm_imageList");
        char16_t path[4];
        FileMakeArchivePath(GM_CTL_ITEM_ART_LOADING, 0, path);
        sm_imageList = FrameImageListCreate(19, 7, ITEM_LAYER_PLAIN, {56, 56}, {64, 64}, path, 1);
        return FrameDefProc(hdr, msg, out);
    }
    case FRAME_MSG_CLASS_UNREGISTER:
        ASSERT_TEXT(sm_imageList, "sm_imageList");
        HandleCloseSafe(sm_imageList);
        // Cleared so that the assertion at the next registration holds.
        sm_imageList = nullptr;
        return FrameDefProc(hdr, msg, out);
    default:
        return CtlInstanceProc<CGmItemLoading>(hdr, msg, out);
    }
}
