// Inside the shader constants' registry (grmatprog.cpp), shared with the
// graphics core's test support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/rtl/hash.h"
#include "base/rtl/str.h"

namespace grmatprog {

struct ConstantKey {
    std::string m_name;
    uint32_t GetHash() const { return StrHashA(m_name.c_str()); }
    bool operator==(const ConstantKey& other) const { return m_name == other.m_name; }
};

struct Constant : ConstantKey {
    uint32_t m_id = 0;
    uint32_t m_registers = 0;
    CHashLink m_link;
};

using ConstantTable = CHashTableDecl<Constant, &Constant::m_link>;

// The registry lives for the run: its records are never freed, so the
// names the back end was given stay valid.
struct MatprogRegistry {
    ConstantTable table{HASH_SLOTS_DEFAULT};
    std::vector<Constant*> records;
    uint32_t next = 0;
};

MatprogRegistry& Constants();

}  // namespace grmatprog
