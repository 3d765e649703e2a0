// Attachment points that tests set on model instances and the calls that
// stand in for the model system's sequence calls (modeltest.h), and the
// model system's resets and switches for tests (mdlinst.h, mdlfile.h,
// mdlmtl.h) on its module state (mdlstate.h). Test support: the tests link
// it, the program does not. Their links wrap ModelFindAttachPoints and the
// sequence calls (the link options come with this library, under the
// functions' mangled names): every caller outside the model system meets
// the points and the calls set here.
#include <atomic>
#include <unordered_map>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/grcloud.h"
#include "engine/model/mdlexpand.h"
#include "engine/model/mdlimpostor.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlstate.h"
#include "engine/model/modeltest.h"

// The functions themselves, and their stand-ins in the links.
extern "C" {
void __real__Z21ModelFindAttachPointsP9HandleRecjP6CArrayI8CVector3ES4_(HModel model, uint32_t key,
                                                                        CArray<CVector3>* positions,
                                                                        CArray<CVector3>* directions);
void __wrap__Z21ModelFindAttachPointsP9HandleRecjP6CArrayI8CVector3ES4_(HModel model, uint32_t key,
                                                                        CArray<CVector3>* positions,
                                                                        CArray<CVector3>* directions);
void __real__Z17ModelPlaySequenceP9HandleRecjj(HModel model, uint32_t sequenceId, uint32_t flags);
void __wrap__Z17ModelPlaySequenceP9HandleRecjj(HModel model, uint32_t sequenceId, uint32_t flags);
void __real__Z22ModelPlaySequenceIndexP9HandleRecjj(HModel model, unsigned index, uint32_t flags);
void __wrap__Z22ModelPlaySequenceIndexP9HandleRecjj(HModel model, unsigned index, uint32_t flags);
void __real__Z30ModelSetSequenceDeformerWeightP9HandleRecjf(HModel model, uint32_t sequenceId, float weight);
void __wrap__Z30ModelSetSequenceDeformerWeightP9HandleRecjf(HModel model, uint32_t sequenceId, float weight);
void __real__Z18ModelBlendSequenceP9HandleRecjfffff(HModel model, unsigned index, float startOffset,
                                                    float blendTime, float rampInTime, float rampOutTime,
                                                    float blendRatio);
void __wrap__Z18ModelBlendSequenceP9HandleRecjfffff(HModel model, unsigned index, float startOffset,
                                                    float blendTime, float rampInTime, float rampOutTime,
                                                    float blendRatio);
}

namespace {

struct MdlTestAttachSet {
    uint32_t key;
    std::vector<CVector3> positions, directions;
};

// By instance: a test forgets them before its instances go (an instance
// made later at the same address would find them).
std::unordered_map<const ModelInstance*, std::vector<MdlTestAttachSet>>& MdlTestAttachSets() {
    static std::unordered_map<const ModelInstance*, std::vector<MdlTestAttachSet>> s_sets;
    return s_sets;
}

const ModelTestSequenceCalls* s_mdlTestCalls = nullptr;

}  // namespace

