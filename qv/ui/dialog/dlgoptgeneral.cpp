/*
 * Shows a column of general options built from three tables, one for check boxes, one for labelled
 * controls and one for sliders, and turns each change the player makes into a stored preference.
 * Building reads the preferences into the child controls; after that, a child's notification leads
 * through the same tables back to the preference it stands for. The two language lists take a
 * longer way: they start disabled, wait for decoded texts that arrive as messages, and can have a
 * pick refused, in which case a dialog gives the reason. Control sizes and language changes both
 * lead to a new layout.
 */
#include "qv/ui/dialog/dlgoptgeneral.h"

#include <algorithm>
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctldroplist.h"
#include "engine/controls/ctlslider.h"
#include "engine/controls/layout.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "engine/text/textlang.h"
#include "qv/net/cli/lscli.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/game/gm.h"
#include "qv/ui/uidialog.h"
#include "qv/ui/uilang.h"
#include "qv/ui/uiroot.h"

namespace {

constexpr uint32_t HEADER_TEXT = 38702;
constexpr int32_t HEADER_TEXT_STYLE = 8;
constexpr uint32_t BOX_STYLES = CTLBTN_STYLE_CHECKBOX;
constexpr float GAP = 3, LABEL_PAD = 10;
constexpr uint32_t LAYOUT_TIMER = 0;
constexpr uint32_t LAST_LAID_OUT_CHILD = 28;  // children whose size change re-lays the page
constexpr uint32_t TEXT_AUDIO_MATCH = 56291;
constexpr uint32_t TEXT_CHINESE_SIMPLIFIED = 2573;  // {name}
constexpr uint32_t TEXT_NATIVE_NAME = 71289;        // {name, native name}
constexpr uint32_t TEXT_REFUSED_CHS = 1382;         // {name}
constexpr uint32_t TEXT_REFUSED_REGION = 40930;     // {name}
constexpr unsigned LANGUAGES_NAMED = 11;            // languages 0-10 have native names
constexpr unsigned LANGUAGE_POSITIONS = 12;
constexpr unsigned FILTER_LEVELS = 3, CLOCK_MODES = 3;
constexpr uint32_t FILTER_TEXTS[FILTER_LEVELS] = {1379, 1380, 1381};
constexpr uint32_t CLOCK_TEXTS[CLOCK_MODES] = {78874, 78875, 78876};
// A shorter string, above all an empty one, counts as a name that has not arrived yet.
constexpr unsigned NATIVE_NAME_MIN = 2;
constexpr uint32_t LANGUAGE_DIALOG = 20;  // the root's child, as the game UI's language check uses

// In display order: child code, label text, preference flag, inverted. An inverted box shows the
// opposite of its flag: with flag 23 set, box 7 is unchecked. The position of an entry also picks
// its frame name from BOX_NAMES, so the two tables must change together.
constexpr DlgOptGeneralBox s_boxes[DLG_OPT_GENERAL_BOXES] = {
    {5, 78871, 92, false},   {7, 1393, 23, true},     {8, 1394, 22, false},    {23, 1415, 66, false},
    {6, 1392, 21, true},     {21, 1405, 59, false},   {24, 55111, 69, false},  {14, 55110, 52, false},
    {13, 55297, 51, false},  {25, 56289, 17, false},  {19, 73529, 57, false},  {20, 73530, 58, false},
    {22, 78225, 60, true},   {10, 76863, 50, false},  {11, 100269, 85, false}, {12, 100271, 86, false},
    {15, 100286, 87, false}, {16, 100287, 88, false}, {17, 1476, 89, false},   {18, 1478, 90, false},
    {DLG_OPT_GENERAL_CHILD_KOREAN_RATINGS, 73953, PREF_FLAG_RATING_NOTICE, false},
};
// Parallel to s_boxes by index. An entry inserted in one table alone shifts the names of all the
// boxes after it, and a name left out at the end becomes a null pointer.
constexpr const char16_t* BOX_NAMES[DLG_OPT_GENERAL_BOXES] = {
    u"CheckCompassLock", u"CheckMouseDisableWalk", u"CheckMouseInvertVertical", u"CheckWalkDoubleTap",
    u"CheckMouseDisableAction", u"CheckTargetHighlight", u"CheckWindowDisableClose",
    u"CheckSkillHotkeyDisableTip", u"CheckSkillEffectDisableTip", u"CheckFloaterSkillShowText",
    u"CheckTargetEnableAutoForCombat", u"CheckTargetEnableAutoForNonCombat",
    u"CheckTargetTagDistanceFadeEnable", u"CheckSkillDescriptionUseConciseText",
    u"CheckIgnoreNonFriendWhispers", u"CheckChatTimestamps", u"CheckInventoryCollapseBags",
    u"CheckInventoryShowRarity", u"CheckNameplatesShowOther", u"CheckNameplatesShowTargets",
    u"CheckShowKoreanRatings",
};
constexpr int32_t KOREAN_RATINGS_REGION = 1;

// The labelled controls, in display order.
struct LabelledRow {
    uint32_t labelCode;
    const char16_t* labelName;
    uint32_t labelText;
    uint32_t controlCode;
    const char16_t* controlName;
};
// The layout makes one row per entry, in this order. Build decides from controlCode whether a drop
// list or a slider is created, so a new entry may need a change there as well.
constexpr LabelledRow s_rows[] = {
    {DLG_OPT_GENERAL_CHILD_LANGUAGES_TEXT, u"LanguagesText", 1377, DLG_OPT_GENERAL_CHILD_LANGUAGES,
     u"LanguagesDropList"},
    {DLG_OPT_GENERAL_CHILD_AUDIO_TEXT, u"LanguagesAudioText", 56290, DLG_OPT_GENERAL_CHILD_AUDIO,
     u"LanguagesAudioDropList"},
    {DLG_OPT_GENERAL_CHILD_FILTER_TEXT, u"FilterText", 1378, DLG_OPT_GENERAL_CHILD_FILTER, u"FilterDropList"},
    {DLG_OPT_GENERAL_CHILD_CLOCK_TEXT, u"ClockText", 78873, DLG_OPT_GENERAL_CHILD_CLOCK, u"ClockDropList"},
    {DLG_OPT_GENERAL_CHILD_FLOATER_LABEL, u"FloaterScaleLabel", 31686, DLG_OPT_GENERAL_CHILD_FLOATER,
     u"FloaterScaleSlider"},
    {DLG_OPT_GENERAL_CHILD_FOV_LABEL, u"CameraFovLabel", 100272, DLG_OPT_GENERAL_CHILD_FOV, u"CameraFovSlider"},
    {DLG_OPT_GENERAL_CHILD_ROTATE_LABEL, u"CameraRotateLabel", 100273, DLG_OPT_GENERAL_CHILD_ROTATE,
     u"CameraRotateSlider"},
};

// The sliders: their value preference and range, which is the
// preference's own, so a reported value is stored as it is.
struct SliderRow {
    uint32_t code;
    // The index given to PrefGetValue and PrefSetValue.
    unsigned value;
    CtlSliderRange range;
};
constexpr SliderRow s_sliders[] = {
    {DLG_OPT_GENERAL_CHILD_FLOATER, PREF_VALUE_FLOATER_SCALE, {0, 100}},
    {DLG_OPT_GENERAL_CHILD_FOV, PREF_VALUE_CAMERA_FOV, {50, 100}},
    {DLG_OPT_GENERAL_CHILD_ROTATE, PREF_VALUE_CAMERA_ROTATION_SPEED, {25, 175}},
};

uint32_t Child(uint32_t frame, uint32_t code) {
    return FrameGetChild(frame, code);
}

void AddEntry(uint32_t list, const char16_t* coded, uint32_t value) {
    CtlDropListAdd add{coded, value};
    FrameSendMsg(list, CTL_DROPLIST_MSG_ADD, &add, nullptr);
}

void Select(uint32_t list, uint32_t index) {
    FrameSendMsg(list, CTL_DROPLIST_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(index)), nullptr);
}

