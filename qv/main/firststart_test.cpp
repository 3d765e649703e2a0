// The real program, started as a newcomer starts it: from a fresh folder,
// with a home of its own, headless, and (when the tests run as root, as CI
// does) as a fresh user of its own through setpriv, so that no folder left
// by an earlier run (the private folder /tmp/quorvane-<uid>, a runtime
// folder) can hide what a first start meets.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/winsys/xvfbtest.h"
#include "qv/const/constmanifest.h"
#include "testing/testing.h"
#include "tools/fileserver/fileserver.h"
#include "tools/tcpprobe/tcpprobe.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr char SERVER_ADDRESS[] = "127.0.0.90";
constexpr char UP_TO_DATE[] = "the data are up to date";
constexpr char STARTED[] = "started without a display";

// Runs as root: each run gets a user id of its own whose private folder in
// /tmp does not exist yet. Otherwise runs are the test's own user.
bool AsRoot() {
    return geteuid() == 0;
}

std::string PrivateFolder(uid_t uid) {
    return "/tmp/quorvane-" + std::to_string(uid);
}

uid_t FreshUid() {
    static uid_t next = 50000 + uid_t(getpid() % 5000) * 3;
    for (;;) {
        uid_t uid = next++;
        struct stat st {};
        if (lstat(PrivateFolder(uid).c_str(), &st) != 0)
            return uid;
    }
}

// A fresh folder in /tmp that the run's user can reach (the test run's own
// temporary folder is private to root): the program in bin/ (a hard link
// to the built one, or a copy), a home, a temporary folder, the manifest.
class CFreshRoot {
public:
    explicit CFreshRoot(uid_t uid) : m_uid(uid) {
        char tmpl[] = "/tmp/qvfirst.XXXXXX";
        if (!mkdtemp(tmpl))
            std::abort();
        m_path = tmpl;
        chmod(m_path.c_str(), 0755);
        for (const char* sub : {"bin", "home", "tmp"})
            MakeFolder(sub, 0755);
        const std::string program = TestProgramPath("quorvane");
        if (link(program.c_str(), Bin().c_str()) != 0)
            fs::copy_file(program, Bin());
        TestWriteFile(m_path + "/bin/manifest.ini", "[Manifest]\n0=8192\n");
        Own(m_path + "/bin/manifest.ini");
    }
    ~CFreshRoot() {
        // Folders the cases made unreadable come back first.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            if (it->is_directory(ec))
                chmod(it->path().c_str(), 0755);
        }
        fs::remove_all(m_path, ec);
        if (AsRoot())
            fs::remove_all(PrivateFolder(m_uid), ec);
    }
    CFreshRoot(const CFreshRoot&) = delete;
    CFreshRoot& operator=(const CFreshRoot&) = delete;

    // A folder under the root, the run user's own.
    std::string MakeFolder(const std::string& name, mode_t mode) {
        std::string path = m_path + "/" + name;
        mkdir(path.c_str(), 0755);
        Own(path);
        chmod(path.c_str(), mode);
        return path;
    }
    std::string Path(const std::string& name) const { return m_path + "/" + name; }
    std::string Bin() const { return m_path + "/bin/quorvane"; }
    uid_t Uid() const { return m_uid; }

private:
    void Own(const std::string& path) {
        if (AsRoot() && lchown(path.c_str(), m_uid, m_uid) != 0)
            std::abort();
    }

    uid_t m_uid;
    std::string m_path;
};

