/*
 * Brings the client's screen, sound and text up from a login record and the stored preferences,
 * and takes them down again. UiStart gets a device that validates, checks its graphics chip and
 * makes it the default; if either step fails it releases the device, posts a quit and returns 0.
 * After that the frame system comes up, and languages, graphics, volumes, fonts and forms are set
 * on top of it. UiShutdown undoes this and also copes with a start that stopped early. The
 * remaining functions answer single questions for the running client: the frame rate cap, a
 * skill's icon file and the preferred district.
 */
#include "qv/ui/uistart.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/oswindow.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/controls/ctltextml.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/map/map.h"
#include "engine/model/model.h"
#include "engine/services/postproc/postproc.h"
#include "engine/sound/snd.h"
#include "net/gamelib/gmregion.h"
#include "qv/agentview/av.h"
#include "qv/alert/alert.h"
#include "qv/const/constfont.h"
#include "qv/const/constkey.h"
#include "qv/const/constmission.h"
#include "qv/const/constskill.h"
#include "qv/const/consttxtemb.h"
#include "qv/main/loginrec.h"
#include "qv/mission/missionui.h"
#include "qv/net/cli/lscli.h"
#include "qv/param/param.h"
#include "qv/pref/pref.h"
#include "qv/ui/game/gm.h"
#include "qv/ui/uilang.h"
#include "qv/ui/uiroot.h"
#include "qv/ui/uistate.h"

namespace uistart {

// The copy UiStart makes of its caller's record. UiGetLoginRecord hands out its address, so
// holders of that pointer see the record change when it is wiped.
ClientLoginRecord s_loginRecord;

}  // namespace uistart

namespace {

using uistart::s_loginRecord;
const UiStartEnv s_startDefaultEnv = {AlertShow, AlertAsk};
// The alerts and questions in this file all go through this pair, so whoever replaces it answers
// them without a dialog.
UiStartEnv s_startEnv = s_startDefaultEnv;

// Chips known to misbehave: {vendor, first device id, last device id}.
struct ChipRange {
    // Both ends are inclusive; a single chip has first equal to last.
    uint32_t vendor, first, last;
};
constexpr uint32_t VENDOR_ATI = 0x1002, VENDOR_NVIDIA = 0x10de, VENDOR_INTEL = 0x8086;
constexpr uint32_t VENDOR_S3 = 0x5333;
// Chips in this table bring up the question at each start, whatever device was seen last.
constexpr ChipRange ALWAYS_WARN[] = {
    {VENDOR_NVIDIA, 0x20, 0x20},     {VENDOR_NVIDIA, 0x28, 0x2d}, {VENDOR_NVIDIA, 0x2e, 0x2f},
    {VENDOR_NVIDIA, 0xa0, 0xa0},     {VENDOR_S3, 0x8a26, 0x8a26}, {VENDOR_S3, 0x8d04, 0x8d04},
};
// Chips in this table bring up the question only when the device id differs from the one stored at
// an earlier start.
constexpr ChipRange WARN_ON_CHANGE[] = {
    {VENDOR_ATI, 0x4337, 0x4337},    {VENDOR_ATI, 0x4c59, 0x4c5a},
    {VENDOR_ATI, 0x4c57, 0x4c57},    {VENDOR_ATI, 0x5159, 0x515a},
    {VENDOR_ATI, 0x5144, 0x5144},    {VENDOR_ATI, 0x5157, 0x5157},
    {VENDOR_INTEL, 0x7800, 0x7800},  {VENDOR_INTEL, 0x7120, 0x712a},
    {VENDOR_INTEL, 0x1132, 0x1132},  {VENDOR_INTEL, 0x2562, 0x2562},
    {VENDOR_INTEL, 0x3582, 0x3582},  {VENDOR_INTEL, 0x2572, 0x2572},
    {VENDOR_NVIDIA, 0x100, 0x10f},   {VENDOR_NVIDIA, 0x110, 0x11f},
    {VENDOR_NVIDIA, 0x150, 0x15f},
};

// The table's length is deduced, so tables of different sizes share this search. Vendor and chip
// must match in the same row, because a device id means something only together with its vendor.
template <size_t n>
bool InList(const ChipRange (&list)[n], uint32_t vendor, uint32_t chip) {
    for (const ChipRange& r : list)
        if (r.vendor == vendor && chip >= r.first && chip <= r.last)
            return true;
    return false;
}

// The display modes the adapter offers: each {width, height, bits} with
// its refresh rates, sorted.
struct ModeSize {
    uint32_t width, height, bits;
    // Kept ascending and without duplicates, which the binary search in UiCreateDevice depends on.
    std::vector<uint32_t> rates;
};

std::vector<ModeSize> EnumModes(HGrDevice device) {
    std::vector<ModeSize> modes;
    const unsigned interfaceId = GrDeviceGetInterfaceId(device);
    uint32_t w, h, bits, rate;
    // The adapter's list is finite; the bound only guards a back end that
    // never says it ended.
    for (unsigned i = 0; i < 4096 && GrDeviceEnumMode(interfaceId, 0, i, &w, &h, &bits, &rate);
         ++i) {
        // The adapter lists one entry for each rate, so equal sizes are merged: 800x600 at 24 bits
        // with 75 and then 60 becomes one entry with the rates 60 and 75.
        auto it = std::find_if(modes.begin(), modes.end(), [&](const ModeSize& m) {
            return m.width == w && m.height == h && m.bits == bits;
        });
        // Inserting may move the vector's storage, so the iterator is taken from the insert's
        // result.
        if (it == modes.end())
            it = modes.insert(modes.end(), ModeSize{w, h, bits, {}});
        auto at = std::lower_bound(it->rates.begin(), it->rates.end(), rate);
        if (at == it->rates.end() || *at != rate)
            it->rates.insert(at, rate);
    }
    return modes;
}

// The device keeps its metrics per mode. Writing both lets a setting hold when UiCreateDevice
// falls from one mode to the other.
void SetBoth(HGrDevice device, unsigned metric, uint32_t value) {
    GrDeviceSetModeMetric(device, GR_MODE_FULLSCREEN, metric, value);
    GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, metric, value);
}

