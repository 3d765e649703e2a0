// The decoder of run-length glyph records (the format is in fntglyph.h).
//
// The decoder holds the end of the data it reads and checks it before every
// byte, so a downloaded record that lies about its runs can make it fail but
// never read past the data. A failed decoder has no pixels left: every
// caller's loop simply ends, and the loader (fnthash.cpp) sees Failed().
// The per-run steps are inline in fntglyph.h: decoding by spans is then
// within twice the cost of writing the same runs with memset.
#include "engine/gr/fnt/fntglyph.h"

#include "base/os/win32/exe/errdump/errassert.h"

bool CFontRle::ReadSmall(unsigned* value) {
    unsigned n, m;
    if (!ReadNibble(&n))
        return false;
    if (n < 8) {
        *value = n;
        return true;
    }
    if (!ReadNibble(&m))
        return false;
    *value = (n & 7) | (m << 3);
    return true;
}

bool CFontRle::Begin(const uint8_t* record, const uint8_t* end) {
    m_record = record;
    m_nibble = 0;
    m_nibbleEnd = record < end ? size_t(end - record) * 2 : 0;
    m_failed = false;
    m_remaining = 0;
    m_spanCount = 0;
    unsigned top, width, height, type;
    if (!ReadSmall(&top) || !ReadSmall(&width) || !ReadSmall(&height) || !ReadNibble(&type) ||
        (type != FONT_RLE_TYPE_EMPTY_FIRST && type != FONT_RLE_TYPE_FULL_FIRST &&
         type != FONT_RLE_TYPE_MIXED)) {
        Fail();
        return false;
    }
    m_top = top;
    m_width = width + 1;
    m_height = height + 1;
    m_rleType = uint8_t(type);
    // ReadRun flips the two-level coverage before the first run.
    m_coverage = type == FONT_RLE_TYPE_EMPTY_FIRST ? 255 : 0;
    m_remaining = m_width * m_height;
    ReadRun();
    return !m_failed;
}

void CFontRle::Advance(unsigned count) {
    if (m_failed)
        return;
    ASSERT_TEXT(count <= m_remaining, "advance <= m_remaining");
    while (count) {
        if (count < m_spanCount) {
            m_spanCount -= count;
            m_remaining -= count;
            return;
        }
        count -= m_spanCount;
        m_remaining -= m_spanCount;
        m_spanCount = 0;
        if (!m_remaining)
            return;
        ReadRun();
        if (m_failed)
            return;
    }
}

void CFontRle::AdvanceAll() {
    Advance(m_remaining);
}

const uint8_t* CFontRle::End() const {
    return m_record + (m_nibble + 1) / 2;
}
