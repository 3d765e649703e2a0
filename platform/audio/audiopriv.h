// The mixer's fault switches: each makes the next such call fail once.
#pragma once

struct AudFaults {
    bool failCreate;  // AudSystemCreate or AudSoundCreate
    bool failInit;    // AudSystemInit
    bool failLock;    // AudSoundLock
};
extern AudFaults g_audFaults;
