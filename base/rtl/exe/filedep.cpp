// Records live in a hash by base id, in load order; their dependency lists
// share one array. Sorting is a depth-first walk with an explicit stack:
// a record is pushed back marked (bit 0 of the pointer) above its
// dependencies, so it is emitted once they all have been. A record met again
// while its marked entry is still on the stack depends on itself through its
// dependencies; the walk logs that and passes over it, so every record is
// expanded at most once per sort and the walk always ends.
#include "base/rtl/exe/filedep.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/lock.h"
#include "base/rtl/bytes.h"
#include "base/rtl/exe/archivefmt.h"
#include "base/rtl/hash.h"
#include "base/rtl/log.h"

namespace {

struct LookupFileDepend : THashKeyVal<uint32_t> {  // keyed by base id
    CHashLink m_link;
    uint32_t m_fileId = 0;
    uint32_t m_depCount = 0;
    uint32_t m_depFirst = 0;     // index of the first dependency in the shared array
    uint32_t m_expandedSort = 0;  // the sort that expanded it last
};

struct SortFileDepend : THashKeyVal<uint32_t> {  // keyed by base id
    CHashLink m_link;
    uint32_t m_fileId = 0;
};

using DepTable = CHashTableDecl<LookupFileDepend, &LookupFileDepend::m_link>;
using SortTable = CHashTableDecl<SortFileDepend, &SortFileDepend::m_link>;

struct FileDeps {
    CCritSection lock;
    DepTable table;             // s_fileDeps: records by base id, load order
    CArray<uint32_t> depArray;  // every record's dependency base ids
    uint32_t sortCount = 0;     // sorts run, so a record knows when it was expanded
};

FileDeps& Deps() {
    static FileDeps s_fileDeps;  // the one table of the process
    return s_fileDeps;
}

// Reads a table. Calls record(fileId, baseId, deps, depCount) for each
// record; returns 0 or the error.
template <class F>
unsigned ParseTable(uint32_t bytes, const void* data, CArray<uint32_t>* deps, F record) {
    ASSERT(data || !bytes);
    CByteReader r(data, bytes);
    const uint32_t header = r.U32();
    if (r.Error())
        return FCDEP_ERROR_SHORT;
    if (header)
        return FCDEP_ERROR_HEADER;
    uint32_t records = 0;
    while (!r.AtEnd()) {
        if (++records > FCDEP_MAX_RECORDS) {
            LogMsg(2, "FcDep: more than %u records; the rest is dropped", FCDEP_MAX_RECORDS);
            return FCDEP_ERROR_TOO_MANY;
        }
        const uint32_t fileId = r.U32(), baseId = r.U32();
        if (r.Error())
            return FCDEP_ERROR_SHORT;
        if (!fileId)
            return FCDEP_ERROR_FILE_ID;
        if (!baseId)
            return FCDEP_ERROR_BASE_ID;
        deps->Clear();
        for (;;) {
            const uint32_t dep = r.U32();
            if (r.Error())
                return FCDEP_ERROR_UNCLOSED;
            if (!dep)
                break;
            if (dep & FILE_ID_RESERVED_BIT)
                LogMsg(2, "FcDep: dependency %#x of %#x:%#x dropped", dep, fileId, baseId);
            else
                deps->Add(dep);
        }
        record(fileId, baseId, deps->Ptr(), deps->Count());
    }
    return 0;
}

void FreeRecords(FileDeps& d) {
    ASSERT(d.lock.IsHeld());
    while (LookupFileDepend* rec = d.table.Head()) {
        d.table.Unlink(rec);
        delete rec;
    }
    d.depArray.Free();
}

}  // namespace

struct FcDepSortState {
    SortTable out;                       // this sort's output, in emission order
    CArray<SortFileDepend*> spareNodes;  // nodes of earlier sorts, for reuse
    CArray<uintptr_t> stack;             // records; bit 0 once their dependencies are pushed

    ~FcDepSortState() {
        while (SortFileDepend* node = out.Head()) {
            out.Unlink(node);
            delete node;
        }
        for (SortFileDepend* node : spareNodes)
            delete node;
    }
};

