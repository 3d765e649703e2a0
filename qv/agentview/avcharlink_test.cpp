// What hangs on a character: the keys of each link type, the weapon models
// of forms and shown weapons with the composite slots they empty, links
// that wait for their particles before they go, the bang marker, the
// equipment checks of server ids, ghost requests that wait for their files,
// and what death and resurrection take and give back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "engine/model/modeltest.h"
#include "engine/sound/sndtest.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avcharghost.h"
#include "qv/agentview/avghost.h"
#include "qv/agentview/avtest.h"
#include "qv/agentview/avtrigger.h"
#include "qv/char/charcli.h"
#include "qv/char/charobj.h"
#include "qv/composite/composite.h"
#include "qv/const/constcharfilestest.h"
#include "qv/const/constmission.h"
#include "qv/const/constmissiontest.h"
#include "qv/const/constskill.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclitest.h"
#include "qv/mission/missioncli.h"
#include "testing/testing.h"

namespace {

// M1..M7 at +1..+7, shown weapons at +0x11.., the trail, the mission prop,
// the level ghost, the status prop and the stop ghost at +0x1a..+0x1e
constexpr uint32_t FILE_BASE = 0x4500;
constexpr AvCharWeaponFiles kFiles = {
    {FILE_BASE + 1, FILE_BASE + 2, FILE_BASE + 3, FILE_BASE + 4, FILE_BASE + 5, FILE_BASE + 6, FILE_BASE + 7},
    {FILE_BASE + 0x11, FILE_BASE + 0x12, FILE_BASE + 0x13, FILE_BASE + 0x14, FILE_BASE + 0x15, FILE_BASE + 0x16,
     FILE_BASE + 0x17, FILE_BASE + 0x18, FILE_BASE + 0x19},
    FILE_BASE + 0x1a,
    FILE_BASE + 0x1b,
    FILE_BASE + 0x1c,
    FILE_BASE + 0x1d,
    FILE_BASE + 0x1e,
};

class AvCharLinkTest : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        ASSERT_TRUE(m_archive.Open());
        CharCliResetRecords();
        ItemCliResetRecords();
        const std::string bytes = MdlTestGenerate(R"({"skeleton": {"sequences": [{"id": 1, "end": 100000}]}})");
        for (uint32_t n = 1; n <= 0x1e; ++n)
            MdlTestPutArchive(FILE_BASE + n, bytes);
        ConstCharTestSetWeaponFiles(&kFiles);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        MissionCliTestSetMission(MISSIONS);
        ConstMissionTestReset();
        AvTestReset();
        EXPECT_EQ(AvCharLinksInUse(), 0u);
        ItemCliResetRecords();
        CharCliResetRecords();
        ModelPreloadClear();
        m_archive.Close();
        AvViews::TearDown();
    }
    static CAvChar* Create(uint32_t agent) {
        MakeAgent(agent, 100, 100);
        AvCreateChar(agent, 0x20000001);
        return AvCharFind(agent);
    }
    static void PutItem(uint32_t id, uint8_t type) {
        ItemCliTestItem r = {};
        r.data.fileId = 0x1000 + id;
        r.data.type = type;
        ItemCliTestPutItem(id, r);
    }
    // The links that stay, as (type, file offset from FILE_BASE), in order.
    static std::vector<std::pair<uint32_t, uint32_t>> Links(const CAvChar* view) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const AvCharLink* l = view->m_linkList.Head(); l; l = view->m_linkList.Next(l)) {
            if (l->removing || !l->models[0])
                continue;
            char16_t name[64];
            ModelGetFileName(l->models[0], 64, name);
            out.push_back({l->type, ExtractArchiveFileId(name, nullptr) - FILE_BASE});
        }
        return out;
    }
    unsigned Logged(const char16_t* text) {
        unsigned n = 0;
        for (const auto& line : TestLogRead(m_log))
            n += line.first == 2 && line.second.find(text) != std::u16string::npos;
        return n;
    }
    MdlTestArchive m_archive;
    LogQueueNode* m_log = nullptr;
};

