// Character animation data over generated models whose sequence lists are
// chosen per test: the weapon-class fallbacks of the slot cache, the exact
// first attempt, remembered misses, the skill lookup, attachment keys, idle
// variants, and the cache shared by file name with its idle time.
#include "qv/agentview/avcharanim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "qv/agentview/avseq.h"
#include "qv/agentview/avtest.h"
#include "testing/testing.h"

namespace {

uint32_t s_animClock;
uint32_t AnimClock() {
    return s_animClock;
}

// The 'u' id of an animation's first base id (the demo character's ids).
uint32_t U(unsigned animation) {
    return AvCharAnimSequenceId(g_charAnimTable[animation].baseA, 0);
}

class AvCharAnimData : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        ASSERT_TRUE(m_archive.Open());
        s_animClock = 1000;
        AvCharAnimSetClock(&AnimClock);
    }
    void TearDown() override {
        for (HModel model : m_open)
            HandleClose(model);
        AvCharAnimShutdown();
        AvCharAnimSetClock(nullptr);
        m_archive.Close();
        AvViews::TearDown();
    }
    // A model of file fileId whose sequences have these ids (ascending),
    // and these attachment keys.
    HModel Model(uint32_t fileId, const std::vector<uint32_t>& ids, const std::vector<uint32_t>& keys = {}) {
        std::string desc = R"({"skeleton": {"sequences": [)";
        for (size_t i = 0; i < ids.size(); ++i)
            desc += (i ? "," : "") + std::string(R"({"id": )") + std::to_string(ids[i]) + R"(, "end": 1000})";
        desc += R"(], "attach": [)";
        for (size_t i = 0; i < keys.size(); ++i)
            desc += (i ? "," : "") + std::string("[") + std::to_string(keys[i]) + ", 0.0, 0.0, 0.0, 0, 0]";
        desc += "]}}";
        const std::u16string name = MdlTestPutArchive(fileId, MdlTestGenerate(desc));
        HModel model = ModelCreate(name.c_str(), {0, 0, 0}, 0, nullptr);
        m_open.push_back(model);
        return model;
    }
    MdlTestArchive m_archive;
    std::vector<HModel> m_open;
};

TEST(AvCharAnimTables, LetterNumbersAndTheDemoCharactersIds) {
    // Base id 0 leaves the letter number less 0x20000000.
    const char* letters = "uswhbtprcdya";
    const unsigned numbers[] = {19, 17, 20, 7, 1, 18, 14, 16, 2, 3, 22, 0};
    for (unsigned w = 0; w < CHAR_WEAPON_CLASSES; ++w) {
        EXPECT_EQ(g_charWeaponClasses[w].letter, letters[w]);
        EXPECT_EQ(AvCharAnimSequenceId(0, w) + 0x20000000u, numbers[w]) << w;
        EXPECT_EQ(g_charWeaponClasses[w].order[0], w);
    }
    struct Demo {
        unsigned animation;
        uint32_t id;
    };
    for (Demo d : {Demo{2, 0x8985fc38}, Demo{3, 0xd2aa1679}, Demo{6, 0x8985e67a}, Demo{17, 0xc2416c88},
                   Demo{24, 0xc2420d5a}, Demo{31, 0xd0eb63a4}, Demo{32, 0x372e7a83}, Demo{41, 0x80318b6a},
                   Demo{53, 0x80824f56}, Demo{61, 0x32fc5eaf}, Demo{62, 0x32fc5eaf}})
        EXPECT_EQ(U(d.animation), d.id) << d.animation;
    EXPECT_EQ(g_charLocomotion[CHAR_LOCO_RUN_COMBAT][7], 22);
    EXPECT_EQ(g_charAnimTable[44].exact, 1);
    EXPECT_EQ(g_charAnimTable[45].baseA, uint32_t(-4));
    EXPECT_EQ(g_charPoseSequences[5], 0x34eebc0bu);
}

