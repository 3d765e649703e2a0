/*
 * Runs a district chooser, a drop list of places a player can go to on one map, and the dialog
 * that splits the same choice into region, language and instance lists. The map's district arrives
 * by message and fills the list, and a pick in list or dialog is reported to the parent, or in
 * travel style broadcast as a travel request. List entries carry their district packed into one
 * 32-bit value, so selections survive a rebuild by value. While an answer is awaited the lists are
 * disabled, and district counts are queried on opening when missing or stale.
 */
#include "qv/ui/controls/uictldistrict.h"

#include <algorithm>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctldroplist.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "engine/text/textlang.h"
#include "net/gamelib/gmregion.h"
#include "qv/const/constmission.h"
#include "qv/net/cli/lscli.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uidistrict.h"
#include "qv/ui/uilang.h"

namespace {

constexpr uint32_t DISTRICT_LIST_STYLES = 0x300;
constexpr float LIST_POPUP_VALUE = 150.0f;
constexpr uint32_t CONFIRM_STYLES = 0x254000;
constexpr uint32_t DIALOG_STYLES = 0x10;
constexpr uint32_t OK_STYLES = 0x24300, CANCEL_STYLES = 0x22300, BUTTON_CLASS_FLAGS = 0x02;
constexpr uint32_t DIALOG_FRAME_STYLES = 0x20;
constexpr uint32_t BUTTON_ROW_PLACEMENT = 0x89, LIST_ROW_PLACEMENT = 0x98, REGION_PLACEMENT = 0x30;
constexpr uint32_t TRAVEL_FIRST_WORD_ENDS = 0;
constexpr uint32_t MISSION_TYPE_SHARED = 19;  // maps whose districts are international for shared regions

// Value preferences of the last district visited outside the international one.
enum : unsigned {
    PREF_VALUE_DISTRICT_NON_INTERNATIONAL_LANGUAGE = 5,
    PREF_VALUE_DISTRICT_NON_INTERNATIONAL_TERRITORY = 6,
};

enum : uint32_t {
    DISTRICT_TEXT_UNKNOWN = 3,
    DISTRICT_TEXT_OK = 35,
    DISTRICT_TEXT_CANCEL = 24,
    DISTRICT_TEXT_YES = 25,
    DISTRICT_TEXT_NO = 26,
    TEXT_TRAVEL = 687,
    TEXT_CONFIRM = 1144,
    TEXT_NO_INSTANCE = 68155,
    TEXT_INSTANCE = 68157,  // %num1%: the instance
    TEXT_ENTRY = 68159,     // %str1%: the district, %str2%: the instance
    TEXT_DISTRICT = 68160,  // %str1%: the region, %str2%: the language
    TEXT_REGION_0 = 68161,
    TEXT_REGION_1_3 = 68162,
    TEXT_REGION_4 = 68163,
    TEXT_REGION_5 = 68164,
    TEXT_DIALOG_ENTRY = 68165,
};

// The territories in the order the list looks for other districts.
constexpr int32_t TERRITORY_ORDER[] = {0, 2, 1, 4, 3, 6, 5, UI_DISTRICT_TERRITORY_INTERNATIONAL};
// Regions in the dialog's order.
constexpr uint32_t REGION_ORDER[] = {0, 4, 3, 1, 2, 5};

// The territories of each region.
struct RegionTerritories {
    // Slots past count are zero-filled, and 0 is itself a valid territory, so loops must stop at
    // count and not at the array's end.
    int32_t territories[3];
    unsigned count;
};
// Indexed by region. It must agree with UiDistrictRegionOf and UiDistrictTerritoryOf: territories
// 1, 3 and 4 share region 3 here, map to 3 there, and are told apart again by language.
constexpr RegionTerritories REGION_TERRITORIES[UI_DISTRICT_REGIONS] = {
    {{0}, 1}, {{6}, 1}, {{5}, 1}, {{1, 3, 4}, 3}, {{2}, 1}, {{UI_DISTRICT_TERRITORY_INTERNATIONAL}, 1},
};

// The international territory is tested on its own, beside the range of the numbered ones, so
// loops over 0 to UI_DISTRICT_TERRITORIES - 1 are not enough to cover the valid values.
bool ValidTerritory(int32_t territory) {
    return (territory >= 0 && territory < UI_DISTRICT_TERRITORIES) ||
           territory == UI_DISTRICT_TERRITORY_INTERNATIONAL;
}

int32_t HomeRegion() {
    return GcGetHomeRegion();
}

// Access is judged from the home region, not from the region currently played in, which
// RebuildRegions uses only as a default selection.
bool Compatible(int32_t territory) {
    return GmRegionsCompatible(HomeRegion(), territory);
}

// The languages of a territory's districts.
const uint32_t* TerritoryLanguages(int32_t territory, unsigned* count) {
    return GmRegionGetLanguages(territory, count);
}

uint32_t RegionNameId(uint32_t region) {
    switch (region) {
    case 0: return TEXT_REGION_0;
    case 1:
    case 2:
    case 3: return TEXT_REGION_1_3;
    case 4: return TEXT_REGION_4;
    case 5: return TEXT_REGION_5;
    default: return DISTRICT_TEXT_UNKNOWN;
    }
}

// The district's name into buf: the region and language, or the region
// alone for the international district.
const char16_t* DistrictName(CArray<char16_t>* buf, int32_t territory, uint32_t language) {
    // The international district returns early with its region name alone, so its language plays
    // no part in the text.
    const uint32_t region = UiDistrictRegionOf(territory);
    if (region == 5)
        return TextBuildCodedBufId(buf, RegionNameId(region));
    const uint32_t fixed = UiDistrictFixedLanguage(territory);
    // A fixed language wins over the one passed in: territory 3 is named with language 6 whatever
    // the caller gives. UI_DISTRICT_LANGUAGES from UiDistrictFixedLanguage means there is none,
    // and the caller's language is shown.
    const uint32_t shown = fixed < UI_DISTRICT_LANGUAGES ? fixed : language;
    // Both buffers are handed to the outer build by pointer, so they have to stay alive until it
    // returns.
    CArray<char16_t> regionName, languageName;
    TextBuildCodedBufId(&regionName, RegionNameId(region));
    TextBuildCodedBufId(&languageName, LangGetNameTextId(shown));
    return TextBuildCodedBuf(buf, TEXT_DISTRICT,
                             {{TEXT_PARAM_CODED1, regionName.Ptr()}, {TEXT_PARAM_CODED1 + 1, languageName.Ptr()}});
}

// Instance 0 stands for no particular instance and has its own text; numbers from 1 up are put
// into the numbered text.
const char16_t* InstanceText(CArray<char16_t>* buf, uint32_t instance) {
    if (!instance)
        return TextBuildCodedBufId(buf, TEXT_NO_INSTANCE);
    return TextBuildCodedBuf(buf, TEXT_INSTANCE, {{TEXT_PARAM_NUM1, instance}});
}

// A plain entry passes 0 on to InstanceText whatever its instance field holds, so the kind decides
// the wording and not the number.
const char16_t* EntryText(CArray<char16_t>* buf, const UiDistrictEntry& e) {
    if (e.kind == UI_DISTRICT_ENTRY_DIALOG)
        return TextBuildCodedBufId(buf, TEXT_DIALOG_ENTRY);
    CArray<char16_t> name, instance;
    DistrictName(&name, e.territory, e.language);
    InstanceText(&instance, e.kind == UI_DISTRICT_ENTRY_NUMBERED ? e.instance : 0);
    return TextBuildCodedBuf(buf, TEXT_ENTRY,
                             {{TEXT_PARAM_CODED1, name.Ptr()}, {TEXT_PARAM_CODED1 + 1, instance.Ptr()}});
}

// The text is for display only. The packed value is what a later pick is decoded from and what a
// selection is found by.
void AddDistrictEntry(uint32_t list, const UiDistrictEntry& e) {
    CArray<char16_t> text;
    CtlDropListAddItem(list, EntryText(&text, e), UiDistrictPackEntry(e));
}

// Linear search by value in which the first match wins; index is left untouched when nothing
// matches. CtlGetValueByParam74 serves as the number of items throughout.
bool FindEntryValue(uint32_t list, uint32_t value, uint32_t* index) {
    const uint32_t count = CtlGetValueByParam74(list);
    for (uint32_t i = 0; i < count; ++i) {
        if (CtlDropListGetItemValue(list, i) == value) {
            *index = i;
            return true;
        }
    }
    return false;
}

// Selects by value instead of position, because positions shift whenever a list is rebuilt. A
// value that is not in the list leaves the selection alone and returns false.
bool SelectEntryValue(uint32_t list, uint32_t value) {
    uint32_t index = 0;
    if (!FindEntryValue(list, value, &index))
        return false;
    CtlSendValue81(list, index);
    return true;
}

// The selected entry's value, or false with none selected.
bool SelectedEntryValue(uint32_t list, uint32_t* value) {
    // The index is checked against the item count too, so an emptied list reads as having no
    // selection. On false the caller's value keeps what it held, which callers rely on for their
    // preset defaults.
    const uint32_t index = CtlGetValueByParam76(list);
    if (index == CTL_DROPLIST_INDEX_NULL || index >= CtlGetValueByParam74(list))
        return false;
    *value = CtlDropListGetItemValue(list, index);
    return true;
}

// The district counts of a map's territory and district language, when an
// answer has arrived; numbers past the instance field are cut there.
bool KnownCount(uint32_t mission, int32_t territory, uint32_t language, uint32_t* count) {
    // The checks run from cheap to specific: the counts must exist and the map and territory be in
    // range before either is used as a key.
    if (!DistrictCountsExists() || mission >= MISSIONS || !ValidTerritory(territory))
        return false;
    // The counts are keyed by the territory cast to unsigned. The handlers of
    // UI_MSG_DISTRICT_COUNTS compare with the same cast, so the two must change together.
    const auto key = uint32_t(territory);
    // A stale answer still passes here, so old numbers go on being shown while CountsNeeded asks
    // for new ones.
    if (DistrictCountsGetStatus(mission, key) == DISTRICT_STATUS_NONE || !DistrictCountsIsAnswered(mission, key))
        return false;
    uint32_t n = DistrictCountsGet(mission, key, UiDistrictLanguageOf(territory, language));
    if (n > UI_DISTRICT_INSTANCE_MAX) {
        // One static flag for both the chooser and the dialog: the cut is logged once per run,
        // however often the lists are rebuilt.
        static bool s_logged;
        if (!s_logged) {
            s_logged = true;
            LogMsg(2, "District chooser: %u districts of map %u, %u offered", n, mission, UI_DISTRICT_INSTANCE_MAX);
        }
        n = UI_DISTRICT_INSTANCE_MAX;
    }
    *count = n;
    return true;
}

// How many numbered entries a list offers: the known count, 1 without one.
uint32_t NumberedCount(uint32_t mission, int32_t territory, uint32_t language) {
    // An unknown count and a known count of 0 both give 1, so number 1 can be picked in either
    // case. For a known 0, Reported turns that pick back into instance 0.
    uint32_t n = 0;
    return KnownCount(mission, territory, language, &n) && n ? n : 1;
}

// Counts to ask for before a list opens: none yet, or stale.
bool CountsNeeded(uint32_t mission, int32_t territory) {
    if (!DistrictCountsExists() || mission >= MISSIONS || !ValidTerritory(territory))
        return false;
    // Unlike KnownCount, this does not look at whether an answer has come, only at the status. The
    // callers hold back further opening with their own wait state after a query.
    const uint32_t status = DistrictCountsGetStatus(mission, uint32_t(territory));
    return status == DISTRICT_STATUS_NONE || status == DISTRICT_STATUS_STALE;
}

// The district as reported: no instance when the counts say there are none.
UiDistrict Reported(UiDistrict d) {
    // Only a known zero clears the instance. With no answer yet, KnownCount returns false and the
    // number picked is passed on as it is.
    uint32_t n = 0;
    if (KnownCount(d.mission, d.territory, d.language, &n) && n == 0)
        d.instance = 0;
    return d;
}

// Instances of 0 or below become a plain entry, which also covers the -1 that Selected gives for
// an empty instance list.
UiDistrictEntry EntryOf(const UiDistrict& d) {
    const bool numbered = d.instance > 0;
    return {d.territory, d.language, numbered ? UI_DISTRICT_ENTRY_NUMBERED : UI_DISTRICT_ENTRY_PLAIN,
            numbered ? uint32_t(d.instance) : 0};
}

// ---- the chooser ------------------------------------------------------------

struct Chooser {
    // State of one chooser, owned by its frame through the frame's data word: made on
    // FRAME_MSG_CREATE and deleted on FRAME_MSG_DESTROY.
    uint32_t frameId;
    // The district last accepted through UI_CTL_DISTRICT_MSG_SET. Picks do not change it;
    // cancelling and the end of travel go back to it.
    UiDistrict current = UI_DISTRICT_NONE;
    // The district the list displays, which can be a pick not yet acted on. The confirm box's yes
    // travels to this one, so it must hold the pick before the box opens.
    UiDistrict shown = UI_DISTRICT_NONE;
    // Bits of UI_CTL_DISTRICT_WAIT_*, one for each thing being waited for. The list is enabled
    // only when this is 0, and the parent can read it with UI_CTL_DISTRICT_MSG_GET_WAIT.
    uint32_t wait = 0;
};

Chooser* ChooserOf(const FrameMsgHdr* hdr) {
    return hdr->param ? reinterpret_cast<Chooser*>(*hdr->param) : nullptr;
}

uint32_t ListOf(const Chooser& c) {
    return FrameGetChild(c.frameId, UI_CTL_DISTRICT_CHILD_LIST);
}

bool Travelling(const Chooser& c) {
    return FrameTestStyles(c.frameId, UI_CTL_DISTRICT_STYLE_TRAVEL) != 0;
}

// The list follows two conditions, no wait bit and an enabled chooser frame, so this must run
// again whenever either changes.
void UpdateEnabled(const Chooser& c) {
    if (const uint32_t list = ListOf(c))
        FrameEnable(list, !c.wait && FrameIsEnabled(c.frameId));
}

// Bits are independent. With the dialog and counts bits both set, clearing the counts bit leaves
// the dialog bit, and the list stays disabled.
void SetWait(Chooser& c, uint32_t bits, bool on) {
    c.wait = on ? c.wait | bits : c.wait & ~bits;
    UpdateEnabled(c);
}

// Any district other than the current one that the account may enter.
bool OtherDistrictOffered(const UiDistrict& cur) {
    // Only yes or no is wanted, so the search ends at the first pair of territory and language
    // that differs from the current one. A second language in the same territory is enough;
    // another instance is not.
    for (int32_t t : TERRITORY_ORDER) {
        if (!Compatible(t))
            continue;
        unsigned count = 0;
        const uint32_t* languages = TerritoryLanguages(t, &count);
        for (unsigned i = 0; i < count; ++i)
            if (t != cur.territory || languages[i] != cur.language)
                return true;
    }
    return false;
}

// The district last visited outside the international one, when it is one
// the account may enter; else the home region's in the interface language.
UiDistrictEntry PreferredEntry() {
    // Read as unsigned, so one upper bound for each rejects values out of range before they are
    // cast and used.
    const uint32_t territory = PrefGetValue(PREF_VALUE_DISTRICT_NON_INTERNATIONAL_TERRITORY);
    const uint32_t language = PrefGetValue(PREF_VALUE_DISTRICT_NON_INTERNATIONAL_LANGUAGE);
    // Besides range and access, the stored language must be one the territory keeps: if
    // UiDistrictLanguageOf would replace it, the stored pair no longer fits and the home entry is
    // used.
    if (territory < uint32_t(UI_DISTRICT_TERRITORIES) && language < DISTRICT_LANGUAGES &&
        Compatible(int32_t(territory)) && UiDistrictLanguageOf(int32_t(territory), language) == language)
        return {int32_t(territory), language, UI_DISTRICT_ENTRY_PLAIN, 0};
    const int32_t home = HomeRegion();
    return {home, UiDistrictLanguageOf(home, UiLanguageGet(0)), UI_DISTRICT_ENTRY_PLAIN, 0};
}

// Builds the list from scratch in a fixed order: current district, shown district, other
// languages, the way to or from the international district, and last the dialog entry. The
// selection is kept by value across this.
void Rebuild(Chooser& c) {
    const uint32_t list = ListOf(c);
    // Has to be read before CtlSendMsg72, after which the list is filled anew and the old
    // selection can no longer be asked for.
    uint32_t remembered = 0;
    const bool hadSelection = SelectedEntryValue(list, &remembered);
    CtlSendMsg72(list);
    const UiDistrict& cur = c.current;
    // Without a map there is nothing to offer, and the list stays without entries. This also keeps
    // the mission lookup further down within range.
    if (cur.mission >= MISSIONS)
        return;

    AddDistrictEntry(list, {cur.territory, cur.language, UI_DISTRICT_ENTRY_PLAIN, 0});
    const uint32_t n = NumberedCount(cur.mission, cur.territory, cur.language);
    for (uint32_t i = 1; i <= n; ++i)
        AddDistrictEntry(list, {cur.territory, cur.language, UI_DISTRICT_ENTRY_NUMBERED, i});
    // The current instance can lie above the known count. With n = 3 and instance 7 the numbered
    // entries are 1, 2, 3 and 7; without this the final selection of the current district would
    // not be found.
    if (cur.instance > 0 && uint32_t(cur.instance) > n)
        AddDistrictEntry(list, {cur.territory, cur.language, UI_DISTRICT_ENTRY_NUMBERED, uint32_t(cur.instance)});

    // The shown district needs its own entry if the current one's entries do not cover it: another
    // territory or language, or a number above n that is not the current instance. Show selects
    // that entry right after the rebuild.
    const UiDistrict& shown = c.shown;
    if (shown.mission != MISSIONS &&
        (shown.territory != cur.territory || shown.language != cur.language ||
         (shown.instance > 0 && uint32_t(shown.instance) > n && shown.instance != cur.instance)))
        AddDistrictEntry(list, EntryOf(shown));

    // Only language 0 and the interface language are listed here, to keep the list short; the
    // dialog offers the others. With languages 0, 2 and 3, current 2 and interface 3, entries for
    // 0 and 3 are added.
    unsigned count = 0;
    const uint32_t* languages = TerritoryLanguages(cur.territory, &count);
    const uint32_t interfaceLanguage = UiLanguageGet(0);
    for (unsigned i = 0; i < count; ++i) {
        const uint32_t l = languages[i];
        if (l != cur.language && (l == 0 || l == interfaceLanguage))
            AddDistrictEntry(list, {cur.territory, l, UI_DISTRICT_ENTRY_PLAIN, 0});
    }

    // On maps of the shared type, an account that may enter the international territory gets
    // neither the switch entry nor the dialog entry.
    const bool sharedInternational = ConstMissionGetClientData(cur.mission)->type == MISSION_TYPE_SHARED &&
                                     Compatible(UI_DISTRICT_TERRITORY_INTERNATIONAL);
    if (!sharedInternational && OtherDistrictOffered(cur)) {
        if (cur.territory == UI_DISTRICT_TERRITORY_INTERNATIONAL) {
            // From the international district the list offers one way back: the remembered
            // district or, failing that, the home region's.
            AddDistrictEntry(list, PreferredEntry());
        } else if (Compatible(UI_DISTRICT_TERRITORY_INTERNATIONAL)) {
            // Added directly and not through AddDistrictEntry, so the text is the region's name
            // alone, without an instance part. The value is still a normal plain entry, and
            // OnEntryChosen needs no special case.
            const UiDistrictEntry international{UI_DISTRICT_TERRITORY_INTERNATIONAL, 0, UI_DISTRICT_ENTRY_PLAIN, 0};
            CtlDropListAddItem(list, TextBuildCodedId(TEXT_REGION_5), UiDistrictPackEntry(international));
        }
        CtlDropListAddItem(list, TextBuildCodedId(TEXT_DIALOG_ENTRY), UI_DISTRICT_ENTRY_DIALOG_VALUE);
    }

    // The earlier selection is restored when its value is in the new list. Otherwise the current
    // district is selected, for which an entry was added above in each case, hence the assertion.
    if (hadSelection && SelectEntryValue(list, remembered))
        return;
    const bool entryWasFound = SelectEntryValue(list, UiDistrictPackEntry(EntryOf(cur)));
    ASSERT_TEXT(entryWasFound, "entryWasFound");
}

void Show(Chooser& c, const UiDistrict& d) {
    // Skips the rebuild when nothing changes. This compares with the recorded district and does
    // not look at the list's own selection.
    if (d == c.shown)
        return;
    // Must be set before Rebuild, which reads it to decide whether the district needs an extra
    // entry. In the other order the selection below could fail to find it.
    c.shown = d;
    Rebuild(c);
    if (d.mission >= MISSIONS)
        return;
    const bool entryWasFound = SelectEntryValue(ListOf(c), UiDistrictPackEntry(EntryOf(d)));
    ASSERT_TEXT(entryWasFound, "entryWasFound");
}

// Sends the request to whoever registered for the broadcast. The travel bit then keeps the list
// disabled until one of the travel messages in UiCtlDistrictProc clears it.
void Travel(Chooser& c, const UiDistrict& d) {
    UiDistrict record = Reported(d);
    FrameBroadcastMsg(UI_MSG_DISTRICT_TRAVEL, &record, nullptr);
    SetWait(c, UI_CTL_DISTRICT_WAIT_TRAVEL, true);
}

// Without the travel style a pick is only reported to the parent; no wait bit is set, and the list
// stays usable.
void Choose(Chooser& c, const UiDistrict& d) {
    UiDistrict record = Reported(d);
    FrameNotifyParent(c.frameId, UI_CTL_DISTRICT_NOTIFY_CHOSEN, &record, nullptr);
}

void OpenDialog(Chooser& c, const UiDistrict& d) {
    ASSERT_TEXT(!FrameGetChild(c.frameId, UI_CTL_DISTRICT_CHILD_SELECTION_DIALOG),
                "!FrameGetChild(m_frameId, CHILD_SELECTION_DIALOG)");
    // The full-width style bit doubles as the sign of travel: the dialog tests it on creation to
    // choose the label of its OK button.
    const uint32_t styles = DIALOG_STYLES | (Travelling(c) ? UI_CTL_DISTRICT_STYLE_FULL_WIDTH : 0);
    const uint32_t dialog =
        FrameCreate(c.frameId, styles, UI_CTL_DISTRICT_CHILD_SELECTION_DIALOG, UiCtlDistrictDlgProc, nullptr);
    // The dialog is filled before it is positioned, because its own size is measured from the
    // lists' contents.
    UiDistrict record = d;
    FrameSendMsg(dialog, UI_CTL_DISTRICT_MSG_SET, &record, nullptr);
    // At the control's upper left, at its own size.
    FrameSetAnchoredPosition(dialog, {0, 0}, {0, 0}, FRAME_ANCHOR_LEFT | FRAME_ANCHOR_TOP);
    SetWait(c, UI_CTL_DISTRICT_WAIT_DIALOG, true);
}

// The box stores nothing about the destination. OnChooserChildNotify takes it from c.shown when
// yes is pressed, and no returns the list to c.current.
void Confirm(Chooser& c) {
    const uint32_t box = FrameCreate(c.frameId, CONFIRM_STYLES, UI_CTL_DISTRICT_CHILD_CONFIRM, UiDlgMsgProc,
                                     const_cast<char16_t*>(TextBuildCodedId(TEXT_CONFIRM)));
    FrameSubclass(box, UiCtlDlgProc, 0);
    FrameSendMsg(box, DLG_MSG_MSG_SET_YES_TEXT, const_cast<char16_t*>(TextBuildCodedId(DISTRICT_TEXT_YES)), nullptr);
    FrameSendMsg(box, DLG_MSG_MSG_SET_NO_TEXT, const_cast<char16_t*>(TextBuildCodedId(DISTRICT_TEXT_NO)), nullptr);
    SetWait(c, UI_CTL_DISTRICT_WAIT_CONFIRM, true);
}

// Turns a picked entry into a district. The dialog opens from the current district; other picks
// are reported at once, or in travel style confirmed first. A travel pick equal to the current
// district does nothing more.
void OnEntryChosen(Chooser& c, uint32_t index) {
    const uint32_t list = ListOf(c);
    if (index >= CtlGetValueByParam74(list))
        return;
    const UiDistrictEntry e = UiDistrictUnpackEntry(CtlDropListGetItemValue(list, index));
    ASSERT_TEXT(e.kind == UI_DISTRICT_ENTRY_PLAIN || e.kind == UI_DISTRICT_ENTRY_DIALOG ||
                    e.kind == UI_DISTRICT_ENTRY_NUMBERED,
                "entryKind < ENTRY_KINDS");
    const bool dialog = e.kind == UI_DISTRICT_ENTRY_DIALOG;
    // The value holds no mission, so the district takes the current one. A plain entry gets
    // instance 0, a numbered entry its own number.
    const UiDistrict d = dialog ? c.current
                                : UiDistrict{c.current.mission, e.territory, e.language,
                                             e.kind == UI_DISTRICT_ENTRY_NUMBERED ? int32_t(e.instance) : 0};
    // Comes before the branches because Confirm depends on c.shown being the pick.
    Show(c, d);
    if (dialog)
        OpenDialog(c, d);
    else if (!Travelling(c))
        Choose(c, d);
    else if (!(d == c.current))
        Confirm(c);
}

// Opening is held up so that the list can be refreshed first. When counts are missing or stale,
// this returns after the query and the UI_MSG_DISTRICT_COUNTS handler does the rebuild and sends
// CtlSendMsg79 in its place.
void OnListOpened(Chooser& c) {
    const uint32_t list = ListOf(c);
    CtlSendMsg73(list);
    if (CountsNeeded(c.current.mission, c.current.territory)) {
        DistrictCountsQuery(c.current.mission, uint32_t(c.current.territory));
        SetWait(c, UI_CTL_DISTRICT_WAIT_COUNTS, true);
        return;
    }
    Rebuild(c);
    CtlSendMsg79(list);
}

// Records from the map's server data that the list could not hold.
bool AcceptCurrent(const UiDistrict& d) {
    // UI_DISTRICT_NONE is let through before the range checks, as it means no district and not a
    // bad one.
    if (d == UI_DISTRICT_NONE)
        return true;
    // These bounds keep the current district packable: an instance above UI_DISTRICT_INSTANCE_MAX
    // would lose bits in UiDistrictPackEntry, and Rebuild would select a different number.
    if (d.mission < MISSIONS && ValidTerritory(d.territory) && d.language < UI_DISTRICT_LANGUAGES &&
        d.instance >= 0 && uint32_t(d.instance) <= UI_DISTRICT_INSTANCE_MAX)
        return true;
    LogMsg(2, "District chooser: district {%u, %d, %u, %d} ignored", d.mission, d.territory, d.language,
           d.instance);
    return false;
}

// Ends each wait that a child window started. The dialog or confirm bit is cleared before the
// follow-up, so a travel begun here is left with just its own bit from this exchange.
void OnChooserChildNotify(Chooser& c, const FrameMsgNotify& n) {
    switch (n.childCode) {
    case UI_CTL_DISTRICT_CHILD_LIST:
        if (n.notifyId == CTL_DROPLIST_NOTIFY_OPENED)
            OnListOpened(c);
        else if (n.notifyId == CTL_DROPLIST_NOTIFY_CHANGED)
            OnEntryChosen(c, uint32_t(reinterpret_cast<uintptr_t>(n.data)));
        break;
    case UI_CTL_DISTRICT_CHILD_SELECTION_DIALOG: {
        // Points at a local of NotifyChooser, valid during this call only; Travel, Choose and Show
        // copy what they keep.
        const auto* d = static_cast<const UiDistrict*>(n.data);
        switch (n.notifyId) {
        case UI_CTL_DISTRICT_DLG_NOTIFY_OK:
            SetWait(c, UI_CTL_DISTRICT_WAIT_DIALOG, false);
            // OK in the dialog travels straight away, without the confirm box that a pick from the
            // list goes through.
            if (Travelling(c))
                Travel(c, *d);
            else
                Choose(c, *d);
            break;
        case UI_CTL_DISTRICT_DLG_NOTIFY_CANCEL:
            SetWait(c, UI_CTL_DISTRICT_WAIT_DIALOG, false);
            Show(c, c.current);
            break;
        case UI_CTL_DISTRICT_DLG_NOTIFY_CHANGED:
            // Mirrors each change made in the dialog in the list behind it. This is a preview:
            // c.current stays, and cancelling returns to it.
            Show(c, *d);
            break;
        default:
            break;
        }
        break;
    }
    case UI_CTL_DISTRICT_CHILD_CONFIRM:
        if (n.notifyId == DLG_MSG_NOTIFY_YES) {
            SetWait(c, UI_CTL_DISTRICT_WAIT_CONFIRM, false);
            Travel(c, c.shown);
        } else if (n.notifyId == DLG_MSG_NOTIFY_NO) {
            SetWait(c, UI_CTL_DISTRICT_WAIT_CONFIRM, false);
            Show(c, c.current);
        }
        break;
    default:
        break;
    }
}

// ---- the selection dialog ---------------------------------------------------

struct Selection {
    // State of one dialog, owned by its frame's data word like the chooser's. The choice itself is
    // not stored here; Selected reads it from the three lists each time.
    uint32_t frameId;
    float columns[3] = {};  // widths of the instance, language and region lists
    // MISSIONS means no district has been set yet; Fill puts in the real map, and OnOk asserts
    // that it has.
    uint32_t mission = MISSIONS;
    // True from a count query until the matching answer. All three lists are disabled meanwhile,
    // so the territory asked about is not changed by a pick.
    bool m_waitingForDistrictCountUpdate = false;
};

Selection* SelectionOf(const FrameMsgHdr* hdr) {
    return hdr->param ? reinterpret_cast<Selection*>(*hdr->param) : nullptr;
}

uint32_t DlgChild(const Selection& s, uint32_t code) {
    return FrameGetChild(s.frameId, code);
}

// Reads the lists into a district. Missing selections show as values just outside the ranges,
// UI_DISTRICT_REGIONS and UI_DISTRICT_LANGUAGES, or as instance -1; OnOk asserts against these.
UiDistrict Selected(const Selection& s) {
    uint32_t region = UI_DISTRICT_REGIONS, language = UI_DISTRICT_LANGUAGES, instance = 0;
    if (!SelectedEntryValue(DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_REGIONS), &region))
        region = UI_DISTRICT_REGIONS;
    if (!SelectedEntryValue(DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_LANGUAGES), &language))
        language = UI_DISTRICT_LANGUAGES;
    const bool hasInstance = SelectedEntryValue(DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_INSTANCES), &instance);
    // The territory is derived from the pair. Region 3 with language 6 gives territory 3, while
    // region 3 with no language gives UI_DISTRICT_TERRITORIES, for which the language is then
    // passed on unchecked against the territory.
    const int32_t territory = UiDistrictTerritoryOf(region, language);
    return {s.mission, territory,
            territory == UI_DISTRICT_TERRITORIES ? language : UiDistrictLanguageOf(territory, language),
            hasInstance ? int32_t(instance) : -1};
}

