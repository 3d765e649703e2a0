// The composite base on the recording double: held items linked at their
// points and scaled to the character, the equipment slots' costume rules,
// and monster composites from their class records (also as the character
// client gives them).
#include "qv/composite/compbase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/agent/agent.h"
#include "engine/agent/agenttest.h"
#include "qv/agentview/avmanager.h"
#include "qv/char/charcli.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charobj.h"
#include "qv/composite/compdata.h"
#include "qv/const/constcolor.h"
#include "qv/composite/comptest.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclitest.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionmsggen.h"
#include "qv/mission/missionteam.h"
#include "qv/mission/missiontest.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

using namespace comptest;

namespace {

using Lines = std::vector<std::string>;

// A base composite of a profession that notes the slot operations.
class CRecordingComposite : public CIComposite {
public:
    // The log is borrowed and has to outlive the composite; Recording passes the fixture's
    // m_slots. A profession given here, such as 1, lets the costume rules run on a plain base
    // composite, without a player's assets.
    explicit CRecordingComposite(uint32_t profession, std::vector<std::string>* log)
        : m_profession(profession), m_log(log) {}
    uint32_t GetProfession() override { return m_profession; }
    // The overrides note the call before they run the base operation, so the log is in call order
    // and the slot data still change as they do in an unrecorded composite.
    void ApplySlot(unsigned slot) override {
        m_log->push_back("apply " + std::to_string(slot));
        CIComposite::ApplySlot(slot);
    }
    void RefreshSlot(unsigned slot) override {
        m_log->push_back("refresh " + std::to_string(slot));
        CIComposite::RefreshSlot(slot);
    }
    void RemoveItem(unsigned slot) override {
        m_log->push_back("remove " + std::to_string(slot));
        CIComposite::RemoveItem(slot);
    }
    uint32_t m_profession;
    std::vector<std::string>* m_log;
};

// Runs the composites on the recording double and checks for leaks: a test has to close its
// composites and the model handles it was given before it ends, because TearDown expects no
// composite and the number of live models counted in SetUp.
class CompBase : public ::testing::Test {
protected:
    void SetUp() override {
        m_textures = CFakeTexture::Live();
        m_models = CFakeModel::Live();
        m_log = LogQueueOpen(0);
        m_gr.State().modelHeight[1000] = 72;  // the characters' own height: items at scale 1
    }
    void TearDown() override {
        EXPECT_EQ(CompositeGetCount(), 0u);
        EXPECT_EQ(CFakeModel::Live(), m_models) << "every model released";
        LogQueueClose(m_log);
        ItemCliResetRecords();
        CompositeDataClear();
        MissionCliTestReset();
    }
    // An item of a kind with its model file, dye and flags.
    void Item(uint32_t id, uint32_t fileId, uint8_t kind, uint16_t dyeColor = 0, uint32_t flags = 0) {
        // The kind and the dye colour given here end up in the slot's dye word, the kind in byte 0
        // and the colour in bits 16-31. Putting an id a second time replaces its record; a test
        // that does so to a worn item calls CompositeOnItemChanged afterwards.
        ItemCliTestItem record{};
        record.data = {fileId, kind, 0, dyeColor, 0, flags};
        ItemCliTestPutItem(id, record);
    }
    // The trace of the creation is taken and dropped, so the test's next Take starts with what the
    // test itself caused.
    HComposite Monster(uint32_t fileId = 1000) {
        HComposite c = CompositeCreateMonster(fileId, 0, {0, 0, 0}, nullptr, nullptr);
        m_gr.Take();
        return c;
    }
    HComposite Recording(uint32_t profession) {
        // Built by hand because the creation functions make their own composite types. The handle
        // owns the object from HandleCreate on, and it carries the composite key so that the
        // ordinary Composite calls accept it. Closing the handle also has to release the model
        // made here.
        auto* c = new CRecordingComposite(profession, &m_slots);
        char16_t path[4];
        FileMakeArchivePathId(1000, path);
        c->m_model = CompositeGetGrOps().modelCreate(path, {0, 0, 0}, 0, nullptr);
        m_gr.Take();
        return HandleCreate(c, "HComposite", COMPOSITE_HANDLE_KEY);
    }
    // Gives the lines logged since the last read. A call whose result is dropped therefore empties
    // the queue, so that the next check sees the lines of one step.
    std::vector<std::pair<int, std::u16string>> LogLines() { return TestLogRead(m_log); }

