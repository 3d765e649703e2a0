// The loading screen: while a map is entered the game UI frame (uigame.h)
// covers the screen with it. It shows a background picture (a snapshot of
// the map when it stays the one shown and the device can read its frame
// back, else a picture for the map's region), the mission's name, the game
// server's address, the download progress and the banner, and brackets
// download tracking for its lifetime; the frame system's tick drives its
// updates and the download manager's completion callbacks. It takes no
// mouse input. Message 70 ends it: it fades out over 1.5 s and is
// destroyed. Game thread only; one loading screen at a time.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

// The creation value of the loading frame.
struct LoadingRequest {
    uint32_t missionId;
    uint32_t snapshot;  // non-zero: a snapshot of the current map as the background
    uint32_t frozen;    // progress waits for a request that starts it
};

inline constexpr uint32_t LOADING_MSG_END = 70;
inline constexpr float LOADING_FADE_SECONDS = 1.5f;
inline constexpr uint32_t LOADING_UPDATE_MS = 100;

// Children by child code.
enum : uint32_t {
    LOADING_CHILD_BAND = 0,
    LOADING_CHILD_SERVER = 1,
    LOADING_CHILD_PROGRESS = 2,
    LOADING_CHILD_MISSION = 3,
    LOADING_CHILD_PHASE = 4,
    LOADING_CHILD_FILES = 5,
    LOADING_CHILD_BACKGROUND = 6,
    LOADING_CHILD_BANNER = 8,
};

int LoadingFrameProc(const FrameMsgHdr* hdr, void* msg, void* out);
int LoadingBannerProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The file id of a region's background picture.
uint32_t LoadingRegionPicture(uint32_t region);
