// Gadget and item views: the gadget's scale and targeting, items bound to a
// gadget until it opens, launches whose awaited key ends at the landing,
// items reserved for somebody else, what a cinematic draws, pick-ups, and
// the item sounds by type; and the gadget and item agents that bring their
// views.
#include "qv/agentview/avgadget.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/agent/agentint.h"
#include "engine/model/mdltest.h"
#include "engine/sound/sndtest.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avseq.h"
#include "qv/agentview/avsound.h"
#include "qv/agentview/avtest.h"
#include "qv/agentview/avtrigger.h"
#include "engine/text/text.h"
#include "qv/char/charcli.h"
#include "qv/gadget/gadgetcli.h"
#include "qv/gadget/gadgetmsggen.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclictx.h"
#include "qv/item/itemclitest.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionteam.h"
#include "testing/testing.h"

TEST(AvItemSoundTable, EachTypeRowAndTheDefaults) {
    const struct {
        uint32_t type, appear, pickUp;
    } cases[] = {
        {0, 91602, 91603},  {19, 91602, 91603}, {2, 91612, 91613},  {15, 91612, 91613}, {16, 91612, 91613},
        {24, 91612, 91613}, {4, 91617, 91618},  {13, 91617, 91618}, {27, 91617, 91618}, {32, 91617, 91618},
        {5, 91626, 91627},  {26, 91626, 91627}, {7, 91604, 91605},  {10, 91619, 91620}, {20, 91606, 91611},
        {1, 91607, 91614},  {31, 91607, 91614}, {33, 91607, 91614}, {255, 91607, 91614},
    };
    for (const auto& c : cases) {
        const AvItemSound sound = AvItemSounds(c.type);
        EXPECT_EQ(sound.appear, c.appear) << c.type;
        EXPECT_EQ(sound.pickUp, c.pickUp) << c.type;
    }
}

namespace {

// A gadget kind as the server describes it (message 266).
void PutKind(uint32_t kind, uint32_t model, uint32_t flags, uint32_t scale) {
    const uint32_t block[3] = {model, flags, scale};
    GadgetCliOnMsg266(kind, block, u"");
}

std::vector<uint32_t> g_pickedUp;  // the item ids the interface heard of
int PickUpRecorder(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_ITEM_PICKED_UP)
        g_pickedUp.push_back(*static_cast<uint32_t*>(msg));
    return FrameDefProc(hdr, msg, out);
}

constexpr uint32_t GADGET_FILE = 0x4601;       // open (key at 0.2 s), rest, launch (key at 0.3 s)
constexpr uint32_t BARE_GADGET_FILE = 0x4602;  // rest only
constexpr uint32_t ITEM_FILE = 0x4603;
constexpr uint32_t KIND = 7, BARE_KIND = 8;

