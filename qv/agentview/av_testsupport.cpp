// The agent views' resets and read-backs for tests (av.h, avmanager.h,
// avselect.h, avshadow.h, avmusic.h) on their module state (avpriv.h).
// Test support: the tests link it, the program does not.
#include <algorithm>
#include <iterator>

#include "engine/model/modeltest.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharaction.h"
#include "qv/agentview/avcharanim.h"
#include "qv/agentview/avchardata.h"
#include "qv/agentview/avdecal.h"
#include "qv/agentview/avfootprint.h"
#include "qv/agentview/avgadget.h"
#include "qv/agentview/avghost.h"
#include "qv/agentview/avmanager.h"
#include "qv/agentview/avmannequin.h"
#include "qv/agentview/avmusic.h"
#include "qv/agentview/avpriv.h"
#include "qv/agentview/avproj.h"
#include "qv/agentview/avselect.h"
#include "qv/agentview/avshadow.h"
#include "qv/agentview/avsound.h"
#include "qv/agentview/avstreak.h"
#include "qv/agentview/avtrigger.h"
#include "qv/const/constcharfilestest.h"

void ManagerTestReset() {
    using avmanager::s_manager;
    ManagerTeardown();
    // The views' animation data outlives them by a minute in the game; in
    // tests it goes with them.
    AvCharAnimShutdown();
    s_manager.hideCounter = 0;
    s_manager.flags = 0;
    s_manager.controlled = 0;
    s_manager.nameMask = s_manager.nearNameMask = 0;
    s_manager.refCountAlert = 0;
    s_manager.skillTextPref = false;
    s_manager.focus = {0, 0, 0};
}

void AvSelectTestReset() {
    AvSelectDestroy();
    avselect::s_select = {};
}

float AvSelectTestGetTimer() {
    return avselect::s_select.changeTimer;
}
uint32_t AvSelectTestGetPending() {
    return avselect::s_select.pendingReselect;
}

void AvShadowTestReset() {
    AvShadowDestroy();
    // Quality 0 keeps no shadow textures: after the destruction above it
    // only sets the quality back.
    AvShadowSetPref(0);
}

void AvTestReset() {
    AvMusicDestroy();
    AvSoundDestroy();
    AvGhostShutdown();
    AvStreakDestroyAll();
    AvProjShutdown();
    AvTriggerShutdown();
    AvTriggerResetClock();
    ManagerTestReset();
    AvGadgetShutdown();
    AvSelectTestReset();
    // A test may end with the character module started or not: it ends
    // started, so every record of the module goes.
    if (!AvCharGetWorldView())
        AvCharInit();
    AvCharShutdown();
    AvCharPoolsDestroy();
    AvShadowTestReset();
    AvFlagShutdown();
    AvMannequinShutdown();
    AvFootprintShutdown();
    AvDecalDestroyAll();
    av::s_avCamera = av::AvCamera();
    av::s_avMap = av::AvMapContext();
    AvSetLifeObserver(nullptr);
    AvCharAnimShutdown();
    ConstCharTestSetWeaponFiles(nullptr);
    ConstCharTestSetFootstepGhosts(nullptr);
    ConstCharTestSetSplashFiles(nullptr);
    ModelTestForgetAttachPoints();
}

AvMusicTestState AvMusicTestGet() {
    using avmusic::s_music;
    unsigned cues = 0;
    for (const avmusic::Cue& cue : s_music.cues)
        cues += cue.agent != 0;
    return {s_music.intensity, s_music.combat, s_music.glow, s_music.fightTimer, cues};
}