TEST_F(AvCharAnimData, ClassUSequencesServeEveryWeaponClass) {
    HModel model = Model(0x5101, {U(61), U(2)});
    CAvCharAnim* anim = AvCharAnimGet(model, false);
    for (unsigned w = 0; w < CHAR_WEAPON_CLASSES; ++w) {
        uint32_t id = 0;
        int index = -1;
        // Class 11's order lacks 'u': found among the four classes left.
        EXPECT_TRUE(anim->ResolveSlot(w, 2, &id, &index)) << w;
        EXPECT_EQ(id, U(2));
        EXPECT_EQ(index, 1);
    }
    AvCharAnimRelease(anim);
}

TEST_F(AvCharAnimData, TheExactRowTriesTheHeldClassFirstAndMissesAreRemembered) {
    // Animation 44 for 's' and its first fallback (41's base) for 'w'.
    const uint32_t id44s = AvCharAnimSequenceId(0x34d2901f, 1);
    const uint32_t id41w = AvCharAnimSequenceId(0x337c96c1, 2);
    const uint32_t id43s = AvCharAnimSequenceId(0x3011e7b1, 1);
    std::vector<uint32_t> ids = {id44s, id41w, id43s};
    std::sort(ids.begin(), ids.end());
    CAvCharAnim* anim = AvCharAnimGet(Model(0x5102, ids), false);
    uint32_t id = 0;
    int index = 0;
    EXPECT_TRUE(anim->ResolveSlot(2, 44, &id, &index));
    EXPECT_EQ(id, id41w) << "attempt 0 of 44 tries 'w' alone";
    EXPECT_TRUE(anim->ResolveSlot(2, 43, &id, &index));
    EXPECT_EQ(id, id43s) << "43 tries the eight classes of the order";

    EXPECT_EQ(anim->SlotEntry(0, 17), CHAR_ANIM_SLOT_UNRESOLVED);
    index = 7;
    EXPECT_FALSE(anim->ResolveSlot(0, 17, &id, &index));
    EXPECT_EQ(id, CHAR_SEQ_NONE);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(anim->SlotEntry(0, 17), CHAR_ANIM_SLOT_NONE);
    // The caller-named rows never resolve.
    for (unsigned n : {12u, 45u, 59u})
        EXPECT_FALSE(anim->ResolveSlot(0, n, &id, &index)) << n;
    EXPECT_ASSERT(anim->SlotEntry(0, CHAR_ANIMATIONS), "index < m_count");
    AvCharAnimRelease(anim);
}

// Group 0 and group 254 are stored so that neither reads as "unresolved"
// or "none"; three variants of one id are drawn at random.
TEST_F(AvCharAnimData, EveryGroupIndexResolvesAndVariantsAreDrawn) {
    std::vector<uint32_t> ids = {U(61)};
    for (uint32_t i = 0; i < 253; ++i)
        ids.push_back(0x40000000 + i);
    ids.insert(ids.end(), {U(2), U(2), U(2)});
    for (uint32_t i = 0; i < 20; ++i)
        ids.push_back(0x90000000 + i);
    CAvCharAnim* anim = AvCharAnimGet(Model(0x5103, ids), false);
    ASSERT_EQ(anim->Groups().Count(), 275u);
    uint32_t id = 0;
    int index = 0;
    EXPECT_TRUE(anim->ResolveSlot(0, 61, &id, &index));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(anim->ResolveSlot(0, 61, &id, &index)) << "a resolved group 0 is used again";
    std::set<int> seen;
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(anim->ResolveSlot(0, 2, &id, &index));
        EXPECT_EQ(id, U(2));
        seen.insert(index);
    }
    EXPECT_EQ(seen, (std::set<int>{254, 255, 256})) << "group 254's three variants";
    AvCharAnimRelease(anim);
}

