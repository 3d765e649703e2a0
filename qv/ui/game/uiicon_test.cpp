// The icon caches: most recently used textures up to a maximum, and the
// item icons made from the items' interface pictures.
#include "qv/ui/game/uiicon.h"

#include <gtest/gtest.h>

#include "qv/composite/composite.h"
#include "qv/composite/comptest.h"
#include "qv/item/itemcli.h"
#include "testing/testing.h"

namespace {

std::vector<uint32_t>& UiIconMade() {
    static std::vector<uint32_t> s_made;
    return s_made;
}

HGrTexture UiIconTestSource(uint32_t key, uint32_t) {
    UiIconMade().push_back(key);
    return comptest::FakeMake("icon" + std::to_string(key));
}

TEST(UiIcon, TheCacheKeepsItsMostRecentlyUsedUpToItsMaximum) {
    comptest::FakeGrScope gr;
    const int live = comptest::CFakeTexture::Live();
    UiIconMade().clear();
    {
        UiIconCache cache(3, UiIconTestSource);
        for (uint32_t key : {1u, 2u, 3u})
            cache.Lookup(key);
        // A hit makes nothing and moves 1 to the recent end: 4 releases 2.
        EXPECT_EQ(comptest::FakeName(cache.Lookup(1)), "icon1");
        cache.Lookup(4);
        EXPECT_EQ(cache.Count(), 3u);
        EXPECT_FALSE(cache.Has(2));
        EXPECT_TRUE(cache.Has(1) && cache.Has(3) && cache.Has(4));
        EXPECT_EQ(comptest::CFakeTexture::Live(), live + 3);
        // Asked again, the released key is made anew.
        cache.Lookup(2);
        EXPECT_EQ(UiIconMade(), (std::vector<uint32_t>{1, 2, 3, 4, 2}));
        EXPECT_FALSE(cache.Has(3));
        cache.Forget(1);
        cache.Forget(99);
        EXPECT_EQ(cache.Count(), 2u);
        EXPECT_ASSERT(cache.Lookup(0), "id");
    }
    EXPECT_EQ(comptest::CFakeTexture::Live(), live) << "the cache releases what it held";
    EXPECT_ASSERT(UiIconCache(0, UiIconTestSource), "maxCount");
}

// Item icons are the items' interface pictures; the 55th distinct item
// releases the least recently used.
TEST(UiIcon, ItemIconsKeepFiftyFourPictures) {
    comptest::FakeGrScope gr;
    UiIconStartup();
    UiIconCache* items = UiIconGetItemCache();
    ASSERT_NE(items, nullptr);
    const int live = comptest::CFakeTexture::Live();
    for (uint32_t item = 1; item <= UI_ICON_ITEMS_MAX + 1; ++item) {
        HGrTexture icon = UiIconGetItemTexture(item);  // unknown items: a white picture
        ASSERT_NE(icon, nullptr);
        HandleClose(icon);
    }
    EXPECT_EQ(items->Count(), UI_ICON_ITEMS_MAX);
    EXPECT_FALSE(items->Has(1));
    EXPECT_EQ(comptest::CFakeTexture::Live(), live + int(UI_ICON_ITEMS_MAX));
    UiIconForget(2);
    EXPECT_FALSE(items->Has(2));
    UiIconShutdown();
    EXPECT_EQ(items->Count(), 0u);
    EXPECT_EQ(comptest::CFakeTexture::Live(), live);
    EXPECT_ASSERT(UiIconGetItemTexture(0), "itemId");
    EXPECT_ASSERT(UiIconGetPvpItemTexture(0, 0), "pvpIndex");
}

}  // namespace
