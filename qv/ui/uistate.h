// Inside the interface: the languages (uilang.cpp) and the login record
// (uistart.cpp), shared with their test support (ui_testsupport.cpp).
#pragma once

#include "qv/main/loginrec.h"
#include "qv/ui/uilang.h"

namespace uilang {

extern unsigned s_language[LANGUAGE_USES];
extern unsigned s_override[LANGUAGE_USES];

}  // namespace uilang

namespace uistart {

extern ClientLoginRecord s_loginRecord;

}  // namespace uistart
