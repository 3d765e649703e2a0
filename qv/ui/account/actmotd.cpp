/*
 * Gathers announcements from a profile, a fixed calendar and two weekly tables, and shows them in
 * a fading panel of entries that open and close. ActMotdFill drives it: ActMotdGather settles the
 * territory and loads the profile, ActMotdCollect turns both into an ordered list of items, and
 * each item becomes a CActMotdEntry frame in a fresh list page. CActMotd keeps no items of its own
 * and calls ActMotdFill again whenever something they depend on changes. ActMotdStartup has to run
 * before a profile is collected, because flag lines are parsed against the shared table
 * s_actMotdFlags.
 */
#include "qv/ui/account/actmotd.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/time.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"
#include "base/services/tokentable.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/const/constchar.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/controls/uictlpriv.h"
#include "qv/ui/uistart.h"

namespace {

// In this order: "LangCHS" (language 7) comes before "LangCHT" (6).
constexpr TokenTablePair s_actMotdFlagTokens[] = {
    {u"LangEnglish", 0x1},    {u"LangKorean", 0x2},   {u"LangFrench", 0x4},   {u"LangGerman", 0x8},
    {u"LangItalian", 0x10},   {u"LangSpanish", 0x20}, {u"LangCHS", 0x80},     {u"LangCHT", 0x40},
    {u"LangJPN", 0x100},      {u"LangPolish", 0x200}, {u"LangRussian", 0x400}, {u"LocAmerica", 0x10000},
    {u"LocEurope", 0x40000},  {u"LocKorea", 0x20000}, {u"LocCHS", 0x200000},  {u"LocCHN", 0x400000},
    {u"LocCHT", 0x80000},     {u"LocJPN", 0x100000},
};
constexpr size_t ACT_MOTD_WORD_CHARS = 256;  // longer words are cut

// Null until ActMotdStartup builds it and null again after the exit handler; ActMotdParseFlags
// asserts that it is set.
CTokenTable* s_actMotdFlags;

// The file the login server sends.
constexpr uint32_t MOTD_FILE_ID = 10;
// Compared without regard to case, so a section written "[chatfilter]" is left out too.
constexpr char16_t CHAT_FILTER_SECTION[] = u"ChatFilter";
// Territory 6 gives 0x10000 << 6 = 0x400000, the highest flag in the token table.
constexpr unsigned MOTD_TERRITORIES = 7;  // the flag set holds territories 0-6

// The calendar: from and until as (month, day, hour) of the current year;
// an until month of 13 is January of the next.
struct MotdDated {
    int fromMonth, fromDay, fromHour;
    int untilMonth, untilDay, untilHour;
    uint32_t headerId, bodyId;
};
// Rows are tested from first to last, so their order, not their dates, is the order of the
// entries. Both ends of a row are built from the current year, which is why the turn of the year
// takes two rows with the same texts: on 31 December the row ending in month 13 matches, and on 1
// January, when that row has moved on to the next December, the row starting at {1, 1, 0} takes
// over.
constexpr MotdDated s_motdDated[] = {
    {1, 24, 20, 2, 7, 20, 99835, 99836},    {6, 20, 19, 7, 4, 19, 99845, 99846},
    {10, 11, 19, 11, 2, 20, 99855, 99856},  {12, 12, 20, 13, 2, 20, 99859, 99860},
    {1, 1, 0, 1, 2, 20, 99859, 99860},      {3, 7, 19, 3, 21, 19, 99837, 99838},
    {4, 1, 7, 4, 2, 7, 99839, 99840},       {4, 3, 19, 4, 17, 19, 99841, 99842},
    {4, 15, 19, 5, 6, 19, 99843, 99844},    {7, 17, 19, 7, 31, 19, 99847, 99848},
    {8, 18, 19, 9, 1, 19, 99849, 99850},    {9, 6, 19, 9, 20, 19, 99851, 99852},
    {10, 1, 7, 11, 1, 8, 99853, 99854},     {11, 14, 20, 11, 28, 20, 99857, 99858},
};

// The weekly rotations: the week's event and its header and body.
struct MotdWeekly {
    uint32_t event, headerId, bodyId;
};
// Rows are found by event number, so their order has no effect: event 24 gives header 100075 and
// body 100076 wherever it stands.
constexpr MotdWeekly s_motdWeeklyA[] = {
    {24, 100075, 100076}, {12, 100069, 100070}, {25, 100073, 100074},
    {23, 100081, 100082}, {128, 100085, 100086}, {129, 100079, 100080},
    {130, 100071, 100072}, {131, 100077, 100078}, {132, 100083, 100084},
};
constexpr MotdWeekly s_motdWeeklyB[] = {
    {28, 100057, 100058}, {9, 100065, 100066},  {14, 100063, 100064},
    {92, 100067, 100068}, {6, 100059, 100060},  {30, 100061, 100062},
};

// The result points into the static table and stays valid; it is null for an event the table does
// not list, which the caller has to check.
template <size_t N>
const MotdWeekly* FindWeekly(const MotdWeekly (&table)[N], uint32_t event) {
    for (const MotdWeekly& w : table)
        if (w.event == event)
            return &w;
    return nullptr;
}

// Month 13 rolls over: (2025, 13, 2, 20) becomes 2 January 2026, 20:00. Fields not set here stay
// zero, so a time falls on the full hour.
uint64_t FileTimeOf(int year, int month, int day, int hour) {
    if (month == 13) {
        month = 1;
        ++year;
    }
    OsTimeDesc desc{};
    desc.year = year;
    desc.month = month;
    desc.day = day;
    desc.hour = hour;
    return OsDescToFileTime(&desc);
}

// The first comma-separated value of a key, or empty.
std::u16string FirstValue(HProfile profile, const char16_t* section, const char16_t* key) {
    const char16_t* value = ProfileGetString(profile, section, key, u"", 0);
    // A null pointer must not reach the string constructor, so it becomes an empty string.
    return value ? std::u16string(value) : std::u16string();
}

// A section made only by text before the first header holds no key.
bool HasKeys(HProfile profile, const char16_t* section) {
    HProfKeyEnum keys = ProfKeyEnumCreate(profile, section);
    // One key is enough to decide, so the enumeration stops after its first step.
    const bool any = ProfKeyEnumNext(keys) != nullptr;
    HandleClose(keys);
    return any;
}

// ---- the panel --------------------------------------------------------------------------------

constexpr uint32_t PANEL_ART = 192406;
constexpr FramePoint PANEL_ART_DIMS = {128, 128};
constexpr float PANEL_INSET = 16;
constexpr uint32_t ANNOUNCE_TEXT = 33250;
constexpr int32_t ANNOUNCE_TEXT_STYLE = 8;
constexpr uint32_t LIST_STYLES = 0x20000;
constexpr float FADE_SECONDS = 0.25f;

// The panel frame. It has no fields: what it shows lives in its list child, and creation, language
// changes and client events all end in ActMotdFill.
class CActMotd : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate*) override {
        const uint32_t id = m_frameId;
        // The panel starts invisible and is only faded in once ActMotdFill has found at least one
        // item.
        FrameSetOpacity(id, 0);
        const uint32_t announce = FrameCreate(id, 0, ACT_MOTD_CHILD_ANNOUNCE, CtlTextProc,
                                              const_cast<char16_t*>(TextBuildCodedId(ANNOUNCE_TEXT)),
                                              u"Announce");
        FrameSetTextStyle(announce, ANNOUNCE_TEXT_STYLE);
        const CtlViewPageSpec page{0, CtlFrameListProc, nullptr};
        FrameCreate(id, LIST_STYLES, ACT_MOTD_CHILD_LIST, UiCtlViewProc, const_cast<CtlViewPageSpec*>(&page),
                    u"List");
        FrameRegisterMsg(id, FRAME_MSG_LANGUAGE);
        FrameRegisterMsg(id, FRAME_MSG_EVENT_66);
        // The list child must exist by now, since ActMotdFill looks it up and returns without
        // adding entries when it is missing.
        ActMotdFill(id);
        FrameApplyForm(id, u"Motd");
    }
    void OnDrawLayers(const FrameMsgRebuild* msg) override {
        if (!(msg->layers & 1))
            return;
        UiCtlAddNineSlice(m_frameId, msg->frameRect, PANEL_ART, PANEL_ART_DIMS, 0);
    }
    void OnGetClientInsets(FrameRectF* insets) override {
        *insets = {PANEL_INSET, PANEL_INSET, PANEL_INSET, PANEL_INSET};
    }
    // A full refill is needed, not just new texts: the language decides which file sections pass,
    // and each entry picks its text style and colour only when it is created.
    void OnLanguage(const void*) override { ActMotdFill(m_frameId); }
    void OnClientEvent(const FrameMsgPosted* msg) override {
        // Territory and file are announced by separate events, and each causes a complete refill,
        // so the panel does not rely on which comes first.
        if (msg->code == GC_EVENT_WELCOME || msg->code == GC_EVENT_FILTER_FILE)
            ActMotdFill(m_frameId);
    }
};

