// The account client. So far the account's feature units: the counts the
// login reported (GcGetAccountFeatureCount), less the units used. The game
// server's reports of used units are not kept yet, so every reported unit
// counts as unused.
#pragma once

#include <cstdint>

uint32_t AccountCliGetFeatureRemaining(uint16_t feature);
