// Test support of the agent views: a small view class that stands for the
// character, gadget and item views, a frame registered for the views'
// messages that records what the interface hears, a counted flat ground,
// and the fixture that gives them engine agents, a graphics device and a
// clean manager.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/agent/agenttest.h"
#include "engine/frame/frametest.h"
#include "engine/map/map.h"
#include "engine/map/mapvis.h"
#include "engine/model/model.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avagent.h"
#include "qv/agentview/avmanager.h"


struct AvHeard {
    uint32_t msgId;
    uint32_t agent;
    AvMsgNameplate plate;
    AvMsgFloatNumber number;
};
inline std::vector<AvHeard> g_avHeard;

inline int AvRecorderProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    AvHeard heard{hdr->msgId, 0, {}, {}};
    switch (hdr->msgId) {
    case UI_MSG_AGENT_NAME:
    case UI_MSG_AGENT_NAME_UPDATE:
        heard.plate = *static_cast<AvMsgNameplate*>(msg);
        heard.agent = heard.plate.agent;
        break;
    case UI_MSG_AGENT_NAME_CLEAR:
        heard.agent = *static_cast<uint32_t*>(msg);
        break;
    case UI_MSG_AGENT_FLOAT_TEXT:
        heard.agent = static_cast<AvMsgFloatText*>(msg)->agent;
        break;
    case UI_MSG_AGENT_FLOAT_NUMBER:
    case UI_MSG_AGENT_FLOAT_MODEL_TEXT:
        heard.number = *static_cast<AvMsgFloatNumber*>(msg);
        heard.agent = heard.number.agent;
        break;
    default:
        return FrameDefProc(hdr, msg, out);
    }
    g_avHeard.push_back(heard);
    return FrameDefProc(hdr, msg, out);
}

// The map's altitude, counted: flat ground at -200 (or none).
struct AvGround {
    unsigned queries = 0;
    bool answers = true;
    float altitude = -200;
    CVector3 normal = {0, 0, -1};
};
inline AvGround g_avGround;
inline bool AvCountedAltitude(const MapPoint&, float, float* altitude, CVector3* normal) {
    ++g_avGround.queries;
    if (!g_avGround.answers)
        return false;
    *altitude = g_avGround.altitude;
    *normal = g_avGround.normal;
    return true;
}

// Language 0 from string files of our own (tools/textgen.py) holding the
// texts a test names (source lines "ID<TAB>text"), so coded texts decode:
// the agent-view log lines that carry a character's name arrive through
// Pump, which updates the texts until a line with `text` is logged.
class AvTestTexts {
public:
    explicit AvTestTexts(const std::string& source) {
        // A text context of its own: the files go with it.
        m_previous = PropGet(PROP_SLOT_TEXT);
        m_context = TextContextCreate();
        PropSet(PROP_SLOT_TEXT, m_context);
        TestWriteFile(m_dir.File("en.txt"), source);
        const std::string command = "/usr/bin/python3 " + TestDataPath("tools/textgen.py") + " strings " +
                                    m_dir.File("en.txt") + " " + m_dir.Path() + " --files 2 --prefix en";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        for (int f = 0; f < 2; ++f)
            m_paths.push_back(TestWide(m_dir.File("en" + std::to_string(f) + ".bin")));
        const char16_t* files[2] = {m_paths[0].c_str(), m_paths[1].c_str()};
        TextSetDownloadFunc([](uint32_t) {}, TEXT_STRINGS_PER_FILE);
        TextSetLanguageFiles(0, 2, files);
        TextSetLanguage(0);
    }
    ~AvTestTexts() {
        TextResolveReset();
        PropSet(PROP_SLOT_TEXT, m_previous);
        TextContextDestroy(m_context);
    }
    // Whether a line holding `text` arrived within 5 s (the files are read
    // on the file system's workers).
    static bool Pump(LogQueueNode* log, int severity, const char16_t* text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::vector<std::pair<int, std::u16string>> lines;
        while (std::chrono::steady_clock::now() < end) {
            TextUpdate(0);
            for (auto& line : TestLogRead(log))
                lines.push_back(std::move(line));
            if (TestLogHas(lines, severity, text))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (const auto& [s, line] : lines)
            ADD_FAILURE() << "logged at " << s << ": " << std::string(line.begin(), line.end());
        return false;
    }

private:
    void* m_previous = nullptr;
    void* m_context = nullptr;
    TestTempDir m_dir;
    std::vector<std::u16string> m_paths;
};

class AvTestView : public CAvAgent {
public:
    AvTestView(uint32_t agent, uint32_t type = AV_TYPE_CHAR) : CAvAgent(agent, type) {}
    bool Render(bool, float, CArray<HGrModel>*) override { return false; }
    void GetMarkStyle(bool selected, AvMarkStyle* out) override {
        *out = {selected ? 0xFFFF0000u : 0xFF00FF00u, selected ? 1u : 2u};
    }
    void GetNameplate(AvNameplate* out, AvHighlight* highlight) override {
        *out = {u"Walker", 0, 0x11, 0x22, 0x33};
        if (highlight)
            *highlight = {u"Title", 2, 3, 4, 5};
    }
};

class AvViews : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        AgentTestReset();
        AgentRegisterDef(1, &AgtNotifyLog::Factory);
        AgentSetWorldBounds(0, 0, 10000, 10000);
        AvTestReset();
        g_avGround = AvGround();
        MapTestSetAltitudeQuery(&AvCountedAltitude);
        m_recorder = FrameCreate(0, 0, 0, AvRecorderProc, nullptr);
        for (uint32_t id : {UI_MSG_AGENT_NAME, UI_MSG_AGENT_NAME_CLEAR, UI_MSG_AGENT_NAME_UPDATE,
                            UI_MSG_AGENT_FLOAT_TEXT, UI_MSG_AGENT_FLOAT_NUMBER, UI_MSG_AGENT_FLOAT_MODEL_TEXT})
            FrameRegisterMsg(m_recorder, id);
        g_avHeard.clear();
        m_models = ModelGetInstanceCount();
    }
    void TearDown() override {
        AvTestReset();
        MapTestSetAltitudeQuery(nullptr);
        AgentTestReset();
        EXPECT_EQ(ModelGetInstanceCount(), m_models);
        g_avHeard.clear();
        FrmFixture::TearDown();
    }
    static void MakeAgent(uint32_t id, float x, float y, CVector2 direction = {1, 0}) {
        AgentCreateParams p = AgtParams(id, x, y);
        p.direction = direction;
        CAgent::Create(WORLD_SYNC, p);
        CAgent::Create(WORLD_ASYNC, p);
        AgentNotifyDispatch();
    }
    static CAgent* Async(uint32_t id) { return AgentFind(WORLD_ASYNC, id); }
    static AvTestView* AddView(uint32_t id, uint32_t type = AV_TYPE_CHAR, float x = 100, float y = 100) {
        MakeAgent(id, x, y);
        auto* view = new AvTestView(id, type);
        ManagerAddAgent(view);
        return view;
    }
    static HModel MakeModel() {
        char16_t path[4];
        FileMakeArchivePathId(123456, path);
        return ModelCreate(path, {0, 0, 0}, 0, nullptr);
    }

    // The default map: 6144 x 6144 about the origin.
    // A map as its first frame finds it: every block of the visibility grid
    // seen (whatever an earlier test's camera left there).
    static void LoadMap() {
        ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
        MapVisSetAll();
    }
    static void UnloadMap() { MapUnload(); }

    uint32_t m_recorder = 0;
    unsigned m_models = 0;
};
