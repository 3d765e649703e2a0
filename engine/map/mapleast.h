// Least forms of the map components whose own code is not built yet.
//
// Each is an empty record that accepts its chunk, so a map with that chunk
// loads and converts, and keeps how much it was given so the chunk table
// can be tested: the payload's size, the number of dependency names, and
// whether it was made from data or created without. A bloat writes nothing,
// so the converter copies the payload as it stands. Each component's own
// code replaces its part of this file.
#pragma once

#include <cstdint>

#include "engine/map/map.h"
#include "engine/map/mapenv.h"
#include "engine/map/sight/sight.h"
#include "engine/map/zones/zones.h"

template <class T>
class CArray;
struct MsProgress;
struct CTerrain;
struct CEnvironment;

struct MapLeastRecord {
    unsigned dataBytes;  // payload given to the last load, 0 when created
    unsigned nameCount;  // dependency names given with it
    bool loaded;         // from a chunk, not created
};

struct CProps;
struct CZones;

// The number of names in a double-terminated list (null: none).
unsigned MapLeastCountNames(const char16_t* names);


