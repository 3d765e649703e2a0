// A fixture for the character client's per-agent tables (attributes, pets,
// morale, professions): a frame that hears their UI messages, each kept as
// its id and its payload's words, and the log's severity-2 lines.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "qv/char/charcliint.h"
#include "qv/char/charpet.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

using CharHeard = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;

inline CharHeard g_charTablesHeard;

// The payload's words: a record message gives {agent, attribute, bought
// level, level, cost of the next level}; the pet's removal and renaming
// carry the agent as the payload word.
inline int CharTablesNoteProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId < 0x10000000)  // the frame's own messages
        return FrameDefProc(hdr, msg, out);
    const auto* w = static_cast<const uint32_t*>(msg);
    std::vector<uint32_t> words;
    switch (hdr->msgId) {
    case UI_MSG_CHAR_ATTRIB: {
        const auto* m = static_cast<const CharUiAttribRecordMsg*>(msg);
        words = {m->agent, m->record->attribute, m->record->baseValue, m->record->value,
                 uint32_t(m->record->pointsToNext)};
        break;
    }
    case UI_MSG_CHAR_ATTRIB_LEFT: {
        const auto* m = static_cast<const CharUiAttribMsg*>(msg);
        words = {m->agent, m->attribute};
        break;
    }
    case UI_MSG_CHAR_PET_REMOVED:
    case UI_MSG_CHAR_PET_RENAMED:
        words = {uint32_t(reinterpret_cast<uintptr_t>(msg))};
        break;
    case UI_MSG_CHAR_PROFESSIONS_SET:
        words = {w[0], w[1], w[2]};
        break;
    default:
        words = {w[0], w[1]};
    }
    g_charTablesHeard.push_back({hdr->msgId, words});
    return FrameDefProc(hdr, msg, out);
}

class CharTablesFixture : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        g_charTablesHeard.clear();
        const uint32_t listener = FrameCreate(m_parent, 0, 9, CharTablesNoteProc, nullptr);
        for (uint32_t id : std::initializer_list<uint32_t>{UI_MSG_CHAR_ATTRIB_LEFT, UI_MSG_CHAR_ATTRIB_POINTS, UI_MSG_CHAR_ATTRIB_TOTAL,
                            UI_MSG_CHAR_ATTRIB, UI_MSG_CHAR_MORALE, UI_MSG_CHAR_PET_ADDED,
                            UI_MSG_CHAR_PET_REMOVED, UI_MSG_CHAR_PET_AI_MODE, UI_MSG_CHAR_PET_TARGET,
                            UI_MSG_CHAR_SECONDARY_BITS, UI_MSG_CHAR_PROFESSIONS_SET, UI_MSG_CHAR_PET_RENAMED})
            FrameRegisterMsg(listener, id);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        CharCliResetRecords();
        UiFixture::TearDown();
    }
    // What was heard since the last call.
    static CharHeard Heard() {
        CharHeard heard;
        heard.swap(g_charTablesHeard);
        return heard;
    }
    // Whether a severity-2 line since the last look holds the text.
    bool Logged(const std::string& text) { return TestLogHas(TestLogRead(m_log), 2, TestWide(text).c_str()); }

    LogQueueNode* m_log = nullptr;
};