TEST_F(AvCharAnimData, SkillSequencesKeysAndIdleVariants) {
    const uint32_t base = 0x3158bd67;
    struct Case {
        unsigned heldClass;
        char letter;  // the model's only letter of the base id
        bool found;
    };
    // 'h' (3) tries h, b, w, then u.
    const Case cases[] = {{3, 'b', true}, {3, 'w', true}, {3, 'u', true}, {3, 's', false}, {3, 'h', true}};
    uint32_t file = 0x5110;
    for (const Case& c : cases) {
        CAvCharAnim* anim = AvCharAnimGet(Model(++file, {1, AvSeqLetterVariant(base, c.letter)}), false);
        int index = 9;
        EXPECT_EQ(anim->FindSkillSequence(c.heldClass, base, &index), c.found) << c.letter;
        EXPECT_EQ(index, c.found ? 1 : 0);
        EXPECT_EQ(anim->SlotEntry(c.heldClass, 0), CHAR_ANIM_SLOT_UNRESOLVED) << "the slot cache is not used";
        AvCharAnimRelease(anim);
    }

    // Keys sorted as signed numbers; idle variants only when asked for and
    // only from the table (0x30000004 has the remainder, not the entry).
    const std::vector<uint32_t> idles = {0x30000004, 0x3036f616, 0x5e4178ff};
    CAvCharAnim* anim = AvCharAnimGet(Model(0x5120, idles, {5, 0x80000000, 0xFFFFFFFF}), true);
    for (uint32_t key : {5u, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_TRUE(anim->HasKey(key)) << key;
    EXPECT_FALSE(anim->HasKey(6));
    EXPECT_EQ(std::vector<uint32_t>(anim->IdleVariants().begin(), anim->IdleVariants().end()),
              (std::vector<uint32_t>{0x3036f616, 0x5e4178ff}));
    uint32_t variant = anim->RandomIdleVariant();
    EXPECT_TRUE(variant == 0x3036f616 || variant == 0x5e4178ff);
    CAvCharAnim* without = AvCharAnimGet(Model(0x5121, idles), false);
    EXPECT_EQ(without->RandomIdleVariant(), CHAR_SEQ_NONE);
    AvCharAnimRelease(anim);
    AvCharAnimRelease(without);
}

TEST_F(AvCharAnimData, ViewsOfOneFileShareItAndItOutlivesThemBySixtySeconds) {
    HModel first = Model(0x5130, {U(2)});
    char16_t name[4];
    FileMakeArchivePathId(0x5130, name);
    HModel second = ModelCreate(name, {0, 0, 0}, 0, nullptr);
    m_open.push_back(second);
    CAvCharAnim* a = AvCharAnimGet(first, false);
    CAvCharAnim* b = AvCharAnimGet(second, false);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->RefCount(), 3);
    EXPECT_ASSERT(AvCharAnimShutdown(), "ptr->GetRefCount() == 1");
    AvCharAnimRelease(a);
    AvCharAnimRelease(b);
    EXPECT_EQ(AvCharAnimGetCachedCount(), 1u);

    s_animClock += 59000;
    CAvCharAnim* c = AvCharAnimGet(first, false);
    EXPECT_EQ(c, a) << "taken back from the idle list";
    AvCharAnimRelease(c);  // idle again from here
    s_animClock += 60000;
    AvCharAnimRelease(AvCharAnimGet(Model(0x5131, {1}), false));
    EXPECT_EQ(AvCharAnimGetCachedCount(), 2u) << "60 s are not over";
    s_animClock += 1;
    AvCharAnimRelease(AvCharAnimGet(Model(0x5132, {1}), false));
    EXPECT_EQ(AvCharAnimGetCachedCount(), 3u) << "the last purge was less than 15 s ago";
    s_animClock += 15000;
    AvCharAnimRelease(AvCharAnimGet(Model(0x5133, {1}), false));
    EXPECT_EQ(AvCharAnimGetCachedCount(), 3u) << "the first file went, a fourth came";
}

// A downloaded file with more ids than the slot cache can tell apart gets
// no groups: every slot resolves to none, logged.
TEST_F(AvCharAnimData, TooManySequenceIdsGiveNoGroups) {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < CHAR_ANIM_GROUP_LIMIT; ++i)
        ids.push_back(i);
    LogQueueNode* log = LogQueueOpen(0);
    CAvCharAnim* anim = AvCharAnimGet(Model(0x5140, ids), false);
    auto lines = TestLogRead(log);
    LogQueueClose(log);
    EXPECT_TRUE(TestLogHas(lines, 2, u"65536 sequence ids; no character animations"));
    EXPECT_EQ(anim->Groups().Count(), 0u);
    uint32_t id = 0;
    int index = 0;
    EXPECT_FALSE(anim->ResolveSlot(0, 2, &id, &index));
    AvCharAnimRelease(anim);
}

}  // namespace
