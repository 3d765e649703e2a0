// The mixer's call trace and fault switches, for tests of the devices
// that call it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"

// The mixer's lock (the platform layer has only the standard library's):
// a mutex that knows whether the calling thread holds it.
class AudLock {
public:
    void Enter() {
        m_mutex.lock();
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void Leave() {
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        m_mutex.unlock();
    }
    bool IsHeld() const { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
};

class AudGuard {
public:
    explicit AudGuard(AudLock& lock) : m_lock(lock) { m_lock.Enter(); }
    ~AudGuard() { m_lock.Leave(); }
    AudGuard(const AudGuard&) = delete;
    AudGuard& operator=(const AudGuard&) = delete;

private:
    AudLock& m_lock;
};

// Each makes the next such call fail once.
struct AudFaults {
    bool failCreate;  // AudSystemCreate or AudSoundCreate
    bool failInit;    // AudSystemInit
    bool failLock;    // AudSoundLock
    bool loseOutput;  // AudSystemIsOutputLost answers true while set
    int hardware2d, hardware3d;  // what AudSystemGetHardwareChannels answers
    uint64_t wavDataLimit;       // bytes of samples a WAV file may hold; 0: the RIFF limit's
    // When drivers is nonzero the mixer lists that many drivers without
    // asking SDL: "Primary Sound Driver", then "Test Driver 1" and on; the
    // first answers driverCaps[0], every other driverCaps[1].
    int drivers;
    AudDriverCaps driverCaps[2];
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
    AudLock lock;  // guards calls
    std::vector<AudTraceEntry> calls;
};
extern AudTrace g_audTrace;
void AudTraceCall(const char* call, int64_t arg);
