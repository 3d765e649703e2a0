// The registry store: hives in memory, each written whole to its file on
// every change (see registry.h for the rules).
//
// File format (little-endian): "QVRG", u32 version 1, u32 key count, then
// per key: u16 path length, the path in UTF-16 units, u32 value count, then
// per value: u16 name length, the name, u32 type, u32 data bytes, the data;
// last a u32 FNV-1a checksum of every byte before it.
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"

namespace win {

// What an open handle points to. It names its key by hive, path and serial instead of pointing at
// the Key, so each use looks the key up again and a deleted one is noticed.
struct HKEY__ {
    int hive;
    std::u16string path;  // folded
    uint64_t serial;      // of the key when opened; a recreated key has another
    DWORD access;
};

namespace {

constexpr uint32_t REG_FILE_MAGIC = 0x47525651;  // "QVRG"
constexpr uint32_t REG_FILE_VERSION = 1;
constexpr uint32_t REG_MAX_KEYS = 65536;
constexpr uint32_t REG_MAX_VALUES = 16384;
// 64 shifted by 20 is 67108864 bytes; Load does not read a larger file and treats it as damaged.
constexpr size_t REG_MAX_FILE = size_t(64) << 20;
constexpr unsigned REG_MAX_PATH = 4096;  // characters in a whole key path
constexpr int REG_HIVES = 2;
// Indexed by the number HiveOf returns, so the order here and there must agree.
const char* const s_hiveFiles[REG_HIVES] = {"HKEY_CURRENT_USER.reg", "HKEY_LOCAL_MACHINE.reg"};

struct Value {
    std::u16string name;  // as spelled when made
    DWORD type;
    std::vector<uint8_t> data;
};

struct Key {
    std::u16string path;  // as spelled when made
    uint64_t serial;
    // The empty name is a valid entry: it is what a null name in the calls below refers to.
    std::map<std::u16string, Value> values;  // by folded name
};

struct Hive {
    bool loaded = false;
    std::map<std::u16string, Key> keys;  // by folded path; "" is the root
};

// The public functions take this lock and the helpers expect it held; the mutex is not recursive,
// so a helper must not lock it again.
std::mutex s_lock;                 // guards everything below
Hive s_hives[REG_HIVES];           // by hive index
std::set<HKEY> s_handles;          // open keys, so a stale handle is refused
std::string s_folder;              // store folder; empty: the default
// Never set back, not even when the store folder changes, so a serial names one key for the life
// of the process.
uint64_t s_nextSerial = 1;         // for the next key made

// Keeps the length unchanged, which RegCreateKeyExW needs: it cuts the folded and the spelled path
// at the same positions.
std::u16string Fold(const std::u16string& s) {
    std::u16string out = s;
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    }
    return out;
}

uint32_t Fnv(const uint8_t* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

// A relative XDG_CONFIG_HOME is passed over like an unset one. With only HOME=/home/u the result
// is /home/u/.config/quorvane/registry.
std::string Folder() {
    if (!s_folder.empty())
        return s_folder;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config && config[0] == '/')
        base = config;
    else if (const char* home = std::getenv("HOME"))
        base = std::string(home) + "/.config";
    else
        base = "/tmp";
    return base + "/quorvane/registry";
}

std::string HivePath(int hive) {
    return Folder() + "/" + s_hiveFiles[hive];
}

// Makes every parent in turn: for /a/b it tries /a, then /a/b. Starting at 1 skips the leading
// slash, and a folder that already exists is no error.
bool MakeFolders(const std::string& folder) {
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '/') {
            std::string part = folder.substr(0, i);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

// Gives a hive its root key unless the file already had one, so Lookup can rely on finding the
// empty path.
void AddRoot(Hive& h) {
    if (!h.keys.count(u""))
        h.keys[u""] = Key{u"", s_nextSerial++, {}};
}

bool Parse(const std::vector<uint8_t>& bytes, Hive& out) {
    // The smallest file has magic, version, a key count of 0 and the checksum, four bytes each.
    if (bytes.size() < 16)
        return false;
    size_t body = bytes.size() - 4;
    if (ByteLoadLe32(bytes.data() + body) != Fnv(bytes.data(), body))
        return false;
    CByteReader r(bytes.data(), body);
    if (r.U32() != REG_FILE_MAGIC || r.U32() != REG_FILE_VERSION)
        return false;
    uint32_t keys = r.U32();
    if (keys > REG_MAX_KEYS)
        return false;
    // Marks the reader failed instead of returning a result, so the loops below stop at their next
    // test of r.Error().
    auto readText = [&r](unsigned maxChars, std::u16string* text) {
        unsigned n = r.U16();
        if (n > maxChars) {
            r.Fail();
            return;
        }
        text->resize(n);
        for (unsigned i = 0; i < n; ++i)
            (*text)[i] = char16_t(r.U16());
    };
    for (uint32_t k = 0; k < keys && !r.Error(); ++k) {
        Key key;
        readText(REG_MAX_PATH, &key.path);
        // Serials are not in the file. Each load gives new ones, so a handle opened before a
        // reload does not match afterwards.
        key.serial = s_nextSerial++;
        uint32_t values = r.U32();
        if (values > REG_MAX_VALUES)
            return false;
        for (uint32_t v = 0; v < values && !r.Error(); ++v) {
            Value value;
            readText(REG_MAX_VALUE_NAME, &value.name);
            value.type = r.U32();
            uint32_t n = r.U32();
            const uint8_t* p = n <= REG_MAX_DATA ? r.Take(n) : nullptr;
            if (!p)
                return false;
            value.data.assign(p, p + n);
            // Stored under the folded name, so of two entries that differ only in case the later
            // one stays.
            key.values[Fold(value.name)] = std::move(value);
        }
        out.keys[Fold(key.path)] = std::move(key);
    }
    return !r.Error() && r.AtEnd();
}

void Load(int hive) {
    Hive& h = s_hives[hive];
    if (h.loaded)
        return;
    // Set before the file is tried, so a missing or damaged one is dealt with once and the hive
    // then lives in memory.
    h.loaded = true;
    std::string path = HivePath(hive);
    // A failed open, as on first use, leaves just the root. O_NOFOLLOW makes the open fail if the
    // last part of the path is a symbolic link.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        std::vector<uint8_t> bytes;
        struct stat st;
        bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= REG_MAX_FILE;
        if (ok) {
            bytes.resize(size_t(st.st_size));
            size_t got = 0;
            while (got < bytes.size()) {
                ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
                if (n <= 0)
                    break;
                got += size_t(n);
            }
            ok = got == bytes.size();
        }
        close(fd);
        // Parsed apart from h, so a file that fails halfway leaves none of its keys in the hive.
        Hive parsed;
        if (ok && Parse(bytes, parsed)) {
            h.keys = std::move(parsed.keys);
        } else {
            std::fprintf(stderr, "registry: %s is damaged; it is kept as %s.bad\n", path.c_str(),
                         path.c_str());
            // Moved aside because the next Save would otherwise replace it.
            rename(path.c_str(), (path + ".bad").c_str());
        }
    }
    AddRoot(h);
}

// Writes the whole hive to a temporary file, syncs it and renames it over the old one. Until the
// rename the old file is untouched, so a failure before it loses nothing already stored. False
// means the change is not in the file.
bool Save(int hive) {
    const Hive& h = s_hives[hive];
    std::vector<uint8_t> bytes;
    auto put16 = [&bytes](uint16_t v) { bytes.push_back(uint8_t(v)), bytes.push_back(uint8_t(v >> 8)); };
    auto put32 = [&put16](uint32_t v) { put16(uint16_t(v)), put16(uint16_t(v >> 16)); };
    auto putText = [&](const std::u16string& s) {
        put16(uint16_t(s.size()));
        for (char16_t c : s)
            put16(c);
    };
    put32(REG_FILE_MAGIC);
    put32(REG_FILE_VERSION);
    put32(uint32_t(h.keys.size()));
    for (const auto& [folded, key] : h.keys) {
        putText(key.path);
        put32(uint32_t(key.values.size()));
        for (const auto& [name, value] : key.values) {
            putText(value.name);
            put32(value.type);
            put32(uint32_t(value.data.size()));
            bytes.insert(bytes.end(), value.data.begin(), value.data.end());
        }
    }
    // The sum is worked out before put32 adds its own bytes, so it does not include itself.
    put32(Fnv(bytes.data(), bytes.size()));

    std::string folder = Folder();
    if (!MakeFolders(folder))
        return false;
    std::string path = HivePath(hive);
    // In the same folder, since rename cannot cross file systems; the process id keeps two
    // processes from writing to one temporary file.
    std::string temp = path + ".tmp" + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    // Synced before the rename, otherwise a crash could leave the final name on data that never
    // reached the disk.
    bool ok = done == bytes.size() && fsync(fd) == 0;
    // close stands first so the descriptor is closed even when ok is already false.
    ok = close(fd) == 0 && ok;
    if (ok)
        ok = rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // Its result is not used: the new file is already in place, and reporting failure would
        // make Commit undo a change the file holds.
        fsync(dir);
        close(dir);
    }
    return true;
}

