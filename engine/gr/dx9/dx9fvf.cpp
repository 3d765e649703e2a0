// Vertex formats: the core's GR_FVF word as the back end's extended code,
// set with SetFVF when Direct3D can say it, else through a vertex
// declaration built once per code and kept for the device's life.
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/hash.h"
#include "engine/gr/dx9/dx9priv.h"

using namespace win;

namespace {

// One of these bits is enough to send Dx9FvfSet to a vertex declaration; a code without them goes
// straight to SetFVF.
constexpr uint32_t kExtendedBits = D3DFVF_TANGENT | D3DFVF_BITANGENT | D3DFVF_TANGENT_FRAME;

// A row applies when all of its grBits are present, and its bits are then cleared from the word,
// so a later row cannot claim them again.
struct FvfRow {
    uint32_t grBits;
    uint32_t d3dBits;
};
// In this order: position with group before position alone.
constexpr FvfRow kFvfRows[] = {
    {GR_FVF_POSITION | GR_FVF_GROUP, D3DFVF_XYZB1 | D3DFVF_LASTBETA_D3DCOLOR},
    {GR_FVF_POSITION, D3DFVF_XYZ},
    {GR_FVF_NORMAL, D3DFVF_NORMAL},
    {GR_FVF_TANGENT, D3DFVF_TANGENT},
    {GR_FVF_BITANGENT, D3DFVF_BITANGENT},
    {GR_FVF_DIFFUSE, D3DFVF_DIFFUSE},
    {GR_FVF_TANGENT_FRAME, D3DFVF_TANGENT_FRAME},
};

// The key is the extended code. The entry holds the reference that CreateVertexDeclaration
// returned, and Dx9FvfDestroyDeclarations gives it back.
struct Dx9FvfDecl : THashKeyVal<uint32_t> {
    CHashLink link;
    IDirect3DVertexDeclaration9* declaration = nullptr;
};

void Append(std::vector<D3DVERTEXELEMENT9>* elements, unsigned offset, BYTE type, BYTE usage,
            BYTE usageIndex = 0) {
    // Room is added 32 elements at a time, so a usual layout is built with a single allocation.
    if (elements->size() == elements->capacity())
        elements->reserve(elements->size() + 32);
    elements->push_back(D3DVERTEXELEMENT9{0, WORD(offset), type, D3DDECLMETHOD_DEFAULT, usage,
                                          usageIndex});
}

}  // namespace

struct Dx9FvfCache {
    CHashTableDecl<Dx9FvfDecl, &Dx9FvfDecl::link> table{HASH_SLOTS_DEFAULT};
};

// Works by consumption: the texture coordinate count is moved to Direct3D's count field first,
// then the table takes the remaining bits. Position, group, normal and two coordinate sets become
// XYZB1 | LASTBETA_D3DCOLOR | NORMAL with 2 in the count field.
uint32_t Dx9FvfTranslate(uint32_t grfvf) {
    ASSERT_TEXT(!(grfvf & GR_FVF_TANGENT_FRAME) ||
                    !(grfvf & (GR_FVF_NORMAL | GR_FVF_TANGENT | GR_FVF_BITANGENT)),
                "!(grfvf & (GR_FVF_NORMAL | GR_FVF_TANGENT | GR_FVF_BITANGENT))");
    uint32_t result = 0;
    if (grfvf & GR_FVF_TEXCOORD_MASK) {
        result = GR_FVF_TEXCOORD_COUNT(grfvf) << D3DFVF_TEXCOUNT_SHIFT;
        grfvf &= ~GR_FVF_TEXCOORD_MASK;
    }
    // The group bit has a row only together with position, so a group without a position stays in
    // the word and trips the assert below.
    for (const FvfRow& row : kFvfRows) {
        if (!grfvf)
            break;
        if ((grfvf & row.grBits) == row.grBits) {
            result |= row.d3dBits;
            grfvf &= ~row.grBits;
        }
    }
    uint32_t currFlag = grfvf;
    ASSERT_TEXT(!currFlag, "currFlag");
    return result;
}

// Takes the core's format word, not the extended code. Position, group, normal and one coordinate
// set give 12 + 4 + 12 + 8 = 36 bytes. A tangent frame takes 12 bytes because it is three packed
// 4-byte vectors.
uint32_t Dx9FvfVertexSize(uint32_t grfvf) {
    uint32_t size = 0;
    for (uint32_t bit : {GR_FVF_POSITION, GR_FVF_NORMAL, GR_FVF_TANGENT, GR_FVF_BITANGENT,
                         GR_FVF_TANGENT_FRAME})
        size += (grfvf & bit) ? 12 : 0;
    for (uint32_t bit : {GR_FVF_GROUP, GR_FVF_DIFFUSE})
        size += (grfvf & bit) ? 4 : 0;
    return size + 8 * GR_FVF_TEXCOORD_COUNT(grfvf);
}

