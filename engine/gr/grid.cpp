// Graphics object ids and the per-device records of mirrors and wanted
// textures (see grid.h for the map and the locking).
#include "engine/gr/grid.h"

#include <pthread.h>

#include <atomic>
#include <vector>

#include "base/rtl/log.h"
#include "engine/gr/gridpriv.h"
#include "engine/gr/grpriv.h"

// Ties an object's lifetime to the devices that hold a copy of it. Registering takes an id from
// the kind's manager; GrIdMark sets that id's bit for a device, and GrIdRelease, run at
// unregistration, clears it and issues one release per marked device, directly or through the
// pending list that GrIdSendReleases drains. Wanted textures take a parallel path:
// GrIdWantTextures gathers bits, GrIdSendWanted copies them into a command and GrIdClearWanted
// zeroes them. The bit sets and the pending list are touched under the table lock; the kindUsed
// flags are also read without it, as an early exit.
GrIdTables g_grIdTables;

namespace {

constexpr unsigned WANTED = DDI_IDS;  // the wanted-texture set follows the kinds' sets


CIdManager& Managers(uint32_t kind) {
    // Built at first use and never destroyed, so objects that die at exit
    // still find their manager.
    static CIdManager* s_managers = new CIdManager[DDI_IDS];
    return s_managers[kind];
}

std::atomic<pthread_t> s_deviceThread{};     // the thread that runs the devices

// Creates the record on first use. Growing the table may move every record, so a reference from
// here holds only until the table grows again, and not past the lock.
GrIdDeviceRecord& Record(uint32_t deviceId) {
    ASSERT(g_grIdTables.lock.IsHeld());
    if (g_grIdTables.devices.size() <= deviceId)
        g_grIdTables.devices.resize(size_t(deviceId) + 1);
    return g_grIdTables.devices[deviceId];
}

// Id 70 lands in word 2, bit 6, and grows a shorter set to three words; the new words start at
// zero, so no other id becomes set.
void SetBit(std::vector<uint32_t>& set, uint32_t id) {
    if (set.size() <= id / 32)
        set.resize(id / 32 + 1, 0);
    set[id / 32] |= 1u << (id % 32);
}

// An id beyond the end of the set counts as unset, so sets need not be sized in advance.
bool TestBit(const std::vector<uint32_t>& set, uint32_t id) {
    return id / 32 < set.size() && (set[id / 32] & (1u << (id % 32)));
}

void AppendRelease(uint32_t deviceId, uint32_t kind, uint32_t id) {
    auto* cmd = static_cast<DdiCmdReleaseId*>(
        GrDeviceQueueById(deviceId, GR_QUEUE_RELEASE, sizeof(DdiCmdReleaseId)));
    cmd->type = DDI_CMD_RELEASE_ID;
    cmd->kind = kind;
    cmd->id = id;
}

bool OnDeviceThread() {
    return pthread_equal(s_deviceThread.load(), pthread_self());
}

}  // namespace

CIdManager::CIdManager() {
    m_refArray.Add(nullptr);  // id 0 is never handed out
}

uint32_t CIdManager::Add(void* object) {
    ASSERT(object);
    CLockGuard guard(m_lock);
    if (m_free.Count()) {
        ASSERT_TEXT(m_free.Count(), "this->m_count");
        uint32_t index = m_free.Top();
        m_free.SetCount(m_free.Count() - 1);
        ASSERT(index < m_refArray.Count());
        m_refArray[index] = object;
        return index;
    }
    return m_refArray.Add(object);
}

// The null left in the slot makes IsValid answer 0 and a second Remove of the same id assert,
// until Add fills the slot again.
void CIdManager::Remove(uint32_t index) {
    CLockGuard guard(m_lock);
    ASSERT(index < m_refArray.Count());
    ASSERT(m_refArray[index]);
    m_refArray[index] = nullptr;
    m_free.Add(index);
}

// Id 0 is let through and gives null; a freed or out-of-range id asserts.
void* CIdManager::Get(uint32_t index) {
    CLockGuard guard(m_lock);
    ASSERT(index < m_refArray.Count());
    ASSERT(!index || m_refArray[index]);
    return m_refArray[index];
}

int CIdManager::IsValid(uint32_t index) {
    CLockGuard guard(m_lock);
    return index < m_refArray.Count() && m_refArray[index] ? 1 : 0;
}

GrIdObject::GrIdObject() : m_id(DDI_INVALID_ID), m_type(DDI_IDS) {}

GrIdObject::GrIdObject(uint32_t kind) : m_id(DDI_INVALID_ID), m_type(DDI_IDS) {
    ASSERT_TEXT(kind < DDI_IDS, "type < DDI_IDS");
    m_id = Managers(kind).Add(this);
    m_type = kind;
}

