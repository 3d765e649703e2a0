// Material data: the part of a material the back end asks about, in four
// variants (layers, passes, programs, a material file), each shared by its
// contents and named by a DDI id of kind 7.
#include <algorithm>
#include <cstring>
#include <memory>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grmatfile.h"

namespace {

// Turns material descriptions into data that the back end queries by id, with one object per
// distinct content. The IGrMaterialData builders write a word key and hand their candidate to
// Share, which returns an equal existing object or finalises, registers and tables the new one.
// Finalisers derive flags and ranges after the key is built, so their results take no part in
// matching. The driver callbacks turn an id back into data and ask GetPassStages for one pass:
// layered and binary data plan it into a scratch buffer, pass and program data point into stored
// records. Planned passes rely on stageCounts still holding the counts given back for earlier
// passes.
enum : uint32_t { VARIANT_LAYERED, VARIANT_PASSES, VARIANT_PROGRAM, VARIANT_BINARY };

using DataTable = CHashTableDecl<CIGrMaterialData, &CIGrMaterialData::m_shareLink>;

// Built on the first call. The table holds no reference of its own: an entry leaves when its
// destructor unlinks m_shareLink.
DataTable& Shared() {
    static DataTable s_data(HASH_SLOTS_DEFAULT);
    return s_data;
}

// The first record loads with its alpha not computed; the second is the terminator, marked by
// GR_TEXOPS in alphaOp. DdiMaterialGetPass reports a count of 2 for this array, so the two must
// change together.
const GrStageRecord s_fallback[2] = {
    {0x10, 0, GR_TEXOP_KEEP, 0, -1, -1, -1, {-1, -1}},
    {0, 0, GR_TEXOPS, 0, -1, -1, -1, {-1, -1}},
};

// Other negative values, -1 among them, still get DDI_TEXFLAG_PROCEDURAL_3D from the builders but
// do not raise GR_DATA_SPECIAL_TEXTURE.
bool Special(int texArray) {
    return texArray == -2 || texArray == -3;
}

// Looks for data equal to the candidate: the shared one (a reference
// added, the candidate destroyed) or the candidate, finalised by the
// caller's procedure and registered.
template <class T, class Finalise>
CIGrMaterialData* Share(T* candidate, Finalise finalise) {
    // The key must be complete by now, and finalisers must not touch it, because the table finds
    // entries by its hash.
    if (CIGrMaterialData* shared = Shared().Find(*candidate)) {
        // Destructors must cope with data that was never finalised: ProgramData has taken no
        // program references yet, while BinaryData gives back the file reference its builder took.
        delete candidate;
        shared->AddRef();
        return shared;
    }
    // Held until registered: a finalisation that fails its checks (a test's
    // assertion handler throws) leaves nothing behind.
    std::unique_ptr<T> held(candidate);
    // Runs before Register and Add, so data that fails a check has neither an id nor a table
    // entry.
    finalise(candidate);
    candidate->Register(DDI_MATERIAL_DATA);
    Shared().Add(held.release());
    candidate->AddRef();
    return candidate;
}

// Records as words for a share key.
void AppendRecords(std::vector<uint32_t>& key, const std::vector<GrStageRecord>& records) {
    for (const GrStageRecord& r : records) {
        uint32_t words[9];
        // The static_assert on 36 bytes makes this a whole copy without padding, so every field of
        // a record counts towards equality.
        std::memcpy(words, &r, sizeof words);
        key.insert(key.end(), words, words + 9);
    }
}

// Pass and program data hand out records they keep.
bool CopyPass(unsigned pass, uint32_t* stageCounts, const GrStageRecord** stages, int* lastPass,
              const std::vector<uint32_t>& counts, const std::vector<GrStageRecord>& records) {
    ASSERT(pass < counts.size());
    // On entry this is the caller's limit in records, terminator included. A pass that does not
    // fit is refused whole, and the limit is left unchanged.
    if (stageCounts[pass] < counts[pass])
        return false;
    // Passes lie end to end: with counts {3, 2}, pass 1 starts at record 3, has 2 records and is
    // the last.
    size_t first = 0;
    for (unsigned p = 0; p < pass; ++p)
        first += counts[p];
    stageCounts[pass] = counts[pass];
    *stages = records.data() + first;
    *lastPass = pass + 1 == counts.size();
    return true;
}

class LayeredData : public CIGrMaterialData {
public:
    // Plans the pass again on every call, so the records handed out last only until the next call
    // on the same data.
    bool GetPassStages(unsigned pass, uint32_t* stageCounts, const GrStageRecord** stages,
                       int* lastPass) override {
        // Covers the caller's limit but is never smaller than two records: a limit of 8 gives 8, a
        // limit of 0 gives 2. The planner still sees the limit itself through stageCounts.
        m_scratch.assign(std::max<uint32_t>(stageCounts[pass], 2), GrStageRecord{});
        if (!GrStagePlan(unsigned(m_ops.size()), m_ops.data(), m_flags.data(), pass, stageCounts,
                         m_scratch.data(), lastPass))
            return false;
        std::vector<GrStageLayerTexture> layers;
        for (size_t i = 0; i < m_ops.size(); ++i)
            layers.push_back({m_texArray[i], m_texTransform[i], int32_t(i)});
        // The planner has by now replaced the limit in stageCounts[pass] with the real count, so
        // only planned records are completed.
        GrStageFillIn(m_scratch.data(), stageCounts[pass], unsigned(m_ops.size()),
                      layers.data(), false);
        *stages = m_scratch.data();
        return true;
    }
    std::vector<unsigned> m_ops;
    std::vector<uint32_t> m_flags;
    std::vector<int> m_texArray, m_texTransform;
    std::vector<GrStageRecord> m_scratch;
};

class PassData : public CIGrMaterialData {
public:
    bool GetPassStages(unsigned pass, uint32_t* stageCounts, const GrStageRecord** stages,
                       int* lastPass) override {
        return CopyPass(pass, stageCounts, stages, lastPass, m_counts, m_records);
    }
    std::vector<uint32_t> m_counts;  // records per pass, terminator included
    std::vector<GrStageRecord> m_records;
};

// Shares the storage of PassData: each pass is its texture records followed by a terminator that
// carries the frame blend op and the program ids.
class ProgramData : public PassData {
public:
    ~ProgramData() override {
        // Tells kept data from a discarded duplicate, which must not release references it never
        // took.
        if (m_holdsPrograms)
            for (CIGrMaterialProgram* program : m_programs)
                if (program)
                    program->Release();
    }
    std::vector<CIGrMaterialProgram*> m_programs;  // pixel, vertex per pass
    bool m_holdsPrograms = false;  // references taken once this data is kept
};

class BinaryData : public CIGrMaterialData {
public:
    // Releases without a null test, so the builder has to set m_file and take its reference before
    // anything can delete the object.
    ~BinaryData() override { m_file->Release(); }
    bool IsBinary() const override { return true; }
    uint32_t GetTextureMask(unsigned quality) override {
        GrMaterialSummary summary;
        IGrMaterialFileReadSummary(m_file, &summary);
        // A quality past the end takes the last mask, which keeps the index below
        // GR_MATERIAL_QUALITIES.
        return m_file->m_textureMasks[std::min(quality, GR_MATERIAL_QUALITIES - 1)];
    }
    bool GetPassStages(unsigned pass, uint32_t* stageCounts, const GrStageRecord** stages,
                       int* lastPass) override {
        GrMaterialFindChunk(m_file, KMAT_CHUNK_LAYERS);  // loads a pending file
        GrMaterialLayers read;
        // m_bytes may be read only after the call above. The transform count goes along because
        // the file's layers name transforms by index into m_transforms.
        if (!IGrMaterialReadLayers(m_file->m_bytes.data(), m_file->m_bytes.size(),
                                   unsigned(m_transforms.size()), &read))
            return false;
        std::vector<unsigned> ops;
        std::vector<uint32_t> flags;
        std::vector<GrStageLayerTexture> layers;
        for (unsigned i = 0; i < read.layerCount; ++i) {
            ops.push_back(read.Op(i));
            flags.push_back(read.Flags(i));
            // The file's value is an index into this material's own list, with 0xFFFFFFFF for
            // none: with transforms {4, 7}, a 1 becomes 7. One file can thus serve materials with
            // different transforms.
            uint32_t t = read.TexTransform(i);
            layers.push_back({read.TexArray(i), t == 0xFFFFFFFF ? -1 : int32_t(m_transforms[t]),
                              read.TexLayer(i)});
        }
        // The layers come from a file: a stack that breaks the planner's
        // rules fails the pass rather than the program.
        m_scratch.assign(std::max<uint32_t>(stageCounts[pass], 2), GrStageRecord{});
        if (!GrStagePlan(read.layerCount, ops.data(), flags.data(), pass, stageCounts,
                         m_scratch.data(), lastPass, false))
            return false;
        GrStageFillIn(m_scratch.data(), stageCounts[pass], read.layerCount, layers.data(), true);
        *stages = m_scratch.data();
        return true;
    }
    CIGrMaterialFileData* m_file = nullptr;  // a reference
    std::vector<uint32_t> m_transforms;
    std::vector<GrStageRecord> m_scratch;
};

// Translucency and the flags read from the records of pass or program data.
void FinaliseRecords(PassData* data) {
    uint32_t slots = 0;
    int maxSlot = -1, maxTransform = -1;
    for (const GrStageRecord& r : data->m_records) {
        // Terminators hold a blend op and filler values, not a texture, so they must not feed the
        // ranges or flags below.
        if (r.alphaOp == GR_TEXOPS)
            continue;
        // Negative values and the filler 0x7FFFFFFF name no array and must be kept away from the
        // shift.
        if (r.texArray >= 0 && r.texArray != 0x7FFFFFFF) {
            ASSERT(r.texArray < 32);
            slots |= 1u << r.texArray;
            maxSlot = std::max(maxSlot, int(r.texArray));
        }
        if ((r.texFlags & GR_TEXFLAG_TRANSFORM) && r.texTransform >= 0)
            maxTransform = std::max(maxTransform, int(r.texTransform));
        if (r.colorOp == 23 || r.alphaOp == 23 || (r.texFlags & GR_TEXFLAG_BUMP))
            data->m_dataFlags |= GR_DATA_BUMP;
        if (r.args & 0x30C)
            data->m_dataFlags |= GR_DATA_CONSTANT_COLOR;
        if (r.args & 0xC30)
            data->m_dataFlags |= GR_DATA_VERTEX_COLOR;
        if (Special(r.texArray))
            data->m_dataFlags |= GR_DATA_SPECIAL_TEXTURE;
        if (r.texFlags & GR_TEXFLAG_NEW_PASS)
            data->m_dataFlags |= GR_DATA_PASS_BREAKS;
    }
    data->m_texArrayRange = unsigned(maxSlot + 1);
    data->m_texTransformRange = unsigned(maxTransform + 1);
    // Texture arrays must be used without gaps from 0. Arrays 0 and 1 give bits 3 and range 2,
    // which agree; arrays 0 and 2 give bits 5 but range 3, expecting 7, and assert. No arrays at
    // all give 0 on both sides.
    ASSERT_TEXT((1u << data->m_texArrayRange) - 1 == slots,
                "(1u << m_texArrayRange) - 1 == texArrayBits");
}

}  // namespace

