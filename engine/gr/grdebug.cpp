// Debug drawing sets (see grdebug.h).
#include "engine/gr/grdebug.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grtex.h"

namespace {

// The translucent value is the opaque one plus 0x80, the same bit that GetDrawInfo tests on the
// way in. A translucent material therefore still reads as translucent after its flags are
// replaced.
constexpr uint32_t DEBUG_FLAGS_OPAQUE = 0x100;
constexpr uint32_t DEBUG_FLAGS_TRANSLUCENT = 0x180;  // record 1 of each pair
constexpr uint32_t DEBUG_PICK_TRANSLUCENT = 0x80;    // incoming material flags
// A mask of three bits; one of them is enough to pick the effect pair.
constexpr uint32_t DEBUG_PICK_EFFECT = 0xE0000;      // incoming material flags
constexpr uint32_t DEBUG_PICK_BLENDED = 0x4000000;   // incoming data flags
constexpr uint32_t DEBUG_CLEAR_COLOR = 0x00000080;

// A 4 x 4 DXT1 texture of one colour, its bits handed over.
CIGrTexture* SolidTexture(uint32_t color) {
    // A 4 x 4 DXT1 image is one block of 8 bytes, so the two words stored below fill it
    // completely. The texture takes over the bits, which is why they are not freed here.
    uint8_t** bits = ImgAlloc(GR_FORMAT_DXT1, {4, 4}, 1, nullptr);
    uint32_t half[2];
    ImgDxtEncodeSolidColor(half, color, true);
    ByteStoreLe32(bits[0], half[0]);
    ByteStoreLe32(bits[0] + 4, half[1]);
    return IGrTextureCreate(bits, GR_FORMAT_DXT1, {4, 4}, 1, GR_TEXTURE_TRANSFER_OWNERSHIP);
}

void SetRecord(GrDebugMaterials::Record* record, unsigned layers, CIGrTexture* const* textures,
               const unsigned* ops, const uint32_t* texFlags, uint32_t materialFlags) {
    // One entry for each possible layer; no set here uses more than two.
    static const int s_noArray[2] = {-1, -1};
    CGrMaterial* material = GrMaterialCreateRef(layers, textures, ops, texFlags, s_noArray,
                                                nullptr, materialFlags, 0);
    ASSERT(material);
    GrMaterialDrawInfo info = GrMaterialGetDrawInfo(material);
    // The reference from GrMaterialCreateRef stays with the record until ~GrDebugMaterials
    // releases it. The draw info is copied beside it, so GetDrawInfo only reads fields.
    record->m_material = material;
    record->m_textureSetId = info.textureSetId;
    record->m_dataId = info.dataId;
    record->m_dataFlags = info.dataFlags;
    record->m_materialFlags = info.materialFlags;
}

uint32_t PairFlags(unsigned record) {
    return record & 1 ? DEBUG_FLAGS_TRANSLUCENT : DEBUG_FLAGS_OPAQUE;
}

// Fills the records of one mode and then sets m_recordCount, which tells the destructor how many
// materials to release and GetDrawInfo which layout to use. The textures' creation references are
// dropped once the materials are made.
void Build(GrDebugMaterials* set, unsigned mode) {
    switch (mode) {
    case 2:
    case 3: {
        CIGrTexture* grey = SolidTexture(0xFF202020);
        CIGrTexture* textures[2] = {grey, grey};
        const unsigned ops[2] = {3, 3};
        const uint32_t flags[2] = {0, GR_TEXFLAG_NEW_PASS};
        // Mode 2 passes one layer and no texture flags, so the second array entries go unread.
        // Mode 3 draws the same grey twice, the second layer as a new pass.
        const unsigned layers = mode == 2 ? 1 : 2;
        for (unsigned k = 0; k < 2; ++k)
            SetRecord(&set->m_records[k], layers, textures, ops, mode == 2 ? nullptr : flags,
                      PairFlags(k));
        grey->Release();
        set->m_clearOverride = true;
        set->m_recordCount = 2;
        break;
    }
    case 4: {
        CIGrTexture* textures[2] = {SolidTexture(0xFFE0E0FF), SolidTexture(0xFF303040)};
        const unsigned ops[2] = {0, 0};
        const uint32_t flags[2] = {0x22, GR_TEXFLAG_NEW_PASS};
        for (unsigned k = 0; k < 2; ++k)
            SetRecord(&set->m_records[k], 2, textures, ops, flags, PairFlags(k));
        textures[0]->Release();
        textures[1]->Release();
        set->m_recordCount = 2;
        break;
    }
    case 5: {
        // Three pairs, in the order GetDrawInfo indexes them: 0 and 1 plain, 2 and 3 blended, 4
        // and 5 effect. Only the plain pair shows translucency by its colour.
        static const uint32_t s_colors[6] = {0xFFE0E0E0, 0xFF00A0FF, 0xFFFF0000,
                                             0xFFFF0000, 0xFFE000E0, 0xFFE000E0};
        const unsigned op = 0;
        const uint32_t flags = 0x22;
        for (unsigned k = 0; k < 6; ++k) {
            CIGrTexture* texture = SolidTexture(s_colors[k]);
            SetRecord(&set->m_records[k], 1, &texture, &op, &flags, PairFlags(k));
            texture->Release();
        }
        set->m_recordCount = 6;
        break;
    }
    default:
        ASSERT_SWITCH(mode);
    }
}

}  // namespace

