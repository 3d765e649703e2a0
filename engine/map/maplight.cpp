/*
 * Turns the map's light chunk into graphics lights and keeps the records beside them. The load
 * checks the header and the total size, then hands each decoded record to MapLightAdd, which
 * stores it, creates the light and calls MapLightApply to set its properties. Records and handles
 * share one index, so the two arrays must grow together.
 */
#include "engine/map/maplight.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "engine/gr/grlight.h"

namespace maplight {

constexpr unsigned RECORD_BYTES = 24;
constexpr float INTENSITY_SCALE = 0.234375f;
constexpr float INTENSITY_BASE = -30.0f;
constexpr unsigned OMNI = 1;

}  // namespace maplight

CMapLight* MapLightCreate() {
    return new CMapLight;
}

bool MapLightLoad(CMapLight* light, unsigned bytes, const void* data) {
    using namespace maplight;
    ASSERT_TEXT(light, "light");
    if (!data)
        return false;
    CByteReader in(data, bytes);
    if (in.U32() != MAP_LIGHT_SIGNATURE || in.U8() != MAP_LIGHT_VERSION)
        return false;
    const unsigned count = in.U16();
    // Every record must be there before any light is made.
    if (in.Error() || in.Remaining() < size_t(count) * RECORD_BYTES)
        return false;
    light->records.Reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        MapLightRecord record;
        record.position.x = float(in.I32());
        record.position.y = float(in.I32());
        record.position.z = float(in.I32());
        record.rangeNear = float(in.U32());
        record.rangeFar = float(in.U32());
        // Separate declarators run left to right, so the reads follow the stored order blue,
        // green, red. One combined expression would not guarantee that.
        const uint32_t b = in.U8(), g = in.U8(), r = in.U8();
        record.color = 0xFF000000u | r << 16 | g << 8 | b;
        // Byte 128 gives 128 x 0.234375 - 30 = 0; the ends are -30 for 0 and 29.765625 for 255.
        record.intensity = float(in.U8()) * INTENSITY_SCALE + INTENSITY_BASE;
        MapLightAdd(light, record);
    }
    return true;
}

unsigned MapLightAdd(CMapLight* light, const MapLightRecord& record) {
    const unsigned index = light->records.Add(record);
    light->lights.Add(GrLightCreateGlobal(maplight::OMNI, record.color, record.intensity));
    // Apply looks up both arrays by index, so it must come after both adds.
    MapLightApply(light, index);
    return index;
}

void MapLightApply(CMapLight* light, unsigned index) {
    const MapLightRecord& record = light->records[index];
    HHandle handle = light->lights[index];
    GrLightSetColor(handle, record.color, record.intensity);
    GrLightSetPosition(handle, record.position, 0);
    GrLightSetRange(handle, record.rangeNear, record.rangeFar);
}

void MapLightDestroy(CMapLight* light) {
    ASSERT_TEXT(light, "light");
    // The handles are closed while the array holding them still exists.
    for (HHandle handle : light->lights)
        HandleCloseSafe(handle);
    delete light;
}
