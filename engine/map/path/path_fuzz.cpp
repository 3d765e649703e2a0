// Path chunks are downloaded: any bytes must load into a sound path state
// or into none, and the point queries on whatever loaded must stay inside
// their arrays and end (a chunk's graph may hold cycles).
#include <cstdint>
#include <cstring>

#include "engine/map/path/pathint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint32_t s_guid[4] = {};
    PathState* path = PathBloat(s_guid, uint32_t(size), size ? data : nullptr, nullptr);
    if (!path)
        return 0;
    // Points from the input's last bytes, on every pathing map.
    float xy[2] = {50, 50};
    if (size >= 8)
        std::memcpy(xy, data + size - 8, 8);
    for (uint32_t plane = 0; plane <= path->staticData->map.Count(); ++plane) {
        AgentPoint out;
        const AgentPoint p = {xy[0], xy[1], plane, 0};
        const PathTrapezoid* t = PathLocatePoint(path, p, &out);
        if (t && out.reserved != t->id)
            __builtin_trap();
        if (path->stack.Count() || path->nodeCache.Count())
            __builtin_trap();
    }
    PathDestroy(path);
    return 0;
}
