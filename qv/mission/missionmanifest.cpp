// Map manifests, the manifest requests of an outpost, the mission manifest
// cache and the language choices (see missioncli.h).
#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/time.h"
#include "base/services/riff.h"
#include "engine/frame/frame.h"
#include "qv/composite/compdata.h"
#include "qv/const/constskill.h"
#include "qv/download/download.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/gamemsg.h"

namespace missionmanifest {

// Takes in manifests, which are coded lists of file ids, gets their files through the download
// manager, and remembers in an archive file which missions' manifests are up to date. Message 413
// chooses a phase buffer, 411 fills it, and 412 decodes both buffers and starts the download,
// whose end runs OnFilesIn. Message 420 compares the server's values with the cache and queues the
// missions that differ; each finished type 3 manifest stores its value and asks for the next one,
// until the queue is empty and the mask goes out. All of this state lives in the mission context,
// and LoadCache must run before the cache is used.
constexpr MissionManifestTypeInfo TYPES[MISSION_MANIFEST_TYPES] = {
    {DOWNLOAD_FLAG_CANCELABLE | DOWNLOAD_FLAG_START_PROGRESS, 3, true, 1},
    {DOWNLOAD_FLAG_CANCELABLE | DOWNLOAD_FLAG_HIGH_PRIORITY, 2, true, 1},
    {DOWNLOAD_FLAG_CANCELABLE, 3, false, 1},
    {DOWNLOAD_FLAG_CANCELABLE | DOWNLOAD_FLAG_LOW_PRIORITY, 1, true, 0},
};
// A manifest of these flags waits for no loading screen: it is dropped
// while one tracks its progress.
constexpr uint32_t FLAG_NOT_WHILE_LOADING = DOWNLOAD_FLAG_LOW_PRIORITY;

// The cache file has three chunks: a head of 12 bytes (the time as low and high dword, then the
// mission count), a mask of one bit per mission, and a dword per mission. With 877 missions the
// values take 4 * 877 = 3508 bytes. ReadCacheFile insists on the exact sizes, so after a change of
// MISSIONS an older file reads as empty.
constexpr uint32_t CACHE_CHUNK_HEAD = 0;
constexpr uint32_t CACHE_CHUNK_MASK = 1;
constexpr uint32_t CACHE_CHUNK_VALUES = 2;
constexpr unsigned CACHE_HEAD_BYTES = 12;
constexpr unsigned CACHE_VALUES_BYTES = 4 * MISSIONS;
constexpr uint32_t RECORD_BLOB_MAX = 1024;  // 411's bytes
constexpr uint32_t RECORD_PAIRS_MAX = 16;   // 420's pairs

MissionManifestState& State() {
    return MissionCliCtx().manifest;
}

// Eight missions share a byte, lowest bit first: mission 13 is bit 5 of byte 1. The range is the
// caller's to check.
bool IsCurrent(const MissionManifestCache& cache, uint32_t mission) {
    return cache.mask[mission / 8] & (1u << (mission % 8));
}
void SetCurrent(MissionManifestCache& cache, uint32_t mission) {
    cache.mask[mission / 8] |= uint8_t(1u << (mission % 8));
}

// Assigning new vectors gives their memory back, where clear() would keep it. The overflow marks
// go down as well, so that a dropped phase does not spoil the next manifest.
void FreeBuffers() {
    MissionManifestState& m = State();
    for (unsigned p = 0; p < 2; ++p) {
        m.buffers[p] = std::vector<uint8_t>();
        m.overflowed[p] = false;
    }
}

void ClearDownload() {
    MissionCliContext& c = MissionCliCtx();
    // MISSIONS is one past the last valid mission and so means that there is none.
    c.manifestType = MISSION_MANIFEST_TYPE_NONE;
    c.manifestMission = MISSIONS;
    c.manifestValue = 0;
}

// ---- the cache --------------------------------------------------------------------

// Reads archive file 5 into the cache; a file that is missing or of another
// shape leaves it empty.
bool ReadCacheFile(MissionManifestCache& cache) {
    if (!FileHasDefaultArchive() || !FileExists(nullptr, MISSION_MANIFEST_CACHE_FILE, 0))
        return false;
    uint32_t error = 0;
    HFile file = FileOpenInArchive(nullptr, MISSION_MANIFEST_CACHE_FILE, 0, FILE_OPEN_READ, &error);
    if (!file)
        return false;
    uint32_t size = 0;
    const void* data = FileLock(file, &size);
    bool valid = false;
    if (data && size && RiffGetType(size, data) == MISSION_MANIFEST_CACHE_TYPE) {
        if (HRiff riff = RiffOpen(0, size, data)) {
            unsigned headBytes = 0, maskBytes = 0, valueBytes = 0;
            const auto* head = static_cast<const uint8_t*>(RiffChunkRead(riff, CACHE_CHUNK_HEAD, &headBytes));
            const void* mask = RiffChunkRead(riff, CACHE_CHUNK_MASK, &maskBytes);
            const auto* values = static_cast<const uint8_t*>(RiffChunkRead(riff, CACHE_CHUNK_VALUES, &valueBytes));
            // The chain stops at the first size that differs, so the count is loaded from head
            // only when its 12 bytes are there. Further chunks in the file are ignored.
            valid = headBytes == CACHE_HEAD_BYTES && maskBytes == MISSION_MASK_BYTES &&
                    valueBytes == CACHE_VALUES_BYTES && ByteLoadLe32(head + 8) == MISSIONS;
            if (valid) {
                cache.fileTime = ByteLoadLe32(head) | uint64_t(ByteLoadLe32(head + 4)) << 32;
                // Mask and values are copied out because the chunk pointers are handed back and
                // the file unlocked before the function returns.
                std::memcpy(cache.mask, mask, MISSION_MASK_BYTES);
                for (uint32_t i = 0; i < MISSIONS; ++i)
                    cache.values[i] = ByteLoadLe32(values + 4 * i);
            }
            if (head)
                RiffChunkReadEnd(riff, CACHE_CHUNK_HEAD);
            if (mask)
                RiffChunkReadEnd(riff, CACHE_CHUNK_MASK);
            if (values)
                RiffChunkReadEnd(riff, CACHE_CHUNK_VALUES);
            HandleClose(riff);
        }
    }
    FileUnlock(file, data);
    HandleClose(file);
    if (!valid)
        LogMsg(2, "Mission: the manifest cache file is not one; it starts empty");
    return valid;
}

// Reads the file once; later calls return early until MissionCliManifestReset drops the loaded
// flag. The wipe before reading clears the dirty flag too, so a cache from a young, valid file
// counts as unchanged and SaveCache leaves the file alone.
void LoadCache() {
    MissionManifestCache& cache = State().cache;
    if (cache.flags & MISSION_CACHE_LOADED)
        return;
    cache = MissionManifestCache{};
    if (ReadCacheFile(cache)) {
        // A mask begun 23 hours ago is kept; one begun 25 hours ago, or an hour ahead of now, is
        // cleared.
        const uint64_t now = TimeGetFileTime();
        // A time ahead of now is no younger than one a day old.
        if (now < cache.fileTime || now - cache.fileTime > MISSION_MANIFEST_CACHE_MAX_AGE) {
            // Only the mask expires, the values stay: when the server names the same value again,
            // MissionCliOnMsg420 sets the bit without asking for the manifest. fileTime says when
            // the mask began, not when the file was last saved, so it restarts here.
            std::memset(cache.mask, 0, sizeof cache.mask);
            cache.fileTime = now;
            cache.flags |= MISSION_CACHE_DIRTY;
        }
    } else {
        // An empty cache begins its mask now: a time of 0 would make its
        // next load throw the mask away.
        cache = MissionManifestCache{};
        cache.fileTime = TimeGetFileTime();
        cache.flags = MISSION_CACHE_DIRTY;
    }
    cache.flags |= MISSION_CACHE_LOADED;
}

// Writes only a cache that is both loaded and changed. The loaded flag matters after a reset,
// which leaves an empty cache marked dirty: saving that one would replace the file's entries with
// zeros.
void SaveCache() {
    MissionManifestCache& cache = State().cache;
    if ((cache.flags & (MISSION_CACHE_LOADED | MISSION_CACHE_DIRTY)) !=
        (MISSION_CACHE_LOADED | MISSION_CACHE_DIRTY))
        return;
    // The flag goes down before the file is tried, so a write that fails is not repeated until the
    // cache changes again.
    cache.flags &= ~MISSION_CACHE_DIRTY;
    if (!FileHasDefaultArchive())
        return;
    HRiff riff = RiffCreate(MISSION_MANIFEST_CACHE_TYPE);
    // Chunks, sizes and byte order must match what ReadCacheFile checks, or the next load starts
    // empty.
    uint8_t head[CACHE_HEAD_BYTES];
    ByteStoreLe32(head, uint32_t(cache.fileTime));
    ByteStoreLe32(head + 4, uint32_t(cache.fileTime >> 32));
    ByteStoreLe32(head + 8, MISSIONS);
    RiffChunkWrite(riff, CACHE_CHUNK_HEAD)->Append(head, CACHE_HEAD_BYTES);
    RiffChunkWriteEnd(riff, CACHE_CHUNK_HEAD);
    RiffChunkWrite(riff, CACHE_CHUNK_MASK)->Append(cache.mask, MISSION_MASK_BYTES);
    RiffChunkWriteEnd(riff, CACHE_CHUNK_MASK);
    CArray<uint8_t>* values = RiffChunkWrite(riff, CACHE_CHUNK_VALUES);
    for (uint32_t v : cache.values) {
        uint8_t word[4];
        ByteStoreLe32(word, v);
        values->Append(word, 4);
    }
    RiffChunkWriteEnd(riff, CACHE_CHUNK_VALUES);
    CArray<uint8_t> image;
    RiffSave(riff, &image);
    HandleClose(riff);
    uint32_t error = 0;
    HFile file = FileOpenInArchive(nullptr, MISSION_MANIFEST_CACHE_FILE, 0, FILE_OPEN_WRITE, &error);
    if (!file) {
        LogMsg(2, "Mission: the manifest cache cannot be written (%u)", error);
        return;
    }
    FileWriteData(file, image.Ptr(), image.Count());
    HandleClose(file);
}

// Marks the mission current at the given value. An entry that already says so leaves the dirty
// flag alone, which spares a write. Saving is left to the caller.
void SetCacheEntry(uint32_t mission, uint32_t value) {
    ASSERT_TEXT(mission < MISSIONS, "mission < MISSIONS");
    LoadCache();
    MissionManifestCache& cache = State().cache;
    if (IsCurrent(cache, mission) && cache.values[mission] == value)
        return;
    SetCurrent(cache, mission);
    cache.values[mission] = value;
    cache.flags |= MISSION_CACHE_DIRTY;
}

// A language change: every mission's manifest may differ now.
void RestartMask() {
    // Without this load an unread cache would not be saved, and the next load would bring the old
    // mask back from the file.
    LoadCache();
    MissionManifestCache& cache = State().cache;
    std::memset(cache.mask, 0, sizeof cache.mask);
    cache.fileTime = TimeGetFileTime();
    cache.flags |= MISSION_CACHE_DIRTY;
    SaveCache();
}

// ---- the downloads ----------------------------------------------------------------

void OnFilesIn();

// The callback is withdrawn before the downloads are cancelled, so that OnFilesIn cannot book the
// stopped manifest as complete. ClearDownload forgets its type and mission, so a new manifest's
// values must be set after this call.
void StopDownload() {
    DownloadCancelCallback(OnFilesIn);
    DownloadCancelAll();
    ClearDownload();
}

// Gets no arguments and works from the type, mission and value that MissionCliOnMsg412 left in the
// context, which is why ClearDownload comes last. Type 3 stores its value and sends the next
// request, which is how the queue drains. Type 0 is cached only on a game map and is reported with
// 142. Type 1 needs no more than the clearing, after which lower priorities are accepted again.
void OnFilesIn() {
    MissionCliContext& c = MissionCliCtx();
    MissionManifestState& m = State();
    switch (c.manifestType) {
    case 3:
        SetCacheEntry(c.manifestMission, c.manifestValue);
        SaveCache();
        MissionCliManifestNextRequest();
        break;
    case 0:
        if (c.map == MISSION_MAP_GAME) {
            SetCacheEntry(c.manifestMission, c.manifestValue);
            SaveCache();
        }
        if (!m.skillFiles.empty()) {
            // The message points into m.skillFiles, which is released right after the broadcast,
            // so a receiver must copy the ids it wants to keep.
            MissionUiSkillFiles files{uint32_t(m.skillFiles.size()), m.skillFiles.data()};
            FrameBroadcastMsg(UI_MSG_MISSION_SKILL_FILES, &files, nullptr);
            m.skillFiles = std::vector<uint32_t>();
        }
        MissionMsgSend142();
        break;
    default:
        break;
    }
    ClearDownload();
}

// Appends the ids that are no files of ours to leave out.
void AddId(std::vector<uint32_t>* ids, uint32_t id) {
    // Drops 0 and ids with bit 31 set. In MissionCliManifestDecode such an id still serves as the
    // base of the next delta and counts towards the limit.
    if (id && !(id & 0x80000000u))
        ids->push_back(id);
}

// Step 5 for a map's own manifest in an outpost: the composite parts'
// files not yet in the archive, then the files of the characters' parts.
void AddCompositeFiles(const std::vector<uint32_t>& composites, std::vector<uint32_t>* files) {
    CArray<uint32_t> all;
    CompositeGetAllManifestFiles(&all);
    // With no archive to look in, every composite file is asked for.
    const bool archive = FileHasDefaultArchive();
    for (uint32_t id : all)
        if (!archive || !FileExists(nullptr, id, 0))
            files->push_back(id);
    std::vector<uint32_t> known;
    for (uint32_t id : composites) {
        // The ids come from the server, so unknown ones are taken out before
        // CompositeGetManifestFiles gets the list. An unknown id costs only itself, not the whole
        // manifest.
        if (CompositeDataGetType(id) >= COMPOSITE_TYPES) {
            LogMsg(2, "Mission: the manifest names composite %u, which the catalogue lacks", id);
            continue;
        }
        known.push_back(id);
    }
    CArray<uint32_t> parts;
    CompositeGetManifestFiles(unsigned(known.size()), known.data(), &parts);
    for (uint32_t id : parts)
        files->push_back(id);
}

}  // namespace missionmanifest

