/*
 * Hands out pointers into two generated tables, a language's row of file ids and the enciphered
 * bit set, and ties their sizes to the header's counts.
 */
#include "qv/const/consttext.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/text/text.h"

namespace {

#include "qv/const/tool/encrypted.inc"
#include "qv/const/tool/textfile.inc"

static_assert(CONST_STRING_IDS == TEXT_ID_NONE);  // the count is also "no text"
// Rounding up keeps the last, partly filled word: 100298 ids need 3135.
static_assert(std::size(s_fileId) == CONST_TEXT_LANGUAGES &&
              std::size(s_fileId[0]) == CONST_TEXT_FILES &&
              std::size(s_encryptedStrings) == (CONST_STRING_IDS + 31) / 32);

}  // namespace

const char16_t* const* ConstTextGetFileId(unsigned language) {
    ASSERT_TEXT(language < std::size(s_fileId), "language < arrsize(s_fileId)");
    return s_fileId[language];
}

const uint32_t* ConstEncryptedStringBits() {
    return s_encryptedStrings;
}
