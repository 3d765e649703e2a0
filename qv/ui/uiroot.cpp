/*
 * Runs the interface's root frame: UiRootProc receives frame and UI messages and hands them to the
 * helpers above it, which share file statics for the root's id, the graphs, the toggles and the
 * pending web address. RootCreate builds the children and registers keys and messages, and Destroy
 * undoes the shared state, so one root lives at a time. Some messages are registered only while
 * wanted: the chat lines from a chat start, the render-done message for one screenshot, and the
 * update tick until a game takes over and again once the UI is ready. Web addresses either open at
 * once or wait in a dialog whose notices come back through RootOnChild.
 */
#include "qv/ui/uiroot.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/oswindow.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"
#include "base/services/url.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/sound/snd.h"
#include "engine/text/text.h"
#include "net/msg/msgqueue.h"
#include "qv/agentview/av.h"
#include "qv/char/charplayer.h"
#include "qv/chat/chat.h"
#include "qv/comm/commcli.h"
#include "qv/const/consttime.h"
#include "qv/download/download.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionui.h"
#include "qv/net/cli/lscli.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uiart.h"
#include "qv/ui/uicommand.h"
#include "qv/ui/uidnstat.h"
#include "qv/ui/uigame.h"
#include "qv/ui/uilang.h"
#include "qv/ui/uishot.h"
#include "qv/ui/uistart.h"

