// Inside the card carousel (uicardsel.cpp): its control and card records,
// shared with the interface's test support.
#pragma once

#include <string>
#include <vector>

#include "base/rtl/math.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/uicardsel.h"

namespace uicardsel {

extern unsigned s_cardCount;  // live cards of the process

struct Card {
    HGrModel ornament = nullptr;
    uint32_t flags = 0;
    HGrModel face = nullptr;
    float inner[4] = {};
    // The carousel starts each card at scale 1, its unraised size, so a new card shows no change
    // of size until its target moves.
    CSmoothValue scale{0.1f, {1.0f}, {1.0f}, {0.0f}};
    float borderPhase = 0;
    HGrModel border = nullptr;
    std::u16string coded;
    std::u16string decoded;
    bool hasDecoded = false;
    std::vector<FrameRectF> glyphRects;
    std::vector<HGrModel> captionModels;
    std::vector<FramePoint> captionPlaces;  // each model's own offset (stacked captions)
    FramePoint captionOffset{};
};

// The data word of the frame class holds a CUiCtlInstance pointer to this object, so code that
// reads it must cast to that base first and then down to this class.
class CUiCardSelect : public CUiCtlInstance {
public:
    ~CUiCardSelect();

    void OnCreate(const FrameMsgCreate* msg) override;
    void OnKeyDown(const FrameMsgKey* msg) override;
    void OnMouseDown(const FrameMsgMouse* msg) override;
    void OnMouseMove(const FrameMsgMouse* msg) override { m_pointer = {msg->x, msg->y}; }
    // m_pointer keeps its last place after the pointer has left, so that place counts only while
    // this flag is set.
    void OnMouseOver(uintptr_t entered) override { m_pointerOver = entered != 0; }
    void OnCache(const FrameMsgCache* msg) override;
    void OnRectChanged(const FrameMsgRectChanged* msg) override;
    void OnDecodedText(const FrameMsgDecodedText* msg) override;
    void OnLanguage(const void*) override;
    void OnRender(const FrameMsgRender* msg) override { Update(msg->renderElapsed); }

    int OnControl(uint32_t msgId, void* msg, void* out);
    void Update(float dt);
    // Defined in the test support alone, which the program does not link, so program code cannot
    // call it.
    UiCardSelectTestState TestState() const;

private:
    unsigned Count() const { return unsigned(m_cards.size()); }
    // Uses the scroll's present value, not its target, so the place changes while a scroll runs.
    // In the screen test five cards on eleven places stand at 0.3 + i / 10, card 2 at 0.5.
    float CardPos(unsigned index) const {
        return UiCardSelectCardPos(m_params, Count(), index, m_scroll.value[0]);
    }
    // Both ends count: 0 and 1 are on the path, 1.01 is not, and a NaN is not either.
    static bool OnPath(float t) { return t >= 0.0f && t <= 1.0f; }
    void AddCard(const UiCardSelectAdd& add);
    void Clear();
    void BuildPath(float aspect);
    void SetCamera() const;
    void PickRay(FramePoint p, CVector3* origin, CVector3* direction) const;
    bool Hit(const Card& card, const CVector3& origin, const CVector3& direction) const;
    void Select(unsigned index, uint32_t doubleClick);
    void EnsureVisible();
    void LayoutText(unsigned index);
    void Place(unsigned index, float t);
    // The note lives on this call's stack, so a parent that needs it later has to copy it.
    void Notify(uint32_t id, uint32_t flag, unsigned index) {
        UiCardSelectNote note{flag, index};
        FrameNotifyParent(m_frameId, id, &note, nullptr);
    }

    float m_inner[4] = {};
    float m_outer[4] = {};
    std::vector<Card> m_cards;
    float m_viewWidth = 0, m_viewHeight = 0;
    // Runs beside m_cards by index: TestState reads one entry per card, so the two must grow and
    // empty together.
    std::vector<CSmoothValue> m_fadeIn;
    float m_fov = 0;
    FramePoint m_pointer{};
    bool m_pointerOver = false;
    UiCardSelectParams m_params{};
    std::vector<HGrModel> m_renderList;
    int32_t m_selected = -1;
    CSmoothValue m_scroll{0.5f, {0}, {0}, {0}};
    std::vector<CVector3> m_path;
    unsigned m_fadeState = 0;
    float m_fadeTime = 0;
    float m_textPixels[2] = {};  // text pixels across the inner card
    float m_pixelWorld[3] = {1, 1, 1};
    float m_pathWidth = 2;
};

}  // namespace uicardsel
