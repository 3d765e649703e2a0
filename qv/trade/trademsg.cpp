/*
 * Keeps the client's side of a trade between two players: both offers, the state flags and the one
 * request that waits for an answer, all in a context held in a property slot. A request checks
 * that nothing is pending, remembers its arguments and sends its message. The server's answer
 * carries just a status, so TradeCliOnMsg1 applies or undoes the change from what was remembered.
 * The other handlers open or end the trade, replace the flags or update the partner's offer, and
 * TradeUi broadcasts the news to the windows.
 */
#include "qv/trade/trademsg.h"

#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/frame/frame.h"
#include "qv/trade/tradecli.h"

namespace {

// One side's offer. Entries stay in the order they arrived, and the same item may appear more than
// once.
struct TradeOffer {
    uint32_t gold = 0;
    std::vector<TradeCliEntry> entries;
};

}  // namespace

struct TradeCliContext {
    uint32_t flags = 0;
    // The request waiting for its answer. The requests test it as a plain truth value, so
    // TRADE_REQUEST_NONE has to be zero.
    uint32_t pending = TRADE_REQUEST_NONE;
    uint32_t a = 0;  // the item of requests 3 and 5, the gold of 7
    uint32_t b = 0;  // the quantity of requests 3 and 5
    TradeOffer own;
    TradeOffer partner;
    // Tells no name from an empty one: partnerName is empty in both cases, and an empty name would
    // otherwise match before any was set.
    bool hasPartnerName = false;
    std::u16string partnerName;
};

namespace {

void* ContextCreate() {
    return TradeCliContextCreate();
}

void ContextDestroy(void* context) {
    TradeCliContextDestroy(context);
}

// Creates the context on first use and stores it in the slot, so callers get a valid reference
// without a null check.
TradeCliContext& TradeCtx() {
    auto* context = static_cast<TradeCliContext*>(PropGet(PROP_SLOT_TRADE));
    if (!context) {
        context = static_cast<TradeCliContext*>(TradeCliContextCreate());
        PropSet(PROP_SLOT_TRADE, context);
    }
    return *context;
}

// Broadcasts a message with at most two words, the size of payload. With no words the receivers
// get a null pointer, so they must know which messages carry data.
void TradeUi(uint32_t id, std::initializer_list<uint32_t> words = {}) {
    uint32_t payload[2] = {};
    uint32_t n = 0;
    for (uint32_t word : words)
        payload[n++] = word;
    FrameBroadcastMsg(id, n ? payload : nullptr, nullptr);
}

// Ends the trade for both TradeCliOnMsg1 and TradeCliOnMsg9. The own items are announced as
// removed before the lists are cleared: entries {7, 3} and {7, 2} give two removals of 7, then the
// closing message. The partner's name is kept.
void TradeEnd(uint32_t ui) {
    TradeCliContext& t = TradeCtx();
    for (const TradeCliEntry& entry : t.own.entries)
        TradeUi(UI_MSG_TRADE_OWN_REMOVED, {entry.itemId});
    TradeUi(ui);
    t.flags = 0;
    t.pending = TRADE_REQUEST_NONE;
    t.a = t.b = 0;
    t.own = {};
    t.partner = {};
}

// Reads a 32-bit little-endian field after the record's first four bytes, so field 1 lies at byte
// 8. The record's length is not checked here.
uint32_t Field(const uint8_t* record, unsigned field) {
    return ByteLoadLe32(record + 4 + 4 * field);
}

}  // namespace

void TradeMsgStartup() {
    PropRegisterCreate(PROP_SLOT_TRADE, ContextCreate);
    PropRegisterDestroy(PROP_SLOT_TRADE, ContextDestroy);
}

void* TradeCliContextCreate() {
    return new TradeCliContext;
}

void TradeCliContextDestroy(void* context) {
    delete static_cast<TradeCliContext*>(context);
}

// ---------------------------------------------------------------- requests

bool TradeCliCancel() {
    TradeCliContext& t = TradeCtx();
    if (!(t.flags & TRADE_FLAG_OPEN))
        return true;
    if (t.pending)
        return false;
    // The trade stays open until the server answers with status 2 or sends message 9.
    t.pending = TRADE_REQUEST_CANCEL;
    TradeMsgSend1();
    return true;
}

bool TradeCliAccept() {
    TradeCliContext& t = TradeCtx();
    if (t.pending)
        return false;
    TradeMsgSend7();
    // Set before the answer comes; TradeCliOnMsg1 takes it back on status 1.
    t.flags |= TRADE_FLAG_ACCEPTED;
    t.pending = TRADE_REQUEST_ACCEPT;
    return true;
}

bool TradeCliRevokeAccept() {
    TradeCliContext& t = TradeCtx();
    if (t.pending || !(t.flags & TRADE_FLAG_ACCEPTED))
        return false;
    TradeMsgSend4();
    // The accepted flag stays until status 0 arrives, which also clears the submitted flag.
    t.pending = TRADE_REQUEST_REVOKE;
    return true;
}