namespace {

// Number of live roots. UiRootProc asserts that it is 0 before a create and 0 again after a
// destroy, because the statics below can describe one root only.
unsigned s_count;
uint32_t s_root;
// Created on the first press of the graph key and kept until Destroy, even while hidden. The ping
// and CPU graphs stay null when their conditions in CreateGraphs fail.
HGrPerfGraph s_netGraph, s_pingGraph, s_cpuGraph;
bool s_graphShown;
bool s_interfaceHidden;
char* s_warnedUrl;  // the address the warning dialog asks about
// Frame id of the dialog that s_warnedUrl belongs to. RootOnChild compares it with the sender, so
// a notice from a replaced dialog cannot touch the newer address.
uint32_t s_warnedDialog;

// Files of the root's art (data-archive file ids).
constexpr uint32_t CURSOR_FILES[6] = {0x10023fc, 0x1021119, 0x102111f,
                                      0x1021121, 0x1021123, 0x1021125};
// Paired by index with CURSOR_FILES: slot 1 loads the second file and uses {8, 0}. RootCreate
// walks both arrays with one index, so they must grow together.
constexpr FramePoint CURSOR_HOTSPOTS[6] = {{0, 0}, {8, 0}, {16, 16}, {16, 16}, {16, 16}, {16, 16}};
constexpr uint32_t DIALOG_IMAGES_FILE_ID = 0x1023796;
constexpr uint32_t RATING_ART_FILE_ID = 0x101a030;
constexpr uint32_t APP_TITLE_FILE_ID = 4;

// Timers of the root (frame timers) and their periods in seconds.
enum : uint32_t { TIMER_RATING = 0, TIMER_PLAY_TIME = 1 };
// The check runs every 5 minutes but the line needs 60 minutes since the last one, so it can come
// some minutes after the hour is full.
constexpr float PLAY_TIME_CHECK_SECONDS = 300;
constexpr float RATING_PERIOD_SECONDS = 3600;
constexpr uint32_t PLAY_TIME_NOTICE_MINUTES = 60;
constexpr uint32_t PLAY_TIME_LONG_MINUTES = 120;

constexpr uint32_t NOTIFY_CLICKED = FRAME_NOTIFY_EX;
// The key state bit of the screenshot key that hides the interface.
constexpr uint32_t KEY_STATE_HIDE_UI = 0x4;

// Registered by UiRootProc at a chat start. An id added here also needs a case in UiRootProc and
// one in OnChatLine, which drops ids it does not know.
constexpr uint32_t CHAT_MSGS[] = {UI_MSG_CHAT_CODED, UI_MSG_CHAT_PAIR, UI_MSG_CHAT_NAMED,
                                  UI_MSG_CHAT_PLAYER};
// Used twice: RootCreate registers these ids, and the default branch of UiRootProc matches them to
// refresh the chat edit. An id that has its own case in that switch would never reach the match.
constexpr uint32_t CHAT_REFRESH_MSGS[] = {0x100000c9, 0x100000ca, 0x100000d6, 0x100000d7,
                                          0x100000d8, 0x10000112, 0x10000121, 0x10000126};

// Both names and colors must hold count entries. The value axis runs from 0 to high.
HGrPerfGraph MakeGraph(const char16_t* title, unsigned count, const char16_t* const* names,
                       const uint32_t* colors, float high) {
    const float range[2] = {0, high};
    return GrPerfGraphCreate(title, count, names, colors, range, 0, nullptr);
}

void NetGraphTimer(const EventHdr*, const void*);

// The game master and account type tests are made only here, and the graphs are not rebuilt until
// Destroy has released them. A role gained after the first showing therefore adds no graph.
void CreateGraphs() {
    static const char16_t* const trafficNames[] = {u"Bytes in", u"Bytes out"};
    static const uint32_t trafficColors[] = {0xffcdcd00, 0xff00cdcd};
    s_netGraph = MakeGraph(u"Network Traffic", 2, trafficNames, trafficColors, 2000);
    if (MissionCliIsGameMaster()) {
        static const char16_t* const names[] = {u"Current", u"Average"};
        static const uint32_t colors[] = {0xff00cdcd, 0xffffff00};
        s_pingGraph = MakeGraph(u"Ping (ms)", 2, names, colors, 1000);
    }
    if (GcGetAccountType() == 1) {
        static const char16_t* const names[] = {u"Last CPU"};
        static const uint32_t colors[] = {0xffcdcd00};
        s_cpuGraph = MakeGraph(u"Srv Context Cpu", 1, names, colors, 100);
    }
    // The first sample is asked for with delay 0, and NetGraphTimer re-adds itself from then on.
    // Without an event context the graphs exist but get no values.
    if (EventContextGetActive())
        EventTimerAdd(0, NetGraphTimer, 0);
}

// The traffic graph stands for the whole set, since CreateGraphs makes it without a condition.
// When it is null there is neither another graph nor a timer to remove.
void ReleaseGraphs() {
    if (!s_netGraph)
        return;
    HandleCloseSafe(s_netGraph);
    HandleCloseSafe(s_pingGraph);
    HandleCloseSafe(s_cpuGraph);
    s_netGraph = s_pingGraph = s_cpuGraph = nullptr;
    // The timer has to go together with the handles, because NetGraphTimer asserts that the
    // traffic graph exists.
    if (EventContextGetActive())
        EventTimerRemove(NetGraphTimer, 0);
}

// The graphs take their values as 32-bit words holding float bits, so the bits are copied and not
// converted: 1.0f becomes 0x3f800000, not 1.
uint32_t FloatWord(float value) {
    uint32_t word;
    std::memcpy(&word, &value, 4);
    return word;
}

// Feeds each existing graph one sample and arms the next run. It goes on while the graphs are
// hidden, so they show recent history when they are switched on again.
void NetGraphTimer(const EventHdr*, const void*) {
    ASSERT_TEXT(s_netGraph, "s_netGraph");
    // The order must match trafficNames in CreateGraphs: rate 0 is drawn as bytes in, rate 1 as
    // bytes out.
    const uint32_t traffic[2] = {FloatWord(float(MsgPerfGetRate(0))),
                                 FloatWord(float(MsgPerfGetRate(1)))};
    GrPerfGraphSetValues(s_netGraph, traffic);
    if (s_pingGraph) {
        uint32_t latest = 0, average = 0;
        GcGetPingStats(&latest, &average);
        const uint32_t values[2] = {FloatWord(float(latest)), FloatWord(float(average))};
        GrPerfGraphSetValues(s_pingGraph, values);
    }
    if (s_cpuGraph) {
        float value = 0;
        GcGetNetGraphValue(&value);
        // The value is scaled to the graph's range of 0 to 100, so 0.25 is drawn as 25.
        const uint32_t values[1] = {FloatWord(value * 100)};
        GrPerfGraphSetValues(s_cpuGraph, values);
    }
    if (EventContextGetActive())
        EventTimerAdd(1, NetGraphTimer, 0);
}

// Only a windowed position is worth keeping. In another mode the stored window position stays as
// it was, ready for the return to a window.
void OnWindowMoved(const EventHdr*, const void*) {
    if (GrDeviceGetMode(nullptr) != GR_MODE_WINDOWED)
        return;
    PrefSetValue(PREF_VALUE_WINDOW_POS_X,
                 GrDeviceGetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_WINDOW_X));
    PrefSetValue(PREF_VALUE_WINDOW_POS_Y,
                 GrDeviceGetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_WINDOW_Y));
}

