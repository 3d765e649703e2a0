// The help guide window: the search box that opens the encyclopaedia, and
// the page of link groups that follow what the player is doing. Each group
// counts the links whose page exists, is listed by the page only while
// there is one, and refills itself on the UI messages that change it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "base/services/url.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctledit.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctltextsel.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/char/charcli.h"
#include "qv/char/charpet.h"
#include "qv/char/charquest.h"
#include "qv/char/charskill.h"
#include "qv/const/constchar.h"
#include "qv/const/constmission.h"
#include "qv/const/constskill.h"
#include "qv/guild/guildcli.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictledit.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/game/gmhelpguide.h"
#include "qv/ui/game/gmhud.h"
#include "qv/ui/uistart.h"

namespace gmhelpguide {

// The dialog.
constexpr uint32_t SEARCH_STYLES = 0x20100, TEXT_STYLES = 0x100, SEPARATOR_STYLES = 0x2100,
                   VIEW_STYLES = 0x20100;
constexpr uint32_t TEXT_SEARCH = 70138;
constexpr float SEARCH_MIN_WIDTH = 100, SEARCH_GAP = 3;
constexpr uint32_t SEPARATOR_PLACEMENT = 289, VIEW_PLACEMENT = 352;
constexpr size_t ADDRESS_CHARS = 256;

// The page.
constexpr uint32_t LIST_STYLES = 0x300, HEADING_STYLES = 0x80300;
constexpr int32_t HEADING_TEXT_STYLE = 8;
constexpr uint32_t TEXT_TOPICS_HEADING = 69096, TEXT_GROUPS_HEADING = 70163;
constexpr uint32_t PAGE_PLACEMENT = 304;
constexpr float PAGE_GAP = 12;
// List 1's groups, in their order.
constexpr uint32_t PLAYER_GROUPS[] = {HELP_ENTRY_GROUP_QUESTS, HELP_ENTRY_GROUP_CHARACTER,
                                      HELP_ENTRY_GROUP_RECENT_SKILLS, HELP_ENTRY_GROUP_RECENT_MAPS,
                                      HELP_ENTRY_GROUP_GUILD};

// A group.
constexpr uint32_t GROUP_HEADINGS[HELP_ENTRY_GROUP_TYPES] = {69095, 70159, 70160, 70161, 70162, 69096};
constexpr uint32_t LINK_STYLES = 0x1000;
constexpr uint32_t HEADER_PLACEMENT = 276, ENTRIES_PLACEMENT = 304;
constexpr float ENTRIES_INDENT = 18;
constexpr uint32_t FRAMELIST_MSG_CLEAR = 70, FRAMELIST_MSG_PLACE_SORTED = 81, FRAMELIST_MSG_SORT_HANDLER = 84,
                   FRAMELIST_MSG_SHOW_ITEM = 85, FRAMELIST_MSG_SORT = 80;
// A link tells its parent when its page comes or goes (data: 1 or 0).
constexpr uint32_t LINK_NOTIFY_AVAILABLE = UI_CTL_WEB_LINK_NOTIFY_AVAILABLE;

// A fixed link of the topics group: textId builds its caption, urlId goes to the link as its
// target.
struct Topic {
    uint32_t textId;
    uint32_t urlId;
};
constexpr Topic TOPICS[] = {{69093, 4}, {69091, 5}, {70158, 0x13}, {69090, 3}, {91435, 0x27}};

// Map links: "name (kind)", the kind by the map kind and the mission's type.
constexpr uint32_t TEXT_MAP = 70139, TEXT_PROFESSION = 70157, TEXT_NO_KIND = 3, TEXT_LITERAL = 8;
// The kind text for the mission types firstType to lastType, both included; a row for a single
// type repeats it. The ranges within a table do not overlap, so the order of the rows does not
// matter.
struct KindText {
    uint32_t firstType, lastType;
    uint32_t textId;
};
// The row for type 20 gives the same text as a failed lookup, but without the error line in the
// log.
constexpr KindText GAME_MAP_KINDS[] = {
    {0, 0, 70143},   {1, 1, 70150},   {12, 12, 70150}, {2, 2, 70145}, {3, 3, 70146},
    {5, 9, 70148},   {11, 11, 70153}, {16, 16, 70140}, {18, 18, 71286}, {20, 20, TEXT_NO_KIND},
};
constexpr KindText OUTPOST_KINDS[] = {
    {0, 0, 70144},   {1, 1, 70151},   {12, 12, 70151}, {4, 4, 70147},   {5, 9, 70149},
    {10, 10, 70152}, {11, 11, 70154}, {13, 13, 70155}, {15, 15, 70142}, {16, 16, 70141}, {19, 19, 77604},
};
constexpr uint32_t MAP_KIND_OUTPOST = 0, MAP_KIND_GAME = 1;

// The UI messages that change what the groups list.
constexpr uint32_t UI_MSG_FIRST = 0x10000000;
constexpr uint32_t UI_MSG_CHAR_QUEST_VALUE = 0x10000155;
// Each group registers for all of these, whatever its type, and leaves it to Refills to pick those
// that concern it. A new message needs a place both here and in the switch of Refills, which
// answers false to one it does not list.
constexpr uint32_t REFILL_MSGS[] = {
    UI_MSG_CHAR_QUEST,
    UI_MSG_CHAR_QUEST_REMOVED,
    UI_MSG_CHAR_QUEST_VALUE,
    UI_MSG_GUILD_ALLIANCE_ADDED,
    UI_MSG_GUILD_ALLIANCE_REMOVED,
    UI_MSG_GUILD_ALLIANCE_EMPTIED,
    UI_MSG_GUILD_JOINED,
    UI_MSG_GUILD_CLEARED,
    UI_MSG_GUILD_JOINED_FLAG,
    UI_MSG_GUILD_INVITE_ADDED,
    UI_MSG_GUILD_INVITE_REMOVED,
    UI_MSG_HELP_GUIDE_RECENT_MAPS,
    UI_MSG_HELP_GUIDE_RECENT_SKILLS,
    UI_MSG_CHAR_PROFESSIONS_SET,
    UI_MSG_CHAR_SKILLBAR,
};

// Whether msgId (payload msg) changes what a group of the type lists.
bool Refills(uint32_t type, uint32_t msgId, const void* msg) {
    // The professions and the bar count only for the controlled character.
    const auto controlled = [msg] {
        // The payload's first word is read as an agent id. A message without a payload counts as
        // not about the controlled character.
        return msg && *static_cast<const uint32_t*>(msg) == CharCliAgentGetControlled();
    };
    switch (msgId) {
    case UI_MSG_CHAR_QUEST:
    case UI_MSG_CHAR_QUEST_REMOVED:
    case UI_MSG_CHAR_QUEST_VALUE:
        return type == HELP_ENTRY_GROUP_QUESTS;
    case UI_MSG_GUILD_ALLIANCE_ADDED:
    case UI_MSG_GUILD_ALLIANCE_REMOVED:
    case UI_MSG_GUILD_ALLIANCE_EMPTIED:
    case UI_MSG_GUILD_JOINED:
    case UI_MSG_GUILD_CLEARED:
    case UI_MSG_GUILD_JOINED_FLAG:
    case UI_MSG_GUILD_INVITE_ADDED:
    case UI_MSG_GUILD_INVITE_REMOVED:
        return type == HELP_ENTRY_GROUP_GUILD;
    case UI_MSG_HELP_GUIDE_RECENT_MAPS:
        return type == HELP_ENTRY_GROUP_RECENT_MAPS;
    case UI_MSG_HELP_GUIDE_RECENT_SKILLS:
        return type == HELP_ENTRY_GROUP_RECENT_SKILLS;
    case UI_MSG_CHAR_PROFESSIONS_SET:
        return type == HELP_ENTRY_GROUP_CHARACTER && controlled();
    case UI_MSG_CHAR_SKILLBAR:
        // The bar concerns two groups: the character group lists its skills, and the recent skills
        // group leaves those same skills out.
        return (type == HELP_ENTRY_GROUP_CHARACTER || type == HELP_ENTRY_GROUP_RECENT_SKILLS) && controlled();
    default:
        return false;
    }
}

// Which group types are open, one bit each, kept from the class's start
// (all open) to its end; trailing zero words are dropped.
std::vector<uint32_t> sm_groupTypeOpenBits;

// A word past the end of the vector reads as closed, which is why SetTypeOpen can drop zero words
// from the end without losing anything.
bool IsTypeOpen(uint32_t type) {
    const size_t word = type / 32;
    return word < sm_groupTypeOpenBits.size() && (sm_groupTypeOpenBits[word] >> (type % 32) & 1);
}

// Type t is bit t % 32 of word t / 32. With all six types open the only word is 0x3F; closing type
// 3 clears bit 8 and leaves 0x37, and closing the last open type leaves the vector empty.
void SetTypeOpen(uint32_t type, bool open) {
    const size_t word = type / 32;
    if (open) {
        // The words added here are zero, so no other type opens along with this one.
        if (sm_groupTypeOpenBits.size() <= word)
            sm_groupTypeOpenBits.resize(word + 1);
        sm_groupTypeOpenBits[word] |= 1u << (type % 32);
        return;
    }
    if (word < sm_groupTypeOpenBits.size())
        sm_groupTypeOpenBits[word] &= ~(1u << (type % 32));
    while (!sm_groupTypeOpenBits.empty() && !sm_groupTypeOpenBits.back())
        sm_groupTypeOpenBits.pop_back();
}

// The kind text of a map, logged as 3 where the tables have none.
uint32_t MapKindText(uint32_t missionId, uint32_t mapKind, uint32_t missionType) {
    const KindText* first = nullptr;
    const KindText* last = nullptr;
    // The same mission type reads differently by map kind: type 4 as an outpost gives 70147, while
    // as a game map it has no row, is logged and gives text 3.
    if (mapKind == MAP_KIND_GAME) {
        first = std::begin(GAME_MAP_KINDS);
        last = std::end(GAME_MAP_KINDS);
    } else if (mapKind == MAP_KIND_OUTPOST) {
        first = std::begin(OUTPOST_KINDS);
        last = std::end(OUTPOST_KINDS);
    } else {
        // Before the first map the mission client knows no map kind yet.
        LogMsg(2, "HelpGuide: map kind %u of mission %u has no kind text", mapKind, missionId);
        return TEXT_NO_KIND;
    }
    for (const KindText* row = first; row != last; ++row)
        if (missionType >= row->firstType && missionType <= row->lastType)
            return row->textId;
    LogMsg(2,
           "CHelpEntryGroupFrame::CreateEntryForWikiMission() ERROR: There's no type string for missionId %u "
           "and missionMap (%u)",
           missionId, mapKind);
    return TEXT_NO_KIND;
}

// ------------------------------------------------------------------ the group

class CHelpEntryGroupFrame : public CUiCtlInstance {
public:
    // The steps depend on their order: the type and header flag decide what is built, the entry
    // list must exist before Fill because AddEntry gives up without it, and the sort handler must
    // be set before the first link is placed.
    void OnCreate(const FrameMsgCreate* msg) override {
        m_groupType = uint32_t(reinterpret_cast<uintptr_t>(msg->createParam));
        ASSERT_TEXT(m_groupType < HELP_ENTRY_GROUP_TYPES, "m_groupType < HELP_ENTRY_GROUP_TYPES");
        // The type indexes GROUP_HEADINGS and selects the links, so a type out of range leaves the
        // group without children.
        if (m_groupType >= HELP_ENTRY_GROUP_TYPES)
            return;
        m_hasHeader = FrameTestStyles(m_frameId, GM_HELP_GUIDE_GROUP_STYLE_HEADER);
        // While this is set PagesChanged stays silent, so links that report during the fill do not
        // reach the page. The page asks for the result itself once the group is made.
        m_creating = true;
        // A group without a header has nothing to open it with, so the kept state is not
        // consulted.
        const bool open = !m_hasHeader || IsTypeOpen(m_groupType);
        if (m_hasHeader) {
            // The heading is built in a member, so its text lasts as long as the group and not
            // just for this block.
            const char16_t* codedName = TextBuildCodedBufId(&m_heading, GROUP_HEADINGS[m_groupType]);
            ASSERT_TEXT(codedName, "codedName");
            UiCtlGroupHeaderParams params{codedName};
            const uint32_t header =
                FrameCreate(m_frameId, 0, GM_HELP_GUIDE_GROUP_HEADER, UiCtlGroupHeaderProc, &params, u"Header");
            // Gives the header the same state as the list below, which is shown or hidden by the
            // same flag.
            if (header)
                FrameSendMsg(header, UI_CTL_GROUP_MSG_SET_OPEN, reinterpret_cast<void*>(uintptr_t(open)), nullptr);
        }
        const uint32_t list = FrameCreate(m_frameId, 0, GM_HELP_GUIDE_GROUP_ENTRIES, CtlFrameListProc, nullptr, u"Entries");
        if (list) {
            FrameShow(list, open);
            // Only quests and guilds are sorted by caption. The other groups keep the order of
            // filling, which carries meaning there: newest first for the recent lists, professions
            // before skills for the character.
            m_sorted = m_groupType == HELP_ENTRY_GROUP_QUESTS || m_groupType == HELP_ENTRY_GROUP_GUILD;
            if (m_sorted)
                FrameSendMsg(list, FRAMELIST_MSG_SORT_HANDLER, reinterpret_cast<void*>(&SortByCaption), nullptr);
        }
        Fill();
        for (uint32_t id : REFILL_MSGS)
            FrameRegisterMsg(m_frameId, id);
        m_creating = false;
    }

