// The portal login library's stand-in (see portal.h).
//
// Everything runs on the thread that registered the notification callback
// (the game thread): requests queue their answers, a hidden window of that
// thread receives them as posted messages and calls the callback, and a
// window timer drives the connection to a portal server with non-blocking
// socket calls. No thread of its own, no lock: the client calls every entry
// point on that one thread.
#include "platform/portal/portal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/module/module.h"
#include "platform/module/providers.h"
#include "platform/portal/portalscript.h"
#include "platform/portal/portalwire.h"
#include "platform/winsys/winsys.h"

namespace portal {

namespace {

using namespace win;

constexpr char16_t kClassName[] = u"QvPortalNotify";
constexpr UINT WM_PORTAL_NOTE = WM_APP + 0x51;
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMs = 5;

struct State {
    bool initialized = false;
    bool useServer = false;   // answers come from a portal server
    sockaddr_in server = {};  // valid when serverOk
    bool serverOk = false;    // a loopback address was given
    PortalNotifyProc proc = nullptr;
    uintptr_t procValue = 0;  // handed back with every notification
    HWND window = nullptr;
    uint8_t userId[PORTAL_ID_BYTES] = {};
    std::vector<std::u16string> names;  // the last game-account list
    std::vector<const char16_t*> namePtrs;
    std::deque<PortalNote> ready;  // answers waiting for the pump

    // In-process portal (script).
    std::vector<PortalAccount> accounts;
    CPortalSession session{&accounts};
    std::vector<std::string> calls;

