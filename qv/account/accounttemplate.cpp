/*
 * Keeps the player's skill and equipment templates as text files below the user data folder, with
 * an in-memory table of ids over them. Loading a type lists its folders and files without reading
 * them; a template's words are read, decoded and cached the first time they are asked for. Saves
 * and deletes change the disk first, then the table, then broadcast, so a failed disk step leaves
 * the table as it was. The table lives in the account context, which must hold a store before the
 * calls that use ids or load state.
 */
#include "qv/account/accounttemplate.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/path.h"
#include "base/os/win32/install/install.h"
#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "base/rtl/path.h"
#include "base/rtl/str.h"
#include "engine/frame/frame.h"
#include "qv/account/accountctx.h"

namespace {

const char16_t* const s_directory[ACCOUNT_TEMPLATE_TYPES] = {u"Templates/Skills",
                                                            u"Templates/Equipment"};
// A code is tens of characters; anything longer is not one of ours.
constexpr size_t FILE_READ_BYTES = 4096;
// Both record sizes below must stay within this bound, since loads and saves copy a whole record
// into the cache.
constexpr unsigned CACHE_WORDS = 50;
constexpr unsigned RECORD_WORDS[ACCOUNT_TEMPLATE_TYPES] = {sizeof(TemplateSkill) / 4,
                                                           sizeof(TemplateEquip) / 4};

// A folder belongs to no store; its table key uses 0 in that place, on load and on unload alike.
struct TemplateDir {
    uint32_t id = 0;
    std::u16string path;
    uint32_t type = 0;
};

struct TemplateRecord {
    // Set by IdManager::Add; ReleaseTemplate relies on it to free the right slot.
    uint32_t id = 0;
    std::u16string path;  // without the extension
    uint32_t store = 0;
    uint32_t type = 0;
    uint32_t cache[CACHE_WORDS] = {};  // filled when its first word is not 0
    // Words that begin with 0 count as not cached, so the next load goes to the file again.
    bool Cached() const { return cache[0] != 0; }
};

// Records by id: index 0 is never used, and the most recently freed id is
// the next one handed out.
template <class T>
class IdManager {
public:
    // Ids come back last in, first out: after releasing 3 and then 5, the next two adds get 5 and
    // then 3. An id kept past its release may therefore name another record later.
    uint32_t Add(std::unique_ptr<T> record) {
        uint32_t id;
        if (!m_freed.empty()) {
            id = m_freed.back();
            m_freed.pop_back();
            m_slots[id] = std::move(record);
        } else {
            id = uint32_t(m_slots.size());
            m_slots.push_back(std::move(record));
        }
        m_slots[id]->id = id;
        return id;
    }
    // Null for 0, for an id past the end and for a freed slot, so one test covers every invalid
    // id.
    T* Get(uint32_t id) const { return id < m_slots.size() ? m_slots[id].get() : nullptr; }
    bool Validate(uint32_t id) const { return Get(id) != nullptr; }
    // The assert also catches a second release, which would put the id on the free list twice and
    // hand it to two records.
    void Release(uint32_t id) {
        ASSERT(Validate(id));
        m_slots[id].reset();
        m_freed.push_back(id);
    }
    // One past the highest id ever handed out, not a count of live records: loops run from 1 and
    // skip the null slots.
    uint32_t End() const { return uint32_t(m_slots.size()); }

private:
    // Starts with one empty slot, which makes the first id 1 and leaves 0 free to mean "no
    // record".
    std::vector<std::unique_ptr<T>> m_slots = std::vector<std::unique_ptr<T>>(1);
    std::vector<uint32_t> m_freed;
};

}  // namespace

// The id managers own the records and the maps hold just ids. A map key is built from its record's
// path, store and type, so whatever changes or frees a record must take the old key out of the map
// as well.
struct AccountTemplateStore {
    uint32_t state[ACCOUNT_TEMPLATE_TYPES] = {};
    IdManager<TemplateDir> dirIds;
    std::unordered_map<std::u16string, uint32_t> dirs;  // by Key()
    IdManager<TemplateRecord> templateIds;
    std::unordered_map<std::u16string, uint32_t> templates;  // by Key()
};

