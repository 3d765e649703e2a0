// The server's texts, NPC dialogs and notices (charnotice.h): the handlers
// of the character channel that assemble what the server says over several
// messages and hand each result to the windows as one UI message.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/map/map.h"
#include "engine/sound/snd.h"
#include "engine/text/text.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charnotice.h"
#include "qv/char/charobj.h"
#include "qv/char/charobserver.h"
#include "qv/char/charplayer.h"
#include "qv/chat/chat.h"
#include "qv/comm/commcli.h"
#include "qv/download/download.h"
#include "qv/friend/friend.h"
#include "qv/net/gamemsg.h"
#include "qv/pref/pref.h"

namespace {

// The numbered notices' two words outlive a reset of the context: the
// agent of the last turn message and whether one came since the last
// notice.
uint32_t s_noticeAgent = 0;
// Set by CharCliOnMsg197 and cleared by NoticeBroadcast. s_noticeAgent is not cleared with it, so
// a later notice can carry an earlier agent with a flag of 0.
uint32_t s_noticeFlag = 0;

// Counts characters without the terminator; a null text counts as 0.
size_t TextLength(const char16_t* text) {
    size_t n = 0;
    while (text && text[n])
        ++n;
    return n;
}

// Appends a server text over the accumulator's terminator.
void AccumAppend(uint32_t msgId, CArray<char16_t>* accum, const char16_t* text) {
    const size_t add = TextLength(text);
    // A non-empty accumulator counts its terminator, so that one is taken off. Holding two
    // characters, the count is 3 and had is 2; appending three more gives a count of 6.
    const unsigned had = accum->Count() ? accum->Count() - 1 : 0;
    // A piece that does not fit is refused whole rather than cut, and what was gathered before it
    // stays.
    if (had + add > CHAR_TEXT_ACCUM_MAX) {
        CharCliRefuse(msgId, "text past the accumulator's bound; characters held", had);
        return;
    }
    accum->SetCount(unsigned(had + add + 1));
    std::memcpy(accum->Ptr() + had, text, add * sizeof(char16_t));
    (*accum)[unsigned(had + add)] = 0;
}

// Reads and empties an accumulator: its text (none when empty), or, when it
// holds no valid coded text, false after the one log line of the message.
bool AccumTake(CArray<char16_t>* accum, CArray<char16_t>* out) {
    out->Clear();
    if (accum->Count() > 1) {
        out->SetCount(accum->Count());
        std::memcpy(out->Ptr(), accum->Ptr(), accum->Count() * sizeof(char16_t));
    }
    // Emptied before the validation, so a bad text cannot become the start of the next message's
    // text.
    accum->Clear();
    if (out->Count() && !TextValidateCoded(out->Ptr())) {
        LogMsg(2, "Invalid coded string received from server");
        return false;
    }
    return true;
}

// Turns an empty result of AccumTake into the null that the UI payloads use for no text.
const char16_t* AccumText(const CArray<char16_t>& text) {
    return text.Count() ? text.Ptr() : nullptr;
}

// A server text that must be coded when there is one: the text, null for
// none, or false (logged) when it is not a coded text.
bool OptionalCoded(const char16_t* text, const char16_t** out) {
    *out = nullptr;
    // Null and empty both count as no text, which is a success. Callers that need a text, such as
    // CharCliOnMsg52, must test *out as well as the result.
    if (!text || !text[0])
        return true;
    *out = CharCliCodedFromServer(text);
    return *out != nullptr;
}

// A player without a known name counts as not ignored, so the line is still shown.
bool PlayerIgnored(uint32_t player) {
    const char16_t* name = CharCliPlayerGetName(player);
    return name && FriendIsIgnored(name);
}

// Fills the player parameters from TEXT_PARAM_ID1 to TEXT_PARAM_ID3 with coded names, looked up
// through the callback.
const char16_t* PlayerNames(const char16_t* coded) {
    return TextReplaceParams(coded, TEXT_PARAM_ID1, TEXT_PARAM_ID3, CharCliPlayerGetCodedName);
}

// The text of the chat message's accumulator 1, emptied; false when the
// line is dropped (logged).
bool ChatText(uint32_t msgId, CArray<char16_t>* text) {
    if (!AccumTake(&CharCliCtx()->textAccum[0], text))
        return false;
    // AccumTake accepts an empty accumulator, but a chat line needs a text, so the emptiness is
    // refused here.
    if (!text->Count()) {
        CharCliRefuse(msgId, "chat line without a text; accumulator", 1);
        return false;
    }
    return true;
}

bool ChatChannel(uint32_t msgId, uint32_t channel) {
    if (channel < COMM_TYPES)
        return true;
    CharCliRefuse(msgId, "chat channel beyond the channels", channel);
    return false;
}

bool AppendBounded(uint32_t msgId, const char* what, CArray<uint32_t>* list, uint32_t count,
                   const uint32_t* values, uint32_t most) {
    // The sum is taken in 64 bits so that a huge count cannot wrap: 2 held plus 0xFFFFFFFF would
    // come to 1 in 32 bits and pass the bound. The values are added together or not at all.
    if (list->Count() + uint64_t(count) > most) {
        CharCliRefuse(msgId, what, list->Count());
        return false;
    }
    for (uint32_t i = 0; i < count; ++i)
        list->Add(values[i]);
    return true;
}

bool AppendList(uint32_t msgId, unsigned which, uint32_t count, const uint32_t* values) {
    return AppendBounded(msgId, "numbers past the list's bound; held", &CharCliCtx()->accumIntList[which],
                         count, values, CHAR_INT_LIST_MAX);
}

// Null for an empty list, so payloads pair a count of 0 with a null pointer.
const uint32_t* ListPtr(const CArray<uint32_t>& list) {
    return list.Count() ? list.Ptr() : nullptr;
}

// Copies the turn agent and flag as they stand now. It must therefore be built before
// NoticeBroadcast, which clears the flag.
CharUiNoticeHead NoticeHead(uint32_t kind, uint32_t value) {
    return {kind, s_noticeAgent, value, s_noticeFlag};
}

// The common exit of the notices that carry a NoticeHead. The flag is cleared after sending, so
// one turn message marks only the first such notice that follows it.
void NoticeBroadcast(const void* payload) {
    CharCliBroadcast(UI_MSG_CHAR_NOTICE, payload);
    s_noticeFlag = 0;
}

void NoticeWords(uint32_t kind, uint32_t value, std::initializer_list<uint32_t> words) {
    // The words start at zero, so those a message does not supply reach the listeners as 0. The
    // list given must fit the words array of the notice.
    CharUiNoticeWords notice{NoticeHead(kind, value), {}};
    std::copy(words.begin(), words.end(), notice.words);
    NoticeBroadcast(&notice);
}

void Reward(uint32_t msgId, uint32_t a, uint32_t b, uint32_t c) {
    // Field order differs from the arguments: 10, 20, 30 for a, b, c become an entry of 4, 10, 30,
    // 20. The entry lives on the stack, so listeners may use it only during the broadcast.
    const CharNoticeEntry entry{4, a, c, b, {}};
    const bool any = a || b || c;
    const CharUiReward form{nullptr, any ? 1u : 0u, any ? &entry : nullptr, {}};
    CharCliBroadcast(msgId, &form);
}

// Ends a score message after the gathered values have been handed to the score code. A full set
// broadcasts without a payload, while a single slice passes the current slice count; either way
// the values are gone for the next message.
void ScoreTake(uint32_t msgId) {
    CharCliContext* c = CharCliCtx();
    if (msgId == UI_MSG_CHAR_SCORE_SET) {
        CharCliBroadcast(msgId, nullptr);
        c->scoreValues.Free();
    } else {
        CharCliBroadcast(msgId, &c->timeSliceCount);
        c->scoreValues.Clear();
    }
}

// Frees the texts but leaves the entries with their old pointers, so the caller must empty the
// list right after, as CharTextButtonsClear does.
void FreeTexts(CArray<CharCliDialogButton>* buttons) {
    for (CharCliDialogButton& button : *buttons)
        CharCliTextFree(&button.text);
}

// The list is kept sorted by id for this binary search. On a miss, at still receives the place to
// insert: with ids 3 and 7, looking for 5 gives 1. The returned pointer goes stale when the list
// changes.
CharCliValueEntry* ValueFind(uint32_t id, unsigned* at) {
    CArray<CharCliValueEntry>& list = CharCliCtx()->valueList;
    const CharCliValueEntry* begin = list.Ptr();
    const CharCliValueEntry* end = begin + list.Count();
    const CharCliValueEntry* it =
        std::lower_bound(begin, end, id, [](const CharCliValueEntry& e, uint32_t key) { return e.id < key; });
    if (at)
        *at = unsigned(it - begin);
    return it != end && it->id == id ? list.Ptr() + (it - begin) : nullptr;
}

// A file id of the data archive the server may name: neither 0 nor one of
// the ids with bit 31 (the archive's own).
bool ArchiveFileId(uint32_t msgId, uint32_t fileId) {
    if (fileId && !(fileId & 0x80000000u))
        return true;
    CharCliRefuse(msgId, "file id that names no archive file", fileId);
    return false;
}

// The controlled character turns toward the agent that speaks.
void TurnToward(uint32_t agent) {
    // Without a controlled character there is nobody to turn, and the speech or notice goes on
    // regardless.
    if (const CCharCliChar* character = CharCliCtx()->playerControlledChar)
        CharTurnToSource(character->m_agent, agent);
}

// Fades the sounds out but leaves their handles in the list; CharTextRelease drops the list
// afterwards.
void StopSounds(CharCliContext* context) {
    for (uint32_t sound : context->sounds)
        SndStop(sound, CHAR_SOUND_FADE_MS);
}

}  // namespace

