// The security matrix-card prompt: a picture of the printed card with the
// three challenged cells marked in order, and a keypad whose digit buttons
// stand in a new random order at every layout, so the answer is entered
// with the mouse.
//
// ActMatrixCardProc (actdialogs.h) is the prompt; its creation parameter
// points to the three challenged cells (0 to 80: row n / 9, column n % 9),
// which the login frame has checked. It notifies 6 for cancel and 7 with the
// answer (at most 31 characters), which it zeroes once handed on. Game
// thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

inline constexpr uint32_t MATRIX_ROW_COUNT = 10, MATRIX_COLUMN_COUNT = 10;  // header line included
inline constexpr uint32_t MATRIX_CARD_CELLS = 81;
inline constexpr uint32_t MATRIX_CHALLENGE_CELLS = 3;
inline constexpr uint32_t MATRIX_KEYPAD_DIGITS = 10;
inline constexpr unsigned MATRIX_ANSWER_CHARS = 32;  // the box's room, terminator included
inline constexpr uint32_t MATRIX_CELL_ART_FILE_ID = 282827;

// The prompt's children.
enum : uint32_t {
    ACT_MATRIX_CHILD_TITLE = 0,
    ACT_MATRIX_CHILD_CANCEL = 1,
    ACT_MATRIX_CHILD_SUBMIT = 2,
    ACT_MATRIX_CHILD_ANSWER = 3,
    ACT_MATRIX_CHILD_INSTRUCTION = 4,
    ACT_MATRIX_CHILD_GRID = 5,
    ACT_MATRIX_CHILD_KEYPAD = 6,
};
enum : uint32_t {
    ACT_MATRIX_NOTIFY_CANCEL = 6,
    ACT_MATRIX_NOTIFY_ANSWER = 7,  // data: const char16_t*
};
// The grid's frame list (its child 0) holds cells 0 to 99, row * 10 + column.
inline constexpr uint32_t ACT_MATRIX_GRID_CHILD_LIST = 0;
// Cell types and messages (value: the character shown).
enum : uint32_t { ACT_MATRIX_CELL_PLAIN = 0, ACT_MATRIX_CELL_HEADER = 1, ACT_MATRIX_CELL_CHALLENGED = 2 };
enum : uint32_t { ACT_MATRIX_CELL_MSG_HEADER = 70, ACT_MATRIX_CELL_MSG_CHALLENGE = 71 };
inline constexpr uint32_t ACT_MATRIX_CELL_CHILD_TEXT = 0;
// The keypad's children: the digits 0 to 9, then clear; its notifications
// (6 with the digit as value, 7 for clear).
inline constexpr uint32_t ACT_MATRIX_KEYPAD_CHILD_CLEAR = 10;
enum : uint32_t { ACT_MATRIX_KEYPAD_NOTIFY_DIGIT = 6, ACT_MATRIX_KEYPAD_NOTIFY_CLEAR = 7 };

int ActMatrixGridProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActMatrixCellProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActMatrixKeypadProc(const FrameMsgHdr* hdr, void* msg, void* out);

// The grid item of a card cell (0 to 80).
uint32_t ActMatrixCellItem(uint32_t cell);
// A uniform random order of the keypad's ten positions (Fisher-Yates over
// the system's random bytes): order[digit] = position.
void ActMatrixKeypadShuffle(uint8_t order[MATRIX_KEYPAD_DIGITS]);