namespace {

// A type goes from NONE through RUNNING to DONE in AccountCliTemplateLoadType; unloading it
// returns it to NONE, which is the one state a load starts from.
enum : uint32_t { LOAD_NONE = 0, LOAD_RUNNING = 1, LOAD_DONE = 2 };

AccountTemplateStore& Store() {
    return *AccountCliCtx().templates;
}

// The number itself travels in the pointer argument. There is no memory behind it, so a receiver
// casts it back and must not dereference it.
void Broadcast(uint32_t msg, uint32_t number) {
    FrameBroadcastMsg(msg, reinterpret_cast<void*>(uintptr_t(number)), nullptr);
}

// Table keys: the path without regard to ASCII case, then store and type.
std::u16string Key(const std::u16string& path, uint32_t store, uint32_t type) {
    // "Fire\Bolt" in store 0 with type 1 gives "fire\bolt" followed by the characters 0, 0 and 1.
    // Letters beyond ASCII keep their case, so names that differ just there are two templates. The
    // key has embedded zeros and must be handled by length.
    std::u16string key = path;
    for (char16_t& c : key)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    key += u'\0';
    key += char16_t(store);
    key += char16_t(type);
    return key;
}

bool Forbidden(char16_t c) {
    // Characters from 0x80 up are looked up as 'x', which is not in the list, and so pass. A plain
    // cast to char would cut U+012E down to 0x2E and refuse it as a dot. The backslash is allowed
    // here because CleanName splits on it.
    return c < 32 || std::strchr(".*:/<>|\"?", c < 0x80 ? char(c) : 'x') != nullptr;
}

// The cleaned name, split at '\' with its empty parts dropped: a name can
// only ever name something below its folder. Empty when nothing remains.
std::u16string CleanName(const char16_t* name) {
    // With two backslashes in the middle, "  ..Fire:\\Bolt. " loses its leading spaces and dots,
    // then the colon and the last dot, then the space at the end, and the split joins the rest as
    // "Fire\Bolt".
    const char16_t* s = name;
    while (*s && *s <= 32)
        ++s;
    while (*s == u'.')
        ++s;
    std::u16string clean;
    // The limit counts the characters kept, not those read, and cuts a longer name short without
    // an error.
    for (; *s && clean.size() < ACCOUNT_TEMPLATE_PATH_CHARS - 1; ++s)
        if (!Forbidden(*s))
            clean += *s;
    // Trimming has to follow the filter: in "Bolt ." the space becomes the last character once the
    // dot is gone.
    while (!clean.empty() && clean.back() <= 32)
        clean.pop_back();
    std::u16string joined;
    size_t at = 0;
    while (at <= clean.size()) {
        size_t end = clean.find(u'\\', at);
        // Without this, npos + 1 would wrap to 0 and the loop would start over. With the size, the
        // next start lies past the end and the loop stops, for an empty name too.
        if (end == std::u16string::npos)
            end = clean.size();
        if (end > at) {
            if (!joined.empty())
                joined += u'\\';
            joined.append(clean, at, end - at);
        }
        at = end + 1;
    }
    return joined;
}

// The type indexes s_directory unchecked, so callers must have it in range. The folder need not
// exist yet; Save creates it.
void TypeFolder(uint32_t type, char16_t (&folder)[ACCOUNT_TEMPLATE_PATH_CHARS]) {
    char16_t data[ACCOUNT_TEMPLATE_PATH_CHARS];
    InstallGetUserDataPath(data, ACCOUNT_TEMPLATE_PATH_CHARS);
    PathCombine(folder, data, s_directory[type], ACCOUNT_TEMPLATE_PATH_CHARS);
}

// The template's file below its type's folder, or empty when the whole path
// would not fit.
std::u16string FileBelow(const char16_t* folder, const std::u16string& path) {
    std::u16string file = path + u".txt";
    // The 1 is the separator, and >= keeps room for the terminator: a folder of 20 characters with
    // "a.txt" needs 20 + 1 + 5 = 26 and fits if the limit is at least 27.
    if (StrLen(folder) + 1 + file.size() >= ACCOUNT_TEMPLATE_PATH_CHARS)
        return {};
    return file;
}

// For ids the caller vouches for: 0 or a released id is a programming error and asserts, where the
// enumerations report their end by returning false.
TemplateRecord* LookupTemplate(uint32_t templateId) {
    TemplateRecord* record = Store().templateIds.Get(templateId);
    ASSERT_TEXT(record, "m_templateIdManager.Validate(templateId)");
    return record;
}

void ReleaseTemplate(TemplateRecord* record) {
    AccountTemplateStore& store = Store();
    // The id and the key are taken while the record lives, as Release destroys it. The message
    // goes out last, so a receiver finds the id already invalid. The file is not touched; deleting
    // it is the caller's part.
    const uint32_t id = record->id;
    store.templates.erase(Key(record->path, record->store, record->type));
    store.templateIds.Release(id);
    Broadcast(UI_MSG_ACCOUNT_TEMPLATE_RELEASED, id);
}

// Finds the paths below the folder that the pattern's name matches, as
// cleaned names relative to the folder.
void FindBelow(const char16_t* folder, const char16_t* name, uint32_t flags, bool dropExtension,
               std::vector<std::u16string>* found) {
    char16_t pattern[ACCOUNT_TEMPLATE_PATH_CHARS];
    PathCombine(pattern, folder, name, ACCOUNT_TEMPLATE_PATH_CHARS);
    CArray<PathFindEntry> list;
    PathFindFiles(&list, pattern, flags | PATH_FIND_RECURSE);
    const size_t prefix = StrLen(folder);
    for (unsigned i = 0; i < list.Count(); ++i) {
        const char16_t* path = list[i].path;
        // The character after the prefix must be a separator, or a sibling such as "Skills2" would
        // pass as being below "Skills". It is read just when the prefix matched, so the index
        // stays within the path.
        if (StrCmp(path, folder, prefix) != 0 || path[prefix] != u'/')
            continue;
        std::u16string relative(path + prefix + 1);
        for (char16_t& c : relative)
            if (c == u'/')
                c = u'\\';
        if (dropExtension) {
            // A dot counts as the extension's when it follows the last separator. In "v1.2\Bolt"
            // the dot is at 2 and the separator at 4, so nothing is cut; without the test the
            // result would be "v1".
            const size_t dot = relative.rfind(u'.');
            const size_t slash = relative.rfind(u'\\');
            if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash))
                relative.resize(dot);
        }
        std::u16string clean = CleanName(relative.c_str());
        if (!clean.empty())
            found->push_back(std::move(clean));
    }
}

