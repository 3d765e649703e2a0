// The mixer's call trace and fault switches, for tests of the devices
// that call it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/os/win32/exe/lock.h"

// Each makes the next such call fail once.
struct AudFaults {
    bool failCreate;  // AudSystemCreate or AudSoundCreate
    bool failInit;    // AudSystemInit
    bool failLock;    // AudSoundLock
    bool loseOutput;  // AudSystemIsOutputLost answers true while set
    int hardware2d, hardware3d;  // what AudSystemGetHardwareChannels answers
    uint64_t wavDataLimit;       // bytes of samples a WAV file may hold; 0: the RIFF limit's
};
extern AudFaults g_audFaults;

// While on, every call a caller makes is recorded by its name and its
// first numeric argument (a channel, a count, a mode; else 0), in order.
// The mix itself is not recorded: it runs on the output's thread.
struct AudTraceEntry {
    const char* call;
    int64_t arg;
};
struct AudTrace {
    bool on;
    CCritSection lock;  // guards calls
    std::vector<AudTraceEntry> calls;
};
extern AudTrace g_audTrace;
void AudTraceCall(const char* call, int64_t arg);
