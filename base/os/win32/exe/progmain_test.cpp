#include "base/os/win32/exe/progmain.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/w9x/worker.h"
#include "testing/testing.h"

extern char** environ;

namespace {

std::string s_phases;             // the order in which the phases ran
std::thread s_signaller;          // signals the shutdown from elsewhere

void ShutdownPhase() { s_phases += "shutdown;"; }

void StartupSignalsBeforeTheWait() {
    s_phases += "startup;";
    ExeSignalShutdown();
}

void StartupSignalsFromAnotherThread() {
    s_phases += "startup;";
    // Signalled once the main thread has gone into its wait.
    s_signaller = std::thread([mainThread = TestThreadId()] {
        TestAwaitBlocked(mainThread);
        ExeSignalShutdown();
    });
}

class OsProgramMain : public testing::Test {
protected:
    void SetUp() override {
        s_phases.clear();
        ExeShutdownReset();
    }
    void TearDown() override {
        if (s_signaller.joinable())
            s_signaller.join();
        ExeShutdownReset();
    }
};

}  // namespace

TEST(OsProgramTimer, PeriodIsTheMinimumWithinItsBounds) {
    struct Case { uint32_t min, max, period; };
    const Case cases[] = {{0, 10, 1}, {5, 10, 5}, {20, 10, 10}, {10, 10, 10}, {1, 1000000, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ProgramTimerPeriod({c.min, c.max}), c.period) << c.min << " " << c.max;
}

TEST_F(OsProgramMain, ShutdownRequestedFromAnotherThreadEndsTheWait) {
    EXPECT_EQ(ProgramMain(StartupSignalsFromAnotherThread, ShutdownPhase), 0);
    EXPECT_EQ(s_phases, "startup;shutdown;");
}

// The thread that waits for the stop signals is a named thread, so the
// watchdog sees it, and it has ended when ProgramMain returns, so the exit's
// grace period does not wait for it.
TEST_F(OsProgramMain, TheSignalThreadIsNamedAndEndsWithTheProgram) {
    static uint32_t s_before, s_during;
    s_before = ExeGetIoPerfCounter(IOPERF_THREADS_RUNNING);
    EXPECT_EQ(ProgramMain(
                  [] {
                      s_during = ExeGetIoPerfCounter(IOPERF_THREADS_RUNNING);
                      ExeSignalShutdown();
                  },
                  ShutdownPhase),
              0);
    EXPECT_EQ(s_during, s_before + 1);
    EXPECT_EQ(ExeGetIoPerfCounter(IOPERF_THREADS_RUNNING), s_before);
}

TEST_F(OsProgramMain, ShutdownRequestedBeforeTheWaitIsNotLost) {
    EXPECT_EQ(ProgramMain(StartupSignalsBeforeTheWait, ShutdownPhase), 0);
    EXPECT_EQ(s_phases, "startup;shutdown;");
}

// Run in a child process by the test below: waits for a signal, then says
// that the shut-down phase ran.
TEST_F(OsProgramMain, ChildWaitsForSignal) {
    if (!std::getenv("QV_PROGRAM_MAIN_CHILD"))
        GTEST_SKIP() << "runs only as the child of TerminationSignalsRequestTheShutdown";
    ProgramMain([] { std::fputs("waiting\n", stdout), std::fflush(stdout); },
                [] { std::fputs("shut down\n", stdout), std::fflush(stdout); });
    std::_Exit(0);
}

TEST_F(OsProgramMain, TerminationSignalsRequestTheShutdown) {
    for (int sig : {SIGTERM, SIGINT}) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string filter = "--gtest_filter=OsProgramMain.ChildWaitsForSignal";
        char exe[] = "/proc/self/exe";
        char* argv[] = {exe, filter.data(), nullptr};
        setenv("QV_PROGRAM_MAIN_CHILD", "1", 1);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, exe, &actions, nullptr, argv, environ), 0);
        unsetenv("QV_PROGRAM_MAIN_CHILD");
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);

        // Signal only once the child is in its wait, then read the rest.
        std::string text;
        char buf[256];
        ssize_t n;
        while (text.find("waiting\n") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0)
            text.append(buf, size_t(n));
        kill(pid, sig);
        while ((n = read(out[0], buf, sizeof buf)) > 0)
            text.append(buf, size_t(n));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_NE(text.find("waiting\nshut down\n"), std::string::npos) << text;
    }
}

// The block set first thing in main reaches every thread started after it,
// and the wait takes a stop signal aimed at the waiting thread itself.
TEST(OsProgramSignals, BlockReachesLaterThreadsAndTheWaitTakesThePendingSignal) {
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    ProgramBlockStopSignals();
    bool intBlocked = false, termBlocked = false;
    std::thread([&] {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        intBlocked = sigismember(&mask, SIGINT) == 1;
        termBlocked = sigismember(&mask, SIGTERM) == 1;
    }).join();
    EXPECT_TRUE(intBlocked);
    EXPECT_TRUE(termBlocked);

    ASSERT_EQ(pthread_kill(pthread_self(), SIGTERM), 0);  // stays pending: blocked
    EXPECT_EQ(ProgramWaitStopSignal(), SIGTERM);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