    FakeGrScope m_gr;
    // Live counts at SetUp, not zero, so objects that existed before the test do not matter.
    // TearDown compares the models; the test of monsters from class records compares the textures
    // after the cache was purged.
    int m_textures = 0, m_models = 0;
    LogQueueNode* m_log = nullptr;
    std::vector<std::string> m_slots;
};

TEST_F(CompBase, HeldItemsLinkAtTheirKindsPointsAndGoWhenRemoved) {
    // An entry in files, even an empty one, makes the double's archive hold that file. File 3000
    // in the dye test has no entry and therefore links nothing.
    m_gr.State().files[2000] = {};
    struct Case {
        uint8_t kind;
        std::vector<const char*> keys;  // the points' keys, in point order
    } cases[] = {
        {1, {"5F19EA9B"}}, {42, {"5F19EA9B"}}, {5, {"0932B878"}}, {35, {"0932B878"}},
        {16, {"00009A20"}}, {24, {"002AE38F"}}, {32, {"0932B878", "5F19EA9B"}}, {7, {}}, {0, {}},
    };
    // The keys are those of s_actionPoint: kinds 1 and 42 go to point 1, 5 and 35 to point 0, 16
    // to point 2 and 24 to point 3. Kind 32 stands for points 0 and 1 and so gets two models,
    // linked in point order. Kinds 7 and 0 link nowhere.
    for (const Case& c : cases) {
        HComposite composite = Monster();
        Item(10, 2000, c.kind);
        m_gr.State().modelFileFlags[2000] = 0x55;
        CompositeSetSlot(composite, 0, 10, 0);
        // Setting a slot only marks the link points and queues the composite; the model is made in
        // CompositePollPending. A kind that links nowhere marks no point, so the composite is not
        // queued at all.
        EXPECT_EQ(CompositeIsQueued(composite), !c.keys.empty()) << int(c.kind);
        CompositePollPending();
        EXPECT_FALSE(CompositeIsQueued(composite));
        Lines linked;
        for (const char* key : c.keys)
            linked.insert(linked.end(), {"model m2000 flags 0", "scale m2000 1", std::string("link m1000 ") + key + " m2000"});
        EXPECT_EQ(m_gr.Take(), linked) << int(c.kind);
        HModel slotModel = CompositeGetSlotModel(composite, 0);
        EXPECT_EQ(slotModel != nullptr, !c.keys.empty()) << int(c.kind);
        // The slot model comes with a reference the caller has to close, or TearDown counts one
        // model too many. For kinds 7 and 0 the handle is null, hence the safe form of the close.
        HandleCloseSafe(slotModel);
        // 0x55 is an arbitrary mark put on the model file above. It comes back as the slot's class
        // flags when a model is linked; a slot without a linked model gives 0.
        EXPECT_EQ(CompositeGetSlotClassFlags(composite, 0), c.keys.empty() ? 0u : 0x55u) << int(c.kind);

        CompositeSetSlot(composite, 0, 0, 0);
        CompositePollPending();
        Lines unlinked;
        for (const char* key : c.keys)
            unlinked.push_back(std::string("unlink m1000 ") + key + " m2000");
        EXPECT_EQ(m_gr.Take(), unlinked) << int(c.kind);
        EXPECT_EQ(CompositeGetSlotModel(composite, 0), nullptr);
        EXPECT_EQ(CompositeGetSlotItem(composite, 0), 0u);
        HandleClose(composite);
    }
}

// Characters of 100, 60 and 30 units (file scale 1) take their items at
// 1.2, 1 and 0.8; another file scale is taken as it is.
TEST_F(CompBase, LinkedItemsAreScaledToTheCharactersHeight) {
    m_gr.State().files[2000] = {};
    Item(10, 2000, 1);
    struct Case {
        float height, fileScale;
        const char* scale;
    } cases[] = {{100, 1, "1.2"}, {60, 1, "1"}, {96, 1, "1"}, {30, 1, "0.8"}, {45, 1, "0.8"},
                 {100, 1.5f, "1.5"}, {std::numeric_limits<float>::quiet_NaN(), 1, "1"}};
    // Height 96 still gives 1 and 45 already gives 0.8, which narrows down where the steps lie.
    // With file scale 1.5 the height of 100 has no say: the item gets 1.5, not 1.2. A height that
    // is not a number gives 1 and does not reach the linked model.
    for (const Case& c : cases) {
        m_gr.State().modelHeight[1000] = c.height;
        m_gr.State().modelFileScale[1000] = c.fileScale;
        HComposite composite = Monster();
        // Slot 1 here and slot 0 in the test above give the same key for kind 1: the link point
        // follows from the item's kind, not from the slot that holds it.
        CompositeSetSlot(composite, 1, 10, 0);
        CompositePollPending();
        EXPECT_EQ(m_gr.Take(), (Lines{"model m2000 flags 0", std::string("scale m2000 ") + c.scale,
                                      "link m1000 5F19EA9B m2000"}))
            << c.height;
        HandleClose(composite);
    }
}

// A dye other than the default tints the linked model's blit texture 1:
// through a copy masked by the file's own texture when it has one; a model
// without one is logged and shown undyed. A file not yet downloaded links
// nothing.
TEST_F(CompBase, DyedItemsTintTheirModelsTexture) {
    for (uint32_t file : {2000u, 2001u, 2002u})
        m_gr.State().files[file] = {};
    m_gr.State().modelFileBlit[2000] = true;
    HComposite composite = Monster();
    Item(10, 2000, 1, 0x0102, ITEM_COLOR_PACKING_B);
    CompositeSetSlot(composite, 1, 10, 0);
    CompositePollPending();
    // The expected numbers come from the same conversion the composite uses. The test thus checks
    // which textures are tinted and in which order, not the dye arithmetic.
    const CompositeColorAdjust dye = CompositeColorAdjustFromDye(0x0102, ITEM_COLOR_PACKING_B, 0);
    char adjust[128];
    std::snprintf(adjust, sizeof adjust, "adjust ref(m2000.blit1) %g %g %g %g %g", dye.values[0], dye.values[1],
                  dye.values[2], dye.values[3], dye.values[4]);
    // The tint is worked out in a second texture, ref(m2000.blit1): first the colour, then the
    // file's own texture as the mask, and last the blit back into the model's blit texture 1.
    // Another order would show the tint unmasked or not at all.
    EXPECT_EQ(m_gr.Take(), (Lines{"model m2000 flags 0", "scale m2000 1", "link m1000 5F19EA9B m2000", adjust,
                                  "bltall ref(m2000.blit1) 0,0 m2000.file1 mode 4",
                                  "bltall m2000.blit1 0,0 ref(m2000.blit1) mode 3"}));
    Item(11, 2001, 1, 0x0102, ITEM_COLOR_PACKING_B);
    CompositeSetSlot(composite, 1, 11, 0);
    LogLines();
    CompositePollPending();
    // The file id is logged in hexadecimal: 7d1 is 2001, the model without a blit texture. The
    // queue was emptied just before the poll, so the line belongs to this item.
    EXPECT_TRUE(TestLogHas(LogLines(), 2, u"Linked item specifies a custom color but uses a model file 7d1that does"));
    Item(12, 3000, 1);  // not in the archive
    CompositeSetSlot(composite, 1, 12, 0);
    // Drops the lines that linked model 2001, so that the next trace holds just the unlinking. The
    // old item's model goes although the new one has no file to show.
    m_gr.Take();
    CompositePollPending();
    EXPECT_EQ(m_gr.Take(), (Lines{"unlink m1000 5F19EA9B m2001"}));
    // A file that is missing does not keep the composite queued; the polls after this one leave it
    // alone until something queues it again.
    EXPECT_FALSE(CompositeIsQueued(composite));
    HandleClose(composite);
}

TEST_F(CompBase, SlotChangesApplyRefreshOrRemoveAndReplace) {
    Item(10, 2000, 1);
    Item(11, 2001, 1);
    HComposite composite = Recording(1);
    struct Step {
        const char* what;
        uint32_t item, dye;
        Lines calls;
    } steps[] = {
        {"an item", 10, 0, {"apply 0"}},
        {"the same item again", 10, 0, {}},
        {"the same item with a new dye", 10, 0x1234, {"refresh 0"}},
        {"the same item and dye", 10, 0x1234, {}},
        {"another item", 11, 0, {"remove 0", "apply 0"}},
        {"an item the client does not hold", 99, 0, {"remove 0"}},
        {"nothing on an empty slot", 0, 0, {}},
    };
    // The steps share one composite, so each starts from what the last one left in the slot. Item
    // 99 has no record: item 11 is removed and the slot falls to 0, which is why the last step
    // calls nothing. The calls come straight from CompositeSetSlot, without a poll.
    for (const Step& s : steps) {
        m_slots.clear();
        CompositeSetSlot(composite, 0, s.item, s.dye);
        EXPECT_EQ(m_slots, s.calls) << s.what;
    }
    EXPECT_EQ(CompositeGetSlotItem(composite, 0), 0u);
    HandleClose(composite);
}

// Profession 1: costume set 1 is found by item 2533 and dresses slots 5,
// 3, 6, 2 with 2532, 2535, 2534, 2533; single costume 1 (item 2531)
// dresses slot 4 with 2531.
TEST_F(CompBase, CostumesDressTheSlotsTheyCoverInOrder) {
    // Items 2 to 6 are plain clothes with the number of the slot they go into, files 100 to 104.
    // Items 7 and 8 are the body costume and the costume headgear for slots 7 and 8, with
    // different dye colours so that the source of a dressed slot's dye can be told.
    Item(2, 100, 0);
    Item(3, 101, 0);
    Item(4, 102, 0);
    Item(5, 103, 0);
    Item(6, 104, 0);
    Item(7, 2533, 0, 0x0777);
    Item(8, 2531, 0, 0x0888);
    // The first pass runs without the setting having been sent and shows the default, which is on.
    // It has to come first: the second pass turns the setting off, and nothing in the loop turns
    // it on again.
    for (int32_t fix : {1, 0}) {
        if (!fix) {
            MissionTestRec setting(395);
            setting.S(u"CostumeRefreshFix", 128).U(0);
            MissionCliOnMsg395(setting.Data(), nullptr);
        }
        HComposite composite = Recording(1);
        for (unsigned slot : {2u, 3u, 4u, 5u, 6u})
            CompositeSetSlot(composite, slot, slot, 0);
        m_slots.clear();
        // The headgear goes on before the body costume so that slot 4 is already dressed when slot
        // 7 changes. That makes the difference between the two passes visible.
        CompositeSetSlot(composite, 8, 8, 0);
        EXPECT_EQ(m_slots, (Lines{"apply 8", "remove 4", "apply 4"})) << fix;
        m_slots.clear();
        CompositeSetSlot(composite, 7, 7, 0);
        // The covered slots are redone in the order of the costume set, 5, 3, 6, 2, not in slot
        // order. With the setting on, slot 4 follows, although it belongs to the costume in slot 8
        // and not to this one.
        Lines expected = {"apply 7", "remove 5", "apply 5", "remove 3", "apply 3",
                          "remove 6", "apply 6", "remove 2", "apply 2"};
        if (fix)
            expected.insert(expected.end(), {"remove 4", "apply 4"});
        EXPECT_EQ(m_slots, expected) << fix;

        const CIComposite* c = CompositeGet(composite);
        // Indexed by slot: 2, 3, 5 and 6 show the parts of the body costume, 4 the headgear's
        // item, and 7 and 8 the costume items themselves. Slots 0 and 1 were not set and stay 0.
        const uint32_t dressed[ITEM_EQUIP_SLOTS] = {0, 0, 2533, 2535, 2531, 2532, 2534, 2533, 2531};
        for (unsigned slot = 0; slot < ITEM_EQUIP_SLOTS; ++slot) {
            EXPECT_EQ(c->m_slotItemData[slot].fileId, dressed[slot] ? dressed[slot] : 0u) << slot;
            if (!dressed[slot])
                continue;
            // The whole mask has to be present, not just one of its bits. The item records were
            // put with flags 0, so the bits can only come from the costume rules.
            EXPECT_EQ(c->m_slotItemData[slot].flags & COMPOSITE_COSTUME_FLAGS, COMPOSITE_COSTUME_FLAGS) << slot;
        }
        // The covered slots take the costume's dye.
        EXPECT_EQ(c->m_slotItemData[5].dye >> 16, 0x0777u);
        EXPECT_EQ(c->m_slotItemData[4].dye >> 16, 0x0888u);
        EXPECT_EQ(CompositeGetSlotItem(composite, 5), 5u) << "the item stays worn under the costume";

        // The costume's item gone from the item client (a later message):
        // the covered slots are no longer dressed by it, nothing asserts.
        if (fix) {
            ItemCliItemDestroy(7);
            // Setting the slot to the item it already holds makes it look for its costume again.
            // Item 7 has no record now, so slot 5 falls back to its own file 103.
            CompositeSetSlot(composite, 5, 5, 0);
            EXPECT_EQ(c->m_slotItemData[5].fileId, 103u);
            Item(7, 2533, 0, 0x0777);
        }
        // Taking the body costume off shows the slots' own items again.
        m_slots.clear();
        // In the first pass slot 5 shows file 103 even before this call, so slot 2 is the one that
        // proves the change there; in the second pass both slots change here.
        CompositeSetSlot(composite, 7, 0, 0);
        EXPECT_EQ(c->m_slotItemData[5].fileId, 103u);
        EXPECT_EQ(c->m_slotItemData[2].fileId, 100u);
        HandleClose(composite);
    }
}

// A monster composite keeps the base GetProfession, 11, which takes no costume rules. Item 2533 in
// slot 7 is then shown like any other item, and slot 5 keeps its own file 103.
TEST_F(CompBase, MonstersNeverWearCostumes) {
    Item(5, 103, 0);
    Item(7, 2533, 0);
    HComposite composite = Monster();
    CompositeSetSlot(composite, 5, 5, 0);
    CompositeSetSlot(composite, 7, 7, 0);
    const CIComposite* c = CompositeGet(composite);
    EXPECT_EQ(c->m_slotItemData[5].fileId, 103u);
    EXPECT_EQ(c->m_slotItemData[7].fileId, 2533u);
    for (uint32_t override : c->m_costumeOverride)
        EXPECT_EQ(override, 0u);
    HandleClose(composite);
}

TEST_F(CompBase, ItemChangesReachEveryWearer) {
    m_gr.State().files[2000] = {};
    m_gr.State().files[2001] = {};
    Item(10, 2000, 1);
    HComposite a = Monster();
    HComposite b = Monster();
    CompositeSetSlot(a, 1, 10, 0);
    CompositeSetSlot(b, 1, 10, 0);
    CompositePollPending();
    m_gr.Take();
    Item(10, 2001, 1);
    // Takes the item id, not a composite, and has to find the wearers itself. The slots copied the
    // item's words when they were set, so a new record has no effect on them before this call.
    CompositeOnItemChanged(10);
    CompositePollPending();
    // Both composites give the same four lines: the old model is unlinked before the new one is
    // made, scaled and linked.
    EXPECT_EQ(m_gr.Take(), (Lines{"unlink m1000 5F19EA9B m2000", "model m2001 flags 0", "scale m2001 1",
                                  "link m1000 5F19EA9B m2001", "unlink m1000 5F19EA9B m2000", "model m2001 flags 0",
                                  "scale m2001 1", "link m1000 5F19EA9B m2001"}));
    HandleClose(a);
    HandleClose(b);
}

// Catalogue: 1 a body part with geometry 600.
const char* const kCompBaseCatalogue =
    R"({"items": [{}, {"type": 3, "profession": 0, "files": {"0": 600}}, {"type": 4, "files": {"5": 610}}]})";

TEST_F(CompBase, MonstersOfAnAgentTakeTheirClassesModelSkinTintAndSize) {
    // The catalogue bytes come from running the generator script on the description above. The
    // position in its list is the composite id: 0 is an empty entry, 1 has geometry 600 and 2 has
    // 610, and id 3 is already past the end.
    const std::string bytes = TestRunReference("tools/dataset/compdatagen.py", kCompBaseCatalogue);
    ASSERT_TRUE(CompositeDataLoadBytes(bytes.data(), bytes.size()));
    // Byte 3 is the size in percent and the lower bytes are the tint, so this value alone means
    // full size and no tint. In 0x05F610 byte 1 is 0xF6, -10 as a signed percent, and byte 2 is 5:
    // the last two numbers of the adjust line are 0.9 and 1.05.
    const uint32_t size100 = 100u << 24;
    struct Case {
        const char* what;
        CompositeMonsterSource source;
        Lines trace;
        const char* logged;
        float scale;
    } cases[] = {
        {"a plain class", {0x20000001, 3000, 0, 0, size100, false, {}, 0}, {"model m3000 flags 0", "group m3000 1"},
         nullptr, 1},
        {"composed of parts, tinted, with a skin",
         {0x20000002, 3000, 3100, 0x4, size100 | 0x05F610, false, {1, 2}, 2},
         {"file 3100 flags 64", "model s3000 flags 0 blit0=f3100", "geometry s3000 600 610", "group s3000 1",
          "adjust f3100 0 1 1.0048 0.9 1.05"},
         nullptr, 1},
        {"the same class again: its skin from the cache, untouched",
         {0x20000002, 3000, 3100, 0x4, size100 | 0x05F610, false, {1}, 1},
         {"model s3000 flags 0 blit0=f3100", "geometry s3000 600", "group s3000 1"}, nullptr, 1},
        {"combat idles in an outpost", {0x20000003, 3000, 0, 0x8000, size100, true, {}, 0},
         {"model m3000 flags 4", "var m3000 D0997AE3 1", "group m3000 1"}, nullptr, 1},
        {"combat idles on a game map", {0x20000003, 3000, 0, 0x8000, size100, false, {}, 0},
         {"model m3000 flags 0", "var m3000 D0997AE3 1", "group m3000 1"}, nullptr, 1},
        {"a tint without a skin blit", {0x20000004, 3000, 0, 0, size100 | 0x10, false, {}, 0},
         {"model m3000 flags 0", "group m3000 1"}, "Monster class 536870916 specifies a hue shift", 1},
        {"one and a half size", {0x20000001, 3000, 0, 0, 150u << 24, false, {}, 0},
         {"model m3000 flags 0", "group m3000 1", "scale m3000 1.5"}, nullptr, 1.5f},
        {"size 0 from the server", {0x20000001, 3000, 0, 0, 0, false, {}, 0}, {"model m3000 flags 0", "group m3000 1"},
         "has a size of 0", 1},
        {"composite ids 0 and past the catalogue", {0x20000005, 3000, 0, 0x4, size100, false, {0, 3}, 2},
         {"model m3000 flags 0", "group m3000 1"}, "NPC composite id 3 is not in the catalogue", 1},
        {"no model file", {0x20000001, 0, 0, 0, size100, false, {}, 0}, {"model b0 flags 0", "group b0 1"},
         "model file id 0 is no archive file", 1},
        {"a model file id with bit 31", {0x20000001, 0x80000001, 0, 0, size100, false, {}, 0},
         {"model b0 flags 0", "group b0 1"}, "model file id 0x80000001", 1},
    };
    // A composite kept alive keeps the caches from the purge of the last one.
    HComposite keeper = Monster(4000);
    // The order of the cases matters: the second loads and tints skin 3100, and the third must
    // find it in the cache. Its trace has no file or adjust line, because tinting the shared
    // texture again would apply the shift twice.
    for (const Case& c : cases) {
        LogLines();
        HModel model = nullptr;
        float scale = 0;
        HComposite composite = CompositeCreateMonsterFrom(c.source, {0, 0, 0}, &model, &scale);
        // The skinned model's blit 0 is the skin the test's double keeps.
        EXPECT_EQ(m_gr.Take(), c.trace) << c.what;
        EXPECT_EQ(scale, c.scale) << c.what;
        if (c.logged) {
            const std::string text = c.logged;
            // The class is logged in decimal: 536870916 is 0x20000004. The model file id with bit
            // 31 set is logged in hexadecimal.
            EXPECT_TRUE(TestLogHas(LogLines(), 2, std::u16string(text.begin(), text.end()).c_str())) << c.what;
        }
        // Bad class data still gives a model: without a usable file it is the empty one, b0 in the
        // trace. The handle is a reference of the caller's own, closed separately from the
        // composite.
        ASSERT_NE(model, nullptr);
        HandleClose(model);
        HandleClose(composite);
    }
    EXPECT_EQ(CompositeTexCacheGetCount(), 1u) << "the tinted class's skin";
    HandleClose(keeper);
    EXPECT_EQ(CompositeTexCacheGetCount(), 0u) << "the last composite purged the cache";
    EXPECT_EQ(CFakeTexture::Live(), m_textures);
}

}  // namespace

