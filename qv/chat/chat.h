// The chat log and the chat edit line's state.
//
// The log (chat.cpp) keeps the last CHAT_LOG_LINES lines the chat window
// showed, by channel and arrival time, so the window can be rebuilt and
// the player can write them to a text file (a chat dump in "ChatDumps" of
// the user's data folder). It also takes the chat traffic the login server
// sends (event 35, sub-events 45 to 50): whispers, which are held while the
// game screen is not ready, filtered by the word filter, restricted to
// friends, party members and the trade partner when the player asks for
// it, and announced with a sound when their sender is new; and the server's
// short texts. Held whispers and remembered senders are bounded; events
// are read within the size they were posted with.
//
// The edit line's state (chatedit.cpp) outlives the edit line's controls:
// the history of sent lines, the recent whisper partners, the fragments
// typed when the edit line closed, and the set of candidate names it
// offers for whisper names (UI message 125 when the set changes).
//
// Game thread only.
#pragma once

#include <cstdint>

template <class T>
class CArray;
struct EventHdr;

inline constexpr uint32_t COMM_TYPES = 15;  // chat channels 0..14; 15: none
inline constexpr unsigned CHAT_LOG_LINES = 512;
inline constexpr uint32_t CHAT_CHANNEL_NOT_LOGGED = 7;
inline constexpr uint32_t CHAT_CHANNEL_NOTICE = 10;
inline constexpr uint32_t CHAT_CHANNEL_SERVER = 13;
inline constexpr uint32_t CHAT_CHANNEL_WHISPER = 14;
inline constexpr unsigned CHAT_PREF_NONE = 93;        // a channel without a hiding flag
inline constexpr unsigned CHAT_PREF_WHISPER_LIMIT = 85;  // whispers from known people only
inline constexpr uint32_t CHAT_SENDER_FORGET_MS = 180000;
inline constexpr uint32_t CHAT_WHISPER_SOUND_FILE = 152357;
inline constexpr uint32_t CHAT_WHISPER_SOUND_FLAGS = 0x40;
inline constexpr unsigned CHAT_HELD_WHISPERS_MAX = 256;
inline constexpr unsigned CHAT_SENDERS_MAX = 1024;
inline constexpr unsigned CHAT_NAME_CHARS = 20;
inline constexpr unsigned CHAT_DUMPS_MAX = 1000;

// The edit line's bounds.
inline constexpr unsigned CHAT_EDIT_HISTORY_MAX = 50;
inline constexpr unsigned CHAT_EDIT_WHISPER_NAMES = 8;
// UI message 125: the candidate names changed; the payload is the name
// set's array itself (zero-terminated coded strings one after another).
inline constexpr uint32_t UI_MSG_CHAT_NAMES = 0x1000007D;

// ---- the log

// Create and destroy the log with the edit line's state (the game screen's
// start and end).
void ChatInitialize();
void ChatShutdown();
// Stores a line (a coded text); nothing without a log or on channel 7.
void ChatLogAdd(const char16_t* codedText, uint32_t channel);
// The next stored line from *position (0: the oldest), its channel and
// file time of arrival; past the last: null, channel 15 and time 0.
const char16_t* ChatLogEnum(uint32_t* position, uint32_t* channel, uint64_t* fileTime);
// The hiding preference flag's value of a channel (0 without one) and its
// number (CHAT_PREF_NONE without one); channel < COMM_TYPES, asserted.
uint32_t ChatChannelIsHidden(uint32_t channel);
unsigned ChatChannelGetPref(uint32_t channel);
// Whispers are delivered at once, or held until delivery is switched on
// (then the held ones go in arrival order). Delivery starts off.
void ChatLogReleaseWhispers();
void ChatLogHoldWhispers();
// Writes the unhidden lines to "ChatDumps/qvNNN.txt" of the user's data
// folder and says where in a chat line.
void ChatLogDump();
// The login server's chat events (event 35), registered by
// ChatInitialize.
void ChatOnEvent(const EventHdr* hdr, const void* data);

// ---- the edit line

void ChatEditActivate();
void ChatEditDeactivate();
void ChatEditHistoryAdd(const char16_t* line);
const char16_t* ChatEditHistoryPrev();  // null at the oldest end
const char16_t* ChatEditHistoryNext();  // null past the newest
void ChatEditHistoryReset();
void ChatEditAddWhisperName(const char16_t* name);
const char16_t* ChatEditGetLastWhisperName();  // null when there is none
void ChatEditSetFragmentMessage(const char16_t* text, bool hadFocus);
void ChatEditGetFragmentMessage(const char16_t** text, bool* hadFocus);
void ChatEditSetFragmentWhisperName(const char16_t* text, bool hadFocus);
void ChatEditGetFragmentWhisperName(const char16_t** text, bool* hadFocus);
void ChatEditGetNameSet(CArray<char16_t>* out);
void ChatEditRefresh();
void ChatEditOnEvent(const EventHdr* hdr, const void* data);
// A name for display without its trailing words in parentheses or
// brackets, cut to destChars - 1 characters and terminated.
void ChatStripName(char16_t* dest, const char16_t* source, unsigned destChars);
