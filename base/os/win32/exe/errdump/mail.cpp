/*
 * Mails a crash report over SMTP from a thread of its own. ErrMailStart builds the job in the tail
 * of the report buffer, copies in what the mail needs and starts the thread, which resolves the
 * host, connects and walks through the SMTP replies. The caller polls ErrMailThreadDone and calls
 * ErrMailThreadKill to stop and join the thread; the report buffer has to outlive that join,
 * because both the job and the text lie in it. The two threads talk through the job's atomics,
 * while the settings shared by all mails sit behind a lock.
 */
#include "base/os/win32/exe/errdump/mail.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/thread.h"

// Fields that are not atomic are filled in before the thread starts and only read by it
// afterwards; thread itself belongs to the starting side.
struct ErrMailJob {
    const char* report;  // ends where the job starts
    uint32_t port;
    bool relay;          // send the relay's leading byte
    char host[128];
    char sender[128];
    char subject[512];
    // Holds the dialog's longest notes with their frame: 1535 bytes of text, 13 for the heading
    // line, 2 for the closing line break and the terminator make 1551.
    char notes[1554];
    OsThread* thread;
    uint64_t startMs;    // on the monotonic clock
    std::atomic<bool> stop;
    // The descriptor in use, or -1 when there is none, so that ErrMailThreadKill can shut it down
    // from outside.
    std::atomic<int> socket;
    std::atomic<bool> done;
    std::atomic<uint32_t> exitCode;
};

