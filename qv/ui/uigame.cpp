#include "qv/ui/uigame.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/errdump/mail.h"
#include "base/os/win32/install/install.h"
#include "base/rtl/log.h"
#include "engine/agent/agent.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/map/map.h"
#include "engine/model/model.h"
#include "engine/sound/snd.h"
#include "engine/text/textlang.h"
#include "qv/friend/friend.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avcharcli.h"
#include "qv/chat/chat.h"
#include "qv/char/charcli.h"
#include "qv/guild/guildcli.h"
#include "qv/composite/composite.h"
#include "qv/const/constchar.h"
#include "qv/const/constmission.h"
#include "qv/download/download.h"
#include "qv/main/loginrec.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionui.h"
#include "net/gamelib/gmregion.h"
#include "qv/net/cli/lscli.h"
#include "qv/param/param.h"
#include "qv/party/partycli.h"
#include "qv/pref/pref.h"
#include "qv/ui/account/actcreate.h"
#include "qv/ui/account/actedit.h"
#include "qv/ui/char/uicharsel.h"
#include "qv/ui/char/uicharsum.h"
#include "qv/ui/game/charcreate/charcreate.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/game/gm.h"
#include "qv/ui/game/gmcontext.h"
#include "qv/ui/loading/loading.h"
#include "qv/ui/pregame/pregame.h"
#include "qv/ui/uicommand.h"
#include "qv/ui/uidialog.h"
#include "qv/ui/uidistrict.h"
#include "qv/ui/uidnstat.h"
#include "qv/ui/uireconnect.h"
#include "qv/ui/uiroot.h"
#include "qv/ui/uilang.h"
#include "qv/ui/uistart.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/text/text.h"
#include "engine/text/textlang.h"