// ---- the context's part

void CharTextButtonsClear(CharCliContext* context) {
    FreeTexts(&context->dialogButtons);
    context->dialogButtons.Clear();
}

void CharTextValueListClear(CharCliContext* context) {
    for (CharCliValueEntry& entry : context->valueList)
        CharCliTextFree(&entry.text);
    context->valueList.Clear();
}

// The texts are freed through the entries first, because releasing the arrays alone would lose the
// only pointers to them. With stopSounds false the sounds are not stopped, though their handles
// are still forgotten.
void CharTextRelease(CharCliContext* context, bool stopSounds) {
    CharTextButtonsClear(context);
    CharTextValueListClear(context);
    context->dialogButtons.Free();
    context->valueList.Free();
    if (stopSounds)
        StopSounds(context);
    context->sounds.Free();
}

// ---- coded texts

void CharCliOnMsg93(const char16_t* text) {
    // This fills the accumulator that the chat messages 94 to 97 consume; 128 fills the other one,
    // for the dialog speech of 129.
    AccumAppend(93, &CharCliCtx()->textAccum[0], text);
}

void CharCliOnMsg128(const char16_t* text) {
    AccumAppend(128, &CharCliCtx()->textAccum[1], text);
}

void CharCliOnMsg94(uint32_t player, uint32_t channel) {
    CArray<char16_t> text(64);
    // ChatText stands first so that the accumulator is emptied even when the player or channel is
    // refused. Otherwise the refused line would be joined to the next one.
    if (!ChatText(94, &text) || !CharCliCheckPlayer(94, player) || !ChatChannel(94, channel))
        return;
    if (PlayerIgnored(player))
        return;
    CharCliContext* c = CharCliCtx();
    // Player 0 stands for the local player. If there is none either, speaker stays 0 and the line
    // is posted without the appended id.
    const uint32_t speaker = player ? player : c->localPlayerId;
    const char16_t* line = text.Ptr();
    if (speaker && speaker < c->players.Count()) {
        const uint32_t appearance = c->players[speaker].summary.appearance;
        // The speaker's appearance picks which of two coded ids is appended to the line, by
        // whether slot 6 is filled.
        line = TextAppendCodedId(line, CharDataAppearanceGetSlot(6, appearance) ? CHAR_TEXT_CHAT_SLOT6_SET
                                                                                : CHAR_TEXT_CHAT_SLOT6_CLEAR);
    }
    CommCliPostChatLine(channel, line);
}