class AvGadget : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        ASSERT_TRUE(m_archive.Open());
        GadgetCliResetRecords();
        ItemCliResetRecords();
        CharCliResetRecords();
        SndTestReset();
        AvCharInit();
        AvSoundInit();
        FrameRegisterMsg(FrameCreate(0, 0, 0, PickUpRecorder, nullptr), UI_MSG_ITEM_PICKED_UP);
        g_pickedUp.clear();
        // A model's sequences are sorted by id.
        Put(GADGET_FILE, R"({"skeleton": {
            "sequences": [{"id": 0x35e6ae29, "end": 100000, "first": 0, "endEvent": 1},
                          {"id": 0x36f05e31, "end": 100000},
                          {"id": 0x6ebf21c4, "end": 100000, "first": 1, "endEvent": 2}],
            "times": [[20000, 1], [30000, 1]]}})");
        Put(BARE_GADGET_FILE, R"({"skeleton": {"sequences": [{"id": 0x36f05e31, "end": 100000}]}})");
        Put(ITEM_FILE, R"({"skeleton": {"sequences": [{"id": 0x303e5306, "end": 100000}]}})");
        Put(AV_ITEM_SPARKLE_FILE, R"({"skeleton": {"sequences": [{"id": 1, "end": 100000}]}})");
        // The release effect's key comes at 0.25 s.
        Put(AV_ITEM_RELEASE_FILE, R"({"skeleton": {
            "sequences": [{"id": 0, "end": 100000, "first": 0, "endEvent": 1}], "times": [[25000, 1]]}})");
        PutKind(KIND, GADGET_FILE, 0x2, 100);
        PutKind(BARE_KIND, BARE_GADGET_FILE, 0x2, 100);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        AvTestReset();
        ModelPreloadClear();
        AvSoundDestroy();
        SndTestReset();
        GadgetCliResetRecords();
        ItemCliResetRecords();
        CharCliResetRecords();
        m_archive.Close();
        AvViews::TearDown();
    }
    static void Put(uint32_t fileId, const char* desc) {
        // The JSON has no hex numbers: ids are written out in decimal.
        std::string text = desc;
        for (uint32_t id : {AV_GADGET_SEQ_REST, AV_GADGET_SEQ_OPEN, AV_GADGET_SEQ_LAUNCH, AV_ITEM_SEQ_REST}) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08x", id);
            for (size_t at; (at = text.find(hex)) != std::string::npos;)
                text.replace(at, std::strlen(hex), std::to_string(id));
        }
        // The generator runs once per file for the whole suite.
        static std::map<uint32_t, std::string> s_generated;
        auto made = s_generated.find(fileId);
        if (made == s_generated.end())
            made = s_generated.emplace(fileId, MdlTestGenerate(text)).first;
        const std::u16string name = MdlTestPutArchive(fileId, made->second);
        EXPECT_TRUE(TestAwait([&] { return ModelPreload(name.c_str()) != 0; }));
    }
    static CAvGadget* Gadget(uint32_t agent, uint32_t kind = KIND) {
        MakeAgent(agent, 100, 100);
        AvCreateGadget(agent, kind);
        return AvGadgetFind(agent);
    }
    // The item's name as the server sends it: a coded text.
    static const char16_t* ItemName() {
        static CArray<char16_t> name;
        return name.Count() ? name.Ptr() : TextBuildCodedBufId(&name, 7001);
    }
    static void PutItem(uint32_t itemId, uint8_t type, uint32_t flags = 0) {
        ItemCliTestItem r = {};
        r.data.fileId = ITEM_FILE;
        r.data.type = type;
        r.data.flags = flags;
        r.name = ItemName();
        ItemCliTestPutItem(itemId, r);
    }
    static CAvItem* Item(uint32_t agent, uint32_t itemId, uint8_t type = 0, uint32_t flags = 0) {
        PutItem(itemId, type, flags);
        MakeAgent(agent, 120, 100);
        AvCreateItem(agent, itemId);
        return AvItemFind(agent);
    }
    // The clock moves in frames of 10 ms: a trigger posted as another fires
    // counts from the frame it fires in.
    static void Advance(float seconds) {
        do {
            const float step = seconds < 0.01f ? seconds : 0.01f;
            AvTriggerUpdate(step);
            seconds -= step;
        } while (seconds > 1e-4f);
    }
    static bool WorldAwaits(uint32_t key) {
        CAvChar* world = AvCharGetWorldView();
        for (IAgentView::ActionChar* a = world->m_actionQueue.Head(); a; a = world->m_actionQueue.Next(a))
            if (a->code == AV_ACTION_AWAIT_KEY && a->p[0] == key)
                return true;
        return false;
    }
    // The views' own lines (not the model system's about missing files).
    std::vector<std::u16string> Lines() {
        std::vector<std::u16string> lines;
        for (const auto& line : TestLogRead(m_log))
            if (line.second.find(u"adget") != std::u16string::npos)
                lines.push_back(line.second);
        return lines;
    }

    MdlTestArchive m_archive;
    LogQueueNode* m_log = nullptr;
};