unsigned FcDepLoad(uint32_t bytes, const void* data) {
    FileDeps& d = Deps();
    CLockGuard locked(d.lock);
    FreeRecords(d);
    // A record takes at least 12 bytes; past the hash's own slot limit,
    // slots for about four records each keep lookups short.
    uint32_t slots = HASH_SLOT_LIMIT;
    while (slots < FCDEP_MAX_RECORDS / 4 && slots * 4 * 12 < bytes)
        slots *= 2;
    d.table.SetSlotCount(slots);
    CArray<uint32_t> deps;
    unsigned error = ParseTable(bytes, data, &deps,
                                [&](uint32_t fileId, uint32_t baseId, const uint32_t* list, unsigned n) {
        if ((fileId | baseId) & FILE_ID_RESERVED_BIT) {
            LogMsg(2, "FcDep: record %#x:%#x has a reserved id; dropped", fileId, baseId);
            return;
        }
        if (d.table.Find(THashKeyVal<uint32_t>(baseId))) {
            LogMsg(2, "FcDep: base id %#x listed twice; record %#x dropped", baseId, fileId);
            return;
        }
        auto* rec = new LookupFileDepend;
        rec->SetValue(baseId);
        rec->m_fileId = fileId;
        rec->m_depCount = n;
        rec->m_depFirst = d.depArray.Append(list, n);
        d.table.Add(rec);
    });
    d.depArray.SetAlloc(d.depArray.Count(), d.depArray.Count());
    return error;
}

void FcDepFree() {
    FileDeps& d = Deps();
    CLockGuard locked(d.lock);
    FreeRecords(d);
}

void FcDepSort(CArray<FcDepPair>* list, FcDepSortState** statePtr, bool noDependencies) {
    ASSERT(list);
    ASSERT(statePtr);
    if (!*statePtr)
        *statePtr = new FcDepSortState;
    FcDepSortState& s = **statePtr;
    while (SortFileDepend* node = s.out.Head()) {
        s.out.Unlink(node);
        s.spareNodes.Add(node);
    }
    s.stack.Clear();

    FileDeps& d = Deps();
    CLockGuard locked(d.lock);
    const uint32_t sort = ++d.sortCount ? d.sortCount : ++d.sortCount;
    for (unsigned i = list->Count(); i--;) {
        LookupFileDepend* rec = d.table.Find(THashKeyVal<uint32_t>((*list)[i].baseId));
        if (rec)
            s.stack.Add(uintptr_t(rec) | (noDependencies ? 1 : 0));
    }
    while (s.stack.Count()) {
        uintptr_t top = s.stack.Top();
        s.stack.SetCount(s.stack.Count() - 1);
        auto* rec = reinterpret_cast<LookupFileDepend*>(top & ~uintptr_t(1));
        const uint32_t baseId = rec->GetValue();
        const bool emitted = s.out.Find(THashKeyVal<uint32_t>(baseId)) != nullptr;
        if (!(top & 1) && rec->m_depCount && !emitted) {
            if (rec->m_expandedSort == sort) {
                LogMsg(2, "FcDep: dependency cycle through %#x:%#x", rec->m_fileId, baseId);
                continue;
            }
            rec->m_expandedSort = sort;
            s.stack.Add(uintptr_t(rec) | 1);
            for (uint32_t k = 0; k < rec->m_depCount; ++k) {
                uint32_t depId = d.depArray[rec->m_depFirst + k];
                LookupFileDepend* dep = d.table.Find(THashKeyVal<uint32_t>(depId));
                if (dep)
                    s.stack.Add(uintptr_t(dep));
                else
                    LogMsg(2, "FcDep (%#x, %#x:%#x)", depId, rec->m_fileId, baseId);
            }
            continue;
        }
        if (emitted)
            continue;
        SortFileDepend* node;
        if (s.spareNodes.Count()) {
            node = s.spareNodes.Top();
            s.spareNodes.SetCount(s.spareNodes.Count() - 1);
        } else {
            node = new SortFileDepend;
        }
        node->SetValue(baseId);
        node->m_fileId = rec->m_fileId;
        s.out.Add(node);
    }

    list->Clear();
    for (SortFileDepend* node : s.out)
        list->Add({node->m_fileId, node->GetValue()});
}

void FcDepSortFree(FcDepSortState* state) {
    delete state;
}

void FcDepGetAll(CArray<FcDepPair>* list) {
    ASSERT(list);
    FileDeps& d = Deps();
    CLockGuard locked(d.lock);
    for (LookupFileDepend* rec : d.table)
        list->Add({rec->m_fileId, rec->GetValue()});
}

bool FcDepReadPairs(uint32_t bytes, const void* data, CArray<FcDepPair>* list) {
    ASSERT(list);
    CArray<uint32_t> deps;
    unsigned error = ParseTable(bytes, data, &deps, [&](uint32_t fileId, uint32_t baseId,
                                                        const uint32_t*, unsigned) {
        if ((fileId | baseId) & FILE_ID_RESERVED_BIT)
            LogMsg(2, "FcDep: record %#x:%#x has a reserved id; dropped", fileId, baseId);
        else
            list->Add({fileId, baseId});
    });
    if (!error)
        return true;
    // The reason is reported where a source line would stand.
    static const unsigned s_reason[] = {0, 255, 254, 253, 252, 251};
    LogMsg(2, "FcDep2 (%u)", s_reason[error]);
    return false;
}