void UpdateDlgEnabled(const Selection& s) {
    for (uint32_t code : {UI_CTL_DISTRICT_DLG_CHILD_INSTANCES, UI_CTL_DISTRICT_DLG_CHILD_LANGUAGES,
                          UI_CTL_DISTRICT_DLG_CHILD_REGIONS}) {
        const uint32_t list = DlgChild(s, code);
        // A list with fewer than two entries leaves nothing to choose, so it is disabled even when
        // no answer is awaited.
        FrameEnable(list, !s.m_waitingForDistrictCountUpdate && CtlGetValueByParam74(list) >= 2);
    }
}

// Selects the wanted value; one the list does not hold (a district the
// account may not enter, from the map's data) falls back to the first.
void SelectOrFirst(uint32_t list, uint32_t value) {
    if (SelectEntryValue(list, value))
        return;
    LogMsg(2, "District chooser: no entry %#x to select", value);
    if (CtlGetValueByParam74(list))
        CtlSendValue81(list, 0);
}

// Lists the regions with at least one territory open to the account. The selection falls back from
// the previous region to the one played in, then to the first entry.
void RebuildRegions(Selection& s) {
    const uint32_t list = DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_REGIONS);
    uint32_t previous = 0;
    const bool had = SelectedEntryValue(list, &previous);
    CtlSendMsg72(list);
    for (uint32_t region : REGION_ORDER) {
        const RegionTerritories& r = REGION_TERRITORIES[region];
        if (std::any_of(r.territories, r.territories + r.count, Compatible))
            CtlDropListAddItem(list, TextBuildCodedId(RegionNameId(region)), region);
    }
    if (!(had && SelectEntryValue(list, previous)) && !SelectEntryValue(list, UiDistrictRegionOf(GcGetRegion())) &&
        CtlGetValueByParam74(list))
        CtlSendValue81(list, 0);
}