// ---- an entry ---------------------------------------------------------------------------------

constexpr uint32_t HEADER_STYLES = 0x300, BODY_STYLES = 0x301;
constexpr uint32_t TEXT_LITERAL = 8;
constexpr unsigned LANGUAGE_TRADITIONAL_CHINESE = 6;
constexpr int32_t TEXT_STYLE_CHINESE = 1, TEXT_STYLE_OTHER = 7;
constexpr uint32_t COLOR_CHINESE = 0xFFFFFFFF, COLOR_OTHER = 0xFFF0F0F0;
constexpr uintptr_t TEXT_EFFECTS = 272;
constexpr float MEASURE_WIDTH = 310, INDENT = 20, GAP = 10, BUTTON_SIDE = 16;
constexpr unsigned CURSOR_HAND = 1;
constexpr uint32_t ADDRESS_CHARS = 256;

// A file entry's string is wrapped as the parameter of coded text 8, with null shown as empty; a
// built-in entry needs only its id, and its string is ignored.
const char16_t* EntryText(uint32_t textId, const char16_t* text) {
    if (textId != ACT_MOTD_TEXT_STRING)
        return TextBuildCodedId(textId);
    return TextBuildCoded(TEXT_LITERAL, {{TEXT_PARAM_STR1, text ? text : u""}});
}

