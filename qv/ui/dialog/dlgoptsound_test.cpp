// The sound page on a recording sound device whose answers the tests set:
// each slider applies its volume while dragged and stores it, the reset
// takes the sound system's defaults, the hardware and environment boxes
// follow the device, and the music library's status icon.
#include "qv/ui/dialog/dlgoptsound.h"

#include <string>

#include "base/rtl/array.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlimg.h"
#include "engine/controls/ctlslider.h"
#include "engine/frame/frame.h"
#include "engine/sound/snd.h"
#include "engine/sound/sndtest.h"
#include "engine/text/text.h"
#include "qv/pref/pref.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace dlgoptsoundtest {

class DlgOptSound : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        m_prefs = std::make_unique<UiTestPrefs>();
        SndTestResetStopped();
    }
    void TearDown() override {
        UiFixture::TearDown();
        m_prefs.reset();
        SndTestReset();
        SndTestSetDsoundDevice(nullptr);
        SndTestSetMusicLibraryState(0);
    }
    // The engine on a device with these answers.
    SndRecDevice* Start(int channels3d, int eax, int speakerMode = 0) {
        SndRecDevice* rec = SndTestRecDevice();
        rec->channels3d = channels3d;
        rec->eax = eax;
        rec->speakerMode = speakerMode;
        SndTestSetDsoundDevice(&rec->device);
        SndSetDevicePref(SND_DEVICE_DSOUND);
        SndInitialize(1);
        return rec;
    }
    uint32_t Open() {
        const uint32_t page = FrameCreate(m_parent, 0, 1, DlgOptSoundProc, nullptr);
        FrameSetPosition(page, {0, 0}, {400, 900});
        FrameLayoutPass();
        return page;
    }
    static uint32_t Child(uint32_t page, uint32_t code) { return FrameGetChild(page, code); }
    static intptr_t SliderValue(uint32_t slider) {
        intptr_t value = -1;
        FrameSendMsg(slider, CTL_SLIDER_MSG_GET_VALUE, nullptr, &value);
        return value;
    }
    static bool Checked(uint32_t box) {
        uintptr_t checked = 0;
        FrameSendMsg(box, CTLBTN_MSG_GET_CHECKED, nullptr, &checked);
        return checked != 0;
    }
    static void Drag(uint32_t slider, intptr_t value) {
        FrameSendMsg(slider, CTL_SLIDER_MSG_SET_VALUE, reinterpret_cast<void*>(value), nullptr);
        FrameNotifyParent(slider, CTL_SLIDER_NOTIFY_CHANGED, reinterpret_cast<void*>(value), nullptr);
    }
    static void Click(uint32_t control) { FrameSendMsg(control, CTLBTN_MSG_CLICK, nullptr, nullptr); }
    // The type's level once the engine has run a few frames.
    static int32_t Level(unsigned type) {
        for (int i = 0; i < 3; ++i) {
            SndTestAdvance(40);
            SndUpdate();
        }
        return SndGetTypeLevel(type);
    }

    std::unique_ptr<UiTestPrefs> m_prefs;
};

// Each slider, while dragged, sets its volume in the sound system and its
// preference at every step; the page opened again shows what was set.
TEST_F(DlgOptSound, ADragAppliesAndStoresEachVolume) {
    Start(0, 0);
    struct Case {
        uint32_t code;
        int type;  // -1: the master volume
        unsigned pref;
    } cases[] = {{DLG_OPT_SOUND_CHILD_MUSIC, 3, PREF_VALUE_VOL_MUSIC},
                 {DLG_OPT_SOUND_CHILD_BACKGROUND, 0, PREF_VALUE_VOL_BACKGROUND},
                 {DLG_OPT_SOUND_CHILD_EFFECTS, 1, PREF_VALUE_VOL_EFFECT},
                 {DLG_OPT_SOUND_CHILD_DIALOG, 4, PREF_VALUE_VOL_DIALOG},
                 {DLG_OPT_SOUND_CHILD_INTERFACE, 2, PREF_VALUE_VOL_UI},
                 {DLG_OPT_SOUND_CHILD_MASTER, -1, PREF_VALUE_VOL_MASTER}};
    uint32_t page = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const uint32_t slider = Child(page, c.code);
        ASSERT_TRUE(slider);
        for (intptr_t step : {90, 60, 37}) {
            Drag(slider, step);
            EXPECT_EQ(PrefGetValue(c.pref), uint32_t(step));
            if (c.type >= 0)
                EXPECT_NEAR(SndGetTypeVolume(unsigned(c.type)), float(step) / 100, 0.006f);
        }
    }
    // The master scales every type: effects at 37 and master at 37 give
    // 0.37 squared.
    EXPECT_NEAR(Level(1), SndVolumeToDevice(0.37f * 0.37f), 2);
    FrameDestroy(page);
    page = Open();
    for (const Case& c : cases)
        EXPECT_EQ(SliderValue(Child(page, c.code)), 37) << c.code;
}