uint32_t CIGrMaterialDataKey::GetHash() const {
    return HashComputeBytes(m_key.data(), m_key.size() * sizeof(uint32_t));
}

// Compares all words, so a hash collision cannot merge different data. The leading variant word
// keeps the four kinds apart even when the rest matches.
bool CIGrMaterialDataKey::operator==(const CIGrMaterialDataKey& other) const {
    return m_key == other.m_key;
}

CIGrMaterialData::~CIGrMaterialData() {
    m_shareLink.Unlink();
}

uint32_t IGrMaterialConvertFlags(uint32_t materialFlags, unsigned sortOrder, bool binary) {
    const uint32_t m = materialFlags;
    // The mask covers the bits that only the non-binary branches read, except 0x800000 and
    // 0x1000000; those two and the sort order are ignored for binary data.
    if (binary)
        ASSERT_TEXT(!(m & GR_MATERIAL_BINARY_INVALID_FLAGS), "!(materialFlags & invalidFlags)");
    uint32_t d = 0;
    if (m & 0x1)
        d |= 0x2;
    // Non-binary data gets exactly one of 0x10, 0x8 and 0x4, with 0x80 taking precedence; binary
    // data gets 0x10 or none of them.
    if (m & 0x80)
        d |= 0x10;
    else if (!binary)
        d |= (m & 0x200000) ? 0x8 : 0x4;
    if (m & 0x20)
        d |= 0x80;
    if (m & 0x40)
        d |= 0x100;
    if (binary && (m & 0x4000))
        d |= 0x1000;
    if (!binary) {
        if (m & 0x8)
            d |= 0x20;
        if (m & 0x10)
            d |= 0x40;
        if (m & 0x400)
            d |= 0x800;
        if (m & 0x8000)
            d |= 0x8000;
        // This is GR_DATA_VERTEX_PROGRAM, so the material flags alone can set it without a vertex
        // program being given.
        if (m & (0x400 | 0x8000))
            d |= 0x20000000;
        // At most one of these four results is set, the first match winning. Bit 0x200000 is also
        // read above, so on its own it yields 0x1000008 for non-binary data.
        if (m & 0x100000)
            d |= 0x800000;
        else if (m & 0x200000)
            d |= 0x1000000;
        else if (m & 0x400000)
            d |= 0x2000000;
        else if (m & 0x10000)
            d |= 0x10000;
        if (m & 0x800000)
            d |= 0x20000;
        if (m & 0x1000000)
            d |= 0x80000;
        if (sortOrder == 1)
            d |= 0x2000;
    }
    return d;
}