// Accepts an empty handle, which UiStart passes when no device could be created, and clears the
// caller's variable so that it cannot be closed twice.
void ReleaseDevice(HGrDevice* device) {
    if (*device) {
        HandleClose(*device);
        *device = nullptr;
    }
}

// The warning about a chip: the window steps aside for the question; on
// yes it comes back and the device must still validate.
int WarnChip(HGrDevice device) {
    void* window = GrDeviceGetWindow(device);
    if (window)
        OsWindowMinimize(static_cast<win::HWND>(window));
    // On no the window stays minimized, as the caller goes on to release the device and quit.
    if (!s_startEnv.alertAsk(ConstTextEmbGet(57), ConstTextEmbGet(56), 2))
        return 0;
    if (window)
        OsWindowRestore(static_cast<win::HWND>(window));
    // A device that does not come back after the question counts as a no.
    return GrDeviceValidate(device);
}

}  // namespace

// The pair is copied, so env need not outlive the call; null brings the default dialogs back.
void UiStartSetEnv(const UiStartEnv* env) {
    s_startEnv = env ? *env : s_startDefaultEnv;
}

const ClientLoginRecord* UiGetLoginRecord() {
    return &s_loginRecord;
}

void UiWipeLoginPassword() {
    ClientWipeLoginRecord(&s_loginRecord);
}

