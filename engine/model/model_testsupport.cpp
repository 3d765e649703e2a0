// Attachment points that tests set on model instances (modeltest.h).
#include <unordered_map>
#include <vector>

#include "engine/model/mdlinst.h"
#include "engine/model/modeltest.h"

namespace {

struct MdlTestAttachSet {
    uint32_t key;
    std::vector<CVector3> positions, directions;
};

std::unordered_map<const ModelInstance*, std::vector<MdlTestAttachSet>>& MdlTestAttachSets() {
    static std::unordered_map<const ModelInstance*, std::vector<MdlTestAttachSet>> s_sets;
    return s_sets;
}

void MdlTestAttachFind(const ModelInstance* m, uint32_t key, CArray<CVector3>* positions,
                       CArray<CVector3>* directions) {
    auto it = MdlTestAttachSets().find(m);
    if (it == MdlTestAttachSets().end())
        return;
    for (const MdlTestAttachSet& set : it->second)
        if (set.key == key) {
            if (positions)
                positions->Append(set.positions.data(), unsigned(set.positions.size()));
            if (directions)
                directions->Append(set.directions.data(), unsigned(set.directions.size()));
        }
}

void MdlTestAttachForget(const ModelInstance* m) {
    MdlTestAttachSets().erase(m);
}

const ModelTestAttachHooks s_mdlTestAttachHooks = {MdlTestAttachFind, MdlTestAttachForget};

}  // namespace

void ModelTestSetAttachPoints(HModel model, uint32_t key, unsigned count,
                              const CVector3* positions, const CVector3* directions) {
    g_mdlTestAttach = &s_mdlTestAttachHooks;
    std::vector<MdlTestAttachSet>& sets = MdlTestAttachSets()[ModelFromHandle(model)];
    MdlTestAttachSet set{key, std::vector<CVector3>(positions, positions + count),
                         std::vector<CVector3>(directions, directions + count)};
    // A key set again moves its points.
    for (MdlTestAttachSet& old : sets)
        if (old.key == key) {
            old = std::move(set);
            return;
        }
    sets.push_back(std::move(set));
}
