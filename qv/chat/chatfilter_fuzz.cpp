// Word lists come from a file the player edits and from the login server.
// Whatever a list file holds, reading it must give closed lists within the
// limits, with no empty word (which would match every text), and matching
// them over any text must stay inside the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/rtl/str.h"
#include "qv/chat/chatfilter.h"
#include "testing/scratchfolder.h"

namespace {

void CheckList(const ChatWordList& list) {
    const unsigned count = list.entries.Count();
    if (!count || list.entries[count - 1] != 0 || list.words > CHAT_FILTER_MAX_WORDS)
        std::abort();
    unsigned words = 0;
    unsigned i = 0;
    while (list.entries[i]) {
        const char16_t mode = list.entries[i++];
        if (mode != CHAT_FILTER_MODE_WORD && mode != CHAT_FILTER_MODE_ANY)
            std::abort();
        const unsigned start = i;
        while (i < count && list.entries[i])
            ++i;
        if (i == start || i - start > CHAT_FILTER_MAX_WORD_CHARS || i >= count)
            std::abort();
        ++i;
        ++words;
    }
    if (words != list.words || i != count - 1)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CScratchFolder folder("qvchatfilter");
    const std::string path = folder.HostFile("list.ini");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    ChatWordList censor, suppress;
    if (!ChatFilterLoadList(folder.File("list.ini").c_str(), &censor, &suppress, false))
        return 0;
    CheckList(censor);
    CheckList(suppress);

    // The input's own bytes as a text too: its words are likely to match.
    std::u16string text(u"a line, with words: <in> \"quotes\" - and more.");
    for (size_t i = 0; i + 1 < size && text.size() < 512; i += 2)
        text.push_back(char16_t(data[i] | data[i + 1] << 8));
    const size_t length = StrLen(text.c_str());
    ChatFilterMatch(text.data(), censor, true);
    if (StrLen(text.c_str()) != length)
        std::abort();
    ChatFilterMatch(text.data(), suppress, false);
    return 0;
}
