// Materials of shared parts: texture sets, material data and the material
// objects over them, with their sort orders and the resolving of materials
// from material files.
#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grmatfile.h"
#include "engine/gr/grtex.h"

// A material's entry in the share table: what makes two materials equal.
struct CIGrMaterialShareKey {
    // Addresses can stand for contents because sets and data are shared themselves: equal input
    // gives the same object. The key holds no reference to either.
    const void* m_set = nullptr;
    const void* m_shader = nullptr;
    uint32_t m_flags = 0;
    int m_sortOrder = -1;  // -1 for binary data
    // The sort order is left out of the hash, so materials that differ only in it collide and are
    // told apart by operator==.
    uint32_t GetHash() const {
        uintptr_t words[2] = {uintptr_t(m_set), uintptr_t(m_shader)};
        return HashComputeBytes(words, sizeof words) ^ m_flags;
    }
    bool operator==(const CIGrMaterialShareKey& o) const {
        return m_set == o.m_set && m_shader == o.m_shader && m_flags == o.m_flags &&
               m_sortOrder == o.m_sortOrder;
    }
};
// The material owns its entry and deletes it in IGrMaterialReleaseParts. m_material isn't a
// counted reference, or a material in the table could never die.
struct CIGrMaterialShare : CIGrMaterialShareKey {
    CGrMaterial* m_material = nullptr;
    CHashLink m_link;
};

