#include "engine/map/mapleast.h"

unsigned MapLeastCountNames(const char16_t* names) {
    unsigned count = 0;
    for (const char16_t* p = names; p && *p; ++count)
        while (*p++) {
        }
    return count;
}