GrIdObject::~GrIdObject() {
    ASSERT((m_id != DDI_INVALID_ID) == (m_type < DDI_IDS));
    if (m_id != DDI_INVALID_ID)
        Unregister();
}

uint32_t GrIdObject::Register(uint32_t kind) {
    ASSERT_TEXT(kind < DDI_IDS, "type < DDI_IDS");
    ASSERT(m_id == DDI_INVALID_ID);
    ASSERT(m_type == DDI_IDS);
    m_id = Managers(kind).Add(this);
    m_type = kind;
    return m_id;
}

void GrIdObject::Unregister() {
    ASSERT(m_id != DDI_INVALID_ID);
    ASSERT(m_type < DDI_IDS);
    // The release must come before Remove: once the manager has the id back, another thread may be
    // given it, and the marks cleared here could then belong to the new object.
    GrIdRelease(m_type, m_id);
    Managers(m_type).Remove(m_id);
    m_id = DDI_INVALID_ID;
    m_type = DDI_IDS;
}

CIdManager& GrIdGetManager(uint32_t kind) {
    ASSERT_TEXT(kind < DDI_IDS, "type < DDI_IDS");
    return Managers(kind);
}

GrIdObject* GrIdFromHandle(HHandle handle, uint32_t key, uint32_t kind) {
    auto* ptr = static_cast<GrIdObject*>(HandleGetObject(handle, key));
    ASSERT(ptr);
    if (ptr->m_type != kind) {
        LogMsg(2, "Unexpected type on id object.  Expected %u, got %u.\n", kind, ptr->m_type);
        ASSERT(ptr->m_type == kind);
    }
    return ptr;
}

GrIdObject* GrIdFromId(uint32_t kind, uint32_t id) {
    // Get already asserts on a freed id, so the null handled below is chiefly that of id 0.
    auto* ptr = static_cast<GrIdObject*>(GrIdGetManager(kind).Get(id));
    if (!ptr) {
        LogMsg(2, "Dereferenced id object of type %u is null.\n", kind);
        ASSERT(ptr);
    }
    ASSERT_TEXT(ptr->m_type == kind, "ptr->m_type == type");
    return ptr;
}

const uint32_t* GrIdMark(uint32_t deviceId, uint32_t kind, uint32_t id) {
    ASSERT_TEXT(kind < DDI_IDS, "type < DDI_IDS");
    CLockGuard guard(g_grIdTables.lock);
    std::vector<uint32_t>& set = Record(deviceId).sets[kind];
    g_grIdTables.kindUsed[kind].store(1);
    SetBit(set, id);
    // Read after SetBit, which may reallocate the words. The pointer is good until a higher id
    // grows this set or GrIdClearDevice frees it.
    return set.data();
}

void GrIdRelease(uint32_t kind, uint32_t id) {
    ASSERT_TEXT(kind < DDI_IDS, "type < DDI_IDS");
    if (!g_grIdTables.kindUsed[kind].load())
        return;
    CLockGuard guard(g_grIdTables.lock);
    bool here = OnDeviceThread();
    // Counts down and stops before slot 0, as device ids start at 1: with three slots it visits 2,
    // then 1; with none or one it does not run.
    for (size_t deviceId = g_grIdTables.devices.size(); deviceId-- > 1;) {
        std::vector<uint32_t>& set = g_grIdTables.devices[deviceId].sets[kind];
        if (!TestBit(set, id))
            continue;
        // Clearing the bit gives one release per mark, and the next object to receive this id
        // starts unmarked.
        set[id / 32] &= ~(1u << (id % 32));
        if (here)
            AppendRelease(uint32_t(deviceId), kind, id);
        else
            g_grIdTables.pending.push_back({uint32_t(deviceId), kind, id});
    }
}

void GrIdSendReleases(uint32_t deviceId) {
    CLockGuard guard(g_grIdTables.lock);
    // Compacts the list in place: kept never passes the entry being read. With entries for devices
    // 2, 1, 2 and a call for 2, two commands are appended, the entry for 1 moves to the front and
    // the list shrinks to one.
    size_t kept = 0;
    for (const GrIdPendingRelease& release : g_grIdTables.pending) {
        if (release.deviceId == deviceId)
            AppendRelease(deviceId, release.kind, release.id);
        else
            g_grIdTables.pending[kept++] = release;
    }
    g_grIdTables.pending.resize(kept);
}

