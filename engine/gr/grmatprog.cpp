// Shader constants by name and material programs shared by their bytes.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grmatpriv.h"

// Keeps shader constants and programs unique, so that equal requests share one record. Constants
// are found by name and get a number; programs are found by kind and bytes, and each may hold a
// reference to a list of constant names, itself shared between programs with equal lists. Creation
// looks in the tables first, adds what is new, and hands out a handle. The back end works the
// other way, from a program's id to its bytes and names and from a constant's number to its name.
grmatprog::MatprogRegistry& grmatprog::Constants() {
    static MatprogRegistry* s_registry = new MatprogRegistry;
    return *s_registry;
}

namespace {

using grmatprog::Constant;
using grmatprog::ConstantKey;
using grmatprog::Constants;
using grmatprog::MatprogRegistry;

using NamesTable = CHashTableDecl<CIGrConstantNames, &CIGrConstantNames::m_shareLink>;
using ProgramTable = CHashTableDecl<CIGrMaterialProgram, &CIGrMaterialProgram::m_shareLink>;

NamesTable& Names() {
    static NamesTable s_names(HASH_SLOTS_DEFAULT);
    return s_names;
}

ProgramTable& Programs() {
    static ProgramTable s_programs(HASH_SLOTS_DEFAULT);
    return s_programs;
}

// Order counts: {"a", "b"} and {"b", "a"} are two lists. The reference added at the end belongs to
// the caller; a program gives it back in its destructor.
CIGrConstantNames* ShareNames(unsigned count, const char* const* names) {
    CIGrConstantNamesKey key;
    for (unsigned i = 0; i < count; ++i) {
        ASSERT(names[i]);
        key.m_names.emplace_back(names[i]);
    }
    CIGrConstantNames* list = Names().Find(key);
    if (!list) {
        list = new CIGrConstantNames;
        // The names go in before Add, since the table's key is made from them. The pointers refer
        // to the list's own strings, so m_names must not change afterwards.
        list->m_names = std::move(key.m_names);
        for (const std::string& name : list->m_names)
            list->m_pointers.push_back(name.c_str());
        Names().Add(list);
    }
    list->AddRef();
    return list;
}

// The addresses handed out point into the program and its name list, not to copies, so they hold
// only while the program lives. Without constants the count is 0 and the names are null.
void GetData(uint32_t kind, uint32_t programId, uint32_t* byteCount, const void** bytes,
             uint32_t* constantCount, const char* const** constantNames) {
    auto* program = static_cast<CIGrMaterialProgram*>(GrIdFromId(kind, programId));
    *byteCount = uint32_t(program->m_bytes.size());
    *bytes = program->m_bytes.data();
    CIGrConstantNames* names = program->m_constants;
    *constantCount = names ? uint32_t(names->m_pointers.size()) : 0;
    *constantNames = names ? names->m_pointers.data() : nullptr;
}

}  // namespace

unsigned GrMaterialConstantRegister(const char* name, unsigned registerCount) {
    ASSERT(name);
    MatprogRegistry& registry = Constants();
    if (Constant* found = registry.table.Find(ConstantKey{name})) {
        if (found->m_registers != registerCount) {
            LogMsg(2, "Constant %s already specified as %u registers not %u.", name,
                   found->m_registers, registerCount);
            // The smallest count wins and the id stays: registered with 4, then 2, then 4 again, a
            // constant ends at 2 registers, with two messages logged.
            if (registerCount < found->m_registers)
                found->m_registers = registerCount;
        }
        return found->m_id;
    }
    auto* record = new Constant;
    record->m_name = name;
    // Numbers run from 0 in order of first registration.
    record->m_id = registry.next++;
    record->m_registers = registerCount;
    registry.table.Add(record);
    registry.records.push_back(record);
    return record->m_id;
}

// Registers an unknown name too. A constant known with 4 registers is logged and cut to 1 by this
// call.
unsigned GrMaterialConstantId(const char* name) {
    return GrMaterialConstantRegister(name, 1);
}

uint32_t DdiMaterialConstantRegister(const char* name, uint32_t registerCount) {
    return GrMaterialConstantRegister(name, registerCount);
}

// The table is keyed by name, so a number is found by walking it. An unknown number gives an empty
// string, not null.
const char* DdiMaterialConstantGetName(uint32_t constantId) {
    for (Constant* record : Constants().table)
        if (record->m_id == constantId)
            return record->m_name.c_str();
    return "";
}

