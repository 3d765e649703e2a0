// The character view's footsteps: the sound of the ground and of the worn
// equipment, and the print left on the ground.
#include <iterator>

#include "base/rtl/random.h"

#include "engine/map/map.h"
#include "engine/model/model.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avfootprint.h"
#include "qv/agentview/avpriv.h"
#include "qv/agentview/avsound.h"
#include "qv/char/charcli.h"
#include "qv/composite/composite.h"
#include "qv/mission/missioncli.h"

namespace avcharsound {

// In water the ground is the water's, except on the one mission whose
// water is walked like ground.
constexpr uint32_t SURFACE_WATER = 32;
constexpr uint32_t SURFACE_UNDER_WATER = 36;
constexpr uint32_t MISSION_DRY_WATER = 677;
constexpr uint32_t SURFACE_DEFAULT_GROUND = 4;
constexpr uint32_t SURFACE_DEFAULT_RAISED = 12;
constexpr unsigned SURFACE_CODE_STEP = 4;  // surface codes per footstep surface
constexpr unsigned SLOT_FEET = 3, SLOT_LEGS = 2;
// The feet's attachment points, foot 0 and foot 1.
constexpr uint32_t FOOT_KEYS[2] = {0x932a411, 0x5f19f6f2};
// The grounds whose steps leave a ghost under the controlled character's
// foot, in the order of the ghost table; it stands where the foot is about
// to be.
constexpr unsigned FOOTSTEP_GHOST_SURFACES = CONST_CHAR_FOOTSTEP_GHOSTS;
constexpr uint32_t FOOTSTEP_GHOST_SURFACE[FOOTSTEP_GHOST_SURFACES] = {4, 44, 24, 48};
constexpr float FOOTSTEP_GHOST_LEAD = 0.06f;  // seconds of velocity ahead

}  // namespace avcharsound

void CAvChar::OnFootstep(unsigned foot) {
    using namespace avcharsound;
    foot &= 1;
    const CVector3 at = GetPosition();
    uint32_t surface;
    if ((m_charFlags & AV_CHAR_FLAG_IN_WATER) && MissionCliGetMissionId() != MISSION_DRY_WATER)
        surface = (m_charFlags & AV_CHAR_FLAG_SUBMERGED) ? SURFACE_UNDER_WATER : SURFACE_WATER;
    else
        surface = MapIsLoaded() ? MapGetSurfaceType({at.x, at.y, GetPlane()}) : 0;
    if (m_charFlags & AV_CHAR_FLAG_CONTROLLED) {
        for (unsigned i = 0; i < FOOTSTEP_GHOST_SURFACES; ++i) {
            if (surface != FOOTSTEP_GHOST_SURFACE[i])
                continue;
            CVector3 velocity;
            GetVelocity(&velocity);
            const CVector3 ahead = {at.x + velocity.x * FOOTSTEP_GHOST_LEAD, at.y + velocity.y * FOOTSTEP_GHOST_LEAD,
                                    at.z + velocity.z * FOOTSTEP_GHOST_LEAD};
            avcharcombat::GhostAtPoint(this, ConstCharGetFootstepGhost(i), ahead, 0);
        }
    }
    if (surface == 0)
        surface = GetPlane() == 0 ? SURFACE_DEFAULT_GROUND : SURFACE_DEFAULT_RAISED;

    const bool loud = (m_charFlags & AV_CHAR_FLAG_CONTROLLED) != 0;
    unsigned profession = m_dataVisible.primary;
    if (!profession)
        profession = CharCliCharClassGetData(m_classId).profession;
    AvSoundPlayFootstep(m_model, foot, profession, surface / SURFACE_CODE_STEP, at, loud);
    // Which rattle of the pair is free to choose: the foot's.
    AvSoundPlayEquipment(foot, SoundFlags(SLOT_FEET) | SoundFlags(SLOT_LEGS), at, loud);

    CVector3 point = at;
    if (m_hadDrawEntries && m_model)
        AvFindActionPoint(m_model, FOOT_KEYS[foot], &point);
    const unsigned kind = (m_charFlags & AV_CHAR_FLAG_IDLE_VARIANTS) ? (foot ? 1 : 0) : (foot ? 3 : 2);
    AvFootprintAdd({at.x, at.y}, GetPlane(), point, GetFacing(), GetScale(), kind);
}

uint32_t CAvChar::HitSoundFlags() const {
    // Blows fall mostly on the body and the legs.
    static constexpr unsigned SLOTS[8] = {2, 2, 2, 3, 3, 4, 5, 6};
    return SoundFlags(SLOTS[RandomUnsigned() & 7]);
}

float CAvChar::ImpactSoundDelay() const {
    // The controlled character's ranged blows land far away: their sound
    // waits for them.
    constexpr float RANGED_DELAY = 2000;
    const bool ranged = m_weaponClass == 4 || m_weaponClass == 7 || m_weaponClass == 8;
    return ranged && (m_charFlags & AV_CHAR_FLAG_CONTROLLED) ? RANGED_DELAY : 0;
}

void CAvChar::PlaySwingSound() {
    if (!(m_state & AV_STATE_DRAWN))
        return;
    HModel weapon = m_composite ? CompositeGetSlotModel(m_composite, 0) : nullptr;
    AvSoundPlayModelEvent(weapon ? weapon : m_model, AV_SOUND_EVENT_SWING, GetPosition(),
                          (m_charFlags & AV_CHAR_FLAG_CONTROLLED) != 0);
    HandleCloseSafe(weapon);
}
