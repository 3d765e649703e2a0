/*
 * Builds and runs an options page that changes the display mode, multisampling, interface scale
 * and a quality preset as soon as a control changes. The lists hold the player's choice: a
 * notification leads to Apply, ApplyDisplay reads the selections back and sends the differences to
 * the device, and its result decides between keeping, asking with a countdown and reverting. Keep
 * and Revert share the list positions stored as user data on the two display lists, so those
 * positions must go on meaning the same entries while the page lives. The mode table behind the
 * lists comes from DlgOptGrEnumResolutions, which the page calls once, while it is built.
 */
#include "qv/ui/dialog/dlgoptgr.h"

#include <algorithm>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctldroplist.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/controls/ctlslider.h"
#include "engine/controls/layout.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/map/map.h"
#include "engine/services/postproc/postproc.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/alert/alert.h"
#include "qv/const/consttxtemb.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/dialog/dlgoptgradv.h"

namespace dlgoptgr {

constexpr uint32_t HEADER_TEXT = 1349, RESOLUTION_TEXT = 1350, SIZE_TEXT = 1352, REFRESH_TEXT = 1353;
constexpr uint32_t RATE_TEXT = 1354, DEFAULT_RATE_TEXT = 1355, UNUSABLE_TEXT = 1356;
constexpr uint32_t QUALITY_TEXT = 1357, LOW_TEXT = 1358, HIGH_TEXT = 1359, MULTISAMPLE_TEXT = 1364;
constexpr uint32_t KEEP_QUESTION_TEXT = 1373, KEEP_TEXT = 1374, REVERT_TEXT = 30, OK_TEXT = 23;
constexpr uint32_t SCALE_TEXT = 1395;
constexpr uint32_t WINDOW_STYLE_TEXTS[DLG_OPT_GR_WINDOW_STYLES] = {1351, 78864, 100267};
constexpr unsigned REVERT_FAILED_TEXT = 60;  // embedded: the alert stands outside the device that failed
constexpr unsigned REVERT_FAILED_URL = 1;
constexpr int32_t HEADER_TEXT_STYLE = 8;
constexpr uint32_t ERROR_STYLES = 0x88020, COUNTDOWN_STYLES = 0x20;
constexpr uint32_t MIN_COLOR_BITS = 24, MIN_WIDTH = 800, MIN_HEIGHT = 600;
constexpr float COLUMN_WIDTH = 300, GAP = 3;
constexpr uint32_t LAYOUT_TIMER = 0;
constexpr uint32_t FIRST_UNLAID_CHILD = DLG_OPT_GR_CHILD_COUNTDOWN;  // children below re-lay the page
constexpr uint32_t DEVICE_READY = 3;  // broadcast 62's state after which the device's dialog mode holds

// What applying the display did.
enum : uint32_t {
    // These are separate bits, since both can be set at once: a new size the device cannot draw
    // with gives 1 | 2 = 3. Apply therefore tests APPLY_UNUSABLE first.
    APPLY_UNUSABLE = 1,
    APPLY_MODE_CHANGED = 2,
};

// Multisampling levels: offered when the device's capabilities have the bit.
constexpr unsigned MULTISAMPLE_LEVELS = 5;
// A capsBit of 0 means the level is offered on every device. The row's position in LEVELS is the
// level itself, and that number becomes the list item's value and goes to the device and the
// preference.
struct Level {
    uint32_t capsBit, textId;
};
constexpr Level LEVELS[MULTISAMPLE_LEVELS] = {{0, 1360}, {0x400, 1361}, {0x800, 1362}, {0x1000, 1363}, {0x2000, 100268}};

// The level is signed but travels through the list as an unsigned item value: -1 is stored as
// 0xFFFFFFFF and cast back to -1 in OnNotify.
struct Scale {
    uint32_t textId;
    int32_t level;
};
// The first row is also what ShowScale selects while the player has no choice, so reordering the
// rows changes what the disabled list displays.
constexpr Scale SCALES[] = {{1397, -1}, {1396, 0}, {1398, 1}, {1399, 2}};

// The quality presets, low to high, and what each sets.
struct Preset {
    uint32_t terrain, reflections, shader, filtering;
    int shadow;
    uint32_t textureLod;
    bool postProcess;
    uint32_t playerResolution;
};
// The slider's value indexes this table directly. QualityOfSettings has to lead back from each row
// to its own index, or the slider would jump the next time Refresh runs after a preset was
// applied. Check that function whenever a row changes.
constexpr Preset PRESETS[DLG_OPT_GR_QUALITY_PRESETS] = {
    {1, 0, 1, 0, 1, 1, false, 0},
    {2, 1, 2, 0, 2, 0, false, 0},
    {3, 2, 3, 0, 3, 0, true, 0},
    {3, 3, 3, 1, 4, 0, true, 1},
};
// This value and TOP_SHADOW repeat the reflections and shadow of the last preset, 3 and 4. They
// are how QualityOfSettings tells that preset from the one before it, as both have terrain 3 and
// post-processing, so they must change together with the table.
constexpr uint32_t TOP_REFLECTIONS = 3;
constexpr int TOP_SHADOW = 4;

struct Label {
    uint32_t code;
    const char16_t* name;
    uint32_t textId;
    uint32_t styles;
};
// Build creates one text child per row. The text for the slider's high end is right-aligned
// because OnLayout puts it at the right edge of its row.
constexpr Label LABELS[] = {
    {DLG_OPT_GR_CHILD_RESOLUTION_LABEL, u"TxtResolution", RESOLUTION_TEXT, 0},
    {DLG_OPT_GR_CHILD_REFRESH_LABEL, u"TxtRefresh", REFRESH_TEXT, 0},
    {DLG_OPT_GR_CHILD_MULTISAMPLE_LABEL, u"TxtMultiSample", MULTISAMPLE_TEXT, 0},
    {DLG_OPT_GR_CHILD_SCALE_LABEL, u"TxtScale", SCALE_TEXT, 0},
    {DLG_OPT_GR_CHILD_QUALITY_LABEL, u"TxtQualityLabel", QUALITY_TEXT, 0},
    {DLG_OPT_GR_CHILD_QUALITY_LOW, u"TxtQualityLow", LOW_TEXT, 0},
    {DLG_OPT_GR_CHILD_QUALITY_HIGH, u"TxtQualityHigh", HIGH_TEXT, CTLTEXT_STYLE_RIGHT},
};

struct List {
    uint32_t code;
    const char16_t* name;
};
constexpr List LISTS[] = {
    {DLG_OPT_GR_CHILD_RESOLUTION, u"DropResolution"},
    {DLG_OPT_GR_CHILD_REFRESH, u"DropRefresh"},
    {DLG_OPT_GR_CHILD_MULTISAMPLE, u"DropMultiSample"},
    {DLG_OPT_GR_CHILD_SCALE, u"DropScale"},
};

const DlgOptGrEnv s_defaultEnv = {AlertShow, EventQuit};
// Revert reaches the alert and the quit through this copy, so DlgOptGrSetEnv can replace both. It
// is shared by all pages, not held per instance.
DlgOptGrEnv s_env = s_defaultEnv;

// Takes a position in the list, not an item's value. Selection returns a position as well; the
// value behind it has to be fetched with CtlDropListGetItemValue.
void SelectIndex(uint32_t list, uint32_t index) {
    CtlSendValue81(list, index);
}

uint32_t Selection(uint32_t list) {
    return CtlGetValueByParam76(list);
}

// Writes the metric for windowed and full screen alike, so the setting stays the same when the
// player later switches between them.
void SetBothModes(unsigned metric, uint32_t value) {
    GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, metric, value);
    GrDeviceSetModeMetric(nullptr, GR_MODE_FULLSCREEN, metric, value);
}

