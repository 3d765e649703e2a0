// The names of the account features.
// Its tables are generated from qv/const/data by tools/constgen.py; they
// never change, so any thread may read them.
#pragma once

#include <cstdint>

inline constexpr unsigned ACCOUNT_FEATURES = 132;

// The feature's name text id (100298, no text, for features without one).
uint32_t ConstAccountGetFeatureTextId(unsigned accountFeature);
