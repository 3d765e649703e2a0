// The model combiner (see mdlcombine.h). The working records come from
// typed pools of their own that are emptied when the combination ends; the
// output owns copies of everything it keeps (its chunk block m_data holds
// the combined geosets and the binary constant names).
#include "engine/model/mdlcombine.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/rtl/blockpool.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/filename.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grfvf.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlfvf.h"
#include "engine/model/mdlpose.h"

namespace MdlCombine {

// These declarations come first because the records point at one another: a run names its seam
// vertex and copy command, a command names its run and group, and a group lists its runs. None of
// these pointers owns anything; CombinePools holds the records.
struct GroupData;
struct SeamVertex;
struct SeamCopyCmd;

// A run of consecutive source vertices of one geoset in one group.
struct CopyVertex {
    // Points into the part's own vertex data, so the parts must stay loaded and unchanged until
    // Publish has copied the vertices out.
    const uint8_t* source;  // the first source vertex
    unsigned first;         // its index in the geoset
    unsigned count;
    unsigned geoset;        // in the combo set's geoset list
    // Null for an ordinary run. When it is set, count is 1, cmd is set too, and Publish replaces
    // the copied position and normal with those of the seam vertex.
    SeamVertex* seam;       // the seam vertex a one-vertex run stands for
    SeamCopyCmd* cmd;
};

// A distinct set of transforms within one combo set. Two source vertex groups that name the same
// transforms, in whatever order, end up as one GroupData, which is how groups of different parts
// merge.
struct GroupData {
    // Ascending and without repeats, the first idCount entries valid. The values stay in the
    // skeleton's original numbering; Publish translates them through m_geoIndex as it writes them.
    uint32_t ids[MDL_COMBINE_MAX_TRANSFORM_IDS];
    unsigned idCount;
    uint32_t flags;  // bit 0 vertices, bit 1 a cloth's
    // A group that still has -1 when Publish runs is skipped, so its transforms and counts do not
    // reach the output geoset. Numbers start at 0 in each combo set.
    int number;      // -1 until numbered
    std::vector<CopyVertex*> runs;
};

// One is made for every occurrence of a seam vertex, also for those that collapse into an existing
// copy command. ResolveSeams needs the transforms of all of them.
struct SeamGroup {
    GroupData* group;
    unsigned set;
};

// One output vertex that a seam gets in a combo set. A seam has several in the same set when its
// occurrences differ in texture coordinates, because one vertex cannot carry both.
struct SeamCopyCmd {
    CopyVertex* first;
    // At first the group of the source vertex. ResolveSeams may replace it, and only then enters
    // the run in the group's list.
    GroupData* group;
    // Index in m_sets, the order of creation. It is not the set's number, which follows m_order
    // and may differ.
    unsigned set;
    // Further occurrences that collapse into this one: (geoset, vertex).
    std::vector<std::pair<unsigned, unsigned>> joined;
};

// One point on the border between pieces, shared by every part and set whose seam records carry
// the same pair of words. All its copies are written with this one position and normal, so the
// pieces meet without a gap.
struct SeamVertex {
    float position[3];
    float normal[3];
    float weight;
    std::vector<SeamCopyCmd*> cmds;
    std::vector<SeamGroup*> groups;
};

}  // namespace MdlCombine

namespace {

using namespace MdlCombine;

// Whoever takes a record from a pool must enter it in the matching live list at once, since the
// destructor returns only the listed ones. Records are not deleted singly before that, so pointers
// between them stay valid for the whole combination.
struct CombinePools {
    CTypedPool<CopyVertex> copies;
    CTypedPool<GroupData> groups;
    CTypedPool<SeamVertex> seams;
    CTypedPool<SeamGroup> seamGroups;
    CTypedPool<SeamCopyCmd> cmds;
    std::vector<CopyVertex*> liveCopies;
    std::vector<GroupData*> liveGroups;
    std::vector<SeamVertex*> liveSeams;
    std::vector<SeamGroup*> liveSeamGroups;
    std::vector<SeamCopyCmd*> liveCmds;
    ~CombinePools() {
        for (CopyVertex* p : liveCopies)
            copies.Delete(p);
        for (GroupData* p : liveGroups)
            groups.Delete(p);
        for (SeamVertex* p : liveSeams)
            seams.Delete(p);
        for (SeamGroup* p : liveSeamGroups)
            seamGroups.Delete(p);
        for (SeamCopyCmd* p : liveCmds)
            cmds.Delete(p);
    }
};

// Order matters to this hash: {1, 2} gives 1 -> 8, then 8 ^ 2 = 10 -> 80, while {2, 1} gives 16,
// then 17 -> 136. No words give 0. Different inputs can share a value, so the callers compare the
// full words after a hit.
uint32_t MdlCombineHashWords(const uint32_t* words, unsigned count) {
    uint32_t key = 0;
    for (unsigned i = 0; i < count; ++i)
        key = std::rotl(key ^ words[i], 3);
    return key;
}

// One geoset of a part in a combo set.
struct SetGeoset {
    // The part and geoset are borrowed pointers. Positions in the set's geoset list are stored in
    // runs and joined vertices, so entries must not be reordered or removed once the vertices are
    // collected.
    const ModelGeometryFile* part;
    const ModelGeoset* geoset;
    unsigned groupBase;  // first transform of each group: computed per geoset
    std::vector<GroupData*> groups;     // per vertex group of the geoset
    std::vector<uint32_t> outIndex;     // per source vertex: its output vertex
};

// Everything that is drawn with one material under one visibility track. It becomes one output
// material and at most one output geoset; a set that has only clouds or cloths gets a material but
// no geoset.
struct ComboSet {
    bool binary = false;
    uint32_t visIndex = 0;
    // Holds the merged path indices in place of the part's own, so materials of different parts
    // compare equal when they name the same files. The first word, 0 for layered and 1 for binary,
    // keeps the two kinds apart.
    std::vector<uint32_t> key;  // the compared words
    uint32_t hash = 0;
    // The part that first brought this material. Publish copies the material from here, and later
    // parts with an equal key add only their geosets, clouds and cloths.
    const ModelGeometryFile* part = nullptr;
    unsigned material = 0;      // in the part
    std::vector<uint32_t> paths;  // merged texture path per layer / texture
    uint32_t kmat = 0;            // merged material file (binary)
    std::vector<SetGeoset> geosets;
    // The clouds and cloths on the set's material: (part, index in the part).
    std::vector<std::pair<const ModelGeometryFile*, unsigned>> clouds, cloths;
    // Order of creation, which also decides the group numbers and the order of the vertices in the
    // output. The table beside it only speeds up the search by hash.
    std::vector<GroupData*> groupList;
    std::unordered_multimap<uint32_t, GroupData*> groupTable;
    uint32_t fvf = 0;
    unsigned stride = 0;
    // Position in m_order and so the material number in the output. It is valid from NumberSets
    // on.
    unsigned number = 0;
    int geoset = -1;       // its geoset in the output, -1 without vertices
    unsigned firstCloud = 0, firstCloth = 0;  // its first cloud and cloth in the output
};

// The visibility index (track number plus one, 0 for none) of each
// geoset, cloud and cloth of a part.
struct PartVisibility {
    std::vector<uint32_t> geosets, clouds, cloths;
};

// One entry of the combined attachment point list: a point of the
// skeleton, or a cloud emitter hanging on one (then a copy of that point
// without its key and visibility).
struct ActionEntry {
    // Bone in the skeleton's original numbering; PublishSkeleton translates it through m_newIndex
    // when it writes the point.
    unsigned bone;
    unsigned point;                         // the skeleton's point
    const ModelGeometryFile* part = nullptr;  // an emitter's part
    unsigned emitter = 0;                   // in that part
};

// A merged name list: indices by first entry, names compared case-insensitively.
struct MergedNames {
    std::vector<std::u16string> names;
    // The first spelling is the one that is kept: after "Sand.tga", entering "sand.TGA" returns
    // the same index and adds nothing. Indices never change, because names are only appended, so
    // they can be stored in keys and materials straight away.
    unsigned Enter(const std::u16string& name) {
        for (unsigned i = 0; i < names.size(); ++i)
            if (!StrCmpI(names[i].c_str(), name.c_str()))
                return i;
        names.push_back(name);
        return unsigned(names.size() - 1);
    }
    // Lays the names out as a little-endian count followed by 16-bit characters, each name closed
    // by a zero character. The single name "ab" gives 4 + 4 + 2 = 10 bytes; an empty list is just
    // the four count bytes.
    void Publish(ModelNameList* list) const {
        std::vector<uint8_t> bytes(4);
        ByteStoreLe32(bytes.data(), uint32_t(names.size()));
        for (const std::u16string& n : names) {
            for (char16_t c : n) {
                bytes.push_back(uint8_t(c));
                bytes.push_back(uint8_t(c >> 8));
            }
            bytes.push_back(0);
            bytes.push_back(0);
        }
        list->Read(bytes.data(), unsigned(bytes.size()));
    }
};

// Serves one combination. AcceptPart has to succeed for a part before the part goes to Run: the
// later steps index by its group, transform and material numbers without checking again, and
// CollectSets takes the visibility that AcceptPart stored. Run then gathers sets and vertices,
// decides which transforms stay, and writes the geometry before it changes the skeleton's point
// list.
class Combiner {
public:
    Combiner(ModelGeometryFile* out, ModelSkeletonFile* skel, const uint32_t* enabled)
        : m_out(out), m_skel(skel), m_enabled(enabled) {
        FileLabelInit(&m_skelLabel, skel->Name());
        // The bones carry the points in list order, each its count of them.
        m_attachBone.assign(skel->m_attachPointCount, -1);
        // With attachment counts 2, 0 and 1 on three bones, points 0 and 1 belong to bone 0 and
        // point 2 to bone 2. Points beyond the sum of the counts keep -1 and count as not placed;
        // counts beyond the list are cut off.
        unsigned points = 0;
        for (unsigned b = 0; b < skel->m_boneTracks.Count(); ++b) {
            const unsigned n = (skel->m_boneTracks[b].flags >> MODEL_BONE_ATTACH_SHIFT) & MODEL_BONE_ATTACH_MASK;
            for (unsigned i = 0; i < n && points < skel->m_attachPointCount; ++i)
                m_attachBone[points++] = int(b);
        }
    }
    bool AcceptPart(const ModelGeometryFile* part);
    bool Run(const std::vector<const ModelGeometryFile*>& parts);

private:
    bool ClothFits(const ModelCloth& cloth, unsigned mtls) const;
    bool ReadVisibility(const ModelGeometryFile* part, const FileLabel& label);
    bool ResolvePath(const ModelGeometryFile* part, const char16_t* name, std::u16string* out) const;
    int EnterPath(const ModelGeometryFile* part, uint32_t reference, uint32_t slot, bool* ok);
    ComboSet* FindSet(const ModelGeometryFile* part, unsigned material, uint32_t visIndex, bool* ok);
    void CollectSets(const ModelGeometryFile* part);
    GroupData* FindGroup(ComboSet* set, const uint32_t* ids, unsigned count);
    void UseGroup(const GroupData* group, uint8_t mark = 1);
    bool CollectVertices(unsigned setIndex);
    void CollectEffects(ComboSet* set);
    void ResolveSeams();
    void NumberSets();
    void CollectActionPoints();
    bool CompactTransforms();
    void PublishSkeleton();
    void Publish();
    void PublishEffects(uint8_t* p);
    size_t EffectBytes() const;

