#include "qv/startup.h"

#include "net/startup.h"
#include "qv/account/accountcli.h"
#include "qv/agent/agentstall.h"
#include "qv/agentview/avseq.h"
#include "qv/char/charmsg.h"
#include "qv/cinematic/cinematiccli.h"
#include "qv/download/download.h"
#include "qv/gadget/gadgetmsg.h"
#include "qv/guild/guildmsg.h"
#include "qv/item/itemcli.h"
#include "qv/mission/missioncli.h"
#include "qv/party/partymsg.h"
#include "qv/trade/trademsg.h"
#include "qv/ui/account/actmotd.h"
#include "qv/ui/controls/uitabard.h"
#include "qv/ui/game/gmsklistctx.h"
#include "qv/ui/game/uiicon.h"

void QvStartup() {
    static bool s_done;  // the list runs once
    if (s_done)
        return;
    s_done = true;
    NetStartup();
    AgentStallStartup();  // the agents' clock-stall messages on the game connection
    AccountCliContextRegister();  // slot 10: the account client
    CharMsgStartup();    // slot 11: the character client
    CinematicCliContextRegister();  // slot 12: the cinematic client
    GadgetMsgStartup();  // slot 14: the gadget client
    GuildMsgStartup();   // slot 15: the guild client
    ItemMsgStartup();    // slot 16: the item client
    MissionCliContextRegister();  // slot 17: the mission client
    PartyMsgStartup();   // slot 19: the party client
    TradeMsgStartup();   // slot 22: the trade client
    AvStartup();         // the agent views' sequence fallbacks, also the model system's
    DownloadEstimatorReset(0);  // the progress estimate counts from the program's start
    ActMotdStartup();    // the message of the day's flag tokens
    UiIconStartup();     // the interface's icon caches
    UiTabardStartup();   // the tabard emblem registry
    SkillListContextStartup();  // the skill lists' group states
}
