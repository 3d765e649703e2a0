// A fixture for cinematic tests: scripts built byte by byte, a frame that
// hears the cinematic UI messages (the client's too) (and answers the camera query as the
// game camera would), the sound engine on its mute device, the doubles of
// the neighbours (cinescripttest.h) and the log's severity-2 lines.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/frame/frame.h"
#include "engine/sound/sndtest.h"
#include "qv/cinematic/cinematiccli.h"
#include "qv/cinematic/cinescript.h"
#include "qv/cinematic/cinescripttest.h"
#include "qv/ui/uitest.h"
#include "testing/testarchive.h"
#include "testing/testing.h"

inline constexpr float CINE_TEST_PI = 3.14159265358979323846f;

// A script's bytes, statement by statement.
class CineBytes {
public:
    explicit CineBytes(bool grouped = false) : m_grouped(grouped) { m_b.push_back(grouped ? 1 : 0); }
    // A statement's code and common header.
    CineBytes& S(uint8_t statement, uint8_t track, uint32_t ms, uint8_t group = 0) {
        m_b.push_back(statement);
        if (m_grouped)
            m_b.push_back(group);
        m_b.push_back(track);
        return U32(ms);
    }
    CineBytes& U8(uint32_t v) {
        m_b.push_back(uint8_t(v));
        return *this;
    }
    CineBytes& U16(uint32_t v) { return U8(v).U8(v >> 8); }
    CineBytes& U32(uint32_t v) { return U16(v).U16(v >> 16); }
    CineBytes& Str(const std::u16string& text) {
        for (char16_t c : text)
            U16(c);
        return U16(0);
    }
    CineBytes& Cut(size_t bytes) {
        m_b.resize(m_b.size() - bytes);
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return m_b; }

private:
    bool m_grouped;
    std::vector<uint8_t> m_b;
};

// A UI message as heard: its id, its numbers and its texts.
struct CineHeard {
    uint32_t id;
    std::vector<double> values;
    std::u16string text, text2;
};
inline std::vector<CineHeard> g_cineHeard;
// Where the game camera stands when asked (the query goes unanswered
// while answer is false).
struct CineTestCamera {
    bool answer = true;
    float position[3] = {100, 0, -100};
    float lookAt[3] = {0, 0, 0};
};
inline CineTestCamera g_cineCamera;

inline int CineListenerProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId < 0x10000000)
        return FrameDefProc(hdr, msg, out);
    CineHeard h{hdr->msgId, {}, {}, {}};
    switch (hdr->msgId) {
    case UI_MSG_CINE_CAMERA_QUERY: {
        auto* q = static_cast<UiMsgCineCameraQuery*>(msg);
        if (g_cineCamera.answer) {
            std::memcpy(q->position, g_cineCamera.position, sizeof g_cineCamera.position);
            std::memcpy(q->lookAt, g_cineCamera.lookAt, sizeof g_cineCamera.lookAt);
            *q->fov = 1.0f;
        }
        return 0;
    }
    case UI_MSG_CINE_JITTER: {
        auto* m = static_cast<UiMsgCineJitter*>(msg);
        h.values = {m->strength, m->seconds};
        break;
    }
    case UI_MSG_CINE_SHAKE: {
        auto* m = static_cast<UiMsgCineShake*>(msg);
        h.values = {m->a, m->b, m->seconds};
        break;
    }
    case UI_MSG_CINE_TEXT: {
        auto* m = static_cast<UiMsgCineText*>(msg);
        h.text = m->text;
        h.values = {double(m->milliseconds)};
        break;
    }
    case UI_MSG_CINE_CAPTION: {
        auto* m = static_cast<UiMsgCineCaption*>(msg);
        h.text = m->a;
        h.text2 = m->b;
        h.values = {double(m->value)};
        break;
    }
    case UI_MSG_CINE_FADE_IN:
        h.values = {static_cast<UiMsgCineFadeIn*>(msg)->seconds};
        break;
    case UI_MSG_CINE_NOTIFY: {
        const auto* w = static_cast<const uint32_t*>(msg);
        h.values = {double(w[0]), double(w[1])};
        break;
    }
    case UI_MSG_CINE_START:
        h.values = {double(reinterpret_cast<uintptr_t>(msg))};
        break;
    case UI_MSG_CINE_FADE_OUT: {
        auto* m = static_cast<UiMsgCineFadeOut*>(msg);
        h.values = {m->seconds, double(m->color), double(m->mode)};
        break;
    }
    default:
        break;
    }
    g_cineHeard.push_back(h);
    return 0;
}

// The pending actions in the order they will run.
inline std::vector<CineAction> CinePending(const CineScript* s) {
    std::vector<CineAction> pending(s->actions.begin(), s->actions.end());
    std::sort(pending.begin(), pending.end(), [](const CineAction& x, const CineAction& y) { return CineActionLater(y, x); });
    return pending;
}

class CineFixture : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        SndTestReset();
        // The scripts' sounds 5 and 6 are files of the test's archive (set
        // outside the property context).
        PropContextSet(m_previous);
        const bool opened = m_archive.Open();
        PropContextSet(m_context);
        ASSERT_TRUE(opened);
        for (const uint32_t id : {5u, 6u}) {
            char16_t path[4];
            FileMakeArchivePathId(id, path);
            SndTestPutSound(path, 1, 2000);
        }
        CineTestSetDoubles(true);
        g_cineHeard.clear();
        g_cineCamera = CineTestCamera{};
        const uint32_t listener = FrameCreate(m_parent, 0, 9, CineListenerProc, nullptr);
        for (uint32_t id : std::initializer_list<uint32_t>{UI_MSG_CINE_CAMERA_QUERY, UI_MSG_CINE_JITTER, UI_MSG_CINE_SHAKE, UI_MSG_CINE_TEXT,
                            UI_MSG_CINE_CAPTION, UI_MSG_CINE_FADE_IN, UI_MSG_CINE_FADE_OUT, UI_MSG_CINE_NOTIFY,
                            UI_MSG_CINE_START, UI_MSG_CINE_END, UI_MSG_CINE_FLAGGED})
            FrameRegisterMsg(listener, id);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        CineScriptDestroy(m_script);
        m_script = nullptr;
        CineTestSetDoubles(false);
        LogQueueClose(m_log);
        g_cineHeard.clear();
        SndTestReset();
        UiFixture::TearDown();
        m_archive.Close();
    }
    CineScript* Make(const CineBytes& bytes) {
        CineScriptDestroy(m_script);
        m_script = CineScriptCreate(uint32_t(bytes.Bytes().size()), bytes.Bytes().data());
        CineTestTakeCalls();
        return m_script;
    }
    // Whether a severity-2 line since the last look holds the text.
    bool Logged(const std::string& text) { return TestLogHas(TestLogRead(m_log), 2, TestWide(text).c_str()); }
    static std::vector<CineHeard> Heard() {
        std::vector<CineHeard> heard;
        heard.swap(g_cineHeard);
        return heard;
    }

    CineScript* m_script = nullptr;
    LogQueueNode* m_log = nullptr;
    TestArchive m_archive;
};