void DestroyChild(uint32_t frame, uint32_t code) {
    if (uint32_t child = FrameGetChild(frame, code))
        FrameDestroy(child);
}

// The preset the live settings come closest to. A local profile may hold
// terrain qualities 0 and 4, which the presets do not use: they count as
// the nearest one.
uint32_t QualityOfSettings() {
    // The clamp maps terrain 0 and 1 to preset 0, 2 to preset 1, and 3 and 4 to preset 2. Without
    // it, 0 - 1 would wrap around to a huge unsigned value.
    uint32_t quality = std::clamp(MapGetPref(MAP_PREF_TEX_QUALITY), 1u, 3u) - 1;
    // Post-processing belongs to the two upper presets only, so it lifts the answer to at least 2:
    // terrain 1 with post-processing on gives 2, not 0.
    if (PostProcIsEnabled())
        quality = std::max(quality, 2u);
    // Top reflections together with the top shadow quality decide for the last preset whatever the
    // terrain is. One of them alone changes nothing.
    if (MapGetPref(MAP_PREF_REFLECTIONS) == TOP_REFLECTIONS && AvGetShadowPref(AV_PREF_SHADOW_QUALITY) == TOP_SHADOW)
        quality = 3;
    return quality;
}

class GraphicsPage : public CCtlInstance {
public:
    void OnCreate(const CtlMsgHdr* hdr, void* createParam);
    void OnDestroy(const CtlMsgHdr* hdr);
    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out);
    void OnLayout(Ui::CLayout* layout) override;

private:
    // Children are looked up by code at each use and their ids are not stored, so a message box
    // that has been destroyed simply is not found any more.
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_frameId, code); }
    void Build();
    void FillResolutions();
    void FillRefresh(uint32_t index);
    void Refresh();
    void ShowMultisample();
    void ShowScale();
    uint32_t ApplyDisplay();
    void Apply();
    void Keep();
    void Revert();
    void ApplyQuality(uint32_t preset);
    void OnNotify(const FrameMsgNotify* n);

    uint32_t m_multisampleIndex[MULTISAMPLE_LEVELS] = {};  // list entry of each level; 0 when not offered
    // Filled once by Build and not changed afterwards. A position in the resolution list is an
    // index into its entries, which is why Keep can store bare positions and Revert can use them
    // later.
    DlgOptGrResolutions m_resolutions;
};

void GraphicsPage::OnCreate(const CtlMsgHdr*, void*) {
    Build();
}

// Mirrors the three registrations made in Build; a message added to one list has to be added to
// the other.
void GraphicsPage::OnDestroy(const CtlMsgHdr*) {
    for (uint32_t msgId : {FRAME_MSG_LANGUAGE, FRAME_MSG_IME_STATE, FRAME_MSG_SCREEN_SIZE})
        FrameUnregisterMsg(m_frameId, msgId);
}