// The kind's scale byte sizes the model and its cylinders; a byte of 0
// would give the model no size and counts as unscaled, logged.
TEST_F(AvGadget, TheScaleByteSizesModelAndCylinders) {
    const struct {
        uint32_t scaleByte;
        float scale;
        bool logged;
    } cases[] = {{100, 1.0f, false}, {150, 1.5f, false}, {0, 1.0f, true}, {0x164, 1.0f, false}};
    uint32_t agent = 10;
    for (const auto& c : cases) {
        PutKind(20, GADGET_FILE, 0x2, c.scaleByte);
        CAvGadget* view = Gadget(++agent, 20);
        ASSERT_NE(view, nullptr);
        EXPECT_FLOAT_EQ(view->GetScale(), c.scale) << c.scaleByte;
        EXPECT_FLOAT_EQ(ModelGetScale(view->GetModel()), c.scale) << c.scaleByte;
        EXPECT_FLOAT_EQ(view->GetCylinder(1).radius, MODEL_PLACEHOLDER_RADIUS * c.scale) << c.scaleByte;
        EXPECT_FLOAT_EQ(view->GetCylinder(1).height, MODEL_PLACEHOLDER_HEIGHT * c.scale) << c.scaleByte;
        EXPECT_EQ(Lines().size(), c.logged ? 1u : 0u) << c.scaleByte;
    }
}

// Only targetable kinds (flags 0x6) that are not disabled pass the filter;
// disabling also drops the selection.
TEST_F(AvGadget, TargetableKindsPassTheFilterUntilDisabled) {
    PutKind(21, GADGET_FILE, 0x1, 100);
    CAvGadget* targetable = Gadget(11);
    CAvGadget* scenery = Gadget(12, 21);
    EXPECT_TRUE(AvTestFlags(11, AV_TYPE_GADGET));
    EXPECT_FALSE(AvTestFlags(11, AV_TYPE_ITEM));
    EXPECT_FALSE(AvTestFlags(12, AV_TYPE_GADGET));
    EXPECT_EQ(AvGadgetGetKind(12), 0x1u);
    targetable->SetSelected(true);
    AvGadgetSetDisabled(11, true);
    EXPECT_FALSE(AvTestFlags(11, AV_TYPE_GADGET));
    EXPECT_FALSE(targetable->GetState() & AV_STATE_SELECTED);
    AvGadgetSetDisabled(11, false);
    EXPECT_TRUE(AvTestFlags(11, AV_TYPE_GADGET));
    (void)scenery;
}

// An item bound to a chest stays hidden and unpickable; at the open
// sequence's execute key the chest releases it, its release effect plays
// and at the effect's key it appears with its sparkle and sound.
TEST_F(AvGadget, ABoundItemAppearsWhenItsChestOpens) {
    CAvGadget* chest = Gadget(11);
    AvBindItem(30, 11);
    AvBindItem(32, 11);
    AvBindItem(31, 99);  // an owner without a view binds nothing
    EXPECT_EQ(AvGadgetCountPending(), 2u);
    CAvItem* item = Item(30, 500, 19);
    CAvItem* reloaded = Item(32, 502, 19);
    CAvItem* loose = Item(31, 501, 19);
    EXPECT_EQ(AvGadgetCountPending(), 0u);
    EXPECT_TRUE(loose->GetState() & AV_STATE_ACTIVE);
    EXPECT_NE(loose->m_sparkle, nullptr);

    CArray<HGrModel> list;
    EXPECT_FALSE(item->GetState() & AV_STATE_ACTIVE);
    EXPECT_FALSE(AvTestFlags(30, AV_TYPE_ITEM));
    EXPECT_FALSE(item->Render(false, 0.01f, &list));
    EXPECT_EQ(item->m_sparkle, nullptr);

    const unsigned plays = SndGetState().plays;
    AvGadgetOpen(11, 2);
    EXPECT_TRUE(chest->GetState() & AV_STATE_ACTIVE);
    Advance(0.15f);
    EXPECT_FALSE(item->GetState() & AV_STATE_ACTIVE) << "before the open key";
    Advance(0.1f);
    EXPECT_EQ(AvGadgetCountBound(11), 0u);
    EXPECT_TRUE(item->GetState() & AV_STATE_ACTIVE);
    EXPECT_NE(item->m_release, nullptr);
    EXPECT_EQ(item->m_sparkle, nullptr) << "the effect plays first";
    EXPECT_TRUE(item->Render(false, 0.01f, &list));
    // A change of the item's data while the effect plays reloads its view,
    // which drops the effect: the item shows.
    ASSERT_NE(reloaded->m_release, nullptr);
    ItemCliTestSetAgent(502, 32);
    PutItem(502, 19);
    EXPECT_EQ(reloaded->m_release, nullptr);
    EXPECT_NE(reloaded->m_sparkle, nullptr);
    EXPECT_NE(reloaded->GetModel(), nullptr);
    const unsigned appeared = SndGetState().plays;
    Advance(0.3f);
    EXPECT_EQ(item->m_release, nullptr);
    EXPECT_NE(item->m_sparkle, nullptr);
    EXPECT_EQ(appeared, plays + 1);
    ASSERT_EQ(SndGetState().plays, appeared + 1);
    EXPECT_EQ(ExtractArchiveFileId(SndTestGetSound(HSound(appeared + 1))->name, nullptr), 91602u);
    EXPECT_TRUE(AvTestFlags(30, AV_TYPE_ITEM));
    list.Free();
}

