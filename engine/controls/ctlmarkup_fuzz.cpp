// Markup comes in server texts. Whatever the text, a layout must stay
// inside its string, take no more than it is offered and end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/controls/ctltextml.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"

namespace {

struct Span {
    const char16_t* begin;
    const char16_t* end;
};

void Snippet(const CtlTextMl::Style* style, const FrameRectF* rect, FramePoint* offset,
             FrameRectF* bounds, uint32_t* charCount, const char16_t* text, void* param) {
    auto* span = static_cast<Span*>(param);
    if (text < span->begin || text + *charCount > span->end || offset->y > 0 ||
        style->indent > 64 || rect->x0 != rect->x0)
        std::abort();
    for (uint32_t i = 0; i < *charCount; ++i)
        if (!text[i])
            std::abort();  // a run never holds the terminator
    // All of a run while there is room, half of it (maybe none) after;
    // long runs move the pen down so the layout fills.
    uint32_t taken = *charCount;
    if (rect->y1 + offset->y - 10 < rect->y0)
        taken /= 2;
    *charCount = taken;
    offset->x += float(taken % 8);
    offset->y -= 12.0f * float(taken / 8);
    *bounds = {rect->x0, rect->y1 - 10, rect->x0 + float(taken), rect->y1};
}

void Image(const CtlTextMl::Style*, HGrMaterial, FramePoint, FrameSize size, FramePoint,
           FramePoint, FramePoint, void*) {
    if (!(size.w >= 0 && size.h >= 0))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // A device per input, closed again, so a run of seeds inside a test
    // program leaves no device behind for the tests after it.
    GrFakeInstall();  // the recording driver stands in for the back end
    HGrDevice device = GrDeviceCreate();
    FrameInitialize(device);
    float height = float(data[0]) * 4;
    data += 2;
    size -= 2;
    size_t chars = size / 2;
    std::vector<char16_t> text(chars + 1, 0);
    std::memcpy(text.data(), data, chars * 2);
    Span span{text.data(), text.data() + chars};
    CtlTextMl::Style style{};
    style.anchorId = -1;
    style.font = -1;
    HGrMaterial images[1] = {nullptr};
    FrameRectF rect{0, 0, 300, height};
    FrameRectF bounds;
    CtlTextMl::Markup(&style, 10, &rect, &bounds, text.data(), images, 1, Image, Snippet, &span);
    FrameTestReset();
    HandleClose(device);
    return 0;
}
