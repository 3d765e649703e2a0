// Model draw batches: the models of a draw list queue their visible
// submodels into 17 sort groups, each group is sorted by its rule, lights
// are chosen per submodel, and the draws go to the back end as batches
// (command 21 with sub-commands 25, 22, 23 and 24).
//
// Sort rules by sort order: 1 to 3 near first by shared state (material
// data, then texture set, each by its nearest depth in this call), 4 to 11
// and 15, 16 far first, 12 to 14 by state alone. Groups draw from sort
// order 1 to 16. A batch ends where the 32 back-end light slots run out;
// the next begins with the submodel that did not fit.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/grbatch.h"
#include "engine/gr/grdyn.h"
#include "engine/gr/grlight.h"
#include "engine/gr/grmodel.h"

namespace {

enum : unsigned { RULE_NONE = 0, RULE_NEAR_STATE = 1, RULE_FAR = 2, RULE_STATE = 3 };
constexpr unsigned s_sortType[GR_SORTS] = {0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 2, 2};

// The keys are copied next to each pointer first, so the sort compares
// without reaching into the submodel records.
struct SortKey {
    float depth;      // rule 1: the material data's nearest depth; rule 2: the submodel's
    float setDepth;   // rule 1: the texture set's nearest depth
    uint32_t data, set, frustum;
    GrSubmodel* submodel;
};

// The order every rule ends with: material data, texture set, frustum.
bool ByState(const SortKey& a, const SortKey& b) {
    if (a.data != b.data)
        return a.data < b.data;
    if (a.set != b.set)
        return a.set < b.set;
    return a.frustum < b.frustum;
}

struct BatchState : grbatch::Depths {
    std::array<GrSortGroups, GR_SORTS> groups;
    std::vector<GrSubmodel*> chain;  // the groups' submodels in drawing order
    std::vector<SortKey> keys;  // the sort's scratch
    BatchState() {
        for (GrSortGroups& group : groups)
            group.reserve(64);
    }
};

BatchState& State() {
    static BatchState s_state;
    return s_state;
}

void Cover(std::vector<float>* table, uint32_t id, float fill) {
    if (table->size() <= id)
        table->resize(size_t(id) + 1, fill);
}

// The next sub-command at *cursor (the queue zeroed the bytes).
template <class Cmd>
Cmd* Put(uint8_t** cursor, uint32_t type) {
    auto* cmd = reinterpret_cast<Cmd*>(*cursor);
    *cursor += sizeof(Cmd);
    cmd->size = sizeof(Cmd);
    cmd->type = type;
    return cmd;
}

bool NeedsLights(const GrSubmodel* s, int debugDrawing) {
    if (!debugDrawing && !(s->dataFlags & 0x80000))
        return false;
    return s->m_geoset || (DdiGeometryGetFvf(s->dynamicId) & GR_FVF_NORMAL);
}

}  // namespace

grbatch::Depths& grbatch::DepthTables() {
    return State();
}

void IGrSortSubmodels(unsigned rule, GrSubmodel** first, size_t count) {
    BatchState& st = State();
    if (rule < RULE_NEAR_STATE || rule > RULE_STATE)
        ASSERT_SWITCH(s_sortType[rule]);
    std::vector<SortKey>& keys = st.keys;
    keys.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const GrSubmodel* s = first[i];
        SortKey& k = keys[i];
        k.data = s->materialDataId;
        k.set = s->textureSetId;
        k.frustum = s->frustumId;
        k.submodel = first[i];
        if (rule == RULE_NEAR_STATE) {
            k.depth = st.dataDepth[k.data];
            k.setDepth = st.setDepth[k.set];
        } else {
            k.depth = s->depth;
            k.setDepth = 0;
        }
    }
    switch (rule) {
        case RULE_NEAR_STATE:
            GrSortQuick(keys.data(), count, [](const SortKey& a, const SortKey& b) {
                if (a.data != b.data)
                    return a.depth != b.depth ? a.depth < b.depth : a.data < b.data;
                if (a.set != b.set)
                    return a.setDepth != b.setDepth ? a.setDepth < b.setDepth : a.set < b.set;
                return a.frustum < b.frustum;
            });
            break;
        case RULE_FAR:
            GrSortQuick(keys.data(), count, [](const SortKey& a, const SortKey& b) {
                return a.depth != b.depth ? a.depth > b.depth : ByState(a, b);
            });
            break;
        default:
            GrSortQuick(keys.data(), count, ByState);
            break;
    }
    for (size_t i = 0; i < count; ++i)
        first[i] = keys[i].submodel;
}