void RootCreate(uint32_t root) {
    // Set before any child is created, so UiRootGetFrame already answers while the children's
    // create messages run.
    s_root = root;
    // Events come only inside an event context (the frame system may be
    // driven by plain calls outside one).
    if (EventContextGetActive())
        EventRegisterHandler(EVENT_WINDOW_MOVE, OnWindowMoved, 0);
    char16_t path[4];
    // The title tells whether the data set's file 4 is there.
    const HArchive archive = DownloadArchiveGet();
    OsSetAppTitle(UI_TITLE, archive && FileExists(archive, APP_TITLE_FILE_ID, 0) ? 1 : 0);
    FileMakeArchivePath(DIALOG_IMAGES_FILE_ID, 0, path);
    if (HFrameImageList images =
            FrameImageListCreate(GR_FORMAT_ARGB8888, 0, 0, {64, 64}, {256, 64}, path, 3)) {
        // The dialogs are given the list here, and the local handle is closed at once because this
        // function has no further use for it.
        DlgMsgSetImageList(images);
        HandleClose(images);
    }
    for (unsigned slot = 0; slot < 6; ++slot) {
        FileMakeArchivePath(CURSOR_FILES[slot], 0, path);
        FrameSetSystemCursor(slot, path, CURSOR_HOTSPOTS[slot]);
    }
    FrameRegisterKey(root, UI_ROOT_KEY_SCREENSHOT, 5);
    FrameRegisterKey(root, UI_ROOT_KEY_LANGUAGE, 5);
    FrameRegisterKey(root, UI_ROOT_KEY_HIDE_UI, 41);
    FrameRegisterKey(root, UI_ROOT_KEY_NET_GRAPH, 33);
    // The update message is among these, so the tick runs from creation on and does not wait for
    // the first UI-ready message.
    for (uint32_t msg : {uint32_t(UI_MSG_AGENT_INIT_REPORTING), uint32_t(UI_MSG_GAME_LEAVE),
                         uint32_t(UI_MSG_CHAT_START), uint32_t(UI_MSG_UI_READY),
                         uint32_t(UI_MSG_RATING_START), uint32_t(UI_MSG_RATING_STOP),
                         uint32_t(FRAME_MSG_UPDATE)})
        FrameRegisterMsg(root, msg);
    DnStatSetEnabled(1);
    FrameCreate(root, 0x20000, UI_ROOT_CHILD_BTN_EXIT, UiTitleBtnProc, nullptr, u"BtnExit");
    FrameCreate(root, 0x1020000, UI_ROOT_CHILD_BTN_RESTORE, UiTitleBtnProc, nullptr,
                u"BtnRestore");
    FrameCreate(root, 0x820000, UI_ROOT_CHILD_BTN_MIN, UiTitleBtnProc, nullptr, u"BtnMin");
    const uint32_t game = FrameCreate(root, 0, UI_ROOT_CHILD_GAME, UiGameProc, nullptr, u"Game");
    FrameSetDepth(game, -1);
    FrameSubclass(root, UiRootCommandProc, 0);
    // The form comes after the creation of the children it lays out. OnTimer applies it again when
    // it shows the rating notice, which does not exist yet at this point.
    FrameApplyForm(root, u"UiRoot");
    for (uint32_t msg : CHAT_REFRESH_MSGS)
        FrameRegisterMsg(root, msg);
    FrameRegisterMsg(root, UI_MSG_OPEN_URL);
    FrameRegisterMsg(root, FRAME_MSG_SCREEN_SIZE);
}

// Puts the statics back to their starting values, so that a root created later does not inherit
// toggles, graphs or a pending address from this one.
void Destroy() {
    ChatShutdown();
    ReleaseGraphs();
    if (EventContextGetActive())
        EventUnregisterHandler(EVENT_WINDOW_MOVE, OnWindowMoved);
    s_graphShown = false;
    s_interfaceHidden = false;
    std::free(s_warnedUrl);
    s_warnedUrl = nullptr;
    s_warnedDialog = 0;
    s_root = 0;
}

