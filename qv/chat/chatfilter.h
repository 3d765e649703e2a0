// The chat word filter: what every chat text shown to the player goes
// through (whispers, chat lines, party search texts, texts over
// characters).
//
// After the coded-text module's own pass (ConstFilterChat), two pairs of
// word lists apply: the player's own, kept in "ChatFilter.ini" in the
// per-user data folder, and the built-in pair that the login server
// delivers as data archive file 10. A suppress word blanks the whole text;
// a censor word is overwritten with dashes. The player's file is looked at
// again at most about once a second and re-read when its time stamp grows;
// a file that goes away leaves the last lists in force. The built-in lists
// are read once, and only after the login client stored the file in this
// run; filter level 0 never uses them.
//
// A word list is a run of entries {mode, word, 0} closed by a 0: mode
// 'w' (the word must stand alone: the text's ends or one of space " , - .
// : ; < > on both sides) or 'a' (anywhere). A list file is a profile with
// a section "ChatFilter" whose keys are the words; the first value is
// "Censor" (the default) or "Suppress", ignoring case (any other value
// skips the word), the second "Word" for a word that must stand alone.
// Both files are outside input: besides the profile reader's own bounds a
// list holds at most CHAT_FILTER_MAX_WORDS words of at most
// CHAT_FILTER_MAX_WORD_CHARS characters; the rest is logged and skipped.
//
// Filtering works in place and allocates nothing. Game thread only.
#pragma once

#include "base/rtl/array.h"

inline constexpr char16_t CHAT_FILTER_MODE_WORD = u'w';
inline constexpr char16_t CHAT_FILTER_MODE_ANY = u'a';
inline constexpr unsigned CHAT_FILTER_MAX_WORDS = 1024;
inline constexpr unsigned CHAT_FILTER_MAX_WORD_CHARS = 64;

struct ChatWordList {
    CArray<char16_t> entries;  // empty, or closed by its 0
    unsigned words = 0;
};

// Filters the text in place by the player's filter level (0-3).
void ChatFilterApply(char16_t* text, unsigned level);
// Appends the words of a list file to the two lists and closes them;
// false (logged at severity 1 when reportFailure is set) when the file
// could not be read.
bool ChatFilterLoadList(const char16_t* path, ChatWordList* censor, ChatWordList* suppress,
                        bool reportFailure);
// Applies one closed list; true when a suppress list emptied the text.
bool ChatFilterMatch(char16_t* text, const ChatWordList& list, bool censor);