// Depends on the region list's selection, so that list has to be settled first. The previous
// language is kept when the new region offers it, otherwise the first entry is selected.
void RebuildLanguages(Selection& s) {
    const uint32_t list = DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_LANGUAGES);
    uint32_t previous = 0, region = UI_DISTRICT_REGIONS;
    const bool had = SelectedEntryValue(list, &previous);
    CtlSendMsg72(list);
    SelectedEntryValue(DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_REGIONS), &region);
    // The international region still gets one entry though UpdateLanguageShown hides the list:
    // Selected needs a language from it, and takes the value of that entry.
    if (region == 5) {
        unsigned count = 0;
        const uint32_t* languages = TerritoryLanguages(UI_DISTRICT_TERRITORY_INTERNATIONAL, &count);
        CtlDropListAddItem(list, TextBuildCodedId(DISTRICT_TEXT_UNKNOWN), languages[0]);
    } else if (region < UI_DISTRICT_REGIONS) {
        // Collects languages as flags, so one that several territories share is listed once, and
        // the entries come out in language order. For region 3 with territories 1 and 4 open, the
        // flags set are 1 and 8.
        bool offered[UI_DISTRICT_LANGUAGES] = {};
        const RegionTerritories& r = REGION_TERRITORIES[region];
        for (unsigned t = 0; t < r.count; ++t) {
            const int32_t territory = r.territories[t];
            if (!Compatible(territory))
                continue;
            // A fixed language is offered in place of the territory's own set, because
            // UiDistrictTerritoryOf needs exactly that number to get back to the territory.
            const uint32_t fixed = UiDistrictFixedLanguage(territory);
            if (fixed < UI_DISTRICT_LANGUAGES) {
                offered[fixed] = true;
                continue;
            }
            unsigned count = 0;
            const uint32_t* languages = TerritoryLanguages(territory, &count);
            for (unsigned i = 0; i < count; ++i)
                offered[languages[i]] = true;
        }
        for (uint32_t l = 0; l < UI_DISTRICT_LANGUAGES; ++l)
            if (offered[l])
                CtlDropListAddItem(list, TextBuildCodedId(LangGetNameTextId(l)), l);
    }
    if (!(had && SelectEntryValue(list, previous)) && CtlGetValueByParam74(list))
        CtlSendValue81(list, 0);
}

