// The UI context and the small services of the interface: sounds, the UI
// state, web addresses and a few lookups.
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"
#include "base/services/url.h"
#include "engine/frame/frame.h"
#include "engine/sound/snd.h"
#include "qv/main/loginrec.h"
#include "qv/ui/game/gmcontext.h"
#include "qv/ui/uidistrict.h"
#include "qv/ui/uistart.h"

namespace {

UiContext* s_contextContext;

// A record's secrets go in a way the compiler keeps.
void Wipe(void* data, size_t bytes) {
    // Stores through a volatile pointer count as observable, so they stay even when nothing reads
    // the memory again; a plain memset just before the record goes could be dropped.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < bytes; ++i)
        p[i] = 0;
}

}  // namespace

void ClientWipeLoginRecord(ClientLoginRecord* record) {
    // sizeof covers the whole field, including bytes behind the terminator. This works only while
    // password is an array inside the record; for a pointer it would give the pointer's size.
    Wipe(record->password, sizeof record->password);
}

void UiContextCreate() {
    ASSERT_TEXT(!s_contextContext, "!s_context");
    s_contextContext = new UiContext{};
    const uint32_t now = TimeGetMinutes();
    s_contextContext->playStartMinutes = now;
    s_contextContext->lastNoticeMinutes = now;
    DistrictCountsCreate();
    GmContextCreate();
}

void UiContextDestroy() {
    // Calling this without a context, or twice, does nothing. The pointer is cleared last, so
    // UiContextGet still works while the two services shut down.
    if (!s_contextContext)
        return;
    DistrictCountsDestroy();
    GmContextDestroy();
    delete s_contextContext;
    s_contextContext = nullptr;
}

UiContext* UiContextGet() {
    ASSERT_TEXT(s_contextContext, "s_context");
    return s_contextContext;
}

bool UiContextExists() {
    return s_contextContext != nullptr;
}

void UiContextSetAccount(const uint32_t key[4]) {
    ASSERT_TEXT(s_contextContext, "s_context");
    // The same account again keeps its counts, its game context and its running clock. The size
    // comes from the member because key is only a pointer here.
    if (!std::memcmp(s_contextContext->accountKey, key, sizeof s_contextContext->accountKey))
        return;
    DistrictCountsClear();
    GmContextReset();
    std::memcpy(s_contextContext->accountKey, key, sizeof s_contextContext->accountKey);
    // The play-time clock restarts for each account.
    const uint32_t now = TimeGetMinutes();
    s_contextContext->playStartMinutes = now;
    s_contextContext->lastNoticeMinutes = now;
}

uint32_t UiPlaySound(const char16_t* fileName, uint32_t param) {
    // Only zero or nonzero matters in param: it switches the single bit 0x20 in the flags.
    return SndPlay(fileName, param ? 0x2062 : 0x2042);
}

uint32_t UiPlaySoundFile(uint32_t fileId) {
    char16_t path[4];
    FileMakeArchivePath(fileId, 0, path);
    return UiPlaySound(path, 0);
}

unsigned UiGetState() {
    // Receivers write their answer through the pointer; if none does, the caller gets
    // UI_STATE_NONE.
    int state = int(UI_STATE_NONE);
    FrameBroadcastMsg(UI_MSG_GET_STATE, &state, nullptr);
    return unsigned(state);
}

void UiOpenUrlId(unsigned urlId) {
    ASSERT_TEXT(urlId != URL_ID_NONE, "urlId != URL_ID_NONE");
    ASSERT_TEXT(urlId < URL_IDS, "urlId < URL_IDS");
    char url[256];
    UrlBuildDefault(urlId, sizeof url, url);
    ASSERT_TEXT(url[0], "url[0]");
    // The buffer is on the stack, so a receiver that needs the address later has to copy it.
    FrameBroadcastMsg(UI_MSG_OPEN_URL, url, nullptr);
}

void UiOpenUrl(const char* url) {
    ASSERT_TEXT(url, "url");
    ASSERT_TEXT(url[0], "url[0]");
    FrameBroadcastMsg(UI_MSG_OPEN_URL, const_cast<char*>(url), nullptr);
}

void UiOpenUrlW(const char16_t* url) {
    ASSERT_TEXT(url, "url");
    char narrow[1024];
    StrToUtf8(narrow, url, sizeof narrow);
    UiOpenUrl(narrow);
}

bool UiIsWikiUrl(const char* url) {
    ASSERT_TEXT(url, "url");
    return std::strstr(url, "wiki.") != nullptr;
}

uint32_t UiGetRegionTextId(int32_t region) {
    // Regions 5 and 6 share a text; values without a case, -1 among them, get 100298.
    switch (region) {
        case 0:
            return 2576;
        case 1:
            return 2580;
        case 2:
            return 2578;
        case 3:
            return 2581;
        case 4:
            return 2579;
        case 5:
        case 6:
            return 2577;
        case -2:
            return 2575;
        default:
            return 100298;
    }
}

// Picks for each axis the parent edge the child lies closest to, or no flag when its centre is
// closer to the parent's centre. In an 800x600 parent, a child at (700, 250) sized (80, 100) is 20
// from the right edge, giving 8, and exactly centred vertically, giving 0: the result is 8. With
// noCentre the vertical tie of 250 to 250 goes to the near edge, so the result is 12.
uint32_t UiPlacementAnchor(const float position[2], const float size[2],
                           const float parentSize[2], int noCentre) {
    uint32_t result = 0;
    static constexpr uint32_t FAR_FLAG[2] = {8, 16}, NEAR_FLAG[2] = {2, 4};
    for (unsigned axis = 0; axis < 2; ++axis) {
        const float d = std::fabs(position[axis]);
        const float e = std::fabs(position[axis] + size[axis] - parentSize[axis]);
        uint32_t flag = d > e ? FAR_FLAG[axis] : NEAR_FLAG[axis];
        const float centre =
            std::fabs(position[axis] + size[axis] / 2 - parentSize[axis] / 2);
        // The comparison is strict: a child that fills its parent has all three distances 0 and
        // keeps the near flag.
        if (!noCentre && centre < std::fmin(d, e))
            flag = 0;
        result += flag;
    }
    return result;
}

void UiGetValueMapping(unsigned pref, const PrefMapPair** table, unsigned* count) {
    *table = nullptr;
    *count = 0;
    GmGetPartySortChoices(pref, table, count);
}