CIGrMaterialData* IGrMaterialDataLayered(unsigned layerCount, const unsigned* ops,
                                         const uint32_t* flags, const int* texArray,
                                         const int* texTransform, uint32_t dataFlags) {
    ASSERT(layerCount && ops);
    if (flags)
        GrStageCheckLayerFlags(layerCount, flags);
    auto* data = new LayeredData;
    for (unsigned i = 0; i < layerCount; ++i) {
        const unsigned op = ops[i];
        uint32_t f = flags ? flags[i] : 0;
        const int slot = texArray ? texArray[i] : 0;
        // Layers are normalised before the key is built, so that materials differing only in flags
        // without effect share one object. The translucency exemption survives only on these six
        // ops.
        if (!(op == 1 || op == 2 || op == 4 || op == 5 || op == 7 || op == 8))
            f &= ~GR_TEXFLAG_NO_BLEND_TRANSLUCENCY;
        if (slot < 0)
            f |= DDI_TEXFLAG_PROCEDURAL_3D;
        else
            f &= ~0x1000u;
        data->m_ops.push_back(op);
        data->m_flags.push_back(f);
        data->m_texArray.push_back(slot);
        // A transform index given without GR_TEXFLAG_TRANSFORM becomes -1, so it cannot keep
        // otherwise equal data apart.
        data->m_texTransform.push_back((f & GR_TEXFLAG_TRANSFORM) && texTransform ? texTransform[i]
                                                                                   : -1);
    }
    // The mask drops the bits the finaliser derives, such as GR_DATA_BUMP and GR_DATA_TRANSLUCENT,
    // so a caller cannot preset them.
    data->m_dataFlags = dataFlags & GR_DATA_FLAGS_SHARED_MASK;
    data->m_key = {VARIANT_LAYERED, data->m_dataFlags, layerCount};
    for (unsigned i = 0; i < layerCount; ++i)
        data->m_key.insert(data->m_key.end(), {data->m_ops[i], data->m_flags[i],
                                               uint32_t(data->m_texArray[i]),
                                               uint32_t(data->m_texTransform[i])});
    return Share(data, [](LayeredData* d) {
        const size_t n = d->m_ops.size();
        int maxSlot = -1, maxTransform = -1;
        bool anyBlocksBlend = false;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t f = d->m_flags[i];
            // Negative slots leave the maximum at -1, hence a range of 0 when no layer names an
            // array. Unlike FinaliseRecords, gaps are not checked here.
            maxSlot = std::max(maxSlot, d->m_texArray[i]);
            if (f & GR_TEXFLAG_TRANSFORM)
                maxTransform = std::max(maxTransform, d->m_texTransform[i]);
            if (d->m_ops[i] == 23)
                d->m_dataFlags |= GR_DATA_BUMP;
            // The constant argument bits, colour 0x08 and alpha 0x10, are not counted on a
            // GR_TEXFLAG_DXTL layer, which raises GR_DATA_DXTL instead.
            if (!(f & GR_TEXFLAG_DXTL) && (f & 0x18))
                d->m_dataFlags |= GR_DATA_CONSTANT_COLOR;
            if (f & GR_TEXFLAG_DXTL)
                d->m_dataFlags |= GR_DATA_DXTL;
            if (f & 0x60)
                d->m_dataFlags |= GR_DATA_VERTEX_COLOR;
            if (Special(d->m_texArray[i]))
                d->m_dataFlags |= GR_DATA_SPECIAL_TEXTURE;
            if (f & GR_TEXFLAG_NEW_PASS)
                d->m_dataFlags |= GR_DATA_PASS_BREAKS;
            // Becomes true as soon as one layer lacks the exemption, so translucency is suppressed
            // only when every layer carries it.
            if (!(f & GR_TEXFLAG_NO_BLEND_TRANSLUCENCY))
                anyBlocksBlend = true;
        }
        d->m_texArrayRange = unsigned(maxSlot + 1);
        d->m_texTransformRange = unsigned(maxTransform + 1);
        const unsigned first = d->m_ops[0], last = d->m_ops[n - 1];
        if (first != 0)
            d->m_dataFlags |= GR_DATA_BLENDS_FIRST_PASS;
        // Both ends of the stack decide: the first op must be above 2 and the last neither 1 nor
        // 2. With no flags, ops {3, 3} are translucent, while {3, 1} only get
        // GR_DATA_BLENDS_FIRST_PASS.
        if (first > 2 && last != 1 && last != 2 && anyBlocksBlend) {
            d->m_dataFlags |= GR_DATA_TRANSLUCENT;
            // Unmixed means every layer uses the same op and that op is 3 or 13: {3, 3} is
            // unmixed, {3, 4} and a lone {4} are mixed.
            bool mixed = first != 3 && first != 13;
            for (size_t i = 1; i < n; ++i)
                mixed |= d->m_ops[i] != first;
            if (mixed)
                d->m_dataFlags |= GR_DATA_MIXED;
        }
    });
}