// The order matters. The children come first, then the multisampling and scale items, then the
// resolutions. Refresh can only select what is already in the lists, and it needs
// m_multisampleIndex. Keep comes last so that the first Revert has the state the page opened with.
void GraphicsPage::Build() {
    const uint32_t id = m_frameId;
    if (uint32_t header = FrameCreate(id, 0, DLG_OPT_GR_CHILD_HEADER, CtlTextProc,
                                      const_cast<char16_t*>(TextBuildCodedId(HEADER_TEXT)), u"TxtHeader"))
        FrameSetTextStyle(header, HEADER_TEXT_STYLE);
    for (const Label& label : LABELS)
        FrameCreate(id, label.styles, label.code, CtlTextProc, const_cast<char16_t*>(TextBuildCodedId(label.textId)),
                    label.name);
    for (const List& list : LISTS)
        FrameCreate(id, 0, list.code, UiCtlDropListProc, nullptr, list.name);
    const uint32_t slider = FrameCreate(id, 0, DLG_OPT_GR_CHILD_QUALITY, UiCtlSliderProc, nullptr, u"SliderQuality");
    // The range is inclusive, so its upper end is the last index of PRESETS and the slider cannot
    // report a preset that ApplyQuality would assert on.
    CtlSliderRange range{0, int32_t(DLG_OPT_GR_QUALITY_PRESETS) - 1};
    FrameSendMsg(slider, CTL_SLIDER_MSG_SET_RANGE, &range, nullptr);
    FrameCreate(id, 0, DLG_OPT_GR_CHILD_ADVANCED, DlgOptGrAdvProc, nullptr, u"Advanced");
    for (uint32_t msgId : {FRAME_MSG_LANGUAGE, FRAME_MSG_IME_STATE, FRAME_MSG_SCREEN_SIZE})
        FrameRegisterMsg(id, msgId);

    const uint32_t multisample = Child(DLG_OPT_GR_CHILD_MULTISAMPLE);
    const uint32_t caps = GrDeviceGetMetric(nullptr, GR_METRIC_CAPS);
    uint32_t entries = 0;
    for (uint32_t level = 0; level < MULTISAMPLE_LEVELS; ++level) {
        if (LEVELS[level].capsBit && !(caps & LEVELS[level].capsBit))
            continue;
        CtlDropListAddItem(multisample, TextBuildCodedId(LEVELS[level].textId), level);
        // Levels the device lacks leave no hole in the list, so level and position drift apart.
        // With the bits 0x400 and 0x1000 only, levels 0, 1 and 3 become entries 0, 1 and 2 and the
        // array holds {0, 1, 0, 2, 0}.
        m_multisampleIndex[level] = entries++;
    }

    const uint32_t scale = Child(DLG_OPT_GR_CHILD_SCALE);
    for (const Scale& s : SCALES)
        CtlDropListAddItem(scale, TextBuildCodedId(s.textId), uint32_t(s.level));
    ShowScale();

    FillResolutions();
    Refresh();
    Keep();
}

// Adds one item per entry, in the table's order and without skipping any. The rest of the page
// depends on this, since it uses list positions as indexes into m_resolutions.entries.
void GraphicsPage::FillResolutions() {
    DlgOptGrEnumResolutions(&m_resolutions);
    const uint32_t list = Child(DLG_OPT_GR_CHILD_RESOLUTION);
    CtlSendMsg72(list);
    for (uint32_t i = 0; i < m_resolutions.entries.size(); ++i) {
        const DlgOptGrResolution& res = m_resolutions.entries[i];
        if (i < DLG_OPT_GR_WINDOW_STYLES) {
            CtlDropListAddItem(list, TextBuildCodedId(WINDOW_STYLE_TEXTS[i]), i);
            continue;
        }
        // Two 32-bit numbers take at most 10 digits each, so with " x " and the terminator 24 of
        // the 32 characters are used.
        char16_t size[32];
        StrPrintf(size, std::size(size), u"%u x %u", res.width, res.height);
        CtlDropListAddItem(list, TextBuildCoded(SIZE_TEXT, {{TEXT_PARAM_STR1, size}}), i);
    }
}

// The refresh list of a resolution entry: one per rate, 0 standing for the
// display's own.
void GraphicsPage::FillRefresh(uint32_t index) {
    const uint32_t list = Child(DLG_OPT_GR_CHILD_REFRESH);
    CtlSendMsg72(list);
    ASSERT(index < m_resolutions.entries.size());
    const DlgOptGrResolution& res = m_resolutions.entries[index];
    // An entry without rates would leave the list empty and the selection below without an item.
    // The enumeration gives window styles one rate and creates a full-screen size only together
    // with its first rate.
    ASSERT_TEXT(res.rateCount, "res.refreshCount");
    for (uint32_t i = 0; i < res.rateCount; ++i) {
        const uint32_t rate = m_resolutions.rates[res.firstRate + i];
        CtlDropListAddItem(list, rate ? TextBuildCoded(RATE_TEXT, {{TEXT_PARAM_NUM1, rate}})
                                      : TextBuildCodedId(DEFAULT_RATE_TEXT),
                           rate);
    }
    // Selects the first rate each time, so a caller that wants another must select it after this
    // call, as Refresh and Revert do.
    SelectIndex(list, 0);
    FrameEnable(list, res.mode == GR_MODE_FULLSCREEN);
}

