#include "base/rtl/random.h"

#include <bit>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/prop.h"

namespace {

CRandom s_defaultRecord;  // slot 0 of the default context; constant-initialised
uint32_t s_stdState = 1;  // the 15-bit generator's shared state

// The record of the calling thread's context; threads without a context
// share the default context's record.
CRandom* RandomGetCurrent() {
    auto* context = static_cast<CRandom*>(PropGet(PROP_SLOT_RANDOM));
    ASSERT(context);
    return context;
}

}  // namespace

void CRandom::Seed(uint32_t seedW, uint32_t seedZ) {
    m_seedW = m_stateW = seedW ? seedW : RANDOM_DEFAULT_SEED_W;
    m_seedZ = m_stateZ = seedZ ? seedZ : RANDOM_DEFAULT_SEED_Z;
}

uint32_t CRandom::Unsigned() {
    // Neither step can wrap (36969 x 0xFFFF + 0xFFFF < 2^32), so a half
    // reaches 0 only from 0; the resets keep a corrupted record moving.
    m_stateZ = 36969 * (m_stateZ & 0xFFFF) + (m_stateZ >> 16);
    if (!m_stateZ)
        m_stateZ = RANDOM_DEFAULT_SEED_Z;
    m_stateW = 18000 * (m_stateW & 0xFFFF) + (m_stateW >> 16);
    if (!m_stateW)
        m_stateW = RANDOM_DEFAULT_SEED_W;
    return (m_stateZ << 16) + m_stateW;
}

int CRandom::Int(int min, int max) {
    uint32_t range = uint32_t(max) - uint32_t(min);
    // An empty range would divide by zero; its only sensible value is min.
    // It draws nothing, so the sequence stays where it was.
    if (!range)
        return min;
    return int(uint32_t(min) + Unsigned() % range);
}

float CRandom::Float() {
    // 2^-32 - 2^-56, the double 0x3DEFFFFFE0000000: the product of the
    // largest draw (2^32 once rounded to float) stays below 1.
    constexpr double scale = 2.3283062977608182e-10;
    static_assert(std::bit_cast<uint64_t>(scale) == 0x3DEFFFFFE0000000);
    return float(double(float(Unsigned())) * scale);
}

float CRandom::FloatRange(float min, float max) { return min + Float() * (max - min); }

uint32_t RandomUnsigned() { return RandomGetCurrent()->Unsigned(); }
int RandomInt(int min, int max) { return RandomGetCurrent()->Int(min, max); }
float RandomFloat() { return RandomGetCurrent()->Float(); }
float RandomFloatRange(float min, float max) { return RandomGetCurrent()->FloatRange(min, max); }
void RandomSeed(uint32_t seedW, uint32_t seedZ) { RandomGetCurrent()->Seed(seedW, seedZ); }

void* RandomRecordCreate() { return new CRandom; }

void RandomRecordDestroy(void* record) {
    if (record != &s_defaultRecord)
        delete static_cast<CRandom*>(record);
}

CRandom* RandomRecordDefault() { return &s_defaultRecord; }

void RandomStartup() {
    PropRegisterCreate(PROP_SLOT_RANDOM, RandomRecordCreate);
    PropRegisterDestroy(PROP_SLOT_RANDOM, RandomRecordDestroy);
    if (PropIsDefault() && !PropGet(PROP_SLOT_RANDOM))
        PropSet(PROP_SLOT_RANDOM, &s_defaultRecord);
}

void CRandomMinStd::Init(uint32_t seed) {
    m_seed = m_state = seed ? int32_t(seed) : RANDOM_MINSTD_DEFAULT_SEED;
}

uint32_t CRandomMinStd::Next() {
    // Schrage: 48271 s - q (2^31 - 1) with q = s / 44488 equals
    // 48271 (s mod 44488) - 3399 q, computed here in wrapping 32 bits.
    uint32_t s = uint32_t(m_state);
    uint32_t q = s / 44488;
    uint32_t t = 48271 * s - q * 0x7FFFFFFF;
    if (t > 0x7FFFFFFF)
        t += 0x80000000;  // 2^31, not the modulus: see the map above
    if (!t)
        t = RANDOM_MINSTD_DEFAULT_SEED;
    m_state = int32_t(t);
    return t;
}

float CRandomMinStd::NextFloat() { return float(Next()) * (1.0f / 2147483648.0f); }

int CRandomMinStd::NextRange(int min, int max) {
    uint32_t range = uint32_t(max) - uint32_t(min) + 1;
    uint32_t value = Next();
    // The whole 32-bit range makes range 0, where "mod 2^32" is the value
    // itself, not a division by zero.
    return int(uint32_t(min) + (range ? value % range : value));
}

int RandomStdNext() {
    s_stdState = s_stdState * 1103515245u + 12345u;
    return int((s_stdState >> 16) & 0x7FFF);
}

void RandomStdSeed(uint32_t seed) { s_stdState = seed; }
