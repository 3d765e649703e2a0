/*
 * Runs a settings page whose controls write straight to the sound system and the stored
 * preferences, plus a small status icon that the page embeds. Creation builds the controls from
 * tables and then fills them from current state; a child's notification applies one change and
 * stores it. Layout refreshes the controls before placing them, so the page holds no settings of
 * its own. Controls are found by child code, which ties the tables, the refresh, the notification
 * handling and the layout together: a new control has to appear in each of them.
 */
#include "qv/ui/dialog/dlgoptsound.h"

#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/handle.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlslider.h"
#include "engine/controls/layout.h"
#include "base/rtl/file.h"
#include "engine/frame/frame.h"
#include "engine/sound/snd.h"
#include "engine/text/text.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlinstance.h"

namespace dlgoptsound {

constexpr uint32_t HEADER_TEXT = 1410, SILENT_TEXT = 50543, QUALITY_TEXT = 1414, LOW_TEXT = 50541;
constexpr uint32_t HIGH_TEXT = 50542, HARDWARE_TEXT = 38707, ENVIRONMENT_TEXT = 38708, STEREO_TEXT = 83476;
constexpr uint32_t RESET_TEXT = 22;
constexpr uint32_t SPEAKER_TEXTS[] = {83471, 83472, 83473, 83474, 83475};  // unknown, then modes 1-4
constexpr int32_t HEADER_TEXT_STYLE = 8;
constexpr uint32_t BOX_STYLES = CTLBTN_STYLE_CHECKBOX;
constexpr uint32_t RESET_STYLES = uint32_t(UI_CTL_BTN_STYLE_FRAMED) | uint32_t(CTLBTN_STYLE_WIDTH_4_5);
// Both the sliders' top step and the divisor between whole slider steps and the sound system's
// float volumes: step 37 is volume 0.37.
constexpr int32_t VOLUME_MAX = 100;
constexpr float ENVIRONMENT_INDENT = 20;
constexpr int32_t MUSIC_STATUS_DEPTH = 1;
// OnMsg doesn't compare timer ids, so a second timer on this page would also rebuild the layout
// unless a check were added there.
constexpr uint32_t LAYOUT_TIMER = 0;
constexpr uint32_t MASTER_VOLUME_PREF = 100;  // the master volume after a reset

// The volume sliders: the sound type (none for the master volume) and the
// preference each stores.
constexpr unsigned NO_TYPE = ~0u;
struct Volume {
    uint32_t code;
    uint32_t labelText;
    unsigned type;
    unsigned pref;
    const char16_t* labelName;
    const char16_t* sliderName;
};
// Drives creation, refresh, reset, notifications and layout alike. Row order is the order on the
// page; the type numbers follow the sound system and are not in row order. A new row needs two
// free child codes, the slider's and the one just below it for the label.
constexpr Volume VOLUMES[] = {
    {DLG_OPT_SOUND_CHILD_MASTER, 78870, NO_TYPE, PREF_VALUE_VOL_MASTER, u"TxtMaster", u"SliderMaster"},
    {DLG_OPT_SOUND_CHILD_MUSIC, 1413, 3, PREF_VALUE_VOL_MUSIC, u"TxtMusic", u"SliderMusic"},
    {DLG_OPT_SOUND_CHILD_BACKGROUND, 1411, 0, PREF_VALUE_VOL_BACKGROUND, u"TxtBackground", u"SliderBackground"},
    {DLG_OPT_SOUND_CHILD_EFFECTS, 1412, 1, PREF_VALUE_VOL_EFFECT, u"TxtEffects", u"SliderEffects"},
    {DLG_OPT_SOUND_CHILD_DIALOG, 38705, 4, PREF_VALUE_VOL_DIALOG, u"TxtDialog", u"SliderDialog"},
    {DLG_OPT_SOUND_CHILD_INTERFACE, 38706, 2, PREF_VALUE_VOL_UI, u"TxtInterface", u"SliderInterface"},
};

struct Box {
    uint32_t code;
    uint32_t textId;
    const char16_t* name;
};
// Used only to create the boxes. What each one shows, writes and where it stands is coded
// separately in Refresh, OnNotify and OnLayout.
constexpr Box BOXES[] = {
    {DLG_OPT_SOUND_CHILD_SILENT_IN_BACKGROUND, SILENT_TEXT, u"CheckSilentInBackground"},
    {DLG_OPT_SOUND_CHILD_HARDWARE, HARDWARE_TEXT, u"CheckHardware3d"},
    {DLG_OPT_SOUND_CHILD_ENVIRONMENT, ENVIRONMENT_TEXT, u"CheckEnvironment"},
    {DLG_OPT_SOUND_CHILD_FORCE_STEREO, STEREO_TEXT, u"CheckOptimizeStereo"},
};

// The number travels in the message pointer itself, so nothing has to outlive the call.
void SetSlider(uint32_t slider, int32_t value) {
    FrameSendMsg(slider, CTL_SLIDER_MSG_SET_VALUE, reinterpret_cast<void*>(intptr_t(value)), nullptr);
}

void SetChecked(uint32_t box, bool checked) {
    FrameSendMsg(box, CTLBTN_MSG_SET_CHECKED, reinterpret_cast<void*>(uintptr_t(checked)), nullptr);
}

// Adding a half before the cast rounds to the nearest step instead of cutting down: 0.376 becomes
// 38.1 and then 38. This holds for volumes of zero and up.
int32_t Percent(float volume) {
    return int32_t(volume * VOLUME_MAX + 0.5f);
}

class SoundPage : public CCtlInstance {
public:
    void OnCreate(const CtlMsgHdr* hdr, void* createParam);
    void OnDestroy(const CtlMsgHdr* hdr);
    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out);
    void OnLayout(Ui::CLayout* layout) override;

private:
    // Looked up on each use, so the class keeps no control ids that could go stale.
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_frameId, code); }
    void Build();
    void Refresh();
    void Reset();
    void OnNotify(const FrameMsgNotify* n);
};