namespace {

using SetTable = CHashTableDecl<CIGrTextureSet, &CIGrTextureSet::m_shareLink>;
using MaterialTable = CHashTableDecl<CIGrMaterialShare, &CIGrMaterialShare::m_link>;

SetTable& Sets() {
    static SetTable s_sets(HASH_SLOTS_DEFAULT);
    return s_sets;
}

MaterialTable& Materials() {
    static MaterialTable s_materials(HASH_SLOTS_DEFAULT);
    return s_materials;
}

// Cleared for non-binary data without GR_DATA_MIXED, before the key is made, so that materials
// differing only in these bits become one.
constexpr uint32_t DROPPED_FLAGS = 0x20000 | 0x40000 | 0x80000;

// The shared material of a set and data (their references pass to it, or
// are dropped when an equal material exists).
CGrMaterial* MakeMaterial(CIGrTextureSet* set, CIGrMaterialData* data, uint32_t materialFlags,
                          unsigned sortOrder) {
    // One reference to set and one to data pass to this function. The caller must release the
    // material it gets back, whether new or shared.
    const bool binary = data->IsBinary();
    if (!binary) {
        ASSERT(sortOrder < GR_SORTS);
        if (!(data->m_dataFlags & GR_DATA_MIXED))
            materialFlags &= ~DROPPED_FLAGS;
    }
    // The order is settled before the lookup, so a default can match an explicit order. For opaque
    // data without the sort flags GR_SORT_DEFAULT becomes 2 and shares with an explicit 2 if set,
    // data and flags are equal. Binary data gets 2 only as a start value, which ResolveBinary
    // replaces with the file's order.
    sortOrder = binary ? 2 : IGrMaterialSortOrder(sortOrder, materialFlags, data->m_dataFlags);
    CIGrMaterialShareKey key{set, data, materialFlags, binary ? -1 : int(sortOrder)};
    if (CIGrMaterialShare* shared = Materials().Find(key)) {
        set->Release();
        data->Release();
        shared->m_material->AddRef();
        return shared->m_material;
    }
    auto* material = new CGrMaterial;
    material->m_set = set;
    material->m_shader = data;
    material->m_flags = materialFlags;
    material->m_sortOrder = int(sortOrder);
    // Binary data has to wait for ResolveBinary, because the summary may not be readable yet:
    // GrMaterialCreateFromFile makes the material before it loads the file.
    material->m_resolved = !binary;
    material->m_valid = true;
    material->m_share = new CIGrMaterialShare;
    static_cast<CIGrMaterialShareKey&>(*material->m_share) = key;
    material->m_share->m_material = material;
    Materials().Add(material->m_share);
    // This is the caller's reference. The table entry takes none.
    material->AddRef();
    return material;
}

// Gives bare pointers and adds no references; the texture set takes its own. With a count of 0
// textures is never read and may be null.
std::vector<CIGrTexture*> MaterialResolve(unsigned count, const HGrTexture* textures) {
    std::vector<CIGrTexture*> out;
    for (unsigned i = 0; i < count; ++i) {
        CIGrTexture* texture = IGrTextureLookup(textures[i]);
        ASSERT_TEXT(texture, "texturePtr[index]");
        out.push_back(texture);
    }
    return out;
}

HGrMaterial MaterialHandle(CGrMaterial* material) {
    // The handle is made before the creator's reference is dropped. The other way round, a new
    // material with no other holder would already be gone.
    HGrMaterial handle = HandleCreate(material, "HGrMaterial", GR_KEY_MATERIAL);
    material->Release();
    return handle;
}

// Applies the file's summary to a binary material once.
void ResolveBinary(CGrMaterial* material) {
    if (material->m_resolved)
        return;
    CIGrMaterialData* data = material->m_shader;
    ASSERT_TEXT(data->IsBinary(), "m_shader->IsBinary()");
    CIGrMaterialFileData* file = IGrMaterialDataFile(data);
    // Set before the summary is read, so a failure is final: the material stays invalid and later
    // queries don't try again.
    material->m_resolved = true;
    GrMaterialSummary summary;
    if (!IGrMaterialFileReadSummary(file, &summary)) {
        material->m_valid = false;
        return;
    }
    const unsigned given = unsigned(material->m_set->m_textures.size());
    // A wrong count is logged either way, but only a shortage is fatal. With 3 textures expected,
    // 2 make the material invalid, while 4 let it go on. Transform indices follow the same rule
    // below.
    if (summary.textureCount != given) {
        LogMsgThrottled(0, __FILE__, __LINE__, "Material expected %u textures but got %u.",
                        summary.textureCount, given);
        if (given < summary.textureCount) {
            material->m_valid = false;
            return;
        }
    }
    // A mismatch in cube textures is only logged, and the material stays valid.
    if (material->m_set->m_cubeMask != summary.textureTypes) {
        if (file->m_file)
            LogMsgW(2, u"Material '%s' texture types 0x%x don't match collage 0x%x!",
                    file->m_file->Name(), summary.textureTypes, material->m_set->m_cubeMask);
        else
            LogMsg(2, "Embedded material texture types 0x%x don't match collage 0x%x!",
                   summary.textureTypes, material->m_set->m_cubeMask);
    }
    const std::vector<uint32_t>& transforms = IGrMaterialDataTransforms(data);
    if (transforms.size() != summary.texTransformRange) {
        LogMsgThrottledW(0, __FILE__, __LINE__,
                         u"Material %s expected %u texture transform indices but got %u.",
                         file->m_file ? file->m_file->Name() : u"(embedded)",
                         summary.texTransformRange, unsigned(transforms.size()));
        if (transforms.size() < summary.texTransformRange) {
            material->m_valid = false;
            return;
        }
    }
    material->m_sortOrder = int(summary.sortOrder);
    // GR_MATERIAL_WAIT_TEXTURES is kept out of the data flags. It stays in the material's own
    // flags, where GrMaterialIsReady looks for it.
    const uint32_t flags = IGrMaterialConvertFlags(material->m_flags & ~GR_MATERIAL_WAIT_TEXTURES,
                                                   0, true) |
                           summary.dataFlags;
    // Flags are part of what makes data equal, so a change calls for another data object; editing
    // this one would alter the other materials that use it. The new data is made before the old is
    // released, because file and transforms were obtained from the old one.
    if (flags != data->m_dataFlags) {
        CIGrMaterialData* next = IGrMaterialDataBinary(file, transforms, flags);
        data->Release();
        material->m_shader = data = next;
    }
    // Written after the possible swap, so the range lands on the data that the material keeps.
    data->m_texArrayRange = summary.texArrayRange;
}

}  // namespace

// ---------------------------------------------------------------- texture sets

uint32_t CIGrTextureSetKey::GetHash() const {
    // Hashes the pointers in slot order, so {A, B} and {B, A} are different sets.
    return HashComputeBytes(m_textures.data(), m_textures.size() * sizeof(CIGrTexture*));
}

bool CIGrTextureSetKey::operator==(const CIGrTextureSetKey& other) const {
    return m_textures == other.m_textures;
}

CIGrTextureSet::~CIGrTextureSet() {
    // The set leaves the table before its textures go, so no lookup can find it half taken apart.
    // The loop releases once per slot, matching the AddRef per slot in IGrTextureSetGet, even when
    // a texture appears twice.
    m_shareLink.Unlink();
    for (CIGrTexture* texture : m_textures)
        texture->Release();
}

