// The party search: the parties of the district that advertise for
// members, by search id, the own party's search id, and which parties the
// own party asked to join and which asked to join it. The search windows
// read it; the server's messages 480-487 change it and the commands below
// ask the server.
//
// Search ids are 16-bit on the wire, so the records stay below
// PARTY_SEARCH_IDS; a message for a record the client does not hold where
// the server promises one is logged at severity 2 and dropped.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "qv/party/partyctx.h"
#include "qv/party/partymsggen.h"

namespace {

PartySearchState& Search() {
    return PartyCliCtx().search;
}

// The record opens with its message id as one word, so field 0 lies at byte 4 and field 1 at byte
// 8.
uint32_t SearchWord(const uint8_t* record, unsigned field) {
    return ByteLoadLe32(record + 4 + 4 * field);
}

// Null stands both for an id past the end and for a slot that message 484 emptied.
PartySearchRecord* FindSearch(uint32_t searchId) {
    std::vector<std::unique_ptr<PartySearchRecord>>& records = Search().records;
    return searchId < records.size() ? records[searchId].get() : nullptr;
}

bool InSet(const std::vector<bool>& set, uint32_t searchId) {
    return searchId < set.size() && set[searchId];
}
// Setting an id grows the set to reach it: id 5 in an empty set makes it six long. Clearing an id
// past the end changes nothing, since InSet already reads it as false.
void PutSet(std::vector<bool>* set, uint32_t searchId, bool on) {
    if (searchId >= set->size()) {
        if (!on)
            return;
        set->resize(searchId + 1, false);
    }
    (*set)[searchId] = on;
}

void SearchBroadcastWords(uint32_t msgId, uint32_t a, uint32_t b = 0) {
    uint32_t words[2] = {a, b};
    FrameBroadcastMsg(msgId, words, nullptr);
}
void SearchBroadcastRecord(uint32_t msgId, const PartySearchRecord* record, uint32_t mask) {
    PartyUiSearch msg{record, mask};
    FrameBroadcastMsg(msgId, &msg, nullptr);
}

// 485 and 487: the record, or null; an id past the records is logged.
PartySearchRecord* ChangedRecord(const uint8_t* r) {
    const uint32_t searchId = SearchWord(r, 0);
    if (searchId >= Search().records.size()) {
        LogMsg(2, "Party: search message %u for party %u past the records", ByteLoadLe32(r), searchId);
        return nullptr;
    }
    return FindSearch(searchId);
}

void CopyText(char16_t* dst, const uint8_t* src, unsigned room) {
    // Takes room - 1 units and ends dst with a zero even when the source fills its room, so a room
    // of 32 carries at most 31 characters.
    for (unsigned i = 0; i + 1 < room; ++i)
        dst[i] = char16_t(ByteLoadLe16(src + 2 * i));
    dst[room - 1] = 0;
}

}  // namespace

int PartyCliOnMsg480(const uint8_t* r, void*) {
    const uint32_t first = SearchWord(r, 0), second = SearchWord(r, 1);
    PartySearchState& s = Search();
    if (!FindSearch(first) || !FindSearch(second))
        return 1;
    // The sets are indexed by the other party's id. With own id 7, the pair (7, 12) sets asked[12]
    // and (12, 7) sets asking[12]; a pair without the own id changes nothing.
    if (first == s.ownId) {
        PutSet(&s.asked, second, true);
        SearchBroadcastWords(UI_MSG_PARTY_SEARCH_ASKED, second, second);
    } else if (second == s.ownId) {
        PutSet(&s.asking, first, true);
        SearchBroadcastWords(UI_MSG_PARTY_SEARCH_ASKING, first, second);
    }
    return 1;
}

int PartyCliOnMsg481(const uint8_t* r, void*) {
    const uint32_t first = SearchWord(r, 0), second = SearchWord(r, 1);
    PartySearchState& s = Search();
    if (!FindSearch(first) || !FindSearch(second))
        return 1;
    // Undoes what 480 set. The end is broadcast with the other party's id whether or not its bit
    // was set.
    if (first == s.ownId) {
        PutSet(&s.asked, second, false);
        SearchBroadcastWords(UI_MSG_PARTY_SEARCH_ENDED, second);
    } else if (second == s.ownId) {
        PutSet(&s.asking, first, false);
        SearchBroadcastWords(UI_MSG_PARTY_SEARCH_ENDED, first);
    }
    return 1;
}

int PartyCliOnMsg482(const uint8_t* r, void*) {
    const uint32_t searchId = SearchWord(r, 0);
    // Checked before the resize below, so that a bad id cannot grow the records past
    // PARTY_SEARCH_IDS entries.
    if (searchId >= PARTY_SEARCH_IDS) {
        LogMsg(2, "Party: search party %u lies outside the search ids", searchId);
        return 1;
    }
    PartySearchState& s = Search();
    if (searchId >= s.records.size())
        s.records.resize(searchId + 1);
    // Taken after the resize, which may move the slots. The records themselves are held by pointer
    // and stay put, so a repeated 482 updates the one record in place.
    std::unique_ptr<PartySearchRecord>& slot = s.records[searchId];
    const bool added = !slot;
    if (added)
        slot = std::make_unique<PartySearchRecord>();
    PartySearchRecord& rec = *slot;
    rec.searchId = searchId;
    rec.district = SearchWord(r, 1);
    rec.districtLanguage = SearchWord(r, 2);
    rec.valueB1 = SearchWord(r, 3);
    rec.valueB2 = SearchWord(r, 4);
    rec.valueC1 = SearchWord(r, 5);
    rec.valueC2 = SearchWord(r, 6);
    // Seven words follow the id, so the texts begin at byte 32. The text takes 64 bytes and the
    // name 40, which puts the descriptors at byte 136 and valueD at 148.
    const uint8_t* texts = r + 4 + 4 * 7;
    CopyText(rec.text, texts, 32);
    CopyText(rec.name, texts + 2 * 32, 20);
    const uint8_t* rest = texts + 2 * (32 + 20);
    for (unsigned i = 0; i < 3; ++i)
        rec.descriptor[i] = ByteLoadLe32(rest + 4 * i);
    rec.valueD = ByteLoadLe32(rest + 12);
    if (added)
        SearchBroadcastRecord(UI_MSG_PARTY_SEARCH_ADDED, &rec, 0);
    else
        SearchBroadcastRecord(UI_MSG_PARTY_SEARCH_CHANGED, &rec, PARTY_SEARCH_CHANGED_ALL);
    return 1;
}

