#include "qv/ui/uigame.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/map/map.h"
#include "qv/download/download.h"
#include "qv/ui/loading/loading.h"

namespace {

int s_instance;
uint32_t s_missionConnectFlags;  // bit 0: no load screen for this map
uint32_t s_downloadMode;
uint32_t s_downloadModeFrameCount;

const uint32_t s_uiMessages[] = {
    UI_MSG_AGENT_INIT_REPORTING,
    UI_MSG_LOAD_SCREEN_BEGIN,
};

// The download mode takes effect one frame after the screen changed, so
// the new screen's own requests come first.
void SetDownloadModeByTicks(uint32_t frameId, uint32_t mode) {
    s_downloadMode = mode;
    s_downloadModeFrameCount = 0;
    FrameRegisterMsg(frameId, FRAME_MSG_TICK);
}

void OnTick(uint32_t frameId) {
    ASSERT_TEXT(s_downloadModeFrameCount < 2, "s_downloadModeFrameCount < 2");
    if (++s_downloadModeFrameCount < 2)
        return;
    DownloadSetMode(s_downloadMode);
    if (s_downloadMode == UI_DOWNLOAD_MODE_PREGAME)
        DownloadRequestManifest();
    FrameUnregisterMsg(frameId, FRAME_MSG_TICK);
}

void BeginLoadScreen(uint32_t frameId, const UiLoadScreenBegin* begin) {
    if (!begin) {
        LogMsg(2, "Game UI: a load screen begins without its record");
        return;
    }
    FrameDestroyChildren(frameId);
    // The load screen's request: the map is the mission whose client data
    // it shows; staying on the same map lets it show a snapshot of it, when
    // there is a map to take one of.
    LoadingRequest request{begin->mapId, begin->sameMap && MapIsCreated() ? 1u : 0u, begin->extra};
    uint32_t screen =
        FrameCreate(frameId, 0x80, UI_GAME_CHILD_LOAD_SCREEN, LoadingFrameProc, &request);
    FrameSetDepth(screen, 0);
    SetDownloadModeByTicks(frameId, UI_DOWNLOAD_MODE_LOAD_SCREEN);
}

// The agents of the new map are initialised: the game view takes over from
// the load screen, which fades out. (The game view itself is not built.)
void OnAgentsReady(uint32_t frameId) {
    if (s_missionConnectFlags & 1)
        return;
    uint32_t screen = FrameGetChild(frameId, UI_GAME_CHILD_LOAD_SCREEN);
    if (!screen) {
        // The server's messages came in an order we do not expect: nothing
        // to end.
        LogMsg(2,
               "UI_MSG_AGENT_INIT_REPORTING was received while there was no load screen. "
               "(s_missionConnectFlags = %u)",
               s_missionConnectFlags);
        return;
    }
    FrameSendMsg(screen, LOADING_MSG_END, nullptr, nullptr);
}

}  // namespace

int UiGameProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE:
            ASSERT_TEXT(!s_instance++, "!s_instance++");
            s_missionConnectFlags = 0;
            for (uint32_t id : s_uiMessages)
                FrameRegisterMsg(hdr->frameId, id);
            SetDownloadModeByTicks(hdr->frameId, UI_DOWNLOAD_MODE_PREGAME);
            break;
        case FRAME_MSG_DESTROY:
            ASSERT_TEXT(!--s_instance, "!--s_instance");
            break;
        case FRAME_MSG_TICK:
            OnTick(hdr->frameId);
            return 0;
        case UI_MSG_LOAD_SCREEN_BEGIN:
            BeginLoadScreen(hdr->frameId, static_cast<const UiLoadScreenBegin*>(msg));
            return 0;
        case UI_MSG_AGENT_INIT_REPORTING:
            OnAgentsReady(hdr->frameId);
            return 0;
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}
