// Regions: which regions' players may meet, and the languages each region
// offers.
//
// Regions are 0-6. Regions 0-4 form one group and meet one another; 5 and 6
// each meet only themselves. GM_REGION_ANY (-2) stands for any region of
// the shared group. Region 2 offers seven languages (English, French,
// German, Italian, Spanish, Polish, Russian); every other offers English.
#pragma once

#include <cstdint>

inline constexpr int GM_REGION_ANY = -2;
inline constexpr int GM_REGIONS = 7;

bool GmRegionsCompatible(int a, int b);
// The offered language ids, *count of them.
const uint32_t* GmRegionGetLanguages(int region, unsigned* count);
// The language when the region offers it (region 2 only), else 0 (English).
uint32_t GmRegionValidateLanguage(int region, uint32_t language);