// Without a launch animation (or its key) the launch is logged and fires
// at once; with one it fires at the key. Either way the key the world view
// awaits ends when the projectile lands, not before.
TEST_F(AvGadget, ALaunchEndsItsKeyWhenTheProjectileLands) {
    const struct {
        uint32_t kind;
        float fires;
        unsigned lines;
    } cases[] = {{BARE_KIND, 0.0f, 2}, {KIND, 0.3f, 0}};
    uint32_t agent = 10, key = 70;
    for (const auto& c : cases) {
        CAvGadget* launcher = Gadget(++agent, c.kind);
        ++key;
        AvGadgetQueueLaunch(agent, 400, 100, 0, 0.5f, 0, key);
        AvGadgetQueueKey(agent, key, 1);
        AvGadgetLaunch(agent);
        const auto lines = Lines();
        ASSERT_EQ(lines.size(), c.lines) << c.kind;
        if (c.lines) {
            EXPECT_EQ(lines[0], u"Gadget lacks launch animation");
            EXPECT_EQ(lines[1], u"Gadget launch animation lacks execute trigger");
        }
        Advance(0.01f);
        EXPECT_TRUE(WorldAwaits(key));
        EXPECT_EQ(launcher->CountActions(), 2u - (c.fires == 0)) << "the launch left at " << c.fires;
        Advance(c.fires + 0.45f);
        EXPECT_TRUE(WorldAwaits(key)) << "in flight";
        EXPECT_EQ(launcher->CountActions(), 1u);
        Advance(0.1f);
        EXPECT_FALSE(WorldAwaits(key)) << "landed";
        EXPECT_EQ(launcher->CountActions(), 0u);
    }
    // A key queued without a launch ends at the next update.
    AvGadgetQueueKey(agent, 90, 1);
    EXPECT_TRUE(WorldAwaits(90));
    Advance(0.0f);
    EXPECT_FALSE(WorldAwaits(90));
}

// A gadget that goes fires its due launch; what it queued goes with it, and
// the keys the world view awaited for it end.
TEST_F(AvGadget, AResetFiresDueLaunchesAndFreesTheRest) {
    Gadget(11);
    const unsigned actions = AvActionCharInUse();
    AvGadgetQueueLaunch(11, 400, 100, 0, 0.5f, 0, 71);
    AvGadgetQueueKey(11, 71, 1);
    AvGadgetLaunch(11);
    AvGadgetQueueLaunch(11, 400, 100, 0, 0.5f, 0, 72);  // never started
    AvGadgetQueueKey(11, 72, 1);
    AvRemoveGadget(11);
    EXPECT_FALSE(WorldAwaits(71));
    EXPECT_FALSE(WorldAwaits(72)) << "the world view waits for no gadget that has gone";
    EXPECT_EQ(AvActionCharInUse(), actions);
    Advance(1.0f);
}

