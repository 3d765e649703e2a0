// Key and command names and the default key bindings.
//
// Key codes 0 to 116 name physical keys; codes CONST_KEY_FIRST (128) up to
// CONST_KEY_TERM (298, excluded) name bindable commands. The frame system's
// remap table, indexed by key code, holds what each key stands for.
//
// The names are coded strings built in the calling thread's text buffer
// (engine/text/text.h): valid until its next release.
// Its tables are generated from qv/const/data by tools/constgen.py; they
// never change, so any thread may read them.
#pragma once

#include <cstdint>

inline constexpr unsigned KEYS = 117;
inline constexpr uint32_t CONST_KEY_FIRST = 128;
inline constexpr uint32_t CONST_KEY_TERM = 298;
inline constexpr uint32_t CONST_KEY_NONE = 116;  // in the bindings: no default

struct ConstKeyInfo {
    uint32_t nameTextId;
    uint32_t infoTextId;  // the command's help text
};

// The name of a key (the character it makes, when printable) or of a
// command, numbered where the key or command is one of a run.
const char16_t* ConstKeyGetName(uint32_t key);
// The help text of a command (CONST_KEY_FIRST <= key < CONST_KEY_TERM).
const char16_t* ConstKeyGetInfo(uint32_t key);
// The default bindings by key code: KEYS values and a trailing 0. Entry k
// is what key k does by default: k itself keeps its meaning, a command code
// binds it, CONST_KEY_NONE gives it none.
const uint32_t* ConstKeyGetDefaults();
// Whether `code` is something key `key` may stand for in a binding table:
// itself, no default, or a command.
bool ConstKeyIsBinding(uint32_t key, uint32_t code);