// True when the key was the root's.
bool OnKeyDown(uint32_t root, const FrameMsgKey* key) {
    switch (key->key) {
        case UI_ROOT_KEY_NET_GRAPH:
            // The state must match exactly: 4 toggles the graphs, while 6 or 2 returns false and
            // the key goes on to the default procedure. The hide key below compares with 6 in the
            // same way.
            if (key->modifiers != 4)
                return false;
            s_graphShown = !s_graphShown;
            GrDeviceSetDebugMode(nullptr, s_graphShown ? 1 : 0);
            // Only the first showing creates graphs. Hiding merely clears the device's debug mode,
            // so later toggles find s_netGraph set.
            if (s_graphShown && !s_netGraph)
                CreateGraphs();
            return true;
        case UI_ROOT_KEY_HIDE_UI:
            if (key->modifiers != 6)
                return false;
            s_interfaceHidden = !s_interfaceHidden;
            FrameShowInterface(!s_interfaceHidden);
            if (s_interfaceHidden)
                AvAgentsHide();
            else
                AvAgentsShow();
            return true;
        case UI_ROOT_KEY_SCREENSHOT:
            // Here a single bit is tested, so other modifiers do not matter: state 6 contains 0x4
            // and passes false, state 2 passes true.
            UiScreenshotPrepare(!(key->modifiers & KEY_STATE_HIDE_UI));
            // The shot waits for a finished frame, so that the prepared state is what gets
            // captured. UiRootProc takes it on the render-done message and unregisters that
            // message again.
            FrameRegisterMsg(root, FRAME_MSG_RENDER_DONE);
            return true;
        case UI_ROOT_KEY_LANGUAGE:
            // Lasts only while the key is held: the key-up case in UiRootProc restores the
            // language.
            UiLanguageToggleDefault();
            return true;
        default:
            return false;
    }
}

}  // namespace

// Runs on each rectangle change of the root. Sizes go to separate preferences for full screen and
// window, so a change in one mode leaves the other's remembered size alone. The window position is
// kept by OnWindowMoved instead.
void UiRootOnModeChanged(uint32_t root) {
    const unsigned mode = GrDeviceGetMode(nullptr);
    if (mode >= GR_MODES)
        return;  // no mode chosen yet
    const uint32_t borderless = GrDeviceGetModeMetric(nullptr, mode, GR_METRIC_BORDERLESS);
    const int show = mode == GR_MODE_FULLSCREEN || borderless;
    // A child that does not exist yields id 0 and is skipped, so the call also works when some
    // buttons are absent.
    for (uint32_t child : {UI_ROOT_CHILD_BTN_EXIT, UI_ROOT_CHILD_BTN_RESTORE, UI_ROOT_CHILD_BTN_MIN})
        if (uint32_t id = FrameGetChild(root, child))
            FrameShow(id, show);
    PrefSetFlag(PREF_FLAG_WINDOWED, mode == GR_MODE_WINDOWED);
    PrefSetValue(PREF_VALUE_SCREEN_BORDERLESS, borderless);
    const uint32_t width = GrDeviceGetModeMetric(nullptr, mode, GR_METRIC_WIDTH);
    const uint32_t height = GrDeviceGetModeMetric(nullptr, mode, GR_METRIC_HEIGHT);
    PrefSetValue(mode == GR_MODE_FULLSCREEN ? PREF_VALUE_SCREEN_SIZE_X : PREF_VALUE_WINDOW_SIZE_X,
                 width);
    PrefSetValue(mode == GR_MODE_FULLSCREEN ? PREF_VALUE_SCREEN_SIZE_Y : PREF_VALUE_WINDOW_SIZE_Y,
                 height);
}