namespace {

constexpr uint32_t SCREEN_STYLES = 0x80;
constexpr uint32_t RECONNECT_STYLES = 0x20;
constexpr uint32_t GAME_TEXT_OK = 23, GAME_TEXT_YES = 25, GAME_TEXT_NO = 26;
constexpr uint32_t MAP_NONE = MISSIONS;
constexpr uint32_t MAP_TOWN = 549;
constexpr uint32_t MISSION_TYPE_NO_TRAVEL = 21;
constexpr int32_t TERRITORIES = 7, TERRITORY_INTERNATIONAL = -2;
constexpr uint32_t PREF_DISTRICT_LANGUAGE = 3, PREF_DISTRICT_TERRITORY = 4, PREF_TERRITORY_A = 5,
                   PREF_TERRITORY_B = 6, PREF_HOME_REGION = 21, PREF_FLAG_OFFER = 37;
constexpr uint32_t PREGAME_MSG_BACK = 70, PREGAME_MSG_CREATION = 71, PREGAME_MSG_SHOWN = 83;
constexpr CVector3 WARM_UP_UP{0, 0, -1};
// The root's child for the refused-language notice (the root's own
// children take the codes below it).
constexpr uint32_t UI_GAME_CHILD_LANGUAGE_DIALOG = 20;

int s_instance;
uint32_t s_flags;
uint32_t s_missionConnectFlags;  // bit 0: no load screen for this map
uint32_t s_downloadMode;
uint32_t s_downloadModeFrameCount;
UiTravelRecord s_travel;
UiCharSummary s_charSummary;  // what the login server last got of the played character
// A logout closed a ready game connection: its close, which comes later,
// finds the player at the character screens already.
bool s_logoutClosedGame;

struct TravelInit {
    TravelInit() { UiTravelInit(&s_travel); }
} s_travelInit;

const uint32_t s_uiMessages[] = {
    UI_MSG_AGENT_INIT_REPORTING, UI_MSG_GAME_LEAVE,  UI_MSG_CINEMATIC_BEGIN,  UI_MSG_MISSION_UI_READY,
    UI_MSG_CREATION_READY,       UI_MSG_MAP_LOAD,          UI_MSG_MAP_ENTERED,       UI_MSG_UI_READY,
    UI_MSG_MISSION_DISCONNECT,   UI_MSG_MISSION_TRAVEL_RESULT, UI_MSG_LOAD_SCREEN_BEGIN, UI_MSG_PRELOAD_ICONS,
    UI_MSG_TRAVEL_QUESTION,      UI_MSG_SERVER_MESSAGE,    UI_MSG_GET_STATE,         UI_MSG_TRAVEL_TOWN,
    UI_MSG_TRAVEL_GUILD_HALL,    UI_MSG_TRAVEL_OWN_MAP,    UI_MSG_TRAVEL_RETURN,     UI_MSG_TRAVEL_DISTRICT,
};

uint32_t Child(uint32_t frameId, uint32_t code) {
    const uint32_t child = FrameGetChild(frameId, code);
    return child && !FrameIsDestroying(child) ? child : 0;
}

void GameDestroyChild(uint32_t frameId, uint32_t code) {
    if (const uint32_t child = Child(frameId, code))
        FrameDestroy(child);
}

void SendPregame(uint32_t frameId, uint32_t msgId, void* msg) {
    if (const uint32_t pregame = Child(frameId, UI_GAME_CHILD_PREGAME))
        FrameSendMsg(pregame, msgId, msg, nullptr);
}

// The pregame's current screen shown or hidden (its message takes any
// non-null word as "show").
void ShowPregameScreen(uint32_t frameId, bool show) {
    SendPregame(frameId, PREGAME_MSG_SHOWN, show ? reinterpret_cast<void*>(uintptr_t(1)) : nullptr);
}

// The screen shown, as the state query reports it.
int State(uint32_t frameId) {
    if (Child(frameId, UI_GAME_CHILD_CHAR_CREATE))
        return UI_STATE_CHAR_CREATE;
    if (Child(frameId, UI_GAME_CHILD_VIEW))
        return s_flags & UI_GAME_FLAG_LEAVING ? UI_STATE_LEAVING : UI_STATE_IN_GAME;
    if (Child(frameId, UI_GAME_CHILD_LOAD_SCREEN))
        return UI_STATE_LOAD_SCREEN;
    if (Child(frameId, UI_GAME_CHILD_ACCOUNT_EDIT))
        return UI_STATE_ACCOUNT_EDIT;
    if (const uint32_t pregame = Child(frameId, UI_GAME_CHILD_PREGAME)) {
        int state = int(UI_STATE_NONE);
        FrameSendMsg(pregame, UI_PREGAME_MSG_GET_STATE, nullptr, &state);
        return state;
    }
    return int(UI_STATE_NONE);
}

// The download mode takes effect one frame after the screen changed, so
// the new screen's own requests come first.
void SetDownloadModeByTicks(uint32_t frameId, uint32_t mode) {
    s_downloadMode = mode;
    s_downloadModeFrameCount = 0;
    FrameRegisterMsg(frameId, FRAME_MSG_TICK);
}

void OnTick(uint32_t frameId) {
    ASSERT_TEXT(s_downloadModeFrameCount < 2, "s_downloadModeFrameCount < 2");
    if (++s_downloadModeFrameCount < 2)
        return;
    DownloadSetMode(s_downloadMode);
    if (s_downloadMode == UI_DOWNLOAD_MODE_PREGAME)
        DownloadRequestManifest();
    FrameUnregisterMsg(frameId, FRAME_MSG_TICK);
}

void BroadcastChat(uint32_t a) {
    UiMsgChatStart chat{a, 0};
    FrameBroadcastMsg(UI_MSG_CHAT_START, &chat, nullptr);
}

void CreatePregame(uint32_t frameId, const char16_t* accountName) {
    FrameDestroyChildren(frameId);
    FrameCreate(frameId, SCREEN_STYLES, UI_GAME_CHILD_PREGAME, UiPregameProc, const_cast<char16_t*>(accountName),
                u"Pregame");
}

void CreateConnecting(uint32_t frameId, uint32_t code) {
    GameDestroyChild(frameId, code);
    FrameCreate(frameId, 0, code, DlgNetCancelProc, nullptr);
    UiGameEnableScreens(frameId, 0);
}

void CreateReconnect(uint32_t frameId, uint32_t code, int32_t countdown, uint32_t textId) {
    GameDestroyChild(frameId, code);
    DlgReconnectParam param{countdown, TextBuildCodedId(textId)};
    FrameCreate(frameId, RECONNECT_STYLES, code, DlgReconnectProc, &param, u"DlgReconnect");
}

void ShowReconnectFailed(uint32_t frameId) {
    GameDestroyChild(frameId, UI_GAME_CHILD_DISCONNECT_ERROR);
    UiCreateDialog(frameId, UI_GAME_CHILD_DISCONNECT_ERROR, TextBuildCodedId(UI_GAME_TEXT_RECONNECT_FAILED), false,
                   false);
}

void BeginLoadScreen(uint32_t frameId, const UiLoadScreenBegin* begin) {
    if (s_flags & UI_GAME_FLAG_CREATION)
        return;  // the creation screen comes instead
    if (!begin) {
        LogMsg(2, "Game UI: a load screen begins without its record");
        return;
    }
    s_flags = 0;
    DnStatSetEnabled(false);
    FrameDestroyChildren(frameId);
    // The load screen's request: the map is the mission whose client data
    // it shows; staying on the same map lets it show a snapshot of it, when
    // there is a map to take one of.
    LoadingRequest request{begin->missionId, begin->sameOutpost && MapIsLoaded() ? 1u : 0u, begin->loading};
    const uint32_t screen = FrameCreate(frameId, SCREEN_STYLES, UI_GAME_CHILD_LOAD_SCREEN, LoadingFrameProc, &request);
    FrameSetDepth(screen, 0);
    SetDownloadModeByTicks(frameId, UI_DOWNLOAD_MODE_LOAD_SCREEN);
}

// The district's language and territory become the preferred ones of an
// outpost; values out of range (the servers' word) are not kept.
void StoreDistrictPrefs() {
    const uint32_t mission = MissionCliGetMissionId();
    if (MissionCliGetMap() != 0 || mission >= MISSIONS)
        return;
    const uint32_t type = ConstMissionGetClientData(mission)->type;
    if (type == 4 || type == 19)
        return;
    const uint32_t language = MissionCliGetDistrictLanguage();
    const int32_t territory = GcGetRegion();
    if (language >= LANGUAGES || !(territory < TERRITORIES)) {
        LogMsg(2, "Game UI: district language %u or territory %d out of range", language, int(territory));
        return;
    }
    PrefSetValue(PREF_DISTRICT_LANGUAGE, language);
    PrefSetValue(PREF_DISTRICT_TERRITORY, uint32_t(territory));
    if (territory != TERRITORY_INTERNATIONAL) {
        PrefSetValue(PREF_TERRITORY_A, uint32_t(territory));
        PrefSetValue(PREF_TERRITORY_B, uint32_t(territory));
    }
}

// The agents of the new map are initialised: the game view takes over from
// the load screen, which fades out.
void CreateView(uint32_t frameId) {
    if (Child(frameId, UI_GAME_CHILD_VIEW)) {
        LogMsg(2, "Game UI: the agents were reported ready twice");
        return;
    }
    for (uint32_t code = 1; code <= 17; ++code)
        GameDestroyChild(frameId, code);
    const uint32_t view = FrameCreate(frameId, SCREEN_STYLES, UI_GAME_CHILD_VIEW, GmViewProc,
                                      reinterpret_cast<void*>(uintptr_t(s_missionConnectFlags)));
    FrameSetDepth(view, -1);
    if (!(s_missionConnectFlags & 1)) {
        if (const uint32_t screen = Child(frameId, UI_GAME_CHILD_LOAD_SCREEN)) {
            FrameSendMsg(screen, LOADING_MSG_END, nullptr, nullptr);
        } else {
            // The server's messages came in an order we do not expect: the
            // view goes on without a screen to end.
            LogMsg(2,
                   "UI_MSG_AGENT_INIT_REPORTING was received while there was no load screen. "
                   "(s_flags = %u) (s_missionConnectFlags = %u)",
                   s_flags, s_missionConnectFlags);
        }
    }
    DnStatSetEnabled(true);
    StoreDistrictPrefs();
}

// The map is loaded and the data around the spawn point warmed before the
// first frame.
void LoadMap(uint32_t frameId, const UiMsgMapLoad* load) {
    if (!load)
        return;
    FrameUnregisterMsg(frameId, FRAME_MSG_TICK);
    DownloadSetMode(4);
    SndStopAll(500);
    if (MapIsLoaded()) {
        AvDestroyAll();
        MapUnload();
    }
    const bool loaded = load->fileName && load->fileName[0] && MapLoad(load->fileName, nullptr, nullptr);
    if (load->result)
        *load->result = loaded ? 1u : 0u;
    if (!loaded)
        return;
    s_missionConnectFlags = load->connectFlags;
    MapSetId(load->mapId);
    SndSetMapId(load->mapId);
    SndSetMusicState(load->mapKind == 0 ? 1 : 0, 0);
    MapRect rect;
    MapGetRect(&rect);
    AgentSetWorldBounds(rect.x0, rect.y0, rect.x1, rect.y1);
    AvInit();
    // The start comes from the server: one outside the map starts the view
    // at the map's nearest edge (the terrain's cells are not made for the
    // world's far reaches).
    float x = load->x, y = load->y;
    if (!(x >= rect.x0 && x <= rect.x1 && y >= rect.y0 && y <= rect.y1)) {
        LogMsg(2, "UiGame: the start (%g, %g) of map %u lies outside the map; the view starts at its edge",
               double(x), double(y), load->mapId);
        x = x >= rect.x0 ? (x <= rect.x1 ? x : rect.x1) : rect.x0;
        y = y >= rect.y0 ? (y <= rect.y1 ? y : rect.y1) : rect.y0;
    }
    float eye[3], target[3];
    GmCalcStartView(x, y, load->facing, eye, target);
    GmViewSetCamera(eye, target);
    const CVector3 from{eye[0], eye[1], eye[2]}, to{target[0], target[1], target[2]};
    CVector3 view;
    MapUpdate(0, from, to, WARM_UP_UP, &view);
    ModelSetPreloadMode(1);
    // The warm-up's model view looks back along the view: only its eye
    // matters here (the detail level and what gets preloaded).
    ModelViewSetCamera(from, CVector3{-view.x, -view.y, -view.z});
    MapRenderReflection(0, 0, nullptr);
    CArray<HGrModel> list(64);
    MapRender({0, &list, nullptr, nullptr, nullptr});
    ModelSetPreloadMode(0);
    GrDeviceFlush(nullptr);
}

void OnCreationReady(uint32_t frameId) {
    GameDestroyChild(frameId, UI_GAME_CHILD_CONNECTING);
    if (!(s_flags & UI_GAME_FLAG_CREATION))
        return;
    DownloadCancelAll();
    SetDownloadModeByTicks(frameId, UI_DOWNLOAD_MODE_CHAR_CREATE);
    SendPregame(frameId, PREGAME_MSG_CREATION, nullptr);
    ASSERT_TEXT(!Child(frameId, UI_GAME_CHILD_CHAR_CREATE), "!createFrame");
    CharCreateParam param{(s_flags & UI_GAME_FLAG_PVP) ? 1u : 0u, Child(frameId, UI_GAME_CHILD_PREGAME)};
    const uint32_t create = FrameCreate(frameId, SCREEN_STYLES, UI_GAME_CHILD_CHAR_CREATE, CharCreateProc, &param);
    FrameSetDepth(create, 1);
}

void OnDisconnect(uint32_t frameId, uint32_t reason) {
    GameDestroyChild(frameId, UI_GAME_CHILD_VIEW);
    SkillImageIconCacheTrim();
    if (DistrictCountsExists())
        DistrictCountsPrune();
    UiGameLeaveWorld();
    uint32_t handled = 0;
    FrameBroadcastMsg(UI_MSG_DISCONNECT_QUERY, &handled, nullptr);
    if (handled || MissionCliIsTravelling())
        return;
    // The close of the connection the player logged out of: the screens
    // the logout showed stay, with any sign-in they have under way.
    const bool loggedOut = std::exchange(s_logoutClosedGame, false);
    if (loggedOut && reason == 1 && Child(frameId, UI_GAME_CHILD_PREGAME))
        return;
    uint32_t kept = 0;
    FrameBroadcastMsg(UI_MSG_LEAVE_QUERY, &kept, nullptr);
    if (kept) {
        GameDestroyChild(frameId, UI_GAME_CHILD_CHAR_CREATE);
        SendPregame(frameId, PREGAME_MSG_BACK, nullptr);
        SetDownloadModeByTicks(frameId, UI_DOWNLOAD_MODE_PREGAME);
    } else if (reason == GC_ERROR_CONNECTION_LOST && MissionCliHasReconnect(MissionCliGetCharacterId())) {
        CreateReconnect(frameId, UI_GAME_CHILD_RECONNECT, 0, UI_GAME_TEXT_RECONNECT_LOST);
        return;
    } else if (s_flags & (UI_GAME_FLAG_CREATION | UI_GAME_FLAG_QUIT)) {
        s_flags &= ~(UI_GAME_FLAG_CREATION | UI_GAME_FLAG_QUIT);
        UiGameLogout(frameId);
    } else {
        UiGameShowPregame(frameId);
    }
    if (reason != 0 && reason != 1) {
        UiErrorRecord record{};
        record.code = int32_t(reason);
        UiShowError(frameId, UI_GAME_CHILD_DISCONNECT_ERROR, UI_ERROR_KIND_DISCONNECT, &record);
    }
}

void OnTravelResult(uint32_t frameId, const MissionTravelResult* result) {
    if (!result)
        return;
    GameDestroyChild(frameId, UI_GAME_CHILD_TRAVELLING);
    if (result->result == 0)
        return;
    GameDestroyChild(frameId, UI_GAME_CHILD_CONNECTING);
    if ((result->result == 5 || result->result == 187) && MissionCliHasReconnect(MissionCliGetCharacterId())) {
        CreateReconnect(frameId, UI_GAME_CHILD_RECONNECT, 1, UI_GAME_TEXT_RECONNECT_TRAVEL);
        return;
    }
    MissionCliDeleteReconnect();
    if (result->result == 1) {
        if (!(s_flags & UI_GAME_FLAG_CREATION))
            UiGameLogout(frameId);
    } else if (result->result == 106 || result->result == 116) {
        UiGameShowAccountEdit(frameId, 0x4000);
        UiCreateDialog(frameId, UI_GAME_CHILD_ACCOUNT_DIALOG, TextBuildCodedId(UI_GAME_TEXT_ACCOUNT), false, false);
    } else {
        UiErrorRecord record{};
        record.code = result->result;
        record.address = result->address;
        record.altText = int32_t(result->extra);
        GameDestroyChild(frameId, UI_GAME_CHILD_TRAVEL_ERROR);
        UiShowError(frameId, UI_GAME_CHILD_TRAVEL_ERROR, UI_ERROR_KIND_TRAVEL, &record);
    }
}

// The account's language rules may refuse the interface language: the
// default one takes its place, and the player is told why when it was the
// simplified Chinese of another region.
void CheckLanguage() {
    const unsigned language = UiLanguageGet(0);
    unsigned reason = 0;
    if (UiLanguageCheck(language, 0, &reason))
        return;
    UiLanguageApplyDefault();
    if (reason == UI_LANG_REFUSED_CHS)
        UiCreateDialog(UiRootGetFrame(), UI_GAME_CHILD_LANGUAGE_DIALOG,
                       TextBuildCoded(1382, {{TEXT_PARAM_CODED1, TextBuildCodedId(LangGetNameTextId(language))}}),
                       false, false);
}

void OnLogin(uint32_t frameId, const GcLoginRecord* reply) {
    if (!reply)
        return;
    if (UiContextExists()) {
        uint32_t key[4];
        std::memcpy(key, reply->accountId, sizeof key);
        UiContextSetAccount(key);
    }
    PrefResetServer();
    GuildCliClear();  // the previous account's guilds go
    MissionCliSetAccountEmail(reply->email);
    ErrSetReportSender(MissionCliGetAccountEmail());
    // The account's stored preferences (at most their record's size).
    if (GcGetAccountPrefsStatus() != NET_PENDING) {
        static uint8_t prefs[GC_ACCOUNT_PREFS_BYTES];
        const unsigned prefBytes = std::min<unsigned>(GcGetAccountPrefs(prefs), GC_ACCOUNT_PREFS_BYTES);
        PrefLoadAccount(prefBytes, prefBytes ? prefs : nullptr);
    }
    SendPregame(frameId, UI_PREGAME_MSG_LOGIN_DONE, const_cast<GcLoginRecord*>(reply));
    static const uint8_t zero[GC_GUID_BYTES] = {};
    if (int32_t(reply->homeRegion) == -1 && std::memcmp(reply->accountId, zero, GC_GUID_BYTES) == 0)
        UiGameShowAccountEdit(frameId, 0x4000);
    InstallSetTerritory(reply->homeRegion);
    PrefSetValue(PREF_HOME_REGION, reply->homeRegion);
    CheckLanguage();
    if (MissionCliHasReconnect(reply->characterId))
        CreateReconnect(frameId, UI_GAME_CHILD_RECONNECT_LOGIN, 0, UI_GAME_TEXT_RECONNECT_LOGIN);
    if (PrefGetFlag(PREF_FLAG_OFFER))
        FrameCreate(frameId, 0, UI_GAME_CHILD_OFFER, ActDlgConciseOfferProc, nullptr);
}

// Play: the chosen character goes into the world, with the friend status
// the player chose for it.
void OnPlay(uint32_t frameId, const UiCharPlayRecord* record) {
    if (!record) {
        LogMsg(2, "Game UI: play without a character");
        return;
    }
    char16_t name[GC_NAME_CHARS + 1] = {};
    std::copy(record->name, record->name + GC_NAME_CHARS, name);
    MissionCliSetCharacterId(record->characterId);
    MissionCliSetCharacterName(name);
    static const uint8_t none[16] = {};
    UiGameEnterWorld(frameId, MAP_NONE, none, record->friendStatus, record->summary,
                     std::min<unsigned>(record->summaryBytes, GC_SUMMARY_DATA_BYTES));
}

void OnCreationRequest(uint32_t frameId, uintptr_t kind) {
    CreateConnecting(frameId, UI_GAME_CHILD_CONNECTING);
    if (kind == 0)
        s_flags = (s_flags | UI_GAME_FLAG_CREATION) & ~UI_GAME_FLAG_PVP;
    else
        s_flags |= UI_GAME_FLAG_CREATION | UI_GAME_FLAG_PVP;
    MissionCliRequestCreation(uint32_t(kind));
}

void OnReconnectYes(uint32_t frameId) {
    GameDestroyChild(frameId, UI_GAME_CHILD_RECONNECT);
    if (!MissionCliReconnect()) {
        UiGameLogout(frameId);
        ShowReconnectFailed(frameId);
    }
}

void OnReconnectLoginYes(uint32_t frameId) {
    GameDestroyChild(frameId, UI_GAME_CHILD_RECONNECT_LOGIN);
    char16_t name[GC_NAME_CHARS];
    GcGetCurrentCharacterName(name, GC_NAME_CHARS);
    GcCharSummary summary{};
    if (GcGetCharacterSummary(name, &summary)) {
        MissionCliSetCharacterId(summary.characterId);
        MissionCliSetCharacterName(summary.name);
    }
    BroadcastChat(1);
    FriendSetPlayerStatus(1);
    if (!MissionCliReconnect())
        ShowReconnectFailed(frameId);
}

void OnChild(uint32_t frameId, const FrameMsgNotify* n) {
    const uint32_t id = n->notifyId;
    switch (n->childCode) {
    case UI_GAME_CHILD_ACCOUNT_CREATE:
    case UI_GAME_CHILD_ACCOUNT_EDIT: {
        if (id == 6) {
            ShowPregameScreen(frameId, true);
        } else if (id == 7 && n->childCode == UI_GAME_CHILD_ACCOUNT_EDIT) {
            UiOpenUrlId(48);
        }
        break;
    }
    case UI_GAME_CHILD_CHAR_CREATE:
        if (id == 6) {
            UiGameLogout(frameId);
        } else if (id == 7) {
            s_flags &= ~UI_GAME_FLAG_CREATION;
            UiMsgLeave leave{0, 0};
            FrameBroadcastMsg(UI_MSG_UI_READY, &leave, nullptr);
        } else if (id == CHAR_CREATE_NOTIFY_CREATED && n->data) {
            s_flags &= ~UI_GAME_FLAG_CREATION;
            const auto* created = static_cast<const CharCreateRecord*>(n->data);
            uint8_t characterId[16];
            std::memcpy(characterId, created->words, sizeof characterId);
            char16_t name[CHAR_CREATE_NAME_CHARS + 1] = {};
            std::copy(created->name, created->name + CHAR_CREATE_NAME_CHARS, name);
            MissionCliSetCharacterId(characterId);
            MissionCliSetCharacterName(name);
            static const uint8_t none[16] = {};
            const unsigned bytes = std::min<unsigned>(created->summaryBytes, CHAR_CREATE_SUMMARY_MAX);
            UiCharSummary summary;
            const bool decoded = summary.Decode(created->summary, bytes) != 0;
            UiGameEnterWorld(frameId, decoded ? summary.GetMap() : MAP_NONE, none, 4, created->summary, bytes);
        }
        break;
    case UI_GAME_CHILD_PREGAME:
        switch (id) {
        case 6: UiGameShowAccountCreate(frameId, 0, n->data); break;
        case 7: UiGameShowAccountEdit(frameId, 0); break;
        case 8: UiGameShowAccountCreate(frameId, 0x8000, nullptr); break;
        case 9: UiGameShowAccountEdit(frameId, 0x2000); break;
        case UI_PREGAME_NOTIFY_LOGIN_DONE: OnLogin(frameId, static_cast<const GcLoginRecord*>(n->data)); break;
        case UI_PREGAME_NOTIFY_PLAY: OnPlay(frameId, static_cast<const UiCharPlayRecord*>(n->data)); break;
        case 13:
            MissionCliSetAccountEmail(static_cast<const char16_t*>(n->data));
            ErrSetReportSender(MissionCliGetAccountEmail());
            break;
        case 14: OnCreationRequest(frameId, reinterpret_cast<uintptr_t>(n->data)); break;
        default: break;
        }
        break;
    case UI_GAME_CHILD_CONNECTING:
    case UI_GAME_CHILD_TRAVELLING:
        if (id == FRAME_NOTIFY_DESTROYED) {
            UiGameEnableScreens(frameId, 1);
        } else if (id == DLG_MSG_NOTIFY_CANCEL) {
            MissionCliCancelTravel();
            UiGameEnableScreens(frameId, 1);
            GameDestroyChild(frameId, n->childCode);
            if (n->childCode == UI_GAME_CHILD_TRAVELLING)
                FrameBroadcastMsg(UI_MSG_TRAVEL_CANCELLED, nullptr, nullptr);
        }
        break;
    case UI_GAME_CHILD_RECONNECT:
        if (id == DLG_RECONNECT_NOTIFY_YES) {
            OnReconnectYes(frameId);
        } else if (id == DLG_RECONNECT_NOTIFY_NO) {
            MissionCliDeleteReconnect();
            UiGameLogout(frameId);
        }
        break;
    case UI_GAME_CHILD_RECONNECT_LOGIN:
        if (id == DLG_RECONNECT_NOTIFY_YES) {
            OnReconnectLoginYes(frameId);
        } else if (id == DLG_RECONNECT_NOTIFY_NO) {
            GameDestroyChild(frameId, UI_GAME_CHILD_RECONNECT_LOGIN);
            MissionCliDeleteReconnect();
        }
        break;
    case UI_GAME_CHILD_TRAVEL_QUESTION:
        if (id == DLG_MSG_NOTIFY_YES)
            UiTravelStart(frameId, &s_travel, 0);
        else if (id == DLG_MSG_NOTIFY_NO)
            FrameBroadcastMsg(UI_MSG_TRAVEL_CANCELLED, nullptr, nullptr);
        break;
    case 15:
        if (id == 6)
            UiGameLogout(frameId);
        else if (id == 7)
            UiGameShowPregame(frameId);
        break;
    case UI_GAME_CHILD_TRAVEL_ERROR:
        if (id == UI_DIALOG_NOTIFY_OK) {
            UiGameLogout(frameId);
            FrameBroadcastMsg(UI_MSG_TRAVEL_CANCELLED, nullptr, nullptr);
        } else if (id == UI_DIALOG_NOTIFY_CONFIRM) {
            CreateConnecting(frameId, UI_GAME_CHILD_TRAVELLING);
            MissionCliRetryEnter();
        }
        break;
    default:
        break;
    }
}

// A message box of the flow: the server's message (OK) or a travel
// question (Yes, No).
void GameCreateMessageBox(uint32_t frameId, uint32_t code, const char16_t* text, bool question) {
    GameDestroyChild(frameId, code);
    const uint32_t styles = question ? 0x294000 : 0x288000;
    const uint32_t box = FrameCreate(frameId, styles, code, UiDlgMsgProc, const_cast<char16_t*>(text));
    FrameSubclass(box, UiCtlDlgProc, 0);
    if (question) {
        FrameSendMsg(box, DLG_MSG_MSG_SET_YES_TEXT, const_cast<char16_t*>(TextBuildCodedId(GAME_TEXT_YES)), nullptr);
        FrameSendMsg(box, DLG_MSG_MSG_SET_NO_TEXT, const_cast<char16_t*>(TextBuildCodedId(GAME_TEXT_NO)), nullptr);
    } else {
        FrameSendMsg(box, DLG_MSG_MSG_SET_OK_TEXT, const_cast<char16_t*>(TextBuildCodedId(GAME_TEXT_OK)), nullptr);
    }
}

void Travel(uint32_t frameId, const UiTravelRecord& record, uint32_t partyArg) {
    UiTravelStart(frameId, &record, partyArg);
}

uint32_t PvpFlagOf(uint32_t mapId) {
    if (mapId >= MISSIONS)
        return 0;
    const uint32_t type = ConstMissionGetClientData(mapId)->type;
    return type == 2 || type == 14 || type == 18 ? 1 : 0;
}

}  // namespace