// ---- decoding -----------------------------------------------------------------------

const MissionManifestTypeInfo& MissionCliManifestType(uint32_t type) {
    // The reference points into a constant table and stays valid for the whole run.
    ASSERT_TEXT(type < MISSION_MANIFEST_TYPES, "type < MANIFEST_TYPES");
    return missionmanifest::TYPES[type];
}

// The coding is a count word, the first id as a dword, then deltas that each add to the id before,
// until the bytes run out. No bytes at all, or a count of 0, give an empty list and true. After
// false, ids may hold the part decoded so far and must not be used.
bool MissionCliManifestDecode(const uint8_t* bytes, size_t count, std::vector<uint32_t>* ids,
                              const char** why) {
    ids->clear();
    const char* reason = nullptr;
    // Pointing at a local lets the failures below set the reason without testing for null.
    if (!why)
        why = &reason;
    if (!count)
        return true;
    if (count < 2) {
        *why = "bytes >= sizeof(word)";
        return false;
    }
    const uint32_t hint = ByteLoadLe16(bytes);
    if (!hint)
        return true;
    // The count only sizes the reservation and does not end the loop: a count of 1 followed by
    // more deltas still yields them all.
    ids->reserve(std::min<size_t>(hint, MISSION_MANIFEST_IDS_MAX));
    const uint8_t* p = bytes + 2;
    const uint8_t* const end = bytes + count;
    if (end - p < 4) {
        *why = "ptr + sizeof(dword) <= term";
        return false;
    }
    uint32_t id = ByteLoadLe32(p);
    p += 4;
    size_t decoded = 1;
    missionmanifest::AddId(ids, id);
    while (p < end) {
        const uint8_t b = *p++;
        // A byte up to 253 adds 1 to 254, 254 adds its word plus 255, and 255 adds its dword as it
        // is. From id 100, the bytes 253, then 254 0 0, then 255 0 0 0 0 give 354, 609 and 609
        // again, so ids can repeat.
        if (b <= 253) {
            id += b + 1u;
        } else if (b == 254) {
            if (end - p < 2) {
                *why = "ptr + sizeof(word) <= term";
                return false;
            }
            id += ByteLoadLe16(p) + 255u;
            p += 2;
        } else {
            if (end - p < 4) {
                *why = "ptr + sizeof(dword) <= term";
                return false;
            }
            id += ByteLoadLe32(p);
            p += 4;
        }
        // Counts the ids that AddId leaves out too, so a list made only of those is bounded as
        // well.
        if (++decoded > MISSION_MANIFEST_IDS_MAX) {
            *why = "more ids than a manifest holds";
            return false;
        }
        missionmanifest::AddId(ids, id);
    }
    return true;
}