// The index of the entry with this value; none: UINT32_MAX.
uint32_t FindValue(uint32_t list, uint32_t value) {
    uint32_t count = 0;
    FrameSendMsg(list, CTL_DROPLIST_MSG_COUNT, &count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entry = 0;
        CtlDropListValue query{i, &entry};
        FrameSendMsg(list, CTL_DROPLIST_MSG_ITEM_VALUE, &query, nullptr);
        if (entry == value)
            return i;
    }
    return UINT32_MAX;
}

// Turns the index a list reports into the value its entry was added with. The result stays
// UINT32_MAX if the list writes nothing for that index.
uint32_t ValueAt(uint32_t list, uint32_t index) {
    uint32_t value = UINT32_MAX;
    CtlDropListValue query{index, &value};
    FrameSendMsg(list, CTL_DROPLIST_MSG_ITEM_VALUE, &query, nullptr);
    return value;
}

// Leaves the selection alone if no entry has the value, for example when the current language was
// left out of the list.
void SelectValue(uint32_t list, uint32_t value) {
    const uint32_t index = FindValue(list, value);
    if (index != UINT32_MAX)
        Select(list, index);
}

// The page's instance. The settings themselves live in the preferences and the language system;
// the one thing kept here is the decoded names, so the lists can be refilled at any time from the
// current state.
class GeneralPage : public CCtlInstance {
public:
    void OnCreate(const CtlMsgHdr* hdr, void* createParam);
    void OnDestroy(const CtlMsgHdr* hdr);
    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out);
    void OnLayout(Ui::CLayout* layout) override;