    ModelGeometryFile* m_out;
    ModelSkeletonFile* m_skel;
    // Indexed by blit slot, and looked at only when the output carries the composited flag.
    const uint32_t* m_enabled;
    FileLabel m_skelLabel;
    CombinePools m_pools;
    // Sets in order of creation. Seam commands store indices into this list, so it only grows, and
    // the output order goes into m_order instead of sorting this one.
    std::vector<ComboSet*> m_sets;
    std::unordered_multimap<uint32_t, ComboSet*> m_setTable;
    MergedNames m_texturePaths, m_materialFiles;
    // The merged path that each blit slot has taken, -1 while it has none. The initialiser gives
    // six values; with a larger MDL_BLIT_SLOTS the remaining entries would start at 0, which is a
    // real path index.
    int m_slotPath[MDL_BLIT_SLOTS] = {-1, -1, -1, -1, -1, -1};
    // Keyed by the second and third word of a seam record. Seams are walked through m_seamOrder
    // rather than this map, so the result follows the order in which the vertices were met.
    std::map<std::pair<uint32_t, uint32_t>, SeamVertex*> m_seamTable;
    std::vector<SeamVertex*> m_seamOrder;
    // The transform table, one entry per transform of the skeleton.
    std::vector<uint8_t> m_marks;
    // Two numberings of the kept transforms, -1 for one that has none. m_newIndex counts every
    // kept transform and serves the skeleton; m_geoIndex counts only those with mark 1, which have
    // matrices, and serves the geometry.
    std::vector<int> m_newIndex, m_geoIndex;
    // Number of combined attachment points per bone, counted before the transforms are compacted
    // because the count is packed into each bone's flag word.
    std::vector<unsigned> m_actionPoints;
    // Owns the sets. Each is allocated by itself, so the plain pointers in m_sets, m_order and the
    // table stay good when this vector grows.
    std::vector<std::unique_ptr<ComboSet>> m_ownedSets;
    std::vector<ComboSet*> m_order;  // numbered: layered sets first, then binary ones
    std::map<const ModelGeometryFile*, PartVisibility> m_partVis;
    std::vector<int> m_attachBone;   // per point of the skeleton: its bone, -1 none
    std::vector<ActionEntry> m_entries;  // the combined attachment points, by bone
};

void MdlCombineLogPart(const char16_t* fmt, const ModelGeometryFile* part, const FileLabel& other) {
    FileLabel label;
    FileLabelInit(&label, part->Name());
    LogMsgW(2, fmt, label.text, other.text);
}

// Whether a part can join: signatures, no effects the merge cannot carry,
// and data within what the merge relies on.
bool Combiner::AcceptPart(const ModelGeometryFile* part) {
    // Transform and visibility track numbers of a part are used directly as indices into the
    // skeleton's lists. Equal signatures are the condition for the two numberings to be treated as
    // one.
    if (part->m_modelSignature != m_skel->m_modelSignature) {
        MdlCombineLogPart(u"Unmatched skeletons for '%s' and '%s'", part, m_skelLabel);
        return false;
    }
    if (part->m_visSignature != m_skel->m_visSignature) {
        MdlCombineLogPart(u"Unmatched visability for '%s' and '%s'", part, m_skelLabel);
        return false;
    }
    FileLabel label;
    FileLabelInit(&label, part->Name());
    // Logs and returns false, so that a check can leave with a single return statement.
    auto refuse = [&label](const char* what, unsigned value) {
        LogMsgW(2, u"Model combine: '%s' left out (%S %u)", label.text, what, value);
        return false;
    };
    if (part->m_lightCount || part->m_lightningSystemCount || part->m_streakSystemCount)
        return refuse("lights, lightning or streaks", part->m_lightCount);
    const unsigned bones = m_skel->m_boneTracks.Count();
    // Material numbers run through the layered ones first and then the binary ones: with 3 layered
    // and 2 binary materials, number 4 is the second binary one.
    const unsigned mtls = part->m_layeredMtls.mtlCount + part->m_binaryMtls.mtlCount;
    for (unsigned i = 0; i < part->m_geoCount; ++i) {
        const ModelGeoset& g = part->m_geosets[i];
        const MdlGeosetHead& h = g.head;
        // Seam vertices need a position and a normal to share, and Publish rewrites the group
        // number in each vertex. A format without one of these has no place to write it.
        const uint32_t need = GR_FVF_POSITION | GR_FVF_GROUP | GR_FVF_NORMAL;
        if ((h.vertexFlags & need) != need || (h.vertexFlags & GR_FVF_DIFFUSE))
            return refuse("vertex format", h.vertexFlags);
        const unsigned groupOffset = GrFvfGetOffset(h.vertexFlags, GR_FVF_GROUP);
        // CollectVertices uses this number as an index into the geoset's groups without another
        // check.
        for (uint32_t v = 0; v < h.vertexCount; ++v)
            if (ByteLoadLe32(g.vertices + size_t(v) * g.stride + groupOffset) >= h.groupCount)
                return refuse("vertex group", v);
        // The ids of a group are copied into arrays of this fixed size, here and in the cloth code
        // alike.
        for (uint32_t k = 0; k < h.groupCount; ++k)
            if (ByteLoadLe32(g.groupTransformCounts + 4 * k) > MDL_COMBINE_MAX_TRANSFORM_IDS)
                return refuse("group transforms", k);
        for (uint32_t k = 0; k < h.transformCount; ++k)
            if (ByteLoadLe32(g.transformIndices + 4 * k) >= bones)
                return refuse("transform", ByteLoadLe32(g.transformIndices + 4 * k));
        // Seam records must name strictly rising vertices, because CollectVertices walks the
        // vertices and the records together in one pass. Vertices 3, 7, 7 are refused at the third
        // record; the test on s lets the first record name vertex 0.
        uint32_t last = 0;
        for (uint32_t s = 0; s < h.seamCount; ++s) {
            const uint32_t v = ByteLoadLe32(g.seams + 12 * s);
            if (v >= h.vertexCount || (s && v <= last))
                return refuse("seam record", s);
            last = v;
        }
        if (h.material >= mtls)
            return refuse("material", h.material);
    }
    // Clouds on transforms of the skeleton, emitters on its placed points.
    const ModelClouds& cl = part->m_sClouds;
    for (unsigned i = 0; i < cl.count; ++i) {
        const uint8_t* cloud = cl.clouds + size_t(i) * MDL_CLOUD_BYTES;
        // A negative transform means the cloud hangs on none and is accepted. The scale test is
        // written as a negation so that a NaN, which fails every comparison, is refused along with
        // negative values.
        const int32_t transform = int32_t(ByteLoadLe32(cloud + 4 * MDL_CLOUD_TRANSFORM));
        CByteReader scale(cloud + 4 * MDL_CLOUD_SCALE, 4);
        if ((transform >= 0 && unsigned(transform) >= bones) || !(scale.F32() >= 0) ||
            ByteLoadLe32(cloud + 4 * MDL_CLOUD_MATERIAL) >= mtls)
            return refuse("cloud", i);
    }
    // An emitter is later filed under the bone of its point, so the point must exist and have a
    // bone.
    for (unsigned e = 0; e < cl.emitterCount; ++e) {
        const uint32_t point =
            ByteLoadLe32(cl.emitters.Ptr() + size_t(e) * MDL_CLOUD_EMITTER_BYTES + 4 * MDL_EMITTER_ATTACH_POINT);
        if (point >= m_attachBone.size() || m_attachBone[point] < 0)
            return refuse("emitter point", point);
    }
    for (unsigned i = 0; i < part->m_cloths.Count(); ++i)
        if (!ClothFits(part->m_cloths[i], mtls))
            return refuse("cloth", i);
    // Comes last because it also stores its result in m_partVis; a part refused by an earlier
    // check leaves no entry there.
    return ReadVisibility(part, label);
}

// A cloth's groups (one to four transforms each) use its transform list
// exactly; every transform it names is one of the skeleton's.
bool Combiner::ClothFits(const ModelCloth& cloth, unsigned mtls) const {
    const MdlClothHead& h = cloth.head;
    const unsigned bones = m_skel->m_boneTracks.Count();
    auto below = [bones](const uint8_t* words, size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (ByteLoadLe32(words + 4 * i) >= bones)
                return false;
        return true;
    };
    // Summed in 64 bits: groupCount is a 32-bit number and each group may add up to the maximum,
    // so a 32-bit sum could wrap round and match transCount by chance.
    uint64_t sum = 0;
    for (uint32_t g = 0; g < h.groupCount; ++g) {
        const uint32_t n = ByteLoadLe32(cloth.groups + 4 * size_t(g));
        if (!n || n > MDL_COMBINE_MAX_TRANSFORM_IDS)
            return false;
        sum += n;
    }
    // With flag 0x40 there is one transform reference per vertex, otherwise one per locked vertex.
    // CollectEffects and PublishEffects choose the length in the same way, and the three must
    // agree.
    const uint32_t refs = (h.flags & 0x40) ? h.vertexCount : h.lockCount;
    // The order keeps the lists from being read before their counts have been compared: material
    // and sum first, then the words themselves.
    return h.material < mtls && sum == h.transCount && below(cloth.transforms, h.transCount) &&
           below(cloth.vertexRefs, refs);
}

// The part's visibility tracks: each lists geosets (kind 0), clouds (2),
// cloths (4) and the skeleton's points (3, which the skeleton's own records
// give); a light (1) or anything else keeps the part out.
bool Combiner::ReadVisibility(const ModelGeometryFile* part, const FileLabel& label) {
    // Filled locally and stored only at the end, so a part that fails half way leaves nothing
    // behind. An object that no list names keeps 0, the index for no track.
    PartVisibility vis;
    vis.geosets.assign(part->m_geoCount, 0);
    vis.clouds.assign(part->m_sClouds.count, 0);
    vis.cloths.assign(part->m_cloths.Count(), 0);
    for (unsigned j = 0; j < part->m_section100.Count(); ++j) {
        const uint8_t* list = part->m_section100[j];
        const uint32_t objects = ByteLoadLe32(list);
        // A list past the skeleton's last track is tolerated while it is empty; with objects in it
        // there would be no track to drive them.
        if (objects && j >= m_skel->m_visTracks.Count()) {
            LogMsgW(2, u"Model combine: '%s' left out (visibility track %u)", label.text, j);
            return false;
        }
        for (uint32_t o = 0; o < objects; ++o) {
            // A list is a count followed by pairs of eight bytes. For object 1 the kind lies at
            // byte 12 and the index at byte 16. When several tracks name the same object, the last
            // one wins.
            const uint32_t kind = ByteLoadLe32(list + 4 + 8 * size_t(o));
            const uint32_t index = ByteLoadLe32(list + 8 + 8 * size_t(o));
            std::vector<uint32_t>* objectsOfKind = kind == 0 ? &vis.geosets
                                                   : kind == 2 ? &vis.clouds
                                                   : kind == 4 ? &vis.cloths
                                                               : nullptr;
            if (kind == 3)
                continue;
            if (kind == 1) {
                LogMsg(2, "unsupported visobject");
                return false;
            }
            // Catches both an unknown kind, for which there is no array, and an index beyond the
            // part's objects of that kind.
            if (!objectsOfKind || index >= objectsOfKind->size()) {
                LogMsgW(2, u"Model combine: '%s' left out (visibility object %u %u)", label.text, kind, index);
                return false;
            }
            (*objectsOfKind)[index] = j + 1;
        }
    }
    m_partVis[part] = std::move(vis);
    return true;
}

bool Combiner::ResolvePath(const ModelGeometryFile* part, const char16_t* name, std::u16string* out) const {
    // Names of a part in the archive stand as they are; a disk part's
    // relative names are joined to its folder.
    if (ExtractArchiveFileId(part->Name(), nullptr) || ExtractArchiveFileId(name, nullptr) || name[0] == u'/') {
        *out = name;
        return true;
    }
    char16_t path[MAX_PATH];
    // A name that cannot be resolved does not refuse the part. The failure travels back through
    // FindSet, and only the objects with that material are left out.
    if (!FileResolveName(part->Name(), name, path, MAX_PATH))
        return false;
    *out = path;
    return true;
}

// The merged index of a texture reference (low 7 bits: the part's path);
// a slot's texture takes the path entered first for that slot.
int Combiner::EnterPath(const ModelGeometryFile* part, uint32_t reference, uint32_t slot, bool* ok) {
    // Only the path number is merged. The bits above the low seven are kept by the callers,
    // compared in the key and put back by Publish.
    const unsigned index = reference & 0x7F;
    if (index >= part->m_texturePaths.Count()) {
        *ok = false;
        return -1;
    }
    std::u16string path;
    if (!ResolvePath(part, part->m_texturePaths.Name(index), &path)) {
        *ok = false;
        return -1;
    }
    const int merged = int(m_texturePaths.Enter(path));
    // If slot 2 first took path 5, a later texture for slot 2 that was entered as path 8 still
    // returns 5. Materials that differ only in that texture then get equal keys and share a set.
    // Slot numbers from MDL_BLIT_SLOTS up mean an ordinary texture, which keeps its own path.
    if (slot < MDL_BLIT_SLOTS) {
        if (m_slotPath[slot] < 0)
            m_slotPath[slot] = merged;
        return m_slotPath[slot];
    }
    return merged;
}

// The combo set of a part's material (null when it is not combined: a
// blit slot the caller left off); *ok false for data the merge cannot use.
ComboSet* Combiner::FindSet(const ModelGeometryFile* part, unsigned material, uint32_t visIndex, bool* ok) {
    // A candidate is built in full because its key is needed for the search. If an equal set
    // exists, the candidate is dropped and the existing one returned.
    auto set = std::make_unique<ComboSet>();
    set->part = part;
    set->material = material;
    set->visIndex = visIndex;
    // The caller's slot choice counts only for a composited output; elsewhere every slot is on.
    const bool composite = (m_out->m_geometryFlags & MODEL_GEOMETRY_FLAG_COMPOSITED) != 0;
    auto slotOff = [this, composite](uint32_t slot) {
        return composite && slot < MDL_BLIT_SLOTS && !m_enabled[slot];
    };
    std::vector<uint32_t>& k = set->key;
    const auto& L = part->m_layeredMtls;
    if (material < L.mtlCount) {
        const ModelLayeredMtl& m = L.mtls[material];
        // Keeps the layer loop inside the part's layer arrays. Failing here means the material
        // cannot be merged, unlike the quiet null for a slot that is off.
        if (m.shaderCount > 15 || m.firstLayer + m.shaderCount > L.layerCount) {
            *ok = false;
            return nullptr;
        }
        k = {0, set->visIndex, m.flags, m.extraFlags, m.shaderCount, m.sort, m.key, m.pixelShaderId};
        for (unsigned i = 0; i < m.shaderCount; ++i) {
            const unsigned layer = m.firstLayer + i;
            const uint32_t slot = L.shaders.blitSlot[layer] & 0x1F;
            // One layer in a slot that is off drops the whole material, and with it the geoset,
            // cloud or cloth that asked. *ok stays true, so CollectSets logs nothing.
            if (slotOff(slot))
                return nullptr;
            const uint32_t ref = L.shaders.texPathIndex[layer];
            // Stays -1 for a layer without a path, which is allowed only when flag 0x200000 is set
            // and the reference lies outside the part's list. Without that flag such a reference
            // goes to EnterPath and fails there.
            int merged = -1;
            if ((ref & 0x7F) < part->m_texturePaths.Count() || !(L.shaders.texFlags[layer] & 0x200000)) {
                merged = EnterPath(part, ref, slot, ok);
                if (!*ok)
                    return nullptr;
            }
            // An entry is added for a layer without a path as well, so that Publish can use the
            // layer's number as the index.
            set->paths.push_back(uint32_t(merged));
            // Seven words per layer after the eight of the head, so a material of two layers has a
            // key of 22 words. The part's own path number is masked out of the reference; leaving
            // it in would keep equal materials of different parts apart.
            k.insert(k.end(), {uint32_t(merged), ref & ~0x7Fu, slot, L.shaders.texFlags[layer],
                               L.shaders.texTransformHash[layer], uint32_t(L.shaders.texArray[layer]),
                               L.shaders.texOp[layer]});
        }
    } else {
        const auto& B = part->m_binaryMtls;
        const unsigned index = material - L.mtlCount;
        if (index >= B.mtlCount) {
            *ok = false;
            return nullptr;
        }
        const ModelBinaryMtl& m = B.mtls[index];
        set->binary = true;
        if (m.kmatPathIndex >= part->m_materialFiles.Count()) {
            *ok = false;
            return nullptr;
        }
        std::u16string kmat;
        if (!ResolvePath(part, part->m_materialFiles.Name(m.kmatPathIndex), &kmat)) {
            *ok = false;
            return nullptr;
        }
        // All slots are checked before a name is entered, so a binary material that is switched
        // off adds nothing to the merged lists.
        for (unsigned i = 0; i < m.texCount; ++i)
            if (slotOff(B.textures[m.firstTexture + i].blitSlot & 0x1F))
                return nullptr;
        set->kmat = m_materialFiles.Enter(kmat);
        // The counts of textures and transforms stand in the head and the count of constants
        // before its list. Without them, words of one list could be taken for words of the next
        // and two different materials could compare equal.
        k = {1, set->visIndex, m.flags, m.extraFlags, set->kmat, m.key, m.transformCount, m.texCount};
        for (unsigned i = 0; i < m.texCount; ++i) {
            const ModelBinaryTexture& t = B.textures[m.firstTexture + i];
            const uint32_t slot = t.blitSlot & 0x1F;
            const int merged = EnterPath(part, t.pathByte, slot, ok);
            if (!*ok)
                return nullptr;
            set->paths.push_back(uint32_t(merged));
            k.insert(k.end(), {uint32_t(merged), t.pathByte & ~0x7Fu, slot, t.texFlags});
        }
        k.push_back(m.endConst - m.firstConst);
        for (unsigned i = m.firstConst; i < m.endConst; ++i)
            k.insert(k.end(), {B.consts[i].flags, B.consts[i].key});
        for (unsigned i = 0; i < m.transformCount; ++i)
            k.insert(k.end(), {B.transforms[m.firstTransform + i].flags, B.transforms[m.firstTransform + i].hash});
    }
    set->hash = MdlCombineHashWords(k.data(), unsigned(k.size()));
    auto range = m_setTable.equal_range(set->hash);
    // A hash match alone is not enough; the whole key has to be equal before two materials share a
    // set.
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->key == set->key)
            return it->second;
    // The plain pointer is taken before ownership moves into m_ownedSets, since set is null
    // afterwards.
    ComboSet* made = set.get();
    m_ownedSets.push_back(std::move(set));
    m_sets.push_back(made);
    m_setTable.emplace(made->hash, made);
    return made;
}