void CharCliOnMsg95(uint32_t agent, const char16_t* shortText, uint32_t channel) {
    CArray<char16_t> text(64);
    const char16_t* shortCoded = nullptr;
    // The short text may be missing but must be valid coded text if present; an invalid one drops
    // the whole line. The payload gets an empty string rather than null.
    if (!ChatText(95, &text) || !CharCliCheckAgent(95, agent) || !ChatChannel(95, channel) ||
        !OptionalCoded(shortText, &shortCoded))
        return;
    const CharUiChatShort line{channel, PlayerNames(text.Ptr()), shortCoded ? shortCoded : u"", agent, 0};
    CharCliBroadcast(UI_MSG_CHAR_CHAT_SHORT, &line);
}

// The sender is known by name only, so the ignore list is asked with that name directly; a null or
// empty name skips the test. Null strings become empty ones in the payload.
void CharCliOnMsg96(const char16_t* name, const char16_t* shortText, uint32_t channel) {
    CArray<char16_t> text(64);
    if (!ChatText(96, &text) || !ChatChannel(96, channel))
        return;
    if (name && name[0] && FriendIsIgnored(name))
        return;
    const CharUiChatNamed line{channel, PlayerNames(text.Ptr()), name ? name : u"", shortText ? shortText : u""};
    CharCliBroadcast(UI_MSG_CHAR_CHAT_NAMED, &line);
}

void CharCliOnMsg97(uint32_t player, uint32_t channel) {
    CArray<char16_t> text(64);
    if (!ChatText(97, &text) || !CharCliCheckPlayer(97, player) || !ChatChannel(97, channel))
        return;
    if (PlayerIgnored(player))
        return;
    // The same checks as 94, but the line goes to the windows as a UI message with its player
    // parameters filled in, not through CommCliPostChatLine.
    const CharUiChatPlayer line{channel, PlayerNames(text.Ptr()), player};
    CharCliBroadcast(UI_MSG_CHAR_CHAT_PLAYER, &line);
}

void CharCliOnMsg129(uint32_t agent) {
    CArray<char16_t> text(64);
    // An empty accumulator is allowed here, unlike for chat, and sends a speech with a null text.
    // The accumulator is consumed even when the agent is refused.
    if (!AccumTake(&CharCliCtx()->textAccum[1], &text) || !CharCliCheckAgent(129, agent))
        return;
    TurnToward(agent);
    const CharUiDialogSpeech speech{CHAR_UI_SPEAKER_CHARACTER, agent, AccumText(text)};
    CharCliBroadcast(UI_MSG_CHAR_DIALOG_SPEECH, &speech);
}

// ---- NPC dialogs and the value list

void CharCliOnMsg185() {
    const uint32_t words[3] = {0, 0, 1};
    CharCliBroadcast(UI_MSG_CHAR_DIALOG_OPEN, words);
}

void CharCliOnMsg186(const char16_t* text, uint32_t value) {
    CharCliContext* c = CharCliCtx();
    const char16_t* coded = nullptr;
    if (!OptionalCoded(text, &coded))
        return;
    // The bound is tested before the button's text is set, so a refused button leaves nothing to
    // free.
    if (c->dialogButtons.Count() >= CHAR_VALUE_LIST_MAX) {
        CharCliRefuse(186, "dialog buttons past their bound; held", c->dialogButtons.Count());
        return;
    }
    CharCliDialogButton button{value, nullptr};
    CharCliTextSet(&button.text, coded);
    c->dialogButtons.Add(button);
    // The payload shares the text pointer with the entry just added to the list. The list owns it
    // until CharTextButtonsClear, so it must not be freed here.
    const CharUiDialogButton payload{button.text, value};
    CharCliBroadcast(UI_MSG_CHAR_DIALOG_BUTTON, &payload);
}

