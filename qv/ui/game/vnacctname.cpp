/*
 * Asks both items for their names by frame message and decides at the first differing character;
 * "Ann" and "Anna" give 0 either way round.
 */
#include "qv/ui/game/vnacctname.h"

#include <algorithm>

#include "base/rtl/array.h"
#include "engine/frame/frame.h"

namespace vnacctname {

constexpr uint32_t MSG_GET_NAME = 72;

void Name(uint32_t item, CArray<char16_t>* name) {
    FrameSendMsg(item, MSG_GET_NAME, nullptr, name);
}

size_t Length(const CArray<char16_t>& name) {
    size_t n = 0;
    // Stops at the terminator or at Count, so an empty array has length 0.
    while (n < name.Count() && name[unsigned(n)])
        ++n;
    return n;
}

}  // namespace vnacctname

int VnAcctNameCompare(uint32_t itemA, uint32_t itemB) {
    CArray<char16_t> a, b;
    vnacctname::Name(itemA, &a);
    vnacctname::Name(itemB, &b);
    const size_t n = std::min(vnacctname::Length(a), vnacctname::Length(b));
    for (size_t i = 0; i < n; ++i) {
        if (a[unsigned(i)] != b[unsigned(i)])
            return a[unsigned(i)] > b[unsigned(i)];
    }
    return 0;
}