void SoundPage::OnCreate(const CtlMsgHdr*, void*) {
    Build();
}

// Undoes the registration made at the end of Build.
void SoundPage::OnDestroy(const CtlMsgHdr*) {
    FrameUnregisterMsg(m_frameId, FRAME_MSG_LANGUAGE);
}

// Creates every child before calling Refresh, which sends messages to most of them by code.
void SoundPage::Build() {
    const uint32_t id = m_frameId;
    if (uint32_t header = FrameCreate(id, 0, DLG_OPT_SOUND_CHILD_HEADER, CtlTextProc,
                                      const_cast<char16_t*>(TextBuildCodedId(HEADER_TEXT)), u"TxtHeader"))
        FrameSetTextStyle(header, HEADER_TEXT_STYLE);
    for (const Volume& v : VOLUMES) {
        FrameCreate(id, 0, v.code - 1, CtlTextProc, const_cast<char16_t*>(TextBuildCodedId(v.labelText)),
                    v.labelName);
        CtlSliderRange range{0, VOLUME_MAX};
        FrameCreate(id, 0, v.code, UiCtlSliderProc, &range, v.sliderName);
    }
    for (const Box& b : BOXES)
        FrameCreate(id, BOX_STYLES, b.code, UiCtlBtnProc, const_cast<char16_t*>(TextBuildCodedId(b.textId)), b.name);
    FrameCreate(id, 0, DLG_OPT_SOUND_CHILD_QUALITY_LABEL, CtlTextProc,
                const_cast<char16_t*>(TextBuildCodedId(QUALITY_TEXT)), u"TxtQuality");
    FrameCreate(id, 0, DLG_OPT_SOUND_CHILD_QUALITY_LOW, CtlTextProc,
                const_cast<char16_t*>(TextBuildCodedId(LOW_TEXT)), u"TxtQualityLow");
    FrameCreate(id, CTLTEXT_STYLE_RIGHT, DLG_OPT_SOUND_CHILD_QUALITY_HIGH, CtlTextProc,
                const_cast<char16_t*>(TextBuildCodedId(HIGH_TEXT)), u"TxtQualityHigh");
    // Steps are preset indices, so the last one is the count less one; OnNotify accepts the same
    // range.
    CtlSliderRange quality{0, int32_t(SND_NUM_PRESETS) - 1};
    FrameCreate(id, 0, DLG_OPT_SOUND_CHILD_QUALITY, UiCtlSliderProc, &quality, u"SliderQuality");
    // Created without text because the line depends on the detected speaker mode; Refresh sets it.
    FrameCreate(id, 0, DLG_OPT_SOUND_CHILD_SPEAKERS, CtlTextProc, nullptr, u"TxtSpeakers");
    FrameCreate(id, RESET_STYLES, DLG_OPT_SOUND_CHILD_RESET, UiCtlBtnProc,
                const_cast<char16_t*>(TextBuildCodedId(RESET_TEXT)), u"BtnReset");
    if (uint32_t status =
            FrameCreate(id, 0, DLG_OPT_SOUND_CHILD_MUSIC_STATUS, UiCtlMusicStatusProc, nullptr, u"MusicStatus"))
        FrameSetDepth(status, MUSIC_STATUS_DEPTH);
    FrameRegisterMsg(id, FRAME_MSG_LANGUAGE);
    Refresh();
}

