// The composite data catalogue: the walker of its file and the tables the
// composite parts are looked up in.
#include "qv/composite/compdata.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "qv/const/constchar.h"

namespace {

// Bit 31 of a file id. Parsing refuses ids that would reach it, and the path maker asserts that it
// is clear.
constexpr uint32_t COMPOSITE_FILE_ID_RESERVED = 0x80000000u;
constexpr unsigned COMPOSITE_PATH_CHARS = 4;  // an archive pseudo path and its terminator
// One flag per file slot; 1 marks a texture, whose half-resolution twin has the next file id.
// Slots 0, 5 and 10 are not textures.
constexpr uint8_t s_fileFlags[COMPOSITE_FILES] = {0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0};

// A run of ids in the shared pool: count of them, beginning at index start. Both are u16, which is
// why the parser limits the total number of listed ids.
struct CompositeList {
    uint16_t count;
    uint16_t start;
};
struct CompositeSet {
    CompositeList list[COMPOSITE_PROFESSIONS][COMPOSITE_TYPES];
};

// The three arrays depend on each other: a set's lists index the pool, and the pool's ids index
// items. Fill and free them together.
struct CompositeData {
    CArray<CompositeSet> sets;
    CArray<uint16_t> pool;
    CArray<CompositeItem> items;
};
CompositeData s_compData;

// The record area's reader: file ids straight from the bytes.
struct CompositeCursor {
    const uint8_t* at;
    const uint8_t* end;
};

// Hands out the next four bytes and steps past them. With fewer than four left it returns null and
// leaves the cursor alone, which the parser takes as the end of the records, or as a failure when
// a file id was still due.
const uint8_t* CompositeReadWord(void*, void* cursor) {
    CompositeCursor* c = static_cast<CompositeCursor*>(cursor);
    if (c->end - c->at < 4)
        return nullptr;
    const uint8_t* p = c->at;
    c->at += 4;
    return p;
}

void CompositeOnSetCount(void*, unsigned count) {
    // Each set is cleared explicitly, so that a list not yet reported reads as empty.
    s_compData.sets.SetCount(count);
    for (CompositeSet& set : s_compData.sets)
        set = {};
}

void CompositeOnList(void*, unsigned set, unsigned profession, unsigned type, unsigned count,
                     const uint8_t* ids) {
    CompositeList& list = s_compData.sets[set].list[profession][type];
    list.count = uint16_t(count);
    // Taken before the ids are appended, so it points at this list's first one. With 10 ids
    // already in the pool, a list of 3 gets start 10 and fills 10 to 12.
    list.start = uint16_t(s_compData.pool.Count());
    for (unsigned i = 0; i < count; ++i)
        s_compData.pool.Add(ByteLoadLe16(ids + 2 * i));
}

void CompositeOnItem(void*, uint32_t descriptor) {
    CompositeItem item{};
    item.descriptor = descriptor;
    s_compData.items.Add(item);
}

// Turns a single-bit flag into its slot, for example 8 into slot 3, and stores the id in the
// newest record. It therefore relies on the parser reporting a record before its files.
void CompositeOnItemFile(void*, uint32_t fileId, uint32_t fileFlag) {
    unsigned slot = 0;
    while (slot < COMPOSITE_FILES && fileFlag != (1u << slot))
        ++slot;
    ASSERT_TEXT(slot < COMPOSITE_FILES, "No valid case for switch variable 'fileFlag'");
    CompositeItem& item = s_compData.items.Top();
    // A zero entry means the slot has no file yet; a second file for the same slot would overwrite
    // the first.
    ASSERT_TEXT(item.file[slot] == 0, "ptr->file[file] == 0");
    item.file[slot] = fileId;
}

const CompositeDataCallbacks s_compCallbacks = {CompositeReadWord, CompositeOnSetCount, CompositeOnList,
                                                CompositeOnItem, CompositeOnItemFile};

}  // namespace