// Finds or makes the group of a list of transforms within one set. Order and repeats do not
// matter: {7, 3, 7} is sorted to {3, 7, 7}, cut to {3, 7} with a count of 2, and finds the group
// made for {3, 7}. A count of 0 gives a group without transforms.
GroupData* Combiner::FindGroup(ComboSet* set, const uint32_t* ids, unsigned count) {
    ASSERT_TEXT(count <= MDL_COMBINE_MAX_TRANSFORM_IDS, "count <= MDL_COMBINE_MAX_TRANSFORM_IDS");
    // At most four ids: sorted by insertion as they are copied.
    uint32_t sorted[MDL_COMBINE_MAX_TRANSFORM_IDS];
    for (unsigned i = 0; i < count; ++i) {
        unsigned j = i;
        for (; j > 0 && sorted[j - 1] > ids[i]; --j)
            sorted[j] = sorted[j - 1];
        sorted[j] = ids[i];
    }
    count = unsigned(std::unique(sorted, sorted + count) - sorted);
    const uint32_t hash = MdlCombineHashWords(sorted, count);
    auto range = set->groupTable.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->idCount == count && std::equal(sorted, sorted + count, it->second->ids))
            return it->second;
    GroupData* g = m_pools.groups.New();
    m_pools.liveGroups.push_back(g);
    std::copy(sorted, sorted + count, g->ids);
    g->idCount = count;
    // A new group is neither used nor numbered. Runs and cloths claim it later, and Run gives
    // numbers only to claimed groups.
    g->flags = 0;
    g->number = -1;
    set->groupList.push_back(g);
    set->groupTable.emplace(hash, g);
    return g;
}