// The names are joined without a separator, so {"ab", "c"} and {"a", "bc"} hash alike; the
// comparison of the lists tells them apart.
uint32_t CIGrConstantNamesKey::GetHash() const {
    std::string all;
    for (const std::string& name : m_names)
        all += name;
    return HashComputeBytes(all.data(), all.size());
}

bool CIGrConstantNamesKey::operator==(const CIGrConstantNamesKey& other) const {
    return m_names == other.m_names;
}

CIGrConstantNames::~CIGrConstantNames() {
    m_shareLink.Unlink();
}

// The kind follows the bytes as four more, lowest first: 1, 0, 0, 0 for a vertex program, four
// zeros for a pixel program.
uint32_t CIGrProgramKey::GetHash() const {
    std::vector<uint8_t> all(m_bytes);
    uint32_t kind = m_vertexProgram ? 1 : 0;
    for (unsigned b = 0; b < 4; ++b)
        all.push_back(uint8_t(kind >> (8 * b)));
    return HashComputeBytes(all.data(), all.size());
}

bool CIGrProgramKey::operator==(const CIGrProgramKey& other) const {
    return m_vertexProgram == other.m_vertexProgram && m_bytes == other.m_bytes;
}

CIGrMaterialProgram::CIGrMaterialProgram(bool vertexProgram, const void* bytes,
                                         size_t byteCount) {
    m_vertexProgram = vertexProgram;
    const auto* p = static_cast<const uint8_t*>(bytes);
    m_bytes.assign(p, p + byteCount);
}

// Leaves the share table first, so that no later lookup finds a dying program.
CIGrMaterialProgram::~CIGrMaterialProgram() {
    m_shareLink.Unlink();
    if (m_constants)
        m_constants->Release();
}

HGrMaterialProgram GrMaterialProgramCreate(int vertexProgram, unsigned byteCount,
                                           const void* bytes, unsigned constantCount,
                                           const char* const* constantNames) {
    ASSERT_TEXT(byteCount, "size");
    ASSERT_TEXT(bytes, "data");
    ASSERT_TEXT(!constantCount || constantNames, "!constantCount || constants");
    ASSERT(PropIsInteractive());
    CIGrProgramKey key;
    key.m_vertexProgram = vertexProgram != 0;
    key.m_bytes.assign(static_cast<const uint8_t*>(bytes),
                       static_cast<const uint8_t*>(bytes) + byteCount);
    CIGrMaterialProgram* program = Programs().Find(key);
    if (!program) {
        program = new CIGrMaterialProgram(key.m_vertexProgram, bytes, byteCount);
        if (constantCount)
            program->m_constants = ShareNames(constantCount, constantNames);
        Programs().Add(program);
        // Only a new program is registered; its kind must match the one that GetData later looks
        // it up under.
        program->Register(key.m_vertexProgram ? DDI_VERTEX_PROGRAM : DDI_PIXEL_PROGRAM);
    }
    return HandleCreate(program, "HGrMaterialProgram", GR_KEY_MATERIAL_PROGRAM);
}

CIGrMaterialProgram* IGrMaterialProgramLookup(HGrMaterialProgram program) {
    auto* ptr = static_cast<GrIdObject*>(HandleGetObject(program, GR_KEY_MATERIAL_PROGRAM));
    ASSERT(ptr);
    // One handle key serves both kinds, so the type is checked before the downcast.
    ASSERT_TEXT(ptr->m_type == DDI_PIXEL_PROGRAM || ptr->m_type == DDI_VERTEX_PROGRAM,
                "ptr->m_type == type");
    return static_cast<CIGrMaterialProgram*>(ptr);
}

void DdiPixelProgramGetData(uint32_t programId, uint32_t* byteCount, const void** bytes,
                            uint32_t* constantCount, const char* const** constantNames) {
    GetData(DDI_PIXEL_PROGRAM, programId, byteCount, bytes, constantCount, constantNames);
}

void DdiVertexProgramGetData(uint32_t programId, uint32_t* byteCount, const void** bytes,
                             uint32_t* constantCount, const char* const** constantNames) {
    GetData(DDI_VERTEX_PROGRAM, programId, byteCount, bytes, constantCount, constantNames);
}
