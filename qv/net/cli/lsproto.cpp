// The login server's protocol (protocol 3): the message tables, the life of
// a login connection, the replies, and the protocol's two archive records.
//
// A login connection (GcLoginConnection) is made when the server
// connections report a new socket (code 1): it starts the key exchange,
// greets once the key arrived, becomes the active connection with the
// server's first welcome (only one is active: every request and direct
// message goes to it), and logged in with the first account reply. It ends
// with code 2 or a broken input stream (a lost connection) and is freed
// with code 3.
//
// Everything in a received record is the server's: texts are cut to their
// rooms, counts to their fields (the message layer already refuses a count
// beyond its definition), and what the client keeps from the server is
// capped in number. The login data file transfer is gathered up to its
// largest possible transfer (the 8-byte header and a stream no longer than
// the 32768 bytes it expands to); a transfer past that is abandoned, and a
// corrupt one (bad header, bad stream, CRC mismatch) is logged with its
// reason; either way the stored file and its CRC stay as they were.
//
// Runs on the game thread only; no lock.
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iterator>

#include "base/compress/cmpapi.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/sysinfo.h"
#include "base/os/win32/exe/time.h"
#include "base/rtl/bytes.h"
#include "base/rtl/crc.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "engine/event/event.h"
#include "net/gamelib/gmcred.h"
#include "net/msg/msgconn.h"
#include "net/msg/msgdef.h"
#include "qv/net/cli/gcconn.h"
#include "qv/net/cli/lspriv.h"

namespace lsproto {

// Owns the connections: code 1 in GcAuthDispatch adds one after its message connection was made,
// and Free takes it out and deletes it.
CArray<GcLoginConnection*> s_conns;
// Does not own the connection. OnWelcome sets it and Deactivate clears it, which has to happen
// before Free deletes the object.
GcLoginConnection* s_active;     // the welcomed one all requests go to
// Equals the number of connections carrying FLAG_WAITING_WELCOME. Flag and counter change
// together, in code 1, OnWelcome and Lost; changing one alone would make GcAuthGetState report a
// wait that never ends.
unsigned s_waitingWelcome;       // connections made but not yet welcomed
uint32_t s_filterCrc;            // CRC-32 of the stored login data file, 0 for none
bool s_machineIdKept;            // once per process
// Set once the stored address was looked for, whether or not a record was found; s_addressKept is
// set only when a record was read or an address was saved.
bool s_addressLoaded;            // once per process
bool s_addressKept;
SocketAddr s_address;            // the last login-server address kept

}  // namespace lsproto