// Marks are 0 for an unused transform, 1 for one that needs a matrix and 2 for one kept only in
// the hierarchy. Mark 1 replaces a 2; another mark is set only where there was none, so a need for
// a matrix is never lost.
void Combiner::UseGroup(const GroupData* group, uint8_t mark) {
    for (unsigned i = 0; i < group->idCount; ++i)
        if (m_marks[group->ids[i]] == 0 || mark == 1)
            m_marks[group->ids[i]] = mark;
}

// Cuts the set's vertices into runs of one group; seam occurrences become
// copy commands of their seam vertex.
bool Combiner::CollectVertices(unsigned setIndex) {
    ComboSet* set = m_sets[setIndex];
    // The offsets hold for all geosets of the set, because CollectSets admits only those with the
    // same vertex format. A set without geosets skips the loop.
    const unsigned posOffset = GrFvfGetOffset(set->fvf, GR_FVF_POSITION);
    const unsigned normalOffset = GrFvfGetOffset(set->fvf, GR_FVF_NORMAL);
    const unsigned groupOffset = GrFvfGetOffset(set->fvf, GR_FVF_GROUP);
    const bool texCoords = GR_FVF_TEXCOORD_COUNT(set->fvf) != 0;
    for (unsigned gi = 0; gi < set->geosets.size(); ++gi) {
        SetGeoset& sg = set->geosets[gi];
        const ModelGeoset& g = *sg.geoset;
        const MdlGeosetHead& h = g.head;
        // The groups of the geoset's vertex groups.
        unsigned transform = 0;
        // The transform list is flat, with the groups one after another. Counts 2, 1 and 3 start
        // at entries 0, 2 and 3, so the running start must move on by n for every group.
        for (uint32_t k = 0; k < h.groupCount; ++k) {
            const unsigned n = ByteLoadLe32(g.groupTransformCounts + 4 * k);
            uint32_t ids[MDL_COMBINE_MAX_TRANSFORM_IDS];
            for (unsigned i = 0; i < n; ++i)
                ids[i] = ByteLoadLe32(g.transformIndices + 4 * (transform + i));
            transform += n;
            sg.groups.push_back(FindGroup(set, ids, n));
        }
        sg.outIndex.assign(h.vertexCount, 0);
        CopyVertex* run = nullptr;
        unsigned seam = 0;
        for (uint32_t v = 0; v < h.vertexCount; ++v) {
            const uint8_t* vertex = g.vertices + size_t(v) * g.stride;
            GroupData* group = sg.groups[ByteLoadLe32(vertex + groupOffset)];
            // Works with a single cursor because AcceptPart has made sure that the records rise.
            if (seam < h.seamCount && ByteLoadLe32(g.seams + 12 * seam) == v) {
                const uint8_t* record = g.seams + 12 * seam++;
                run = nullptr;
                const auto key = std::make_pair(ByteLoadLe32(record + 4), ByteLoadLe32(record + 8));
                // A reference to the map's slot: a new key starts as null there, and assigning sv
                // fills the table itself. The vertex met first supplies position and normal for
                // all occurrences of the seam.
                SeamVertex*& sv = m_seamTable[key];
                if (!sv) {
                    sv = m_pools.seams.New();
                    m_pools.liveSeams.push_back(sv);
                    std::memcpy(sv->position, vertex + posOffset, 12);
                    std::memcpy(sv->normal, vertex + normalOffset, 12);
                    sv->weight = 1.0f;
                    m_seamOrder.push_back(sv);
                }
                // Recorded before the search for a copy to join, so the groups of collapsed
                // occurrences count in ResolveSeams too.
                SeamGroup* sgr = m_pools.seamGroups.New();
                m_pools.liveSeamGroups.push_back(sgr);
                *sgr = {group, setIndex};
                sv->groups.push_back(sgr);
                // Two occurrences collapse only within one set and with matching texture
                // coordinates, or when the format has none. In another set the seam needs its own
                // vertex, since sets become separate geosets.
                SeamCopyCmd* join = nullptr;
                for (SeamCopyCmd* cmd : sv->cmds)
                    if (cmd->set == setIndex &&
                        (!texCoords || ModelFvfTexCoordsMatch(set->fvf, set->stride, cmd->first->source, vertex))) {
                        join = cmd;
                        break;
                    }
                if (join) {
                    // This source vertex gets no vertex of its own. Publish points its output
                    // index at the copy it joined.
                    join->joined.emplace_back(gi, v);
                    continue;
                }
                CopyVertex* copy = m_pools.copies.New();
                m_pools.liveCopies.push_back(copy);
                *copy = {vertex, v, 1, gi, sv, nullptr};
                // The copy is not entered in the group's runs here, nor are the group's transforms
                // marked. Which group it belongs to can be decided only when the ordinary vertices
                // of all sets have marked what they use.
                SeamCopyCmd* cmd = m_pools.cmds.New();
                m_pools.liveCmds.push_back(cmd);
                cmd->first = copy;
                cmd->group = group;
                cmd->set = setIndex;
                copy->cmd = cmd;
                sv->cmds.push_back(cmd);
                continue;
            }
            // Vertices with groups A A B B A give three runs: two from 0, two from 2 and one from
            // 4. A seam vertex ends a run, so runs never reach across one. The groups are compared
            // after merging, so different source numbers can continue a run.
            if (run && run->geoset == gi && run->first + run->count == v && sg.groups[ByteLoadLe32(run->source + groupOffset)] == group) {
                ++run->count;
                continue;
            }
            run = m_pools.copies.New();
            m_pools.liveCopies.push_back(run);
            *run = {vertex, v, 1, gi, nullptr, nullptr};
            group->runs.push_back(run);
            // Needed only where a run starts; the vertices that extend it have the same group.
            UseGroup(group);
        }
        // Records left over mean that the seams and vertices do not fit together, and the whole
        // combination is given up.
        if (seam != h.seamCount)
            return false;
    }
    return true;
}

// Every seam vertex goes to the group of the used transforms it touches.
void Combiner::ResolveSeams() {
    // Must follow CollectVertices and CollectEffects for all sets, as it depends on their marks.
    // It can add marks itself, so an earlier seam can influence a later one, and the fixed order
    // of m_seamOrder keeps the result repeatable.
    for (SeamVertex* sv : m_seamOrder) {
        uint32_t ids[MDL_COMBINE_MAX_TRANSFORM_IDS];
        unsigned count = 0;
        for (const SeamGroup* sgr : sv->groups)
            for (unsigned i = 0; i < sgr->group->idCount; ++i) {
                const uint32_t id = sgr->group->ids[i];
                // Say a seam occurs in groups {1, 2} and {2, 5}, with 2 and 5 in use: both copies
                // go to {2, 5}, and transform 1 is not kept on account of the seam. Having the
                // same group in every set makes the copies move together.
                if (!m_marks[id] || std::find(ids, ids + count, id) != ids + count)
                    continue;
                // The transforms that were found first stay and the rest are dropped with a log
                // line, so the vertex is still published.
                if (count == MDL_COMBINE_MAX_TRANSFORM_IDS) {
                    LogMsg(2, "too many seam groups for combine");
                    continue;
                }
                ids[count++] = id;
            }
        // None of the seam's transforms is used elsewhere. They are then marked here, and each
        // copy keeps the group of its source vertex.
        if (!count) {
            for (const SeamGroup* sgr : sv->groups)
                UseGroup(sgr->group);
        }
        for (SeamCopyCmd* cmd : sv->cmds) {
            if (count)
                cmd->group = FindGroup(m_sets[cmd->set], ids, count);
            // Only now does the copy join a group's runs. A group that received neither runs nor a
            // cloth stays unnumbered in Run.
            cmd->group->runs.push_back(cmd->first);
        }
    }
}