// Reads the template's file into words; false with the error word.
bool ReadFile(const TemplateRecord& record, uint32_t* words, uint32_t* error) {
    ASSERT_TEXT(record.store == ACCOUNT_TEMPLATE_STORE_LOCAL,
                "ACCOUNT_TEMPLATE_STORE_LOCAL == record->store");
    char16_t folder[ACCOUNT_TEMPLATE_PATH_CHARS];
    TypeFolder(record.type, folder);
    const std::u16string file = FileBelow(folder, record.path);
    std::vector<char> bytes;
    // A path too long for FileBelow comes back empty and is reported just like a file that cannot
    // be read.
    if (file.empty() || !OsReadFileBelow(folder, file.c_str(), FILE_READ_BYTES, &bytes)) {
        *error = TEMPLATE_ERROR_FILE;
        return false;
    }
    // The content is 8-bit text.
    std::u16string code(bytes.size(), u'\0');
    // The step through uint8_t keeps bytes from 0x80 up positive: 0xE9 becomes U+00E9, where a
    // signed char would widen to U+FFE9.
    for (size_t i = 0; i < bytes.size(); ++i)
        code[i] = char16_t(uint8_t(bytes[i]));
    bool valid;
    // Each decoder writes its own struct through the word buffer and sets the error word itself,
    // so a bad code can be told from a missing file.
    if (record.type == ACCOUNT_TEMPLATE_TYPE_SKILL)
        valid = TemplateSkillDecode(code.c_str(), reinterpret_cast<TemplateSkill*>(words), error);
    else
        valid = TemplateEquipDecode(code.c_str(), reinterpret_cast<TemplateEquip*>(words), error);
    return valid;
}

