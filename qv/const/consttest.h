// Test support for the constant tables: a text context for the coded-string
// builders, and a reader of the coded strings they build, written from the
// format's description (engine/text/text.h) rather than from the builders.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/rtl/prop.h"
#include "engine/text/textpriv.h"
#include "testing/testing.h"

// One segment: its text id and its parameters by kind.
struct ConstSegment {
    uint32_t id = 0;
    std::map<uint32_t, uint64_t> numbers;       // kinds 1-6, 13-15
    std::map<uint32_t, std::u16string> texts;   // kinds 7-9
    std::map<uint32_t, uint32_t> nested;        // kinds 10-12: the nested segment's id
};

inline ConstSegment ConstReadSegment(const char16_t** cursor) {
    ConstSegment segment;
    const char16_t*& p = *cursor;
    segment.id = uint32_t(TextReadValue(&p));
    while (*p >= 0x101 && *p <= 0x10F) {
        uint32_t kind = *p++ - 0x100u;
        if (kind >= 7 && kind <= 9) {
            std::u16string text;
            for (; *p != TERM_INTERMEDIATE; ++p) {
                if (*p == u'\\')
                    ++p;
                text += *p;
            }
            ++p;
            segment.texts[kind] = text;
        } else if (kind >= 10 && kind <= 12) {
            segment.nested[kind] = ConstReadSegment(&p).id;
            EXPECT_EQ(*p, TERM_INTERMEDIATE);
            ++p;
        } else {
            segment.numbers[kind] = TextReadValue(&p);
        }
    }
    return segment;
}

// A coded string of one segment.
inline ConstSegment ConstRead(const char16_t* coded) {
    EXPECT_TRUE(coded && TextValidateCoded(coded));
    if (!coded)
        return {};
    ConstSegment segment = ConstReadSegment(&coded);
    EXPECT_EQ(*coded, TERM_FINAL);
    return segment;
}

// Each test runs in a property context of its own with a text context.
class ConstTextFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = PropContextGet();
        m_context = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
        PropContextSet(m_context);
        PropSet(PROP_SLOT_TEXT, TextContextCreate());
    }
    void TearDown() override {
        PropContextSet(m_previous);
        PropContextDestroy(m_context);
    }

    PropContext* m_previous = nullptr;
    PropContext* m_context = nullptr;
};
