// Property contexts: where module state lives.
//
// Modules keep no state in globals. Each module that needs state owns one
// numbered slot of a property context and registers, at start-up, a
// procedure that creates its record and one that destroys it. A context is
// current per thread; the event loop switches the current context to the
// event context it pumps, so module state belongs to the context being run.
// A thread with no current context uses the static default context, which is
// interactive and whose records (other than those a module places there
// itself) start null.
//
// Slots: 0 random, 1 time, 2 agents, 3 events, 5 map, 6 coded text,
// 8 file client, 9 message properties, 10 account, 11 character,
// 12 cinematic, 14 gadget, 15 guild, 16 item, 17 mission, 19 party, 22 trade.
//
// The same file answers the program's identity.
#pragma once

#include <cstdint>

inline constexpr unsigned PROP_SLOTS = 24;

enum : unsigned {
    PROP_SLOT_RANDOM = 0,
    PROP_SLOT_TIME = 1,
    PROP_SLOT_AGENT = 2,
    PROP_SLOT_EVENT = 3,
    PROP_SLOT_MAP = 5,
    PROP_SLOT_TEXT = 6,
    PROP_SLOT_FILECLI = 8,
    PROP_SLOT_MSGPROP = 9,
    PROP_SLOT_ACCOUNT = 10,
    PROP_SLOT_CHAR = 11,
    PROP_SLOT_CINEMATIC = 12,
    PROP_SLOT_GADGET = 14,
    PROP_SLOT_GUILD = 15,
    PROP_SLOT_ITEM = 16,
    PROP_SLOT_MISSION = 17,
    PROP_SLOT_PARTY = 19,
    PROP_SLOT_TRADE = 22,
};

enum : unsigned {
    PROP_CONTEXT_INTERACTIVE = 1,  // the context runs the user interface
    PROP_CONTEXT_NO_RECORDS = 2,   // create no module records
};

struct PropContext {
    void* slots[PROP_SLOTS];
    uint32_t nonInteractive;  // 0 for the interactive context
};

using PropCreateProc = void* (*)();
using PropDestroyProc = void (*)(void* record);

// Called from the modules' start-up registration only.
unsigned PropRegisterCreate(unsigned slot, PropCreateProc proc);
unsigned PropRegisterDestroy(unsigned slot, PropDestroyProc proc);

PropContext* PropContextCreate(unsigned flags);
void PropContextDestroy(PropContext* context);

// The calling thread's current context (null: the default one is used).
PropContext* PropContextGet();
void PropContextSet(PropContext* context);

void* PropGet(unsigned slot);
void PropSet(unsigned slot, void* record);
bool PropIsInteractive();
bool PropIsDefault();

// Destroys the default context's records, each destroy procedure once; run
// at process exit.
void PropDefaultContextRelease();

unsigned ProgramGetId();
const char16_t* ProgramGetCode();
const char16_t* ProgramGetAbbrev();
const char16_t* ProgramGetName();
unsigned ProgramGetBuild();
