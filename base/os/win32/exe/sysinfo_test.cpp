/*
 * Tests that build a small fake machine, call the system-information functions and compare the
 * results with exact values. Tests on the fixture write proc and sys files under a temporary root,
 * point the module at that root and read back a filled record. The other tests need no root: they
 * pass values straight in, set environment variables, or use a child process or a scratch file.
 * The root, the tick source and the sound description are process-wide state, so the fixture sets
 * or resets them around each of its tests.
 */
#include "base/os/win32/exe/sysinfo.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "base/os/win32/exe/time.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "testing/testing.h"

namespace {

// Ten times real time: the clock measurement's 100 ms take 10.
uint32_t FastTick() {
    // The cast keeps the low 32 bits, so the tick wraps as a millisecond counter does. A clock of
    // 2 s and 500000000 ns gives 2500 ms and returns 25000.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t((uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000) * 10);
}

// A machine described by files under a temporary root.
class OsSystemInfoTest : public testing::Test {
protected:
    // Runs before the test body, so the body's first query already sees the temporary root and the
    // fast clock. The root starts empty, and each test adds just the files it needs.
    void SetUp() override {
        ExeTimeSetTickProc(FastTick);
        OsSystemInfoSetRoot(m_root.Path().c_str());
    }
    // Undoes the process-wide settings while the temporary directory still exists, since m_root is
    // destroyed after this returns. Without it a later test would read this root or inherit this
    // sound text.
    void TearDown() override {
        OsSystemInfoSetRoot(nullptr);
        ExeTimeSetTickProc(nullptr);
        OsSetSoundDeviceInfo("", "", 0, 0, 0);
    }

    // Writes text to a file under the root, first making each parent directory. The rel path must
    // start with a slash; the search begins at 1 to step over it. For "/proc/sys/dev/cdrom/info"
    // it makes /proc, /proc/sys, /proc/sys/dev and /proc/sys/dev/cdrom. A mkdir that fails because
    // the directory exists is harmless, so files can share parents.
    void Put(const std::string& rel, const std::string& text) {
        std::string path = m_root.Path();
        for (size_t slash = rel.find('/', 1); slash != std::string::npos;
             slash = rel.find('/', slash + 1))
            mkdir((path + rel.substr(0, slash)).c_str(), 0700);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the code under test reads it. Opening truncates, so a second Put on the same path
        // replaces the content.
        std::ofstream(path + rel) << text;
    }
    // Put makes directories for the parents of a file, so an empty placeholder file inside makes
    // the last component a directory too.
    void MakeDir(const std::string& rel) { Put(rel + "/.keep", ""); }

