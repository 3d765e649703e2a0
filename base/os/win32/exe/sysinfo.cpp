#include "base/os/win32/exe/sysinfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define OS_HAVE_CPUID 1
#else
#define OS_HAVE_CPUID 0
#endif

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/memory.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/time.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"
#include "base/rtl/str.h"

namespace {

constexpr uint32_t CLOCK_SAMPLE_MS = 100;
constexpr unsigned ARPHRD_PPP_TYPE = 512;  // the link type of a PPP (modem) interface
constexpr unsigned SYS_FILE_BYTES = 256;   // sysfs attributes are one short line
constexpr unsigned CDROM_INFO_BYTES = 16384;

CCritSection s_soundLock;                       // guards the sound device description
char s_soundName[OS_SOUND_NAME_CHARS];          // as the sound system gave it, cut
char s_soundText[OS_SOUND_TEXT_CHARS];
uint32_t s_soundNumbers;                        // packed c | a << 4 | b << 16
char s_root[PATH_MAX];                          // prefix of /proc and /sys, "" for "/"

uint16_t Saturate16(uint64_t value) {
    return value > 0xFFFF ? 0xFFFF : uint16_t(value);
}

// Megabytes rounded to the nearest one.
uint16_t BytesToMb(uint64_t bytes) {
    return Saturate16((bytes + 0x80000) >> 20);
}

bool RootPath(char* path, size_t chars, const char* tail) {
    int n = std::snprintf(path, chars, "%s%s", s_root, tail);
    return n >= 0 && size_t(n) < chars;
}

// Reads up to bytes - 1 bytes of a file and terminates them; false when the
// file cannot be read.
bool ReadText(const char* path, char* buf, size_t bytes) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t used = 0;
    while (used + 1 < bytes) {
        ssize_t n = read(fd, buf + used, bytes - 1 - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += size_t(n);
    }
    close(fd);
    buf[used] = 0;
    return true;
}

// A number from a one-line sysfs attribute ("0x10de\n", "4096\n").
bool SysinfoReadNumber(const char* path, int base, uint64_t* value) {
    char text[SYS_FILE_BYTES];
    if (!ReadText(path, text, sizeof text))
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, base);
    if (end == text || errno == ERANGE || (*end && *end != '\n'))
        return false;
    *value = v;
    return true;
}

// ---------------------------------------------------------------------------
// Processor

#if OS_HAVE_CPUID
// The time-stamp counter's rate against the millisecond clock. The counter
// runs on while the thread sleeps, so the thread sleeps instead of raising
// itself to real-time priority (which this platform grants only to
// privileged processes); a preemption between the two readings costs one
// time slice in 100 ms.
uint16_t MeasureCpuMhz() {
    uint32_t first = ExeTimeGetMs();
    uint32_t start;
    while ((start = ExeTimeGetMs()) == first) {
    }
    uint64_t counter0 = __rdtsc();
    uint64_t counter1;
    uint32_t elapsed;
    for (;;) {
        counter1 = __rdtsc();
        elapsed = ExeTimeGetMs() - start;
        if (elapsed >= CLOCK_SAMPLE_MS)
            break;
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    uint64_t mhz = (counter1 - counter0 + 100ull * elapsed) / (1000ull * elapsed);
    return Saturate16(mhz);
}
#endif

void GetCpuInfo(OsSystemInfo* info) {
#if OS_HAVE_CPUID
    unsigned maxLeaf, ebx, ecx, edx;
    if (!__get_cpuid(0, &maxLeaf, &ebx, &ecx, &edx))
        return;
    MemCopy(info->cpuVendor + 0, &ebx, 4);
    MemCopy(info->cpuVendor + 4, &edx, 4);
    MemCopy(info->cpuVendor + 8, &ecx, 4);
    unsigned version;
    if (maxLeaf < 1 || !__get_cpuid(1, &version, &ebx, &ecx, &edx))
        return;
    unsigned extEdx = 0, a, b, c;
    if (!__get_cpuid(0x80000001, &a, &b, &c, &extEdx))
        extEdx = 0;
    info->cpuFlags = OsCpuFeatureFlags(info->cpuVendor, edx, ecx, extEdx);
    info->cpuSignature = uint16_t(version & 0xFFF);
    if (info->cpuFlags & OS_CPU_TSC)
        info->cpuMhz = MeasureCpuMhz();
#else
    (void)info;
#endif
}

// ---------------------------------------------------------------------------
// Memory, connection, drives, display

uint16_t GetMemoryMb() {
    char path[PATH_MAX];
    char text[4096];
    if (RootPath(path, sizeof path, "/proc/meminfo") && ReadText(path, text, sizeof text)) {
        const char* line = std::strstr(text, "MemTotal:");
        if (line) {
            char* end = nullptr;
            unsigned long long kb = std::strtoull(line + 9, &end, 10);
            if (end != line + 9 && kb < (1ull << 50))
                return BytesToMb(kb * 1024);
        }
    }
    struct sysinfo si {};
    if (sysinfo(&si) != 0)
        return 0;
    return BytesToMb(uint64_t(si.totalram) * si.mem_unit);
}

// A modem connection is a PPP link that is up; without the interface list
// the state is not available.
uint32_t GetConnectionFlags() {
    char dirPath[PATH_MAX];
    if (!RootPath(dirPath, sizeof dirPath, "/sys/class/net"))
        return OS_CONNECT_UNKNOWN;
    DIR* dir = opendir(dirPath);
    if (!dir)
        return OS_CONNECT_UNKNOWN;
    uint32_t flags = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char path[PATH_MAX];
        uint64_t type, ifFlags;
        int n = std::snprintf(path, sizeof path, "%s/%s/type", dirPath, entry->d_name);
        if (n < 0 || size_t(n) >= sizeof path || !SysinfoReadNumber(path, 10, &type) ||
            type != ARPHRD_PPP_TYPE)
            continue;
        n = std::snprintf(path, sizeof path, "%s/%s/flags", dirPath, entry->d_name);
        if (n < 0 || size_t(n) >= sizeof path || !SysinfoReadNumber(path, 16, &ifFlags))
            continue;
        if (ifFlags & 1) {  // IFF_UP
            flags |= OS_CONNECT_MODEM;
            break;
        }
    }
    closedir(dir);
    return flags;
}