// Serves both types as plain words, from the cache if it is filled and from the file if not. Once
// cached, a change made to the file from outside is not seen until the type is unloaded and loaded
// again.
bool Load(uint32_t templateId, uint32_t type, uint32_t* words, uint32_t* error) {
    ASSERT_TEXT(words, "data");
    uint32_t own;
    if (!error)
        error = &own;
    *error = TEMPLATE_ERROR_NONE;
    const unsigned count = RECORD_WORDS[type];
    // Cleared before anything can fail, so a caller that ignores the result sees zeros and not its
    // old data.
    std::memset(words, 0, count * 4);
    TemplateRecord* record = LookupTemplate(templateId);
    ASSERT_TEXT(record->type == type, "recordBase->type == type");
    if (record->Cached()) {
        std::memcpy(words, record->cache, count * 4);
        return true;
    }
    // Decoding goes into a buffer of its own, and both the cache and the caller's data are filled
    // after it succeeds; a code that breaks off halfway reaches neither.
    uint32_t read[CACHE_WORDS] = {};
    if (!ReadFile(*record, read, error)) {
        std::memset(record->cache, 0, sizeof record->cache);
        return false;
    }
    std::memcpy(record->cache, read, count * 4);
    std::memcpy(words, read, count * 4);
    return true;
}

// Writes the file, then updates or adds the record. With overwrite set, a name already in the
// table replaces that template under its existing id; a new name gets a new id. The error pointer
// is required here, and the public wrappers supply a local one when their caller passes null.
bool Save(uint32_t type, uint32_t storeId, const char16_t* name, const uint32_t* words,
          bool overwrite, uint32_t* error) {
    ASSERT_TEXT(storeId < ACCOUNT_TEMPLATE_STORES, "store < ACCOUNT_TEMPLATE_STORES");
    ASSERT_TEXT(name, "name");
    ASSERT_TEXT(error, "error");
    *error = TEMPLATE_ERROR_NONE;
    std::u16string path = CleanName(name);
    AccountTemplateStore& store = Store();
    const std::u16string key = Key(path, storeId, type);
    // The iterator is used again after the file is written, so nothing in between may change the
    // map.
    auto found = store.templates.find(key);
    // The disk tells letter case apart where the table does not: a save over
    // a template writes that template's own file.
    if (overwrite && found != store.templates.end())
        path = store.templateIds.Get(found->second)->path;
    char16_t folder[ACCOUNT_TEMPLATE_PATH_CHARS];
    TypeFolder(type, folder);
    // An empty file stands for two cases: a name with nothing left after cleaning, and a path too
    // long for the folder.
    const std::u16string file = path.empty() ? std::u16string() : FileBelow(folder, path);
    if (file.empty()) {
        *error = TEMPLATE_ERROR_INVALID_NAME;
        return false;
    }

    CArray<char16_t> code;
    if (type == ACCOUNT_TEMPLATE_TYPE_SKILL)
        TemplateSkillEncode(*reinterpret_cast<const TemplateSkill*>(words), &code);
    else
        TemplateEquipEncode(*reinterpret_cast<const TemplateEquip*>(words), &code);
    std::string text;
    // Ends at the first zero, so a terminator counted in the array does not get into the file.
    for (unsigned i = 0; i < code.Count() && code[i]; ++i)
        text += char(code[i]);

    // The folder comes first, and if it cannot be made the write is not tried.
    if (PathCreateDirectory(folder, PATH_CREATE_PARENTS) != PATH_CREATE_OK ||
        !OsWriteFileBelow(folder, file.c_str(), text.data(), text.size(), overwrite)) {
        LogMsgW(1, u"Template '%s' not saved: %S", path.c_str(), std::strerror(errno));
        *error = TEMPLATE_ERROR_FILE;
        return false;
    }

    // The template keeps its id, so holders of it stay valid and learn from the message that the
    // content changed. The cache takes the new words at once, which spares the next load a read.
    if (found != store.templates.end()) {
        TemplateRecord* record = store.templateIds.Get(found->second);
        std::memcpy(record->cache, words, RECORD_WORDS[type] * 4);
        Broadcast(UI_MSG_ACCOUNT_TEMPLATE_REPLACED, record->id);
        return true;
    }
    auto record = std::make_unique<TemplateRecord>();
    record->path = path;
    record->store = storeId;
    record->type = type;
    std::memcpy(record->cache, words, RECORD_WORDS[type] * 4);
    const uint32_t id = store.templateIds.Add(std::move(record));
    // The key and the record's path come from the same cleaned name; ReleaseTemplate later
    // rebuilds the key from that path to find this entry.
    store.templates.emplace(key, id);
    Broadcast(UI_MSG_ACCOUNT_TEMPLATE_ADDED, id);
    return true;
}

