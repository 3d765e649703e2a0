// Versioned record upgrade: brings a saved binary record from the version it
// was stored in to the current one.
//
// A converter table is indexed by version: entry v turns a record of version
// v into one of version v + 1, writing it into an emptied byte array, and
// returns false when it cannot (an unknown layout, a bad field). A null
// entry means there is no such step. The table must have an entry for every
// version below the target.
//
// The steps write alternately into a temporary array and the caller's
// output array, so a record is never converted in place; whichever holds the
// last good record, the output ends up with it. The result is the version
// reached: a chain that stops short returns the version of the record left
// in the output, which callers compare with the version they wanted. A start
// version at or above the target runs no step.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

// Writes the next version of the record (bytes, data) into output, which is
// empty on entry.
using DataUpgradeProc = bool (*)(unsigned bytes, const void* data, void* userData,
                                 CArray<uint8_t>* output);

unsigned DataUpgradeVersion(unsigned bytes, const void* data, unsigned startVersion,
                            unsigned targetVersion, const DataUpgradeProc* converters,
                            void* userData, CArray<uint8_t>* output);
