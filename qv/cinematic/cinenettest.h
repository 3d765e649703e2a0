// The cinematic client against the local game server on loopback: the
// data set's cinematic script on the server, sent after the client's ready
// message, the test as the game camera and the interface that hears the
// cinematic's UI messages. Test files of the cinematic client and of the
// frames that show a cinematic include it.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "base/rtl/handle.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/grtest.h"
#include "qv/cinematic/cinetest.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/cli/gcgametest.h"
#include "tools/gameserver/gsworld.h"

namespace {

// The layout's cinematic (tools/dataset/layout.py): the spawn on the
// plateau, the camera's distance and pitch, the subtitle and the wait.
const CVector3 kCineNetSpawn{12288, 12288, -200};
constexpr float kCineNetDistance = 600;
constexpr float kCineNetPitchDegrees = 20;
const std::u16string kCineNetSubtitle(1, char16_t(0x100 + 6013));  // coded: text 6013
constexpr float kCineNetWaitSeconds = 6.5f;

class CineNetFixture : public GcGame {
protected:
    void SetUp() override {
        GcGame::SetUp();
        SndTestReset();
        CineTestSetDoubles(true);
        GrFakeInstall();
        m_device = GrDeviceCreate();
        FrameInitialize(m_device);
        // The interface and the game camera: hears the cinematic's UI
        // messages and answers the camera query.
        const uint32_t listener = FrameCreate(0, 0, 1, CineListenerProc, nullptr);
        for (uint32_t id : std::initializer_list<uint32_t>{UI_MSG_CINE_CAMERA_QUERY, UI_MSG_CINE_TEXT, UI_MSG_CINE_START, UI_MSG_CINE_END,
                            UI_MSG_CINE_FLAGGED})
            FrameRegisterMsg(listener, id);
        g_cineHeard.clear();
        g_cineCamera = CineTestCamera{};
    }
    void TearDown() override {
        GcGame::TearDown();
        FrameTestReset();
        HandleClose(m_device);
        GrFakeUninstall();
        CineTestSetDoubles(false);
        g_cineHeard.clear();
    }
    // The data set's cinematic script on the server, sent after the
    // client's ready message; returns once its last message has arrived.
    // started runs as the client, before it connects.
    void ReceiveTheDataSetsCinematic(const std::function<void()>& started = {}) {
        GsWorldScript world;
        std::string error;
        ASSERT_TRUE(GsWorldParse(TestDataSetText("cinematic_text()"), m_game.RoutineNames(), &world, &error))
            << error;
        m_game.SetWorld(world);
        Start();
        if (started)
            Client(started);
        ConnectReady();
        Client([] { MissionMsgSend143(); });
        ASSERT_TRUE(Await([&] {
            return AsClientValue<bool>([] {
                const CineScript* s = CinematicCliGetScript();
                return s && (s->flags & CINE_FLAG_ENDING);
            });
        }));
    }
    struct Frame {
        CVector3 position, lookAt;
        uint32_t flags;
    };
    Frame Update(float elapsed) {
        Frame f{};
        Client([&] {
            float fov = 0;
            CinematicCliUpdate(elapsed, &f.position, &f.lookAt, &fov, &f.flags);
        });
        return f;
    }

    HGrDevice m_device = nullptr;
};

}  // namespace
