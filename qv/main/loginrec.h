// The login record: what the client's start hands the UI (the command
// line's and the preferences' view of the sign-in, graphics and sound),
// filled once on the main thread, copied into the main event context and
// from there into the UI's own copy.
#pragma once

#include <cstdint>

inline constexpr unsigned CLIENT_EMAIL_CHARS = 256;
inline constexpr unsigned CLIENT_PASSWORD_CHARS = 256;
inline constexpr unsigned CLIENT_CHARACTER_CHARS = 20;

enum : uint32_t {
    CLIENT_LOGIN_FLAG_BIT1 = 0x1,  // command-line flag 16
    CLIENT_LOGIN_FLAG_BIT2 = 0x2,  // command-line flag 24
};

struct ClientLoginRecord {
    uint32_t flags;
    uint32_t soundEax;
    uint32_t soundOptimizeStereo;
    char16_t email[CLIENT_EMAIL_CHARS];
    uint32_t safeStart;  // Alt, Ctrl and Shift held at start
    uint32_t postProcess;
    uint32_t soundGlobalFocus;
    uint32_t soundHardware3d;
    char16_t password[CLIENT_PASSWORD_CHARS];
    char16_t securityCharacterName[CLIENT_CHARACTER_CHARS];
    int32_t reflections;
    int32_t shadowQuality;
    int32_t terrainQuality;
    uint32_t textureLod;
    uint32_t noLod;
    uint32_t volMaster;
    uint32_t volMusic;
    uint32_t volBackground;
    uint32_t volDialog;
    uint32_t volEffect;
    uint32_t volUi;
    uint32_t soundQuality;
};

// Overwrites a record's secrets (the password) with zeros, in a way the
// compiler keeps.
void ClientWipeLoginRecord(ClientLoginRecord* record);
