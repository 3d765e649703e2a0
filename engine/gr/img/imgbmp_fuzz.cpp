// BMP files come from downloads: the image-file round trip (imgfuzz.h).
// Bit fields can name formats with alpha, which are not written, so a
// refused save is allowed.
#include "engine/gr/img/imgfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ImgFuzzFileKind kind{ImgBmpIdentify, ImgBmpRead, ImgBmpSave, true};
    ImgFuzzRoundTrip(kind, data, size);
    return 0;
}
