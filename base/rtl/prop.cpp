#include "base/rtl/prop.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"

namespace {

PropCreateProc s_create[PROP_SLOTS];    // per slot: builds a module's record
PropDestroyProc s_destroy[PROP_SLOTS];  // per slot: releases it
PropContext s_defaultContext{};         // used by threads with no current context
thread_local PropContext* t_current;    // the thread's current context

PropContext* GetContextSafe() {
    return t_current ? t_current : &s_defaultContext;
}

// Releases the default context's records at exit, as the modules' own
// static state would be.
struct DefaultContextReleaser {
    ~DefaultContextReleaser() { PropDefaultContextRelease(); }
} s_releaser;

}  // namespace

unsigned PropRegisterCreate(unsigned slot, PropCreateProc proc) {
    ASSERT(slot < PROP_SLOTS);
    s_create[slot] = proc;
    return slot;
}

unsigned PropRegisterDestroy(unsigned slot, PropDestroyProc proc) {
    ASSERT(slot < PROP_SLOTS);
    s_destroy[slot] = proc;
    return slot;
}

PropContext* PropContextGet() {
    return t_current;
}

void PropContextSet(PropContext* context) {
    t_current = context;
}

PropContext* PropContextCreate(unsigned flags) {
    auto* context = static_cast<PropContext*>(MEMALLOC(sizeof(PropContext), MEM_FLAG_ZERO));
    context->nonInteractive = (flags & PROP_CONTEXT_INTERACTIVE) ? 0 : 1;
    PropContext* previous = PropContextGet();
    PropContextSet(context);
    // In slot order, with the new context current: a module's create
    // procedure finds the records of lower slots through PropGet.
    if (!(flags & PROP_CONTEXT_NO_RECORDS)) {
        for (unsigned slot = 0; slot < PROP_SLOTS; ++slot)
            if (s_create[slot])
                context->slots[slot] = s_create[slot]();
    }
    PropContextSet(previous);
    return context;
}

void PropContextDestroy(PropContext* context) {
    ASSERT(context);
    PropContext* previous = PropContextGet();
    PropContextSet(context);
    for (unsigned slot = PROP_SLOTS; slot-- > 0;)
        if (s_destroy[slot] && context->slots[slot])
            s_destroy[slot](context->slots[slot]);
    PropContextSet(previous == context ? nullptr : previous);
    ASSERT(context != GetContextSafe());
    MemFree(context);
}

void* PropGet(unsigned slot) {
    ASSERT(slot < PROP_SLOTS);
    return GetContextSafe()->slots[slot];
}

void PropSet(unsigned slot, void* record) {
    ASSERT(slot < PROP_SLOTS);
    GetContextSafe()->slots[slot] = record;
}

bool PropIsInteractive() {
    return GetContextSafe()->nonInteractive == 0;
}

bool PropIsDefault() {
    return PropContextGet() == nullptr;
}

void PropDefaultContextRelease() {
    PropContext* current = PropContextGet();
    ASSERT_TEXT(!current || current == &s_defaultContext, "context == &s_defaultContext");
    // Each destroy procedure runs once for the default context: its entry
    // is cleared as it goes.
    for (unsigned slot = PROP_SLOTS; slot-- > 0;) {
        if (s_destroy[slot] && s_defaultContext.slots[slot]) {
            PropDestroyProc proc = s_destroy[slot];
            s_destroy[slot] = nullptr;
            proc(s_defaultContext.slots[slot]);
            s_defaultContext.slots[slot] = nullptr;
        }
    }
}

unsigned ProgramGetId() {
    return 1;
}

const char16_t* ProgramGetCode() {
    return u"qv1";
}

const char16_t* ProgramGetAbbrev() {
    return u"Qv";
}

const char16_t* ProgramGetName() {
    return u"Quorvane";
}

unsigned ProgramGetBuild() {
    return 36999;
}
