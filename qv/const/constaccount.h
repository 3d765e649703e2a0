// The names of the account features.
#pragma once

#include <cstdint>

inline constexpr unsigned ACCOUNT_FEATURES = 132;

// The feature's name text id (100298, no text, for features without one).
uint32_t ConstAccountGetFeatureTextId(unsigned accountFeature);