// True also for a record outside the local store: it has no file here to remove, and the caller
// may go on to release it.
bool DeleteFileOf(const TemplateRecord& record, const std::u16string& path) {
    if (record.store != ACCOUNT_TEMPLATE_STORE_LOCAL)
        return true;
    char16_t folder[ACCOUNT_TEMPLATE_PATH_CHARS];
    TypeFolder(record.type, folder);
    const std::u16string file = FileBelow(folder, path);
    return !file.empty() && OsDeleteFileBelow(folder, file.c_str());
}

// Whether the path holds the filter with no '\' after its first occurrence.
bool MatchesFilter(const std::u16string& path, const char16_t* filter) {
    // With the filter "Fire\", "Fire\Bolt" matches and "Fire\Old\Bolt" does not, which lists one
    // folder level at a time. An empty filter matches at 0 and leaves just the names without a
    // separator. Letter case counts here, unlike in the table keys.
    const size_t at = path.find(filter);
    return at != std::u16string::npos &&
           path.find(u'\\', at + StrLen(filter)) == std::u16string::npos;
}

}  // namespace

AccountTemplateStore* AccountTemplateStoreCreate() {
    return new AccountTemplateStore;
}

// Works on the store it is given and not through the context. Each live template is announced as
// released before the store is freed; folders go without a message.
void AccountTemplateStoreDestroy(AccountTemplateStore* store) {
    if (!store)
        return;
    for (uint32_t id = 1; id < store->templateIds.End(); ++id) {
        if (store->templateIds.Validate(id)) {
            store->templateIds.Release(id);
            Broadcast(UI_MSG_ACCOUNT_TEMPLATE_RELEASED, id);
        }
    }
    delete store;
}

