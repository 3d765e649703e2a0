/*
 * Answers questions about display types from one constant table: from a type to its name and
 * remaining units, and by a linear search back from a feature to its type.
 */
#include "qv/ui/uifeature.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/account/accountcli.h"
#include "qv/const/constaccount.h"

namespace {

struct TypeFeatures {
    uint16_t features[2];
    unsigned count;
};
// An unused second slot holds 0, so loops stop at count; otherwise feature 0 would be found under
// type 0.
constexpr TypeFeatures TYPES[UI_ACCOUNT_FEATURE_TYPES] = {
    {{5}, 1}, {{36}, 1}, {{4}, 1}, {{2, 44}, 2}, {{3, 45}, 2},
};

const TypeFeatures& Of(unsigned type) {
    if (type >= UI_ACCOUNT_FEATURE_TYPES)
        ASSERT_SWITCH("");
    return TYPES[type];
}

}  // namespace

uint32_t UiAccountFeatureTypeGetTextId(unsigned type) {
    return ConstAccountGetFeatureTextId(Of(type).features[0]);
}

uint32_t UiAccountFeatureTypeGetAvailable(unsigned type) {
    const TypeFeatures& t = Of(type);
    uint32_t sum = 0;
    for (unsigned i = 0; i < t.count; ++i)
        sum += AccountCliGetFeatureRemaining(t.features[i]);
    return sum;
}

unsigned UiAccountFeatureGetType(unsigned feature) {
    for (unsigned type = 0; type < UI_ACCOUNT_FEATURE_TYPES; ++type)
        for (unsigned i = 0; i < TYPES[type].count; ++i)
            if (TYPES[type].features[i] == feature)
                return type;
    return UI_ACCOUNT_FEATURE_TYPE_NONE;
}
