// The game view's key commands: what each press does on which map, what
// holds a command back, held commands undone by their release, hero flags
// and skills, party member keys and cycling, and the registration.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/frame/framepriv.h"
#include "qv/agentview/av.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/party/partycli.h"
#include "qv/pref/pref.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmdialog.h"
#include "qv/ui/game/gmhudtest.h"
#include "qv/ui/game/gmpointer.h"
#include "qv/ui/game/gmviewkeys.h"

namespace gmviewkeystest {

// The world as the commands read it, and what they did in it.
struct World {
    uint32_t controlled = 1, target = 0, manual = 0, automatic = 0;
    std::set<uint32_t> valid;
    std::set<uint32_t> passing;  // agents the selection masks accept
    std::map<uint32_t, uint32_t> flags, playerOf, playerAgent, heroAgent, petOf;
    std::vector<PartyMember> party;
    std::set<std::pair<uint32_t, uint32_t>> skills;  // {agent, slot} holding a skill
};
World s_world;
std::vector<std::string> s_log;

void Log(const std::string& line) {
    s_log.push_back(line);
}
std::string Hex(uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "%x", v);
    return text;
}
uint32_t Find(const std::map<uint32_t, uint32_t>& m, uint32_t key) {
    auto it = m.find(key);
    return it == m.end() ? 0 : it->second;
}

const char16_t* PlayerName(uint32_t player) {
    return player == 3 ? u"Ana Tresk" : nullptr;
}

const GmViewKeyOps OPS{
    [] { return s_world.controlled; },
    [] { return s_world.target; },
    [] { return s_world.manual; },
    [] { return s_world.automatic; },
    [](uint32_t a) { return s_world.valid.count(a) != 0; },
    [](uint32_t a, uint32_t) { return s_world.passing.count(a) != 0; },
    [](uint32_t a) { return Find(s_world.flags, a); },
    [](uint32_t a) { return Find(s_world.playerOf, a); },
    PlayerName,
    [](uint32_t p) { return Find(s_world.playerAgent, p); },
    [](uint32_t i) -> const PartyMember* { return i < s_world.party.size() ? &s_world.party[i] : nullptr; },
    [](uint32_t h) { return Find(s_world.heroAgent, h); },
    [](uint32_t o) { return Find(s_world.petOf, o); },
    [](uint32_t a, uint32_t s) { return s_world.skills.count({a, s}) ? 5u : 0u; },
    [](unsigned how, uint32_t mask) {
        static const char* const names[] = {"nearest", "next", "previous", "forward", "backward"};
        Log(std::string(names[how]) + " " + Hex(mask));
        return 0u;
    },
    [](uint32_t a) { Log("select " + std::to_string(a)); },
    [] { Log("clear"); },
    [](uint32_t a, uint32_t dbl) { Log("interact " + std::to_string(a) + " " + std::to_string(dbl)); },
    [](uint32_t a, uint32_t s) { Log("hotkey " + std::to_string(a) + " " + std::to_string(s)); },
    [](uint32_t a, uint32_t s) { Log("skill now " + std::to_string(a) + " " + std::to_string(s)); },
    [](uint32_t a, uint32_t s, uint32_t t) {
        Log("skill " + std::to_string(a) + " " + std::to_string(s) + " on " + std::to_string(t));
    },
    [] { Log("cancel"); },
    [] { Log("pending"); },
    [] { Log("suspend"); },
    [] { Log("drop"); },
    [](uint32_t a) { Log("look at " + std::to_string(a)); },
    [](uint32_t on) { Log("behind " + std::to_string(on)); },
    [](uint32_t on) { Log("free look " + std::to_string(on)); },
    [](int steps) { Log("zoom " + std::to_string(steps)); },
};