private:
    void Build(uintptr_t param);
    void OnNotify(const FrameMsgNotify* n);
    void OnNativeName(const FrameMsgDecodedText* decoded);
    void FillLanguages();
    const char16_t* LanguageName(unsigned language) const;
    void OnInterfaceLanguage(uint32_t index);
    void OnVoiceLanguage(uint32_t index);
    void LanguageError(unsigned reason, unsigned language);

    // Indexed by language, 0 to 10, and empty until OnNativeName stores the decoded text for that
    // language.
    std::u16string m_decodedNativeLanguageNames[LANGUAGES_NAMED];
};

void GeneralPage::OnCreate(const CtlMsgHdr*, void* createParam) {
    Build(reinterpret_cast<uintptr_t>(createParam));
}

void GeneralPage::OnDestroy(const CtlMsgHdr*) {
    // Pairs with the registration at the end of Build.
    FrameUnregisterMsg(m_frameId, FRAME_MSG_LANGUAGE);
}

void GeneralPage::Build(uintptr_t param) {
    const uint32_t id = m_frameId;
    if (uint32_t header = FrameCreate(id, 0, DLG_OPT_GENERAL_CHILD_HEADER, CtlTextProc,
                                      const_cast<char16_t*>(TextBuildCodedId(HEADER_TEXT)), u"HeaderText"))
        FrameSetTextStyle(header, HEADER_TEXT_STYLE);
    const int32_t region = GcGetHomeRegion();
    for (unsigned i = 0; i < DLG_OPT_GENERAL_BOXES; ++i) {
        const DlgOptGeneralBox& box = s_boxes[i];
        // The box is not created in other regions. OnLayout finds no child for it and skips it, so
        // the table can keep the entry.
        if (box.code == DLG_OPT_GENERAL_CHILD_KOREAN_RATINGS && region != KOREAN_RATINGS_REGION)
            continue;
        const uint32_t b = FrameCreate(id, BOX_STYLES, box.code, UiCtlBtnProc,
                                       const_cast<char16_t*>(TextBuildCodedId(box.textId)), BOX_NAMES[i]);
        // The flag is reduced to a bool before it is compared with inverted. A set flag gives true
        // != true, so unchecked, for an inverted box, and true != false, so checked, for a plain
        // one. OnNotify applies the same rule the other way round.
        const bool checked = (PrefGetFlag(box.flag) != 0) != box.inverted;
        FrameSendMsg(b, CTLBTN_MSG_SET_CHECKED, reinterpret_cast<void*>(uintptr_t(checked)), nullptr);
    }
    for (const LabelledRow& row : s_rows)
        FrameCreate(id, 0, row.labelCode, CtlTextProc, const_cast<char16_t*>(TextBuildCodedId(row.labelText)),
                    row.labelName);
    for (const LabelledRow& row : s_rows) {
        // Leaves the drop lists other than the clock, which follows the loop. The test relies on
        // the order of the codes: a slider with a code below that of DLG_OPT_GENERAL_CHILD_FLOATER
        // would be created here as a drop list and again below as a slider.
        if (row.controlCode >= DLG_OPT_GENERAL_CHILD_FLOATER || row.controlCode == DLG_OPT_GENERAL_CHILD_CLOCK)
            continue;
        FrameCreate(id, 0, row.controlCode, UiCtlDropListProc, nullptr, row.controlName);
    }
    FrameCreate(id, 0, DLG_OPT_GENERAL_CHILD_CLOCK, UiCtlDropListProc, nullptr, u"ClockDropList");
    for (const SliderRow& s : s_sliders) {
        // The slider's frame name is taken from its labelled row. Each code in s_sliders must also
        // be a controlCode in s_rows, because the result is used without a test for the end of the
        // table.
        const LabelledRow* row = std::find_if(std::begin(s_rows), std::end(s_rows),
                                              [&](const LabelledRow& r) { return r.controlCode == s.code; });
        // A copy, because the create parameter is a pointer to non-const data and the table is
        // constexpr.
        CtlSliderRange range = s.range;
        const uint32_t slider = FrameCreate(id, 0, s.code, UiCtlSliderProc, &range, row->controlName);
        FrameSendMsg(slider, CTL_SLIDER_MSG_SET_VALUE,
                     reinterpret_cast<void*>(intptr_t(PrefGetValue(s.value))), nullptr);
    }
    // Both lists stay disabled until OnNativeName has a name for each of the named languages.
    FrameEnable(Child(id, DLG_OPT_GENERAL_CHILD_LANGUAGES), 0);
    FrameEnable(Child(id, DLG_OPT_GENERAL_CHILD_AUDIO), 0);
    // A nonzero create parameter locks the chat filter too, whatever the region. The list is still
    // filled and shows the stored level.
    if (param != 0 || region == 5 || region == 6)
        FrameEnable(Child(id, DLG_OPT_GENERAL_CHILD_FILTER), 0);

    // Each language's name in that language: the lists wait for all of
    // them.
    const unsigned language = TextGetLanguage();
    // The text language is switched before each request so that the name is decoded in its own
    // language. The tag l comes back with the decoded text and tells OnNativeName which entry it
    // fills. The body runs for 10 down to 0: the test is made before the decrement, so the
    // unsigned counter does not wrap inside the loop.
    for (unsigned l = LANGUAGES_NAMED; l-- > 0;) {
        TextSetLanguage(l);
        FrameDecodeText(id, l, TextBuildCodedId(LangGetNameTextId(l)));
    }
    // Without this the text system would be left on language 0, the last one of the loop.
    TextSetLanguage(language);

    const uint32_t clock = Child(id, DLG_OPT_GENERAL_CHILD_CLOCK);
    // Each entry's value equals its index, here and in the filter list. OnNotify relies on this
    // when it stores the reported index directly as the mode or level.
    for (unsigned i = 0; i < CLOCK_MODES; ++i)
        AddEntry(clock, TextBuildCodedId(CLOCK_TEXTS[i]), i);
    // A stored mode past the end is shown as the last entry: 7 selects index 2. The preference
    // itself is not rewritten.
    Select(clock, std::min(PrefGetValue(PREF_VALUE_CLOCK_MODE), uint32_t(CLOCK_MODES - 1)));
    const uint32_t filter = Child(id, DLG_OPT_GENERAL_CHILD_FILTER);
    for (unsigned i = 0; i < FILTER_LEVELS; ++i)
        AddEntry(filter, TextBuildCodedId(FILTER_TEXTS[i]), i);
    Select(filter, std::min(PrefGetChatFilterLevel(), FILTER_LEVELS - 1));

    // A first fill with plain names, since the native ones are still to come. It also sets the
    // selections the disabled lists show meanwhile.
    FillLanguages();
    FrameRegisterMsg(id, FRAME_MSG_LANGUAGE);
}

