// The diagnostics thread, its tests, and the command runner.
//
// Locking: each command's output has a lock of its own (taken by its two
// readers); the connectivity test's results have theirs (taken on the
// socket thread). Both are leaves. Completions of lookups and sockets hand
// results to the "Diag" thread through an event per wait; the cancel flag
// is read between hosts and tests, and the cancel event wakes every wait.
#include "net/diaglib/diag.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/os/win32/exe/display.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/event.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/lookup.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/ostext.h"
#include "base/os/win32/exe/path.h"
#include "base/os/win32/exe/sockaddr.h"
#include "base/os/win32/exe/socket.h"
#include "base/os/win32/exe/thread.h"
#include "base/os/win32/exe/time.h"
#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "net/diaglib/diagdlg.h"

// Runs a fixed table of network and system tests on a background thread and writes their combined
// output to one text file. The thread takes the tests in table order, dispatches every host of a
// test to a handler chosen by the test's kind, and lets the handlers append to a single report
// string that is written out only at the end. Network steps share one pattern: a wait object on
// the stack, a callback that fills it and sets its event, and an abandon function for timeouts and
// cancels. Commands are spawned with piped output and polled until they exit or are killed.
// Overrides of hosts and commands are read without a lock, so they belong before a start, and a
// stop must come between two starts.
extern char** environ;

