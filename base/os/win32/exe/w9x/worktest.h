// Test helpers for code that runs on the worker threads.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "base/os/win32/exe/event.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/w9x/worker.h"
#include "testing/testing.h"


// Holds both workers until opened, so requests queued meanwhile stay
// queued: each gated item waits after leaving every lock. Opening frees it.
class WorkerGate : public CExeWorkHandler {
public:
    static WorkerGate* Hold() {
        ExeIoInitialize();
        auto* gate = new WorkerGate;
        gate->AddRef();
        ExeWorkQueue(gate, nullptr);
        ExeWorkQueue(gate, nullptr);
        TestAwait([&] { return gate->m_started.load() == 2; });
        return gate;
    }
    void Open() {
        m_gate.Set();
        TestAwait([&] { return RefCount() == 1; });
        ExeWorkHandlerRelease(this);
    }
    void Run(void*, CCritSection* workerLock, uint32_t) override {
        workerLock->Leave();
        m_started.fetch_add(1);
        m_gate.Wait(OS_WAIT_INFINITE);
    }
    void FreeRequest(void*) override {}

private:
    std::atomic<int> m_started{0};
    CEvent m_gate{true};
};