int PartyCliOnMsg483(const uint8_t* r, void*) {
    PartySearchState& s = Search();
    s.ownId = SearchWord(r, 0);
    // Both sets tell how other parties stand to the old own id, so they mean nothing once it
    // changes. The records stay.
    s.asked.clear();
    s.asking.clear();
    SearchBroadcastWords(UI_MSG_PARTY_SEARCH_OWN, s.ownId);
    return 1;
}

int PartyCliOnMsg484(const uint8_t* r, void*) {
    const uint32_t searchId = SearchWord(r, 0);
    PartySearchState& s = Search();
    if (!FindSearch(searchId)) {
        LogMsg(2, "Party: search party %u to remove is not held (party)", searchId);
        return 1;
    }
    // The bits go before the record does: ENDED is sent while the record can still be looked up,
    // and a later party given this id does not inherit them. REMOVED follows once the lookup gives
    // null.
    if (InSet(s.asked, searchId) || InSet(s.asking, searchId)) {
        PutSet(&s.asked, searchId, false);
        PutSet(&s.asking, searchId, false);
        SearchBroadcastWords(UI_MSG_PARTY_SEARCH_ENDED, searchId);
    }
    s.records[searchId].reset();
    SearchBroadcastWords(UI_MSG_PARTY_SEARCH_REMOVED, searchId);
    return 1;
}

int PartyCliOnMsg485(const uint8_t* r, void*) {
    PartySearchRecord* rec = ChangedRecord(r);
    if (!rec)
        return 1;
    rec->valueB1 = SearchWord(r, 1);
    rec->valueB2 = SearchWord(r, 2);
    SearchBroadcastRecord(UI_MSG_PARTY_SEARCH_CHANGED, rec, PARTY_SEARCH_CHANGED_B);
    return 1;
}

int PartyCliOnMsg487(const uint8_t* r, void*) {
    PartySearchRecord* rec = ChangedRecord(r);
    if (!rec)
        return 1;
    // The mask names only the values that differ, so they are compared before the store. A message
    // that changes neither is not broadcast, whereas 485 broadcasts each time.
    const uint32_t c1 = SearchWord(r, 1), c2 = SearchWord(r, 2);
    uint32_t mask = 0;
    if (c1 != rec->valueC1)
        mask |= PARTY_SEARCH_CHANGED_C1;
    if (c2 != rec->valueC2)
        mask |= PARTY_SEARCH_CHANGED_C2;
    rec->valueC1 = c1;
    rec->valueC2 = c2;
    if (mask)
        SearchBroadcastRecord(UI_MSG_PARTY_SEARCH_CHANGED, rec, mask);
    return 1;
}

const PartySearchRecord* PartyCliGetSearchParty(uint32_t searchId) {
    return FindSearch(searchId);
}

// Start with *cursor at 0 and call until null. With records 2 and 5 held, the calls leave the
// cursor at 3 and then 6. Removing a record between calls does not shift the others.
const PartySearchRecord* PartyCliNextSearchParty(uint32_t* cursor) {
    ASSERT(cursor);
    const std::vector<std::unique_ptr<PartySearchRecord>>& records = Search().records;
    for (uint32_t id = *cursor; id < records.size(); ++id)
        if (records[id]) {
            *cursor = id + 1;
            return records[id].get();
        }
    *cursor = uint32_t(records.size());
    return nullptr;
}

uint32_t PartyCliGetOwnSearchId() {
    return Search().ownId;
}

bool PartyCliSearchIsAsking(uint32_t searchId) {
    return InSet(Search().asking, searchId);
}

bool PartyCliSearchIsAsked(uint32_t searchId) {
    return InSet(Search().asked, searchId);
}

void PartyCliSearchAdvertise(uint32_t value, const char16_t* text, uint32_t searchId) {
    ASSERT(text);
    if (!PartyCliIsLeader())
        return;
    PartyMsgSend177(value, text, FindSearch(searchId) ? searchId : 0);  // the writer keeps 31 characters
}

// An id that is not held sends nothing. The asked set changes when message 480 comes, not here.
void PartyCliSearchAsk(uint32_t searchId) {
    if (FindSearch(searchId))
        PartyMsgSend179(searchId);
}

void PartyCliSearchWithdraw(uint32_t searchId) {
    if (FindSearch(searchId))
        PartyMsgSend180(searchId);
}

void PartyCliSearchSetOption(uint32_t value) {
    // Own id 0 counts as none, so nothing is sent while there is no own search id.
    if (Search().ownId)
        PartyMsgSend181(value);
}