// The lists and the slider show the device and the settings as they are.
void GraphicsPage::Refresh() {
    const unsigned mode = GrDeviceGetMode(nullptr);
    const uint32_t style = GrDeviceGetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_BORDERLESS);
    const uint32_t width = GrDeviceGetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_WIDTH);
    const uint32_t height = GrDeviceGetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_HEIGHT);
    const uint32_t rate = GrDeviceGetMetric(nullptr, GR_METRIC_REFRESH_RATE);
    // Entry 0, the first window style, stays selected when no entry matches, for example when the
    // device runs full screen at a size the table left out.
    uint32_t index = 0;
    for (uint32_t i = 0; i < m_resolutions.entries.size(); ++i) {
        const DlgOptGrResolution& res = m_resolutions.entries[i];
        // The style only counts in windowed mode, as full-screen entries carry style 0. The size
        // only counts in full screen, as windowed entries carry 0 x 0 whatever size the window
        // has.
        if (res.mode == mode && res.style == (mode == GR_MODE_WINDOWED ? style : 0) &&
            (mode != GR_MODE_FULLSCREEN || (res.width == width && res.height == height))) {
            index = i;
            break;
        }
    }
    SelectIndex(Child(DLG_OPT_GR_CHILD_RESOLUTION), index);
    FillRefresh(index);
    const DlgOptGrResolution& res = m_resolutions.entries[index];
    // If the device's rate is not among the entry's rates, the first one, selected by FillRefresh,
    // stays.
    for (uint32_t i = 0; i < res.rateCount; ++i)
        if (m_resolutions.rates[res.firstRate + i] == rate)
            SelectIndex(Child(DLG_OPT_GR_CHILD_REFRESH), i);

    ShowMultisample();
    FrameSendMsg(Child(DLG_OPT_GR_CHILD_QUALITY), CTL_SLIDER_MSG_SET_VALUE,
                 reinterpret_cast<void*>(intptr_t(QualityOfSettings())), nullptr);
}

// The current mode's level; the list is disabled in full screen when the
// device refuses multisampling there.
void GraphicsPage::ShowMultisample() {
    const unsigned mode = GrDeviceGetMode(nullptr);
    const uint32_t level = GrDeviceGetMetric(nullptr, GR_METRIC_MULTISAMPLE);
    const bool refused = mode == GR_MODE_FULLSCREEN &&
                         GrDeviceGetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_DIALOG_MODE) != 0;
    const uint32_t list = Child(DLG_OPT_GR_CHILD_MULTISAMPLE);
    // The bound keeps an unknown level from reading past the array. Such a level, like one that is
    // not offered, shows entry 0, which is level 0 because that level needs no capability bit.
    SelectIndex(list, level < MULTISAMPLE_LEVELS ? m_multisampleIndex[level] : 0);
    FrameEnable(list, !refused);
}

// The scale is the player's only above 800 x 600 (below, the interface
// needs the smallest) and while it is not chosen automatically.
void GraphicsPage::ShowScale() {
    const uint32_t list = Child(DLG_OPT_GR_CHILD_SCALE);
    // Both comparisons are strict and both must hold: 1024 x 600 leaves the list disabled, 1024 x
    // 768 enables it. While it is disabled, the list shows entry 0 whatever scale is in force.
    const bool choosable = GrDeviceGetMetric(nullptr, GR_METRIC_WIDTH) > MIN_WIDTH &&
                           GrDeviceGetMetric(nullptr, GR_METRIC_HEIGHT) > MIN_HEIGHT && !FrameIsUiScaleAuto();
    uint32_t index = 0;
    if (choosable) {
        const int32_t level = FrameGetUiScaleLevel();
        for (uint32_t i = 0; i < std::size(SCALES); ++i)
            if (SCALES[i].level == level)
                index = i;
    }
    SelectIndex(list, index);
    FrameEnable(list, choosable);
}

