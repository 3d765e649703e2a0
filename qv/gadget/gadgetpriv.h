// Inside the gadget module's dispatch (gadgetmsg.cpp): the gadget text,
// shared with its test support (gadgetmsg_testsupport.cpp).
#pragma once

#include <vector>

namespace gadgetmsg {

extern std::vector<char16_t> s_text;  // the units without the terminator
extern bool s_dropping;               // a string was dropped since the last 271
// Empties the text and forgets a drop.
void TextFree();

}  // namespace gadgetmsg
