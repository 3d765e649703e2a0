#include "qv/agentview/avcharcli.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/calllog.h"
#include "qv/agentview/avmannequin.h"

namespace {

void AvCharCliRecord(const char* name, std::initializer_list<uint32_t> words) {
    if (!CallLogIsOn())
        return;
    CallLogBegin(name, 0);
    CallLogWords(words);
}

}  // namespace

void AvMannequinRemoveApi(uint32_t index) {
    AvCharCliRecord("AvMannequinRemoveApi", {index});
    AvMannequinRemove(index);
}

void AvMannequinCreateApi(uint32_t index, uint32_t a, uint32_t b, const uint32_t* words,
                          const uint32_t* halves, const uint32_t* bytes) {
    if (CallLogIsOn()) {
        CallLogBegin("AvMannequinCreateApi", 0);
        CallLogWords({index, a, b});
        for (const uint32_t* run : {words, halves, bytes})
            CallLogWords({run[0], run[1], run[2], run[3], run[4]});
    }
    AvMannequinQueueCreate(index, a, b, words, halves, bytes);
}

void AvMannequinPlaceApi(uint32_t index, const float* three, const float* two) {
    AvCharCliRecord("AvMannequinPlaceApi", {index, CallLogBits(three[0]), CallLogBits(three[1]),
                                            CallLogBits(three[2]), CallLogBits(two[0]), CallLogBits(two[1])});
    AvMannequinPlace(index, {three[0], three[1], three[2]}, {two[0], two[1]});
}
