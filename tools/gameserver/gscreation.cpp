// The character-creation routines of the game server (gameserver.h). The
// server follows one client at a time, so one record of the character being
// built serves; the routines run under the server's lock.
#include <memory>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "tools/gameserver/gameserver.h"

namespace {

constexpr uint32_t CREATION_PROFESSIONS = 10;
constexpr uint32_t CREATION_EQUIP_SLOTS = 9;
constexpr uint32_t CREATION_COLORS = 14;
constexpr uint32_t CREATION_EQUIP_BAG = 1;
// An armour type of ours; the pieces are composite items (flag 4) of the
// data set's catalogue, whose files manifest 0 brings.
constexpr uint32_t CREATION_PIECE_TYPE = 4;
constexpr uint32_t CREATION_PIECE_FLAGS = 0x4;
constexpr uint32_t CREATION_PIECE_SLOT[GS_CREATION_PIECES] = {4, 2, 3, 6, 5};
constexpr const char16_t* CREATION_PIECE_NAME[GS_CREATION_PIECES] = {u"Starter Hood", u"Starter Tunic",
                                                                     u"Starter Leggings", u"Starter Gloves",
                                                                     u"Starter Boots"};

// The new character's summary: version 6 on the local world's mission.
constexpr uint32_t CREATION_MAP = 12;
constexpr uint32_t CREATION_DISTRICT = 1;
constexpr uint32_t CREATION_LEVEL = 1;

struct CreationState {
    bool active = false;  // the connection builds a character
    bool made = false;    // and has made it (397)
    std::vector<uint8_t> accountId;
    uint32_t profession = 1;
    uint32_t colors[GS_CREATION_PIECES] = {};
};

// A base name as a coded text: text 8 with the literal as its argument.
std::u16string CreationName(const char16_t* text) {
    return u"\u0108\u0107" + std::u16string(text) + u"\u0001";
}

MprMessage CreationPieceDetails(const CreationState& state, uint32_t k) {
    const uint32_t item = GsCreationPiece(state.profession, k);
    MprValue codes;
    return MprMake(357, {MprWord(item), MprWord(GS_CREATION_PIECE_PARTS[k]), MprWord(CREATION_PIECE_TYPE), MprWord(0),
                         MprWord(state.colors[k]), MprWord(0),
                         MprWord(0), MprWord(CREATION_PIECE_FLAGS), MprWord(0), MprWord(item), MprWord(1),
                         MprText(CreationName(CREATION_PIECE_NAME[k])), codes});
}

// The profession's pieces, each placed in its equip slot and announced.
void CreationDress(CMprSession* session, const CreationState& state) {
    for (uint32_t k = 0; k < GS_CREATION_PIECES; ++k) {
        const uint32_t item = GsCreationPiece(state.profession, k);
        session->Send(CreationPieceDetails(state, k));
        session->Send(MprMake(321, {MprWord(GS_PLAYER_INVENTORY), MprWord(item), MprWord(CREATION_EQUIP_BAG),
                                    MprWord(CREATION_PIECE_SLOT[k])}));
        session->Send(MprMake(353, {MprWord(item), MprWord(0)}));
    }
}

void Put(std::vector<uint8_t>* out, uint32_t value, unsigned bytes) {
    for (unsigned k = 0; k < bytes; ++k)
        out->push_back(uint8_t(value >> (8 * k)));
}

// The summary blob of a character of this appearance word: version, map,
// location code, the word, no guild hall, campaign (from the word's top two
// bits) and level, no worn items, a reserved word.
std::vector<uint8_t> CreationSummary(uint32_t word) {
    std::vector<uint8_t> blob;
    Put(&blob, 6, 2);
    Put(&blob, CREATION_MAP, 2);
    Put(&blob, CREATION_DISTRICT, 4);
    Put(&blob, word, 4);
    blob.insert(blob.end(), 16, 0);
    Put(&blob, ((word >> 30) + 1) | CREATION_LEVEL << 4, 4);
    Put(&blob, 0, 1);
    Put(&blob, 0, 4);
    return blob;
}

void CreationSendProfession(CMprSession* session, const CreationState& state) {
    session->Send(MprMake(184, {MprWord(GS_CREATION_AGENT), MprWord(state.profession), MprWord(0), MprWord(0)}));
}

}  // namespace

