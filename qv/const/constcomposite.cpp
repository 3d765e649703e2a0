/*
 * Answers lookups in constant tables that say which rectangles of a composite texture a component
 * fills, and the size and format of each texture slot. The table sizes and rectangle lists are
 * verified while compiling, so at run time only the arguments need asserting. The results point
 * into the tables, so a caller does not own them.
 */
#include "qv/const/constcomposite.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/const/constchar.h"

namespace {

struct ConstCompositeBlitSet {
    uint32_t first;  // the list's first rectangle in s_compositeRect
    // Offsets count from `first`. The extra entry at the end gives the last component an end to
    // read, like the others.
    uint32_t offsets[COMPOSITE_COMPONENTS + 1];
};

#include "qv/const/tool/compositeblit.inc"
#include "qv/const/tool/compositecomponent.inc"
#include "qv/const/tool/compositedims.inc"
#include "qv/const/tool/compositeformat.inc"
#include "qv/const/tool/compositerect.inc"

// Sets are ordered by profession, then sex, then blit id; the lookup's index relies on this order.
constexpr uint32_t BLITS_PER_PROFESSION = CHAR_APPEARANCE_SEXES * MODEL_NUM_TEX_BLITIDS;
static_assert(std::size(s_compositeBlit) == CHAR_PROFESSIONS * BLITS_PER_PROFESSION &&
              std::size(s_components) == COMPOSITE_COMPONENT_TYPES && std::size(s_dims) == MODEL_NUM_TEX_BLITIDS &&
              std::size(s_format) == MODEL_NUM_TEX_BLITIDS);

// Every list's offsets ascend and stay inside the rectangles.
constexpr bool ListsFit() {
    for (const ConstCompositeBlitSet& set : s_compositeBlit) {
        // Equal neighbours are allowed and mean a component without rectangles. A falling pair
        // would make the unsigned count in the lookup wrap to a huge number.
        for (uint32_t c = 0; c < COMPOSITE_COMPONENTS; ++c)
            if (set.offsets[c] > set.offsets[c + 1])
                return false;
        // As the offsets ascend, the last is the largest, so checking it alone bounds the whole
        // list.
        if (set.first + set.offsets[COMPOSITE_COMPONENTS] > std::size(s_compositeRect))
            return false;
    }
    return true;
}
static_assert(ListsFit());

}  // namespace

const ConstCompositeRect* ConstCompositeGetBlit(uint32_t profession, uint32_t sex, uint32_t blitId, uint32_t component,
                                                uint32_t* count) {
    ASSERT_TEXT(profession < CHAR_PROFESSIONS, "profession < CHAR_PROFESSIONS");
    ASSERT_TEXT(sex < CHAR_APPEARANCE_SEXES, "sex < CHAR_APPEARANCE_SEXES");
    ASSERT_TEXT(blitId < MODEL_NUM_TEX_BLITIDS, "blitId < MODEL_NUM_TEX_BLITIDS");
    ASSERT_TEXT(component < COMPOSITE_COMPONENTS, "component < COMPOSITE_COMPONENTS");
    ASSERT(count);
    // With 2 sexes and 6 blit ids, profession 1, sex 0, blit id 0 is set 1 x 12 + 0 + 0 = 12.
    const ConstCompositeBlitSet& set =
        s_compositeBlit[profession * BLITS_PER_PROFESSION + sex * MODEL_NUM_TEX_BLITIDS + blitId];
    *count = set.offsets[component + 1] - set.offsets[component];
    // For an empty component this may point at another component's rectangle or just past the
    // table, so the count must be consulted before reading.
    return s_compositeRect + set.first + set.offsets[component];
}

uint32_t ConstCompositeGetComponent(uint32_t type) {
    ASSERT_TEXT(type < std::size(s_components), "type < arrsize(s_components)");
    return s_components[type];
}

const uint32_t* ConstCompositeGetBlitDims(uint32_t blitId) {
    ASSERT_TEXT(blitId < std::size(s_dims), "blitId < arrsize(s_dims)");
    return s_dims[blitId];
}

uint32_t ConstCompositeGetBlitFormat(uint32_t blitId) {
    ASSERT_TEXT(blitId < std::size(s_format), "blitId < arrsize(s_format)");
    return s_format[blitId];
}