using LinkList = std::vector<std::pair<uint32_t, uint32_t>>;

}  // namespace

TEST(AvCharLinkTables, KeysByTypeAndTheSoundFlagRemap) {
    const struct {
        uint32_t type;
        unsigned which;
        uint32_t key;
    } keys[] = {
        {0, 0, 0x5f19ea9b}, {9, 0, 0x5f19ea9b}, {2, 0, 0x9a20},     {3, 0, 0x8ebf},   {5, 0, 0x932b878},
        {5, 1, 0x5f19ea9b}, {7, 0, 0x932b878},  {7, 1, 0x5f19ea9b}, {8, 0, 0x932b878}, {10, 0, 0x2ae38f},
        {1, 0, 0x1234},     {6, 0, 0x1234},     {4, 0, 0x1234},
    };
    for (const auto& k : keys)
        EXPECT_EQ(AvCharLinkTypeKey(k.type, k.which, 0x1234), k.key) << k.type << " " << k.which;

    const struct {
        uint32_t word, flags;
    } sounds[] = {
        {0, 0x8},          {1u << 0, 0x1},    {1u << 3, 0x40},  {1u << 4, 0x20},   {1u << 7, 0x80},
        {1u << 8, 0x100},  {1u << 10, 0x4},   {1u << 11, 0x2},  {1u << 13, 0x10},  {1u << 1, 0x8},
        {1u << 14, 0x200}, {(1u << 14) | 1, 0x201}, {(1u << 3) | (1u << 11), 0x42},
    };
    for (const auto& s : sounds)
        EXPECT_EQ(AvCharSoundFlagsRemap(s.word), s.flags) << std::hex << s.word;
}

// Forms and shown weapons: which models hang on the hands, which composite
// slots empty, and the weapon class the animations take.
TEST_F(AvCharLinkTest, FormsAndShownWeaponsTable) {
    enum : uint32_t { SHIELD = 24 };
    const struct {
        uint32_t status;
        uint8_t mainType, offType;  // 0: no item in that hand
        LinkList links;
        bool slot0Empty, slot1Empty;
        int weaponClass;  // -1: the held items' own
    } cases[] = {
        {1u << 16, 2, 0, {{9, 1}}, true, true, 11},
        {2u << 16, 2, SHIELD, {{9, 2}, {10, 3}}, true, true, 1},
        {3u << 16, 32, 0, {}, true, true, -1},           // form 3 needs main type 2 or 27: slots untouched
        {3u << 16, 27, 0, {{9, 4}}, true, true, 1},
        {4u << 16, 2, SHIELD, {{9, 4}, {8, 5}}, true, true, 9},
        {1u << 24, 2, SHIELD, {{8, 6}}, false, true, -1},  // an off-hand form alone
        {2u << 24, 2, 0, {{8, 7}}, false, true, 9},
        {2u << 24, 5, 0, {}, false, true, -1},            // off form 2 only with main type 2
        {9u << 16, 2, 0, {}, false, true, -1},            // past the table: no model
        {1u << 16, 6, 0, {}, false, true, -1},            // main type 6 keeps its items
        {0x8000, 32, 0, {{7, 0x17}}, true, true, -1},
        {0x8000, 5, 0, {{8, 0x12}}, true, true, -1},
        {0x8000, 36, SHIELD, {{9, 0x19}}, true, false, -1},
        {0x8000, 6, 0, {}, false, true, -1},
        {0x8000, 28, 0, {}, false, true, -1},             // no shown model: the composite shows it
        {0, 32, 0, {}, false, true, -1},
    };
    uint32_t agent = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status << std::dec << " main " << int(c.mainType));
        CAvChar* view = Create(++agent);
        ASSERT_NE(view, nullptr);
        view->m_dataVisible.status = c.status;
        const uint32_t main = c.mainType ? 100 + agent : 0, off = c.offType ? 200 + agent : 0;
        if (main)
            PutItem(main, c.mainType);
        if (off)
            PutItem(off, c.offType);
        view->Equip(1, off);
        view->Equip(0, main);
        EXPECT_EQ(Links(view), c.links);
        EXPECT_EQ(CompositeGetSlotItem(view->m_composite, 0), c.slot0Empty ? 0u : main);
        EXPECT_EQ(CompositeGetSlotItem(view->m_composite, 1), c.slot1Empty ? 0u : off);
        if (c.weaponClass >= 0)
            EXPECT_EQ(view->m_weaponClass, c.weaponClass);
        else
            EXPECT_EQ(view->m_weaponClass,
                      AvCharHeldItemClass(view->m_heldTypes[0], view->m_heldTypes[1], 0, ITEM_COLOR_NONE).weaponClass);
        AvRemoveChar(agent);
    }
    EXPECT_EQ(Logged(u"has no models"), 1u) << "the form past the table";
}