// Marks, new indices and the hierarchy's pops; false when the flag words
// cannot hold it.
bool Combiner::CompactTransforms() {
    const unsigned bones = m_skel->m_boneTracks.Count();
    // Parents from replaying the stored pops.
    std::vector<int> parent(bones, -1), stack;
    for (unsigned b = 0; b < bones; ++b) {
        // Before a bone is placed, its count of entries is taken off the stack, and the new top is
        // its parent. Pops 0, 0, 1 make bone 0 the root and bones 1 and 2 its children.
        const unsigned pops = m_skel->m_boneTracks[b].flags & MODEL_BONE_POP_MASK;
        for (unsigned i = 0; i < pops && !stack.empty(); ++i)
            stack.pop_back();
        parent[b] = stack.empty() ? -1 : stack.back();
        stack.push_back(int(b));
    }
    // Parents come before their children in the list, so one pass from the end carries each mark
    // up to the root. A parent that was unused gets 2: it stays in the hierarchy but has no
    // matrix.
    for (unsigned b = bones; b-- > 0;)
        if (m_marks[b] && parent[b] >= 0 && !m_marks[unsigned(parent[b])])
            m_marks[unsigned(parent[b])] = 2;
    m_newIndex.assign(bones, -1);
    m_geoIndex.assign(bones, -1);
    int next = 0, nextGeo = 0;
    // Marks 1, 0, 2, 1 give the new indices 0, -1, 1, 2 and the geometry indices 0, -1, -1, 1.
    for (unsigned b = 0; b < bones; ++b) {
        if (!m_marks[b])
            continue;
        if (m_marks[b] == 1)
            m_geoIndex[b] = nextGeo++;
        m_newIndex[b] = next++;
    }
    stack.clear();
    CArray<ModelBoneTrack> tracks;
    for (unsigned b = 0; b < bones; ++b) {
        if (!m_marks[b])
            continue;
        unsigned pops = 0;
        // The pops are counted again because dropped bones no longer stand on the stack. The
        // parent of a kept bone is kept too, so the loop stops at it; for a root it empties the
        // stack.
        while (!stack.empty() && stack.back() != parent[b]) {
            stack.pop_back();
            ++pops;
        }
        // Pops and point counts share one flag word with other bits. A value that does not fit
        // would spill into its neighbours, so the combination fails instead.
        if (pops > MODEL_BONE_POP_MASK || m_actionPoints[b] >= 31) {
            LogMsgW(2, u"Model combine: the hierarchy of '%s' does not fit", m_skelLabel.text);
            return false;
        }
        ModelBoneTrack track = m_skel->m_boneTracks[b];
        // Only the top two bits of the old word survive; the matrix flag, the point count and the
        // pops are built anew.
        track.flags = (track.flags & 0xC0000000u) | (m_marks[b] == 2 ? uint32_t(MODEL_BONE_NO_MATRIX) : 0u) |
                      (m_actionPoints[b] << MODEL_BONE_ATTACH_SHIFT) | pops;
        tracks.Add(track);
        stack.push_back(int(b));
    }
    // The number of bones still on the stack is stored below in the low byte of m_boneWord, hence
    // the limit of 255.
    if (stack.size() > 255)
        return false;
    // The skeleton and every lineage entry keep the same transforms.
    for (ModelSkeletonFile* entry : m_skel->m_lineage)
        if (entry && entry->m_boneTracks.Count() != bones) {
            LogMsgW(2, u"Model combine: an animation of '%s' has %u transforms, not %u", m_skelLabel.text,
                    entry->m_boneTracks.Count(), bones);
            return false;
        }
    // All entries have passed the count check above before the first one is changed. Each keeps
    // its own track data but takes the new flag word, with k stepping through the kept bones, so
    // the hierarchy is the same in all of them.
    for (ModelSkeletonFile* entry : m_skel->m_lineage) {
        if (!entry)
            continue;
        CArray<ModelBoneTrack> kept;
        unsigned k = 0;
        for (unsigned b = 0; b < bones; ++b)
            if (m_marks[b]) {
                ModelBoneTrack track = entry->m_boneTracks[b];
                track.flags = tracks[k++].flags;
                kept.Add(track);
            }
        entry->m_boneTracks = std::move(kept);
    }
    m_skel->m_boneTracks = std::move(tracks);
    m_skel->m_boneWord = (m_skel->m_boneWord & ~0xFFu) | uint32_t(stack.size());
    return true;
}

// The skeleton's records the combination changes, in copies each record
// owns (a private copy shares its parent's block): deformer references
// (transform plus one) in the new numbering, for the skeleton and its
// lineage; the skeleton's combined point list; and only the texture
// animations the combined materials name.
void Combiner::PublishSkeleton() {
    // A deformer is a head of fixed size followed by references, whose number is stored at byte 12
    // of the head.
    auto deformerBytes = [](const ModelSkeletonFile* rec) {
        size_t bytes = 0;
        for (const uint8_t* d : rec->m_deformers)
            bytes += MDL_DEFORMER_HEAD_BYTES + 4 * size_t(ByteLoadLe32(d + 12));
        return bytes;
    };
    auto writeDeformers = [this](ModelSkeletonFile* rec, uint8_t* p) {
        // The list's pointer is taken by reference and moved to the new copy, so the size must be
        // read from the old place first.
        for (const uint8_t*& d : rec->m_deformers) {
            const size_t size = MDL_DEFORMER_HEAD_BYTES + 4 * size_t(ByteLoadLe32(d + 12));
            std::memcpy(p, d, size);
            for (size_t i = MDL_DEFORMER_HEAD_BYTES; i < size; i += 4) {
                const uint32_t ref = ByteLoadLe32(p + i);
                // References count from one and 0 means none. Reference 4 with m_newIndex[3] == 1
                // becomes 2; a reference to a dropped transform, or one out of range, becomes 0.
                const uint32_t now = ref && ref <= m_newIndex.size() && m_newIndex[ref - 1] >= 0
                                         ? uint32_t(m_newIndex[ref - 1] + 1)
                                         : 0;
                ByteStoreLe32(p + i, now);
            }
            d = p;
            p += size;
        }
        return p;
    };
    for (ModelSkeletonFile* entry : m_skel->m_lineage)
        if (entry && deformerBytes(entry)) {
            // The entry must not own a block yet, because its deformers or other pointers could
            // lie in it and would be lost on resizing.
            ASSERT_TEXT(!entry->m_data.Count(), "!m_data");
            entry->m_data.SetCount(unsigned(deformerBytes(entry)));
            writeDeformers(entry, entry->m_data.Ptr());
        }

    // The texture animations whose keys the combined layers and binary
    // transforms name, in their order.
    const auto& L = m_out->m_layeredMtls;
    // Reads the combined materials, so Publish has to run before this.
    const auto& B = m_out->m_binaryMtls;
    std::vector<unsigned> kept;
    for (unsigned i = 0; i < m_skel->m_texAnimCount; ++i) {
        const uint32_t key = ByteLoadLe32(m_skel->m_texAnimHeads + size_t(i) * MDL_TEX_ANIM_HEAD_BYTES + 16);
        bool named = false;
        for (unsigned l = 0; l < L.shaders.texTransformHash.Count() && !named; ++l)
            named = L.shaders.texTransformHash[l] == key;
        for (unsigned t = 0; t < B.transforms.Count() && !named; ++t)
            named = B.transforms[t].hash == key;
        // A key of 0 never keeps an animation, even though unanimated layers or transforms may
        // carry 0 and would match it.
        if (named && key)
            kept.push_back(i);
    }

    const size_t attachBytes = m_entries.size() * MDL_ATTACH_POINT_BYTES;
    const size_t headBytes = kept.size() * MDL_TEX_ANIM_HEAD_BYTES;
    ASSERT_TEXT(!m_skel->m_data.Count(), "!m_data");
    // Sized once for deformers, points and animation heads, in that order. The skeleton's pointers
    // lead into this block, so it must not be resized afterwards.
    m_skel->m_data.SetCount(unsigned(deformerBytes(m_skel) + attachBytes + headBytes));
    uint8_t* p = writeDeformers(m_skel, m_skel->m_data.Ptr());
    uint8_t* points = p;
    for (const ActionEntry& entry : m_entries) {
        // Copies from the old point list, which is still in place here; m_attachPoints is switched
        // only after the loop. Several entries may copy the same point when emitters hang on it.
        std::memcpy(p, m_skel->m_attachPoints + size_t(entry.point) * MDL_ATTACH_POINT_BYTES, MDL_ATTACH_POINT_BYTES);
        ByteStoreLe32(p + 16, uint32_t(m_newIndex[entry.bone]));
        if (entry.part) {
            ByteStoreLe32(p, 0);       // an emitter's point: no key for links
            ByteStoreLe32(p + 20, 0);  // shown with its cloud
        }
        p += MDL_ATTACH_POINT_BYTES;
    }
    m_skel->m_attachPointCount = unsigned(m_entries.size());
    m_skel->m_attachPoints = m_entries.empty() ? nullptr : points;
    CArray<const uint8_t*> keys;
    for (unsigned i : kept) {
        // The kept numbers rise, so the first one without keys ends the list. The count is taken
        // from the keys, which keeps heads and keys equally long.
        if (i >= m_skel->m_texAnimKeys.Count())
            break;
        std::memcpy(p + keys.Count() * MDL_TEX_ANIM_HEAD_BYTES,
                    m_skel->m_texAnimHeads + size_t(i) * MDL_TEX_ANIM_HEAD_BYTES, MDL_TEX_ANIM_HEAD_BYTES);
        keys.Add(m_skel->m_texAnimKeys[i]);
    }
    m_skel->m_texAnimHeads = kept.empty() ? nullptr : p;
    m_skel->m_texAnimCount = keys.Count();
    m_skel->m_texAnimKeys = std::move(keys);
}

bool Combiner::Run(const std::vector<const ModelGeometryFile*>& parts) {
    const unsigned bones = m_skel->m_boneTracks.Count();
    m_marks.assign(bones, 0);
    m_actionPoints.assign(bones, 0);
    for (const ModelGeometryFile* part : parts)
        CollectSets(part);
    // Sets are passed by index because the seam commands store it.
    for (unsigned s = 0; s < m_sets.size(); ++s)
        if (!CollectVertices(s))
            return false;
    // Goes before ResolveSeams so that transforms used only by clouds and cloths count as used
    // when the seams choose their groups.
    for (ComboSet* set : m_sets)
        CollectEffects(set);
    ResolveSeams();
    NumberSets();
    CollectActionPoints();

    // Groups numbered in list order: those with vertices or a cloth.
    for (ComboSet* set : m_sets) {
        int number = 0;
        for (GroupData* g : set->groupList) {
            // Bit 0 can be set only now, after ResolveSeams has handed the seam copies to their
            // groups. A group with neither bit keeps number -1 and takes no number from the
            // others.
            g->flags = (g->flags & 2) | (g->runs.empty() ? 0 : 1);
            if (g->flags)
                g->number = number++;
        }
        if (number > int(MDL_COMBINE_MAX_GROUPS)) {
            LogMsgW(2, u"Too many groups for '%s'", m_skelLabel.text);
            return false;
        }
    }
    if (!CompactTransforms())
        return false;
    // Every transform a group names has a geometry index.
    for (ComboSet* set : m_sets)
        for (GroupData* g : set->groupList)
            for (unsigned i = 0; g->flags && i < g->idCount; ++i)
                if (m_geoIndex[g->ids[i]] < 0)
                    return false;
    Publish();
    // Publish reports too large a result by returning before it fills these counts, so this check
    // catches that case as well as an empty result.
    if (!m_out->m_geoCount && !m_out->m_sClouds.count && !m_out->m_cloths.Count())
        return false;
    // Has to follow Publish: PublishEffects still reads the skeleton's old attachment points by
    // their old numbers, and this call replaces them.
    PublishSkeleton();
    return true;
}