    TestTempDir m_root;
};

// Every field holds a value of its own, so a field written at the wrong
// offset, in the wrong order or with the wrong width shows.
TEST(OsSystemInfo, WriteLaysOutTheRecordByteByByte) {
    OsSystemInfo info{};
    info.version = 3;
    // The fields below add up to this size: 28 bytes up to and including the memory size, 20 for
    // the five display and connection words, 24 + 16 of sound text and 4 of sound numbers.
    info.size = 92;
    info.processors = 0x11;
    info.cpuFlags = 0x2233;
    info.cpuMhz = 0x4455;
    info.cpuSignature = 0x0667;
    // Copies the 12 letters without the literal's terminator: the vendor field is filled to its
    // last byte, as are the two sound fields below.
    std::memcpy(info.cpuVendor, "GenuineIntel", 12);
    info.osMajor = 0x88;
    info.osMinor = 0x99;
    info.memoryMb = 0xAABB;
    info.connectFlags = 0x01020304;
    info.displayDeviceId = 0x05060708;
    info.displayDriverVersion = 0x090A0B0C;
    info.displayVendorId = 0x0D0E0F10;
    info.videoMemoryMb = 0x1112;
    info.directXLevel = 0x9020;
    std::memcpy(info.soundName, "ABCDEFGHIJKLMNOPQRSTUVWX", 24);
    std::memcpy(info.soundText, "abcdefghijklmnop", 16);
    info.soundNumbers = 0x13141516;

    static const uint8_t EXPECTED[OS_SYSINFO_BYTES] = {
        3, 0, 92, 0,                                // version, 0, size
        0x11, 0,                                    // processors, 0
        0x33, 0x22, 0x55, 0x44, 0x67, 0x06,         // flags, MHz, signature
        'G', 'e', 'n', 'u', 'i', 'n', 'e', 'I', 'n', 't', 'e', 'l',
        0x88, 0x99, 0xBB, 0xAA,                     // OS version, memory
        0x04, 0x03, 0x02, 0x01,                     // connection flags
        0x08, 0x07, 0x06, 0x05,                     // device id
        0x0C, 0x0B, 0x0A, 0x09,                     // driver version
        0x10, 0x0F, 0x0E, 0x0D,                     // vendor id
        0x12, 0x11, 0x20, 0x90,                     // video memory, DirectX level
        'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L',
        'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X',
        'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p',
        0x16, 0x15, 0x14, 0x13,                     // sound numbers
    };
    uint8_t bytes[OS_SYSINFO_BYTES];
    // 0xEE occurs nowhere in the expected bytes, so a byte the writer skips is noticed, including
    // the zero bytes at offsets 1 and 5.
    std::memset(bytes, 0xEE, sizeof bytes);
    OsSystemInfoWrite(&info, bytes);
    for (unsigned i = 0; i < OS_SYSINFO_BYTES; ++i)
        EXPECT_EQ(bytes[i], EXPECTED[i]) << "offset " << i;
}

TEST(OsSystemInfo, FeatureFlagsFromIdentificationWords) {
    // Spelled letter by letter because a 12-letter string literal carries a terminator and does
    // not fit a char[12] in C++.
    const char intel[12] = {'G', 'e', 'n', 'u', 'i', 'n', 'e', 'I', 'n', 't', 'e', 'l'};
    const char amd[12] = {'A', 'u', 't', 'h', 'e', 'n', 't', 'i', 'c', 'A', 'M', 'D'};
    struct Case {
        const char (*vendor)[12];
        uint32_t edx, ecx, extEdx;
        uint16_t flags;
    };
    // Each of the first rows sets a single input bit, so a wrong bit position or a swapped word
    // shows by itself. The last row is the complement: every bit except the mapped ones is set,
    // and the result must still be 0.
    const Case cases[] = {
        {&intel, 1u << 4, 0, 0, OS_CPU_TSC},
        {&intel, 1u << 15, 0, 0, OS_CPU_CMOV},
        {&intel, 1u << 18, 0, 0, OS_CPU_PSN},
        {&intel, 1u << 23, 0, 0, OS_CPU_MMX},
        {&intel, 1u << 25, 0, 0, OS_CPU_SSE},
        {&intel, 1u << 26, 0, 0, OS_CPU_SSE2},
        {&intel, 1u << 28, 0, 0, OS_CPU_HTT},
        {&intel, 0, 1u << 0, 0, OS_CPU_SSE3},
        {&intel, 0, 1u << 7, 0, OS_CPU_EST},
        {&amd, 0, 0, 1u << 31, OS_CPU_3DNOW},
        {&intel, 0, 0, 1u << 31, 0},  // the bit means something else elsewhere
        {&intel, ~0u & ~((1u << 4) | (1u << 15) | (1u << 18) | (1u << 23) | (1u << 25) |
                         (1u << 26) | (1u << 28)),
         ~0u & ~((1u << 0) | (1u << 7)), ~0u & ~(1u << 31), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OsCpuFeatureFlags(*c.vendor, c.edx, c.ecx, c.extEdx), c.flags)
            << std::hex << c.edx << " " << c.ecx << " " << c.extEdx;
}

TEST_F(OsSystemInfoTest, DescribesTheMachineUnderTheRoot) {
    // 8388608 kB / 1024 = 8192 MB, the value expected below.
    Put("/proc/meminfo", "MemTotal:        8388608 kB\nMemFree:  1000 kB\n");
    // Card 1 is the boot adapter although card 0 comes first; connectors and
    // render nodes are not adapters.
    Put("/sys/class/drm/card0/device/vendor", "0x8086\n");
    Put("/sys/class/drm/card0/device/device", "0x3e92\n");
    Put("/sys/class/drm/card0/device/boot_vga", "0\n");
    Put("/sys/class/drm/card1/device/vendor", "0x1002\n");
    Put("/sys/class/drm/card1/device/device", "0x73bf\n");
    Put("/sys/class/drm/card1/device/boot_vga", "1\n");
    // This file is in bytes: 17163091968 / 1048576 = 16368 MB.
    Put("/sys/class/drm/card1/device/mem_info_vram_total", "17163091968\n");
    Put("/sys/class/drm/card1-DP-1/device/vendor", "0xdead\n");
    Put("/sys/class/drm/renderD128/device/vendor", "0xbeef\n");
    // The loopback interface is up (bit 0 of 0x9) but is not a PPP link, so it must not count as a
    // modem.
    Put("/sys/class/net/lo/type", "772\n");
    Put("/sys/class/net/lo/flags", "0x9\n");
    Put("/sys/class/net/ppp0/type", "512\n");
    // Type 512 is PPP, and bit 0 of 0x10d1 says the interface is up; together they give the modem
    // flag.
    Put("/sys/class/net/ppp0/flags", "0x10d1\n");
    // One column per drive. Only sr1 reads DVDs, so a single capable drive is enough for the DVD
    // flag.
    Put("/proc/sys/dev/cdrom/info",
        "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\n"
        "drive name:\t\tsr1\tsr0\n"
        "Can read DVD:\t\t1\t0\n"
        "Can write DVD-R:\t\t0\t0\n\n");
    OsSetSoundDeviceInfo("Mixer", "Stereo", 3, 2, 1);

    OsSystemInfo info;
    OsGetSystemInfo(&info);
    EXPECT_EQ(info.version, OS_SYSINFO_VERSION);
    EXPECT_EQ(info.size, OS_SYSINFO_BYTES);
    EXPECT_GE(info.processors, 1);
    EXPECT_EQ(info.osMajor, OS_SYSINFO_WINDOWS_MAJOR);
    EXPECT_EQ(info.osMinor, OS_SYSINFO_WINDOWS_MINOR);
    EXPECT_EQ(info.memoryMb, 8192);
    EXPECT_EQ(info.connectFlags, OS_CONNECT_MODEM | OS_CONNECT_DVD);
    EXPECT_EQ(info.displayVendorId, 0x1002u);
    EXPECT_EQ(info.displayDeviceId, 0x73bfu);
    EXPECT_EQ(info.displayDriverVersion, OS_SYSINFO_DRIVER_VERSION);
    EXPECT_EQ(info.videoMemoryMb, 16368);
    EXPECT_EQ(info.directXLevel, OS_SYSINFO_DIRECTX_LEVEL);
    // Built from the field's full size, so the padding is compared as well: 5 letters and 19 zeros
    // make 24 bytes, and below 6 and 10 make 16.
    EXPECT_EQ(std::string(info.soundName, sizeof info.soundName),
              std::string("Mixer") + std::string(19, '\0'));
    EXPECT_EQ(std::string(info.soundText, sizeof info.soundText),
              std::string("Stereo") + std::string(10, '\0'));
    // The shifts bind tighter than the ors: the third number sits at bit 0, the first at bit 4 and
    // the second at bit 16, so 3, 2, 1 give 0x20031.
    EXPECT_EQ(info.soundNumbers, 1u | 3u << 4 | 2u << 16);
}

// The root is empty here, so the processor fields cannot come from files in it and have to
// describe the real processor.
TEST_F(OsSystemInfoTest, ProcessorOfThisMachine) {
    OsSystemInfo info;
    OsGetSystemInfo(&info);
#if defined(__x86_64__) || defined(__i386__)
    // Every processor that runs this build identifies itself and has these.
    EXPECT_NE(info.cpuVendor[0], 0);
    EXPECT_EQ(info.cpuFlags & (OS_CPU_TSC | OS_CPU_MMX | OS_CPU_SSE | OS_CPU_SSE2),
              OS_CPU_TSC | OS_CPU_MMX | OS_CPU_SSE | OS_CPU_SSE2);
    EXPECT_NE(info.cpuSignature >> 8, 0);  // a family
    // The clock ran ten times fast, so the rate reads a tenth of the real one.
    EXPECT_GE(info.cpuMhz, 10);
    EXPECT_LE(info.cpuMhz, 1000);
#else
    EXPECT_EQ(info.cpuFlags, 0);
    EXPECT_EQ(info.cpuMhz, 0);
#endif
}

// Nothing to ask: the connection state and the drives are unknown, the
// display is blank, and memory still comes from the kernel.
TEST_F(OsSystemInfoTest, MachineWithoutProcOrSys) {
    OsSystemInfo info;
    OsGetSystemInfo(&info);
    EXPECT_EQ(info.connectFlags, OS_CONNECT_UNKNOWN | OS_CONNECT_NO_DRIVES);
    EXPECT_EQ(info.displayVendorId, 0u);
    EXPECT_EQ(info.displayDeviceId, 0u);
    EXPECT_EQ(info.videoMemoryMb, 0);
    EXPECT_GT(info.memoryMb, 0);
}

// Unlike the machine without proc and sys, this one can be asked and answers no. The flags must
// therefore be 0, not the unknown and no-drives bits.
TEST_F(OsSystemInfoTest, NoModemNoDvd) {
    MakeDir("/proc/sys/dev");  // no CD-ROM table: no CD-ROM drive
    Put("/sys/class/net/ppp0/type", "512\n");
    // Bit 0 of 0x1090 is clear, where the connected link in the earlier test had 0x10d1. A PPP
    // interface that is down is no modem connection.
    Put("/sys/class/net/ppp0/flags", "0x1090\n");  // down
    // An Ethernet interface that is up (bit 0 of 0x1003) must not be taken for a modem either.
    Put("/sys/class/net/eth0/type", "1\n");
    Put("/sys/class/net/eth0/flags", "0x1003\n");
    // A vendor file that holds no number must leave the vendor id at 0.
    Put("/sys/class/drm/card0/device/vendor", "junk\n");
    OsSystemInfo info;
    OsGetSystemInfo(&info);
    EXPECT_EQ(info.connectFlags, 0u);
    EXPECT_EQ(info.displayVendorId, 0u);

    // Now there is a drive, but one that cannot read DVDs; the result has to stay the same as
    // without the table.
    Put("/proc/sys/dev/cdrom/info", "drive name:\t\tsr0\nCan read DVD:\t\t0\n");
    OsGetSystemInfo(&info);
    EXPECT_EQ(info.connectFlags, 0u);
}

// Rounded to the nearest megabyte; a size past 16 bits stays at the top
// instead of wrapping to a small number.
TEST_F(OsSystemInfoTest, MemoryRoundsAndSaturates) {
    // 1049087 kB is 1024 MB and 511 kB, just under the half that rounds up; one kB more gives
    // 1025. 67108352 kB would round to 65536, which is 0 in 16 bits, so it must stop at 65535.
    const struct {
        const char* kb;
        uint16_t mb;
    } cases[] = {
        {"1049087", 1024},   // 1024 MB + 511 kB
        {"1049088", 1025},   // 1024 MB + 512 kB
        {"67108352", 65535}, // 65535.5 MB
        {"67108864", 65535}, // 64 GB
        {"1073741824", 65535},
    };
    for (const auto& c : cases) {
        // Replaces the previous row's file. The differing results also require that memory is read
        // again on each query and not cached.
        Put("/proc/meminfo", std::string("MemTotal: ") + c.kb + " kB\n");
        OsSystemInfo info;
        OsGetSystemInfo(&info);
        EXPECT_EQ(info.memoryMb, c.mb) << c.kb;
    }
}

TEST_F(OsSystemInfoTest, SoundDescriptionIsCutToItsFields) {
    OsSetSoundDeviceInfo("A sound device name longer than its field",
                         "A text longer than sixteen", 0xF, 0xFFFF, 0x5);
    OsSystemInfo info;
    OsGetSystemInfo(&info);
    // Exactly 24 characters survive, and 16 for the text below, with no room kept for a
    // terminator. Readers of these fields have to go by their size.
    EXPECT_EQ(std::string(info.soundName, sizeof info.soundName), "A sound device name long");
    EXPECT_EQ(std::string(info.soundText, sizeof info.soundText), "A text longer th");
    // 0xF at bit 4 and 5 at bit 0 make 0xF5, and 0xFFFF fills the upper half. Bits 8 to 15 stay
    // clear, so the first number does not spill upward.
    EXPECT_EQ(info.soundNumbers, 0xFFFF00F5u);
    // A null name is a caller's error that asserts; it is not treated as an empty name.
    EXPECT_ASSERT(OsSetSoundDeviceInfo(nullptr, "", 0, 0, 0), "name");
}

TEST(OsLocale, LanguageCodePageAndTerritory) {
    // The code page group follows language and territory, not the codeset suffix: ru_RU.KOI8-R
    // still gives group 1251. A modifier can matter, as sr_RS and sr_RS@latin differ. Letter case
    // does not, as EN_us shows. Territory is 0 for the US and Canada rows, 1 for Korea and -1 for
    // the rest.
    const struct {
        const char* locale;
        int language, group, territory;
    } cases[] = {
        {"es_MX.UTF-8", OS_LANG_SPANISH, OS_CP_GROUP_1252, -1},
        {"ca_ES.UTF-8@valencia", OS_LANG_SPANISH, OS_CP_GROUP_1252, -1},
        {"eu_ES", OS_LANG_SPANISH, OS_CP_GROUP_1252, -1},
        {"gl_ES", OS_LANG_SPANISH, OS_CP_GROUP_1252, -1},
        {"zh_CN.GB18030", OS_LANG_CHINESE_SIMPLIFIED, OS_CP_GROUP_936, -1},
        {"zh_SG.UTF-8", OS_LANG_CHINESE_SIMPLIFIED, OS_CP_GROUP_936, -1},
        {"zh_TW.BIG5", OS_LANG_CHINESE_TRADITIONAL, OS_CP_GROUP_950, -1},
        {"zh_HK.UTF-8", OS_LANG_CHINESE_TRADITIONAL, OS_CP_GROUP_950, -1},
        {"zh_MO", OS_LANG_CHINESE_TRADITIONAL, OS_CP_GROUP_950, -1},
        {"zh", OS_LANG_ENGLISH, OS_CP_GROUP_OTHER, -1},
        {"de_DE.UTF-8@euro", OS_LANG_GERMAN, OS_CP_GROUP_1252, -1},
        {"fr_CA.UTF-8", OS_LANG_FRENCH, OS_CP_GROUP_1252, 0},
        {"it_IT", OS_LANG_ITALIAN, OS_CP_GROUP_1252, -1},
        {"ja_JP.eucJP", OS_LANG_JAPANESE, OS_CP_GROUP_932, -1},
        {"ko_KR.UTF-8", OS_LANG_KOREAN, OS_CP_GROUP_949, 1},
        {"pl_PL", OS_LANG_POLISH, OS_CP_GROUP_1250, -1},
        {"ru_RU.KOI8-R", OS_LANG_RUSSIAN, OS_CP_GROUP_1251, -1},
        {"uk_UA", OS_LANG_ENGLISH, OS_CP_GROUP_1251, -1},
        {"sr_RS", OS_LANG_ENGLISH, OS_CP_GROUP_1251, -1},
        {"sr_RS@latin", OS_LANG_ENGLISH, OS_CP_GROUP_1250, -1},
        {"el_GR", OS_LANG_ENGLISH, OS_CP_GROUP_OTHER, -1},
        {"en_US.UTF-8", OS_LANG_ENGLISH, OS_CP_GROUP_1252, 0},
        {"EN_us", OS_LANG_ENGLISH, OS_CP_GROUP_1252, 0},
        {"en_GB.UTF-8", OS_LANG_ENGLISH, OS_CP_GROUP_1252, -1},  // country code 44
        {"C", OS_LANG_ENGLISH, OS_CP_GROUP_1252, -1},
        {"C.UTF-8", OS_LANG_ENGLISH, OS_CP_GROUP_1252, -1},
        {"POSIX", OS_LANG_ENGLISH, OS_CP_GROUP_1252, -1},
        {"", OS_LANG_ENGLISH, OS_CP_GROUP_1252, -1},
        {nullptr, OS_LANG_ENGLISH, OS_CP_GROUP_1252, -1},
        // Malformed names are the C locale.
        {"ko_KRRRRRR", OS_LANG_ENGLISH, OS_CP_GROUP_1252, -1},
        {"korean-language-name", OS_LANG_ENGLISH, OS_CP_GROUP_1252, -1},
        {"k1_KR", OS_LANG_ENGLISH, OS_CP_GROUP_1252, -1},
        {"/usr/lib/locale/ko_KR", OS_LANG_ENGLISH, OS_CP_GROUP_1252, -1},
    };
    for (const auto& c : cases) {
        // Gives the null row a readable label in failure messages; the calls themselves still
        // receive the null pointer.
        const char* name = c.locale ? c.locale : "(null)";
        EXPECT_EQ(OsLanguageFromLocale(c.locale), c.language) << name;
        EXPECT_EQ(OsCodePageGroupFromLocale(c.locale), c.group) << name;
        EXPECT_EQ(OsTerritoryFromLocale(c.locale), c.territory) << name;
    }
}

TEST(OsLocale, AllCategoriesOverLang) {
    TestEnvGuard all("LC_ALL"), lang("LANG");
    setenv("LANG", "ko_KR.UTF-8", 1);
    setenv("LC_ALL", "", 1);  // set but empty: LANG decides
    EXPECT_EQ(OsGetUserLanguage(), OS_LANG_KOREAN);
    EXPECT_EQ(OsGetCodePageGroup(), OS_CP_GROUP_949);
    EXPECT_EQ(OsGetUserTerritoryDefault(), 1);
    // A filled LC_ALL now wins although LANG still says Korean. The changed answers also show that
    // the environment is consulted on each call, not remembered from the first.
    setenv("LC_ALL", "pl_PL.UTF-8", 1);
    EXPECT_EQ(OsGetUserLanguage(), OS_LANG_POLISH);
    EXPECT_EQ(OsGetCodePageGroup(), OS_CP_GROUP_1250);
    EXPECT_EQ(OsGetUserTerritoryDefault(), -1);
}

TEST(OsNames, FitTheirBuffers) {
    char16_t name[OS_USER_NAME_MAX + 1];
    // The size is passed in char16_t units, not bytes, and includes the terminator.
    OsGetComputerName(sizeof name / sizeof name[0], name);
    EXPECT_LE(StrLen(name), OS_COMPUTER_NAME_MAX);
    // Only the host part of a name may come back, so a domain after a dot has to be cut off.
    EXPECT_EQ(StrChr(name, u'.'), nullptr);

    // Filled with letters so that a terminator found afterwards must have been written by the
    // call. A capacity of 4 leaves room for 3 characters.
    char16_t small[4] = {u'x', u'x', u'x', u'x'};
    OsGetUserName(4, small);
    EXPECT_LE(StrLen(small), 3u);
    // The call above overwrote this cell, so the marker is set again before checking that a
    // capacity of 0 writes nothing, not even a terminator.
    small[0] = u'x';
    OsGetComputerName(0, small);  // no room: nothing written
    EXPECT_EQ(small[0], u'x');
}

TEST(OsGuid, RandomVersionFour) {
    uint8_t a[OS_GUID_BYTES], b[OS_GUID_BYTES];
    ASSERT_EQ(OsCreateGuid(a), 1);
    ASSERT_EQ(OsCreateGuid(b), 1);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    // The version sits in the high half of byte 7, not byte 6, because the GUID's third field is
    // stored low byte first. The next check wants the top two bits of byte 8 to be binary 10, that
    // is a byte from 0x80 to 0xBF.
    EXPECT_EQ(a[7] >> 4, 4);
    EXPECT_EQ(a[8] >> 6, 2);
}

// A system that cannot give random bytes gives no GUID: zero and 0, never
// a predictable id. The child process is denied getrandom.
TEST(OsGuid, FailureGivesZeroGuid) {
    // A seccomp filter cannot be removed once installed, so it goes into a child and leaves the
    // test process as it was.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Loads the system call number and compares it with getrandom. On a match the jump offset
        // 0 falls through to the ENOSYS return; otherwise offset 1 skips that line and allows the
        // call.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getrandom, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog prog{sizeof filter / sizeof filter[0], filter};
        // The order matters: an unprivileged process may install a filter only after giving up new
        // privileges. Exit code 2 tells the parent that the filter could not be set up.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            _exit(2);
        uint8_t guid[OS_GUID_BYTES];
        // Non-zero beforehand, so an all-zero result proves that the failing call cleared the
        // buffer.
        std::memset(guid, 0xAB, sizeof guid);
        int ok = OsCreateGuid(guid);
        bool zero = true;
        for (uint8_t byte : guid)
            zero = zero && byte == 0;
        // The child reports through its exit code, since a failed expectation here would not reach
        // the parent's test results. _exit skips the exit handlers and stream buffers copied from
        // the parent.
        _exit(ok == 0 && zero ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so this must hold before the code is read
    // below.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "system calls cannot be filtered here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The file keeps the owner-only permissions it was made with; the request
// is only logged.
TEST(OsFilePermissions, AllowEveryoneChangesNothing) {
    TestTempDir dir;
    std::string path = dir.File("Qv.dat");
    std::ofstream(path) << "data";
    // Sets the mode explicitly, because the mode a new file gets depends on the process's umask.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    char16_t wide[512];
    StrFromUtf8(wide, path.c_str(), 512);

    // Opened before the call so that the reader is in place when the message is logged.
    LogQueueNode* reader = LogQueueOpen(0);
    OsFileAllowEveryone(wide);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The answer is kept in a variable so that the reader can be closed before the result is
    // checked.
    bool logged = TestLogHas(TestLogRead(reader), -1, u"Qv.dat");
    LogQueueClose(reader);
    EXPECT_TRUE(logged);
}

}  // namespace
