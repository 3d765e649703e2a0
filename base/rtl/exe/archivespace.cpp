/*
 * Hands out whole blocks and takes them back. Loaded gaps and durable flushes both go through
 * Release, which merges free ranges or pulls the end of data back; Alloc does the reverse, cutting
 * from a free range or growing the end. Insert and Erase keep the two views of the free ranges in
 * step.
 */
#include "base/rtl/exe/archivespace.h"

#include "base/os/win32/exe/errdump/errassert.h"

void CArchiveSpace::Reset(uint32_t blockSize) {
    ASSERT(blockSize && !(blockSize & (blockSize - 1)));
    m_blockSize = blockSize;
    m_endOfData = 0;
    m_bySize.clear();
    m_byOffset.clear();
    m_pending.Free();
    m_inFlight.Free();
}

uint64_t CArchiveSpace::Round(uint64_t bytes) const {
    // Needs a power of two: with 512-byte blocks, 600 becomes (600 + 511) & ~511 = 1024. The mask
    // is widened before it is inverted, because a 32-bit one would clear the upper half of the
    // result.
    return (bytes + m_blockSize - 1) & ~uint64_t(m_blockSize - 1);
}

void CArchiveSpace::Insert(uint64_t offset, uint64_t bytes) {
    m_bySize.insert({bytes, offset});
    m_byOffset.emplace(offset, bytes);
}

void CArchiveSpace::Erase(uint64_t offset, uint64_t bytes) {
    m_bySize.erase({bytes, offset});
    m_byOffset.erase(offset);
}

// The end of data must already lie beyond the gap, or Release would move the end back instead of
// recording a free range.
void CArchiveSpace::LoadGap(uint64_t offset, uint64_t bytes) {
    ASSERT(!(offset & (m_blockSize - 1)) && !(bytes & (m_blockSize - 1)));
    if (bytes)
        Release(offset, bytes);
}

uint64_t CArchiveSpace::Alloc(uint64_t bytes) {
    bytes = Round(bytes);
    ASSERT(bytes);
    auto fit = m_bySize.lower_bound({bytes, 0});
    if (fit == m_bySize.end()) {
        uint64_t offset = m_endOfData;
        m_endOfData += bytes;
        return offset;
    }
    // Copied out first, because Erase invalidates fit.
    uint64_t rangeBytes = fit->first, offset = fit->second;
    Erase(offset, rangeBytes);
    if (rangeBytes > bytes)
        Insert(offset + bytes, rangeBytes - bytes);
    return offset;
}

void CArchiveSpace::FreeLater(uint64_t offset, uint64_t bytes) {
    bytes = Round(bytes);
    ASSERT(bytes && offset + bytes <= m_endOfData);
    m_pending.Add({offset, bytes});
}

// Must come before the next FlushBegin, which empties the pending list, and before a failed
// FlushEnd, which puts other pieces on top.
void CArchiveSpace::CancelLastFree(uint64_t offset, uint64_t bytes) {
    bytes = Round(bytes);
    ASSERT(m_pending.Count() && m_pending.Top().offset == offset && m_pending.Top().bytes == bytes);
    m_pending.SetCount(m_pending.Count() - 1);
}

void CArchiveSpace::Release(uint64_t offset, uint64_t bytes) {
    bytes = Round(bytes);
    ASSERT(bytes && offset + bytes <= m_endOfData);
    if (offset + bytes == m_endOfData) {
        // One step down is enough, as free ranges never touch. With the end at 3072 and 1536 to
        // 2560 free, releasing the last 512 bytes moves the end to 1536.
        m_endOfData = offset;
        // A free range just below is now at the end too.
        auto below = m_byOffset.lower_bound(offset);
        if (below != m_byOffset.begin()) {
            --below;
            if (below->first + below->second == offset) {
                m_endOfData = below->first;
                Erase(below->first, below->second);
            }
        }
        return;
    }
    auto above = m_byOffset.find(offset + bytes);
    if (above != m_byOffset.end()) {
        bytes += above->second;
        Erase(above->first, above->second);
    }
    auto below = m_byOffset.lower_bound(offset);
    if (below != m_byOffset.begin()) {
        --below;
        ASSERT(below->first + below->second <= offset);
        if (below->first + below->second == offset) {
            // Both values are read before Erase invalidates below.
            offset = below->first;
            bytes += below->second;
            Erase(below->first, below->second);
        }
    }
    Insert(offset, bytes);
}

void CArchiveSpace::FlushBegin() {
    m_inFlight.Append(m_pending.Ptr(), m_pending.Count());
    m_pending.Clear();
}

void CArchiveSpace::FlushEnd(bool durable) {
    // Pieces given up while the flush ran are in m_pending, not here, so they wait for another
    // flush.
    if (durable) {
        for (const ArchiveRange& r : m_inFlight)
            Release(r.offset, r.bytes);
    } else {
        m_pending.Append(m_inFlight.Ptr(), m_inFlight.Count());
    }
    m_inFlight.Free();
}