// Sends the selected display settings to the device: the result's
// APPLY_MODE_CHANGED when a size, rate or full screen changed,
// APPLY_UNUSABLE when the device then cannot draw. The device is read
// before anything is set, since each read sends what is pending.
uint32_t GraphicsPage::ApplyDisplay() {
    const uint32_t resIndex = Selection(Child(DLG_OPT_GR_CHILD_RESOLUTION));
    ASSERT_TEXT(resIndex != CTL_DROPLIST_INDEX_NULL, "resIndex != CTL_DROPLIST_INDEX_NULL");
    ASSERT(resIndex < m_resolutions.entries.size());
    const DlgOptGrResolution& res = m_resolutions.entries[resIndex];
    const uint32_t multisampleIndex = Selection(Child(DLG_OPT_GR_CHILD_MULTISAMPLE));
    ASSERT_TEXT(multisampleIndex != CTL_DROPLIST_INDEX_NULL, "multiSampleIndex != CTL_DROPLIST_INDEX_NULL");
    const uint32_t level = CtlDropListGetItemValue(Child(DLG_OPT_GR_CHILD_MULTISAMPLE), multisampleIndex);
    uint32_t rate = 0;
    // The refresh selection only matters in full screen. It is relative to the entry, so firstRate
    // turns it into an index into the shared rates: with firstRate 2, selection 1 reads rates[3].
    if (res.mode == GR_MODE_FULLSCREEN) {
        const uint32_t refreshIndex = Selection(Child(DLG_OPT_GR_CHILD_REFRESH));
        ASSERT_TEXT(refreshIndex != CTL_DROPLIST_INDEX_NULL, "refreshIndex != CTL_DROPLIST_INDEX_NULL");
        ASSERT(refreshIndex < res.rateCount);
        rate = m_resolutions.rates[res.firstRate + refreshIndex];
    }

    const unsigned mode = GrDeviceGetMode(nullptr);
    const uint32_t style = GrDeviceGetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_BORDERLESS);
    const uint32_t width = GrDeviceGetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_WIDTH);
    const uint32_t height = GrDeviceGetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_HEIGHT);
    const uint32_t fullScreenRate = GrDeviceGetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_REFRESH_RATE);
    // Read for the mode being entered, not the current one, as the two modes can hold different
    // levels when full screen refused an earlier change.
    const uint32_t levelNow = GrDeviceGetModeMetric(nullptr, res.mode, GR_METRIC_MULTISAMPLE);
    const bool fullScreenRefuses = GrDeviceGetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_DIALOG_MODE) != 0;

    uint32_t result = 0;
    if (res.mode == GR_MODE_WINDOWED) {
        // The window styles are the first entries of the table in style order, so the list
        // position is the style number.
        const uint32_t newStyle = resIndex < DLG_OPT_GR_WINDOW_STYLES ? resIndex : 0;
        // A new window style, like a switch from full screen to a window, does not set
        // APPLY_MODE_CHANGED. Apply then keeps it without asking.
        if (newStyle != style) {
            GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_BORDERLESS, newStyle);
            PrefSetValue(PREF_VALUE_SCREEN_BORDERLESS, newStyle);
        }
    } else {
        if (res.width != width || res.height != height) {
            GrDeviceSetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_WIDTH, res.width);
            GrDeviceSetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_HEIGHT, res.height);
            result |= APPLY_MODE_CHANGED;
        }
        if (rate != fullScreenRate) {
            GrDeviceSetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_REFRESH_RATE, rate);
            PrefSetValue(PREF_VALUE_REFRESH, rate);
            result |= APPLY_MODE_CHANGED;
        }
    }
    // Size and rate were set above, before the switch, so full screen is entered with the chosen
    // values and not with the previous ones.
    if (res.mode != mode) {
        GrDeviceSetMode(nullptr, res.mode);
        if (res.mode == GR_MODE_WINDOWED)
            PrefSetFlag(PREF_FLAG_WINDOWED, 1);
        else
            result |= APPLY_MODE_CHANGED;
    }
    if (level != levelNow) {
        GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_MULTISAMPLE, level);
        // The windowed level is set in either case; the full-screen one is left alone while the
        // device refuses it there. The preference takes the new level either way.
        if (!fullScreenRefuses)
            GrDeviceSetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_MULTISAMPLE, level);
        PrefSetEnum(PREF_ENUM_MULTI_SAMPLE, int32_t(level));
    }
    // Comes after every setting, so the answer is about the complete new state.
    if (!GrDeviceValidate(nullptr))
        result |= APPLY_UNUSABLE;
    return result;
}

// Runs after every change of the display lists. An unusable result is reverted before the message
// box is created, so the box appears on a device that can draw again. A changed mode stays
// unconfirmed until the countdown is answered, and anything else is kept at once.
void GraphicsPage::Apply() {
    const uint32_t result = ApplyDisplay();
    if (result & APPLY_UNUSABLE) {
        Revert();
        // Removes the box of an earlier failure, so that only one child has this code.
        DestroyChild(m_frameId, DLG_OPT_GR_CHILD_ERROR);
        const uint32_t box = FrameCreate(m_frameId, ERROR_STYLES, DLG_OPT_GR_CHILD_ERROR, UiDlgMsgProc,
                                         const_cast<char16_t*>(TextBuildCodedId(UNUSABLE_TEXT)));
        FrameSubclass(box, UiCtlDlgProc, 0);
        FrameSendMsg(box, DLG_MSG_MSG_SET_OK_TEXT, const_cast<char16_t*>(TextBuildCodedId(OK_TEXT)), nullptr);
    } else if (result & APPLY_MODE_CHANGED) {
        // A second change while the first waits: the answer covers both,
        // and declining goes back to the state kept before either.
        DestroyChild(m_frameId, DLG_OPT_GR_CHILD_COUNTDOWN);
        const uint32_t box = FrameCreate(m_frameId, COUNTDOWN_STYLES, DLG_OPT_GR_CHILD_COUNTDOWN, DlgTimeoutProc,
                                         const_cast<char16_t*>(TextBuildCodedId(KEEP_QUESTION_TEXT)));
        FrameSubclass(box, UiCtlDlgProc, 0);
        FrameSendMsg(box, DLG_MSG_MSG_SET_NO_TEXT, const_cast<char16_t*>(TextBuildCodedId(REVERT_TEXT)), nullptr);
        FrameSendMsg(box, DLG_MSG_MSG_SET_YES_TEXT, const_cast<char16_t*>(TextBuildCodedId(KEEP_TEXT)), nullptr);
        DlgTimeoutStart(box, DLG_OPT_GR_COUNTDOWN_SECONDS);
    } else {
        Keep();
    }
}