// Form 5 shows its model with empty hands; a form coming off puts the
// items back into the slots.
TEST_F(AvCharLinkTest, FormFiveNeedsNoItemAndFormsComeOff) {
    CAvChar* view = Create(7);
    view->m_dataVisible.status = 5u << 16;
    view->ApplyWeaponForms();
    EXPECT_EQ(Links(view), (LinkList{{9, 4}}));
    EXPECT_EQ(view->m_weaponClass, 2);
    PutItem(50, 2);
    view->Equip(0, 50);
    EXPECT_EQ(CompositeGetSlotItem(view->m_composite, 0), 0u);
    view->m_dataVisible.status = 0;
    view->ApplyWeaponForms();
    EXPECT_EQ(Links(view), LinkList{});
    EXPECT_EQ(CompositeGetSlotItem(view->m_composite, 0), 50u);
    EXPECT_EQ(view->m_weaponClass, 2);
}

// The end of an emote takes the profession props and the emote prop, and
// leaves the auras, even one of id 0 (the emote prop's own key).
TEST_F(AvCharLinkTest, AnEmotesEndTakesItsPropsAndLeavesTheAuras) {
    CAvChar* view = Create(7);
    const uint32_t file = FILE_BASE + 1;
    view->AttachModel(AV_CHAR_LINK_AURA, 0, file, 1, AV_CHAR_ATTACH_UNLOADED);
    view->AttachModel(AV_CHAR_LINK_AURA, 4, file, 1, AV_CHAR_ATTACH_UNLOADED);
    view->AttachModel(AV_CHAR_LINK_PROFESSION_PROP, 0, file, 1, AV_CHAR_ATTACH_UNLOADED);
    view->m_charFlags |= AV_CHAR_FLAG_PROFESSION_PROP;
    view->Update(0.01f);
    EXPECT_EQ(view->CountLinks(AV_CHAR_LINK_AURA, 0), 1u);
    EXPECT_EQ(view->CountLinks(AV_CHAR_LINK_AURA, 4), 1u);
    EXPECT_EQ(view->CountLinks(AV_CHAR_LINK_PROFESSION_PROP, 0), 0u);

    view->RemoveLink(AV_CHAR_LINK_AURA, 0);
    view->AttachModel(AV_CHAR_LINK_AURA, 0, file, 1,
                      AV_CHAR_ATTACH_ONCE | AV_CHAR_ATTACH_UNLOADED | AV_CHAR_ATTACH_EMOTE_PROP);
    view->m_charFlags |= AV_CHAR_FLAG_PROFESSION_PROP;
    view->Update(0.01f);
    EXPECT_EQ(view->CountLinks(AV_CHAR_LINK_AURA, 0), 0u) << "the emote prop went";
    EXPECT_EQ(view->CountLinks(AV_CHAR_LINK_AURA, 4), 1u);
    EXPECT_FALSE(view->m_charFlags & AV_CHAR_FLAG_PROFESSION_PROP);
}