// The controls show the sound system as it is (the master volume: its
// preference).
void SoundPage::Refresh() {
    // The master preference is already a whole percentage and goes to the slider as it is; the
    // type volumes are floats and pass through Percent.
    for (const Volume& v : VOLUMES)
        SetSlider(Child(v.code),
                  v.type == NO_TYPE ? int32_t(PrefGetValue(v.pref)) : Percent(SndGetTypeVolume(v.type)));
    // The box asks for silence while the sound system stores playing, hence the negation here and
    // in OnNotify.
    SetChecked(Child(DLG_OPT_SOUND_CHILD_SILENT_IN_BACKGROUND), !SndGetPlayInBackground());
    SetSlider(Child(DLG_OPT_SOUND_CHILD_QUALITY), int32_t(SndGetPreset()));

    const bool hardware = SndGetHardwareMode() != 0;
    const bool enoughChannels = SndHasEnough3dChannels() != 0;
    const uint32_t hardwareBox = Child(DLG_OPT_SOUND_CHILD_HARDWARE);
    FrameEnable(hardwareBox, enoughChannels);
    // The mode can be on while the device has too few 3-D channels. The box then shows unchecked
    // and disabled, but the mode itself is left as it was.
    SetChecked(hardwareBox, hardware && enoughChannels);
    const uint32_t environmentBox = Child(DLG_OPT_SOUND_CHILD_ENVIRONMENT);
    // Depends on the hardware mode itself, not on the hardware box, so too few channels alone do
    // not disable this box.
    FrameEnable(environmentBox, hardware && SndHasEax());
    SetChecked(environmentBox, hardware && SndGetEnvironmentEnabled());
    const uint32_t stereoBox = Child(DLG_OPT_SOUND_CHILD_FORCE_STEREO);
    FrameEnable(stereoBox, 1);
    SetChecked(stereoBox, SndGetForceStereo() != 0);

    const int mode = SndGetSpeakerMode();
    // The range test guards the table index: mode 3 picks 83474, while 5 or -1 falls back to entry
    // 0, 83471.
    const uint32_t speakers = mode >= 1 && mode <= 4 ? SPEAKER_TEXTS[mode] : SPEAKER_TEXTS[0];
    CtlTextSetCodedText(Child(DLG_OPT_SOUND_CHILD_SPEAKERS),
                        TextBuildCoded(DLG_OPT_SOUND_SPEAKERS_TEXT,
                                       {{TEXT_PARAM_CODED1, TextBuildCodedId(speakers)}}));
}

