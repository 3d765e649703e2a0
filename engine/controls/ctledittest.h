// Test support for the edit control: an edit laid under a class of the
// test's own (as the game's edit box lies over it) that records the
// elements and display texts the edit draws and names the children's
// procedures, and a scroll bar stand-in child that records the page size,
// position and range it is given.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/os/win32/exe/clipboard.h"
#include "base/rtl/array.h"
#include "engine/controls/ctledit.h"
#include "engine/frame/frametest.h"
#include "platform/winsys/inject.h"

struct Drawn {
    uint32_t element;
    FrameRectF rect;
    uint32_t layer;
};

// What the scroll bar stand-in was told last.
struct ScrollSeen {
    uintptr_t pageSize = 0, position = 0;
    uint32_t range[2] = {0, 0};
    unsigned messages = 0;
};

inline std::vector<Drawn> g_editDrawn;              // elements of the last draws
inline std::vector<std::u16string> g_editTexts;     // display texts, in order
inline std::vector<FrameRectF> g_editTextRects;
inline ScrollSeen g_editScroll;
inline void* g_editCapsParam = nullptr;
inline float g_editScrollWidth = 16;

inline int EditScrollStandInProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
        case 77:
            g_editScroll.pageSize = reinterpret_cast<uintptr_t>(msg);
            ++g_editScroll.messages;
            break;
        case 78:
            g_editScroll.position = reinterpret_cast<uintptr_t>(msg);
            ++g_editScroll.messages;
            break;
        case 79:
            g_editScroll.range[0] = static_cast<uint32_t*>(msg)[0];
            g_editScroll.range[1] = static_cast<uint32_t*>(msg)[1];
            ++g_editScroll.messages;
            break;
        case FRAME_MSG_MEASURE:
            *static_cast<FrameMsgMeasure*>(msg)->size = {g_editScrollWidth, 10};
            return 0;
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

// The class laid over the edit.
inline int EditTestProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
        case FRAME_MSG_GET_BASE:
            *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlEditProc;
            break;
        case FRAME_MSG_DRAW_CONTENT: {
            auto* draw = static_cast<FrameMsgDraw*>(msg);
            if (draw->element != 0)
                g_editDrawn.push_back({draw->element, draw->rect, draw->layer});
            break;  // the default look is drawn too
        }
        case CTLEDIT_MSG_DISPLAY_TEXT: {
            auto* args = static_cast<FrameMsgTextArgs*>(msg);
            std::u16string text = args->text;
            if (args->value != 0xFFFFFFFFu)
                text = text.substr(0, args->value);
            g_editTexts.push_back(text);
            g_editTextRects.push_back(args->rect);
            break;
        }
        case CTLEDIT_MSG_CHILD_PROCS:
            static_cast<CtlEditChildProcs*>(out)->scroll = EditScrollStandInProc;
            return 0;
        case CTLEDIT_MSG_CAPS_WARNING:
            static_cast<CtlEditCapsWarning*>(out)->createParam = g_editCapsParam;
            return 0;
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

