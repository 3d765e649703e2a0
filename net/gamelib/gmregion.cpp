/*
 * Decides which regions may meet and which languages a region offers. Meeting is settled by
 * comparing group numbers after a range check, and language checks search the region's own list.
 */
#include "net/gamelib/gmregion.h"

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

constexpr int REGION_MULTI = 2;  // the one region with languages of its own
constexpr uint32_t MULTI_LANGUAGES[] = {0, 2, 3, 4, 5, 9, 10};
constexpr uint32_t ENGLISH_ONLY[] = {0};

// The numbers only have to differ between groups. A region out of range also lands in group 0, so
// callers must check the range first.
int RegionGroup(int region) {
    return region == 5 ? 6 : region == 6 ? 7 : 0;
}

}  // namespace

bool GmRegionsCompatible(int a, int b) {
    // Negative regions other than "any" are outside every group.
    if (a < 0 || a >= GM_REGIONS)
        return false;
    if (b == GM_REGION_ANY)
        return a != 5 && a != 6;
    return b >= 0 && b < GM_REGIONS && RegionGroup(a) == RegionGroup(b);
}

// The list is a constant table that the caller must not free; an unknown region gets the English
// one.
const uint32_t* GmRegionGetLanguages(int region, unsigned* count) {
    ASSERT(count);
    if (region == REGION_MULTI) {
        *count = sizeof MULTI_LANGUAGES / sizeof MULTI_LANGUAGES[0];
        return MULTI_LANGUAGES;
    }
    *count = 1;
    return ENGLISH_ONLY;
}

uint32_t GmRegionValidateLanguage(int region, uint32_t language) {
    unsigned count;
    const uint32_t* languages = GmRegionGetLanguages(region, &count);
    for (unsigned i = 0; i < count; ++i) {
        if (languages[i] == language)
            return language;
    }
    return 0;
}