    // Two children report here. The header says that it was opened or closed; the entry list
    // passes on what one of its links said, wrapped as a second notification in msg->data.
    void OnChildNotify(const FrameMsgNotify* msg) override {
        if (msg->childCode == GM_HELP_GUIDE_GROUP_HEADER && msg->notifyId == UI_CTL_GROUP_NOTIFY_OPENED) {
            const bool open = reinterpret_cast<uintptr_t>(msg->data) != 0;
            if (const uint32_t list = Entries())
                FrameShow(list, open);
            // Kept by type and not in the frame, so a group of this type created later starts in
            // the state the player left.
            SetTypeOpen(m_groupType, open);
            // OnMeasure leaves a hidden list out, so opening or closing changes the group's height
            // and the frames around it have to be laid out again.
            FrameInvalidateSize(m_frameId);
            FrameRequestLayout(m_frameId);
        } else if (msg->childCode == GM_HELP_GUIDE_GROUP_ENTRIES && msg->notifyId == CTL_FRAMELIST_NOTIFY_ITEM) {
            const auto* item = static_cast<const FrameMsgNotify*>(msg->data);
            // The inner childCode is the code that AddEntry gave the link, the same one Count
            // keeps.
            if (item && item->notifyId == LINK_NOTIFY_AVAILABLE)
                OnEntryAvailable(item->childCode, reinterpret_cast<uintptr_t>(item->data) != 0);
        }
    }

