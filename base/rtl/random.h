// Random numbers: two generators.
//
// The context generator (CRandom) is Marsaglia's multiply-with-carry pair:
// z steps with the multiplier 36969, w with 18000, and a draw is
// (z << 16) + w. Each property context holds one record in its slot 0, so
// every event context draws its own sequence; the entry points without a
// record (RandomUnsigned, RandomInt, RandomFloat, RandomFloatRange,
// RandomSeed) use the current one. A half that reached 0 would stay 0, so a
// 0 seed, and a step that gives 0, take that half's default instead.
//
// CRandomMinStd is the Park-Miller minimal standard generator (multiplier
// 48271, modulus 2^31 - 1, Schrage's decomposition) as this program has
// always computed it: a negative intermediate is corrected by adding 2^31
// where the textbook adds 2^31 - 1. From the first such step on, the
// sequence is not the textbook's; it is kept because seeded sequences
// (sealed-deck draws, terrain and model placement, the choice of a server)
// must repeat exactly. A module seeds and keeps its own object.
//
// The 15-bit generator (RandomStdNext) is the language runtime's plain
// pseudo-random integer: one state shared by the whole process, stepped as
// state = state x 1103515245 + 12345 (mod 2^32), each draw bits 16 to 30 of
// the new state, so 0 to 32767. The graphics effects and the map's
// fireworks draw from it in a fixed order and never seed it; the state
// starts at 1, and RandomStdSeed exists for tests that need a known
// sequence.
//
// None of the generators locks: a record belongs to the threads that pump its
// context, a CRandomMinStd to its owner.
#pragma once

#include <cstdint>

inline constexpr uint32_t RANDOM_DEFAULT_SEED_W = 0x1F123BB5;
inline constexpr uint32_t RANDOM_DEFAULT_SEED_Z = 0x159A55E5;
inline constexpr int32_t RANDOM_MINSTD_DEFAULT_SEED = 123459876;  // 0x075BD924

class CRandom {
public:
    void Seed(uint32_t seedW, uint32_t seedZ);  // 0 takes the default
    uint32_t Unsigned();
    // min + (draw mod (max - min)) in unsigned arithmetic: [min, max).
    // max == min gives min.
    int Int(int min, int max);
    // [0, 1): the draw rounded to float, times just under 2^-32; the largest
    // draws give 0.99999994.
    float Float();
    float FloatRange(float min, float max);  // min + Float() x (max - min)

    uint32_t m_seedW = RANDOM_DEFAULT_SEED_W;
    uint32_t m_seedZ = RANDOM_DEFAULT_SEED_Z;
    uint32_t m_stateW = RANDOM_DEFAULT_SEED_W;
    uint32_t m_stateZ = RANDOM_DEFAULT_SEED_Z;
};

// The current context's generator.
uint32_t RandomUnsigned();
int RandomInt(int min, int max);
float RandomFloat();
float RandomFloatRange(float min, float max);
void RandomSeed(uint32_t seedW, uint32_t seedZ);

// The slot procedures of the property context: a new context's record
// (defaults), and its release; the default context's static record is
// never freed.
void* RandomRecordCreate();
void RandomRecordDestroy(void* record);
// The record of the default context, used by threads without a context.
CRandom* RandomRecordDefault();
// Registers the slot procedures and places the default context's record.
void RandomStartup();

inline constexpr int RANDOM_STD_MAX = 32767;
int RandomStdNext();                // 0 .. RANDOM_STD_MAX
void RandomStdSeed(uint32_t seed);  // the next draw steps from seed

class CRandomMinStd {
public:
    CRandomMinStd() { Init(0); }
    explicit CRandomMinStd(uint32_t seed) { Init(seed); }

    void Init(uint32_t seed);  // 0 takes RANDOM_MINSTD_DEFAULT_SEED
    uint32_t Next();           // 1 .. 2^31 - 1
    // Next() rounded to float, times 2^-31: (0, 1]; draws from 2^31 - 64 up
    // give exactly 1.
    float NextFloat();
    // min + (draw mod (max - min + 1)) in unsigned arithmetic: both ends
    // inclusive.
    int NextRange(int min, int max);

private:
    int32_t m_seed;
    int32_t m_state;
};