// ---- travel records ---------------------------------------------------------------

void UiTravelInit(UiTravelRecord* record) {
    *record = UiTravelRecord{};
    record->language = -1;
    record->mapId = MAP_NONE;
    record->territory = -3;
    record->kind = UI_TRAVEL_NONE;
}
void UiTravelSetGuildHall(UiTravelRecord* record, const uint8_t id[16]) {
    UiTravelInit(record);
    std::memcpy(record->guildHallId, id, 16);
    record->kind = UI_TRAVEL_GUILD_HALL;
}
void UiTravelSetMap(UiTravelRecord* record, uint32_t mapId) {
    UiTravelSetDistrict(record, mapId, 0, -1, -3);
}
void UiTravelSetDistrict(UiTravelRecord* record, uint32_t mapId, uint32_t district, int32_t language,
                         int32_t territory) {
    UiTravelInit(record);
    record->mapId = mapId;
    record->district = district;
    record->language = language;
    record->territory = territory;
    record->kind = UI_TRAVEL_MAP;
}
bool UiGuildHallIsNone(const uint8_t id[16]) {
    for (int i = 0; i < 16; ++i)
        if (id[i])
            return false;
    return true;
}

// ---- screens ---------------------------------------------------------------------------

void UiGameResetToPregame(uint32_t frameId) {
    s_flags = 0;
    s_charSummary = UiCharSummary();  // the next character's is sent whole
    SetDownloadModeByTicks(frameId, UI_DOWNLOAD_MODE_PREGAME);
    const char16_t* account = MissionCliGetAccountEmail();
    CreatePregame(frameId, account);
    const ClientLoginRecord* login = UiGetLoginRecord();
    if (account[0] && login->password[0] && login->securityCharacterName[0]) {
        UiPregameAutoLogin autoLogin{account, login->password, login->securityCharacterName};
        SendPregame(frameId, UI_PREGAME_MSG_AUTO_LOGIN, &autoLogin);
        // The login has taken the password: the UI keeps no copy of it.
        UiWipeLoginPassword();
    }
    FrameBroadcastMsg(UI_MSG_RATING_STOP, nullptr, nullptr);
}