    // Header, indent and list are taken in the same order and with the same placements as in
    // OnMeasure; a change to one has to be made in the other, or the group is given a size that
    // does not fit its contents.
    void OnRectChanged(const FrameMsgRectChanged* msg) override {
        if (const uint32_t list = Entries(); list && m_sorted)
            FrameSendMsg(list, FRAMELIST_MSG_SORT, nullptr, nullptr);  // captions resolved since
        FrameRectF margins{0, 0, msg->clientWidth, msg->clientHeight};
        if (const uint32_t header = Header())
            FramePlaceInMargins(header, HEADER_PLACEMENT, &margins, nullptr);
        FrameMarginsInset(ENTRIES_INDENT, FRAME_EDGE_LEFT, &margins);
        if (const uint32_t list = Entries(); list && FrameIsShown(list))
            FramePlaceInMargins(list, ENTRIES_PLACEMENT, &margins, nullptr);
    }

    // Adds up in occupied what the header, the indent and the list take. A closed group skips the
    // list and so comes down to its header and the indent.
    void OnMeasure(const FrameMsgMeasure* msg) override {
        FrameRectF margins{0, 0, msg->availWidth, msg->availHeight};
        FrameSize occupied{0, 0};
        if (const uint32_t header = Header())
            FrameMarginsPlace(header, HEADER_PLACEMENT, &margins, &occupied, nullptr);
        FrameMarginsConsume(ENTRIES_INDENT, FRAME_EDGE_LEFT, &margins, &occupied);
        if (const uint32_t list = Entries(); list && FrameIsShown(list))
            FrameMarginsPlace(list, ENTRIES_PLACEMENT, &margins, &occupied, nullptr);
        *msg->size = occupied;
    }

