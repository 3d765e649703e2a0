/*
 * Runs the asynchronous address lookup for real and checks what its callbacks deliver. The
 * callbacks run on another thread and append to a list behind a mutex, while the test thread polls
 * that list until the expected number of results is in and only then inspects them. Tests of
 * cancelling and stopping swap in a resolver that blocks on an event, so lookups stay in flight
 * for as long as the test needs. The fixture empties the list and makes a new event before each
 * test, and shuts the I/O side down after it.
 */
#include "base/os/win32/exe/lookup.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/os/win32/exe/event.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/sockaddr.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "testing/testing.h"

namespace {



struct Result {
    uintptr_t param;
    std::u16string name;
    std::vector<SocketAddr> addresses;
    std::string thread;
};

// Guards s_results, which the lookup thread appends to while the test thread polls it.
std::mutex s_mutex;
std::vector<Result> s_results;

void OnLookup(uintptr_t param, const char16_t* name, unsigned count,
              const SocketAddr* addresses) {
    // Linux thread names take at most 16 bytes, terminator included, so this buffer holds any
    // name.
    char thread[16] = {};
    pthread_getname_np(pthread_self(), thread, sizeof thread);
    std::lock_guard<std::mutex> hold(s_mutex);
    // Name and addresses are copied into the record, so the tests do not depend on how long the
    // callback's arguments live. A failed lookup, with count 0, gives an empty vector.
    s_results.push_back({param, name, {addresses, addresses + count}, thread});
}

// A second procedure, to show that cancels go by procedure.
void OnOtherLookup(uintptr_t param, const char16_t* name, unsigned count,
                   const SocketAddr* addresses) {
    // The extra bit tells the two procedures apart in the shared list: a lookup started with 3 is
    // recorded as 0x1003.
    OnLookup(param | 0x1000, name, count, addresses);
}

size_t ResultCount() {
    std::lock_guard<std::mutex> hold(s_mutex);
    return s_results.size();
}

// The pointer leads into the vector and is good only until the next result is appended, so wait
// for the expected count before calling this.
const Result* FindResult(uintptr_t param) {
    std::lock_guard<std::mutex> hold(s_mutex);
    for (const Result& r : s_results) {
        if (r.param == param)
            return &r;
    }
    return nullptr;
}

// A resolver that answers only when the test opens its gate, with 127.0.0.9.
CEvent* s_gate;
// Counts the resolver calls that have begun, which lets a test wait until its lookups are really
// blocked at the gate before it cancels or stops them.
std::atomic<int> s_resolving{0};

int GatedResolve(const char*, uint32_t* addresses, unsigned, unsigned* count) {
    s_resolving.fetch_add(1);
    s_gate->Wait(OS_WAIT_INFINITE);
    addresses[0] = 0x0900007F;  // 127.0.0.9 in network order
    *count = 1;
    return 0;
}

class OsAddrLookup : public testing::Test {
protected:
    void SetUp() override {
        s_results.clear();
        s_gate = new CEvent(true);
        s_resolving = 0;
    }
    void TearDown() override {
        s_gate->Set();  // a gated resolver still waiting answers into nothing
        ExeIoShutdown();
        // Null brings back the built-in resolver, so a gated test does not affect the next one.
        AddrLookupSetResolver(nullptr);
        delete s_gate;
        s_gate = nullptr;
    }
};

TEST_F(OsAddrLookup, LocalhostWithAndWithoutPort) {
    uint32_t ids[3];
    AddrLookupStart(&ids[0], OnLookup, u"localhost", 80, 1);
    AddrLookupStart(&ids[1], OnLookup, u"localhost:81", 80, 2);
    // Port 0 in the name does not count as a port: the default of 80 stays, whereas ":81" above
    // replaces it.
    AddrLookupStart(&ids[2], OnLookup, u"localhost:0", 80, 3);
    ASSERT_TRUE(TestAwait([] { return ResultCount() == 3; }));
    // Ids are odd and rise by 2, so none can be 0, the value that AddrLookupCancel takes as all
    // lookups of a procedure.
    EXPECT_EQ(ids[0] & 1, 1u);
    EXPECT_EQ(ids[1], ids[0] + 2);
    EXPECT_EQ(ids[2], ids[1] + 2);

    const struct {
        uintptr_t param;
        const char16_t* name;
        unsigned port;
    } expect[] = {{1, u"localhost", 80}, {2, u"localhost:81", 81}, {3, u"localhost:0", 80}};
    for (const auto& e : expect) {
        const Result* r = FindResult(e.param);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->name, e.name);  // exactly as passed, port suffix included
        EXPECT_EQ(r->thread, "ExeLookup");
        ASSERT_FALSE(r->addresses.empty()) << e.param;
        for (const SocketAddr& a : r->addresses) {
            EXPECT_EQ(a.family, SOCKET_ADDR_FAMILY_INET);
            EXPECT_EQ(SocketAddrGetPort(&a), e.port);
            // The top byte in host order is 127 for the whole loopback range, so the test does not
            // insist on 127.0.0.1.
            EXPECT_EQ(SocketAddrGetHostAddress(&a) >> 24, 127u);
        }
    }
    // Awaited rather than checked at once, as the counter may still be falling when the last
    // callback has recorded its result.
    EXPECT_TRUE(TestAwait([] { return ExeGetIoPerfCounter(IOPERF_LOOKUPS_RUNNING) == 0; }));
}

