/*
 * Shows a territory's terms of use as wrapped lines in a scrolling list and tells the parent frame
 * whether they were accepted or declined. The dialog object opens the file for its territory and
 * the current text language, decodes it into one UTF-16 string, and breaks that string into lines
 * again on each change of size or language. The line frames keep pointers into the string, so the
 * list has to be dealt with before the string changes. An unload must come before another load,
 * and only the first answer is passed on.
 */
#include "qv/ui/account/acteula.h"

#include <cstring>
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/const/consteula.h"
#include "qv/pref/pref.h"
#include "qv/ui/account/actdialogs.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlinstance.h"

namespace acteula {

constexpr char16_t FORM[] = u"ActDlgEula";
constexpr uint32_t TEXT_TITLE = 82, TEXT_ACCEPT = 83, TEXT_DECLINE = 84;
constexpr int32_t TITLE_TEXT_STYLE = 8;
constexpr uint32_t VIEW_STYLES = CTLTEXT_STYLE_VCENTER;  // 0x20000
constexpr uint32_t ACCEPT_STYLES = CTLBTN_STYLE_ENTER | CTLBTN_STYLE_NO_ELEMENT;   // 0x24000
constexpr uint32_t DECLINE_STYLES = CTLBTN_STYLE_ESCAPE | CTLBTN_STYLE_NO_ELEMENT;  // 0x22000
constexpr float LINE_MARGIN = 20, LINE_ROOM = 100000;
// The form places the text view 20 in from each side of the dialog.
constexpr float VIEW_MARGINS = 40;
constexpr uint32_t LINE_LAYER = 6, LINE_TEXT_FLAGS = FRAME_TEXT_SINGLE_LINE;
constexpr float LINE_EXTRA_HEIGHT = 2;
constexpr char16_t BYTE_ORDER_MARK = 0xFEFF, SWAPPED_MARK = 0xFFFE;

uint32_t Child(uint32_t frame, uint32_t code) {
    return FrameGetChild(frame, code);
}

// One line of the agreement: the record, copied; its text lies in the
// dialog's text, which outlives the list's items.
class CLine : public CUiCtlInstance {
public:
    // Its start pointer leads into the dialog's m_text, so the copy is good only while that string
    // stays unchanged.
    FrameTextLine m_lineData{};

