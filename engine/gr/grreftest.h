// The independent reference of the matrix, transform and bound tests:
// tools/grmatrix_ref.py computes each request with numpy (see the script
// for the requests) and the tests compare.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/gr/grmatrix.h"
#include "testing/testing.h"

// Requests in, one answer of numbers per request out; "zero" answers are
// empty. script is the reference program under tools/.
inline std::vector<std::vector<double>> GrReference(const std::vector<std::string>& requests,
                                                    const char* script = "tools/grmatrix_ref.py") {
    std::string in;
    for (const std::string& r : requests)
        in += r + "\n";
    std::istringstream lines(TestRunReference(script, in));
    std::vector<std::vector<double>> answers;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<double> values;
        double v;
        while (words >> v)
            values.push_back(v);
        answers.push_back(values);
    }
    EXPECT_EQ(answers.size(), requests.size());
    answers.resize(requests.size());
    return answers;
}

// Floats as request words, exactly (17 significant digits).
inline std::string GrRefWords(const float* values, unsigned count) {
    std::string s;
    char buffer[40];
    for (unsigned i = 0; i < count; ++i) {
        std::snprintf(buffer, sizeof buffer, " %.9g", double(values[i]));
        s += buffer;
    }
    return s;
}

inline std::string GrRefWords(const GrMatrix& m) {
    return GrRefWords(&m.m[0][0], 12);
}