void CharCliOnMsg187() {
    // Cleared before the broadcast, so a window that enumerates in response finds no buttons.
    CharTextButtonsClear(CharCliCtx());
    CharCliBroadcast(UI_MSG_CHAR_DIALOG_CLEAR, nullptr);
}

void CharCliOnMsg172() {
    CharCliContext* c = CharCliCtx();
    CharTextButtonsClear(c);
    CharCliViewReset(c);
    CharCliBroadcast(UI_MSG_AGENT_INIT_REPORTING, nullptr);
}

void CharCliOnMsg188(uint32_t id, uint32_t value, const char16_t* text) {
    CharCliContext* c = CharCliCtx();
    unsigned at = 0;
    // An id already in the list is ignored without a log line, and its value and text stay; 190 is
    // the message that changes the text.
    if (ValueFind(id, &at))
        return;
    const char16_t* coded = nullptr;
    if (!OptionalCoded(text, &coded))
        return;
    if (c->valueList.Count() >= CHAR_VALUE_LIST_MAX) {
        CharCliRefuse(188, "value list past its bound; held", c->valueList.Count());
        return;
    }
    CharCliValueEntry entry{id, nullptr, value};
    CharCliTextSet(&entry.text, coded);
    // The position from ValueFind still holds because the list has not changed since, and
    // inserting there keeps the order the binary search needs.
    c->valueList.Insert(at, entry);
    const CharUiValueAdded payload{id, value, entry.text};
    CharCliBroadcast(UI_MSG_CHAR_VALUE_ADDED, &payload);
}

void CharCliOnMsg189(uint32_t id) {
    CharCliValueEntry* entry = ValueFind(id, nullptr);
    if (!entry)
        return;
    // Only the mark bits are added; the rest of the value stays. A repeated message leaves the
    // value alone but broadcasts again.
    entry->value |= CHAR_VALUE_MARKED;
    CharCliBroadcast(UI_MSG_CHAR_VALUE_MARKED, &id);
}

void CharCliOnMsg190(uint32_t id, const char16_t* text) {
    CharCliValueEntry* entry = ValueFind(id, nullptr);
    const char16_t* coded = nullptr;
    // The id is tested first, so the text for an unknown id is not examined. An invalid text
    // leaves the entry's old one in place.
    if (!entry || !OptionalCoded(text, &coded))
        return;
    CharCliTextSet(&entry->text, coded);
    CharCliBroadcast(UI_MSG_CHAR_VALUE_TEXT, &id);
}

// The caller starts with a cursor of 0, which counts positions. At the end, out is left untouched.
// The text handed out belongs to the list and is valid only until the buttons are cleared.
bool CharCliDialogButtonEnum(uint32_t* cursor, CharUiDialogButton* out) {
    const CArray<CharCliDialogButton>& buttons = CharCliCtx()->dialogButtons;
    if (*cursor >= buttons.Count())
        return false;
    const CharCliDialogButton& button = buttons[*cursor];
    *out = {button.text, button.value};
    ++*cursor;
    return true;
}

// The cursor is a position in the sorted list, not an id, so an insertion before it during an
// enumeration makes an id come up twice.
uint32_t CharCliValueListEnum(uint32_t* cursor) {
    const CArray<CharCliValueEntry>& list = CharCliCtx()->valueList;
    if (*cursor >= list.Count())
        return CHAR_VALUE_LIST_END;
    return list[(*cursor)++].id;
}

// For ids known to be in the list, such as those from CharCliValueListEnum; an unknown id fails
// the assertion. The reference points into the list and must not be kept across a change to it.
const CharCliValueEntry& CharCliValueListGet(uint32_t id) {
    const CharCliValueEntry* ptr = ValueFind(id, nullptr);
    ASSERT_TEXT(ptr, "ptr");
    return *ptr;
}

// ---- numbered notices

void CharCliOnMsg132(uint32_t count, const uint32_t* values) {
    AppendList(132, 0, count, values);
}

void CharCliOnMsg217(uint32_t count, const uint32_t* values) {
    AppendList(217, 1, count, values);
}

void CharCliOnMsg225(uint32_t second, uint32_t count, const uint32_t* values) {
    // A nonzero second selects list 1, zero list 0, so this one message can feed what 132 and 217
    // feed separately.
    AppendList(225, second ? 1 : 0, count, values);
}

void CharCliOnMsg133(uint32_t value) {
    CArray<uint32_t>& list = CharCliCtx()->accumIntList[0];
    const CharUiList0 payload{value, list.Count(), ListPtr(list)};
    CharCliBroadcast(UI_MSG_CHAR_LIST0, &payload);
    // Cleared only after the broadcast, since the payload points into the list. Listeners must
    // copy what they want to keep.
    list.Clear();
}