namespace {

// Both sides must exceed 800x600 for the preferred scale to count: 1024x768 uses the preference,
// while 800x600 and 1024x600 get -1. The scale is set only when it differs from the current level.
void OnScaleCheck() {
    const FrameSize screen = FrameGetScreenSize();
    const int scale =
        screen.w > 800 && screen.h > 600 ? PrefGetEnum(PREF_ENUM_UI_SCALE) : -1;
    if (scale != FrameGetUiScaleLevel())
        FrameSetUiScale(scale);
}


void RootOnChild(uint32_t root, const FrameMsgNotify* notify) {
    switch (notify->childCode) {
        case UI_ROOT_CHILD_BTN_EXIT:
            if (notify->notifyId == NOTIFY_CLICKED)
                EventQuit();
            return;
        case UI_ROOT_CHILD_BTN_RESTORE:
            if (notify->notifyId != NOTIFY_CLICKED)
                return;
            // In windowed mode this button shows only without a border, so restoring means giving
            // the border back. From full screen it means changing the mode.
            if (GrDeviceGetMode(nullptr) == GR_MODE_WINDOWED)
                GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_BORDERLESS, 0);
            else
                GrDeviceSetMode(nullptr, GR_MODE_WINDOWED);
            return;
        case UI_ROOT_CHILD_BTN_MIN:
            if (notify->notifyId == NOTIFY_CLICKED)
                if (void* window = GrDeviceGetWindow(nullptr))
                    OsWindowMinimize(static_cast<win::HWND>(window));
            return;
        case UI_ROOT_CHILD_URL_WARNING: {
            const uint32_t dialog = notify->childId;
            char* url = s_warnedUrl;
            if (dialog != s_warnedDialog)
                return;  // an earlier dialog's end: its address went with it
            // The address outlives OK and Cancel and is freed here, when the dialog itself goes.
            if (notify->notifyId == FRAME_NOTIFY_DESTROYED) {
                std::free(s_warnedUrl);
                s_warnedUrl = nullptr;
                s_warnedDialog = 0;
            } else if (notify->notifyId == DLG_MSG_NOTIFY_CANCEL && url) {
                FrameBroadcastMsg(UI_MSG_URL_CANCELLED, url, nullptr);
            } else if (notify->notifyId == DLG_MSG_NOTIFY_OK && url) {
                // Starts at 0, so the warning stays on unless the dialog reports a ticked box. A
                // tick clears only the flag of this address's kind: after a wiki address, others
                // still bring up the warning.
                uintptr_t checked = 0;
                FrameSendMsg(dialog, DLG_MSG_MSG_GET_CHECKED, nullptr, &checked);
                if (checked)
                    PrefSetFlag(UiIsWikiUrl(url) ? PREF_FLAG_WARN_ON_URL_LAUNCH_WIKI
                                                 : PREF_FLAG_WARN_ON_URL_LAUNCH_GENERIC,
                                0);
                UiRootOpenUrl(url);
            }
            (void)root;
            return;
        }
        default:
            return;
    }
}

// The address must be neither null nor empty. With the flag for its kind clear it opens at once;
// otherwise a dialog is set up and this returns, and RootOnChild finishes the work when the user
// answers.
void OnOpenUrl(uint32_t root, const char* url) {
    ASSERT_TEXT(url, "url");
    ASSERT_TEXT(url[0], "url[0]");
    const bool wiki = UiIsWikiUrl(url);
    if (!PrefGetFlag(wiki ? PREF_FLAG_WARN_ON_URL_LAUNCH_WIKI : PREF_FLAG_WARN_ON_URL_LAUNCH_GENERIC)) {
        UiRootOpenUrl(url);
        return;
    }
    // One warning exists at a time, and a new address replaces the one still being asked about.
    if (uint32_t old = FrameGetChild(root, UI_ROOT_CHILD_URL_WARNING))
        FrameDestroy(old);
    const uint32_t dialog =
        FrameCreate(root, 0x2b000, UI_ROOT_CHILD_URL_WARNING, UiDlgMsgProc, nullptr);
    FrameSubclass(dialog, UiCtlDlgProc, 0);
    std::free(s_warnedUrl);
    // The dialog is answered after this message has returned, so the address is copied and does
    // not depend on the sender's string.
    s_warnedUrl = strdup(url);
    s_warnedDialog = dialog;
    // The message pointer itself carries the value, so null leaves the box unticked.
    FrameSendMsg(dialog, DLG_MSG_MSG_SET_CHECKED, nullptr, nullptr);
    // Both kinds share text 68604; a wiki address has texts 7 and 69099 appended to it.
    const char16_t* text = wiki ? TextAppendCodedId(TextAppendCodedId(TextBuildCodedId(68604), 7),
                                                    69099)
                                : TextBuildCodedId(68604);
    FrameSendMsg(dialog, DLG_MSG_MSG_SET_TEXT, const_cast<char16_t*>(text), nullptr);
    FrameSendMsg(dialog, DLG_MSG_MSG_SET_CHECK_TEXT, const_cast<char16_t*>(TextBuildCodedId(68605)),
                 nullptr);
    FrameSendMsg(dialog, DLG_MSG_MSG_SET_OK_TEXT, const_cast<char16_t*>(TextBuildCodedId(23)),
                 nullptr);
    FrameSendMsg(dialog, DLG_MSG_MSG_SET_CANCEL_TEXT, const_cast<char16_t*>(TextBuildCodedId(24)),
                 nullptr);
}