// One entry frame. After creation its only state is m_expanded; sizes and positions are worked out
// afresh from the two text children whenever they are asked for.
class CActMotdEntry : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override {
        // The record and its strings belong to the creator and may be gone afterwards, so they are
        // read here and no pointer to them is kept.
        const auto* entry = static_cast<const ActMotdEntry*>(msg->createParam);
        ASSERT_TEXT(entry, "msg.createParam");
        const uint32_t id = m_frameId;
        const bool chinese = TextGetLanguage() == LANGUAGE_TRADITIONAL_CHINESE;
        const uint32_t color = chinese ? COLOR_CHINESE : COLOR_OTHER;
        const uint32_t header = FrameCreate(
            id, HEADER_STYLES, ACT_MOTD_ENTRY_CHILD_HEADER, CtlTextMlProc,
            const_cast<char16_t*>(EntryText(entry->headerId, entry->header)), u"Header");
        const uint32_t body = FrameCreate(id, BODY_STYLES, ACT_MOTD_ENTRY_CHILD_BODY, CtlTextMlProc,
                                          const_cast<char16_t*>(EntryText(entry->bodyId, entry->body)), u"Body");
        for (uint32_t text : {header, body}) {
            FrameSetTextStyle(text, chinese ? TEXT_STYLE_CHINESE : TEXT_STYLE_OTHER);
            FrameSendMsg(text, CTLTEXTML_MSG_SET_TEXT_COLOR, const_cast<uint32_t*>(&color), nullptr);
        }
        // The header, which opens and closes the entry, is underlined and
        // shadowed like a link; the body reads as plain text.
        FrameSendMsg(header, CTLTEXTML_MSG_SET_EFFECTS, reinterpret_cast<void*>(TEXT_EFFECTS), nullptr);
        const uint32_t button =
            FrameCreate(id, 0, ACT_MOTD_ENTRY_CHILD_EXPAND, UiCtlBtnExpandProc, nullptr, u"Expand");
        FrameSetCursor(header, CURSOR_HAND);
        FrameSetCursor(button, CURSOR_HAND);
        // Hidden to agree with m_expanded, which starts false. Toggle flips from that state, so
        // the two must match before it is called.
        FrameShow(body, 0);
        // Opening through Toggle keeps body, size and button in step; false leaves out the sound,
        // as no user acted.
        if (entry->expanded == 1)
            Toggle(false);
    }

    void OnChildNotify(const FrameMsgNotify* msg) override {
        switch (msg->childCode) {
        case ACT_MOTD_ENTRY_CHILD_EXPAND:
            if (msg->notifyId == FRAME_NOTIFY_MOUSE_DOWN)
                Toggle(true);
            break;
        case ACT_MOTD_ENTRY_CHILD_HEADER:
            // A link clicked in the header opens no address; it toggles the entry like a press
            // anywhere else on it.
            if (msg->notifyId == FRAME_NOTIFY_MOUSE_DOWN || msg->notifyId == CTLTEXTML_NOTIFY_LINK_CLICKED)
                Toggle(true);
            break;
        case ACT_MOTD_ENTRY_CHILD_BODY:
            // The notification's data is the link's number itself, not a pointer to it.
            if (msg->notifyId == CTLTEXTML_NOTIFY_LINK_CLICKED)
                OpenLink(uint32_t(reinterpret_cast<uintptr_t>(msg->data)));
            break;
        default:
            break;
        }
    }

    void OnMeasure(const FrameMsgMeasure* msg) override {
        // INDENT serves here as spare height below the text. With a header 20 high and a body 60
        // high, a closed entry is 20 + 20 = 40 high and an open one 40 + 60 + 10 = 110.
        const Sizes s = Measure(msg->availWidth);
        *msg->size = {s.header.w, s.header.h + INDENT + (m_expanded ? s.body.h + GAP : 0)};
    }

    void OnRectChanged(const FrameMsgRectChanged* msg) override {
        if (msg->clientWidth <= 0 || msg->clientHeight <= 0)
            return;
        const Sizes s = Measure(msg->clientWidth);
        // Heights count upward from the bottom edge, so the layout works down from the top. At
        // height 110, with a header of 20 and a body of 60, the header sits at 90 and the body at
        // 110 - 20 - 10 - 60 = 20, leaving the spare 20 beneath it. The body is placed even while
        // hidden.
        const float top = msg->clientHeight;
        FrameSetPosition(Child(ACT_MOTD_ENTRY_CHILD_HEADER), {INDENT, top - s.header.h}, s.header);
        FrameSetPosition(Child(ACT_MOTD_ENTRY_CHILD_BODY), {INDENT, top - s.header.h - GAP - s.body.h}, s.body);
        // The button stands level with the header's last line.
        const float line = std::min(FrameGetFontHeight(Child(ACT_MOTD_ENTRY_CHILD_HEADER)), s.header.h);
        // The header's bottom edge is also that of its last line. For a header 30 high with a font
        // height of 15 in a client height of 100, this is 70 and the button goes to 70 + (15 - 16)
        // / 2 = 69.5.
        const float lineBottom = top - s.header.h;
        FrameSetPosition(Child(ACT_MOTD_ENTRY_CHILD_EXPAND),
                         {0, lineBottom + (line - BUTTON_SIDE) / 2}, {BUTTON_SIDE, BUTTON_SIDE});
    }

