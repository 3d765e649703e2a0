/*
 * Hands out rows of the static licence table, checking first that the index is in range and the
 * row's territory equals it.
 */
#include "qv/const/consteula.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

#include "qv/const/tool/eula.inc"

static_assert(std::size(s_eula) == CONST_EULA_TERRITORIES);

}  // namespace

const ConstEula* ConstEulaGet(uint32_t index) {
    ASSERT_TEXT(index < std::size(s_eula), "index < arrsize(s_eula)");
    ASSERT_TEXT(s_eula[index].territory == index, "s_eula[index].territory == index");
    return &s_eula[index];
}
