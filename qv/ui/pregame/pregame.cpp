#include "qv/ui/pregame/pregame.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/frame.h"
#include "qv/ui/account/uilogin.h"
#include "qv/ui/char/uicharsel.h"

namespace {

constexpr uint32_t SCREEN_STYLES = 0x80;

bool Present(uint32_t frameId, uint32_t code) {
    const uint32_t child = FrameGetChild(frameId, code);
    return child && !FrameIsDestroying(child);
}

int State(uint32_t frameId) {
    if (Present(frameId, UI_PREGAME_CHILD_CREATION))
        return UI_STATE_PREGAME_CHAR_CREATE_PREPARE;
    if (Present(frameId, UI_PREGAME_CHILD_CHAR_SELECT))
        return UI_STATE_PREGAME_CHAR_SELECT;
    if (Present(frameId, UI_PREGAME_CHILD_LOGIN))
        return UI_STATE_PREGAME_LOGIN;
    return UI_STATE_PREGAME_OTHER;
}

void ShowCharSelect(uint32_t frameId) {
    if (uint32_t old = FrameGetChild(frameId, UI_PREGAME_CHILD_CHAR_SELECT))
        FrameDestroy(old);
    if (uint32_t login = FrameGetChild(frameId, UI_PREGAME_CHILD_LOGIN))
        FrameDestroy(login);
    FrameCreate(frameId, SCREEN_STYLES, UI_PREGAME_CHILD_CHAR_SELECT, UiCharSelectProc, nullptr, u"CharSelect");
}

void OnChild(uint32_t frameId, const FrameMsgNotify* notify) {
    if (notify->childCode == UI_PREGAME_CHILD_LOGIN && notify->notifyId == UI_LOGIN_NOTIFY_DONE)
        FrameNotifyParent(frameId, UI_PREGAME_NOTIFY_LOGIN_DONE, notify->data, nullptr);
    else if (notify->childCode == UI_PREGAME_CHILD_CHAR_SELECT && notify->notifyId == UI_CHAR_SELECT_NOTIFY_PLAY)
        FrameNotifyParent(frameId, UI_PREGAME_NOTIFY_PLAY, notify->data, nullptr);
}

}  // namespace

int UiPregameProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t frameId = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE:
        FrameCreate(frameId, SCREEN_STYLES, UI_PREGAME_CHILD_LOGIN, UiLoginFormProc,
                    static_cast<FrameMsgCreate*>(msg)->createParam, u"LoginForm");
        break;
    case FRAME_MSG_CHILD_NOTIFY:
        OnChild(frameId, static_cast<const FrameMsgNotify*>(msg));
        break;
    case UI_PREGAME_MSG_GET_STATE:
        if (out)
            *static_cast<int*>(out) = State(frameId);
        return 0;
    case UI_PREGAME_MSG_AUTO_LOGIN: {
        ASSERT_TEXT(!FrameGetChild(frameId, UI_PREGAME_CHILD_CHAR_SELECT), "!charSelect");
        const auto* login = static_cast<const UiPregameAutoLogin*>(msg);
        ASSERT_TEXT(login, "msg");
        UiLoginFormAutoLogin(FrameGetChild(frameId, UI_PREGAME_CHILD_LOGIN), login->accountName, login->password,
                             login->characterName);
        return 0;
    }
    case UI_PREGAME_MSG_LOGIN_DONE:
        ShowCharSelect(frameId);
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
