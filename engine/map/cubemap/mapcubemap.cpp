/*
 * Reads a chunk of cube textures placed at points in the map and answers which one serves a given
 * point. Loading checks the head, then decodes one image per sample into the list, and any format
 * error destroys the partly filled object. Lookups compare squared distances and create a shared
 * fallback cube when the list is empty. The object holds the texture handles until it is
 * destroyed.
 */
#include "engine/map/cubemap/mapcubemap.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/gr/grimage.h"

namespace mapcubemap {

constexpr uint8_t TAG_SAMPLES = 0, TAG_END = 255;
constexpr unsigned SAMPLE_HEAD_BYTES = 20;  // u32 size, f32 x, y, z, u32 flags

// Clearing the lowest set bit leaves zero for a power of two: 8 & 7 is 0, while 12 & 11 is 8 and
// is refused.
bool IsPow2AtLeast4(unsigned n) {
    return n >= 4 && !(n & (n - 1));
}

// The image as a cube texture, or none when it is not a cube the core
// takes (a DDS cube of power-of-two faces at least 4 wide).
HGrTextureCube DecodeCube(const uint8_t* image, unsigned bytes) {
    uint8_t*** faces = nullptr;
    unsigned format = GR_FORMATS, levels = 0;
    Coord2u dims{};
    if (!GrImageLoadCubeMemory(bytes, image, &faces, &format, &dims, &levels))
        return nullptr;
    if (!IsPow2AtLeast4(dims.x) || !IsPow2AtLeast4(dims.y) || !levels) {
        // No texture takes these faces over, so they are freed here; past this point the create
        // call owns them.
        MemFree(faces);
        return nullptr;
    }
    return GrTextureCubeCreate(faces, format, dims, levels, GR_TEXTURE_TRANSFER_OWNERSHIP);
}

bool ReadSamples(CByteReader& in, CMapCubeMap* cubeMap) {
    const unsigned count = in.U16();
    if (in.Error())
        return false;
    cubeMap->samples.Reserve(cubeMap->samples.Count() + count);
    for (unsigned i = 0; i < count; ++i) {
        if (in.Remaining() < SAMPLE_HEAD_BYTES)
            return false;
        const uint32_t size = in.U32();
        MapCubeMapSample sample{};
        sample.position.x = in.F32();
        sample.position.y = in.F32();
        sample.position.z = in.F32();
        sample.flags = in.U32();
        // Taking the bytes before decoding puts the reader at the next sample even when this image
        // turns out to be no cube.
        const uint8_t* image = in.Take(size);
        if (!image)
            return false;
        sample.texture = DecodeCube(image, size);
        if (!sample.texture) {
            LogMsg(2, "Failed to load cubeMap sample cube texture data.");
            // The sample keeps its place and position, so a bad image does not hand its area to a
            // neighbour.
            sample.texture = GrTextureCubeCreateSolidColor(MAP_CUBEMAP_BAD_COLOR, 0);
        }
        cubeMap->samples.Add(sample);
    }
    return true;
}

}  // namespace mapcubemap

CMapCubeMap* MapCubeMapCreate() {
    return new CMapCubeMap;
}

CMapCubeMap* MapCubeMapLoad(unsigned bytes, const void* data, const char16_t*) {
    using namespace mapcubemap;
    CByteReader in(data, bytes);
    CMapCubeMap* cubeMap = new CMapCubeMap;
    // The reads run left to right in file order and stop at the first mismatch, so these
    // conditions cannot be reordered.
    const bool ok = in.U32() == MAP_CUBEMAP_SIGNATURE && in.U32() == MAP_CUBEMAP_VERSION &&
                    in.U8() == TAG_SAMPLES && ReadSamples(in, cubeMap) && in.U8() == TAG_END && !in.Error();
    if (!ok) {
        // Samples added before the failure already hold textures, which a plain delete would not
        // close here.
        MapCubeMapDestroy(cubeMap);
        return nullptr;
    }
    return cubeMap;
}

void MapCubeMapDestroy(CMapCubeMap* cubeMap) {
    ASSERT_TEXT(cubeMap, "cubeMap");
    for (MapCubeMapSample& sample : cubeMap->samples)
        HandleCloseSafe(sample.texture);
    HandleCloseSafe(cubeMap->defaultTexture);
    delete cubeMap;
}

HGrTextureCube MapCubeMapGetTexture(CMapCubeMap* cubeMap, const CVector3& point) {
    ASSERT_TEXT(cubeMap, "cubeMap");
    const MapCubeMapSample* nearest = nullptr;
    float best = 0;
    for (const MapCubeMapSample& sample : cubeMap->samples) {
        const float dx = sample.position.x - point.x, dy = sample.position.y - point.y,
                    dz = sample.position.z - point.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        // The null test admits the first sample whatever its distance; the strict comparison then
        // keeps the earlier of two equals.
        if (!nearest || d2 < best) {
            nearest = &sample;
            best = d2;
        }
    }
    if (nearest)
        return nearest->texture;
    if (!cubeMap->defaultTexture)
        cubeMap->defaultTexture = GrTextureCubeCreateSolidColor(MAP_CUBEMAP_DEFAULT_COLOR, 0);
    return cubeMap->defaultTexture;
}

HGrTextureCube MapCubeMapGetFlagged(const CMapCubeMap* cubeMap, unsigned which) {
    if (!cubeMap || which != 1 || !cubeMap->samples.Count())
        return nullptr;
    const MapCubeMapSample& first = cubeMap->samples[0];
    if (!(first.flags & MAP_CUBEMAP_FLAG_PREVIEW) || !first.texture)
        return nullptr;
    // The caller closes this handle itself; the map's own stays open.
    return HandleDuplicate(first.texture);
}