    bool HasPages() const { return m_availablePageCount > 0; }

    // Reached from GmHelpGuideGroupProc with each UI message the group receives. The whole group
    // is rebuilt even if only one link changed, so the links get new frames and new codes.
    void OnUiMsg(uint32_t msgId, const void* msg) {
        if (Refills(m_groupType, msgId, msg))
            Refill();
    }

private:
    uint32_t Header() const { return m_hasHeader ? FrameGetChild(m_frameId, GM_HELP_GUIDE_GROUP_HEADER) : 0; }
    // Looked up on each use; the callers test for 0, as the list may not have been created.
    uint32_t Entries() const { return FrameGetChild(m_frameId, GM_HELP_GUIDE_GROUP_ENTRIES); }

    // Captions in natural order: a link sorts after another whose caption
    // compares lower.
    static int SortByCaption(uint32_t itemA, uint32_t itemB) {
        // The captions are fetched from the links on each comparison, and one that comes back
        // empty is compared as an empty string. The result is 1 or 0, so two equal captions give 0
        // whichever comes first.
        CArray<char16_t> a, b;
        FrameSendMsg(itemA, UI_CTL_WEB_LINK_MSG_GET_CAPTION, nullptr, &a);
        FrameSendMsg(itemB, UI_CTL_WEB_LINK_MSG_GET_CAPTION, nullptr, &b);
        return CtlTextSelectableCompare(a.Count() ? a.Ptr() : u"", b.Count() ? b.Ptr() : u"") > 0;
    }

    // Tells the page when the group gains its first page or loses its last.
    void PagesChanged(bool had) {
        // The caller samples had before it changes the count, so only a crossing of zero is told:
        // from 0 links with a page to 1 sends 1, from 2 to 1 sends nothing, from 1 to 0 sends 0.
        if (m_creating || had == HasPages())
            return;
        FrameNotifyParent(m_frameId, GM_HELP_GUIDE_GROUP_NOTIFY_PAGES, reinterpret_cast<void*>(uintptr_t(HasPages())),
                          nullptr);
    }

    // Keeps m_counted and m_availablePageCount in step. Repeating a state changes nothing, which
    // matters because a link can be counted twice over: once through its own notification and once
    // when AddEntry asks it. If link 4 reports a page twice, it still counts as one.
    void Count(uint32_t code, bool available) {
        const auto at = std::find(m_counted.begin(), m_counted.end(), code);
        if (available && at == m_counted.end()) {
            m_counted.push_back(code);
            ++m_availablePageCount;
        } else if (!available && at != m_counted.end()) {
            ASSERT_TEXT(m_availablePageCount > 0, "m_availablePageCount > 0");
            m_counted.erase(at);
            --m_availablePageCount;
        }
    }

    void OnEntryAvailable(uint32_t code, bool available) {
        const bool had = HasPages();
        Count(code, available);
        // The count follows the notification in either case, but the list is told only about an
        // item it holds.
        if (const uint32_t list = Entries(); list && CtlFrameListGetItemFrameId(list, code)) {
            // The payload is a pair: the item's code, then whether to show it.
            const uintptr_t show[2] = {code, available};
            FrameSendMsg(list, FRAMELIST_MSG_SHOW_ITEM, const_cast<uintptr_t*>(show), nullptr);
        }
        PagesChanged(had);
    }

    void Refill() {
        // Taken before the links are uncounted, so that PagesChanged compares the group before the
        // refill with the group after it. Going from 3 links with a page to 2 then sends nothing
        // from here, though the count passed through 0.
        const bool had = HasPages();
        // Links are uncounted before the list is cleared, and Fill then counts the new ones from
        // zero. Without this the codes of removed links would stay in the count and keep an empty
        // group listed.
        while (!m_counted.empty())
            Count(m_counted.back(), false);
        ASSERT_TEXT(!m_availablePageCount, "!m_availablePageCount");
        if (const uint32_t list = Entries())
            FrameSendMsg(list, FRAMELIST_MSG_CLEAR, nullptr, nullptr);
        Fill();
        PagesChanged(had);
        // Needed even when PagesChanged had nothing to tell, since the number of links and so the
        // height may differ.
        FrameInvalidateSize(m_frameId);
        FrameRequestLayout(m_frameId);
    }

    // A link with its caption (a coded text) and target; listed while its
    // page exists.
    void AddEntry(uint32_t setMsg, void* target, const char16_t* caption) {
        const uint32_t list = Entries();
        if (!list)
            return;
        // Codes go on rising across refills and are not started again at 0, so a new link does not
        // get the code of one that was cleared.
        const uint32_t code = m_nextCode++;
        const uint32_t link = CtlFrameListAddItem(list, LINK_STYLES, code, UiCtlWebLinkProc, nullptr);
        if (!link)
            return;
        FrameSendMsg(link, UI_CTL_WEB_LINK_MSG_SET_CAPTION, const_cast<char16_t*>(caption), nullptr);
        // Depending on setMsg, target is a number carried in the pointer or the address of
        // something local to the caller, such as the mission pair or a guild name. Those addresses
        // hold only until AddEntry returns.
        FrameSendMsg(link, setMsg, target, nullptr);
        // Placing comes after the caption is set because SortByCaption asks the link for it.
        if (m_sorted)
            FrameSendMsg(list, FRAMELIST_MSG_PLACE_SORTED, reinterpret_cast<void*>(uintptr_t(code)), nullptr);
        // Stays 0, and the link hidden, if the link does not answer.
        uint32_t available = 0;
        FrameSendMsg(link, UI_CTL_WEB_LINK_MSG_IS_AVAILABLE, nullptr, &available);
        Count(code, available != 0);
        // A link without a page stays in the list as a hidden item, so OnEntryAvailable can show
        // it later without a refill.
        const uintptr_t show[2] = {code, available != 0};
        FrameSendMsg(list, FRAMELIST_MSG_SHOW_ITEM, const_cast<uintptr_t*>(show), nullptr);
    }

