/*
 * Looks up an account feature's name text id in a generated table, asserting the index first.
 */
#include "qv/const/constaccount.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

#include "qv/const/tool/accountfeature.inc"

// A generated table of another length stops the build.
static_assert(std::size(s_accountFeature) == ACCOUNT_FEATURES);

}  // namespace

uint32_t ConstAccountGetFeatureTextId(unsigned accountFeature) {
    ASSERT_TEXT(accountFeature < ACCOUNT_FEATURES, "accountFeature < ACCOUNT_FEATURES");
    return s_accountFeature[accountFeature];
}