namespace {

// ---- the tables ----------------------------------------------------------------

constexpr MsgDef U8 = MSG_FIELD_MAKE(MSG_FIELD_INT, 1);
// Narrow integers save room on the wire only: in the received record each of them takes a full
// 32-bit word, so the handlers read U8 and U16 fields with U() as well.
constexpr MsgDef U16 = MSG_FIELD_MAKE(MSG_FIELD_INT, 2);
constexpr MsgDef PROTO_U32 = MSG_FIELD_MAKE(MSG_FIELD_INT, 4);
constexpr MsgDef B(uint32_t n) { return MSG_FIELD_MAKE(MSG_FIELD_BYTES, n); }
constexpr MsgDef B9(uint32_t n) { return MSG_FIELD_MAKE(MSG_FIELD_BYTES_ALT, n); }
constexpr MsgDef T(uint32_t n) { return MSG_FIELD_MAKE(MSG_FIELD_STRING, n, 1); }
// Goes with a VAR field that follows it directly. The shift gives the element size as a power of
// two: N(200, 2) counts up to 200 entries of 4 bytes, the size ReadFeatures steps by.
constexpr MsgDef N(uint32_t n, uint32_t shift = 0) {
    return MSG_FIELD_MAKE(MSG_FIELD_COUNT, n, shift);
}
constexpr MsgDef VAR = MSG_FIELD_MAKE(MSG_FIELD_VAR_BYTES);
constexpr MsgDef ITEMS(uint32_t n) { return MSG_FIELD_MAKE(MSG_FIELD_STRUCT, n); }

// Client to server.
const MsgDef C0[] = {0, PROTO_U32};
// The first element is the message number and the rest are its fields in order. A sender must pass
// one word per field after the number, so a changed row needs its ProtoSend calls changed too.
const MsgDef C1[] = {1, T(32), T(32)};
const MsgDef C2[] = {2, PROTO_U32, B(16)};
const MsgDef C4[] = {4, PROTO_U32, PROTO_U32, B9(20), T(64), T(20), T(20)};
const MsgDef C5[] = {5, PROTO_U32, PROTO_U32, B9(20), B9(20), T(64)};
const MsgDef C6[] = {6, PROTO_U32, PROTO_U32};
const MsgDef C7[] = {7, PROTO_U32, T(20)};
const MsgDef C8[] = {8, PROTO_U32, T(20)};
const MsgDef PROTO_C9[] = {9, PROTO_U32, T(20), N(64), VAR};
const MsgDef C10[] = {10, PROTO_U32, T(20)};
const MsgDef PROTO_C11[] = {11, PROTO_U32, PROTO_U32, PROTO_U32, PROTO_U32};
const MsgDef C12[] = {12, PROTO_U32, PROTO_U32, B(16)};
const MsgDef C13[] = {13, PROTO_U32};
const MsgDef C14[] = {14, PROTO_U32};
// Sent by OnAccountReply as count, pointer to the bytes, then the machine id.
const MsgDef C15[] = {15, N(92), VAR, B(16)};
const MsgDef C16[] = {16, U8};
const MsgDef C17[] = {17, T(256)};
const MsgDef C18[] = {18, PROTO_U32, PROTO_U32, B9(20), T(64), T(104), T(20), T(20)};
const MsgDef C20[] = {20, PROTO_U32, PROTO_U32, T(64), T(64), T(256)};
const MsgDef C22[] = {22, PROTO_U32};
const MsgDef C23[] = {23, PROTO_U32};
const MsgDef C24[] = {24, PROTO_U32, T(64)};
const MsgDef C25[] = {25, PROTO_U32, PROTO_U32, B9(20), B9(20)};
const MsgDef C26[] = {26, PROTO_U32, PROTO_U32, T(20), T(20)};
const MsgDef C27[] = {27, PROTO_U32, B(16), T(20)};
const MsgDef C32[] = {32, PROTO_U32, N(512), VAR};
const MsgDef C33[] = {33, PROTO_U32, PROTO_U32};
const MsgDef C34[] = {34, PROTO_U32};
const MsgDef C35[] = {35, PROTO_U32};
const MsgDef C37[] = {37, PROTO_U32, PROTO_U32, PROTO_U32, PROTO_U32, PROTO_U32, B(16)};
const MsgDef C38[] = {38, U8};
const MsgDef C40[] = {40, PROTO_U32, T(28), T(28), T(32), T(32), T(12), T(28), T(28)};
const MsgDef C41[] = {41, PROTO_U32, PROTO_U32, PROTO_U32, PROTO_U32, PROTO_U32, PROTO_U32};
const MsgDef C42[] = {42, PROTO_U32, T(20), T(20)};
const MsgDef C46[] = {46};
const MsgDef C49[] = {49, PROTO_U32};
const MsgDef C50[] = {50, PROTO_U32, T(10)};
const MsgDef C56[] = {56, PROTO_U32, B(16), B(16), T(20), T(20)};

// The size counts the message number too, so C46, which has no fields, gives 1. The argument must
// be the array itself, since std::size does not accept a pointer.
#define LS_SEND(def) {def, uint32_t(std::size(def))}
const MsgSendEntry PROTO_SENDS[] = {
    LS_SEND(C0),  LS_SEND(C1),  LS_SEND(C2),  LS_SEND(C4),  LS_SEND(C5),  LS_SEND(C6),
    LS_SEND(C7),  LS_SEND(C8),  LS_SEND(PROTO_C9),  LS_SEND(C10), LS_SEND(PROTO_C11), LS_SEND(C12),
    LS_SEND(C13), LS_SEND(C14), LS_SEND(C15), LS_SEND(C16), LS_SEND(C17), LS_SEND(C18),
    LS_SEND(C20), LS_SEND(C22), LS_SEND(C23), LS_SEND(C24), LS_SEND(C25), LS_SEND(C26),
    LS_SEND(C27), LS_SEND(C32), LS_SEND(C33), LS_SEND(C34), LS_SEND(C35), LS_SEND(C37),
    LS_SEND(C38), LS_SEND(C40), LS_SEND(C41), LS_SEND(C42), LS_SEND(C46), LS_SEND(C49),
    LS_SEND(C50), LS_SEND(C56),
};

// Server to client.
const MsgDef S0[] = {0, PROTO_U32};
// OnWelcome reads just the first two of these four words.
const MsgDef S1[] = {1, PROTO_U32, PROTO_U32, PROTO_U32, PROTO_U32};
const MsgDef S2[] = {2, PROTO_U32, PROTO_U32};
const MsgDef S3[] = {3, PROTO_U32, PROTO_U32};
const MsgDef S4[] = {4, PROTO_U32, T(2048)};
const MsgDef S5[] = {5, PROTO_U32, T(28), T(28), T(32), T(32), T(12), T(28), T(28)};
const MsgDef S7[] = {7, PROTO_U32, B(16), PROTO_U32, T(20), N(64), VAR};
const MsgDef S8[] = {8, PROTO_U32, PROTO_U32, B(24), PROTO_U32};
const MsgDef S9[] = {9, PROTO_U32, PROTO_U32, PROTO_U32, B(24), PROTO_U32};
const MsgDef PROTO_S10[] = {10, PROTO_U32, PROTO_U32, B(16), T(20)};
const MsgDef PROTO_S11[] = {11, PROTO_U32, B(16), T(20), T(20)};
const MsgDef PROTO_S12[] = {12, PROTO_U32, T(20), T(256)};
const MsgDef PROTO_S13[] = {13, PROTO_U32, PROTO_U32, T(256), T(256)};
const MsgDef S16[] = {16, PROTO_U32, PROTO_U32, B(16), T(20), T(20), T(256)};
// The region, value, two 64-bit access sets, two ids, account type, features, byte and rename
// count are read in this order by OnAccountReply. The two fields behind the VAR can be reached
// only because Var steps over the whole room.
const MsgDef S17[] = {17, PROTO_U32, PROTO_U32, PROTO_U32, B(8), B(8), B(16), B(16), PROTO_U32, N(200, 2), VAR, U8, PROTO_U32};
const MsgDef S18[] = {18, PROTO_U32, PROTO_U32, B(16), T(20), T(20), T(256)};
const MsgDef S19[] = {19, PROTO_U32};
const MsgDef S20[] = {20, PROTO_U32, PROTO_U32};
const MsgDef S22[] = {22, PROTO_U32, N(2048), VAR};
const MsgDef S23[] = {23, N(4096), VAR};
const MsgDef S24[] = {24, PROTO_U32, B(8), B(8), N(200, 2), VAR};
// A count of up to 11 items, each a pair of bytes that arrive as two 32-bit words.
const MsgDef S26[] = {26, PROTO_U32, ITEMS(11), U8, U8};
const MsgDef S27[] = {27, PROTO_U32, PROTO_U32, PROTO_U32, PROTO_U32};
const MsgDef S32[] = {32, PROTO_U32, U16, U8, U8, T(20)};
const MsgDef S33[] = {33, PROTO_U32, U16, U8, U8, T(20)};
const MsgDef S34[] = {34, PROTO_U32, B(12)};

// A received record, read field by field in its record form.
struct Rec {
    CByteReader r;
    // The reader's limit is the largest message, not the length of this record, so a handler must
    // read just the fields of its definition and in their order. The first word, the message
    // number, is skipped here.
    explicit Rec(const uint8_t* record) : r(record, MSG_MAX_BUFFER_SIZE) { r.U32(); }
    uint32_t U() { return r.U32(); }
    void Bytes(void* out, size_t n) { r.Read(out, n); }
    uint64_t U64() { return r.U64(); }
    // A text of `room` units in the record, into out of `chars` (cut and
    // always terminated).
    void Text(char16_t* out, unsigned room, unsigned chars) {
        // All units of the field are read even when the text is cut, so that the next field starts
        // at the right place.
        for (unsigned i = 0; i < room; ++i) {
            const char16_t ch = char16_t(r.U16());
            if (i < chars)
                out[i] = ch;
        }
        // The terminator goes into the last unit that was filled: a room of 12 read into 32 units
        // puts it at out[11], and a room of 256 cut to 32 units puts it at out[31]. Neither size
        // may be 0.
        out[(room < chars ? room : chars) - 1] = 0;
    }
    // A count field and its variable bytes of room bytes; the count is
    // bounded by the definition already, and again here by the room.
    const uint8_t* Var(uint32_t room, uint32_t elementBytes, uint32_t* count) {
        // The count is in elements while the room is in bytes: with 4-byte elements and a room of
        // 800, a count of 250 would be cut to 200.
        uint32_t n = r.U32();
        if (n * elementBytes > room)
            n = room / elementBytes;
        *count = n;
        // The full room is taken, not just the counted bytes, because the record form keeps the
        // field at its fixed size. The pointer leads into the record, so what has to outlive the
        // handler must be copied; callers check it for null.
        return r.Take(room);
    }
};

using lsproto::CloseFilterFile;
using lsproto::FLAG_LOGGED_IN;
using lsproto::FLAG_SYSINFO_SENT;
using lsproto::FLAG_WAITING_WELCOME;
using lsproto::Free;
using lsproto::GcLoginConnection;

constexpr uint32_t FILE_MACHINE = 2;
constexpr unsigned STREAM_MACHINE_ID = 1;
constexpr unsigned STREAM_LAST_ADDRESS = 2;
constexpr uint32_t FILE_FILTER = 10;
// 16 bytes of id, a 32-bit count of ids made so far and a 32-bit hash of the computer name.
constexpr uint32_t MACHINE_RECORD_BYTES = 24;
// The 24-byte socket address and the 32-bit time it was written.
constexpr uint32_t ADDRESS_RECORD_BYTES = 28;
// Twelve hours; an address of exactly this age is already too old.
constexpr uint32_t ADDRESS_MAX_AGE_SECONDS = 43200;
constexpr float KEEP_ALIVE_SECONDS = 120.0f;
constexpr uint32_t FILTER_HEADER_BYTES = 8;
// A stream never outgrows the data it expands to (the raw form is equal).
constexpr uint32_t FILTER_TRANSFER_MAX = FILTER_HEADER_BYTES + GC_FILTER_FILE_MAX_BYTES;

const char16_t DEFAULT_USER_NAME[] = u"player";
const char16_t DEFAULT_COMPUTER_NAME[] = u"client";

using lsproto::s_active;
using lsproto::s_address;
using lsproto::s_addressKept;
using lsproto::s_addressLoaded;
using lsproto::s_conns;
using lsproto::s_filterCrc;
using lsproto::s_machineIdKept;
using lsproto::s_waitingWelcome;

// Opened by GcAuthRegister and hashed by the first welcome. It must be closed before
// FinishFilterTransfer writes or deletes the same archive file.
HFile s_filterFile;              // the stored login data file until the first welcome
uint8_t s_machineId[GC_GUID_BYTES];
bool s_sysInfoGathered;          // once per process
// Filled at the first account reply of the process and sent again unchanged on later connections.
uint8_t s_sysInfo[OS_SYSINFO_BYTES];
char16_t s_userName[GC_GREETING_NAME_CHARS] = u"player";
char16_t s_computerName[GC_GREETING_NAME_CHARS] = u"client";

// ---- archive records --------------------------------------------------------------

bool HaveArchive() {
    return FileHasDefaultArchive();
}

// The bytes of a stored record (at most max), or 0 when there is none.
uint32_t ReadRecord(uint32_t fileId, unsigned stream, void* out, uint32_t max) {
    if (!HaveArchive() || !FileExists(nullptr, fileId, stream))
        return 0;
    uint32_t error = 0;
    HFile file = FileOpenInArchive(nullptr, fileId, stream, FILE_OPEN_READ, &error);
    if (!file)
        return 0;
    uint32_t bytes = 0;
    const void* data = FileLock(file, &bytes);
    const uint32_t n = bytes < max ? bytes : max;
    std::memcpy(out, data, n);
    FileUnlock(file, data);
    HandleClose(file);
    return bytes;
}

// False means that there is no archive or that the stream could not be opened for writing; nothing
// was written then.
bool WriteRecord(uint32_t fileId, unsigned stream, const void* data, uint32_t bytes) {
    if (!HaveArchive())
        return false;
    uint32_t error = 0;
    HFile file = FileOpenInArchive(nullptr, fileId, stream, FILE_OPEN_WRITE, &error);
    if (!file)
        return false;
    FileWriteData(file, data, bytes);
    HandleClose(file);
    return true;
}

}  // namespace

