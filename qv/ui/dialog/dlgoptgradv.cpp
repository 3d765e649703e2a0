/*
 * Builds and runs the advanced graphics options panel: labelled drop lists, a gamma slider,
 * checkboxes and an auto-detect button. Build creates the controls from constant tables, and
 * Refresh then loads them from the device metrics, map, shadow and stored preferences. A change by
 * the player arrives in OnNotify, which marks a bit in m_changed for the four costlier settings
 * and calls Apply. Apply reads the controls back, pushes the values to the engine, stores them as
 * preferences and clears the bits. The two gamma functions at the end convert between slider
 * positions and stored gamma, and both rest on ShownPosition so that they agree.
 */
#include "qv/ui/dialog/dlgoptgradv.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/controls/ctl.h"
#include "engine/controls/ctldroplist.h"
#include "engine/controls/ctlslider.h"
#include "engine/controls/layout.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/map/map.h"
#include "engine/services/postproc/postproc.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/param/param.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlstat.h"
#include "qv/ui/uistart.h"

namespace dlgoptgradv {

constexpr uint32_t TITLE_TEXT = 1349, HEADER_TEXT = 1366, AUTO_DETECT_TEXT = 1367;
constexpr uint32_t INTERFACE_TEXT = 1370, INTERFACE_NAME_TEXT = 1372;
constexpr int32_t HEADER_TEXT_STYLE = 8;
constexpr uint32_t LABEL_STYLES = 0x20000, LABEL_COLOR = 0xFFFFEAB8;
constexpr uint32_t SWITCH_STYLES = CTLBTN_STYLE_CHECKBOX, AUTO_DETECT_STYLES = 0x220000;
constexpr unsigned DIRECT3D9_INTERFACE = 1;
constexpr float MARGIN = 5, SWITCH_GAP = 3, LABEL_PAD = 25, LABEL_MAX = 300;
constexpr uint32_t LAYOUT_TIMER = 0;
constexpr uint32_t LAST_LAID_OUT_CHILD = 14;  // children whose size change re-lays the panel
// Positions run from 0 to this value inclusive, so it is one less than their count. It bounds the
// slider's range as well as both gamma conversions.
constexpr int32_t GAMMA_MAX_POSITION = int32_t(DLG_OPT_GR_ADV_GAMMA_POSITIONS) - 1;
// Follows from ShownPosition: (1.0 - 0.5) / 3 * 1000 is 166.67, floored to 166. It must be worked
// out again if that formula changes.
constexpr uint32_t GAMMA_NEUTRAL_POSITION = 166;  // gamma 1.0, which stores 0
// Equals the highest value in FPS_ENTRIES; Refresh caps the stored preference with it so that an
// entry is found.
constexpr uint32_t FPS_LIMIT_MAX = 3;

// The changed-controls bits: what applying sends to the device only when
// the player changed it.
enum : uint32_t {
    CHANGED_GAMMA = 1,
    CHANGED_SHADER = 2,
    CHANGED_TEXTURE = 4,
    CHANGED_VSYNC = 8,
    // The union of the four bits above (1 + 2 + 4 + 8 = 15); a new bit has to be added here too,
    // or auto-detect will not send its setting.
    CHANGED_ALL = 0xF,
};

// One drop list item: the id of its text and the setting value it stands for. The value, not the
// place in the list, is what gets stored and sent to the engine.
struct Entry {
    uint32_t textId, value;
};
constexpr Entry TERRAIN_ENTRIES[] = {{1389, 1}, {1390, 2}, {1391, 3}};
constexpr Entry REFLECTION_ENTRIES[] = {{1384, 0}, {1385, 1}, {1386, 2}, {1387, 3}};
// The values run downwards here, so the first item (index 0) means 2. This is why selections are
// looked up by value and never by index.
constexpr Entry TEXTURE_ENTRIES[] = {{1407, 2}, {1408, 1}, {1409, 0}};
constexpr Entry SHADOW_ENTRIES[] = {{1401, 0}, {1402, 1}, {1403, 2}, {1404, 3}, {100274, 4}};
constexpr Entry SHADER_ENTRIES[] = {{44169, 1}, {44170, 2}, {44171, 3}};
constexpr Entry FPS_ENTRIES[] = {{1360, 0}, {78866, 1}, {78867, 2}, {78868, 3}};

// The labelled rows, in display order: label, its list (or the slider).
struct Row {
    uint32_t labelCode;
    const char16_t* labelName;
    uint32_t labelText;
    uint32_t controlCode;
    const char16_t* controlName;
    // Null marks the row whose control is the slider; Build tests this to choose which kind of
    // control to create.
    const Entry* entries;
    unsigned entryCount;
};
constexpr Row ROWS[] = {
    {1, u"TxtTerrainQlty", 1388, DLG_OPT_GR_ADV_CHILD_TERRAIN, u"CboTerrainQlty", TERRAIN_ENTRIES,
     unsigned(std::size(TERRAIN_ENTRIES))},
    {2, u"TxtReflectQlty", 1383, DLG_OPT_GR_ADV_CHILD_REFLECTIONS, u"CboReflectQlty", REFLECTION_ENTRIES,
     unsigned(std::size(REFLECTION_ENTRIES))},
    {3, u"TxtTextureQlty", 1406, DLG_OPT_GR_ADV_CHILD_TEXTURE, u"CboTextureQlty", TEXTURE_ENTRIES,
     unsigned(std::size(TEXTURE_ENTRIES))},
    {4, u"TxtShadowQlty", 1400, DLG_OPT_GR_ADV_CHILD_SHADOW, u"CboShadowQlty", SHADOW_ENTRIES,
     unsigned(std::size(SHADOW_ENTRIES))},
    {5, u"TxtShaderQlty", 44168, DLG_OPT_GR_ADV_CHILD_SHADER, u"CboShaderQlty", SHADER_ENTRIES,
     unsigned(std::size(SHADER_ENTRIES))},
    {6, u"TxtFps", 78865, DLG_OPT_GR_ADV_CHILD_FPS, u"CboFpsLimit", FPS_ENTRIES, unsigned(std::size(FPS_ENTRIES))},
    {DLG_OPT_GR_ADV_CHILD_GAMMA_LABEL, u"TxtGamma", 1368, DLG_OPT_GR_ADV_CHILD_GAMMA, u"SliderGamma", nullptr, 0},
};

// A checkbox: its child code, frame name and text id.
struct Switch {
    uint32_t code;
    const char16_t* name;
    uint32_t textId;
};
// This table drives creation only; the place on screen comes from SWITCH_ORDER. A new checkbox
// needs an entry in both, or it is created but never laid out.
constexpr Switch SWITCHES[] = {
    {DLG_OPT_GR_ADV_CHILD_FILTERING, u"ChkForceFiltering", 73189},
    {DLG_OPT_GR_ADV_CHILD_POST_PROCESS, u"ChkPostProcess", 1365},
    {DLG_OPT_GR_ADV_CHILD_VSYNC, u"ChkVsync", 1369},
    {DLG_OPT_GR_ADV_CHILD_PLAYER_RESOLUTION, u"ChkPlayerResolution", 94122},
    {DLG_OPT_GR_ADV_CHILD_NO_LOD, u"ChkNoLod", 78869},
};
// The switches' order in the column.
constexpr uint32_t SWITCH_ORDER[] = {DLG_OPT_GR_ADV_CHILD_VSYNC, DLG_OPT_GR_ADV_CHILD_POST_PROCESS,
                                     DLG_OPT_GR_ADV_CHILD_FILTERING, DLG_OPT_GR_ADV_CHILD_NO_LOD,
                                     DLG_OPT_GR_ADV_CHILD_PLAYER_RESOLUTION};

// The slider's shown position for a gamma, in double precision; may fall
// outside the slider's range.
int64_t ShownPosition(uint32_t gamma) {
    // Gamma is 16.16 fixed point, so 65536 is 1.0 and 32768 is 0.5. A stored 0 is not zero gamma
    // but stands for 1.0.
    const double g = gamma ? double(gamma) / 65536 : 1.0;
    // Floor, not a plain cast, because a cast would round small negatives up to 0. Gamma 32767,
    // just under 0.5, gives -1 here, which lets the search for position 0 stop at 32768.
    return int64_t(std::floor((g - 0.5) / 3 * 1000));
}

void FillList(uint32_t list, const Entry* entries, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        CtlDropListAdd add{TextBuildCodedId(entries[i].textId), 0};
        FrameSendMsg(list, CTL_DROPLIST_MSG_ADD, &add, nullptr);
        // The first slot holds UINTPTR_MAX in place of an item index, so this message has to come
        // straight after the add it belongs to.
        uintptr_t value[2] = {UINTPTR_MAX, entries[i].value};
        FrameSendMsg(list, CTL_DROPLIST_MSG_SET_VALUE, value, nullptr);
    }
}