int HiveOf(HKEY root) {
    if (root == HKEY_CURRENT_USER)
        return 0;
    if (root == HKEY_LOCAL_MACHINE)
        return 1;
    return -1;
}

// The key behind an open handle (not a root) that was opened with the
// rights need, or null with *error set.
Key* OpenKeyOf(HKEY key, DWORD need, LONG* error) {
    // Tested by address alone, so a closed or made-up handle is refused before anything is read
    // through it.
    if (!s_handles.count(key)) {
        *error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    if ((key->access & need) != need) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // The hive may have been unloaded by RegSetStoreFolder while the handle stayed open.
    Load(key->hive);
    auto it = s_hives[key->hive].keys.find(key->path);
    // A key deleted and made again has the same path but a new serial, so an old handle does not
    // reach it.
    if (it == s_hives[key->hive].keys.end() || it->second.serial != key->serial) {
        *error = ERROR_KEY_DELETED;
        return nullptr;
    }
    return &it->second;
}

// The hive and folded path of root joined with subKey; false for a bad
// root or name. Leading, trailing and repeated separators are dropped.
LONG Resolve(HKEY root, const char16_t* subKey, int* hive, std::u16string* path,
             std::u16string* spelled) {
    // From a handle on Software, the subKey Foo\\Bar with its doubled separator gives the path
    // software\foo\bar and the spelling Software\Foo\Bar.
    std::u16string base, baseSpelled;
    *hive = HiveOf(root);
    if (*hive < 0) {
        LONG error;
        // No rights are asked for: a handle opened with any access may serve as a starting point.
        const Key* key = OpenKeyOf(root, 0, &error);
        if (!key)
            return error;
        *hive = root->hive;
        base = root->path;
        baseSpelled = key->path;
    }
    Load(*hive);
    std::u16string part;
    *path = base;
    *spelled = baseSpelled;
    const char16_t* s = subKey ? subKey : u"";
    for (;; ++s) {
        if (*s == u'\\' || !*s) {
            if (!part.empty()) {
                if (part.size() > REG_MAX_NAME)
                    return ERROR_INVALID_PARAMETER;
                if (!path->empty())
                    *path += u'\\', *spelled += u'\\';
                *path += Fold(part);
                *spelled += part;
                part.clear();
            }
            if (!*s)
                break;
        } else {
            part += *s;
        }
    }
    return path->size() > REG_MAX_PATH ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

// Resolve for a call that opens a handle: no handle until it succeeds.
LONG ResolveFor(HKEY* result, HKEY root, const char16_t* subKey, int* hive, std::u16string* path,
                std::u16string* spelled) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return Resolve(root, subKey, hive, path, spelled);
}

HKEY NewHandle(int hive, const std::u16string& path, uint64_t serial, DWORD access) {
    HKEY key = new HKEY__{hive, path, serial, access};
    s_handles.insert(key);
    return key;
}

// The key behind an open handle (or a root), or null with *error set.
Key* Lookup(HKEY key, DWORD need, int* hive, LONG* error) {
    *hive = HiveOf(key);
    // Root handles carry no access mask, so need is not checked for them.
    if (*hive >= 0) {
        Load(*hive);
        return &s_hives[*hive].keys[u""];
    }
    Key* k = OpenKeyOf(key, need, error);
    if (k)
        *hive = key->hive;  // a handle is read only once it is known good
    return k;
}

using ValueAt = std::map<std::u16string, Value>::iterator;

// The value of an open key by name: *error set where the key is bad or the
// value missing.
LONG FindValue(HKEY key, DWORD need, const char16_t* name, int* hive, Key** k, ValueAt* it) {
    LONG error;
    *k = Lookup(key, need, hive, &error);
    if (!*k)
        return error;
    *it = (*k)->values.find(Fold(name ? name : u""));
    return *it == (*k)->values.end() ? LONG(ERROR_FILE_NOT_FOUND) : LONG(ERROR_SUCCESS);
}

// Writes the hive after a change; where that fails, undo() takes the change
// back so memory stays as the file is.
template <class Undo>
LONG Commit(int hive, Undo undo) {
    if (Save(hive))
        return ERROR_SUCCESS;
    undo();
    return ERROR_WRITE_FAULT;
}

}  // namespace

