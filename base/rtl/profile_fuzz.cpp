// Profiles come from files anyone can edit. Whatever a file holds, loading
// it must not fault, and saving what was read must give a file that reads
// back to the same values and saves to the same bytes again: nothing a
// value holds may change the file's structure.
#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/os/win32/exe/osstr.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/profile.h"
#include "testing/scratchfolder.h"

namespace {

std::string ReadAll(const std::u16string& path) {
    char narrow[256];
    OsStrToAnsi(narrow, path.c_str(), sizeof narrow);
    std::string bytes;
    if (FILE* f = std::fopen(narrow, "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CScratchFolder folder("qvprofile");
    std::u16string in = folder.File("in.ini"), first = folder.File("first.ini"),
                   second = folder.File("second.ini");
    char narrow[256];
    OsStrToAnsi(narrow, in.c_str(), sizeof narrow);
    FILE* f = std::fopen(narrow, "wb");
    if (!f)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    HProfile a = ProfileCreate();
    if (!ProfileLoad(a, in.c_str()) || !ProfileSave(a, first.c_str()))
        std::abort();
    HProfile b = ProfileCreate();
    if (!ProfileLoad(b, first.c_str()) || !ProfileSave(b, second.c_str()))
        std::abort();
    // Saves reach the disk in the background; compare once they have.
    while (ExeFileRecordCount())
        sched_yield();
    if (ReadAll(first) != ReadAll(second))
        std::abort();

    // Every value that was saved reads back unchanged.
    HProfSectionEnum sections = ProfSectionEnumCreate(b);
    while (const char16_t* section = ProfSectionEnumNext(sections)) {
        HProfKeyEnum keys = ProfKeyEnumCreate(b, section);
        while (const char16_t* key = ProfKeyEnumNext(keys)) {
            for (unsigned i = 0; i < 64; ++i) {
                const char16_t* va = ProfileGetString(a, section, key, u"", i);
                const char16_t* vb = ProfileGetString(b, section, key, u"", i);
                if (std::u16string(va) != vb)
                    std::abort();
            }
        }
        HandleClose(keys);
    }
    HandleClose(sections);
    HandleClose(a);
    HandleClose(b);
    return 0;
}