// Tries the preferred full screen mode, then a window, then a list of plain full screen modes, and
// stops at the first that validates. When it returns 0, outDevice may still hold a device, and the
// caller must release it.
int UiCreateDevice(HHandle* outDevice, int safeStart) {
    HGrDevice device = GrDeviceCreate();
    *outDevice = device;
    if (!device)
        return 0;
    const std::vector<ModeSize> modes = EnumModes(device);
    uint32_t width = PrefGetValue(PREF_VALUE_SCREEN_SIZE_X);
    uint32_t height = PrefGetValue(PREF_VALUE_SCREEN_SIZE_Y);
    uint32_t refresh = 0;
    // Only a 24-bit mode counts as a match. If the stored size is no longer offered, or on a safe
    // start, full screen uses 800x600 and the refresh rate stays 0.
    auto found = std::find_if(modes.begin(), modes.end(), [&](const ModeSize& m) {
        return m.width == width && m.height == height && m.bits == 24;
    });
    if (found == modes.end() || safeStart) {
        width = 800;
        height = 600;
    } else {
        // The stored rate is used only if the adapter lists it for this very size; otherwise
        // refresh stays 0.
        const uint32_t wanted = PrefGetValue(PREF_VALUE_REFRESH);
        if (std::binary_search(found->rates.begin(), found->rates.end(), wanted))
            refresh = wanted;
    }
    // The window's metrics are set even when full screen is tried first, because a failed full
    // screen attempt falls through to the window.
    GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_WINDOW_X,
                          PrefGetValue(PREF_VALUE_WINDOW_POS_X));
    GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_WINDOW_Y,
                          PrefGetValue(PREF_VALUE_WINDOW_POS_Y));
    GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_WIDTH,
                          PrefGetValue(PREF_VALUE_WINDOW_SIZE_X));
    GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_HEIGHT,
                          PrefGetValue(PREF_VALUE_WINDOW_SIZE_Y));
    GrDeviceSetModeMetric(device, GR_MODE_FULLSCREEN, GR_METRIC_WIDTH, width);
    GrDeviceSetModeMetric(device, GR_MODE_FULLSCREEN, GR_METRIC_HEIGHT, height);
    GrDeviceSetModeMetric(device, GR_MODE_FULLSCREEN, GR_METRIC_REFRESH_RATE, refresh);
    GrDeviceSetModeMetric(device, GR_MODE_FULLSCREEN, GR_METRIC_COLOR_BITS, 24);
    SetBoth(device, GR_METRIC_GAMMA, PrefGetValue(PREF_VALUE_FULLSCREEN_GAMMA));
    SetBoth(device, GR_METRIC_VSYNC, PrefGetFlag(PREF_FLAG_VERTICAL_SYNC));
    SetBoth(device, GR_METRIC_MULTISAMPLE, uint32_t(PrefGetEnum(PREF_ENUM_MULTI_SAMPLE)));
    SetBoth(device, GR_METRIC_SHADER_QUALITY, uint32_t(PrefGetEnum(PREF_ENUM_SHADER_QUALITY)));
    SetBoth(device, GR_METRIC_TEXTURE_FILTER, PrefGetValue(PREF_VALUE_TEX_FILTER_MODE));
    GrDeviceSetTitle(device, UI_TITLE);

    // PARAM_FLAG_MCE asks for full screen even against the windowed settings. Without it, either
    // the preference or the parameter is enough to skip this attempt.
    if (ParamGetFlag(PARAM_FLAG_MCE) ||
        (!PrefGetFlag(PREF_FLAG_WINDOWED) && !ParamGetFlag(PARAM_FLAG_WINDOWED))) {
        GrDeviceSetMode(device, GR_MODE_FULLSCREEN);
        if (GrDeviceValidate(device))
            return 1;
    }
    // Turns the older flag into the borderless value 2 and clears it, so that a later choice of
    // borderless value is not overwritten at the next start.
    if (PrefGetFlag(PREF_FLAG_WINDOWED_FULLSCREEN)) {
        PrefSetValue(PREF_VALUE_SCREEN_BORDERLESS, 2);
        PrefSetFlag(PREF_FLAG_WINDOWED_FULLSCREEN, 0);
    }
    GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_BORDERLESS,
                          PrefGetValue(PREF_VALUE_SCREEN_BORDERLESS));
    GrDeviceSetMode(device, GR_MODE_WINDOWED);
    if (GrDeviceValidate(device))
        return 1;

    // Full screen in the plainest modes the adapter may still take.
    SetBoth(device, GR_METRIC_MULTISAMPLE, 0);
    GrDeviceSetMode(device, GR_MODE_FULLSCREEN);
    // The preferred rate was picked for another size and may not exist in the modes below.
    GrDeviceSetModeMetric(device, GR_MODE_FULLSCREEN, GR_METRIC_REFRESH_RATE, 0);
    static constexpr uint32_t FALLBACKS[][3] = {
        {1024, 768, 32}, {1024, 768, 16}, {800, 600, 32}, {800, 600, 16}, {640, 480, 16}};
    // Goes from larger to smaller sizes, and within a size from 32 to 16 bits where both are
    // listed. The metrics of the mode that validates stay set on the device.
    for (const auto& mode : FALLBACKS) {
        GrDeviceSetModeMetric(device, GR_MODE_FULLSCREEN, GR_METRIC_WIDTH, mode[0]);
        GrDeviceSetModeMetric(device, GR_MODE_FULLSCREEN, GR_METRIC_HEIGHT, mode[1]);
        GrDeviceSetModeMetric(device, GR_MODE_FULLSCREEN, GR_METRIC_COLOR_BITS, mode[2]);
        if (GrDeviceValidate(device))
            return 1;
    }
    return 0;
}

