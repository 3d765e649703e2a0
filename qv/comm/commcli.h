// The communication client: the small module through which chat leaves the
// client and finished chat lines reach the chat window.
//
// Leaving: every line the player types, and every slash command another
// window issues for the player, goes to the game server as message 106
// {target agent, text of at most 137 characters}. A copy of the whole line
// is kept in a ring of 16 slots: the n-th line since the last reset sits in
// slot n mod 16. The game server counts the lines it receives on the
// connection from 0 and, when it wants one to reach the login server's
// chat service, sends message 265 with that count mod 16; the client then
// forwards its own copy (the whole text, not the cut one) to the login
// server. Because the ring is reset whenever the game connection ends, the
// server's count and the write index start at 0 together on every
// connection.
//
// Arriving: CommCliPostChatLine turns a coded text that a game-state client
// built into a chat line of a channel, with the players its arguments
// number (kinds 13 to 15) replaced by their coded names, and broadcasts it
// as UI message 126; the UI root adds it to the chat log and the chat
// window shows it.
//
// Game thread only; no lock.
#pragma once

#include <cstdint>

inline constexpr unsigned COMM_RING_SLOTS = 16;
// The characters of a line that message 106 carries (a terminator follows).
inline constexpr unsigned COMM_SEND_CHARS = 137;

// UI message 126: a finished chat line.
inline constexpr uint32_t UI_MSG_COMM_CHAT_LINE = 0x1000007E;
struct CommChatLine {
    uint32_t channel;
    const char16_t* text;  // coded; valid only while the message is handled
};

// Stores the whole text in the ring and sends it (cut) to the game server.
void CommCliSendChat(const char16_t* text, uint32_t targetAgent);
// Sends the stored line of a slot to the login server; an index above 15
// or an empty slot is ignored.
void CommCliForward(uint32_t index);
// The coded text must be well formed (asserted: callers build it).
void CommCliPostChatLine(uint32_t channel, const char16_t* codedText);
// Empties the slots; the write index stays.
void CommCliClearRing();
// Empties the slots and starts the write index at 0 again: the game
// connection ended or the mission client stopped.
void CommCliReset();
// The text id explaining a result code of the login server's chat and
// friend services; 0 for a code without one.
uint32_t CommCliGetServerText(uint32_t code);