void AccountCliTemplateLoadType(uint32_t type) {
    ASSERT_TEXT(type < ACCOUNT_TEMPLATE_TYPES, "type < arrsize(m_state)");
    AccountTemplateStore& store = Store();
    // Repeated calls are free, whether the type is loading or loaded. To pick up files added on
    // disk, unload the type first.
    if (store.state[type] != LOAD_NONE)
        return;
    store.state[type] = LOAD_RUNNING;
    char16_t folder[ACCOUNT_TEMPLATE_PATH_CHARS];
    TypeFolder(type, folder);

    std::vector<std::u16string> found;
    FindBelow(folder, u"*", PATH_FIND_DIRECTORIES, false, &found);
    for (std::u16string& path : found) {
        std::u16string key = Key(path, 0, type);
        // Two names can share a key, such as "Fire" and "fire" on a disk that tells case apart;
        // the first one found stays and the other is not listed.
        if (store.dirs.count(key))
            continue;
        auto dir = std::make_unique<TemplateDir>();
        dir->path = std::move(path);
        dir->type = type;
        store.dirs.emplace(std::move(key), store.dirIds.Add(std::move(dir)));
    }

    found.clear();
    FindBelow(folder, u"*.txt", PATH_FIND_FILES, true, &found);
    for (std::u16string& path : found) {
        // The key is built before the path is moved into the record. The record's cache stays
        // empty, as listing does not open the file.
        std::u16string key = Key(path, ACCOUNT_TEMPLATE_STORE_LOCAL, type);
        if (store.templates.count(key))
            continue;
        auto record = std::make_unique<TemplateRecord>();
        record->path = std::move(path);
        record->store = ACCOUNT_TEMPLATE_STORE_LOCAL;
        record->type = type;
        store.templates.emplace(std::move(key), store.templateIds.Add(std::move(record)));
    }

    // Set before the message, so a receiver that asks AccountCliTemplateIsReady gets true. This
    // one message covers the whole type; the templates listed here are not announced one by one.
    store.state[type] = LOAD_DONE;
    Broadcast(UI_MSG_ACCOUNT_TEMPLATE_LOADED, type);
}

bool AccountCliTemplateIsReady(uint32_t type) {
    ASSERT_TEXT(type < ACCOUNT_TEMPLATE_TYPES, "type < arrsize(m_state)");
    return Store().state[type] == LOAD_DONE;
}

void AccountCliTemplateUnloadType(uint32_t type) {
    ASSERT_TEXT(type < ACCOUNT_TEMPLATE_TYPES, "type < arrsize(m_state)");
    AccountTemplateStore& store = Store();
    for (uint32_t id = 1; id < store.dirIds.End(); ++id) {
        TemplateDir* dir = store.dirIds.Get(id);
        if (dir && dir->type == type) {
            // The key needs the folder's path, so the map entry goes before the record that holds
            // it.
            store.dirs.erase(Key(dir->path, 0, type));
            store.dirIds.Release(id);
        }
    }
    for (uint32_t id = 1; id < store.templateIds.End(); ++id) {
        TemplateRecord* record = store.templateIds.Get(id);
        // Templates of another store stay, as loading this type again would not bring them back.
        // For the local ones the files remain and each id is announced as released.
        if (record && record->type == type && record->store == ACCOUNT_TEMPLATE_STORE_LOCAL)
            ReleaseTemplate(record);
    }
    store.state[type] = LOAD_NONE;
}

// The id is both cursor and result: start with 0, pass each result back in, and stop at false,
// which also resets it to 0. The order is by id, not by name.
bool AccountCliTemplateEnumDir(uint32_t type, const char16_t* filterPath, uint32_t* dirId) {
    ASSERT_TEXT(dirId, "dirId");
    ASSERT_TEXT(filterPath, "filterPath");
    AccountTemplateStore& store = Store();
    if (*dirId) {
        const TemplateDir* from = store.dirIds.Get(*dirId);
        ASSERT_TEXT(from, "!*dirId || m_templateDirIdManager.Validate(*dirId)");
        ASSERT_TEXT(from->type == type, "record->type == type");
    }
    for (uint32_t id = *dirId + 1; id < store.dirIds.End(); ++id) {
        const TemplateDir* dir = store.dirIds.Get(id);
        if (dir && dir->type == type && MatchesFilter(dir->path, filterPath)) {
            *dirId = id;
            return true;
        }
    }
    *dirId = 0;
    return false;
}

