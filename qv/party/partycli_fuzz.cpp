// Everything the party channel takes comes from the game server: whatever
// the records, in whatever order, the handlers never assert or fault, and
// no party grows past its limit.
//
// The input is a run of steps. A step's first byte chooses it (mod 54):
// 0-50 one of the 51 party messages the client handles, whose record
// follows (its size by the channel's table; the party and player words, and
// the search ids, are taken mod 8, so the messages meet the parties they
// built); 51 an agent added to a party (the next two bytes, mod 8), 52 one
// removed, 53 a player value set (the next two bytes). After each step
// every member and search read runs.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/prop.h"
#include "engine/text/text.h"
#include "qv/party/partyctx.h"
#include "qv/party/partytest.h"

namespace {

constexpr uint32_t kPartyFuzzIds[] = {
    439, 440, 441, 442, 443, 444, 445, 446, 447, 448, 449, 450, 451, 452, 453, 454, 455, 456, 457, 458, 459, 460,
    461, 462, 463, 464, 465, 466, 467, 468, 469, 470, 471, 472, 474, 475, 476, 477, 478, 479, 480, 481, 482, 483,
    484, 485, 487, 488, 489, 490, 491};
constexpr unsigned kPartyFuzzMessages = sizeof kPartyFuzzIds / sizeof kPartyFuzzIds[0];

// The messages whose first word is a party (and the second, where there
// is one, a player or an agent).
bool PartyFuzzNamesParty(uint32_t id) {
    return (id >= 452 && id <= 462) || (id >= 464 && id <= 472) || id == 479;
}
// The search messages: the first word a search id, and for 480 and 481 the
// second too.
unsigned PartyFuzzSearchIds(uint32_t id) {
    return id == 480 || id == 481 ? 2 : id >= 482 && id <= 487 ? 1 : 0;
}

void PartyFuzzReadAll() {
    for (uint32_t party = 0; party < 8; ++party) {
        for (uint32_t i = 0; i <= PartyCliGetPlayerCount(party); ++i)
            (void)PartyCliGetMember(party, i);
        if (PartyCliGetPlayerCount(party) > PARTY_MEMBERS_MAX || PartyCliGetHeroCount(party) > PARTY_MEMBERS_MAX ||
            PartyCliGetHenchmanCount(party) > PARTY_MEMBERS_MAX || PartyCliGetAgentCount(party) > PARTY_MEMBERS_MAX)
            __builtin_trap();
        (void)PartyCliFindMemberByAgent(party, 1);
        (void)PartyCliFindMemberByPlayer(party, 1);
        (void)PartyCliIsPlayerReady(party, 1);
    }
    for (uint32_t i = 0; i < 4; ++i)
        (void)PartyCliGetValuePlayer(i);
    (void)PartyCliIsPlayerInvited(1);
    uint32_t cursor = 0;
    while (const PartySearchRecord* r = PartyCliNextSearchParty(&cursor))
        if (r->searchId >= 8 || PartyCliGetSearchParty(r->searchId) != r)
            __builtin_trap();
    for (uint32_t id = 0; id < 9; ++id)
        (void)(PartyCliSearchIsAsked(id) + PartyCliSearchIsAsking(id));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384)
        return 0;
    // A fuzzing process has no start-up list; the test replay has run it.
    if (!PropGet(PROP_SLOT_TEXT))
        TextStartup();
    PartyCliReset();
    size_t at = 0;
    while (at < size) {
        const unsigned step = data[at++] % (kPartyFuzzMessages + 3);
        if (step >= kPartyFuzzMessages) {
            if (size - at < 2)
                break;
            const uint32_t a = data[at] % 8, b = data[at + 1];
            at += 2;
            if (step == kPartyFuzzMessages)
                PartyCliAddAgent(a, b);
            else if (step == kPartyFuzzMessages + 1)
                PartyCliRemoveAgent(a, b);
            else
                PartyCliSetPlayerValue(a, b);
            PartyFuzzReadAll();
            continue;
        }
        const uint32_t id = kPartyFuzzIds[step];
        const size_t bytes = PartyMsgRecordBytes(id);
        if (size - at < bytes - 4)
            break;
        PartyTestRec rec(id);
        rec.Bytes().insert(rec.Bytes().end(), data + at, data + at + (bytes - 4));
        at += bytes - 4;
        if (PartyFuzzNamesParty(id))
            for (unsigned field = 0; field < 2 && 8 + 4 * field <= bytes; ++field) {
                uint8_t* w = rec.Bytes().data() + 4 + 4 * field;
                ByteStoreLe32(w, ByteLoadLe32(w) % 8);
            }
        for (unsigned field = 0; field < PartyFuzzSearchIds(id); ++field) {
            uint8_t* w = rec.Bytes().data() + 4 + 4 * field;
            ByteStoreLe32(w, ByteLoadLe32(w) % 8);
        }
        PartyTestSend(rec);
        PartyFuzzReadAll();
    }
    PartyCliReset();
    return 0;
}