void UiGameShowPregame(uint32_t frameId) {
    FriendSetPlayerStatus(0);
    BroadcastChat(0);
    s_flags = 0;
    s_charSummary = UiCharSummary();
    SetDownloadModeByTicks(frameId, UI_DOWNLOAD_MODE_PREGAME);
    CreatePregame(frameId, nullptr);
}

void UiGameLogout(uint32_t frameId) {
    s_logoutClosedGame = MissionCliIsConnected();
    ChatShutdown();
    FriendSetPlayerStatus(0);
    GcLogout();
    BroadcastChat(0);
    UiGameResetToPregame(frameId);
}

void UiGameShowAccountCreate(uint32_t frameId, uint32_t styles, void* arg) {
    const uint32_t territory = InstallGetTerritory();
    if (UiLanguageGet(0) == 7 && (territory == 5 || territory == 6)) {
        UiOpenUrlId(26);
        return;
    }
    ShowPregameScreen(frameId, false);
    GameDestroyChild(frameId, UI_GAME_CHILD_ACCOUNT_CREATE);
    FrameCreate(frameId, styles, UI_GAME_CHILD_ACCOUNT_CREATE, ActCreateProc, arg);
}

void UiGameShowAccountEdit(uint32_t frameId, uint32_t styles) {
    ShowPregameScreen(frameId, false);
    GameDestroyChild(frameId, UI_GAME_CHILD_ACCOUNT_EDIT);
    FrameCreate(frameId, styles, UI_GAME_CHILD_ACCOUNT_EDIT, ActEditProc, nullptr);
}