// Walks one byte of set count, then a counted u16 id list for each set, profession and type, then
// the records up to the end of the data. Callbacks run while the walk is still checking, so on
// false the caller may hold partial results and must drop them. The reader callback is required;
// the others may be null.
bool CompositeDataParse(const void* data, size_t bytes, const CompositeDataCallbacks& callbacks, void* user) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const uint8_t* end = p + bytes;
    if (!bytes)
        return false;
    const unsigned sets = *p++;
    if (callbacks.onSetCount)
        callbacks.onSetCount(user, sets);
    // The lists first; their ids are checked against the records once
    // those are counted.
    const uint8_t* lists = p;
    unsigned listIds = 0;
    for (unsigned set = 0; set < sets; ++set)
        for (unsigned profession = 0; profession < COMPOSITE_PROFESSIONS; ++profession)
            for (unsigned type = 0; type < COMPOSITE_TYPES; ++type) {
                if (end - p < 2)
                    return false;
                const unsigned count = ByteLoadLe16(p);
                p += 2;
                // Compares against the bytes left rather than advancing first, so p never moves
                // past the end.
                if (size_t(end - p) < 2u * count)
                    return false;
                listIds += count;
                if (listIds >= COMPOSITE_RECORD_LIMIT)
                    return false;  // the pool's starts are u16
                if (callbacks.onList)
                    callbacks.onList(user, set, profession, type, count, p);
                p += 2 * count;
            }
    const uint8_t* listEnd = p;
    CompositeCursor cursor{p, end};
    unsigned records = 0;
    // Running out of words here is the normal end of the file; running out inside a record is an
    // error.
    while (const uint8_t* word = callbacks.readFileId(user, &cursor)) {
        const uint32_t descriptor = ByteLoadLe32(word);
        if (CompositeDescType(descriptor) >= COMPOSITE_TYPES ||
            CompositeDescProfession(descriptor) >= COMPOSITE_PROFESSIONS || ++records >= COMPOSITE_RECORD_LIMIT)
            return false;
        if (callbacks.onItem)
            callbacks.onItem(user, descriptor);
        // The descriptor's low bits say which slots have a file, and the ids follow in slot order.
        // Low bits 101 mean two more words, for slots 0 and 2.
        for (unsigned slot = 0; slot < COMPOSITE_FILES; ++slot) {
            if (!(descriptor & (1u << slot)))
                continue;
            const uint8_t* id = callbacks.readFileId(user, &cursor);
            if (!id)
                return false;
            const uint32_t fileId = ByteLoadLe32(id);
            // Neither the id nor its half-resolution twin may carry bit 31.
            if (fileId >= COMPOSITE_FILE_ID_RESERVED - 1)
                return false;
            if (callbacks.onItemFile)
                callbacks.onItemFile(user, fileId, 1u << slot);
        }
    }
    // Every listed id names a record other than 0.
    for (const uint8_t* q = lists; q < listEnd;) {
        // The first pass already proved that these counts and ids lie inside the data, so no
        // bounds are checked again.
        const unsigned count = ByteLoadLe16(q);
        q += 2;
        for (unsigned i = 0; i < count; ++i, q += 2) {
            const unsigned id = ByteLoadLe16(q);
            // With 5 records, ids 1 to 4 pass. Lookups can then index the records with any listed
            // id.
            if (!id || id >= records)
                return false;
        }
    }
    return true;
}

// Pointers and references handed out by the lookups below point into these arrays and end here.
void CompositeDataClear() {
    s_compData.sets.Free();
    s_compData.pool.Free();
    s_compData.items.Free();
}

bool CompositeDataLoadBytes(const void* data, size_t bytes) {
    // The callbacks append, so leftovers of an earlier load would shift every record's id.
    CompositeDataClear();
    if (CompositeDataParse(data, bytes, s_compCallbacks, nullptr))
        return true;
    // A failed parse may already have stored sets, lists and records; an empty catalogue is left
    // instead of half of one.
    CompositeDataClear();
    return false;
}

bool CompositeDataLoad(uint32_t fileId) {
    CompositeDataClear();
    if (!FileHasDefaultArchive()) {
        LogMsg(2, "Failed to open composite data file %u (no data archive)", fileId);
        return false;
    }
    uint32_t error = 0;
    HFile file = FileOpenById(fileId, FILE_OPEN_READ, &error);
    if (!file) {
        LogMsg(2, "Failed to open composite data file %u (error %u)", fileId, error);
        return false;
    }
    uint32_t bytes = 0;
    const void* data = FileLock(file, &bytes);
    // The callbacks copy what they keep, so the data may be unlocked right after. A failed lock
    // counts as a failed parse.
    const bool parsed = data && CompositeDataLoadBytes(data, bytes);
    if (data)
        FileUnlock(file, data);
    // The handle is closed before the corrupt file is deleted below.
    HandleClose(file);
    if (!parsed) {
        // Archive data, not our own: the corrupt copy goes, and the next
        // start fetches it again; until then no part is known.
        FileDelete(nullptr, fileId);
        FileSetAutoFlush(nullptr, true);
        LogMsg(2, "Failed to parse composite data file %u (corrupt)", fileId);
    }
    return parsed;
}

void CompositeInitialize() {
    // The result is ignored: after a failure the catalogue is empty, and lookups answer with null
    // and a count of 0.
    CompositeDataLoad(COMPOSITE_DATA_FILE);
}

// Finds the ids for a type and profession in a set. If that list is empty it tries one fallback
// set, chosen by the profession's chapter. The pointer returned leads into the pool and is null
// when the fallback is empty too.
const uint16_t* CompositeDataLookup(uint32_t type, uint32_t set, uint32_t profession, uint32_t* count) {
    ASSERT(profession < COMPOSITE_PROFESSIONS);
    ASSERT(type < COMPOSITE_TYPES);
    ASSERT(count);
    *count = 0;
    const unsigned sets = s_compData.sets.Count();
    if (set >= sets)
        return nullptr;
    const CompositeList* list = &s_compData.sets[set].list[profession][type];
    if (!list->count) {
        const uint32_t chapter = ConstCharGetProfessionChapter(profession);
        // Chapters count from 1 and sets from 0, so chapter 3 gives set 2. Chapter 0, or a chapter
        // whose set isn't loaded, falls back to set 0, which exists because the set check above
        // passed.
        uint32_t fallback = chapter ? chapter - 1 : 0;
        if (fallback >= sets)
            fallback = 0;
        list = &s_compData.sets[fallback].list[profession][type];
    }
    *count = list->count;
    return list->count ? s_compData.pool.Ptr() + list->start : nullptr;
}