void CharCliOnMsg134(uint32_t value) {
    CArray<uint32_t>* lists = CharCliCtx()->accumIntList;
    // The payload has one count for both lists, so they must be equally long. Unequal lists are
    // refused, yet both are still emptied so that the next message starts afresh.
    if (lists[0].Count() != lists[1].Count()) {
        CharCliRefuse(134, "number lists of unequal length; list 0 holds", lists[0].Count());
    } else {
        const CharUiListsPaired payload{value, lists[0].Count(), ListPtr(lists[0]), ListPtr(lists[1])};
        CharCliBroadcast(UI_MSG_CHAR_LISTS_PAIRED, &payload);
    }
    lists[0].Clear();
    lists[1].Clear();
}

void CharCliOnMsg213() {
    CArray<uint32_t>* lists = CharCliCtx()->accumIntList;
    // List 1 comes before list 0 in this payload; 226 sends them the other way round behind a
    // leading value.
    const CharUiListsBoth payload{lists[1].Count(), ListPtr(lists[1]), lists[0].Count(), ListPtr(lists[0])};
    CharCliBroadcast(UI_MSG_CHAR_LISTS_BOTH, &payload);
    lists[0].Clear();
    lists[1].Clear();
}

void CharCliOnMsg226(uint32_t value) {
    CArray<uint32_t>* lists = CharCliCtx()->accumIntList;
    const CharUiLists184 payload{value, lists[0].Count(), ListPtr(lists[0]), lists[1].Count(), ListPtr(lists[1])};
    CharCliBroadcast(UI_MSG_CHAR_LISTS_BOTH_184, &payload);
    lists[0].Clear();
    lists[1].Clear();
}

void CharCliOnMsg197(uint32_t agent) {
    if (!CharCliCheckAgent(197, agent))
        return;
    TurnToward(agent);
    // Nothing is broadcast here. The agent and flag wait for the next notice, whose head picks
    // them up.
    s_noticeAgent = agent;
    s_noticeFlag = 1;
}

void CharCliOnMsg196(uint32_t kind, uint32_t value) {
    // The value travels in the head and the words stay 0; 201 and 202 do the reverse, with 0 in
    // the head and their numbers in the words.
    NoticeWords(kind, value, {});
}

void CharCliOnMsg201(uint32_t kind, uint32_t a, uint32_t b) {
    NoticeWords(kind, 0, {a, b});
}

void CharCliOnMsg202(uint32_t kind, uint32_t value) {
    NoticeWords(kind, 0, {value});
}

void CharCliOnMsg206(uint32_t kind, uint32_t v, uint32_t w, uint32_t x) {
    // Kind 12 uses three words and kind 13 two, leaving x out. Other kinds send nothing, and since
    // NoticeBroadcast is not reached, a pending turn flag stays set.
    if (kind == 12)
        NoticeWords(kind, 0, {v, w, x});
    else if (kind == 13)
        NoticeWords(kind, 0, {v, w});
}

void CharCliOnMsg200(uint32_t kind, uint32_t value, uint32_t count, const uint32_t* values) {
    const CharUiNoticeList notice{NoticeHead(kind, value), count, count ? values : nullptr};
    NoticeBroadcast(&notice);
}

void CharCliOnMsg203(uint32_t kind, float number) {
    CArray<uint32_t>& list = CharCliCtx()->accumIntList[0];
    // The notice points into list 0, which earlier messages filled, so the list is cleared after
    // sending.
    const CharUiNoticeNumber notice{NoticeHead(kind, 0), number, list.Count(), ListPtr(list)};
    NoticeBroadcast(&notice);
    list.Clear();
}

void CharCliOnMsg198(uint32_t kind, const char16_t* text) {
    CArray<uint32_t>& list = CharCliCtx()->accumIntList[0];
    const char16_t* coded = nullptr;
    if (!list.Count()) {
        CharCliRefuse(198, "notice without a number in list 0; kind", kind);
    } else if (OptionalCoded(text, &coded)) {
        // The first number of list 0 is split off into the last field, and the rest go as the
        // list. With 7, 8, 9 held, the notice gets 7 plus a count of 2 starting at 8; with one
        // number the pointer is null.
        const CharUiNoticeText notice{NoticeHead(kind, 0), 1.0f, list.Count() - 1,
                                      list.Count() > 1 ? list.Ptr() + 1 : nullptr, coded, list[0]};
        NoticeBroadcast(&notice);
    }
    // Runs on the refused paths too, so numbers meant for this notice do not leak into the next.
    list.Clear();
}

void CharCliOnMsg204(uint32_t kind) {
    CArray<uint32_t>& list = CharCliCtx()->accumIntList[0];
    if (kind == 10) {
        CArray<uint32_t> pairs(2 * list.Count() + 1);
        // Each number becomes two words, its low 31 bits and its top bit: 0x80000005 turns into 5
        // and 1.
        for (uint32_t v : list) {
            pairs.Add(v & 0x7FFFFFFF);
            pairs.Add(v >> 31);
        }
        // The count is that of the pairs, not of the words: three numbers give a count of 3 over
        // six words.
        const CharUiNoticeList notice{NoticeHead(kind, 0), list.Count(), ListPtr(pairs)};
        NoticeBroadcast(&notice);
    }
    // For kinds other than 10 the gathered numbers are dropped without a notice.
    list.Clear();
}