// Brings four message layouts to one line and channel for the chat log. Text 1643 joins a sender
// part, in the first parameter, with the message in the second; a coded line arrives complete and
// is logged as it is.
void OnChatLine(uint32_t msgId, const void* msg) {
    uint32_t channel = 0;
    const char16_t* line = nullptr;
    switch (msgId) {
        case UI_MSG_CHAT_CODED: {
            auto* m = static_cast<const UiMsgChatCoded*>(msg);
            channel = m->channel;
            line = m->text;
            break;
        }
        case UI_MSG_CHAT_PAIR: {
            auto* m = static_cast<const UiMsgChatPair*>(msg);
            channel = m->channel;
            line = TextBuildCoded(1643, {{TEXT_PARAM_CODED1, m->shortText}, {TEXT_PARAM_CODED1 + 1, m->text}});
            break;
        }
        case UI_MSG_CHAT_NAMED: {
            auto* m = static_cast<const UiMsgChatNamed*>(msg);
            channel = m->channel;
            // A null and an empty suffix count alike. With a suffix, text 2067 first joins it to
            // the name and the result becomes the coded sender part; without one the plain name
            // goes straight into text 1643.
            if (m->shortText && m->shortText[0]) {
                const char16_t* inner =
                    TextBuildCoded(2067, {{TEXT_PARAM_STR1, m->name}, {TEXT_PARAM_STR1 + 1, m->shortText}});
                line = TextBuildCoded(1643, {{TEXT_PARAM_CODED1, inner}, {TEXT_PARAM_CODED1 + 1, m->text}});
            } else {
                line = TextBuildCoded(1643, {{TEXT_PARAM_STR1, m->name}, {TEXT_PARAM_CODED1 + 1, m->text}});
            }
            break;
        }
        case UI_MSG_CHAT_PLAYER: {
            auto* m = static_cast<const UiMsgChatPlayer*>(msg);
            channel = m->channel;
            // Only channel 11 seen by an observer uses text 1644. The same channel for a
            // non-observer, or another channel for an observer, uses 1643.
            const uint32_t textId = m->channel == 11 && MissionCliIsObserver() ? 1644 : 1643;
            const char16_t* name = CharCliPlayerGetCodedName(m->player);
            // A player without a known name still gets the line logged, with the sender parameter
            // left out.
            line = name ? TextBuildCoded(textId, {{TEXT_PARAM_CODED1, name}, {TEXT_PARAM_CODED1 + 1, m->text}})
                        : TextBuildCoded(textId, {{TEXT_PARAM_CODED1 + 1, m->text}});
            break;
        }
        default:
            return;
    }
    ChatLogAdd(line, channel);
}