private:
    struct Sizes {
        FrameSize header, body;
    };
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_frameId, code); }
    // Texts wrap at 310, or at what the list leaves beside the indent.
    Sizes Measure(float available) const {
        // OnMeasure and OnRectChanged both come here, so the height asked for and the layout
        // follow the same wrapping rule. An available width of 330 gives 310, and 200 gives 180;
        // at 20 or less the full 310 stays, so the width never reaches zero or below.
        float width = MEASURE_WIDTH;
        if (available > INDENT)
            width = std::min(width, available - INDENT);
        return {FrameCalcSize(Child(ACT_MOTD_ENTRY_CHILD_HEADER), {width, 0}),
                FrameCalcSize(Child(ACT_MOTD_ENTRY_CHILD_BODY), {width, 0})};
    }
    // The one place that changes m_expanded. The flip comes first because the later steps read it;
    // the size must then be invalidated, since OnMeasure gives another height for the new state.
    void Toggle(bool byUser) {
        if (byUser)
            UiPlaySoundFile(ACT_MOTD_TOGGLE_SOUND);
        m_expanded = !m_expanded;
        FrameShow(Child(ACT_MOTD_ENTRY_CHILD_BODY), m_expanded ? 1 : 0);
        FrameInvalidateSize(m_frameId);
        FrameSendMsg(Child(ACT_MOTD_ENTRY_CHILD_EXPAND), CTLBTN_MSG_SET_CHECKED,
                     reinterpret_cast<void*>(uintptr_t(m_expanded ? 1 : 0)), nullptr);
    }
    void OpenLink(uint32_t linkId) {
        const uint32_t body = Child(ACT_MOTD_ENTRY_CHILD_BODY);
        // Zeroed so that a lookup that writes nothing leaves an empty string, which the checks
        // below take as "not found".
        char16_t address[ADDRESS_CHARS] = {};
        CtlTextMlGetAnchorParam(body, linkId, address, ADDRESS_CHARS);
        // A link without a parameter of its own is taken to show its address as its text.
        if (!address[0])
            CtlTextMlGetAnchorText(body, linkId, address, ADDRESS_CHARS);
        if (!address[0]) {
            LogMsg(2, "MotD: link %u has neither an address nor a text; not opened", linkId);
            return;
        }
        UiOpenUrlW(address);
    }

    bool m_expanded = false;
};

}  // namespace