uint32_t EntryValue(uint32_t list, uint32_t index) {
    // Preset so that a query that writes nothing yields UINT32_MAX, a value that none of the entry
    // tables use.
    uint32_t value = UINT32_MAX;
    CtlDropListValue query{index, &value};
    FrameSendMsg(list, CTL_DROPLIST_MSG_ITEM_VALUE, &query, nullptr);
    return value;
}

// The first entry with this value is selected; none: no change.
void SelectValue(uint32_t list, uint32_t value) {
    uint32_t count = 0;
    FrameSendMsg(list, CTL_DROPLIST_MSG_COUNT, &count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        if (EntryValue(list, i) != value)
            continue;
        FrameSendMsg(list, CTL_DROPLIST_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(i)), nullptr);
        return;
    }
}

// Goes from selection to index to value. The index starts as UINT32_MAX, so with no selection
// reported that is the index passed to EntryValue.
uint32_t SelectedValue(uint32_t list) {
    uint32_t index = UINT32_MAX;
    FrameSendMsg(list, CTL_DROPLIST_MSG_SELECTION, &index, nullptr);
    return EntryValue(list, index);
}

bool IsChecked(uint32_t box) {
    uintptr_t checked = 0;
    FrameSendMsg(box, CTLBTN_MSG_GET_CHECKED, nullptr, &checked);
    return checked != 0;
}