// A link whose particles still live stays, marked, until they end; its
// trigger then takes it. Death's removal keeps the auras.
TEST_F(AvCharLinkTest, ALinkWithLiveParticlesGoesWhenTheyEnd) {
    CAvChar* view = Create(7);
    const uint32_t file = FILE_BASE + 1;
    view->AttachModel(AV_CHAR_LINK_AURA, 3, file, 1, AV_CHAR_ATTACH_ONCE | AV_CHAR_ATTACH_UNLOADED);
    view->AttachModel(AV_CHAR_LINK_AURA, 3, file, 1, AV_CHAR_ATTACH_ONCE | AV_CHAR_ATTACH_UNLOADED);
    EXPECT_EQ(view->CountLinks(AV_CHAR_LINK_AURA, 3), 1u) << "flag 0x1: no second of the type and key";
    for (const AvCharLink* l = view->m_linkList.Head(); l; l = view->m_linkList.Next(l))
        EXPECT_EQ(l->attachKeys[0], 0x8ebfu) << "a key the animation data lacks";

    // A cloud with a particle of half a second to live on the link's model.
    for (const AvCharLink* l = view->m_linkList.Head(); l; l = view->m_linkList.Next(l)) {
        ASSERT_TRUE(l->models[0]);
        ModelTestAddParticle(l->models[0], 0.5f);
    }
    view->RemoveLink(AV_CHAR_LINK_AURA, 3);
    view->RemoveLink(AV_CHAR_LINK_AURA, 3);
    EXPECT_EQ(view->CountLinks(AV_CHAR_LINK_AURA, 3), 0u);
    EXPECT_EQ(AvCharLinksInUse(), 1u) << "still shown while its particles live";
    EXPECT_EQ(view->CountTriggers(AV_CHAR_TRIGGER_LINK_GONE), 1u) << "one trigger for one link";
    AvTriggerUpdate(0.4f);
    EXPECT_EQ(AvCharLinksInUse(), 1u);
    AvTriggerUpdate(0.2f);
    EXPECT_EQ(AvCharLinksInUse(), 0u);

    view->AttachModel(AV_CHAR_LINK_AURA, 3, file, 1, AV_CHAR_ATTACH_UNLOADED);
    view->AttachModel(AV_CHAR_LINK_STATUS_PROP, 0, file, 1, AV_CHAR_ATTACH_UNLOADED);
    view->RemoveLinks(false, AV_CHAR_LINK_AURA);
    EXPECT_EQ(view->CountLinks(AV_CHAR_LINK_AURA, 3), 1u);
    EXPECT_EQ(view->CountLinks(AV_CHAR_LINK_STATUS_PROP, 0), 0u) << "no particles: at once";

    view->m_charFlags |= AV_CHAR_FLAG_DEAD;
    view->AttachModel(AV_CHAR_LINK_STATUS_PROP, 0, file, 1, AV_CHAR_ATTACH_UNLOADED);
    EXPECT_EQ(view->CountLinks(AV_CHAR_LINK_STATUS_PROP, 0), 0u) << "nothing attaches to the dead";
}

// Server data: unknown items and marker indices are logged and ignored.
TEST_F(AvCharLinkTest, TheBangMarkerAndServerIdsAreChecked) {
    CAvChar* view = Create(7);
    view->ShowMarker(2);
    EXPECT_TRUE(view->m_charFlags & AV_CHAR_FLAG_MARKER);
    view->HideMarker();
    EXPECT_FALSE(view->m_charFlags & AV_CHAR_FLAG_MARKER);
    view->ShowMarker(AV_CHAR_MARKERS);
    EXPECT_FALSE(view->m_charFlags & AV_CHAR_FLAG_MARKER);
    EXPECT_EQ(Logged(u"marker 8 refused"), 1u);

    {
        AvTestTexts texts("3\tSomeone\n1864\t%str1%: %str2%\n");  // the unknown agent's name, the name prefix
        view->Equip(3, 999);
        EXPECT_TRUE(AvTestTexts::Pump(m_log, 2, u"Someone: (AgentId=7) equipped unreported item #999"));
    }
    EXPECT_EQ(CompositeGetSlotItem(view->m_composite, 3), 0u);
    view->Equip(ITEM_EQUIP_SLOTS, 0);
    view->Unequip(5);
    EXPECT_EQ(Logged(u"refused"), 2u) << "the slots (the lines read before are gone)";
}