// Offsets are summed in the order of the tests below, so that order is the memory layout of a
// vertex and must match what fills the buffer. A float3 position is assumed at offset 0 whatever
// the code says. The caller owns the returned reference; null means that the device refused the
// layout.
IDirect3DVertexDeclaration9* Dx9FvfCreateDeclaration(Dx9Context* context, uint32_t fvf) {
    std::vector<D3DVERTEXELEMENT9> elements;
    Append(&elements, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION);
    unsigned offset = 12;
    // UBYTE4 hands the shader whole numbers from 0 to 255, while D3DCOLOR hands it the bytes
    // divided by 255, so a shader has to scale an index back in the second case. Both take 4
    // bytes, and the later offsets stay the same.
    if ((fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZB1) {
        BYTE type = (context->adapter.devCaps & DX9_CAPS_UBYTE4) ? D3DDECLTYPE_UBYTE4
                                                                  : D3DDECLTYPE_D3DCOLOR;
        Append(&elements, offset, type, D3DDECLUSAGE_BLENDINDICES);
        offset += 4;
    }
    if (fvf & D3DFVF_NORMAL) {
        Append(&elements, offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL);
        offset += 12;
    }
    if (fvf & D3DFVF_DIFFUSE) {
        Append(&elements, offset, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR);
        offset += 4;
    }
    if (fvf & D3DFVF_TANGENT) {
        Append(&elements, offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT);
        offset += 12;
    }
    if (fvf & D3DFVF_BITANGENT) {
        Append(&elements, offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BINORMAL);
        offset += 12;
    }
    if (fvf & D3DFVF_TANGENT_FRAME) {
        // The packed frame uses the same three usages as the separate float vectors, which is why
        // a code may not hold both forms.
        Append(&elements, offset, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_NORMAL);
        Append(&elements, offset + 4, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_TANGENT);
        Append(&elements, offset + 8, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BINORMAL);
        offset += 12;
    }
    unsigned sets = fvf >> D3DFVF_TEXCOUNT_SHIFT & 0xF;
    for (unsigned i = 0; i < sets; ++i, offset += 8)
        Append(&elements, offset, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, BYTE(i));
    elements.push_back(D3DDECL_END);
    IDirect3DVertexDeclaration9* declaration = nullptr;
    if (context->device->CreateVertexDeclaration(elements.data(), &declaration) < 0)
        return nullptr;
    return declaration;
}

void Dx9FvfSet(Dx9Context* context, uint32_t fvf) {
    if (!(fvf & kExtendedBits)) {
        DX9_CHECK(context->device->SetFVF(fvf));
        return;
    }
    ASSERT_TEXT(!(fvf & D3DFVF_TANGENT_FRAME) ||
                    !(fvf & (D3DFVF_NORMAL | D3DFVF_TANGENT | D3DFVF_BITANGENT)),
                "!(fvf & D3DFVF_TANGENT_FRAME) || !(fvf & (D3DFVF_NORMAL | D3DFVF_TANGENT | "
                "D3DFVF_BITANGENT))");
    // The cache is made on the first code that needs a declaration; until then the pointer is
    // null, which the other functions allow for.
    if (!context->fvfCache)
        context->fvfCache = new Dx9FvfCache;
    auto& table = context->fvfCache->table;
    Dx9FvfDecl* entry = table.Find(THashKeyVal<uint32_t>(fvf));
    if (!entry) {
        IDirect3DVertexDeclaration9* declaration = Dx9FvfCreateDeclaration(context, fvf);
        if (!declaration)
            return;  // the layout set before stays; the next draw tries again
        // An entry is made only once its declaration exists, so the release in
        // Dx9FvfDestroyDeclarations needs no null test.
        entry = new Dx9FvfDecl;
        entry->SetValue(fvf);
        entry->declaration = declaration;
        table.Add(entry, HashComputeDword(fvf));
    }
    DX9_CHECK(context->device->SetVertexDeclaration(entry->declaration));
}

void Dx9FvfDestroyDeclarations(Dx9Context* context) {
    if (!context->fvfCache)
        return;
    auto& table = context->fvfCache->table;
    // Taking the head until the table is empty avoids stepping on from an entry that has just been
    // deleted.
    while (Dx9FvfDecl* entry = table.Head()) {
        entry->declaration->Release();
        entry->link.Unlink();
        delete entry;
    }
    delete context->fvfCache;
    // With the pointer cleared, a second call does nothing and a later Dx9FvfSet starts a new
    // cache.
    context->fvfCache = nullptr;
}

unsigned Dx9FvfCachedCount(const Dx9Context* context) {
    unsigned count = 0;
    if (context->fvfCache) {
        for (Dx9FvfDecl* entry : context->fvfCache->table) {
            (void)entry;
            ++count;
        }
    }
    return count;
}