// May be called at any time and repeatedly, as the handle is cleared after the close.
void lsproto::CloseFilterFile() {
    if (s_filterFile) {
        HandleClose(s_filterFile);
        s_filterFile = nullptr;
    }
}

namespace {

// ---- the connection ----------------------------------------------------------------

void ProtoSend(GcLoginConnection* lc, std::initializer_list<uintptr_t> words) {
    if (lc && lc->conn)
        MsgConnSendArgs(lc->conn, words.begin(), uint32_t(words.size()));
}

void KeepAlive(const EventHdr*, const void* data);

void StartKeepAlive(GcLoginConnection* lc) {
    // Setting the low bit keeps the sent time from being 0: a clock of 0 goes out as 1, and 5000
    // as 5001.
    ProtoSend(lc, {LS_C_KEEP_ALIVE, ExeTimeGetMs() | 1});
    // Without the client's context (the reply fuzzer) there is no timer.
    if (GcState().context)
        EventTimerAdd(KEEP_ALIVE_SECONDS, KeepAlive, lc->key);
}

// Looks the connection up again by its key and does nothing when another one, or none, is active.
// Otherwise StartKeepAlive sends the next message and adds the timer for the next 120 seconds.
void KeepAlive(const EventHdr*, const void* data) {
    EventDataTimer timer;
    std::memcpy(&timer, data, sizeof timer);
    if (s_active && s_active->key == timer.value)
        StartKeepAlive(s_active);
}

// Stops new requests and the timer but leaves the connection itself open and in s_conns. Does
// nothing for a connection that is not the active one, so Lost can call it for each connection.
void Deactivate(GcLoginConnection* lc) {
    if (s_active != lc)
        return;
    s_active = nullptr;
    if (GcState().context)
        EventTimerRemove(KeepAlive, lc->key);
}

void PostLoginState() {
    const uint32_t loggedIn = uint32_t(GcIsLoggedIn());
    GcPostEvent(GC_EVENT_LOGIN_STATE, &loggedIn, sizeof loggedIn);
}

// Can run more than once for the same connection, for example on a broken stream, then code 2,
// then code 3: each flag is cleared when it is handled, so the counter drops once and the event is
// posted at most once.
void Lost(GcLoginConnection* lc, bool report) {
    if (lc->flags & FLAG_WAITING_WELCOME) {
        lc->flags &= ~FLAG_WAITING_WELCOME;
        --s_waitingWelcome;
    }
    // Comes before PostLoginState so that GcAuthIsLoggedIn already answers no when the event goes
    // out.
    Deactivate(lc);
    if (lc->flags & FLAG_LOGGED_IN) {
        lc->flags &= ~FLAG_LOGGED_IN;
        if (report) {
            LogMsg(0, "Login server connection lost");
            PostLoginState();
        }
    }
}

// The greeting, run by the message connection when its key exchange ends; a nonzero code sends
// nothing. The names, the machine id and, when one is set, the language go out before any request
// can, since requests need the welcome first.
int OnReady(void* user, uint32_t code) {
    auto* lc = static_cast<GcLoginConnection*>(user);
    if (code)
        return 0;
    ProtoSend(lc, {LS_C_NAMES, uintptr_t(s_userName), uintptr_t(s_computerName)});
    uint8_t machineId[GC_GUID_BYTES];
    GcGetMachineIdRecord(machineId);
    ProtoSend(lc, {LS_C_MACHINE, ProgramGetBuild(), uintptr_t(machineId)});
    if (GcState().language)
        ProtoSend(lc, {LS_C_LANGUAGE, uint32_t(GcState().language)});
    // Pushes the greeting out before the socket option and the queue are changed.
    MsgConnFlushIfPending(lc->conn);
    MsgConnSetSocketOption(lc->conn, 0);
    MsgConnSetQueue(lc->conn, GcState().queue);
    return 1;
}

// ---- the replies ------------------------------------------------------------------

GcLoginConnection* Conn(void* user) {
    return static_cast<GcLoginConnection*>(user);
}

// Accepts a message and drops its contents. Like the other reply handlers it returns 1, which they
// also do when they discard a reply.
int OnIgnore(const uint8_t*, void*) {
    return 1;
}

int OnWelcome(const uint8_t* record, void* user) {
    GcLoginConnection* lc = Conn(user);
    Rec m(record);
    lc->serverValue = m.U();
    const uint32_t value = m.U();
    // The first welcome wins. A later one, on another connection, still updates the state and
    // posts the event below, but does not take over the requests.
    if (!s_active) {
        s_active = lc;
        StartKeepAlive(lc);
        // The stored file is hashed once, at the first welcome after GcAuthRegister. On later
        // connections the handle is null and s_filterCrc still holds that CRC, or the one of a
        // file received since.
        if (s_filterFile) {
            uint32_t bytes = 0;
            const void* data = FileLock(s_filterFile, &bytes);
            s_filterCrc = CrcCompute(0, data, bytes);
            FileUnlock(s_filterFile, data);
            CloseFilterFile();
        }
        // Tells the server which login data file the client holds; a CRC of 0 stands for none.
        ProtoSend(lc, {LS_C_FILTER_CRC, s_filterCrc});
        if (lc->flags & FLAG_WAITING_WELCOME) {
            lc->flags &= ~FLAG_WAITING_WELCOME;
            --s_waitingWelcome;
        }
    }
    GcState().welcomeStatus = 0;
    GcState().welcomeValue = int32_t(value);
    GcPostEvent(GC_EVENT_WELCOME, &value, sizeof value);
    return 1;
}

int OnComplete(const uint8_t* record, void*) {
    Rec m(record);
    const uint32_t id = m.U();
    // The id names the waiting request that this code completes.
    GcTransactionComplete(id, int32_t(m.U()));
    return 1;
}

int OnString(const uint8_t* record, void*) {
    Rec m(record);
    const uint32_t id = m.U();
    // 2048 units are 4 KB, kept off the stack. One buffer is enough since the handlers run on a
    // single thread, but the next text reply overwrites it.
    static char16_t text[GC_REPLY_TEXT_CHARS];
    m.Text(text, GC_REPLY_TEXT_CHARS, GC_REPLY_TEXT_CHARS);
    GcTransactionTakeString(id, text);
    return 1;
}

int OnAccountInfo(const uint8_t* record, void*) {
    Rec m(record);
    const uint32_t id = m.U();
    char16_t texts[GC_ACCOUNT_TEXTS][32];
    const char16_t* ptrs[GC_ACCOUNT_TEXTS];
    for (unsigned i = 0; i < GC_ACCOUNT_TEXTS; ++i) {
        // The seven rooms differ (28, 28, 32, 32, 12, 28, 28 units), so GC_ACCOUNT_TEXT_CHARS must
        // match the table row S5 entry by entry; each text fits its 32 units with its terminator.
        m.Text(texts[i], GC_ACCOUNT_TEXT_CHARS[i], 32);
        ptrs[i] = texts[i];
    }
    GcTransactionTakeAccountInfo(id, ptrs);
    return 1;
}

int OnSummary(const uint8_t* record, void*) {
    Rec m(record);
    const uint32_t id = m.U();
    uint8_t characterId[GC_GUID_BYTES];
    m.Bytes(characterId, sizeof characterId);
    const uint32_t value = m.U();
    char16_t name[GC_NAME_CHARS];
    m.Text(name, GC_NAME_CHARS, GC_NAME_CHARS);
    uint32_t count = 0;
    const uint8_t* data = m.Var(GC_SUMMARY_DATA_BYTES, 1, &count);
    // Without the data bytes the reply is dropped and the transaction hears nothing of it.
    if (data)
        GcTransactionTakeSummary(id, characterId, value, name, count, data);
    return 1;
}

int OnData(const uint8_t* record, void*) {
    Rec m(record);
    const uint32_t id = m.U();
    const uint32_t value = m.U();
    SocketAddr address;
    m.Bytes(&address, sizeof address);
    GcTransactionTakeData(id, value, &address, int32_t(m.U()));
    return 1;
}

int OnRedirect(const uint8_t* record, void*) {
    Rec m(record);
    const uint32_t id = m.U();
    const uint32_t type = m.U();
    const uint32_t b = m.U();
    SocketAddr address;
    m.Bytes(&address, sizeof address);
    // The words before are read into variables first, because C++ does not fix the order in which
    // arguments are evaluated; only one read may stand in the call itself.
    GcTransactionTakeRedirect(id, type, b, &address, m.U());
    return 1;
}

int OnFriend(const uint8_t* record, void*) {
    Rec m(record);
    const uint32_t id = m.U();
    GcEventFriendSet e{};
    e.category = m.U();
    m.Bytes(e.friendId, sizeof e.friendId);
    m.Text(e.friendName, GC_NAME_CHARS, GC_NAME_CHARS);
    // The entry is passed on only while its request is still waiting, so answers to a request that
    // has ended do not change anything on the screens.
    if (GcTransactionIsWaiting(id, 0))
        GcPostEvent(GC_EVENT_FRIEND_SET, &e, sizeof e);
    return 1;
}

int OnServer11(const uint8_t* record, void*) {
    Rec m(record);
    GcEventServer11 e{};
    e.value = m.U();
    m.Bytes(e.id, sizeof e.id);
    m.Text(e.names[0], GC_NAME_CHARS, GC_NAME_CHARS);
    m.Text(e.names[1], GC_NAME_CHARS, GC_NAME_CHARS);
    GcPostEvent(GC_EVENT_SERVER_11, &e, sizeof e);
    return 1;
}

int OnServer12(const uint8_t* record, void*) {
    Rec m(record);
    // Listeners get these bytes as they lie here: the value, then the name, then the text.
    struct {
        uint32_t value;
        char16_t name[GC_NAME_CHARS];
        char16_t text[GC_STORED_TEXT_CHARS];
    } e{};
    e.value = m.U();
    m.Text(e.name, GC_NAME_CHARS, GC_NAME_CHARS);
    m.Text(e.text, GC_STORED_TEXT_CHARS, GC_STORED_TEXT_CHARS);
    GcPostEvent(GC_EVENT_SERVER_12, &e, sizeof e);
    return 1;
}

// Shared by replies 16 and 18, whose definitions have the same fields. Returns whether
// GcStoreMessage took the message; the filled record is left in out either way.
bool StoreMessage(const uint8_t* record, GcStoredMessage* out) {
    Rec m(record);
    *out = GcStoredMessage{};
    out->value = m.U();
    // The server sends the time packed into 32 bits; it is kept as a file time.
    out->sentTime = OsPackedDateToFileTime(m.U());
    m.Bytes(out->id, sizeof out->id);
    m.Text(out->firstName, GC_NAME_CHARS, GC_NAME_CHARS);
    m.Text(out->secondName, GC_NAME_CHARS, GC_NAME_CHARS);
    m.Text(out->text, GC_STORED_TEXT_CHARS, GC_STORED_TEXT_CHARS);
    return GcStoreMessage(*out);
}

// Stores without an event. OnStoredDone reports the whole list once the server has sent it.
int OnStored(const uint8_t* record, void*) {
    GcStoredMessage message;
    StoreMessage(record, &message);
    return 1;
}

int OnStoredNew(const uint8_t* record, void*) {
    GcStoredMessage message;
    // The event carries only the id, so it is posted only when the message was really stored and a
    // listener can find it by that id.
    if (StoreMessage(record, &message))
        GcPostEvent(GC_EVENT_STORED_MESSAGE, message.id, sizeof message.id);
    return 1;
}

int OnStoredDone(const uint8_t* record, void*) {
    Rec m(record);
    const uint32_t value = m.U();
    // A nonzero value is shown to the player's side as a server text event with empty texts. Zero
    // means the list is complete, and its count is posted unless it is empty.
    if (value) {
        static GcEventServerText e;
        e = GcEventServerText{};
        e.values[0] = value;
        GcPostEvent(GC_EVENT_SERVER_TEXT, &e, sizeof e);
    } else if (GcState().stored.Count()) {
        const GcEventStoredCount e{GcState().stored.Count()};
        GcPostEvent(GC_EVENT_STORED_COUNT, &e, sizeof e);
    }
    return 1;
}

// Replaces the contents of out. Each 4-byte entry is two little-endian 16-bit numbers; a missing
// data pointer leaves the list empty.
void ReadFeatures(Rec* m, CArray<GcFeatureEntry>* out) {
    uint32_t count = 0;
    const uint8_t* data = m->Var(LS_FEATURES_MAX * 4, 4, &count);
    out->Clear();
    for (uint32_t i = 0; data && i < count; ++i)
        out->Add({ByteLoadLe16(data + 4 * i), ByteLoadLe16(data + 4 * i + 2)});
}

// Gives the reply to its transaction, sends the system information once per connection and marks
// the connection as logged in. The reads must stay in the order of row S17, with the last two
// after the features.
int OnAccountReply(const uint8_t* record, void* user) {
    GcLoginConnection* lc = Conn(user);
    Rec m(record);
    const uint32_t id = m.U();
    static GcAccountReply reply;
    reply = GcAccountReply{};
    reply.region = m.U();
    reply.value = m.U();
    reply.accessA = m.U64();
    reply.accessB = m.U64();
    m.Bytes(reply.accountId, sizeof reply.accountId);
    m.Bytes(reply.characterId, sizeof reply.characterId);
    reply.accountType = m.U();
    CArray<GcFeatureEntry> features;
    ReadFeatures(&m, &features);
    reply.featureCount = features.Count();
    // Needs room for LS_FEATURES_MAX entries in reply.features, the most ReadFeatures returns.
    for (unsigned i = 0; i < features.Count(); ++i)
        reply.features[i] = features[i];
    reply.byteValue = m.U();
    reply.renamesUsed = m.U();
    GcTransactionTakeAccountReply(id, reply);

    if (!(lc->flags & FLAG_SYSINFO_SENT)) {
        // Marked per connection, while the gathering below is done once per process, so a new
        // connection sends the bytes already collected.
        lc->flags |= FLAG_SYSINFO_SENT;
        if (!s_sysInfoGathered) {
            OsSystemInfo info;
            OsGetSystemInfo(&info);
            OsSystemInfoWrite(&info, s_sysInfo);
            s_sysInfoGathered = true;
        }
        uint8_t machineId[GC_GUID_BYTES];
        GcGetMachineIdRecord(machineId);
        ProtoSend(lc, {LS_C_SYSTEM_INFO, OS_SYSINFO_BYTES, uintptr_t(s_sysInfo), uintptr_t(machineId)});
    }
    // Set after the transaction took the reply: code run from there still sees GcAuthIsLoggedIn
    // answer no.
    lc->flags |= FLAG_LOGGED_IN;
    return 1;
}

int OnStatus(const uint8_t* record, void*) {
    Rec m(record);
    const uint32_t id = m.U();
    GcTransactionTakeStatus(id, m.U());
    return 1;
}

int OnAccountPrefs(const uint8_t* record, void*) {
    Rec m(record);
    const uint32_t id = m.U();
    uint32_t count = 0;
    const uint8_t* data = m.Var(GC_ACCOUNT_PREFS_BYTES, 1, &count);
    if (data)
        GcTransactionTakeAccountPrefs(id, count, data);
    return 1;
}

// The end of a transfer: checks and stores it, or says why not.
void FinishFilterTransfer(GcLoginConnection* lc) {
    const CArray<uint8_t>& buf = lc->download;
    CByteReader header(buf.Ptr(), buf.Count());
    // The header is the expanded size and the CRC-32 of the expanded data. Reading past a short
    // buffer sets the reader's error, checked below before either number is used.
    const uint32_t n = header.U32();
    const uint32_t crc = header.U32();
    const char* refused = nullptr;
    uint8_t* out = nullptr;
    // The order of the tests matters: an overflow has emptied the buffer, so it would otherwise be
    // reported as a short header.
    if (lc->downloadOverflow)
        refused = "longer than the largest transfer";
    else if (header.Error())
        refused = "shorter than its header";
    else if (n > GC_FILTER_FILE_MAX_BYTES)
        refused = "too large when expanded";
    if (!refused) {
        // Cannot go below zero, as a buffer shorter than the header was refused above.
        const uint32_t streamBytes = buf.Count() - FILTER_HEADER_BYTES;
        // At most 32768 bytes, and at least one so that an empty file has a valid pointer too.
        out = new uint8_t[n ? n : 1];
        if (n && !CmpDecompress(out, n, buf.Ptr() + FILTER_HEADER_BYTES, streamBytes, nullptr, 0))
            refused = "a corrupt stream";
        else if (!n && streamBytes)
            refused = "data behind an empty file";
        else if (CrcCompute(0, out, n) != crc)
            refused = "a CRC mismatch";
    }
    if (refused) {
        LogMsg(2, "Login data file transfer of %u bytes refused: %s; the stored file is kept",
               buf.Count(), refused);
    } else {
        // Releases the read handle on the same archive file before it is written or deleted.
        CloseFilterFile();
        bool stored;
        if (n) {
            stored = WriteRecord(FILE_FILTER, 0, out, n);
        } else {
            // An expanded size of 0 is the server's way to remove the file; having none already
            // counts as done.
            stored = true;
            if (HaveArchive() && FileExists(nullptr, FILE_FILTER, 0))
                stored = FileDelete(nullptr, FILE_FILTER);
        }
        // The CRC changes only with the stored file, so the next welcome reports what the client
        // really has.
        if (stored)
            s_filterCrc = crc;
        else
            LogMsg(2, "Login data file could not be stored");
    }
    delete[] out;
}

// Collects the chunks of a transfer; a chunk with a count of 0 marks its end. The buffer belongs
// to the connection, so an unfinished transfer goes away with it.
int OnFilterData(const uint8_t* record, void* user) {
    GcLoginConnection* lc = Conn(user);
    Rec m(record);
    uint32_t count = 0;
    const uint8_t* data = m.Var(4096, 1, &count);
    if (!data)
        return 1;
    if (count) {
        // After an overflow the remaining chunks are skipped until the end mark, which clears the
        // flag. Otherwise the rest would be taken for the start of a new transfer.
        if (lc->downloadOverflow)
            return 1;
        // The limit is 8 + 32768 = 32776 bytes: eight full chunks of 4096 and a ninth of 8 bytes
        // just fit, and a ninth of 9 bytes ends the collecting.
        if (lc->download.Count() + count > FILTER_TRANSFER_MAX) {
            lc->downloadOverflow = true;
            lc->download.Clear();
            return 1;
        }
        const unsigned at = lc->download.Count();
        lc->download.SetCount(at + count);
        std::memcpy(lc->download.Ptr() + at, data, count);
        return 1;
    }
    FinishFilterTransfer(lc);
    // Status and event follow a refused transfer as well, so whoever waits for the file goes on
    // with the stored one.
    GcState().filterStatus = 0;
    GcPostEvent(GC_EVENT_FILTER_FILE, nullptr, 0);
    lc->download.Clear();
    lc->downloadOverflow = false;
    return 1;
}

int OnAccess(const uint8_t* record, void*) {
    Rec m(record);
    m.U();
    GcClientState& s = GcState();
    s.access[0] = m.U64();
    s.access[1] = m.U64();
    // The server's values are kept as they came; the adjustment for the account type works on
    // copies.
    s.adjusted[0] = s.access[0];
    s.adjusted[1] = s.access[1];
    GmAdjustAccountAccess(&s.adjusted[0], &s.adjusted[1], s.accountType);
    ReadFeatures(&m, &s.features);
    // The list arrives in the server's order and is sorted before the event tells listeners to
    // look at it.
    GcSortFeatures(&s.features);
    GcPostEvent(GC_EVENT_ACCESS, nullptr, 0);
    return 1;
}

int OnDistrictCounts(const uint8_t* record, void*) {
    Rec m(record);
    const uint32_t id = m.U();
    // Items past the array are not read. They would be the last fields of the record, so skipping
    // them does not shift another read.
    uint32_t items = m.U();
    if (items > GC_DISTRICTS)
        items = GC_DISTRICTS;
    uint8_t pairs[GC_DISTRICTS][2];
    for (uint32_t i = 0; i < items; ++i) {
        pairs[i][0] = uint8_t(m.U());
        pairs[i][1] = uint8_t(m.U());
    }
    GcTransactionTakeDistrictCounts(id, items, pairs);
    return 1;
}

int OnValues(const uint8_t* record, void*) {
    Rec m(record);
    const uint32_t id = m.U();
    const uint32_t v1 = m.U();
    const uint32_t v2 = m.U();
    GcTransactionTakeValues(id, v1, v2, int32_t(m.U()));
    return 1;
}

// Replies 32 and 33: the name, then the first word, the two bytes and the
// 16-bit word, which the screens only pass on.
template <uint32_t Code>
int OnServerName(const uint8_t* record, void*) {
    // The second word of the record moves to the end: words 7, 8, 9, 10 arrive in the event as 7,
    // 9, 10, 8.
    Rec m(record);
    GcEventServerName e{};
    const uint32_t first = m.U();
    const uint32_t second = m.U();
    const uint32_t third = m.U();
    const uint32_t fourth = m.U();
    m.Text(e.name, GC_NAME_CHARS, GC_NAME_CHARS);
    e.values[0] = first;
    e.values[1] = third;
    e.values[2] = fourth;
    e.values[3] = second;
    GcPostEvent(Code, &e, sizeof e);
    return 1;
}

int OnExtra(const uint8_t* record, void*) {
    Rec m(record);
    const uint32_t id = m.U();
    uint8_t bytes[12];
    m.Bytes(bytes, sizeof bytes);
    GcTransactionTakeExtra(id, bytes);
    return 1;
}

// The definition and its handler are tied together only here; a handler that reads other fields
// than its row declares gets wrong values without any error.
#define LS_RECV(def, proc) {def, uint32_t(std::size(def)), proc}
const MsgRecvEntry PROTO_RECVS[] = {
    LS_RECV(S0, OnIgnore),         LS_RECV(S1, OnWelcome),
    LS_RECV(S2, OnIgnore),         LS_RECV(S3, OnComplete),
    LS_RECV(S4, OnString),         LS_RECV(S5, OnAccountInfo),
    LS_RECV(S7, OnSummary),        LS_RECV(S8, OnData),
    LS_RECV(S9, OnRedirect),       LS_RECV(PROTO_S10, OnFriend),
    LS_RECV(PROTO_S11, OnServer11),      LS_RECV(PROTO_S12, OnServer12),
    LS_RECV(PROTO_S13, GcOnServerText),  LS_RECV(S16, OnStored),
    LS_RECV(S17, OnAccountReply),  LS_RECV(S18, OnStoredNew),
    LS_RECV(S19, OnStoredDone),    LS_RECV(S20, OnStatus),
    LS_RECV(S22, OnAccountPrefs),  LS_RECV(S23, OnFilterData),
    LS_RECV(S24, OnAccess),        LS_RECV(S26, OnDistrictCounts),
    LS_RECV(S27, OnValues),        LS_RECV(S32, OnServerName<GC_EVENT_SERVER_32>),
    LS_RECV(S33, OnServerName<GC_EVENT_SERVER_33>), LS_RECV(S34, OnExtra),
};

}  // namespace

