// The text cache: string files per language, the strings read from them,
// and the hand-over of strings to the resolutions waiting for them.
//
// Concepts.
//   file record   one string file of a language (text ids [first, end)),
//                 made by TextSetLanguageFiles. It joins the loading list
//                 when a string of it is requested without data and leaves
//                 it after one read, good or bad; its download is asked
//                 for at most once.
//   string record (text id, language): its waiting resolutions and, once
//                 read, a private copy of its record from the file. Every
//                 record sits in the LRU list (least recently used first);
//                 one with data and waiting requesters also in the ready
//                 list, which the update empties.
//   cache clock   milliseconds, advanced only by TextUpdate; expiry frees
//                 strings with data and no requesters after
//                 TEXT_CACHE_EXPIRE_MS, oldest first, stopping at the first
//                 one that must stay (so at most 128 a tick, cheaply).
//
// Polls. A file being loaded is polled on every update, but only looks at
// the file system on its first poll and then when its poll time enters a
// new 32 ms step (first 256 ms) or 128 ms step (after), so a missing file
// costs little while it downloads.
//
// Outside input. Files come from servers: every record is checked before
// use (header inside the file, record inside the file, at least the 6 header
// bytes, 1 to 16 bits). The first bad record stops the walk with a log line;
// the strings before it are kept but nothing of the file is delivered. A
// text id beyond the language's files (from a server's coded string) gets
// an empty string with a log line.
//
// Everything runs on the thread of the context (the game thread), without
// locks; the file system reads on its own workers, and a poll only asks
// whether the read is done.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/text/textpriv.h"

namespace {

constexpr unsigned EXPIRE_PER_UPDATE = 128;
constexpr uint32_t HEADER_BYTES = 6;

uint64_t Key(unsigned language, uint32_t textId) {
    return (uint64_t(language) << 32) | textId;
}

TextString* FindString(TextCache* cache, unsigned language, uint32_t textId) {
    auto it = cache->table.find(Key(language, textId));
    return it == cache->table.end() ? nullptr : it->second.get();
}

TextString* FindOrCreateString(TextCache* cache, unsigned language, uint32_t textId) {
    if (TextString* string = FindString(cache, language, textId))
        return string;
    auto string = std::make_unique<TextString>();
    string->textId = textId;
    string->language = language;
    TextString* raw = string.get();
    cache->table.emplace(Key(language, textId), std::move(string));
    cache->lru.InsertTail(raw);
    return raw;
}

void Touch(TextCache* cache, TextString* string) {
    string->lastUse = cache->clock;
    cache->lru.Unlink(string);
    cache->lru.InsertTail(string);
}

void MakeReady(TextCache* cache, TextString* string) {
    if (!string->readyLink.IsLinked())
        cache->ready.InsertTail(string);
}

void Store(TextCache* cache, unsigned language, uint32_t textId, const uint8_t* record,
           uint32_t bytes) {
    TextString* string = FindString(cache, language, textId);
    if (!string && bytes <= HEADER_BYTES)
        return;  // an empty text nobody asked for
    if (!string)
        string = FindOrCreateString(cache, language, textId);
    Touch(cache, string);
    if (!string->hasData) {
        string->data.assign(record, record + bytes);
        string->hasData = true;
    }
}

HHandle SystemOpen(const char16_t* fileId) {
    uint32_t error = 0;
    return FileOpen(fileId, FILE_OPEN_READ, &error);
}

const TextFileOps s_systemOps = {SystemOpen, FileIsReady, FileLock, FileUnlock, HandleClose};

const TextFileOps* Ops(const TextCache* cache) {
    return cache->fileOps ? cache->fileOps : &s_systemOps;
}

void CloseFile(const TextCache* cache, TextFile* file) {
    if (file->file) {
        Ops(cache)->close(file->file);
        file->file = nullptr;
    }
}

// Reads the file's records; false at a bad record.
bool ReadRecords(TextCache* cache, TextFile* file, const uint8_t* data, uint32_t size) {
    uint32_t offset = 0;
    for (uint32_t id = file->first; id < file->end; ++id) {
        bool good = size - offset >= HEADER_BYTES;
        uint32_t bytes = 0;
        if (good) {
            CByteReader reader(data + offset, size - offset);
            bytes = reader.U16();
            reader.U16();
            uint32_t bits = reader.U8();
            good = bytes >= HEADER_BYTES && bytes <= size - offset && bits >= 1 && bits <= 16;
        }
        if (!good) {
            LogMsg(2, "Invalid text string file data at language %u string %u", file->language,
                   id);
            return false;
        }
        Store(cache, file->language, id, data + offset, bytes);
        offset += bytes;
    }
    return true;
}

void Poll(TextCache* cache, TextFile* file, uint32_t elapsed) {
    uint32_t old = file->pollTime;
    file->pollTime = old + elapsed;
    if (old) {
        uint32_t changed = old ^ file->pollTime;
        if (old <= 256 ? !(changed & ~0x1Fu) : !(changed & ~0x7Fu))
            return;
    }
    uint32_t archiveId = ExtractArchiveFileId(file->fileId, nullptr);
    if (archiveId && !file->downloadRequested) {
        ASSERT(cache->m_downloadFunc);
        file->downloadRequested = true;
        cache->m_downloadFunc(archiveId);
    }
    const TextFileOps* ops = Ops(cache);
    if (!file->file) {
        file->file = ops->open(file->fileId);
        if (!file->file)
            return;
    }
    if (!ops->isReady(file->file))
        return;
    uint32_t size = 0;
    const void* data = ops->lock(file->file, &size);
    bool good = ReadRecords(cache, file, static_cast<const uint8_t*>(data), data ? size : 0);
    ops->unlock(file->file, data);
    CloseFile(cache, file);
    file->pollTime = 0;
    cache->loading.Unlink(file);
    if (!good)
        return;
    for (uint32_t id = file->first; id < file->end; ++id) {
        TextString* string = FindString(cache, file->language, id);
        if (string && string->hasData && string->m_pendingArray.Count())
            MakeReady(cache, string);
    }
}

void FreeString(TextCache* cache, TextString* string) {
    ASSERT(!string->m_pendingArray.Count());
    cache->table.erase(Key(string->language, string->textId));  // unlinks it
}

void Expire(TextCache* cache) {
    for (unsigned freed = 0; freed < EXPIRE_PER_UPDATE; ++freed) {
        TextString* string = cache->lru.Head();
        if (!string || !string->hasData || string->m_pendingArray.Count() ||
            cache->clock - string->lastUse <= TEXT_CACHE_EXPIRE_MS)
            return;
        FreeString(cache, string);
    }
}

}  // namespace