// A ghost of a file still on its way waits, and shows on the first update
// after the file is in; parked requests go with the view that made them.
TEST_F(AvCharLinkTest, AGhostOfAFileNotYetLoadedAppearsOnceItIs) {
    CAvChar* view = Create(7);
    const std::string bytes = MdlTestGenerate(R"({"skeleton": {"sequences": [{"id": 4, "end": 100000}]}})");
    char16_t path[16];
    FileMakeArchivePathId(FILE_BASE + 0x30, path);
    MdlTestPutArchive(FILE_BASE + 0x30, bytes);
    PendingGhost* request = AvCharGhostRequest(view, path, 4, 0, AV_GHOST_REQUEST_FOLLOW);
    AvCharGhostLaunch(request);
    if (AvCharGhostsParked() == 1) {
        EXPECT_EQ(AvGhostCountLive(), 0u);
        ASSERT_TRUE(TestAwait([&] { return ModelPreload(path) != 0; }));
        EXPECT_EQ(AvGhostCountLive(), 0u) << "not before the update";
    }
    AvCharGhostsUpdate();
    EXPECT_EQ(AvCharGhostsParked(), 0u);
    EXPECT_EQ(AvGhostCountLive(), 1u);

    FileMakeArchivePathId(FILE_BASE + 0x31, path);
    MdlTestPutArchive(FILE_BASE + 0x31, bytes);
    AvCharGhostLaunch(AvCharGhostRequest(view, path, 4, 0, 0));
    // (A file read before the first ask spawns at once: nothing parks.)
    const unsigned parked = AvCharGhostsParked(), live = AvGhostCountLive();
    AvRemoveChar(7);
    EXPECT_EQ(AvCharGhostsParked(), 0u) << parked << " parked went with the view";
    ASSERT_TRUE(TestAwait([&] { return ModelPreload(path) != 0; }));
    AvCharGhostsUpdate();
    EXPECT_EQ(AvGhostCountLive(), live) << "nothing spawns for a view that went";
}

// Death: the stats stop, every link but the auras goes, an NPC's hands
// empty, and the visible death waits for the next pump; resurrection with
// health shown still resurrects and logs.
TEST_F(AvCharLinkTest, DeathWaitsForThePumpAndResurrectionLogsHealth) {
    AvTestTexts texts("3\tSomeone\n1864\t%str1%: %str2%\n");  // the unknown agent's name, the name prefix
    CAvChar* view = Create(7);
    view->CancelTriggers(AV_CHAR_TRIGGER_FIDGET);
    const uint32_t file = FILE_BASE + 1;
    view->AttachModel(AV_CHAR_LINK_AURA, 3, file, 1, AV_CHAR_ATTACH_UNLOADED);
    view->AttachModel(AV_CHAR_LINK_STATUS_PROP, 0, file, 1, AV_CHAR_ATTACH_UNLOADED);
    PutItem(60, 2);
    view->Equip(0, 60);
    view->m_dataVisible.stats[AV_CHAR_STAT_HEALTH].value = 0.4f;

    view->OnStatusChange(view->m_dataVisible.status | CHAR_STATUS_DEAD);
    EXPECT_TRUE(view->m_charFlags & AV_CHAR_FLAG_DEATH_PENDING);
    EXPECT_FALSE(view->IsDead()) << "the death shows when the pump runs";
    EXPECT_EQ(view->m_dataVisible.stats[AV_CHAR_STAT_HEALTH].value, 0.0f);
    EXPECT_EQ(view->CountLinks(AV_CHAR_LINK_AURA, 3), 1u);
    EXPECT_EQ(view->CountLinks(AV_CHAR_LINK_STATUS_PROP, 0), 0u);
    EXPECT_EQ(view->m_heldItems[0], 0u) << "a character without player drops what it holds";
    EXPECT_EQ(CompositeGetSlotItem(view->m_composite, 0), 0u);

    view->PumpActions();
    EXPECT_TRUE(view->IsDead());
    EXPECT_FALSE(view->m_charFlags & AV_CHAR_FLAG_DEATH_PENDING);
    EXPECT_TRUE(view->GetState() & AV_STATE_GROUND_ALIGN);

    view->m_dataVisible.stats[AV_CHAR_STAT_HEALTH].value = 0.2f;
    view->OnStatusChange(view->m_dataVisible.status & ~CHAR_STATUS_DEAD);
    EXPECT_FALSE(view->IsDead());
    EXPECT_FALSE(view->GetState() & AV_STATE_GROUND_ALIGN);
    EXPECT_TRUE(AvTestTexts::Pump(m_log, 2, u"Someone: Health non-zero on resurrect"));
}

