// DXT1 pictures as DDS files: what qv-dlart writes for viewing and what the
// download dialog's tests hand to an independent decoder.
#pragma once

#include <cstdint>
#include <vector>

// A DDS file (one level, DXT1) of the given blocks.
std::vector<uint8_t> DlartDds(uint32_t width, uint32_t height, const std::vector<uint8_t>& blocks);