// What other windows are told by broadcast, as a listener hears it.
constexpr uint32_t HEARD[] = {UI_MSG_GAME_SELECT_AGENT, UI_MSG_GAME_SELECT_PLAYER, 0x10000199, 0x100001af};
int HearProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
        case UI_MSG_GAME_SELECT_AGENT:
        case UI_MSG_GAME_SELECT_PLAYER: {
            const auto* select = static_cast<const UiMsgGameSelect*>(msg);
            Log(std::string(hdr->msgId == UI_MSG_GAME_SELECT_AGENT ? "ui agent " : "ui player ") +
                std::to_string(select->id) + " flags " + std::to_string(select->flags));
            return 0;
        }
        case 0x10000199:
            Log("ui commander " + std::to_string(reinterpret_cast<uintptr_t>(msg)));
            return 0;
        case 0x100001af:
            Log("ui pet " + std::to_string(*static_cast<const uint32_t*>(msg)));
            return 0;
        default:
            return FrameDefProc(hdr, msg, out);
    }
}

std::string Joined() {
    std::string all;
    for (const std::string& line : s_log)
        all += (all.empty() ? "" : "; ") + line;
    return all;
}


class UiGameKeys : public GmHudFixture {
protected:
    void SetUp() override {
        GmHudFixture::SetUp();
        s_world = World{};
        s_log.clear();
        GmViewSetKeyOps(&OPS);
        m_listener = FrameCreate(0, 0, 0, HearProc, nullptr);
        for (uint32_t id : HEARD)
            FrameRegisterMsg(m_listener, id);
    }
    void TearDown() override {
        FrameDestroy(m_listener);
        GmViewSetKeyOps(nullptr);
        GmCamSetMode(0, 0);
        GmCamSetMode(GMCAM_MODE_FREE, 0);
        CharCliResetRecords();
        GmHudFixture::TearDown();
    }
    int Press(uint32_t command, uint32_t modifiers = 0) {
        FrameMsgKey key{command, 0, modifiers};
        return FrameSendInternal(FrameLookup(m_view), FRAME_MSG_KEY_DOWN, &key, nullptr);
    }
    void Release(uint32_t command) {
        FrameMsgKey key{command, 0, 0};
        FrameSendInternal(FrameLookup(m_view), FRAME_MSG_KEY_UP, &key, nullptr);
    }
    // What the command did, and nothing else.
    std::string Did(uint32_t command, uint32_t modifiers = 0) {
        s_log.clear();
        Press(command, modifiers);
        return Joined();
    }
    bool Open(uint32_t row) const { return Child(GMVIEW_DIALOG_CODE_BASE + row) != 0; }
    // The child's control messages {message, parameter word}.
    std::vector<std::pair<uint32_t, uintptr_t>> Msgs(uint32_t code) const {
        std::vector<std::pair<uint32_t, uintptr_t>> msgs;
        if (const GmWindowState* window = Window(code))
            for (const GmWindowMsg& m : window->msgs)
                msgs.push_back({m.msgId, m.param});
        return msgs;
    }
    static void SetFlag11() {
        CharCliCtx()->localPlayerId = 1;
        CharCliPlayerRecordAt(1).summary.flags |= CHAR_PLAYER_FLAG_11;
    }
    uint32_t m_listener = 0;
};

