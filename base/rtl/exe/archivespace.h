// Block allocator of a data archive: where new pieces go and when freed space
// may be used again.
//
// Space is counted in whole blocks. Everything below the end of data is
// either a placed piece or a free range; the end of data is the block-rounded
// end of the last placed piece. Free ranges sit in two ordered sets, by
// (size, offset) for the best fit and by offset for merging; no two free
// ranges touch or overlap, so a released range always merges with its
// neighbours.
//
// The one rule that keeps the file consistent at every moment: space that
// the tables on disk may still name is never written. A piece given up goes
// to the pending list, not to the free sets. A flush moves the pending list
// to the in-flight list when it starts; only once the new header is durable
// are the in-flight ranges released for reuse. A flush that fails returns
// them to the pending list, because the header on disk may still name the
// tables that reference them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "base/rtl/array.h"

struct ArchiveRange {
    uint64_t offset;  // block-aligned
    uint64_t bytes;   // a whole number of blocks, never 0
};

class CArchiveSpace {
public:
    explicit CArchiveSpace(uint32_t blockSize = 512) { Reset(blockSize); }

    // Empties everything: end of data 0, no free ranges, no pending frees.
    void Reset(uint32_t blockSize);
    uint32_t BlockSize() const { return m_blockSize; }
    uint64_t EndOfData() const { return m_endOfData; }
    // bytes rounded up to whole blocks (0 stays 0).
    uint64_t Round(uint64_t bytes) const;

    // Builds the layout at load: the end of data and a gap to become free.
    // Gaps are given in ascending order; end is the running end so far.
    void LoadGap(uint64_t offset, uint64_t bytes);
    void LoadSetEnd(uint64_t endOfData) { m_endOfData = endOfData; }

    // Places a piece of bytes (non-zero): the smallest free range that holds
    // it (the lowest offset among equal sizes), else the end of data.
    uint64_t Alloc(uint64_t bytes);
    // Gives up a placed piece: it waits on the pending list for a flush.
    void FreeLater(uint64_t offset, uint64_t bytes);
    // Takes back the piece most recently given to FreeLater (an undone
    // change whose old piece stays placed).
    void CancelLastFree(uint64_t offset, uint64_t bytes);
    // Releases a piece at once: only for space no table on disk can name
    // (a piece placed since the last flush whose write failed).
    void Release(uint64_t offset, uint64_t bytes);

    void FlushBegin();            // pending -> in flight
    void FlushEnd(bool durable);  // in flight -> released, or back to pending

    // Inspection, for checks and tests.
    unsigned FreeRangeCount() const { return unsigned(m_byOffset.size()); }
    template <class F>
    void ForEachFree(F f) const {
        for (const auto& r : m_byOffset)
            f(r.first, r.second);
    }
    const CArray<ArchiveRange>& Pending() const { return m_pending; }
    const CArray<ArchiveRange>& InFlight() const { return m_inFlight; }

private:
    void Insert(uint64_t offset, uint64_t bytes);
    void Erase(uint64_t offset, uint64_t bytes);

    uint32_t m_blockSize = 512;                       // power of two
    uint64_t m_endOfData = 0;                         // block-rounded end of the last piece
    std::set<std::pair<uint64_t, uint64_t>> m_bySize;  // free ranges as (bytes, offset)
    std::map<uint64_t, uint64_t> m_byOffset;          // free ranges: offset -> bytes
    CArray<ArchiveRange> m_pending;                    // given up since the last flush began
    CArray<ArchiveRange> m_inFlight;                   // given up before the running flush
};