unsigned GrIdWantTextures(uint32_t deviceId, unsigned count, const uint32_t* textureIds,
                          uint32_t layerMask, float depth) {
    ASSERT(depth >= 0);
    CLockGuard guard(g_grIdTables.lock);
    GrIdDeviceRecord& record = Record(deviceId);
    for (unsigned i = 0; i < count; ++i) {
        uint32_t id = textureIds[i];
        if (id == DDI_INVALID_ID)
            continue;
        // The mask applies below 32 textures, which also keeps the shift in range: count 3 with
        // mask 5 takes entries 0 and 2. From 32 up, every valid id is taken.
        if (count < 32 && !(layerMask & (1u << i)))
            continue;
        // Testing first keeps wantedCount the number of distinct textures, however often one is
        // asked for.
        if (!TestBit(record.sets[WANTED], id)) {
            SetBit(record.sets[WANTED], id);
            ++record.wantedCount;
        }
    }
    return count;
}

void GrIdSendWanted(uint32_t deviceId) {
    CLockGuard guard(g_grIdTables.lock);
    if (deviceId >= g_grIdTables.devices.size())
        return;
    const std::vector<uint32_t>& set = g_grIdTables.devices[deviceId].sets[WANTED];
    // Counts 32-bit words of the bit set, not textures; the words follow the command header
    // directly.
    auto n = uint32_t(set.size());
    if (!n)
        return;
    auto* cmd = static_cast<DdiCmdWantedTextures*>(GrDeviceQueueById(
        deviceId, GR_QUEUE_TEXTURES, sizeof(DdiCmdWantedTextures) + 4 * size_t(n)));
    cmd->type = DDI_CMD_WANTED_TEXTURES;
    cmd->count = n;
    std::memcpy(cmd + 1, set.data(), 4 * size_t(n));
}

void GrIdClearWanted(uint32_t deviceId) {
    CLockGuard guard(g_grIdTables.lock);
    if (deviceId >= g_grIdTables.devices.size())
        return;
    GrIdDeviceRecord& record = g_grIdTables.devices[deviceId];
    // Zeroes the words but keeps the set's size, so the next round need not grow it again.
    std::fill(record.sets[WANTED].begin(), record.sets[WANTED].end(), 0);
    record.wantedCount = 0;
}

void GrIdUpdateTexture(uint32_t textureId, const uint32_t region[4]) {
    if (!g_grIdTables.kindUsed[DDI_TEXTURE].load())
        return;
    CLockGuard guard(g_grIdTables.lock);
    for (size_t deviceId = g_grIdTables.devices.size(); deviceId-- > 1;) {
        // Devices that never marked the texture are skipped. The mark stays set, so later changes
        // are reported too.
        if (!TestBit(g_grIdTables.devices[deviceId].sets[DDI_TEXTURE], textureId))
            continue;
        auto* cmd = static_cast<DdiCmdTextureChanged*>(GrDeviceQueueById(
            uint32_t(deviceId), GR_QUEUE_TEXTURES, sizeof(DdiCmdTextureChanged)));
        cmd->type = DDI_CMD_TEXTURE_CHANGED;
        cmd->textureId = textureId;
        std::memcpy(cmd->rect, region, sizeof cmd->rect);
    }
}

void GrIdClearDevice(uint32_t deviceId) {
    CLockGuard guard(g_grIdTables.lock);
    size_t kept = 0;
    // Pending releases go first, even when the device has no record; otherwise a later device
    // under the same id would be sent them.
    for (const GrIdPendingRelease& release : g_grIdTables.pending)
        if (release.deviceId != deviceId)
            g_grIdTables.pending[kept++] = release;
    g_grIdTables.pending.resize(kept);
    if (deviceId >= g_grIdTables.devices.size())
        return;
    GrIdDeviceRecord& record = g_grIdTables.devices[deviceId];
    // Covers the wanted set as well as the kinds' sets; the swap frees the storage, which clear()
    // would keep.
    for (std::vector<uint32_t>& set : record.sets)
        std::vector<uint32_t>().swap(set);
    record.wantedCount = 0;
}

void GrIdSetDeviceThread() {
    s_deviceThread.store(pthread_self());
}

bool GrIdIsMarked(uint32_t deviceId, uint32_t kind, uint32_t id) {
    ASSERT_TEXT(kind < DDI_IDS, "type < DDI_IDS");
    CLockGuard guard(g_grIdTables.lock);
    // A device without a record answers false, and none is created for it.
    return deviceId < g_grIdTables.devices.size() && TestBit(g_grIdTables.devices[deviceId].sets[kind], id);
}

bool GrIdIsWanted(uint32_t deviceId, uint32_t textureId) {
    CLockGuard guard(g_grIdTables.lock);
    return deviceId < g_grIdTables.devices.size() && TestBit(g_grIdTables.devices[deviceId].sets[WANTED], textureId);
}

unsigned GrIdWantedCount(uint32_t deviceId) {
    CLockGuard guard(g_grIdTables.lock);
    return deviceId < g_grIdTables.devices.size() ? g_grIdTables.devices[deviceId].wantedCount : 0;
}