// Reset: master back to 100 (and full scale), the other volumes the sound
// system's 0.8, every switch off, quality 2; preferences and page alike.
TEST_F(DlgOptSound, ResetTakesTheSoundSystemsDefaults) {
    Start(16, 1);
    const uint32_t page = Open();
    Drag(Child(page, DLG_OPT_SOUND_CHILD_MASTER), 20);
    Drag(Child(page, DLG_OPT_SOUND_CHILD_MUSIC), 10);
    Drag(Child(page, DLG_OPT_SOUND_CHILD_QUALITY), 4);
    for (uint32_t box : {DLG_OPT_SOUND_CHILD_SILENT_IN_BACKGROUND, DLG_OPT_SOUND_CHILD_HARDWARE,
                         DLG_OPT_SOUND_CHILD_ENVIRONMENT, DLG_OPT_SOUND_CHILD_FORCE_STEREO})
        Click(Child(page, box));
    ASSERT_EQ(SndGetHardwareMode(), 1);
    ASSERT_EQ(SndGetEnvironmentEnabled(), 1);
    ASSERT_EQ(SndGetForceStereo(), 1);
    ASSERT_EQ(SndGetPlayInBackground(), 1);  // the box starts checked: silent in the background

    Click(Child(page, DLG_OPT_SOUND_CHILD_RESET));
    EXPECT_EQ(PrefGetValue(PREF_VALUE_VOL_MASTER), 100u);
    EXPECT_EQ(SliderValue(Child(page, DLG_OPT_SOUND_CHILD_MASTER)), 100);
    for (unsigned pref : {PREF_VALUE_VOL_MUSIC, PREF_VALUE_VOL_BACKGROUND, PREF_VALUE_VOL_EFFECT,
                          PREF_VALUE_VOL_DIALOG, PREF_VALUE_VOL_UI})
        EXPECT_EQ(PrefGetValue(pref), 80u) << pref;
    EXPECT_EQ(SliderValue(Child(page, DLG_OPT_SOUND_CHILD_MUSIC)), 80);
    EXPECT_EQ(PrefGetValue(PREF_VALUE_SOUND_QUALITY), 2u);
    EXPECT_EQ(SliderValue(Child(page, DLG_OPT_SOUND_CHILD_QUALITY)), 2);
    for (unsigned flag : {PREF_FLAG_SOUND_OPTIMIZE_STEREO, PREF_FLAG_SOUND_HARDWARE_3D, PREF_FLAG_SOUND_EAX,
                          PREF_FLAG_SOUND_GLOBAL_FOCUS})
        EXPECT_EQ(PrefGetFlag(flag), 0u) << flag;
    EXPECT_TRUE(Checked(Child(page, DLG_OPT_SOUND_CHILD_SILENT_IN_BACKGROUND)));
    EXPECT_FALSE(Checked(Child(page, DLG_OPT_SOUND_CHILD_HARDWARE)));
    EXPECT_FALSE(Checked(Child(page, DLG_OPT_SOUND_CHILD_ENVIRONMENT)));
    EXPECT_FALSE(FrameIsEnabled(Child(page, DLG_OPT_SOUND_CHILD_ENVIRONMENT)));
    EXPECT_FALSE(Checked(Child(page, DLG_OPT_SOUND_CHILD_FORCE_STEREO)));
    EXPECT_NEAR(Level(1), SndVolumeToDevice(0.8f), 2);  // the master at full scale again
}

