// The skill table the accessors read, for the module and its test support.
#pragma once

#include <span>

#include "qv/const/constskill.h"

namespace constskill {

// The compiled table, or the one a test put in its place.
extern std::span<const ConstSkill> s_skills;

}  // namespace constskill
