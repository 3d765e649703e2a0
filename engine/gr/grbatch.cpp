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

struct BatchState {
    std::array<GrSortGroups, GR_SORTS> groups;
    std::vector<float> setDepth;   // nearest depth by texture set id
    std::vector<float> dataDepth;  // nearest depth by material data id
    std::vector<uint8_t> bytes;    // the batch being written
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

template <class Less>
void Sort(GrSubmodel** first, size_t count, Less less) {
    GrSortQuick(first, count, less);
}

template <class Cmd>
Cmd* Put(std::vector<uint8_t>* bytes, uint32_t type) {
    size_t offset = bytes->size();
    bytes->resize(offset + sizeof(Cmd));
    auto* cmd = reinterpret_cast<Cmd*>(bytes->data() + offset);
    std::memset(static_cast<void*>(cmd), 0, sizeof(Cmd));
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

void IGrBatchTestReset() {
    State().setDepth.clear();
    State().dataDepth.clear();
}

void IGrSortSubmodels(unsigned rule, GrSubmodel** first, size_t count) {
    BatchState& st = State();
    const float* set = st.setDepth.data();
    const float* data = st.dataDepth.data();
    switch (rule) {
        case RULE_NEAR_STATE:
            Sort(first, count, [set, data](const GrSubmodel* a, const GrSubmodel* b) {
                if (a->materialDataId != b->materialDataId) {
                    float da = data[a->materialDataId], db = data[b->materialDataId];
                    if (da != db)
                        return da < db;
                    return a->materialDataId < b->materialDataId;
                }
                if (a->textureSetId != b->textureSetId) {
                    float da = set[a->textureSetId], db = set[b->textureSetId];
                    if (da != db)
                        return da < db;
                    return a->textureSetId < b->textureSetId;
                }
                return a->frustumId < b->frustumId;
            });
            break;
        case RULE_FAR:
            Sort(first, count, [](const GrSubmodel* a, const GrSubmodel* b) {
                if (a->depth != b->depth)
                    return a->depth > b->depth;
                if (a->materialDataId != b->materialDataId)
                    return a->materialDataId < b->materialDataId;
                if (a->textureSetId != b->textureSetId)
                    return a->textureSetId < b->textureSetId;
                return a->frustumId < b->frustumId;
            });
            break;
        case RULE_STATE:
            Sort(first, count, [](const GrSubmodel* a, const GrSubmodel* b) {
                if (a->materialDataId != b->materialDataId)
                    return a->materialDataId < b->materialDataId;
                if (a->textureSetId != b->textureSetId)
                    return a->textureSetId < b->textureSetId;
                return a->frustumId < b->frustumId;
            });
            break;
        default:
            ASSERT_SWITCH(s_sortType[rule]);
    }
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
    std::vector<GrSubmodel*> chain;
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
        std::vector<uint8_t>& bytes = st.bytes;
        bytes.clear();
        Put<DdiCmdDrawBatch>(&bytes, DDI_CMD_DRAW_BATCH);
        bool first = true;
        uint32_t lastData = 0, lastSet = 0;
        unsigned lastSort = 0, sequence = 0;
        for (size_t i = next; i < end; ++i) {
            const GrSubmodel* s = chain[i];
            if (first || s->materialDataId != lastData) {
                auto* cmd = Put<DdiCmdBatchMaterial>(&bytes, DDI_CMD_BATCH_MATERIAL);
                cmd->materialDataId = s->materialDataId;
                cmd->dataFlags = s->dataFlags;
                lastData = s->materialDataId;
            }
            if (first || s->textureSetId != lastSet) {
                auto* cmd = Put<DdiCmdBatchTextureSet>(&bytes, DDI_CMD_BATCH_TEXTURE_SET);
                cmd->textureSetId = s->textureSetId;
                cmd->depth = st.setDepth[s->textureSetId];
                lastSet = s->textureSetId;
            }
            first = false;
            if (s->sortOrder != lastSort || s_sortType[s->sortOrder] == RULE_FAR)
                ++sequence;
            lastSort = s->sortOrder;
            auto* draw = Put<DdiCmdDraw>(
                &bytes, s->m_geoset ? DDI_CMD_DRAW_GEOSET : DDI_CMD_DRAW_GEOMETRY);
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
        auto* header = reinterpret_cast<DdiCmdDrawBatch*>(bytes.data());
        header->byteCount = uint32_t(bytes.size());
        // One piece in the queue: its size word becomes the header's own.
        auto* out = static_cast<uint8_t*>(GrDeviceQueueById(deviceId, GR_QUEUE_DRAW, bytes.size()));
        std::memcpy(out, bytes.data(), bytes.size());
        ASSERT_TEXT(header->byteCount, "batchBytesOffset");
        next = end;
    }
}
