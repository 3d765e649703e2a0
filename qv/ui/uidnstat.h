// The download status control "DnStat" of the pregame stage and the game
// view: a 16 x 16 activity icon (child 0, hidden) shown while data
// downloads, a ping-quality picture drawn behind it, and a tool tip with the
// frame rate, the ping, the game server's address and the amount
// downloaded.
//
// Tracking. While tracking is enabled (DnStatSetEnabled; the game UI frame
// enables it with the game view and disables it for a load screen) each
// tick asks the download manager whether downloads are outstanding; the
// first outstanding download starts the manager's progress tracking
// (DownloadTrackBegin) and the control follows the progress. The icon shows
// while the progress changes, for 3.0 seconds after its last change, and
// while downloads are outstanding; hiding it ends the tracking
// (DownloadTrackEnd), as does disabling. Disabled, the icon never shows.
//
// The tip and the ping picture are rebuilt every second (timer 0) from the
// game connection's ping statistics, and whenever the progress moves.
//
// One set of tracking flags serves every control; the game has one "DnStat"
// at a time. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

struct FrameMsgHdr;
struct SocketAddr;

inline constexpr uint32_t DNSTAT_ICON_FILE_ID = 8976;
inline constexpr uint32_t DNSTAT_PING_FILE_ID = 277147;
inline constexpr float DNSTAT_IDLE_SECONDS = 3.0f;
inline constexpr unsigned DNSTAT_PING_NONE = 3;  // no ping picture

enum : uint32_t {
    DNSTAT_TEXT_FRAMES = 47357,     // %num1%: frames a second
    DNSTAT_TEXT_PING = 47339,       // %num1%: latest, %num2%: average (ms)
    DNSTAT_TEXT_SERVER = 47338,     // %str1%: the server's address
    DNSTAT_TEXT_KB = 47336,         // %num1%: kilobytes
    DNSTAT_TEXT_MB = 47337,         // %num1%.%num2% megabytes
};

// The procedure given to FrameCreate for "DnStat" children.
int DnStatEntryProc(const FrameMsgHdr* hdr, void* msg, void* out);
int DnStatProc(const FrameMsgHdr* hdr, void* msg, void* out);
void DnStatSetEnabled(bool enabled);
bool DnStatIsTracking();

// The ping picture of a latest ping: 0 below 250 ms, 1 below 750, else 2;
// DNSTAT_PING_NONE when both pings are 0.
unsigned DnStatPingImage(uint32_t latest, uint32_t average);
// The tool tip's coded text into buf: the frame rate, then (each after two
// line breaks) the pings unless both are 0, the server's address when it is
// known (a first byte of 0 is none) and the amount downloaded when bytes is
// not 0.
void DnStatBuildTip(CArray<char16_t>* buf, uint32_t frames, uint32_t latest, uint32_t average,
                    const SocketAddr* server, uint32_t bytes);

// What the control reads of the download manager; tests give their own.
struct DnStatDownloads {
    bool (*isBusy)();
    uint32_t (*bytes)();  // received since tracking began
    void (*trackBegin)();
    void (*trackEnd)();
};
// null restores the download manager's.
void DnStatSetDownloads(const DnStatDownloads* downloads);
