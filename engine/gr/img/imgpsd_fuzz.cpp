// PSD documents come from downloads: the image-file round trip (imgfuzz.h);
// every image read saves.
#include "engine/gr/img/imgfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ImgFuzzFileKind kind{ImgPsdIdentify, ImgPsdRead, ImgPsdSave, false, false};
    ImgFuzzRoundTrip(kind, data, size);
    return 0;
}