void OnTimer(uint32_t root, uint32_t code) {
    if (code == TIMER_RATING) {
        // The next run is set before the conditions, so the timer keeps going while the notice is
        // unwanted, and a preference switched on later takes effect within the hour.
        FrameSetTimer(root, TIMER_RATING, RATING_PERIOD_SECONDS);
        if (GcGetHomeRegion() == 1 && PrefGetFlag(PREF_FLAG_RATING_NOTICE)) {
            uint32_t notice = FrameGetChild(root, UI_ROOT_CHILD_RATING);
            // A notice still on screen is used again, so two never overlap. Normally the last one
            // has removed itself long before.
            if (!notice)
                notice = FrameCreate(root, 0x20, UI_ROOT_CHILD_RATING, UiRatingNoticeProc,
                                     nullptr, u"RatingKorea");
            FrameSetDepth(notice, 1);
            FrameFadeOpacity(notice, 0, 1, 0.25f, FRAME_FADE_FROM_SOURCE);
            FrameApplyForm(root, u"UiRoot");
        }
    } else if (code == TIMER_PLAY_TIME) {
        // Set ahead of the early return below; otherwise the first check that posts nothing would
        // end the series.
        FrameSetTimer(root, TIMER_PLAY_TIME, PLAY_TIME_CHECK_SECONDS);
        UiContext* context = UiContextGet();
        const uint32_t now = TimeGetMinutes();
        if (now - context->lastNoticeMinutes < PLAY_TIME_NOTICE_MINUTES)
            return;
        context->lastNoticeMinutes = now;
        const uint32_t elapsed = now - context->playStartMinutes;
        // The limit itself still counts as short: 120 minutes gives the normal text, 121 the long
        // one.
        const uint32_t textId =
            elapsed > PLAY_TIME_LONG_MINUTES ? UI_TEXT_PLAY_TIME_LONG : UI_TEXT_PLAY_TIME;
        // The formatter is given seconds, so 121 minutes are passed as 7260. The widening comes
        // before the multiplication, which keeps the product from wrapping in 32 bits.
        CommCliPostChatLine(
            UI_CHAT_CHANNEL_NOTICE,
            TextBuildCoded(textId, {{TEXT_PARAM_CODED1, ConstTimeFormatElapsed(uint64_t(elapsed) * 60)}}));
    }
}

}  // namespace

uint32_t UiRootGetFrame() {
    return s_root;
}
bool UiRootNetGraphShown() {
    return s_graphShown;
}
// Counts existing graphs, shown or not: 0 before the first showing, then 1 to 3 depending on the
// game master and account type tests.
unsigned UiRootNetGraphCount() {
    return (s_netGraph ? 1 : 0) + (s_pingGraph ? 1 : 0) + (s_cpuGraph ? 1 : 0);
}

// Called by OnOpenUrl when no warning is wanted and by RootOnChild after OK. The minimizing comes
// before the launch, so the full-screen window does not cover what opens. The broadcast passes the
// caller's own string, so listeners must not change it.
void UiRootOpenUrl(const char* url) {
    ASSERT_TEXT(url, "url");
    ASSERT_TEXT(url[0], "url[0]");
    if (GrDeviceExists() && GrDeviceGetMode(nullptr) == GR_MODE_FULLSCREEN)
        if (void* window = GrDeviceGetWindow(nullptr))
            OsWindowMinimize(static_cast<win::HWND>(window));
    UrlOpenAddress(url);
    FrameBroadcastMsg(UI_MSG_URL_OPENED, const_cast<char*>(url), nullptr);
}