GrDebugMaterials::~GrDebugMaterials() {
    // Stops at m_recordCount because the records beyond it hold no material.
    for (unsigned k = 0; k < m_recordCount; ++k) {
        ASSERT_TEXT(m_records[k].m_material, "m_material");
        m_records[k].m_material->Release();
        m_records[k].m_material = nullptr;
    }
}

// Both flag arguments go in as the caller's and come out as the record's, so the index must be
// settled before the first write. In mode 5, material flags 0x20080 give 4 for the effect bit and
// 1 for the translucent bit, hence record 5.
void GrDebugMaterials::GetDrawInfo(uint32_t* dataId, uint32_t* dataFlags, uint32_t* textureSetId,
                                   uint32_t* materialFlags) const {
    unsigned index;
    if (m_recordCount == 2) {
        index = *materialFlags & DEBUG_PICK_TRANSLUCENT ? 1 : 0;
    } else {
        // The effect test comes first: a material that is both effect and blended takes pair 4,
        // not pair 2.
        if (*materialFlags & DEBUG_PICK_EFFECT)
            index = 4;
        else if (*dataFlags & DEBUG_PICK_BLENDED)
            index = 2;
        else
            index = 0;
        if (*materialFlags & DEBUG_PICK_TRANSLUCENT)
            index += 1;
    }
    const Record& record = m_records[index];
    ASSERT_TEXT(record.m_material, "m_material");
    *dataId = record.m_dataId;
    *dataFlags = record.m_dataFlags;
    *textureSetId = record.m_textureSetId;
    *materialFlags = record.m_materialFlags;
}

GrDebugMaterials* GrDebugCreate(uint32_t deviceId, unsigned mode) {
    GrDebugMaterials* set = nullptr;
    if (mode >= 2 && mode <= 5) {
        set = new GrDebugMaterials;
        // This is the reference the caller receives and must release.
        set->AddRef();
        Build(set, mode);
    }
    // Taken after Build, because a later append to the same queue may move the memory behind cmd.
    // GrDeviceQueueById leaves the type 0, so it is filled in here.
    auto* cmd = static_cast<DdiCmdDebugMode*>(GrDeviceQueueById(deviceId, GR_QUEUE_TEXTURES,
                                                               sizeof(DdiCmdDebugMode)));
    cmd->size = sizeof(DdiCmdDebugMode);
    cmd->type = DDI_CMD_DEBUG_MODE;
    cmd->on = mode == 1;
    return set;
}

void GrDebugApplyClear(const GrDebugMaterials* set, unsigned* clearFlags, uint32_t* clearColor) {
    // Modes 0 and 1 have no set and modes 4 and 5 do not override, so their clears pass unchanged.
    // With an override, flags 2 become 3.
    if (!set || !set->m_clearOverride)
        return;
    *clearFlags |= 1;  // the colour buffer
    *clearColor = DEBUG_CLEAR_COLOR;
}