// Each command's action in the world, by map kind, observer and state.
TEST_F(UiGameKeys, CommandsActInTheWorld) {
    struct Case {
        const char* what;
        uint32_t command, modifiers, mapKind;
        bool observer;
        uint32_t target, manual, automatic;
        const char* calls;
    };
    const Case cases[] = {
        {"nearest on a game map", 147, 0, 1, false, 0, 0, 0, "nearest 2008"},
        {"nearest elsewhere", 147, 0, 0, false, 0, 0, 0, "nearest 2000001"},
        {"next", 149, 0, 1, false, 0, 0, 0, "next 2008"},
        {"next reversed", 149, 4, 1, false, 0, 0, 0, "previous 2008"},
        {"previous", 158, 0, 1, false, 0, 0, 0, "previous 2008"},
        {"previous reversed", 158, 4, 0, false, 0, 0, 0, "next 2000001"},
        {"foes of a player", 188, 0, 1, false, 0, 0, 0, "nearest a000093"},
        {"foes of an observer", 188, 0, 1, true, 0, 0, 0, "nearest 8000093"},
        {"foes off game maps", 188, 0, 0, false, 0, 0, 0, "nearest a0"},
        {"nearest ally", 195, 0, 1, false, 0, 0, 0, "nearest 1000600"},
        {"next ally reversed", 196, 4, 1, false, 0, 0, 0, "previous 1000600"},
        {"previous ally", 197, 0, 1, false, 0, 0, 0, "previous 1000600"},
        {"step forward", 305, 0, 1, false, 0, 0, 0, "forward 2008"},
        {"step backward", 306, 0, 0, false, 0, 0, 0, "backward 2000001"},
        {"300: the manual target passes", 300, 0, 1, false, 0, 5, 9, "next 2008"},
        {"300: only the automatic one", 300, 0, 1, false, 0, 6, 9, "select 9"},
        {"300: neither", 300, 0, 1, false, 0, 0, 6, "nearest 2008"},
        {"look at the manual target", 301, 0, 1, false, 0, 5, 9, "look at 5"},
        {"look at the automatic one", 301, 0, 1, false, 0, 0, 9, "select 9; look at 9"},
        {"302 clears a manual target", 302, 0, 1, false, 0, 5, 0, "clear"},
        {"clear", 227, 0, 1, false, 0, 5, 0, "clear"},
        {"interact", 128, 0, 1, false, 5, 0, 0, "interact 5 0"},
        {"interact as a double click", 204, 0, 1, false, 5, 0, 0, "interact 5 1"},
        {"the controlled agent", 160, 0, 1, false, 0, 0, 0, "select 1"},
        {"first skill", 164, 0, 1, false, 0, 0, 0, "hotkey 1 0"},
        {"last skill", 171, 0, 1, false, 0, 0, 0, "hotkey 1 7"},
        {"cancel", 175, 0, 1, false, 0, 0, 0, "cancel; pending; suspend"},
        {"drop the bundle", 205, 0, 1, false, 0, 0, 0, "drop"},
        {"zoom in", 206, 0, 1, true, 0, 0, 0, "zoom 1"},
        {"zoom out", 207, 0, 1, false, 0, 0, 0, "zoom -1"},
        {"look behind", 144, 0, 1, false, 0, 0, 0, "behind 1"},
        {"free look", 176, 0, 0, true, 0, 0, 0, "free look 1"},
        {"no row", 135, 0, 1, false, 5, 5, 5, ""},
        {"below the table", 127, 0, 1, false, 5, 5, 5, ""},
        {"past the table", 307, 0, 1, false, 5, 5, 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeView(c.mapKind, c.observer);
        s_world.target = c.target;
        s_world.manual = c.manual;
        s_world.automatic = c.automatic;
        s_world.passing = {5, 9};
        EXPECT_EQ(Did(c.command, c.modifiers), c.calls);
    }

    // Nothing acts while a cinematic runs.
    MakeView(1);
    GmCamSetMode(0, 1);
    for (uint32_t command : {147u, 175u, 206u, 138u, 140u})
        EXPECT_EQ(Did(command), "") << command;
    EXPECT_FALSE(Open(8));
}

TEST_F(UiGameKeys, CommandsOpenWindowsAndTellChildren) {
    const struct {
        uint32_t command, row;
    } toggles[] = {{138, 8}, {139, 17}, {142, 39}, {143, 10}, {182, 23}, {184, 19}, {185, 13},
                   {186, 14}, {228, 16}, {253, 28}, {194, 26}};
    MakeView(0);
    for (const auto& t : toggles) {
        SCOPED_TRACE(t.command);
        Press(t.command);
        EXPECT_TRUE(Open(t.row));
        Press(t.command);
        EXPECT_FALSE(Open(t.row));
    }

    // Weapon sets, the chat and the start menu are told.
    for (uint32_t command : {129u, 132u})
        Press(command);
    Press(134);
    Press(134, GMVIEW_KEY_MOD_REVERSE);
    using MsgList = std::vector<std::pair<uint32_t, uintptr_t>>;
    EXPECT_EQ(Msgs(113), (MsgList{{70, 0}, {70, 3}, {71, 1}, {71, 0}}));
    ASSERT_TRUE(Child(110));
    Press(303);
    EXPECT_TRUE(FrameGetChild(Child(110), 0)) << "the start menu opens";

    const size_t before = Msgs(12).size();
    Press(136);
    s_world.target = 7;
    s_world.valid = {7};
    s_world.playerOf = {{7, 3}};
    Press(136, GMVIEW_KEY_MOD_2);
    MsgList chat = Msgs(12);
    ASSERT_EQ(chat.size(), before + 3);
    EXPECT_EQ(chat[before].first, 74u);
    EXPECT_EQ(chat[before + 1].first, 71u);
    EXPECT_EQ(chat[before + 2].first, 75u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(chat[before + 2].second)), u"Ana Tresk");
    // A target that is no player's character puts no name in the chat.
    s_world.playerOf.clear();
    Press(136, GMVIEW_KEY_MOD_2);
    EXPECT_EQ(Msgs(12).size(), before + 3);

    // The bags open the inventory on their bag, not while it is open.
    Press(179);
    ASSERT_TRUE(Open(17));
    EXPECT_EQ(Msgs(GMVIEW_DIALOG_CODE_BASE + 17), (MsgList{{72, 1}}));
    Press(181);
    EXPECT_EQ(Msgs(GMVIEW_DIALOG_CODE_BASE + 17), (MsgList{{72, 1}}));

    // 302 without a manual target closes every dialog, as 133 does.
    Press(138);
    ASSERT_TRUE(Open(8));
    Press(302);
    EXPECT_FALSE(Open(8));
    EXPECT_FALSE(Open(17));

    // Off the outposts 191 is the party window's; for an observer 194 asks
    // to leave the match.
    MakeView(1, true);
    Press(191);
    EXPECT_FALSE(Open(29));
    Press(194);
    EXPECT_TRUE(Child(87));
    EXPECT_FALSE(Open(26));

    // The PvP item maker: outposts only, for characters of flag 11.
    MakeView(0);
    Press(218);
    EXPECT_FALSE(Open(38));
    SetFlag11();
    Press(218);
    EXPECT_TRUE(Open(38));
    MakeView(1);
    Press(218);
    EXPECT_FALSE(Open(38));
}

