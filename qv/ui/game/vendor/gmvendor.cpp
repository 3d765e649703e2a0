/*
 * Hands the window's messages to GmWindowRecord and looks up preference flags by bag, for example
 * 79 for bag 4.
 */
#include "qv/ui/game/vendor/gmvendor.h"

#include <iterator>

#include "qv/pref/pref.h"
#include "qv/ui/game/gmwindow.h"

int GmVendorProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmVendorProc, hdr, msg, out);
}

uint32_t VnBagPrefFlag(uint32_t bag) {
    constexpr uint32_t FLAGS[] = {61, 62, 63, 64, 79};
    return bag < std::size(FLAGS) ? FLAGS[bag] : PREF_FLAGS;
}
