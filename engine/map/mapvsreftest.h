// For tests of the map's vertex programs: a program run by the device's
// interpreter against tools/vs11_ref.py, which reckons the same tokens and
// constants in numpy.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/d3d9/vshader.h"
#include "testing/testing.h"

// Runs the vs_1_1 tokens on each vertex (v0 its first four floats, v1 the
// next four; every other input (0, 0, 0, 1)) and expects every output of
// the interpreter within a few units in the last place of the reference's.
// Gives the interpreter's outputs per vertex: oPos, oFog, oD0, oD1, oT0-oT7.
inline std::vector<std::vector<float>> MapVsRunAgainstReference(const std::vector<uint32_t>& tokens,
                                                                const std::vector<float>& consts,
                                                                const std::vector<std::array<float, 8>>& vertices) {
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    std::vector<std::vector<float>> mine;
    auto program = win::d3d::VsCompile(tokens.data(), tokens.size());
    EXPECT_TRUE(program);
    if (!program)
        return mine;
    std::ostringstream in;
    for (const auto& vertex : vertices) {
        in << "case\ntokens";
        for (uint32_t t : tokens)
            in << ' ' << std::hex << t;
        in << "\nconsts " << std::hex << consts.size() / 4;
        for (float f : consts)
            in << ' ' << std::hex << bits(f);
        win::d3d::VsIo io{};
        for (auto& r : io.v)
            r[3] = 1;
        std::copy(vertex.begin(), vertex.begin() + 4, io.v[0]);
        std::copy(vertex.begin() + 4, vertex.end(), io.v[1]);
        in << "\nv";
        for (auto& r : io.v)
            for (float f : r)
                in << ' ' << std::hex << bits(f);
        in << '\n';
        win::d3d::VsRun(*program, consts.data(), consts.size() / 4, io);
        std::vector<float> out(io.pos, io.pos + 4);
        out.push_back(io.fog);
        for (auto& d : io.d)
            out.insert(out.end(), d, d + 4);
        for (auto& t : io.t)
            out.insert(out.end(), t, t + 4);
        mine.push_back(out);
    }
    std::istringstream ref(TestRunReference("tools/vs11_ref.py", in.str()));
    for (size_t c = 0; c < mine.size(); ++c) {
        SCOPED_TRACE(testing::Message() << "vertex " << c);
        std::string line;
        EXPECT_TRUE(std::getline(ref, line));
        std::istringstream words(line);
        for (size_t k = 0; k < mine[c].size(); ++k) {
            uint32_t want = 0;
            EXPECT_TRUE(words >> std::hex >> want) << "output " << k;
            float wf;
            std::memcpy(&wf, &want, 4);
            EXPECT_NEAR(mine[c][k], wf, 4e-6f * std::max(1.0f, std::fabs(wf))) << "output " << k;
        }
    }
    return mine;
}