TEST_F(UiGameKeys, TemplateKeysOpenAndCloseTheirDialogs) {
    MakeView(0);
    const uint32_t build = GmViewTemplateDialog(3), equip = GmViewTemplateDialog(6);
    Press(210);
    ASSERT_TRUE(Open(build));
    const GmWindowState* window = Window(GMVIEW_DIALOG_CODE_BASE + build);
    ASSERT_TRUE(window);
    Press(210);
    EXPECT_FALSE(Open(build)) << "an open template dialog closes";
    Press(213);
    EXPECT_TRUE(Open(equip));
    Press(211);
    EXPECT_TRUE(Open(DLG_TEMPLATES_MANAGE));
    // 209 and 212 are for characters of player flag 11.
    Press(209);
    EXPECT_FALSE(Open(GmViewTemplateDialog(2)));
    SetFlag11();
    Press(209);
    EXPECT_TRUE(Open(GmViewTemplateDialog(2)));
}

TEST_F(UiGameKeys, WhatHoldsCommandsBack) {
    // On a game map of chapter 5 the inventory's start-menu item is not
    // available: its key does nothing though it has a row, others act.
    MakeView(1, false, 5);
    Press(139);
    EXPECT_FALSE(Open(17));
    Press(143);
    EXPECT_TRUE(Open(10));
    EXPECT_EQ(Did(147), "nearest 2008");
    MakeView(1, false, 1);
    Press(139);
    EXPECT_TRUE(Open(17));
    // Both items of 191 hold it back in an outpost without a party, the
    // score chart's off the maps that keep scores.
    MakeView(0);
    Press(191);
    EXPECT_FALSE(Open(29));
    Press(189);
    EXPECT_FALSE(Open(41));

    // Under the full world map only 140 (and the free camera) act.
    MakeView(1);
    Press(140);
    GmViewOnWorldMapOpened(m_view);
    ASSERT_TRUE(GmViewIsWorldMapFull(m_view));
    for (uint32_t command : {147u, 175u, 206u, 138u, 302u})
        EXPECT_EQ(Did(command), "") << command;
    EXPECT_FALSE(Open(8));
    GmCamSetMode(GMCAM_MODE_FREE, 1);
    EXPECT_EQ(Press(7), 1) << "the free camera's key";
    GmCamSetMode(GMCAM_MODE_FREE, 0);
    Press(140);
    EXPECT_FALSE(GmViewIsWorldMapFull(m_view));
}

