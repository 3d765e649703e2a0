// The trade client: the one trade the player can be in, through the game
// server. The trade window drives it with the requests below and listens
// to its UI messages; at most one request is outstanding, and the server's
// answer (message 1) settles it. Game thread only.
#pragma once

#include <cstdint>

enum : uint32_t {
    TRADE_FLAG_OPEN = 0x1,
    TRADE_FLAG_SUBMITTED = 0x2,  // the own offer was submitted
    TRADE_FLAG_ACCEPTED = 0x4,   // the own acceptance was sent
};

// The request waiting for its answer.
enum : uint32_t {
    TRADE_REQUEST_NONE,
    TRADE_REQUEST_CANCEL,
    TRADE_REQUEST_ACCEPT,
    TRADE_REQUEST_ADD,
    TRADE_REQUEST_REVOKE,
    TRADE_REQUEST_REMOVE,
    TRADE_REQUEST_WITHDRAW,
    TRADE_REQUEST_SUBMIT,
};

// The entries a partner's offer holds at most; the server cannot grow it
// without end.
inline constexpr uint32_t TRADE_PARTNER_ENTRIES_MAX = 64;

// The trade client's UI messages (0x10000000 + n); payload words given, or
// none.
enum : uint32_t {
    UI_MSG_TRADE_OWN_ADDED = 0x10000000 + 258,    // {item}
    UI_MSG_TRADE_OWN_REMOVED = 0x10000000 + 259,  // {item}: left the own offer or released
    UI_MSG_TRADE_CLOSED = 0x10000000 + 349,       // closed in answer to a request
    UI_MSG_TRADE_FLAGS = 0x10000000 + 350,
    UI_MSG_TRADE_ENDED = 0x10000000 + 351,        // the server ended the trade
    UI_MSG_TRADE_OPENED = 0x10000000 + 352,       // {1 by message 0, 0 by message 5; value}
    UI_MSG_TRADE_353 = 0x10000000 + 353,          // server message 6
    UI_MSG_TRADE_PARTNER_EMPTIED = 0x10000000 + 354,
    UI_MSG_TRADE_355 = 0x10000000 + 355,          // an answer of status 3
    UI_MSG_TRADE_COUNT = 0x10000000 + 356,        // {count}
    UI_MSG_TRADE_FAILED = 0x10000000 + 357,       // the request failed
    UI_MSG_TRADE_DONE = 0x10000000 + 358,         // the request succeeded
};

struct TradeCliEntry {
    uint32_t itemId;
    uint32_t quantity;
};

// Requests: false, and nothing sent, while another is pending.
// Without an open trade: true and nothing else.
bool TradeCliCancel();
bool TradeCliAccept();
bool TradeCliRevokeAccept();  // only after an acceptance
bool TradeCliAddItem(uint32_t itemId, uint32_t quantity);
bool TradeCliRemoveItem(uint32_t itemId);  // false when the own offer has no such item
bool TradeCliWithdrawOffer();             // only after a submit
bool TradeCliSubmitOffer(uint32_t gold);  // false once submitted

// The offers: the gold, and the entries (valid until the next trade message
// or request).
void TradeCliGetOwnOffer(uint32_t* gold, uint32_t* count, const TradeCliEntry** entries);
void TradeCliGetPartnerOffer(uint32_t* gold, uint32_t* count, const TradeCliEntry** entries);
uint32_t TradeCliGetFlags();
bool TradeCliIsBusy();
// The partner's name as the window knows it (null: none).
void TradeCliSetPartnerName(const char16_t* name);
bool TradeCliIsPartnerName(const char16_t* name);
// Both offers emptied, the flags and the pending request cleared (leaving
// the game server).
void TradeCliReset();