// The kernel's CD-ROM table has one column a drive; its "Can read DVD:" row
// says which of them read DVDs. No table means no CD-ROM drive; no /proc/sys
// at all means the drives cannot be asked.
uint32_t GetDriveFlags() {
    char path[PATH_MAX];
    if (!RootPath(path, sizeof path, "/proc/sys/dev") || access(path, F_OK) != 0)
        return OS_CONNECT_NO_DRIVES;
    if (!RootPath(path, sizeof path, "/proc/sys/dev/cdrom/info"))
        return 0;
    char* text = static_cast<char*>(MEMALLOC(CDROM_INFO_BYTES, 0));
    uint32_t flags = 0;
    if (ReadText(path, text, CDROM_INFO_BYTES)) {
        const char* row = std::strstr(text, "\nCan read DVD:");
        for (const char* c = row ? row + 14 : ""; *c && *c != '\n'; ++c) {
            if (*c == '1') {
                flags |= OS_CONNECT_DVD;
                break;
            }
        }
    }
    MemFree(text);
    return flags;
}

// "card" followed by digits only: connectors ("card0-HDMI-A-1") and render
// nodes are not adapters.
bool CardNumber(const char* name, unsigned* number) {
    if (std::strncmp(name, "card", 4) != 0 || !name[4])
        return false;
    unsigned n = 0;
    for (const char* c = name + 4; *c; ++c) {
        if (*c < '0' || *c > '9' || n > 100000)
            return false;
        n = n * 10 + unsigned(*c - '0');
    }
    *number = n;
    return true;
}

// Adapter 0 is the one the system booted on, else the lowest card.
void GetDisplayInfo(OsSystemInfo* info) {
    char dirPath[PATH_MAX];
    if (!RootPath(dirPath, sizeof dirPath, "/sys/class/drm"))
        return;
    DIR* dir = opendir(dirPath);
    if (!dir)
        return;
    char best[NAME_MAX + 1] = "";
    unsigned bestNumber = 0;
    bool bestBoot = false;
    while (dirent* entry = readdir(dir)) {
        unsigned number;
        if (!CardNumber(entry->d_name, &number))
            continue;
        char path[PATH_MAX];
        uint64_t value;
        int n = std::snprintf(path, sizeof path, "%s/%s/device/vendor", dirPath, entry->d_name);
        if (n < 0 || size_t(n) >= sizeof path || !SysinfoReadNumber(path, 16, &value))
            continue;
        n = std::snprintf(path, sizeof path, "%s/%s/device/boot_vga", dirPath, entry->d_name);
        bool boot = n >= 0 && size_t(n) < sizeof path && SysinfoReadNumber(path, 10, &value) &&
                    value == 1;
        if (!best[0] || (boot && !bestBoot) || (boot == bestBoot && number < bestNumber)) {
            StrCopyA(best, entry->d_name, sizeof best);
            bestNumber = number;
            bestBoot = boot;
        }
    }
    closedir(dir);
    if (!best[0])
        return;

    char path[PATH_MAX];
    uint64_t value;
    int n = std::snprintf(path, sizeof path, "%s/%s/device/vendor", dirPath, best);
    if (n >= 0 && size_t(n) < sizeof path && SysinfoReadNumber(path, 16, &value))
        info->displayVendorId = uint32_t(value);
    n = std::snprintf(path, sizeof path, "%s/%s/device/device", dirPath, best);
    if (n >= 0 && size_t(n) < sizeof path && SysinfoReadNumber(path, 16, &value))
        info->displayDeviceId = uint32_t(value);
    // Only adapters with memory of their own report it.
    n = std::snprintf(path, sizeof path, "%s/%s/device/mem_info_vram_total", dirPath, best);
    if (n >= 0 && size_t(n) < sizeof path && SysinfoReadNumber(path, 10, &value))
        info->videoMemoryMb = BytesToMb(value);
}

