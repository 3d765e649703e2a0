// Materials inside the core: programs and their constant names, the stage
// planner, material data and material objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/rtl/hash.h"
#include "engine/gr/grid.h"
#include "engine/gr/grpriv.h"

inline constexpr uint32_t GR_KEY_MATERIAL_PROGRAM = HANDLE_KEY('g', 'r', 'm', 'p');

// ---------------------------------------------------------------- programs

// A shared list of constant names, in the caller's order.
struct CIGrConstantNamesKey {
    std::vector<std::string> m_names;
    uint32_t GetHash() const;
    bool operator==(const CIGrConstantNamesKey& other) const;
};
class CIGrConstantNames : public CHandleObject, public CIGrConstantNamesKey {
public:
    ~CIGrConstantNames() override;
    std::vector<const char*> m_pointers;  // into m_names, for the back end
    CHashLink m_shareLink;
};

// Bytecode and kind as the share key of a program.
struct CIGrProgramKey {
    std::vector<uint8_t> m_bytes;
    bool m_vertexProgram = false;
    uint32_t GetHash() const;
    bool operator==(const CIGrProgramKey& other) const;
};
class CIGrMaterialProgram : public GrIdObject, public CIGrProgramKey {
public:
    CIGrMaterialProgram(bool vertexProgram, const void* bytes, size_t byteCount);
    ~CIGrMaterialProgram() override;
    CIGrConstantNames* m_constants = nullptr;  // a reference, or none
    CHashLink m_shareLink;
};

CIGrMaterialProgram* IGrMaterialProgramLookup(HGrMaterialProgram program);

// Driver callbacks 24 (GrMaterialConstantRegister itself), 25, 27 and 28.
const char* DdiMaterialConstantGetName(uint32_t constantId);
void DdiPixelProgramGetData(uint32_t programId, uint32_t* byteCount, const void** bytes,
                            uint32_t* constantCount, const char* const** constantNames);
void DdiVertexProgramGetData(uint32_t programId, uint32_t* byteCount, const void** bytes,
                             uint32_t* constantCount, const char* const** constantNames);
uint32_t DdiMaterialConstantRegister(const char* name, uint32_t registerCount);

// For tests: forgets every constant (no program may hold one by id).
void IGrMaterialConstantTestReset();
// For tests: the register count of a name, 0 when unknown.
unsigned IGrMaterialConstantTestRegisters(const char* name);