// Returns 1 when the start may go on, and otherwise the outcome of the question put by WarnChip.
int UiCheckChip(HHandle device) {
    const uint32_t vendor = GrDeviceGetMetric(device, GR_METRIC_VENDOR_ID);
    const uint32_t chip = GrDeviceGetMetric(device, GR_METRIC_DEVICE_ID);
    if (InList(ALWAYS_WARN, vendor, chip))
        return WarnChip(device);
    if (chip == PrefGetValue(PREF_VALUE_LAST_DEVICE))
        return 1;
    // Stored before the question is asked, so the next start with the same chip returns above
    // without asking again.
    PrefSetValue(PREF_VALUE_LAST_DEVICE, chip);
    const bool knownVendor =
        vendor == VENDOR_ATI || vendor == VENDOR_NVIDIA || vendor == VENDOR_INTEL;
    // A chip of a vendor other than these three is asked about whenever it is new. For the three,
    // the table decides: NVIDIA 0x115 lies in 0x110-0x11f and is asked about, 0x200 is in no row
    // and passes.
    if (!knownVendor || InList(WARN_ON_CHANGE, vendor, chip))
        return WarnChip(device);
    return 1;
}

// The order of the steps matters: the device comes before the frame system, and the frame system
// before the fonts, text styles and forms registered with it. The return value is 1 once
// everything is set, or 0 after a quit has been posted.
int UiStart(const ClientLoginRecord* record) {
    ASSERT(record);
    UiContextCreate();
    s_loginRecord = *record;
    HGrDevice device = nullptr;
    // A failed call can leave a device behind in the handle, so it is released here as well.
    if (!UiCreateDevice(&device, int(record->safeStart))) {
        s_startEnv.alertShow(ConstTextEmbGet(59), 1);
        ReleaseDevice(&device);
        EventPostQuit();
        return 0;
    }
    if (!UiCheckChip(device)) {
        ReleaseDevice(&device);
        EventPostQuit();
        return 0;
    }
    EventRegisterHandler(EVENT_GR_DEVICE_ERROR, UiOnDriverError, 0);
    // Must come before the texture detail calls further down, which pass a null device instead of
    // this handle.
    GrDeviceSetDefault(device);
    if (ParamGetFlag(PARAM_FLAG_NOSHADERS))
        GrDeviceDisableCaps(device, 0xc08000);
    FrameInitialize(device);

    // The languages: the preferred ones, else the first allowed.
    if (!UiLanguageSet(PrefGetValue(PREF_VALUE_LANGUAGE), 0, nullptr))
        for (unsigned language = 0; language <= 10 && !UiLanguageSet(language, 0, nullptr);
             ++language) {
        }
    // With the match flag set, audio follows the stored text preference, not the language the loop
    // above may have settled on.
    const unsigned audio = PrefGetFlag(PREF_FLAG_LANGUAGE_AUDIO_MATCH_TEXT)
                               ? PrefGetValue(PREF_VALUE_LANGUAGE)
                               : PrefGetValue(PREF_VALUE_LANGUAGE_AUDIO);
    // The loop's condition does the work: it tries languages 0 to 10 and stops at the first one
    // accepted. If none is, the start still goes on.
    if (!UiLanguageSet(audio, 1, nullptr))
        for (unsigned language = 0; language <= 10 && !UiLanguageSet(language, 1, nullptr);
             ++language) {
        }
    TextSetupFiles();

    FrameSetUiScale(PrefGetEnum(PREF_ENUM_UI_SCALE));
    // The window is read from the handle, so this has to happen before the handle is closed.
    SndSetWindow(GrDeviceGetWindow(device));
    HandleClose(device);  // the frame system holds its own
    device = nullptr;
    if (ParamGetFlag(PARAM_FLAG_NOUI)) {
        FrameShowInterface(0);
        AvAgentsHide();
    }
    FrameSetKeyRemapTable(UI_KEY_REMAP_COUNT, ConstKeyGetDefaults());

    // Graphics from the record and the preferences.
    if (record->postProcess)
        PostProcCheckSupport();
    MapSetPref(1, record->reflections);
    MapSetPref(2, record->terrainQuality);
    MapSetPref(3, record->noLod != 0);
    // Called once the three map preferences above are in place, so that it works from the record's
    // values.
    MapApplyTerrainPrefs();
    GmSetCameraFov(float(PrefGetValue(PREF_VALUE_CAMERA_FOV)));
    // The preference is in hundredths: 150 gives a speed of 1.5.
    GmSetCameraRotationSpeed(float(PrefGetValue(PREF_VALUE_CAMERA_ROTATION_SPEED)) / 100);
    AvSetShadowPref(0, record->shadowQuality);

    // The record holds volumes in percent, so 80 becomes 0.8. The sound type numbers do not follow
    // the order of these lines, so keep each number with its field.
    SndSetMasterVolume(float(record->volMaster) / 100);
    SndSetTypeVolume(3, float(record->volMusic) / 100);
    SndSetTypeVolume(0, float(record->volBackground) / 100);
    SndSetTypeVolume(1, float(record->volEffect) / 100);
    SndSetTypeVolume(4, float(record->volDialog) / 100);
    SndSetTypeVolume(2, float(record->volUi) / 100);
    SndSetPreset(record->soundQuality);
    SndSetForceStereo(int(record->soundOptimizeStereo));
    SndSetHardwareMode(int(record->soundHardware3d));
    SndSetEnvironmentEnabled(int(record->soundEax));
    SndSetPlayInBackground(int(record->soundGlobalFocus));

    // Set for both modes, so that the texture detail stays the same when the player switches
    // between window and full screen.
    GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_TEXTURE_LOD, record->textureLod);
    GrDeviceSetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_TEXTURE_LOD, record->textureLod);
    ModelImpostorStartup();
    ModelEffectsLoad(UI_EFFECTS_FILE_ID, nullptr);

    // One set of character ranges serves every font registered in the loop.
    const uint32_t (*ranges)[2] = ConstFontGetCharRanges();
    for (unsigned i = 0; i < CONST_FONTS; ++i) {
        const ConstFont* font = ConstFontGet(i);
        const uint32_t extents[2] = {font->cellWidth, font->cellHeight};
        FrameRegisterFont(font->languageGroup, font->sizeClass, font->fontIndex, font->flags,
                          extents, CONST_FONT_RANGES, font->files, ranges);
    }
    for (unsigned i = 0; i < CONST_TEXT_STYLES; ++i) {
        const ConstTextStyle* style = ConstTextStyleGet(i);
        // Packs an opaque ARGB colour, cutting each channel to eight bits: red 0x20, green 0x30
        // and blue 0x40 give 0xFF203040.
        const uint32_t color =
            0xFF000000u | (style->red & 0xFF) << 16 | (style->green & 0xFF) << 8 | (style->blue & 0xFF);
        FrameSetMarkupFontTag(int32_t(style->style), style->font, style->flags, color, style->tag);
    }
    char16_t path[4];
    FileMakeArchivePath(UI_MARKUP_IMAGE_FILE_ID, 0, path);
    CtlTextMlSetSharedImage(path, {16, 16}, {0, 0}, {16, 16}, {0, 3});
    FileMakeArchivePath(UI_FORMS_FILE_ID, 0, path);
    FrameLoadForms(path);
    return 1;
}

