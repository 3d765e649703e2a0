// The meadow's pond for the water tests: its values as the layout table
// gives them (tools/dataset/layout.py, read through mapgen.py), with the
// ones a test varies put in: w1 the wave height (0 for a still plane), w3,
// w7 and w8 the technique's choice. The wind blows along x and the plane
// reaches the water's far distance.
#pragma once

#include <sstream>
#include <string>

#include "engine/map/mapwater.h"
#include "testing/testing.h"

inline MapWaterValues MapWaterTestPond(float w1, float w3, float w7, float w8) {
    std::istringstream in(TestRunReference("tools/dataset/mapgen.py", R"({"op": "meadow_water"})"));
    MapWaterValues v{};
    for (float& w : v.w)
        in >> w;
    in >> v.colorA >> v.colorB;
    EXPECT_FALSE(in.fail()) << "the layout's pond water";
    v.w[1] = w1;
    v.w[3] = w3;
    v.w[7] = w7;
    v.w[8] = w8;
    v.farDistance = MAP_WATER_FAR_DISTANCE;
    v.windX = 1;
    return v;
}
