/*
 * Builds seeded skill pools and answers whether a skill is in one by repeating the same draw. Both
 * ways go through DrawSeeds, SeedOf and Draw; the Sink decides whether a pick is stored or
 * compared with the wanted skill. The order and number of the generator's calls are part of the
 * result, so a change to either gives other pools for the same seed.
 */
#include "qv/const/constdeck.h"

#include <iterator>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/const/constchar.h"
#include "base/rtl/random.h"
#include "qv/const/constskill.h"

namespace {

#include "qv/const/tool/sealeddeck.inc"

constexpr uint32_t COMMON_SKILLS[] = {0, 2};
constexpr uint32_t DECK_SIZE_TABLED = 20;  // the size whose counts the table gives

// The sealed-deck maps.
constexpr uint32_t MAP_SINGLE = 796;
constexpr uint32_t MAP_FIRST = 823, MAP_LAST = 836;
constexpr uint32_t MAP_B_FIRST = 721, MAP_B_LAST = 725;

// Where the draws go: a pool collects them up to its capacity; a search
// watches for one skill and stops the draw when it comes.
struct Sink {
    uint32_t* out = nullptr;
    unsigned capacity = 0;
    unsigned count = 0;
    bool searching = false;
    uint32_t wanted = 0;
    bool found = false;

    // Whether the draw may stop.
    bool Add(uint32_t skill) {
        // Draw returns on the first hit, so no later pick overwrites found with false.
        if (searching)
            return found = skill == wanted;
        // A full output drops the skill but lets the draw go on, so a small capacity yields the
        // beginning of the longer pool.
        if (count < capacity)
            out[count++] = skill;
        return false;
    }
};

// One draw: an entry each of A and B, then up to n of what remains of them
// and the pool, every pick leaving the candidates.
void Draw(const ConstSealedDeckList& pool, const ConstSealedDeckList& a, const ConstSealedDeckList& b,
          uint32_t seed, int64_t n, Sink& sink) {
    CRandomMinStd random(seed);
    std::vector<uint32_t> candidates;
    candidates.reserve(size_t(a.count) + b.count + pool.count);
    for (const ConstSealedDeckList* list : {&a, &b}) {
        // An empty list uses no random number, and skipping it also avoids a division by zero in
        // the modulo.
        if (!list->count)
            continue;
        uint32_t pick = random.Next() % list->count;
        for (uint32_t i = 0; i < list->count; ++i) {
            if (i != pick) {
                candidates.push_back(list->skills[i]);
                continue;
            }
            if (sink.Add(list->skills[i]))
                return;
            // The picks from A and B are made even when n is already 0 or less, so n is signed and
            // may go below zero; the loop further down then draws nothing.
            --n;
        }
    }
    candidates.insert(candidates.end(), pool.skills, pool.skills + pool.count);
    while (n > 0 && !candidates.empty()) {
        size_t pick = random.Next() % candidates.size();
        uint32_t skill = candidates[pick];
        // Erasing keeps the order of the remaining candidates. Moving the last one into the gap
        // would be quicker but would change what later picks mean.
        candidates.erase(candidates.begin() + ptrdiff_t(pick));
        if (sink.Add(skill))
            return;
        --n;
    }
}

// s1..s20, which seed the professions' draws.
void DrawSeeds(uint32_t seed, uint32_t* seeds) {
    // All twenty values are drawn whichever rows are used, so a row's seeds do not depend on the
    // profession asked for.
    CRandomMinStd random(seed);
    for (uint32_t i = 0; i < CONST_SEALED_DECK_SEEDS; ++i)
        seeds[i] = random.Next();
}

uint32_t SeedOf(const uint32_t* seeds, const ConstSealedDeck& row, unsigned which) {
    ASSERT(row.seeds[which] < CONST_SEALED_DECK_SEEDS);
    return seeds[row.seeds[which]];
}

int64_t PrimaryCount(const ConstSealedDeck& row, uint32_t size) {
    // Other sizes give a quarter, rounded down, to the elites and the rest to the primary skills:
    // 10 splits into 8 and 2, and 3 into 3 and 0. The signed result lets the caller subtract the
    // guaranteed skills without wrapping.
    return size == DECK_SIZE_TABLED ? row.countsAt20[0] : int64_t(size) - size / 4;
}

int64_t EliteCount(const ConstSealedDeck& row, uint32_t size) {
    return size == DECK_SIZE_TABLED ? row.countsAt20[1] : size / 4;
}

const ConstSealedDeck* FindRow(std::span<const ConstSealedDeck> table, uint32_t profession) {
    for (const ConstSealedDeck& row : table)
        if (row.profession == profession)
            return &row;
    return nullptr;
}

const ConstSealedDeck& CountRow(uint32_t profession) {
    ASSERT_TEXT(profession != CHAR_PROFESSION_NONE, "profession != CHAR_PROFESSION_NONE");
    ASSERT(profession < CHAR_PROFESSIONS);
    const ConstSealedDeck* row = FindRow(s_sealedDeck, profession);
    ASSERT(row);
    return *row;
}

}  // namespace