// The item values are plain instance numbers, not packed entries, with 0 for no particular
// instance. A wanted number above the count gets an extra entry: n = 2 and wanted 5 give 0, 1, 2
// and 5.
void RebuildInstances(Selection& s, int32_t wanted) {
    const uint32_t list = DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_INSTANCES);
    uint32_t previous = 0;
    const bool had = SelectedEntryValue(list, &previous);
    CtlSendMsg72(list);
    // Taken after the list was reset, so only its territory and language are of use here; both
    // come from the other two lists.
    const UiDistrict d = Selected(s);
    CArray<char16_t> text;
    CtlDropListAddItem(list, InstanceText(&text, 0), 0);
    const uint32_t n = NumberedCount(s.mission, d.territory, d.language);
    for (uint32_t i = 1; i <= n; ++i)
        CtlDropListAddItem(list, InstanceText(&text, i), i);
    if (wanted > 0 && uint32_t(wanted) > n && uint32_t(wanted) <= UI_DISTRICT_INSTANCE_MAX)
        CtlDropListAddItem(list, InstanceText(&text, uint32_t(wanted)), uint32_t(wanted));
    // The previous number wins over wanted. Fill, which needs the wanted one, therefore resets the
    // list before calling and selects afterwards.
    if (!(had && SelectEntryValue(list, previous)))
        CtlSendValue81(list, 0);
}

