// The game client's resets and test connections (lscli.h, lspriv.h,
// gcgame.h) on the login client's, its protocol's and the game
// connection's module state (lspriv.h, gcgamepriv.h). Test support: the
// tests and the fuzz targets link it, the program does not.
#include "base/os/win32/exe/errdump/errassert.h"
#include "net/msg/msgconn.h"
#include "qv/net/cli/gcgame.h"
#include "qv/net/cli/gcgamepriv.h"
#include "qv/net/cli/lscli.h"
#include "qv/net/cli/lspriv.h"

namespace {
// Intercepts selected client requests through the linker's wrap option: a call to a wrapped
// function lands in its __wrap_ twin, which hands the arguments to a capture if one is set and
// otherwise forwards to the __real_ original. Renames have a capture of their own, and the other
// requests share one, told apart by a label. The rest attaches message connections without a
// socket and puts module state back to its start values, with GcTestReset covering the client,
// login and game parts together.
GcTestRenameCapture s_renameCapture;  // the test's, while it captures renames
}  // namespace

// The linker pairs these by exact symbol, so they need C linkage and the C++ mangled name after
// the prefix. That name encodes the parameter types (PKDs is const char16_t*), so a changed
// signature of GcRenameCharacter needs new names here and in the wrap option.
extern "C" void __real__Z17GcRenameCharacterPKDsS0_(const char16_t* oldName, const char16_t* newName);
extern "C" void __wrap__Z17GcRenameCharacterPKDsS0_(const char16_t* oldName, const char16_t* newName);

void __wrap__Z17GcRenameCharacterPKDsS0_(const char16_t* oldName, const char16_t* newName) {
    if (s_renameCapture)
        s_renameCapture(oldName, newName);
    else
        __real__Z17GcRenameCharacterPKDsS0_(oldName, newName);
}

// Null turns capturing off, and renames reach the real function again.
void GcTestCaptureRenames(GcTestRenameCapture capture) {
    s_renameCapture = capture;
}

namespace lsclitest {
GcTestRequestCapture s_requestCapture;
}  // namespace lsclitest

extern "C" {
void __real__Z25GcRequestValidationResendv();
void __wrap__Z25GcRequestValidationResendv();
void __real__Z13GcChangeEmailPKDsS0_(const char16_t* newEmail, const char16_t* password);
void __wrap__Z13GcChangeEmailPKDsS0_(const char16_t* newEmail, const char16_t* password);
void __real__Z14GcAccountLoginPKDsS0_(const char16_t* email, const char16_t* password);
void __wrap__Z14GcAccountLoginPKDsS0_(const char16_t* email, const char16_t* password);
void __real__Z16GcSetAccountInfoPKPKDs(const char16_t* const texts[GC_ACCOUNT_TEXTS]);
void __wrap__Z16GcSetAccountInfoPKPKDs(const char16_t* const texts[GC_ACCOUNT_TEXTS]);
void __real__Z8GcLogoutv();
void __wrap__Z8GcLogoutv();
void __real__Z20GcCancelTransactionsj(uint32_t kind);
void __wrap__Z20GcCancelTransactionsj(uint32_t kind);
void __real__Z26GcPortalLoginSecondaryAuthPKDsj(const char16_t* code, uint32_t flag);
void __wrap__Z26GcPortalLoginSecondaryAuthPKDsj(const char16_t* code, uint32_t flag);
}

void __wrap__Z25GcRequestValidationResendv() {
    if (lsclitest::s_requestCapture)
        lsclitest::s_requestCapture("resend", nullptr, nullptr, 0);
    else
        __real__Z25GcRequestValidationResendv();
}

void __wrap__Z13GcChangeEmailPKDsS0_(const char16_t* newEmail, const char16_t* password) {
    if (lsclitest::s_requestCapture)
        lsclitest::s_requestCapture("change-email", newEmail, password, 0);
    else
        __real__Z13GcChangeEmailPKDsS0_(newEmail, password);
}

void __wrap__Z14GcAccountLoginPKDsS0_(const char16_t* email, const char16_t* password) {
    if (lsclitest::s_requestCapture)
        lsclitest::s_requestCapture("account-login", email, password, 0);
    else
        __real__Z14GcAccountLoginPKDsS0_(email, password);
}

