// The local file server: the peer the file client is tested against.
//
// A CFsvServer listens on a loopback address (127.0.0.0/8 only; it refuses
// any other) and serves a set of files to every client that connects, on a
// thread of its own. The set is filled in memory (AddFile, AddOldFile) or
// from a data folder (LoadFolder).
//
// Files. A current file has a file id, a base id and the base ids of the
// files it needs; the dependency table (base id 0x1001) is made from the
// current files and served under its own file id. An old file is served only
// on request, and is what a delta answer is compressed against. The program
// file is the current file of base id 0x1006.
//
// The exchange, seen from here:
// - the client opens with 21 bytes: u8 1, u32 0 and a 16-byte hello frame
//   (opcode 0) carrying its program id; the answer is the 32-byte server
//   info frame (opcode 2) naming the table's and the program's file ids;
// - every frame we send carries the sequence of the latest frame the client
//   sent, which is how the client times its exchanges;
// - a request batch (opcode 3, 1-16 entries {file id, delta base}) queues
//   answers; each answer is a file header (opcode 5: file id, size,
//   bytes to receive, CRC-32 of the data continued over the file id) and the
//   compressed stream in data frames (opcode 6). Data goes out only while
//   the bytes not acknowledged (opcode 7) stay below the client's window
//   (16384 until opcode 16 changes it);
// - a ping (opcode 8) is answered by opcode 9; a cancel (opcode 15) empties
//   the queue and is answered by opcode 15 naming the file still being sent
//   (0 when none), which the client keeps in flight.
// A file id we do not hold is skipped without an answer, and logged.
//
// Everything read from a client is bounded: its frames are 4-256 bytes, its
// queue of requests 64 entries, its window 1 byte to 1 MB; anything else,
// and any opcode a client never sends, closes that connection.
//
// Faults. Each misbehaviour has a switch armed with a count of how many
// times it fires (FSV_FAULT_ALWAYS: every time); each firing consumes one.
// A fault changes exactly what it names and the server goes on as usual
// after it, so a client that misses the fault is not rescued by a close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/rtl/exe/filedep.h"

inline constexpr uint32_t FSV_BASE_ID_DEPTABLE = FCDEP_BASE_ID;
inline constexpr uint32_t FSV_BASE_ID_PROGRAM = 0x1006;
inline constexpr uint32_t FSV_FRAME_MAX_BYTES = 32772;  // the head included
inline constexpr uint32_t FSV_FILE_MAX_BYTES = 0x3F00000;
inline constexpr uint32_t FSV_WINDOW_START = 16384;
inline constexpr uint8_t FSV_SEQ_START = 0xF1;  // the sequence of the client's hello
// The file id of the file the unrequested-file fault sends, and its size.
inline constexpr uint32_t FSV_UNREQUESTED_FILE_ID = 0x7FFFFF01;
inline constexpr uint32_t FSV_UNREQUESTED_FILE_BYTES = 16;

enum FsvOpcode : uint8_t {
    FSV_OP_HELLO = 0,
    FSV_OP_SERVER_INFO = 2,
    FSV_OP_REQUEST = 3,
    FSV_OP_FILE_HEADER = 5,
    FSV_OP_FILE_DATA = 6,
    FSV_OP_ACK = 7,
    FSV_OP_PING = 8,
    FSV_OP_PONG = 9,
    FSV_OP_CANCEL = 15,
    FSV_OP_WINDOW = 16,
};

enum FsvFault {
    FSV_FAULT_DELAY,        // the next answer (server info or file) waits delayMs
    FSV_FAULT_DROP,         // the connection closes instead of the server info, or right
                            // after a file's header
    FSV_FAULT_SHORT_FRAME,  // a file header of 16 bytes, too short to hold its CRC
    FSV_FAULT_MALFORMED,    // a frame head whose size field (3) is below the head's own
                            // size, in front of a file answer
    FSV_FAULT_BAD_CRC,      // a file header whose CRC is complemented
    FSV_FAULT_UNREQUESTED,  // a whole file of FSV_UNREQUESTED_FILE_ID in front of a file answer
    FSV_FAULT_WRONG_SEQ,    // a file header whose sequence is the client's + 2
    FSV_FAULT_MUTE,         // a ping goes unanswered
    FSV_FAULT_OVERSIZE,     // a file header announcing FSV_FILE_MAX_BYTES + 1 bytes
    FSV_FAULT_EXTRA_DATA,   // a file header announcing one byte less than its data
    FSV_FAULT_SECOND_HEADER,  // a file header sent twice
    FSV_FAULT_STALL,        // a file answer stops after its first data frame
    FSV_FAULT_BAD_OPCODE,   // a frame of opcode 12, which no server sends, in front of a
                            // file answer
    FSV_FAULT_TRICKLE,      // a file answer sends its data one byte a frame, one frame
                            // for each Trickle() call
    FSV_NUM_FAULTS
};
inline constexpr uint32_t FSV_FAULT_ALWAYS = 0xFFFFFFFF;