    // For targets that are plain ids: the number itself travels in the pointer and nothing has to
    // outlive the call.
    void AddValue(uint32_t setMsg, uint32_t value, const char16_t* caption) {
        AddEntry(setMsg, reinterpret_cast<void*>(uintptr_t(value)), caption);
    }

    // The mission must be below MISSIONS, which GmHelpGuideMapText asserts. Both callers see to
    // it: FillQuests tests the id, and the recent list took in only ids that
    // GmHelpGuideShowMission had tested.
    void CreateEntryForWikiMission(uint32_t missionId, uint32_t mapKind) {
        CArray<char16_t> caption;
        GmHelpGuideMapText(&caption, missionId, mapKind);
        UiCtlWebLinkMission target{missionId, mapKind};
        AddEntry(UI_CTL_WEB_LINK_MSG_SET_MISSION, &target, caption.Ptr());
    }

    void AddSkill(uint32_t skill) {
        // The check matters for the skills from the bar, which arrive here untested; those from
        // the recent list were tested when they were added. It has to precede the lookup of the
        // skill's record.
        if (skill >= CONST_SKILLS)
            return;
        CArray<char16_t> caption;
        AddValue(UI_CTL_WEB_LINK_MSG_SET_SKILL, skill,
                 TextBuildCodedBufId(&caption, ConstSkillGet(skill)->nameTextId));
    }

    void AddProfession(uint32_t profession) {
        // A character without a secondary profession gets no link for it, as CHAR_PROFESSION_NONE
        // ends here.
        if (profession == CHAR_PROFESSION_NONE || profession >= CHAR_PROFESSIONS)
            return;
        // The name is built as a coded text of its own and then put into the caption's text as a
        // parameter, so name must live until the caption is built.
        CArray<char16_t> name, caption;
        TextBuildCodedBufId(&name, ConstCharGetProfessionTextId(profession));
        AddValue(UI_CTL_WEB_LINK_MSG_SET_PROFESSION, profession,
                 TextBuildCodedBuf(&caption, TEXT_PROFESSION, {{TEXT_PARAM_CODED1, name.Ptr()}}));
    }

    // The skills on the controlled character's bar (0: an empty slot).
    static std::vector<uint32_t> BarSkills() {
        std::vector<uint32_t> skills;
        // With no controlled character the result is empty, and FillRecentSkills then leaves
        // nothing out.
        const uint32_t agent = CharCliAgentGetControlled();
        if (!agent)
            return skills;
        for (uint32_t key = 0; key < CHAR_SKILL_HOTKEYS; ++key) {
            // Set to 0 for each slot, so a slot for which no skill is delivered counts as empty
            // and not as the one before it.
            uint32_t skill = 0, copy = 0;
            CharCliSkillbarGetHotKey(agent, key, &skill, &copy);
            if (skill)
                skills.push_back(skill);
        }
        return skills;
    }

    void FillQuests() {
        // The cursor carries the position from call to call and has to start at 0; CHAR_QUEST_NONE
        // ends the walk.
        uint32_t cursor = 0;
        for (uint32_t quest; (quest = CharCliQuestEnum(&cursor)) != CHAR_QUEST_NONE;)
            AddValue(UI_CTL_WEB_LINK_MSG_SET_QUEST, quest, CharCliQuestGetInfo(quest).text2);
        uint32_t index = 0;
        // Used only as a test for an empty list: the current map gets its link only if there is at
        // least one entry, while the quest links above are added regardless.
        if (CharCliGetListEntry(&index) == CHAR_LIST_END)
            return;
        const uint32_t missionId = MissionCliGetMissionId();
        // An id out of range means no map to link to, and it would fail the assertion in
        // GmHelpGuideMapText.
        if (missionId < MISSIONS)
            CreateEntryForWikiMission(missionId, MissionCliGetMap());
    }

    // The own guild and the alliance's guilds, then the guilds that invite
    // the player: each name once. Names are the server's: an empty one
    // names no page and is left out.
    void FillGuilds() {
        // Holds copies, because the invitations' names are put together in a buffer that ends with
        // each turn of the loop. The exact comparison also drops the own guild when it turns up
        // again among the alliance's guilds.
        std::vector<std::u16string> names;
        const auto add = [&names](const char16_t* name) {
            if (name && name[0] && std::find(names.begin(), names.end(), name) == names.end())
                names.emplace_back(name);
        };
        // 0 asks for the name of the player's own guild, so it is used only when there is one.
        if (GuildCliGetPlayerGuild())
            add(GuildCliGetGuildName(0));
        for (const GuildAllianceEntry* entry = GuildCliAllianceEnum(nullptr); entry;
             entry = GuildCliAllianceEnum(entry))
            if (entry->guild)  // 0 until the guild's record arrives
                add(GuildCliGetGuildName(entry->guild));
        uint32_t cursor = 0;
        while (const GuildInvite* invite = GuildCliInviteEnum(&cursor)) {
            // One character longer than the name's room and zeroed first, so that a name filling
            // its whole field still ends in a zero.
            char16_t name[GUILD_NAME_ROOM + 1] = {};
            std::memcpy(name, invite->guildName, sizeof invite->guildName);
            add(name);
        }
        // The links are made only after all names are collected: names no longer grows here, so
        // the pointers from c_str stay valid through each AddEntry.
        for (const std::u16string& name : names) {
            CArray<char16_t> caption;
            AddEntry(UI_CTL_WEB_LINK_MSG_SET_GUILD, const_cast<char16_t*>(name.c_str()),
                     TextBuildCodedBuf(&caption, TEXT_LITERAL, {{TEXT_PARAM_STR1, name.c_str()}}));
        }
    }

