// DDS files come from downloads: the image-file round trip (imgfuzz.h) over
// their mip chains, and the cube reader on the same bytes.
#include "engine/gr/img/imgfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ImgFuzzFileKind kind{ImgDdsIdentify, ImgDdsRead, ImgDdsSave, false, true};
    ImgFuzzRoundTrip(kind, data, size);
    unsigned format, levels, texKind;
    Coord2u dims;
    if (ImgDdsIdentifyKind(data, size, &format, &dims, &levels, &texKind) && texKind == 2 &&
        uint64_t(dims.x) * dims.y <= (1u << 18)) {
        uint8_t*** faces = ImgAllocCube(format, dims, 0);
        ImgDdsReadCube(data, size, format, dims, levels, faces);
        MemFree(faces);
    }
    return 0;
}
