// The impostors' read-backs and reset for tests (mdlimpostor.h) on the
// manager (mdlimppriv.h). Test support: the tests and benchmarks link it,
// the program does not.
#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/model/mdlimppriv.h"

// Copies the manager's state out as plain values, going from an impostor id to its Impostor,
// through targetId to the shared TargetSet, and on to that set's angles. The reset works the other
// way: it shuts the manager down, then deletes those records, so ids obtained earlier must not be
// used afterwards.
bool ModelImpostorTestGetSet(uint32_t impostorId, ModelImpostorTestSet* out) {
    if (!impostorId)
        return false;
    const mdlimp::Impostor* imp = mdlimp::ImpostorOf(impostorId);
    // An impostor can be without a set; on either false return *out keeps its old contents.
    if (!imp->targetId)
        return false;
    const mdlimp::TargetSet* s = mdlimp::SetOf(imp->targetId);
    out->targetId = imp->targetId;
    out->refCount = s->count;
    out->facing = s->facing;
    std::copy(s->frame, s->frame + 4, out->frame);
    out->depth = s->depth;
    for (unsigned a = 0; a < MODEL_IMPOSTOR_ANGLES; ++a) {
        const mdlimp::Angle& t = s->targets[a];
        out->eyes[a] = t.eye;
        // The material is reported only as present or not, so the caller gets no handle to close.
        out->angles[a] = {t.status, t.width, t.height, {t.rect[0], t.rect[1], t.rect[2], t.rect[3]},
                          t.requestCount, t.mtl != nullptr};
    }
    return true;
}

uint32_t ModelImpostorTestCounter(unsigned counter) {
    ASSERT(counter < IMP_COUNTERS);
    return mdlimp::s_perfCounts[counter];
}

unsigned ModelImpostorTestSheets(unsigned* freeSheets, unsigned* fullSheets) {
    *freeSheets = mdlimp::Imp().freeSheets.Count();
    *fullSheets = mdlimp::Imp().fullSheets.Count();
    return mdlimp::Imp().sheetCount;
}

HGrTexture ModelImpostorTestPicture(uint32_t impostorId, unsigned angle) {
    const mdlimp::Impostor* imp = mdlimp::ImpostorOf(impostorId);
    // The impostor must hold a set, and angle must be below MODEL_IMPOSTOR_ANGLES.
    const mdlimp::Angle& t = mdlimp::SetOf(imp->targetId)->targets[angle];
    return t.sheet ? GrTextureSheetGetTexture(t.sheet) : nullptr;
}

unsigned ModelImpostorTestRenders() {
    return mdlimp::Imp().renders;
}

void ModelImpostorTestReset() {
    ModelImpostorShutdown();
    mdlimp::Manager& mg = mdlimp::Imp();
    // The arrays hold plain pointers, so the records are deleted before Free drops their
    // addresses.
    for (mdlimp::Impostor* imp : mg.impostors)
        delete imp;
    for (mdlimp::TargetSet* set : mg.targetSets)
        delete set;
    mg.impostors.Free();
    mg.targetSets.Free();
    mg.setTable.clear();
    mg.freeImpostors.Free();
    mg.freeSets.Free();
    mg.modelArray.Free();
    mg.lastSchedule = 0;
    mg.lastResetCount = 0;
    // Tests expect exact totals, such as 224 after filling 14 sheets of 16.
    mg.renders = 0;
    mg.pending = false;
}
