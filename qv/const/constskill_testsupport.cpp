// The skill table's setter for tests (constskill.h). Test support: the
// tests link it, the program does not.
#include "qv/const/constskillint.h"

void ConstSkillTestSetTable(std::span<const ConstSkill> table) {
    static const std::span<const ConstSkill> s_compiled = constskill::s_skills;
    constskill::s_skills = table.empty() ? s_compiled : table;
}
