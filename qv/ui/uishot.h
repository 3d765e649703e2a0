// Screenshots: the screenshot key saves the next rendered frame as a
// numbered picture "qvNNN.jpg" (1-999) in the folder "Screens" of the user
// data folder, or "qvNNN.bmp" with the option "bmp" or when the JPEG
// cannot be written. The prepare step raises the scene's detail (and may
// hide the interface) before the frame is drawn; the take step runs once it
// has been drawn, writes the file, reports it as a chat line and restores
// every setting. Game thread only.
#pragma once

#include <cstdint>

inline constexpr char16_t UI_SCREENSHOT_FOLDER[] = u"Screens";
inline constexpr unsigned UI_SCREENSHOT_MAX = 999;
// Chat texts and their channel.
inline constexpr uint32_t UI_TEXT_SCREENSHOT_SAVED = 1862;   // %str1%: the path
inline constexpr uint32_t UI_TEXT_SCREENSHOT_FAILED = 1863;
inline constexpr uint32_t UI_CHAT_CHANNEL_SCREENSHOT = 10;

void UiScreenshotPrepare(int keepInterface);
void UiScreenshotTake();
// Whether a shot waits for the next rendered frame.
bool UiScreenshotIsWaiting();
// Chooses the next file's path; 1 on success.
int UiScreenshotGetPath(unsigned capacity, char16_t* path);
// The number a listed file name stands for ("qv12a.jpg" is 12), or 0 when
// it has fewer than three characters before its extension.
unsigned UiScreenshotNumberOf(const char16_t* fileName);
// Reads the frame and writes the file (the extension may change to
// ".bmp"); 1 on success.
int UiScreenshotWrite(unsigned capacity, char16_t* path);
