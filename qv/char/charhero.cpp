#include "qv/char/charhero.h"

const CharCliHero* CharCliHeroGetByAgent(uint32_t) {
    return nullptr;
}
