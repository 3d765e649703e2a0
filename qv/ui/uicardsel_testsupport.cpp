// The card carousel's read-back for tests (uicardsel.h) on its control
// (uicardselpriv.h), found through the frame's class chain. Test support:
// the tests link it, the program does not.
#include "engine/frame/framepriv.h"
#include "qv/ui/uicardselpriv.h"

UiCardSelectTestState uicardsel::CUiCardSelect::TestState() const {
    UiCardSelectTestState state{m_scroll.value[0], m_scroll.target[0], m_selected, m_fadeState, {}};
    for (unsigned k = 0; k < Count(); ++k)
        state.cards.push_back({m_cards[k].flags, CardPos(k), m_cards[k].scale.value[0],
                               m_fadeIn[k].value[0], unsigned(m_cards[k].captionModels.size())});
    return state;
}

UiCardSelectTestState UiCardSelectTestGet(uint32_t frameId) {
    // The carousel keeps its control in the data word of its class in the
    // frame's chain, as every control instance does.
    CFrame* frame = FrameLookup(frameId);
    if (!frame)
        return {};
    for (unsigned i = 0; i < frame->msg.m_classes.Count(); ++i) {
        const FrameClass* cls = frame->msg.m_classes[i];
        if (cls->proc == UiCardSelectProc && cls->param) {
            auto* base = reinterpret_cast<CUiCtlInstance*>(cls->param);
            return static_cast<const uicardsel::CUiCardSelect*>(base)->TestState();
        }
    }
    return {};
}

unsigned UiCardSelectTestCardCount() {
    return uicardsel::s_cardCount;
}