// ---- the server's messages ----------------------------------------------------------

int MissionCliOnMsg413(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg413", record);
    const uint32_t phase = ByteLoadLe32(record + 4);
    // The phase becomes an index into the two buffers, so it is checked before anything is
    // touched.
    if (phase > 1) {
        LogMsg(2, "Mission: manifest phase %u dropped: Invalid manifest phase", phase);
        return 1;
    }
    MissionManifestState& m = MissionCliCtx().manifest;
    // Only the chosen phase starts over; the other keeps its bytes, so the two may come in either
    // order.
    m.buffers[phase].clear();
    m.overflowed[phase] = false;
    MissionCliCtx().manifestPhase = phase;
    return 1;
}

// Adds one piece to the phase that the last 413 chose: phase 0 carries composite ids, phase 1 file
// ids. A value may be split between two pieces, so nothing is decoded before 412.
int MissionCliOnMsg411(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg411", record);
    MissionCliContext& c = MissionCliCtx();
    CGameMsgReader r(record);
    uint32_t count = 0;
    const uint8_t* bytes = r.Arr(missionmanifest::RECORD_BLOB_MAX, 1, &count);
    if (c.manifestPhase == MISSION_MANIFEST_PHASE_NONE) {
        LogMsg(2, "Mission: manifest bytes without a phase dropped: "
                  "context->download.phase != MANIFEST_PHASE_NONE");
        return 1;
    }
    // The count is the record's own claim and must be bounded before it serves as a copy length.
    if (count > missionmanifest::RECORD_BLOB_MAX) {
        LogMsg(2, "Mission: manifest bytes of %u dropped", count);
        return 1;
    }
    const uint32_t phase = c.manifestPhase;
    std::vector<uint8_t>& buffer = c.manifest.buffers[phase];
    // Taking later pieces after a dropped one would leave a gap in the list, and every delta
    // behind it would add up to a wrong id.
    if (c.manifest.overflowed[phase])
        return 1;
    if (buffer.size() + count > MISSION_MANIFEST_PHASE_BYTES) {
        // Logged once; the phase is dropped until it begins again.
        LogMsg(2, "Mission: manifest phase %u passes %u bytes; dropped", phase,
               unsigned(MISSION_MANIFEST_PHASE_BYTES));
        c.manifest.overflowed[phase] = true;
        buffer = std::vector<uint8_t>();
        return 1;
    }
    // The buffer grows by doubling, never past a phase's bound.
    if (buffer.capacity() < buffer.size() + count)
        buffer.reserve(std::min(std::max(2 * buffer.capacity(), buffer.size() + count),
                                MISSION_MANIFEST_PHASE_BYTES));
    buffer.insert(buffer.end(), bytes, bytes + count);
    return 1;
}