void __wrap__Z21ModelFindAttachPointsP9HandleRecjP6CArrayI8CVector3ES4_(HModel model, uint32_t key,
                                                                        CArray<CVector3>* positions,
                                                                        CArray<CVector3>* directions) {
    __real__Z21ModelFindAttachPointsP9HandleRecjP6CArrayI8CVector3ES4_(model, key, positions, directions);
    if (MdlTestAttachSets().empty())
        return;
    auto it = MdlTestAttachSets().find(ModelFromHandle(model));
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

void __wrap__Z17ModelPlaySequenceP9HandleRecjj(HModel model, uint32_t sequenceId, uint32_t flags) {
    if (s_mdlTestCalls && s_mdlTestCalls->play)
        s_mdlTestCalls->play(model, sequenceId, flags);
    else
        __real__Z17ModelPlaySequenceP9HandleRecjj(model, sequenceId, flags);
}

void __wrap__Z22ModelPlaySequenceIndexP9HandleRecjj(HModel model, unsigned index, uint32_t flags) {
    if (s_mdlTestCalls && s_mdlTestCalls->playIndex)
        s_mdlTestCalls->playIndex(model, index, flags);
    else
        __real__Z22ModelPlaySequenceIndexP9HandleRecjj(model, index, flags);
}

void __wrap__Z30ModelSetSequenceDeformerWeightP9HandleRecjf(HModel model, uint32_t sequenceId, float weight) {
    if (s_mdlTestCalls && s_mdlTestCalls->deformerWeight)
        s_mdlTestCalls->deformerWeight(model, sequenceId, weight);
    else
        __real__Z30ModelSetSequenceDeformerWeightP9HandleRecjf(model, sequenceId, weight);
}

void __wrap__Z18ModelBlendSequenceP9HandleRecjfffff(HModel model, unsigned index, float startOffset,
                                                    float blendTime, float rampInTime, float rampOutTime,
                                                    float blendRatio) {
    if (s_mdlTestCalls && s_mdlTestCalls->blend)
        s_mdlTestCalls->blend(model, index, startOffset, blendTime, rampInTime, rampOutTime, blendRatio);
    else
        __real__Z18ModelBlendSequenceP9HandleRecjfffff(model, index, startOffset, blendTime, rampInTime,
                                                       rampOutTime, blendRatio);
}

void ModelTestForgetAttachPoints() {
    MdlTestAttachSets().clear();
}

void ModelTestSetSequenceCalls(const ModelTestSequenceCalls* calls) {
    s_mdlTestCalls = calls;
}

void ModelTestSetAttachPoints(HModel model, uint32_t key, unsigned count,
                              const CVector3* positions, const CVector3* directions) {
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

void ModelTestAddParticle(HModel model, float life) {
    ModelInstance* m = ModelFromHandle(model);
    // Once its build ran (a later first build would drop the cloud).
    ASSERT_TEXT(m->m_grModel, "an instance whose build ran");
    const HGrCloud cloud = GrCloudCreate(0, 1, CVector3{}, CVector3{}, 0, life, life, 0, nullptr, 0);
    GrCloudParticle particle{};
    particle.inverseMass = 1;
    particle.lifetime = life;
    IGrCloudFromHandle(cloud)->m_particleArray.push_back(particle);
    m->m_clouds.Add({1, cloud});
}

void ModelTestSetPurgeAccumulator(int64_t ticks) {
    MdlState().purgeTicks = ticks;
}

void ModelTestSetEyeCount(uint32_t count) {
    MdlState().eyeCount = count;
}

void ModelTestSetMtlsReady(bool ready) {
    MdlState().mtlsReady = ready;
}

void ModelTestReset() {
    ModelPreloadClear();
    ModelState& s = MdlState();
    ASSERT_TEXT(!s.instances, "!s_instances");
    MdlTestAttachSets().clear();
    s.clock = s.purgeTicks = 0;
    s.impostorsOff = s.highDetail = s.textureMode = 0;
    s.wind = {0, 0, 0};
    s.mtlsReady = true;
    s.views.Free();
    *s.views.Push() = ModelView{};
    s.NumberEye();
    ModelImpostorTestReset();
    ModelFileTestReset();
    ModelMtlTestReset();
}

void ModelFileTestReset() {
    ModelFileState& s = MdlFileState();
    // Lineage entries are released by their holders' Clear: destroy the
    // holders first by clearing every record, then drop them all.
    for (ModelFileRecord* record = s.registry.Head(); record; record = s.registry.Next(record))
        record->Clear();
    while (ModelFileRecord* record = s.registry.Head())
        MdlFileDestroy(record);
    while (ModelFileRecord* record = s.unused.Head())
        MdlFileDestroy(record);
    s.keepFiles = 0;
}

unsigned ModelFileGetRegisteredCount() {
    unsigned count = 0;
    ModelFileState& s = MdlFileState();
    for (ModelFileRecord* record = s.registry.Head(); record; record = s.registry.Next(record))
        ++count;
    return count;
}

unsigned ModelFileGetUnusedCount() {
    unsigned count = 0;
    ModelFileState& s = MdlFileState();
    for (ModelFileRecord* record = s.unused.Head(); record; record = s.unused.Next(record))
        ++count;
    return count;
}

unsigned ModelMtlSetUnusedCount() {
    return mdlmtl::State().unused.Count();
}

void ModelMtlTestReset() {
    ModelMtlSetPurgeUnused();
    // The placeholder textures and materials go too, as at shutdown: made
    // by the first debug or error material a test asks for, they would
    // otherwise stay alive into the next test.
    ModelMtlSharedDestroy();
    mdlmtl::State().clock = 0;
    mdlmtl::State().plainRender = 0;
}
