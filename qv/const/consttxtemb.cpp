/*
 * Looks up embedded texts in a table fixed at compile time: the build fails unless each id equals
 * its index, so a text number indexes the table directly, and the user's language number then
 * selects the variant.
 */
#include "qv/const/consttxtemb.h"

#include <cstdint>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/sysinfo.h"

namespace {

constexpr unsigned VARIANTS = 11;

struct TextEmbRecord {
    uint32_t id;  // its own index
    const char* variants[VARIANTS];
};

#include "qv/const/tool/txtemb.inc"

static_assert(std::size(s_textEmb) == TEXTEMBS);
constexpr bool IdsAreIndices() {
    for (unsigned i = 0; i < TEXTEMBS; ++i)
        if (s_textEmb[i].id != i)
            return false;
    return true;
}
static_assert(IdsAreIndices());

}  // namespace

unsigned ConstTextEmbVariant(int codePageGroup, int language) {
    struct Pair {
        int group, language;
    };
    // A match returns the language itself, so each must stay below VARIANTS: (2, 1) gives 1, while
    // (1, 1) is unlisted and gives 0.
    constexpr Pair s_pairs[] = {{2, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5},
                                {3, 6}, {4, 7}, {5, 8}, {6, 9}, {7, 10}};
    for (const Pair& pair : s_pairs)
        if (pair.group == codePageGroup && pair.language == language)
            return unsigned(language);
    return 0;
}

const char* ConstTextEmbGet(unsigned textEmb) {
    ASSERT_TEXT(textEmb < TEXTEMBS, "textEmb < TEXTEMBS");
    return s_textEmb[textEmb].variants[ConstTextEmbVariant(OsGetCodePageGroup(), OsGetUserLanguage())];
}