// Closes a manifest and starts its download. Past the first range check, each way out frees both
// buffers, so no bytes of a dropped manifest remain for the next.
int MissionCliOnMsg412(const uint8_t* record, void*) {
    using namespace missionmanifest;
    MissionCliLogRecord("MissionCliOnMsg412", record);
    MissionCliContext& c = MissionCliCtx();
    MissionManifestState& m = c.manifest;
    CGameMsgReader r(record);
    const uint32_t type = r.U();
    const uint32_t mission = r.U();
    const uint32_t value = r.U();
    if (c.map == MISSION_MAPS || type >= MISSION_MANIFEST_TYPES || mission >= MISSIONS) {
        LogMsg(2, "Mission: manifest %u of mission %u dropped: %s", type, mission,
               c.map == MISSION_MAPS       ? "context->map != MISSION_MAPS"
               : type >= MISSION_MANIFEST_TYPES ? "type < MANIFEST_TYPES"
                                            : "mission < MISSIONS");
        return 1;
    }
    const MissionManifestTypeInfo& info = TYPES[type];
    if ((info.flags & FLAG_NOT_WHILE_LOADING) && ITrackIsLoadingScreenActive()) {
        FreeBuffers();
        return 1;
    }
    bool cancel = false;
    // Type 3 (priority 1) arriving during type 0 (priority 3) is dropped, while type 0 arriving
    // during type 3 cancels it. Types 0 and 2 are equal, so the newer one is requested beside the
    // older and takes over the context's fields.
    if (c.manifestType != MISSION_MANIFEST_TYPE_NONE) {
        const uint32_t running = TYPES[c.manifestType].priority;
        if (running > info.priority) {
            FreeBuffers();
            return 1;
        }
        cancel = running < info.priority;
    }
    std::vector<uint32_t> files, composites;
    const char* why = nullptr;
    if (m.overflowed[0] || m.overflowed[1] ||
        !MissionCliManifestDecode(m.buffers[1].data(), m.buffers[1].size(), &files, &why) ||
        !MissionCliManifestDecode(m.buffers[0].data(), m.buffers[0].size(), &composites, &why)) {
        LogMsg(2, "Mission: manifest %u of mission %u dropped: %s", type, mission,
               why ? why : "a phase passed its bytes");
        FreeBuffers();
        return 1;
    }
    // Cancelling waits until both lists have decoded, so a malformed manifest cannot stop a
    // download that is running.
    if (cancel)
        StopDownload();
    if (type == 0 && c.map == MISSION_MAP_OUTPOST)
        AddCompositeFiles(composites, &files);
    // Skill files gather here until a type 0 manifest is in and OnFilesIn announces them. The cap
    // holds for the whole collection, since several manifests may add to it before then.
    if (type != 2 && c.map == MISSION_MAP_GAME) {
        for (uint32_t id : files) {
            if (m.skillFiles.size() >= MISSION_MANIFEST_IDS_MAX)
                break;
            if (MissionCliIsSkillFile(id))
                m.skillFiles.push_back(id);
        }
    }
    // OnFilesIn reads these fields, so they are set before it is registered below.
    c.manifestValue = value;
    c.manifestMission = mission;
    c.manifestPhase = MISSION_MANIFEST_PHASE_NONE;
    c.manifestType = type;
    FreeBuffers();
    DownloadRequestFiles(unsigned(files.size()), files.data(), info.flags);
    if (info.waitForIdle)
        DownloadCallWhenIdle(OnFilesIn, info.queue == 1);
    return 1;
}