TEST_F(OsAddrLookup, PortAboveTheRangeKeepsTheDefaultAndLogs) {
    LogQueueNode* log = LogQueueOpen(0);
    AddrLookupStart(nullptr, OnLookup, u"127.0.0.1:65617", 80, 1);  // 65617 = 65536 + 81
    ASSERT_TRUE(TestAwait([] { return ResultCount() == 1; }));
    const Result* r = FindResult(1);
    ASSERT_EQ(r->addresses.size(), 1u);
    // Cut to 16 bits the number would read as port 81; getting 80 shows that it was refused as a
    // whole.
    EXPECT_EQ(SocketAddrGetPort(&r->addresses[0]), 80u);
    EXPECT_EQ(SocketAddrGetHostAddress(&r->addresses[0]), 0x7F000001u);
    bool logged = TestLogHas(TestLogRead(log), 2, u"65617");
    LogQueueClose(log);
    EXPECT_TRUE(logged);
}

TEST_F(OsAddrLookup, NothingToResolveFailsWithCountZero) {
    // Compared as a difference, since earlier tests may have raised the counter already.
    uint32_t started = ExeGetIoPerfCounter(IOPERF_LOOKUPS_STARTED);
    AddrLookupStart(nullptr, OnLookup, u":80", 80, 1);
    ASSERT_TRUE(TestAwait([] { return ResultCount() == 1; }));
    EXPECT_TRUE(FindResult(1)->addresses.empty());
    EXPECT_EQ(FindResult(1)->name, u":80");
    EXPECT_EQ(ExeGetIoPerfCounter(IOPERF_LOOKUPS_STARTED), started + 1);
    EXPECT_ASSERT(AddrLookupStart(nullptr, nullptr, u"x", 80, 0), "lookupProc");
    EXPECT_ASSERT(AddrLookupStart(nullptr, OnLookup, nullptr, 80, 0), "name");
}

TEST_F(OsAddrLookup, CancelReportsAtOnceAndTheLateAnswerIsDropped) {
    AddrLookupSetResolver(GatedResolve);
    // The gate must be closed before the first start, or a resolver could run straight through and
    // leave nothing to cancel.
    s_gate->Reset();
    uint32_t a, b, c;
    AddrLookupStart(&a, OnLookup, u"a", 80, 1);
    AddrLookupStart(&b, OnLookup, u"b", 80, 2);
    AddrLookupStart(&c, OnOtherLookup, u"c", 80, 3);
    ASSERT_TRUE(TestAwait([] { return s_resolving.load() == 3; }));
    EXPECT_EQ(ExeGetIoPerfCounter(IOPERF_LOOKUPS_RUNNING), 3u);

    // The result for b has to come while its resolver is still blocked, as the gate opens only
    // further down.
    AddrLookupCancel(OnLookup, b);
    ASSERT_TRUE(TestAwait([] { return ResultCount() == 1; }));
    EXPECT_TRUE(FindResult(2) && FindResult(2)->addresses.empty());

    AddrLookupCancel(OnLookup, 0);  // a, not the other procedure's c
    ASSERT_TRUE(TestAwait([] { return ResultCount() == 2; }));
    EXPECT_TRUE(FindResult(1) && FindResult(1)->addresses.empty());

    // All three resolvers may now return, but only c was not cancelled, so the count goes from 2
    // to 3 and no further.
    s_gate->Set();
    ASSERT_TRUE(TestAwait([] { return ResultCount() == 3; }));
    const Result* other = FindResult(3 | 0x1000);
    ASSERT_TRUE(other);
    ASSERT_EQ(other->addresses.size(), 1u);
    EXPECT_EQ(SocketAddrGetHostAddress(&other->addresses[0]), 0x7F000009u);

    AddrLookupCancel(OnOtherLookup, c);  // already answered: nothing
    AddrLookupCancel(OnLookup, 0);
    EXPECT_TRUE(TestAwait([] { return ExeGetIoPerfCounter(IOPERF_LOOKUPS_RUNNING) == 0; }));
    TestPause(20);  // the cancelled lookups' answers have had time to come back
    EXPECT_EQ(ResultCount(), 3u);  // each procedure ran exactly once
}

TEST_F(OsAddrLookup, StopReportsLookupsStillRunning) {
    AddrLookupSetResolver(GatedResolve);
    s_gate->Reset();
    AddrLookupStart(nullptr, OnLookup, u"a", 80, 1);
    ASSERT_TRUE(TestAwait([] { return s_resolving.load() == 1; }));
    AddrLookupStop(OS_WAIT_INFINITE);  // does not wait for the resolver
    // Checked without waiting: the callback for the pending lookup must have run by the time
    // AddrLookupStop returns.
    ASSERT_EQ(ResultCount(), 1u);
    EXPECT_TRUE(FindResult(1)->addresses.empty());
    EXPECT_EQ(ExeGetIoPerfCounter(IOPERF_LOOKUPS_RUNNING), 0u);
    s_gate->Set();

    AddrLookupSetResolver(nullptr);  // the next lookup starts the thread again
    AddrLookupStart(nullptr, OnLookup, u"127.0.0.1", 80, 2);
    ASSERT_TRUE(TestAwait([] { return ResultCount() == 2; }));
    EXPECT_EQ(FindResult(2)->addresses.size(), 1u);
}

}  // namespace
