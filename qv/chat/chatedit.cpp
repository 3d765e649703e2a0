// The chat edit line's state (see chat.h): history, whisper names,
// fragments and the candidate names.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/char/charcli.h"
#include "qv/chat/chat.h"
#include "qv/chat/chatpriv.h"
#include "qv/friend/friend.h"
#include "qv/guild/guildcli.h"
#include "qv/mission/missioncli.h"
#include "qv/net/cli/lscli.h"
#include "qv/party/partycli.h"

namespace {

constexpr uint32_t CHAT_TEXT_NAME = 8;
constexpr uint32_t CHAT_EVENT_FRIEND_SET = 38;
constexpr uint32_t CHAT_EVENT_FRIEND_PRESENCE = 44;

struct ChatFragment {
    std::u16string text;
    bool hadFocus = false;
};

// While this is false, Rebuild and ChatEditAddWhisperName do nothing; history and fragments work
// either way.
bool s_active = false;
std::deque<std::u16string> s_history;  // oldest first
size_t s_cursor = SIZE_MAX;            // SIZE_MAX: not recalling
std::deque<std::u16string> s_whisperNames;  // most recent first
ChatFragment s_fragmentMessage, s_fragmentWhisperName;
// Coded names back to back, each with its closing 0, as the last completed Rebuild left them.
CArray<char16_t> s_nameSet(64);

// Two names as the list compares them: over at most 20 characters.
bool SameName(const std::u16string& a, const char16_t* b) {
    // substr stops at the end of a shorter name, so no length check is needed. Case counts, and
    // names that differ only past the limit are the same.
    return std::u16string_view(a).substr(0, CHAT_NAME_CHARS) ==
           std::u16string_view(b).substr(0, CHAT_NAME_CHARS);
}

// The closing 0 is appended too, since it is what separates one name from the next in the set.
// Nothing looks for duplicates: a name found in two sources gets two entries.
void AddName(CArray<char16_t>* set, const char16_t* name) {
    const char16_t* coded = TextBuildCoded(CHAT_TEXT_NAME, {{TEXT_PARAM_STR1, name}});
    set->Append(coded, unsigned(std::char_traits<char16_t>::length(coded) + 1));
}

// Gathers whisper names, party, friends and guild members, in that order, and broadcasts only when
// the result differs from the set in force. The comparison is of raw characters, so a mere change
// of order counts as a change.
void Rebuild() {
    if (!s_active)
        return;
    const char16_t* own = GuildCliGetPlayerName();
    // Held as a string so that the comparisons below are of characters, not pointers.
    const std::u16string ownName = own ? own : u"";
    CArray<char16_t> set(64);
    for (const std::u16string& name : s_whisperNames)
        if (name != ownName)
            AddName(&set, name.c_str());
    const uint32_t local = MissionCliGetPlayerId();
    // The player is left out here by id, before any name is fetched; the other sources compare
    // names.
    for (uint32_t i = 0, n = PartyCliGetPlayerCount(0); i < n; ++i) {
        const PartyPlayer* player = PartyCliGetPlayer(0, i);
        if (!player || !(player->state & 1) || player->player == local)
            continue;
        const char16_t* name = CharCliPlayerGetName(player->player);
        if (!name)
            continue;
        // One more than the limit, for the closing 0 that ChatStripName counts in the size it is
        // given.
        char16_t stripped[CHAT_NAME_CHARS + 1];
        ChatStripName(stripped, name, CHAT_NAME_CHARS + 1);
        AddName(&set, stripped);
    }
    // Friends online; a presence not known yet is not online.
    uint32_t cursor = 0;
    while (const FriendRecord* record = FriendEnum(&cursor))
        if (record->status && record->status != FRIEND_STATUS_NONE && record->characterName[0] &&
            ownName != record->characterName)
            AddName(&set, record->characterName);
    // Both walks share the cursor, so it must go back to the start before the second one.
    cursor = 0;
    while (const GuildMember* member = GuildCliMemberEnum(&cursor))
        if (member->status && ownName != member->name)
            AddName(&set, member->name);
    // Equal counts come first, so memcmp never reads past the shorter set; two empty sets are
    // equal without their pointers being used.
    const bool same = set.Count() == s_nameSet.Count() &&
                      (!set.Count() || !std::memcmp(set.Ptr(), s_nameSet.Ptr(), set.Count() * sizeof(char16_t)));
    // Must follow the comparison, which needs the old set, and precede the broadcast, so that a
    // handler calling ChatEditGetNameSet gets the new one.
    s_nameSet = std::move(set);
    if (!same)
        FrameBroadcastMsg(UI_MSG_CHAT_NAMES, &s_nameSet, nullptr);
}

void FragmentSet(ChatFragment* fragment, const char16_t* text, bool hadFocus) {
    ASSERT_TEXT(text, "text");
    fragment->text = text;
    fragment->hadFocus = hadFocus;
}

// The text handed out is the fragment's own storage: it holds only until that fragment is set
// again or ChatEditInitialize resets it.
void FragmentGet(const ChatFragment& fragment, const char16_t** text, bool* hadFocus) {
    ASSERT_TEXT(text, "text");
    ASSERT_TEXT(hadFocus, "hadFocus");
    *text = fragment.text.c_str();
    *hadFocus = fragment.hadFocus;
}

}  // namespace

// Does not touch s_active, so the Rebuild here has an effect only if ChatEditActivate came
// earlier.
void ChatEditInitialize() {
    s_whisperNames.clear();
    s_history.clear();
    s_cursor = SIZE_MAX;
    s_nameSet.Clear();
    Rebuild();
    s_fragmentMessage = {};
    s_fragmentWhisperName = {};
}