// Compares up to 16 pairs of mission and value with the cache. An empty record skips the loop and
// still leads to a request or the mask.
int MissionCliOnMsg420(const uint8_t* record, void*) {
    using namespace missionmanifest;
    MissionCliLogRecord("MissionCliOnMsg420", record);
    MissionManifestState& m = State();
    CGameMsgReader r(record);
    uint32_t count = 0;
    const uint8_t* pairs = r.Arr(RECORD_PAIRS_MAX, 8, &count);
    if (count > RECORD_PAIRS_MAX) {
        LogMsg(2, "Mission: manifest values of %u missions dropped", count);
        return 1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t mission = ByteLoadLe32(pairs + 8 * i);
        const uint32_t value = ByteLoadLe32(pairs + 8 * i + 4);
        LoadCache();
        if (mission >= MISSIONS) {
            LogMsg(2, "Mission: the manifest value of mission %u dropped: mission < MISSIONS", mission);
            continue;
        }
        // An empty cache holds 0 everywhere, so a server value of 0 makes a mission current
        // without a download.
        if (m.cache.values[mission] == value) {
            // A bit newly set is a change the file keeps.
            if (!IsCurrent(m.cache, mission)) {
                SetCurrent(m.cache, mission);
                m.cache.flags |= MISSION_CACHE_DIRTY;
            }
        } else if (!m.queued[mission]) {
            // The flag keeps a mission from being queued twice: values for 13, 15, 13 and 15 that
            // all differ queue 13 and 15 once each.
            m.queued[mission] = true;
            m.queue.push_back(mission);
        }
    }
    SaveCache();
    MissionCliManifestNextRequest();
    return 1;
}