bool TradeCliAddItem(uint32_t itemId, uint32_t quantity) {
    TradeCliContext& t = TradeCtx();
    if (t.pending)
        return false;
    // The item is not in the offer yet. It is added from a and b when the answer is status 0.
    t.pending = TRADE_REQUEST_ADD;
    t.a = itemId;
    t.b = quantity;
    TradeMsgSend2(itemId, quantity);
    return true;
}

bool TradeCliRemoveItem(uint32_t itemId) {
    TradeCliContext& t = TradeCtx();
    if (t.pending)
        return false;
    for (const TradeCliEntry& entry : t.own.entries) {
        if (entry.itemId != itemId)
            continue;
        t.pending = TRADE_REQUEST_REMOVE;
        t.a = itemId;
        // The quantity comes from the entry found, so that the answer can pick out this entry
        // among several of the same item.
        t.b = entry.quantity;
        TradeMsgSend5(itemId, entry.quantity);
        return true;
    }
    return false;
}

bool TradeCliWithdrawOffer() {
    TradeCliContext& t = TradeCtx();
    if (t.pending || !(t.flags & TRADE_FLAG_SUBMITTED))
        return false;
    TradeMsgSend6();
    t.pending = TRADE_REQUEST_WITHDRAW;
    return true;
}

bool TradeCliSubmitOffer(uint32_t gold) {
    TradeCliContext& t = TradeCtx();
    if (t.pending || (t.flags & TRADE_FLAG_SUBMITTED))
        return false;
    t.pending = TRADE_REQUEST_SUBMIT;
    t.a = gold;
    // Set at once, so a second submit is refused even after this one has been answered. The gold
    // enters the own offer on success.
    t.flags |= TRADE_FLAG_SUBMITTED;
    TradeMsgSend3(gold);
    return true;
}

// ---------------------------------------------------------------- queries

namespace {

// The entries pointer leads into the vector itself and holds until that offer next changes. With a
// count of 0 it must not be read.
void TradeOfferGet(const TradeOffer& offer, uint32_t* gold, uint32_t* count, const TradeCliEntry** entries) {
    *gold = offer.gold;
    *count = uint32_t(offer.entries.size());
    *entries = offer.entries.data();
}

}  // namespace

void TradeCliGetOwnOffer(uint32_t* gold, uint32_t* count, const TradeCliEntry** entries) {
    TradeOfferGet(TradeCtx().own, gold, count, entries);
}

void TradeCliGetPartnerOffer(uint32_t* gold, uint32_t* count, const TradeCliEntry** entries) {
    TradeOfferGet(TradeCtx().partner, gold, count, entries);
}

uint32_t TradeCliGetFlags() {
    return TradeCtx().flags;
}

bool TradeCliIsBusy() {
    return TradeCtx().pending != TRADE_REQUEST_NONE;
}

void TradeCliSetPartnerName(const char16_t* name) {
    TradeCliContext& t = TradeCtx();
    t.hasPartnerName = name != nullptr;
    t.partnerName = name ? name : u"";
}

bool TradeCliIsPartnerName(const char16_t* name) {
    const TradeCliContext& t = TradeCtx();
    return t.hasPartnerName && name && t.partnerName == name;
}

void TradeCliReset() {
    // Looks in the slot directly so that a reset does not create a context. Unlike TradeEnd it
    // broadcasts nothing.
    auto* context = static_cast<TradeCliContext*>(PropGet(PROP_SLOT_TRADE));
    if (!context)
        return;
    context->own = {};
    context->partner = {};
    context->flags = 0;
    context->pending = TRADE_REQUEST_NONE;
    context->a = 0;
}

// ---------------------------------------------------------------- the server's messages

// 0: value: the trade opens, and the value goes back.
int TradeCliOnMsg0(const uint8_t* record, void*) {
    const uint32_t value = Field(record, 0);
    TradeCtx().flags |= TRADE_FLAG_OPEN;
    TradeMsgSend0(value);
    // The 1 marks an opening whose value was sent back; TradeCliOnMsg5 sends nothing back and
    // passes 0.
    TradeUi(UI_MSG_TRADE_OPENED, {1, value});
    return 1;
}