// Does not touch s_active or s_waitingWelcome, so Lost has to run first, as code 3 does. The
// message connection is destroyed before the object it was given as user pointer.
void lsproto::Free(GcLoginConnection* lc) {
    for (unsigned i = 0; i < s_conns.Count(); ++i) {
        if (s_conns[i] == lc) {
            s_conns.RemoveAt(i);
            break;
        }
    }
    if (lc->conn)
        MsgConnDestroy(lc->conn, 0, 0);
    delete lc;
}

// ---- interfaces ---------------------------------------------------------------------

// Reply 13 here and game-command message 14 carry the same fields: two
// values and two texts of 256 units, posted as event 46.
int GcOnServerText(const uint8_t* record, void*) {
    // Takes no state from the login connection, which is why both protocols can use it as a
    // handler.
    Rec m(record);
    static GcEventServerText e;
    e = GcEventServerText{};
    e.values[0] = m.U();
    e.values[1] = m.U();
    m.Text(e.texts[0], GC_STORED_TEXT_CHARS, 512);
    m.Text(e.texts[1], GC_STORED_TEXT_CHARS, 512);
    GcPostEvent(GC_EVENT_SERVER_TEXT, &e, sizeof e);
    return 1;
}


// A null name restores its default. The names are read in OnReady, so a change reaches the server
// with the next connection's greeting.
void GcSetGreetingNames(const char16_t* userName, const char16_t* computerName) {
    StrCopy(s_userName, userName ? userName : DEFAULT_USER_NAME, GC_GREETING_NAME_CHARS);
    StrCopy(s_computerName, computerName ? computerName : DEFAULT_COMPUTER_NAME,
            GC_GREETING_NAME_CHARS);
}

