// The core's material programs as shader-cache records: the program's
// tokens with its constant names, name k in register k.
//
// Programs name the rows of the transforms one register at a time
// ("grWorldViewProjT0" to "grWorldViewProjT3"); a run of rows from T0 on
// becomes one entry of the built-in matrix over that many registers, so
// the draw fills them as it fills a generated shader's. A few other names
// are the built-ins under the programs' own names. Every other name is a
// material constant, filled from the draw's or the device's values.
#include <cstring>
#include <string>

#include "base/rtl/bytes.h"
#include "engine/gr/dx9/dx9shader.h"

namespace {

struct Alias {
    const char* program;
    const char* builtin;
};
constexpr Alias kAliases[] = {
    {"grCamera", "grCameraPosition"},
    {"grConstColor", "grModelColor"},
    {"grFogColor", "grHazeColor"},
};

bool IsMatrix(uint32_t id) {
    return id <= DX9_CONST_WORLD_VIEW_PROJ ||
           (id >= DX9_CONST_TEX_TRANS0 && id < DX9_CONST_TEX_TRANS0 + 8);
}

// The matrix whose row `row` the name is ("grWorldT2": grWorld, 2).
bool MatrixRow(const char* name, std::string* matrix, unsigned* row) {
    size_t n = std::strlen(name);
    if (n < 3 || name[n - 2] != 'T' || name[n - 1] < '0' || name[n - 1] > '3')
        return false;
    std::string prefix(name, n - 2);
    if (!IsMatrix(Dx9ShaderConstantLookup(prefix.c_str())))
        return false;
    *matrix = prefix;
    *row = unsigned(name[n - 1] - '0');
    return true;
}

void PutWord(std::vector<uint8_t>* out, size_t at, uint32_t value) {
    ByteStoreLe32(out->data() + at, value);
}

}  // namespace

std::vector<uint8_t> Dx9ShaderProgramRecord(const void* bytes, uint32_t byteCount,
                                            uint32_t constantCount,
                                            const char* const* constantNames) {
    std::vector<uint8_t> out;
    if (!bytes || byteCount < 8 || byteCount % 4 || (constantCount && !constantNames))
        return out;
    std::vector<std::string> names;
    std::vector<uint32_t> entries;
    for (uint32_t k = 0; k < constantCount; ++k) {
        const char* name = constantNames[k] ? constantNames[k] : "";
        std::string matrix, next;
        unsigned row = 0, count = 1;
        if (MatrixRow(name, &matrix, &row) && row == 0) {
            while (k + count < constantCount && count < 4 && constantNames[k + count] &&
                   MatrixRow(constantNames[k + count], &next, &row) && next == matrix &&
                   row == count)
                ++count;
            names.push_back(matrix);
            entries.push_back(k | count << 16);
            k += count - 1;
            continue;
        }
        std::string resolved = name;
        for (const Alias& alias : kAliases)
            if (resolved == alias.program)
                resolved = alias.builtin;
        names.push_back(resolved);
        entries.push_back(k | 1u << 16);
    }
    // Header, tokens, entries, the name offsets, then the names.
    const size_t tokens = 28, entryAt = tokens + byteCount, nameTable = entryAt + 4 * entries.size();
    size_t size = nameTable + 4 * names.size();
    for (const std::string& name : names)
        size += name.size() + 1;
    size = (size + 3) & ~size_t(3);
    out.assign(size, 0);
    PutWord(&out, 4, uint32_t(size - 8));
    PutWord(&out, 8, byteCount / 4);
    PutWord(&out, 12, uint32_t(tokens - 12));
    PutWord(&out, 16, uint32_t(names.size()));
    PutWord(&out, 20, uint32_t(entryAt - 20));
    PutWord(&out, 24, uint32_t(nameTable - 24));
    std::memcpy(out.data() + tokens, bytes, byteCount);
    size_t text = nameTable + 4 * names.size();
    for (size_t i = 0; i < names.size(); ++i) {
        PutWord(&out, entryAt + 4 * i, entries[i]);
        PutWord(&out, nameTable + 4 * i, uint32_t(text - (nameTable + 4 * i)));
        std::memcpy(out.data() + text, names[i].c_str(), names[i].size() + 1);
        text += names[i].size() + 1;
    }
    return out;
}