// The program running, its standard output and error read as they come.
class CClient {
public:
    // env entries ("NAME=value") over the base environment; a "NAME=" entry
    // with nothing after the "=" removes NAME.
    bool Start(const CFreshRoot& root, const std::vector<std::string>& args,
               const std::vector<std::string>& env) {
        std::vector<std::string> argv;
        if (AsRoot()) {
            argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(root.Uid()),
                    "--regid=" + std::to_string(root.Uid()), "--clear-groups", "--"};
        }
        argv.push_back(root.Bin());
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> envs = {"PATH=/usr/bin:/bin", "HOME=" + root.Path("home"),
                                         "TMPDIR=" + root.Path("tmp"), "QV_HEADLESS=1",
                                         // Leak checks cannot run in a process that changed
                                         // its user; the unit tests make them.
                                         "ASAN_OPTIONS=detect_leaks=0"};
        if (const char* ubsan = std::getenv("UBSAN_OPTIONS"))
            envs.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
        for (const std::string& e : env) {
            const std::string name = e.substr(0, e.find('=') + 1);
            std::erase_if(envs, [&](const std::string& x) { return x.rfind(name, 0) == 0; });
            if (e.size() > name.size())
                envs.push_back(e);
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::vector<char*> av, ev;
        for (std::string& a : argv)
            av.push_back(a.data());
        av.push_back(nullptr);
        for (std::string& e : envs)
            ev.push_back(e.data());
        ev.push_back(nullptr);
        int error = posix_spawn(&m_pid, av[0], &actions, nullptr, av.data(), ev.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (error) {
            close(fds[0]);
            m_pid = -1;
            return false;
        }
        m_reader = std::thread([this, fd = fds[0]] {
            char buf[4096];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) {
                std::lock_guard<std::mutex> hold(m_lock);
                m_output.append(buf, size_t(n));
            }
            close(fd);
        });
        return true;
    }
    ~CClient() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            Reap(true);
        }
    }

    std::string Output() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_output;
    }
    // Waits (a minute at most: a loaded machine runs sanitizer builds
    // slowly) until the output holds text, or the program has ended.
    bool AwaitOutput(const std::string& text) {
        return TestAwait([&] { return Output().find(text) != std::string::npos || Ended(); },
                         60000) &&
               Output().find(text) != std::string::npos;
    }
    // The wait status once the program has ended by itself (a minute at most).
    int AwaitExit() {
        TestAwait([&] { return Ended(); }, 60000);
        return Reap(false);
    }
    // Asks it to stop as Ctrl+C would; its wait status.
    int Stop() {
        kill(m_pid, SIGINT);
        return AwaitExit();
    }
    // Sends SIGINT only.
    void Interrupt() { kill(m_pid, SIGINT); }
    // User and system CPU seconds so far.
    double CpuSeconds() const {
        std::string stat = TestReadFile("/proc/" + std::to_string(m_pid) + "/stat");
        size_t at = stat.rfind(')');
        if (at == std::string::npos)
            return -1;
        unsigned long utime = 0, stime = 0;
        // Fields after the name: state, then 10 more before utime and stime.
        if (std::sscanf(stat.c_str() + at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                        &utime, &stime) != 2)
            return -1;
        return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }

private:
    bool Ended() {
        if (m_status >= 0)
            return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_status = status;
        return m_status >= 0;
    }
    int Reap(bool block) {
        if (m_status < 0 && m_pid > 0) {
            int status = 0;
            if (waitpid(m_pid, &status, block ? 0 : WNOHANG) == m_pid)
                m_status = status;
        }
        if (m_status < 0) {
            // Still running after its time: the test fails on the status.
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_status = -2;
        }
        m_pid = -1;
        if (m_reader.joinable())
            m_reader.join();
        return m_status;
    }

    pid_t m_pid = -1;
    int m_status = -1;
    std::thread m_reader;
    std::mutex m_lock;
    std::string m_output;
};

std::string Describe(int status) {
    if (status == -2)
        return "still running";
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// A local file server with the current program and one data file.
class MainStart : public testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> data(20000);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 7 + i / 100);
        ASSERT_TRUE(m_server.AddFile(0x2001, 0x2000, data.data(), data.size()));
        const char program[] = "the program";
        ASSERT_TRUE(m_server.AddFile(ProgramGetFileId(), 0x1006, program, sizeof program));
        FsvConfig config;
        config.address = SERVER_ADDRESS;
        config.depTableFileId = 0x1005;
        ASSERT_TRUE(m_server.Start(config)) << m_server.Error();
    }
    void TearDown() override { m_server.Stop(); }

    std::string ServerSetting() const {
        return "QV_FILE_SERVER_ADDRESS=" + std::string(SERVER_ADDRESS) + ":" +
               std::to_string(m_server.Port());
    }

    CFsvServer m_server;
};