// Registers the tables and opens the stored login data file, which the first welcome hashes.
// Calling it again closes an earlier handle first; without an archive or a stored file the handle
// stays null.
void GcAuthRegister() {
    MsgChannelRegister(GC_PROTOCOL_AUTH, 0, PROTO_SENDS, uint32_t(std::size(PROTO_SENDS)), PROTO_RECVS,
                       uint32_t(std::size(PROTO_RECVS)));
    CloseFilterFile();
    if (HaveArchive() && FileExists(nullptr, FILE_FILTER, 0)) {
        uint32_t error = 0;
        s_filterFile = FileOpenInArchive(nullptr, FILE_FILTER, 0, FILE_OPEN_READ, &error);
    }
}

void GcAuthUnregister() {
    MsgChannelUnregister(GC_PROTOCOL_AUTH, 0);
    CloseFilterFile();
}

// Called by the server connections with a code for each socket event; *state holds the login
// connection between the calls. It is set by code 1 and cleared by code 3, and the other codes
// find the connection through it.
int GcAuthDispatch(uint32_t code, CW9xSocket* socket, uint32_t bytes, const void* data,
                   void** state) {
    (void)socket;
    GcLoginConnection* lc = state ? static_cast<GcLoginConnection*>(*state) : nullptr;
    switch (code) {
    case 0: {
        // An all-zero address replaces the kept one, so that the next GcLoadPreferredAddress does
        // not offer it again.
        const SocketAddr zero{};
        GcSavePreferredAddress(&zero);
        return 0;
    }
    case 1: {
        // Refuses a new socket while a connection is active, so GcAuthReconnect must let go of the
        // old one before its replacement arrives.
        if (s_active || bytes != sizeof(GcConnPayload))
            return 0;
        GcConnPayload payload;
        std::memcpy(&payload, data, sizeof payload);
        lc = new GcLoginConnection();
        lc->key = payload.key;
        lc->socket = payload.socket;
        uint32_t paramBytes = 0;
        const uint8_t* params = MsgConnGetDhParams(&paramBytes);
        lc->conn = MsgConnCreate(payload.socket, GC_PROTOCOL_AUTH, OnReady, paramBytes, params,
                                 GC_CONN_RANDOM_BYTES, payload.random);
        // The random bytes go into the key exchange; this clears the local copy once the
        // connection was made or failed.
        MemZero(payload.random, sizeof payload.random);
        if (!lc->conn) {
            delete lc;
            return 0;
        }
        s_conns.Add(lc);
        lc->flags |= FLAG_WAITING_WELCOME;
        ++s_waitingWelcome;
        *state = lc;
        // Remembers the address as soon as the connection object exists, before any welcome.
        GcSavePreferredAddress(&payload.address);
        return 1;
    }
    case 2:
        if (lc)
            Lost(lc, true);
        return 0;
    case 3:
        if (lc) {
            // No report here: a lost connection was already announced by code 2 or by the broken
            // stream. The call still clears the active pointer and the counter before Free.
            Lost(lc, false);
            Free(lc);
            *state = nullptr;
        }
        return 0;
    case 4:
        if (!lc)
            return 0;
        // The connection is passed as the user pointer that the reply handlers receive. A failure
        // only takes it out of use; the object stays until code 3 frees it.
        if (!MsgConnReceive(lc->conn, data, bytes, lc)) {
            Lost(lc, true);
            return 0;
        }
        return 1;
    default:
        ErrAssert("No valid case for switch variable 'code'", __FILE__, __LINE__);
    }
}