void CIGrTextureSet::RefreshIds() {
    const uint32_t generation = IGrTextureGetGeneration();
    // The size test covers a new set whose m_generation happens to equal the current one: it has
    // textures but no ids yet.
    if (generation == m_generation && m_ids.size() == m_textures.size())
        return;
    m_ids.clear();
    for (CIGrTexture* texture : m_textures)
        m_ids.push_back(IGrTextureGetId(texture));
    // Stores the number read before the loop. If the generation moved while ids were collected,
    // the next call would see a difference and collect again.
    m_generation = generation;
}

CIGrTextureSet* IGrTextureSetGet(unsigned count, CIGrTexture* const* textures) {
    CIGrTextureSetKey key;
    for (unsigned layer = 0; layer < count; ++layer) {
        ASSERT_TEXT(textures[layer], "m_texture[layer]");
        key.m_textures.push_back(textures[layer]);
    }
    // The key only borrows the texture pointers. References are added when a new set is made, and
    // a set found here already holds its own.
    CIGrTextureSet* set = Sets().Find(key);
    if (!set) {
        set = new CIGrTextureSet;
        set->m_textures = std::move(key.m_textures);
        for (size_t i = 0; i < set->m_textures.size(); ++i) {
            set->m_textures[i]->AddRef();
            // Cubes at 0 and 2 give the mask 0x5. Shifting 1u by 32 or more is undefined, so cubes
            // from index 32 on get no bit.
            if (IGrTextureGetType(set->m_textures[i]) == DDI_TEXTURE_CUBE && i < 32)
                set->m_cubeMask |= 1u << i;
        }
        set->RefreshIds();
        set->Register(DDI_TEXTURE_SET);
        Sets().Add(set);
    }
    // The table holds no reference, so this one keeps the set alive for the caller on both paths.
    set->AddRef();
    return set;
}

void DdiTextureSetGetTextures(uint32_t textureSetId, uint32_t* count, const uint32_t** ids) {
    auto* set = static_cast<CIGrTextureSet*>(GrIdFromId(DDI_TEXTURE_SET, textureSetId));
    // The caller gets a pointer into the set's own m_ids. It holds only until the ids are
    // collected again or the set is destroyed.
    set->RefreshIds();
    *count = uint32_t(set->m_ids.size());
    *ids = set->m_ids.data();
}

// ---------------------------------------------------------------- sort orders

unsigned IGrMaterialSortOrder(unsigned sortOrder, uint32_t materialFlags, uint32_t dataFlags) {
    const bool translucent = dataFlags & GR_DATA_TRANSLUCENT;
    // Material flags come first here, for opaque data too, and the lowest bit wins: 0x300000 gives
    // 12, not 13. Without them translucency decides.
    if (sortOrder == GR_SORT_DEFAULT) {
        if (materialFlags & 0x100000)
            return 12;
        if (materialFlags & 0x200000)
            return 13;
        if (materialFlags & 0x400000)
            return 14;
        return translucent ? 11 : 2;
    }
    // Orders 1 to 3 become 11 for translucent data and others pass unchanged. Opaque data keeps 1
    // to 3 and 12 to 14, so an 11 becomes 2.
    if (translucent) {
        if (sortOrder >= 1 && sortOrder <= 3) {
            LogMsg(2, "Sort order %u not valid for translucent material", sortOrder);
            return 11;
        }
        return sortOrder;
    }
    if ((sortOrder >= 1 && sortOrder <= 3) || (sortOrder >= 12 && sortOrder <= 14))
        return sortOrder;
    LogMsg(2, "Sort order %u not valid for opaque material", sortOrder);
    return 2;
}

// ---------------------------------------------------------------- creators

void IGrMaterialReleaseParts(CGrMaterial* material) {
    // Null parts are skipped and the pointers are cleared afterwards, so a second call does
    // nothing.
    delete material->m_share;
    material->m_share = nullptr;
    if (material->m_set)
        material->m_set->Release();
    if (material->m_shader)
        material->m_shader->Release();
    material->m_set = nullptr;
    material->m_shader = nullptr;
}

