#include "qv/agentview/avcharcli.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/calllog.h"

namespace {

void AvCharCliRecord(const char* name, std::initializer_list<uint32_t> words) {
    if (!CallLogIsOn())
        return;
    CallLogBegin(name, 0);
    CallLogWords(words);
}

}  // namespace

void AvCharSetProfessions(uint32_t agent, uint32_t primary, uint32_t secondary) {
    ASSERT(agent);
    AvCharCliRecord("AvCharSetProfessions", {agent, primary, secondary});
}

void AvCharDataResetApi(uint32_t agent) {
    AvCharCliRecord("AvCharDataResetApi", {agent});
}

void AvCharStartTransform(uint32_t agent, uint32_t classId) {
    AvCharCliRecord("AvCharStartTransform", {agent, classId});
}

void AvCharEndTransform(uint32_t agent) {
    AvCharCliRecord("AvCharEndTransform", {agent});
}

void AvCharRefresh(uint32_t agent) {
    AvCharCliRecord("AvCharRefresh", {agent});
}
