// The mixer's fault switches: each makes the next such call fail once.
#pragma once

struct AudFaults {
    bool failCreate;  // AudSystemCreate or AudSoundCreate
    bool failInit;    // AudSystemInit
    bool failLock;    // AudSoundLock
    bool loseOutput;  // AudSystemIsOutputLost answers true while set
    int hardware2d, hardware3d;  // what AudSystemGetHardwareChannels answers
};
extern AudFaults g_audFaults;
