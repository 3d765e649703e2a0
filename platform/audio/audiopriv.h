// The mixer's fault switches: each makes the next such call fail once.
#pragma once

#include <cstdint>

struct AudFaults {
    bool failCreate;  // AudSystemCreate or AudSoundCreate
    bool failInit;    // AudSystemInit
    bool failLock;    // AudSoundLock
    bool loseOutput;  // AudSystemIsOutputLost answers true while set
    int hardware2d, hardware3d;  // what AudSystemGetHardwareChannels answers
    uint64_t wavDataLimit;       // bytes of samples a WAV file may hold; 0: the RIFF limit's
};
extern AudFaults g_audFaults;
