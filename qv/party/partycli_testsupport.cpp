// The party client's handlers by id and its flags for tests (partytest.h).
// Test support: the tests link it, the program does not.
#include "qv/party/partyctx.h"
#include "qv/party/partytest.h"

// Feeds hand-made records straight to the party message handlers and reads back the flags they
// leave behind. The first word of a record picks the handler from a fixed table; an id without an
// entry, such as 473, does nothing. Building an own party is a chain of such sends, so it runs the
// same handler code as real messages. The state lives in the one client behind PartyCliCtx and
// carries over from one send to the next.
void PartyTestSend(PartyTestRec rec) {
    const uint8_t* r = rec.Data();
    using Handler = int (*)(const uint8_t*, void*);
    static const struct {
        uint32_t id;
        Handler handler;
    } HANDLERS[] = {
        {439, PartyCliOnMsg439}, {440, PartyCliOnMsg440}, {441, PartyCliOnMsg441}, {442, PartyCliOnMsg442},
        {443, PartyCliOnMsg443}, {444, PartyCliOnMsg444}, {445, PartyCliOnMsg445}, {446, PartyCliOnMsg446},
        {447, PartyCliOnMsg447}, {448, PartyCliOnMsg448}, {449, PartyCliOnMsg449}, {450, PartyCliOnMsg450},
        {451, PartyCliOnMsg451}, {452, PartyCliOnMsg452}, {453, PartyCliOnMsg453}, {454, PartyCliOnMsg454},
        {455, PartyCliOnMsg455}, {456, PartyCliOnMsg456}, {457, PartyCliOnMsg457}, {458, PartyCliOnMsg458},
        {459, PartyCliOnMsg459}, {460, PartyCliOnMsg460}, {461, PartyCliOnMsg461}, {462, PartyCliOnMsg462},
        {463, PartyCliOnMsg463}, {464, PartyCliOnMsg464}, {465, PartyCliOnMsg465}, {466, PartyCliOnMsg466},
        {467, PartyCliOnMsg467}, {468, PartyCliOnMsg468}, {469, PartyCliOnMsg469}, {470, PartyCliOnMsg470},
        {471, PartyCliOnMsg471}, {472, PartyCliOnMsg472}, {474, PartyCliOnMsg474}, {475, PartyCliOnMsg475},
        {476, PartyCliOnMsg476}, {477, PartyCliOnMsg477}, {478, PartyCliOnMsg478}, {479, PartyCliOnMsg479},
        {480, PartyCliOnMsg480}, {481, PartyCliOnMsg481}, {482, PartyCliOnMsg482}, {483, PartyCliOnMsg483},
        {484, PartyCliOnMsg484}, {485, PartyCliOnMsg485}, {487, PartyCliOnMsg487}, {488, PartyCliOnMsg488},
        {489, PartyCliOnMsg489}, {490, PartyCliOnMsg490}, {491, PartyCliOnMsg491},
    };
    for (const auto& h : HANDLERS)
        if (h.id == ByteLoadLe32(r)) {
            h.handler(r, nullptr);
            return;
        }
}

void PartyTestMakeOwnParty(uint32_t party, std::initializer_list<uint32_t> players, bool leader) {
    // The order counts: 471 opens the party, 464 adds players while it is open, 472 files it under
    // its id, and only then can 439 find it by that id. Pass a nonzero party, since 472 drops
    // party 0 when there is no own party.
    PartyTestSend(471, {party});
    for (uint32_t player : players)
        PartyTestSend(464, {party, player, 0});
    PartyTestSend(472, {party});
    PartyTestSend(439, {party, leader ? 1u : 0u});
}

uint32_t PartyTestFlags() {
    return PartyCliCtx().client.flags;
}