// The selected instance, kept through a rebuild of the list.
int32_t SelectedInstance(const Selection& s) {
    // No selection reads as 0 here, where Selected would give -1, so RebuildInstances adds no
    // extra entry for it.
    uint32_t instance = 0;
    return SelectedEntryValue(DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_INSTANCES), &instance) ? int32_t(instance) : 0;
}

void UpdateLanguageShown(Selection& s) {
    uint32_t region = UI_DISTRICT_REGIONS;
    SelectedEntryValue(DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_REGIONS), &region);
    const uint32_t list = DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_LANGUAGES);
    const bool shown = region != 5;
    // Layout and size are requested only on a real change of visibility, since hiding the list
    // moves its neighbours.
    if (shown != FrameIsShown(list)) {
        FrameShow(list, shown);
        FrameRequestLayout(s.frameId);
        FrameInvalidateSize(s.frameId);
    }
}

// Sets the dialog to a district. The order is fixed: languages are built from the selected region,
// and instances from the selected region and language, so each list is selected before the next is
// built.
void Fill(Selection& s, const UiDistrict& d) {
    s.mission = d.mission;
    RebuildRegions(s);
    SelectOrFirst(DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_REGIONS), UiDistrictRegionOf(d.territory));
    RebuildLanguages(s);
    // The language list holds the fixed language for such territories. For territory 1 it holds 1,
    // and looking for a differing d.language would miss.
    const uint32_t fixed = UiDistrictFixedLanguage(d.territory);
    SelectOrFirst(DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_LANGUAGES), fixed < UI_DISTRICT_LANGUAGES ? fixed : d.language);
    const uint32_t instances = DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_INSTANCES);
    CtlSendMsg72(instances);  // the wanted instance, not the one shown before
    RebuildInstances(s, d.instance);
    SelectOrFirst(instances, d.instance > 0 ? uint32_t(d.instance) : 0);
    UpdateLanguageShown(s);
    UpdateDlgEnabled(s);
}