// An item reserved for another agent is not mine: grey nameplate, no
// ambient name, a highlight naming its owner, rejected by the "mine" filter; the controlled agent's own
// reservation, a gone owner or the item's own flag 8 decide too.
TEST_F(AvGadget, AReservedItemIsNotMine) {
    MakeAgent(40, 0, 0);
    MakeAgent(41, 0, 0);
    ManagerSetControlledAgent(40);
    CAvItem* item = Item(30, 500);
    AvNameplate plate;
    item->GetNameplate(&plate, nullptr);
    EXPECT_EQ(plate.color, 0u);
    EXPECT_EQ(plate.always, 1u);
    EXPECT_EQ(std::u16string(plate.text), std::u16string(ItemName()));

    AvHighlight highlight;
    item->GetNameplate(&plate, &highlight);
    ASSERT_NE(highlight.text, nullptr);
    EXPECT_EQ(std::u16string(highlight.text), std::u16string(ItemName())) << "no owner: the item's name alone";

    AvItemSetOwner(30, 41);
    EXPECT_TRUE(item->GetState() & AV_STATE_NOT_MINE);
    item->GetNameplate(&plate, &highlight);
    EXPECT_EQ(plate.color, 0xff808080u);
    // The highlight names the character it is reserved for.
    CArray<char16_t> expected;
    TextAppendCodedStrBuf(&expected, plate.text);
    TextAppendCodedBuf(&expected, 2502, {{TEXT_PARAM_CODED1, CharCliAgentGetName(41)}});
    ASSERT_NE(highlight.text, nullptr);
    EXPECT_EQ(std::u16string(highlight.text), std::u16string(expected.Ptr()));
    EXPECT_EQ(highlight.color, 0u);
    EXPECT_EQ(plate.ambientColor, 0xff808080u);
    item->SetState(AV_STATE_NEAR | AV_STATE_NEAR_NAME_MASK, true);
    EXPECT_FALSE(AvNameplateClass(item->GetState()).shown);
    float penalty;
    EXPECT_TRUE(item->Filter(AV_TYPE_ITEM, &penalty));
    EXPECT_FALSE(item->Filter(AV_TYPE_ITEM | AV_FILTER_ITEM_MINE, &penalty));

    ManagerSetControlledAgent(41);  // the owner takes control
    EXPECT_FALSE(item->GetState() & AV_STATE_NOT_MINE);
    EXPECT_TRUE(item->Filter(AV_TYPE_ITEM | AV_FILTER_ITEM_MINE, &penalty));

    CAvItem* flagged = Item(31, 501, 0, ITEM_FLAG_NOT_ON_OTHERS);
    EXPECT_TRUE(flagged->GetState() & AV_STATE_NOT_MINE);

    AvItemSetOwner(30, 77);  // an agent that is gone
    EXPECT_TRUE(item->GetState() & AV_STATE_NOT_MINE);
    item->GetNameplate(&plate, nullptr);
    EXPECT_EQ(item->m_owner, 0u) << "a gone owner reserves nothing";
    EXPECT_EQ(plate.color, 0u);
}

// In a cinematic only items of types 6 and 21 draw.
TEST_F(AvGadget, ACinematicDrawsOnlyItemTypes6And21) {
    const struct {
        uint8_t type;
        bool drawn;
    } cases[] = {{6, true}, {21, true}, {5, false}, {0, false}};
    ManagerSetFlags(MANAGER_FLAG_CINEMATIC);
    uint32_t agent = 30;
    for (const auto& c : cases) {
        ++agent;
        CAvItem* item = Item(agent, 500 + agent, c.type);
        CArray<HGrModel> list;
        EXPECT_EQ(item->Render(false, 0.01f, &list), c.drawn) << int(c.type);
        list.Free();
    }
    ManagerClearFlags(MANAGER_FLAG_CINEMATIC);
}

// Items are easier to point at than their size: half as wide again.
TEST_F(AvGadget, ItemsPickAtOneAndAHalfTheirRadius) {
    CAvItem* item = Item(30, 500);
    const CVector3& p = item->GetPosition();
    const float offsets[] = {MODEL_PLACEHOLDER_RADIUS * 1.4f, MODEL_PLACEHOLDER_RADIUS * 1.6f};
    for (float offset : offsets) {
        float distance = 1000;
        const CVector3 origin = {p.x - 500, p.y + offset, p.z - 10};
        EXPECT_EQ(item->PickTest(origin, {1, 0, 0}, &distance), offset < MODEL_PLACEHOLDER_RADIUS * 1.5f) << offset;
    }
}