void UiGameEnableScreens(uint32_t frameId, int enable) {
    for (uint32_t code : {UI_GAME_CHILD_CHAR_CREATE, UI_GAME_CHILD_PREGAME, UI_GAME_CHILD_VIEW})
        if (const uint32_t child = Child(frameId, code))
            FrameEnable(child, enable);
}

uint32_t UiGameGetFlags() {
    return s_flags;
}

const UiTravelRecord* UiGameGetTravel() {
    return &s_travel;
}

// ---- the world ------------------------------------------------------------------------

void UiGameLeaveWorld() {
    if (!(s_flags & UI_GAME_FLAG_CREATION)) {
        uint32_t handled = 0;
        FrameBroadcastMsg(UI_MSG_LEAVE_QUERY, &handled, nullptr);
        if (!handled)
            UiGameUploadCharSummary(MAP_NONE, 0);
    }
    CompositeSetControlledPlayer(nullptr);
    if (MapIsLoaded()) {
        AvDestroyAll();
        MapUnload();
    }
    // The glyph pages of the world's texts go with it.
    GrFontFlushPages();
}

bool UiGameUploadCharSummary(uint32_t mapId, uint32_t district) {
    CompositeSummary composites{};
    if (!CompositeGetSummary(0, &composites))
        return false;
    // The summary's values come from the servers: a profession or a
    // composite we do not know is not uploaded.
    // (The record's first word is the appearance word; its slot 3 is the
    // profession.)
    if (const uint32_t profession = CharCliAppearanceGetSlot(3, composites.appearance);
        profession >= CHAR_PROFESSIONS) {
        LogMsg(2, "Character summary profession invalid (%u)", profession);
        return false;
    }
    const unsigned count = std::min<unsigned>(composites.count, COMPOSITE_SUMMARY_ITEMS);
    for (unsigned i = 0; i < count; ++i) {
        if (CompositeDataGetType(composites.ids[i]) >= COMPOSITE_TYPES) {
            LogMsg(2, "Character summary item invalid (%u)", composites.ids[i]);
            return false;
        }
    }
    // Where the character is: explorable ground unless it is a game map
    // of a mission.
    uint32_t explorable = 1;
    uint8_t guildHall[16] = {};
    if (mapId == MAP_NONE) {
        mapId = MissionCliGetMissionId();
        district = uint32_t(MissionCliGetDistrict());
        if (mapId == MAP_NONE)
            return false;
        explorable = MissionCliGetMissionType() != 0 && MissionCliGetMap() != MISSION_MAP_GAME;
        // A guild hall's id comes from the guild client, which keeps no
        // guild records yet: none.
    }
    uint8_t appearance[2] = {};
    uint32_t extra = 0;
    if (const uint32_t agent = CharCliAgentGetControlled(); agent && AvAgentIsValid(agent)) {
        AvCharGetAppearanceBytes(agent, &appearance[0], &appearance[1]);
        extra = CharCliGetAppearanceExtra(agent);
    }
    if (!s_charSummary.Set(CharCliPlayerIsFlag11(), explorable, mapId, district, guildHall,
                           composites.appearance, CharCliGetContextValue(), count,
                           composites.ids, composites.colours, composites.values, appearance[1],
                           extra, CharCliStatIsVisible(3)))
        return false;
    CArray<uint8_t> blob;
    s_charSummary.Encode(&blob);
    GcUploadCharSummary(MissionCliGetCharacterName(), MissionCliGetCharacterId(), blob.Count(),
                        blob.Ptr());
    return true;
}

