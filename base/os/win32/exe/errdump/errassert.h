// Assertion entry: every consistency check of the program ends here.
//
// A check passes the literal text of its condition, its source path and its
// line. ErrAssert never returns: the process-wide handler reports the failure
// and ends the process. Checks stay in release builds.
//
// Tests install a handler that throws ErrAssertFailure instead, so a test can
// check the asserted text and line without a death test.
#pragma once

[[noreturn]] void ErrAssert(const char* expression, const char* file, int line);

// The handler must not return; if it does, the process ends anyway.
using ErrAssertHandler = void (*)(const char* expression, const char* file, int line);

// Installs handler (null restores the production handler); returns the old one.
ErrAssertHandler ErrSetAssertHandler(ErrAssertHandler handler);
// Makes handler the production handler (null: print to standard error and
// end with status 1); the crash reporter installs itself with it.
void ErrSetProductionAssertHandler(ErrAssertHandler handler);

// The path reported when a check gives no source file.
inline constexpr const char ERR_ASSERT_DEFAULT_FILE[] =
    "p:\\code\\base\\os\\win32\\exe\\errdump\\ederror";

#define ASSERT(cond) ((cond) ? (void)0 : ErrAssert(#cond, __FILE__, __LINE__))
// For checks whose reported text differs from the code's own spelling.
#define ASSERT_TEXT(cond, text) ((cond) ? (void)0 : ErrAssert(text, __FILE__, __LINE__))
#define ASSERT_SWITCH(var) \
    (void)(var),              \
    ErrAssert("No valid case for switch variable '" #var "'", __FILE__, __LINE__)