// The combo sets of a part's geosets, clouds and cloths; an object whose
// material cannot be merged is left out with a line.
void Combiner::CollectSets(const ModelGeometryFile* part) {
    const PartVisibility& vis = m_partVis[part];
    // Tells two kinds of null apart: a material that cannot be merged is logged, one in a
    // switched-off slot is passed over in silence. The callers skip the object in both cases.
    auto setOf = [this, part](unsigned material, uint32_t visIndex, const char* what, unsigned index) {
        bool ok = true;
        ComboSet* set = FindSet(part, material, visIndex, &ok);
        if (!ok) {
            FileLabel label;
            FileLabelInit(&label, part->Name());
            LogMsgW(2, u"Model combine: '%s' %S %u has a material that cannot be merged", label.text, what, index);
        }
        return set;
    };
    for (unsigned i = 0; i < part->m_geoCount; ++i) {
        const ModelGeoset& g = part->m_geosets[i];
        ComboSet* set = setOf(g.head.material, vis.geosets[i], "geoset", i);
        if (!set)
            continue;
        // The first geoset fixes the set's format, even if a cloud or cloth created the set
        // earlier. A later geoset with another format is left out, since a geoset has a single
        // vertex layout.
        if (set->geosets.empty()) {
            set->fvf = g.head.vertexFlags;
            set->stride = g.stride;
        } else if (set->fvf != g.head.vertexFlags) {
            FileLabel label;
            FileLabelInit(&label, part->Name());
            LogMsgW(2, u"Model combine: '%s' geoset %u differs in vertex format", label.text, i);
            continue;
        }
        set->geosets.push_back({part, &g, 0, {}, {}});
    }
    for (unsigned i = 0; i < part->m_sClouds.count; ++i) {
        const uint8_t* cloud = part->m_sClouds.clouds + size_t(i) * MDL_CLOUD_BYTES;
        if (ComboSet* set = setOf(ByteLoadLe32(cloud + 4 * MDL_CLOUD_MATERIAL), vis.clouds[i], "cloud", i))
            set->clouds.emplace_back(part, i);
    }
    for (unsigned i = 0; i < part->m_cloths.Count(); ++i)
        if (ComboSet* set = setOf(part->m_cloths[i].head.material, vis.cloths[i], "cloth", i))
            set->cloths.emplace_back(part, i);
}

// A cloth's transform groups, and each transform a vertex names, are
// groups of its set that serve the cloth; the clouds' transforms need
// matrices too.
void Combiner::CollectEffects(ComboSet* set) {
    auto clothGroup = [this, set](const uint32_t* ids, unsigned count) {
        GroupData* g = FindGroup(set, ids, count);
        // Bit 1 gets the group a number even if no vertex ever joins it.
        g->flags |= 2;
        UseGroup(g);
    };
    for (const auto& [part, index] : set->cloths) {
        const ModelCloth& c = part->m_cloths[index];
        const MdlClothHead& h = c.head;
        unsigned at = 0;
        for (uint32_t k = 0; k < h.groupCount; ++k) {
            const unsigned n = ByteLoadLe32(c.groups + 4 * size_t(k));
            uint32_t ids[MDL_COMBINE_MAX_TRANSFORM_IDS];
            for (unsigned i = 0; i < n; ++i)
                ids[i] = ByteLoadLe32(c.transforms + 4 * size_t(at + i));
            at += n;
            clothGroup(ids, n);
        }
        const uint32_t refs = (h.flags & 0x40) ? h.vertexCount : h.lockCount;
        for (uint32_t v = 0; v < refs; ++v) {
            const uint32_t id = ByteLoadLe32(c.vertexRefs + 4 * size_t(v));
            // Each reference gets a group of a single transform, found again if it exists already,
            // so repeated references add nothing.
            clothGroup(&id, 1);
        }
    }
    for (const auto& [part, index] : set->clouds) {
        const int32_t transform =
            int32_t(ByteLoadLe32(part->m_sClouds.clouds + size_t(index) * MDL_CLOUD_BYTES + 4 * MDL_CLOUD_TRANSFORM));
        // Clouds need the matrix but no vertex group, so the mark is set directly. A cloud on no
        // transform has a negative number and marks nothing.
        if (transform >= 0)
            m_marks[unsigned(transform)] = 1;
    }
}

// Layered sets first, then binary ones, each in the order they were made;
// then the sets' first clouds and cloths in the output.
void Combiner::NumberSets() {
    // The output numbers its materials as layered ones followed by binary ones, so the sets must
    // stand in that order for number to be the material number.
    for (ComboSet* set : m_sets)
        if (!set->binary)
            m_order.push_back(set);
    for (ComboSet* set : m_sets)
        if (set->binary)
            m_order.push_back(set);
    // Running totals: sets with 2, 0 and 3 clouds start at clouds 0, 2 and 2. PublishEffects
    // writes clouds and cloths in the same order and relies on these starts.
    unsigned clouds = 0, cloths = 0;
    for (unsigned i = 0; i < m_order.size(); ++i) {
        ComboSet* set = m_order[i];
        set->number = i;
        set->firstCloud = clouds;
        set->firstCloth = cloths;
        clouds += unsigned(set->clouds.size());
        cloths += unsigned(set->cloths.size());
    }
}

// The skeleton's points (not for a composite that loads only its enabled
// slots) and the emitters of the combined clouds, in one list by bone: a
// bone only they need keeps its transform without a matrix.
void Combiner::CollectActionPoints() {
    if (!(m_out->m_geometryFlags & MODEL_GEOMETRY_FLAG_COMPOSITED))
        for (unsigned i = 0; i < m_attachBone.size(); ++i)
            if (m_attachBone[i] >= 0)
                m_entries.push_back({unsigned(m_attachBone[i]), i});
    for (ComboSet* set : m_order)
        for (const auto& [part, cloud] : set->clouds) {
            const ModelClouds& cl = part->m_sClouds;
            for (unsigned e = 0; e < cl.emitterCount; ++e) {
                // Takes only the emitters of clouds that made it into a set; those of a dropped
                // cloud vanish with it.
                if (cl.emitterCloud[e] != cloud)
                    continue;
                const uint32_t point = ByteLoadLe32(cl.emitters.Ptr() + size_t(e) * MDL_CLOUD_EMITTER_BYTES +
                                                    4 * MDL_EMITTER_ATTACH_POINT);
                m_entries.push_back({unsigned(m_attachBone[point]), point, part, e});
            }
        }
    for (const ActionEntry& entry : m_entries) {
        // Must happen before CompactTransforms, which keeps marked bones only and packs the counts
        // into their flags.
        if (!m_marks[entry.bone])
            m_marks[entry.bone] = 2;
        ++m_actionPoints[entry.bone];
    }
    // A bone finds its points by counting through the list, so they must lie in bone order. The
    // stable sort keeps the skeleton's points ahead of emitters on the same bone, each in the
    // order they were added.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const ActionEntry& a, const ActionEntry& b) { return a.bone < b.bone; });
}