// The access asked for is only recorded here; the calls that read or change values test it.
LONG RegOpenKeyExW(HKEY root, const char16_t* subKey, DWORD, DWORD access, HKEY* result) {
    std::lock_guard<std::mutex> guard(s_lock);
    int hive;
    std::u16string path, spelled;
    if (LONG e = ResolveFor(result, root, subKey, &hive, &path, &spelled))
        return e;
    auto it = s_hives[hive].keys.find(path);
    if (it == s_hives[hive].keys.end())
        return ERROR_FILE_NOT_FOUND;
    *result = NewHandle(hive, path, it->second.serial, access);
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY root, const char16_t* subKey, DWORD, char16_t*, DWORD, DWORD access,
                     void*, HKEY* result, DWORD* disposition) {
    std::lock_guard<std::mutex> guard(s_lock);
    int hive;
    std::u16string path, spelled;
    if (LONG e = ResolveFor(result, root, subKey, &hive, &path, &spelled))
        return e;
    Hive& h = s_hives[hive];
    auto it = h.keys.find(path);
    if (it != h.keys.end()) {
        if (disposition)
            *disposition = REG_OPENED_EXISTING_KEY;
        *result = NewHandle(hive, path, it->second.serial, access);
        return ERROR_SUCCESS;
    }
    // Every missing key on the way is made too.
    std::vector<std::u16string> made;
    // For a\b the loop stops at 1 and 3 and makes a, then a\b, if missing. Those it made are
    // listed so that undo removes them and leaves older parents alone.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == u'\\') {
            std::u16string prefix = path.substr(0, i);
            if (!h.keys.count(prefix)) {
                h.keys[prefix] = Key{spelled.substr(0, i), s_nextSerial++, {}};
                made.push_back(prefix);
            }
        }
    }
    if (LONG e = Commit(hive, [&] {
            for (const std::u16string& p : made)
                h.keys.erase(p);
        }))
        return e;
    if (disposition)
        *disposition = REG_CREATED_NEW_KEY;
    *result = NewHandle(hive, path, h.keys[path].serial, access);
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    std::lock_guard<std::mutex> guard(s_lock);
    if (HiveOf(key) >= 0)
        return ERROR_SUCCESS;
    // Erased from the set first, so closing twice gives an error rather than a second delete.
    if (!s_handles.erase(key))
        return ERROR_INVALID_HANDLE;
    delete key;
    return ERROR_SUCCESS;
}

