// The local game server's world script: the one way the local world tells
// the game server what to send (tools/dataset/make_dataset.py writes it as
// world.txt; qv-gameserver --world FILE reads it).
//
// A line is blank, a comment (#...), a section head or, inside a section,
// a message or a routine:
//   mission N    (before any section) the world's mission: [keyed] goes only
//                to a connection whose record names it; none: to every one
//   [keyed]      sent after the key exchange, in file order
//   [ready]      sent after the client's ready message (152 or 143)
//   [on N]       sent each time the client sends message N
//   ID v v ...   a message to the client, one value per field of its letter
//                code (gsmsgs.cpp): W and I a number (decimal or 0x hex,
//                within the field), F a float, V2 and V3 two and three
//                floats, Bn 2n hex digits (or `now` for B8: the server's
//                file time when it is sent), Sn a "quoted" text (a backslash
//                escapes " and itself) shorter than n units (or `player`:
//                the name of the connection's character, cut to fit), AnxK hex digits of whole
//                elements ("" for none), and a struct array's items each in { }
//   run NAME     starts one of the server's routines (CGsServer::AddRoutine)
// Anything else is refused with its line number.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/msgpeer/msgpeer.h"

struct GsWorldLine {
    MprMessage message;          // when run is empty
    std::vector<size_t> nowAt;   // the message's values that take the file time
    // The message's values that take the character's name, with the most
    // units each holds.
    std::vector<std::pair<size_t, size_t>> playerAt;
    std::string run;             // a routine's name
};

struct GsWorldScript {
    uint32_t mission = 0;  // 0: every connection
    std::vector<GsWorldLine> keyed;
    std::vector<GsWorldLine> ready;
    std::map<uint16_t, std::vector<GsWorldLine>> on;
};

// Reads a script; routines are the names `run` may start. False with
// "line N: why" in *error on the first line that does not parse.
bool GsWorldParse(const std::string& text, const std::vector<std::string>& routines,
                  GsWorldScript* out, std::string* error);
bool GsWorldRead(const std::string& path, const std::vector<std::string>& routines,
                 GsWorldScript* out, std::string* error);

// The line's message as sent at fileTime to a connection whose character
// is called player.
MprMessage GsWorldMessage(const GsWorldLine& line, uint64_t fileTime, const std::u16string& player = u"");
