// Test support for the game's interface: the engine's control fixture
// (a started frame system, a parent that records its children's
// notifications, UI time that only the test moves) in a property context
// of its own with a text context, as the UI root gives its windows.
#pragma once

#include "base/rtl/prop.h"
#include "engine/controls/ctlnotifytest.h"
#include "engine/text/text.h"

class UiFixture : public CtlNotifyFixture {
protected:
    void SetUp() override {
        CtlNotifyFixture::SetUp();
        m_previous = PropContextGet();
        m_context = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
        PropContextSet(m_context);
        PropSet(PROP_SLOT_TEXT, TextContextCreate());
    }
    void TearDown() override {
        CtlNotifyFixture::TearDown();
        PropContextSet(m_previous);
        PropContextDestroy(m_context);
    }
    // The first text id of a coded string (its first segment's id).
    static uint32_t CodedTextId(const char16_t* coded) {
        uint32_t value = 0;
        for (; coded && *coded; ++coded) {
            value = value * WORD_VALUE_RADIX + ((*coded & 0x7FFF) - WORD_VALUE_BASE);
            if (!(*coded & WORD_BIT_MORE))
                return value;
        }
        return 0;
    }

    PropContext* m_previous = nullptr;
    PropContext* m_context = nullptr;
};