// The flag travels in the message pointer itself, as 0 or 1; nothing is pointed to.
void SetChecked(uint32_t box, bool checked) {
    FrameSendMsg(box, CTLBTN_MSG_SET_CHECKED, reinterpret_cast<void*>(uintptr_t(checked)), nullptr);
}

// Both display modes the options act on.
void SetDeviceMetric(unsigned metric, uint32_t value) {
    GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, metric, value);
    GrDeviceSetModeMetric(nullptr, GR_MODE_FULLSCREEN, metric, value);
}

// The panel's control instance. The controls themselves hold the player's choices; the object
// keeps only whether post-processing can be used and which settings wait to be sent.
class AdvancedPanel : public CCtlInstance {
public:
    void OnCreate(const CtlMsgHdr* hdr, void* createParam);
    void OnDestroy(const CtlMsgHdr* hdr);
    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out);
    void OnLayout(Ui::CLayout* layout) override;

private:
    // Looks a control up by its code at each use, so no frame ids are stored. A result of 0 means
    // there is no such child, as for the interface note when Build skipped it.
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_frameId, code); }
    void Build();
    void Refresh();
    void OnNotify(const FrameMsgNotify* n);
    void AutoDetect();
    void Apply();

    // Set once in Build, before Refresh reads it. While false, the post-process box shows
    // unchecked and Apply leaves both the effect and its preference alone.
    bool m_postProcAvailable = false;
    // CHANGED_ bits for the settings the next Apply must send; Apply sets it back to 0 when it
    // finishes.
    uint32_t m_changed = 0;
};

void AdvancedPanel::OnCreate(const CtlMsgHdr*, void*) {
    Build();
}

void AdvancedPanel::OnDestroy(const CtlMsgHdr*) {
    // Undoes the registration made at the end of Build.
    FrameUnregisterMsg(m_frameId, FRAME_MSG_LANGUAGE);
}

