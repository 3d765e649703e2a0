/*
 * Serves the credits one category at a time and the feats by index, both from constant tables. The
 * enumeration hands ConstEnumNext a function that reads a record's category, and relies on the
 * order that SortedByCategory proves at compile time.
 */
#include "qv/const/constcredits.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/const/constenum.h"

namespace {

#include "qv/const/tool/credits.inc"
#include "qv/const/tool/feat.inc"

static_assert(std::size(s_credits) == CONST_CREDITS && std::size(s_featData) == CONST_FEATS);

constexpr bool SortedByCategory() {
    // Equal neighbours pass: categories 2, 2, 3 are in order, while 3 followed by 2 stops the
    // build.
    for (size_t i = 1; i < std::size(s_credits); ++i)
        if (s_credits[i - 1].category > s_credits[i].category)
            return false;
    return true;
}
static_assert(SortedByCategory(), "the enumeration searches the credits by category");

}  // namespace

const ConstCredits* ConstCreditsGetNext(uint32_t category, uint32_t* cursor) {
    return ConstCreditsGetNext(s_credits, category, cursor);
}

const ConstCredits* ConstCreditsGetNext(std::span<const ConstCredits> credits, uint32_t category, uint32_t* cursor) {
    return ConstEnumNext(credits, category, cursor, [](const ConstCredits& c) { return c.category; });
}

std::span<const ConstCredits> ConstCreditsGetTable() {
    return s_credits;
}

const ConstFeat* ConstFeatGet(uint32_t index) {
    ASSERT_TEXT(index < std::size(s_featData), "index < arrsize(s_featData)");
    return &s_featData[index];
}