CIGrMaterialData* IGrMaterialDataPasses(unsigned passCount, const unsigned* bufferOps,
                                        const unsigned* stageCounts, unsigned stageTotalCount,
                                        const int* stageSlots, const uint32_t* stageArgs,
                                        const unsigned* texColorOps, const unsigned* texAlphaOps,
                                        const uint32_t* texFlags, const int* texArray,
                                        const int* texTransform, uint32_t dataFlags) {
    ASSERT(passCount && bufferOps && stageCounts && stageArgs && texColorOps && texAlphaOps);
    static const uint8_t s_buffer[6] = {1, 2, 4, 5, 7, 8};  // ops 17 to 22
    auto* data = new PassData;
    unsigned stage = 0;
    for (unsigned p = 0; p < passCount; ++p) {
        // Starts afresh for each pass, while stage runs on through the flat arrays of all passes.
        uint32_t carried = 0;
        ASSERT(stage + stageCounts[p] <= stageTotalCount);
        for (unsigned s = 0; s < stageCounts[p]; ++s, ++stage) {
            ASSERT_TEXT(texColorOps[stage] < GR_TEXOPS, "texColorOp[stage] < GR_TEXOPS");
            ASSERT_TEXT(texAlphaOps[stage] < GR_TEXOPS, "texAlphaOp[stage] < GR_TEXOPS");
            GrStageRecord r{stageArgs[stage], texColorOps[stage], texAlphaOps[stage],
                            (texFlags ? texFlags[stage] : 0) | carried,
                            stageSlots ? stageSlots[stage] : -1,
                            texArray ? texArray[stage] : 0, -1, {-1, -1}};
            if ((r.texFlags & GR_TEXFLAG_TRANSFORM) && texTransform)
                r.texTransform = texTransform[stage];
            if (r.texArray < 0)
                r.texFlags |= DDI_TEXFLAG_PROCEDURAL_3D;
            else
                r.texFlags &= ~0x1000u;
            if (r.colorOp == 23 || r.alphaOp == 23)
                r.texFlags |= GR_TEXFLAG_BUMP;
            // Once a stage has one of these two flags, the later stages of the pass and its
            // terminator have it too. With GR_TEXFLAG_NEW_PASS on stage 0 of three, all four
            // records carry it.
            carried |= r.texFlags & (GR_TEXFLAG_CARRIED | GR_TEXFLAG_NEW_PASS);
            data->m_records.push_back(r);
        }
        unsigned buffer = bufferOps[p];
        // Maps effect ops to plain ones by position, so 19 becomes s_buffer[2], which is 4. Other
        // values pass through unchanged.
        if (buffer >= 17 && buffer <= 22)
            buffer = s_buffer[buffer - 17];
        data->m_records.push_back(
            {0x7FFFFFFF, buffer, GR_TEXOPS, carried, -1, 0x7FFFFFFF, 0x7FFFFFFF, {-1, -1}});
        // One more than the caller's count, for the terminator; CopyPass finds the start of a pass
        // from these sums.
        data->m_counts.push_back(stageCounts[p] + 1);
    }
    data->m_dataFlags = dataFlags & GR_DATA_FLAGS_SHARED_MASK;
    data->m_key = {VARIANT_PASSES, data->m_dataFlags, passCount};
    data->m_key.insert(data->m_key.end(), data->m_counts.begin(), data->m_counts.end());
    AppendRecords(data->m_key, data->m_records);
    return Share(data, [](PassData* d) {
        FinaliseRecords(d);
        bool anyLoad = false, translucent = false, mark = false, mixed = false;
        unsigned firstBuffer = GR_TEXOPS;
        for (const GrStageRecord& r : d->m_records) {
            if (r.alphaOp != GR_TEXOPS) {
                // Ends up as the flag of the pass's last stage that computes alpha, since stages
                // with GR_TEXOP_KEEP leave it alone.
                if (r.alphaOp != GR_TEXOP_KEEP)
                    mark = (r.texFlags & GR_TEXFLAG_NO_BLEND_TRANSLUCENCY) != 0;
                continue;
            }
            const unsigned op = r.colorOp;
            anyLoad |= op == 0;
            // One loading pass overrules the blending of all others: buffer ops {3, 0} end with
            // neither GR_DATA_TRANSLUCENT nor GR_DATA_BLENDS_FIRST_PASS.
            if (op == 0) {
                translucent = false;
                break;
            }
            if (op != 1 && op != 2 && op != 16 && op != 17 && op != 18 && !mark)
                translucent = true;
            // Buffer ops {3, 3} stay unmixed, while {3, 13} and {4} are mixed. The result is used
            // only when the data is translucent.
            if ((op != 3 && op != 13) || (firstBuffer != GR_TEXOPS && firstBuffer != op))
                mixed = true;
            firstBuffer = firstBuffer == GR_TEXOPS ? op : firstBuffer;
            mark = false;
        }
        for (const GrStageRecord& r : d->m_records)
            anyLoad |= r.alphaOp == GR_TEXOPS && r.colorOp == 0;
        if (!anyLoad)
            d->m_dataFlags |= GR_DATA_BLENDS_FIRST_PASS;
        if (translucent)
            d->m_dataFlags |= GR_DATA_TRANSLUCENT | (mixed ? GR_DATA_MIXED : 0);
    });
}

