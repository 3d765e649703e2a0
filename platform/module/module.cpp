// The module table (module.h).
//
// Modules are kept by unique_ptr so a handle (the entry's address) stays
// valid while its entry lives; an entry with no references answers no
// export, as a freed library would. The providers' start-up list is run
// once, on first use of the table, and again by ModuleReset.
#include "platform/module/module.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/module/providers.h"

namespace win {
namespace {

struct Module {
    std::string name;
    ModuleDesc desc;  // desc.name may not outlive the call: `name` is the copy
    bool present;
    unsigned refs;
};

struct Table {
    std::mutex lock;
    std::vector<std::unique_ptr<Module>> modules;
    bool started = false;
};

Table& T() {
    static Table s_table;
    return s_table;
}

using Lock = std::unique_lock<std::mutex>;

bool SameName(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i])))
            return false;
    }
    return true;
}

constexpr char kSystemDirectory[] = "C:\\Windows\\System32";

// A name under the system folder is looked up by the rest of it.
const char* WithinSystemDirectory(const char* name) {
    const size_t n = sizeof kSystemDirectory - 1;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(uint8_t(name[i])) != std::tolower(uint8_t(kSystemDirectory[i])))
            return name;
    }
    return name[n] == '\\' || name[n] == '/' ? name + n + 1 : name;
}

Module* FindByNameLocked(const char* name) {
    if (!name)
        return nullptr;
    name = WithinSystemDirectory(name);
    for (auto& m : T().modules) {
        if (SameName(m->name, name))
            return m.get();
    }
    return nullptr;
}

Module* FindLoadedLocked(HMODULE module) {
    for (auto& m : T().modules) {
        if (reinterpret_cast<HMODULE>(m.get()) == module && m->refs)
            return m.get();
    }
    return nullptr;
}

void RegisterLocked(const ModuleDesc& desc) {
    Module* m = FindByNameLocked(desc.name);
    if (!m) {
        T().modules.push_back(std::make_unique<Module>(Module{desc.name, desc, true, 0}));
        return;
    }
    m->desc = desc;
    m->present = true;
}

// The providers' start-up list: every module the program's own stand-ins
// supply. Input-method files come and go with the input-method script.
void StartLocked() {
    Table& t = T();
    if (t.started)
        return;
    t.started = true;
    RegisterLocked(ImmModuleDesc());
    RegisterLocked(D3d9ModuleDesc());
    RegisterLocked(PortalModuleDesc());
    RegisterLocked(DsoundModuleDesc());
    RegisterLocked(DsoundDriverModuleDesc());
}

Table& Started() {
    Table& t = T();
    // Only the first caller registers; later ones find `started` set.
    Lock l(t.lock);
    StartLocked();
    return t;
}

// A version resource: its size, the offset of the fixed part, the fixed
// part, then the strings (a company name of 64 characters at most).
constexpr size_t kCompanyChars = 64;
struct VersionBlock {
    DWORD size;
    DWORD fixedOffset;
    DWORD reserved[2];
    VS_FIXEDFILEINFO fixed;
    uint16_t translation[2];  // language, code page; 0, 0: none
    char company[kCompanyChars];
    char16_t companyWide[kCompanyChars];
};

// A copy of a well-formed block, or false.
bool ReadBlock(const void* block, VersionBlock* b) {
    if (!block)
        return false;
    std::memcpy(b, block, sizeof *b);
    return b->size == sizeof *b && b->fixedOffset == offsetof(VersionBlock, fixed) &&
           b->fixed.dwSignature == VS_FFI_SIGNATURE && b->company[kCompanyChars - 1] == 0 &&
           b->companyWide[kCompanyChars - 1] == 0;
}

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && SameName(a, b.c_str());
}

// The value a sub-block names in a copied block (narrow name; wide asks
// for the wide company name).
BOOL QueryValue(const void* block, const std::string& subBlock, bool wide, void** value,
                UINT* bytes) {
    VersionBlock b;
    if (!value || !ReadBlock(block, &b))
        return 0;
    auto* base = static_cast<uint8_t*>(const_cast<void*>(block));
    UINT n = 0;
    if (subBlock == "\\") {
        *value = base + b.fixedOffset;
        n = sizeof(VS_FIXEDFILEINFO);
    } else if (b.translation[0] == 0 && b.translation[1] == 0) {
        return 0;
    } else if (SameText(subBlock, "\\VarFileInfo\\Translation")) {
        *value = base + offsetof(VersionBlock, translation);
        n = sizeof b.translation;
    } else {
        char key[64];
        std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\CompanyName",
                      unsigned(b.translation[0]), unsigned(b.translation[1]));
        if (!b.company[0] || !SameText(subBlock, key))
            return 0;
        if (wide) {
            *value = base + offsetof(VersionBlock, companyWide);
            n = UINT(std::char_traits<char16_t>::length(b.companyWide) + 1);
        } else {
            *value = base + offsetof(VersionBlock, company);
            n = UINT(std::strlen(b.company) + 1);
        }
    }
    if (bytes)
        *bytes = n;
    return 1;
}

// A wide name as the table's narrow one; false for anything beyond ASCII,
// which no registered name holds.
bool Narrow(const char16_t* wide, std::string* out) {
    if (!wide)
        return false;
    out->clear();
    for (; *wide; ++wide) {
        if (*wide >= 0x80)
            return false;
        out->push_back(char(*wide));
    }
    return true;
}

