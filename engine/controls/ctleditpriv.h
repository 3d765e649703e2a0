// The edit control's instances, shared by its text model (ctledit.cpp) and
// its display, multi-line layout and input-method hand-off (ctleditml.cpp).
//
// Invariants: the text's count (characters plus the terminator) never
// exceeds m_maxCharCount; both indices are at most the character count
// (the terminator's index); runs and marks refer to the characters only
// through checked ranges.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "engine/controls/ctledit.h"

struct CtlEditRange {
    uint32_t min = 0, max = 0;
    bool operator==(const CtlEditRange&) const = default;
};

class CCtlEdit {
public:
    virtual ~CCtlEdit() = default;
    // Sets the cursor from a point of the client rectangle; whether it did.
    virtual bool HitTest(FramePoint point);
    virtual void SetText(const char16_t* text);
    virtual void Draw(const FrameMsgRebuild* rebuild);
    virtual void Created();
    virtual void KeyDown(const FrameMsgKey* key);
    virtual void MouseDown(const FrameMsgMouse* mouse);
    virtual void Wheel(const FrameMsgMouse*) {}
    virtual void ChildNotify(const FrameMsgNotify*) {}

    // Text model.
    uint32_t Count() const { return uint32_t(m_text.size()) + 1; }
    uint32_t SelMin() const { return std::min(m_cursorIndex, m_selectionTermIndex); }
    uint32_t SelMax() const { return std::max(m_cursorIndex, m_selectionTermIndex); }
    bool Styled(uint32_t style) const { return (m_styles & style) != 0; }
    bool HintShown() const;
    std::u16string DisplayText() const;
    void ApplyLimits(bool onlyIfStyled, bool forceImeUpdate);
    uint32_t RoomLeft() const;
    void InsertChar(char16_t c);
    void InsertText(const char16_t* text, uint32_t count);
    void DeleteSelection();
    void SelectRange(const CtlEditSelection& selection);
    bool Copy();
    bool Paste();
    // The keys of the single-line table; Alt does nothing.
    void KeyTable(uint32_t key, uint32_t modifiers);
    void MoveCursor(uint32_t cursor, bool shift);
    void Focus(bool gained);
    void Invalidate();
    void Notify(uint32_t notifyId);
    // Hint text.
    void SetHint(const char16_t* coded);
    void OnDecoded(const FrameMsgDecodedText* decoded);
    void OnLanguage();
    // Caps Lock warning of a password edit.
    void UpdateCapsWarning(bool capsDown);
    void FadeOutCapsWarning();
    void PlaceCapsWarning();  // by the edit's rectangle now
    void PlaceCapsWarning(const FrameRectF& frame);
    void SetMarks(const CtlEditMarks* marks);
    void SetLimit(uint32_t charCount);
    // Zeroes the whole buffer of a password's text (its characters and the
    // room behind them).
    void WipeSecret();
    void SetReadOnly(bool readOnly);
    void Measure(FrameMsgMeasure* measure);
    void RectChanged(const FrameMsgRectChanged* changed);

    // Input method (ctleditml.cpp).
    bool IsImeTarget() const;
    void ImeHandText();
    void ImeHandSelection();
    void CompleteComposition();
    void SwitchImeOn();
    void ReleaseIme(bool notify);
    void SetComposition(const FrameMsgImeComposition* composition);
    void ImeMessage(uint32_t msgId, void* msg);
    void PlaceImeWindows();
    // Drawing helpers (ctleditml.cpp).
    void DrawElement(uint32_t element, uint32_t value, FrameRectF rect, uint32_t layer);
    void DisplayTextStep(const char16_t* text, uint32_t length, FrameRectF rect, uint32_t flags);
    // The visual focus of the display text.
    struct VisualFocus {
        uint32_t primary, secondary, cursor, selection;
        bool compositionSelection, showCaret;
    };
    VisualFocus GetVisualFocus() const;
    // Marks and runs over laid-out lines of the display text, drawn from
    // character `first` on.
    void DrawRuns(const CArray<FrameTextLine>& lines, const char16_t* displayText, uint32_t first);

    uint32_t m_frameId = 0;
    uint32_t m_styles = 0;                  // the frame's styles at the last message
    uint32_t m_cursorIndex = 0;
    uint32_t m_selectionTermIndex = 0;
    std::vector<CtlEditRun> m_runs;         // composition attribute runs
    bool m_composing = false;
    bool m_imeEnabled = false;              // this edit switched the input method on
    bool m_compositionSelection = false;    // show the composition range as a selection
    uint32_t m_inputLanguage = 0;           // 0: no input-method language
    uint32_t m_inputStatus = 0;
    FramePoint m_caretAnchor{};             // where the input-method windows go
    float m_scrollOffset = 0;               // x of the single-line text's start
    uint32_t m_maxCharCount = 0xFFFF;       // limit on the count, terminator included
    bool m_readOnly = false;
    std::u16string m_text;                  // without its terminator
    std::u16string m_hintCoded;             // empty: no hint
    std::u16string m_hintDecoded;
    bool m_hintDecodedValid = false;
    std::vector<uint32_t> m_marks;          // one per character
    FramePoint m_mouseDown{};
};

class CCtlEditMultiLine : public CCtlEdit {
public:
    bool HitTest(FramePoint point) override;
    void SetText(const char16_t* text) override;
    void Draw(const FrameMsgRebuild* rebuild) override;
    void Created() override;
    void KeyDown(const FrameMsgKey* key) override;
    void Wheel(const FrameMsgMouse* mouse) override;
    void ChildNotify(const FrameMsgNotify* notify) override;

    // The display text's lines, laid out in the text rectangle's width.
    struct Line {
        uint32_t start, drawn, consumed;
    };
    void LayoutLines(const std::u16string& text, float width, std::vector<Line>* lines) const;
    float LineHeight() const;
    uint32_t LineOf(const std::vector<Line>& lines, uint32_t index) const;
    // The range of lines [first, last) as characters.
    CtlEditRange LinesRange(const std::vector<Line>& lines, size_t first, size_t last) const;
    // How many of the count lines fit in the text rectangle from `first` down.
    size_t FitDown(size_t first, size_t count) const;
    void ScrollTo(const CtlEditRange& range);
    void NearestInLine(const std::vector<Line>& lines, const std::u16string& text, size_t line);
    // Moves the display after the cursor left the displayed range.
    void FollowCursor(bool preferDown);

    CtlEditRange m_displayedChars;
    CtlEditRange m_lineUp, m_lineDown, m_pageUp, m_pageDown, m_centered;
    CtlEditRange m_cursorLine, m_lineAbove, m_lineBelow;
    uint32_t m_pendingFirstLine = 0xFFFFFFFFu;  // line to show first at the next draw
    float m_preferredX = 0;                     // the column kept while moving up and down
    bool m_refresh = false;                     // take the preferred x from the caret
    FrameRectF m_textRect{};
    // The last layout, for hit tests and keys between draws.
    std::vector<Line> m_lines;
    float m_caretX = 0;
};

inline CCtlEdit* CtlEditFromHdr(const CtlMsgHdr* hdr) {
    return hdr->param ? reinterpret_cast<CCtlEdit*>(*hdr->param) : nullptr;
}