// Returns 0 when a connection is active, the only case in which key is written, -1 while one waits
// for its welcome, and otherwise what GcConnPending reports.
int GcAuthGetState(uint32_t* key) {
    if (s_active) {
        if (key)
            *key = s_active->key;
        return 0;
    }
    if (s_waitingWelcome)
        return -1;
    return GcConnPending();
}

int GcAuthIsLoggedIn() {
    return s_active && (s_active->flags & FLAG_LOGGED_IN);
}

// The connection stays active and can be used for another login. No login state event is posted,
// and the system information is not sent again, as its flag stays set.
void GcAuthLogout(uint32_t value) {
    if (!s_active)
        return;
    ProtoSend(s_active, {LS_C_LOGOUT, value});
    s_active->flags &= ~FLAG_LOGGED_IN;
}

void GcAuthReconnect() {
    const SocketAddr preferred = GcLoadPreferredAddress();
    // The active connection is given up only when the call succeeds. Clearing s_active lets code 1
    // accept the new socket; the old object stays in s_conns until its own code 3.
    if (GcConnLoginEnsure(0, &preferred) && s_active)
        Deactivate(s_active);
}

// Requests made while no connection is active are dropped without a word to the caller.
void GcAuthSendArgs(const uintptr_t* words, uint32_t count) {
    if (s_active && s_active->conn)
        MsgConnSendArgs(s_active->conn, words, count);
}

