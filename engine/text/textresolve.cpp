// Resolution of coded strings: requests wait for the next TextUpdate, so
// callers always see the asynchronous path.
#include <string>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/text/text.h"

namespace {

struct Pending {
    TextResultProc proc;  // null once cancelled
    uintptr_t param;
    std::u16string text;
};

std::vector<Pending>& Queue() {
    static std::vector<Pending> s_queue;
    return s_queue;
}

std::vector<Pending>* s_delivering;  // the batch TextUpdate is delivering

}  // namespace

void TextResolveCoded(const char16_t* codedString, TextResultProc proc, uintptr_t param) {
    ASSERT_TEXT(codedString, "string");
    ASSERT(proc);
    size_t length = 0;
    while (length < TEXT_MAX_CHARS && codedString[length])
        ++length;
    Queue().push_back({proc, param, std::u16string(codedString, length)});
}

void TextResolveCancel(TextResultProc proc, uintptr_t param) {
    for (Pending& pending : Queue())
        if (pending.proc == proc && pending.param == param)
            pending.proc = nullptr;
    if (s_delivering)
        for (Pending& pending : *s_delivering)
            if (pending.proc == proc && pending.param == param)
                pending.proc = nullptr;
}

void TextUpdate(unsigned) {
    // Result procedures may start or cancel resolutions: deliver the ones
    // queued before this update, in order.
    std::vector<Pending> ready;
    ready.swap(Queue());
    s_delivering = &ready;
    for (size_t i = 0; i < ready.size(); ++i) {
        // A delivery may cancel later ones of this batch.
        if (TextResultProc proc = ready[i].proc) {
            ready[i].proc = nullptr;
            proc(ready[i].param, ready[i].text.c_str());
        }
    }
    s_delivering = nullptr;
}

void TextResolveReset() {
    Queue().clear();
}