namespace {

constexpr const char MAIL_DOMAIN[] = "quorvane.example";
constexpr const char MAIL_NO_REPLY[] = "noreply@quorvane.example";
constexpr unsigned MAIL_REPLY_BYTES = 1460;
constexpr int MAIL_POLL_MS = 100;  // how often a waiting thread looks at its stop flag
// The thread gives up by itself a little after the dialog's deadline.
constexpr uint32_t MAIL_THREAD_LIMIT_MS = ERR_MAIL_TIMEOUT_MS + 5000;

CCritSection s_settingsLock;                              // guards the three texts below
char s_sender[128] = "noreply@quorvane.example";          // the user's reply address
char s_endpoint[256] = "errors.quorvane.example:6112";
char s_recipients[128] = "errors@quorvane.example";

// Copies text with every line break (and, for an address, angle bracket)
// made a blank: it goes into a header field or a command line.
void CopyField(char* dst, size_t chars, const char* src, bool address) {
    // A null src gives an empty text, and a long one is cut to chars - 1 bytes. chars must be at
    // least 1, as the terminator is written in every case.
    size_t i = 0;
    for (; src && src[i] && i + 1 < chars; ++i) {
        char c = src[i];
        bool bad = c == '\r' || c == '\n' || (address && (c == '<' || c == '>'));
        dst[i] = bad ? ' ' : c;
    }
    dst[i] = 0;
}

// The monotonic clock keeps a change of the system time from stretching or cutting the thread's
// limit.
uint64_t NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// Asked to stop, or past the thread's own limit, so a server that never
// answers cannot keep the thread even when nobody stops it.
bool Stopped(ErrMailJob* job) {
    return job->stop.load() || NowMs() - job->startMs > MAIL_THREAD_LIMIT_MS;
}

// Waits in slices of MAIL_POLL_MS, so a peer that stops reading delays the look at the stop flag
// by one slice at most. False means stopped or failed, and part of the data may have gone out by
// then.
bool SendAll(ErrMailJob* job, int fd, const char* data, size_t bytes) {
    while (bytes) {
        if (Stopped(job))
            return false;
        struct pollfd p = {fd, POLLOUT, 0};
        int ready = poll(&p, 1, MAIL_POLL_MS);
        if (ready < 0)
            return false;
        if (!ready)
            continue;
        // Without MSG_NOSIGNAL, a peer that has closed the connection would raise SIGPIPE, which
        // by default ends the process. send may take fewer bytes than offered, hence the loop.
        ssize_t n = send(fd, data, bytes, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        bytes -= size_t(n);
    }
    return true;
}

bool SendText(ErrMailJob* job, int fd, const char* text) {
    return SendAll(job, fd, text, std::strlen(text));
}

// The body as SMTP carries it: "\r\n" line ends, a leading '.' doubled.
class BodyWriter {
public:
    BodyWriter(ErrMailJob* job, int fd) : m_job(job), m_fd(fd) {}
    bool Put(const char* text) {
        for (; *text && m_ok; ++text) {
            char c = *text;
            // A carriage return writes the whole line break at once, and a line feed right after
            // it is skipped. For example "a\r\n.b" goes out as "a\r\n..b": one break, then the
            // doubled dot.
            if (c == '\r' || (c == '\n' && !m_afterCr)) {
                Emit('\r'), Emit('\n');
                m_lineStart = true;
                m_afterCr = c == '\r';
                continue;
            }
            if (c == '\n')  // the line feed of a "\r\n" already written
                continue;
            m_afterCr = false;
            if (m_lineStart && c == '.')
                Emit('.');
            Emit(c);
            m_lineStart = false;
        }
        return m_ok;
    }
    bool Flush() {
        if (m_ok && m_used)
            m_ok = SendAll(m_job, m_fd, m_out, m_used);
        // Cleared even when sending failed, because Emit stores its character right after this
        // call and needs the index back inside the buffer.
        m_used = 0;
        return m_ok;
    }

private:
    void Emit(char c) {
        if (m_used == sizeof m_out)
            Flush();
        m_out[m_used++] = c;
    }
    ErrMailJob* m_job;
    int m_fd;
    char m_out[1024];
    size_t m_used = 0;
    // True at first because the body starts a line. One writer serves all the parts, so this also
    // holds across Put calls: notes that begin with a dot get it doubled.
    bool m_lineStart = true;
    bool m_afterCr = false;
    bool m_ok = true;
};

bool SendMessage(ErrMailJob* job, int fd, const char* recipients) {
    char header[1200];
    // The longest subject (511 bytes) and recipient list (127) still leave the header below 800
    // bytes, so the blank line that ends it is never cut off.
    std::snprintf(header, sizeof header,
                  "From: %s <%s>\r\nTo: %s\r\nSubject: %s\r\n"
                  "Content-Type: text/plain; charset=\"utf-8\"\r\n\r\n",
                  MAIL_NO_REPLY, MAIL_NO_REPLY, recipients, job->subject);
    if (!SendText(job, fd, header))
        return false;
    BodyWriter body(job, fd);
    body.Put(job->report);
    body.Put("\r\n*--> Email from <--*\r\n");
    body.Put(job->sender);
    body.Put("\r\n\r\n");
    body.Put(job->notes);
    // The end mark bypasses the writer, which would double its dot and so leave the message open.
    // The flush has to come first, or the mark would overtake the buffered text.
    return body.Flush() && SendText(job, fd, "\r\n.\r\n");
}

// Whether the reply pattern of the state begins at p ('?' is any digit).
bool Matches(const char* p, int state) {
    // The blank after the code matters: "250-" marks a reply with more lines to come, and only its
    // last line, "250 ", may move the dialogue on. The caller guarantees four readable bytes at p.
    const char* pattern = state == 4 ? "354 " : "2?? ";
    for (int i = 0; i < 4; ++i) {
        if (pattern[i] != '?' && pattern[i] != p[i])
            return false;
    }
    return true;
}

// Runs the SMTP exchange as a state machine: each expected reply sends the next command. States 0
// to 3 lead through helo, mail from, rcpt to and data, 4 sends the message and 5 quits. Returns 0
// for a mail sent, 1 otherwise.
uint32_t Dialogue(ErrMailJob* job, int fd) {
    char recipients[128];
    {
        // Copied under the lock once, so the envelope and the "To:" header name the same
        // recipients even if the setting changes meanwhile.
        CLockGuard guard(s_settingsLock);
        CopyField(recipients, sizeof recipients, s_recipients, true);
    }
    if (job->relay && !SendAll(job, fd, "\x08", 1))
        return 1;
    char buf[MAIL_REPLY_BYTES];
    size_t have = 0;
    int state = 0;
    const char* rcpt = recipients;
    for (;;) {
        // Look for the expected reply at the start of each line held.
        size_t at = SIZE_MAX;
        for (size_t p = 0; p + 4 <= have; ++p) {
            if ((p == 0 || buf[p - 1] == '\n') && Matches(buf + p, state)) {
                at = p;
                break;
            }
        }
        if (at != SIZE_MAX) {
            // The reply's line goes, and everything before it.
            size_t end = at + 4;
            const char* lf = static_cast<const char*>(std::memchr(buf + end, '\n', have - end));
            if (lf)
                end = size_t(lf - buf) + 1;
            // Bytes after the reply are kept and searched again before the next read, since one
            // read can bring several replies.
            std::memmove(buf, buf + end, have - end);
            have -= end;
            char line[300];
            bool ok = true;
            switch (state) {
                case 0:
                    std::snprintf(line, sizeof line, "helo %s\r\n", MAIL_DOMAIN);
                    ok = SendText(job, fd, line);
                    state = 1;
                    break;
                case 1:
                    std::snprintf(line, sizeof line, "mail from:<%s>\r\n", MAIL_NO_REPLY);
                    ok = SendText(job, fd, line);
                    rcpt = recipients;
                    state = 2;
                    break;
                case 2: {
                    // Sends one recipient per accepted reply and stays in state 2 while a ';'
                    // follows. With "a@x; b@x" the first pass names a@x, the second skips the
                    // blank, names b@x and moves to state 3.
                    while (*rcpt == ' ')
                        ++rcpt;
                    const char* semi = std::strchr(rcpt, ';');
                    int n = semi ? int(semi - rcpt) : int(std::strlen(rcpt));
                    std::snprintf(line, sizeof line, "rcpt to:<%.*s>\r\n", n, rcpt);
                    ok = SendText(job, fd, line);
                    if (semi)
                        rcpt = semi + 1;
                    else
                        state = 3;
                    break;
                }
                case 3:
                    ok = SendText(job, fd, "data\r\n");
                    state = 4;
                    break;
                case 4:
                    ok = SendMessage(job, fd, recipients);
                    state = 5;
                    break;
                default:
                    ok = SendText(job, fd, "quit\r\n");
                    break;
            }
            if (!ok)
                return 1;
            continue;
        }
        // No match: complete lines are dropped, and a line too long to
        // ever complete is dropped whole.
        const char* lastLf = nullptr;
        for (size_t p = have; p > 0; --p) {
            if (buf[p - 1] == '\n') {
                lastLf = buf + p - 1;
                break;
            }
        }
        // An unfinished last line is kept for the next read: of "250-a\r\n25" seven bytes go and
        // "25" stays. A full buffer without a line feed must be emptied, or recv would be given no
        // room and its 0 would look like a closed connection.
        size_t drop = lastLf ? size_t(lastLf - buf) + 1 : (have == sizeof buf ? have : 0);
        std::memmove(buf, buf + drop, have - drop);
        have -= drop;
        ssize_t n = 0;
        for (;;) {
            if (Stopped(job))
                return 1;
            struct pollfd p = {fd, POLLIN, 0};
            int ready = poll(&p, 1, MAIL_POLL_MS);
            if (ready < 0)
                return 1;
            if (!ready)
                continue;
            n = recv(fd, buf + have, sizeof buf - have, 0);
            break;
        }
        // The peer closing the connection is what ends the exchange: success once the message has
        // been sent, failure in any earlier state.
        if (n <= 0)
            return state == 5 ? 0 : 1;
        have += size_t(n);
    }
}

// Connects without blocking, looking at the stop flag while the connect is
// under way: a stop cannot slip in between and leave the thread in a
// connect that a relay never answering holds for the system's minutes of
// retries. The connected socket blocks again, as the dialogue expects.
bool ConnectStoppable(ErrMailJob* job, int fd, const sockaddr_in& address) {
    if (Stopped(job))
        return false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return false;
        for (;;) {
            if (Stopped(job))
                return false;
            struct pollfd p = {fd, POLLOUT, 0};
            int ready = poll(&p, 1, MAIL_POLL_MS);
            if (ready < 0 && errno != EINTR)
                return false;
            if (ready > 0)
                break;
        }
        int error = 0;
        socklen_t length = sizeof error;
        // A socket also turns writable when its connect has failed, so only SO_ERROR tells the
        // outcome.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error)
            return false;
    }
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Tries the host's IPv4 addresses in turn until one connects. That one decides the result: a
// dialogue that fails is not repeated at the next address, which could deliver the report twice.
uint32_t Connect(ErrMailJob* job) {
    struct addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(job->host, nullptr, &hints, &found) != 0 || !found)
        return 1;
    uint32_t result = 1;
    for (struct addrinfo* a = found; a && !Stopped(job); a = a->ai_next) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            break;
        sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        address.sin_port = htons(uint16_t(job->port));
        // Published before the connect, so that a kill can also reach a socket still connecting.
        job->socket.store(fd);
        if (!ConnectStoppable(job, fd, address)) {
            job->socket.store(-1);
            close(fd);
            continue;
        }
        result = Dialogue(job, fd);
        job->socket.store(-1);
        close(fd);
        break;
    }
    freeaddrinfo(found);
    return result;
}