// ---------------------------------------------------------------- from the character client

namespace {

// Makes composites from the records of real agents, so it needs the agent worlds, the character
// client and the mission client on top of the UI fixture. The order is agents first, then Double,
// then the composite under test.
class CompAgent : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        AgentTestReset();
        AgentRegisterDef(QV_AGENTDEF_CHAR, CharCliCharCreate);
        AgentSetWorldBounds(0, 0, 10000, 10000);
        MissionCliSetMapKind(2);
        m_log = LogQueueOpen(0);
    }
    // The double goes in after the agents are made: their views make
    // composites of their own with the real operations.
    void Double() { m_gr = new FakeGrScope; }
    void TearDown() override {
        // The double has to go before the agents are destroyed: their views' composites were made
        // with the real operations and must be released through them. In a test that did not call
        // Double the pointer is null and the delete does nothing.
        delete m_gr;
        LogQueueClose(m_log);
        AgentDestroyAll(1);
        AgentTestReset();
        CharCliResetRecords();
        ManagerTestReset();
        MissionCliTestResetTeams();
        MissionCliSetMapKind(2);
        CompositeDataClear();
        UiFixture::TearDown();
    }
    static void MakeAgent(uint32_t agent, uint32_t classId) {
        AgentCreateParams p = AgtParams(agent, 100.0f * agent, 100);
        // The class id travels as the definition value, from which CharCliCharCreate, registered
        // in SetUp, makes the character. The agent is created in both worlds before the
        // notifications are dispatched.
        p.defValue = classId;
        p.teamToken = 2;
        CAgent::Create(WORLD_SYNC, p);
        CAgent::Create(WORLD_ASYNC, p);
        AgentNotifyDispatch();
    }
    LogQueueNode* m_log = nullptr;
    FakeGrScope* m_gr = nullptr;
};

