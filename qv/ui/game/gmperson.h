// Person notices: what the view learns of friends' and guild members'
// characters coming online and going offline, one notice per type and
// character, held for a short delay so that reports of the same character
// through both clients merge before the notice is dispatched. Made and
// freed with the in-game interface's context; the view feeds it and
// advances it each update. Game thread only.
#pragma once

#include <cstdint>

enum : uint32_t {
    GM_PERSON_ONLINE,
    GM_PERSON_OFFLINE,
    GM_PERSON_NOTIFICATION_TYPES,
};
inline constexpr float GM_PERSON_DISPATCH_SECONDS = 2.0f;
// Names longer than this are cut.
inline constexpr unsigned GM_PERSON_NAME_CHARS = 64;

void GmPersonContextCreate();
// Frees nothing when there is no context.
void GmPersonContextDestroy();

// A report of the friend or guild-member client: joins the notice of that
// type and character (names compared without case) or starts one, and
// keeps the friend's or member's name, a later one replacing it. A report
// with a type or a name missing (as a friend going offline may send) is
// logged and ignored.
void GmPersonAddFriend(uint32_t type, const char16_t* friendName, const char16_t* characterName);
void GmPersonAddGuildMember(uint32_t type, const char16_t* guildMemberName, const char16_t* characterName);
// Counts the notices' delays down; a notice whose delay has run out is
// dispatched and removed.
void GmPersonUpdate(float elapsedSeconds);
// Removes every notice.
void GmPersonClear();