namespace {

using Text = std::string;  // a report or a command's output: bytes as the tools wrote them

// DiagRunTest switches on this to pick the handler. Only the COMMAND, ROUTE and REPORT kinds read
// the test's command string, so the other two may leave it null.
enum Kind { KIND_COMMAND, KIND_HTTP, KIND_CONNECT, KIND_ROUTE, KIND_REPORT };

// One row per test. Host slots that an initializer leaves out are null, and HostsOf skips them.
struct TestDef {
    const char* title;
    Kind kind;
    const char* command;
    const char* hosts[DIAG_MAX_HOSTS];
};

// The row's index is the test number used by the setters, the titles and the view's status calls,
// so reordering rows changes what callers configure.
const TestDef s_defaults[DIAG_TESTS] = {
    {"Gathering adapter settings", KIND_COMMAND, "ip addr show", {""}},
    {"Detecting network connections", KIND_COMMAND, "ss -tn", {""}},
    {"Discovering external address", KIND_HTTP, nullptr, {"whatismyip.kestrelo.example"}},
    {"Checking server connectivity", KIND_CONNECT, nullptr,
     {"Diag1.kestrelo.example.", "File1.kestrelo.example.", "Auth1.kestrelo.example.",
      "Portal1.harbek.example."}},
    {"Tracing network paths", KIND_ROUTE, "tracepath -n %s", {"Route1.kestrelo.example."}},
    // The system report: what this machine's graphics and processor are.
    {"Running DirectX diagnostic", KIND_REPORT, "cp /proc/cpuinfo %s", {""}},
};

std::string s_commands[DIAG_TESTS];                  // "" = the default
std::vector<std::string> s_hosts[DIAG_TESTS];        // overrides; empty = the default
// This flag, not the length of the list, selects the override. After DiagSetHosts with a count of
// 0 the test has no hosts, so its loop body does not run, yet the test still gets its heading and
// its timing in the report.
bool s_hostsSet[DIAG_TESTS];

std::atomic<bool> s_cancel;          // read between hosts and tests
CEvent* s_cancelEvent;               // manual reset: wakes every wait
OsThread* s_thread;                  // "Diag"
std::atomic<bool> s_done;            // the report is written
// Atomic and reset before each test; a value above zero at the end of the test turns its status
// into DIAG_STATUS_FAILED.
std::atomic<unsigned> s_lookupsFailed;  // lookups that failed in the running test
DiagView s_view;
// The thread works from this copy, so the caller's path string need not outlive DiagStart.
char16_t s_reportPath[DIAG_PATH_CHARS];

// The pointer may refer into s_commands and stays good only until that entry is changed, one
// reason to leave the configuration alone during a run.
const char* CommandOf(unsigned test) {
    return s_commands[test].empty() ? s_defaults[test].command : s_commands[test].c_str();
}

// Returns a copy, so the caller's loop does not depend on the tables staying as they are while a
// test runs.
std::vector<std::string> HostsOf(unsigned test) {
    if (s_hostsSet[test])
        return s_hosts[test];
    std::vector<std::string> hosts;
    for (const char* h : s_defaults[test].hosts)
        if (h)
            hosts.push_back(h);
    return hosts;
}

// Formats into a scratch buffer first, then appends up to its terminating NUL. It takes no lock:
// the caller must own the text or hold the lock that guards it.
void Append(Text* text, const char* format, ...) {
    CArray<char> buf;
    va_list args;
    va_start(args, format);
    StrAppendFormatV(&buf, format, args);
    va_end(args);
    if (buf.Count())
        text->append(buf.Ptr(), StrLenA(buf.Ptr()));
}

void AppendRule(Text* text) {
    text->append(78, '=');
    text->push_back('\n');
}

// Waits for done, or for the cancel event, at most ms; true when done.
bool WaitDoneOrCancel(CEvent* done, uint32_t ms) {
    // The unsigned difference stays right when the millisecond counter wraps: a start of
    // 0xFFFFFFF0 and a current value of 0x10 give 32 ms elapsed.
    const uint32_t start = ExeTimeGetMs();
    for (;;) {
        // Waits in slices of 10 ms so that the cancel flag is looked at between them; a completion
        // is tested first and therefore wins over a cancel or timeout that falls in the same
        // slice.
        if (done->Wait(10))
            return true;
        if (s_cancel.load() || int32_t(ExeTimeGetMs() - start) >= int32_t(ms))
            return false;
    }
}

// The wait that ends every network step: up to 10 s for the completion,
// then abandon (the abandon always brings the completion) and wait for it.
void WaitTest(CEvent* done, void (*abandon)(void*), void* param) {
    if (WaitDoneOrCancel(done, DIAG_WAIT_MS))
        return;
    abandon(param);
    // The abandon is repeated once a second until the completion arrives, so an abandon function
    // has to tolerate being called several times for the same wait.
    while (!done->Wait(1000))
        abandon(param);
}

// ---- lookups ----

struct LookupWait {
    CEvent done{false};
    uint32_t cancelId = 0;
    std::vector<SocketAddr> addresses;
};

// A count of zero leaves the list empty, which callers take as a failed lookup. Setting the event
// must stay the last step, because the waiter may destroy the object as soon as it wakes.
void OnLookup(uintptr_t param, const char16_t*, unsigned count, const SocketAddr* addresses) {
    auto* wait = reinterpret_cast<LookupWait*>(param);
    wait->addresses.assign(addresses, addresses + count);
    wait->done.Set();
}

void AbandonLookup(void* param) {
    AddrLookupCancel(OnLookup, static_cast<LookupWait*>(param)->cancelId);
}

// Blocks until the lookup has completed or has been abandoned and then completed. The result can
// be empty, and a cancelled lookup may look the same as a failed one to the caller.
std::vector<SocketAddr> DiagLookup(const std::string& host, unsigned port) {
    LookupWait wait;
    char16_t name[LOOKUP_NAME_CHARS];
    OsStrToWide(name, host.c_str(), LOOKUP_NAME_CHARS);
    AddrLookupStart(&wait.cancelId, OnLookup, name, port, uintptr_t(&wait));
    WaitTest(&wait.done, AbandonLookup, &wait);
    return wait.addresses;
}

// ---- commands ----

struct CommandOutput {
    CCritSection lock;  // leaf: the two readers append under it
    Text text;
    bool cut = false;
};

// Keeps at most DIAG_COMMAND_OUTPUT_MAX bytes and drops the rest. With 10 bytes of room and 25
// arriving, 10 are kept and cut is set; output that ends exactly at the limit leaves cut false.
// The readers go on draining the pipe after the limit, so the tool does not block on a full one.
void AppendOutput(CommandOutput* out, const char* data, size_t bytes) {
    CLockGuard guard(out->lock);
    if (out->text.size() >= DIAG_COMMAND_OUTPUT_MAX) {
        out->cut = true;
        return;
    }
    size_t room = DIAG_COMMAND_OUTPUT_MAX - out->text.size();
    if (bytes > room) {
        bytes = room;
        out->cut = true;
    }
    out->text.append(data, bytes);
}

struct ReaderArgs {
    int fd;
    CommandOutput* out;
};

// Two of these run per command, one for standard output and one for standard error. Passing on
// whole lines keeps the two streams from mixing in the middle of a line.
uint32_t DiagReaderThread(void* arg) {
    auto* args = static_cast<ReaderArgs*>(arg);
    char buf[DIAG_READ_BLOCK];
    size_t held = 0;
    for (;;) {
        // The size asked for is never zero, because a full block is always flushed below. A
        // zero-byte read would return 0 and be mistaken for the end of the pipe.
        ssize_t n = read(args->fd, buf + held, sizeof buf - held);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        held += size_t(n);
        // Whole lines go out; the rest waits for its line end, unless it
        // fills the block.
        size_t upTo = held;
        // Searches backwards for the last line feed. With "ab\ncd" held, upTo becomes 3: "ab\n"
        // goes out, "cd" moves to the front and held becomes 2.
        while (upTo && buf[upTo - 1] != '\n')
            --upTo;
        if (!upTo && held == sizeof buf)
            upTo = held;
        if (upTo) {
            AppendOutput(args->out, buf, upTo);
            std::memmove(buf, buf + upTo, held - upTo);
            held -= upTo;
        }
    }
    // A last line without a line feed is still waiting in the buffer when the pipe ends.
    if (held)
        AppendOutput(args->out, buf, held);
    return 0;
}

// Splits on blanks and tabs only; quotes and backslashes have no special meaning, so an argument
// cannot contain a blank. Runs of blanks and blanks at either end give no empty arguments: "  a\tb
// " becomes "a" and "b".
std::vector<std::string> SplitArgs(const std::string& line) {
    std::vector<std::string> args;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            args.push_back(line.substr(start, i - start));
    }
    return args;
}