void UiShutdown() {
    CtlTextMlSetSharedImage(nullptr, {0, 0}, {0, 0}, {0, 0}, {0, 0});
    EventUnregisterHandler(EVENT_GR_DEVICE_ERROR, UiOnDriverError);
    // Sound lets go of the window before the frame system, which holds the device, is shut down.
    SndSetWindow(nullptr);
    PostProcReset();
    ModelImpostorShutdown();
    // A start that stopped at the device or the chip never initialized the frame system, so there
    // may be nothing to shut down.
    if (FrameIsInitialized())
        FrameShutdown();
    // Comes after the frame system is down, the reverse of UiStart, which creates the context
    // before anything else.
    UiContextDestroy();
    ClientWipeLoginRecord(&s_loginRecord);
}

// Releases nothing itself: it tells the player, logs the error and posts a quit, leaving the
// teardown to UiShutdown.
void UiOnDriverError(const EventHdr*, const void*) {
    s_startEnv.alertShow(ConstTextEmbGet(58), 6);
    LogMsg(2, "Driver internal error encountered.");
    EventPostQuit();
}

// Takes the lower of the caller's cap and one further limit, then keeps the result between 15 and
// 400. A cap of 0 stands for 400, so 0 with the preference at 2 gives 60, and an fps parameter of
// 10 ends at 15.
void UiSetFrameRateLimit(uint32_t cap) {
    if (!cap)
        cap = 400;
    // Stands in when there is no device or the device reports no desktop rate.
    uint32_t refresh = 60;
    const bool device = GrDeviceExists() != 0;
    if (device) {
        if (uint32_t r = GrDeviceGetMetric(nullptr, GR_METRIC_DESKTOP_REFRESH))
            refresh = r;
    }
    // The parameter replaces the preference instead of adding to it: with 120 here, a preference
    // limit of 30 is not applied.
    if (uint32_t fps = ParamGetValue(PARAM_VALUE_FPS)) {
        cap = std::min(cap, fps);
    } else {
        switch (PrefGetEnum(PREF_ENUM_FPS_LIMIT)) {
            case 1:
                cap = std::min(cap, 30u);
                break;
            case 2:
                cap = std::min(cap, 60u);
                break;
            case 3:
                cap = std::min(cap, refresh);
                break;
            default:
                break;
        }
    }
    if (!cap || cap > 400)
        cap = 400;
    else if (cap < 15)
        cap = 15;
    // With vertical sync every present waits for the display's refresh
    // (with or without a display), which paces the frames.
    if (device && cap >= refresh && GrDeviceGetMetric(nullptr, GR_METRIC_VSYNC))
        cap = 0;
    // A 0 leaves the pacing to vertical sync: cap 60 on a 60 Hz display passes 0. A cap of 30 is
    // passed as it is, since waiting for the display alone would allow 60.
    EventSetFrameRate(cap);
}