// One column: the header, then a row per labelled control (the labels as
// wide as the widest and 10 more), then the check boxes, each after a gap.
void GeneralPage::OnLayout(Ui::CLayout* layout) {
    using L = Ui::CLayout;
    float labelWidth = 0;
    // One width for all the labels lines the controls up in a second column. If the widest label
    // measures 120, each label gets 130.
    for (const LabelledRow& row : s_rows)
        if (uint32_t label = Child(m_frameId, row.labelCode))
            labelWidth = std::max(labelWidth, FrameCalcSize(label, {0, 0}).w);
    labelWidth += LABEL_PAD;
    layout->BeginColumn(L::H_FILL, L::V_TOP, false);
    layout->AddFrame(DLG_OPT_GENERAL_CHILD_HEADER, L::H_LEFT, L::V_TOP, true);
    layout->AddSpace(GAP, L::H_LEFT, L::V_TOP);
    for (const LabelledRow& row : s_rows) {
        layout->BeginRow(L::H_FILL, L::V_TOP, true);
        layout->AddFrame(row.labelCode, L::H_LEFT, L::V_CENTER, true)
            ->SetDims({labelWidth, 0}, L::DIMS_FIXED);
        layout->AddFrame(row.controlCode, L::H_FILL, L::V_CENTER, true);
        layout->End();
    }
    for (const DlgOptGeneralBox& box : s_boxes) {
        // Skipped before the gap is added, so that a box that was not created leaves no empty
        // space.
        if (!Child(m_frameId, box.code))
            continue;
        layout->AddSpace(GAP, L::H_LEFT, L::V_TOP);
        layout->AddFrame(box.code, L::H_LEFT, L::V_TOP, true);
    }
    layout->End();
}