// Remembers the selected positions on the lists themselves, as the state Revert returns to. It has
// to run only when the display is accepted; a call while a mode change waits for its answer would
// make that mode the one to go back to.
void GraphicsPage::Keep() {
    for (uint32_t code : {DLG_OPT_GR_CHILD_RESOLUTION, DLG_OPT_GR_CHILD_REFRESH}) {
        const uint32_t list = Child(code);
        FrameSetUserData(list, Selection(list));
    }
}

// Back to the kept resolution and rate, multisampling off (the level the
// device takes most surely).
void GraphicsPage::Revert() {
    uint32_t resIndex = FrameGetUserData(Child(DLG_OPT_GR_CHILD_RESOLUTION));
    // A kept value past the end of the table, such as one stored while nothing was selected, falls
    // back to the first window style.
    if (resIndex >= m_resolutions.entries.size())
        resIndex = 0;
    SelectIndex(Child(DLG_OPT_GR_CHILD_RESOLUTION), resIndex);
    // The refresh list is filled for the resolution before its kept entry
    // is chosen, as filling it selects its first.
    FillRefresh(resIndex);
    const uint32_t refreshIndex = FrameGetUserData(Child(DLG_OPT_GR_CHILD_REFRESH));
    // Otherwise the first rate, which FillRefresh selected, stays. ApplyDisplay asserts on a
    // position outside the entry's rates.
    if (refreshIndex < m_resolutions.entries[resIndex].rateCount)
        SelectIndex(Child(DLG_OPT_GR_CHILD_REFRESH), refreshIndex);
    SelectIndex(Child(DLG_OPT_GR_CHILD_MULTISAMPLE), 0);
    // Only APPLY_UNUSABLE is looked at. Going back usually changes the mode too, but it must not
    // start another countdown. If even the kept state cannot be drawn, nothing is left to fall
    // back to, so the player gets the alert and the program quits.
    if (ApplyDisplay() & APPLY_UNUSABLE) {
        s_env.alertShow(ConstTextEmbGet(REVERT_FAILED_TEXT), REVERT_FAILED_URL);
        s_env.quit();
    }
}

// Writes each setting twice, to the running system and to the preference. Preset 1, for example,
// sets terrain 2, reflections 1, shader 2 and shadow 2. The advanced panel is told last, when all
// the new values are in place.
void GraphicsPage::ApplyQuality(uint32_t preset) {
    ASSERT_TEXT(preset < DLG_OPT_GR_QUALITY_PRESETS, "No valid case for switch variable 'quality'");
    const Preset& p = PRESETS[preset];
    MapSetPref(MAP_PREF_TEX_QUALITY, p.terrain);
    PrefSetEnum(PREF_ENUM_TERRAIN_QUALITY, int32_t(p.terrain));
    MapSetPref(MAP_PREF_REFLECTIONS, p.reflections);
    PrefSetEnum(PREF_ENUM_REFLECTIONS, int32_t(p.reflections));
    SetBothModes(GR_METRIC_SHADER_QUALITY, p.shader);
    PrefSetEnum(PREF_ENUM_SHADER_QUALITY, int32_t(p.shader));
    SetBothModes(GR_METRIC_TEXTURE_FILTER, p.filtering);
    PrefSetValue(PREF_VALUE_TEX_FILTER_MODE, p.filtering);
    AvSetShadowPref(AV_PREF_SHADOW_QUALITY, p.shadow);
    PrefSetEnum(PREF_ENUM_SHADOW_QUALITY, p.shadow);
    SetBothModes(GR_METRIC_TEXTURE_LOD, p.textureLod);
    PrefSetValue(PREF_VALUE_TEXTURE_LOD, p.textureLod);
    // Only a change of state: checking again would remake the targets, and
    // a reset drops the effects in progress.
    if (p.postProcess && !PostProcIsEnabled())
        PostProcCheckSupport();
    else if (!p.postProcess && PostProcIsEnabled())
        PostProcReset();
    // Stores what the preset asks for, regardless of whether post-processing is in fact enabled
    // after the calls above.
    PrefSetFlag(PREF_FLAG_POST_PROCESS, p.postProcess);
    PrefSetFlag(PREF_FLAG_PLAYER_RESOLUTION, p.playerResolution);
    MapApplyTerrainPrefs();
    FrameSendMsg(Child(DLG_OPT_GR_CHILD_ADVANCED), DLG_OPT_GR_ADV_MSG_REFRESH, nullptr, nullptr);
}