struct FsvDepRecord {
    uint32_t fileId;
    uint32_t baseId;
    std::vector<uint32_t> deps;  // base ids, none of them 0
};

// The dependency table's bytes: u32 0, then per record the file id, the base
// id, the dependencies' base ids and a closing 0.
std::vector<uint8_t> FsvDepTableWrite(const std::vector<FsvDepRecord>& records);

// The CRC a file header carries: CRC-32 of the data continued over the four
// little-endian bytes of the file id.
uint32_t FsvFileCrc(uint32_t fileId, const void* data, size_t bytes);

struct FsvConfig {
    std::string address = "127.0.0.1";
    uint16_t port = 0;                 // 0: an ephemeral port, see Port()
    uint32_t depTableFileId = FSV_BASE_ID_DEPTABLE;
    uint32_t programFileId = 0;        // 0: the current file of base id 0x1006, if any
    uint32_t dataFrameBytes = 1460;    // largest data frame, head included (5-32772)
    uint32_t delayMs = 100;            // what FSV_FAULT_DELAY holds an answer back
    uint32_t maxConnections = 8;       // connections beyond it are closed at once
    bool keepAnswers = false;          // compress each file (and delta) once and keep it
};

struct FsvRequest {
    uint32_t fileId;
    uint32_t deltaBase;
};

// What the server saw, for tests.
struct FsvStats {
    uint32_t connections = 0;       // accepted
    uint32_t hellos = 0;            // valid opening bytes
    uint32_t helloProgramId = 0;    // of the latest hello
    uint32_t refused = 0;           // connections closed for a protocol violation
    std::vector<FsvRequest> requests;  // in arrival order (the first 4096)
    uint32_t filesSent = 0;         // file answers completed
    uint32_t unknownFiles = 0;      // requests for files we do not hold
    uint64_t bytesAcked = 0;
    uint32_t pings = 0;
    uint32_t cancels = 0;
    uint32_t lastWindow = 0;        // the latest opcode 16, 0 before any
};

struct FsvConnection;

class CFsvServer {
public:
    CFsvServer();
    ~CFsvServer();
    CFsvServer(const CFsvServer&) = delete;
    CFsvServer& operator=(const CFsvServer&) = delete;

    // Files may be added before or while serving. Sizes are 1 to
    // FSV_FILE_MAX_BYTES, ids non-zero without bit 31, each file id once;
    // false otherwise.
    bool AddFile(uint32_t fileId, uint32_t baseId, const void* data, size_t bytes,
                 const std::vector<uint32_t>& deps = {});
    bool AddOldFile(uint32_t fileId, uint32_t baseId, const void* data, size_t bytes);
    // Reads "files.txt" of a folder: lines "<file id> <base id> <path> [dep
    // base id ...]" for current files, "old <file id> <base id> <path>" for
    // old ones, "table <file id>" for the dependency table's file id; ids in
    // C notation, '#' starts a comment. Paths are relative and stay inside
    // the folder, also once links are resolved; only regular files are read.
    // False (and a log line) at the first bad line or file; Error() then
    // names the line and the reason.
    bool LoadFolder(const std::string& root);
    // The table as it is served now.
    std::vector<uint8_t> DepTable();

    void SetFault(FsvFault fault, uint32_t count);
    // Lets one more one-byte data frame of a trickling answer go out.
    void Trickle();

    // Binds, listens and starts the thread; false when the address is not
    // loopback or the socket cannot be had.
    bool Start(const FsvConfig& config);
    uint16_t Port() const { return m_port; }
    // Why the last LoadFolder or Start failed.
    const std::string& Error() const { return m_error; }
    // Closes every connection and ends the thread; safe to call twice.
    void Stop();
    FsvStats Stats();

    struct Impl;

private:
    Impl* m_impl = nullptr;
    uint16_t m_port = 0;
    std::string m_error;
};