// Creates every child in table order, then loads the values. Refresh has to come last, since it
// needs the lists filled and m_postProcAvailable set.
void AdvancedPanel::Build() {
    const uint32_t id = m_frameId;
    m_changed = 0;
    FrameSetTitle(id, TextBuildCodedId(TITLE_TEXT));
    if (uint32_t header = FrameCreate(id, 0, DLG_OPT_GR_ADV_CHILD_HEADER, CtlTextProc,
                                      const_cast<char16_t*>(TextBuildCodedId(HEADER_TEXT)), u"TxtHeader"))
        FrameSetTextStyle(header, HEADER_TEXT_STYLE);
    for (const Row& row : ROWS) {
        const uint32_t label = FrameCreate(id, LABEL_STYLES, row.labelCode, CtlTextProc,
                                           const_cast<char16_t*>(TextBuildCodedId(row.labelText)), row.labelName);
        uint32_t color = LABEL_COLOR;
        FrameSendMsg(label, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
        if (!row.entries) {
            // The slider runs over whole positions, not gamma values; DlgOptGrAdvGammaFromPosition
            // translates when the setting is applied.
            CtlSliderRange range{0, GAMMA_MAX_POSITION};
            FrameCreate(id, 0, row.controlCode, UiCtlSliderProc, &range, row.controlName);
            continue;
        }
        const uint32_t list = FrameCreate(id, 0, row.controlCode, UiCtlDropListProc, nullptr, row.controlName);
        FillList(list, row.entries, row.entryCount);
    }
    // A nonzero FPS parameter greys out the limit list. The list is still filled, and Apply still
    // reads its selection and stores it.
    if (ParamGetValue(PARAM_VALUE_FPS))
        FrameEnable(Child(DLG_OPT_GR_ADV_CHILD_FPS), 0);
    for (const Switch& s : SWITCHES)
        FrameCreate(id, SWITCH_STYLES, s.code, UiCtlBtnProc, const_cast<char16_t*>(TextBuildCodedId(s.textId)),
                    s.name);
    FrameCreate(id, AUTO_DETECT_STYLES, DLG_OPT_GR_ADV_CHILD_AUTO_DETECT, UiCtlBtnProc,
                const_cast<char16_t*>(TextBuildCodedId(AUTO_DETECT_TEXT)), u"BtnAutoDetect");
    // The note is created only for this interface, so OnLayout has to check that it exists. The
    // device is tested first because the interface query needs one.
    if (GrDeviceExists() && GrDeviceGetInterfaceId(nullptr) == DIRECT3D9_INTERFACE) {
        // The nested text first: the builders share their buffers.
        const char16_t* name = TextBuildCodedId(INTERFACE_NAME_TEXT);
        FrameCreate(id, 0, DLG_OPT_GR_ADV_CHILD_INTERFACE, UiCtlNoteTextProc,
                    const_cast<char16_t*>(TextBuildCoded(INTERFACE_TEXT, {{TEXT_PARAM_CODED1, name}})),
                    u"TxtInterface");
    }
    FrameRegisterMsg(id, FRAME_MSG_LANGUAGE);
    // The device check comes first, so the support query is not made without a device.
    m_postProcAvailable = GrDeviceExists() && PostProcIsSupported();
    Refresh();
}

// Loads every control from the current settings. Shader, texture, filtering and vsync come from
// the device, while frame limit, gamma, player resolution and the no-LOD flag come from stored
// preferences.
void AdvancedPanel::Refresh() {
    // Capped because SelectValue does nothing when no entry matches: a stored 7 selects entry 3. A
    // negative value turns into a huge unsigned one and also ends at 3.
    SelectValue(Child(DLG_OPT_GR_ADV_CHILD_FPS),
                std::min(uint32_t(PrefGetEnum(PREF_ENUM_FPS_LIMIT)), FPS_LIMIT_MAX));
    SelectValue(Child(DLG_OPT_GR_ADV_CHILD_SHADER), GrDeviceGetMetric(nullptr, GR_METRIC_SHADER_QUALITY));
    SelectValue(Child(DLG_OPT_GR_ADV_CHILD_SHADOW), uint32_t(AvGetShadowPref(AV_PREF_SHADOW_QUALITY)));
    SelectValue(Child(DLG_OPT_GR_ADV_CHILD_TERRAIN), MapGetPref(MAP_PREF_TEX_QUALITY));
    SelectValue(Child(DLG_OPT_GR_ADV_CHILD_REFLECTIONS), MapGetPref(MAP_PREF_REFLECTIONS));
    SelectValue(Child(DLG_OPT_GR_ADV_CHILD_TEXTURE), GrDeviceGetMetric(nullptr, GR_METRIC_TEXTURE_LOD));
    SetChecked(Child(DLG_OPT_GR_ADV_CHILD_FILTERING), GrDeviceGetMetric(nullptr, GR_METRIC_TEXTURE_FILTER) != 0);
    // Shown unchecked when post-processing is unavailable, whatever the preference says; Apply
    // then skips the box, so the stored choice survives.
    SetChecked(Child(DLG_OPT_GR_ADV_CHILD_POST_PROCESS), m_postProcAvailable && PostProcIsEnabled());
    SetChecked(Child(DLG_OPT_GR_ADV_CHILD_VSYNC), GrDeviceGetMetric(nullptr, GR_METRIC_VSYNC) != 0);
    SetChecked(Child(DLG_OPT_GR_ADV_CHILD_PLAYER_RESOLUTION), PrefGetFlag(PREF_FLAG_PLAYER_RESOLUTION) != 0);
    SetChecked(Child(DLG_OPT_GR_ADV_CHILD_NO_LOD), PrefGetFlag(PREF_FLAG_NO_LOD) != 0);
    FrameSendMsg(Child(DLG_OPT_GR_ADV_CHILD_GAMMA), CTL_SLIDER_MSG_SET_VALUE,
                 reinterpret_cast<void*>(intptr_t(
                     DlgOptGrAdvPositionFromGamma(PrefGetValue(PREF_VALUE_FULLSCREEN_GAMMA)))),
                 nullptr);
}

// Puts detected or fixed values into the controls and then applies them like a player's change.
// The shader and frame limit lists are not touched, so Apply sends what they already show.
void AdvancedPanel::AutoDetect() {
    PrefGraphicsDefaults detected{};
    PrefDetectGraphics(true, &detected);
    SelectValue(Child(DLG_OPT_GR_ADV_CHILD_SHADOW), detected.shadowQuality);
    SelectValue(Child(DLG_OPT_GR_ADV_CHILD_TERRAIN), detected.terrainQuality);
    SelectValue(Child(DLG_OPT_GR_ADV_CHILD_REFLECTIONS), detected.reflections);
    SelectValue(Child(DLG_OPT_GR_ADV_CHILD_TEXTURE), detected.textureLod);
    SetChecked(Child(DLG_OPT_GR_ADV_CHILD_FILTERING), detected.textureFiltering != 0);
    SetChecked(Child(DLG_OPT_GR_ADV_CHILD_POST_PROCESS), detected.postProcess != 0);
    SetChecked(Child(DLG_OPT_GR_ADV_CHILD_VSYNC), true);
    SetChecked(Child(DLG_OPT_GR_ADV_CHILD_PLAYER_RESOLUTION), false);
    SetChecked(Child(DLG_OPT_GR_ADV_CHILD_NO_LOD), false);
    // Position 166 rather than a gamma value; Apply turns it back into a stored 0.
    FrameSendMsg(Child(DLG_OPT_GR_ADV_CHILD_GAMMA), CTL_SLIDER_MSG_SET_VALUE,
                 reinterpret_cast<void*>(intptr_t(GAMMA_NEUTRAL_POSITION)), nullptr);
    // Set after the controls are filled and right before Apply, because each Apply clears the
    // bits. Without it the texture, vsync and gamma values chosen here could stay on screen
    // without reaching the device.
    m_changed = CHANGED_ALL;
    Apply();
}

// Runs after each change and handles the whole panel, not just the control that changed. Shader,
// texture, vsync and gamma are skipped unless their bit is set; the other settings are written
// every time.
void AdvancedPanel::Apply() {
    const uint32_t fps = SelectedValue(Child(DLG_OPT_GR_ADV_CHILD_FPS));
    // Stored before the limiter call below, which is passed 0 and not the chosen limit.
    PrefSetEnum(PREF_ENUM_FPS_LIMIT, int32_t(fps));
    UiSetFrameRateLimit(0);

    if (m_changed & CHANGED_SHADER) {
        const uint32_t shader = SelectedValue(Child(DLG_OPT_GR_ADV_CHILD_SHADER));
        SetDeviceMetric(GR_METRIC_SHADER_QUALITY, shader);
        PrefSetEnum(PREF_ENUM_SHADER_QUALITY, int32_t(shader));
    }

    const uint32_t shadow = SelectedValue(Child(DLG_OPT_GR_ADV_CHILD_SHADOW));
    AvSetShadowPref(AV_PREF_SHADOW_QUALITY, int(shadow));
    PrefSetEnum(PREF_ENUM_SHADOW_QUALITY, int32_t(shadow));
    const uint32_t terrain = SelectedValue(Child(DLG_OPT_GR_ADV_CHILD_TERRAIN));
    MapSetPref(MAP_PREF_TEX_QUALITY, terrain);
    PrefSetEnum(PREF_ENUM_TERRAIN_QUALITY, int32_t(terrain));
    const uint32_t reflections = SelectedValue(Child(DLG_OPT_GR_ADV_CHILD_REFLECTIONS));
    MapSetPref(MAP_PREF_REFLECTIONS, reflections);
    PrefSetEnum(PREF_ENUM_REFLECTIONS, int32_t(reflections));
    const bool noLod = IsChecked(Child(DLG_OPT_GR_ADV_CHILD_NO_LOD));
    // The box is worded as a negative but maps directly: checked turns the high detail preference
    // on.
    MapSetPref(MAP_PREF_HIGH_DETAIL, noLod);
    PrefSetFlag(PREF_FLAG_NO_LOD, noLod);

    if (m_changed & CHANGED_TEXTURE) {
        const uint32_t texture = SelectedValue(Child(DLG_OPT_GR_ADV_CHILD_TEXTURE));
        SetDeviceMetric(GR_METRIC_TEXTURE_LOD, texture);
        PrefSetValue(PREF_VALUE_TEXTURE_LOD, texture);
    }

    // The checkbox state becomes 0 or 1, used both as the device metric and as the stored filter
    // mode.
    const uint32_t filtering = IsChecked(Child(DLG_OPT_GR_ADV_CHILD_FILTERING));
    SetDeviceMetric(GR_METRIC_TEXTURE_FILTER, filtering);
    PrefSetValue(PREF_VALUE_TEX_FILTER_MODE, filtering);

    // Without support the box is only a forced unchecked display; storing it would overwrite the
    // player's preference with false.
    if (m_postProcAvailable) {
        // Only a change of state: a reset would also drop the effects in
        // progress.
        const bool on = IsChecked(Child(DLG_OPT_GR_ADV_CHILD_POST_PROCESS));
        if (on && !PostProcIsEnabled())
            PostProcCheckSupport();
        else if (!on && PostProcIsEnabled())
            PostProcReset();
        PrefSetFlag(PREF_FLAG_POST_PROCESS, on);
    }

    // Called once, after the terrain, reflection and detail preferences have all been set above,
    // so that one pass covers them together.
    MapApplyTerrainPrefs();

    if (m_changed & CHANGED_VSYNC) {
        const uint32_t vsync = IsChecked(Child(DLG_OPT_GR_ADV_CHILD_VSYNC));
        SetDeviceMetric(GR_METRIC_VSYNC, vsync);
        PrefSetFlag(PREF_FLAG_VERTICAL_SYNC, vsync);
    }
    if (m_changed & CHANGED_GAMMA) {
        intptr_t position = 0;
        FrameSendMsg(Child(DLG_OPT_GR_ADV_CHILD_GAMMA), CTL_SLIDER_MSG_GET_VALUE, nullptr, &position);
        // The preference holds gamma, not the position, so Refresh needs the inverse function to
        // place the slider again.
        const uint32_t gamma = DlgOptGrAdvGammaFromPosition(uint32_t(position));
        SetDeviceMetric(GR_METRIC_GAMMA, gamma);
        PrefSetValue(PREF_VALUE_FULLSCREEN_GAMMA, gamma);
    }
    PrefSetFlag(PREF_FLAG_PLAYER_RESOLUTION, IsChecked(Child(DLG_OPT_GR_ADV_CHILD_PLAYER_RESOLUTION)));
    // Sent after every preference is written, so a parent that reads them on this notice sees the
    // new values.
    FrameNotifyParent(m_frameId, DLG_OPT_GR_ADV_NOTIFY_APPLIED, nullptr, nullptr);
    m_changed = 0;
}

void AdvancedPanel::OnNotify(const FrameMsgNotify* n) {
    const uint32_t code = n->childCode;
    // A child's size change only queues a layout; the rebuild happens later, when the timer
    // message reaches OnMsg. Returning here keeps size notices away from the setting cases below.
    if (n->notifyId == FRAME_NOTIFY_SIZE && code <= LAST_LAID_OUT_CHILD) {
        QueueRebuildLayout(LAYOUT_TIMER);
        return;
    }
    switch (code) {
    case DLG_OPT_GR_ADV_CHILD_AUTO_DETECT:
        if (n->notifyId == CTLBTN_NOTIFY_CLICKED)
            AutoDetect();
        break;
    case DLG_OPT_GR_ADV_CHILD_TERRAIN:
    case DLG_OPT_GR_ADV_CHILD_REFLECTIONS:
    case DLG_OPT_GR_ADV_CHILD_SHADOW:
    case DLG_OPT_GR_ADV_CHILD_FPS:
        // These settings have no changed bit, since Apply writes them on every run.
        if (n->notifyId == CTL_DROPLIST_NOTIFY_CHANGED)
            Apply();
        break;
    case DLG_OPT_GR_ADV_CHILD_TEXTURE:
    case DLG_OPT_GR_ADV_CHILD_SHADER:
        if (n->notifyId != CTL_DROPLIST_NOTIFY_CHANGED)
            break;
        // The bit must be set before Apply, which would otherwise skip the very setting the player
        // just changed.
        m_changed |= code == DLG_OPT_GR_ADV_CHILD_TEXTURE ? CHANGED_TEXTURE : CHANGED_SHADER;
        Apply();
        break;
    case DLG_OPT_GR_ADV_CHILD_GAMMA:
        if (n->notifyId != CTL_SLIDER_NOTIFY_CHANGED)
            break;
        m_changed |= CHANGED_GAMMA;
        Apply();
        break;
    case DLG_OPT_GR_ADV_CHILD_FILTERING:
    case DLG_OPT_GR_ADV_CHILD_POST_PROCESS:
    case DLG_OPT_GR_ADV_CHILD_VSYNC:
    case DLG_OPT_GR_ADV_CHILD_PLAYER_RESOLUTION:
    case DLG_OPT_GR_ADV_CHILD_NO_LOD:
        // Checked and unchecked are separate notices, and either one applies the panel.
        if (n->notifyId != CTLBTN_NOTIFY_CHECKED && n->notifyId != CTLBTN_NOTIFY_UNCHECKED)
            break;
        // Of the five checkboxes only vsync has a changed bit; the others are compared or written
        // in every Apply.
        if (code == DLG_OPT_GR_ADV_CHILD_VSYNC)
            m_changed |= CHANGED_VSYNC;
        Apply();
        break;
    default:
        break;
    }
}

// One column inside margins of 5: the header, a row per label and control
// (the labels' column as wide as the widest and 25 more, at most 300), then
// the switches, the auto-detect button and the interface note, 3 apart.
void AdvancedPanel::OnLayout(Ui::CLayout* layout) {
    using L = Ui::CLayout;
    float labelWidth = 0;
    for (const Row& row : ROWS)
        if (uint32_t label = Child(row.labelCode))
            labelWidth = std::max(labelWidth, FrameCalcSize(label, {0, 0}).w);
    // The padding is added before the cap: a widest label of 180 gives 205, while 290 gives 315
    // and is cut to 300. Labels wider than 275 therefore lose part of their gap.
    labelWidth = std::min(labelWidth + LABEL_PAD, LABEL_MAX);
    layout->BeginColumn(L::H_FILL, L::V_TOP, false)->SetMargins(MARGIN, MARGIN, MARGIN, MARGIN);
    layout->AddFrame(DLG_OPT_GR_ADV_CHILD_HEADER, L::H_LEFT, L::V_TOP, true);
    for (const Row& row : ROWS) {
        layout->BeginRow(L::H_FILL, L::V_TOP, true);
        // The same fixed width on each row makes the separate rows line up as two columns; height
        // 0 sets no fixed height of its own.
        layout->AddFrame(row.labelCode, L::H_LEFT, L::V_CENTER, true)->SetDims({labelWidth, 0}, L::DIMS_FIXED);
        layout->AddFrame(row.controlCode, L::H_FILL, L::V_CENTER, true);
        layout->End();
    }
    for (uint32_t code : SWITCH_ORDER) {
        layout->AddSpace(SWITCH_GAP, L::H_LEFT, L::V_TOP);
        layout->AddFrame(code, L::H_LEFT, L::V_TOP, true);
    }
    layout->AddSpace(SWITCH_GAP, L::H_LEFT, L::V_TOP);
    layout->AddFrame(DLG_OPT_GR_ADV_CHILD_AUTO_DETECT, L::H_LEFT, L::V_TOP, true);
    // Skips the note together with its gap when Build did not create it.
    if (Child(DLG_OPT_GR_ADV_CHILD_INTERFACE)) {
        layout->AddSpace(SWITCH_GAP, L::H_LEFT, L::V_TOP);
        layout->AddFrame(DLG_OPT_GR_ADV_CHILD_INTERFACE, L::H_FILL, L::V_TOP, true);
    }
    layout->End();
}

void AdvancedPanel::OnMsg(const CtlMsgHdr* hdr, void* msg, void*) {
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
    // Two reasons for the same rebuild: the queued layout is due, or the language changed and the
    // label column has to be measured again.
    case FRAME_MSG_TIMER:
    case FRAME_MSG_LANGUAGE:
        RebuildLayout();
        break;
    case DLG_OPT_GR_ADV_MSG_REFRESH:
        Refresh();
        break;
    default:
        break;
    }
}

}  // namespace dlgoptgradv