// The first start reaches the client's main loop (the updater has run in
// the main event context) wherever the runtime folder points, with no
// private folder made before it, and stops cleanly on Ctrl+C.
TEST_F(MainStart, TheFirstStartReachesTheMainLoopWhateverTheRuntimeFolder) {
    enum Runtime { UNSET, READ_ONLY, MISSING, UNREADABLE, USABLE };
    const struct {
        const char* name;
        Runtime runtime;
    } cases[] = {
        {"unset", UNSET},
        {"read-only", READ_ONLY},
        {"missing", MISSING},
        {"unreadable", UNREADABLE},
        {"usable", USABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFreshRoot root(AsRoot() ? FreshUid() : geteuid());
        std::string runtime = "XDG_RUNTIME_DIR=";
        if (c.runtime == READ_ONLY)
            runtime += root.MakeFolder("run", 0555);
        else if (c.runtime == MISSING)
            runtime += root.Path("nowhere");
        else if (c.runtime == UNREADABLE)
            runtime += root.MakeFolder("run", 0);
        else if (c.runtime == USABLE)
            runtime += root.MakeFolder("run", 0700);
        CClient client;
        ASSERT_TRUE(client.Start(root, {}, {ServerSetting(), runtime}));
        EXPECT_TRUE(client.AwaitOutput(UP_TO_DATE)) << client.Output();
        const int status = client.Stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status);
        const std::string said = client.Output();
        EXPECT_EQ(said.find("Assertion"), std::string::npos) << said;
        // The archive is where the program is.
        EXPECT_TRUE(fs::exists(root.Path("bin/quorvane.dat")));
        // Where the runtime folder cannot take the locks, the private folder
        // in /tmp does, made on this first start.
        struct stat st {};
        if (c.runtime != USABLE && AsRoot()) {
            ASSERT_EQ(lstat(PrivateFolder(root.Uid()).c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_EQ(st.st_uid, root.Uid());
        }
        if (c.runtime == USABLE) {
            EXPECT_TRUE(fs::exists(root.Path("run/KT-Mutex-OsPatch")));
            if (AsRoot()) {
                EXPECT_NE(lstat(PrivateFolder(root.Uid()).c_str(), &st), 0);
            }
        }
    }
}

// Once the data are there and the interface is up the client waits for
// the game: between frames it sleeps, so a few seconds of that cost a small
// share of one core. (The measure starts after the interface's start, whose
// one-off work is no waiting.)
TEST_F(MainStart, TheWaitingClientSleepsBetweenFrames) {
    CFreshRoot root(AsRoot() ? FreshUid() : geteuid());
    CClient client;
    ASSERT_TRUE(client.Start(root, {}, {ServerSetting(), "XDG_RUNTIME_DIR="}));
    ASSERT_TRUE(client.AwaitOutput(UP_TO_DATE)) << client.Output();
    ASSERT_TRUE(client.AwaitOutput("the interface is up")) << client.Output();
    const double before = client.CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    // Measured over three seconds of the program's own running.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
        TestPause(100);
    const double used = client.CpuSeconds() - before;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GE(before, 0);
    RecordProperty("idle_cpu_share", std::to_string(used / seconds));
    std::printf("idle CPU: %.3f s over %.2f s (%.1f%% of one core)\n", used, seconds,
                100 * used / seconds);
    EXPECT_LT(used / seconds, 0.25);
    const int status = client.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status);
}

// Failures a user meets on a start without a display: each says so on
// standard error and the exit status tells a script whether the start
// failed. (No case looks a name up: that would ask the machine's name
// server about placeholder hosts; the updater test covers silent servers.)
TEST_F(MainStart, HeadlessFailuresSayWhatIsWrongAndHowTheStartEnded) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        enum { NONE, REFUSING, BAD_SETTING, READ_ONLY_DATA, PLANTED, NO_PROGRAM } setup;
        int exitStatus;
        std::vector<std::string> said;
    };
    const std::string readOnlyReason = std::strerror(EACCES);
    const Case cases[] = {
        {"servers that refuse", {}, Case::REFUSING, 1, {"Unable To Connect"}},
        {"a setting that is no address", {"-uninstall"}, Case::BAD_SETTING, 0,
         {"QV_FILE_SERVER_ADDRESS is not an IPv4 address"}},
        {"uninstall with nothing installed", {"-uninstall"}, Case::NONE, 0,
         {"not installed", "nothing to uninstall"}},
        {"an unknown option is named", {"-uninstall", "-bogus", "-diag"}, Case::NONE, 0,
         {"unknown option -bogus", "nothing to uninstall"}},
        {"a data folder that cannot be written", {"-uninstall"}, Case::READ_ONLY_DATA, 0,
         {"cannot write its data folder", "/data/Quorvane: " + readOnlyReason}},
        {"a private folder planted by another user", {}, Case::PLANTED, 1, {"Already Running"}},
        {"an install from servers without a program", {"-install"}, Case::NO_PROGRAM, 1,
         {"Unable To Install", "no program to install"}},
    };
    // The clients run side by side: refusing servers are given up only
    // after the updater's 20 s, which the others need not wait for.
    struct Run {
        const Case* c;
        std::unique_ptr<CFreshRoot> root;
        std::unique_ptr<CFsvServer> bare;  // a file server that names no program file
        std::unique_ptr<CClient> client;
    };
    std::vector<Run> runs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setup == Case::PLANTED && !AsRoot())
            continue;  // only root can plant a folder of another owner
        Run& run = runs.emplace_back();
        run.c = &c;
        run.root = std::make_unique<CFreshRoot>(AsRoot() ? FreshUid() : geteuid());
        CFreshRoot& root = *run.root;
        std::vector<std::string> env = {"XDG_RUNTIME_DIR="};
        switch (c.setup) {
            case Case::NONE:
                break;
            case Case::REFUSING:
                env.push_back("QV_FILE_SERVER_ADDRESS=127.0.0.91:" +
                              std::to_string(CTcpProbe::Refusing("127.0.0.91")));
                break;
            case Case::BAD_SETTING:
                env.push_back("QV_FILE_SERVER_ADDRESS=localhost");
                break;
            case Case::READ_ONLY_DATA:
                env.push_back("XDG_DATA_HOME=" + root.MakeFolder("data", 0555));
                break;
            case Case::NO_PROGRAM: {
                static const char data[] = "data";
                run.bare = std::make_unique<CFsvServer>();
                ASSERT_TRUE(run.bare->AddFile(0x2001, 0x2000, data, sizeof data));
                FsvConfig config;
                config.address = "127.0.0.92";
                config.depTableFileId = 0x1005;
                ASSERT_TRUE(run.bare->Start(config)) << run.bare->Error();
                env.push_back("QV_FILE_SERVER_ADDRESS=127.0.0.92:" +
                              std::to_string(run.bare->Port()));
                break;
            }
            case Case::PLANTED:
                // Root's own folder where the user's private folder belongs.
                ASSERT_EQ(mkdir(PrivateFolder(root.Uid()).c_str(), 0777), 0);
                break;
        }
        run.client = std::make_unique<CClient>();
        ASSERT_TRUE(run.client->Start(root, c.args, env));
    }
    for (Run& run : runs) {
        const Case& c = *run.c;
        SCOPED_TRACE(c.name);
        const int status = run.client->AwaitExit();
        const std::string said = run.client->Output();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitStatus)
            << Describe(status) << "\n" << said;
        for (const std::string& text : c.said)
            EXPECT_NE(said.find(text), std::string::npos) << text << " in:\n" << said;
        EXPECT_EQ(said.find("Assertion"), std::string::npos) << said;
    }
}

