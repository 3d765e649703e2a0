// Links to web pages: the text button bound to one of the fixed links, and
// the web link that opens the page of a game thing and shows its address in
// its tool tip.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "base/services/url.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/const/constchar.h"
#include "qv/const/constmission.h"
#include "qv/const/constskill.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uistart.h"

namespace {

// Pairs the URL id opened by a click with the text id of the caption.
struct UrlInfo {
    unsigned urlId;
    uint32_t textId;
};
// Callers name a link by its index in this table, so the order matters: an entry inserted in the
// middle would shift the links after it. Several entries share a caption but open different URL
// ids.
constexpr UrlInfo s_urlInfo[UI_CTL_URLS] = {
    {26, 40153}, {27, 13},    {28, 14},    {29, 16},    {30, 15},    {31, 40153}, {32, 13},
    {33, 89069}, {34, 16},    {35, 15},    {36, 15},    {4, 12},     {8, 31412},  {17, 59044},
    {40, 87515}, {41, 87516}, {42, 87517}, {43, 87518}, {44, 87519}, {45, 87520}, {46, 87521},
    {47, 87522}, {48, 87523}, {49, 87524}, {50, 87524}, {51, 87523},
};

constexpr uint32_t LINK_BUTTON_STYLES = 0x300, LINK_TEXT_ID = 3, LINK_TIP_TEXT_ID = 8, LINK_DEFAULT_URL_ID = 4;
constexpr uint32_t LINK_TIP_FLAGS = 0x2000, LINK_PLACEMENT = 0xc4, LINK_STYLE_TALL = 0x1000;
constexpr uint32_t CHALLENGES = 1440, MISSION_MAPS = 2, MISSION_TYPE_EXPLORABLE = 2;
constexpr size_t PAGE_CHARS = 256;
// The longest guild name kept; its page name still fits PAGE_CHARS encoded.
constexpr size_t GUILD_NAME_CHARS = 256;
// Each UTF-16 unit is at most 3 UTF-8 bytes, each byte at most 3 encoded.
constexpr size_t ENCODED_CHARS = GUILD_NAME_CHARS * 9 + 1;
// Comes to 256 * 9 + 1 + 512 = 2817, leaving 512 for the part of the address around an encoded
// guild name.
constexpr size_t ADDRESS_CHARS = ENCODED_CHARS + 512;

// The state of one web link, owned by its frame from create to destroy. The link type decides
// which fields count: guildName for a guild, value together with missionMap for a mission, value
// alone for the others.
struct WebLink {
    uint32_t frame;
    // Starting as available means the first refresh notifies the parent only if the link turns out
    // to have no address.
    uint32_t m_pageIsAvailable = 1;
    uint32_t m_linkType = UI_CTL_WEB_LINK_TYPES;
    std::u16string guildName{};
    uint32_t value = 0;
    uint32_t missionMap = 0;
};

// Gives null before create has stored the link and after destroy has cleared the slot. The set
// messages dereference the result directly, so they may be sent only in between.
WebLink* GetLink(const CtlMsgHdr* hdr) {
    return reinterpret_cast<WebLink*>(*hdr->param);
}

// The page address of the link into buffer (ADDRESS_CHARS); empty when the
// configuration gives the URL id no address.
void BuildAddress(const WebLink& link, char* buffer) {
    char page[PAGE_CHARS];
    switch (link.m_linkType) {
    case UI_CTL_WEB_LINK_URL:
        // Here the id stands for a whole address, so no page name is built and the search URL
        // below is skipped.
        UrlBuildDefault(link.value, ADDRESS_CHARS, buffer);
        return;
    case UI_CTL_WEB_LINK_QUEST:
        std::snprintf(page, sizeof page, "Game_link:Quest_%u", link.value);
        break;
    case UI_CTL_WEB_LINK_GUILD: {
        // Works on a copy, so the link keeps the name with its spaces; "Two Words" goes into the
        // page name as "Two_Words".
        std::u16string name = link.guildName;
        for (char16_t& c : name)
            if (c == u' ')
                c = u'_';
        // The three buffers are shared by all links and overwritten by each call, so the result
        // has to be in the caller's buffer before the next one.
        static char utf8[GUILD_NAME_CHARS * 3 + 1];
        static char encoded[ENCODED_CHARS];
        static char guildPage[ENCODED_CHARS + 8];
        // UTF-8 comes first because the encoding works on bytes; 256 units need at most 768 bytes
        // and the terminator.
        StrToUtf8(utf8, name.c_str(), sizeof utf8);
        UrlEncode(utf8, sizeof encoded, encoded);
        std::snprintf(guildPage, sizeof guildPage, "Guild:%s", encoded);
        UrlBuild(URL_ID_WIKI_SEARCH, guildPage, ADDRESS_CHARS, buffer);
        return;
    }
    case UI_CTL_WEB_LINK_MISSION:
        // Map 0 is the outpost whatever the mission's type. Otherwise the type chooses the page:
        // mission 5 on map 1 gives "Game_link:Explorable_5" if it is explorable, and
        // "Game_link:Mission_5" if it is not or has no client data.
        if (link.missionMap == 0) {
            std::snprintf(page, sizeof page, "Game_link:Outpost_%u", link.value);
        } else {
            const ConstMissionClientData* data = ConstMissionGetClientData(link.value);
            std::snprintf(page, sizeof page,
                          data && data->type == MISSION_TYPE_EXPLORABLE ? "Game_link:Explorable_%u"
                                                                        : "Game_link:Mission_%u",
                          link.value);
        }
        break;
    case UI_CTL_WEB_LINK_SKILL:
        std::snprintf(page, sizeof page, "Game_link:Skill_%u", link.value);
        break;
    case UI_CTL_WEB_LINK_PROFESSION:
        std::snprintf(page, sizeof page, "Game_link:Skills_for_profession_%u", link.value);
        break;
    default:
        ASSERT_TEXT(false, "No valid case for switch variable 'linkType'");
        // Leaves an empty address, which callers treat as an unavailable link, should execution go
        // on after the assertion.
        buffer[0] = 0;
        return;
    }
    UrlBuild(URL_ID_WIKI_SEARCH, page, ADDRESS_CHARS, buffer);
}

// The tip shows the address less a leading "http://", or a wiki address's
// host alone (without its scheme: the wiki is served over https). A link without an address is unavailable and has no tip.
void RefreshTip(WebLink& link) {
    // The button may be missing; availability is still brought up to date and reported before the
    // early return.
    const uint32_t button = FrameGetChild(link.frame, 0);
    static char address[ADDRESS_CHARS];
    BuildAddress(link, address);
    // The parent hears only of a change, so refreshing a link that stays available sends nothing.
    const uint32_t wasAvailable = link.m_pageIsAvailable;
    link.m_pageIsAvailable = address[0] != 0;
    if (link.m_pageIsAvailable != wasAvailable)
        FrameNotifyParent(link.frame, UI_CTL_WEB_LINK_NOTIFY_AVAILABLE,
                          reinterpret_cast<void*>(uintptr_t(link.m_pageIsAvailable)), nullptr);
    if (!button)
        return;
    if (!address[0]) {
        FrameClearTooltip(button);
        return;
    }
    // Moves within the buffer and may cut it in place, which is fine because the address is built
    // anew on each refresh.
    char* shown = address;
    if (strncasecmp(shown, "http://", 7) == 0)
        shown += 7;
    if (UiIsWikiUrl(shown)) {
        // The host alone, whatever the scheme.
        if (char* scheme = std::strstr(shown, "://"))
            shown = scheme + 3;
        if (char* slash = std::strchr(shown, '/'))
            *slash = 0;
    }
    static char16_t wide[ADDRESS_CHARS];
    StrFromUtf8(wide, shown, ADDRESS_CHARS);
    const char16_t* coded = TextBuildCoded(LINK_TIP_TEXT_ID, {{TEXT_PARAM_STR1, wide}});
    // The size is in bytes and includes the terminator: a coded text of 10 units counts as 22.
    const size_t bytes = (std::char_traits<char16_t>::length(coded) + 1) * sizeof(char16_t);
    FrameSetTooltip(button, LINK_TIP_FLAGS, UiTipProc, const_cast<char16_t*>(coded), uint32_t(bytes));
}

// A new link type clears the name and the values.
void SetType(WebLink& link, uint32_t type) {
    if (link.m_linkType == type)
        return;
    link.m_linkType = type;
    link.guildName.clear();
    link.guildName.shrink_to_fit();
    link.value = 0;
    link.missionMap = 0;
}

void SetValue(WebLink& link, uint32_t type, uint32_t value) {
    SetType(link, type);
    link.value = value;
    RefreshTip(link);
}

// Ids from the character, mission and guild clients: out of range, the
// link stays as it was.
bool Check(bool valid, const char* what, uint32_t value) {
    if (!valid)
        LogMsg(2, "Web link: %s %u out of range, ignored", what, value);
    return valid;
}

}  // namespace

int UiCtlUrlProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE: {
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        // The create parameter is an index into s_urlInfo, not a pointer. It is turned into the
        // caption that the text button base expects as its own create parameter.
        const auto url = reinterpret_cast<uintptr_t>(base->createParam);
        ASSERT_TEXT(url < std::size(s_urlInfo), "url < arrsize(s_urlInfo)");
        // Guards the table access when execution goes on after the assertion; no base or caption
        // is set then.
        if (url >= std::size(s_urlInfo))
            break;
        *base->baseProc = CtlTextBtnProc;
        *base->baseCreateParam = const_cast<char16_t*>(TextBuildCodedId(s_urlInfo[url].textId));
        break;
    }
    // Keeps the index in the frame's slot, where a later click finds it.
    case FRAME_MSG_CREATE:
        *hdr->param = reinterpret_cast<uintptr_t>(static_cast<FrameMsgCreate*>(msg)->createParam);
        break;
    case FRAME_MSG_NOTIFY: {
        const auto* notify = static_cast<const FrameMsgNotify*>(msg);
        if (notify->notifyId == CTLTEXTBTN_NOTIFY_CLICKED) {
            const uintptr_t url = *hdr->param;
            ASSERT_TEXT(url < std::size(s_urlInfo), "url < arrsize(s_urlInfo)");
            // Tested again because create stores the index without checking it.
            if (url < std::size(s_urlInfo))
                UiOpenUrlId(s_urlInfo[url].urlId);
        }
        break;
    }
    case UI_CTL_URL_MSG_SET:
        // Caption and index change together, so a click opens the link the caption names. An index
        // out of range changes neither, and the message counts as handled either way.
        if (const auto url = reinterpret_cast<uintptr_t>(msg); url < std::size(s_urlInfo)) {
            CtlTextBtnSetCodedText(hdr->frameId, TextBuildCodedId(s_urlInfo[url].textId));
            *hdr->param = url;
        } else {
            ASSERT_TEXT(false, "url < arrsize(s_urlInfo)");
        }
        return 1;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlWebLinkProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        ASSERT_TEXT(!*hdr->param, "!*hdr.param");
        auto* link = new WebLink{hdr->frameId};
        *hdr->param = reinterpret_cast<uintptr_t>(link);
        // The button has child code 0, under which the other cases look it up. It must exist
        // before the SetValue below, whose refresh puts the tool tip on it.
        FrameCreate(hdr->frameId, LINK_BUTTON_STYLES, 0, CtlTextBtnProc,
                    const_cast<char16_t*>(TextBuildCodedId(LINK_TEXT_ID)));
        // A new link points at URL id 4 until a set message gives it another target.
        SetValue(*link, UI_CTL_WEB_LINK_URL, LINK_DEFAULT_URL_ID);
        FrameRegisterMsg(hdr->frameId, FRAME_MSG_LANGUAGE);
        break;
    }
    case FRAME_MSG_DESTROY:
        // Zeroing the slot after the delete makes GetLink return null instead of a stale pointer.
        delete GetLink(hdr);
        *hdr->param = 0;
        break;
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* notify = static_cast<const FrameMsgNotify*>(msg);
        if (notify->childCode != 0)
            break;
        WebLink* link = GetLink(hdr);
        if (notify->notifyId == CTLTEXTBTN_NOTIFY_CLICKED && link && link->m_pageIsAvailable) {
            static char address[ADDRESS_CHARS];
            // Built again at the click, because the refresh keeps only a flag and the text in the
            // tip has been shortened. The emptiness test below covers an address that has vanished
            // since then.
            BuildAddress(*link, address);
            if (address[0])
                UiOpenUrl(address);
        } else if (notify->notifyId == CTLTEXTBTN_NOTIFY_HOVER) {
            // Passes the button's hover data and out pointer on unchanged, so the link's parent
            // can answer as if it were the button's own.
            FrameNotifyParent(hdr->frameId, UI_CTL_WEB_LINK_NOTIFY_HOVER, notify->data, notify->out);
        }
        break;
    }
    case FRAME_MSG_RECT_CHANGED:
        if (const uint32_t button = FrameGetChild(hdr->frameId, 0)) {
            auto* rc = static_cast<const FrameMsgRectChanged*>(msg);
            FrameRectF margins{0, 0, rc->clientWidth, rc->clientHeight};
            FramePlaceInMargins(button, LINK_PLACEMENT, &margins, nullptr);
        }
        break;
    case FRAME_MSG_MEASURE: {
        const uint32_t button = FrameGetChild(hdr->frameId, 0);
        // Without a button there is nothing to measure, and the default handling answers.
        if (!button)
            break;
        auto* measure = static_cast<FrameMsgMeasure*>(msg);
        *measure->size = FrameCalcSize(button, FrameSize{measure->availWidth, measure->availHeight});
        // The tall style adds 8 to the button's height, so a button 20 high makes a link 28 high.
        if (FrameTestStyles(hdr->frameId, LINK_STYLE_TALL))
            measure->size->h += 8;
        return 0;
    }
    // The tip holds a coded text and an address built earlier, so both are made again; the parent
    // is told if availability changes with them.
    case FRAME_MSG_LANGUAGE:
        if (WebLink* link = GetLink(hdr))
            RefreshTip(*link);
        break;
    case UI_CTL_WEB_LINK_MSG_SET_URL: {
        // The id is carried in the pointer value itself, as in the quest, skill and profession
        // messages below.
        const auto urlId = uint32_t(reinterpret_cast<uintptr_t>(msg));
        ASSERT_TEXT(urlId != URL_ID_NONE, "urlId != URL_ID_NONE");
        ASSERT_TEXT(urlId < URL_IDS, "urlId < URL_IDS");
        if (urlId != URL_ID_NONE && urlId < URL_IDS)
            SetValue(*GetLink(hdr), UI_CTL_WEB_LINK_URL, urlId);
        return 1;
    }
    case UI_CTL_WEB_LINK_MSG_SET_QUEST: {
        const auto id = uint32_t(reinterpret_cast<uintptr_t>(msg));
        if (Check(id < CHALLENGES, "quest", id))
            SetValue(*GetLink(hdr), UI_CTL_WEB_LINK_QUEST, id);
        return 1;
    }
    case UI_CTL_WEB_LINK_MSG_SET_GUILD: {
        const auto* name = static_cast<const char16_t*>(msg);
        if (!name || !name[0]) {
            LogMsg(2, "Web link: an empty guild name, ignored");
            return 1;
        }
        // Reached only with a non-empty name, so a rejected one leaves the previous target in
        // place.
        WebLink& link = *GetLink(hdr);
        SetType(link, UI_CTL_WEB_LINK_GUILD);
        size_t chars = 0;
        // Stops at the terminator or after 256 units, whichever comes first. A longer name is cut,
        // which keeps it within the buffers of BuildAddress.
        while (chars < GUILD_NAME_CHARS && name[chars])
            ++chars;
        link.guildName.assign(name, chars);
        RefreshTip(link);
        return 1;
    }
    case UI_CTL_WEB_LINK_MSG_SET_MISSION: {
        // The record must be present, as it is read without a null test. Both ids are checked
        // before the link is touched, so a bad map cannot leave a half-changed target.
        const auto* record = static_cast<const UiCtlWebLinkMission*>(msg);
        if (!Check(record->missionId < MISSIONS, "mission", record->missionId) ||
            !Check(record->missionMap < MISSION_MAPS, "mission map", record->missionMap))
            return 1;
        WebLink& link = *GetLink(hdr);
        SetType(link, UI_CTL_WEB_LINK_MISSION);
        link.value = record->missionId;
        link.missionMap = record->missionMap;
        RefreshTip(link);
        return 1;
    }
    case UI_CTL_WEB_LINK_MSG_SET_SKILL: {
        const auto id = uint32_t(reinterpret_cast<uintptr_t>(msg));
        if (Check(id < CONST_SKILLS, "skill", id))
            SetValue(*GetLink(hdr), UI_CTL_WEB_LINK_SKILL, id);
        return 1;
    }
    case UI_CTL_WEB_LINK_MSG_SET_PROFESSION: {
        const auto id = uint32_t(reinterpret_cast<uintptr_t>(msg));
        if (Check(id < CHAR_PROFESSIONS, "profession", id))
            SetValue(*GetLink(hdr), UI_CTL_WEB_LINK_PROFESSION, id);
        return 1;
    }
    case UI_CTL_WEB_LINK_MSG_GET_CAPTION: {
        auto* caption = static_cast<CArray<char16_t>*>(out);
        char16_t text[PAGE_CHARS];
        // Makes the caption an empty string when there is no button to ask.
        text[0] = 0;
        if (const uint32_t button = FrameGetChild(hdr->frameId, 0))
            CtlTextBtnGetText(button, text, PAGE_CHARS);
        caption->Clear();
        // The terminator is copied too, so the array can be used as a C string: "Web" gives 4
        // elements, and an empty caption gives 1.
        for (const char16_t* c = text;; ++c) {
            caption->Add(*c);
            if (!*c)
                break;
        }
        return 1;
    }
    case UI_CTL_WEB_LINK_MSG_IS_AVAILABLE:
        *static_cast<uint32_t*>(out) = GetLink(hdr)->m_pageIsAvailable;
        return 1;
    // Changes the caption alone; target and tip stay, just as a new target leaves the caption as
    // it was.
    case UI_CTL_WEB_LINK_MSG_SET_CAPTION:
        if (const uint32_t button = FrameGetChild(hdr->frameId, 0))
            CtlTextBtnSetCodedText(button, static_cast<const char16_t*>(msg));
        return 1;
    }
    return FrameDefProc(hdr, msg, out);
}
