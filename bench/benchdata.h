// Sample data shared by the benchmarks: game-like text and slowly drifting
// binary numbers (vertex-like floats), from a seeded generator so every run
// measures the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes MakeText(size_t bytes, std::mt19937& rng) {
    static const char* words[] = {"sword", "shield", "of", "the", "ranger", "mesa", "gate", "north",
                                  "ancient", "ritual", "and", "a", "skill", "bar", "dye", "quest"};
    std::string s;
    while (s.size() < bytes) {
        s += words[rng() % std::size(words)];
        s += rng() % 9 ? " " : ".\n";
    }
    s.resize(bytes);
    return Bytes(s.begin(), s.end());
}

inline Bytes MakeBinary(size_t bytes, std::mt19937& rng) {
    Bytes b;
    b.reserve(bytes);
    float x = 0, y = 0;
    while (b.size() < bytes) {
        float v[4] = {x, y, 0.0f, 1.0f};
        x += float(int(rng() % 64) - 32) / 256.0f;
        y += float(int(rng() % 64) - 32) / 256.0f;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(v);
        b.insert(b.end(), p, p + sizeof v);
    }
    b.resize(bytes);
    return b;
}
