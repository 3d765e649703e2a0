#include "qv/ui/account/actmotd.h"

#include <cstdlib>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "base/services/tokentable.h"
#include "engine/frame/frame.h"

namespace {

// In this order: "LangCHS" (language 7) comes before "LangCHT" (6).
constexpr TokenTablePair s_actMotdFlagTokens[] = {
    {u"LangEnglish", 0x1},    {u"LangKorean", 0x2},   {u"LangFrench", 0x4},   {u"LangGerman", 0x8},
    {u"LangItalian", 0x10},   {u"LangSpanish", 0x20}, {u"LangCHS", 0x80},     {u"LangCHT", 0x40},
    {u"LangJPN", 0x100},      {u"LangPolish", 0x200}, {u"LangRussian", 0x400}, {u"LocAmerica", 0x10000},
    {u"LocEurope", 0x40000},  {u"LocKorea", 0x20000}, {u"LocCHS", 0x200000},  {u"LocCHN", 0x400000},
    {u"LocCHT", 0x80000},     {u"LocJPN", 0x100000},
};
constexpr size_t ACT_MOTD_WORD_CHARS = 256;  // longer words are cut

CTokenTable* s_actMotdFlags;

}  // namespace

void ActMotdStartup() {
    if (s_actMotdFlags)
        return;
    s_actMotdFlags = new CTokenTable;
    TokenTableBuild(s_actMotdFlags, unsigned(std::size(s_actMotdFlagTokens)), s_actMotdFlagTokens);
    std::atexit([] {
        delete s_actMotdFlags;
        s_actMotdFlags = nullptr;
    });
}

bool ActMotdParseFlags(const char16_t* line, uint32_t* flags) {
    ASSERT_TEXT(flags, "flags");
    ASSERT_TEXT(s_actMotdFlags, "s_flagTokens");
    *flags = 0;
    const char16_t* cursor = line ? line : u"";
    char16_t word[ACT_MOTD_WORD_CHARS];
    while (StrTokenize(&cursor, word, ACT_MOTD_WORD_CHARS, u" \t\"")) {
        const char16_t* at = word;
        unsigned flag = 0;
        if (!s_actMotdFlags->FindPrefix(&at, &flag)) {
            LogMsgW(2, u"Unknown flag token '%s' in MotD file", word);
            return false;
        }
        *flags |= flag;
    }
    return true;
}

int ActMotdProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}
