// Test support for the account windows: what a static or markup text holds.
#pragma once

#include <string>

#include "base/rtl/array.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"

// The coded text a static text stores.
inline std::u16string ActStored(uint32_t frame) {
    CArray<char16_t> text;
    FrameSendMsg(frame, CTLTEXT_MSG_GET_STORED, nullptr, &text);
    return text.Count() ? std::u16string(text.Ptr()) : std::u16string();
}

// The coded text a markup text shows.
inline std::u16string ActMarkupCoded(uint32_t frame) {
    CArray<char16_t> text;
    FrameSendMsg(frame, CTLTEXTML_MSG_GET_CODED, nullptr, &text);
    return text.Count() ? std::u16string(text.Ptr()) : std::u16string();
}
