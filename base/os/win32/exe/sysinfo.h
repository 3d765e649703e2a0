// System information and locale: what the client reports about the machine
// and the user, and the few facts it acts on.
//
// The system-information record describes processor, operating system,
// memory, display adapter, DirectX level, internet connection, DVD drive and
// the sound device in use. It goes into crash reports and, as exactly 92
// little-endian bytes (OsSystemInfoWrite), into the login exchange; the
// in-memory record is never copied to bytes as it stands.
//
// Where the machine has an answer it comes from the machine: the processor
// from its identification instruction and a time-stamp-counter measurement
// against the millisecond clock, memory from /proc/meminfo, the display
// adapter from /sys/class/drm (the boot adapter, else the lowest card), a
// modem connection from a PPP interface that is up in /sys/class/net, a DVD
// drive from the kernel's CD-ROM table. Where it has none the record carries
// the configured values below, the same on every machine:
// - the operating-system version bytes are read by peers as a Windows
//   version (the portal login refuses anything below 5.1), so a kernel
//   version would be misread; the record presents OS_SYSINFO_WINDOWS_MAJOR.
//   OS_SYSINFO_WINDOWS_MINOR;
// - the DirectX level is that of the renderer's back end,
//   OS_SYSINFO_DIRECTX_LEVEL (9.0, no letter);
// - the display driver version has no comparable number here and is 0.
// Counts that outgrow their field (processors in a byte, megabytes in 16
// bits) saturate instead of wrapping to a small wrong number.
//
// Language, code-page group and territory come from the user's locale
// (LC_ALL, else LANG: "language[_TERRITORY][.codeset][@modifier]"), read
// afresh on every call. Narrow text is UTF-8 here whatever the codeset, so
// the code-page group is the one a system set up for the locale's language
// would have: the group says which translations the system can show.
//
// GUIDs are random (version 4) from getrandom. OsFileAllowEveryone keeps a
// file's permissions and only logs: making files writable by every user
// would let any local account replace the program or its data, and nothing
// here needs it. There is no Media Center shell to hand control back to.
#pragma once

#include <cstdint>

inline constexpr unsigned OS_SYSINFO_VERSION = 3;
inline constexpr unsigned OS_SYSINFO_BYTES = 92;  // the serialized record

// Configured values for what Linux has no answer to (see above).
inline constexpr uint8_t OS_SYSINFO_WINDOWS_MAJOR = 6;
inline constexpr uint8_t OS_SYSINFO_WINDOWS_MINOR = 1;
inline constexpr uint16_t OS_SYSINFO_DIRECTX_LEVEL = 0x9020;
inline constexpr uint32_t OS_SYSINFO_DRIVER_VERSION = 0;

inline constexpr unsigned OS_SOUND_NAME_CHARS = 24;
inline constexpr unsigned OS_SOUND_TEXT_CHARS = 16;
inline constexpr unsigned OS_COMPUTER_NAME_MAX = 15;
inline constexpr unsigned OS_USER_NAME_MAX = 256;
inline constexpr unsigned OS_GUID_BYTES = 16;

// Processor feature flags.
enum : uint16_t {
    OS_CPU_3DNOW = 0x1,  // only for "AuthenticAMD"
    OS_CPU_CMOV = 0x2,
    OS_CPU_EST = 0x4,  // enhanced SpeedStep
    OS_CPU_HTT = 0x8,
    OS_CPU_MMX = 0x10,
    OS_CPU_PSN = 0x20,  // processor serial number
    OS_CPU_SSE = 0x40,
    OS_CPU_SSE2 = 0x80,
    OS_CPU_SSE3 = 0x100,
    OS_CPU_TSC = 0x200,
};

// Connection flags.
enum : uint32_t {
    OS_CONNECT_MODEM = 0x1,
    OS_CONNECT_UNKNOWN = 0x2,  // connection state not available
    OS_CONNECT_DVD = 0x4,
    OS_CONNECT_NO_DRIVES = 0x8,  // drive detection not available
};