void UiGameEnterWorld(uint32_t frameId, uint32_t mapId, const uint8_t guildHallId[16], uint32_t status,
                      const void* summaryData, unsigned summaryBytes) {
    BroadcastChat(1);
    FriendSetPlayerStatus(status == 4 ? 1 : std::min<uint32_t>(status, FRIEND_STATUSES - 1));
    UiCharSummary summary;
    const bool decoded = summary.Decode(summaryData, summaryBytes) != 0;
    UiTravelRecord destination;
    if (mapId != MAP_NONE) {
        UiTravelSetMap(&destination, mapId);
    } else if (guildHallId && !UiGuildHallIsNone(guildHallId)) {
        UiTravelSetGuildHall(&destination, guildHallId);
    } else if (ParamGetFlag(PARAM_FLAG_RESETMAP)) {
        UiTravelSetMap(&destination, 0);
    } else if (const uint32_t entry = ParamGetValue(PARAM_VALUE_WORLD_ENTRY); entry && entry != MAP_NONE) {
        // Unset values read 0, which is also the default map below.
        UiTravelSetMap(&destination, entry);
    } else if (decoded && !UiGuildHallIsNone(summary.GetGuildHall())) {
        UiTravelSetGuildHall(&destination, summary.GetGuildHall());
    } else if (decoded && summary.GetMap() != MAP_NONE) {
        // Back where the character was, in the district it would choose.
        const uint32_t map = summary.GetMap();
        int32_t territory = 0;
        uint32_t language = 0;
        if (map < MISSIONS)
            UiGetPreferredDistrict(map, &territory, &language);
        if (map < MISSIONS && GmRegionsCompatible(GcGetHomeRegion(), territory))
            UiTravelSetDistrict(&destination, map, 0, int32_t(language), territory);
        else
            UiTravelSetMap(&destination, map);
    } else {
        UiTravelSetMap(&destination, 0);
    }
    if (destination.kind == UI_TRAVEL_MAP &&
        (destination.mapId >= MISSIONS ||
         ConstMissionGetClientData(destination.mapId)->type == MISSION_TYPE_NO_TRAVEL))
        UiTravelSetMap(&destination, 0);
    UiTravelStart(frameId, &destination, 0);
}