// A transformation wears the class's NPC composite with the held items and
// takes every link away; its end gives the character its own model back.
TEST_F(AvCharLinkTest, ATransformationAndItsEndSwapTheModel) {
    CAvChar* view = Create(7);
    PutItem(70, 2);
    view->Equip(0, 70);
    view->AttachModel(AV_CHAR_LINK_STATUS_PROP, 0, FILE_BASE + 1, 1, AV_CHAR_ATTACH_UNLOADED);
    view->m_charFlags |= AV_CHAR_FLAG_HIT_FLASH;
    HModel own = CompositeGetModel(view->m_composite);

    view->StartTransform(0x20000002);
    ASSERT_NE(view->m_transformComposite, nullptr);
    EXPECT_EQ(view->m_transformClassId, 0x20000002u);
    EXPECT_NE(ModelFromHandle(view->GetModel()), ModelFromHandle(own));
    EXPECT_EQ(CompositeGetSlotItem(view->m_transformComposite, 0), 70u);
    EXPECT_EQ(view->CountLinks(AV_CHAR_LINK_STATUS_PROP, 0), 0u);
    EXPECT_FALSE(view->m_charFlags & AV_CHAR_FLAG_HIT_FLASH);

    view->EndTransform();
    EXPECT_EQ(view->m_transformComposite, nullptr);
    EXPECT_EQ(view->m_transformClassId, 0u);
    EXPECT_EQ(ModelFromHandle(view->GetModel()), ModelFromHandle(own));
    HandleClose(own);
}

// The windows' preview: a composite of its own with the character's items,
// handed over with its model.
TEST_F(AvCharLinkTest, APreviewIsACompositeOfItsOwn) {
    CAvChar* view = Create(7);
    PutItem(80, 2);
    view->Equip(3, 80);
    HHandle composite = nullptr, model = nullptr;
    EXPECT_EQ(AvCharMakePreview(7, &composite, &model), 1u);
    ASSERT_NE(composite, nullptr);
    EXPECT_NE(composite, view->m_composite);
    HandleCloseSafe(model);
    HandleClose(composite);
    EXPECT_EQ(AvCharMakePreview(99, &composite, &model), 0u) << "no view, no preview";
    EXPECT_EQ(composite, nullptr);
}