// The output: names, materials, then the geosets in one block.
void Combiner::Publish() {
    ModelGeometryFile* out = m_out;
    m_texturePaths.Publish(&out->m_texturePaths);
    m_materialFiles.Publish(&out->m_materialFiles);
    const std::vector<ComboSet*>& order = m_order;
    unsigned layered = 0;
    for (ComboSet* set : order)
        layered += !set->binary;

    // Materials.
    auto& L = out->m_layeredMtls;
    auto& B = out->m_binaryMtls;
    L.mtlCount = layered;
    B.mtlCount = unsigned(order.size()) - layered;
    // The names are gathered here with their offsets, because the block that will hold them is
    // allocated only when its full size is known.
    std::string constNames;
    std::vector<size_t> constNameAt;
    for (ComboSet* set : order) {
        const ModelGeometryFile* part = set->part;
        if (!set->binary) {
            const auto& PL = part->m_layeredMtls;
            ModelLayeredMtl m = PL.mtls[set->material];
            m.animBinding = 0;
            // The combined layers are appended to shared arrays, so the material starts where the
            // arrays end now. The source layers below are found through the part's own record, as
            // m no longer holds the old start.
            m.firstLayer = L.layerCount;
            L.variant = std::max(L.variant, PL.variant);
            for (unsigned i = 0; i < m.shaderCount; ++i) {
                const unsigned from = PL.mtls[set->material].firstLayer + i;
                const auto& S = PL.shaders;
                L.shaders.blitSlot.Add(S.blitSlot[from]);
                L.shaders.texFlags.Add(S.texFlags[from]);
                L.shaders.texArray.Add(S.texArray[from]);
                L.shaders.texTransformHash.Add(S.texTransformHash[from]);
                L.shaders.texTransform.Add(S.texTransform[from]);
                L.shaders.texOp.Add(S.texOp[from]);
                const uint32_t ref = S.texPathIndex[from];
                // Puts the merged number into the low seven bits and keeps the rest: reference
                // 0x83 with merged path 5 becomes 0x85. A layer without a path, stored as -1,
                // keeps its reference unchanged.
                L.shaders.texPathIndex.Add(int32_t(set->paths[i]) >= 0 ? (ref & ~0x7Fu) | set->paths[i] : ref);
            }
            L.layerCount += m.shaderCount;
            L.mtls.Add(m);
        } else {
            const auto& PB = part->m_binaryMtls;
            ModelBinaryMtl m = PB.mtls[set->material - part->m_layeredMtls.mtlCount];
            B.variant = std::max(B.variant, PB.variant);
            // The source positions are saved before the same fields of m are overwritten with the
            // output's.
            const unsigned firstTexture = m.firstTexture, firstConst = m.firstConst, firstTransform = m.firstTransform;
            m.kmatPathIndex = set->kmat;
            m.animBinding = 0;
            m.firstTexture = B.texCount;
            m.firstConst = B.constCount;
            // The range keeps its length: constants 10 to 13 of the part, appended after 4 others,
            // become 4 to 7, with both ends shifted alike.
            m.endConst = B.constCount + (m.endConst - firstConst);
            m.firstTransform = B.transformCount;
            for (unsigned i = 0; i < m.texCount; ++i) {
                ModelBinaryTexture t = PB.textures[firstTexture + i];
                t.pathByte = (t.pathByte & ~0x7Fu) | set->paths[i];
                B.textures.Add(t);
            }
            for (unsigned i = firstConst; i < PB.mtls[set->material - part->m_layeredMtls.mtlCount].endConst; ++i) {
                ModelBinaryConst k = PB.consts[i];
                k.listBinding = 0;
                constNameAt.push_back(constNames.size());
                constNames.append(k.name);
                constNames.push_back(0);
                B.consts.Add(k);
            }
            for (unsigned i = 0; i < m.transformCount; ++i)
                B.transforms.Add(PB.transforms[firstTransform + i]);
            B.texCount += m.texCount;
            B.constCount = B.consts.Count();
            B.transformCount += m.transformCount;
            B.mtls.Add(m);
        }
    }
    L.tableMade = false;

    // Geosets: vertices group by group, run by run; index lists per level.
    struct Built {
        // A geoset is put together in vectors first, because its size and the total of the block
        // are known only when all sets are done.
        MdlGeosetHead head;
        std::vector<uint8_t> vertices;
        std::vector<uint16_t> indices[3];
        std::vector<uint32_t> groupCounts, transforms;
        unsigned stride;
    };
    std::vector<Built> built;
    bool tooMany = false;
    for (ComboSet* set : order) {
        Built b{};
        b.stride = set->stride;
        const unsigned groupOffset = GrFvfGetOffset(set->fvf, GR_FVF_GROUP);
        const unsigned posOffset = GrFvfGetOffset(set->fvf, GR_FVF_POSITION);
        const unsigned normalOffset = GrFvfGetOffset(set->fvf, GR_FVF_NORMAL);
        uint32_t next = 0;
        for (GroupData* g : set->groupList) {
            if (g->number < 0)
                continue;
            // Groups come in the order in which Run numbered them, so the position in groupCounts
            // equals the number written into the vertices.
            b.groupCounts.push_back(g->idCount);
            for (unsigned i = 0; i < g->idCount; ++i)
                b.transforms.push_back(uint32_t(m_geoIndex[g->ids[i]]));
            for (CopyVertex* run : g->runs) {
                SetGeoset& sg = set->geosets[run->geoset];
                for (unsigned v = 0; v < run->count; ++v) {
                    const size_t at = b.vertices.size();
                    // The whole vertex is copied first, and then the group number and, for a seam,
                    // position and normal are written over it. Texture coordinates stay those of
                    // the source.
                    b.vertices.insert(b.vertices.end(), run->source + size_t(v) * set->stride,
                                      run->source + size_t(v + 1) * set->stride);
                    ByteStoreLe32(&b.vertices[at + groupOffset], uint32_t(g->number));
                    if (run->seam) {
                        std::memcpy(&b.vertices[at + posOffset], run->seam->position, 12);
                        std::memcpy(&b.vertices[at + normalOffset], run->seam->normal, 12);
                        // Index lists of collapsed vertices must reach this same output vertex, so
                        // their entries are filled from here before next moves on.
                        for (const auto& [geoset, vertex] : run->cmd->joined)
                            set->geosets[geoset].outIndex[vertex] = next;
                    }
                    // A run of two from vertex 4, reached when next is 10, sets outIndex[4] to 10
                    // and outIndex[5] to 11.
                    sg.outIndex[run->first + v] = next++;
                }
            }
        }
        // A set without vertices keeps geoset -1, and PublishEffects then lists no geoset for it.
        if (!next)
            continue;
        set->geoset = int(built.size());
        // 16-bit indices reach 65536 vertices. Beyond that the indices built below would be cut,
        // so the flag makes the function stop before it publishes any of them.
        if (next > 0x10000)
            tooMany = true;
        for (unsigned level = 0; level < 3; ++level)
            for (const SetGeoset& sg : set->geosets) {
                const ModelGeoset& g = *sg.geoset;
                // The indices of each source geoset count from its own first vertex, so each goes
                // through that geoset's outIndex. The geosets follow one another within a level.
                for (uint32_t i = 0; i < g.head.indexCount[level]; ++i)
                    b.indices[level].push_back(uint16_t(sg.outIndex[ByteLoadLe16(g.indices[level] + 2 * i)]));
            }
        MdlGeosetHead& h = b.head;
        h.material = uint16_t(set->number);
        h.flags = set->geosets[0].geoset->head.flags;
        for (unsigned level = 0; level < 3; ++level)
            h.indexCount[level] = uint32_t(b.indices[level].size());
        h.vertexCount = next;
        h.vertexFlags = set->fvf;
        h.groupCount = uint32_t(b.groupCounts.size());
        h.transformCount = uint32_t(b.transforms.size());
        // The seams have been joined into common vertices, so the output carries no seam records.
        h.seamCount = 0;
        built.push_back(std::move(b));
    }
    // The emitters' cloud numbers are bytes, as in a file.
    unsigned clouds = 0;
    for (const ComboSet* set : order)
        clouds += unsigned(set->clouds.size());
    // Returns before the counts in out are set, which Run takes as failure; the caller then clears
    // the materials and names already written.
    if (tooMany || built.size() > MDL_MAX_GEOSETS || clouds > 256) {
        LogMsgW(2, u"Model combine: '%s' combines to more than a geometry holds", m_skelLabel.text);
        return;
    }

    // One block: geosets, the constant names, then the clouds, cloths and
    // visibility lists.
    size_t bytes = constNames.size() + EffectBytes();
    // Counts all three index levels in full, although equal levels share storage below. The sum is
    // therefore an upper bound, and some bytes at the end may stay unused.
    for (const Built& b : built)
        bytes += b.vertices.size() + 2 * (b.indices[0].size() + b.indices[1].size() + b.indices[2].size()) +
                 4 * (b.groupCounts.size() + b.transforms.size());
    out->m_data.SetCount(unsigned(bytes));
    uint8_t* p = out->m_data.Ptr();
    out->m_geosets.SetCount(unsigned(built.size()));
    for (unsigned i = 0; i < built.size(); ++i) {
        const Built& b = built[i];
        ModelGeoset& g = out->m_geosets[i];
        g = {};
        g.head = b.head;
        for (unsigned level = 0; level < 3; ++level) {
            // A level with the same indices as the one before points at the same bytes and writes
            // nothing.
            if (level && b.indices[level] == b.indices[level - 1]) {
                g.indices[level] = g.indices[level - 1];
                continue;
            }
            g.indices[level] = p;
            for (uint16_t index : b.indices[level]) {
                ByteStoreLe16(p, index);
                p += 2;
            }
        }
        g.stride = b.stride;
        g.vertices = p;
        std::memcpy(p, b.vertices.data(), b.vertices.size());
        p += b.vertices.size();
        g.groupTransformCounts = p;
        for (uint32_t n : b.groupCounts) {
            ByteStoreLe32(p, n);
            p += 4;
        }
        g.transformIndices = p;
        for (uint32_t n : b.transforms) {
            ByteStoreLe32(p, n);
            p += 4;
        }
        // Leads to the end of the geoset's data. With a seam count of 0 nothing is read through
        // it.
        g.seams = p;
    }
    std::memcpy(p, constNames.data(), constNames.size());
    // The offsets become pointers only now that the names lie in their final place in m_data.
    for (unsigned i = 0; i < B.consts.Count(); ++i)
        B.consts[i].name = reinterpret_cast<const char*>(p + constNameAt[i]);
    out->m_geoCount = unsigned(built.size());
    PublishEffects(p + constNames.size());
    // The geometry transforms; the default one (parts on none) follows them.
    unsigned geo = 0;
    // Counts the transforms with a geometry index; the comparison adds 1 or 0.
    for (int index : m_geoIndex)
        geo += index >= 0;
    out->m_transformCount = geo;
}

// Must cover all that PublishEffects writes into the block, and the two have to change together. A
// cloud takes its record plus, for every key, a key record and a four-byte value; a cloth takes
// the size of its whole record.
size_t Combiner::EffectBytes() const {
    size_t bytes = 0;
    for (const ComboSet* set : m_order) {
        for (const auto& [part, index] : set->clouds)
            bytes += MDL_CLOUD_BYTES + size_t(ByteLoadLe32(part->m_sClouds.clouds + size_t(index) * MDL_CLOUD_BYTES +
                                                           4 * MDL_CLOUD_KEY_COUNT)) *
                                           (MDL_CLOUD_KEY_BYTES + 4);
        for (const auto& [part, index] : set->cloths)
            bytes += part->m_cloths[index].bytes;
    }
    // Four bytes for each track's count and eight for each object. Every point and set is counted
    // as if it were listed in a track, so objects without one leave room to spare.
    bytes += 4 * size_t(m_skel->m_visTracks.Count()) + 8 * (m_entries.size() + m_order.size());
    for (const ComboSet* set : m_order)
        bytes += 8 * (set->clouds.size() + set->cloths.size());
    return bytes;
}

