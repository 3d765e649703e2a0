// The materials' test access (grmat.h, grmatfile.h): the shader constants'
// reset and read-back and the material file registry's lists. Test
// support: the tests link it, the program does not.
#include <string>
#include <vector>

#include "engine/gr/grmat.h"
#include "engine/gr/grmatfile.h"
#include "engine/gr/grmatpriv.h"

void IGrMaterialConstantTestReset() {
    grmatprog::MatprogRegistry& registry = grmatprog::Constants();
    for (grmatprog::Constant* record : registry.records)
        delete record;
    registry.records.clear();
    registry.next = 0;
}

unsigned IGrMaterialConstantTestRegisters(const char* name) {
    grmatprog::Constant* found = grmatprog::Constants().table.Find(grmatprog::ConstantKey{name});
    return found ? found->m_registers : 0;
}

std::vector<std::u16string> IGrMaterialFileTestPending() {
    std::vector<std::u16string> names;
    for (CIGrMaterialFile* record : grmatfile::Pending())
        names.push_back(record->m_name);
    return names;
}

std::vector<std::u16string> IGrMaterialFileTestFound() {
    std::vector<std::u16string> names;
    for (CIGrMaterialFile* record : grmatfile::Found())
        names.push_back(record->m_name);
    return names;
}