uint32_t GcAuthServerValue() {
    return s_active ? s_active->serverValue : 0;
}

// Returns the id of this installation: the stored one when its name hash fits, otherwise a new one
// that is written back. The result is kept for the rest of the process, so each greeting carries
// the same id.
void GcGetMachineIdRecord(uint8_t id[GC_GUID_BYTES]) {
    if (!s_machineIdKept) {
        char16_t name[256];
        OsGetComputerName(256, name);
        const uint32_t hash = StrHashI(name);
        uint8_t record[MACHINE_RECORD_BYTES] = {};
        const uint32_t bytes =
            ReadRecord(FILE_MACHINE, STREAM_MACHINE_ID, record, MACHINE_RECORD_BYTES);
        // Read before the writer below reuses the record; it is 0 when nothing was stored.
        const uint32_t count = ByteLoadLe32(record + 16);
        // A changed computer name gives a new id, but only twice: the first id has count 1, a
        // rename makes 2, another makes 3, and from then on the stored id is kept whatever the
        // name.
        if (bytes == MACHINE_RECORD_BYTES && (ByteLoadLe32(record + 20) == hash || count > 2)) {
            std::memcpy(s_machineId, record, GC_GUID_BYTES);
        } else {
            uint8_t guid[OS_GUID_BYTES];
            if (OsCreateGuid(guid)) {
                CByteWriter w(record, sizeof record);
                w.Write(guid, sizeof guid);
                // A missing record, or one of the wrong size, starts again at 1.
                w.U32(bytes == MACHINE_RECORD_BYTES ? count + 1 : 1);
                w.U32(hash);
                WriteRecord(FILE_MACHINE, STREAM_MACHINE_ID, record, MACHINE_RECORD_BYTES);
                std::memcpy(s_machineId, guid, GC_GUID_BYTES);
            } else {
                // Without a new GUID the id is all zero for this process and nothing is written,
                // so the next start tries again.
                MemZero(s_machineId, sizeof s_machineId);
            }
        }
        s_machineIdKept = true;
    }
    std::memcpy(id, s_machineId, GC_GUID_BYTES);
}