// ---------------------------------------------------------------------------
// Record bytes

// A text cut to a fixed field and zero-padded; one that fills the field has
// no terminator.
void CopyField(char* field, size_t bytes, const char* text) {
    size_t len = StrLenA(text);
    MemZero(field, bytes);
    MemCopy(field, text, len < bytes ? len : bytes);
}

// ---------------------------------------------------------------------------
// Locale

struct Locale {
    char language[9];   // lower case, "" for the C locale
    char territory[4];  // upper case, "" when none
    char modifier[16];  // after '@', "" when none
};

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Splits "language[_TERRITORY][.codeset][@modifier]". A part that does not
// fit its field, or a language that is not letters, leaves the C locale.
Locale ParseLocale(const char* name) {
    Locale loc{};
    if (!name)
        return loc;
    size_t i = 0;
    size_t n = 0;
    for (; IsLetter(name[i]); ++i) {
        if (n + 1 >= sizeof loc.language)
            return Locale{};
        loc.language[n++] = char(name[i] | 0x20);
    }
    if (name[i] && name[i] != '_' && name[i] != '.' && name[i] != '@')
        return Locale{};
    if (name[i] == '_') {
        n = 0;
        for (++i; name[i] && name[i] != '.' && name[i] != '@'; ++i) {
            if (n + 1 >= sizeof loc.territory)
                return Locale{};
            char c = name[i];
            loc.territory[n++] = c >= 'a' && c <= 'z' ? char(c - 0x20) : c;
        }
    }
    while (name[i] && name[i] != '@')
        ++i;
    if (name[i] == '@')
        StrCopyA(loc.modifier, name + i + 1, sizeof loc.modifier);
    // "C" and "POSIX" name no language.
    if (!StrCmpA(loc.language, "c") || !StrCmpA(loc.language, "posix"))
        return Locale{};
    return loc;
}

const char* UserLocaleName() {
    const char* name = std::getenv("LC_ALL");
    if (!name || !name[0])
        name = std::getenv("LANG");
    return name;
}

bool IsOneOf(const char* code, const char* const* list) {
    for (; *list; ++list) {
        if (!StrCmpA(code, *list))
            return true;
    }
    return false;
}

// Chinese: simplified in the PRC and Singapore, traditional in Taiwan, Hong
// Kong and Macau; Chinese of any other territory has neither.
int ChineseScript(const Locale& loc) {
    static const char* const SIMPLIFIED[] = {"CN", "SG", nullptr};
    static const char* const TRADITIONAL[] = {"TW", "HK", "MO", nullptr};
    if (IsOneOf(loc.territory, SIMPLIFIED))
        return OS_LANG_CHINESE_SIMPLIFIED;
    if (IsOneOf(loc.territory, TRADITIONAL))
        return OS_LANG_CHINESE_TRADITIONAL;
    return OS_LANG_ENGLISH;
}

}  // namespace

// ---------------------------------------------------------------------------

uint16_t OsCpuFeatureFlags(const char (&vendor)[12], uint32_t edx, uint32_t ecx,
                           uint32_t extEdx) {
    struct Bit {
        uint32_t mask;
        uint16_t flag;
    };
    static const Bit EDX_BITS[] = {
        {1u << 4, OS_CPU_TSC},   {1u << 15, OS_CPU_CMOV}, {1u << 18, OS_CPU_PSN},
        {1u << 23, OS_CPU_MMX},  {1u << 25, OS_CPU_SSE},  {1u << 26, OS_CPU_SSE2},
        {1u << 28, OS_CPU_HTT},
    };
    uint16_t flags = 0;
    for (const Bit& bit : EDX_BITS) {
        if (edx & bit.mask)
            flags |= bit.flag;
    }
    if (ecx & (1u << 0))
        flags |= OS_CPU_SSE3;
    if (ecx & (1u << 7))
        flags |= OS_CPU_EST;
    // Other makers use bit 31 of the extended word for something else.
    if ((extEdx & (1u << 31)) && MemCmp(vendor, "AuthenticAMD", 12) == 0)
        flags |= OS_CPU_3DNOW;
    return flags;
}

