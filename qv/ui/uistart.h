// The UI's start and the small services many windows use. UiStart, a step
// of the client's start event, creates the graphics device and its window
// from the preferences, warns about known-problem graphics chips, starts
// the frame system, applies the languages and the graphics and sound
// settings of the login record, registers the fonts and text styles and
// loads the interface forms; UiShowRootScreen then creates the root frame.
// The UI context keeps the account key and the play-time clock. Game thread
// only.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"

struct ClientLoginRecord;
struct EventHdr;
struct PrefMapPair;

// Files the start reads (data-archive file ids).
inline constexpr uint32_t UI_FORMS_FILE_ID = 0x1017a50;
inline constexpr uint32_t UI_EFFECTS_FILE_ID = 206255;
inline constexpr uint32_t UI_MARKUP_IMAGE_FILE_ID = 0x102f291;
// The key remap table's length.
inline constexpr unsigned UI_KEY_REMAP_COUNT = 117;
// The device window's title.
inline constexpr char16_t UI_TITLE[] = u"Quorvane";

// UI messages of these services.
enum : uint32_t {
    UI_MSG_GET_STATE = 0x10000170,  // int*: the answer slot, 10 when nobody answers
    UI_MSG_OPEN_URL = 0x1000017b,   // const char*: an address the root opens
    UI_MSG_URL_CANCELLED = 0x1000017c,
    UI_MSG_URL_OPENED = 0x1000017d,
};
inline constexpr unsigned UI_STATE_NONE = 10;

int UiStart(const ClientLoginRecord* record);
void UiShutdown();
const ClientLoginRecord* UiGetLoginRecord();
// For tests of the screens without the UI's start: the UI's copy of the
// login record.
void UiTestSetLoginRecord(const ClientLoginRecord* record);
// The automatic login has sent the password: the UI's copy goes.
void UiWipeLoginPassword();
// 1 when the device could be opened in some mode. *outDevice holds the
// device even on failure (null when it could not be created).
int UiCreateDevice(HHandle* outDevice, int safeStart);
// Warns about the device's chip when it is known to misbehave; 0 when the
// user declined or the device could not be validated again.
int UiCheckChip(HHandle device);
void UiSetFrameRateLimit(uint32_t cap);
void UiShowRootScreen();
void UiOnDriverError(const EventHdr* hdr, const void* data);

void UiContextCreate();
void UiContextDestroy();
struct UiContext {
    uint32_t accountKey[4];
    uint32_t playStartMinutes;
    uint32_t lastNoticeMinutes;
};
UiContext* UiContextGet();
bool UiContextExists();
void UiContextSetAccount(const uint32_t key[4]);

uint32_t UiPlaySound(const char16_t* fileName, uint32_t param);
uint32_t UiPlaySoundFile(uint32_t fileId);  // the archive file's sound, param 0
unsigned UiGetState();
void UiOpenUrlId(unsigned urlId);
void UiOpenUrl(const char* url);
void UiOpenUrlW(const char16_t* url);
bool UiIsWikiUrl(const char* url);
uint32_t UiGetRegionTextId(int32_t region);
uint32_t UiPlacementAnchor(const float position[2], const float size[2],
                           const float parentSize[2], int noCentre);
void UiGetValueMapping(unsigned pref, const PrefMapPair** table, unsigned* count);
// The icon file of a skill's constant row: the alternate one where the
// alternate content is in use and the row has one; 0 (logged) for a skill
// past the table.
uint32_t UiGetSkillIconFile(uint32_t skill);
// The territory and district language to offer for a mission: the last
// visited ones when they still hold, else the account's region and the
// district's language; international for missions of type 19 when the
// home region allows it.
void UiGetPreferredDistrict(uint32_t mission, int32_t* preferredTerritory,
                            uint32_t* preferredLanguage);

// The windows the start shows when something is wrong; tests replace them
// (null restores the defaults).
struct UiStartEnv {
    void (*alertShow)(const char* message, unsigned urlId);
    int (*alertAsk)(const char* message, const char* question, unsigned urlId);
};
void UiStartSetEnv(const UiStartEnv* env);