// The boxes and the background switch write the sound system and their
// flags; the background box is checked when the game is silent there.
TEST_F(DlgOptSound, BoxesWriteTheSoundSystemAndTheirFlags) {
    Start(16, 1);
    const uint32_t page = Open();
    struct Case {
        uint32_t code;
        unsigned flag;
        int (*get)();
        bool inverted;
    } cases[] = {{DLG_OPT_SOUND_CHILD_SILENT_IN_BACKGROUND, PREF_FLAG_SOUND_GLOBAL_FOCUS, SndGetPlayInBackground, true},
                 {DLG_OPT_SOUND_CHILD_FORCE_STEREO, PREF_FLAG_SOUND_OPTIMIZE_STEREO, SndGetForceStereo, false},
                 {DLG_OPT_SOUND_CHILD_HARDWARE, PREF_FLAG_SOUND_HARDWARE_3D, SndGetHardwareMode, false},
                 {DLG_OPT_SOUND_CHILD_ENVIRONMENT, PREF_FLAG_SOUND_EAX, SndGetEnvironmentEnabled, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const uint32_t box = Child(page, c.code);
        for (int round = 0; round < 2; ++round) {
            Click(box);
            const bool on = Checked(box) != c.inverted;
            EXPECT_EQ(c.get() != 0, on);
            EXPECT_EQ(PrefGetFlag(c.flag) != 0, on);
        }
    }
    Drag(Child(page, DLG_OPT_SOUND_CHILD_QUALITY), 3);
    EXPECT_EQ(SndGetPreset(), 3u);
    EXPECT_EQ(PrefGetValue(PREF_VALUE_SOUND_QUALITY), 3u);
}

// Hardware 3-D sound needs more than 15 3-D channels; environment effects
// need hardware mode and the device's support; turning hardware off
// disables and clears the environment box at once.
TEST_F(DlgOptSound, EnvironmentFollowsHardwareModeAndDeviceSupport) {
    struct Case {
        int channels3d, eax, hardware;
        bool hardwareEnabled, hardwareChecked, environmentEnabled;
    } cases[] = {
        {15, 1, 1, false, false, true}, {16, 1, 0, true, false, false}, {16, 0, 1, true, true, false},
        {16, 1, 1, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels3d << " " << c.eax << " " << c.hardware);
        SndTestResetStopped();
        SndSetHardwareMode(c.hardware);
        Start(c.channels3d, c.eax);
        SndSetEnvironmentEnabled(1);
        const uint32_t page = Open();
        const uint32_t hardware = Child(page, DLG_OPT_SOUND_CHILD_HARDWARE);
        const uint32_t environment = Child(page, DLG_OPT_SOUND_CHILD_ENVIRONMENT);
        EXPECT_EQ(FrameIsEnabled(hardware), c.hardwareEnabled);
        EXPECT_EQ(Checked(hardware), c.hardwareChecked);
        EXPECT_EQ(FrameIsEnabled(environment), c.environmentEnabled);
        EXPECT_EQ(Checked(environment), c.hardware != 0);
        FrameDestroy(page);
    }

    // Unchecked: environment off at once, disabled; checked again it is
    // enabled (the device supports it) but stays off.
    const uint32_t page = Open();
    const uint32_t hardware = Child(page, DLG_OPT_SOUND_CHILD_HARDWARE);
    const uint32_t environment = Child(page, DLG_OPT_SOUND_CHILD_ENVIRONMENT);
    ASSERT_TRUE(Checked(environment));
    Click(hardware);
    EXPECT_EQ(SndGetHardwareMode(), 0);
    EXPECT_FALSE(FrameIsEnabled(environment));
    EXPECT_FALSE(Checked(environment));
    Click(hardware);
    EXPECT_EQ(SndGetHardwareMode(), 1);
    EXPECT_TRUE(FrameIsEnabled(environment));
    EXPECT_FALSE(Checked(environment));
}

// The detected speakers: modes 1-4 by name, anything else unknown.
TEST_F(DlgOptSound, SpeakerTextNamesTheDevicesMode) {
    const struct {
        int mode;
        uint32_t textId;
    } cases[] = {{0, 83471}, {1, 83472}, {2, 83473}, {3, 83474}, {4, 83475}, {5, 83471}, {-1, 83471}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        SndTestResetStopped();
        Start(0, 0, c.mode);
        const uint32_t page = Open();
        CArray<char16_t> stored;
        FrameSendMsg(Child(page, DLG_OPT_SOUND_CHILD_SPEAKERS), CTLTEXT_MSG_GET_STORED, nullptr, &stored);
        const std::u16string expected(
            TextBuildCoded(DLG_OPT_SOUND_SPEAKERS_TEXT, {{TEXT_PARAM_CODED1, TextBuildCodedId(c.textId)}}));
        EXPECT_EQ(std::u16string(stored.Ptr()), expected);
        FrameDestroy(page);
    }
}

// States 1-3 show their image of the four with their tip and measure as
// the image; state 0 (no library) and unknown ones show nothing at 0 x 0.
TEST_F(DlgOptSound, MusicStatusIconByLibraryState) {
    const struct {
        int state;
        intptr_t image;  // -1: no icon
    } cases[] = {{0, -1}, {1, 1}, {2, 3}, {3, 0}, {4, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        SndTestSetMusicLibraryState(c.state);
        const uint32_t status = FrameCreate(m_parent, 0, 1, UiCtlMusicStatusProc, nullptr);
        const uint32_t icon = FrameGetChild(status, 0);
        const FrameSize size = FrameCalcSize(status, {500, 500});
        if (c.image < 0) {
            EXPECT_FALSE(icon);
            EXPECT_EQ(size.w, 0);
            EXPECT_EQ(size.h, 0);
        } else {
            ASSERT_TRUE(icon);
            uintptr_t image = 99;
            FrameSendMsg(icon, 71, nullptr, &image);
            EXPECT_EQ(intptr_t(image), c.image);
            EXPECT_TRUE(FrameHasTooltip(icon));
            EXPECT_TRUE(FrameGetMouseFlags(icon) & FRAME_MOUSE_MOTION);
            EXPECT_EQ(size.w, 64);
            EXPECT_EQ(size.h, 64);
        }
        FrameDestroy(status);
    }
}

}  // namespace dlgoptsoundtest