// A gear change the character object holds reaches the view's composite
// when the server says the character changed: every slot takes the
// object's item of its view slot, emptied slots included. Without a
// character object the composite stays as it is.
TEST_F(AvCharLinkTest, ARefreshDressesTheCompositeInTheCharactersGear) {
    AgentRegisterDef(QV_AGENTDEF_CHAR, CharCliCharCreate);
    CAvChar* view = Create(8);
    CCharCliChar* character = CharCliCharFind(8);
    ASSERT_NE(character, nullptr);
    for (uint32_t id : {60u, 61u, 62u})
        PutItem(id, 3);
    view->Equip(6, 60);  // worn before: gone after the refresh
    // Equipment slots 4 and 3 show in view slots 3 and 5.
    CharCliCharSetEquipment(character, 4, 61);
    CharCliCharSetEquipment(character, 3, 62);
    EXPECT_EQ(CompositeGetSlotItem(view->m_composite, 3), 0u);
    AvCharQueueCompositeRefresh(8);
    view->PumpActions();
    const uint32_t want[ITEM_EQUIP_SLOTS] = {0, 0, 0, 61, 0, 62, 0, 0, 0};
    for (unsigned slot = 0; slot < ITEM_EQUIP_SLOTS; ++slot)
        EXPECT_EQ(CompositeGetSlotItem(view->m_composite, slot), want[slot]) << "slot " << slot;

    AgentRegisterDef(QV_AGENTDEF_CHAR, &AgtNotifyLog::Factory);
    CAvChar* plain = Create(9);
    plain->Equip(6, 60);
    AvCharQueueCompositeRefresh(9);
    plain->PumpActions();
    EXPECT_EQ(CompositeGetSlotItem(plain->m_composite, 6), 60u);
    EXPECT_EQ(Logged(u"agent 9 has no character"), 1u);
    AvRemoveChar(8);
    AvRemoveChar(9);
}

// The attack trail hangs on the right hand when its trigger fires, once
// however often it fires, and goes with the end of the attack.
TEST_F(AvCharLinkTest, TheAttackTrailHangsOnceUntilTheAttackEnds) {
    CAvChar* view = Create(7);
    for (int i = 0; i < 2; ++i) {
        IAgentView::CTrigger trail{};
        trail.type = AV_CHAR_TRIGGER_ATTACK_TRAIL;
        view->OnTrigger(&trail);
    }
    EXPECT_EQ(Links(view), (LinkList{{AV_CHAR_LINK_TRAIL, 0x1a}}));
    const AvCharLink* link = view->m_linkList.Head();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->attachKeys[0], 0x8ebfu) << "our model has no right hand: the fallback key";
    // The swing's impact hands it to the end of the attack, which takes the
    // trail off before the swing is released.
    view->QueueAwaitImpact();
    view->PlayActions();
    ASSERT_TRUE(view->IsBlocked());
    EXPECT_EQ(Links(view).size(), 1u) << "the swing is still on";
    AvTriggerUpdate(0);
    EXPECT_FALSE(view->IsBlocked());
    EXPECT_TRUE(Links(view).empty());
}

// A stopped skill and a stopped cast show the stop ghost on the character;
// the cast's stop is heard as well.
TEST_F(AvCharLinkTest, StoppedSkillsAndCastsShowTheStopGhost) {
    CAvChar* view = Create(7);
    char16_t path[16];
    FileMakeArchivePathId(FILE_BASE + 0x1e, path);
    ASSERT_TRUE(TestAwait([&] { return ModelPreload(path) != 0; }));
    const unsigned live = AvGhostCountLive();
    const unsigned plays = SndGetState().plays;
    view->QueueSkillStop();
    view->PlayActions();
    AvCharGhostsUpdate();
    EXPECT_EQ(AvGhostCountLive(), live + 1);
    EXPECT_EQ(SndGetState().plays, plays) << "a skill's stop is silent";
    view->QueueCastStop();
    view->PlayActions();
    AvCharGhostsUpdate();
    EXPECT_EQ(AvGhostCountLive(), live + 2);
    ASSERT_EQ(SndGetState().plays, plays + 1);
    EXPECT_EQ(ExtractArchiveFileId(SndTestGetSound(HSound(SndGetState().plays))->name, nullptr), 230194u);
}