// Reads the record at the first call only. The result is all zero when there is no record or when
// it is too old.
SocketAddr GcLoadPreferredAddress() {
    if (!s_addressLoaded) {
        s_addressLoaded = true;
        uint8_t record[ADDRESS_RECORD_BYTES];
        if (ReadRecord(FILE_MACHINE, STREAM_LAST_ADDRESS, record, sizeof record) ==
            ADDRESS_RECORD_BYTES) {
            const uint32_t written = ByteLoadLe32(record + sizeof(SocketAddr));
            const uint32_t now = uint32_t(std::time(nullptr));
            // The unsigned difference also turns away a time in the future: written 10 seconds
            // ahead, it wraps to 4294967286, far above the limit.
            if (now - written < ADDRESS_MAX_AGE_SECONDS)
                std::memcpy(&s_address, record, sizeof s_address);
            else
                s_address = SocketAddr{};
            s_addressKept = true;
        }
    }
    return s_address;
}

void GcSavePreferredAddress(const SocketAddr* address) {
    ASSERT(address);
    // Saving the same address again writes nothing, so the stored time stays that of the first
    // save and the twelve hours run from there.
    if (s_addressKept && !std::memcmp(&s_address, address, sizeof s_address))
        return;
    uint8_t record[ADDRESS_RECORD_BYTES];
    std::memcpy(record, address, sizeof *address);
    ByteStoreLe32(record + sizeof *address, uint32_t(std::time(nullptr)));
    WriteRecord(FILE_MACHINE, STREAM_LAST_ADDRESS, record, sizeof record);
    s_address = *address;
    s_addressKept = true;
    // Keeps a later GcLoadPreferredAddress from replacing this newer address with the one in the
    // archive.
    s_addressLoaded = true;
}