// Language ids; every language not listed is English.
enum : int {
    OS_LANG_ENGLISH,
    OS_LANG_KOREAN,
    OS_LANG_FRENCH,
    OS_LANG_GERMAN,
    OS_LANG_ITALIAN,
    OS_LANG_SPANISH,
    OS_LANG_CHINESE_TRADITIONAL,
    OS_LANG_CHINESE_SIMPLIFIED,
    OS_LANG_JAPANESE,
    OS_LANG_POLISH,
    OS_LANG_RUSSIAN,
    OS_LANGS
};

// Code-page groups: 1 for 1252, 2 for 949, 3 for 950, 4 for 936, 5 for 932,
// 6 for 1250, 7 for 1251, 0 for any other.
enum : int {
    OS_CP_GROUP_OTHER,
    OS_CP_GROUP_1252,
    OS_CP_GROUP_949,
    OS_CP_GROUP_950,
    OS_CP_GROUP_936,
    OS_CP_GROUP_932,
    OS_CP_GROUP_1250,
    OS_CP_GROUP_1251,
};

struct OsSystemInfo {
    uint8_t version;  // OS_SYSINFO_VERSION
    uint16_t size;    // OS_SYSINFO_BYTES
    uint8_t processors;
    uint16_t cpuFlags;      // OS_CPU_*
    uint16_t cpuMhz;        // 0 without a time-stamp counter
    uint16_t cpuSignature;  // family bits 8-11, model 4-7, stepping 0-3
    char cpuVendor[12];     // not terminated
    uint8_t osMajor;
    uint8_t osMinor;
    uint16_t memoryMb;
    uint32_t connectFlags;  // OS_CONNECT_*
    uint32_t displayDeviceId;
    uint32_t displayDriverVersion;
    uint32_t displayVendorId;
    uint16_t videoMemoryMb;
    uint16_t directXLevel;  // major << 12 | minor << 8 | letter (0x20 for none)
    char soundName[OS_SOUND_NAME_CHARS];  // zero-padded, not terminated when full
    char soundText[OS_SOUND_TEXT_CHARS];
    uint32_t soundNumbers;  // c | a << 4 | b << 16
};

// Fills the record; measuring the processor clock takes 100 ms on the
// millisecond clock.
void OsGetSystemInfo(OsSystemInfo* info);
// The record's bytes as they go on the wire.
void OsSystemInfoWrite(const OsSystemInfo* info, uint8_t (&dst)[OS_SYSINFO_BYTES]);
// The feature flags for the identification words: leaf 1's EDX and ECX and
// the extended leaf 0x80000001's EDX (0 when the processor has none).
uint16_t OsCpuFeatureFlags(const char (&vendor)[12], uint32_t edx, uint32_t ecx,
                           uint32_t extEdx);
// Reads /proc and /sys under root instead of "/" (null restores "/"). For
// tests that build the machine they describe.
void OsSystemInfoSetRoot(const char* root);

// Set by the sound system when it starts; name and text are cut to their
// fields.
void OsSetSoundDeviceInfo(const char* name, const char* text, unsigned a, unsigned b,
                          unsigned c);

int OsGetUserLanguage();
int OsGetCodePageGroup();
// 0 for the USA and Canada, 1 for Korea, -1 for every other territory or none.
int OsGetUserTerritoryDefault();
// The same for a locale name (null or empty is the "C" locale).
int OsLanguageFromLocale(const char* locale);
int OsCodePageGroupFromLocale(const char* locale);
int OsTerritoryFromLocale(const char* locale);

// The host name's first label, at most OS_COMPUTER_NAME_MAX characters;
// empty on failure.
void OsGetComputerName(unsigned chars, char16_t* dst);
// The user's login name, at most OS_USER_NAME_MAX characters; empty on
// failure.
void OsGetUserName(unsigned chars, char16_t* dst);

// 1 on success; else 0 with the 16 bytes zeroed.
int OsCreateGuid(uint8_t (&guid)[OS_GUID_BYTES]);

void OsFileAllowEveryone(const char16_t* path);
void OsRunMediaCenterShell();