// The clouds with their keys and emitters, the cloths, and the visibility
// lists, written from p; transforms in the geometry numbering, materials
// as the sets' numbers, emitters at their places in the point list.
void Combiner::PublishEffects(uint8_t* p) {
    ModelGeometryFile* out = m_out;
    // For transforms with mark 1 only. The clouds and cloths have set that mark for all of theirs
    // in CollectEffects; for others the table holds -1.
    auto geoIndex = [this](uint32_t transform) { return uint32_t(m_geoIndex[transform]); };
    ModelClouds& cl = out->m_sClouds;
    unsigned clouds = 0, keys = 0;
    for (const ComboSet* set : m_order) {
        clouds += unsigned(set->clouds.size());
        for (const auto& [part, index] : set->clouds)
            keys += ByteLoadLe32(part->m_sClouds.clouds + size_t(index) * MDL_CLOUD_BYTES + 4 * MDL_CLOUD_KEY_COUNT);
    }
    // Cloud records, keys and key values lie in three runs one behind the other, so all counts are
    // needed before the first record is written.
    uint8_t* cloudAt = p;
    uint8_t* keyAt = cloudAt + size_t(clouds) * MDL_CLOUD_BYTES;
    uint8_t* valueAt = keyAt + size_t(keys) * MDL_CLOUD_KEY_BYTES;
    p = valueAt + size_t(keys) * 4;
    cl.clouds = clouds ? cloudAt : nullptr;
    cl.keys = keys ? keyAt : nullptr;
    cl.keyValues = keys ? valueAt : nullptr;
    cl.keyKinds.SetCount(keys);
    unsigned key = 0;
    for (const ComboSet* set : m_order)
        for (const auto& [part, index] : set->clouds) {
            const ModelClouds& from = part->m_sClouds;
            // A part's keys follow one another cloud by cloud, so a cloud's first key is the sum
            // of the counts before it: with 3, 2 and 4 keys, cloud 2 starts at key 5.
            unsigned first = 0;
            for (unsigned i = 0; i < index; ++i)
                first += ByteLoadLe32(from.clouds + size_t(i) * MDL_CLOUD_BYTES + 4 * MDL_CLOUD_KEY_COUNT);
            std::memcpy(cloudAt, from.clouds + size_t(index) * MDL_CLOUD_BYTES, MDL_CLOUD_BYTES);
            const int32_t transform = int32_t(ByteLoadLe32(cloudAt + 4 * MDL_CLOUD_TRANSFORM));
            if (transform >= 0)
                ByteStoreLe32(cloudAt + 4 * MDL_CLOUD_TRANSFORM, geoIndex(uint32_t(transform)));
            ByteStoreLe32(cloudAt + 4 * MDL_CLOUD_MATERIAL, set->number);
            const unsigned n = ByteLoadLe32(cloudAt + 4 * MDL_CLOUD_KEY_COUNT);
            std::memcpy(keyAt + size_t(key) * MDL_CLOUD_KEY_BYTES, from.keys + size_t(first) * MDL_CLOUD_KEY_BYTES,
                        size_t(n) * MDL_CLOUD_KEY_BYTES);
            std::memcpy(valueAt + size_t(key) * 4, from.keyValues + size_t(first) * 4, size_t(n) * 4);
            for (unsigned k = 0; k < n; ++k)
                cl.keyKinds[key + k] = from.keyKinds[first + k];
            key += n;
            cloudAt += MDL_CLOUD_BYTES;
        }
    // Emitters in the order of their points; each keeps its cloud.
    std::map<std::pair<const ModelGeometryFile*, unsigned>, unsigned> cloudOf;
    // Leads from a part's cloud to its number in the output. The emitters need it because they are
    // written in the order of the points, not of the clouds.
    for (const ComboSet* set : m_order)
        for (unsigned i = 0; i < set->clouds.size(); ++i)
            cloudOf[set->clouds[i]] = set->firstCloud + i;
    // How many emitters each cloud has received so far; it numbers them from 0 within their cloud.
    std::vector<unsigned> numbers(clouds, 0);
    for (unsigned i = 0; i < m_entries.size(); ++i) {
        const ActionEntry& entry = m_entries[i];
        if (!entry.part)
            continue;
        const ModelClouds& from = entry.part->m_sClouds;
        const unsigned at = cl.emitters.Count();
        cl.emitters.SetCount(at + MDL_CLOUD_EMITTER_BYTES);
        std::memcpy(cl.emitters.Ptr() + at, from.emitters.Ptr() + size_t(entry.emitter) * MDL_CLOUD_EMITTER_BYTES,
                    MDL_CLOUD_EMITTER_BYTES);
        // The position in m_entries is also the point's number in the skeleton, because
        // PublishSkeleton writes the same list in the same order.
        ByteStoreLe32(cl.emitters.Ptr() + at + 4 * MDL_EMITTER_ATTACH_POINT, i);
        const unsigned cloud = cloudOf[{entry.part, from.emitterCloud[entry.emitter]}];
        cl.emitterCloud.Add(uint8_t(cloud));
        cl.emitterNumber.Add(uint8_t(numbers[cloud]++));
    }
    cl.count = clouds;
    cl.keyCount = keys;
    cl.emitterCount = cl.emitterCloud.Count();

    // Cloths: each record copied whole, its sections found at the same
    // offsets, its transform references renumbered.
    for (const ComboSet* set : m_order)
        for (const auto& [part, index] : set->cloths) {
            ModelCloth c = part->m_cloths[index];
            const uint8_t* from = c.record;
            std::memcpy(p, from, c.bytes);
            // Keeps a section's distance from the start of the record and leaves absent, null
            // sections alone. It works because a cloth's sections lie within its one record, which
            // has just been copied whole.
            auto move = [from, p](const uint8_t*& section) {
                if (section)
                    section = p + (section - from);
            };
            for (const uint8_t** section : {&c.groups, &c.transforms, &c.vertexRefs, &c.vertices, &c.indices,
                                            &c.springs, &c.softLocks, &c.edges[0], &c.edges[1], &c.edgeLengths[0],
                                            &c.edgeLengths[1], &c.coarseIndices, &c.weights, &c.bary})
                move(*section);
            c.record = p;
            // Writes through a const pointer, which is allowed only because the sections already
            // lead into the new copy. Running this before the move would change the source part.
            auto renumber = [&geoIndex](const uint8_t* words, size_t count) {
                for (size_t i = 0; i < count; ++i) {
                    uint8_t* w = const_cast<uint8_t*>(words) + 4 * i;
                    ByteStoreLe32(w, geoIndex(ByteLoadLe32(w)));
                }
            };
            const MdlClothHead& h = c.head;
            renumber(c.transforms, h.transCount);
            renumber(c.vertexRefs, (h.flags & 0x40) ? h.vertexCount : h.lockCount);
            c.head.material = set->number;
            // The record carries the material at byte 8 as well as in the head, and both must
            // agree.
            ByteStoreLe32(p + 8, set->number);
            out->m_cloths.Add(c);
            p += c.bytes;
        }

    // Visibility: the skeleton's points, then per set its geoset, clouds
    // and cloths, each under the track of its index.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> tracks(m_skel->m_visTracks.Count());
    auto list = [&tracks](uint32_t visIndex, uint32_t kind, uint32_t index) {
        // Index 0 means no track. Otherwise the object goes to track visIndex - 1, so index 3
        // lands in tracks[2].
        if (visIndex && visIndex <= tracks.size())
            tracks[visIndex - 1].emplace_back(kind, index);
    };
    // The point's visibility index is read at byte 20 of the skeleton's old list. Emitter points
    // are passed over, as they are shown with their cloud.
    for (unsigned i = 0; i < m_entries.size(); ++i)
        if (!m_entries[i].part)
            list(ByteLoadLe32(m_skel->m_attachPoints + size_t(m_entries[i].point) * MDL_ATTACH_POINT_BYTES + 20), 3, i);
    for (const ComboSet* set : m_order) {
        if (set->geoset >= 0)
            list(set->visIndex, 0, uint32_t(set->geoset));
        for (unsigned i = 0; i < set->clouds.size(); ++i)
            list(set->visIndex, 2, set->firstCloud + i);
        for (unsigned i = 0; i < set->cloths.size(); ++i)
            list(set->visIndex, 4, set->firstCloth + i);
    }
    // A list is written for every track, also an empty one with just its count, so that a list's
    // position stays the track's number.
    for (const auto& objects : tracks) {
        out->m_section100.Add(p);
        ByteStoreLe32(p, uint32_t(objects.size()));
        p += 4;
        for (const auto& [kind, index] : objects) {
            ByteStoreLe32(p, kind);
            ByteStoreLe32(p + 4, index);
            p += 8;
        }
    }
}

}  // namespace

// Checks each part on its own, so a refused one does not stop the others, and combines the rest
// into out and skel. It returns false when no part was accepted or the combination failed.
bool ModelCombineGeometry(ModelGeometryFile* out, unsigned partCount, ModelGeometryFile* const* parts,
                          ModelSkeletonFile* skel, const uint32_t* enabledBlitSlots, uint32_t* output) {
    ASSERT_TEXT(out && skel && enabledBlitSlots, "out && skel");
    ASSERT_TEXT(!out->m_geoCount && !out->m_cloths.Count() && !out->m_lightningSystemCount,
                "!out->m_geoCount && !out->m_cloths && !out->m_lightningSystemCount");
    out->m_modelSignature = skel->m_modelSignature;
    out->m_visSignature = skel->m_visSignature;
    bool ok = false;
    {
        // The inner scope ends the combiner, and with it the working records, before a failed
        // output is cleared.
        Combiner combiner(out, skel, enabledBlitSlots);
        std::vector<const ModelGeometryFile*> accepted;
        for (unsigned i = 0; i < partCount; ++i) {
            const ModelGeometryFile* part = parts[i];
            // The tests run from left to right: a null part or one with no contents is passed over
            // before AcceptPart reads it.
            const bool joins = part && part->PartCount() && combiner.AcceptPart(part);
            // The caller gets one entry per part, in the order of parts: the class flags of an
            // accepted part, 0 for one left out. The array is optional.
            if (output)
                output[i] = joins ? part->m_classFlags : 0;
            if (!joins)
                continue;
            accepted.push_back(part);
            out->m_classFlags |= part->m_classFlags;
            // The parts' flags are added to the output before Run, which reads the composited flag
            // from there. The disk flag is held back, as the combined geometry is not itself
            // loaded from disk.
            out->m_geometryFlags |= part->m_geometryFlags & ~MODEL_GEOMETRY_FLAG_DISK;
        }
        ok = !accepted.empty() && combiner.Run(accepted);
    }
    if (!ok) {
        // Saved before Clear and put back after it, so a failed output still tells whether it is a
        // composite; nothing else of the attempt is kept.
        const uint32_t flags = out->m_geometryFlags & MODEL_GEOMETRY_FLAG_COMPOSITED;
        out->Clear();
        out->m_geometryFlags = flags;
    }
    return ok;
}
