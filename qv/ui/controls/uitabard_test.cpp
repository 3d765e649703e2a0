// The tabard emblem registry: shared ids, reference counts and id reuse.
#include "qv/ui/controls/uitabard.h"

#include <gtest/gtest.h>

#include "testing/testing.h"

namespace {

UiTabardDesc Tabard(uint32_t colour, uint8_t emblemByte) {
    UiTabardDesc desc{};
    desc.colour = colour;
    desc.flags = emblemByte ? 0 : UI_TABARD_NO_EMBLEM;
    desc.emblem.bytes[27] = emblemByte;
    return desc;
}

TEST(UiTabard, EqualTabardsShareAnIdAndFreedIdsAreReusedLastFirst) {
    UiTabardStartup();
    const uint32_t a = UiTabardAcquire(Tabard(1, 7));
    const uint32_t b = UiTabardAcquire(Tabard(1, 8));  // differs in the emblem's last byte
    const uint32_t c = UiTabardAcquire(Tabard(2, 0));
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(UiTabardAcquire(Tabard(1, 7)), a);
    EXPECT_EQ(UiTabardGetRefCount(a), 2u);
    EXPECT_EQ(UiTabardGet(0), nullptr);  // "no emblem"
    EXPECT_EQ(UiTabardGet(c)->flags, UI_TABARD_NO_EMBLEM);

    UiTabardRelease(a);
    EXPECT_EQ(UiTabardGet(a)->colour, 1u);  // one holder left
    UiTabardRelease(a);
    UiTabardRelease(c);
    EXPECT_EQ(UiTabardGet(a), nullptr);
    // The last freed id comes back first, then the one before.
    EXPECT_EQ(UiTabardAcquire(Tabard(3, 1)), c);
    EXPECT_EQ(UiTabardAcquire(Tabard(3, 2)), a);
    EXPECT_EQ(UiTabardGet(a)->colour, 3u);

    EXPECT_ASSERT(UiTabardRelease(0), "m_tabardId");
    EXPECT_ASSERT(UiTabardRelease(0xFFFF), "m_idMgr.Validate(tabardId)");
    for (uint32_t id : {a, b, c})
        UiTabardRelease(id);
    EXPECT_ASSERT(UiTabardRelease(b), "m_idMgr.Validate(tabardId)");
}

}  // namespace
