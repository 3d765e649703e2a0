/*
 * Gives tests their surroundings: temporary folders, restored environment variables, files, log
 * lines, and the output of other programs. Reference scripts and the data set run through Python,
 * and their results are kept for the life of the process, so later tests reuse them. Child
 * programs go through TestRunProgram, which the helpers for the test child and for the running
 * executable call with a path found from /proc/self/exe. Source files are looked up under
 * QV_TESTDATA, or the current folder without it.
 */
#include "testing/testing.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

#include "base/os/win32/exe/osstr.h"
#include "base/rtl/log.h"

TestTempDir::TestTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qvtest.XXXXXX";
    // mkdtemp replaces the X's in tmpl itself and returns that same buffer, so m_path must copy it
    // before tmpl goes.
    char* made = mkdtemp(tmpl.data());
    if (!made)
        throw std::runtime_error("cannot create a temporary folder");
    m_path = made;
}

TestTempDir::~TestTempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(m_path, ec);
}

// Only the pointer to the name is kept, so the name must outlive the guard. m_had tells an unset
// variable from one set to an empty string, as the two are restored differently.
TestEnvGuard::TestEnvGuard(const char* name) : m_name(name) {
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    if (old)
        m_old = old;
}

TestEnvGuard::~TestEnvGuard() {
    if (m_had)
        setenv(m_name, m_old.c_str(), 1);
    else
        unsetenv(m_name);
    // The variable may be TZ, and the C library's time zone state has to follow the restored
    // value.
    tzset();
}

// The kernel's thread id, which names the thread's folder under /proc/self/task, unlike a
// pthread_t.
int TestThreadId() {
    return int(gettid());
}

// Polls the kernel's state letter for the thread: S is an interruptible sleep, D an
// uninterruptible one. A thread that is gone yields an empty text, which counts as not blocked.
bool TestAwaitBlocked(int tid) {
    std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    return TestAwait([&] {
        // "tid (name) S ...": the state follows the last ')', as the name
        // may hold one.
        std::string stat = TestReadFile(path);
        size_t end = stat.rfind(')');
        return end != std::string::npos && end + 2 < stat.size() &&
               (stat[end + 2] == 'S' || stat[end + 2] == 'D');
    });
}

std::string TestDataPath(const std::string& relPath) {
    const char* root = std::getenv("QV_TESTDATA");
    return std::string(root && *root ? root : ".") + "/" + relPath;
}

// Reserves one unit for each input byte and one for the terminator, then trims to the length the
// conversion returns.
std::u16string TestWide(const std::string& text) {
    std::u16string out(text.size() + 1, u'\0');
    out.resize(OsStrToWide(out.data(), text.c_str(), unsigned(out.size())));
    return out;
}

// A file that cannot be opened reads as empty, so callers cannot tell it from an empty one.
std::string TestReadFile(const std::string& path) {
    // In blocks: test code is not optimised, and reading a program image a
    // character at a time through a stream iterator takes seconds.
    std::string data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return data;
    char block[1 << 16];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        data.append(block, n);
    std::fclose(f);
    return data;
}

void TestWriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

std::string TestRunReference(const std::string& script, const std::string& input) {
    // The scripts answer the same input alike, and many tests ask for the
    // same generated files: each answer is computed once per process.
    // (A failed run is not kept, so each test that meets it fails.)
    static std::mutex s_lock;
    static std::map<std::pair<std::string, std::string>, std::string> s_answers;
    const std::pair<std::string, std::string> key{script, input};
    {
        // The lock covers only the lookup, not the script's run, so different requests can run
        // side by side. Two threads that miss on the same key both run the script, and emplace
        // keeps the first answer stored.
        std::lock_guard<std::mutex> guard(s_lock);
        auto it = s_answers.find(key);
        if (it != s_answers.end())
            return it->second;
    }
    TestTempDir dir;
    const std::string in = dir.File("in.txt"), out = dir.File("out.txt");
    TestWriteFile(in, input);
    const std::string command = "/usr/bin/python3 " + TestDataPath(script) + " " + in + " " + out;
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    std::string answer = TestReadFile(out);
    if (status == 0) {
        std::lock_guard<std::mutex> guard(s_lock);
        s_answers.emplace(key, answer);
    }
    return answer;
}

namespace {

// The process's data set. A child forked by a test ends without removing
// it: only the process that wrote it does.
struct TestDataSetHolder {
    TestTempDir* dir = nullptr;
    pid_t owner = 0;
    std::string path;
    ~TestDataSetHolder() {
        // A forked child inherits the pointer but has another pid, so its exit leaves the parent's
        // folder in place.
        if (dir && getpid() == owner)
            delete dir;
    }
};

}  // namespace

