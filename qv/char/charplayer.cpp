/*
 * Gives null as the coded name of whichever player is asked.
 */
#include "qv/char/charplayer.h"

const char16_t* CharCliPlayerGetCodedName(uint32_t) {
    return nullptr;
}
