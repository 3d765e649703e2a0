/*
 * Keeps one record per frame id, from the frame's create message to its destroy message.
 * GmWindowRecord fills the records as messages pass through, and the other functions let tests
 * read them or set answers. Each message also reaches FrameDefProc, whose result is returned.
 */
#include "qv/ui/game/gmwindow.h"

#include <algorithm>
#include <map>

#include "engine/frame/frame.h"
#include "qv/ui/game/gmwindowint.h"

namespace gmwindow {

// The UI messages live past this: only control messages answer a word.
constexpr uint32_t UI_MSG_FIRST = 0x10000000;
// A window that lives the whole map keeps only its latest messages.
constexpr size_t KEPT_MSGS = 32;

// Map nodes do not move, so a pointer from GmWindowFind holds until that frame is destroyed or
// created again.
std::map<uint32_t, GmWindowState> s_frames;

}  // namespace gmwindow

int GmWindowRecord(GmWindowProc proc, const FrameMsgHdr* hdr, void* msg, void* out, uint32_t answerMsg) {
    using namespace gmwindow;
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE: {
            const auto* create = static_cast<const FrameMsgCreate*>(msg);
            // Assigning a whole record drops messages and answers left under a reused id.
            s_frames[hdr->frameId] = {proc, reinterpret_cast<uintptr_t>(create ? create->createParam : nullptr), {}, {}};
            break;
        }
        case FRAME_MSG_DESTROY:
            s_frames.erase(hdr->frameId);
            break;
        default:
            break;
    }
    // Runs before the recording, so an answer below overwrites what the default procedure wrote to
    // out.
    const int result = FrameDefProc(hdr, msg, out);
    if (hdr->msgId >= FRAME_MSG_EX) {
        auto it = s_frames.find(hdr->frameId);
        if (it != s_frames.end()) {
            std::vector<GmWindowMsg>& msgs = it->second.msgs;
            // At 32 kept messages the 33rd pushes out the oldest.
            if (msgs.size() == KEPT_MSGS)
                msgs.erase(msgs.begin());
            msgs.push_back({hdr->msgId, reinterpret_cast<uintptr_t>(msg)});
            // Words set by a test win over the create parameter, which is cut to 32 bits. The
            // default answerMsg of 0 matches nothing, being below FRAME_MSG_EX.
            if (out && hdr->msgId < UI_MSG_FIRST) {
                auto answer = it->second.answers.find(hdr->msgId);
                if (answer != it->second.answers.end())
                    std::copy(answer->second.begin(), answer->second.end(), static_cast<uint32_t*>(out));
                else
                    *static_cast<uint32_t*>(out) =
                        hdr->msgId == answerMsg ? uint32_t(it->second.createParam) : 0;
            }
        }
    }
    return result;
}

const GmWindowState* GmWindowFind(uint32_t frameId) {
    auto it = gmwindow::s_frames.find(frameId);
    return it == gmwindow::s_frames.end() ? nullptr : &it->second;
}

bool GmWindowLastMsg(uint32_t frameId, uint32_t msgId, uintptr_t* param) {
    const GmWindowState* record = GmWindowFind(frameId);
    if (!record)
        return false;
    // Searches from the newest message back.
    for (auto it = record->msgs.rbegin(); it != record->msgs.rend(); ++it)
        if (it->msgId == msgId) {
            *param = it->param;
            return true;
        }
    return false;
}

// Without a record the words are dropped, so the frame must exist first.
void GmWindowSetAnswer(uint32_t frameId, uint32_t msgId, std::vector<uint32_t> words) {
    auto it = gmwindow::s_frames.find(frameId);
    if (it != gmwindow::s_frames.end())
        it->second.answers[msgId] = std::move(words);
}