void CharCliOnMsg199(uint32_t a, uint32_t b) {
    const uint32_t words[2] = {a, b};
    // Sent without a head and not through NoticeBroadcast, so a pending turn flag survives it; 205
    // and 207 behave the same.
    CharCliBroadcast(UI_MSG_CHAR_NOTICE_180, words);
}

void CharCliOnMsg205(uint32_t value) {
    CharCliBroadcast(UI_MSG_CHAR_NOTICE_185, &value);
}

void CharCliOnMsg207(uint32_t a, uint32_t value) {
    const uint32_t words[3] = {15, a, value};
    CharCliBroadcast(UI_MSG_CHAR_NOTICE_186, words);
}

// ---- rewards and completion

void CharCliOnMsg153(uint32_t kind, uint32_t a, uint32_t b, uint32_t c) {
    CArray<CharNoticeEntry>& entries = CharCliCtx()->noticeEntries;
    if (entries.Count() >= CHAR_NOTICE_ENTRIES_MAX) {
        CharCliRefuse(153, "notice entries past their bound; held", entries.Count());
        return;
    }
    // Entries gather here until 152 sends them as one reward notice.
    entries.Add({kind, a, b, c, {}});
}

void CharCliOnMsg152(uint32_t value, const char16_t* text) {
    CArray<CharNoticeEntry>& entries = CharCliCtx()->noticeEntries;
    const char16_t* coded = nullptr;
    if (OptionalCoded(text, &coded)) {
        const CharUiReward form{coded, entries.Count(), entries.Count() ? entries.Ptr() : nullptr, {value, 0}};
        CharCliBroadcast(UI_MSG_CHAR_REWARD_NOTICE, &form);
    }
    // Emptied even when the text was invalid and nothing was sent, so the next reward does not
    // include these entries.
    entries.Clear();
}

void CharCliOnMsg78(uint32_t a, uint32_t b, uint32_t c) {
    Reward(UI_MSG_CHAR_REWARD_336, a, b, c);
}

void CharCliOnMsg108(uint32_t a, uint32_t b, uint32_t c) {
    Reward(UI_MSG_CHAR_REWARD_337, a, b, c);
}

void CharCliOnMsg151(uint32_t f1, uint32_t f2, uint32_t f3, uint32_t f4, uint32_t f5) {
    // The entry takes f3, f5, f4 in that order, as in Reward, but here f4 alone does not produce
    // an entry. Without one the form carries a count of 0 and a null pointer.
    const CharNoticeEntry entry{4, f3, f5, f4, {}};
    const bool any = f3 || f5;
    const UiMsgQuestCompleteMissionNonMedal form{
        nullptr, any ? 1u : 0u, any ? &entry : nullptr,
        {f2 & (COMPLETION_FLAG_PRIMARY | COMPLETION_FLAG_SECONDARY),
         f1 & (COMPLETION_FLAG_PRIMARY | COMPLETION_FLAG_SECONDARY)}};
    CharCliBroadcast(UI_MSG_CHAR_MISSION_COMPLETE, &form);
}

void CharCliOnMsg192(uint32_t count, const uint32_t* values) {
    AppendBounded(192, "score values past their bound; held", &CharCliCtx()->scoreValues, count, values,
                  CHAR_SCORE_VALUES_MAX);
}

void CharCliOnMsg194(uint32_t slices, uint32_t mask) {
    CArray<uint32_t>& values = CharCliCtx()->scoreValues;
    // The values must be handed over before ScoreTake, which empties the list they are read from.
    CharCliScoreSet(slices, mask, values.Count(), ListPtr(values));
    ScoreTake(UI_MSG_CHAR_SCORE_SET);
}

void CharCliOnMsg195(uint32_t slice, uint32_t mask) {
    CArray<uint32_t>& values = CharCliCtx()->scoreValues;
    // Goes first so that the slice count ScoreTake broadcasts is read after the append.
    CharCliScoreAppend(slice, mask, values.Count(), ListPtr(values));
    ScoreTake(UI_MSG_CHAR_SCORE_SLICE);
}

// ---- the other forwards

void CharCliOnMsg52(const char16_t* text) {
    const char16_t* coded = nullptr;
    if (!OptionalCoded(text, &coded))
        return;
    // The text is what the announcement shows: an empty one announces
    // nothing.
    if (!coded) {
        CharCliRefuse(52, "server text without a text; length", 0);
        return;
    }
    CharCliBroadcast(UI_MSG_CHAR_SERVER_TEXT, coded);
}

void CharCliOnMsg61(const char16_t* first, const char16_t* second, uint32_t value, uint32_t word) {
    CharUiServerTexts payload{nullptr, nullptr, value, -1.0f, word};
    // Both texts may be missing, but one invalid text stops the message. The second is not
    // examined when the first fails.
    if (OptionalCoded(first, &payload.first) && OptionalCoded(second, &payload.second))
        CharCliBroadcast(UI_MSG_CHAR_SERVER_TEXTS, &payload);
}