// An NPC class composed of eight catalogue parts (the most a record holds)
// over its skeleton (model 0x100 + index): all eight make its geometry,
// and reading the eighth says the geometry may be cut short.
TEST_F(CompAgent, NpcsOfAComposedClassWearTheirFirstEightParts) {
    std::string desc = R"({"items": [{})";
    // The empty entry 0 keeps ids and geometry in step: composite id i has geometry 600 + i, so
    // the trace shows directly which ids were used.
    for (int i = 1; i <= 9; ++i)
        desc += R"(, {"type": 3, "files": {"0": )" + std::to_string(600 + i) + "}}";
    const std::string bytes = TestRunReference("tools/dataset/compdatagen.py", desc + "]}");
    ASSERT_TRUE(CompositeDataLoadBytes(bytes.data(), bytes.size()));
    // Word 0 is the model file, 0x105 or 261, seen as s261 in the trace. The size of 120 percent
    // in byte 3 of the third word gives the scale 1.2, and the flag word marks the class as
    // composed of catalogue parts.
    const uint32_t block[8] = {0x105, 0, 120u << 24, 0, COMPOSITE_CLASS_FLAG_COMPOSITE, 3, 0, 1};
    CharCliOnMsg86(5, block, u"");
    const uint32_t ids[] = {1, 2, 3, 4, 5, 6, 7, 8};
    CharCliOnMsg87(5, 8, ids);
    MakeAgent(40, CHAR_CLASS_MONSTER_BASE + 5);
    Double();
    // Empties the log, as creating the agent may have written lines too; the check below is about
    // the creation of this composite.
    TestLogRead(m_log);
    float scale = 0;
    HComposite composite = CompositeCreateMonsterForAgent(40, CHAR_CLASS_MONSTER_BASE + 5, {0, 0, 0}, nullptr, &scale);
    EXPECT_EQ(m_gr->Take(), (Lines{"model s261 flags 0", "geometry s261 601 602 603 604 605 606 607 608",
                                   "group s261 1", "scale s261 1.2"}));
    EXPECT_FLOAT_EQ(scale, 1.2f);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 1, u"returned more than 7 composite ids"));
    // Reads the ids of the agent's class again and sets the geometry on the existing model: the
    // trace has the same eight files and no new model.
    CompositeSetAgentGeometry(composite, 40);
    EXPECT_EQ(m_gr->Take(), (Lines{"geometry s261 601 602 603 604 605 606 607 608"}));
    HandleClose(composite);
}

}  // namespace