std::span<const ConstSealedDeck> ConstSealedDeckGetTable() {
    return s_sealedDeck;
}

bool ConstSealedDeckIsMap(uint32_t mapId) {
    return mapId == MAP_SINGLE || (mapId >= MAP_FIRST && mapId <= MAP_LAST);
}

bool ConstSealedDeckIsMapB(uint32_t mapId) {
    return mapId >= MAP_B_FIRST && mapId <= MAP_B_LAST;
}

uint32_t ConstSealedDeckGetPrimaryCount(uint32_t size, uint32_t profession) {
    return uint32_t(PrimaryCount(CountRow(profession), size));
}

uint32_t ConstSealedDeckGetEliteCount(uint32_t size, uint32_t profession) {
    return uint32_t(EliteCount(CountRow(profession), size));
}

unsigned ConstSealedDeckBuildPool(uint32_t* skills, unsigned capacity, uint32_t seed, uint32_t size,
                                  uint32_t profession, bool noElite) {
    return ConstSealedDeckBuildPool(s_sealedDeck, skills, capacity, seed, size, profession, noElite);
}

unsigned ConstSealedDeckBuildPool(std::span<const ConstSealedDeck> table, uint32_t* skills, unsigned capacity,
                                  uint32_t seed, uint32_t size, uint32_t profession, bool noElite) {
    if (!seed)
        return 0;
    uint32_t seeds[CONST_SEALED_DECK_SEEDS];
    DrawSeeds(seed, seeds);
    Sink sink;
    sink.out = skills;
    sink.capacity = capacity;
    for (const ConstSealedDeck& row : table) {
        // CHAR_PROFESSIONS, one past the last profession, stands for all of them and lets every
        // row through.
        if (profession != row.profession && profession != CHAR_PROFESSIONS)
            continue;
        int64_t guaranteed = 0;
        // Guaranteed skills come first and count towards the primary number. For profession 1 at
        // size 16 that number is 12, so one guaranteed skill leaves 11 to draw. CONST_SKILLS marks
        // an unused place.
        for (uint32_t skill : row.guaranteed) {
            if (skill != CONST_SKILLS) {
                sink.Add(skill);
                ++guaranteed;
            }
        }
        Draw(row.pool, row.listA, row.listB, SeedOf(seeds, row, 0), PrimaryCount(row, size) - guaranteed, sink);
        // The elites have a seed of their own, so leaving them out does not alter the primary
        // skills.
        if (!noElite)
            Draw(row.elite, {}, {}, SeedOf(seeds, row, 1), EliteCount(row, size), sink);
    }
    if (profession == CHAR_PROFESSIONS || profession == CHAR_PROFESSION_NONE)
        for (uint32_t skill : COMMON_SKILLS)
            sink.Add(skill);
    return sink.count;
}

bool ConstSealedDeckPoolHasSkill(uint32_t skill, uint32_t seed, uint32_t profession, bool eliteFlag) {
    return ConstSealedDeckPoolHasSkill(s_sealedDeck, skill, seed, profession, eliteFlag);
}

bool ConstSealedDeckPoolHasSkill(std::span<const ConstSealedDeck> table, uint32_t skill, uint32_t seed,
                                 uint32_t profession, bool eliteFlag) {
    if (!seed)
        return true;
    // Both common skills are compared by index, so a longer COMMON_SKILLS would need this line
    // changed too.
    if (profession == CHAR_PROFESSION_NONE)
        return skill == COMMON_SKILLS[0] || skill == COMMON_SKILLS[1];
    const ConstSealedDeck* row = FindRow(table, profession);
    if (!row)
        return false;
    uint32_t seeds[CONST_SEALED_DECK_SEEDS];
    DrawSeeds(seed, seeds);
    Sink sink;
    sink.searching = true;
    sink.wanted = skill;
    if (eliteFlag) {
        // The counts are those of a deck of 20; a pool built at another size can hold other
        // skills.
        Draw(row->elite, {}, {}, SeedOf(seeds, *row, 1), row->countsAt20[1], sink);
        return sink.found;
    }
    // Counts the guaranteed skills as ConstSealedDeckBuildPool does, so that the draw below gets
    // the same n and makes the same picks.
    int64_t guaranteed = 0;
    for (uint32_t g : row->guaranteed) {
        if (g == CONST_SKILLS)
            continue;
        if (g == skill)
            return true;
        ++guaranteed;
    }
    Draw(row->pool, row->listA, row->listB, SeedOf(seeds, *row, 0), row->countsAt20[0] - guaranteed, sink);
    return sink.found;
}