void UiTravelStart(uint32_t frameId, const UiTravelRecord* record, uint32_t partyArg) {
    ASSERT(record);
    // Leaving the character screens: a button held on them is let go of
    // before they are torn down, so no release reaches a frame that is gone.
    if (Child(frameId, UI_GAME_CHILD_PREGAME))
        FrameResetMouseButtons();
    s_travel = *record;
    if (MissionCliIsConnected() && !MissionCliIsObserver() && !MissionCliGetStateBit0()) {
        switch (record->kind) {
        case UI_TRAVEL_GUILD_HALL:
            PartyCliTravelByKey(record->guildHallId, partyArg);
            break;
        case UI_TRAVEL_MAP:
            PartyCliTravelToMission(record->mapId, record->territory, record->district, record->language, partyArg);
            break;
        case UI_TRAVEL_RETURN:
            PartyCliTravelDefault(partyArg);
            break;
        default:
            break;
        }
        return;
    }
    if (record->kind == UI_TRAVEL_NONE)
        return;
    uint32_t gameType = 1, mapId = 0, district = 0;
    int32_t territory = -3, language = -1;
    if (record->kind == UI_TRAVEL_MAP) {
        if (record->mapId >= MISSIONS) {
            LogMsg(2, "Game UI: no travel to map %u", record->mapId);
            return;
        }
        gameType = MissionCliGetGameKind(record->mapId, PvpFlagOf(record->mapId));
        if (gameType >= MISSION_GAME_TYPES) {
            LogMsg(2, "Game UI: map %u has no game type", record->mapId);
            return;
        }
        mapId = record->mapId;
        district = record->district;
        territory = record->territory;
        language = record->language;
    }
    CreateConnecting(frameId, UI_GAME_CHILD_TRAVELLING);
    if (record->kind == UI_TRAVEL_GUILD_HALL)
        MissionCliRequestGuildHall(record->guildHallId);
    else
        MissionCliRedirect(gameType, mapId, territory, district, language);
}

int UiGameProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t frameId = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE:
        ASSERT_TEXT(!s_instance++, "!s_instance++");
        FriendStartup();
        MissionCliStart();
        ASSERT_TEXT(!MapIsLoaded(), "!MapIsLoaded()");
        s_missionConnectFlags = 0;
        for (uint32_t id : s_uiMessages)
            FrameRegisterMsg(frameId, id);
        MissionCliSetAccountEmail(UiGetLoginRecord()->email);
        ErrSetReportSender(MissionCliGetAccountEmail());
        SkillImageIconCacheAcquire();
        UiGameResetToPregame(frameId);
        break;
    case FRAME_MSG_DESTROY:
        ASSERT_TEXT(!--s_instance, "!--s_instance");
        UiGameLeaveWorld();
        MissionCliStop();
        FriendShutdown();
        SkillImageIconCacheRelease();
        break;
    case FRAME_MSG_TICK:
        OnTick(frameId);
        return 0;
    case FRAME_MSG_CHILD_NOTIFY:
        OnChild(frameId, static_cast<const FrameMsgNotify*>(msg));
        break;
    case UI_MSG_AGENT_INIT_REPORTING:
        CreateView(frameId);
        return 0;
    case UI_MSG_GAME_LEAVE:
        if (!Child(frameId, UI_GAME_CHILD_VIEW))
            CreateView(frameId);
        return 0;
    case UI_MSG_CINEMATIC_BEGIN:
        if (s_missionConnectFlags & 1)
            if (const uint32_t screen = Child(frameId, UI_GAME_CHILD_LOAD_SCREEN))
                FrameSendMsg(screen, LOADING_MSG_END, nullptr, nullptr);
        return 0;
    case UI_MSG_MISSION_UI_READY:
        MissionCliOnUiReady();
        return 0;
    case UI_MSG_CREATION_READY:
        OnCreationReady(frameId);
        return 0;
    case UI_MSG_MAP_LOAD:
        LoadMap(frameId, static_cast<const UiMsgMapLoad*>(msg));
        return 0;
    case UI_MSG_MAP_ENTERED:
        if (const auto* words = static_cast<const uint32_t*>(msg))
            UiGameUploadCharSummary(words[0], words[2]);
        return 0;
    case UI_MSG_UI_READY:
        if (const auto* leave = static_cast<const UiMsgLeave*>(msg); leave && leave->leaving) {
            if (leave->toCharacters)
                s_flags = (s_flags | UI_GAME_FLAG_LEAVING) & ~UI_GAME_FLAG_QUIT;
            else
                s_flags |= UI_GAME_FLAG_QUIT | UI_GAME_FLAG_LEAVING;
        }
        break;
    case UI_MSG_SERVER_MESSAGE:
        if (const auto* server = static_cast<const MissionUiServerText*>(msg); server && server->text)
            GameCreateMessageBox(frameId, UI_GAME_CHILD_SERVER_MESSAGE, server->text, false);
        return 0;
    case UI_MSG_MISSION_DISCONNECT:
        if (msg)
            OnDisconnect(frameId, *static_cast<const uint32_t*>(msg));
        return 0;
    case UI_MSG_LOAD_SCREEN_BEGIN:
        BeginLoadScreen(frameId, static_cast<const UiLoadScreenBegin*>(msg));
        return 0;
    case UI_MSG_MISSION_TRAVEL_RESULT:
        OnTravelResult(frameId, static_cast<const MissionTravelResult*>(msg));
        return 0;
    case UI_MSG_PRELOAD_ICONS:
        if (const auto* icons = static_cast<const UiMsgPreloadIcons*>(msg))
            GmPreloadSkillIcons(icons->count, icons->fileIds);
        return 0;
    case UI_MSG_TRAVEL_QUESTION:
        if (const auto* question = static_cast<const UiMsgTravelQuestion*>(msg); question && question->codedText)
            GameCreateMessageBox(frameId, UI_GAME_CHILD_TRAVEL_QUESTION, question->codedText, true);
        return 0;
    case UI_MSG_GET_STATE:
        if (msg)
            *static_cast<int*>(msg) = State(frameId);
        return 0;
    case UI_MSG_TRAVEL_TOWN: {
        UiTravelRecord record;
        UiTravelSetMap(&record, MAP_TOWN);
        Travel(frameId, record, 1);
        return 0;
    }
    case UI_MSG_TRAVEL_GUILD_HALL:
        if (msg) {
            UiTravelRecord record;
            UiTravelSetGuildHall(&record, static_cast<const uint8_t*>(msg));
            Travel(frameId, record, 1);
        }
        return 0;
    case UI_MSG_TRAVEL_OWN_MAP:
        if (MissionCliGetPlayerMissionId() != MAP_NONE) {
            UiTravelRecord record;
            UiTravelSetMap(&record, MissionCliGetPlayerMissionId());
            Travel(frameId, record, 0);
        }
        return 0;
    case UI_MSG_TRAVEL_RETURN: {
        UiTravelRecord record;
        UiTravelInit(&record);
        record.kind = UI_TRAVEL_RETURN;
        Travel(frameId, record, 1);
        return 0;
    }
    case UI_MSG_TRAVEL_DISTRICT:
        if (const auto* words = static_cast<const uint32_t*>(msg)) {
            UiTravelRecord record;
            UiTravelSetDistrict(&record, words[0], words[3], int32_t(words[2]), int32_t(words[1]));
            Travel(frameId, record, 1);
        }
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