// 1: status: the answer to the pending request.
int TradeCliOnMsg1(const uint8_t* record, void*) {
    TradeCliContext& t = TradeCtx();
    const uint32_t status = Field(record, 0);
    if (!(t.flags & TRADE_FLAG_OPEN))
        return 1;
    switch (status) {
    case 0:
        switch (t.pending) {
        case TRADE_REQUEST_ADD:
            t.own.entries.push_back({t.a, t.b});
            TradeUi(UI_MSG_TRADE_OWN_ADDED, {t.a});
            t.a = t.b = 0;
            break;
        case TRADE_REQUEST_REVOKE:
            // A revoked acceptance also lifts the submit, so the offer can be submitted anew.
            t.flags &= ~(TRADE_FLAG_SUBMITTED | TRADE_FLAG_ACCEPTED);
            t.a = 0;
            break;
        case TRADE_REQUEST_REMOVE:
            for (size_t i = 0; i < t.own.entries.size(); ++i) {
                if (t.own.entries[i].itemId != t.a || t.own.entries[i].quantity != t.b)
                    continue;
                t.own.entries.erase(t.own.entries.begin() + ptrdiff_t(i));
                TradeUi(UI_MSG_TRADE_OWN_REMOVED, {t.a});
                // Leaves the loop, not the switch. Without it a second entry equal in item and
                // quantity would go too.
                break;
            }
            t.a = t.b = 0;
            break;
        case TRADE_REQUEST_WITHDRAW:
            t.flags &= ~TRADE_FLAG_SUBMITTED;
            t.a = 0;
            break;
        case TRADE_REQUEST_SUBMIT:
            t.own.gold = t.a;
            t.a = 0;
            break;
        // An acceptance needs nothing more here, its flag being set when it was sent.
        default:
            break;
        }
        // Cleared before the broadcast, so a window that hears the message may start the next
        // request from it.
        t.pending = TRADE_REQUEST_NONE;
        TradeUi(UI_MSG_TRADE_DONE);
        break;
    case 1:
        switch (t.pending) {
        case TRADE_REQUEST_ACCEPT:
            t.flags &= ~TRADE_FLAG_ACCEPTED;
            break;
        case TRADE_REQUEST_ADD:
        case TRADE_REQUEST_REMOVE:
            t.a = t.b = 0;
            break;
        case TRADE_REQUEST_SUBMIT:
            t.a = 0;
            t.flags &= ~TRADE_FLAG_SUBMITTED;
            break;
        // A failed revoke, withdrawal or cancel had changed no flag, so there is nothing to undo.
        default:
            break;
        }
        t.pending = TRADE_REQUEST_NONE;
        TradeUi(UI_MSG_TRADE_FAILED);
        break;
    case 2:
        TradeEnd(UI_MSG_TRADE_CLOSED);
        break;
    case 3:
        // The request stays pending, so new ones are refused until a final answer comes.
        TradeUi(UI_MSG_TRADE_355);
        break;
    default:
        LogMsg(2, "Trade: answer with status %u; ignored", status);
        break;
    }
    return 1;
}

// 2: status, count.
int TradeCliOnMsg2(const uint8_t* record, void*) {
    const uint32_t status = Field(record, 0);
    if (status != 0) {
        LogMsg(2, "Trade: offer count with status %u; ignored", status);
        return 1;
    }
    TradeUi(UI_MSG_TRADE_COUNT, {Field(record, 1)});
    return 1;
}

int TradeCliOnMsg3(const uint8_t* record, void*) {
    // Replaces all flags at once, including the open flag, where the other handlers set or clear
    // single bits.
    TradeCtx().flags = Field(record, 0);
    TradeUi(UI_MSG_TRADE_FLAGS);
    return 1;
}

// 4: item, quantity of the partner's offer.
int TradeCliOnMsg4(const uint8_t* record, void*) {
    TradeOffer& partner = TradeCtx().partner;
    if (partner.entries.size() >= TRADE_PARTNER_ENTRIES_MAX) {
        LogMsg(2, "Trade: a partner offer of more than %u entries (item %u); ignored", TRADE_PARTNER_ENTRIES_MAX,
               Field(record, 0));
        return 1;
    }
    partner.entries.push_back({Field(record, 0), Field(record, 1)});
    return 1;
}

int TradeCliOnMsg5(const uint8_t* record, void*) {
    TradeCtx().flags |= TRADE_FLAG_OPEN;
    TradeUi(UI_MSG_TRADE_OPENED, {0, Field(record, 0)});
    return 1;
}

int TradeCliOnMsg6(const uint8_t*, void*) {
    TradeUi(UI_MSG_TRADE_353);
    return 1;
}

int TradeCliOnMsg7(const uint8_t*, void*) {
    TradeCliContext& t = TradeCtx();
    t.partner = {};
    // The partner's offer is gone, so the own acceptance no longer stands. Message 8 empties the
    // offer too but leaves the acceptance.
    t.flags &= ~TRADE_FLAG_ACCEPTED;
    TradeUi(UI_MSG_TRADE_PARTNER_EMPTIED);
    return 1;
}

int TradeCliOnMsg8(const uint8_t*, void*) {
    TradeCtx().partner = {};
    TradeUi(UI_MSG_TRADE_PARTNER_EMPTIED);
    return 1;
}

int TradeCliOnMsg9(const uint8_t*, void*) {
    TradeEnd(UI_MSG_TRADE_ENDED);
    return 1;
}