    // Connection to a portal server.
    int fd = -1;
    bool connecting = false;
    std::vector<uint8_t> out;
    std::vector<uint8_t> in;
    std::deque<uint32_t> awaiting;  // notification codes of the requests under way
    DWORD sentAt = 0;
};

State& S() {
    static State s;
    return s;
}

std::string Narrow(const char16_t* text) {
    std::string s;
    for (; text && *text; ++text)
        s += *text < 0x80 ? char(*text) : '?';
    return s;
}

std::u16string Cut(const char16_t* text) {
    std::u16string s;
    for (; text && *text && s.size() < PORTAL_TEXT_MAX; ++text)
        s += *text;
    return s;
}

void Record(std::string line) {
    S().calls.push_back(std::move(line));
}

void Deliver(const PortalNote& note) {
    State& s = S();
    if (note.code == PORTAL_NOTIFY_LOGIN && note.status == 0)
        std::memcpy(s.userId, note.userId, PORTAL_ID_BYTES);
    PortalNotifyRecord record = {};
    record.status = note.status;
    std::memcpy(record.details, note.details, sizeof record.details);
    std::memcpy(record.token, note.token, PORTAL_TOKEN_BYTES);
    record.value = uintptr_t(note.value);
    if (note.code == PORTAL_NOTIFY_GAME_ACCOUNTS) {
        s.names = note.names;
        s.namePtrs.clear();
        for (const std::u16string& name : s.names)
            s.namePtrs.push_back(name.c_str());
        record.accountNames = s.namePtrs.data();
        record.accountCount = uint32_t(s.namePtrs.size());
    }
    if (s.proc)
        s.proc(note.code, s.procValue, &record);
}

void Queue(PortalNote note) {
    State& s = S();
    if (!s.window)
        return;  // nobody listens
    s.ready.push_back(std::move(note));
    PostMessageW(s.window, WM_PORTAL_NOTE, 0, 0);
}

PortalNote Failure(uint32_t code, uint16_t status) {
    PortalNote note;
    note.code = code;
    note.status = status;
    return note;
}

void CloseServer() {
    State& s = S();
    std::fill(s.out.begin(), s.out.end(), uint8_t(0));
    if (s.fd >= 0)
        close(s.fd);
    s.fd = -1;
    s.connecting = false;
    s.out.clear();
    s.in.clear();
    s.awaiting.clear();
    if (s.window)
        KillTimer(s.window, kPollTimer);
}

// The server failed: every request under way fails with no service.
void FailServer() {
    std::deque<uint32_t> codes = S().awaiting;
    CloseServer();
    for (uint32_t code : codes)
        Deliver(Failure(code, PORTAL_STATUS_NO_SERVICE));
}

bool OpenServer() {
    State& s = S();
    if (s.fd >= 0)
        return true;
    s.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.fd < 0)
        return false;
    if (connect(s.fd, reinterpret_cast<const sockaddr*>(&s.server), sizeof s.server) != 0 &&
        errno != EINPROGRESS) {
        close(s.fd);
        s.fd = -1;
        return false;
    }
    s.connecting = true;
    return true;
}

// One turn of the connection: finish the connect, write what is queued,
// read and deliver whole notifications. Called from the window timer.
void PollServer() {
    State& s = S();
    if (s.fd < 0)
        return;
    pollfd p = {s.fd, short(POLLIN | (s.out.empty() && !s.connecting ? 0 : POLLOUT)), 0};
    if (poll(&p, 1, 0) < 0)
        return FailServer();
    if (s.connecting && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error)
            return FailServer();
        s.connecting = false;
    }
    if (!s.connecting && !s.out.empty()) {
        ssize_t n = send(s.fd, s.out.data(), s.out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return FailServer();
        if (n > 0) {
            // Sent requests may hold a password: no copy stays behind.
            std::fill(s.out.begin(), s.out.begin() + n, uint8_t(0));
            s.out.erase(s.out.begin(), s.out.begin() + n);
        }
    }
    if (!s.connecting && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
        uint8_t buffer[4096];
        ssize_t n = recv(s.fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return FailServer();
        if (n > 0) {
            if (s.in.size() + size_t(n) > PORTAL_WIRE_BODY_MAX + 2)
                return FailServer();
            s.in.insert(s.in.end(), buffer, buffer + n);
        }
    }
    for (;;) {
        long size = PortalWireFrameSize(s.in.data(), s.in.size());
        if (size < 0)
            return FailServer();
        if (size == 0)
            break;
        PortalNote note;
        // An answer nobody asked for, or one of another kind, is as bad as
        // a malformed frame: the exchange is out of step.
        if (!PortalWireGetNote(s.in.data() + 2, size_t(size) - 2, &note) || s.awaiting.empty())
            return FailServer();
        s.in.erase(s.in.begin(), s.in.begin() + size);
        s.awaiting.pop_front();
        s.sentAt = GetTickCount();
        Deliver(note);
        if (S().fd < 0)
            return;  // the callback cancelled
    }
    if (!s.awaiting.empty() && GetTickCount() - s.sentAt > PORTAL_TIMEOUT_MS)
        return FailServer();
    if (s.awaiting.empty() && s.out.empty() && s.window)
        KillTimer(s.window, kPollTimer);
}

LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    State& s = S();
    if (message == WM_PORTAL_NOTE && hwnd == s.window) {
        if (!s.ready.empty()) {
            PortalNote note = std::move(s.ready.front());
            s.ready.pop_front();
            Deliver(note);
        }
        return 0;
    }
    if (message == WM_TIMER && wParam == kPollTimer && hwnd == s.window) {
        PollServer();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void EnsureWindow() {
    State& s = S();
    if (s.window && IsWindow(s.window))
        return;
    // The class is registered again when the window system was reset since
    // (a window of an unknown class is refused).
    for (int attempt = 0; attempt < 2 && !(s.window && IsWindow(s.window)); ++attempt) {
        if (attempt) {
            WNDCLASSEXW wc = {};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = WindowProc;
            wc.lpszClassName = kClassName;
            RegisterClassExW(&wc);
        }
        s.window = CreateWindowExW(0, kClassName, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                   nullptr, nullptr);
    }
}

// Sends a request to the portal that answers: the server, the script, or
// nobody (no service).
void Request(uint32_t answerCode, const PortalWireRequest& request,
             PortalNote (*inProcess)(CPortalSession&, const PortalWireRequest&)) {
    State& s = S();
    if (!s.initialized)
        return Queue(Failure(answerCode, PORTAL_STATUS_NO_SERVICE));
    if (!s.useServer) {
        if (s.accounts.empty())
            return Queue(Failure(answerCode, PORTAL_STATUS_NO_SERVICE));
        return Queue(inProcess(s.session, request));
    }
    if (!s.serverOk || !s.window || !OpenServer())
        return Queue(Failure(answerCode, PORTAL_STATUS_NO_SERVICE));
    PortalWirePutRequest(request, &s.out);
    if (s.awaiting.empty())
        s.sentAt = GetTickCount();
    s.awaiting.push_back(answerCode);
    SetTimer(s.window, kPollTimer, kPollMs, nullptr);
}

void ResetSession() {
    State& s = S();
    CloseServer();
    s.ready.clear();
    s.session.Cancel();
    std::memset(s.userId, 0, sizeof s.userId);
}

}  // namespace

void PortalInitialize(uint32_t port) {
    Record("Initialize " + std::to_string(port));
    State& s = S();
    ResetSession();
    s.initialized = true;
    s.useServer = false;
    s.serverOk = false;
}

void PortalInitializeWithParams(uint32_t programId, uint32_t flags, const void* address,
                                uint32_t port, const char16_t* productCode) {
    Record("InitializeWithParams " + std::to_string(programId) + " " + std::to_string(flags) + " " +
           std::to_string(port) + " " + Narrow(productCode));
    State& s = S();
    ResetSession();
    s.initialized = true;
    s.useServer = true;
    s.serverOk = false;
    if (!address)
        return;
    // The record's first 16 bytes are an IPv4 socket address.
    const uint8_t* bytes = static_cast<const uint8_t*>(address);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_port, bytes + 2, 2);
    std::memcpy(&sa.sin_addr, bytes + 4, 4);
    if (!sa.sin_port)
        sa.sin_port = htons(uint16_t(port));
    // Credentials go to a server on this machine only.
    s.serverOk = (ntohl(sa.sin_addr.s_addr) >> 24) == 127 && sa.sin_port != 0;
    s.server = sa;
}

void PortalStartCleanup() {
    Record("StartCleanup");
    ResetSession();
}

void PortalDestroy() {
    Record("Destroy");
    State& s = S();
    ResetSession();
    if (s.window && IsWindow(s.window))
        DestroyWindow(s.window);
    s.window = nullptr;
    s.proc = nullptr;
    s.initialized = false;
    s.names.clear();
    s.namePtrs.clear();
}

void PortalRegisterNotify(PortalNotifyProc proc, uintptr_t value) {
    Record("RegisterNotify " + std::to_string(value));
    S().proc = proc;
    S().procValue = value;
    EnsureWindow();
}

void PortalLogin(const char16_t* email, const char16_t* password, const char16_t* languageCode) {
    Record("Login " + Narrow(email) + " * " + Narrow(languageCode));
    std::memset(S().userId, 0, sizeof S().userId);
    PortalWireRequest r;
    r.kind = PORTAL_WIRE_LOGIN;
    r.text[0] = Cut(email);
    r.text[1] = Cut(password);
    r.text[2] = Cut(languageCode);
    Request(PORTAL_NOTIFY_LOGIN, r, [](CPortalSession& session, const PortalWireRequest& q) {
        return session.Login(q.text[0], q.text[1]);
    });
    // The request is built; the copy of the password goes with it.
    std::fill(r.text[1].begin(), r.text[1].end(), u'\0');
}

void PortalLoginSecondaryAuth(const char16_t* code, uintptr_t flag) {
    Record("LoginSecondaryAuth * " + std::to_string(flag));
    PortalWireRequest r;
    r.kind = PORTAL_WIRE_SECONDARY;
    r.text[0] = Cut(code);
    r.a = flag;
    Request(PORTAL_NOTIFY_LOGIN, r, [](CPortalSession& session, const PortalWireRequest& q) {
        return session.SecondaryAuth(q.text[0], q.a);
    });
    // The request is built; the copy of the code goes with it.
    std::fill(r.text[0].begin(), r.text[0].end(), u'\0');
}

const uint8_t* PortalGetUserId() {
    Record("GetUserId");
    return S().userId;
}

void PortalListGameAccounts(const char16_t* productCode) {
    Record("ListGameAccounts " + Narrow(productCode));
    PortalWireRequest r;
    r.kind = PORTAL_WIRE_LIST;
    r.text[0] = Cut(productCode);
    Request(PORTAL_NOTIFY_GAME_ACCOUNTS, r,
            [](CPortalSession& session, const PortalWireRequest& q) {
                return session.ListGameAccounts(q.text[0]);
            });
}

void PortalRequestGameToken(const char16_t* productCode, const char16_t* gameAccount) {
    Record("RequestGameToken " + Narrow(productCode) + " " + Narrow(gameAccount));
    PortalWireRequest r;
    r.kind = PORTAL_WIRE_TOKEN;
    r.text[0] = Cut(productCode);
    r.text[1] = Cut(gameAccount);
    Request(PORTAL_NOTIFY_GAME_TOKEN, r, [](CPortalSession& session, const PortalWireRequest& q) {
        return session.RequestGameToken(q.text[0], q.text[1]);
    });
}

void PortalCancelLogin() {
    Record("CancelLogin");
    ResetSession();
}

void PortalGetGameAccountList(PortalGameAccountList* list) {
    Record("GetGameAccountList");
    if (!list)
        return;
    State& s = S();
    *list = PortalGameAccountList{};
    list->names = s.namePtrs.data();
    list->count = uint32_t(s.namePtrs.size());
}

void PortalScriptSetAccounts(std::vector<PortalAccount> accounts) {
    State& s = S();
    s.session.Cancel();
    s.accounts = std::move(accounts);
}

void PortalScriptReset() {
    PortalDestroy();
    State& s = S();
    s.session.Cancel();
    s.accounts.clear();
    s.calls.clear();
}

std::vector<std::string> PortalScriptCalls() {
    return S().calls;
}

}  // namespace portal