void GeneralPage::OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
    (void)out;
    switch (hdr->msgId) {
    case FRAME_MSG_CHILD_NOTIFY:
        OnNotify(static_cast<const FrameMsgNotify*>(msg));
        break;
    case FRAME_MSG_RECT_CHANGED:
        ArrangeLayout(static_cast<const FrameMsgRectChanged*>(msg));
        break;
    case FRAME_MSG_MEASURE:
        MeasureLayout(static_cast<FrameMsgMeasure*>(msg));
        break;
    case FRAME_MSG_DECODED_TEXT:
        if (msg)
            OnNativeName(static_cast<const FrameMsgDecodedText*>(msg));
        break;
    // The timer queued by OnNotify when a child changed its size.
    case FRAME_MSG_TIMER:
        RebuildLayout();
        break;
    // The entries depend on the interface language, since that language is listed without its
    // native name. Translated labels may also have other widths, so the layout is rebuilt after
    // the lists are filled.
    case FRAME_MSG_LANGUAGE:
        FillLanguages();
        RebuildLayout();
        break;
    default:
        break;
    }
}

void GeneralPage::OnNativeName(const FrameMsgDecodedText* decoded) {
    // The tag is the language Build passed with the request, and it is used as an array index
    // next.
    ASSERT_TEXT(decoded->tag < LANGUAGES_NAMED, "language < arrsize(m_decodedNativeLanguageNames)");
    m_decodedNativeLanguageNames[decoded->tag] = decoded->text ? decoded->text : u"";
    // Leaves as long as one name is missing. With ten of the eleven stored, the lists are still
    // disabled; the message that completes the set goes on to enable them.
    for (const std::u16string& name : m_decodedNativeLanguageNames)
        if (name.size() < NATIVE_NAME_MIN)
            return;
    FrameEnable(Child(m_frameId, DLG_OPT_GENERAL_CHILD_LANGUAGES), 1);
    FrameEnable(Child(m_frameId, DLG_OPT_GENERAL_CHILD_AUDIO), 1);
    // The entries added so far lack the native names, so the lists are built again.
    FillLanguages();
}

// The coded text for a list entry, wrapped in up to two steps: the translated name, then the
// Simplified Chinese form around it, then the form that adds the native name. Until the native
// name has arrived the entry does without it.
const char16_t* GeneralPage::LanguageName(unsigned language) const {
    const char16_t* name = TextBuildCodedId(LangGetNameTextId(language));
    if (LangIsChineseSimplified(language))
        name = TextBuildCoded(TEXT_CHINESE_SIMPLIFIED, {{TEXT_PARAM_CODED1, name}});
    // The current interface language is left plain because its native name would repeat the
    // translated one. The range test comes before the array access: positions can yield a language
    // past 10, which has no slot.
    if (language != UiLanguageGet(0) && language < LANGUAGES_NAMED &&
        m_decodedNativeLanguageNames[language].size() >= NATIVE_NAME_MIN)
        name = TextBuildCoded(TEXT_NATIVE_NAME, {{TEXT_PARAM_CODED1, name},
                                                  {TEXT_PARAM_STR1 + 1, m_decodedNativeLanguageNames[language].c_str()}});
    return name;
}

