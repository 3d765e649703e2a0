// Test support for the tests of this folder: vector files and hex text.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The lines of a vector file under the source tree, without comments and
// blank lines. A missing file gives no lines (tests check the count).
inline std::vector<std::string> TestReadVectorLines(const std::string& relPath) {
    const char* root = std::getenv("QV_TESTDATA");
    std::ifstream in(std::string(root && *root ? root : ".") + "/" + relPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    }
    return lines;
}

inline std::vector<std::string> TestSplitWords(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Bytes in the order written ("0a0b" gives 0x0a, 0x0b); an odd length is
// read as if it had a leading 0.
inline std::vector<uint8_t> TestHexBytes(std::string hex) {
    if (hex.size() % 2)
        hex.insert(hex.begin(), '0');
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string TestBytesHex(const uint8_t* data, size_t bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < bytes; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 15];
    }
    return hex;
}