// Needs the frame system, so UiStart must have succeeded first.
void UiShowRootScreen() {
    FrameCreate(0, 0, 0, UiRootProc, nullptr, u"Root");
    FrameApplyForm(0, u"SCREEN");
}

uint32_t UiGetSkillIconFile(uint32_t skill) {
    // Skill ids come from servers and templates.
    if (!ConstSkillIsValid(skill)) {
        LogMsg(2, "Icon: skill %u past the skill table; no icon file", skill);
        return 0;
    }
    // The row is read only after the id has passed the check above.
    const ConstSkill* row = ConstSkillGet(skill);
    // Not every skill has an alternative image; a 0 there falls back to the normal one.
    if (MissionCliUseAltContent() && row->imageAlt)
        return row->imageAlt;
    return row->image;
}

namespace {

// An exclusive bound: territories 0 to 6 are valid.
constexpr int32_t kDistrictTerritories = 7;
// Negative, so it fails the range check on stored territories and is chosen only by the mission
// branch at the end of UiGetPreferredDistrict.
constexpr int32_t kTerritoryInternational = -2;
// An exclusive bound: languages 0 to 10 are valid.
constexpr uint32_t kDistrictLanguages = 11;

// The language a territory's districts offer: territory 2 has districts of
// several languages, every other territory one district (language 0).
uint32_t AllowedLanguage(int32_t territory, uint32_t language) {
    // Returns a language unchanged when it is offered, so callers test for that by comparing the
    // result with their input. Territory 2 with language 4 gives 4, with language 1 gives 0;
    // territory 0 gives 0 for any language.
    if (territory == 2) {
        switch (language) {
            case 0: case 2: case 3: case 4: case 5: case 9: case 10:
                return language;
            default:
                break;
        }
    }
    return 0;
}

}  // namespace

