// For tests of pixel programs: the device's interpreter against
// tools/ps_ref.py, which reckons the same cases in numpy.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/d3d9/pshader.h"
#include "testing/testing.h"

namespace win::d3d {

// Lane 0's outcome as the reference writes it: the bits of r, g, b, a and
// depth, then kill (0 or 1).
inline std::vector<uint32_t> PsOutcome(const PsQuad& q) {
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    return {bits(q.color[0][0]), bits(q.color[1][0]), bits(q.color[2][0]), bits(q.color[3][0]),
            bits(q.depth[0]), q.kill[0] ? 1u : 0u};
}

// Runs the reference on `cases` (its case file) and expects each outcome
// of `mine` on its line: colour and depth within a few units in the last
// place (NaN matching NaN), kill the same. label(c) names case c.
inline void PsExpectReference(const std::string& cases, const std::vector<std::vector<uint32_t>>& mine,
                              const std::function<std::string(size_t)>& label) {
    std::istringstream ref(TestRunReference("tools/ps_ref.py", cases));
    for (size_t c = 0; c < mine.size(); ++c) {
        SCOPED_TRACE(label(c));
        std::string line;
        ASSERT_TRUE(std::getline(ref, line));
        std::istringstream words(line);
        for (size_t k = 0; k < mine[c].size(); ++k) {
            uint32_t want = 0;
            ASSERT_TRUE(words >> std::hex >> want);
            if (k == 5) {
                EXPECT_EQ(mine[c][k], want) << "kill";
                continue;
            }
            float got, wf;
            std::memcpy(&got, &mine[c][k], 4);
            std::memcpy(&wf, &want, 4);
            if (std::isnan(got) && std::isnan(wf))
                continue;
            EXPECT_NEAR(got, wf, 2e-6f * std::max(1.0f, std::fabs(wf))) << (k < 4 ? "colour " : "depth ") << k;
        }
    }
}

}  // namespace win::d3d
