// Test support for the frame system: a started frame system on a recording
// device, and two message procedures (a top class and its base) that log
// every message they get and run per-frame hooks, so tests can check
// message orders and make handlers re-enter the frame system.
#pragma once

#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/frame/framepriv.h"
#include "engine/gr/grtest.h"
#include "testing/testing.h"

// One logged message: "<proc>:<msg>" plus "/n<notify>" for notifications,
// the frame named by its test name.
inline std::vector<std::string> g_frmLog;
inline std::map<uint32_t, std::string> g_frmNames;  // frame id -> test name
// Hooks by (frame id, message id); a hook runs after the message is logged.
using FrmHook = std::function<int(const FrameMsgHdr*, void*, void*)>;
inline std::map<std::pair<uint32_t, uint32_t>, FrmHook> g_frmHooks;
// Answers of FRAME_MSG_GET_CLIENT_INSETS and FRAME_MSG_MEASURE by frame id.
inline std::map<uint32_t, FrameRectF> g_frmInsets;
inline std::map<uint32_t, FrameSize> g_frmMeasure;

inline std::string FrmName(uint32_t id) {
    auto found = g_frmNames.find(id);
    return found == g_frmNames.end() ? std::to_string(id) : found->second;
}

inline int FrmLogMsg(const char* proc, const FrameMsgHdr* hdr, void* msg, void* out) {
    std::string entry = proc;
    if (hdr->frameId)
        entry = FrmName(hdr->frameId) + "." + entry;
    entry += ":" + std::to_string(hdr->msgId);
    if (hdr->msgId == FRAME_MSG_NOTIFY || hdr->msgId == FRAME_MSG_CHILD_NOTIFY) {
        auto* notify = static_cast<FrameMsgNotify*>(msg);
        entry += "/n" + std::to_string(notify->notifyId) + "<" + FrmName(notify->childId);
    }
    g_frmLog.push_back(entry);
    if (hdr->msgId == FRAME_MSG_GET_CLIENT_INSETS && g_frmInsets.count(hdr->frameId))
        *static_cast<FrameRectF*>(out) = g_frmInsets[hdr->frameId];
    if (hdr->msgId == FRAME_MSG_MEASURE && g_frmMeasure.count(hdr->frameId))
        *static_cast<FrameMsgMeasure*>(msg)->size = g_frmMeasure[hdr->frameId];
    auto hook = g_frmHooks.find({hdr->frameId, hdr->msgId});
    if (hook != g_frmHooks.end())
        return FrmHook(hook->second)(hdr, msg, out);  // the hook may erase itself
    return 0;
}

// The base class: names no base.
inline int FrmBaseProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrmLogMsg("base", hdr, msg, out);
}

// The top class: names FrmBaseProc as its base.
inline int FrmTopProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_GET_BASE)
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = FrmBaseProc;
    return FrmLogMsg("top", hdr, msg, out);
}

// A procedure that logs under its own name, for subclassing.
inline int FrmSubProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrmLogMsg("sub", hdr, msg, out);
}

class FrmFixture : public ::testing::Test {
protected:
    void SetUp() override {
        GrFakeInstall();
        m_device = GrDeviceCreate();
        FrameInitialize(m_device);
        g_frmLog.clear();
    }
    void TearDown() override {
        g_frmHooks.clear();
        FrameTestReset();
        HandleClose(m_device);
        GrFakeUninstall();
        g_frmLog.clear();
        g_frmNames.clear();
        g_frmInsets.clear();
        g_frmMeasure.clear();
        GrTestCounts counts = GrTestObjectCounts();
        EXPECT_EQ(counts.models + counts.materials + counts.geosets + counts.fonts, 0u);
    }
    // A frame of the single class FrmBaseProc, named for the log.
    uint32_t Make(const std::string& name, uint32_t parent = 0, uint32_t styles = 0,
                  uint32_t code = 0, FrameProc proc = FrmBaseProc) {
        uint32_t id = FrameCreate(parent, styles, code, proc, nullptr);
        g_frmNames[id] = name;
        return id;
    }
    HGrDevice m_device = nullptr;
};

// Whether the frame stands centred on the screen, within tolerance pixels.
inline ::testing::AssertionResult FrameTestCentredOnScreen(uint32_t frame, float tolerance) {
    const FrameRectF rect = FrameGetFrameRect(frame);
    const FrameSize screen = FrameGetScreenSize();
    const float dx = (rect.x0 + rect.x1) / 2 - screen.w / 2, dy = (rect.y0 + rect.y1) / 2 - screen.h / 2;
    if (std::abs(dx) <= tolerance && std::abs(dy) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "centre off the screen's by (" << dx << ", " << dy << ")";
}

// Whether each of the frame's children with these codes lies on its client
// rectangle.
inline ::testing::AssertionResult FrameTestChildrenInside(uint32_t frame,
                                                          std::initializer_list<uint32_t> codes) {
    const FrameRectF client = FrameGetClientRect(frame);
    for (uint32_t code : codes) {
        const FrameRectF r = FrameGetFrameRect(FrameGetChild(frame, code));
        if (!(r.x0 >= client.x0 && r.x1 <= client.x1 && r.y0 >= client.y0 && r.y1 <= client.y1))
            return ::testing::AssertionFailure()
                   << "child " << code << " (" << r.x0 << "," << r.y0 << ")-(" << r.x1 << "," << r.y1
                   << ") off (" << client.x0 << "," << client.y0 << ")-(" << client.x1 << ","
                   << client.y1 << ")";
    }
    return ::testing::AssertionSuccess();
}
