/*
 * Keeps a record for each live agent frame and counts the upkeep calls. The frame procs go through
 * Record, which adds, updates or erases the entry in s_frames by frame id and then hands the
 * message to FrameDefProc. AgentSpeechProc fills in its words itself after that. The records and
 * counts are read through AgentTextFind and AgentTextGetCounts, and AgentTextTestReset empties
 * both.
 */
#include "qv/ui/game/agenttext/agenttext.h"

#include <cstring>
#include <map>

#include "engine/frame/frame.h"
#include "qv/ui/game/agenttext/agenttextint.h"

namespace {

std::map<uint32_t, AgentTextRecord> s_frames;
AgentTextCounts s_counts;

// createBytes may be at most the 16 bytes of createWords; the largest passed is the party label's
// 12. With 0 bytes or a null create param the words stay zero.
int Record(FrameProc proc, const FrameMsgHdr* hdr, void* msg, void* out, size_t createBytes) {
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE: {
            AgentTextRecord record{proc, {}, hdr->msgId};
            const void* param = static_cast<const FrameMsgCreate*>(msg)->createParam;
            if (param && createBytes)
                std::memcpy(record.createWords, param, createBytes);
            s_frames[hdr->frameId] = record;
            break;
        }
        case FRAME_MSG_DESTROY:
            s_frames.erase(hdr->frameId);
            break;
        default:
            // A frame without a record gets none from later messages; only creation adds one.
            if (auto it = s_frames.find(hdr->frameId); it != s_frames.end())
                it->second.lastMsg = hdr->msgId;
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

}  // namespace

void AgentTextAvoidUpdate() {
    ++s_counts.avoidUpdates;
}
void AgentTextDestroy() {
    ++s_counts.destroys;
}
void AgentTextResetParty() {
    ++s_counts.partyResets;
}

// The three kinds of text over an agent are created with the game's record,
// whose layout comes with them: only its first word (the agent) is kept.
int AgentTextProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return Record(AgentTextProc, hdr, msg, out, sizeof(uint32_t));
}
int AgentModelNumberProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return Record(AgentModelNumberProc, hdr, msg, out, sizeof(uint32_t));
}
int AgentModelTextProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return Record(AgentModelTextProc, hdr, msg, out, sizeof(uint32_t));
}
int AgentMarkProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return Record(AgentMarkProc, hdr, msg, out, sizeof(uint32_t));
}
int AgentSpeechProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const int result = Record(AgentSpeechProc, hdr, msg, out, 0);
    if (hdr->msgId == FRAME_MSG_CREATE) {
        // The text is the sender's: the agent, time and flag stay.
        const void* param = static_cast<const FrameMsgCreate*>(msg)->createParam;
        if (const auto* create = static_cast<const AgentSpeechCreate*>(param)) {
            // Record has just stored this entry with zero words, so word 1, which is not set here,
            // stays 0.
            uint32_t* words = s_frames[hdr->frameId].createWords;
            words[0] = create->agent;
            words[2] = create->ms;
            words[3] = create->flag;
        }
    }
    return result;
}
int AgentPartyLabelProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return Record(AgentPartyLabelProc, hdr, msg, out, sizeof(AgentPartyLabelCreate));
}

const AgentTextRecord* AgentTextFind(uint32_t frameId) {
    // Map entries do not move, so the pointer holds until the frame is destroyed or the test reset
    // runs.
    auto it = s_frames.find(frameId);
    return it == s_frames.end() ? nullptr : &it->second;
}
const AgentTextCounts& AgentTextGetCounts() {
    return s_counts;
}
void AgentTextTestReset() {
    s_frames.clear();
    s_counts = {};
}