// Inverse of DlgOptGrAdvPositionFromGamma: the gamma returned for a position shows that same
// position again, so the slider does not creep when the panel is reopened. Positions past the end
// count as the last one.
uint32_t DlgOptGrAdvGammaFromPosition(uint32_t position) {
    const uint32_t s = std::min(position, uint32_t(dlgoptgradv::GAMMA_MAX_POSITION));
    // Position 166 covers a range of gammas around 1.0; storing 0 makes it exactly 1.0.
    if (s == dlgoptgradv::GAMMA_NEUTRAL_POSITION)
        return 0;
    // The smallest gamma that shows s again: start near the inverse of the
    // shown position and settle on the exact boundary.
    int64_t g = int64_t(std::ceil((double(s) * 3 / 1000 + 0.5) * 65536));
    // Steps down if rounding in the estimate landed too high. The search stops at 1 because
    // ShownPosition reads 0 as gamma 1.0, which would break the ordering the search relies on.
    while (g > 1 && dlgoptgradv::ShownPosition(uint32_t(g - 1)) >= int64_t(s))
        --g;
    // Steps up in the opposite case, when the estimate still shows as the position below.
    while (dlgoptgradv::ShownPosition(uint32_t(g)) < int64_t(s))
        ++g;
    return uint32_t(g);
}

uint32_t DlgOptGrAdvPositionFromGamma(uint32_t gamma) {
    // Clamped while still signed: gamma 16384 (0.25) gives -84, which must become 0 and would be a
    // huge number if cast first.
    return uint32_t(std::clamp<int64_t>(dlgoptgradv::ShownPosition(gamma), 0, dlgoptgradv::GAMMA_MAX_POSITION));
}

// The panel's entry point for frame messages; the template hands them to an AdvancedPanel
// instance.
int DlgOptGrAdvProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<dlgoptgradv::AdvancedPanel>(hdr, msg, out);
}
