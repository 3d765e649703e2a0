// Watching a match: the observer's focus on an agent or a map marker with
// the ranking of the teams present by how close they are to it (messages
// 173 and 174, then every CHAR_OBSERVER_RANK_MS of the agent timer), and
// the score table of time slices the score charts read. Game thread only.
//
// The score table takes the server's words by the score indexes of a mask,
// three a slice entry; an update whose word count is not the one its mask
// and slice count need, that is not the next slice, or that would make the
// table hold CHAR_SCORE_MAX_SLICES slices or more than CHAR_SCORE_MAX_WORDS
// words is logged at severity 2 and leaves the table as it was.
#pragma once

#include <cstdint>

template <class T>
class CArray;

inline constexpr uint32_t CHAR_OBSERVER_RANK_MS = 5000;
inline constexpr uint32_t CHAR_SCORE_VALUES = 3;  // the words of a slice entry
inline constexpr uint32_t CHAR_SCORE_MAX_SLICES = 65536;
inline constexpr uint32_t CHAR_SCORE_MAX_WORDS = 1u << 20;

// After each ranking: the team tokens, most involved first.
inline constexpr uint32_t UI_MSG_CHAR_OBSERVER_RANKING = 0x1000010C;
struct CharUiObserverRanking {
    uint32_t count;
    const uint32_t* tokens;
};

// Ranks the teams round the observed agent or marker now (and again
// CHAR_OBSERVER_RANK_MS later); without either nothing, and no later one.
void CharCliObserverRank();

// The score table: all slices anew (n slices for each index of the mask),
// or slice t added; words are consumed index by index from the lowest,
// CHAR_SCORE_VALUES an entry.
void CharCliScoreSet(uint32_t n, uint32_t mask, uint32_t count, const uint32_t* words);
void CharCliScoreAppend(uint32_t t, uint32_t mask, uint32_t count, const uint32_t* words);
// The next score index at or after *cursor that has entries (*cursor moves
// past it); 0 when none is left (*cursor unchanged: index 0 moves it to 1).
uint32_t CharCliScoreEnum(uint32_t* cursor);
// Appends value `column` (< CHAR_SCORE_VALUES) of each of the index's
// entries, in slice order.
void CharCliScoreGetColumn(uint32_t index, uint32_t column, CArray<uint32_t>* out);
uint32_t CharCliScoreGetSliceCount();