CIGrMaterialData* IGrMaterialDataProgram(unsigned passCount, CIGrMaterialProgram* const* pixel,
                                         CIGrMaterialProgram* const* vertex,
                                         const unsigned* textureCounts, const uint32_t* texFlags,
                                         const int* texArray, const int* texTransform,
                                         const unsigned* frameBlend, uint32_t dataFlags) {
    ASSERT_TEXT(pixel, "pixelProgram");
    ASSERT_TEXT(textureCounts, "textureCount");
    ASSERT_TEXT(frameBlend, "frameBlend");
    auto* data = new ProgramData;
    unsigned texture = 0;
    bool anyVertex = false;
    for (unsigned p = 0; p < passCount; ++p) {
        for (unsigned t = 0; t < textureCounts[p]; ++t, ++texture) {
            // The texture number runs on across passes and serves as texLayer. Args of 3 match
            // neither colour mask in FinaliseRecords, so program data never gains the constant or
            // vertex colour flags there.
            GrStageRecord r{3, 0, GR_TEXOP_KEEP, texFlags ? texFlags[texture] : 0,
                            int32_t(texture), texArray ? texArray[texture] : 0, -1, {-1, -1}};
            if (r.texArray < 0)
                r.texFlags |= DDI_TEXFLAG_PROCEDURAL_3D;
            if ((r.texFlags & GR_TEXFLAG_TRANSFORM) && texTransform)
                r.texTransform = texTransform[texture];
            data->m_records.push_back(r);
        }
        ASSERT(pixel[p]);
        CIGrMaterialProgram* v = vertex ? vertex[p] : nullptr;
        anyVertex |= v != nullptr;
        ASSERT_TEXT(frameBlend[p] < GR_TEXOPS, "stage->colorOp < GR_TEXOPS");
        // The terminator names the programs by id, with -1 for no vertex program. These ids stay
        // valid because kept data holds references to the programs.
        data->m_records.push_back({0x7FFFFFFF, frameBlend[p], GR_TEXOPS, 0, -1, 0x7FFFFFFF,
                                   0x7FFFFFFF, {int32_t(pixel[p]->m_id),
                                                v ? int32_t(v->m_id) : -1}});
        data->m_counts.push_back(textureCounts[p] + 1);
        data->m_programs.push_back(pixel[p]);
        data->m_programs.push_back(v);
    }
    // The shared mask without GR_DATA_PROGRAM, which is then set regardless.
    // GR_DATA_VERTEX_PROGRAM may come from the caller's flags as well as from a program given
    // here.
    data->m_dataFlags = (dataFlags & 0x2381B9FE) | GR_DATA_PROGRAM |
                        (anyVertex ? GR_DATA_VERTEX_PROGRAM : 0);
    data->m_key = {VARIANT_PROGRAM, data->m_dataFlags & GR_DATA_FLAGS_SHARED_MASK, passCount};
    data->m_key.insert(data->m_key.end(), textureCounts, textureCounts + passCount);
    // Bit 31 marks a vertex program, and 0 stands for none.
    for (CIGrMaterialProgram* program : data->m_programs)
        data->m_key.push_back(program ? program->m_id + (program->m_vertexProgram << 31) : 0);
    // args, alphaOp and texLayer are left out because they follow from the texture counts already
    // in the key.
    for (const GrStageRecord& r : data->m_records)
        data->m_key.insert(data->m_key.end(), {r.colorOp, uint32_t(r.texArray), r.texFlags,
                                               uint32_t(r.texTransform)});
    // The references are taken only when this data is the one kept.
    return Share(data, [](ProgramData* d) {
        for (CIGrMaterialProgram* program : d->m_programs)
            if (program)
                program->AddRef();
        // Set before the checks below, so that if one throws, the destructor gives the references
        // back.
        d->m_holdsPrograms = true;
        ASSERT_TEXT(!d->m_records.empty(), "stageCount");
        FinaliseRecords(d);
        // The terminator of the first pass: with two textures m_counts[0] is 3, so this reads
        // record 2. Later passes do not decide translucency here, only whether it is mixed.
        unsigned firstBlend = d->m_records[d->m_counts[0] - 1].colorOp;
        if (firstBlend > 2) {
            bool mixed = false;
            // Ops 3 and 13 may be combined without counting as mixed, unlike in pass data.
            for (const GrStageRecord& r : d->m_records)
                if (r.alphaOp == GR_TEXOPS && r.colorOp != 3 && r.colorOp != 13)
                    mixed = true;
            d->m_dataFlags |= GR_DATA_TRANSLUCENT | (mixed ? GR_DATA_MIXED : 0);
        }
    });
}

