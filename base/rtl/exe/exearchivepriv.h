// Inside the file manager's archives (exearchive.cpp): the open archive,
// its disk and its open streams, shared with the base's test support.
#pragma once

#include <cstdint>

#include "base/os/win32/exe/lock.h"
#include "base/rtl/exe/archivedisk.h"
#include "base/rtl/exe/exearchive.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/handle.h"
#include "base/rtl/hash.h"

// The container's disk: the archive file through a descriptor of its own.
// Tests can make its writes fail. A sync within a change lets the file
// manager's lock go meanwhile.
class CExeArchiveDisk : public CArchiveDisk {
public:
    int Read(uint64_t offset, void* data, uint32_t bytes) override {
        return m_file.Read(offset, data, bytes);
    }
    int Write(uint64_t offset, const void* data, uint32_t bytes) override {
        return m_failWrites ? m_failWrites : m_file.Write(offset, data, bytes);
    }
    int Flush() override {
        if (m_failWrites)
            return m_failWrites;
        if (!m_changeLock.IsHeld())
            return Sync();
        CCritSection& lock = ExeIoGetLock();
        lock.Leave();
        int error = Sync();
        lock.Enter();
        return error;
    }
    int Sync() {
        if (m_syncHook)
            m_syncHook(m_syncHookUser);
        return m_file.Flush();
    }
    // A sync outside every lock: what the locks guard was read under them.
    struct SyncPlan {
        int fail;
        void (*hook)(void*);
        void* hookUser;
    };
    SyncPlan PlanSync() const { return {m_failWrites, m_syncHook, m_syncHookUser}; }
    int SyncAside(const SyncPlan& plan) {
        if (plan.fail)
            return plan.fail;
        if (plan.hook)
            plan.hook(plan.hookUser);
        return m_file.Flush();
    }
    int SetSize(uint64_t bytes) override { return m_file.SetSize(bytes); }
    int GetSize(uint64_t* bytes) override { return m_file.GetSize(bytes); }

    CArchiveDiskFile m_file;
    int m_failWrites = 0;  // not 0: every write and flush fails with it
    CCritSection m_changeLock;  // the archive's change lock (see the top)
    CCritSection m_flushLock;   // held by a flush aside, and to turn auto flush on
    void (*m_syncHook)(void*) = nullptr;
    void* m_syncHookUser = nullptr;
};

// Holds an archive's change lock and then the file manager's lock.
class CChangeGuard {
public:
    explicit CChangeGuard(CExeArchive* archive);
    ~CChangeGuard();
    CChangeGuard(const CChangeGuard&) = delete;
    CChangeGuard& operator=(const CChangeGuard&) = delete;

private:
    CCritSection& m_changeLock;
};

class COpenFile : public CHandleObject, public CHashKeyDirect {
public:
    COpenFile(CExeArchive* archive, uint32_t fileId, unsigned stream, CExeBuffer* buffer);
    ~COpenFile() override;

    CExeArchive* m_archive;  // referenced while the record lives
    uint32_t m_fileId;       // the id it was opened or written under
    uint8_t m_stream;
    CExeBuffer* m_buffer;    // the stream's bytes (one reference)
    CHashLink m_link;        // in the archive's table, by unique stream id
};

class CExeArchive : public CExeFileRecord {
public:
    ~CExeArchive() override;
    // Reads finish in their buffers; the container's own I/O is synchronous.
    void OnIoNotify(uint32_t, const ExeFileNotifyRecord*) override {}

    CArchiveContainer* m_archiveMgr = nullptr;  // null once closed
    CExeArchiveDisk m_disk;                     // the container's I/O
    bool m_writable = false;
    bool m_modified = false;                    // written, linked or deleted during this open
    uint32_t m_openCount = 1;                   // callers' opens
    CHashTableDecl<COpenFile, &COpenFile::m_link> m_hashTable;  // open streams
};