void CharCliOnMsg122(uint32_t hintId, const char16_t* text, uint32_t seconds, uint32_t a, uint32_t b) {
    // Hint ids with this bit are kept for the client's own hints, so a server hint cannot take one
    // of them.
    if (hintId & UiMsgHint::HINT_ID_BIT_CLIENT) {
        CharCliRefuse(122, "hint id with the client's bit", hintId);
        return;
    }
    // Word a is the hint's picture: a file of the data archive, or 0 for
    // none.
    if (a && !ArchiveFileId(122, a))
        return;
    UiMsgHint hint{hintId, nullptr, a, 0, b};
    if (!OptionalCoded(text, &hint.text))
        return;
    // Half a second is added: 3 seconds become 3500 ms. The product is taken in 64 bits and
    // capped, since 4294967 seconds would already come to 4294967500, past the 32-bit range.
    hint.milliseconds = uint32_t(std::min<uint64_t>(uint64_t(seconds) * 1000 + 500, UINT32_MAX));
    CharCliBroadcast(UI_MSG_CHAR_HINT, &hint);
}

void CharCliOnMsg123(uint32_t value) {
    CharCliBroadcast(UI_MSG_CHAR_WORD_224, &value);
}

void CharCliOnMsg126(const CharMsg126Record* record) {
    // Works on a copy because the record is const and its text is replaced by the checked one,
    // null when there was none.
    CharMsg126Record payload = *record;
    if (OptionalCoded(record->text, &payload.text))
        CharCliBroadcast(UI_MSG_CHAR_SERVER_LINE, &payload);
}

void CharCliOnMsg159(uint32_t agent, const char16_t* name, const char16_t* text, uint32_t value) {
    CharUiAgentSpeech payload{agent, name, nullptr, 0, value};
    // The agent is checked before the text. The name goes through as received.
    if (CharCliCheckAgent(159, agent) && OptionalCoded(text, &payload.text))
        CharCliBroadcast(UI_MSG_CHAR_AGENT_SPEECH, &payload);
}

void CharCliOnMsg166(uint32_t agent, const char16_t* text) {
    CharUiAgentText payload{agent, nullptr, {}};
    if (CharCliCheckAgent(166, agent) && OptionalCoded(text, &payload.text))
        CharCliBroadcast(UI_MSG_CHAR_AGENT_TEXT, &payload);
}

void CharCliOnMsg69(float a, float b) {
    const float payload[2] = {a, b};
    CharCliBroadcast(UI_MSG_CHAR_TWO_FLOATS, payload);
}

void CharCliOnMsg70(float a, float b, uint32_t agent) {
    const CharUiFloatsAgent payload{a, b, agent};
    CharCliBroadcast(UI_MSG_CHAR_TWO_FLOATS_AGENT, &payload);
}

void CharCliOnMsg71(float a, float b, const GamePositionRecord* pos) {
    const CharUiFloatsPoint payload{a, b, pos->x, pos->y, pos->plane, pos->zero};
    CharCliBroadcast(UI_MSG_CHAR_TWO_FLOATS_POINT, &payload);
}

void CharCliOnMsg107(uint32_t a, uint32_t value) {
    // The server sends fifths: an a of 3 becomes 0.6.
    const CharUiValueFraction payload{value, float(a) / 5.0f};
    CharCliBroadcast(UI_MSG_CHAR_VALUE_FRACTION, &payload);
}

void CharCliOnMsg120(uint32_t value, uint32_t count, const uint32_t* entries) {
    // Listeners are told of at most 32 entries; a count of 40 is sent as 32.
    const CharUiEntries120 payload{value, std::min<uint32_t>(count, 32), entries};
    CharCliBroadcast(UI_MSG_CHAR_ENTRIES_120, &payload);
}

void CharCliOnMsg130(uint32_t agent, uint32_t skill) {
    // The payload puts the skill before the agent, the reverse of the arguments, and adds whether
    // the inventory holds the skill.
    const uint32_t words[3] = {skill, agent, CharCliCtx()->skillInvBits.BitTest(skill) ? 1u : 0u};
    CharCliBroadcast(UI_MSG_CHAR_SKILL_OWNED, words);
}

void CharCliOnMsg131(const uint32_t* words) {
    const uint32_t agent = words[0], kind = words[1], v = words[2];
    switch (kind) {
    case 0: {
        // The second flag keeps its bit value: a v of 3 gives 1 and 2, so listeners must test it
        // for nonzero rather than for 1.
        const uint32_t payload[3] = {agent, v & 1, v & 2};
        CharCliBroadcast(UI_MSG_CHAR_AGENT_KIND0, payload);
        break;
    }
    case 1:
        CharCliBroadcast(UI_MSG_CHAR_AGENT_KIND1, &agent);
        break;
    case 2: {
        const uint32_t payload[2] = {agent, v};
        CharCliBroadcast(UI_MSG_CHAR_AGENT_KIND2, payload);
        break;
    }
    case 3:
    case 4:
    case 5:
        // The three kinds map onto consecutive message ids, kind 4 to UI_MSG_CHAR_AGENT_KIND3 + 1,
        // so those ids must stay adjacent and in order. The agent is not passed on.
        CharCliBroadcast(UI_MSG_CHAR_AGENT_KIND3 + (kind - 3), nullptr);
        break;
    default:
        break;
    }
}

void CharCliOnMsg146(uint32_t a, uint32_t b, uint32_t count, const GameKnot* knots) {
    // An empty list of knots is sent as a null pointer, so listeners must go by the count.
    const CharUiMinimapDraw payload{a, b, count, count ? knots : nullptr};
    CharCliBroadcast(UI_MSG_CHAR_MINIMAP_DRAW, &payload);
}

