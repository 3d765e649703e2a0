/*
 * Remembers who speaks each live line in a map keyed by frame id, filled at the create message and
 * erased at the destroy message.
 */
#include "qv/ui/game/gmnpcline.h"

#include <map>

#include "engine/frame/frame.h"
#include "qv/char/charnotice.h"

namespace gmnpcline {

std::map<uint32_t, uint32_t> s_speakers;

}  // namespace gmnpcline

int GmNpcLineProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmnpcline;
    if (hdr->msgId == FRAME_MSG_CREATE) {
        // The record is the sender's: only the speaker stays.
        const auto* speech = static_cast<const CharUiAgentSpeech*>(static_cast<FrameMsgCreate*>(msg)->createParam);
        // Without a record the speaker is stored as 0, which the getter also returns for an
        // unknown frame.
        s_speakers[hdr->frameId] = speech ? speech->agent : 0;
    } else if (hdr->msgId == FRAME_MSG_DESTROY) {
        s_speakers.erase(hdr->frameId);
    }
    return FrameDefProc(hdr, msg, out);
}

uint32_t GmNpcLineGetAgent(uint32_t frameId) {
    auto it = gmnpcline::s_speakers.find(frameId);
    return it == gmnpcline::s_speakers.end() ? 0 : it->second;
}