void GraphicsPage::OnNotify(const FrameMsgNotify* n) {
    const uint32_t code = n->childCode;
    const uintptr_t data = reinterpret_cast<uintptr_t>(n->data);
    // A laid-out child that changed its size only asks for a new layout, which is done later when
    // OnMsg gets the timer message. The message boxes are not part of the layout, so their size
    // notifications do not cause one.
    if (n->notifyId == FRAME_NOTIFY_SIZE && code < FIRST_UNLAID_CHILD) {
        QueueRebuildLayout(LAYOUT_TIMER);
        return;
    }
    switch (code) {
    case DLG_OPT_GR_CHILD_ADVANCED:
        // The advanced panel may have changed settings the quality slider stands for, so the
        // slider and the lists are read again.
        if (n->notifyId == DLG_OPT_GR_ADV_NOTIFY_APPLIED)
            Refresh();
        break;
    case DLG_OPT_GR_CHILD_COUNTDOWN:
        if (n->notifyId == DLG_MSG_NOTIFY_YES)
            Keep();
        else if (n->notifyId == DLG_MSG_NOTIFY_NO)
            Revert();
        break;
    case DLG_OPT_GR_CHILD_RESOLUTION:
        if (n->notifyId != CTL_DROPLIST_NOTIFY_CHANGED)
            break;
        // Must come before Apply, which reads the refresh selection as a position among the new
        // resolution's rates; a position left from a longer list could lie outside them. As the
        // rates are sorted, a newly picked size starts at its lowest rate.
        FillRefresh(uint32_t(data));
        Apply();
        break;
    case DLG_OPT_GR_CHILD_REFRESH:
    case DLG_OPT_GR_CHILD_MULTISAMPLE:
        if (n->notifyId == CTL_DROPLIST_NOTIFY_CHANGED)
            Apply();
        break;
    case DLG_OPT_GR_CHILD_QUALITY:
        // Acts on each change of the slider and does not wait for its release, so dragging across
        // several positions applies each one reported.
        if (n->notifyId == CTL_SLIDER_NOTIFY_CHANGED)
            ApplyQuality(uint32_t(data));
        break;
    case DLG_OPT_GR_CHILD_SCALE: {
        if (n->notifyId != CTL_DROPLIST_NOTIFY_CHANGED)
            break;
        const auto level = int32_t(CtlDropListGetItemValue(Child(code), uint32_t(data)));
        FrameSetUiScale(level);
        PrefSetEnum(PREF_ENUM_UI_SCALE, level);
        break;
    }
    default:
        break;
    }
}

// A column: the header; the resolution and refresh lists under their
// labels, then the scale and multisampling lists, each pair a 300-wide
// left column beside the rest; the quality slider under its label and its
// two ends; the advanced panel; all 3 apart.
void GraphicsPage::OnLayout(Ui::CLayout* layout) {
    using L = Ui::CLayout;
    // Adds one gap and one row with two children, given by their codes. Labels and lists go
    // through the same helper, so their columns line up: on a page 800 wide, the right column
    // starts at 303 and takes the remaining 497.
    const auto pair = [layout](uint32_t left, uint32_t right) {
        layout->AddSpace(GAP, L::H_LEFT, L::V_TOP);
        layout->BeginRow(L::H_FILL, L::V_TOP, true);
        layout->AddFrame(left, L::H_LEFT, L::V_TOP, true)->SetDims({COLUMN_WIDTH, 0}, L::DIMS_FIXED);
        layout->AddSpace(GAP, L::H_LEFT, L::V_TOP);
        layout->AddFrame(right, L::H_FILL, L::V_TOP, true);
        layout->End();
    };
    layout->BeginColumn(L::H_FILL, L::V_TOP, false);
    layout->AddFrame(DLG_OPT_GR_CHILD_HEADER, L::H_LEFT, L::V_TOP, true);
    pair(DLG_OPT_GR_CHILD_RESOLUTION_LABEL, DLG_OPT_GR_CHILD_REFRESH_LABEL);
    pair(DLG_OPT_GR_CHILD_RESOLUTION, DLG_OPT_GR_CHILD_REFRESH);
    pair(DLG_OPT_GR_CHILD_SCALE_LABEL, DLG_OPT_GR_CHILD_MULTISAMPLE_LABEL);
    pair(DLG_OPT_GR_CHILD_SCALE, DLG_OPT_GR_CHILD_MULTISAMPLE);
    layout->AddSpace(GAP, L::H_LEFT, L::V_TOP);
    layout->AddFrame(DLG_OPT_GR_CHILD_QUALITY_LABEL, L::H_LEFT, L::V_TOP, true);
    layout->AddSpace(GAP, L::H_LEFT, L::V_TOP);
    layout->BeginRow(L::H_FILL, L::V_TOP, true);
    layout->AddFrame(DLG_OPT_GR_CHILD_QUALITY_LOW, L::H_LEFT, L::V_TOP, true);
    layout->AddFrame(DLG_OPT_GR_CHILD_QUALITY_HIGH, L::H_RIGHT, L::V_TOP, true);
    layout->End();
    layout->AddSpace(GAP, L::H_LEFT, L::V_TOP);
    layout->AddFrame(DLG_OPT_GR_CHILD_QUALITY, L::H_FILL, L::V_TOP, true);
    layout->AddSpace(GAP, L::H_LEFT, L::V_TOP);
    layout->AddFrame(DLG_OPT_GR_CHILD_ADVANCED, L::H_FILL, L::V_TOP, true);
    layout->End();
}