    void FillRecentSkills() {
        const std::vector<uint32_t> bar = BarSkills();
        unsigned shown = 0;
        // Only skills that pass the bar test count towards the limit. With 18 recent skills of
        // which 4 are on the bar, the loop stops after 10 of the other 14; with 6 recent and 4 on
        // the bar, it shows 2.
        for (unsigned i = 0; i < GmHelpGuideGetSkillCount() && shown < GM_HELP_GUIDE_RECENT_SKILLS_SHOWN; ++i) {
            const uint32_t skill = GmHelpGuideGetSkill(i);
            if (std::find(bar.begin(), bar.end(), skill) != bar.end())
                continue;
            AddSkill(skill);
            ++shown;
        }
    }

    // Only adds links, so the list must be empty when it is called: it is new in OnCreate and
    // cleared in Refill.
    void Fill() {
        switch (m_groupType) {
        case HELP_ENTRY_GROUP_QUESTS:
            FillQuests();
            break;
        case HELP_ENTRY_GROUP_GUILD:
            FillGuilds();
            break;
        case HELP_ENTRY_GROUP_RECENT_MAPS:
            for (unsigned i = 0; i < GmHelpGuideGetMapCount(); ++i)
                CreateEntryForWikiMission(GmHelpGuideGetMap(i).mission, GmHelpGuideGetMap(i).mapKind);
            break;
        case HELP_ENTRY_GROUP_RECENT_SKILLS:
            FillRecentSkills();
            break;
        case HELP_ENTRY_GROUP_CHARACTER: {
            // Without a controlled character the group stays empty and so has no pages, and the
            // page does not list it.
            if (const uint32_t agent = CharCliAgentGetControlled()) {
                AddProfession(CharCliAgentGetPrimaryProfession(agent));
                AddProfession(CharCliAgentGetSecondaryProfession(agent));
            }
            for (uint32_t skill : BarSkills())
                AddSkill(skill);
            break;
        }
        // Refills is false for this type whatever the message, so these links are made once;
        // afterwards only their being shown or hidden changes, through OnEntryAvailable.
        case HELP_ENTRY_GROUP_TOPICS:
            for (const Topic& topic : TOPICS) {
                CArray<char16_t> caption;
                AddValue(UI_CTL_WEB_LINK_MSG_SET_URL, topic.urlId, TextBuildCodedBufId(&caption, topic.textId));
            }
            break;
        default:
            ASSERT_TEXT(false, "No valid case for switch variable 'm_groupType'");
        }
    }

    // Starts out of range, a value that matches no type in Refills, until OnCreate stores the real
    // one.
    uint32_t m_groupType = HELP_ENTRY_GROUP_TYPES;
    uint32_t m_nextCode = 0;
    // Equal to the size of m_counted; Count is the one place that changes either.
    uint32_t m_availablePageCount = 0;
    std::vector<uint32_t> m_counted;  // the codes of the links with a page
    CArray<char16_t> m_heading;
    bool m_hasHeader = false;
    bool m_sorted = false;
    bool m_creating = false;
};

// ------------------------------------------------------------------ the page

class CHelpGuidePage : public CUiCtlInstance {
public:
    // Every group is created at once, also those with nothing to show; they wait as hidden items
    // until they report a page. The order of creation does not set the layout, which follows
    // ORDER.
    void OnCreate(const FrameMsgCreate*) override {
        const uint32_t topics = FrameCreate(m_frameId, LIST_STYLES, GM_HELP_GUIDE_PAGE_TOPICS, CtlFrameListProc,
                                            nullptr, u"Topics");
        const uint32_t groups = FrameCreate(m_frameId, LIST_STYLES, GM_HELP_GUIDE_PAGE_GROUPS, CtlFrameListProc,
                                            nullptr, u"Groups");
        Heading(GM_HELP_GUIDE_PAGE_TOPICS_HEADING, TEXT_TOPICS_HEADING);
        Heading(GM_HELP_GUIDE_PAGE_GROUPS_HEADING, TEXT_GROUPS_HEADING);
        AddGroup(topics, HELP_ENTRY_GROUP_TOPICS, 0);
        for (uint32_t type : PLAYER_GROUPS)
            AddGroup(groups, type, GM_HELP_GUIDE_GROUP_STYLE_HEADER);
    }

    // The lists pass on their groups' notifications wrapped in msg->data. msg->childId is then the
    // frame of the list and the inner childCode the group's type, which together name the item to
    // show or hide.
    void OnChildNotify(const FrameMsgNotify* msg) override {
        if (msg->notifyId != CTL_FRAMELIST_NOTIFY_ITEM ||
            (msg->childCode != GM_HELP_GUIDE_PAGE_TOPICS && msg->childCode != GM_HELP_GUIDE_PAGE_GROUPS))
            return;
        const auto* item = static_cast<const FrameMsgNotify*>(msg->data);
        if (item && item->notifyId == GM_HELP_GUIDE_GROUP_NOTIFY_PAGES)
            List(msg->childId, item->childCode, reinterpret_cast<uintptr_t>(item->data) != 0);
    }