    void OnCreate(const FrameMsgCreate* msg) override {
        const auto* line = static_cast<const FrameTextLine*>(msg->createParam);
        ASSERT_TEXT(line && line->start, "m_lineData.text");
        // Copied because the record sits in an array local to CEula::Fill, which is gone once Fill
        // returns.
        m_lineData = *line;
        FrameRegisterMsg(m_frameId, FRAME_MSG_LANGUAGE);
    }
    void OnDrawLayers(const FrameMsgRebuild* msg) override {
        // Layer 6 is bit 0x40; a rebuild that does not ask for it must not add the text.
        if (!(msg->layers & (1u << LINE_LAYER)))
            return;
        FrameSetText(m_frameId, m_lineData.start, m_lineData.drawn, &msg->clientRect, LINE_TEXT_FLAGS,
                     FRAME_TEXT_STYLE_DEFAULT, 0, 0xFFFFFFFF, nullptr, nullptr, LINE_LAYER);
    }
    void OnMeasure(const FrameMsgMeasure* msg) override {
        if (!msg->size)
            return;
        msg->size->w = m_lineData.x1 - m_lineData.x0;
        // A line from y 10 to y 24 reports 14 + 2 = 16.
        msg->size->h = m_lineData.y1 - m_lineData.y0 + LINE_EXTRA_HEIGHT;
    }
    void OnLanguage(const void*) override { FrameInvalidate(m_frameId); }
};

// The agreement text of a file's bytes: UTF-16 in the order its mark gives
// (little-endian without one), the mark dropped, an odd last byte ignored.
std::u16string Decode(const uint8_t* bytes, uint32_t count) {
    // Clearing the low bit turns 7 bytes into 6, so the loop reads three whole units and stays
    // inside the buffer.
    count &= ~1u;
    std::u16string text(count / 2, u'\0');
    for (uint32_t i = 0; i < count / 2; ++i)
        text[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    // The loop above reads little-endian, so the bytes FE FF 00 41 arrive as 0xFFFE, 0x4100.
    // Swapping gives 0xFEFF, 0x0041, and the next step drops the mark, which leaves "A".
    if (!text.empty() && text[0] == SWAPPED_MARK)
        for (char16_t& c : text)
            c = char16_t(c >> 8 | c << 8);
    if (!text.empty() && text[0] == BYTE_ORDER_MARK)
        text.erase(0, 1);
    // Everything from the first zero unit on is cut, so a file that starts with one counts as
    // empty in Load.
    const size_t end = text.find(u'\0');
    if (end != std::u16string::npos)
        text.resize(end);
    return text;
}

class CEula : public CUiCtlInstance {
public:
    uint32_t m_territory = 0;
    // Open from a successful FileOpen until Unload, even when the text is then refused for its
    // size.
    HFile m_file = nullptr;
    std::u16string m_text;
    // Set once the file has passed the size check, even if its text turns out empty; Fill does
    // nothing until then.
    bool m_loaded = false;
    // Comes from the table entry, not from the file's contents.
    uint32_t m_version = 0;
    // Nothing in this class clears it, so a dialog gives one answer in its life, reloads included.
    bool m_answered = false;

    // Creates the children first and loads afterwards: Load may disable Accept, which it looks up
    // by child code, so the button has to exist by then. The lines are not added here but in Fill.
    void OnCreate(const FrameMsgCreate* msg) override {
        // The territory travels as a number in the pointer value itself; nothing is dereferenced.
        m_territory = uint32_t(reinterpret_cast<uintptr_t>(msg->createParam));
        ASSERT_TEXT(m_territory < CONST_EULA_TERRITORIES, "m_territory < TERRITORIES");
        const uint32_t dialog = m_frameId;
        if (uint32_t title = FrameCreate(dialog, 0, ACT_EULA_CHILD_TITLE, CtlTextProc,
                                         const_cast<char16_t*>(TextBuildCodedId(TEXT_TITLE)), u"TxtTitle"))
            FrameSetTextStyle(title, TITLE_TEXT_STYLE);
        if (uint32_t view = FrameCreate(dialog, VIEW_STYLES, ACT_EULA_CHILD_TEXT, UiCtlViewProc, nullptr, u"TxtEula")) {
            const CtlViewPageSpec page{0, CtlFrameListProc, nullptr};
            CtlViewSetPage(view, &page);
        }
        FrameCreate(dialog, ACCEPT_STYLES, ACT_EULA_CHILD_ACCEPT, UiCtlBtnProc,
                    const_cast<char16_t*>(TextBuildCodedId(TEXT_ACCEPT)), u"BtnAccept");
        FrameCreate(dialog, DECLINE_STYLES, ACT_EULA_CHILD_DECLINE, UiCtlBtnProc,
                    const_cast<char16_t*>(TextBuildCodedId(TEXT_DECLINE)), u"BtnDecline");
        Load();
        FrameApplyForm(dialog, FORM);
        FrameRegisterMsg(dialog, FRAME_MSG_LANGUAGE);
        FrameRegisterMsg(dialog, PREF_MSG_ENUM);
    }
    void OnDestroy() override { Unload(); }
    void OnRectChanged(const FrameMsgRectChanged* msg) override { Fill(msg->clientWidth); }
    // Fill wants the dialog's width and this handler takes none from the message, so the present
    // client rectangle is measured.
    void OnLanguage(const void*) override { Fill(FrameGetClientRect(m_frameId).x1 - FrameGetClientRect(m_frameId).x0); }
    void OnChildNotify(const FrameMsgNotify* n) override {
        if (n->notifyId != CTLBTN_NOTIFY_CLICKED)
            return;
        if (n->childCode != ACT_EULA_CHILD_ACCEPT && n->childCode != ACT_EULA_CHILD_DECLINE)
            return;
        // Disabling the buttons is not relied on alone: a click that still gets through after the
        // first is dropped here.
        if (m_answered)
            return;
        m_answered = true;
        FrameEnable(Child(m_frameId, ACT_EULA_CHILD_ACCEPT), 0);
        FrameEnable(Child(m_frameId, ACT_EULA_CHILD_DECLINE), 0);
        // The version goes out as a number in the data pointer, not as an address; the receiver
        // must read it back the same way.
        if (n->childCode == ACT_EULA_CHILD_ACCEPT)
            FrameNotifyParent(m_frameId, ACT_EULA_NOTIFY_ACCEPTED, reinterpret_cast<void*>(uintptr_t(m_version)),
                              nullptr);
        else
            FrameNotifyParent(m_frameId, ACT_EULA_NOTIFY_DECLINED, nullptr, nullptr);
    }
    // The order is fixed: Load asserts that no file is open and m_loaded is false, and Unload
    // brings that about.
    void Reload() {
        Unload();
        Load();
        FrameRequestLayout(m_frameId);
    }

private:
    void DisableAccept() { FrameEnable(Child(m_frameId, ACT_EULA_CHILD_ACCEPT), 0); }
    void Load() {
        ASSERT_TEXT(!m_file, "!m_file");
        ASSERT_TEXT(!m_loaded, "!m_text");
        const ConstEula* entry = ConstEulaGet(m_territory);
        // A language past the table falls back to entry 0, which keeps the index inside files[].
        uint32_t language = TextGetLanguage();
        if (language >= CONST_EULA_LANGUAGES)
            language = 0;
        const char16_t* path = entry->files[language];
        // Stays 0 in the log line below when the path is null or not held, since FileOpen is then
        // never called.
        uint32_t error = 0;
        // Only a text the archive holds: the dialog never waits for one.
        const bool held = path && FileHasDefaultArchive() && FileExistsPath(nullptr, path);
        m_file = held ? FileOpen(path, FILE_OPEN_READ, &error) : nullptr;
        if (!m_file) {
            // Terms never shown cannot be accepted.
            LogMsg(2, "Eula: the terms of territory %u (language %u) cannot be opened (%u)", m_territory,
                   language, error);
            DisableAccept();
            return;
        }
        const uint64_t size = FileGetSize(m_file);
        // Exactly 1048576 bytes still pass. A larger file is left open with m_loaded false, so
        // Fill shows nothing and Unload closes it later.
        if (size > ACT_EULA_MAX_BYTES) {
            LogMsg(2, "Eula: the terms of territory %u are %llu bytes, more than %u; not shown", m_territory,
                   static_cast<unsigned long long>(size), ACT_EULA_MAX_BYTES);
            DisableAccept();
            return;
        }
        uint32_t bytes = 0;
        // If the lock gives no data, m_text stays empty and Accept is disabled below, although
        // m_loaded becomes true.
        const void* data = FileLock(m_file, &bytes);
        if (data) {
            m_text = Decode(static_cast<const uint8_t*>(data), bytes < ACT_EULA_MAX_BYTES ? bytes : ACT_EULA_MAX_BYTES);
            FileUnlock(m_file, data);
        }
        m_loaded = true;
        m_version = entry->value;
        if (m_text.empty())
            DisableAccept();
    }
    // Works at any stage, since a missing view, list or file is skipped. The list gets its message
    // before m_text is cleared because its lines point into that string. m_version and m_answered
    // are left as they are.
    void Unload() {
        if (uint32_t view = Child(m_frameId, ACT_EULA_CHILD_TEXT))
            if (uint32_t list = CtlViewGetPage(view))
                FrameSendMsg(list, 70, nullptr, nullptr);
        m_text.clear();
        m_loaded = false;
        if (m_file) {
            HandleClose(m_file);
            m_file = nullptr;
        }
    }
    // Rebuilds the list from m_text. The list gets message 70 first, as in Unload; then the whole
    // text is measured once against the room, which yields one record per wrapped line, and each
    // record becomes an item.
    void Fill(float width) {
        if (!m_loaded)
            return;
        const uint32_t view = Child(m_frameId, ACT_EULA_CHILD_TEXT);
        const uint32_t list = view ? CtlViewGetPage(view) : 0;
        ASSERT_TEXT(list, "list");
        FrameSendMsg(list, 70, nullptr, nullptr);
        if (m_text.empty())
            return;
        // The lines keep the margin inside the view that shows them, not
        // inside the dialog: the view is narrower than the dialog, and a
        // line as wide as the dialog would be cut off at the view's edge.
        // (The dialog's change of size comes before its children are
        // placed, so the form's margins stand in for the view's width.)
        const FrameRectF shown = FrameGetClientRect(view);
        // While the view has no width yet, a dialog 500 wide counts as a view of 500 - 40 = 460.
        const float viewWidth = shown.x1 - shown.x0 > 1 ? shown.x1 - shown.x0 : width - VIEW_MARGINS;
        CArray<FrameTextLine> lines;
        FrameTextParams params{FrameTextParams::LINES, nullptr, nullptr, &lines, nullptr};
        // A view 460 wide leaves 440 for text. At 21 or less the room is 1, so the width never
        // reaches zero or below.
        FrameRectF room{0, 0, viewWidth > LINE_MARGIN + 1 ? viewWidth - LINE_MARGIN : 1, LINE_ROOM};
        FrameMeasureText(list, m_text.c_str(), uint32_t(m_text.size()), &room, 0, FRAME_TEXT_STYLE_DEFAULT, 0,
                         &params);
        // Records without a start are skipped because CLine::OnCreate asserts one; i counts them
        // all the same.
        for (uint32_t i = 0; i < lines.Count(); ++i)
            if (lines[i].start)
                CtlFrameListAddItem(list, 0, i, ActEulaLineProc, &lines[i]);
    }
};

}  // namespace acteula

int ActEulaLineProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // Answered ahead of the class dispatcher. Without an output string or an instance nothing is
    // written, and the result is still 0.
    if (hdr->msgId == ACT_EULA_LINE_MSG_GET_TEXT) {
        if (out && hdr->param && *hdr->param) {
            const FrameTextLine& line = static_cast<acteula::CLine*>(UiCtlInstanceGet(hdr))->m_lineData;
            static_cast<std::u16string*>(out)->assign(line.start, line.drawn);
        }
        return 0;
    }
    return UiCtlInstanceProc<acteula::CLine>(hdr, msg, out);
}

int ActDlgEulaProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // Reload needs the instance behind *hdr->param, hence the test. The message is not used up
    // here: it goes on to the class dispatcher as well.
    if (hdr->msgId == PREF_MSG_ENUM && msg && hdr->param && *hdr->param) {
        if (static_cast<const UiMsgPrefEnum*>(msg)->id == PREF_ENUM_UI_SCALE)
            static_cast<acteula::CEula*>(UiCtlInstanceGet(hdr))->Reload();
    }
    return UiCtlInstanceProc<acteula::CEula>(hdr, msg, out);
}
