// String files come from servers. Whatever a file's bytes, reading it
// stays inside them, and every string read from it resolves (with its
// placeholders filled and the fix-ups applied, enciphered or not) without
// reading past its record or asserting.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/rtl/prop.h"
#include "engine/text/textpriv.h"

namespace {

std::vector<uint8_t> s_file;  // exactly the input's bytes

HHandle Open(const char16_t*) {
    return reinterpret_cast<HHandle>(&s_file);
}
bool Ready(HHandle) {
    return true;
}
const void* Lock(HHandle, uint32_t* bytes) {
    *bytes = uint32_t(s_file.size());
    return s_file.data();
}
void Unlock(HHandle, const void*) {}
void Close(HHandle) {}
const TextFileOps s_ops = {Open, Ready, Lock, Unlock, Close};

void NoDownload(uint32_t) {}
void Ignore(uintptr_t, const char16_t*) {}

constexpr uint32_t STRINGS = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fuzzing process has no start-up list; the test replay has run it.
    if (!PropGet(PROP_SLOT_TEXT))
        TextStartup();
    s_file.assign(data, data + size);
    PropContext* previous = PropContextGet();
    PropContext* context = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
    PropContextSet(context);
    PropSet(PROP_SLOT_TEXT, TextContextCreate());

    TextCacheSetFileOps(&s_ops);
    TextSetDownloadFunc(NoDownload, STRINGS);
    const char16_t* ids[1] = {u"fuzz"};
    TextSetLanguageFiles(0, 1, ids);
    TextSetLanguage(size ? data[0] % 6 : 0);  // the fix-ups of each language
    for (uint32_t id = 0; id <= STRINGS; ++id) {
        TextResolveCoded(TextBuildCoded(id, {{TEXT_PARAM_NUM1, 1234567},
                                             {TEXT_PARAM_STR1, u"[x]"},
                                             {TEXT_PARAM_CODED1 + 1, TextBuildCodedId(0)}}),
                         Ignore, 0);
        CArray<char16_t> keyed;  // the same id with a string key
        TextAppendValue(&keyed, id);
        TextAppendValue(&keyed, 0x0123456789ABCDEFull + id);
        keyed.Add(TERM_FINAL);
        TextResolveCoded(keyed.Ptr(), Ignore, 0);
    }
    TextUpdate(0);
    TextReleaseBuffers();

    PropContextSet(previous);
    PropContextDestroy(context);
    return 0;
}