// Walks like AccountCliTemplateEnumDir. With ids 1 and 3 live and 2 freed, the calls give 1, then
// 3, then false. The id passed back in must still be valid, so a caller that deletes while walking
// has to fetch the next one first.
bool AccountCliTemplateEnum(uint32_t type, const char16_t* filterPath, uint32_t* templateId) {
    ASSERT_TEXT(templateId, "templateId");
    ASSERT_TEXT(filterPath, "filterPath");
    AccountTemplateStore& store = Store();
    if (*templateId) {
        const TemplateRecord* from = store.templateIds.Get(*templateId);
        ASSERT_TEXT(from, "!*templateId || m_templateIdManager.Validate(*templateId)");
        ASSERT_TEXT(from->type == type, "record->type == type");
        ASSERT_TEXT(from->store == ACCOUNT_TEMPLATE_STORE_LOCAL, "record->store == store");
    }
    for (uint32_t id = *templateId + 1; id < store.templateIds.End(); ++id) {
        const TemplateRecord* record = store.templateIds.Get(id);
        if (record && record->type == type && record->store == ACCOUNT_TEMPLATE_STORE_LOCAL &&
            MatchesFilter(record->path, filterPath)) {
            *templateId = id;
            return true;
        }
    }
    *templateId = 0;
    return false;
}

const char16_t* AccountCliTemplateDirGetName(uint32_t dirId) {
    const TemplateDir* dir = Store().dirIds.Get(dirId);
    ASSERT_TEXT(dir, "m_templateDirIdManager.Validate(dirId)");
    // The full path below the type's folder, not just its last part. The pointer is into the
    // record and ends with it when the type is unloaded.
    return dir->path.c_str();
}

const char16_t* AccountCliTemplateGetName(uint32_t templateId) {
    const std::u16string& path = LookupTemplate(templateId)->path;
    const size_t slash = path.rfind(u'\\');
    // For "Fire\Bolt" the separator is at 4, so the name starts at 5. The pointer is into the
    // record's path and must not be kept across a rename, delete or unload.
    return path.c_str() + (slash == std::u16string::npos ? 0 : slash + 1);
}

uint32_t AccountCliTemplateGetStore(uint32_t templateId) {
    return LookupTemplate(templateId)->store;
}

uint32_t AccountCliTemplateGetType(uint32_t templateId) {
    return LookupTemplate(templateId)->type;
}

// Needs no loaded type and does not create the folder, so the path may name one that does not
// exist yet.
void AccountCliTemplateGetDirPath(uint32_t type, uint32_t,
                                  char16_t (&path)[ACCOUNT_TEMPLATE_PATH_CHARS]) {
    ASSERT_TEXT(type < ACCOUNT_TEMPLATE_TYPES, "type < arrsize(m_state)");
    TypeFolder(type, path);
}

bool AccountCliTemplateLoadSkill(uint32_t templateId, TemplateSkill* data, uint32_t* error) {
    // The type given here is checked against the record: an equipment template's id asserts
    // instead of being read as skills.
    return Load(templateId, ACCOUNT_TEMPLATE_TYPE_SKILL, reinterpret_cast<uint32_t*>(data), error);
}

bool AccountCliTemplateLoadEquip(uint32_t templateId, TemplateEquip* data, uint32_t* error) {
    return Load(templateId, ACCOUNT_TEMPLATE_TYPE_EQUIP, reinterpret_cast<uint32_t*>(data), error);
}

bool AccountCliTemplateSaveSkill(uint32_t store, const char16_t* name, const TemplateSkill& data,
                                 uint32_t* error) {
    uint32_t own;
    // The true lets a save under a known name replace that template; a rename passes false.
    return Save(ACCOUNT_TEMPLATE_TYPE_SKILL, store, name, reinterpret_cast<const uint32_t*>(&data),
                true, error ? error : &own);
}

bool AccountCliTemplateSaveEquip(uint32_t store, const char16_t* name, const TemplateEquip& data,
                                 uint32_t* error) {
    uint32_t own;
    return Save(ACCOUNT_TEMPLATE_TYPE_EQUIP, store, name, reinterpret_cast<const uint32_t*>(&data),
                true, error ? error : &own);
}

