// Figures inside windows: the equipment slots the hands and the flags fill,
// and the stance the held weapon picks from the sequences a model has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gr/grcoretest.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "qv/composite/composite.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclitest.h"
#include "qv/ui/char/uicharmodel.h"

namespace {

constexpr uint32_t STANCE = 0x8985FC25, PADDING = 0x33E46F23;

// A skeleton whose sequences are the ids (ascending, as model files keep
// them; 7 a stand-in).
std::string UiCharSkeleton(const std::vector<uint32_t>& ids) {
    std::string list;
    for (uint32_t id : ids)
        list += (list.empty() ? "" : ", ") + std::string("{\"id\": ") + std::to_string(id) + ", \"end\": 10000}";
    return R"({"skeleton": {"sequences": [)" + list + "]}}";
}

class UiCharModelStance : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ASSERT_TRUE(m_archive.Open());
        ModelTestReset();
        ItemCliResetRecords();
        // Model 0: b (index 1), s (2), w (3); model 1: the padding's id alone.
        const std::vector<std::string> files = MdlTestGenerateMany(
            {UiCharSkeleton({7, STANCE + 1, STANCE + 17, STANCE + 20}), UiCharSkeleton({7, PADDING})});
        for (unsigned i = 0; i < 2; ++i) {
            const std::u16string name = MdlTestPutArchive(0x3101 + i, files[i]);
            m_models[i] = ModelCreate(name.c_str(), {0, 0, 0}, 0, nullptr);
        }
        // Items by type and flags: a sword (2), a shield (24), a two-handed
        // bow (5), an unknown type (200), and armour for the other slots.
        const struct {
            uint32_t id, type, flags;
        } items[] = {{10, 2, 0}, {11, 24, 0}, {12, 5, ITEM_FLAG_HIDES_OFF_HAND}, {13, 200, 0}, {20, 4, 0}};
        for (const auto& item : items) {
            ItemCliTestItem record{};
            record.data = {0x5000 + item.id, uint8_t(item.type), 0, 0, 0, item.flags};
            ItemCliTestPutItem(item.id, record);
        }
    }
    void TearDown() override {
        for (HModel model : m_models)
            HandleCloseSafe(model);
        ItemCliResetRecords();
        EXPECT_EQ(ModelGetInstanceCount(), 0u);
        ModelTestReset();
        m_archive.Close();
        GrCore::TearDown();
    }
    // The index and flags the model plays now.
    std::pair<unsigned, uint32_t> Playing(unsigned model) {
        const ModelInstance* m = ModelFromHandle(m_models[model]);
        return {unsigned(m->m_current.sequence - m->m_skel->m_sequences.Ptr()), m->m_current.playFlags};
    }

    MdlTestArchive m_archive;
    HModel m_models[2] = {};
};

TEST(UiCharModelStanceLetters, NameSequences) {
    const struct {
        char letter;
        uint32_t id;
    } cases[] = {{'a', STANCE},      {'j', STANCE + 9},  {'k', STANCE + 9},  {'l', STANCE + 10},
                 {'u', STANCE + 19}, {'v', STANCE + 15}, {'w', STANCE + 20}, {'x', STANCE + 21},
                 {'y', STANCE + 22}, {'z', STANCE + 21}, {'\0', PADDING},    {'A', PADDING}};
    for (const auto& c : cases)
        EXPECT_EQ(UiCharModelStanceSequence(c.letter), c.id) << c.letter;
}