// Settles the territory first, since the languages on offer depend on it, and lets the mission
// override both at the end. The results go to the out parameters, which must not be null.
void UiGetPreferredDistrict(uint32_t mission, int32_t* preferredTerritory,
                            uint32_t* preferredLanguage) {
    ASSERT_TEXT(mission != MISSIONS, "MISSIONS != mission");
    ASSERT_TEXT(preferredTerritory, "preferredTerritory");
    ASSERT_TEXT(preferredLanguage, "preferredLanguage");
    // The cast to signed lets a stored negative territory such as -2 show up as below 0 in the
    // check that follows.
    int32_t territory = int32_t(PrefGetValue(PREF_VALUE_DISTRICT_LAST_VISITED_TERRITORY));
    uint32_t language = PrefGetValue(PREF_VALUE_DISTRICT_LAST_VISITED_LANGUAGE);
    // Territories are 0-6; anything else (none stored, international, a
    // value from an old profile) falls back to the account's region.
    if (territory < 0 || territory >= kDistrictTerritories) {
        territory = GcGetRegion();
        if (territory < 0 || territory >= kDistrictTerritories)
            territory = GcGetHomeRegion();
    }
    // The stored language is kept only if the chosen territory offers it. Stored language 4 passes
    // for territory 2, but for territory 0 it fails; then the mission client's language is tried,
    // and if that fails too the result is 0.
    if (!(language < kDistrictLanguages && AllowedLanguage(territory, language) == language)) {
        language = MissionCliGetDistrictLanguage();
        if (!(language < kDistrictLanguages && AllowedLanguage(territory, language) == language))
            language = AllowedLanguage(territory, language);
    }
    // Missions of type 19 go to the international territory when the home region is compatible
    // with it. As that is not territory 2, the language becomes 0.
    if (mission < MISSIONS && ConstMissionGetClientData(mission)->type == 19 &&
        GmRegionsCompatible(GcGetHomeRegion(), kTerritoryInternational)) {
        territory = kTerritoryInternational;
        language = AllowedLanguage(kTerritoryInternational, language);
    }
    *preferredTerritory = territory;
    *preferredLanguage = language;
}