uint32_t ErrMailThread(void* arg) {
    auto* job = static_cast<ErrMailJob*>(arg);
    uint32_t code = Connect(job);
    // The exit code goes first: whoever sees done set must find the final code.
    job->exitCode.store(code);
    job->done.store(true);
    return code;
}

}  // namespace

ErrMailJob* ErrMailStart(const char* programBaseName, const char* endpoint, const char* title,
                         const char* file, int line, const char* notesUtf8, unsigned capacity,
                         char* reportText, bool includeReply) {
    // Also keeps the subtraction below from wrapping. The 64 spare bytes leave at least 57 for the
    // report after up to 7 are lost to alignment.
    if (!reportText || capacity < sizeof(ErrMailJob) + 64)
        return nullptr;
    uintptr_t place = (uintptr_t(reportText) + capacity - sizeof(ErrMailJob)) & ~uintptr_t(7);
    // Ends the report just before the job; a longer text loses its tail here.
    reinterpret_cast<char*>(place)[-1] = 0;
    auto* job = new (reinterpret_cast<void*>(place)) ErrMailJob{};
    job->report = reportText;
    job->socket.store(-1);

    // Keeps only the file name, so "base\\os\\x.cpp" becomes "x.cpp" in the subject.
    const char* base = file ? file : "";
    for (const char* p = base; *p; ++p) {
        if (*p == '\\' || *p == '/')
            base = p + 1;
    }
    const char* spec = endpoint ? endpoint : "";
    job->relay = true;
    if (std::strncmp(spec, "smtp://", 7) == 0) {
        spec += 7;
        job->relay = false;
    }
    CopyField(job->host, sizeof job->host, spec, true);
    job->port = 25;
    if (char* colon = std::strchr(job->host, ':')) {
        *colon = 0;
        // Base 0 also accepts hexadecimal, so "0x19" means 25; the mask keeps the low 16 bits.
        job->port = uint32_t(std::strtoul(colon + 1, nullptr, 0)) & 0xFFFF;
    }
    if (job->port == 25)
        job->relay = false;
    {
        CLockGuard guard(s_settingsLock);
        // The user's address goes in only on request. It appears in the body; the "From:" header
        // and the envelope carry MAIL_NO_REPLY either way.
        CopyField(job->sender, sizeof job->sender, includeReply ? s_sender : MAIL_NO_REPLY, false);
    }
    bool notes = notesUtf8 && notesUtf8[0];
    char subject[512];
    std::snprintf(subject, sizeof subject, "Error:%s %s (%s:%u)%s", title ? title : "",
                  programBaseName ? programBaseName : "", base, unsigned(line),
                  notes ? " (notes)" : "");
    // The title may hold line breaks, and one left in the subject would end that header field
    // early.
    CopyField(job->subject, sizeof job->subject, subject, false);
    if (notes)
        std::snprintf(job->notes, sizeof job->notes, "User notes:\r\n%s\r\n", notesUtf8);
    // Must be set before the thread starts: with a start time of 0, Stopped could find the limit
    // long passed at its first look.
    job->startMs = NowMs();
    job->thread = ThreadCreate(ErrMailThread, job, u"ErrMail");
    return job;
}