    void OnRectChanged(const FrameMsgRectChanged* msg) override {
        FrameRectF margins{0, 0, msg->clientWidth, msg->clientHeight};
        for (uint32_t code : ORDER) {
            if (code == GAP) {
                FrameMarginsInset(PAGE_GAP, FRAME_EDGE_TOP, &margins);
            } else if (const uint32_t child = FrameGetChild(m_frameId, code)) {
                FramePlaceInMargins(child, PAGE_PLACEMENT, &margins, nullptr);
            }
        }
    }

    void OnMeasure(const FrameMsgMeasure* msg) override {
        FrameRectF margins{0, 0, msg->availWidth, msg->availHeight};
        FrameSize occupied{0, 0};
        for (uint32_t code : ORDER) {
            if (code == GAP) {
                FrameMarginsConsume(PAGE_GAP, FRAME_EDGE_TOP, &margins, &occupied);
            } else if (const uint32_t child = FrameGetChild(m_frameId, code)) {
                FrameMarginsPlace(child, PAGE_PLACEMENT, &margins, &occupied, nullptr);
            }
        }
        *msg->size = occupied;
    }

private:
    // Marks a space in ORDER; it cannot be mistaken for a child, as the page's child codes run
    // from 0 to 3.
    static constexpr uint32_t GAP = UINT32_MAX;
    // The children from top to bottom. Placing and measuring both walk this array, so a child
    // added or moved here changes the two alike.
    static constexpr uint32_t ORDER[] = {GM_HELP_GUIDE_PAGE_TOPICS_HEADING, GM_HELP_GUIDE_PAGE_TOPICS, GAP,
                                         GM_HELP_GUIDE_PAGE_GROUPS_HEADING, GM_HELP_GUIDE_PAGE_GROUPS};

    void Heading(uint32_t code, uint32_t textId) {
        const uint32_t text = FrameCreate(m_frameId, HEADING_STYLES, code, CtlTextProc,
                                          const_cast<char16_t*>(TextBuildCodedId(textId)));
        if (text)
            FrameSetTextStyle(text, HEADING_TEXT_STYLE);
    }

    static void List(uint32_t list, uint32_t code, bool listed) {
        if (!CtlFrameListGetItemFrameId(list, code))
            return;
        const uintptr_t show[2] = {code, listed};
        FrameSendMsg(list, FRAMELIST_MSG_SHOW_ITEM, const_cast<uintptr_t*>(show), nullptr);
    }

    static void AddGroup(uint32_t list, uint32_t type, uint32_t styles) {
        if (!list)
            return;
        // The type serves both as the item's code in the list and as the create value the group
        // reads in OnCreate. OnChildNotify relies on the first when it hands the inner childCode
        // to List.
        const uint32_t group =
            CtlFrameListAddItem(list, styles, type, GmHelpGuideGroupProc, reinterpret_cast<void*>(uintptr_t(type)));
        if (!group)
            return;
        // The group does not notify while it is being created, so its first state has to be asked
        // for here; later changes come through OnChildNotify.
        uint32_t pages = 0;
        FrameSendMsg(group, GM_HELP_GUIDE_GROUP_MSG_HAS_PAGES, nullptr, &pages);
        List(list, type, pages != 0);
    }
};

// ------------------------------------------------------------------ the dialog

class CHelpGuideDialog : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate*) override {
        FrameCreate(m_frameId, SEARCH_STYLES, GM_HELP_GUIDE_CHILD_SEARCH, UiCtlBtnProc,
                    const_cast<char16_t*>(TextBuildCodedId(TEXT_SEARCH)), u"BtnSearch");
        FrameCreate(m_frameId, TEXT_STYLES, GM_HELP_GUIDE_CHILD_TEXT, UiCtlEditProc, nullptr, u"EditSearch");
        FrameCreate(m_frameId, SEPARATOR_STYLES, GM_HELP_GUIDE_CHILD_SEPARATOR, UiCtlSeparatorProc, nullptr,
                    u"Separator");
        const uint32_t view =
            FrameCreate(m_frameId, VIEW_STYLES, GM_HELP_GUIDE_CHILD_VIEW, UiCtlViewProc, nullptr, u"View");
        if (view) {
            const CtlViewPageSpec page{0, GmHelpGuidePageProc, nullptr};
            CtlViewSetPage(view, &page);
        }
    }

    void OnChildNotify(const FrameMsgNotify* msg) override {
        if (msg->childCode == GM_HELP_GUIDE_CHILD_SEARCH && msg->notifyId == CTLBTN_NOTIFY_CLICKED) {
            // Enter in the text box does not search by itself: it clicks the button, whose
            // notification then leads here, so both ways end in the same call.
            Search();
        } else if (msg->childCode == GM_HELP_GUIDE_CHILD_TEXT && msg->notifyId == CTL_EDIT_NOTIFY_ENTER) {
            if (const uint32_t button = Child(GM_HELP_GUIDE_CHILD_SEARCH))
                FrameSendMsg(button, CTLBTN_MSG_CLICK, nullptr, nullptr);
        }
    }

    // The button at the right of the bottom edge, the text box beside it,
    // centred on it; the separator and the view above them.
    void OnRectChanged(const FrameMsgRectChanged* msg) override {
        // For a width of 400 and a button that asks for 80 by 24, the button is widened to 100 and
        // set at x = 300, and the text box gets 400 - 100 - 3 = 297. A box 20 high is raised by
        // (24 - 20) / 2 = 2 to sit centred on the button.
        const float width = msg->clientWidth, height = msg->clientHeight;
        // Stays zero when there is no button; the text box then takes the width less the gap, and
        // nothing is kept free at the bottom.
        FrameSize button{0, 0};
        if (const uint32_t search = Child(GM_HELP_GUIDE_CHILD_SEARCH)) {
            button = FrameCalcSize(search, {width, height});
            button.w = std::max(button.w, SEARCH_MIN_WIDTH);
            FrameSetAnchoredPosition(search, {width - button.w, 0}, button, FRAME_ANCHOR_LEFT | FRAME_ANCHOR_BOTTOM);
        }
        if (const uint32_t text = Child(GM_HELP_GUIDE_CHILD_TEXT)) {
            // Held at 0 for a window narrower than the button and the gap.
            const float textWidth = std::max(0.0f, width - button.w - SEARCH_GAP);
            const FrameSize size = FrameCalcSize(text, {textWidth, height});
            FrameSetAnchoredPosition(text, {0, (button.h - size.h) / 2}, {textWidth, size.h},
                                     FRAME_ANCHOR_LEFT | FRAME_ANCHOR_BOTTOM);
        }
        FrameRectF margins{0, 0, width, height};
        // Keeps the button's height free at the bottom before the separator and then the view are
        // placed in what remains.
        FrameMarginsInset(button.h, FRAME_EDGE_BOTTOM, &margins);
        if (const uint32_t separator = Child(GM_HELP_GUIDE_CHILD_SEPARATOR))
            FramePlaceInMargins(separator, SEPARATOR_PLACEMENT, &margins, nullptr);
        if (const uint32_t view = Child(GM_HELP_GUIDE_CHILD_VIEW))
            FramePlaceInMargins(view, VIEW_PLACEMENT, &margins, nullptr);
    }

