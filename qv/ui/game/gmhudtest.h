// A game view for the tests of its HUD and dialogs: the interface's
// fixture with preferences loaded from their defaults, the key map the
// game binds, the in-game context, and a view made on demand for a player
// or an observer on a map of the given kind.
#pragma once

#include <memory>

#include "engine/frame/frame.h"
#include "qv/const/constkey.h"
#include "qv/const/constmission.h"
#include "qv/const/constmissiontest.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionctx.h"
#include "base/services/url.h"
#include "qv/ui/game/gm.h"
#include "qv/ui/game/gmcontext.h"
#include "qv/ui/game/gmviewint.h"
#include "qv/ui/game/gmwindowint.h"
#include "qv/ui/uitest.h"

class GmHudFixture : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        m_prefs = std::make_unique<UiTestPrefs>();
        GmContextCreate();
        FrameSetKeyRemapTable(FRAME_KEYS, ConstKeyGetDefaults());
        // The client runs with a language (its pages' addresses need one):
        // the help guide the HUD opens builds them.
        UrlSetLanguage(0);
    }
    void TearDown() override {
        if (m_view)
            FrameDestroy(m_view);
        m_view = 0;
        MissionCliCtx().playerFlags &= ~MISSION_PLAYER_OBSERVER;
        MissionCliSetMapKind(2);
        MissionCliTestSetMission(MISSIONS);
        ConstMissionTestReset();
        uint32_t identity[FRAME_KEYS];
        for (uint32_t i = 0; i < FRAME_KEYS; ++i)
            identity[i] = i;
        FrameSetKeyRemapTable(FRAME_KEYS, identity);
        GmContextDestroy();
        m_prefs.reset();
        UiFixture::TearDown();
    }
    // A new view (the old one goes first) on a map of the kind, of a
    // mission of the chapter (a plain one: no team match, no district).
    uint32_t MakeView(uint32_t mapKind, bool observer = false, uint32_t chapter = 1) {
        if (m_view)
            FrameDestroy(m_view);
        ConstMissionClientData mission{};
        mission.chapter = chapter;
        mission.successor = MISSIONS;
        mission.nameTextId = 100298;
        ConstMissionTestSetRecord(TEST_MISSION, &mission);
        MissionCliTestSetMission(TEST_MISSION);
        if (observer)
            MissionCliCtx().playerFlags |= MISSION_PLAYER_OBSERVER;
        else
            MissionCliCtx().playerFlags &= ~MISSION_PLAYER_OBSERVER;
        MissionCliSetMapKind(mapKind);
        m_view = FrameCreate(0, 0x80, 6, GmViewProc, nullptr);
        FrameSetPosition(m_view, {0, 0}, FrameGetScreenSize());
        return m_view;
    }
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_view, code); }
    // The least form's record of the view's child, null when the child is
    // none or no least form.
    const GmWindowState* Window(uint32_t code) const { return GmWindowFind(Child(code)); }

    static constexpr uint32_t TEST_MISSION = 1;
    std::unique_ptr<UiTestPrefs> m_prefs;
    uint32_t m_view = 0;
};
