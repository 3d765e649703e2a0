/*
 * Turns requests for effect models into ghosts, or into models linked to a character, once their
 * file can be loaded. A caller gets a record, fills in its remaining fields and hands it to the
 * launch, which owns it from then on: the record is spawned and freed at once, or parked on a list
 * that the update walks. The list and its counter must change together. Records hold a bare view
 * pointer, so a view's requests must be forgotten before the view dies, or a later spawn would use
 * a dead pointer.
 */
#include "qv/agentview/avcharghost.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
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
inline constexpr uint32_t DATA_FLAG_FOLLOW = 0x10;
inline constexpr uint32_t DATA_FLAG_FACE = 0x20;
// A model of this link key hangs on both hands.
inline constexpr uint32_t LINK_KEY_BOTH_HANDS = 0x1d0cf4fe;
inline constexpr uint32_t KEY_LEFT_HAND = 0x932b878;
inline constexpr uint32_t KEY_RIGHT_HAND = 0x5f19ea9b;

CListDecl<PendingGhost, &PendingGhost::link> s_parked;
unsigned s_parkedCount = 0;

// Takes parked and unparked records. Only a linked one lowers the counter, so a record the update
// has already unlinked is not counted twice.
void Free(PendingGhost* r) {
    if (r->link.IsLinked()) {
        r->link.Unlink();
        --s_parkedCount;
    }
    delete r;
}

void Spawn(PendingGhost* r) {
    ASSERT_TEXT(r->fileName, "pending.filename");
    const uint32_t modelFlags =
        r->modelFlags | ((r->ghostFlags & GHOST_FLAG_CONTROLLED) ? MODEL_FLAGS_CONTROLLED : MODEL_FLAGS_PLAIN);
    HModel model = ModelCreate(r->fileName, r->position, modelFlags, nullptr);
    if (!model)
        return;
    ModelSetRenderGroup(model, RENDER_GROUP);
    const uint32_t linkKey = ModelGetLinkKey(model);
    // Flags are read from a built model only; an unbuilt one counts as no beam and has no data
    // flags.
    const bool built = ModelIsBuilt(model);
    const bool beam = built && (ModelGetFileFlags(model) & FILE_FLAG_BEAM);
    const uint32_t dataFlags = built ? ModelGetSkeletonFlags(model) : 0;
    CAvChar* view = r->view;
    // A linked model ends here without a ghost, so the request's colour, scale, sequence and bound
    // agent have no effect. Beams and models without a link key become ghosts even when a link was
    // asked for.
    if ((r->requestFlags & AV_GHOST_REQUEST_LINK) && linkKey && !beam && view && view->GetModel()) {
        if (linkKey == LINK_KEY_BOTH_HANDS) {
            ModelLink(view->GetModel(), KEY_LEFT_HAND, model, 0);
            // Each hand needs a model instance of its own. If the second cannot be made, the left
            // hand still keeps the first.
            if (HModel second = ModelCreate(r->fileName, r->position, modelFlags, nullptr)) {
                ModelSetRenderGroup(second, RENDER_GROUP);
                ModelLink(view->GetModel(), KEY_RIGHT_HAND, second, 0);
                HandleClose(second);
            }
        } else {
            ModelLink(view->GetModel(), linkKey, model, 0);
        }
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
        if ((r->requestFlags & AV_GHOST_REQUEST_FOLLOW) || (dataFlags & DATA_FLAG_FOLLOW) ||
            (r->ghostFlags & GHOST_FLAG_WATER_EFFECT) || beam)
            AvGhostFollowAgent(ghost, view->GetAgentId());
    }
    // The agent may have gone while the request was parked, so its id is looked up again.
    if (r->boundAgent && ManagerFindAgent(r->boundAgent)) {
        if (beam)
            AvGhostSetBeamTarget(ghost, r->boundAgent);
        else if (dataFlags & DATA_FLAG_FACE)
            AvGhostFaceAgent(ghost, r->boundAgent);
    }
    if (r->colour)
        AvGhostSetColor(ghost, r->colour);
    // A radius of 14 gives scale 1, a radius of 28 gives 2.
    if ((r->requestFlags & AV_GHOST_REQUEST_SCALE) && view)
        AvGhostSetScale(ghost, view->GetCylinder(1).radius * SCALE_PER_RADIUS);
}

}  // namespace avcharghost

PendingGhost* AvCharGhostRequest(CAvChar* view, const char16_t* fileName, uint32_t sequence, float duration,
                                 uint32_t requestFlags) {
    auto* request = new PendingGhost;
    request->view = view;
    // Only the pointer is kept, so the caller's buffer must last until the launch.
    request->fileName = fileName;
    request->fileId = fileName ? ExtractArchiveFileId(fileName, nullptr) : 0;
    request->sequence = sequence;
    request->duration = duration;
    request->requestFlags = requestFlags;
    return request;
}

void AvCharGhostOnView(CAvChar* view, uint32_t fileId, uint32_t ghostFlags) {
    if (!fileId)
        return;
    char16_t path[16];
    FileMakeArchivePathId(fileId, path);
    PendingGhost* ghost = AvCharGhostRequest(view, path, 0, 0, AV_GHOST_REQUEST_FOLLOW);
    ghost->ghostFlags = ghostFlags;
    AvCharGhostLaunch(ghost);
}

void AvCharGhostLaunch(PendingGhost* request) {
    using namespace avcharghost;
    // Without a file id there is nothing to rebuild the name from later, so such a request is
    // never parked and spawns at once.
    if (request->fileId && !ModelPreload(request->fileName)) {
        // The name is the caller's: the file id rebuilds it later.
        request->fileName = nullptr;
        // With 256 waiting, freeing the head leaves 255 and the new request makes it 256 again.
        if (s_parkedCount >= AV_GHOST_PENDING_LIMIT) {
            PendingGhost* oldest = s_parked.Head();
            LogMsg(2, "Ghost requests: %u wait for their files; the oldest (file %u) is dropped", s_parkedCount,
                   oldest->fileId);
            Free(oldest);
        }
        s_parked.InsertTail(request);
        ++s_parkedCount;
        return;
    }
    Spawn(request);
    Free(request);
}

void AvCharGhostsUpdate() {
    using namespace avcharghost;
    PendingGhost* next = nullptr;
    for (PendingGhost* r = s_parked.Head(); r; r = next) {
        next = s_parked.Next(r);
        ASSERT_TEXT(r->fileId, "curr->fileId");
        char16_t path[16];
        FileMakeArchivePathId(r->fileId, path);
        if (!ModelPreload(path))
            continue;
        // The buffer lives for this pass of the loop only, which is enough because the record is
        // spawned and freed within it.
        r->fileName = path;
        r->link.Unlink();
        --s_parkedCount;
        Spawn(r);
        Free(r);
    }
}

void AvCharGhostsForget(const CAvChar* view) {
    using namespace avcharghost;
    const uint32_t agent = view->GetAgentId();
    PendingGhost* next = nullptr;
    for (PendingGhost* r = s_parked.Head(); r; r = next) {
        next = s_parked.Next(r);
        // Unbound requests carry agent 0. Without the test for a nonzero agent, a view with id 0
        // would take all of them along.
        if (r->view == view || (agent && r->boundAgent == agent))
            Free(r);
    }
}

void AvCharGhostsClear() {
    using namespace avcharghost;
    while (PendingGhost* r = s_parked.Head())
        Free(r);
}

unsigned AvCharGhostsParked() {
    return avcharghost::s_parkedCount;
}