LONG RegDeleteKeyW(HKEY root, const char16_t* subKey) {
    std::lock_guard<std::mutex> guard(s_lock);
    int hive;
    std::u16string path, spelled;
    if (LONG e = Resolve(root, subKey, &hive, &path, &spelled))
        return e;
    Hive& h = s_hives[hive];
    auto it = h.keys.find(path);
    if (path.empty())
        return ERROR_ACCESS_DENIED;
    if (it == h.keys.end())
        return ERROR_FILE_NOT_FOUND;
    auto next = std::next(it);
    if (next != h.keys.end() && next->first.size() > path.size() &&
        next->first.compare(0, path.size(), path) == 0 && next->first[path.size()] == u'\\')
        return ERROR_ACCESS_DENIED;
    // Kept with its serial and values, so after a failed write the key is back and handles open on
    // it work again.
    Key old = std::move(it->second);
    h.keys.erase(it);
    return Commit(hive, [&] { h.keys[path] = std::move(old); });
}

LONG RegDeleteValueW(HKEY key, const char16_t* name) {
    std::lock_guard<std::mutex> guard(s_lock);
    int hive;
    Key* k;
    ValueAt it;
    if (LONG e = FindValue(key, KEY_SET_VALUE, name, &hive, &k, &it))
        return e;
    Value old = std::move(it->second);
    std::u16string folded = it->first;
    k->values.erase(it);
    return Commit(hive, [&] { k->values[folded] = std::move(old); });
}

LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD*, DWORD* type, BYTE* data,
                      DWORD* bytes) {
    if (data && !bytes)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(s_lock);
    int hive;
    Key* k;
    ValueAt it;
    if (LONG e = FindValue(key, KEY_QUERY_VALUE, name, &hive, &k, &it))
        return e;
    const Value& v = it->second;
    if (type)
        *type = v.type;
    DWORD size = DWORD(v.data.size());
    // Nothing is copied into a buffer that is too small; the caller gets the needed size and the
    // type. With null data the same call just asks for the size.
    if (data && *bytes < size) {
        *bytes = size;
        return ERROR_MORE_DATA;
    }
    if (data && size)
        std::memcpy(data, v.data.data(), size);
    if (bytes)
        *bytes = size;
    return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD, DWORD type, const BYTE* data,
                    DWORD bytes) {
    if ((bytes && !data) || bytes > REG_MAX_DATA)
        return ERROR_INVALID_PARAMETER;
    std::u16string spelled = name ? name : u"";
    if (spelled.size() > REG_MAX_VALUE_NAME)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(s_lock);
    int hive;
    LONG error;
    Key* k = Lookup(key, KEY_SET_VALUE, &hive, &error);
    if (!k)
        return error;
    std::u16string folded = Fold(spelled);
    auto it = k->values.find(folded);
    bool had = it != k->values.end();
    Value old = had ? it->second : Value{};
    Value& v = k->values[folded];
    // A new write keeps the spelling of the first: set Foo, then FOO, and the name stays Foo.
    v.name = had ? old.name : spelled;
    v.type = type;
    v.data.assign(data, data + bytes);
    return Commit(hive, [&] {
        if (had)
            k->values[folded] = std::move(old);
        else
            k->values.erase(folded);
    });
}

void RegSetStoreFolder(const char* folder) {
    std::lock_guard<std::mutex> guard(s_lock);
    s_folder = folder ? folder : "";
    // Each hive is loaded again from the new folder at its next use. Handles stay open but their
    // serials no longer match, so using one gives ERROR_KEY_DELETED.
    for (Hive& h : s_hives)
        h = Hive{};
}

}  // namespace win