CIGrMaterialData* IGrMaterialDataBinary(CIGrMaterialFileData* file,
                                        const std::vector<uint32_t>& transforms,
                                        uint32_t dataFlags) {
    ASSERT(file);
    auto* data = new BinaryData;
    // The reference is taken even for a candidate that turns out to be a duplicate; its destructor
    // returns it.
    data->m_file = file;
    file->AddRef();
    data->m_transforms = transforms;
    data->m_dataFlags = dataFlags;
    // One past the largest index, not the number of entries: transforms {0, 4} give 5, and an
    // empty list gives 0.
    uint32_t range = 0;
    for (uint32_t t : transforms)
        range = std::max(range, t + 1);
    data->m_texTransformRange = range;
    // Equal: the same file data, masked flags and transform indices (two
    // materials of one file with other transforms must not share them).
    uint64_t identity = uint64_t(uintptr_t(file));
    // The address can serve as identity because the data's reference keeps the file alive, so no
    // other file can take that address while this key is in the table.
    data->m_key = {VARIANT_BINARY, dataFlags & GR_DATA_FLAGS_SHARED_MASK, uint32_t(identity),
                   uint32_t(identity >> 32)};
    data->m_key.insert(data->m_key.end(), transforms.begin(), transforms.end());
    // Nothing is derived from the file's layers here; they are first read when a pass is asked
    // for.
    return Share(data, [](BinaryData*) {});
}