// A player character on a mission of type 3 or 19 carries the mission
// prop: when its model is built and again when it rises from the dead;
// characters without player and other missions carry none. The table has
// no mission of those types: the test puts one in it.
TEST_F(AvCharLinkTest, PlayersCarryTheMissionPropOnItsMissions) {
    constexpr uint32_t kMission = 5;
    ConstMissionClientData record = *ConstMissionGetClientData(kMission);
    const struct {
        const char* what;
        uint32_t missionType, playerId;
        bool prop;
    } cases[] = {
        {"type 3", 3, 5, true},
        {"type 19", 19, 5, true},
        {"type 3, no player", 3, 0, false},
        {"another type", 1, 5, false},
        {"no mission", ~0u, 5, false},
    };
    uint32_t agent = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.missionType == ~0u) {
            MissionCliTestSetMission(MISSIONS);
        } else {
            record.type = c.missionType;
            ConstMissionTestSetRecord(kMission, &record);
            MissionCliTestSetMission(kMission);
        }
        CAvChar* view = Create(++agent);
        view->m_playerId = c.playerId;
        view->AttachMissionProp();
        view->AttachMissionProp();
        const LinkList expected = c.prop ? LinkList{{AV_CHAR_LINK_MISSION_PROP, 0x1b}} : LinkList{};
        EXPECT_EQ(Links(view), expected);
        view->m_playerId = 0;
    }
    // Death takes it; rising gives it back.
    record.type = 19;
    ConstMissionTestSetRecord(kMission, &record);
    MissionCliTestSetMission(kMission);
    CAvChar* view = Create(7);
    view->m_playerId = 5;
    view->AttachMissionProp();
    view->OnStatusChange(view->m_dataVisible.status | CHAR_STATUS_DEAD);
    view->PumpActions();
    EXPECT_TRUE(Links(view).empty());
    view->OnStatusChange(view->m_dataVisible.status & ~CHAR_STATUS_DEAD);
    EXPECT_EQ(Links(view), (LinkList{{AV_CHAR_LINK_MISSION_PROP, 0x1b}}));
    view->m_playerId = 0;
}

// A level gained shows the level ghost on the character; an effect file
// asked for by name becomes a ghost as one asked for by id does.
TEST_F(AvCharLinkTest, TheLevelGhostAndEffectsByName) {
    CAvChar* view = Create(7);
    char16_t path[16];
    FileMakeArchivePathId(FILE_BASE + 0x1c, path);
    ASSERT_TRUE(TestAwait([&] { return ModelPreload(path) != 0; }));
    const unsigned live = AvGhostCountLive();
    view->QueueLevel(12);
    view->PlayUnboundEffects();
    AvCharGhostsUpdate();
    EXPECT_EQ(view->m_dataVisible.level, 12u);
    EXPECT_EQ(AvGhostCountLive(), live + 1);

    FileMakeArchivePathId(FILE_BASE + 0x1a, path);
    ASSERT_TRUE(TestAwait([&] { return ModelPreload(path) != 0; }));
    view->SpawnEffectName(path, 0);
    AvCharGhostsUpdate();
    EXPECT_EQ(AvGhostCountLive(), live + 2);
}

// Preloading a skill's effects takes ids of the skill table only.
TEST_F(AvCharLinkTest, PreloadingASkillChecksItsId) {
    AvCharPreloadSkill(1);
    EXPECT_EQ(Logged(u"to preload refused"), 0u);
    AvCharPreloadSkill(CONST_SKILLS);
    AvCharPreloadSkill(0xffffffff);
    EXPECT_EQ(Logged(u"to preload refused"), 2u);
}

// Status bit 0x200 hangs the status prop on the character and takes it
// off again.
TEST_F(AvCharLinkTest, TheStatusPropComesAndGoesWithItsBit) {
    CAvChar* view = Create(7);
    view->OnStatusChange(view->m_dataVisible.status | AV_CHAR_STATUS_PROP);
    EXPECT_EQ(Links(view), (LinkList{{AV_CHAR_LINK_STATUS_PROP, 0x1d}}));
    view->OnStatusChange(view->m_dataVisible.status | AV_CHAR_STATUS_PROP | 0x4000);
    EXPECT_EQ(Links(view), (LinkList{{AV_CHAR_LINK_STATUS_PROP, 0x1d}})) << "other bits leave it";
    view->OnStatusChange(view->m_dataVisible.status & ~AV_CHAR_STATUS_PROP);
    EXPECT_TRUE(Links(view).empty());
}