void NotifyChooser(Selection& s, uint32_t notifyId) {
    UiDistrict d = Selected(s);
    FrameNotifyParent(s.frameId, notifyId, &d, nullptr);
}

// Asserts that each part of the choice is present before it is reported, since the chooser acts on
// it without further checks.
void OnOk(Selection& s) {
    const UiDistrict d = Selected(s);
    uint32_t region = UI_DISTRICT_REGIONS;
    SelectedEntryValue(DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_REGIONS), &region);
    ASSERT_TEXT(d.mission != MISSIONS, "MISSIONS != m_mission");
    ASSERT_TEXT(region != UI_DISTRICT_REGIONS, "DISTRICT_REGIONS != selectedRegion");
    ASSERT_TEXT(d.territory != UI_DISTRICT_TERRITORIES, "TERRITORIES != selectedTerritory");
    ASSERT_TEXT(d.language != UI_DISTRICT_LANGUAGES, "LANGUAGES != selectedLanguage");
    ASSERT_TEXT(d.instance != -1, "-1 != selectedInstance");
    // The notification comes first because it reads s, and destroying the frame deletes s. Nothing
    // may use s after FrameDestroy.
    NotifyChooser(s, UI_CTL_DISTRICT_DLG_NOTIFY_OK);
    FrameDestroy(s.frameId);
}

// The dialog's counterpart of OnListOpened, with its own flag in place of a wait bit. On a query
// it returns early, and the counts handler rebuilds the list and sends CtlSendMsg79.
void OnInstancesOpened(Selection& s) {
    ASSERT_TEXT(!s.m_waitingForDistrictCountUpdate, "!m_waitingForDistrictCountUpdate");
    const uint32_t list = DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_INSTANCES);
    CtlSendMsg73(list);
    const UiDistrict d = Selected(s);
    if (CountsNeeded(s.mission, d.territory)) {
        DistrictCountsQuery(s.mission, uint32_t(d.territory));
        s.m_waitingForDistrictCountUpdate = true;
        UpdateDlgEnabled(s);
        return;
    }
    // The selected number is passed as wanted, so a number above a reduced count stays in the list
    // and selected.
    RebuildInstances(s, SelectedInstance(s));
    CtlSendMsg79(list);
}

// A change spreads in one direction: region to languages to instances. The chooser is told last,
// when the lists agree with each other again.
void OnDlgChildNotify(Selection& s, const FrameMsgNotify& n) {
    switch (n.childCode) {
    case UI_CTL_DISTRICT_DLG_CHILD_OK:
        if (n.notifyId == CTLBTN_NOTIFY_CLICKED)
            OnOk(s);
        break;
    case UI_CTL_DISTRICT_DLG_CHILD_CANCEL:
        if (n.notifyId == CTLBTN_NOTIFY_CLICKED) {
            // The chooser ignores the district sent along with a cancel, so an incomplete choice
            // does no harm and OnOk's assertions are not needed.
            NotifyChooser(s, UI_CTL_DISTRICT_DLG_NOTIFY_CANCEL);
            FrameDestroy(s.frameId);
        }
        break;
    case UI_CTL_DISTRICT_DLG_CHILD_INSTANCES:
        if (n.notifyId == CTL_DROPLIST_NOTIFY_CHANGED)
            NotifyChooser(s, UI_CTL_DISTRICT_DLG_NOTIFY_CHANGED);
        else if (n.notifyId == CTL_DROPLIST_NOTIFY_OPENED)
            OnInstancesOpened(s);
        break;
    case UI_CTL_DISTRICT_DLG_CHILD_LANGUAGES:
        if (n.notifyId == CTL_DROPLIST_NOTIFY_CHANGED) {
            RebuildInstances(s, SelectedInstance(s));
            UpdateDlgEnabled(s);
            NotifyChooser(s, UI_CTL_DISTRICT_DLG_NOTIFY_CHANGED);
        }
        break;
    case UI_CTL_DISTRICT_DLG_CHILD_REGIONS:
        if (n.notifyId == CTL_DROPLIST_NOTIFY_CHANGED) {
            RebuildLanguages(s);
            RebuildInstances(s, SelectedInstance(s));
            UpdateLanguageShown(s);
            UpdateDlgEnabled(s);
            NotifyChooser(s, UI_CTL_DISTRICT_DLG_NOTIFY_CHANGED);
        }
        break;
    default:
        break;
    }
}

// A missing or hidden child counts as 0 by 0, so it takes no room in the maxima built from this.
FrameSize ShownSize(uint32_t child) {
    return child && FrameIsShown(child) ? FrameCalcSize(child, {0, 0}) : FrameSize{0, 0};
}

// The lists' widths, which only grow, so the dialog does not shrink as
// their entries change.
void GrowColumns(Selection& s) {
    // Same order as Selection::columns. A hidden language list measures 0, and the maximum then
    // keeps its earlier width.
    const uint32_t codes[3] = {UI_CTL_DISTRICT_DLG_CHILD_INSTANCES, UI_CTL_DISTRICT_DLG_CHILD_LANGUAGES,
                               UI_CTL_DISTRICT_DLG_CHILD_REGIONS};
    for (unsigned i = 0; i < 3; ++i)
        s.columns[i] = std::max(s.columns[i], ShownSize(DlgChild(s, codes[i])).w);
}

