#include "qv/ui/pregame/pregame.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/frame.h"
#include "qv/ui/account/uilogin.h"
#include "qv/ui/char/uicharsel.h"
#include "qv/ui/pregame/pregamescene.h"

namespace {

constexpr uint32_t SCREEN_STYLES = 0x80;
constexpr float PITCH_FRAMED = 0.0190058f;

// The one scene, with the pregame frame.
CPregameScene* s_scene = nullptr;

// Character select's framing: coming from the login's slow turn it starts
// level and near.
void FrameCharSelect() {
    s_scene->m_fov.target[0] = PREGAME_FOV_DEFAULT;
    if (s_scene->m_cameraMode == 0) {
        s_scene->m_pitch.target[0] = PITCH_FRAMED;
        s_scene->m_distance.target[0] = 100;
        s_scene->m_yaw.target[0] = 0;
    }
    s_scene->SetCameraMode(3);
}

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
    if (s_scene)
        FrameCharSelect();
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
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->styles |= FRAME_STYLE_SCENE;
        break;
    case FRAME_MSG_DESTROY:
        delete s_scene;
        s_scene = nullptr;
        break;
    case FRAME_MSG_MOUSE_DOWN: {
        const auto* mouse = static_cast<const FrameMsgMouse*>(msg);
        if (mouse->button == 1 && !(mouse->buttonState & 4))
            FrameBeginMouseLook(1);
        else if (mouse->button == 2 && !(mouse->buttonState & 2))
            FrameBeginMouseLook(2);
        break;
    }
    case FRAME_MSG_MOUSE_DELTA:
        if (s_scene)
            s_scene->OnMouseLook(*static_cast<const FrameMsgMouse*>(msg));
        break;
    case FRAME_MSG_MOUSE_WHEEL:
        if (s_scene)
            s_scene->OnWheel(int32_t(static_cast<const FrameMsgMouse*>(msg)->button));
        break;
    case FRAME_MSG_CACHE:
        if (s_scene)
            s_scene->OnDraw(static_cast<const FrameMsgCache*>(msg)->renderElapsed);
        break;
    case FRAME_MSG_RECT_CHANGED:
        if (s_scene)
            s_scene->LayoutCamera(false);
        break;
    case FRAME_MSG_RENDER:
        if (s_scene)
            s_scene->Update(static_cast<const FrameMsgRender*>(msg)->renderElapsed);
        break;
    case FRAME_MSG_TIMER:
        if (s_scene && static_cast<const FrameMsgTimer*>(msg)->code == UI_PREGAME_TIMER_AMBIENT)
            s_scene->OnAmbientTimer();
        break;
    case UI_PREGAME_MSG_CAMERA_MODE:
        if (s_scene)
            s_scene->SetCameraMode(unsigned(reinterpret_cast<uintptr_t>(msg)));
        return 0;
    case FRAME_MSG_CREATE:
        ASSERT_TEXT(!s_scene, "!s_scene");
        s_scene = new CPregameScene(frameId);
        s_scene->InitStage();
        FrameCreate(frameId, SCREEN_STYLES, UI_PREGAME_CHILD_LOGIN, UiLoginFormProc,
                    static_cast<FrameMsgCreate*>(msg)->createParam, u"LoginForm");
        s_scene->StartSounds();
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

CPregameScene* UiPregameGetScene() {
    return s_scene;
}