void IGrDeviceDrawModels(uint32_t deviceId, int debugDrawing, unsigned count,
                         const HGrModel* models, unsigned flags) {
    BatchState& st = State();
    for (GrSortGroups& group : st.groups)
        group.clear();
    for (unsigned i = 0; i < count; ++i)
        IGrModelQueue(deviceId, IGrModelLookup(models[i]), 0xFFFFFFFF, flags & 0xFF,
                      st.groups.data());

    // Depth tables.
    constexpr float INF = std::numeric_limits<float>::infinity();
    if (flags & 1) {
        for (const GrSortGroups& group : st.groups)
            for (const GrSubmodel* s : group) {
                Cover(&st.setDepth, s->textureSetId, 0);
                Cover(&st.dataDepth, s->materialDataId, 0);
            }
    } else {
        std::fill(st.setDepth.begin(), st.setDepth.end(), INF);
        std::fill(st.dataDepth.begin(), st.dataDepth.end(), INF);
        for (unsigned g = GR_SORTS; g-- > 1;)
            for (const GrSubmodel* s : st.groups[g]) {
                Cover(&st.setDepth, s->textureSetId, INF);
                Cover(&st.dataDepth, s->materialDataId, INF);
                float& set = st.setDepth[s->textureSetId];
                float& data = st.dataDepth[s->materialDataId];
                set = std::min(set, s->depth);
                data = std::min(data, s->depth);
            }
    }
    ASSERT_TEXT(st.groups[GR_SORT_DEFAULT].empty(), "!array[GR_SORT_DEFAULT].Count()");
    for (unsigned g = 1; g < GR_SORTS; ++g)
        if (st.groups[g].size() > 1)
            IGrSortSubmodels(s_sortType[g], st.groups[g].data(), st.groups[g].size());

    // The chain: the non-empty groups from sort order 1 up.
    std::vector<GrSubmodel*>& chain = st.chain;
    chain.clear();
    for (unsigned g = 1; g < GR_SORTS; ++g)
        chain.insert(chain.end(), st.groups[g].begin(), st.groups[g].end());
    if (chain.empty())
        return;

    size_t next = 0;
    while (next < chain.size()) {
        // Light pass: the batch ends where the slots run out.
        uint32_t batchMask = 0;
        size_t end = next;
        for (; end < chain.size(); ++end) {
            GrSubmodel* s = chain[end];
            if (!NeedsLights(s, debugDrawing)) {
                s->lightMask = 0;
                continue;
            }
            if (!IGrLightSelect(deviceId, s->lightZone, s->privateLightZone, s->m_bound, 1,
                                &s->lightMask, &batchMask) &&
                end != next)
                break;
        }
        // The batch's size first, so it is written in place in the queue.
        size_t byteCount = sizeof(DdiCmdDrawBatch);
        for (size_t i = next; i < end; ++i) {
            const GrSubmodel* s = chain[i];
            const GrSubmodel* prev = i > next ? chain[i - 1] : nullptr;
            if (!prev || s->materialDataId != prev->materialDataId)
                byteCount += sizeof(DdiCmdBatchMaterial);
            if (!prev || s->textureSetId != prev->textureSetId)
                byteCount += sizeof(DdiCmdBatchTextureSet);
            byteCount += sizeof(DdiCmdDraw);
        }
        auto* cursor = static_cast<uint8_t*>(GrDeviceQueueById(deviceId, GR_QUEUE_DRAW, byteCount));
        auto* header = Put<DdiCmdDrawBatch>(&cursor, DDI_CMD_DRAW_BATCH);
        bool first = true;
        uint32_t lastData = 0, lastSet = 0;
        unsigned lastSort = 0, sequence = 0;
        for (size_t i = next; i < end; ++i) {
            const GrSubmodel* s = chain[i];
            if (first || s->materialDataId != lastData) {
                auto* cmd = Put<DdiCmdBatchMaterial>(&cursor, DDI_CMD_BATCH_MATERIAL);
                cmd->materialDataId = s->materialDataId;
                cmd->dataFlags = s->dataFlags;
                lastData = s->materialDataId;
            }
            if (first || s->textureSetId != lastSet) {
                auto* cmd = Put<DdiCmdBatchTextureSet>(&cursor, DDI_CMD_BATCH_TEXTURE_SET);
                cmd->textureSetId = s->textureSetId;
                cmd->depth = st.setDepth[s->textureSetId];
                lastSet = s->textureSetId;
            }
            first = false;
            if (s->sortOrder != lastSort || s_sortType[s->sortOrder] == RULE_FAR)
                ++sequence;
            lastSort = s->sortOrder;
            auto* draw = Put<DdiCmdDraw>(
                &cursor, s->m_geoset ? DDI_CMD_DRAW_GEOSET : DDI_CMD_DRAW_GEOMETRY);
            draw->modelId = s->modelId;
            draw->submodel = s->index;
            draw->geometryId = s->m_geoset ? s->geosetId : s->dynamicId;
            draw->frustumId = s->frustumId;
            draw->materialFlags = s->materialFlags;
            draw->color = (s->materialFlags & 0x2000) ? (s->color >> 1) & 0x7F7F7F7F : s->color;
            draw->sequence = sequence;
            draw->lightMask = s->lightMask;
            draw->constants = s->constants.data();
            draw->constantCount = uint32_t(s->constants.size());
        }
        ASSERT(cursor == reinterpret_cast<uint8_t*>(header) + byteCount);
        header->byteCount = uint32_t(byteCount);
        ASSERT_TEXT(header->byteCount, "batchBytesOffset");
        next = end;
    }
}
