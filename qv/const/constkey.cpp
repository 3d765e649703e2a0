#include "qv/const/constkey.h"

// These bindings are ours: the game's own table comes with its constant
// data, which is not configured here. They use the input layer's key codes
// (65 to 90 letters, 28 to 31 the arrows, 21 Space, 20 Enter, 22 Tab,
// 9 Escape); actions without a binding hold 0.
const uint32_t* ConstKeyGetDefaults() {
    static const uint32_t s_keys[KEYS] = {
        87, 83, 81, 69, 65, 68, 82, 31, 28, 29, 30, 21, 20, 22, 9,  // movement, chat, target
        49, 50, 51, 52, 53, 54, 55, 56,                              // skill bar 1 to 8
        73, 77, 75, 72, 76, 70, 79, 80, 71, 85, 78, 66, 67,          // windows
    };
    return s_keys;
}
