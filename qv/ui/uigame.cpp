#include "qv/ui/uigame.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/map/map.h"
#include "qv/download/download.h"
#include "qv/main/loginrec.h"
#include "qv/ui/loading/loading.h"
#include "qv/ui/pregame/pregame.h"
#include "qv/ui/uiroot.h"
#include "qv/ui/uistart.h"

namespace {

int s_instance;
uint32_t s_missionConnectFlags;  // bit 0: no load screen for this map
uint32_t s_downloadMode;
uint32_t s_downloadModeFrameCount;

const uint32_t s_uiMessages[] = {
    UI_MSG_AGENT_INIT_REPORTING,
    UI_MSG_LOAD_SCREEN_BEGIN,
    UI_MSG_GET_STATE,
};

bool Present(uint32_t frameId, uint32_t code) {
    const uint32_t child = FrameGetChild(frameId, code);
    return child && !FrameIsDestroying(child);
}

// The screen shown, as the state query reports it.
int State(uint32_t frameId) {
    if (Present(frameId, UI_GAME_CHILD_CHAR_CREATE))
        return UI_STATE_CHAR_CREATE;
    if (Present(frameId, UI_GAME_CHILD_VIEW))
        return UI_STATE_IN_GAME;
    if (Present(frameId, UI_GAME_CHILD_LOAD_SCREEN))
        return UI_STATE_LOAD_SCREEN;
    if (Present(frameId, UI_GAME_CHILD_ACCOUNT_EDIT))
        return UI_STATE_ACCOUNT_EDIT;
    if (Present(frameId, UI_GAME_CHILD_PREGAME)) {
        int state = int(UI_STATE_NONE);
        FrameSendMsg(FrameGetChild(frameId, UI_GAME_CHILD_PREGAME), UI_PREGAME_MSG_GET_STATE, nullptr, &state);
        return state;
    }
    return int(UI_STATE_NONE);
}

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

void OnPregameNotify(uint32_t frameId, const FrameMsgNotify* notify) {
    const uint32_t pregame = notify->childId;
    switch (notify->notifyId) {
        case UI_PREGAME_NOTIFY_LOGIN_DONE:
            FrameSendMsg(pregame, UI_PREGAME_MSG_LOGIN_DONE, notify->data, nullptr);
            break;
        default:
            break;
    }
    (void)frameId;
}

}  // namespace

void UiGameResetToPregame(uint32_t frameId) {
    SetDownloadModeByTicks(frameId, UI_DOWNLOAD_MODE_PREGAME);
    FrameDestroyChildren(frameId);
    const ClientLoginRecord* login = UiGetLoginRecord();
    const uint32_t pregame = FrameCreate(frameId, 0x80, UI_GAME_CHILD_PREGAME, UiPregameProc,
                                         const_cast<char16_t*>(login->email), u"Pregame");
    if (login->email[0] && login->password[0] && login->securityCharacterName[0]) {
        UiPregameAutoLogin autoLogin{login->email, login->password, login->securityCharacterName};
        FrameSendMsg(pregame, UI_PREGAME_MSG_AUTO_LOGIN, &autoLogin, nullptr);
        // The login has taken the password: the UI keeps no copy of it.
        UiWipeLoginPassword();
    }
    FrameBroadcastMsg(UI_MSG_RATING_STOP, nullptr, nullptr);
}

int UiGameProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE:
            ASSERT_TEXT(!s_instance++, "!s_instance++");
            s_missionConnectFlags = 0;
            for (uint32_t id : s_uiMessages)
                FrameRegisterMsg(hdr->frameId, id);
            UiGameResetToPregame(hdr->frameId);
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
        case UI_MSG_GET_STATE:
            if (msg)
                *static_cast<int*>(msg) = State(hdr->frameId);
            return 0;
        case FRAME_MSG_CHILD_NOTIFY: {
            const auto* notify = static_cast<const FrameMsgNotify*>(msg);
            if (notify->childCode == UI_GAME_CHILD_PREGAME)
                OnPregameNotify(hdr->frameId, notify);
            break;
        }
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}