// The sound system's defaults at full master volume, stored as the
// preferences; the page shows them.
void SoundPage::Reset() {
    // Must come first: the lines below read the defaults back through the getters, so the
    // preferences match what the sound system chose and no default is repeated here.
    SndResetSettings();
    SndSetMasterVolume(SND_MAX_VOLUME);
    PrefSetFlag(PREF_FLAG_SOUND_OPTIMIZE_STEREO, SndGetForceStereo() ? 1 : 0);
    PrefSetFlag(PREF_FLAG_SOUND_HARDWARE_3D, SndGetHardwareMode() ? 1 : 0);
    PrefSetFlag(PREF_FLAG_SOUND_EAX, SndGetEnvironmentEnabled() ? 1 : 0);
    // Stored in the sense of playing in the background, the opposite of what the box shows.
    PrefSetFlag(PREF_FLAG_SOUND_GLOBAL_FOCUS, SndGetPlayInBackground() ? 1 : 0);
    // A type volume of 0.8 is stored as 80. The master has no getter to read back, so its constant
    // is stored to match the full volume set above.
    for (const Volume& v : VOLUMES)
        PrefSetValue(v.pref, v.type == NO_TYPE ? MASTER_VOLUME_PREF : uint32_t(Percent(SndGetTypeVolume(v.type))));
    PrefSetValue(PREF_VALUE_SOUND_QUALITY, SndGetPreset());
    // Has to follow the preference writes, since the master slider is read from its preference.
    Refresh();
}

// Size changes are handled first, then the volume sliders through their table, then the remaining
// controls by code. Notifications that a control has no use for are dropped.
void SoundPage::OnNotify(const FrameMsgNotify* n) {
    const uint32_t code = n->childCode;
    // Decoded up front for whichever control sent it, but meaningful only for slider changes; the
    // slider branches check the notification before using it.
    const auto value = int32_t(reinterpret_cast<intptr_t>(n->data));
    // Codes are unsigned and start at 0, so one upper bound covers all the page's children. The
    // rebuild is queued rather than run inside the child's notification.
    if (n->notifyId == FRAME_NOTIFY_SIZE && code <= DLG_OPT_SOUND_CHILD_MUSIC_STATUS) {
        QueueRebuildLayout(LAYOUT_TIMER);
        return;
    }
    // Every change while dragging: the volume follows the slider.
    for (const Volume& v : VOLUMES) {
        if (v.code != code)
            continue;
        // Out-of-range steps are dropped before either the sound system or the preference is
        // touched, so the two stay in step.
        if (n->notifyId != CTL_SLIDER_NOTIFY_CHANGED || value < 0 || value > VOLUME_MAX)
            return;
        const float volume = float(value) / VOLUME_MAX;
        if (v.type == NO_TYPE)
            SndSetMasterVolume(volume);
        else
            SndSetTypeVolume(v.type, volume);
        PrefSetValue(v.pref, uint32_t(value));
        return;
    }
    // Checked and unchecked are the two notifications that mean a box changed; for anything else,
    // such as a click, box is false and the box cases do nothing.
    const bool checked = n->notifyId == CTLBTN_NOTIFY_CHECKED;
    const bool box = checked || n->notifyId == CTLBTN_NOTIFY_UNCHECKED;
    switch (code) {
    case DLG_OPT_SOUND_CHILD_SILENT_IN_BACKGROUND:
        if (box) {
            // Checking the box stops background play and stores flag 0; unchecking does the
            // reverse.
            SndSetPlayInBackground(!checked);
            PrefSetFlag(PREF_FLAG_SOUND_GLOBAL_FOCUS, checked ? 0 : 1);
        }
        break;
    case DLG_OPT_SOUND_CHILD_QUALITY:
        if (n->notifyId == CTL_SLIDER_NOTIFY_CHANGED && value >= 0 && value < int32_t(SND_NUM_PRESETS)) {
            SndSetPreset(value);
            PrefSetValue(PREF_VALUE_SOUND_QUALITY, uint32_t(value));
        }
        break;
    case DLG_OPT_SOUND_CHILD_FORCE_STEREO:
        if (box) {
            SndSetForceStereo(checked);
            PrefSetFlag(PREF_FLAG_SOUND_OPTIMIZE_STEREO, checked);
        }
        break;
    case DLG_OPT_SOUND_CHILD_HARDWARE: {
        if (!box)
            break;
        const uint32_t environment = Child(DLG_OPT_SOUND_CHILD_ENVIRONMENT);
        // Turning hardware on only makes the environment box available if the device supports it;
        // it does not check it again. Turning hardware off disables and clears it.
        if (checked) {
            FrameEnable(environment, SndHasEax());
        } else {
            FrameEnable(environment, 0);
            SetChecked(environment, false);
        }
        SndSetHardwareMode(checked);
        PrefSetFlag(PREF_FLAG_SOUND_HARDWARE_3D, checked);
        break;
    }
    case DLG_OPT_SOUND_CHILD_ENVIRONMENT:
        if (box) {
            SndSetEnvironmentEnabled(checked);
            PrefSetFlag(PREF_FLAG_SOUND_EAX, checked);
        }
        break;
    case DLG_OPT_SOUND_CHILD_RESET:
        if (n->notifyId == CTLBTN_NOTIFY_CLICKED)
            Reset();
        break;
    default:
        break;
    }
}

