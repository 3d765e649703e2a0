/*
 * Exercises the runtime's exported entry points at their edges: counter ids, the table slots that
 * do no work, the fatal-error text and the guard against blocking waits. ExeFatal is expected to
 * throw ErrAssertFailure, whose fields the catch blocks inspect. s_tlsFailWaitCall outlives a
 * test, so the one that sets it also clears it.
 */
#include "base/os/win32/exe/exe.h"

#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "testing/testing.h"

namespace {

TEST(OsExe, CountersWithoutAMaintainerReadZeroAndIdsAreBounded) {
    for (unsigned id : {0u, 3u, 4u, 5u, 8u, 13u, 16u})
        EXPECT_EQ(ExeGetIoPerfCounter(id), 0u) << id;
    EXPECT_ASSERT(ExeGetIoPerfCounter(NUM_IOPERF_COUNTERS), "id < NUM_IOPERF_COUNTERS");
    EXPECT_ASSERT(ExeIoPerfIncrement(NUM_IOPERF_COUNTERS), "id < NUM_IOPERF_COUNTERS");
}

TEST(OsExe, SlotsWithoutAnOperationKeepTheirPlaceAndBehaviour) {
    EXPECT_ASSERT(s_api.notImplemented(), "Not implemented");
    EXPECT_ASSERT(s_api.socketSetNotifyProc(), "SocketSetNotifyProc");
    EXPECT_EQ(s_api.constantOne(), 1);
    EXPECT_EQ(s_api.constantZero(), 0);
    s_api.noOperation25();
    s_api.noOperation28();
    s_api.noOperation29();
    void* block = s_api.memAlloc(24);
    ASSERT_NE(block, nullptr);
    s_api.memFree(block);
}

TEST(OsExe, FatalFailsAnAssertionWithTheFormattedTextAndNoSourceFile) {
    try {
        ExeFatal("CreateEvent %#x", 0x57u);
        // Reached only if ExeFatal returns; without this line the test would pass when nothing is
        // thrown.
        ADD_FAILURE() << "ExeFatal returned";
    } catch (const ErrAssertFailure& failure) {
        EXPECT_EQ(failure.expression, "CreateEvent 0x57");
        EXPECT_EQ(failure.file, ERR_ASSERT_DEFAULT_FILE);
    }
    // The text is cut to 256 characters.
    std::string longText(400, 'x');
    try {
        ExeFatal("%s", longText.c_str());
    } catch (const ErrAssertFailure& failure) {
        EXPECT_EQ(failure.expression, std::string(256, 'x'));
    }
}

TEST(OsExe, AssertCanWaitRefusesThreadsMarkedNotToBlock) {
    AssertCanWait();
    s_tlsFailWaitCall = 1;
    EXPECT_ASSERT(AssertCanWait(), "!s_tlsFailWaitCall");
    // Cleared so that later waits do not assert.
    s_tlsFailWaitCall = 0;
}

}  // namespace