class CtlEditFixture : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        win::WinInjectReset();
        m_parent = FrameCreate(0, 0, 0, FrmTopProc, nullptr);
        FrameSetPosition(m_parent, {0, 0}, {600, 600});
        g_frmHooks[{m_parent, FRAME_MSG_CHILD_NOTIFY}] = [this](const FrameMsgHdr*, void* msg,
                                                                  void*) {
            auto* notify = static_cast<FrameMsgNotify*>(msg);
            if (notify->notifyId >= FRAME_NOTIFY_EX)
                m_notes += std::to_string(notify->notifyId) + " ";
            return 0;
        };
        FrameSetWindowSize(1024, 768);
    }
    void TearDown() override {
        g_editDrawn.clear();
        g_editTexts.clear();
        g_editTextRects.clear();
        g_editScroll = {};
        g_editCapsParam = nullptr;
        g_editScrollWidth = 16;
        FrmFixture::TearDown();
        win::WinInjectReset();
    }
    // An edit whose client rectangle is w x h (the frame adds 4 on each side).
    uint32_t Make(uint32_t styles, float w = 100, float h = 22) {
        uint32_t id = FrameCreate(m_parent, styles, 0, EditTestProc, nullptr);
        FrameSetPosition(id, {10, 10}, {w + 8, h + 8});
        FrameLayoutPass();
        m_notes.clear();
        return id;
    }
    static void Type(uint32_t id, const std::u16string& text) {
        for (char16_t c : text) {
            FrameMsgChar msg{c, 0, 0};
            FrameSendInternal(FrameFromId(id), FRAME_MSG_CHAR, &msg, nullptr);
        }
    }
    static void Key(uint32_t id, uint32_t key, uint32_t mods = 0) {
        FrameMsgKey msg{key, 0, mods};
        FrameSendInternal(FrameFromId(id), FRAME_MSG_KEY_DOWN, &msg, nullptr);
    }
    // A mouse message at (x, y) of the client rectangle, left button.
    static void Mouse(uint32_t id, uint32_t msgId, float x, float y, uint32_t doubleClick = 0) {
        FrameMsgMouse msg{};
        msg.button = 0;
        msg.doubleClick = doubleClick;
        msg.x = x;
        msg.y = y;
        msg.value = 1;
        msg.buttonState = msgId == FRAME_MSG_MOUSE_UP ? 0 : 1;
        FrameSendInternal(FrameFromId(id), msgId, &msg, nullptr);
    }
    static std::u16string Text(uint32_t id) {
        char16_t buffer[512] = {};
        CtlEditGetText(id, 512, buffer);
        return buffer;
    }
    // The whole text as stored (a trailing blank included).
    static std::u16string Stored(uint32_t id);
    // {cursor, selection term}.
    static std::pair<uint32_t, uint32_t> Sel(uint32_t id);
    static std::u16string Clipboard() {
        CArray<char16_t> text;
        return OsClipboardGetText(100000, &text);
    }
    void Render() {
        g_editDrawn.clear();
        g_editTexts.clear();
        g_editTextRects.clear();
        FrameRender(0);
        GrDeviceFlush(nullptr);  // the drawing ends, as the frame system's render ends it
    }
    static std::u16string LastDisplayText() {
        return g_editTexts.empty() ? u"<none>" : g_editTexts.back();
    }
    static FrameRectF LastTextRect() {
        return g_editTextRects.empty() ? FrameRectF{-1e9f, 0, 0, 0} : g_editTextRects.back();
    }
    static std::vector<Drawn> Elements(uint32_t element) {
        std::vector<Drawn> out;
        for (const Drawn& d : g_editDrawn)
            if (d.element == element)
                out.push_back(d);
        return out;
    }
    static bool HasElement(uint32_t element) { return !Elements(element).empty(); }
    static Drawn Element(uint32_t element) {
        std::vector<Drawn> all = Elements(element);
        return all.empty() ? Drawn{0, {-1e9f, -1e9f, -1e9f, -1e9f}, 99} : all.back();
    }
    float Width(const std::u16string& text) {
        FrameRectF rect{0, 0, 1e6f, 1e6f};
        return FrameMeasureText(m_parent, text.c_str(), uint32_t(text.size()), &rect,
                                FRAME_TEXT_SINGLE_LINE, FRAME_TEXT_STYLE_DEFAULT, 0, nullptr)
            .w;
    }
    std::string Take() {
        std::string out = m_notes;
        m_notes.clear();
        return out;
    }

    uint32_t m_parent = 0;
    std::string m_notes;  // "<notification> " per notification
};

// The edit's instance, found in its class slot.
#include "engine/controls/ctleditpriv.h"
inline CCtlEdit* EditInstance(uint32_t id) {
    CFrame* frame = FrameFromId(id);
    for (FrameClass* c : frame->msg.m_classes)
        if (c->proc == CtlEditProc)
            return reinterpret_cast<CCtlEdit*>(c->param);
    return nullptr;
}
inline std::u16string CtlEditFixture::Stored(uint32_t id) {
    return EditInstance(id)->m_text;
}
inline std::pair<uint32_t, uint32_t> CtlEditFixture::Sel(uint32_t id) {
    CCtlEdit* edit = EditInstance(id);
    return {edit->m_cursorIndex, edit->m_selectionTermIndex};
}
