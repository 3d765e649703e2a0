// Gadget and item views: the sounds of items on the ground by type.
#include "qv/agentview/avgadget.h"

#include <gtest/gtest.h>

TEST(AvItemSoundTable, EachTypeRowAndTheDefaults) {
    const struct {
        uint32_t type, appear, pickUp;
    } cases[] = {
        {0, 91602, 91603},  {19, 91602, 91603}, {2, 91612, 91613},  {15, 91612, 91613}, {16, 91612, 91613},
        {24, 91612, 91613}, {4, 91617, 91618},  {13, 91617, 91618}, {27, 91617, 91618}, {32, 91617, 91618},
        {5, 91626, 91627},  {26, 91626, 91627}, {7, 91604, 91605},  {10, 91619, 91620}, {20, 91606, 91611},
        {1, 91607, 91614},  {31, 91607, 91614}, {33, 91607, 91614}, {255, 91607, 91614},
    };
    for (const auto& c : cases) {
        const AvItemSound sound = AvItemSounds(c.type);
        EXPECT_EQ(sound.appear, c.appear) << c.type;
        EXPECT_EQ(sound.pickUp, c.pickUp) << c.type;
    }
}
