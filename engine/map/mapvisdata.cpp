/*
 * Loads a map's ground profiles and decodes one chunk of them at a time into the visibility grid's
 * height entries. MapVisDataLoad checks the header and the offset table's size once and copies the
 * payload, so the caller's buffer need not outlive the call. MapVisDataGetHeights relies on that
 * check to read the table, then tests each offset and stream itself. Loading also sets the grid's
 * height parameter, which is kept outside CMapVisData.
 */
#include "engine/map/mapvisdata.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/map/mapvis.h"

namespace mapvisdata {

constexpr unsigned HEADER_BYTES = 16;
constexpr unsigned STREAM_HEADER_BYTES = 8;  // base, scale
constexpr float CHUNK_SIDE = 3072.0f;
constexpr unsigned ENTRY_FLOATS = 2;  // each height entry is 8 bytes

// One severity-2 line for the first broken profile of the data.
void Report(const CMapVisData* visData, const char* format, unsigned x, unsigned y, unsigned cell = 0) {
    if (visData->reported)
        return;
    visData->reported = true;
    LogMsg(2, format, x, y, cell);
}

uint32_t ChunksAcross(float extent) {
    // A rectangle 3072 wide gives 1 chunk and one 3073 wide gives 2. A negative or NaN extent
    // fails the test below and gives 0, so it is never converted to unsigned.
    const float chunks = std::ceil(extent / CHUNK_SIDE);
    return chunks > 0 ? uint32_t(chunks) : 0;
}

}  // namespace mapvisdata

CMapVisData* MapVisDataLoad(const MapRect& rect, unsigned bytes, const void* data) {
    using namespace mapvisdata;
    if (!data || bytes < HEADER_BYTES)
        return nullptr;
    CByteReader in(data, bytes);
    if (in.U32() != MAP_VISDATA_SIGNATURE || in.U32() != 0)
        return nullptr;
    const float parameter = in.F32();
    const uint32_t count = in.U32();
    if (in.Error() || in.Remaining() < count)
        return nullptr;
    auto* visData = new CMapVisData;
    visData->columns = ChunksAcross(rect.x1 - rect.x0);
    visData->rows = ChunksAcross(rect.y1 - rect.y0);
    // The offset table must lie inside the data before any offset is read.
    if (uint64_t(visData->columns) * visData->rows * 4 > count) {
        LogMsg(2, "Map visibility data: offset table past its %u bytes", count);
        delete visData;
        return nullptr;
    }
    visData->heights.Append(static_cast<const uint8_t*>(data) + HEADER_BYTES, count);
    // Set only after the last check, so a rejected payload leaves the grid's parameter as it was.
    MapVisSetHeightParam(parameter);
    return visData;
}

void MapVisDataDestroy(CMapVisData* visData) {
    delete visData;
}

void MapVisDataGetHeights(const CMapVisData* visData, unsigned x, unsigned y, float heights[]) {
    using namespace mapvisdata;
    ASSERT_TEXT(visData, "visData");
    if (x >= visData->columns || y >= visData->rows)
        return;
    const uint8_t* bytes = visData->heights.Ptr();
    const unsigned size = visData->heights.Count();
    // Within the copied bytes because the load made sure that columns x rows x 4 fits into them.
    const int32_t offset = int32_t(ByteLoadLe32(bytes + (size_t(y) * visData->columns + x) * 4));
    if (offset == -1)
        return;
    // The order matters: the sign is tested before the casts, and the offset against the size
    // before the subtraction, which would otherwise wrap.
    if (offset < 0 || unsigned(offset) > size || size - unsigned(offset) < STREAM_HEADER_BYTES) {
        Report(visData, "Map visibility data: chunk (%u, %u) has an offset past the data", x, y);
        return;
    }
    CByteReader in(bytes + offset, size - unsigned(offset));
    const float base = in.F32();
    const float scale = in.F32();
    // Decoded whole before any entry changes: a broken stream leaves the
    // heights as they were.
    uint8_t cells[MAP_VISDATA_CELLS];
    unsigned cell = 0;
    // No byte equals -1, so neither the first byte nor the one after a repeat count can be taken
    // for a repeat.
    int previous = -1;
    while (cell < MAP_VISDATA_CELLS) {
        const unsigned d = in.U8();
        if (in.Error())
            break;
        unsigned run = 1;
        if (int(d) == previous) {
            run += in.U8();
            if (in.Error())
                break;
            previous = -1;
        } else {
            previous = int(d);
        }
        // The bytes 5, 5, 3 give one cell and then a run of 1 + 3, five in all. The run is tested
        // before the write, which keeps cells from overflowing.
        if (run > MAP_VISDATA_CELLS - cell) {
            Report(visData, "Map visibility data: chunk (%u, %u) repeats past its cells", x, y);
            return;
        }
        for (unsigned i = 0; i < run; ++i)
            cells[cell++] = uint8_t(d);
    }
    if (cell != MAP_VISDATA_CELLS) {
        Report(visData, "Map visibility data: chunk (%u, %u) ends after %u of its cells", x, y, cell);
        return;
    }
    for (unsigned i = 0; i < MAP_VISDATA_CELLS; ++i) {
        if (!cells[i])
            continue;
        const float h = base + float(cells[i]) * scale;
        float& entry = heights[i * ENTRY_FLOATS];
        if (h < entry)
            entry = h;
    }
}