// Takes the error as a parameter since posix_spawnp returns its error code, while the pipe calls
// leave theirs in errno.
void AppendFailure(Text* text, const char* what, int error) {
    char16_t wide[128];
    OsFormatErrorText(error, wide, 128);
    char message[512];
    OsStrToAnsi(message, wide, sizeof message);
    Append(text, "%s() failed %u\n%s\n", what, unsigned(error), message);
}

// Runs one command to its end and appends a heading, its output and its failures to output. There
// is no time limit: a command that does not exit runs until cancelEvent is set. With a null
// cancelEvent nothing interrupts it.
void DiagExec(const std::string& commandLine, Text* output, CEvent* cancelEvent) {
    Append(output, "*--> %s <--*\n", commandLine.c_str());
    std::vector<std::string> args = SplitArgs(commandLine);
    if (args.empty())
        return;
    int in[2], out[2], err[2];
    // Close-on-exec keeps the pipe ends out of the child except for the copies made as descriptors
    // 0, 1 and 2. It also keeps them out of commands spawned at the same time by other ExecThread
    // instances, which would otherwise hold the pipes open.
    if (pipe2(in, O_CLOEXEC) != 0) {
        AppendFailure(output, "CreatePipe", errno);
        return;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        AppendFailure(output, "CreatePipe", errno);
        close(in[0]), close(in[1]);
        return;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        AppendFailure(output, "CreatePipe", errno);
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    // The pointers refer into the strings of args, so args must stay unchanged until the spawn has
    // returned.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write ends, or the readers would never see the end of the
    // pipes and the joins below would hang.
    close(in[0]), close(out[1]), close(err[1]);
    // Closing the write end gives a tool that reads standard input an immediate end of file
    // instead of a wait.
    close(in[1]);  // the tools read nothing
    if (error) {
        AppendFailure(output, "Exec", error);
        close(out[0]), close(err[0]);
        return;
    }

    // Declared in this frame and used by both reader threads, so both must be joined before the
    // function returns.
    CommandOutput collected;
    ReaderArgs outArgs{out[0], &collected}, errArgs{err[0], &collected};
    OsThread* readers[2] = {ThreadCreate(DiagReaderThread, &outArgs, u"Reader"),
                            ThreadCreate(DiagReaderThread, &errArgs, u"Reader")};
    int status = 0;
    bool cancelled = false;
    for (;;) {
        // Returns 0 while the child still runs, which leads on to the wait below; that wait sets
        // the pace of the polling at about 10 ms.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR) {
            Append(&collected.text, "'%s' failed to end\n", commandLine.c_str());
            kill(pid, SIGKILL);
            // Collects the killed child so that it does not stay behind as a zombie.
            waitpid(pid, &status, 0);
            cancelled = true;
            break;
        }
        if (cancelEvent ? cancelEvent->Wait(10) : (usleep(10000), false)) {
            // A tool may have started children that hold the pipes open;
            // ending the tool is enough for the report, the readers end
            // when the last writer is gone.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            cancelled = true;
            break;
        }
    }
    // The joins come before the descriptors are closed, as the readers still read from them, and
    // before collected.text is used, which then needs no lock.
    OsWaitAndClose(readers[0]);
    OsWaitAndClose(readers[1]);
    close(out[0]), close(err[0]);
    output->append(collected.text);
    if (collected.cut)
        Append(output, "(output cut at %u bytes)\n", unsigned(DIAG_COMMAND_OUTPUT_MAX));
    // Skipped after a cancel, where the status reflects the kill and not the tool's own result. A
    // tool ended by a signal gets no exit code line either.
    if (!cancelled && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        Append(output, "'%s' exit code %d", commandLine.c_str(), WEXITSTATUS(status));
}

// Each job owns its output, so several commands can run at once without sharing a report.
struct ExecJob {
    std::string commandLine;
    Text output;
    CEvent* cancelEvent;
};

uint32_t ExecThread(void* arg) {
    auto* job = static_cast<ExecJob*>(arg);
    DiagExec(job->commandLine, &job->output, job->cancelEvent);
    return 0;
}

std::string Format1(const char* format, const std::string& value) {
    std::string out;
    const char* at = std::strstr(format, "%s");
    if (!at)
        return std::string(format) + " " + value;
    out.append(format, at);
    out += value;
    out += at + 2;
    return out;
}

// ---- "A": the external address over HTTP ----

struct HttpWait {
    CEvent done{false};
    CCritSection lock;  // leaf: socket and response
    uint32_t connectId = 0;
    CW9xSocket* socket = nullptr;
    Text response;
    Text* report;
};

// The connect events find the wait through the value given to SocketConnect; the later ones find
// it through the user word stored on connection. Exactly two paths set done: a failed connect and
// a disconnect.
int HttpNotify(CW9xSocket* socket, uint32_t event, void* record, uintptr_t* userWord) {
    switch (event) {
    case SOCKET_EVENT_CONNECT_FAILED: {
        auto* wait = reinterpret_cast<HttpWait*>(static_cast<SocketConnectRecord*>(record)->value);
        wait->report->append("Connect failed\n");
        wait->done.Set();
        return 0;
    }
    case SOCKET_EVENT_CONNECTED: {
        auto* wait = reinterpret_cast<HttpWait*>(static_cast<SocketConnectRecord*>(record)->value);
        CLockGuard guard(wait->lock);
        wait->socket = socket;
        *userWord = uintptr_t(wait);
        return 1;
    }
    case SOCKET_EVENT_DATA: {
        auto* wait = reinterpret_cast<HttpWait*>(*userWord);
        auto* data = static_cast<SocketDataRecord*>(record);
        // The whole block counts as consumed even when only part of it is kept, so a long response
        // is drained and not offered again.
        data->consumed = data->bytes;
        CLockGuard guard(wait->lock);
        // Cannot underflow, since the response never grows beyond the limit. Once it is full, room
        // is 0 and later blocks add nothing.
        size_t room = DIAG_HTTP_RESPONSE_MAX - wait->response.size();
        wait->response.append(reinterpret_cast<const char*>(data->data),
                              data->bytes < room ? data->bytes : room);
        return 1;
    }
    // The response is judged only when the connection has ended, whether the server closed it or
    // AbandonHttp shut it down after the timeout. A server that keeps the connection open thus
    // costs the full wait but can still give a result.
    case SOCKET_EVENT_DISCONNECTED: {
        auto* wait = reinterpret_cast<HttpWait*>(*userWord);
        {
            CLockGuard guard(wait->lock);
            const Text& r = wait->response;
            size_t open = r.find("<body>");
            size_t close = open == Text::npos ? Text::npos : r.find("</body>", open + 6);
            if (close != Text::npos) {
                wait->report->append(r, open + 6, close - open - 6);
                wait->report->append("\n\n");
            } else {
                wait->report->append("Invalid http response\n");
            }
            // Cleared under the lock and before SocketClose, so a concurrent AbandonHttp cannot
            // shut down a socket that is already closed.
            wait->socket = nullptr;
        }
        SocketClose(socket);
        // Set outside the guarded block: the waiter destroys the lock together with the wait
        // object once it wakes.
        wait->done.Set();
        return 0;
    }
    default:
        return 0;
    }
}

// Before the connection exists the connect is cancelled by its id; afterwards the socket is shut
// down. Either way the resulting event in HttpNotify sets done and releases WaitTest.
void AbandonHttp(void* param) {
    auto* wait = static_cast<HttpWait*>(param);
    CLockGuard guard(wait->lock);
    if (wait->socket)
        SocketShutdown(wait->socket, 1);
    else
        SocketConnectCancel(HttpNotify, wait->connectId);
}

// Tries only the first address of the host.
void DiagTestHttp(Text* report, const std::string& host) {
    std::vector<SocketAddr> addresses = DiagLookup(host, 80);
    if (addresses.empty()) {
        Append(report, "%s - address lookup failed\n", host.c_str());
        s_lookupsFailed.fetch_add(1);
        return;
    }
    std::string request = "GET /index.html HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    HttpWait wait;
    wait.report = report;
    {
        // Held over the call so that a connected event on the socket thread cannot store its
        // socket until the connect call has returned.
        CLockGuard guard(wait.lock);
        SocketConnect(&wait.connectId, &addresses[0], HttpNotify, 0, uintptr_t(&wait),
                      request.data(), uint32_t(request.size()), 0, 0, SOCKET_SYSTEM_BUFFER_BYTES,
                      SOCKET_SYSTEM_BUFFER_BYTES);
    }
    WaitTest(&wait.done, AbandonHttp, &wait);
}

// ---- "T": connectivity ----

struct ConnectWait {
    CEvent done{false};
    CCritSection lock;  // leaf: the results and the count
    unsigned pending = 1;  // one for the starting loop
    Text* report;
};

// One pending connect less; true for the last, whose caller then sets the
// done event, after leaving the lock: the waiter frees the lock with it.
bool ConnectEnded(ConnectWait* wait) {
    ASSERT(wait->lock.IsHeld());
    if (--wait->pending)
        return false;
    wait->report->append("\n");
    return true;
}

// Formats the address before taking the lock, then writes the result line and lowers the count in
// one locked step, so the final blank line comes after all result lines.
void ConnectResult(ConnectWait* wait, const SocketAddr* address, bool ok) {
    char16_t text[32];
    SocketAddrFormat(address, text, 32, SOCKET_ADDR_FORMAT_PORT);
    bool last;
    {
        CLockGuard guard(wait->lock);
        Append(wait->report, "% 20S - connect %s\n", text, ok ? "succeeded" : "failed");
        last = ConnectEnded(wait);
    }
    if (last)
        wait->done.Set();
}

// Carries the address along with the wait, so that the callback can name the address and port a
// result belongs to.
struct ConnectAttempt {
    ConnectWait* wait;
    SocketAddr address;
};

int ConnectNotify(CW9xSocket* socket, uint32_t event, void* record, uintptr_t* userWord) {
    switch (event) {
    case SOCKET_EVENT_CONNECT_FAILED:
    case SOCKET_EVENT_CONNECTED: {
        auto* rec = static_cast<SocketConnectRecord*>(record);
        auto* attempt = reinterpret_cast<ConnectAttempt*>(rec->value);
        ConnectResult(attempt->wait, &attempt->address, event == SOCKET_EVENT_CONNECTED);
        *userWord = 0;
        return 0;  // a successful connection is not kept
    }
    case SOCKET_EVENT_DISCONNECTED:
        SocketClose(socket);
        return 0;
    default:
        return 0;
    }
}

// Cancels by callback, with 0 in place of an id, because DiagTestConnect does not keep the ids of
// its attempts.
void AbandonConnects(void*) {
    SocketConnectCancel(ConnectNotify, 0);
}

// Starts a connect to every address on both ports at once and waits for them together, so the host
// takes one wait period before the abandon, not one per attempt. Result lines appear in the order
// of completion.
void DiagTestConnect(Text* report, const std::string& host) {
    std::vector<SocketAddr> addresses = DiagLookup(host, 6112);
    if (addresses.empty()) {
        Append(report, "%s - address lookup failed\n", host.c_str());
        s_lookupsFailed.fetch_add(1);
        return;
    }
    Append(report, "%s\n", host.c_str());
    ConnectWait wait;
    wait.report = report;
    std::vector<ConnectAttempt> attempts;
    for (unsigned port : {6112u, 80u})
        for (SocketAddr addr : addresses) {
            SocketAddrSetPort(port, &addr);
            attempts.push_back({&wait, addr});
        }
    // Starts only after the list is complete: growing the vector would move its elements, and
    // their addresses are handed to the callbacks.
    for (ConnectAttempt& attempt : attempts) {
        uint32_t id;
        {
            CLockGuard guard(wait.lock);
            // Counted before the connect starts, since its result may arrive before SocketConnect
            // returns.
            ++wait.pending;
        }
        SocketConnect(&id, &attempt.address, ConnectNotify, 0, uintptr_t(&attempt), nullptr, 0, 0,
                      0, SOCKET_SYSTEM_BUFFER_BYTES, SOCKET_SYSTEM_BUFFER_BYTES);
    }
    bool last;
    {
        CLockGuard guard(wait.lock);
        // Gives up the loop's own count. If all results are already in, this is the last one and
        // done is set here.
        last = ConnectEnded(&wait);
    }
    if (last)
        wait.done.Set();
    WaitTest(&wait.done, AbandonConnects, nullptr);
}

// ---- "R": routes ----

void DiagTestRoute(Text* report, const std::string& host, const char* command) {
    std::vector<SocketAddr> addresses = DiagLookup(host, 80);
    if (addresses.empty()) {
        Append(report, "%s - address lookup failed\n", host.c_str());
        s_lookupsFailed.fetch_add(1);
        return;
    }
    // Sized once and not grown afterwards, because the threads hold pointers to its elements.
    std::vector<ExecJob> jobs(addresses.size());
    std::vector<OsThread*> threads;
    for (size_t i = 0; i < addresses.size(); ++i) {
        char16_t wide[32];
        char text[32];
        SocketAddrFormat(&addresses[i], wide, 32, SOCKET_ADDR_FORMAT_ADDRESS);
        OsStrToAnsi(text, wide, sizeof text);
        jobs[i].commandLine = Format1(command, text);
        jobs[i].cancelEvent = s_cancelEvent;
    }
    for (ExecJob& job : jobs)
        threads.push_back(ThreadCreate(ExecThread, &job, u"Exec"));
    for (OsThread* t : threads)
        OsWaitAndClose(t);
    // Appended after all threads have ended and in lookup order, so the report does not depend on
    // which trace finished first.
    for (const ExecJob& job : jobs)
        report->append(job.output);
}

// ---- "P": the system report ----

void DiagTestReport(Text* report, const char* command) {
    char16_t dirW[DIAG_PATH_CHARS];
    GetTempDir(dirW, DIAG_PATH_CHARS);
    char dir[DIAG_PATH_CHARS * 3];
    OsStrToAnsi(dir, dirW, sizeof dir);
    std::string name = std::string(dir) + "QVTXXXXXX";
    // Creates the file and replaces the six X characters in name itself, so the later uses of name
    // refer to the real file. Only the name is needed, hence the close right after it.
    int fd = mkstemp(name.data());
    if (fd < 0) {
        Append(report, "Error %u: unable to read file %s\n", unsigned(errno), name.c_str());
        return;
    }
    close(fd);
    DiagExec(Format1(command, name), report, s_cancelEvent);
    FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) {
        Append(report, "Error %u: unable to read file %s\n", unsigned(errno), name.c_str());
    } else {
        char buf[DIAG_READ_BLOCK];
        size_t n, total = 0;
        // The limit is tested before a block is added, so the copy may run past it by less than
        // one block.
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0 && total < DIAG_COMMAND_OUTPUT_MAX) {
            report->append(buf, n);
            total += n;
        }
        std::fclose(file);
    }
    // Reached whether or not the file could be opened again, so it does not stay behind in the
    // temporary directory.
    unlink(name.c_str());
}

