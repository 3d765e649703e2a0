/*
 * Compares the composite lookups with literal expectations. One combination of profession, sex and
 * blit id is followed through its components, and the others are swept to confirm that they are
 * empty. The smaller tables are compared entry by entry, and arguments just out of range must be
 * asserted.
 */
#include <vector>

#include "qv/const/constcomposite.h"
#include "testing/testing.h"

namespace {

// The rectangle struct has no equality operator, so its numbers are copied into vectors, which
// compare directly.
std::vector<std::vector<int32_t>> Rects(const ConstCompositeRect* r, uint32_t count) {
    std::vector<std::vector<int32_t>> out;
    for (uint32_t i = 0; i < count; ++i)
        out.push_back({r[i].x0, r[i].y0, r[i].x1, r[i].y1});
    return out;
}

TEST(ConstComposite, EachComponentOwnsItsRunOfRectangles) {
    // Profession 1, sex 0, blit id 0: offsets 0, 1, 2, 3, 5, 6, 7, 8, 8.
    const std::vector<std::vector<std::vector<int32_t>>> expected = {
        {{0, 0, 256, 128}},
        {{0, 0, 256, 128}},
        {{0, 0, 256, 128}},
        {{256, 128, 512, 256}, {384, 0, 512, 128}},
        {{256, 0, 384, 128}},
    };
    // Each count is the difference of neighbouring offsets: component 3 has 5 - 3 = 2 and
    // component 7 has 8 - 8 = 0.
    const uint32_t counts[COMPOSITE_COMPONENTS] = {1, 1, 1, 2, 1, 1, 1, 0};
    for (uint32_t component = 0; component < COMPOSITE_COMPONENTS; ++component) {
        // 99 is no expected count, so a call that leaves the output unwritten is caught.
        uint32_t count = 99;
        const ConstCompositeRect* rects = ConstCompositeGetBlit(1, 0, 0, component, &count);
        EXPECT_EQ(count, counts[component]) << component;
        // The rectangles are listed for components 0 to 4; for 5 to 7 only the count is compared.
        if (component < expected.size()) {
            EXPECT_EQ(Rects(rects, count), expected[component]) << component;
        }
    }
    // Every other combination has no rectangles until the game data has them.
    for (uint32_t profession = 0; profession < 11; ++profession)
        for (uint32_t sex = 0; sex < CHAR_APPEARANCE_SEXES; ++sex)
            for (uint32_t blit = 0; blit < MODEL_NUM_TEX_BLITIDS; ++blit)
                for (uint32_t component = 0; component < COMPOSITE_COMPONENTS; ++component) {
                    // This is the one combination with rectangles, tested above.
                    if (profession == 1 && sex == 0 && blit == 0)
                        continue;
                    uint32_t count = 99;
                    ConstCompositeGetBlit(profession, sex, blit, component, &count);
                    ASSERT_EQ(count, 0u);
                }
    uint32_t count;
    EXPECT_ASSERT(ConstCompositeGetBlit(11, 0, 0, 0, &count), "profession < CHAR_PROFESSIONS");
    EXPECT_ASSERT(ConstCompositeGetBlit(1, 2, 0, 0, &count), "sex < CHAR_APPEARANCE_SEXES");
    EXPECT_ASSERT(ConstCompositeGetBlit(1, 0, 6, 0, &count), "blitId < MODEL_NUM_TEX_BLITIDS");
    EXPECT_ASSERT(ConstCompositeGetBlit(1, 0, 0, 8, &count), "component < COMPOSITE_COMPONENTS");
    // The other arguments are valid here, so only the null count can raise the assertion.
    EXPECT_ASSERT(ConstCompositeGetBlit(1, 0, 0, 0, nullptr), "count");
}

TEST(ConstComposite, ComponentsDimsAndFormats) {
    // Types 0 to 2 give 8, which equals COMPOSITE_COMPONENTS and means no component. Several types
    // may share one, as 7, 8 and 9 do.
    const uint32_t components[] = {8, 8, 8, 3, 6, 4, 5, 7, 7, 7, 0, 0, 2, 2, 6, 3, 4, 2, 5, 1};
    for (uint32_t type = 0; type < COMPOSITE_COMPONENT_TYPES; ++type)
        EXPECT_EQ(ConstCompositeGetComponent(type), components[type]) << type;
    // Slots 3 to 5 have no texture, and both tables must agree on it: size {0, 0} goes with format
    // 23.
    const uint32_t dims[][2] = {{512, 256}, {512, 512}, {256, 128}, {0, 0}, {0, 0}, {0, 0}};
    const uint32_t formats[] = {15, 19, 19, 23, 23, 23};
    for (uint32_t blit = 0; blit < MODEL_NUM_TEX_BLITIDS; ++blit) {
        EXPECT_EQ(ConstCompositeGetBlitDims(blit)[0], dims[blit][0]);
        EXPECT_EQ(ConstCompositeGetBlitDims(blit)[1], dims[blit][1]);
        EXPECT_EQ(ConstCompositeGetBlitFormat(blit), formats[blit]);
    }
    EXPECT_ASSERT(ConstCompositeGetComponent(20), "type < arrsize(s_components)");
    EXPECT_ASSERT(ConstCompositeGetBlitDims(6), "blitId < arrsize(s_dims)");
    EXPECT_ASSERT(ConstCompositeGetBlitFormat(6), "blitId < arrsize(s_format)");
}

}  // namespace