// Returns 1 for keys it used and for timers, and 0 for most messages it serves itself. Create,
// destroy, rectangle and child-notify messages are handled here and then still reach FrameDefProc.
int UiRootProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t root = hdr->frameId;
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE:
            ASSERT_TEXT(!s_count++, "!s_count++");
            RootCreate(root);
            break;
        case FRAME_MSG_DESTROY:
            ASSERT_TEXT(!--s_count, "!--s_count");
            Destroy();
            break;
        case FRAME_MSG_KEY_DOWN:
            if (OnKeyDown(root, static_cast<const FrameMsgKey*>(msg)))
                return 1;
            break;
        case FRAME_MSG_KEY_UP:
            if (static_cast<const FrameMsgKey*>(msg)->key != UI_ROOT_KEY_LANGUAGE)
                break;
            UiLanguageRestore();
            return 1;
        case FRAME_MSG_RENDER_DONE:
            // Registered anew by each press of the screenshot key; without this step every later
            // frame would be captured too.
            FrameUnregisterMsg(root, FRAME_MSG_RENDER_DONE);
            UiScreenshotTake();
            return 0;
        case FRAME_MSG_UPDATE: {
            const float seconds = static_cast<const FrameMsgUpdate*>(msg)->elapsed;
            DownloadPoll();
            // Rounded to the nearest millisecond: 0.0167 s counts as 17 ms, where cutting off
            // would give 16 and let text timing fall behind.
            TextUpdate(unsigned(std::lround(seconds * 1000)));
            TextReleaseBuffers();
            // Read on each tick, so a changed setting applies from the next one. The fallback is
            // 16.
            GcSetQueueFlushMs(uint32_t(MissionCliGetConfigValue("MsgQueueFlushMs", 16)));
            SndUpdate();
            return 0;
        }
        case FRAME_MSG_RECT_CHANGED:
            UiRootOnModeChanged(root);
            break;
        case FRAME_MSG_SCREEN_SIZE:
            OnScaleCheck();
            return 0;
        case FRAME_MSG_CHILD_NOTIFY:
            RootOnChild(root, static_cast<const FrameMsgNotify*>(msg));
            break;
        case FRAME_MSG_TIMER:
            OnTimer(root, static_cast<const FrameMsgTimer*>(msg)->code);
            return 1;
        case UI_MSG_OPEN_URL:
            OnOpenUrl(root, static_cast<const char*>(msg));
            return 0;
        case UI_MSG_CHAT_START: {
            auto* m = static_cast<const UiMsgChatStart*>(msg);
            CommCliClearRing();
            // Stopped before the test below, so a start with both fields 0 leaves the play-time
            // check off, and one with either field set begins a fresh 5-minute period.
            FrameKillTimer(root, TIMER_PLAY_TIME);
            if (m->a || m->b) {
                ChatInitialize();
                for (uint32_t id : CHAT_MSGS)
                    FrameRegisterMsg(root, id);
                FrameSetTimer(root, TIMER_PLAY_TIME, PLAY_TIME_CHECK_SECONDS);
            }
            return 0;
        }
        case UI_MSG_AGENT_INIT_REPORTING:
        case UI_MSG_GAME_LEAVE:
            // Stops the root's tick and drops both triggers, so whichever message comes first does
            // the work and a repeat is not delivered. Whispers are held from here until the
            // UI-ready message, which releases them and registers all three again.
            FrameUnregisterMsg(root, FRAME_MSG_UPDATE);
            FrameUnregisterMsg(root, UI_MSG_AGENT_INIT_REPORTING);
            FrameUnregisterMsg(root, UI_MSG_GAME_LEAVE);
            ChatLogHoldWhispers();
            return 0;
        case UI_MSG_UI_READY:
            ChatLogReleaseWhispers();
            MissionCliOnUiReady();
            FrameRegisterMsg(root, FRAME_MSG_UPDATE);
            FrameRegisterMsg(root, UI_MSG_AGENT_INIT_REPORTING);
            FrameRegisterMsg(root, UI_MSG_GAME_LEAVE);
            return 0;
        case UI_MSG_CHAT_CODED:
        case UI_MSG_CHAT_PAIR:
        case UI_MSG_CHAT_NAMED:
        case UI_MSG_CHAT_PLAYER:
            OnChatLine(hdr->msgId, msg);
            return 0;
        case UI_MSG_RATING_START:
            // The first notice is due after one second; OnTimer then sets the hourly period.
            FrameSetTimer(root, TIMER_RATING, 1);
            return 0;
        case UI_MSG_RATING_STOP:
            FrameKillTimer(root, TIMER_RATING);
            return 0;
        default:
            for (uint32_t id : CHAT_REFRESH_MSGS)
                if (hdr->msgId == id) {
                    ChatEditRefresh();
                    return 0;
                }
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Shows one picture for a limited time. OnTimer creates the frame and fades it in; 3.5 seconds
// after creation its own timer starts a fade-out of 0.25 seconds that ends with the frame's
// destruction, so nobody else has to remove it.
int UiRatingNoticeProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE:
            // Code 0 belongs to this frame's own timers and does not clash with the root's
            // TIMER_RATING, which is also 0.
            FrameSetTimer(hdr->frameId, 0, 3.5f);
            FrameSetMouseFlags(hdr->frameId, 0, uint32_t(-1));
            break;
        case FRAME_MSG_DRAW_CONTENT: {
            char16_t path[4];
            FileMakeArchivePath(RATING_ART_FILE_ID, 0, path);
            const FrameRectF rect{0, 0, 256, 128};
            FrameContentAddArt(hdr->frameId, &rect, path, {256, 128}, {0, 0}, {256, 128}, 0, 0, 7,
                               nullptr);
            break;
        }
        case FRAME_MSG_TIMER:
            FrameFadeOpacity(hdr->frameId, 1, 0, 0.25f, FRAME_FADE_DESTROY);
            return 1;
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}
