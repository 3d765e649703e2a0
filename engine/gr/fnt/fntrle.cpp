// The decoder of run-length glyph records (the format is in fntglyph.h).
//
// The decoder holds the end of the data it reads and checks it before every
// byte, so a downloaded record that lies about its runs can make it fail but
// never read past the data. A failed decoder has no pixels left: every
// caller's loop simply ends, and the loader (fnthash.cpp) sees Failed().
#include "engine/gr/fnt/fntglyph.h"

#include "base/os/win32/exe/errdump/errassert.h"

bool CFontRle::ReadNibble(unsigned* nibble) {
    if (m_pos >= m_end)
        return false;
    if (m_highNibble) {
        *nibble = *m_pos++ >> 4;
        m_highNibble = false;
    } else {
        *nibble = *m_pos & 15;
        m_highNibble = true;
    }
    return true;
}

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

// A run of r + 1, extended while the nibble read is 15. A length beyond the
// pixels left is refused as soon as it passes them, so a stream of 15s
// cannot count up to a wrap.
bool CFontRle::ReadRunLength(unsigned* length) {
    unsigned r;
    if (!ReadNibble(&r))
        return false;
    unsigned total = r + 1;
    while (r == 15) {
        if (total > m_remaining || !ReadNibble(&r))
            return false;
        total += r;
    }
    *length = total;
    return true;
}

void CFontRle::Fail() {
    m_failed = true;
    m_remaining = 0;
    m_spanCount = 0;
}

void CFontRle::ReadRun() {
    unsigned length;
    if (m_rleType == FONT_RLE_TYPE_MIXED) {
        unsigned v;
        if (!ReadNibble(&v))
            return Fail();
        if (v != 0 && v != 15) {
            m_coverage = FONT_RLE_COVERAGE[v];
            m_spanCount = 1;
            return;
        }
        m_coverage = v ? 255 : 0;
    } else {
        m_coverage = uint8_t(~m_coverage);
    }
    if (!ReadRunLength(&length) || length > m_remaining)
        return Fail();
    m_spanCount = length;
}

bool CFontRle::Begin(const uint8_t* record, const uint8_t* end) {
    m_pos = record;
    m_end = end;
    m_highNibble = false;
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

bool CFontRle::NextPixel(uint8_t* coverage) {
    if (!m_remaining)
        return false;
    *coverage = m_coverage;
    --m_remaining;
    if (--m_spanCount == 0 && m_remaining)
        ReadRun();
    return true;
}

bool CFontRle::NextSpan(uint8_t* coverage, unsigned* count) {
    if (!m_remaining)
        return false;
    *coverage = m_coverage;
    *count = m_spanCount;
    m_remaining -= m_spanCount;
    m_spanCount = 0;
    if (m_remaining)
        ReadRun();
    return true;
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
    return m_highNibble ? m_pos + 1 : m_pos;
}