CGrMaterial* GrMaterialCreateRef(unsigned layerCount, CIGrTexture* const* textures,
                                 const unsigned* texOp, const uint32_t* texFlags,
                                 const int* texArray, const int* texTransform,
                                 uint32_t materialFlags, unsigned sortOrder) {
    // MakeMaterial takes over the references to set and data, so nothing is released here. The
    // data gets the converted flags, the material the plain ones.
    CIGrTextureSet* set = IGrTextureSetGet(layerCount, textures);
    CIGrMaterialData* data =
        IGrMaterialDataLayered(layerCount, texOp, texFlags, texArray, texTransform,
                               IGrMaterialConvertFlags(materialFlags, sortOrder, false));
    return MakeMaterial(set, data, materialFlags, sortOrder);
}

HGrMaterial GrMaterialCreate(unsigned layerCount, const HGrTexture* texture, const unsigned* texOp,
                             const uint32_t* texFlags, const int* texArray,
                             const int* texTransform, uint32_t materialFlags, unsigned sortOrder) {
    ASSERT_TEXT(layerCount, "layerCount");
    ASSERT_TEXT(texture, "texture");
    ASSERT_TEXT(texOp, "texOp");
    ASSERT_TEXT(sortOrder < GR_SORTS, "sortOrder < GR_SORTS");
    ASSERT(PropIsInteractive());
    // A later load replaces everything below it: the material starts at the
    // topmost one. Only the layer that ends up first may carry an effect.
    unsigned first = 0;
    // Walks down from the top and never reaches layer 0. With four layers and a load at 2 it
    // checks 3 and 2, sets first to 2 and keeps two layers; layers 0 and 1 are neither checked for
    // an effect nor looked up. With one layer the body doesn't run.
    for (unsigned layer = layerCount; layer-- > 1;) {
        ASSERT_TEXT(texOp[layer] < GR_TEXOP_FIRST_EFFECT, "texOp[layer] < GR_TEXOP_FIRST_EFFECT");
        if (texOp[layer] == GR_TEXOP_LOAD) {
            first = layer;
            break;
        }
    }
    std::vector<CIGrTexture*> objects;
    for (unsigned layer = first; layer < layerCount; ++layer) {
        auto* ptr = static_cast<CIGrTexture*>(HandleGetObject(texture[layer], GR_KEY_TEXTURE));
        ASSERT_TEXT(ptr, "texturePtr[layer]");
        objects.push_back(ptr);
    }
    // The per-layer arrays all move by first, to stay in line with objects. A null array must stay
    // null, since an offset would make it look like a real one.
    return MaterialHandle(GrMaterialCreateRef(layerCount - first, objects.data(), texOp + first,
                                      texFlags ? texFlags + first : nullptr,
                                      texArray ? texArray + first : nullptr,
                                      texTransform ? texTransform + first : nullptr,
                                      materialFlags, sortOrder));
}

HGrMaterial GrMaterialCreatePasses(unsigned passCount, const unsigned* bufferOp,
                                   const unsigned* stageCount, unsigned stageTotalCount,
                                   const uint32_t* stageArgs, const HGrTexture* texture,
                                   const unsigned* texColorOp, const unsigned* texAlphaOp,
                                   const uint32_t* texFlags, const int* texArray,
                                   const int* texTransform, uint32_t materialFlags,
                                   unsigned sortOrder) {
    ASSERT_TEXT(passCount, "passCount");
    ASSERT_TEXT(bufferOp, "bufferOp");
    ASSERT_TEXT(stageCount, "stageCount");
    ASSERT_TEXT(stageTotalCount, "stageTotalCount");
    ASSERT_TEXT(texture, "texture");
    ASSERT_TEXT(texColorOp, "texColorOp");
    ASSERT_TEXT(texAlphaOp, "texAlphaOp");
    ASSERT(PropIsInteractive());
    // Stages without a texture sample none (slot -1); the others' textures
    // form the set in stage order.
    std::vector<CIGrTexture*> objects;
    // Stages with textures {A, none, B} get slots {0, -1, 1} and the set {A, B}. A texture used by
    // two stages takes two slots.
    std::vector<int> slots(stageTotalCount, -1);
    for (unsigned stage = 0; stage < stageTotalCount; ++stage) {
        if (auto* ptr = static_cast<CIGrTexture*>(HandleGetObject(texture[stage], GR_KEY_TEXTURE))) {
            slots[stage] = int(objects.size());
            objects.push_back(ptr);
        }
    }
    CIGrTextureSet* set = IGrTextureSetGet(unsigned(objects.size()), objects.data());
    CIGrMaterialData* data = IGrMaterialDataPasses(
        passCount, bufferOp, stageCount, stageTotalCount, slots.data(), stageArgs, texColorOp,
        texAlphaOp, texFlags, texArray, texTransform,
        IGrMaterialConvertFlags(materialFlags, sortOrder, false));
    return MaterialHandle(MakeMaterial(set, data, materialFlags, sortOrder));
}