// Places the buttons first and the lists in the space left. The widths are grown first, because
// the two list columns use them.
void LayoutDialog(Selection& s, float width, float height) {
    GrowColumns(s);
    FrameRectF margins{0, 0, width, height};
    const uint32_t ok = DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_OK);
    const uint32_t cancel = DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_CANCEL);
    // The buttons are placed against a copy, so they do not use up the lists' margins. The lists'
    // area is then moved past the taller of the two buttons.
    FrameRectF row = margins;
    FramePlaceInMargins(cancel, BUTTON_ROW_PLACEMENT, &row, nullptr);
    FramePlaceInMargins(ok, BUTTON_ROW_PLACEMENT, &row, nullptr);
    margins.y0 += std::max(ShownSize(ok).h, ShownSize(cancel).h);
    const uint32_t codes[2] = {UI_CTL_DISTRICT_DLG_CHILD_INSTANCES, UI_CTL_DISTRICT_DLG_CHILD_LANGUAGES};
    for (unsigned i = 0; i < 2; ++i) {
        const uint32_t list = DlgChild(s, codes[i]);
        // A hidden language list is skipped, which leaves its space to the region list placed
        // last.
        if (!FrameIsShown(list))
            continue;
        FrameMarginsParams params{};
        params.inputMask = 0x1;
        params.width = s.columns[i];
        FramePlaceInMargins(list, LIST_ROW_PLACEMENT, &margins, &params);
    }
    FramePlaceInMargins(DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_REGIONS), REGION_PLACEMENT, &margins, nullptr);
}

// The width is the larger of the button pair and the three columns, the height the tallest list
// plus the taller button. Buttons 80 and 90 wide and 24 high, with columns 60, 70 and 100 and
// lists 22 high, give 230 by 46.
FrameSize MeasureDialog(Selection& s) {
    GrowColumns(s);
    const FrameSize ok = ShownSize(DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_OK));
    const FrameSize cancel = ShownSize(DlgChild(s, UI_CTL_DISTRICT_DLG_CHILD_CANCEL));
    float listHeight = 0;
    for (uint32_t code : {UI_CTL_DISTRICT_DLG_CHILD_INSTANCES, UI_CTL_DISTRICT_DLG_CHILD_LANGUAGES,
                          UI_CTL_DISTRICT_DLG_CHILD_REGIONS})
        listHeight = std::max(listHeight, ShownSize(DlgChild(s, code)).h);
    // Includes the language column even while that list is hidden, so choosing the international
    // region does not narrow the dialog.
    const float lists = s.columns[0] + s.columns[1] + s.columns[2];
    return {std::max(ok.w + cancel.w, lists), listHeight + std::max(ok.h, cancel.h)};
}

}  // namespace

// Territory in the top byte, language in the next, kind in bits 12 to 15, instance below.
// Territory 2, language 3 and instance 5 give 0x02030005 plus the kind shifted by 12. Going
// through a byte keeps a negative territory's sign bits out of trouble. UI_DISTRICT_INSTANCE_MAX
// serves as both limit and mask.
uint32_t UiDistrictPackEntry(const UiDistrictEntry& e) {
    return uint32_t(uint8_t(int8_t(e.territory))) << 24 | (e.language & 0xFF) << 16 | (e.kind & 0xF) << 12 |
           (e.instance & UI_DISTRICT_INSTANCE_MAX);
}

// The top byte is read back as signed, so a negative territory packed as 0xFF comes out as -1 and
// not 255.
UiDistrictEntry UiDistrictUnpackEntry(uint32_t value) {
    return {int32_t(int8_t(uint8_t(value >> 24))), (value >> 16) & 0xFF, (value >> 12) & 0xF,
            value & UI_DISTRICT_INSTANCE_MAX};
}

// Inverse of UiDistrictTerritoryOf, except that region 3 alone does not tell which of its three
// territories was meant. Unknown territories give UI_DISTRICT_REGIONS, a value no list entry has.
uint32_t UiDistrictRegionOf(int32_t territory) {
    switch (territory) {
    case 0: return 0;
    case 1:
    case 3:
    case 4: return 3;
    case 2: return 4;
    case 5: return 2;
    case 6: return 1;
    case UI_DISTRICT_TERRITORY_INTERNATIONAL: return 5;
    default: return UI_DISTRICT_REGIONS;
    }
}

// The language matters for region 3 only. There it must be 1, 6 or 8; another one yields
// UI_DISTRICT_TERRITORIES, the sign for no territory.
int32_t UiDistrictTerritoryOf(uint32_t region, uint32_t language) {
    switch (region) {
    case 0: return 0;
    case 1: return 6;
    case 2: return 5;
    case 4: return 2;
    case 5: return UI_DISTRICT_TERRITORY_INTERNATIONAL;
    case 3:
        switch (language) {
        case 1: return 1;
        case 6: return 3;
        case 8: return 4;
        default: break;
        }
        break;
    default: break;
    }
    return UI_DISTRICT_TERRITORIES;
}

// UI_DISTRICT_LANGUAGES means the territory has no fixed language. The numbers for territories 1,
// 3 and 4 must match the language cases in UiDistrictTerritoryOf, or a choice in region 3 would
// not lead back to its territory.
uint32_t UiDistrictFixedLanguage(int32_t territory) {
    switch (territory) {
    case 1: return 1;
    case 3: return 6;
    case 4: return 8;
    case 5:
    case 6: return 7;
    default: return UI_DISTRICT_LANGUAGES;
    }
}

uint32_t UiDistrictLanguageOf(int32_t territory, uint32_t language) {
    return GmRegionValidateLanguage(territory, language);
}

int UiCtlDistrictProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    Chooser* self = ChooserOf(hdr);
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        ASSERT_TEXT(!*hdr->param, "!*hdr.param");
        // Attached to the frame before the list is created, so messages raised from here on find
        // the chooser.
        self = new Chooser{id};
        *hdr->param = reinterpret_cast<uintptr_t>(self);
        FrameSetMouseFlags(id, 0, 0xFFFFFFFF);
        const uint32_t list = FrameCreate(id, DISTRICT_LIST_STYLES, UI_CTL_DISTRICT_CHILD_LIST, UiCtlDropListProc, nullptr);
        CtlSendArgs80(list, LIST_POPUP_VALUE);
        UpdateEnabled(*self);
        for (uint32_t ui : {UI_MSG_DISTRICT_TRAVEL_ANSWERED, UI_MSG_DISTRICT_TRAVEL_CLOSED,
                            UI_MSG_DISTRICT_TRAVEL_ENDED, UI_MSG_DISTRICT_COUNTS})
            FrameRegisterMsg(id, ui);
        break;
    }
    case FRAME_MSG_DESTROY:
        // The data word is cleared with the deletion, so ChooserOf gives null for a later message
        // and the handlers' checks of self hold.
        delete self;
        *hdr->param = 0;
        break;
    case FRAME_MSG_ENABLE:
        if (self)
            UpdateEnabled(*self);
        break;
    case FRAME_MSG_RECT_CHANGED: {
        const auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
        if (!self)
            break;
        const uint32_t list = ListOf(*self);
        FrameSize size = FrameCalcSize(list, {changed->clientWidth, 0});
        if (FrameTestStyles(id, UI_CTL_DISTRICT_STYLE_FULL_WIDTH))
            size.w = changed->clientWidth;
        FrameSetPosition(list, {0, 0}, size);
        break;
    }
    case FRAME_MSG_MEASURE: {
        // The default handling runs first and its size is then overwritten: the chooser takes the
        // available width and the list's height.
        const int result = FrameDefProc(hdr, msg, out);
        auto* measure = static_cast<FrameMsgMeasure*>(msg);
        const FrameSize list = self ? FrameCalcSize(ListOf(*self), {measure->availWidth, 0}) : FrameSize{0, 0};
        *measure->size = {measure->availWidth, list.h};
        return result;
    }
    case FRAME_MSG_CHILD_NOTIFY:
        if (self)
            OnChooserChildNotify(*self, *static_cast<const FrameMsgNotify*>(msg));
        break;
    case UI_CTL_DISTRICT_MSG_SET: {
        const UiDistrict d = *static_cast<const UiDistrict*>(msg);
        // An unchanged or refused district leaves list and selection as they are and goes on to
        // the default handling.
        if (!self || d == self->current || !AcceptCurrent(d))
            break;
        self->current = d;
        CtlSendMsg73(ListOf(*self));
        Rebuild(*self);
        // Show is skipped while the list is disabled, because c.shown may then be a pick awaiting
        // confirmation, which the confirm box's yes will read.
        if (FrameIsEnabled(ListOf(*self)))
            Show(*self, d);
        return 0;
    }
    case UI_CTL_DISTRICT_MSG_GET_WAIT:
        *static_cast<uint32_t*>(out) = self ? self->wait : 0;
        return 0;
    case UI_MSG_DISTRICT_TRAVEL_ANSWERED:
    case UI_MSG_DISTRICT_TRAVEL_CLOSED:
    case UI_MSG_DISTRICT_TRAVEL_ENDED:
        if (!self)
            break;
        // The ended message counts only if it carries a first word equal to
        // TRAVEL_FIRST_WORD_ENDS; without data it is passed over. The other two messages end the
        // wait whatever they carry.
        if (hdr->msgId == UI_MSG_DISTRICT_TRAVEL_ENDED &&
            !(msg && *static_cast<const uint32_t*>(msg) == TRAVEL_FIRST_WORD_ENDS))
            break;
        SetWait(*self, UI_CTL_DISTRICT_WAIT_TRAVEL, false);
        Show(*self, self->current);
        break;
    case UI_MSG_DISTRICT_COUNTS: {
        const auto* note = static_cast<const UiMsgDistrictCounts*>(msg);
        // Answers are broadcast for any map and territory, so one is used only if this chooser is
        // waiting and both keys match its current district.
        if (!self || !(self->wait & UI_CTL_DISTRICT_WAIT_COUNTS) || note->mission != self->current.mission ||
            note->regionKey != uint32_t(self->current.territory))
            break;
        SetWait(*self, UI_CTL_DISTRICT_WAIT_COUNTS, false);
        Rebuild(*self);
        // Another wait bit or a disabled chooser can still hold the list back after the counts bit
        // is cleared; it is then rebuilt but CtlSendMsg79 is not sent.
        if (FrameIsEnabled(ListOf(*self)))
            CtlSendMsg79(ListOf(*self));
        break;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlDistrictDlgProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    Selection* self = SelectionOf(hdr);
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE: {
        // The style bit is added to the creator's styles, while the base procedure is replaced,
        // which puts this dialog on top of UiCtlDlgProc.
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->styles |= DIALOG_FRAME_STYLES;
        *base->baseProc = UiCtlDlgProc;
        *base->baseFlags = 0;
        break;
    }
    case FRAME_MSG_CREATE: {
        ASSERT_TEXT(!*hdr->param, "!*hdr.param");
        self = new Selection{id};
        *hdr->param = reinterpret_cast<uintptr_t>(self);
        const bool travel = FrameTestStyles(id, UI_CTL_DISTRICT_STYLE_FULL_WIDTH) != 0;
        const uint32_t ok = FrameCreate(id, OK_STYLES, UI_CTL_DISTRICT_DLG_CHILD_OK, UiCtlBtnProc,
                                        const_cast<char16_t*>(TextBuildCodedId(travel ? TEXT_TRAVEL : DISTRICT_TEXT_OK)));
        FrameSetSubclassFlags(ok, UiCtlBtnProc, BUTTON_CLASS_FLAGS, 0);
        const uint32_t cancel = FrameCreate(id, CANCEL_STYLES, UI_CTL_DISTRICT_DLG_CHILD_CANCEL, UiCtlBtnProc,
                                            const_cast<char16_t*>(TextBuildCodedId(DISTRICT_TEXT_CANCEL)));
        FrameSetSubclassFlags(cancel, UiCtlBtnProc, BUTTON_CLASS_FLAGS, 0);
        const uint32_t instances =
            FrameCreate(id, DISTRICT_LIST_STYLES, UI_CTL_DISTRICT_DLG_CHILD_INSTANCES, UiCtlDropListProc, nullptr);
        CtlSendArgs80(instances, LIST_POPUP_VALUE);
        FrameCreate(id, DISTRICT_LIST_STYLES, UI_CTL_DISTRICT_DLG_CHILD_LANGUAGES, UiCtlDropListProc, nullptr);
        FrameCreate(id, DISTRICT_LIST_STYLES, UI_CTL_DISTRICT_DLG_CHILD_REGIONS, UiCtlDropListProc, nullptr);
        // The lists are still empty here, so this disables all three until Fill has put entries in
        // them.
        UpdateDlgEnabled(*self);
        FrameRegisterMsg(id, UI_MSG_DISTRICT_COUNTS);
        break;
    }
    case FRAME_MSG_DESTROY:
        delete self;
        *hdr->param = 0;
        break;
    case FRAME_MSG_CHILD_NOTIFY:
        if (self)
            OnDlgChildNotify(*self, *static_cast<const FrameMsgNotify*>(msg));
        break;
    case FRAME_MSG_RECT_CHANGED:
        if (self) {
            const auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
            LayoutDialog(*self, changed->clientWidth, changed->clientHeight);
        }
        break;
    case FRAME_MSG_MEASURE: {
        // Runs the default first, then replaces its size with the one measured from buttons and
        // lists. Without a dialog state the default size stands.
        const int result = FrameDefProc(hdr, msg, out);
        if (self)
            *static_cast<FrameMsgMeasure*>(msg)->size = MeasureDialog(*self);
        return result;
    }
    case UI_CTL_DISTRICT_MSG_SET:
        if (self)
            Fill(*self, *static_cast<const UiDistrict*>(msg));
        return 0;
    case UI_CTL_DISTRICT_DLG_MSG_GET:
        if (self)
            *static_cast<UiDistrict*>(out) = Selected(*self);
        return 0;
    case UI_MSG_DISTRICT_COUNTS: {
        const auto* note = static_cast<const UiMsgDistrictCounts*>(msg);
        // The territory is worked out from the lists again, not remembered from the query; this
        // matches because the lists are disabled during the wait.
        if (!self || !self->m_waitingForDistrictCountUpdate || note->mission != self->mission ||
            note->regionKey != uint32_t(Selected(*self).territory))
            break;
        // Must be cleared before UpdateDlgEnabled, which would otherwise keep the lists disabled.
        self->m_waitingForDistrictCountUpdate = false;
        RebuildInstances(*self, SelectedInstance(*self));
        UpdateDlgEnabled(*self);
        CtlSendMsg79(DlgChild(*self, UI_CTL_DISTRICT_DLG_CHILD_INSTANCES));
        break;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