// ---- operations ---------------------------------------------------------------------

void MissionCliManifestNextRequest() {
    using namespace missionmanifest;
    // One mission is asked for per call; the next follows when OnFilesIn sees its type 3 manifest
    // finished, or with another 420. The queued flag drops as the request goes out, so a later 420
    // can queue the mission again.
    MissionManifestState& m = State();
    if (!m.queue.empty()) {
        const uint32_t mission = m.queue.front();
        m.queue.pop_front();
        m.queued[mission] = false;
        MissionMsgSend154(mission);
        return;
    }
    // The mask says what the cache holds: an unread cache is read first.
    LoadCache();
    MissionMsgSend153(MISSION_MASK_BYTES, m.cache.mask);
}

// The order matters: the download is stopped while its type is still known, and the cache is saved
// before it is wiped. The skill file set is kept.
void MissionCliManifestReset() {
    using namespace missionmanifest;
    MissionCliContext& c = MissionCliCtx();
    if (c.manifestType != MISSION_MANIFEST_TYPE_NONE)
        StopDownload();
    ClearDownload();
    FreeBuffers();
    MissionManifestState& m = c.manifest;
    m.queue.clear();
    m.queued.reset();
    m.skillFiles = std::vector<uint32_t>();
    SaveCache();
    m.cache = MissionManifestCache{};
    // Without the loaded flag, this empty cache is not saved, and the next use reads the file
    // again.
    m.cache.flags = MISSION_CACHE_DIRTY;
}