const uint16_t* CompositeDataGetIds(uint32_t type, uint32_t set, uint32_t profession, uint32_t* count) {
    return CompositeDataLookup(type, set, profession, count);
}

// Returns the ids themselves, with their number in count, and accepts only types from FACE_1 to
// HAIR_0.
const uint16_t* CompositeGetAppearanceCount(uint32_t type, uint32_t set, uint32_t profession, uint32_t* count) {
    ASSERT(type >= COMPOSITE_TYPE_FACE_1 && type <= COMPOSITE_TYPE_HAIR_0);
    return CompositeDataLookup(type, set, profession, count);
}

const CompositeItem& CompositeDataGetItem(uint32_t id) {
    ASSERT_TEXT(id != 0, "id != 0");
    ASSERT_TEXT(id < s_compData.items.Count(), "id < s_items.Count()");
    return s_compData.items[id];
}

// Record 0 is included in the array and the count, though no list may name it.
const CompositeItem* CompositeDataGetItems(uint32_t* count) {
    *count = s_compData.items.Count();
    return s_compData.items.Ptr();
}

bool CompositeDataIsTextureFile(uint32_t slot) {
    ASSERT_TEXT(slot < COMPOSITE_FILES, "file < arrsize(s_fileFlags)");
    return s_fileFlags[slot] != 0;
}

void CompositeDataMakePath(uint32_t fileId, char16_t* path, unsigned pathLength) {
    ASSERT(fileId);
    ASSERT_TEXT(!(fileId & COMPOSITE_FILE_ID_RESERVED), "!(fileId & FILE_ID_RESERVED_BIT)");
    ASSERT_TEXT(pathLength >= COMPOSITE_PATH_CHARS, "pathLength >= FILE_ID_MAX_PATH");
    FileMakeArchivePathId(fileId, path);
}

// An id of 0 or past the records gives COMPOSITE_TYPES, one past the valid types, instead of
// asserting as CompositeDataGetItem does.
uint32_t CompositeDataGetType(uint32_t id) {
    if (!id || id >= s_compData.items.Count())
        return COMPOSITE_TYPES;
    return CompositeDescType(s_compData.items[id].descriptor);
}

bool CompositeDataIsItem(uint32_t id) {
    const uint32_t type = CompositeDataGetType(id);
    // The upper bound shuts out the answer for an unknown id, which would otherwise count as an
    // item.
    return type >= COMPOSITE_TYPE_ITEM && type < COMPOSITE_TYPES;
}

bool CompositeDataIsKind(uint32_t id, uint32_t profession, uint32_t type) {
    if (!id || id >= s_compData.items.Count())
        return false;
    const uint32_t descriptor = s_compData.items[id].descriptor;
    return CompositeDescType(descriptor) == type && CompositeDescProfession(descriptor) == profession;
}

bool CompositeDataIsFileExcluded(uint32_t fileId) {
    ASSERT(fileId && !(fileId & COMPOSITE_FILE_ID_RESERVED));
    return false;
}

// Appends the files of the given records at full resolution, without clearing the output or
// dropping duplicates. An id of 0 or past the records asserts.
void CompositeGetManifestFiles(unsigned count, const uint32_t* ids, CArray<uint32_t>* files) {
    ASSERT(!count || ids);
    ASSERT_TEXT(files, "files");
    for (unsigned i = 0; i < count; ++i) {
        const CompositeItem& item = CompositeDataGetItem(ids[i]);
        // Only logged: the record's files are still added.
        if (CompositeDescType(item.descriptor) < COMPOSITE_TYPE_ITEM)
            LogMsg(1, "Non-item composite %u requested for manifest", ids[i]);
        if (item.descriptor & COMPOSITE_DESC_DEV)
            continue;
        for (uint32_t fileId : item.file)
            if (fileId && !CompositeDataIsFileExcluded(fileId))
                files->Add(fileId);
    }
}

// Unlike the function above, this covers every record from 1 up and swaps textures for their
// twins: file 500 is listed as 501 from slot 1, but as 500 from slot 0.
void CompositeGetAllManifestFiles(CArray<uint32_t>* files) {
    ASSERT_TEXT(files, "files");
    for (unsigned id = 1; id < s_compData.items.Count(); ++id) {
        const CompositeItem& item = s_compData.items[id];
        if (item.descriptor & COMPOSITE_DESC_DEV)
            continue;
        for (unsigned slot = 0; slot < COMPOSITE_FILES; ++slot) {
            uint32_t fileId = item.file[slot];
            if (!fileId)
                continue;
            if (s_fileFlags[slot])
                fileId += 1;  // the half-resolution twin; full textures come on demand
            if (!CompositeDataIsFileExcluded(fileId))
                files->Add(fileId);
        }
    }
}
