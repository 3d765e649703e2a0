// The two chat checks.
//
// ConstFilterChat censors listed words in a chat text in place, by filter
// level 1 to 3 (0 and above 3: off). The word list is a trie of 10-byte
// nodes (character u16, first child u16, child count u16, an action byte for
// each level, a reserved byte), each node's children consecutive and sorted
// by character, the root's children first. Actions: 1 a match inside one
// word, 2 anywhere, also across spaces, 3 from a word start inside one word,
// 4 a whole word. The text is matched in a normalised copy (full-width
// forms to ASCII, capitals to lower case, punctuation to spaces, katakana
// to hiragana), so positions match the input; every matched character
// becomes '-', spaces and punctuation inside a match stay.
//
// The client's own list is game data that this tree does not have: until
// ConstFilterSetWords installs one, the filter finds nothing.
// tools/textgen.py writes lists in this format.
//
// GmChatTextCheck copies a typed text and replaces every character that
// the region does not allow by '#'.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr unsigned CHAT_FILTER_NODE_BYTES = 10;

// Installs the word list (copied). A list whose children lie outside it
// is refused with a log line, and the filter keeps the list it had.
bool ConstFilterSetWords(const void* nodes, size_t bytes, unsigned rootChildren);
void ConstFilterChat(char16_t* text, unsigned level);

enum : uint32_t {
    CHAT_CHECK_CUT = 1,        // the text did not fit and was cut
    CHAT_CHECK_CONTROL = 2,    // a control character or one outside every class
    CHAT_CHECK_REGION = 8,     // a character the region does not allow
};
inline constexpr uint32_t CHAT_TEXT_REFUSED = 138;

// Returns CHAT_TEXT_REFUSED when any failure flag is set, else 0.
uint32_t GmChatTextCheck(char16_t* dest, const char16_t* source, size_t maxDest, unsigned region,
                         bool unrestricted, uint32_t* failureFlags);