template <class Char>
UINT CopySystemDirectory(Char* buffer, UINT chars) {
    const UINT n = sizeof kSystemDirectory - 1;
    if (!buffer || chars <= n)
        return n + 1;
    for (UINT i = 0; i <= n; ++i)
        buffer[i] = Char(kSystemDirectory[i]);
    return n;
}

}  // namespace

HMODULE LoadLibraryA(const char* name) {
    if (!name)
        return nullptr;
    Table& t = Started();
    Lock l(t.lock);
    Module* m = FindByNameLocked(name);
    if (!m || !m->present)
        return nullptr;
    ++m->refs;
    return reinterpret_cast<HMODULE>(m);
}

BOOL FreeLibrary(HMODULE module) {
    Table& t = Started();
    Lock l(t.lock);
    Module* m = FindLoadedLocked(module);
    if (!m)
        return 0;
    --m->refs;
    return 1;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    if (!name)
        return nullptr;
    Table& t = Started();
    Lock l(t.lock);
    Module* m = FindLoadedLocked(module);
    if (!m)
        return nullptr;
    // A "name" below 0x10000 is an ordinal, as on Windows: the export
    // named "#<ordinal>". It is never read as a string.
    char ordinal[8];
    if (reinterpret_cast<uintptr_t>(name) < 0x10000) {
        std::snprintf(ordinal, sizeof ordinal, "#%u", unsigned(reinterpret_cast<uintptr_t>(name)));
        name = ordinal;
    }
    for (size_t i = 0; i < m->desc.exportCount; ++i) {
        if (std::strcmp(m->desc.exports[i].name, name) == 0)
            return m->desc.exports[i].proc;
    }
    return nullptr;
}

DWORD GetFileVersionInfoSizeA(const char* file, DWORD* handle) {
    if (handle)
        *handle = 0;
    Table& t = Started();
    Lock l(t.lock);
    Module* m = FindByNameLocked(file);
    return m && m->desc.hasVersion ? DWORD(sizeof(VersionBlock)) : 0;
}

BOOL GetFileVersionInfoA(const char* file, DWORD, DWORD bytes, void* data) {
    Table& t = Started();
    Lock l(t.lock);
    Module* m = FindByNameLocked(file);
    if (!m || !m->desc.hasVersion || !data || bytes < sizeof(VersionBlock))
        return 0;
    VersionBlock b{};
    b.size = sizeof b;
    b.fixedOffset = offsetof(VersionBlock, fixed);
    b.fixed.dwSignature = VS_FFI_SIGNATURE;
    b.fixed.dwStrucVersion = 0x10000;
    b.fixed.dwFileVersionMS = m->desc.versionMS;
    b.fixed.dwFileVersionLS = m->desc.versionLS;
    b.fixed.dwProductVersionMS = m->desc.versionMS;
    b.fixed.dwProductVersionLS = m->desc.versionLS;
    b.translation[0] = m->desc.language;
    b.translation[1] = m->desc.codePage;
    if (const char* company = m->desc.companyName) {
        for (size_t i = 0; i + 1 < kCompanyChars && company[i]; ++i) {
            b.company[i] = company[i];
            b.companyWide[i] = char16_t(uint8_t(company[i]));
        }
    }
    std::memcpy(data, &b, sizeof b);
    return 1;
}

BOOL VerQueryValueA(const void* block, const char* subBlock, void** value, UINT* bytes) {
    return subBlock && QueryValue(block, subBlock, false, value, bytes);
}

DWORD GetFileVersionInfoSizeW(const char16_t* file, DWORD* handle) {
    std::string name;
    if (!Narrow(file, &name)) {
        if (handle)
            *handle = 0;
        return 0;
    }
    return GetFileVersionInfoSizeA(name.c_str(), handle);
}

BOOL GetFileVersionInfoW(const char16_t* file, DWORD handle, DWORD bytes, void* data) {
    std::string name;
    return Narrow(file, &name) && GetFileVersionInfoA(name.c_str(), handle, bytes, data);
}

BOOL VerQueryValueW(const void* block, const char16_t* subBlock, void** value, UINT* bytes) {
    std::string name;
    return Narrow(subBlock, &name) && QueryValue(block, name, true, value, bytes);
}

UINT GetSystemDirectoryA(char* buffer, UINT chars) {
    return CopySystemDirectory(buffer, chars);
}

UINT GetSystemDirectoryW(char16_t* buffer, UINT chars) {
    return CopySystemDirectory(buffer, chars);
}

void ModuleRegister(const ModuleDesc& desc) {
    if (!desc.name)
        return;
    Table& t = Started();
    Lock l(t.lock);
    RegisterLocked(desc);
}

void ModuleUnregister(const char* name) {
    Table& t = Started();
    Lock l(t.lock);
    // The entry stays (nameless, never found again), so a stale handle can
    // never come to mean a module registered later at the same address.
    if (Module* m = FindByNameLocked(name)) {
        m->name.clear();
        m->present = false;
        m->refs = 0;
    }
}

void ModuleSetPresent(const char* name, bool present) {
    Table& t = Started();
    Lock l(t.lock);
    if (Module* m = FindByNameLocked(name))
        m->present = present;
}

unsigned ModuleLoadCount(const char* name) {
    Table& t = Started();
    Lock l(t.lock);
    Module* m = FindByNameLocked(name);
    return m ? m->refs : 0;
}

void ModuleReset() {
    Table& t = T();
    Lock l(t.lock);
    t.modules.clear();
    t.started = false;
    StartLocked();
}

}  // namespace win
