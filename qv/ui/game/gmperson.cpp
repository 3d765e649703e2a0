/*
 * Gathers reports about one character into a single pending notice and lets it go when its delay
 * runs out. A report is checked first, then FindOrAdd picks or makes the notice, and SetName
 * stores the reporter's name in it. GmPersonUpdate drives the countdown and passes a due notice to
 * Dispatch, which checks it and shows nothing. All of this works on the one global context, so
 * GmPersonContextCreate must come before any call except GmPersonContextDestroy.
 */
#include "qv/ui/game/gmperson.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "qv/ui/game/gmpersonint.h"

GmPersonContext* g_personContext;

namespace {

GmPersonContext* PersonContext() {
    ASSERT_TEXT(g_personContext, "Person::s_context");
    return g_personContext;
}

// Stores at most GM_PERSON_NAME_CHARS units and then a terminator, so an empty name has a count of
// 1. That is why Dispatch asks for a count above 1.
void SetName(CArray<char16_t>* dest, const char16_t* name) {
    size_t length = 0;
    while (length < GM_PERSON_NAME_CHARS && name[length])
        ++length;
    dest->Clear();
    dest->Append(name, unsigned(length));
    dest->Add(0);
}

bool ReportIsValid(const char* what, uint32_t type, const char16_t* name, const char16_t* characterName) {
    if (type < GM_PERSON_NOTIFICATION_TYPES && name && name[0] && characterName && characterName[0])
        return true;
    LogMsg(2, "Person: %s report of type %u without a name ignored", what, type);
    return false;
}

// The notice of that type and character, made at the end of the list when
// there is none.
GmPersonNotice* FindOrAdd(uint32_t type, const char16_t* characterName) {
    GmPersonContext* context = PersonContext();
    char16_t key[GM_PERSON_NAME_CHARS + 1];
    // The key is cut to the length stored names have; otherwise a 300-unit name would never match
    // its own notice and each report would start another.
    StrCopy(key, characterName, GM_PERSON_NAME_CHARS + 1);
    for (GmPersonNotice* notice : context->notices)
        if (notice->type == type && !StrCmpI(notice->characterName.Ptr(), key))
            return notice;
    auto* notice = new GmPersonNotice;
    notice->type = type;
    // Set only here: a report that joins later does not extend the wait.
    notice->secondsUntilDispatch = GM_PERSON_DISPATCH_SECONDS;
    SetName(&notice->characterName, characterName);
    SetName(&notice->friendName, u"");
    SetName(&notice->guildMemberName, u"");
    context->notices.InsertTail(notice);
    return notice;
}

// Both kinds of notice end here for now: there is nothing to show them in.
void Dispatch(const GmPersonNotice& notice) {
    ASSERT_TEXT(notice.type < GM_PERSON_NOTIFICATION_TYPES, "notification.type < NOTIFICATION_TYPES");
    ASSERT_TEXT(notice.secondsUntilDispatch <= 0, "notification.secondsUntilDispatch <= 0");
    ASSERT_TEXT(notice.characterName.Count() > 1, "notification.characterName.Count()");
}

}  // namespace

void GmPersonContextCreate() {
    ASSERT_TEXT(!g_personContext, "!Person::s_context");
    g_personContext = new GmPersonContext;
}

void GmPersonContextDestroy() {
    if (!g_personContext)
        return;
    // Must run while the context is still set, since GmPersonClear asserts it.
    GmPersonClear();
    delete g_personContext;
    g_personContext = nullptr;
}

void GmPersonAddFriend(uint32_t type, const char16_t* friendName, const char16_t* characterName) {
    PersonContext();
    if (ReportIsValid("friend", type, friendName, characterName))
        SetName(&FindOrAdd(type, characterName)->friendName, friendName);
}

void GmPersonAddGuildMember(uint32_t type, const char16_t* guildMemberName, const char16_t* characterName) {
    PersonContext();
    if (ReportIsValid("guild member", type, guildMemberName, characterName))
        SetName(&FindOrAdd(type, characterName)->guildMemberName, guildMemberName);
}

void GmPersonUpdate(float elapsedSeconds) {
    GmPersonContext* context = PersonContext();
    for (GmPersonNotice* notice : context->notices) {
        notice->secondsUntilDispatch -= elapsedSeconds;
        if (notice->secondsUntilDispatch > 0)
            continue;
        Dispatch(*notice);
        delete notice;
    }
}

void GmPersonClear() {
    GmPersonContext* context = PersonContext();
    for (GmPersonNotice* notice : context->notices)
        delete notice;
}