namespace win {

namespace {

template <class Fn>
ModuleExport Export(const char* name, Fn* fn) {
    return ModuleExport{name, ModuleProc(fn)};
}

const ModuleExport kPortalExports[] = {
    Export("PortalInitialize", portal::PortalInitialize),
    Export("PortalInitializeWithParams", portal::PortalInitializeWithParams),
    Export("PortalStartCleanup", portal::PortalStartCleanup),
    Export("PortalDestroy", portal::PortalDestroy),
    Export("PortalRegisterNotify", portal::PortalRegisterNotify),
    Export("PortalLogin", portal::PortalLogin),
    Export("PortalLoginSecondaryAuth", portal::PortalLoginSecondaryAuth),
    Export("PortalGetUserId", portal::PortalGetUserId),
    Export("PortalListGameAccounts", portal::PortalListGameAccounts),
    Export("PortalRequestGameToken", portal::PortalRequestGameToken),
    Export("PortalCancelLogin", portal::PortalCancelLogin),
    Export("PortalGetGameAccountList", portal::PortalGetGameAccountList),
};

}  // namespace

ModuleDesc PortalModuleDesc() {
    return ModuleDesc{"QvLoginClient.dll", kPortalExports, std::size(kPortalExports), false, 0, 0};
}

}  // namespace win
