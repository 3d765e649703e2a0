// The person notices' context.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/list.h"

struct GmPersonNotice {
    CListLink link;
    uint32_t type = 0;
    float secondsUntilDispatch = 0;
    CArray<char16_t> characterName;  // zero-terminated
    CArray<char16_t> friendName;     // zero-terminated, or empty
    CArray<char16_t> guildMemberName;
};
struct GmPersonContext {
    CListDecl<GmPersonNotice, &GmPersonNotice::link> notices;  // in creation order
};
extern GmPersonContext* g_personContext;  // while the interface runs
