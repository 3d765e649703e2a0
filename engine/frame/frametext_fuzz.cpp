// Text comes from servers and data files. Whatever the text, box and flags,
// a layout must stay inside its string and its line limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/fnt/fntconv.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/gr/img/img.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8)
        return 0;
    // A fuzzing process has no start-up list: solid colours become
    // textures through the image library's converters.
    ImgStartup();
    FontConvStartup();  // and text becomes pages through the glyph converters
    // The frame system starts and stops with each input, so this target
    // leaves nothing behind for another run in the same process (the seed
    // replay runs every target of the folder in one test executable).
    // A device per input, closed again, so a run of seeds inside a test
    // program leaves no device behind for the tests after it.
    GrFakeInstall();  // the recording driver stands in for the back end
    HGrDevice device = GrDeviceCreate();
    FrameInitialize(device);
    uint32_t flags = data[0] & 0x1F;
    float width = float(int8_t(data[1])) * 4;
    float height = float(int8_t(data[2])) * 4;
    uint32_t maxChars = data[3] == 0xFF ? 0xFFFFFFFFu : data[3];
    FramePoint penPoint{float(int8_t(data[4])), float(int8_t(data[5]))};
    bool pen = data[6] & 1;
    data += 8;
    size -= 8;
    // The text is exactly the input: no terminator unless the input has one
    // within maxChars, so a read past either end shows under the sanitizer.
    size_t chars = size / 2;
    std::vector<char16_t> text(chars + 1, 0);
    std::memcpy(text.data(), data, chars * 2);
    if (maxChars == 0xFFFFFFFFu)
        text[chars] = 0;
    else if (maxChars > chars)
        maxChars = uint32_t(chars);
    CArray<FrameTextLine> lines;
    uint32_t consumed = 0;
    FrameRectF bounds{};
    FrameTextParams params{FrameTextParams::LINES | FrameTextParams::CHARS |
                               FrameTextParams::BOUNDS | (pen ? FrameTextParams::PEN : 0u),
                           &bounds, &consumed, &lines, &penPoint};
    FrameRectF rect{0, 0, width, height};
    CArray<HGrModel> models;
    FrameLayoutText(0, text.data(), maxChars, &rect, flags, FRAME_TEXT_STYLE_DEFAULT, 0, 0,
                    &params, &models);
    size_t limit = maxChars == 0xFFFFFFFFu ? chars : maxChars;
    if (consumed > limit || lines.Count() > 1000 || models.Count() > lines.Count())
        std::abort();
    for (const FrameTextLine& line : lines) {
        if (line.start < text.data() || line.start + line.drawn > text.data() + limit ||
            line.drawn > line.consumed)
            std::abort();
    }
    for (HGrModel model : models)
        HandleClose(model);
    FrameTestReset();
    HandleClose(device);
    return 0;
}