void ActMotdStartup() {
    // A repeated call does nothing, so the exit handler is registered once for the table it
    // deletes.
    if (s_actMotdFlags)
        return;
    s_actMotdFlags = new CTokenTable;
    TokenTableBuild(s_actMotdFlags, unsigned(std::size(s_actMotdFlagTokens)), s_actMotdFlagTokens);
    std::atexit([] {
        delete s_actMotdFlags;
        s_actMotdFlags = nullptr;
    });
}

bool ActMotdParseFlags(const char16_t* line, uint32_t* flags) {
    ASSERT_TEXT(flags, "flags");
    ASSERT_TEXT(s_actMotdFlags, "s_flagTokens");
    *flags = 0;
    // A null line counts as an empty one: no words, flags 0 and success, which ActMotdCollect
    // treats as no restriction.
    const char16_t* cursor = line ? line : u"";
    char16_t word[ACT_MOTD_WORD_CHARS];
    // Quoted words stay together as one: "LocJPN LocCHS" in quotes followed by LangPolish gives
    // 0x100000 | 0x200 = 0x100200, as only the start of the quoted word is matched.
    while (StrTokenize(&cursor, word, ACT_MOTD_WORD_CHARS, u" \t\"")) {
        // FindPrefix takes the address of its cursor, so it gets a separate one and word stays
        // whole for the log message.
        const char16_t* at = word;
        unsigned flag = 0;
        if (!s_actMotdFlags->FindPrefix(&at, &flag)) {
            LogMsgW(2, u"Unknown flag token '%s' in MotD file", word);
            // Later words are not read: "LangGerman Klingon LocEurope" ends here with flags at
            // 0x8.
            return false;
        }
        *flags |= flag;
    }
    return true;
}

void ActMotdCollect(HProfile profile, unsigned territory, unsigned language, uint64_t now,
                    std::vector<ActMotdItem>* items) {
    ASSERT(items);
    ASSERT(territory < MOTD_TERRITORIES);
    items->clear();
    // Exactly one territory bit and one language bit: territory 2 with language 0 gives 0x40000 |
    // 0x1 = 0x40001. The mask keeps the shift defined, but a language must be below 16 to stay
    // clear of the territory bits.
    const uint32_t set = (0x10000u << territory) | (1u << (language & 31));
    if (profile) {
        HProfSectionEnum sections = ProfSectionEnumCreate(profile);
        while (const char16_t* section = ProfSectionEnumNext(sections)) {
            if (!StrCmpI(section, CHAT_FILTER_SECTION) || !HasKeys(profile, section))
                continue;
            uint32_t exact = 0, partial = 0;
            // A section with an unknown flag word is dropped, not shown to everyone. When "exact"
            // fails, "partial" is not parsed at all.
            if (!ActMotdParseFlags(FirstValue(profile, section, u"exact").c_str(), &exact) ||
                !ActMotdParseFlags(FirstValue(profile, section, u"partial").c_str(), &partial))
                continue;
            // Every flag of "exact" must be in the set, but only one of "partial"; an empty line
            // restricts nothing. For set 0x40001, exact 0x40001 passes and partial 0x50000 passes
            // through 0x40000. In territory 1 the set is 0x20001 and both fail. An "exact" line
            // naming two languages can never match.
            if ((exact & set) != exact || (partial && !(partial & set)))
                continue;
            // The ids keep their default, ACT_MOTD_TEXT_STRING, which makes EntryText use the
            // strings.
            ActMotdItem item;
            item.header = FirstValue(profile, section, u"header");
            item.body = FirstValue(profile, section, u"text");
            items->push_back(std::move(item));
        }
        HandleClose(sections);
    }

    OsTimeDesc today{};
    OsFileTimeToDesc(now, &today);
    for (const MotdDated& d : s_motdDated) {
        const uint64_t from = FileTimeOf(today.year, d.fromMonth, d.fromDay, d.fromHour);
        const uint64_t until = FileTimeOf(today.year, d.untilMonth, d.untilDay, d.untilHour);
        // Both ends are exclusive, and the loop goes on after a match because rows may overlap: 16
        // April at 20:00 lists 99841 and then 99843.
        if (from < now && now < until) {
            ActMotdItem item;
            item.headerId = d.headerId;
            item.bodyId = d.bodyId;
            items->push_back(item);
        }
    }

    // The division drops the seconds, and the subtraction moves the count to the epoch the weekly
    // picks use, so now must not lie before that epoch.
    const uint32_t minutes = uint32_t(now / TIME_FILETIME_PER_MINUTE - TIME_EPOCH_MINUTES);
    const uint32_t events[] = {
        ConstCharGetWeeklyPickA(minutes),
        ConstCharGetWeeklyPickB(minutes),
    };
    for (unsigned rotation = 0; rotation < 2; ++rotation) {
        const MotdWeekly* w = rotation == 0 ? FindWeekly(s_motdWeeklyA, events[0])
                                            : FindWeekly(s_motdWeeklyB, events[1]);
        // An event without a row adds nothing, so each rotation gives at most one entry, A before
        // B.
        if (!w)
            continue;
        ActMotdItem item;
        item.headerId = w->headerId;
        item.bodyId = w->bodyId;
        items->push_back(item);
    }
}