namespace {

// The body costume 2801 hides face, component 1 and hair, also under
// headgear; without it, headgear 2784 (one of five) hides the face.
TEST_F(CompBase, CostumeBodyAndHeadgearHideTheHeadsComponents) {
    Item(70, 2801, 0);
    Item(80, 2784, 0);
    Item(81, 9999, 0);
    HComposite composite = CompositeCreatePlayer(0, 0, 1u << 20, {0, 0, 0}, nullptr, nullptr);
    auto* player = static_cast<CICompositePlayer*>(CompositeGet(composite));
    struct Step {
        const char* what;
        unsigned slot;
        uint32_t item, visible;
    } steps[] = {
        {"face-hiding headgear", 8, 80, 0xFFFE},
        {"the body costume over it", 7, 70, 0xFFF8},
        {"the body costume off: the headgear still hides the face", 7, 0, 0xFFFE},
        {"other headgear", 8, 81, 0xFFFF},
        {"the body costume", 7, 70, 0xFFF8},
        {"face-hiding headgear under the body costume", 8, 80, 0xFFF8},
        {"the headgear off under the body costume", 8, 0, 0xFFF8},
        {"the body costume off", 7, 0, 0xFFFF},
    };
    // The steps build on one another. Bit 0 of the masks is the face, 1 component 1 and 2 the
    // hair, so 0xFFFE hides the face alone and 0xFFF8 all three. The third and the last step show
    // that taking one item off works out the mask afresh from what is still worn.
    for (const Step& s : steps) {
        // The dirty masks start with all their low 16 bits set. Left like that, the check at the
        // end of the step would hold whatever the costume rules did.
        player->m_geometryDirty = player->m_textureDirty = 0;
        const uint32_t before = player->m_baseVisible;
        CompositeSetSlot(composite, s.slot, s.item, 0);
        EXPECT_EQ(player->m_baseVisible, s.visible) << s.what;
        EXPECT_EQ(player->m_itemVisible, s.visible) << s.what;
        // The bits that differ are the components that changed. From 0xFFFE to 0xFFF8 that is 0x6,
        // so components 1 and 2 have to be dirty; when the mask stays 0xFFF8 it is 0 and nothing
        // is asked for.
        const uint32_t changed = before ^ s.visible;
        EXPECT_EQ(player->m_geometryDirty & changed, changed) << s.what << ": the changed components are dirty";
    }
    // The arguments are set and clear bits for the base components, then for the item components.
    // From 0xFFFF, clearing 0x80 gives 0xFF7F; setting 0x1, which is set already, and clearing
    // 0x10 gives 0xFFEF.
    CompositeSetVisibility(composite, 0, 0x80, 0x1, 0x10);
    EXPECT_EQ(player->m_baseVisible, 0xFF7Fu);
    EXPECT_EQ(player->m_itemVisible, 0xFFEFu);
    HComposite monster = Monster();
    CompositeSetVisibility(monster, 0, 0xFF, 0, 0xFF);  // no components: nothing
    HandleClose(monster);
    HandleClose(composite);
}

}  // namespace
