// Coded strings from servers may nest strings inside parameters to any
// depth. The input is read as steps that build a string which is well
// formed by construction (open a nested string, close one, add a
// parameter, a sibling segment or a literal run), so the fuzzer reaches
// deep nesting at once. Whatever it builds: the gate lets the string in
// exactly when it is nested at most TEXT_CODED_MAX_DEPTH deep, and a string
// it lets in resolves during the call, from strings in memory, to a text
// of at most TEXT_MAX_CHARS characters.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/rtl/prop.h"
#include "engine/text/textpriv.h"

namespace {

// Text ids 0-3: a doubling, a letter and two mixes of placeholders, as
// one string file (every text non-empty: the cache keeps only those, so
// every string is in memory once the file was read).
std::vector<uint8_t> MakeFile() {
    std::vector<uint8_t> file;
    for (const std::u16string& text :
         {std::u16string(u"%str1%%str1%"), std::u16string(u"x"), std::u16string(u"%num1% %str2%"),
          std::u16string(u"[s]%str3%")}) {
        const size_t bytes = 6 + 2 * text.size();
        file.insert(file.end(), {uint8_t(bytes), uint8_t(bytes >> 8), 0, 0, 16, 0});
        for (char16_t c : text)
            file.insert(file.end(), {uint8_t(c), uint8_t(c >> 8)});
    }
    return file;
}

const std::vector<uint8_t>& File() {
    static const std::vector<uint8_t> s_file = MakeFile();
    return s_file;
}

HHandle Open(const char16_t*) {
    return reinterpret_cast<HHandle>(const_cast<std::vector<uint8_t>*>(&File()));
}
bool Ready(HHandle) {
    return true;
}
const void* Lock(HHandle, uint32_t* bytes) {
    *bytes = uint32_t(File().size());
    return File().data();
}
void Unlock(HHandle, const void*) {}
void Close(HHandle) {}
const TextFileOps s_ops = {Open, Ready, Lock, Unlock, Close};

void NoDownload(uint32_t) {}

void Keep(uintptr_t param, const char16_t* text) {
    *reinterpret_cast<std::u16string*>(param) = text;
}

constexpr uint32_t STRINGS = 4;

// The string the steps build, and how deep it nests.
struct Built {
    std::u16string words;
    unsigned maxDepth = 0;
};

Built Build(const uint8_t* data, size_t size) {
    Built b;
    unsigned depth = 0;
    bool params = true;  // after a segment: parameters may follow
    auto segment = [&](uint8_t byte) { b.words += char16_t(WORD_VALUE_BASE + byte % STRINGS); };
    segment(size ? data[0] : 0);
    for (size_t i = 1; i < size && b.words.size() < TEXT_CODED_MAX_WORDS / 2; ++i) {
        const uint8_t byte = data[i];
        switch (byte % 7) {
        case 0:  // open (byte >> 3) + 1 nested strings, a segment in each
            for (unsigned n = 0; n <= unsigned(byte >> 3); ++n) {
                if (!params)
                    b.words += CONCAT_CODED, segment(byte), params = true;
                b.words += char16_t(WORD_VALUE_BASE + TEXT_PARAM_CODED1 + n % 3);
                segment(byte >> 1);
                if (++depth > b.maxDepth)
                    b.maxDepth = depth;
            }
            break;
        case 1:  // close the innermost nested string
            if (depth) {
                b.words += TERM_INTERMEDIATE;
                --depth;
                params = true;
            }
            break;
        case 2:  // a literal parameter
            if (params)
                b.words += {char16_t(WORD_VALUE_BASE + TEXT_PARAM_STR1 + byte % 3), u'a',
                            TERM_INTERMEDIATE};
            break;
        case 3:  // a numeric parameter
            if (params)
                b.words += {char16_t(WORD_VALUE_BASE + TEXT_PARAM_NUM1 + byte % 6),
                            char16_t(WORD_VALUE_BASE + byte)};
            break;
        case 4:  // a sibling segment
            b.words += CONCAT_CODED;
            segment(byte >> 3);
            params = true;
            break;
        case 5:  // a literal run
            b.words += {CONCAT_LITERAL, u'b', TERM_INTERMEDIATE};
            params = false;
            break;
        default:  // close every nested string
            if (depth)
                params = true;  // back in the parameters of the outermost
            while (depth) {
                b.words += TERM_INTERMEDIATE;
                --depth;
            }
            break;
        }
    }
    while (depth--)
        b.words += TERM_INTERMEDIATE;
    b.words += TERM_FINAL;
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fuzzing process has no start-up list; the test replay has run it.
    if (!PropGet(PROP_SLOT_TEXT))
        TextStartup();
    const Built built = Build(data, size);
    PropContext* previous = PropContextGet();
    PropContext* context = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
    PropContextSet(context);
    PropSet(PROP_SLOT_TEXT, TextContextCreate());
    TextCacheSetFileOps(&s_ops);
    TextSetDownloadFunc(NoDownload, STRINGS);
    const char16_t* ids[1] = {u"nest"};
    TextSetLanguageFiles(0, 1, ids);
    TextSetLanguage(0);

    const bool accepted = TextValidateCoded(built.words.c_str(), built.words.size());
    if (accepted != (built.maxDepth <= TEXT_CODED_MAX_DEPTH))
        std::abort();
    if (accepted) {
        std::u16string text = u"(none)";
        TextResolveCoded(built.words.c_str(), Keep, uintptr_t(&text));
        if (text == u"(none)" || text.size() > TEXT_MAX_CHARS)
            std::abort();
    }
    TextReleaseBuffers();
    PropContextSet(previous);
    PropContextDestroy(context);
    return 0;
}
