// Buffs: the lasting effects of skills, as the server reports both sides of
// each. The agent that keeps an effect up holds a source buff, the agent it
// lies on a target buff (timed or not); both carry the server's buff id.
// The effects windows enumerate them and hear of every change. Game thread
// only.
#pragma once

#include <cstdint>

// The most buffs an agent keeps on each side; more are logged and dropped.
inline constexpr uint32_t CHAR_BUFFS_MAX = 256;

// A buff the agent maintains on another.
struct CharCliBuffSource {
    uint32_t skill;
    uint32_t value;  // the server's number for the windows
    uint32_t buffId;
    uint32_t targetAgent;
};

// A buff on the agent: untimed ones name the agent that maintains them,
// timed ones run from their start (context clock, ms) for their duration.
struct CharCliBuffTarget {
    uint32_t skill;
    uint32_t value;
    uint32_t buffId;
    uint32_t sourceAgent;  // 0 for timed buffs
    float duration;        // seconds; 0 for untimed buffs
    uint32_t startTime;    // 0 for untimed buffs
};

// UI messages of the buffs (payloads as named).
enum : uint32_t {
    UI_MSG_CHAR_BUFF_TARGET_ADDED = 0x10000055,     // CharUiBuffTarget
    UI_MSG_CHAR_BUFF_TARGET_EXTENDED = 0x10000056,  // CharUiBuffExtend
    UI_MSG_CHAR_BUFF_TARGET_REMOVED = 0x10000057,   // payload word: the buff id
    UI_MSG_CHAR_BUFF_SOURCE_ADDED = 0x10000062,     // CharUiBuffSource
    UI_MSG_CHAR_BUFF_SOURCE_REMOVED = 0x10000063,   // {agent, buff id}
};

struct CharUiBuffSource {
    uint32_t agent;
    const CharCliBuffSource* buff;
};

struct CharUiBuffTarget {
    uint32_t agent;
    const CharCliBuffTarget* buff;
};

// A timed buff's new run; the agent is not part of it.
struct CharUiBuffExtend {
    uint32_t buffId;
    uint32_t value;
    float duration;
};

// The agent's next buff in buff id order (*cursor starts at 0); null at
// the end and for an agent without buffs.
const CharCliBuffSource* CharCliBuffSourceEnum(uint32_t agent, uint32_t* cursor);
const CharCliBuffTarget* CharCliBuffTargetEnum(uint32_t agent, uint32_t* cursor);