// A pick-up holds the item until the picker's pick-up key: the controlled
// picker hears it and tells the interface, another picker's goes silently;
// a picker without a character view takes it at once.
TEST_F(AvGadget, PickUpsEndAtThePickersKey) {
    MakeAgent(40, 100, 100);
    MakeAgent(41, 100, 100);
    AvCreateChar(40, 0x20000001);
    AvCreateChar(41, 0x20000001);
    ManagerSetControlledAgent(40);
    CAvItem* mine = Item(30, 500, 7);
    Item(31, 501, 7);
    Item(32, 502, 7);
    AvItemPickUp(30, 40);
    AvItemPickUp(31, 41);
    AvItemPickUp(32, 99);
    EXPECT_EQ(AvItemFind(32), nullptr);
    EXPECT_EQ(AvGadgetCountPickups(), 2u);
    EXPECT_FALSE(AvTestFlags(30, AV_TYPE_ITEM));
    AvItemRemoveApi(30);  // the item agent goes: the pick-up still holds the view
    ASSERT_EQ(AvItemFind(30), mine);

    const unsigned plays = SndGetState().plays;
    AvCharFind(41)->AddTrigger(0, AV_CHAR_TRIGGER_PICK_UP, 0, 0);
    Advance(0.01f);
    EXPECT_EQ(AvItemFind(31), nullptr);
    EXPECT_EQ(SndGetState().plays, plays) << "another's pick-up is silent";
    EXPECT_TRUE(g_pickedUp.empty());

    AvCharFind(40)->AddTrigger(0, AV_CHAR_TRIGGER_PICK_UP, 0, 0);
    Advance(0.01f);
    EXPECT_EQ(AvItemFind(30), nullptr);
    ASSERT_EQ(SndGetState().plays, plays + 1);
    EXPECT_EQ(ExtractArchiveFileId(SndTestGetSound(HSound(plays + 1))->name, nullptr), 91605u);
    EXPECT_EQ(g_pickedUp, std::vector<uint32_t>{500});
    EXPECT_EQ(AvGadgetCountPickups(), 0u);

    // A picker whose view went no longer holds the item it was handed.
    Item(33, 503, 7);
    AvItemPickUp(33, 41);
    AvRemoveChar(41);
    AvItemRemoveApi(33);
    EXPECT_EQ(AvItemFind(33), nullptr);
}

}  // namespace

namespace {

// A gadget agent of a described kind gets its view with the agent and
// loses it with the agent, named by its kind; one of a kind the server never
// described, or of the silent definition, gets none.
TEST_F(AvGadget, GadgetAgentsBringTheirViews) {
    AgentRegisterDef(QV_AGENTDEF_GADGET, GadgetCliCreate);
    AgentRegisterDef(QV_AGENTDEF_GADGET_SILENT, GadgetCliCreateSilent);
    const uint32_t block[3] = {GADGET_FILE, 0x2, 150};
    GadgetCliOnMsg266(KIND, block, u"Chest");
    const struct {
        uint32_t agent, def, kind;
        bool viewed;
    } cases[] = {{11, QV_AGENTDEF_GADGET, KIND, true},
                 {12, QV_AGENTDEF_GADGET, 99, false},
                 {13, QV_AGENTDEF_GADGET_SILENT, KIND, false}};
    for (const auto& c : cases) {
        AgentCreateParams p = AgtParams(c.agent, 100, 100);
        p.def = c.def;
        p.defValue = c.kind;
        CAgent::Create(WORLD_SYNC, p);
        CAgent::Create(WORLD_ASYNC, p);
    }
    AgentNotifyDispatch();
    for (const auto& c : cases)
        EXPECT_EQ(AvGadgetFind(c.agent) != nullptr, c.viewed) << c.agent;
    EXPECT_FLOAT_EQ(AvGadgetFind(11)->GetScale(), 1.5f);
    EXPECT_EQ(std::u16string(GadgetCliGetName(11)), u"Chest");
    EXPECT_EQ(GadgetCliCountObjects(), 2u);
    for (const auto& c : cases) {
        AgentFind(WORLD_SYNC, c.agent)->Destroy();
        AgentFind(WORLD_ASYNC, c.agent)->Destroy();
    }
    AgentNotifyDispatch();
    EXPECT_EQ(AvGadgetFind(11), nullptr);
    EXPECT_EQ(GadgetCliCountObjects(), 0u);
}

}  // namespace

