// Test support for controls that talk to their parent by notifications: a
// parent frame that records every notification of its children (and can
// answer them), and senders for the input, timer and tick messages as the
// frame system delivers them. UI time is the test's: timers move only by
// FrameTimerUpdate and animations only by Tick.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/frame/frametest.h"

struct CtlNote {
    uint32_t childId;
    uint32_t id;
    uintptr_t data;
    bool operator==(const CtlNote&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const CtlNote& n) {
    return os << "{" << n.childId << "," << n.id << "," << n.data << "}";
}

class CtlNotifyFixture : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        m_parent = FrameCreate(0, 0, 0, FrmTopProc, nullptr);
        FrameSetPosition(m_parent, {0, 0}, {600, 600});
        g_frmHooks[{m_parent, FRAME_MSG_CHILD_NOTIFY}] = [this](const FrameMsgHdr*, void* msg,
                                                                  void*) {
            auto* notify = static_cast<FrameMsgNotify*>(msg);
            if (notify->notifyId < FRAME_NOTIFY_EX)
                return 0;
            m_notes.push_back(
                {notify->childId, notify->notifyId, reinterpret_cast<uintptr_t>(notify->data)});
            if (m_answer)
                m_answer(*notify);
            return 0;
        };
    }
    void TearDown() override {
        m_answer = nullptr;
        FrmFixture::TearDown();
    }

    // A child of the parent with the given size, drawn once so that it
    // knows its size.
    uint32_t MakeChild(FrameProc proc, uint32_t styles, FrameSize size, void* param = nullptr,
                       uint32_t code = 0) {
        uint32_t id = FrameCreate(m_parent, styles, code, proc, param);
        FrameSetPosition(id, {0, 0}, size);
        FrameLayoutPass();
        FrameRender(0);
        return id;
    }
    void Redraw() {
        FrameLayoutPass();
        FrameRender(0);
    }

    void Mouse(uint32_t id, uint32_t msgId, float x, float y, uint32_t held,
               uint32_t button = 0) {
        FrameMsgMouse mouse{};
        mouse.button = button;
        mouse.x = x;
        mouse.y = y;
        mouse.value = 1;
        mouse.buttonState = held;
        FrameSendInternal(FrameFromId(id), msgId, &mouse, nullptr);
    }
    void Press(uint32_t id, float x, float y) { Mouse(id, FRAME_MSG_MOUSE_DOWN, x, y, 1); }
    void Move(uint32_t id, float x, float y) { Mouse(id, FRAME_MSG_MOUSE_MOVE, x, y, 1); }
    void Release(uint32_t id, float x, float y) { Mouse(id, FRAME_MSG_MOUSE_UP, x, y, 0); }
    void Key(uint32_t id, uint32_t code) {
        FrameMsgKey key{code, 0, 0};
        FrameSendInternal(FrameFromId(id), FRAME_MSG_KEY_DOWN, &key, nullptr);
    }
    void Tick(float seconds) {
        FrameMsgTick tick{seconds, seconds};
        FrameBroadcastInternal(FRAME_MSG_TICK, &tick, nullptr);
    }
    std::vector<CtlNote> Take() { return std::exchange(m_notes, {}); }
    // The notification ids taken, for tests that look only at them.
    std::vector<uint32_t> TakeIds() {
        std::vector<uint32_t> ids;
        for (const CtlNote& n : Take())
            ids.push_back(n.id);
        return ids;
    }

    uint32_t m_parent = 0;
    std::vector<CtlNote> m_notes;
    std::function<void(const FrameMsgNotify&)> m_answer;  // runs after recording
};
