// The sound page of the options dialog: the master and the five sound
// types' volumes, silence in the background, the quality preset, hardware
// 3-D sound with environment effects, the speaker option, the detected
// speakers, a reset to the sound system's defaults and the optional music
// library's status icon.
//
// Every change goes to the sound system and to its preference at once;
// the volumes follow a slider while it is dragged. The page shows the
// sound system's state, except the master volume, which the sound system
// does not report: the page shows its preference.
//
// Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

enum : uint32_t {
    DLG_OPT_SOUND_CHILD_HEADER = 0,
    DLG_OPT_SOUND_CHILD_MASTER = 2,  // each volume slider's label is its code - 1
    DLG_OPT_SOUND_CHILD_MUSIC = 4,
    DLG_OPT_SOUND_CHILD_BACKGROUND = 6,
    DLG_OPT_SOUND_CHILD_EFFECTS = 8,
    DLG_OPT_SOUND_CHILD_DIALOG = 10,
    DLG_OPT_SOUND_CHILD_INTERFACE = 12,
    DLG_OPT_SOUND_CHILD_SILENT_IN_BACKGROUND = 13,
    DLG_OPT_SOUND_CHILD_QUALITY_LABEL = 14,
    DLG_OPT_SOUND_CHILD_QUALITY_LOW = 15,
    DLG_OPT_SOUND_CHILD_QUALITY_HIGH = 16,
    DLG_OPT_SOUND_CHILD_QUALITY = 17,
    DLG_OPT_SOUND_CHILD_FORCE_STEREO = 18,
    DLG_OPT_SOUND_CHILD_SPEAKERS = 19,
    DLG_OPT_SOUND_CHILD_HARDWARE = 20,
    DLG_OPT_SOUND_CHILD_ENVIRONMENT = 21,
    DLG_OPT_SOUND_CHILD_RESET = 22,
    DLG_OPT_SOUND_CHILD_MUSIC_STATUS = 23,
};
inline constexpr uint32_t DLG_OPT_SOUND_SPEAKERS_TEXT = 83470;  // {coded1: the speaker configuration}

int DlgOptSoundProc(const FrameMsgHdr* hdr, void* msg, void* out);

// The optional music library's status: an icon with the status as its
// tip, nothing (0 x 0) while the library is absent or in no state it
// names.
inline constexpr uint32_t UI_MUSIC_STATUS_ART = 153578;  // four 64 x 64 icons
int UiCtlMusicStatusProc(const FrameMsgHdr* hdr, void* msg, void* out);