// A column: the header, each volume under its label and the background
// box, each group half a font height apart; the quality slider under its
// label and its two ends; the hardware box with the environment box
// indented below it, the speaker option and the detected speakers; the
// reset button and the music status.
void SoundPage::OnLayout(Ui::CLayout* layout) {
    using L = Ui::CLayout;
    // Runs before anything is placed, so each layout pass works with current values and the
    // current speaker text.
    Refresh();
    // A font height of 16 gives gaps of 8, so the spacing scales with the font.
    const float gap = FrameGetFontHeight(m_frameId) / 2;
    // Left-aligned unless told otherwise; the sliders pass H_FILL to span the column.
    const auto item = [layout](uint32_t code, uint32_t h = L::H_LEFT) {
        layout->AddFrame(code, h, L::V_TOP, true);
    };
    layout->BeginColumn(L::H_FILL, L::V_TOP, false);
    item(DLG_OPT_SOUND_CHILD_HEADER);
    for (const Volume& v : VOLUMES) {
        layout->AddSpace(gap, L::H_LEFT, L::V_TOP);
        item(v.code - 1);
        item(v.code, L::H_FILL);
    }
    layout->AddSpace(gap, L::H_LEFT, L::V_TOP);
    item(DLG_OPT_SOUND_CHILD_SILENT_IN_BACKGROUND);
    layout->AddSpace(gap, L::H_LEFT, L::V_TOP);
    item(DLG_OPT_SOUND_CHILD_QUALITY_LABEL);
    // The two end captions share a row above the slider, one at each side, so they sit over its
    // lowest and highest step.
    layout->BeginRow(L::H_FILL, L::V_TOP, true);
    item(DLG_OPT_SOUND_CHILD_QUALITY_LOW);
    layout->AddFrame(DLG_OPT_SOUND_CHILD_QUALITY_HIGH, L::H_RIGHT, L::V_TOP, true);
    layout->End();
    item(DLG_OPT_SOUND_CHILD_QUALITY, L::H_FILL);
    layout->AddSpace(gap, L::H_LEFT, L::V_TOP);
    item(DLG_OPT_SOUND_CHILD_HARDWARE);
    // The row exists only to put the indent in front of the box; it needs its own End before the
    // column goes on.
    layout->BeginRow(L::H_FILL, L::V_TOP, true);
    layout->AddSpace(ENVIRONMENT_INDENT, L::H_LEFT, L::V_TOP);
    item(DLG_OPT_SOUND_CHILD_ENVIRONMENT);
    layout->End();
    item(DLG_OPT_SOUND_CHILD_FORCE_STEREO);
    item(DLG_OPT_SOUND_CHILD_SPEAKERS);
    layout->AddSpace(gap, L::H_LEFT, L::V_TOP);
    item(DLG_OPT_SOUND_CHILD_RESET);
    item(DLG_OPT_SOUND_CHILD_MUSIC_STATUS);
    layout->End();
}