// Runs the test once per host. The cancel is checked before each host; a host already in progress
// ends through its own waits.
void DiagRunTest(Text* report, unsigned test) {
    for (const std::string& host : HostsOf(test)) {
        if (s_cancel.load())
            break;
        switch (s_defaults[test].kind) {
        case KIND_COMMAND:
            DiagExec(std::string(CommandOf(test)) + " " + host, report, s_cancelEvent);
            break;
        case KIND_HTTP:
            DiagTestHttp(report, host);
            break;
        case KIND_CONNECT:
            DiagTestConnect(report, host);
            break;
        case KIND_ROUTE:
            DiagTestRoute(report, host, CommandOf(test));
            break;
        case KIND_REPORT:
            DiagTestReport(report, CommandOf(test));
            break;
        }
    }
}

// NUL and carriage-return bytes are dropped and every line feed becomes
// CR LF, whatever the tools wrote.
void WriteReport(const Text& report, const char16_t* path) {
    char host[DIAG_PATH_CHARS * 3];
    OsStrToAnsi(host, path, sizeof host);
    int fd = open(host, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        LogMsg(2, "Diag: cannot write %s [errno %d]", host, errno);
        return;
    }
    std::string out;
    out.reserve(report.size() + report.size() / 16);
    for (char c : report) {
        if (c == '\0' || c == '\r')
            continue;
        // The carriage return is added here and dropped above when the tool wrote one, so
        // "a\r\nb\n" becomes "a\r\nb\r\n" with no doubled returns.
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    size_t off = 0;
    while (off < out.size()) {
        ssize_t n = write(fd, out.data() + off, out.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            LogMsg(2, "Diag: writing %s failed [errno %d]", host, errno);
            break;
        }
        // A write may take only part of the data; the loop continues from the first byte not yet
        // written.
        off += size_t(n);
    }
    close(fd);
}

uint32_t DiagThreadMain(void*) {
    Text report;
    report.reserve(64 * 1024);
    Append(&report, "Kestrelo diagnostic utility [%u]\n\n", ProgramGetBuild());
    utsname name{};
    uname(&name);
    unsigned major = 0, minor = 0, build = 0;
    // Reading stops at the first part that does not match, and numbers not found stay 0:
    // "6.8.0-45-generic" gives 6, 8 and 0.
    std::sscanf(name.release, "%u.%u.%u", &major, &minor, &build);
    Append(&report, "System version: %u.%u\nBuild %u\n%s %s\n\n", major, minor, build, name.sysname,
           name.version);

    // A cancel ends the loop before the next test, but the closing section below is still written,
    // so a cancelled run also leaves a complete file.
    for (unsigned test = 0; test < DIAG_TESTS && !s_cancel.load(); ++test) {
        if (s_view.status)
            s_view.status(s_view.param, test, DIAG_STATUS_TESTING);
        s_lookupsFailed = 0;
        report.push_back('\n');
        AppendRule(&report);
        Append(&report, "= %s\n", s_defaults[test].title);
        AppendRule(&report);
        const uint32_t start = ExeTimeGetMs();
        DiagRunTest(&report, test);
        Append(&report, "Completed in %3.2f seconds\n\n", double(ExeTimeGetMs() - start) / 1000.0);
        if (s_view.status)
            s_view.status(s_view.param, test,
                          s_lookupsFailed.load() ? DIAG_STATUS_FAILED : DIAG_STATUS_COMPLETE);
    }

    // Read once, so that the result line and the choice of view call agree even if a cancel
    // arrives in between.
    const bool cancelled = s_cancel.load();
    report.push_back('\n');
    AppendRule(&report);
    Append(&report, "= %s\n", "Result");
    AppendRule(&report);
    Append(&report, "Test %s\n<EOF>\n", cancelled ? "canceled" : "complete");
    WriteReport(report, s_reportPath);
    if (cancelled) {
        if (s_view.end)
            s_view.end(s_view.param);
    } else if (s_view.button) {
        s_view.button(s_view.param, DIAG_BUTTON_RESULTS);
    }
    // Last: whoever sees the run done also sees what it told the view.
    s_done = true;
    return 0;
}

// The progress on standard error, for the diag option.
void ConsoleStatus(void*, unsigned test, unsigned state) {
    std::fprintf(stderr, "%-34s %s\n", s_defaults[test].title,
                 state == DIAG_STATUS_FAILED     ? "Failed (a lookup failed)"
                 : state == DIAG_STATUS_COMPLETE ? "Complete"
                                                 : "Testing...");
}
void ConsoleButton(void*, unsigned) {}
void ConsoleEnd(void*) {}

}  // namespace