TEST_F(UiGameKeys, ReleasesUndoHeldCommands) {
    for (uint32_t prefs : {0u, 1u}) {
        SCOPED_TRACE(prefs);
        PrefSetFlag(GMVIEW_PREF_NAMES_137, prefs);
        PrefSetFlag(GMVIEW_PREF_NAMES_148, 0);
        MakeView(1);
        const uint32_t flags = GmViewGetData()->flags;
        const uint32_t names = AvGetNameMask();
        for (uint32_t command : {137u, 144u, 148u, 176u, 208u, 304u}) {
            SCOPED_TRACE(command);
            s_log.clear();
            Press(command);
            if (command == 137 || command == 148 || command == 304)
                EXPECT_NE(AvGetNameMask(), names) << "the names shown change while held";
            Release(command);
            EXPECT_EQ(GmViewGetData()->flags, flags);
            EXPECT_EQ(AvGetNameMask(), names);
        }
    }
    EXPECT_EQ(Joined(), "");  // 304 is the last: nothing of the camera
    Press(144);
    Release(144);
    Press(176);
    Release(176);
    EXPECT_EQ(Joined(), "behind 1; behind 0; free look 1; free look 0");
    // A game master's release of 68 disengages the quick toggle of the
    // concise descriptions: the preference flips back.
    PrefSetFlag(50, 1);
    Release(68);
    EXPECT_EQ(PrefGetFlag(50), 1u) << "nothing engaged";
    MissionCliCtx().playerFlags |= MISSION_PLAYER_GAME_MASTER;
    GmViewGetData()->flags |= GMVIEW_FLAG_QUICK_TOGGLE;
    Release(68);
    MissionCliCtx().playerFlags &= ~MISSION_PLAYER_GAME_MASTER;
    EXPECT_EQ(PrefGetFlag(50), 0u);
    EXPECT_FALSE(GmViewGetData()->flags & GMVIEW_FLAG_QUICK_TOGGLE);

    // While 208 is held a hero skill goes at once.
    GmContextGet()->heroCommanders.Add({0, 0, 12});
    s_world.heroAgent = {{12, 50}};
    s_world.skills = {{50, 1}};
    Press(208);
    EXPECT_EQ(Did(230), "skill now 50 1");
    Release(208);
    EXPECT_EQ(Did(230), "skill 50 1 on 0");
}

TEST_F(UiGameKeys, HeroFlagsGoToTheCompass) {
    MakeView(1);
    for (uint32_t command : {214u, 217u, 258u, 261u, 219u, 175u})
        Press(command);
    using MsgList = std::vector<std::pair<uint32_t, uintptr_t>>;
    const MsgList msgs = Msgs(13);
    ASSERT_GE(msgs.size(), 6u);
    EXPECT_EQ(MsgList(msgs.end() - 6, msgs.end()), (MsgList{{74, 0}, {74, 3}, {74, 4}, {74, 7}, {75, 0}, {74, 8}}));
    FrameDestroy(Child(13));
    Press(214);  // without the compass nothing
    EXPECT_EQ(Did(175), "cancel; pending; suspend");
}

TEST_F(UiGameKeys, HeroCommandersSkillsAndPets) {
    GmContext* context = GmContextGet();
    context->heroCommanders.Add({0, 0, 12});
    context->heroCommanders.Add({3, 4, 13});
    context->heroCommanders.Add({1, 1, 38});  // no hero
    context->heroCommanderSlot[0] = 12;
    context->heroCommanderSlot[4] = 13;
    s_world.heroAgent = {{12, 50}, {13, 60}};
    s_world.skills = {{50, 2}, {60, 0}, {60, 7}};
    s_world.petOf = {{1, 41}, {50, 51}};
    s_world.target = 9;
    struct Case {
        uint32_t command, mapKind;
        const char* calls;
    };
    const Case cases[] = {
        {229 + 2, 1, "skill 50 2 on 9"},  // order 0, slot 2
        {229 + 2, 0, ""},                 // off game maps
        {229 + 3, 1, ""},                 // an empty slot
        {237, 1, ""},                     // order 1: no hero
        {245, 1, ""},                     // order 2: no commander
        {262, 1, "skill 60 0 on 9"},      // order 3, slot 0
        {269, 1, "skill 60 7 on 9"},
        {220, 1, "ui commander 12"},
        {221, 1, ""},
        {295, 1, "ui commander 13"},  // slot 4
        {223, 1, "ui pet 41"},        // the controlled character's pet
        {224, 1, "ui pet 51"},        // slot 0's hero's
        {255, 1, ""},                 // slot 4's hero has none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        MakeView(c.mapKind);
        EXPECT_EQ(Did(c.command), c.calls);
    }
}

