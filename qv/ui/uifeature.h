// The account features that windows list by display type (the game view
// and two vendor windows): five types, each one or two of the account's
// feature ids, shown by the name of its first feature and by the units left
// unused of all of them.
//
//   type 0: feature 5      type 3: features 2 and 44
//   type 1: feature 36     type 4: features 3 and 45
//   type 2: feature 4      type 5: none (UI_ACCOUNT_FEATURE_TYPE_NONE)
//
// A type outside 0-4 given to the first two is the caller's bug (asserted).
#pragma once

#include <cstdint>

inline constexpr unsigned UI_ACCOUNT_FEATURE_TYPES = 5;
inline constexpr unsigned UI_ACCOUNT_FEATURE_TYPE_NONE = 5;

uint32_t UiAccountFeatureTypeGetTextId(unsigned type);
uint32_t UiAccountFeatureTypeGetAvailable(unsigned type);
unsigned UiAccountFeatureGetType(unsigned feature);