const char16_t* DiagGetLogFileName() {
    return u"NetworkDiag.log";
}

const char* DiagGetTestTitle(unsigned test) {
    ASSERT(test < DIAG_TESTS);
    return s_defaults[test].title;
}

// A run that has finished by itself still needs DiagStop before the next start, since only that
// clears s_thread. The view is copied, but its param must stay usable until the run has ended. A
// null view gives a run without callbacks.
void DiagStart(const DiagView* view, const char16_t* reportPath) {
    ASSERT(!s_thread);
    s_cancel = false;
    s_done = false;
    // Created before the thread, which hands it on to the commands it runs.
    s_cancelEvent = new CEvent(true);
    ASSERT_TEXT(s_cancelEvent, "s_cancelEvent");
    s_view = view ? *view : DiagView{};
    StrCopy(s_reportPath, reportPath, DIAG_PATH_CHARS);
    s_thread = ThreadCreate(DiagThreadMain, nullptr, u"Diag");
}

void DiagSignalCancel() {
    // The flag goes first: a command ended by the event returns to loops that test the flag, and
    // with the order reversed they could start another host or test.
    s_cancel = true;
    if (s_cancelEvent)
        s_cancelEvent->Set();
}

// Does nothing when no run was started. A run still in progress is cancelled, and the call blocks
// until the thread has ended or DIAG_STOP_WAIT_MS has passed.
void DiagStop() {
    if (!s_thread)
        return;
    DiagSignalCancel();
    if (!OsThreadWait(s_thread, DIAG_STOP_WAIT_MS)) {
        // Every wait of the thread ends on the cancel; one that does not
        // is a fault we log rather than hang the program on. Its state
        // stays allocated for it.
        LogMsg(2, "Diag: the diagnostics thread did not end within %u ms", DIAG_STOP_WAIT_MS);
        OsThreadClose(s_thread);
        s_thread = nullptr;
        s_cancelEvent = nullptr;
        return;
    }
    OsThreadClose(s_thread);
    s_thread = nullptr;
    // Freed only after the thread has ended, because its commands wait on the event.
    delete s_cancelEvent;
    s_cancelEvent = nullptr;
}