TEST_F(UiGameKeys, PartyMembersAndCycling) {
    MakeView(1);
    // Player 3 (agent 10), then agents 20, 30 (gone) and 40.
    s_world.party = {{0, PARTY_MEMBER_PLAYER, 3}, {1, PARTY_MEMBER_AGENT, 20}, {2, PARTY_MEMBER_AGENT, 30},
                     {3, PARTY_MEMBER_AGENT, 40}};
    s_world.playerAgent = {{3, 10}};
    s_world.playerOf = {{10, 3}};
    s_world.valid = {10, 20, 40};
    EXPECT_EQ(Did(150), "ui player 3 flags 4");
    EXPECT_EQ(Did(151), "ui agent 20 flags 4");
    EXPECT_EQ(Did(198), "");  // position 8: none
    EXPECT_EQ(Did(159), "ui agent 10 flags 4");

    struct Case {
        uint32_t target, command, modifiers;
        const char* calls;
    };
    const Case cases[] = {
        {20, 202, 0, "ui agent 40 flags 4"},   // over the gone agent
        {20, 202, 4, "ui player 3 flags 4"},   // backward
        {20, 203, 0, "ui player 3 flags 4"},   // 203 goes backward
        {20, 203, 4, "ui agent 40 flags 4"},
        {40, 202, 0, "ui player 3 flags 4"},   // wraps forward
        {10, 202, 4, "ui agent 40 flags 4"},   // wraps backward, the player found by its character
        {99, 202, 0, "ui player 3 flags 4"},   // not a member: from the first
        {99, 202, 4, "ui agent 40 flags 4"},   // or the last
        {0, 202, 0, "ui player 3 flags 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.target) + " " + std::to_string(c.command));
        s_world.target = c.target;
        EXPECT_EQ(Did(c.command, c.modifiers), c.calls);
    }
    // One lap and no selection when every agent is gone, unless the
    // controlled character's flag 0x10 lets it reach them: it starts from
    // the controlled character then.
    s_world.valid.clear();
    s_world.target = 20;
    EXPECT_EQ(Did(202), "");
    s_world.controlled = 20;
    s_world.flags = {{20, 0x10}};
    EXPECT_EQ(Did(202), "ui agent 30 flags 4");
    s_world.party.clear();
    EXPECT_EQ(Did(202), "");
}

TEST_F(UiGameKeys, RegistrationFollowsThePlayersFlags) {
    // A bound key reaches the view through the frame system's registrations.
    auto pressKey = [](uint32_t command) {
        s_log.clear();
        FrameKeyPress(command, 0, 0);
        FrameKeyRelease(command, 0, 0);
        return Joined();
    };
    MakeView(1);
    EXPECT_EQ(pressKey(175), "cancel; pending; suspend");
    EXPECT_EQ(pressKey(147), "nearest 2008");
    MakeView(1, true);
    EXPECT_EQ(pressKey(175), "") << "an observer's view takes no player's command";
    EXPECT_EQ(pressKey(147), "nearest 2008");
    // The flags change: the view registers again for what it is now.
    MissionCliCtx().playerFlags &= ~MISSION_PLAYER_OBSERVER;
    FrameBroadcastMsg(UI_MSG_MISSION_PLAYER_FLAGS, nullptr, nullptr);
    EXPECT_EQ(pressKey(175), "cancel; pending; suspend");
    EXPECT_EQ(pressKey(147), "nearest 2008");
    // A command on both lists reaches the view once: its window opens.
    MakeView(0);
    pressKey(194);
    EXPECT_TRUE(Open(26));
}

}  // namespace gmviewkeystest
