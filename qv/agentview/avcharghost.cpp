#include "qv/agentview/avcharghost.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "engine/model/model.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avghost.h"
#include "qv/agentview/avmanager.h"

namespace avcharghost {

inline constexpr uint32_t MODEL_FLAGS_PLAIN = 0x2;
inline constexpr uint32_t MODEL_FLAGS_CONTROLLED = 0xa;
inline constexpr uint32_t GHOST_FLAG_CONTROLLED = 0x4;
inline constexpr uint32_t FILE_FLAG_BEAM = 0x200;
inline constexpr unsigned RENDER_GROUP = 2;
inline constexpr float SCALE_PER_RADIUS = 0.071428575f;  // 1/14

void Spawn(PendingGhost* r) {
    ASSERT_TEXT(r->fileName, "pending.filename");
    const uint32_t modelFlags =
        r->modelFlags | ((r->ghostFlags & GHOST_FLAG_CONTROLLED) ? MODEL_FLAGS_CONTROLLED : MODEL_FLAGS_PLAIN);
    HModel model = ModelCreate(r->fileName, r->position, modelFlags, nullptr);
    if (!model)
        return;
    ModelSetRenderGroup(model, RENDER_GROUP);
    const uint32_t linkKey = ModelGetLinkKey(model);
    const bool beam = ModelIsBuilt(model) && (ModelGetFileFlags(model) & FILE_FLAG_BEAM);
    CAvChar* view = r->view;
    if ((r->requestFlags & AV_GHOST_REQUEST_LINK) && linkKey && !beam && view && view->GetModel()) {
        ModelLink(view->GetModel(), linkKey, model, 0);
        HandleClose(model);
        return;
    }
    AvGhost* ghost;
    if ((r->requestFlags & AV_GHOST_REQUEST_AT_POINT) || !view)
        ghost = AvGhostCreateFromModel(model, r->sequence, r->duration, r->position, r->ghostFlags | GHOST_FLAG_NO_PRELOAD);
    else
        ghost = AvGhostCreateOnAgent(model, r->sequence, r->duration, view->GetAgentId(),
                                     r->ghostFlags | GHOST_FLAG_NO_PRELOAD);
    HandleClose(model);
    ASSERT_TEXT(ghost, "ghost");
    if (!(r->requestFlags & AV_GHOST_REQUEST_AT_POINT) && view) {
        if ((r->requestFlags & AV_GHOST_REQUEST_FOLLOW) || (r->ghostFlags & GHOST_FLAG_WATER_EFFECT) || beam)
            AvGhostFollowAgent(ghost, view->GetAgentId());
    }
    if (r->boundAgent && ManagerFindAgent(r->boundAgent)) {
        if (beam)
            AvGhostSetBeamTarget(ghost, r->boundAgent);
    }
    if (r->colour)
        AvGhostSetColor(ghost, r->colour);
    if ((r->requestFlags & AV_GHOST_REQUEST_SCALE) && view)
        AvGhostSetScale(ghost, view->GetCylinder(1).radius * SCALE_PER_RADIUS);
}

}  // namespace avcharghost

PendingGhost* AvCharGhostRequest(CAvChar* view, const char16_t* fileName, uint32_t sequence, float duration,
                                 uint32_t requestFlags) {
    auto* request = new PendingGhost;
    request->view = view;
    request->fileName = fileName;
    request->fileId = fileName ? ExtractArchiveFileId(fileName, nullptr) : 0;
    request->sequence = sequence;
    request->duration = duration;
    request->requestFlags = requestFlags;
    return request;
}

void AvCharGhostLaunch(PendingGhost* request) {
    // Every file can be made at once until preloading is built: nothing
    // is parked.
    avcharghost::Spawn(request);
    delete request;
}