// Never blocks. exitCode must not be null and is left untouched while the mail is still running.
bool ErrMailThreadDone(ErrMailJob* job, uint32_t* exitCode) {
    if (!job) {
        *exitCode = 0;
        return true;
    }
    if (!job->done.load())
        return false;
    *exitCode = job->exitCode.load();
    return true;
}

void ErrMailThreadKill(ErrMailJob* job) {
    if (!job || !job->thread)
        return;
    // The flag is set before the shutdown, so that a thread woken by it finds the stop request.
    // The shutdown itself saves waiting out the current poll slice.
    job->stop.store(true);
    int fd = job->socket.load();
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
    OsThreadWait(job->thread, 0xFFFFFFFF);
    OsThreadClose(job->thread);
    // Makes a second call return at once instead of waiting on a closed thread.
    job->thread = nullptr;
}

void ErrSetReportSender(const char16_t* address) {
    CLockGuard guard(s_settingsLock);
    char narrow[128];
    OsStrToAnsi(narrow, address ? address : u"", sizeof narrow);
    CopyField(s_sender, sizeof s_sender, narrow, true);
}

// A null endpoint restores the default. Mails already started keep their own copy of the host and
// port.
void ErrSetMailEndpoint(const char* endpoint) {
    CLockGuard guard(s_settingsLock);
    std::snprintf(s_endpoint, sizeof s_endpoint, "%s", endpoint ? endpoint : ERR_MAIL_ENDPOINT);
}

const char* ErrGetMailEndpoint() {
    return s_endpoint;
}

// Takes a list separated by ';', cut to 127 bytes; null empties it. A running mail picks the list
// up when its dialogue begins, so later changes reach only later mails.
void ErrSetMailRecipients(const char* recipients) {
    CLockGuard guard(s_settingsLock);
    std::snprintf(s_recipients, sizeof s_recipients, "%s", recipients ? recipients : "");
}
