// What a map component keeps of the chunk it was made from: the payload's
// size, the number of dependency names given with it, and whether it was
// made from data or created without; and the count of the names in a
// dependency list.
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


