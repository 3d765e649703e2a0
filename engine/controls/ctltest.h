// Test support for the controls: a parent frame that records the
// notifications its children raise, and mouse input sent straight to a
// control.
#pragma once

#include <string>

#include "engine/frame/frametest.h"

class CtlParentFixture : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        m_parent = FrameCreate(0, 0, 0, FrmTopProc, nullptr);
        FrameSetPosition(m_parent, {0, 0}, {800, 600});
        g_frmHooks[{m_parent, FRAME_MSG_CHILD_NOTIFY}] = [this](const FrameMsgHdr*, void* msg,
                                                                  void*) {
            OnNotify(*static_cast<FrameMsgNotify*>(msg));
            return 0;
        };
    }
    // Records the controls' own notifications as "<id>:<data> ".
    virtual void OnNotify(const FrameMsgNotify& notify) {
        if (notify.notifyId >= FRAME_NOTIFY_EX)
            m_notes += std::to_string(notify.notifyId) + ":" +
                       std::to_string(uintptr_t(notify.data)) + " ";
    }
    std::string TakeNotes() {
        std::string notes = m_notes;
        m_notes.clear();
        return notes;
    }
    // Button `button` pressed, moved with it held, or released; inside:
    // the control is the frame under the mouse.
    static void SendMouse(uint32_t frameId, uint32_t msgId, bool inside, uint32_t button = 0) {
        FrameMsgMouse mouse{};
        mouse.button = button;
        mouse.buttonState = msgId == FRAME_MSG_MOUSE_MOVE ? 1 : 0;
        mouse.value = inside;
        FrameSendInternal(FrameFromId(frameId), msgId, &mouse, nullptr);
    }

    uint32_t m_parent = 0;
    std::string m_notes;
};
