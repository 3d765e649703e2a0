/*
 * Looks up costume sets and single costumes in two constant tables, and searches the tables by
 * item. The getters pass their number through Set or Single, which assert its range and turn the
 * 1-based number into an index, so set 23 reads s_costumeSet[22]. The searches return numbers of
 * the same 1-based kind, which leaves 0 free to mean no match.
 */
#include "qv/const/constcostume.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

#include "qv/const/tool/costumeset.inc"
#include "qv/const/tool/costumesingle.inc"

// The range asserts below compare with the header's constants, not the arrays' own lengths, so a
// table of another length has to stop the build.
static_assert(std::size(s_costumeSet) == COSTUME_BODY_COUNT && std::size(s_costumeSingle) == COSTUME_HAT_COUNT);

const ConstCostumeSet& Set(uint32_t set) {
    // Sets count from 1: set 0 wraps round and fails the bound.
    ASSERT_TEXT(set - 1 < COSTUME_BODY_COUNT, "set - 1 < COSTUME_BODY_COUNT");
    return s_costumeSet[set - 1];
}

const ConstCostumeSingle& Single(uint32_t costume) {
    ASSERT_TEXT(costume - 1 < COSTUME_HAT_COUNT, "set - 1 < COSTUME_HAT_COUNT");
    return s_costumeSingle[costume - 1];
}

void CostumeCheckProfession(uint32_t profession) {
    ASSERT_TEXT(profession < COSTUME_PROFESSIONS, "profession < COSTUME_PROFESSIONS");
}

}  // namespace

uint32_t ConstCostumeSetGetValue(uint32_t set) {
    return Set(set).value;
}

uint32_t ConstCostumeSetGetItem(uint32_t set, uint32_t slot, uint32_t profession) {
    const ConstCostumeSet& record = Set(set);
    // Slot needs a check of its own: slot 4 of profession 0 would be items[4], still inside the
    // array but profession 1's slot 0.
    ASSERT_TEXT(slot < COSTUME_SET_SLOTS, "slot < 4");
    CostumeCheckProfession(profession);
    return record.Item(profession, slot);
}

uint32_t ConstCostumeSetFind(uint32_t item, uint32_t profession) {
    return ConstCostumeSetFind(s_costumeSet, item, profession);
}

uint32_t ConstCostumeSetFind(std::span<const ConstCostumeSet> sets, uint32_t item, uint32_t profession) {
    CostumeCheckProfession(profession);
    // For profession 2 the item compared is items[2 * 4 + 3], that is items[11].
    for (size_t i = 0; i < sets.size(); ++i)
        if (sets[i].Item(profession, COSTUME_SET_FIND_SLOT) == item)
            return uint32_t(i + 1);
    return 0;
}

uint32_t ConstCostumeSingleGetValue(uint32_t costume) {
    return Single(costume).value;
}

uint32_t ConstCostumeSingleGetItem(uint32_t costume, uint32_t profession) {
    const ConstCostumeSingle& record = Single(costume);
    CostumeCheckProfession(profession);
    return record.items[profession];
}

uint32_t ConstCostumeSingleFind(uint32_t item, uint32_t profession) {
    return ConstCostumeSingleFind(s_costumeSingle, item, profession);
}

uint32_t ConstCostumeSingleFind(std::span<const ConstCostumeSingle> costumes, uint32_t item, uint32_t profession) {
    CostumeCheckProfession(profession);
    for (size_t i = 0; i < costumes.size(); ++i)
        if (costumes[i].items[profession] == item)
            return uint32_t(i + 1);
    return 0;
}
