// The message of the day's flag lines: the words of a section's "exact"
// and "partial" lines name languages (1 shifted by the language id) and
// regions (0x10000 shifted by the territory), joined by OR. The flag-token
// table is built by the client's start-up list and destroyed at exit.
// Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

// Builds the flag-token table (once).
void ActMotdStartup();
// The flags of a line; false, logged, at the first word the table does not
// know (flags then holds what came before it).
bool ActMotdParseFlags(const char16_t* line, uint32_t* flags);
// The message-of-the-day panel of the login frame ("Motd"), an empty frame
// until the panel is built.
int ActMotdProc(const FrameMsgHdr* hdr, void* msg, void* out);
