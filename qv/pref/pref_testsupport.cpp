// The preferences' reset for tests (pref.h) on their values (prefpriv.h).
// Test support: the tests link it, the program does not.
#include <cstring>

#include "qv/pref/pref.h"
#include "qv/pref/prefpriv.h"

void PrefTestReset() {
    using namespace pref;
    s_initialized = false;
    std::memset(s_enums, 0, sizeof s_enums);
    std::memset(s_flags, 0, sizeof s_flags);
    std::memset(s_strings, 0, sizeof s_strings);
    std::memset(s_values, 0, sizeof s_values);
    std::memset(s_windows, 0, sizeof s_windows);
    std::memset(s_keys, 0, sizeof s_keys);
    s_mappedCount = 0;
    s_dirtyFlags = 0;
}
