/*
 * Fills the record that says how large a map is, from requested dimensions or from a stored
 * payload. Both routes also touch the model code's texture mode: MapParamsCreate selects mode 1,
 * MapParamsLoad selects mode 0 for a payload of level 0 and otherwise leaves it alone. Loading
 * decodes into a local record and copies it out last, so a rejected payload leaves the caller's
 * record unchanged.
 */
#include "engine/map/mapparams.h"

#include <cmath>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/map/mapfile.h"
#include "engine/model/model.h"

namespace {

constexpr unsigned MAP_PARAMS_HEADER_BYTES = 5;
constexpr unsigned MAP_PARAMS_RECORD_BYTES = 36;

}  // namespace

void MapParamsCreate(MapParams* params, const MapDims& dims) {
    const unsigned cx = unsigned(std::lround(dims.x / CHUNK_DIMS));
    const unsigned cy = unsigned(std::lround(dims.y / CHUNK_DIMS));
    ASSERT_TEXT(float(cx) * CHUNK_DIMS == dims.x, "chunkDims.x * CHUNK_DIMS == dims.x");
    ASSERT_TEXT(float(cy) * CHUNK_DIMS == dims.y, "chunkDims.y * CHUNK_DIMS == dims.y");
    // The integer halves put an odd chunk on the positive side: 3 chunks run from -3072 to 6144, 2
    // chunks from -3072 to 3072.
    params->rect.x0 = -float(cx / 2) * CHUNK_DIMS;
    params->rect.y0 = -float(cy / 2) * CHUNK_DIMS;
    params->rect.x1 = float(cx - cx / 2) * CHUNK_DIMS;
    params->rect.y1 = float(cy - cy / 2) * CHUNK_DIMS;
    params->flags = 0x03000000 | MAP_PARAMS_FLAG_LEVEL3;
    for (uint32_t& word : params->guid)
        word = 0;
    ModelSetTextureMode(1);
}

bool MapParamsLoad(MapParams* params, const char16_t* name, unsigned bytes, const void* data) {
    // A 16-byte payload is an old form without header.
    if (!data || bytes == 16)
        return false;
    CByteReader in(data, bytes);
    // The reads consume the 5 header bytes in order, so Remaining() counts what follows them;
    // bytes beyond the 36 of the record are ignored.
    if (in.U32() != MAP_PARAMS_SIGNATURE || in.U8() != MAP_PARAMS_VERSION ||
        in.Remaining() < MAP_PARAMS_RECORD_BYTES)
        return false;
    static_assert(MAP_PARAMS_HEADER_BYTES + MAP_PARAMS_RECORD_BYTES == 41);
    MapParams read;
    read.rect.x0 = in.F32();
    read.rect.y0 = in.F32();
    read.rect.x1 = in.F32();
    read.rect.y1 = in.F32();
    read.flags = in.U32();
    for (uint32_t& word : read.guid)
        word = in.U32();
    // The terrain and every component size themselves by the rectangle:
    // one that is not a real extent fails the chunk here.
    const MapRect& r = read.rect;
    if (!std::isfinite(r.x0) || !std::isfinite(r.y0) || !std::isfinite(r.x1) || !std::isfinite(r.y1) ||
        !(r.x0 < r.x1) || !(r.y0 < r.y1) || r.x1 - r.x0 > MAP_PARAMS_MAX_EXTENT ||
        r.y1 - r.y0 > MAP_PARAMS_MAX_EXTENT) {
        LogMsg(2, "Map parameters: invalid rectangle (%f,%f,%f,%f)", double(r.x0), double(r.y0),
               double(r.x1), double(r.y1));
        return false;
    }
    // Level 0 is raised to 1, and the texture mode has to be chosen here, while the 0 can still be
    // told apart.
    if (!(read.flags >> 24)) {
        read.flags |= 0x01000000;
        ModelSetTextureMode(0);
    }
    if ((read.flags >> 24) >= 3)
        read.flags |= MAP_PARAMS_FLAG_LEVEL3;
    ASSERT_TEXT(name && name[0], "filename[0]");
    // The key mixes the hash of the whole name with that of the name less its first character; a
    // different name gives a wrong guid without failing the load.
    const uint32_t key = (StrHashI(name + 1) * 2) ^ StrHashI(name);
    for (uint32_t& word : read.guid)
        word ^= key;
    *params = read;
    return true;
}