TEST_F(UiCharModelStance, TheFirstPreferenceTheModelHasIsPlayed) {
    const struct {
        const char* what;
        unsigned model;
        uint32_t item, flag;
        unsigned index;
        uint32_t playFlags;
    } cases[] = {
        {"a sword: w first", 0, 10, 0, 3, 16},
        {"a bow: b first", 0, 12, 1, 1, 18},
        {"a shield: s first", 0, 11, 0, 2, 16},
        {"no item: u, then s", 0, 0, 0, 2, 16},
        {"an unknown type: the default row", 0, 13, 0, 2, 16},
        {"an id the client does not hold: the default row", 0, 999, 0, 2, 16},
        {"none of the letters: the padding's id", 1, 10, 0, 1, 16},
    };
    for (const auto& c : cases) {
        UiCharModelPlayStance(m_models[c.model], c.item, c.flag);
        EXPECT_EQ(Playing(c.model), std::make_pair(c.index, c.playFlags)) << c.what;
    }
    // A model without any of them plays its first sequence.
    const std::u16string name = MdlTestPutArchive(0x3103, MdlTestGenerate(UiCharSkeleton({7, 8})));
    HModel bare = ModelCreate(name.c_str(), {0, 0, 0}, 0, nullptr);
    ModelPlaySequenceIndex(bare, 1, 0);
    UiCharModelPlayStance(bare, 10, 0);
    EXPECT_EQ(ModelFromHandle(bare)->m_current.sequence, ModelFromHandle(bare)->m_skel->m_sequences.Ptr());
    HandleClose(bare);
    EXPECT_ASSERT(UiCharModelPlayStance(nullptr, 10, 0), "model");
}

TEST_F(UiCharModelStance, HandsGoTogetherAndFlagsKeepSlotsEmpty) {
    HCompositePlayer composite = CompositeCreatePlayer(0, 0, 0, {0, 0, 0}, nullptr, nullptr);
    const struct {
        const char* what;
        uint32_t flags;
        unsigned slot;
        uint32_t main, off;
        uint32_t slot0, slot1;
        unsigned stance;  // the index the model plays last
    } hands[] = {
        {"both hands, the main hand's stance", 0, 0, 10, 11, 10, 11, 3},
        {"both hands from the off hand: the main hand's last", 0, 1, 10, 11, 10, 11, 3},
        {"the off hand alone", 0, 1, 0, 11, 0, 11, 2},
        {"a two-handed main hand empties the off hand", 0, 1, 12, 11, 12, 0, 1},
        {"an id the client does not hold is none", 0, 0, 999, 11, 0, 11, 2},
    };
    for (const auto& h : hands) {
        uint32_t items[UI_CHAR_MODEL_SLOTS] = {h.main, h.off};
        ModelPlaySequenceIndex(m_models[0], 0, 0);
        UiCharModelSetSlot(composite, m_models[0], items, nullptr, h.slot, h.flags);
        EXPECT_EQ(CompositeGetSlotItem(composite, 0), h.slot0) << h.what;
        EXPECT_EQ(CompositeGetSlotItem(composite, 1), h.slot1) << h.what;
        EXPECT_EQ(Playing(0).first, h.stance) << h.what;
    }
    // Flag 2 goes to the stance.
    uint32_t items[UI_CHAR_MODEL_SLOTS] = {10, 11, 0, 0, 20, 0, 0, 20, 20};
    const uint32_t dyes[UI_CHAR_MODEL_SLOTS] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    UiCharModelSetSlot(composite, m_models[0], items, dyes, 0, 2);
    EXPECT_EQ(Playing(0).second, 18u);

    // Flags 1, 4 and 8 empty slots 4, 7 and 8 whatever they are given;
    // other slots take a held item or none, and play no stance.
    const struct {
        uint32_t flags;
        unsigned slot;
        uint32_t expected;
    } others[] = {{0, 4, 20}, {1, 4, 0}, {0, 7, 20}, {4, 7, 0}, {0, 8, 20}, {8, 8, 0}, {1, 7, 20}, {0, 5, 0}};
    items[5] = 999;
    for (const auto& o : others) {
        CompositeSetSlot(composite, o.slot, 10, 0);
        ModelPlaySequenceIndex(m_models[0], 0, 0);
        UiCharModelSetSlot(composite, m_models[0], items, dyes, o.slot, o.flags);
        EXPECT_EQ(CompositeGetSlotItem(composite, o.slot), o.expected) << o.slot << " flags " << o.flags;
        EXPECT_EQ(Playing(0).first, 0u) << o.slot;
    }
    HandleClose(composite);
}

}  // namespace