// A second copy is told at once that one runs already, while the first
// goes on.
TEST_F(MainStart, ASecondCopySaysAlreadyRunningAtOnce) {
    CFreshRoot root(AsRoot() ? FreshUid() : geteuid());
    const std::vector<std::string> env = {ServerSetting(), "XDG_RUNTIME_DIR="};
    CClient first;
    ASSERT_TRUE(first.Start(root, {}, env));
    ASSERT_TRUE(first.AwaitOutput(STARTED)) << first.Output();
    CClient second;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(second.Start(root, {}, env));
    const int status = second.AwaitExit();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << Describe(status);
    EXPECT_NE(second.Output().find("Already Running"), std::string::npos) << second.Output();
    EXPECT_LT(took, 15.0);
    const int firstStatus = first.Stop();
    EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0) << Describe(firstStatus);
}

// On a display the second copy shows its box, and Ctrl+C ends it there:
// the box's loop ends on the stop signal rather than holding the start.
TEST_F(MainStart, OnADisplayAlreadyRunningIsShownAndCtrlCEndsIt) {
    wintest::XvfbServer x;
    std::string error;
    ASSERT_TRUE(x.Start(&error, 800, 600)) << error;
    CFreshRoot root(AsRoot() ? FreshUid() : geteuid());
    const std::vector<std::string> env = {ServerSetting(), "XDG_RUNTIME_DIR="};
    CClient first;
    ASSERT_TRUE(first.Start(root, {}, env));
    ASSERT_TRUE(first.AwaitOutput(STARTED)) << first.Output();
    CClient second;
    std::vector<std::string> onDisplay = env;
    onDisplay.push_back("QV_HEADLESS=");
    onDisplay.push_back("DISPLAY=" + x.Name());
    ASSERT_TRUE(second.Start(root, {}, onDisplay));
    // The box is up once its colour covers the screen's middle.
    constexpr uint32_t BOX = 0x804040;
    auto boxPixels = [&] {
        std::vector<uint32_t> screen = wintest::XGrab(x.Peer(), DefaultRootWindow(x.Peer()), 0, 0,
                                                      800, 600);
        return std::count(screen.begin(), screen.end(), BOX);
    };
    EXPECT_TRUE(TestAwait([&] { return boxPixels() > 20000; }, 60000)) << second.Output();
    std::vector<uint32_t> screen =
        wintest::XGrab(x.Peer(), DefaultRootWindow(x.Peer()), 0, 0, 800, 600);
    const std::string png = wintest::ArtifactPath("already-running.png");
    EXPECT_TRUE(wintest::WritePpm(png + ".ppm", screen, 800, 600) &&
                wintest::PpmToPng(png + ".ppm", png));
    const auto start = std::chrono::steady_clock::now();
    second.Interrupt();
    const int status = second.AwaitExit();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(WIFEXITED(status)) << Describe(status) << "\n" << second.Output();
    EXPECT_EQ(second.Output().find("Assertion"), std::string::npos) << second.Output();
    const int firstStatus = first.Stop();
    EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0) << Describe(firstStatus);
}

