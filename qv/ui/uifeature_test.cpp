// The account feature display types: names, units left and the type of a
// feature, over the login's feature counts.
#include "qv/ui/uifeature.h"

#include "qv/account/accountcli.h"
#include "qv/net/cli/lscli.h"
#include "qv/net/cli/lspriv.h"
#include "testing/testing.h"

namespace {

class UiFeature : public ::testing::Test {
protected:
    // The feature counts live in the login client's global state and would carry over into the
    // next test.
    void TearDown() override { GcTestReset(); }
    // Adds an entry to the features the login reported, without replacing an earlier one.
    static void Give(uint16_t feature, uint16_t count) { GcState().features.Add({feature, count}); }
};

}  // namespace

TEST_F(UiFeature, FeaturesMapToTheirDisplayTypes) {
    struct Case {
        unsigned feature, type;
    };
    // Both features of the paired types are tried. Feature 0 must give 5 (none), although the
    // table's unused slots hold 0.
    const Case cases[] = {{2, 3}, {44, 3}, {3, 4}, {45, 4}, {4, 2}, {5, 0}, {36, 1},
                          {7, 5}, {0, 5}, {1, 5}, {131, 5}, {0xFFFF, 5}};
    for (const Case& c : cases)
        EXPECT_EQ(UiAccountFeatureGetType(c.feature), c.type) << c.feature;
}

TEST_F(UiFeature, ATypeIsNamedByItsFirstFeature) {
    // Indexed by type, so the order follows the table of types and not the feature ids.
    const uint32_t names[] = {2076, 78987, 2077, 2074, 2075};
    for (unsigned type = 0; type < UI_ACCOUNT_FEATURE_TYPES; ++type)
        EXPECT_EQ(UiAccountFeatureTypeGetTextId(type), names[type]) << type;
    EXPECT_ASSERT(UiAccountFeatureTypeGetTextId(5), "No valid case for switch variable '\"\"'");
}

TEST_F(UiFeature, TheUnitsLeftAddUpOverATypesFeatures) {
    Give(2, 3);
    Give(3, 1);
    Give(5, 9);
    Give(44, 4);
    Give(0xFFFF, 0xFFFF);  // the largest count the login can report, of another feature
    EXPECT_EQ(AccountCliGetFeatureRemaining(44), 4u);
    // Type 3 adds features 2 and 44, 3 + 4 = 7. Type 4 has only feature 3's single unit, since 45
    // was not given, and types 1 and 2 have nothing.
    const uint32_t available[] = {9, 0, 0, 7, 1};
    for (unsigned type = 0; type < UI_ACCOUNT_FEATURE_TYPES; ++type)
        EXPECT_EQ(UiAccountFeatureTypeGetAvailable(type), available[type]) << type;
    EXPECT_ASSERT(UiAccountFeatureTypeGetAvailable(7), "No valid case for switch variable '\"\"'");
}
