// The character module on the game channel: its tables (charmsggen.h,
// written by tools/msggen.py from charmsg.txt), the senders that do more
// than copy their arguments, the dispatch procedures that pass records in
// another shape than the fields, and the character client's context slot.
//
// The character client itself is not built yet: its operations for the
// server's messages (CharCliOnMsg49-254) are least forms that log their
// calls (charcligen.cpp), except 182, which already loads the character's
// preference blob. A real client replaces them.
#pragma once

#include <cstdint>

#include "qv/char/chardata.h"
#include "qv/char/charmsggen.h"

inline constexpr uint32_t CHAR_MAX_TRANSACT_ITEM_COUNT = 16;
inline constexpr uint32_t CHAR_MAX_KNOT_COUNT = 16;
inline constexpr uint32_t CHAR_MAX_DRAW_MINIMAP_KNOT_COUNT = 16;
inline constexpr uint32_t CHAR_PREF_MAX_BYTES = 256;
inline constexpr unsigned CHAR_COST_STEPS = 21;

// Registers the character client's context procedures for slot 11.
void CharMsgStartup();

// agent, count (at most 16) of both arrays, the arrays.
void CharMsgSend16(uint32_t agent, uint32_t count, const uint32_t* first, const uint32_t* second);
// value, knot count (at most 16), knots as {x, y} pairs; each knot goes
// out as one word, y in the high half.
void CharMsgSend49(uint32_t value, uint32_t knotCount, const int32_t* knots);
// The u8 (second field) first, then the u32, then up to 4 item ids.
void CharMsgSend58(uint32_t byteValue, uint32_t value, uint32_t itemCount, const uint32_t* items);
// value and a block of seven words: the seven fields that follow.
void CharMsgSend62(uint32_t value, const uint32_t* block);
// a position, a second point {x, y} and a u32.
void CharMsgSend67(const GamePosition* pos, const float* point, uint32_t value);
// Message 80, or 83 when a flag array is given: each item's flag byte is
// the low byte of its flag (1 for a list without flags).
void CharMsgSend80(uint32_t kind, uint32_t giveValue, uint32_t giveCount, const uint32_t* giveItems,
                   const uint32_t* giveFlags, uint32_t recvValue, uint32_t recvCount,
                   const uint32_t* recvItems, const uint32_t* recvFlags);
// u8, a flag sent as 0 or 1, then as CharMsgSend80 without flags.
void CharMsgSend82(uint32_t kind, uint32_t flag, uint32_t giveValue, uint32_t giveCount,
                   const uint32_t* giveItems, uint32_t recvValue, uint32_t recvCount,
                   const uint32_t* recvItems);
// agent and values; more than 8 are cut to 8.
void CharMsgSend99(uint32_t agent, uint32_t count, const uint32_t* values);

// The cost of a step: 21 values, and the last for any step above.
uint32_t CharMsgGetCostStep(uint32_t step);

// Whether a character is active (the game server then keeps its preference
// blob): a controlled character exists, or the flag is set.
int CharCliHasActiveCharacter();
void CharCliSetActiveCharacter(int active);
// The preference environment's character upload: message 75 while a
// character is active, nothing otherwise.
void CharCliSendPrefData(unsigned bytes, const void* data);
// The controlled character's requests. 0 when sent (or, for the position,
// when there is nothing new to report); without a controlled character
// nonzero, for a dead one the complement of its status shifted by 4. The
// position goes out when it moved a unit or changed plane since the last
// report; the map point only inside the map's rectangle.
uint32_t CharCliReportPosition();
uint32_t CharCliSendMapPoint(float x, float y, uint32_t plane);
// Moves the controlled character by direction (dx, dy) times distance, the
// move type from the signs of a (forward) and b (sideways); with send,
// message 67 goes to the server. A move that cannot be planned stops the
// character (and resynchronises the agents when it stands off the path
// data).
uint32_t CharCliMoveDirection(float dx, float dy, float distance, float a, float b, bool send);
// Moves it to a point inside the map's rectangle; message 68 is sent.
uint32_t CharCliMoveToPoint(float x, float y, uint32_t plane);
// The controlled character stops where it stands, and the server hears
// where that is when it moved since the last report.
uint32_t CharCliStopAtPosition();
// Keyboard rotation (-1..1, asserted), the heading to face, and automatic
// turning, of the controlled character.
uint32_t CharCliRotate(float rotation);
uint32_t CharCliSetHeading(float x, float y);
void CharCliSetAutoTurn(bool on);
// The controlled character's heading ((0, 0) without one), and whether it
// is held still.
void CharCliGetHeading(float* x, float* y);
bool CharCliControlledIsFlag0();
// The controlled character was the source of an action (value types 4 and
// 50) within the last 2500 ms of the agent timer.
inline constexpr uint32_t CHAR_ACTED_RECENTLY_MS = 2500;
bool CharCliControlledActedRecently();
// The game camera hides the controlled character while its eye is inside
// it (nothing without one).
void CharCliSetHiddenByCamera(bool hidden);

void* CharCliContextCreate();
void CharCliContextDestroy(void* context);