// Empties and refills both lists, then selects what is in force. It runs from Build, after the
// last native name arrives and on a language change, so it must not depend on what the lists held
// before.
void GeneralPage::FillLanguages() {
    const uint32_t ui = Child(m_frameId, DLG_OPT_GENERAL_CHILD_LANGUAGES);
    const uint32_t audio = Child(m_frameId, DLG_OPT_GENERAL_CHILD_AUDIO);
    FrameSendMsg(ui, CTL_DROPLIST_MSG_CLEAR, nullptr, nullptr);
    FrameSendMsg(audio, CTL_DROPLIST_MSG_CLEAR, nullptr, nullptr);
    // Added first so that it has index 0, which the Select(…, 0) calls here and in OnVoiceLanguage
    // count on.
    AddEntry(audio, TextBuildCodedId(TEXT_AUDIO_MATCH), DLG_OPT_GENERAL_AUDIO_MATCH);
    for (unsigned position = 0; position < LANGUAGE_POSITIONS; ++position) {
        const unsigned language = LangGetEnum(position);
        // Also keeps the language out of the voice list: a voice language has to be valid for both
        // uses.
        if (!LangIsValidUse0(language))
            continue;
        // The check gets a null reason here: a refused language is just left out, with no dialog.
        if (UiLanguageCheck(language, 0, nullptr))
            AddEntry(ui, LanguageName(language), language);
        if (LangIsValidUse1(language) && UiLanguageCheck(language, 1, nullptr))
            AddEntry(audio, LanguageName(language), language);
    }
    SelectValue(ui, UiLanguageGet(0));
    // With matching on, the match entry is selected even though the voice language has an entry of
    // its own.
    if (PrefGetFlag(PREF_FLAG_LANGUAGE_AUDIO_MATCH_TEXT))
        Select(audio, 0);
    else
        SelectValue(audio, UiLanguageGet(1));
}

void GeneralPage::OnInterfaceLanguage(uint32_t index) {
    const uint32_t list = Child(m_frameId, DLG_OPT_GENERAL_CHILD_LANGUAGES);
    const uint32_t language = ValueAt(list, index);
    // Picking the language already in use changes nothing, so there is no set and no possible
    // refusal.
    if (language == UiLanguageGet(0))
        return;
    unsigned reason = 0;
    if (UiLanguageSet(language, 0, &reason)) {
        // With matching on, the voice follows the new interface language. A refusal for the voice
        // is not reported, as no reason is asked for.
        if (PrefGetFlag(PREF_FLAG_LANGUAGE_AUDIO_MATCH_TEXT))
            UiLanguageSet(language, 1, nullptr);
        return;
    }
    // The list already shows the refused pick, so it is put back to the language still in force
    // before the dialog appears.
    SelectValue(list, UiLanguageGet(0));
    LanguageError(reason, language);
}

// Handles a pick that is either a language or the match entry, which stands for whatever the
// interface language is. The match flag and the voice language are stored separately, so one pick
// can change either or both.
void GeneralPage::OnVoiceLanguage(uint32_t index) {
    const uint32_t list = Child(m_frameId, DLG_OPT_GENERAL_CHILD_AUDIO);
    const uint32_t value = ValueAt(list, index);
    const bool match = value == DLG_OPT_GENERAL_AUDIO_MATCH;
    const bool wasMatching = PrefGetFlag(PREF_FLAG_LANGUAGE_AUDIO_MATCH_TEXT) != 0;
    if (wasMatching && match)
        return;
    PrefSetFlag(PREF_FLAG_LANGUAGE_AUDIO_MATCH_TEXT, match ? 1 : 0);
    const unsigned target = match ? UiLanguageGet(0) : value;
    // The flag alone may have been the change: going from matching to the very language already
    // spoken ends here, with the flag cleared and the voice untouched.
    if (target == UiLanguageGet(1))
        return;
    unsigned reason = 0;
    if (UiLanguageSet(target, 1, &reason))
        return;
    // Matching was on and a language was picked, as match after match returned above. The flag
    // cleared for the attempt is set again and the match entry reselected.
    if (wasMatching) {
        PrefSetFlag(PREF_FLAG_LANGUAGE_AUDIO_MATCH_TEXT, 1);
        Select(list, 0);
    } else {
        SelectValue(list, UiLanguageGet(1));
    }
    LanguageError(reason, target);
}

