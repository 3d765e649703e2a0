// The in-game context's party reads for tests. Test support: the tests
// link it, the program does not.
#include "qv/ui/game/gmcontextint.h"

namespace {

const GmPartyReads s_clientReads = g_gmPartyReads;

}  // namespace

void GmContextTestSetPartyReads(const GmPartyReads* reads) {
    g_gmPartyReads = reads ? *reads : s_clientReads;
}

// The area contexts' calls, in order, each with whether the help guide's
// and the person notices' contexts existed at that moment ("+h", "+p"):
// the area modules' functions are wrapped at link time (CMakeLists.txt).
#include <string>
#include <vector>

#include "qv/ui/game/gmcontexttest.h"
#include "qv/ui/game/gmhelpguideint.h"
#include "qv/ui/game/gmpersonint.h"

namespace {

std::vector<std::string> s_areaCalls;

void NoteAreaCall(const char* name) {
    std::string entry = name;
    if (g_helpGuideContext)
        entry += " +h";
    if (g_personContext)
        entry += " +p";
    s_areaCalls.push_back(entry);
}

}  // namespace

std::vector<std::string> GmContextTestTakeAreaCalls() {
    std::vector<std::string> calls;
    calls.swap(s_areaCalls);
    return calls;
}

#define GM_AREA_WRAP(mangled, name)             \
    extern "C" void __real_##mangled();         \
    extern "C" void __wrap_##mangled();         \
    void __wrap_##mangled() {                   \
        NoteAreaCall(name);                     \
        __real_##mangled();                     \
    }

GM_AREA_WRAP(_Z16AtnContextCreatev, "AtnContextCreate")
GM_AREA_WRAP(_Z17AtnContextDestroyv, "AtnContextDestroy")
GM_AREA_WRAP(_Z15AtnContextResetv, "AtnContextReset")
GM_AREA_WRAP(_Z18GuildContextCreatev, "GuildContextCreate")
GM_AREA_WRAP(_Z19GuildContextDestroyv, "GuildContextDestroy")
GM_AREA_WRAP(_Z17GuildContextResetv, "GuildContextReset")
GM_AREA_WRAP(_Z15ObContextCreatev, "ObContextCreate")
GM_AREA_WRAP(_Z16ObContextDestroyv, "ObContextDestroy")
GM_AREA_WRAP(_Z17ObContextValidatev, "ObContextValidate")
