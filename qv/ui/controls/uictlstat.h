// A one-line statistic: a name on the left and a value on the right, as the
// attribute and character windows show them. Until the framed value box is
// drawn, both are plain texts.
#pragma once

#include <cstdint>

#include "engine/controls/ctl.h"

enum : uint32_t {
    UI_CTL_STAT_MSG_SET_NAME = 70,   // msg: the coded name (asserted present)
    UI_CTL_STAT_MSG_SET_TEXT = 71,   // msg: the value as a coded text (asserted present)
    UI_CTL_STAT_MSG_SET_VALUE = 72,  // msg: a signed 32-bit number as the value itself
};
enum : uint32_t { UI_CTL_STAT_CHILD_NAME = 0, UI_CTL_STAT_CHILD_VALUE = 1 };

int UiCtlStatProc(const CtlMsgHdr* hdr, void* msg, void* out);