void GeneralPage::LanguageError(unsigned reason, unsigned language) {
    // Two refusal reasons have a text of their own. Any other reason, including the 0 the callers
    // start with, shows no dialog.
    uint32_t text;
    if (reason == UI_LANG_REFUSED_CHS)
        text = TEXT_REFUSED_CHS;
    else if (reason == UI_LANG_REFUSED_REGION)
        text = TEXT_REFUSED_REGION;
    else
        return;
    const char16_t* coded =
        TextBuildCoded(text, {{TEXT_PARAM_CODED1, TextBuildCodedId(LangGetNameTextId(language))}});
    const uint32_t root = UiRootGetFrame();
    // The dialog has a fixed child code under the root, so an earlier one is destroyed first and a
    // second refusal replaces the first message.
    if (uint32_t previous = FrameGetChild(root, LANGUAGE_DIALOG))
        FrameDestroy(previous);
    UiCreateDialog(root, LANGUAGE_DIALOG, coded, false, false);
}

void GeneralPage::OnNotify(const FrameMsgNotify* n) {
    const uint32_t code = n->childCode;
    const uintptr_t data = reinterpret_cast<uintptr_t>(n->data);
    // The rebuild is put off to a timer instead of being done inside the child's notification;
    // OnMsg does it when the timer message arrives.
    if (n->notifyId == FRAME_NOTIFY_SIZE && code <= LAST_LAID_OUT_CHILD) {
        QueueRebuildLayout(LAYOUT_TIMER);
        return;
    }
    for (const DlgOptGeneralBox& box : s_boxes) {
        if (box.code != code)
            continue;
        // Checking inverted box 7 gives true != true, so flag 23 is stored as 0; unchecking it
        // stores 1. Other notifications from a box are dropped by the return below.
        if (n->notifyId == CTLBTN_NOTIFY_CHECKED || n->notifyId == CTLBTN_NOTIFY_UNCHECKED)
            PrefSetFlag(box.flag, (n->notifyId == CTLBTN_NOTIFY_CHECKED) != box.inverted ? 1 : 0);
        return;
    }
    for (const SliderRow& s : s_sliders) {
        if (s.code != code)
            continue;
        // Only the release stores: the values passed while dragging do not.
        if (n->notifyId != CTL_SLIDER_NOTIFY_RELEASE)
            return;
        // The slider passes its value inside the data pointer, so it is converted back through a
        // signed integer.
        const uint32_t value = uint32_t(intptr_t(data));
        PrefSetValue(s.value, value);
        // The camera is told as well as the preference, so the new setting reaches it at once. The
        // field of view goes over as it is, while the rotation speed is a percentage: 25 to 175
        // becomes 0.25 to 1.75.
        if (s.code == DLG_OPT_GENERAL_CHILD_FOV)
            GmSetCameraFov(float(value));
        else if (s.code == DLG_OPT_GENERAL_CHILD_ROTATE)
            GmSetCameraRotationSpeed(float(value) / 100);
        return;
    }
    // From here on the child can only be a drop list or something without a setting, and data is
    // the index of the chosen entry.
    if (n->notifyId != CTL_DROPLIST_NOTIFY_CHANGED)
        return;
    switch (code) {
    case DLG_OPT_GENERAL_CHILD_CLOCK:
        PrefSetValue(PREF_VALUE_CLOCK_MODE, uint32_t(data));
        break;
    case DLG_OPT_GENERAL_CHILD_FILTER: {
        const unsigned level = unsigned(data);
        // Stored before the broadcast, so that a receiver which reads the preference finds the new
        // level.
        PrefSetChatFilterLevel(level);
        unsigned broadcast = level;
        FrameBroadcastMsg(UI_MSG_CHAT_FILTER_CHANGED, &broadcast, nullptr);
        break;
    }
    case DLG_OPT_GENERAL_CHILD_LANGUAGES:
        // Language entries are skipped when not offered, so index and language differ; the
        // handlers look the value up in the list.
        OnInterfaceLanguage(uint32_t(data));
        break;
    case DLG_OPT_GENERAL_CHILD_AUDIO:
        OnVoiceLanguage(uint32_t(data));
        break;
    default:
        break;
    }
}

}  // namespace

// Hands out the static table itself: DLG_OPT_GENERAL_BOXES entries, with no terminator after the
// last.
const DlgOptGeneralBox* DlgOptGeneralGetBoxes() {
    return s_boxes;
}

int DlgOptGeneralProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<GeneralPage>(hdr, msg, out);
}