void GsCreationRegister(CGsServer& server) {
    auto state = std::make_shared<CreationState>();
    server.AddRoutine("creation", [state](CGsServer& owner, CMprSession* session) {
        const GsRecord* record = owner.KeyedRecord();
        *state = CreationState{};
        if (!record || record->a != GS_GAME_TYPE_CREATION)
            return;
        state->active = true;
        state->accountId = record->accountId;
        session->Send(MprMake(399, {}));
        session->Send(MprMake(161, {MprWord(64), MprWord(GS_CREATION_AGENT), MprWord(0), MprWord(0)}));
        CreationSendProfession(session, *state);
        session->Send(MprMake(327, {MprWord(GS_PLAYER_INVENTORY), MprWord(0)}));
        session->Send(MprMake(322, {MprWord(GS_PLAYER_INVENTORY), MprWord(2), MprWord(21),
                                    MprWord(CREATION_EQUIP_BAG), MprWord(CREATION_EQUIP_SLOTS), MprWord(0)}));
        CreationDress(session, *state);
        owner.EndSection();
    });
    server.AddMessageRoutine("profession", [state](CGsServer&, CMprSession* session, const MprMessage* message) {
        if (!state->active || !message || message->values.size() < 2)
            return;
        const uint32_t profession = message->values[1].word;
        if (!profession || profession > CREATION_PROFESSIONS) {
            LogMsg(2, "GameServer: profession %u of a character being made refused", profession);
            return;
        }
        const uint32_t old = state->profession;
        state->profession = profession;
        CreationSendProfession(session, *state);
        for (uint32_t k = 0; k < GS_CREATION_PIECES; ++k)
            session->Send(MprMake(353, {MprWord(0), MprWord(GsCreationPiece(old, k))}));
        CreationDress(session, *state);
    });
    server.AddMessageRoutine("dye", [state](CGsServer&, CMprSession* session, const MprMessage* message) {
        if (!state->active || !message || message->values.size() < 2)
            return;
        const uint32_t equipSlot = message->values[0].word, color = message->values[1].word;
        if (equipSlot >= CREATION_EQUIP_SLOTS || color >= CREATION_COLORS) {
            LogMsg(2, "GameServer: dye of equip slot %u with colour %u refused", equipSlot, color);
            return;
        }
        for (uint32_t k = 0; k < GS_CREATION_PIECES; ++k) {
            if (CREATION_PIECE_SLOT[k] != equipSlot)
                continue;
            state->colors[k] = color;
            const uint32_t item = GsCreationPiece(state->profession, k);
            session->Send(CreationPieceDetails(*state, k));
            session->Send(MprMake(353, {MprWord(item), MprWord(item)}));
        }
    });
    // The client's creation request (145): the name and two appearance
    // words; 397 with the new character, or 400 with why not.
    server.AddMessageRoutine("create", [state](CGsServer& owner, CMprSession* session, const MprMessage* message) {
        if (!state->active || !message || message->values.size() < 2 || message->values[1].bytes.size() < 4)
            return;
        const std::vector<uint8_t>& words = message->values[1].bytes;
        const uint32_t word = uint32_t(words[0]) | uint32_t(words[1]) << 8 | uint32_t(words[2]) << 16 |
                              uint32_t(words[3]) << 24;
        const std::u16string& name = message->values[0].text;
        const std::vector<uint8_t> summary = CreationSummary(word);
        std::vector<uint8_t> id;
        if (const uint32_t code = owner.AddCharacter(state->accountId, name, summary, &id)) {
            session->Send(MprMake(400, {MprWord(code)}));
            return;
        }
        session->Send(MprMake(397, {MprBytes(id), MprText(name), MprWord(0), MprWord(uint32_t(summary.size())),
                                    MprBytes(summary)}));
        state->made = true;
    });
    // The made character's way into the world: its travel request (184,
    // the map first) is sent on to that map on the world's server.
    server.AddMessageRoutine("travel", [state](CGsServer& owner, CMprSession* session, const MprMessage* message) {
        if (!state->active || !message || message->values.empty())
            return;
        const uint32_t map = message->values[0].word;
        if (!state->made || map >= GS_MISSIONS) {
            LogMsg(2, "GameServer: a travel to map %u from the creation refused", map);
            return;
        }
        if (!owner.SendOn(session, map))
            LogMsg(2, "GameServer: no world server to send the new character on to");
    });
}