void OsSystemInfoSetRoot(const char* root) {
    StrCopyA(s_root, root ? root : "", sizeof s_root);
}

void OsGetSystemInfo(OsSystemInfo* info) {
    ASSERT(info);
    *info = OsSystemInfo{};
    info->version = OS_SYSINFO_VERSION;
    info->size = OS_SYSINFO_BYTES;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    info->processors = uint8_t(cpus < 1 ? 1 : cpus > 0xFF ? 0xFF : cpus);
    GetCpuInfo(info);
    info->osMajor = OS_SYSINFO_WINDOWS_MAJOR;
    info->osMinor = OS_SYSINFO_WINDOWS_MINOR;
    info->memoryMb = GetMemoryMb();
    info->connectFlags = GetConnectionFlags() | GetDriveFlags();
    GetDisplayInfo(info);
    info->displayDriverVersion = OS_SYSINFO_DRIVER_VERSION;
    info->directXLevel = OS_SYSINFO_DIRECTX_LEVEL;
    CLockGuard guard(s_soundLock);
    MemCopy(info->soundName, s_soundName, sizeof info->soundName);
    MemCopy(info->soundText, s_soundText, sizeof info->soundText);
    info->soundNumbers = s_soundNumbers;
}

void OsSystemInfoWrite(const OsSystemInfo* info, uint8_t (&dst)[OS_SYSINFO_BYTES]) {
    ASSERT(info);
    CByteWriter w(dst, OS_SYSINFO_BYTES);
    w.U8(info->version);
    w.U8(0);
    w.U16(info->size);
    w.U8(info->processors);
    w.U8(0);
    w.U16(info->cpuFlags);
    w.U16(info->cpuMhz);
    w.U16(info->cpuSignature);
    w.Write(info->cpuVendor, sizeof info->cpuVendor);
    w.U8(info->osMajor);
    w.U8(info->osMinor);
    w.U16(info->memoryMb);
    w.U32(info->connectFlags);
    w.U32(info->displayDeviceId);
    w.U32(info->displayDriverVersion);
    w.U32(info->displayVendorId);
    w.U16(info->videoMemoryMb);
    w.U16(info->directXLevel);
    w.Write(info->soundName, sizeof info->soundName);
    w.Write(info->soundText, sizeof info->soundText);
    w.U32(info->soundNumbers);
    ASSERT(!w.Error() && w.Offset() == OS_SYSINFO_BYTES);
}

void OsSetSoundDeviceInfo(const char* name, const char* text, unsigned a, unsigned b,
                          unsigned c) {
    ASSERT(name);
    ASSERT(text);
    CLockGuard guard(s_soundLock);
    CopyField(s_soundName, sizeof s_soundName, name);
    CopyField(s_soundText, sizeof s_soundText, text);
    s_soundNumbers = c | (a << 4) | (b << 16);
}

// ---------------------------------------------------------------------------

int OsLanguageFromLocale(const char* locale) {
    struct Entry {
        const char* code;
        int language;
    };
    static const Entry LANGUAGES[] = {
        {"ca", OS_LANG_SPANISH}, {"es", OS_LANG_SPANISH}, {"eu", OS_LANG_SPANISH},
        {"gl", OS_LANG_SPANISH}, {"de", OS_LANG_GERMAN},  {"fr", OS_LANG_FRENCH},
        {"it", OS_LANG_ITALIAN}, {"ja", OS_LANG_JAPANESE}, {"ko", OS_LANG_KOREAN},
        {"pl", OS_LANG_POLISH},  {"ru", OS_LANG_RUSSIAN},
    };
    Locale loc = ParseLocale(locale);
    if (!StrCmpA(loc.language, "zh"))
        return ChineseScript(loc);
    for (const Entry& e : LANGUAGES) {
        if (!StrCmpA(loc.language, e.code))
            return e.language;
    }
    return OS_LANG_ENGLISH;
}

