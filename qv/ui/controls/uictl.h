// The game's own control classes. So far the progress bar, over the
// control framework's.
#pragma once

#include <cstdint>

struct FrameMsgHdr;
using CtlMsgHdr = FrameMsgHdr;

inline constexpr uint32_t UICTL_MSG_SKIN = 82;  // value: the skin, at most 4
inline constexpr uint32_t UICTL_SKINS = 5;

// Message 82 selects its skin; everything else goes to CtlProgressProc.
int UiCtlProgressProc(const CtlMsgHdr* hdr, void* msg, void* out);
// The skin a progress bar was given (0 until message 82).
uint32_t UiCtlProgressGetSkin(uint32_t frameId);
// How many values a bar with a skin was sent.
uint32_t UiCtlProgressGetValueCount(uint32_t frameId);
