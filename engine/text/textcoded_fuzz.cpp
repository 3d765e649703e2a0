// Coded strings arrive from servers. Whatever the words, the gate and the
// parser stay inside them, and a string the gate accepts is one every
// builder takes: nested, appended or re-parameterised, and with its player
// ids replaced, it stays valid.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/rtl/prop.h"
#include "engine/text/text.h"

namespace {

const char16_t* Name(uint32_t value) {
    return value & 1 ? TextBuildCodedId(value) : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fuzzing process has no start-up list; the test replay has run it.
    if (!PropGet(PROP_SLOT_TEXT))
        TextStartup();
    size_t count = size / 2;
    if (!count)
        return 0;
    // Exactly the input's words, so a read past them shows under the
    // sanitizer.
    std::vector<char16_t> words(count);
    std::memcpy(words.data(), data, count * 2);
    const char16_t* start = words.data();
    const char16_t* term = start + count;

    const char16_t* end = CParser::Validate(start, term, false);
    if (end && (end <= start || end > term))
        std::abort();
    if (TextValidateCoded(start, count)) {
        // Names become nested strings, one level deeper than the gate
        // lets in from outside: the replaced string is checked for its
        // structure alone.
        const char16_t* replaced = TextReplaceParams(start, 13, 15, Name);
        const char16_t* replacedTerm = replaced;
        while (*replacedTerm)
            ++replacedTerm;
        if (CParser::Validate(replaced, replacedTerm + 1, false) != replacedTerm + 1)
            std::abort();
        // The builders validate their results strictly: an accepted string
        // that made one assert would end the process here.
        TextBuildCoded(1, {{TEXT_PARAM_CODED1, start}});
        TextAppendCodedStr(TextBuildCodedId(5), start);
        TextBuildCodedParams(start, {{TEXT_PARAM_NUM1, 2}});
    }
    TextReleaseBuffers();
    return 0;
}
