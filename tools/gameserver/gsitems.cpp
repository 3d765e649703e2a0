// The item routines every game server knows, for the world script's [on N]
// sections: the server's answers to the client's item requests.
//   - `run item-move` (in [on 120]) answers a move (item, bag, slot) with
//     the move itself (334) in the player's inventory;
//   - `run item-destroy` (in [on 111]) answers a destroy (item) with 353
//     {0, item}, which takes the item out of its inventory and destroys it.
#include "tools/gameserver/gameserver.h"

void GsItemsRegister(CGsServer& server) {
    server.AddMessageRoutine("item-move", [](CGsServer&, CMprSession* session, const MprMessage* move) {
        if (!move || move->values.size() < 3)
            return;
        session->Send(MprMake(334, {MprWord(GS_PLAYER_INVENTORY), MprWord(move->values[0].word),
                                    MprWord(move->values[1].word), MprWord(move->values[2].word)}));
    });
    server.AddMessageRoutine("item-destroy", [](CGsServer&, CMprSession* session, const MprMessage* destroy) {
        if (!destroy || destroy->values.empty())
            return;
        session->Send(MprMake(353, {MprWord(0), MprWord(destroy->values[0].word)}));
    });
}