namespace {

// An item agent of an item the client holds gets its view with the agent
// and loses it with the agent; one of an unknown item gets none. An
// assigned item's view shows the assignee until the assignment ends.
TEST_F(AvGadget, ItemAgentsBringTheirViews) {
    ItemCliRegisterAgents();
    PutItem(500, 19);
    PutItem(502, 19);
    auto assign = [](uint32_t item, uint32_t assignee, float seconds) {
        uint32_t bits;
        std::memcpy(&bits, &seconds, 4);
        ItemCliTestReceive(312, {item, assignee, bits});
    };
    assign(502, 41, 2.0f);  // before its agent is made
    for (auto [agent, item] : {std::pair{30u, 500u}, std::pair{31u, 501u}, std::pair{32u, 502u}}) {
        AgentCreateParams p = AgtParams(agent, 120, 100);
        p.def = QV_AGENTDEF_ITEM;
        p.defValue = item;
        CAgent::Create(WORLD_SYNC, p);
        CAgent::Create(WORLD_ASYNC, p);
    }
    AgentNotifyDispatch();
    ASSERT_NE(AvItemFind(30), nullptr);
    EXPECT_EQ(AvItemFind(30)->m_itemId, 500u);
    EXPECT_EQ(ItemCliFindItem(500)->m_agent, 30u);
    EXPECT_EQ(AvItemFind(31), nullptr);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"unknown item 501"));
    ASSERT_NE(AvItemFind(32), nullptr);
    EXPECT_EQ(AvItemFind(32)->m_owner, 41u) << "the assignee at once";
    EXPECT_EQ(ItemCliCountAgents(), 3u);

    // An assignment of an item already lying there shows too; each ends on
    // the agent timer's clock.
    assign(500, 42, 1.0f);
    EXPECT_EQ(AvItemFind(30)->m_owner, 42u);
    AgentTimerQueue& clock = AgentCtx()->world[WORLD_SYNC].timerQueue;
    AgentTimerAdvance(&clock, 1000);
    EXPECT_EQ(AvItemFind(30)->m_owner, 0u);
    EXPECT_EQ(AvItemFind(32)->m_owner, 41u);
    AgentTimerAdvance(&clock, 1000);
    EXPECT_EQ(AvItemFind(32)->m_owner, 0u);
    EXPECT_FALSE(ItemCliFindItem(502)->IsAssigned());

    // An agent made with server data is the server's own: no record, no view.
    AgentNotifyFunc notify = nullptr;
    void* object = &notify;
    int serverData = 0;
    AgentCtx()->def[QV_AGENTDEF_ITEM].classFactoryFunc(33, 500, &serverData, &notify, &object, nullptr, nullptr);
    EXPECT_NE(notify, nullptr);
    EXPECT_EQ(object, nullptr);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"server data"));
    EXPECT_EQ(ItemCliCountAgents(), 3u);

    for (uint32_t agent : {30u, 31u, 32u}) {
        AgentFind(WORLD_SYNC, agent)->Destroy();
        AgentFind(WORLD_ASYNC, agent)->Destroy();
    }
    AgentNotifyDispatch();
    EXPECT_EQ(AvItemFind(30), nullptr);
    EXPECT_EQ(ItemCliFindItem(500)->m_agent, 0u);
    EXPECT_EQ(ItemCliCountAgents(), 0u);
}

}  // namespace

namespace {

// A party the mission client does not hold leaves the gadget's colour as it
// is, logged, on a game map or elsewhere; one it holds is taken.
TEST_F(AvGadget, APartyTheMissionDoesNotHoldKeepsTheColour) {
    Gadget(11);
    AvGadgetSetParty(11, 5);
    MissionCliCtx().map = MISSION_MAP_GAME;
    AvGadgetSetParty(11, 5);
    EXPECT_EQ(Lines().size(), 2u);
    ASSERT_TRUE(MissionCliTestAddTeamParty(5, 1, 3));
    AvGadgetSetParty(11, 5);
    EXPECT_TRUE(Lines().empty());
    AvGadgetSetColor(11, 0xFF);  // an id past the colours reads as the last
    EXPECT_TRUE(Lines().empty());
    MissionCliTestResetTeams();
    MissionCliCtx().map = MISSION_MAPS;
}

}  // namespace