// The fragments keep their text; ChatEditInitialize is what resets them.
void ChatEditShutdown() {
    s_whisperNames.clear();
    s_history.clear();
    s_cursor = SIZE_MAX;
    s_nameSet.Free();
    s_active = false;
}

// The flag has to be set first, or Rebuild would return at once. The rebuild catches up with
// changes passed over while inactive.
void ChatEditActivate() {
    s_active = true;
    Rebuild();
}

// The name set stays as it was and can still be fetched.
void ChatEditDeactivate() {
    s_active = false;
}

void ChatEditHistoryAdd(const char16_t* line) {
    ASSERT_TEXT(line && line[0], "length");
    // A line equal to the one under the cursor is not stored twice: with a, b, c and the cursor on
    // a, adding a leaves three lines and moves the cursor to c. After a reset the first test fails
    // and the line is always stored.
    if (s_cursor < s_history.size() && s_history[s_cursor] == line) {
        s_cursor = s_history.size() - 1;
        return;
    }
    s_history.emplace_back(line);
    if (s_history.size() > CHAT_EDIT_HISTORY_MAX)
        s_history.pop_front();
    // Set after the trim, which shifts every index down by one. The cursor is now on the new line,
    // so ChatEditHistoryPrev gives the one before it unless ChatEditHistoryReset comes between.
    s_cursor = s_history.size() - 1;
}

// After a reset, with a, b, c stored, calls give c, b, a and then null, the cursor staying on a.
const char16_t* ChatEditHistoryPrev() {
    if (s_history.empty())
        return nullptr;
    if (s_cursor >= s_history.size()) {
        s_cursor = s_history.size() - 1;
        return s_history[s_cursor].c_str();
    }
    if (!s_cursor)
        return nullptr;
    return s_history[--s_cursor].c_str();
}

const char16_t* ChatEditHistoryNext() {
    // The first test also covers SIZE_MAX, for which the + 1 in the second would wrap to 0. On the
    // newest line the cursor stays put.
    if (s_cursor >= s_history.size() || s_cursor + 1 >= s_history.size())
        return nullptr;
    return s_history[++s_cursor].c_str();
}

void ChatEditHistoryReset() {
    s_cursor = SIZE_MAX;
}

void ChatEditAddWhisperName(const char16_t* name) {
    if (!s_active || !name || !name[0])
        return;
    for (auto it = s_whisperNames.begin(); it != s_whisperNames.end(); ++it) {
        if (SameName(*it, name)) {
            // Moved out before the erase destroys the element. The erase also invalidates the
            // iterator, so the loop must not go on after it.
            std::u16string kept = std::move(*it);
            s_whisperNames.erase(it);
            s_whisperNames.push_front(std::move(kept));
            Rebuild();
            return;
        }
    }
    // The back holds the name used longest ago.
    if (s_whisperNames.size() >= CHAT_EDIT_WHISPER_NAMES)
        s_whisperNames.pop_back();
    s_whisperNames.push_front(std::u16string(std::u16string_view(name).substr(0, CHAT_NAME_CHARS)));
    Rebuild();
}

// The pointer is into the list and does not outlive a change to it.
const char16_t* ChatEditGetLastWhisperName() {
    return s_whisperNames.empty() ? nullptr : s_whisperNames.front().c_str();
}

void ChatEditSetFragmentMessage(const char16_t* text, bool hadFocus) {
    FragmentSet(&s_fragmentMessage, text, hadFocus);
}

void ChatEditGetFragmentMessage(const char16_t** text, bool* hadFocus) {
    FragmentGet(s_fragmentMessage, text, hadFocus);
}

void ChatEditSetFragmentWhisperName(const char16_t* text, bool hadFocus) {
    FragmentSet(&s_fragmentWhisperName, text, hadFocus);
}

void ChatEditGetFragmentWhisperName(const char16_t** text, bool* hadFocus) {
    FragmentGet(s_fragmentWhisperName, text, hadFocus);
}

// Replaces what out held with a copy, so later rebuilds do not alter it.
void ChatEditGetNameSet(CArray<char16_t>* out) {
    ASSERT_TEXT(out, "packedEncodedTextSet");
    out->Clear();
    out->Append(s_nameSet.Ptr(), s_nameSet.Count());
}

void ChatEditRefresh() {
    Rebuild();
}

void ChatEditOnEvent(const EventHdr*, const void* data) {
    EventDataMessage msg;
    // Copied into a local so that data need not be aligned for the struct; it must still hold that
    // many bytes.
    std::memcpy(&msg, data, sizeof msg);
    if (msg.code == CHAT_EVENT_FRIEND_SET || msg.code == CHAT_EVENT_FRIEND_PRESENCE)
        Rebuild();
}

// Keeps the words before the first one that starts with a bracket: "Ann Lee (2)" sets end to 3,
// then 7, and stops at the bracket, giving "Ann Lee". A bracket inside a word, as in "Ann(2)",
// does not stop it. Leading spaces stay, trailing ones go, and a name that starts with a bracket
// comes out empty.
void ChatStripName(char16_t* dest, const char16_t* source, unsigned destChars) {
    ASSERT_TEXT(dest, "dest");
    ASSERT_TEXT(source, "source");
    ASSERT_TEXT(destChars, "destChars");
    // The end of the last word before a word in parentheses or brackets.
    size_t end = 0, at = 0;
    while (source[at]) {
        size_t word = at;
        while (source[word] == u' ')
            ++word;
        if (!source[word] || source[word] == u'(' || source[word] == u'[')
            break;
        at = word;
        while (source[at] && source[at] != u' ')
            ++at;
        end = at;
    }
    // destChars must be at least 1, or the subtraction would wrap and lift the limit.
    const size_t n = end < destChars - 1 ? end : destChars - 1;
    std::memcpy(dest, source, n * sizeof(char16_t));
    dest[n] = 0;
}