// Saves the words under the new name and then removes the old template, so a failed save leaves
// the old one in place. Unless just the ASCII case changes, the given id is released at the end,
// and the template goes on under the id of the new name.
void AccountCliTemplateRename(uint32_t templateId, const char16_t* newName, uint32_t* error) {
    ASSERT_TEXT(newName, "newName");
    ASSERT_TEXT(templateId, "templateId");
    uint32_t own;
    if (!error)
        error = &own;
    *error = TEMPLATE_ERROR_NONE;
    TemplateRecord* record = LookupTemplate(templateId);
    // A template listed but never read has nothing cached: its file is read
    // first, so a rename never writes an empty record over anything.
    uint32_t words[CACHE_WORDS] = {};
    if (record->Cached()) {
        std::memcpy(words, record->cache, sizeof words);
    } else if (!ReadFile(*record, words, error)) {
        *error = TEMPLATE_ERROR_FILE;
        return;
    }
    const std::u16string oldPath = record->path;
    if (!Save(record->type, ACCOUNT_TEMPLATE_STORE_LOCAL, newName, words, false, error))
        return;
    // Save has broadcast by now, so the record is fetched and checked again by id and not through
    // the earlier pointer.
    record = LookupTemplate(templateId);
    const std::u16string newPath = CleanName(newName);
    // "Bolt" to "bolt" gives equal keys, and deleting here would drop the very record the save
    // just updated. "Bolt" to "Arrow" gives different ones, and the old template can go.
    if (Key(newPath, record->store, record->type) != Key(oldPath, record->store, record->type)) {
        AccountCliTemplateDelete(templateId, error);
        return;
    }
    // The same template in other letter case: the save wrote the new file
    // into this record; the old file goes and the record takes the new name.
    if (!DeleteFileOf(*record, oldPath)) {
        *error = TEMPLATE_ERROR_FILE;
        return;
    }
    AccountTemplateStore& store = Store();
    // Both keys are equal, and emplace does not replace an existing entry, so the old one is
    // erased first.
    store.templates.erase(Key(oldPath, record->store, record->type));
    record->path = newPath;
    store.templates.emplace(Key(newPath, record->store, record->type), templateId);
}

bool AccountCliTemplateDelete(uint32_t templateId, uint32_t* error) {
    ASSERT_TEXT(error, "error");
    *error = TEMPLATE_ERROR_NONE;
    TemplateRecord* record = LookupTemplate(templateId);
    // The file goes first: if that fails, the template stays listed under its id and can be
    // deleted again later.
    if (!DeleteFileOf(*record, record->path)) {
        LogMsgW(1, u"Template '%s' not deleted: %S", record->path.c_str(), std::strerror(errno));
        *error = TEMPLATE_ERROR_FILE;
        return false;
    }
    ReleaseTemplate(record);
    return true;
}

// This call and those after it work on codes and structs alone. They touch neither the store nor
// the disk and need no loaded type.
unsigned AccountCliTemplateCodeGetKind(const char16_t* templateCode) {
    ASSERT_TEXT(templateCode, "templateCode");
    return TemplateCodeGetKind(templateCode);
}

void AccountCliTemplateSkillEncode(const TemplateSkill& data, CArray<char16_t>* text) {
    TemplateSkillEncode(data, text);
}

bool AccountCliTemplateSkillDecode(const char16_t* code, TemplateSkill* data, uint32_t* error) {
    // The error pointer is handed on as given, without the local replacement that Load provides
    // for null.
    return TemplateSkillDecode(code, data, error);
}

void AccountCliTemplateEquipEncode(const TemplateEquip& data, CArray<char16_t>* text) {
    TemplateEquipEncode(data, text);
}

bool AccountCliTemplateEquipDecode(const char16_t* code, TemplateEquip* data, uint32_t* error) {
    return TemplateEquipDecode(code, data, error);
}

bool AccountCliTemplateSkillUsesSecondary(const TemplateSkill& data) {
    return TemplateSkillUsesSecondary(data);
}

void AccountCliTemplateSkillClearUnusedSecondary(TemplateSkill* data) {
    TemplateSkillClearUnusedSecondary(data);
}
