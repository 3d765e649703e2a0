// Test helpers shared by every test executable.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Thrown by the test assertion handler in place of ending the process.
struct ErrAssertFailure : std::runtime_error {
    std::string expression;
    std::string file;
    int line;
    ErrAssertFailure(const char* e, const char* f, int l)
        : std::runtime_error(std::string(e) + " (" + f + ":" + std::to_string(l) + ")"),
          expression(e), file(f), line(l) {}
};

// The calling thread's own processor time in seconds: timing tests measure
// with it, so other work on the machine does not count against a run.
inline double TestThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Sleeps ms milliseconds.
inline void TestPause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Polls pred in 1 ms steps, at most `steps` times (twenty seconds or more
// by default: a loaded two-core machine running sanitizers is slow, and a
// wait that holds costs nothing extra), and returns true as soon as it holds: tests wait on state, never
// on a quiet period. A state that came and went again (a thread that
// blocks, wakes and blocks again) still counts as reached.
template <class Pred>
bool TestAwait(Pred pred, int steps = 20000) {
    for (int i = 0; i < steps; ++i) {
        if (pred())
            return true;
        TestPause(1);
    }
    return pred();
}

// The calling thread's system id, for TestAwaitBlocked from another thread.
int TestThreadId();
// Waits (about five seconds at most) until thread `tid` of this process is
// blocked in the kernel (a wait, a lock, a sleep), and returns whether it
// is: a test that must act while another thread waits waits for that state
// rather than sleeping and hoping.
bool TestAwaitBlocked(int tid);

struct LogQueueNode;
// Every message a log reader has not read yet, with its severity, in order.
// The reader stays open.
std::vector<std::pair<int, std::u16string>> TestLogRead(LogQueueNode* reader);
// Whether one of lines has severity (any: -1) and contains text.
bool TestLogHas(const std::vector<std::pair<int, std::u16string>>& lines, int severity,
                const char16_t* text);

// Runs stmt and expects it to fail the check whose text is `text`.
#define EXPECT_ASSERT(stmt, text)                                                     \
    do {                                                                              \
        try {                                                                         \
            stmt;                                                                     \
            ADD_FAILURE() << "expected the assertion \"" << (text) << "\"";          \
        } catch (const ErrAssertFailure& failure_) {                                  \
            EXPECT_EQ(failure_.expression, std::string(text));                        \
        }                                                                             \
    } while (0)

// Restores an environment variable (and the time zone read from it) at the
// end of a scope.
class TestEnvGuard {
public:
    explicit TestEnvGuard(const char* name);
    ~TestEnvGuard();

private:
    const char* m_name;
    bool m_had;
    std::string m_old;
};

// A file or folder of the source tree (tests run with QV_TESTDATA set to it).
std::string TestDataPath(const std::string& relPath);

// UTF-8 to the program's wide text.
std::u16string TestWide(const std::string& text);
// A whole file's bytes (empty when it cannot be read), and writing them.
std::string TestReadFile(const std::string& path);
void TestWriteFile(const std::string& path, const std::string& data);
// Runs a reference script of the source tree as `python3 SCRIPT IN OUT`:
// the input is written to IN, and the answer is what the script wrote to
// OUT (a failed run fails the test and answers what was written). A
// process asks each script for each input once: a repeated request gets the
// first answer.
std::string TestRunReference(const std::string& script, const std::string& input);

// The local data set (tools/dataset/make_dataset.py) written once for the
// whole test process, its "server" and "client" folders beneath the folder
// returned, which goes when the process ends: writing it takes seconds, and
// no test changes it. Empty when it could not be written (the first caller
// fails).
const std::string& TestDataSet();
// What one text function of the data set's writer gives, without writing
// the data set: `expression` is Python over make_dataset's names, such as
// "world_text()" (no single quote in it). A failed run fails the test.
std::string TestDataSetText(const std::string& expression);

// Runs the helper program qv-testchild (beside the test executable) with
// args in a fresh process, with standard output and error read into
// *output (when given); extraEnv entries ("NAME=value") replace those of
// the same name. Returns the wait status, or -1 when it could not start.
int TestRunChild(const std::vector<std::string>& args, std::string* output,
                 const std::vector<std::string>& extraEnv = {});
// The same for this test executable itself (a test that needs a process
// of its own, say with a setting a library reads once), and for any program.
int TestRunSelf(const std::vector<std::string>& args, std::string* output,
                const std::vector<std::string>& extraEnv = {});
int TestRunProgram(const std::string& program, const std::vector<std::string>& args, std::string* output,
                   const std::vector<std::string>& extraEnv = {});
// The path of a program beside the test executable.
std::string TestProgramPath(const std::string& name);

// A fresh directory under the test temporary folder, removed at destruction.
class TestTempDir {
public:
    TestTempDir();
    ~TestTempDir();
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};