void SoundPage::OnMsg(const CtlMsgHdr* hdr, void* msg, void*) {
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
    // A queued rebuild and a language change both end in a full rebuild, since new text can change
    // the controls' sizes.
    case FRAME_MSG_TIMER:
    case FRAME_MSG_LANGUAGE:
        RebuildLayout();
        break;
    default:
        break;
    }
}

// The music library's states that have an icon: their tip text and image.
struct MusicState {
    int state;
    uint32_t textId;
    intptr_t image;
};
// Image numbers do not follow the states: state 2 shows image 3 and state 3 shows image 0. A state
// without a row, such as 0 or 4, gets no icon.
constexpr MusicState MUSIC_STATES[] = {{1, 481, 1}, {2, 482, 3}, {3, 483, 0}};
constexpr uint32_t MUSIC_ICON_STYLES = FRAME_STYLE_FILL_PARENT | FRAME_STYLE_PARENT_SIZE;
constexpr uint32_t MUSIC_ICON_CHILD = 0;
// The art is a grid of two by two: 128 / 64 gives two icons a side, four in all.
constexpr unsigned MUSIC_ICONS = 4, MUSIC_ICON_SIZE = 64, MUSIC_ART_SIZE = 128;
constexpr unsigned MUSIC_ICON_FORMAT = 2, MUSIC_ICON_TEXTURE_OP = 7, MUSIC_ICON_LAYERS = 0;

// The library state is read once, at creation; a later change shows only when the frame is created
// anew.
class MusicStatus : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override;
    void OnMeasure(const FrameMsgMeasure* msg) override;
};

void MusicStatus::OnCreate(const FrameMsgCreate*) {
    const int state = SndGetMusicLibraryState();
    const MusicState* shown = nullptr;
    for (const MusicState& s : MUSIC_STATES)
        if (s.state == state)
            shown = &s;
    // Leaves the frame without a child, which OnMeasure takes as nothing to show.
    if (!shown)
        return;
    char16_t path[4];
    FileMakeArchivePath(UI_MUSIC_STATUS_ART, 0, path);
    HFrameImageList list =
        FrameImageListCreate(MUSIC_ICON_FORMAT, MUSIC_ICON_TEXTURE_OP, MUSIC_ICON_LAYERS,
                             {MUSIC_ICON_SIZE, MUSIC_ICON_SIZE}, {MUSIC_ART_SIZE, MUSIC_ART_SIZE}, path, MUSIC_ICONS);
    CtlImageListRef ref{list, shown->image};
    const uint32_t icon = FrameCreate(m_frameId, MUSIC_ICON_STYLES, MUSIC_ICON_CHILD, CtlImageListProc, &ref);
    // Closed before the icon is checked, so this function's handle is released whether or not the
    // icon was created.
    HandleClose(list);
    if (!icon)
        return;
    FrameSetMouseFlags(icon, FRAME_MOUSE_MOTION, 0);
    const char16_t* tip = TextBuildCodedId(shown->textId);
    // The size is in bytes and counts the terminator: a tip of 5 characters takes (5 + 1) * 2 =
    // 12.
    const size_t bytes = (std::char_traits<char16_t>::length(tip) + 1) * sizeof(char16_t);
    FrameSetTooltip(icon, 0, UiTipProc, const_cast<char16_t*>(tip), uint32_t(bytes));
}

// The child's presence is the only record of whether there is an icon, so a state without one and
// a failed creation both measure 0 x 0.
void MusicStatus::OnMeasure(const FrameMsgMeasure* msg) {
    const uint32_t icon = FrameGetChild(m_frameId, MUSIC_ICON_CHILD);
    *msg->size = icon ? FrameCalcSize(icon, {msg->availWidth, msg->availHeight}) : FrameSize{0, 0};
}

}  // namespace dlgoptsound

// Binds the page class to the plain procedure that the dialog's frame creation expects.
int DlgOptSoundProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<dlgoptsound::SoundPage>(hdr, msg, out);
}

int UiCtlMusicStatusProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return UiCtlInstanceProc<dlgoptsound::MusicStatus>(hdr, msg, out);
}