void GraphicsPage::OnMsg(const CtlMsgHdr* hdr, void* msg, void*) {
    switch (hdr->msgId) {
    case FRAME_MSG_CHILD_NOTIFY:
        OnNotify(static_cast<const FrameMsgNotify*>(msg));
        break;
    case FRAME_MSG_RECT_CHANGED:
        // The display may have changed behind the page (the window's own
        // buttons, a device reset): show it, and keep it unless a change
        // of the page's own waits for its answer.
        Refresh();
        // The countdown child is the mark of an unanswered change. While it exists, the kept
        // positions must remain those from before the change.
        if (!Child(DLG_OPT_GR_CHILD_COUNTDOWN))
            Keep();
        ArrangeLayout(static_cast<const FrameMsgRectChanged*>(msg));
        break;
    case FRAME_MSG_MEASURE:
        MeasureLayout(static_cast<FrameMsgMeasure*>(msg));
        break;
    case FRAME_MSG_TIMER:
    case FRAME_MSG_LANGUAGE:
        RebuildLayout();
        break;
    case FRAME_MSG_IME_STATE:
        // The newLanguage field is read here as the device's state. Only at DEVICE_READY is it
        // worth asking again whether full screen refuses multisampling; an earlier answer could
        // leave the list wrongly enabled or disabled.
        if (static_cast<const FrameMsgImeLanguage*>(msg)->newLanguage == DEVICE_READY)
            ShowMultisample();
        break;
    case FRAME_MSG_SCREEN_SIZE:
        // A new size may cross the 800 x 600 limit, which decides whether the scale can be chosen.
        ShowScale();
        break;
    default:
        break;
    }
}

}  // namespace dlgoptgr

// Fills the table from scratch: the window styles first, then the full-screen sizes by width and
// height. All entries share one rates array and own a slice of it, given by firstRate and
// rateCount. With 800 x 600 at 60 and 1024 x 768 at 75 and 60, rates becomes {0, 60, 60, 75} and
// the slices start at 1 and 2.
void DlgOptGrEnumResolutions(DlgOptGrResolutions* out) {
    using dlgoptgr::MIN_COLOR_BITS, dlgoptgr::MIN_HEIGHT, dlgoptgr::MIN_WIDTH;
    out->entries.clear();
    // Slot 0 holds the rate 0, the display's own. All window styles share it through firstRate 0
    // and rateCount 1.
    out->rates.assign(1, 0);
    for (uint32_t style = 0; style < DLG_OPT_GR_WINDOW_STYLES; ++style)
        out->entries.push_back({GR_MODE_WINDOWED, style, 0, 0, 0, 1});

    // Sizes in the adapter's order, each with its distinct rates.
    struct Size {
        uint32_t width, height;
        std::vector<uint32_t> rates;
    };
    std::vector<Size> sizes;
    const unsigned interfaceId = GrDeviceGetInterfaceId(nullptr);
    uint32_t w, h, bits, rate;
    // Ends at the first mode the device does not report, or at DLG_OPT_GR_MODES_MAX if the reports
    // go on.
    for (unsigned i = 0;
         i < DLG_OPT_GR_MODES_MAX && GrDeviceEnumMode(interfaceId, 0, i, &w, &h, &bits, &rate); ++i) {
        // The limits themselves pass: 800 x 600 at 24 bits is kept, a 16-bit mode is dropped.
        if (bits < MIN_COLOR_BITS || w < MIN_WIDTH || h < MIN_HEIGHT)
            continue;
        // The color depth is not compared, so the same size reported at 24 and at 32 bits becomes
        // one entry, and a rate both have is listed once.
        auto it = std::find_if(sizes.begin(), sizes.end(),
                               [&](const Size& s) { return s.width == w && s.height == h; });
        if (it == sizes.end())
            it = sizes.insert(sizes.end(), Size{w, h, {}});
        if (std::find(it->rates.begin(), it->rates.end(), rate) == it->rates.end())
            it->rates.push_back(rate);
    }
    for (Size& s : sizes) {
        std::sort(s.rates.begin(), s.rates.end());
        // The slice starts at the current end of rates, so the entry must be made before its rates
        // are appended below.
        out->entries.push_back({GR_MODE_FULLSCREEN, 0, s.width, s.height, uint32_t(out->rates.size()),
                                uint32_t(s.rates.size())});
        out->rates.insert(out->rates.end(), s.rates.begin(), s.rates.end());
    }
    // The window styles stay out of the sort, since their position has to equal their style. The
    // slices survive it because firstRate is an index that moves with its entry, while rates
    // itself is not reordered.
    std::sort(out->entries.begin() + DLG_OPT_GR_WINDOW_STYLES, out->entries.end(),
              [](const DlgOptGrResolution& a, const DlgOptGrResolution& b) {
                  // Height decides only between equal widths: 1280 x 720 comes before 1280 x 1024,
                  // and both before 1366 x 768.
                  return a.width != b.width ? a.width < b.width : a.height < b.height;
              });
}

// Copies the struct, so the caller's need not outlive the call, but the functions it points to
// must stay callable. Null restores the defaults.
void DlgOptGrSetEnv(const DlgOptGrEnv* env) {
    dlgoptgr::s_env = env ? *env : dlgoptgr::s_defaultEnv;
}

int DlgOptGrProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<dlgoptgr::GraphicsPage>(hdr, msg, out);
}