void CharCliOnMsg147(const GameKnot* knot, uint32_t word) {
    const uint32_t payload[3] = {uint32_t(knot->x), uint32_t(knot->y), word};
    CharCliBroadcast(UI_MSG_CHAR_MINIMAP_POINT, payload);
}

void CharCliOnMsg148(uint32_t key, uint32_t value) {
    CArray<CharCliPair>& pairs = CharCliCtx()->pairs;
    if (pairs.Count() >= CHAR_PAIRS_MAX) {
        CharCliRefuse(148, "pair list past its bound; held", pairs.Count());
        return;
    }
    for (CharCliPair& pair : pairs)
        if (pair.key == key)
            pair.value = value;
    pairs.Add({key, value});
    const CharCliPair payload{key, value};
    CharCliBroadcast(UI_MSG_CHAR_PAIR, &payload);
}

void CharCliOnMsg193(uint32_t a, const char16_t* first, uint32_t b, const char16_t* second, uint32_t c) {
    CharUiTexts344 payload{a, nullptr, b, nullptr, c};
    if (OptionalCoded(first, &payload.first) && OptionalCoded(second, &payload.second))
        CharCliBroadcast(UI_MSG_CHAR_TEXTS_344, &payload);
}

void CharCliOnMsg214() {
    CharCliBroadcast(UI_MSG_CHAR_NOTICE_83, nullptr);
}

void CharCliOnMsg248(uint32_t a, uint32_t value) {
    const uint32_t words[2] = {a, value};
    CharCliBroadcast(UI_MSG_CHAR_NOTICE_187, words);
}

void CharCliOnMsg254(const char16_t* text, uint32_t value) {
    const CharUiNamedWord payload{text, value};
    CharCliBroadcast(UI_MSG_CHAR_NAMED_WORD, &payload);
}

// ---- files, sounds and preferences

void CharCliOnMsg106(uint32_t fileId) {
    if (!ArchiveFileId(106, fileId))
        return;
    CArray<uint32_t>& files = CharCliCtx()->requestedFiles;
    uint32_t* begin = files.Ptr();
    uint32_t* end = begin + files.Count();
    // The list is sorted and remembers what was requested, so a repeated file id ends here without
    // a second download request.
    uint32_t* at = std::lower_bound(begin, end, fileId);
    if (at != end && *at == fileId)
        return;
    if (files.Count() >= CHAR_REQUESTED_FILES_MAX) {
        CharCliRefuse(106, "requested files past their bound; held", files.Count());
        return;
    }
    // Inserted at the lower bound to keep the order that the search relies on.
    files.Insert(unsigned(at - begin), fileId);
    DownloadRequestFiles(1, &fileId, CHAR_FETCH_FLAGS);
}

void CharCliOnMsg169(const GamePositionRecord* pos, uint32_t fileId) {
    if (!ArchiveFileId(169, fileId))
        return;
    // An infinite or NaN coordinate is turned away before it reaches the map query and the sound
    // engine.
    if (!std::isfinite(pos->x) || !std::isfinite(pos->y)) {
        CharCliRefuse(169, "sound point not finite; plane", pos->plane);
        return;
    }
    // Starts at 0, which remains the height of the sound if the query does not write one.
    float altitude = 0;
    MapQueryLoadedAltitude(MapPoint{pos->x, pos->y, pos->plane}, 0.0f, &altitude, nullptr);
    const float point[3] = {pos->x, pos->y, altitude};
    char16_t path[16];  // a pseudo path: four characters and the end
    FileMakeArchivePathId(fileId, path);
    CArray<uint32_t>& sounds = CharCliCtx()->sounds;
    // The oldest handle sits at the front, as new ones are added at the end. When the list is full
    // that sound is faded out to make room, so the newest one still plays.
    if (sounds.Count() >= CHAR_SOUNDS_MAX) {
        SndStop(sounds[0], CHAR_SOUND_FADE_MS);
        sounds.RemoveAt(0);
    }
    // A zero handle means nothing was started and is not kept, so StopSounds has only real handles
    // to stop.
    if (const HSound sound = SndPlay3d(path, CHAR_SOUND_FLAGS, point, 0.0f))
        sounds.Add(sound);
}

void CharCliOnMsg224(uint32_t agent, uint32_t value) {
    // Writing is skipped until the preferences are loaded, but the two broadcasts below go out in
    // both cases.
    if (!PrefIsLoaded()) {
        LogMsg(2, "Char: preferences of message 224 before the preferences are loaded; ignored");
    } else {
        PrefSetValue(CHAR_PREF_VALUE_224, value);
        PrefSetValue(CHAR_PREF_VALUE_224_FIXED, CHAR_PREF_VALUE_224_FIXED_SETTING);
        // The last flag is included in the range, so the constants from first to last must enclose
        // only flags this message turns on.
        for (unsigned flag = CHAR_PREF_FLAG_224_FIRST; flag <= CHAR_PREF_FLAG_224_LAST; ++flag)
            PrefSetFlag(flag, 1);
    }
    CharCliBroadcastWord(UI_MSG_CHAR_PREF_VALUE, value);
    CharCliBroadcast(UI_MSG_CHAR_PREF_AGENT, &agent);
}