CIGrMaterialFileData* IGrMaterialDataFile(CIGrMaterialData* data) {
    ASSERT_TEXT(data->IsBinary(), "shader->IsBinary()");
    // The cast relies on BinaryData being the only class here whose IsBinary returns true. The
    // pointer comes without an added reference.
    return static_cast<BinaryData*>(data)->m_file;
}

const std::vector<uint32_t>& IGrMaterialDataTransforms(CIGrMaterialData* data) {
    ASSERT_TEXT(data->IsBinary(), "shader->IsBinary()");
    return static_cast<BinaryData*>(data)->m_transforms;
}

const GrStageRecord* GrMaterialFallbackPass() {
    return s_fallback;
}

// stageCount is an array indexed by pass, with the limit going in and the count coming out.
// dataFlags is filled in even when the pass cannot be given.
int DdiMaterialGetPass(uint32_t materialDataId, uint32_t pass, uint32_t* stageCount,
                       const void** stages, uint32_t* dataFlags, uint32_t* lastPass) {
    auto* data = static_cast<CIGrMaterialData*>(GrIdFromId(DDI_MATERIAL_DATA, materialDataId));
    *dataFlags = data->m_dataFlags;
    const GrStageRecord* records = nullptr;
    int last = 0;
    // The fallback also reports itself as the last pass, so the caller has a complete two-record
    // pass and no reason to ask for more; the 0 returned tells it apart from a real one.
    if (!data->GetPassStages(pass, stageCount, &records, &last)) {
        stageCount[pass] = 2;
        *stages = s_fallback;
        *lastPass = 1;
        return 0;
    }
    *stages = records;
    *lastPass = uint32_t(last);
    return 1;
}

// The transform indices point into the data's own vector, so they are good only while the data
// lives.
const void* DdiShaderGetBinary(uint32_t materialDataId, uint32_t chunkId, uint32_t* dataFlags,
                               uint32_t* transformCount, const uint32_t** transformIndices) {
    auto* data = static_cast<CIGrMaterialData*>(GrIdFromId(DDI_MATERIAL_DATA, materialDataId));
    ASSERT_TEXT(data->IsBinary(), "shader->IsBinary()");
    auto* binary = static_cast<BinaryData*>(data);
    *dataFlags = data->m_dataFlags;
    *transformCount = uint32_t(binary->m_transforms.size());
    *transformIndices = binary->m_transforms.data();
    return GrMaterialFindChunk(binary->m_file, chunkId);
}

int DdiMaterialIsBinary(uint32_t materialDataId) {
    auto* data = static_cast<CIGrMaterialData*>(GrIdFromId(DDI_MATERIAL_DATA, materialDataId));
    return data->IsBinary() ? 1 : 0;
}