private:
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_frameId, code); }

    // The encyclopaedia's search for the text, or its front page for none.
    void Search() {
        const uint32_t edit = Child(GM_HELP_GUIDE_CHILD_TEXT);
        uintptr_t length = 0;
        if (edit)
            FrameSendMsg(edit, CTLEDIT_MSG_GET_LENGTH, nullptr, &length);
        // One more than the length, all zero, so there is a terminator and searchText[0] can be
        // read even when the text box is missing or empty.
        std::vector<char16_t> searchText(length + 1, 0);
        ASSERT_TEXT(searchText.size(), "searchText.Count()");
        if (edit)
            CtlEditGetText(edit, uint32_t(searchText.size()), searchText.data());
        char address[ADDRESS_CHARS];
        if (searchText[0])
            UrlBuildSearch(searchText.data(), sizeof address, address);
        else
            UrlBuildDefault(URL_ID_WIKI_SEARCH, sizeof address, address);
        // An empty string stands for no address here: it is logged and nothing is opened.
        if (address[0])
            UiOpenUrl(address);
        else
            LogMsg(2, "HelpGuide: the encyclopaedia has no address");
    }
};

}  // namespace gmhelpguide

using gmhelpguide::CHelpEntryGroupFrame;

int GmHelpGuideProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return UiCtlInstanceProc<gmhelpguide::CHelpGuideDialog>(hdr, msg, out);
}

int GmHelpGuidePageProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return UiCtlInstanceProc<gmhelpguide::CHelpGuidePage>(hdr, msg, out);
}

// Deals with the class messages and the page query itself and returns at once. UI messages go to
// OnUiMsg first and then, like everything else, on to UiCtlInstanceProc, which serves the
// instance's handlers.
int GmHelpGuideGroupProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_CLASS_REGISTER:
        // One word with a bit for each type: with six types, (1 << 6) - 1 = 0x3F, all open.
        gmhelpguide::sm_groupTypeOpenBits.assign(1, (1u << HELP_ENTRY_GROUP_TYPES) - 1);
        return 0;
    case FRAME_MSG_CLASS_UNREGISTER:
        gmhelpguide::sm_groupTypeOpenBits.clear();
        // clear alone keeps the storage; this asks for it to be given back as well.
        gmhelpguide::sm_groupTypeOpenBits.shrink_to_fit();
        return 0;
    case GM_HELP_GUIDE_GROUP_MSG_HAS_PAGES:
        ASSERT_TEXT(out, "pagesAreAvailable");
        *static_cast<uint32_t*>(out) = static_cast<CHelpEntryGroupFrame*>(UiCtlInstanceGet(hdr))->HasPages();
        return 1;
    default:
        // hdr->param is tested for null and then for what it points to before the instance is
        // fetched, so a UI message that finds nothing there skips OnUiMsg.
        if (hdr->msgId >= gmhelpguide::UI_MSG_FIRST && hdr->param && *hdr->param)
            static_cast<CHelpEntryGroupFrame*>(UiCtlInstanceGet(hdr))->OnUiMsg(hdr->msgId, msg);
        break;
    }
    return UiCtlInstanceProc<CHelpEntryGroupFrame>(hdr, msg, out);
}

const char16_t* GmHelpGuideMapText(CArray<char16_t>* buf, uint32_t missionId, uint32_t mapKind) {
    // The id goes straight into the lookup of the mission's record, whose name and type are used
    // without a further test.
    ASSERT_TEXT(missionId < MISSIONS, "missionId < MISSIONS");
    const ConstMissionClientData* data = ConstMissionGetClientData(missionId);
    // Both parts are coded texts of their own that become parameters of the third, so they must
    // live until the return statement has built it. A mission of type 10 shown as an outpost, for
    // example, combines its name with text 70152.
    CArray<char16_t> name, kind;
    TextBuildCodedBufId(&name, data->nameTextId);
    TextBuildCodedBufId(&kind, gmhelpguide::MapKindText(missionId, mapKind, data->type));
    return TextBuildCodedBuf(buf, gmhelpguide::TEXT_MAP,
                             {{TEXT_PARAM_CODED1, name.Ptr()}, {TEXT_PARAM_CODED1 + 1, kind.Ptr()}});
}