// Turns true only after the report has been written and the view has had its last call. It stays
// true after DiagStop, until the next start.
bool DiagIsDone() {
    return s_done.load();
}

int DiagRunDialog(const char16_t* reportPath) {
    if (OsDisplayCurrent() == OS_DISPLAY_X11)
        return DiagRunWindow(reportPath);
    // Headless: the progress goes to standard error.
    const DiagView view{ConsoleStatus, ConsoleButton, ConsoleEnd, nullptr};
    DiagStart(&view, reportPath);
    while (!s_done.load())
        ExeSleep(50);
    // Read before DiagStop, which sets the flag itself and would make every run look cancelled.
    const bool cancelled = s_cancel.load();
    DiagStop();
    // In this headless path 1 means the run went to its end and 0 that it was cancelled.
    return cancelled ? 0 : 1;
}

// Copies the strings, so the caller's array may go away afterwards. The new list replaces the
// default hosts and is not added to them.
void DiagSetHosts(unsigned test, const char* const* hosts, unsigned count) {
    ASSERT(test < DIAG_TESTS);
    s_hosts[test].assign(hosts, hosts + count);
    s_hostsSet[test] = true;
}

// Null or an empty string brings back the default command.
void DiagSetCommand(unsigned test, const char* command) {
    ASSERT(test < DIAG_TESTS);
    s_commands[test] = command ? command : "";
}

// Clears the flags along with the lists; with a flag left set, the test would run with no hosts
// and not with its defaults.
void DiagResetConfig() {
    for (unsigned i = 0; i < DIAG_TESTS; ++i) {
        s_commands[i].clear();
        s_hosts[i].clear();
        s_hostsSet[i] = false;
    }
}