bool ActMotdGather(std::vector<ActMotdItem>* items) {
    int32_t reported = -1;
    const int status = GcGetWelcomeStatus(&reported);
    // The caller's items are left untouched on this path.
    if (status == -1)
        return false;  // the territory is not known yet
    // Stays 0 for any other non-zero status, for a negative report and for one out of range. A
    // report of 2 is used as it is, while 40 is logged and becomes 0; the bound also upholds the
    // assertion in ActMotdCollect.
    unsigned territory = 0;
    if (status == 0 && reported >= 0) {
        if (reported < int32_t(MOTD_TERRITORIES))
            territory = unsigned(reported);
        else
            LogMsg(2, "MotD: territory %d reported; taken as 0", reported);
    }
    HProfile profile = nullptr;
    if (FileHasDefaultArchive()) {
        char16_t path[4];
        FileMakeArchivePathId(MOTD_FILE_ID, path);
        profile = ProfileCreate();
        if (!ProfileLoad(profile, path)) {
            HandleClose(profile);
            // Null makes ActMotdCollect go on with the built-in entries alone, and keeps the
            // closed handle from being closed again below.
            profile = nullptr;
        }
    }
    // The items hold their own copies of the strings, so the profile can be closed right after
    // this call.
    ActMotdCollect(profile, territory, TextGetLanguage(), TimeGetFileTime(), items);
    if (profile)
        HandleClose(profile);
    return true;
}

void ActMotdFill(uint32_t panelId) {
    FrameFadeOpacity(panelId, FrameGetOpacity(panelId), 0, FADE_SECONDS, 0);
    std::vector<ActMotdItem> items;
    if (!ActMotdGather(&items))
        return;  // keep what is shown
    const uint32_t view = FrameGetChild(panelId, ACT_MOTD_CHILD_LIST);
    if (!view)
        return;
    const CtlViewPageSpec page{0, CtlFrameListProc, nullptr};
    CtlViewSetPage(view, &page);
    // Fetched only after the page is set, so that entries go into the new list and not the one it
    // replaces.
    const uint32_t list = CtlViewGetPage(view);
    for (uint32_t code = 0; code < items.size(); ++code) {
        const ActMotdItem& item = items[code];
        // The record borrows its strings from items, which outlives the loop; the entry reads them
        // while it is being created. Only code 0 gets expanded = 1.
        ActMotdEntry entry{item.header.c_str(), item.body.c_str(), item.headerId, item.bodyId,
                           code == 0 ? 1u : 0u};
        CtlFrameListAddItem(list, 0, code, ActMotdEntryProc, &entry);
    }
    // With no items there is no fade-in.
    if (!items.empty())
        FrameFadeOpacity(panelId, 0, 1, FADE_SECONDS, 0);
}

int ActMotdProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return UiCtlInstanceProc<CActMotd>(hdr, msg, out);
}

// Given to CtlFrameListAddItem by ActMotdFill; the creation parameter must point to an
// ActMotdEntry, and CActMotdEntry::OnCreate asserts that it is not null.
int ActMotdEntryProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return UiCtlInstanceProc<CActMotdEntry>(hdr, msg, out);
}
