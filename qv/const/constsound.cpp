/*
 * Looks up the rolloff and parameter of a sound kind in a generated table whose length must equal
 * the header's count; a kind past its end asserts before either output is written.
 */
#include "qv/const/constsound.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

struct ConstAgentSound3d {
    uint32_t rolloff;
    uint32_t parameter;
};

#include "qv/const/tool/agentsound3d.inc"

static_assert(std::size(s_agentSound3d) == CONST_AGENT_SOUND_KINDS);

}  // namespace

void ConstAgentSoundGet3d(uint32_t kind, uint32_t* rolloff, uint32_t* parameter) {
    ASSERT_TEXT(kind < std::size(s_agentSound3d), "kind < arrsize(s_agentSound3d)");
    ASSERT(rolloff && parameter);
    *rolloff = s_agentSound3d[kind].rolloff;
    *parameter = s_agentSound3d[kind].parameter;
}