// The value is returned even when the mission is not current, so a caller who cares must ask for
// the flag. current may be null.
uint32_t MissionCliManifestCacheValue(uint32_t mission, bool* current) {
    using namespace missionmanifest;
    ASSERT_TEXT(mission < MISSIONS, "mission < MISSIONS");
    LoadCache();
    if (current)
        *current = IsCurrent(State().cache, mission);
    return State().cache.values[mission];
}

void MissionCliManifestCacheSave() {
    missionmanifest::SaveCache();
}

// A choice out of range changes nothing. A valid one clears the mask even with no connection and
// even if it equals the last choice, since no earlier choice is compared.
void MissionCliSetLanguage(unsigned language) {
    if (language >= MISSION_LANGUAGE_CHOICES)
        return;
    if (MissionCliIsConnected())
        MissionMsgSend155(language);
    missionmanifest::RestartMask();
}

void MissionCliSetLanguageAlt(unsigned language) {
    if (language >= MISSION_LANGUAGE_CHOICES)
        return;
    if (MissionCliIsConnected())
        MissionMsgSend156(language);
    missionmanifest::RestartMask();
}

// Runs once; later changes to the skill table do not reach the set.
void MissionCliBuildSkillFileSet() {
    MissionManifestState& m = missionmanifest::State();
    if (m.skillFileSetBuilt)
        return;
    m.skillFileSetBuilt = true;
    std::vector<uint32_t>& set = m.skillFileSet;
    for (const ConstSkill& s : ConstSkillGetTable()) {
        for (uint32_t id : {s.image, s.imageAlt})
            if (id)
                set.push_back(id);
    }
    // The binary search in MissionCliIsSkillFile needs the order; skills that share an image would
    // otherwise leave duplicates.
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
}

// Answers false for every id until MissionCliBuildSkillFileSet has run, because the set is still
// empty.
bool MissionCliIsSkillFile(uint32_t fileId) {
    const std::vector<uint32_t>& set = missionmanifest::State().skillFileSet;
    return std::binary_search(set.begin(), set.end(), fileId);
}
