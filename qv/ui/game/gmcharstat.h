// The character stat: a labelled number for one character statistic with
// its own live tool tip, for the character windows. The create value is
// the statistic (below GM_CHAR_STATS, asserted); the number follows the
// character client's reports of it. Game thread only.
#pragma once

#include <cstdint>

#include "engine/controls/ctl.h"

class UiTipContent;
struct UiTipFactoryParam;

inline constexpr uint32_t GM_CHAR_STATS = 15;

int GmCharStatProc(const CtlMsgHdr* hdr, void* msg, void* out);

// The name of a statistic as a text id: text 3 (logged) for a statistic
// without one.
uint32_t GmCharStatGetNameTextId(uint32_t stat);

// The tip's factory: its create record is GmCharStatTipParam.
struct GmCharStatTipParam;
UiTipContent* GmCharStatTipCreate(const UiTipFactoryParam* param);