// The address as its seven texts joined by '|'.
void __wrap__Z16GcSetAccountInfoPKPKDs(const char16_t* const texts[GC_ACCOUNT_TEXTS]) {
    if (!lsclitest::s_requestCapture) {
        __real__Z16GcSetAccountInfoPKPKDs(texts);
        return;
    }
    // Each text gets 32 characters plus a separator or the final terminator: 7 * 32 + 6 + 1 = 231
    // = 7 * 33. Larger limits in GC_ACCOUNT_TEXT_CHARS need a larger buffer.
    char16_t joined[GC_ACCOUNT_TEXTS * 33] = {};
    unsigned at = 0;
    for (unsigned i = 0; i < GC_ACCOUNT_TEXTS; ++i) {
        // The separator is written even around a null or empty text, so positions stay fixed:
        // "Elm", null, "Rome" and four empty texts give "Elm||Rome||||".
        if (i)
            joined[at++] = u'|';
        for (unsigned k = 0; texts[i] && texts[i][k] && k < GC_ACCOUNT_TEXT_CHARS[i]; ++k)
            joined[at++] = texts[i][k];
    }
    // joined lives on this stack frame, so a capture that keeps the text must copy it.
    lsclitest::s_requestCapture("account-address", joined, nullptr, 0);
}

void __wrap__Z8GcLogoutv() {
    if (lsclitest::s_requestCapture)
        lsclitest::s_requestCapture("logout", nullptr, nullptr, 0);
    else
        __real__Z8GcLogoutv();
}

void __wrap__Z20GcCancelTransactionsj(uint32_t kind) {
    if (lsclitest::s_requestCapture)
        lsclitest::s_requestCapture("cancel", nullptr, nullptr, kind);
    else
        __real__Z20GcCancelTransactionsj(kind);
}

void __wrap__Z26GcPortalLoginSecondaryAuthPKDsj(const char16_t* code, uint32_t flag) {
    if (lsclitest::s_requestCapture)
        lsclitest::s_requestCapture("second-factor", code, nullptr, flag);
    else
        __real__Z26GcPortalLoginSecondaryAuthPKDsj(code, flag);
}

void GcTestCaptureRequests(GcTestRequestCapture capture) {
    lsclitest::s_requestCapture = capture;
}

// Must not be called from within GcRunTransactions, since it deletes the queue and clears
// s_running.
void GcTestReset() {
    using namespace lscli;
    s_renameCapture = nullptr;
    lsclitest::s_requestCapture = nullptr;
    DeleteAll();
    delete s_state;
    // With the pointer null, the next GcState call makes a fresh client.
    s_state = nullptr;
    s_nextId = 0;
    s_running = false;
    s_cliPortal = GcPortalHooks{};
    s_portalGiven = false;  // the next start takes the built-in library again
    GcAuthTestReset();
    GcGameTestReset();
}

void GcTestSetNextId(uint32_t counter) {
    lscli::s_nextId = counter;
}

// The value lives in the client state, so GcTestReset discards it; set it after the reset.
void GcTestSetHomeRegion(int32_t region) {
    GcState().homeRegion = region;
}

unsigned GcTestQueueCount() {
    return lscli::s_queue.Count();
}

void* GcAuthTestAttach(MsgConn* conn) {
    using namespace lsproto;
    // The parentheses zero the plain fields, so socket is null and serverValue is 0.
    auto* lc = new GcLoginConnection();
    lc->key = 1;
    lc->conn = conn;
    lc->flags = FLAG_WAITING_WELCOME;
    // Keeps the count in step with the flag set above. s_active is left alone, so attaching does
    // not by itself make this the connection requests go to.
    ++s_waitingWelcome;
    s_conns.Add(lc);
    return lc;
}

void GcAuthTestReset() {
    using namespace lsproto;
    // Free takes the connection out of s_conns, so the count falls each time round and the loop
    // ends.
    while (s_conns.Count())
        Free(s_conns[s_conns.Count() - 1]);
    s_active = nullptr;
    s_waitingWelcome = 0;
    CloseFilterFile();
    s_filterCrc = 0;
    // These flags mark once-per-process work; clearing them lets it happen again for the next
    // test.
    s_machineIdKept = false;
    s_addressLoaded = false;
    s_addressKept = false;
    s_address = SocketAddr{};
    GcSetGreetingNames(nullptr, nullptr);
}

void GcGameTestReset() {
    using gcgame::s_game;
    // Destroy first, because the assignment below overwrites the only pointer kept here.
    if (s_game.conn)
        MsgConnDestroy(s_game.conn, 0, 0);
    s_game = gcgame::GcGameState{};
}

void* GcGameTestAttach(MsgConn* conn) {
    using gcgame::s_game;
    // There is room for one game connection, so run GcGameTestReset between attaches; it also
    // destroys conn.
    ASSERT(!s_game.conn);
    s_game.conn = conn;
    s_game.key = 1;
    s_game.ready = true;
    s_game.goodbye = true;
    return &gcgame::s_marker;
}