const std::string& TestDataSet() {
    static TestDataSetHolder s_dataSet;
    // The folder is set before the writer runs, so a failed run is not repeated: the first call
    // fails its test, and later calls return an empty path.
    if (!s_dataSet.dir) {
        s_dataSet.dir = new TestTempDir;
        s_dataSet.owner = getpid();
        // The glyph generator built beside the tests serves, where there is
        // one, rather than a compile of its own (the writer compiles it
        // when this one is missing or older than its source).
        const std::string client = s_dataSet.dir->File("client");
        if (mkdir(client.c_str(), 0755) == 0)
            (void)link(TestProgramPath("qv-fntgen").c_str(), (client + "/qv-fntgen").c_str());
        const std::string command = "/usr/bin/python3 " + TestDataPath("tools/dataset/make_dataset.py") +
                                    " " + s_dataSet.dir->File("server") + " " +
                                    s_dataSet.dir->File("client") + " >/dev/null";
        if (std::system(command.c_str()) == 0)
            s_dataSet.path = s_dataSet.dir->Path();
        else
            ADD_FAILURE() << command;
    }
    return s_dataSet.path;
}

// Evaluates a Python expression with the names of make_dataset in scope and returns what it
// writes. The expression must give a str and hold no single quote, since the shell command wraps
// it in them.
std::string TestDataSetText(const std::string& expression) {
    const std::string command = "cd " + TestDataPath("tools/dataset") +
                                " && /usr/bin/python3 -c 'import sys; from make_dataset import *; "
                                "sys.stdout.write(" + expression + ")'";
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << command;
        return text;
    }
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return text;
}

std::vector<std::pair<int, std::u16string>> TestLogRead(LogQueueNode* reader) {
    std::vector<std::pair<int, std::u16string>> lines;
    int severity;
    // Reading consumes the lines, so a second call returns only what was logged since.
    while (const char16_t* text = LogQueueRead(reader, &severity))
        lines.emplace_back(severity, text);
    return lines;
}

bool TestLogHas(const std::vector<std::pair<int, std::u16string>>& lines, int severity,
                const char16_t* text) {
    // A negative severity matches any line, and the text may stand anywhere within it.
    for (const auto& [lineSeverity, line] : lines)
        if ((severity < 0 || lineSeverity == severity) && line.find(text) != std::u16string::npos)
            return true;
    return false;
}

extern char** environ;

std::string TestProgramPath(const std::string& name) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    std::string path(self, size_t(n));
    // Swaps the last path component: /build/tests becomes /build/qv-testchild for that name.
    return path.substr(0, path.rfind('/') + 1) + name;
}

int TestRunChild(const std::vector<std::string>& args, std::string* output,
                 const std::vector<std::string>& extraEnv) {
    return TestRunProgram(TestProgramPath("qv-testchild"), args, output, extraEnv);
}

int TestRunSelf(const std::vector<std::string>& args, std::string* output,
                const std::vector<std::string>& extraEnv) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    return TestRunProgram(std::string(self, size_t(n)), args, output, extraEnv);
}

// Returns the raw wait status, to be taken apart with WIFEXITED and the like (exit code 3 arrives
// as 768), or -1 when the pipe or the spawn fails. Standard output and error share one pipe, so
// output holds both in the order written.
int TestRunProgram(const std::string& program, const std::vector<std::string>& args, std::string* output,
                   const std::vector<std::string>& extraEnv) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string exe = program;
    std::vector<std::string> argStore = args;
    std::vector<char*> argv = {exe.data()};
    for (std::string& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const std::string& x : extraEnv) {
            size_t eq = x.find('=');
            // Compares up to and including the equals sign: an extra TZ=UTC replaces TZ but leaves
            // TZDIR alone.
            replaced = replaced || std::strncmp(*e, x.c_str(), eq + 1) == 0;
        }
        if (!replaced)
            env.push_back(*e);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // Pointers are taken only after env is complete, as growing the vector would move its strings.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must close before the loop, or read would never see the end of the
    // output.
    close(fds[1]);
    int status = -1;
    if (spawned == 0) {
        char buf[4096];
        ssize_t n;
        // Drained before waitpid: a child that fills the pipe would block, and waiting for it
        // first would hang both.
        while ((n = read(fds[0], buf, sizeof buf)) > 0) {
            if (output)
                output->append(buf, size_t(n));
        }
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return status;
}
