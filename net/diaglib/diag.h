// Network diagnostics: six tests of the player's network and system, run on
// a thread of their own ("Diag") while the caller shows their progress, and
// a text report of everything learned, "NetworkDiag.log", written with
// CRLF line ends whether the run completed or was cancelled.
//
//   0 "Gathering adapter settings"     command  the interface addresses
//   1 "Detecting network connections"  command  the open TCP connections
//   2 "Discovering external address"   "A"      HTTP GET on port 80 of the
//                                                external-address service
//   3 "Checking server connectivity"   "T"      TCP connects to the servers
//                                                on ports 6112 and 80
//   4 "Tracing network paths"          "R"      a route trace per address
//   5 "Running DirectX diagnostic"     "P"      the system report, through a
//                                                temporary file "QVT..."
//
// Commands are started with an argument vector (the command text split at
// blanks), never through a shell, with standard input, output and error on
// pipes; two "Reader" threads read output and error in 8192-byte blocks and
// append whole lines, so a tool that prints without line ends is still read
// in bounded blocks, and a command's output is cut at
// DIAG_COMMAND_OUTPUT_MAX bytes. Route traces run at once, one "Exec"
// thread each, and their outputs join the report in address order.
//
// Lookups and connects that hang are abandoned after 10 s; a cancel wakes
// every wait, ends the running command and leaves the later tests out. A
// cancelled lookup always reports back (with no address), so no wait lasts
// for ever, and DiagStop gives up on the thread after DIAG_STOP_WAIT_MS.
//
// The host names are deployment values: placeholders under ".example" until
// real hosts are configured; tests point them at loopback addresses.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr unsigned DIAG_TESTS = 6;
inline constexpr unsigned DIAG_MAX_HOSTS = 4;
inline constexpr unsigned DIAG_READ_BLOCK = 8192;
inline constexpr size_t DIAG_COMMAND_OUTPUT_MAX = size_t(1) << 20;
inline constexpr size_t DIAG_HTTP_RESPONSE_MAX = 65536;
inline constexpr uint32_t DIAG_WAIT_MS = 10000;
inline constexpr uint32_t DIAG_STOP_WAIT_MS = 30000;
inline constexpr unsigned DIAG_PATH_CHARS = 260;

enum : unsigned {
    DIAG_BUTTON_CANCEL = 0,     // "&Cancel"
    DIAG_BUTTON_CANCELING = 1,  // "Canceling", disabled
    DIAG_BUTTON_RESULTS = 2,    // "&View results"
};

// What the thread tells the window that shows the progress; called on the
// "Diag" thread.
// A test's state as the view shows it: running, done, or done with a host
// whose address could not be looked up (the user sees it failed).
enum : unsigned { DIAG_STATUS_TESTING = 0, DIAG_STATUS_COMPLETE = 1, DIAG_STATUS_FAILED = 2 };
struct DiagView {
    void (*status)(void* param, unsigned test, unsigned state);  // DIAG_STATUS_*
    void (*button)(void* param, unsigned state);                // after a complete run
    void (*end)(void* param);                                   // after a cancelled run
    void* param;
};

const char16_t* DiagGetLogFileName();
const char* DiagGetTestTitle(unsigned test);

// Runs the whole diagnostics with their window (diagdlg.h) on a display,
// headless with progress on standard error; returns 1 when the run
// completed and the player asked to view the report (opened by then), 2
// when the player asked but no opener could open it, 0 when cancelled.
int DiagRunDialog(const char16_t* reportPath);

void DiagStart(const DiagView* view, const char16_t* reportPath);
// Cancels and waits for the thread (at most DIAG_STOP_WAIT_MS).
void DiagStop();
void DiagSignalCancel();
// Whether the thread has finished (its report is written).
bool DiagIsDone();

// Deployment values, replaceable by tests: the hosts of a test (null ends
// the list) and the command text of a command, route or report test ("%s"
// where the host, address or temporary file goes).
void DiagSetHosts(unsigned test, const char* const* hosts, unsigned count);
void DiagSetCommand(unsigned test, const char* command);
void DiagResetConfig();