int OsCodePageGroupFromLocale(const char* locale) {
    // The code page a system set up for each language uses for narrow text.
    static const char* const CP1252[] = {
        "af", "br", "ca", "co", "cy", "da", "de", "en", "es", "eu", "fi", "fo", "fr",
        "fy", "ga", "gd", "gl", "id", "is", "it", "lb", "ms", "nb", "nl", "nn", "no",
        "oc", "pt", "rm", "sv", "sw", nullptr};
    static const char* const CP1250[] = {"bs", "cs", "hr", "hu", "pl", "ro",
                                         "sk", "sl", "sq", nullptr};
    static const char* const CP1251[] = {"be", "bg", "kk", "ky", "mk", "mn",
                                         "ru", "sr", "tg", "tt", "uk", nullptr};
    Locale loc = ParseLocale(locale);
    if (!loc.language[0])
        return OS_CP_GROUP_1252;  // the C locale is plain English
    if (!StrCmpA(loc.language, "zh")) {
        switch (ChineseScript(loc)) {
        case OS_LANG_CHINESE_SIMPLIFIED:
            return OS_CP_GROUP_936;
        case OS_LANG_CHINESE_TRADITIONAL:
            return OS_CP_GROUP_950;
        default:
            return OS_CP_GROUP_OTHER;
        }
    }
    if (!StrCmpA(loc.language, "ko"))
        return OS_CP_GROUP_949;
    if (!StrCmpA(loc.language, "ja"))
        return OS_CP_GROUP_932;
    // Serbian is written in Cyrillic unless the locale says Latin.
    if (!StrCmpA(loc.language, "sr") && !StrCmpA(loc.modifier, "latin"))
        return OS_CP_GROUP_1250;
    if (IsOneOf(loc.language, CP1252))
        return OS_CP_GROUP_1252;
    if (IsOneOf(loc.language, CP1250))
        return OS_CP_GROUP_1250;
    if (IsOneOf(loc.language, CP1251))
        return OS_CP_GROUP_1251;
    return OS_CP_GROUP_OTHER;
}

int OsTerritoryFromLocale(const char* locale) {
    Locale loc = ParseLocale(locale);
    if (!StrCmpA(loc.territory, "US") || !StrCmpA(loc.territory, "CA"))
        return 0;
    if (!StrCmpA(loc.territory, "KR"))
        return 1;
    return -1;
}

int OsGetUserLanguage() {
    return OsLanguageFromLocale(UserLocaleName());
}

int OsGetCodePageGroup() {
    return OsCodePageGroupFromLocale(UserLocaleName());
}

int OsGetUserTerritoryDefault() {
    return OsTerritoryFromLocale(UserLocaleName());
}

// ---------------------------------------------------------------------------

void OsGetComputerName(unsigned chars, char16_t* dst) {
    ASSERT(dst || !chars);
    char name[HOST_NAME_MAX + 1];
    if (gethostname(name, sizeof name) != 0)
        name[0] = 0;
    name[HOST_NAME_MAX] = 0;
    // A name of one label, as short as the system's own computer names; the
    // cut never splits a UTF-8 sequence.
    size_t len = 0;
    while (name[len] && name[len] != '.')
        ++len;
    if (len > OS_COMPUTER_NAME_MAX) {
        len = OS_COMPUTER_NAME_MAX;
        while (len && (uint8_t(name[len]) & 0xC0) == 0x80)
            --len;
    }
    name[len] = 0;
    OsStrToWide(dst, name, chars);
}

void OsGetUserName(unsigned chars, char16_t* dst) {
    ASSERT(dst || !chars);
    char name[OS_USER_NAME_MAX + 1] = "";
    passwd pw{};
    passwd* found = nullptr;
    char buf[16384];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        StrCopyA(name, found->pw_name, sizeof name);
    OsStrToWide(dst, name, chars);
}

int OsCreateGuid(uint8_t (&guid)[OS_GUID_BYTES]) {
    size_t got = 0;
    while (got < sizeof guid) {
        ssize_t n = getrandom(guid + got, sizeof guid - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            MemZero(guid, sizeof guid);
            return 0;
        }
        got += size_t(n);
    }
    // A random GUID as the system's own generator makes them: version 4 in
    // the high nibble of the third field (stored little-endian), variant 10.
    guid[7] = uint8_t((guid[7] & 0x0F) | 0x40);
    guid[8] = uint8_t((guid[8] & 0x3F) | 0x80);
    return 1;
}

void OsFileAllowEveryone(const char16_t* path) {
    ASSERT(path);
    // Opening a file to every account on the machine would let any of them
    // replace the program or its data; the owner's permissions are enough
    // for everything the client does with its files.
    LogMsg(0, "OsFileAllowEveryone: %S keeps its permissions", path);
}

void OsRunMediaCenterShell() {
    // There is no Media Center shell on this platform to hand control back
    // to: the program simply ends.
}