HGrMaterial GrMaterialCreateWithProgram(unsigned passCount, const HGrMaterialProgram* pixelProgram,
                                        const HGrMaterialProgram* vertexProgram,
                                        const unsigned* textureCount, const HGrTexture* textures,
                                        const uint32_t* texFlags, const int* texArray,
                                        const int* texTransform, const unsigned* frameBlend,
                                        unsigned materialFlags, unsigned sortOrder) {
    ASSERT_TEXT(pixelProgram, "pixelProgram");
    ASSERT_TEXT(textureCount, "textureCount");
    ASSERT_TEXT(frameBlend, "frameBlend");
    ASSERT(PropIsInteractive());
    // Textures lie pass after pass in one array: counts {2, 1} need three entries, the last for
    // pass 1.
    unsigned total = 0;
    for (unsigned p = 0; p < passCount; ++p)
        total += textureCount[p];
    ASSERT_TEXT(!total || textures, "texture");
    std::vector<CIGrTexture*> objects = MaterialResolve(total, textures);
    std::vector<CIGrMaterialProgram*> pixel, vertex;
    // Both lists get one entry per pass, with null where there is no vertex program, so they can
    // be indexed alike.
    for (unsigned p = 0; p < passCount; ++p) {
        pixel.push_back(IGrMaterialProgramLookup(pixelProgram[p]));
        vertex.push_back(vertexProgram && vertexProgram[p]
                             ? IGrMaterialProgramLookup(vertexProgram[p])
                             : nullptr);
    }
    CIGrTextureSet* set = IGrTextureSetGet(total, objects.data());
    CIGrMaterialData* data = IGrMaterialDataProgram(
        passCount, pixel.data(), vertex.data(), textureCount, texFlags, texArray, texTransform,
        frameBlend, IGrMaterialConvertFlags(materialFlags, sortOrder, false));
    return MaterialHandle(MakeMaterial(set, data, materialFlags, sortOrder));
}

HGrMaterial GrMaterialCreateFromFile(const char16_t* filename, unsigned textureCount,
                                     const HGrTexture* textures, unsigned texTransformCount,
                                     const uint32_t* texTransform, unsigned materialFlags) {
    ASSERT_TEXT(filename, "filename");
    ASSERT_TEXT(!textureCount || textures, "!textureCount || texture");
    ASSERT_TEXT(!texTransformCount || texTransform, "!texTransformCount || texTransform");
    ASSERT(PropIsInteractive());
    std::vector<CIGrTexture*> objects = MaterialResolve(textureCount, textures);
    CIGrTextureSet* set = IGrTextureSetGet(textureCount, objects.data());
    CIGrMaterialFile* record = IGrMaterialFileFind(filename);
    const bool fresh = !record;
    CIGrMaterialFileData* file;
    if (record) {
        file = record->m_data;
        // Gives this path a reference of its own, so the one Release near the end fits both paths.
        file->AddRef();
    } else {
        record = IGrMaterialFileCreate(filename);
        file = record->m_data;  // the creation's reference, dropped below
    }
    std::vector<uint32_t> transforms(texTransform, texTransform + texTransformCount);
    CIGrMaterialData* data =
        IGrMaterialDataBinary(file, transforms, IGrMaterialConvertFlags(materialFlags, 0, true));
    CGrMaterial* material = MakeMaterial(set, data, materialFlags, 2);
    if (fresh) {
        // Only a new record is loaded, and it is tied to the file data only on success. On failure
        // the record is deleted, yet the caller still gets a handle.
        if (GrMaterialFileLoad(record, 0)) {
            ASSERT(!file->m_file);
            file->m_file = record;
        } else {
            delete record;
        }
    }
    file->Release();
    // The summary isn't applied here. For a new material a wrong texture count shows only at the
    // first query that calls ResolveBinary.
    return MaterialHandle(material);
}

