#include "qv/ui/game/gmoverlay.h"

#include <map>

#include "engine/frame/frame.h"
#include "qv/ui/game/gmwindow.h"

namespace gmoverlay {

std::map<uint32_t, std::set<uint32_t>> s_monitorRows;

}  // namespace gmoverlay

int GmAnimMonitorProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmoverlay;
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE:
            s_monitorRows[hdr->frameId].clear();
            FrameRegisterMsg(hdr->frameId, UI_MSG_ANIM_MONITOR_ROW);
            FrameRegisterMsg(hdr->frameId, UI_MSG_ANIM_MONITOR_REMOVE);
            FrameShow(hdr->frameId, 0);
            break;
        case FRAME_MSG_DESTROY:
            s_monitorRows.erase(hdr->frameId);
            break;
        case UI_MSG_ANIM_MONITOR_ROW:
            if (const auto* row = static_cast<const GmAnimMonitorRow*>(msg)) {
                s_monitorRows[hdr->frameId].insert(row->agent);
                FrameShow(hdr->frameId, 1);
            }
            return 0;
        case UI_MSG_ANIM_MONITOR_REMOVE:
            if (const auto* agent = static_cast<const uint32_t*>(msg)) {
                std::set<uint32_t>& rows = s_monitorRows[hdr->frameId];
                rows.erase(*agent);
                if (rows.empty())
                    FrameShow(hdr->frameId, 0);
            }
            return 0;
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

const std::set<uint32_t>& GmAnimMonitorGetAgents(uint32_t frameId) {
    static const std::set<uint32_t> none;
    auto it = gmoverlay::s_monitorRows.find(frameId);
    return it == gmoverlay::s_monitorRows.end() ? none : it->second;
}

int GmOverlayProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmOverlayProc, hdr, msg, out);
}

int GmQuestCompleteProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmQuestCompleteProc, hdr, msg, out);
}

int GmBookProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmBookProc, hdr, msg, out);
}

int GmRedirectProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmRedirectProc, hdr, msg, out);
}

int GmScoreSummaryProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmScoreSummaryProc, hdr, msg, out);
}

int GmSkillListProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmSkillListProc, hdr, msg, out);
}
