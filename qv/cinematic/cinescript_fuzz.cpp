// Cinematic scripts come from the game server. Whatever the bytes, reading
// them never faults or asserts, every string operand points at a
// terminated string of the pool, and playing any tracks keeps the timed
// actions in their run order within the schedule limit.
//
// The input: one byte whose bits choose the tracks 0 to 7 to play (each
// followed by a second of script time), then the script's bytes.
#include <algorithm>
#include <cstdint>

#include "base/rtl/prop.h"
#include "engine/text/text.h"
#include "qv/cinematic/cinescript.h"
#include "qv/cinematic/cinescripttest.h"

namespace {

// The string operands of a statement, by operand (a 1, b 2, c 4).
unsigned CineFuzzStrings(uint32_t statement) {
    switch (statement) {
    case 34:
        return 1;
    case 40:
        return 2;
    case 41:
        return 6;
    case 76:
        return 3;
    default:
        return 0;
    }
}

bool CineFuzzTerminated(const CineScript* s, uint32_t offset) {
    for (uint32_t i = offset; i < s->pool.Count(); ++i)
        if (!s->pool[i])
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536)
        return 0;
    // A fuzzing process has no start-up list; the test replay has run it.
    if (!PropGet(PROP_SLOT_TEXT))
        TextStartup();
    CineTestSetDoubles(true);
    CineScript* s = CineScriptCreate(uint32_t(size - 1), data + 1);
    for (const CineEvent& e : s->events) {
        const unsigned strings = CineFuzzStrings(e.statement);
        const uint32_t ops[3] = {e.a, e.b, e.c};
        for (unsigned i = 0; i < 3; ++i)
            if ((strings >> i & 1) && !CineFuzzTerminated(s, ops[i]))
                __builtin_trap();
    }
    for (uint32_t token = 0; token < 4; ++token)
        CineScriptAddToken(s, token, 100 + token, u"");
    CineTestPlaceAgent(101, CineTestAgent{{1, 2, 3}, 150});
    CineScriptBegin(s);
    for (uint32_t track = 0; track < 8; ++track) {
        if (!(data[0] >> track & 1))
            continue;
        CineScriptPlayTrack(s, track);
        if (!std::is_heap(s->actions.begin(), s->actions.end(), CineActionLater))
            __builtin_trap();
        CineScriptAdvance(s, 1.0f);
    }
    CineScriptAdvance(s, 1e6f);
    if (s->scheduled > CINE_SCHEDULE_MAX || s->angleKeys.Count() > CINE_SCHEDULE_MAX ||
        s->fovKeys.Count() > CINE_SCHEDULE_MAX || s->lookAtKeys.Count() > CINE_SCHEDULE_MAX)
        __builtin_trap();
    CineScriptSkip(s);
    CineScriptDestroy(s);
    CineTestSetDoubles(false);
    return 0;
}
