#include "qv/ui/dialog/dlgoptpages.h"

#include "engine/controls/ctl.h"
#include "engine/controls/layout.h"
#include "engine/frame/frame.h"
#include "qv/ui/dialog/dlgoptgradv.h"

namespace dlgoptpages {

constexpr uint32_t ADVANCED_CHILD = 0;

// The graphics page holds its advanced panel, which fills it.
class GraphicsPage : public CCtlInstance {
public:
    void OnCreate(const CtlMsgHdr*, void*) {
        FrameCreate(m_frameId, 0, ADVANCED_CHILD, DlgOptGrAdvProc, nullptr, u"Advanced");
    }
    void OnLayout(Ui::CLayout* layout) override {
        using L = Ui::CLayout;
        layout->BeginColumn(L::H_FILL, L::V_FILL, false);
        layout->AddFrame(ADVANCED_CHILD, L::H_FILL, L::V_FILL, true);
        layout->End();
    }
    void OnMsg(const CtlMsgHdr* hdr, void* msg, void*) {
        if (hdr->msgId == FRAME_MSG_RECT_CHANGED) {
            const auto* rc = static_cast<const FrameMsgRectChanged*>(msg);
            FrameRectF rect{0, 0, rc->clientWidth, rc->clientHeight};
            m_layout.Arrange(&rect);
        } else if (hdr->msgId == FRAME_MSG_MEASURE) {
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            const FrameSize size = m_layout.Measure({measure->availWidth, measure->availHeight});
            if (size.w != 0 && size.h != 0)
                *measure->size = size;
        }
    }
};

}  // namespace dlgoptpages

int DlgOptGrProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<dlgoptpages::GraphicsPage>(hdr, msg, out);
}

int DlgOptSoundProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}