// On a display the client opens its game window: the graphics device's
// window "Quorvane", showing the root screen. (A first start asks about the
// software device's unknown chip once; the headless start before answers
// for the user, as a start without a display does.)
TEST_F(MainStart, OnADisplayTheClientShowsItsWindow) {
    CFreshRoot root(AsRoot() ? FreshUid() : geteuid());
    const std::vector<std::string> env = {ServerSetting(), "XDG_RUNTIME_DIR="};
    {
        CClient first;
        ASSERT_TRUE(first.Start(root, {}, env));
        ASSERT_TRUE(first.AwaitOutput("the interface is up")) << first.Output();
        const int status = first.Stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status);
    }
    wintest::XvfbServer x;
    std::string error;
    ASSERT_TRUE(x.Start(&error, 800, 600)) << error;
    std::vector<std::string> onDisplay = env;
    onDisplay.push_back("QV_HEADLESS=");
    onDisplay.push_back("DISPLAY=" + x.Name());
    CClient client;
    ASSERT_TRUE(client.Start(root, {}, onDisplay));
    // The game window: a top window named "Quorvane", viewable.
    Window game = 0;
    std::string seen;  // the top windows met, for a failure's message
    auto findGame = [&] {
        Window rootWindow, parent, *children = nullptr;
        unsigned count = 0;
        game = 0;
        if (!XQueryTree(x.Peer(), DefaultRootWindow(x.Peer()), &rootWindow, &parent, &children,
                        &count))
            return false;
        for (unsigned i = 0; i < count && !game; ++i) {
            // The name as the window manager reads it (the window system
            // sets it as UTF-8 text).
            XTextProperty property{};
            std::string name;
            if (XGetWMName(x.Peer(), children[i], &property) && property.value) {
                name.assign(reinterpret_cast<const char*>(property.value), property.nitems);
                XFree(property.value);
            }
            XWindowAttributes attributes{};
            XGetWindowAttributes(x.Peer(), children[i], &attributes);
            seen = name + " " + std::to_string(attributes.width) + "x" +
                   std::to_string(attributes.height) + " map " +
                   std::to_string(attributes.map_state);
            if (name == "Quorvane" && attributes.map_state == IsViewable &&
                attributes.width >= 320)
                game = children[i];
        }
        if (children)
            XFree(children);
        return game != 0;
    };
    const bool found = TestAwait(findGame, 60000);
    // A few frames to present the root screen, then the picture for people.
    TestPause(100);
    std::vector<uint32_t> screen =
        wintest::XGrab(x.Peer(), DefaultRootWindow(x.Peer()), 0, 0, 800, 600);
    ASSERT_EQ(screen.size(), size_t(800) * 600);
    const std::string png = wintest::ArtifactPath("client-root.png");
    EXPECT_TRUE(wintest::WritePpm(png + ".ppm", screen, 800, 600) &&
                wintest::PpmToPng(png + ".ppm", png));
    EXPECT_TRUE(found) << seen << "\n" << client.Output();
    const int status = client.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status);
    EXPECT_EQ(client.Output().find("Assertion"), std::string::npos) << client.Output();
}

}  // namespace