void TextSetDownloadFunc(TextDownloadProc proc, uint32_t stringsPerFile) {
    TextCache* cache = &TextContextGet()->cache;
    cache->m_downloadFunc = proc;
    cache->m_stringsPerFile = stringsPerFile;
}

void TextSetLanguageFiles(unsigned language, unsigned fileCount, const char16_t* const* fileIds) {
    TextCache* cache = &TextContextGet()->cache;
    ASSERT(language < TEXT_LANGUAGES);
    ASSERT(cache->m_stringsPerFile);
    ASSERT(cache->m_fileArray[language].empty());
    ASSERT(!fileCount || fileIds);
    uint32_t per = cache->m_stringsPerFile;
    ASSERT(uint64_t(fileCount) * per <= UINT32_MAX);
    for (unsigned i = 0; i < fileCount; ++i) {
        auto file = std::make_unique<TextFile>();
        ASSERT(fileIds[i]);
        file->fileId = fileIds[i];
        file->language = language;
        file->first = i * per;
        file->end = file->first + per;
        cache->m_fileArray[language].push_back(std::move(file));
    }
}

void TextCacheSetFileOps(const TextFileOps* ops) {
    TextContextGet()->cache.fileOps = ops;
}

void TextCacheRequest(unsigned language, uint32_t textId, TextResolution* resolution) {
    TextCache* cache = &TextContextGet()->cache;
    ASSERT(language < TEXT_LANGUAGES);
    const auto& files = cache->m_fileArray[language];
    // Before a language's files are set up every id lies beyond them.
    uint32_t fileIndex =
        cache->m_stringsPerFile ? textId / cache->m_stringsPerFile : 0xFFFFFFFFu;
    TextString* string = FindOrCreateString(cache, language, textId);
    Touch(cache, string);
    string->m_pendingArray.Add(resolution);
    if (fileIndex >= files.size() && !string->hasData) {
        // Text ids come inside servers' strings: one beyond the files reads
        // as an empty text.
        LogMsg(2, "Text: text id %u is beyond the %u string files of language %u.", textId,
               unsigned(files.size()), language);
        static const uint8_t s_empty[HEADER_BYTES] = {HEADER_BYTES, 0, 0, 0, 16, 0};
        string->data.assign(s_empty, s_empty + HEADER_BYTES);
        string->hasData = true;
    }
    if (string->hasData) {
        MakeReady(cache, string);
        return;
    }
    TextFile* file = files[fileIndex].get();
    if (file->loadLink.IsLinked())
        cache->loading.Unlink(file);
    cache->loading.InsertTail(file);
}

void TextCacheDeliver() {
    TextCache* cache = &TextContextGet()->cache;
    ++cache->delivering;
    while (TextString* string = cache->ready.Head()) {
        // Requesters are served last first; one that requests this string
        // again joins the same round.
        while (unsigned n = string->m_pendingArray.Count()) {
            TextResolution* resolution = string->m_pendingArray[n - 1];
            string->m_pendingArray.SetCount(n - 1);
            TextResolveArrived(resolution, string->textId, string);
        }
        // A result procedure that resolved again has run a nested update,
        // which may have served and unlinked this string already.
        if (string->readyLink.IsLinked())
            cache->ready.Unlink(string);
    }
    --cache->delivering;
}

void TextCacheDestroy(TextCache* cache) {
    for (auto& files : cache->m_fileArray)
        for (auto& file : files)
            CloseFile(cache, file.get());
    for (auto& entry : cache->table)
        entry.second->m_pendingArray.Clear();
    cache->table.clear();
}

void TextCacheUpdate(unsigned elapsedMs) {
    TextCache* cache = &TextContextGet()->cache;
    cache->clock += elapsedMs;
    Expire(cache);
    for (TextFile* file : cache->loading)  // a poll may unlink the file it reads
        Poll(cache, file, elapsedMs);
    TextCacheDeliver();
}

void TextUpdate(unsigned elapsedMs) {
    TextCacheUpdate(elapsedMs);
    TextResolveFlushPlain();
}
