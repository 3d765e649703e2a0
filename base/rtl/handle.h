// Handles: opaque references to reference-counted objects.
//
// Objects that other modules hold without knowing their type (files,
// archives, chunk files, profiles, parsers, cipher keys, graphics objects,
// models, overlays, sounds) derive from CHandleObject and are reached
// through a handle. A handle is the address of a HandleRec in the
// process-wide handle table; the record names the object, a type name for
// diagnostics and a four-character access key.
//
// Access keys are 32-bit codes with the first character in the highest byte
// ('file' is 0x66696C65, HANDLE_KEY('f','i','l','e')). Every lookup presents
// the key its caller expects; a record made with another non-zero key is an
// assertion, so a handle of one kind is never taken for another. Key 0 turns
// the check off for that record.
//
// Reference counts: each handle holds one reference on its object, and
// closing the last handle deletes the object. The count changes only by
// atomic add, so handles on one object may be made, duplicated and closed
// on any thread. Objects that are shared without handles use the same count
// through AddRef and Release.
//
// The table: records come in chunks of 256 and are recycled through two
// free lists. A closed record goes onto the current list while new records
// come from the other one, which is drained before the lists swap, so a
// closed handle's record is not handed out again at once and a stale handle
// usually still fails "rec->object". When no handle is open the chunks are
// freed. A handle used after its record was reused or freed is not
// detected. The free lists, the counts and the chunks change only under the
// handle lock; lookups read the record without it, so a handle must not be
// looked up while another thread closes it (which would be a bug anyway).
// Object destructors and close procedures run outside the lock, so they may
// close further handles.
#pragma once

#include <atomic>
#include <cstdint>

#define HANDLE_KEY(a, b, c, d)                                          \
    ((uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |     \
     (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d)))

// The access key of a free record.
inline constexpr uint32_t HANDLE_KEY_FREE = 0xFFFFFFFF;

class CHandleObject {
public:
    CHandleObject() = default;
    // A copy is a new object: it has no references of its own.
    CHandleObject(const CHandleObject&) : m_refCount(0) {}
    CHandleObject& operator=(const CHandleObject&) { return *this; }
    virtual ~CHandleObject();  // asserts "!m_refCount"

    // Returns the count after the increment.
    int32_t AddRef() { return m_refCount.fetch_add(1) + 1; }
    // Drops one reference; dropping the last one deletes the object. A count
    // already 0 is the assertion "prevCount".
    void Release();
    int32_t RefCount() const { return m_refCount.load(std::memory_order_relaxed); }

protected:
    // For owners that hold the first reference themselves.
    explicit CHandleObject(int32_t refCount) : m_refCount(refCount) {}

private:
    std::atomic<int32_t> m_refCount{0};
};

struct HandleRec;
using HHandle = HandleRec*;  // modules name theirs: using HFile = HHandle

// Called by HandleClose after the object's reference was dropped (the
// record's object is null by then) and by HandleDuplicate with the old and
// the new record.
using HandleCloseProc = void (*)(HandleRec* rec);
using HandleDuplicateProc = void (*)(HandleRec* oldRec, HandleRec* newRec);

struct HandleRec {
    CHandleObject* object;  // null while the record is free
    union {
        const char* typeName;  // constant text such as "HFile"
        HandleRec* nextFree;   // while free: the next record of its free list
    };
    uint32_t accessKey;  // HANDLE_KEY_FREE while free; 0 = not checked
    // The owner's own number for the object, 0 unless it sets one after
    // HandleCreate (duplicates keep it): what it finds without reading the
    // object, such as a model's record in its system's dense table.
    uint32_t ownerSlot;
    HandleCloseProc closeProc;
    HandleDuplicateProc duplicateProc;
};

// Takes one reference on object.
HHandle HandleCreate(CHandleObject* object, const char* typeName, uint32_t accessKey,
                     HandleCloseProc closeProc = nullptr,
                     HandleDuplicateProc duplicateProc = nullptr);
// Null for a null handle. Takes no reference and no lock.
CHandleObject* HandleGetObject(HHandle handle, uint32_t accessKey);
// A second handle on the same object (one more reference), with the same
// type name, key and procedures.
HHandle HandleDuplicate(HHandle handle);
void HandleClose(HHandle handle);
// HandleDuplicate of count handles into out (which must not overlap them)
// and HandleClose of count handles, each taking the handle lock once for
// all of them: for owners that hold a frame's worth of handles at a time.
void HandleDuplicateAll(const HHandle* handles, unsigned count, HHandle* out);
void HandleCloseAll(const HHandle* handles, unsigned count);
void HandleCloseSafe(HHandle handle);  // ignores a null handle

// Gives the records made with accessKey (not 0) chunks of their own, apart
// from every other kind's, so that an owner reading many handles of its
// kind in a row reads them packed together. Call it before the first
// handle with that key is made; a second call for the key does nothing. A
// few kinds can have one (an assertion beyond that).
void HandleSetOwnPool(uint32_t accessKey);

// Records in use and chunks allocated, for diagnostics and tests.
void HandleGetCounts(unsigned* openCount, unsigned* chunkCount);