HGrMaterial GrMaterialCreateFromData(unsigned byteCount, const void* bytes,
                                     unsigned textureCount, const HGrTexture* textures,
                                     unsigned texTransformCount, const uint32_t* texTransform,
                                     unsigned materialFlags) {
    ASSERT_TEXT(bytes && byteCount, "bytes && data");
    ASSERT_TEXT(!textureCount || textures, "!textureCount || texture");
    ASSERT_TEXT(!texTransformCount || texTransform, "!texTransformCount || texTransform");
    ASSERT(PropIsInteractive());
    std::vector<CIGrTexture*> objects = MaterialResolve(textureCount, textures);
    CIGrTextureSet* set = IGrTextureSetGet(textureCount, objects.data());
    CIGrMaterialFileData* file = IGrMaterialFileDataFromBytes(bytes, byteCount);
    std::vector<uint32_t> transforms(texTransform, texTransform + texTransformCount);
    CIGrMaterialData* data =
        IGrMaterialDataBinary(file, transforms, IGrMaterialConvertFlags(materialFlags, 0, true));
    // The data keeps the file bytes itself, so the local reference can go.
    file->Release();
    CGrMaterial* material = MakeMaterial(set, data, materialFlags, 2);
    // The bytes are all present, so the summary is applied at once. If it can't be read, the
    // caller still gets a handle, and GrMaterialIsValid returns false.
    ResolveBinary(material);
    return MaterialHandle(material);
}

// ---------------------------------------------------------------- queries

GrMaterialDrawInfo GrMaterialGetDrawInfo(CGrMaterial* material) {
    ASSERT(material);
    // Has to come first, since it can replace the m_shader and m_sortOrder read below. An invalid
    // material gets an answer too, as m_valid isn't tested.
    ResolveBinary(material);
    ASSERT_TEXT(material->m_sortOrder != int(GR_SORT_DEFAULT),
                "m_sortOrder != GR_SORT_DEFAULT");
    ASSERT_TEXT(material->m_shader, "m_shader");
    return {material->m_shader->m_id, material->m_shader->m_dataFlags, material->m_set->m_id,
            material->m_flags, unsigned(material->m_sortOrder)};
}

unsigned GrMaterialGetTexArrayRange(CGrMaterial* material) {
    ResolveBinary(material);
    return material->m_shader->m_texArrayRange;
}

unsigned GrMaterialGetTexTransformRange(CGrMaterial* material) {
    ResolveBinary(material);
    return material->m_shader->m_texTransformRange;
}

bool GrMaterialIsValid(CGrMaterial* material) {
    ASSERT(material && material->m_shader);
    ResolveBinary(material);
    return material->m_valid;
}

bool GrMaterialIsReady(CGrMaterial* material) {
    ASSERT(material && material->m_shader);
    // An invalid material is never ready. A valid one without GR_MATERIAL_WAIT_TEXTURES is ready
    // at once, even while its textures are loading.
    if (!GrMaterialIsValid(material))
        return false;
    if (!(material->m_flags & GR_MATERIAL_WAIT_TEXTURES))
        return true;
    CIGrTextureSet* set = material->m_set;
    // Once true, the answer sticks, and materials over the same set share it. Until then each call
    // asks the textures again, stopping at the first that isn't ready. An empty set counts as
    // loaded, since all_of is true for an empty range.
    if (!set->m_loaded)
        set->m_loaded = std::all_of(set->m_textures.begin(), set->m_textures.end(),
                                    [](CIGrTexture* t) { return IGrTextureIsReady(t); });
    return set->m_loaded;
}

bool GrMaterialIsReady(HGrMaterial material) {
    ASSERT_TEXT(material, "ptr");
    return GrMaterialIsReady(GrMaterialLookup(material));
}

void GrMaterialMarkTextures(CGrMaterial* material, uint32_t deviceIndex, unsigned quality,
                            float depth) {
    ASSERT(depth >= 0);
    CIGrTextureSet* set = material->m_set;
    // Ids are handed over as plain numbers, so they are brought up to date first. A binary
    // material isn't resolved here; the mask comes from the data it has now.
    set->RefreshIds();
    const uint32_t mask = material->m_shader->GetTextureMask(quality);
    GrIdWantTextures(deviceIndex, unsigned(set->m_ids.size()), set->m_ids.data(), mask, depth);
}
