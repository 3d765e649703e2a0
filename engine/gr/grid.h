// Graphics object ids: the DDI id of every object a back end may mirror,
// and per device the record of what the back end mirrors and what the
// frame being built wants.
//
// Managers. One CIdManager per kind (DDI_IDS of them) hands out ids: slot 0
// is never used, so the first id of a kind is 1; a freed id goes on a stack
// and is handed out again before the slots grow (the last freed first).
// Each manager operation holds the manager's lock for its whole body, so
// objects may be made and destroyed on any thread.
//
// Device records, indexed by device id (the device's own id of kind 1): one
// bit set per kind with the ids the back end marked (callback slot 18),
// and the wanted-texture set of the flush under way. When an object dies,
// the devices that marked it get command 28 in queue 0, the highest device
// first; a kind no device ever marked costs one flag test.
//
// Locking. The device records and the kind-used flags are guarded by the
// device-table lock. A release on the thread that runs the devices appends
// its commands at once; a release on any other thread clears the bits under
// the lock and leaves the commands in a pending list, which that thread
// moves into the queues at the start of its next flush (GrIdSendReleases),
// so device queues are only ever written by their own thread. Lock order:
// the device-table lock, then a manager's lock (the device lookup); the
// managers' locks are leaves.
#pragma once

#include <cstdint>
#include <vector>

#include "base/os/win32/exe/lock.h"
#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "engine/gr/grddi.h"

class CIdManager {
public:
    CIdManager();
    uint32_t Add(void* object);
    void Remove(uint32_t id);
    void* Get(uint32_t id);
    int IsValid(uint32_t id);

private:
    CArray<void*> m_refArray;
    CArray<uint32_t> m_free;
    CCritSection m_lock;
};

// The base of every object with a DDI id. Invariant: (m_id !=
// DDI_INVALID_ID) == (m_type < DDI_IDS).
class GrIdObject : public CHandleObject {
public:
    GrIdObject();                        // unregistered
    explicit GrIdObject(uint32_t kind);  // registered as kind
    ~GrIdObject() override;

    uint32_t Register(uint32_t kind);
    void Unregister();

    uint32_t m_id;
    uint32_t m_type;
};

CIdManager& GrIdGetManager(uint32_t kind);
// The object of a kind by handle (access key) or by id; a missing object or
// one of another kind asserts.
GrIdObject* GrIdFromHandle(HHandle handle, uint32_t key, uint32_t kind);
GrIdObject* GrIdFromId(uint32_t kind, uint32_t id);

const uint32_t* GrIdMark(uint32_t deviceId, uint32_t kind, uint32_t id);
void GrIdRelease(uint32_t kind, uint32_t id);
unsigned GrIdWantTextures(uint32_t deviceId, unsigned count, const uint32_t* textureIds,
                          uint32_t layerMask, float depth);
void GrIdSendWanted(uint32_t deviceId);
void GrIdClearWanted(uint32_t deviceId);
void GrIdUpdateTexture(uint32_t textureId, const uint32_t region[4]);
void GrIdClearDevice(uint32_t deviceId);
// Appends the releases other threads left for the device (start of flush).
void GrIdSendReleases(uint32_t deviceId);
// The thread that runs the devices: set when a device is created.
void GrIdSetDeviceThread();
// Whether device deviceId marked (kind, id); whether texture id is wanted.
bool GrIdIsMarked(uint32_t deviceId, uint32_t kind, uint32_t id);
bool GrIdIsWanted(uint32_t deviceId, uint32_t textureId);
unsigned GrIdWantedCount(uint32_t deviceId);
