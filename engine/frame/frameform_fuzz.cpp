// Form files come from the data archive. Whatever a file holds, loading it
// and laying out a window with its forms must not fault.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/os/win32/exe/osstr.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/fnt/fntconv.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/gr/img/img.h"
#include "testing/scratchfolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fuzzing process has no start-up list: solid colours become
    // textures through the image library's converters.
    ImgStartup();
    FontConvStartup();  // and text becomes pages through the glyph converters
    CScratchFolder folder("qvforms");
    FILE* f = std::fopen(folder.HostFile("forms.ini").c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    // A device per input, closed again, so a run of seeds inside a test
    // program leaves no device behind for the tests after it.
    GrFakeInstall();  // the recording driver stands in for the back end
    HGrDevice device = GrDeviceCreate();
    FrameInitialize(device);
    FrameLoadForms(folder.File("forms.ini").c_str());
    uint32_t window = FrameCreate(0, 0, 0, FrameBaseProc, nullptr, u"Window");
    FrameSetPosition(window, {10, 10}, {300, 200});
    static const char16_t* const names[] = {u"A", u"B", u"Ok", u"Cancel", u"Text", u"SCREEN"};
    for (const char16_t* name : names)
        FrameCreate(window, 0, 0, FrameBaseProc, nullptr, name);
    for (const char16_t* form : names)
        FrameApplyForm(window, form);
    FrameRender(0.016f);
    FrameTestReset();  // forms too, so every input starts afresh
    HandleClose(device);
    return 0;
}
