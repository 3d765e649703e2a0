// Command-line parameters: the client reads its command line once, at the
// start of start-up, into three small arrays addressed by id, and every
// module asks for a parameter by id from then on.
//
//   flags    ids 0..38   32-bit, 0 or 1
//   strings  ids 39..50  PARAM_STRING_CHARS characters with the terminator;
//                        longer values are cut
//   values   ids 51..54  unsigned 32-bit
//
// The 38 options (the game's 36, and "install" and "headless" of ours) are
// listed in param.cpp. Launchers may pass options we do not know: an unknown
// option ends the parse there and a bad value is skipped, and each is named
// on standard error so a mistyped option does not pass unseen. Some ids have no option and are set by
// the program itself (ParamSetFlag, ParamSetString) during start-up;
// afterwards the arrays are only read, from any thread, without a lock.
//
// The password: other users of the machine can read a process's arguments,
// so a password given on the command line itself is accepted but warned
// about; a response file ("@file") readable only by its owner keeps it out
// of sight. Once the login has copied it, ParamWipeString clears every copy
// the parameters hold.
#pragma once

#include <cstdint>

enum : uint32_t {
    PARAM_FLAG_FIRST = 0,
    PARAM_FLAG_BMP = 1,
    PARAM_FLAG_DIAG = 3,
    PARAM_FLAG_DSOUND = 4,
    PARAM_FLAG_IMAGE = 5,
    PARAM_FLAG_DX8 = 6,
    PARAM_FLAG_NETCANCEL = 7,
    PARAM_FLAG_NOFQDN = 8,
    PARAM_FLAG_FQDN = 9,
    PARAM_FLAG_LOCALHOST = 11,
    PARAM_FLAG_LODFULL = 12,
    PARAM_FLAG_FORCE_ARCHIVE = 14,
    PARAM_FLAG_MUTE = 15,
    PARAM_FLAG_LOGIN_BIT1 = 16,
    PARAM_FLAG_NO_DOWNLOAD = 17,
    PARAM_FLAG_NOSHADERS = 18,
    PARAM_FLAG_NOSOUND = 19,
    PARAM_FLAG_NOUI = 20,
    PARAM_FLAG_OLDFOV = 21,
    PARAM_FLAG_PERF = 22,
    PARAM_FLAG_OLDAUTH = 23,
    PARAM_FLAG_LOGIN_BIT2 = 24,
    PARAM_FLAG_MCE = 25,
    PARAM_FLAG_REPAIR = 26,
    PARAM_FLAG_RESETMAP = 27,
    PARAM_FLAG_SNDASIO = 28,
    PARAM_FLAG_SNDFASTBUF = 29,
    PARAM_FLAG_SNDWINMM = 30,
    PARAM_FLAG_INSTALL = 31,   // an option of ours: install with the updater
    PARAM_FLAG_HEADLESS = 32,  // an option of ours: no windows (the display reads it too)
    PARAM_FLAG_UNINSTALL = 33,
    PARAM_FLAG_UPDATE = 34,
    PARAM_FLAG_NEWAUTH = 35,
    PARAM_FLAG_WINDOWED = 36,
    PARAM_FLAG_PREFRESETLOCAL = 37,
    PARAM_FLAG_EXIT = 38,
    PARAM_FLAGS = 39,

    PARAM_STRING_FIRST = 39,
    PARAM_STRING_AUTHSRV = 40,
    PARAM_STRING_CHARACTER = 41,
    PARAM_STRING_EMAIL = 42,
    PARAM_STRING_MAP = 43,
    PARAM_STRING_PASSWORD = 45,
    PARAM_STRING_PLAYBACK = 46,
    PARAM_STRING_STOP = 47,
    PARAM_STRING_PORTALDLL = 48,
    PARAM_STRING_PORTAL = 49,
    PARAM_STRING_RECORD = 50,
    PARAM_STRINGS = 12,

    PARAM_VALUE_FIRST = 51,
    PARAM_VALUE_PORT = 51,
    PARAM_VALUE_PORTAL_LIBRARY = 52,
    PARAM_VALUE_FPS = 53,
    PARAM_VALUE_WORLD_ENTRY = 54,
    PARAM_VALUES = 4,
};

inline constexpr unsigned PARAM_OPTIONS = 38;
inline constexpr unsigned PARAM_STRING_CHARS = 260;  // terminator included

// Parses the program's own command line once; later calls return at once.
void ParamParse();
// As ParamParse, with the given text in place of the program's own command
// line (null: the program's own).
void ParamParseText(const char16_t* cmdLine);

uint32_t ParamGetFlag(uint32_t id);
const char16_t* ParamGetString(uint32_t id);
uint32_t ParamGetValue(uint32_t id);
int ParamSetFlag(uint32_t id, uint32_t value);
// Copies at most PARAM_STRING_CHARS - 1 characters.
int ParamSetString(uint32_t id, const char16_t* text);
// Overwrites the string's every character with zeros (the password, once
// the login has its own copy).
void ParamWipeString(uint32_t id);

// Whether the last parse warned that the password was visible among the
// process's arguments.
bool ParamPasswordWarned();

// Back to nothing parsed and every parameter 0 or empty (tests).
void ParamReset();
