// What the server says over the character channel: texts assembled over
// several messages, the ignore list, NPC dialogs and the value list,
// numbered notices, rewards, file fetches, sounds and preferences, each as
// the windows hear it, and the bounds that hostile message runs meet.
#include "qv/char/charnotice.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/sound/sndtest.h"
#include "engine/text/text.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charobserver.h"
#include "qv/char/charplayer.h"
#include "qv/comm/commcli.h"
#include "qv/download/download.h"
#include "qv/friend/friend.h"
#include "qv/friend/friendtest.h"
#include "qv/net/cli/lscli.h"
#include "net/filecli/filecli.h"
#include "base/rtl/file.h"
#include "base/rtl/prop.h"
#include "qv/net/gamemsg.h"
#include "qv/pref/pref.h"
#include "qv/ui/uitest.h"
#include "testing/testarchive.h"

namespace {

// A UI message as the windows would read it: its words (pointers to lists
// are followed, null ones read as no words) and its texts.
struct TextNote {
    // The message id as the frame delivered it. `TextRead` picks the payload's layout by it, so a
    // note's words mean nothing without it.
    uint32_t msgId;
    // Numbers in the order `TextRead` pushes them, which need not be the payload's own field
    // order. Floats are stored as their bits, so a whole note compares with a single vector
    // equality.
    std::vector<uint32_t> words;
    // Copies of the strings, not pointers, so a note can be checked after the message that carried
    // it has ended.
    std::vector<std::u16string> texts;
};
// Filled by `TextNoteProc` in arrival order and drained by `Take`. It is a global because the
// frame procedure is a plain function and gets no fixture pointer; `SetUp` clears it, so notes
// never pass from one test to the next.
std::vector<TextNote> g_textNotes;

// Keeps a float's exact bits so it fits among the integer words. Expected values must go through
// this function too: -1.0f is compared as its bit pattern, not as a converted integer.
uint32_t TextBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// A null pointer becomes the visible text "(null)", which keeps it apart from an empty string; the
// test of message 129 relies on that difference.
std::u16string TextOf(const char16_t* text) {
    return text ? std::u16string(text) : u"(null)";
}

// Appends and never clears, so a case in `TextRead` can mix single words and lists by calling this
// and `TextList` in turn.
void TextWords(TextNote* note, std::initializer_list<uint32_t> words) {
    note->words.insert(note->words.end(), words);
}

// Pushes the count first and then the values, so two lists in a row stay distinguishable. Counts 2
// and 1 with values 8, 9 and 1 read as 2, 8, 9, 1, 1.
void TextList(TextNote* note, uint32_t count, const uint32_t* values) {
    note->words.push_back(count);
    if (!values) {
        // The marker follows the count, so an empty list with a null pointer reads as 0, 0xDEAD,
        // while an empty list with a real pointer reads as 0 alone.
        note->words.push_back(0xDEADu);  // the list pointer is null
        return;
    }
    note->words.insert(note->words.end(), values, values + count);
}

// Turns one payload into words and texts while the message is being delivered. The push order here
// is the contract that the expected vectors in the tests are written against: reordering a case
// means changing those vectors as well. A message that carries a payload and has no case falls to
// the default and fails there.
void TextRead(uint32_t msgId, const void* msg, TextNote* n) {
    // A raw word view for the plain records further down. It is not read before the switch,
    // because some messages come with a null payload and one carries a number in the pointer
    // itself.
    auto w = static_cast<const uint32_t*>(msg);
    switch (msgId) {
    case UI_MSG_COMM_CHAT_LINE: {
        auto* p = static_cast<const CommChatLine*>(msg);
        TextWords(n, {p->channel});
        n->texts = {TextOf(p->text)};
        break;
    }
    case UI_MSG_CHAR_CHAT_SHORT: {
        auto* p = static_cast<const CharUiChatShort*>(msg);
        TextWords(n, {p->channel, p->agent, p->zero});
        n->texts = {TextOf(p->text), TextOf(p->shortText)};
        break;
    }
    case UI_MSG_CHAR_CHAT_NAMED: {
        auto* p = static_cast<const CharUiChatNamed*>(msg);
        TextWords(n, {p->channel});
        n->texts = {TextOf(p->text), TextOf(p->name), TextOf(p->shortText)};
        break;
    }
    case UI_MSG_CHAR_CHAT_PLAYER: {
        auto* p = static_cast<const CharUiChatPlayer*>(msg);
        TextWords(n, {p->channel, p->player});
        n->texts = {TextOf(p->text)};
        break;
    }
    case UI_MSG_CHAR_DIALOG_SPEECH: {
        auto* p = static_cast<const CharUiDialogSpeech*>(msg);
        TextWords(n, {p->kind, p->agent});
        n->texts = {TextOf(p->text)};
        break;
    }
    case UI_MSG_CHAR_DIALOG_BUTTON: {
        auto* p = static_cast<const CharUiDialogButton*>(msg);
        TextWords(n, {p->value});
        n->texts = {TextOf(p->text)};
        break;
    }
    case UI_MSG_CHAR_VALUE_ADDED: {
        auto* p = static_cast<const CharUiValueAdded*>(msg);
        TextWords(n, {p->id, p->value});
        n->texts = {TextOf(p->text)};
        break;
    }
    case UI_MSG_CHAR_NOTICE: {
        // By the kinds the tests send: 1 words, 2 a list, 3 a number, 4 a
        // text, 10 pairs, 12 and 13 words.
        auto* head = static_cast<const CharUiNoticeHead*>(msg);
        // The four head words come first for each kind, and the kind then decides which struct the
        // rest is read as. A kind without a branch below leaves just these four words in the note.
        TextWords(n, {head->kind, head->agent, head->value, head->flag});
        if (head->kind == 1 || head->kind == 12 || head->kind == 13) {
            auto* p = static_cast<const CharUiNoticeWords*>(msg);
            // Three words are recorded for each of these kinds, also where the message fills
            // fewer: kind 13 sent with 1, 2, 3 is expected to read 1, 2, 0.
            TextWords(n, {p->words[0], p->words[1], p->words[2]});
        } else if (head->kind == 2) {
            auto* p = static_cast<const CharUiNoticeList*>(msg);
            TextList(n, p->count, p->values);
        } else if (head->kind == 10) {
            auto* p = static_cast<const CharUiNoticeList*>(msg);
            // Here the count is of pairs, so twice as many words follow, and the doubled number is
            // what lands in the note: two pairs read as 4 and then four words.
            TextList(n, 2 * p->count, p->values);
        } else if (head->kind == 3) {
            auto* p = static_cast<const CharUiNoticeNumber*>(msg);
            TextWords(n, {TextBits(p->number)});
            TextList(n, p->count, p->values);
        } else if (head->kind == 4) {
            auto* p = static_cast<const CharUiNoticeText*>(msg);
            TextWords(n, {TextBits(p->one)});
            TextList(n, p->count, p->values);
            // The first value travels apart from the list and is pushed after it. A list of 1, 2,
            // 3 sent with kind 4 therefore reads as count 2, values 2 and 3, then 1.
            TextWords(n, {p->first});
            n->texts = {TextOf(p->text)};
        }
        break;
    }
    case UI_MSG_CHAR_LIST0: {
        auto* p = static_cast<const CharUiList0*>(msg);
        TextWords(n, {p->value});
        TextList(n, p->count, p->values);
        break;
    }
    case UI_MSG_CHAR_LISTS_PAIRED: {
        auto* p = static_cast<const CharUiListsPaired*>(msg);
        TextWords(n, {p->value});
        // One count serves both lists, which is why message 134 refuses lists of unequal length.
        // The count still appears twice in the note, once before each list.
        TextList(n, p->count, p->list0);
        TextList(n, p->count, p->list1);
        break;
    }
    case UI_MSG_CHAR_LISTS_BOTH: {
        auto* p = static_cast<const CharUiListsBoth*>(msg);
        // List 1 goes before list 0 here, the reverse of the case for
        // `UI_MSG_CHAR_LISTS_BOTH_184`. Take care when comparing the expected words of messages
        // 213 and 226.
        TextList(n, p->count1, p->list1);
        TextList(n, p->count0, p->list0);
        break;
    }
    case UI_MSG_CHAR_LISTS_BOTH_184: {
        auto* p = static_cast<const CharUiLists184*>(msg);
        TextWords(n, {p->value});
        TextList(n, p->count0, p->list0);
        TextList(n, p->count1, p->list1);
        break;
    }
    case UI_MSG_CHAR_REWARD_336:
    case UI_MSG_CHAR_REWARD_337:
    case UI_MSG_CHAR_REWARD_NOTICE:
    case UI_MSG_CHAR_MISSION_COMPLETE: {
        auto* p = static_cast<const CharUiReward*>(msg);
        n->texts = {TextOf(p->text)};
        // The entry pointer is noted as 1 or 0, since its address differs between runs. A reward
        // without entries thus reads 0, 0 before its two closing words.
        TextWords(n, {p->count, p->entries ? 1u : 0u});
        // The pointer is tested on each round, so a null entry list with a nonzero count is noted
        // rather than followed.
        for (uint32_t i = 0; p->entries && i < p->count; ++i) {
            const CharNoticeEntry& e = p->entries[i];
            // Five words per entry. The four fields expected to be zero are joined by OR into the
            // last one, so a stray bit in one of them makes that word nonzero and fails the
            // comparison.
            TextWords(n, {e.kind, e.a, e.b, e.c, e.zero[0] | e.zero[1] | e.zero[2] | e.zero[3]});
        }
        TextWords(n, {p->words[0], p->words[1]});
        break;
    }
    case UI_MSG_CHAR_HINT: {
        auto* p = static_cast<const UiMsgHint*>(msg);
        TextWords(n, {p->hintId, p->a, p->milliseconds, p->b});
        n->texts = {TextOf(p->text)};
        break;
    }
    case UI_MSG_CHAR_SERVER_TEXT:
        // The payload pointer is the text itself, with no record around it.
        n->texts = {TextOf(static_cast<const char16_t*>(msg))};
        break;
    case UI_MSG_CHAR_SERVER_TEXTS: {
        auto* p = static_cast<const CharUiServerTexts*>(msg);
        // The float is noted by its bits, so the expected -1.0f has to match exactly.
        TextWords(n, {p->value, TextBits(p->minusOne), p->word});
        n->texts = {TextOf(p->first), TextOf(p->second)};
        break;
    }
    case UI_MSG_CHAR_SERVER_LINE: {
        auto* p = static_cast<const CharMsg126Record*>(msg);
        TextWords(n, {p->kind, p->a, p->b});
        n->texts = {TextOf(p->text)};
        break;
    }
    case UI_MSG_CHAR_AGENT_SPEECH: {
        auto* p = static_cast<const CharUiAgentSpeech*>(msg);
        TextWords(n, {p->agent, p->zero, p->value});
        n->texts = {TextOf(p->name), TextOf(p->text)};
        break;
    }
    case UI_MSG_CHAR_AGENT_TEXT: {
        auto* p = static_cast<const CharUiAgentText*>(msg);
        TextWords(n, {p->agent, p->zero[0], p->zero[1]});
        n->texts = {TextOf(p->text)};
        break;
    }
    case UI_MSG_CHAR_TEXTS_344: {
        auto* p = static_cast<const CharUiTexts344*>(msg);
        TextWords(n, {p->a, p->b, p->c});
        n->texts = {TextOf(p->first), TextOf(p->second)};
        break;
    }
    case UI_MSG_CHAR_NAMED_WORD: {
        auto* p = static_cast<const CharUiNamedWord*>(msg);
        TextWords(n, {p->value});
        n->texts = {TextOf(p->text)};
        break;
    }
    case UI_MSG_CHAR_MINIMAP_DRAW: {
        auto* p = static_cast<const CharUiMinimapDraw*>(msg);
        TextWords(n, {p->a, p->b, p->count});
        // The coordinates are signed and wrap when cast: a knot at -1, 2 is noted as 0xFFFFFFFF,
        // 2.
        for (uint32_t i = 0; i < p->count; ++i)
            TextWords(n, {uint32_t(p->knots[i].x), uint32_t(p->knots[i].y)});
        break;
    }
    case UI_MSG_CHAR_ENTRIES_120: {
        auto* p = static_cast<const CharUiEntries120*>(msg);
        TextWords(n, {p->value, p->count});
        // Each counted entry is thirty elements long and they are copied flat, so a count of 2
        // adds sixty words.
        n->words.insert(n->words.end(), p->entries, p->entries + 30 * p->count);
        break;
    }
    case UI_MSG_CHAR_PREF_VALUE:
        // The value is carried in the pointer itself and must not be dereferenced. The cast goes
        // through `uintptr_t` because a pointer may be wider than the 32 bits kept.
        TextWords(n, {uint32_t(reinterpret_cast<uintptr_t>(msg))});
        break;
    case UI_MSG_CHAR_SCORE_SLICE:
        TextWords(n, {*w});
        break;
    // Records of words.
    case UI_MSG_CHAR_DIALOG_OPEN:
    // These are read as three raw words whatever the field types are, so a float among them shows
    // up as its bits and the expected words use `TextBits` for it.
    case UI_MSG_CHAR_NOTICE_186:
    case UI_MSG_CHAR_AGENT_KIND0:
    case UI_MSG_CHAR_SKILL_OWNED:
    case UI_MSG_CHAR_MINIMAP_POINT:
    case UI_MSG_CHAR_TWO_FLOATS_AGENT:
        TextWords(n, {w[0], w[1], w[2]});
        break;
    case UI_MSG_CHAR_NOTICE_180:
    case UI_MSG_CHAR_NOTICE_187:
    case UI_MSG_CHAR_AGENT_KIND2:
    case UI_MSG_CHAR_PAIR:
    case UI_MSG_CHAR_TWO_FLOATS:
    case UI_MSG_CHAR_VALUE_FRACTION:
        TextWords(n, {w[0], w[1]});
        break;
    case UI_MSG_CHAR_TWO_FLOATS_POINT:
        // Two floats followed by a position record: 1.5 and 2.5 with a point at 3, 4 on plane 2
        // give four float bit patterns, then 2 and 0.
        TextWords(n, {w[0], w[1], w[2], w[3], w[4], w[5]});
        break;
    case UI_MSG_CHAR_NOTICE_185:
    case UI_MSG_CHAR_WORD_224:
    case UI_MSG_CHAR_AGENT_KIND1:
    case UI_MSG_CHAR_VALUE_MARKED:
    case UI_MSG_CHAR_VALUE_TEXT:
    case UI_MSG_CHAR_PREF_AGENT:
        TextWords(n, {w[0]});
        break;
    default:  // no payload
        // Guards the list of messages against this switch: an id in `kTextUiMsgs` that brings a
        // payload but has no case fails here, with its id printed in hex, instead of being noted
        // without its words.
        EXPECT_EQ(msg, nullptr) << std::hex << msgId;
    }
}

// Used twice: `SetUp` registers the listener for these ids, and `TextNoteProc` notes nothing else.
// A message absent from this table goes unseen by the tests, so an expectation of silence covers
// these ids alone. A new id that carries a payload also needs a case in `TextRead`.
constexpr uint32_t kTextUiMsgs[] = {
    UI_MSG_COMM_CHAT_LINE,      UI_MSG_CHAR_CHAT_SHORT,        UI_MSG_CHAR_CHAT_NAMED,
    UI_MSG_CHAR_CHAT_PLAYER,    UI_MSG_CHAR_DIALOG_SPEECH,     UI_MSG_CHAR_DIALOG_OPEN,
    UI_MSG_CHAR_DIALOG_BUTTON,  UI_MSG_CHAR_DIALOG_CLEAR,      UI_MSG_AGENT_INIT_REPORTING,
    UI_MSG_CHAR_VALUE_ADDED,    UI_MSG_CHAR_VALUE_MARKED,      UI_MSG_CHAR_VALUE_TEXT,
    UI_MSG_CHAR_NOTICE,         UI_MSG_CHAR_NOTICE_180,        UI_MSG_CHAR_NOTICE_185,
    UI_MSG_CHAR_NOTICE_186,     UI_MSG_CHAR_NOTICE_187,        UI_MSG_CHAR_LIST0,
    UI_MSG_CHAR_LISTS_PAIRED,   UI_MSG_CHAR_LISTS_BOTH,        UI_MSG_CHAR_LISTS_BOTH_184,
    UI_MSG_CHAR_REWARD_336,     UI_MSG_CHAR_REWARD_337,        UI_MSG_CHAR_REWARD_NOTICE,
    UI_MSG_CHAR_MISSION_COMPLETE, UI_MSG_CHAR_SCORE_SET,       UI_MSG_CHAR_SCORE_SLICE,
    UI_MSG_CHAR_SERVER_TEXT,    UI_MSG_CHAR_SERVER_TEXTS,      UI_MSG_CHAR_HINT,
    UI_MSG_CHAR_WORD_224,       UI_MSG_CHAR_SERVER_LINE,       UI_MSG_CHAR_AGENT_SPEECH,
    UI_MSG_CHAR_AGENT_TEXT,     UI_MSG_CHAR_TWO_FLOATS,        UI_MSG_CHAR_TWO_FLOATS_AGENT,
    UI_MSG_CHAR_TWO_FLOATS_POINT, UI_MSG_CHAR_VALUE_FRACTION,  UI_MSG_CHAR_ENTRIES_120,
    UI_MSG_CHAR_SKILL_OWNED,    UI_MSG_CHAR_AGENT_KIND0,       UI_MSG_CHAR_AGENT_KIND1,
    UI_MSG_CHAR_AGENT_KIND2,    UI_MSG_CHAR_AGENT_KIND3,       UI_MSG_CHAR_AGENT_KIND3 + 1,
    UI_MSG_CHAR_AGENT_KIND3 + 2, UI_MSG_CHAR_MINIMAP_DRAW,     UI_MSG_CHAR_MINIMAP_POINT,
    UI_MSG_CHAR_PAIR,           UI_MSG_CHAR_TEXTS_344,         UI_MSG_CHAR_NOTICE_83,
    UI_MSG_CHAR_NAMED_WORD,     UI_MSG_CHAR_PREF_VALUE,        UI_MSG_CHAR_PREF_AGENT,
};

// The frame procedure of the listening window. It copies the payload before returning, because the
// strings and lists behind it belong to the sender, and it passes each message on to the default
// procedure whether it was noted or not.
int TextNoteProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    for (uint32_t id : kTextUiMsgs) {
        if (id == hdr->msgId) {
            // The texts and words start empty and are filled by `TextRead`, so a message without a
            // payload still leaves a note that shows it was sent.
            TextNote note{hdr->msgId, {}, {}};
            TextRead(hdr->msgId, msg, &note);
            g_textNotes.push_back(note);
            break;
        }
    }
    return FrameDefProc(hdr, msg, out);
}

// A coded text of the string table (an id and a literal argument).
std::u16string TextCoded(const char16_t* literal, uint32_t textId = 300) {
    // Builds a string with the coded form the message handlers accept, in contrast to the
    // malformed `bad` string used further down. The literal makes texts with the same id differ
    // from each other.
    return TextBuildCoded(textId, {{TEXT_PARAM_STR1, literal}});
}

// Drives the `CharCliOnMsg` handlers directly, as if the server's messages had been decoded, and
// observes them from three sides: the UI messages caught by a listening frame, the log lines, and
// the state of the character context. Notes and log lines pile up until they are read, so a test
// drains both before a step whose effects it wants to see alone.
class CharCliText : public UiFixture {
protected:
    void SetUp() override {
        // The base fixture goes first, since the listener is created under its `m_parent`.
        UiFixture::SetUp();
        SndTestReset();
        g_textNotes.clear();
        const uint32_t listener = FrameCreate(m_parent, 0, 9, TextNoteProc, nullptr);
        // Each id is registered on its own; the filter in `TextNoteProc` does not subscribe to
        // anything.
        for (uint32_t id : kTextUiMsgs)
            FrameRegisterMsg(listener, id);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        // The character, friend, preference and sound state is cleared before the base fixture
        // goes down, so the resets still run in the environment `SetUp` built.
        LogQueueClose(m_log);
        CharCliResetRecords();
        FriendClear();
        PrefTestReset();
        SndTestReset();
        UiFixture::TearDown();
    }
    // Hands over the notes and leaves the global empty, so the next call returns just what came in
    // between. Calling it for its effect alone discards earlier notes.
    std::vector<TextNote> Take() { return std::exchange(g_textNotes, {}); }
    // The severity-2 lines since the last look that contain the text.
    unsigned Logged(const char16_t* text) {
        // Reading the queue consumes it, including the lines that do not match. Two calls in a row
        // with different texts therefore do not look at the same lines: the second sees what was
        // logged after the first.
        unsigned n = 0;
        for (const auto& [severity, line] : TestLogRead(m_log))
            if (severity == 2 && line.find(text) != std::u16string::npos)
                ++n;
        return n;
    }
    static void Accumulate(const std::u16string& text, bool second = false) {
        if (second)
            CharCliOnMsg128(text.c_str());
        else
            CharCliOnMsg93(text.c_str());
    }
    // Player 1 arrives with a name and an appearance.
    static void PlayerArrives(uint32_t player, const char16_t* name, uint32_t appearance) {
        // Just the appearance and one further word of the eight-word block are set; the rest stay
        // zero. The player number is a parameter, so this serves for other players than 1 as well.
        uint32_t block[8] = {};
        block[3] = appearance;
        block[6] = 20;
        CharCliOnMsg89(player, 0, block, name);
    }
    // Gives the tests the live context, both to check what a handler kept and to set up a state
    // that would otherwise need more messages.
    static CharCliContext* Ctx() { return CharCliCtx(); }

    // Open from `SetUp` to `TearDown`, and read through `TestLogRead` by `Logged` and by tests
    // that drop old lines.
    LogQueueNode* m_log = nullptr;
};

TEST_F(CharCliText, PiecesJoinIntoOneTextReadOnce) {
    // A coded text cut in three: its pieces join over the terminator.
    const std::u16string whole = TextCoded(u"abcdef");
    // Integer division may leave a remainder, so the last piece runs to the end of the text: a
    // length of 14 would be cut into 4, 4 and 6.
    const size_t third = whole.size() / 3;
    Accumulate(whole.substr(0, third));
    Accumulate(whole.substr(third, third));
    Accumulate(whole.substr(2 * third));
    // Agent 7 with an empty short text on channel 3. The note lists the channel first, hence the
    // expected 3, 7, 0.
    CharCliOnMsg95(7, u"", 3);
    std::vector<TextNote> notes = Take();
    // A single note for four messages: the pieces alone must not reach the windows.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].msgId, UI_MSG_CHAR_CHAT_SHORT);
    EXPECT_EQ(notes[0].words, (std::vector<uint32_t>{3, 7, 0}));
    EXPECT_EQ(notes[0].texts[0], whole);
    EXPECT_EQ(Ctx()->textAccum[0].Count(), 0u) << "read once";
    // Read again, the accumulator has no text: a chat line without one is
    // dropped.
    CharCliOnMsg95(7, u"", 3);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(Logged(u"chat line without a text"), 1u);

    // Accumulator 2 speaks for an agent, and gives no text when empty.
    Accumulate(whole, true);
    // The first call uses up the text, so the second finds the accumulator empty. Unlike message
    // 95, which drops a line without a text, message 129 still sends its message, with a null
    // text.
    CharCliOnMsg129(5);
    CharCliOnMsg129(6);
    notes = Take();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].words, (std::vector<uint32_t>{1, 5}));
    EXPECT_EQ(notes[0].texts[0], whole);
    EXPECT_EQ(notes[1].words, (std::vector<uint32_t>{1, 6}));
    EXPECT_EQ(notes[1].texts[0], u"(null)");
}

TEST_F(CharCliText, ChatLinesNamePlayersAndLeaveOutTheIgnored) {
    // The two players differ in their appearance word, 0 against 1, which decides the text
    // appended to their chat lines.
    PlayerArrives(1, u"Aster", 0);
    PlayerArrives(2, u"Bram", 1);  // appearance slot 6 set
    // The parameter is a player number, not a name, so the line refers to player 1 whoever speaks
    // it.
    const std::u16string line = TextBuildCoded(301, {{TEXT_PARAM_ID1, 1}});
    // 94: the player's name in place of its number, the appearance's text
    // after the line.
    Accumulate(line);
    CharCliOnMsg94(2, 4);
    std::vector<TextNote> notes = Take();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].msgId, UI_MSG_COMM_CHAT_LINE);
    EXPECT_EQ(notes[0].words, (std::vector<uint32_t>{4}));
    // The same replacement with a resolver that finds no name. It gives the line as it would look
    // if player 1 were unknown, for the comparison that closes this step.
    const std::u16string named = TextReplaceParams(line.c_str(), TEXT_PARAM_ID1, TEXT_PARAM_ID3,
                                                   [](uint32_t) -> const char16_t* { return nullptr; });
    EXPECT_NE(notes[0].texts[0], line) << "player 1's number became its name";
    // Rebuilds the expected line in two steps: the parameters from ID1 to ID3 go through the
    // player name lookup, then the text for a set slot 6 is appended. This pins down both the name
    // and the suffix.
    EXPECT_EQ(notes[0].texts[0], std::u16string(TextAppendCodedId(
                                     TextReplaceParams(line.c_str(), TEXT_PARAM_ID1, TEXT_PARAM_ID3,
                                                       CharCliPlayerGetCodedName),
                                     CHAR_TEXT_CHAT_SLOT6_SET)));
    EXPECT_NE(notes[0].texts[0], named);
    // Player 1 (slot 6 clear) gets the other text; player 0 speaks as the
    // local player.
    Ctx()->localPlayerId = 1;
    Accumulate(line);
    CharCliOnMsg94(0, 4);
    notes = Take();
    ASSERT_EQ(notes.size(), 1u);
    const std::u16string suffix = TextBuildCodedId(CHAR_TEXT_CHAT_SLOT6_CLEAR);
    // Compares just the tail of the line, as long as the expected suffix, so this check does not
    // depend on how the name was filled in.
    EXPECT_EQ(notes[0].texts[0].substr(notes[0].texts[0].size() - suffix.size()), suffix);

    // Bram is ignored: 94, 96 and 97 say nothing and empty the accumulator.
    GcEventFriendSet ignore{};
    // The struct starts zeroed, so copying 8 bytes, the four UTF-16 units of the name, leaves a
    // terminator behind them.
    ignore.category = FRIEND_CATEGORY_IGNORE;
    std::memset(ignore.friendId, 7, FRIEND_KEY_BYTES);
    std::memcpy(ignore.characterName, u"Bram", 8);
    std::memcpy(ignore.friendName, u"Bram", 8);
    FriendTestEvent(GC_EVENT_FRIEND_SET, &ignore, sizeof ignore);
    // Confirms the setup before the silence below is tested, so a friend event that did not take
    // effect is reported here and not as a chat failure.
    ASSERT_TRUE(FriendIsIgnored(u"Bram"));
    Accumulate(line);
    CharCliOnMsg94(2, 4);
    // An ignored line must still use up its text. If it stayed, the next speaker's pieces would
    // join onto it and show what the ignored player had said.
    EXPECT_EQ(Ctx()->textAccum[0].Count(), 0u);
    Accumulate(line);
    CharCliOnMsg96(u"Bram", u"", 4);
    Accumulate(line);
    CharCliOnMsg97(2, 4);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(Ctx()->textAccum[0].Count(), 0u);
    // Others still speak: 96 by name, 97 by player.
    Accumulate(line);
    // A different name and then a different player on the same accumulator, which shows that the
    // filter goes by speaker and that ignored lines left nothing behind.
    CharCliOnMsg96(u"Cora", u"GM", 6);
    Accumulate(line);
    CharCliOnMsg97(1, 6);
    notes = Take();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].msgId, UI_MSG_CHAR_CHAT_NAMED);
    EXPECT_EQ(notes[0].texts[1], u"Cora");
    EXPECT_EQ(notes[0].texts[2], u"GM");
    EXPECT_EQ(notes[1].msgId, UI_MSG_CHAR_CHAT_PLAYER);
    EXPECT_EQ(notes[1].words, (std::vector<uint32_t>{6, 1}));
}

TEST_F(CharCliText, BadTextsAndChannelsAreLoggedOnceAndDropped) {
    const std::u16string good = TextCoded(u"x");
    // The hex escape ends at the first z, which is no hex digit, so the string is the unit 1
    // followed by two letters.
    const std::u16string bad = u"\x0001zz";  // no value word first
    struct Case {
        // Shown when a check in the loop fails; it has no part in the test itself.
        const char* name;
        // Does its own accumulating before the message under test, so each case stands alone and
        // must clean up after itself.
        std::function<void()> send;
        // A fragment that must appear in exactly one severity-2 line, so a message refused for
        // another reason fails the case.
        const char16_t* logged;
    } cases[] = {
        {"94 invalid", [&] { Accumulate(bad); CharCliOnMsg94(1, 0); }, u"Invalid coded string"},
        {"95 invalid", [&] { Accumulate(bad); CharCliOnMsg95(1, u"", 0); }, u"Invalid coded string"},
        {"96 invalid", [&] { Accumulate(bad); CharCliOnMsg96(u"A", u"", 0); }, u"Invalid coded string"},
        {"97 invalid", [&] { Accumulate(bad); CharCliOnMsg97(1, 0); }, u"Invalid coded string"},
        {"129 invalid", [&] { Accumulate(bad, true); CharCliOnMsg129(1); }, u"Invalid coded string"},
        {"95 invalid short text", [&] { Accumulate(good); CharCliOnMsg95(1, bad.c_str(), 0); },
         u"Invalid coded string"},
        {"94 channel", [&] { Accumulate(good); CharCliOnMsg94(1, 15); }, u"chat channel"},
        {"186 invalid", [&] { CharCliOnMsg186(bad.c_str(), 1); }, u"Invalid coded string"},
        {"52 invalid", [&] { CharCliOnMsg52(bad.c_str()); }, u"Invalid coded string"},
        {"52 empty", [&] { CharCliOnMsg52(u""); }, u"server text without a text"},
        {"122 client hint", [&] { CharCliOnMsg122(0x10000005, u"", 1, 2, 3); }, u"client's bit"},
        {"122 picture bit 31", [&] { CharCliOnMsg122(5, u"", 1, 0xFFFFFFFF, 3); }, u"file id"},
        {"198 empty list", [&] { CharCliOnMsg198(4, good.c_str()); }, u"list 0"},
        {"134 unequal", [&] { CharCliOnMsg132(1, std::vector<uint32_t>{1}.data()); CharCliOnMsg134(1); },
         u"unequal"},
        {"106 file 0", [&] { CharCliOnMsg106(0); }, u"file id"},
        {"106 bit 31", [&] { CharCliOnMsg106(0x80000001); }, u"file id"},
        {"169 bit 31", [&] { GamePositionRecord p{1, 2, 0, 0}; CharCliOnMsg169(&p, 0x80000001); }, u"file id"},
        {"169 not finite", [&] {
             // The file id 5 that goes with it is acceptable, so the NaN coordinate is the one
             // thing left to refuse.
             GamePositionRecord p{__builtin_nanf(""), 2, 0, 0};
             CharCliOnMsg169(&p, 5);
         }, u"not finite"},
    };
    for (const Case& c : cases) {
        // Leftover notes and log lines are dropped first; otherwise a line from an earlier case
        // could satisfy or spoil the count of this one.
        Take();
        TestLogRead(m_log);
        c.send();
        EXPECT_TRUE(Take().empty()) << c.name;
        EXPECT_EQ(Logged(c.logged), 1u) << c.name;
        // A refused message still uses up what was accumulated for it. The case with a bad short
        // text shows this best: its accumulated text was good, and must be gone all the same.
        EXPECT_EQ(Ctx()->textAccum[0].Count() + Ctx()->textAccum[1].Count(), 0u) << c.name;
        // Covers message 134 with lists of 1 and 0 values: the longer list must not stay behind
        // and become part of the next message's list.
        EXPECT_EQ(Ctx()->accumIntList[0].Count() + Ctx()->accumIntList[1].Count(), 0u) << c.name;
    }
    // Checked once after the loop: the refused ids, 0 and one with the top bit set, must not have
    // been recorded as requested.
    EXPECT_EQ(Ctx()->requestedFiles.Count(), 0u);
    EXPECT_TRUE(SndTestGetSounds().empty());
}

TEST_F(CharCliText, NpcDialogButtonsAndTheValueList) {
    const std::u16string yes = TextCoded(u"Yes"), no = TextCoded(u"No");
    // Opens the dialog; the two button messages after it each send a note and also add to the list
    // in the context that is enumerated below.
    CharCliOnMsg185();
    CharCliOnMsg186(yes.c_str(), 7);
    CharCliOnMsg186(no.c_str(), 3);
    std::vector<TextNote> notes = Take();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].words, (std::vector<uint32_t>{0, 0, 1}));
    EXPECT_EQ(notes[1].words, (std::vector<uint32_t>{7}));
    EXPECT_EQ(notes[2].texts, (std::vector<std::u16string>{no}));
    // The cursor belongs to the caller and starts at 0; each successful call moves it on. Buttons
    // come back in order of arrival, 7 before 3, unlike the value list below, which is sorted by
    // id.
    uint32_t cursor = 0;
    CharUiDialogButton button;
    ASSERT_TRUE(CharCliDialogButtonEnum(&cursor, &button));
    EXPECT_EQ(button.value, 7u);
    EXPECT_EQ(std::u16string(button.text), yes);
    ASSERT_TRUE(CharCliDialogButtonEnum(&cursor, &button));
    EXPECT_EQ(button.value, 3u);
    EXPECT_FALSE(CharCliDialogButtonEnum(&cursor, &button));
    CharCliOnMsg187();
    EXPECT_EQ(Take()[0].msgId, UI_MSG_CHAR_DIALOG_CLEAR);
    // Back to 0, so the failure below means that the list is empty and not that the old cursor had
    // reached its end.
    cursor = 0;
    EXPECT_FALSE(CharCliDialogButtonEnum(&cursor, &button));

    // The value list keeps ids in order; a present id is not added again,
    // absent ids are not marked or renamed.
    CharCliOnMsg188(9, 1, yes.c_str());
    CharCliOnMsg188(4, 0, no.c_str());
    CharCliOnMsg188(9, 5, no.c_str());
    CharCliOnMsg189(4);
    CharCliOnMsg189(5);
    CharCliOnMsg190(9, no.c_str());
    CharCliOnMsg190(6, yes.c_str());
    notes = Take();
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0].words, (std::vector<uint32_t>{9, 1}));
    EXPECT_EQ(notes[1].words, (std::vector<uint32_t>{4, 0}));
    EXPECT_EQ(notes[2].msgId, UI_MSG_CHAR_VALUE_MARKED);
    EXPECT_EQ(notes[2].words, (std::vector<uint32_t>{4}));
    EXPECT_EQ(notes[3].msgId, UI_MSG_CHAR_VALUE_TEXT);
    EXPECT_EQ(notes[3].words, (std::vector<uint32_t>{9}));
    cursor = 0;
    EXPECT_EQ(CharCliValueListEnum(&cursor), 4u);
    EXPECT_EQ(CharCliValueListEnum(&cursor), 9u);
    EXPECT_EQ(CharCliValueListEnum(&cursor), CHAR_VALUE_LIST_END);
    EXPECT_EQ(CharCliValueListGet(4).value, CHAR_VALUE_MARKED);
    EXPECT_EQ(std::u16string(CharCliValueListGet(9).text), no);
    EXPECT_EQ(CharCliValueListGet(9).value, 1u);
    // Asking for an absent id is a caller's error that asserts, not a lookup that may fail, so ids
    // should come from the enumeration.
    EXPECT_ASSERT(CharCliValueListGet(5), "ptr");

    // 172: buttons and values go, the next position report is due, and the
    // game view is told the agents are ready.
    CharCliOnMsg186(yes.c_str(), 1);
    Ctx()->lastPosition = {1, 2, 3, 4};
    // Drops the note of the button just added, so the single note expected below is message 172's
    // own.
    Take();
    CharCliOnMsg172();
    notes = Take();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].msgId, UI_MSG_AGENT_INIT_REPORTING);
    EXPECT_EQ(Ctx()->dialogButtons.Count(), 0u);
    EXPECT_EQ(Ctx()->valueList.Count(), 0u);
    EXPECT_EQ(Ctx()->lastPosition.x, CHAR_POINT_NONE);
    EXPECT_EQ(Ctx()->lastPosition.y, CHAR_POINT_NONE);
    EXPECT_EQ(Ctx()->lastPosition.plane, 0u);
}

// Message to UI payload, for the numbered notices and the small forwards.
TEST_F(CharCliText, EachMessageGivesItsPayload) {
    const std::u16string t = TextCoded(u"t");
    // Values that differ from their positions and from each other, so a swapped list or a shifted
    // element shows in the expected words.
    const std::vector<uint32_t> l3 = {1, 2, 3}, l2 = {8, 9};
    const float one = 1.0f;
    // One row sends a message, with any accumulating messages it needs, and names the one UI
    // message that must come out. The words follow the push order of `TextRead`; texts are not
    // compared here. The order of the notice rows matters: the agent set by message 197, 12 in the
    // second such row, appears in the later notices, while the turn flag is 1 in the first notice
    // after it and 0 from then on.
    struct Case {
        const char* name;
        std::function<void()> send;
        uint32_t msgId;
        std::vector<uint32_t> words;
    } cases[] = {
        {"133", [&] { CharCliOnMsg132(3, l3.data()); CharCliOnMsg133(6); }, UI_MSG_CHAR_LIST0, {6, 3, 1, 2, 3}},
        {"133 empty", [&] { CharCliOnMsg133(6); }, UI_MSG_CHAR_LIST0, {6, 0, 0xDEAD}},
        {"134", [&] { CharCliOnMsg132(2, l3.data()); CharCliOnMsg217(2, l2.data()); CharCliOnMsg134(4); },
         UI_MSG_CHAR_LISTS_PAIRED, {4, 2, 1, 2, 2, 8, 9}},
        {"213", [&] { CharCliOnMsg132(1, l3.data()); CharCliOnMsg225(1, 2, l2.data()); CharCliOnMsg213(); },
         UI_MSG_CHAR_LISTS_BOTH, {2, 8, 9, 1, 1}},
        {"226", [&] { CharCliOnMsg225(0, 1, l3.data()); CharCliOnMsg217(1, l2.data()); CharCliOnMsg226(5); },
         UI_MSG_CHAR_LISTS_BOTH_184, {5, 1, 1, 1, 8}},
        // The turn message's agent and flag outlive the context: agent 0
        // first, so the words are known.
        {"197 then 196", [&] { CharCliOnMsg197(0); CharCliOnMsg196(1, 44); }, UI_MSG_CHAR_NOTICE,
         {1, 0, 44, 1, 0, 0, 0}},
        {"197 then 201", [&] { CharCliOnMsg197(12); CharCliOnMsg201(1, 5, 6); }, UI_MSG_CHAR_NOTICE,
         {1, 12, 0, 1, 5, 6, 0}},
        {"202 after a notice", [&] { CharCliOnMsg202(1, 9); }, UI_MSG_CHAR_NOTICE, {1, 12, 0, 0, 9, 0, 0}},
        {"200", [&] { CharCliOnMsg200(2, 7, 2, l2.data()); }, UI_MSG_CHAR_NOTICE, {2, 12, 7, 0, 2, 8, 9}},
        {"203", [&] { CharCliOnMsg132(2, l2.data()); CharCliOnMsg203(3, 2.5f); }, UI_MSG_CHAR_NOTICE,
         {3, 12, 0, 0, TextBits(2.5f), 2, 8, 9}},
        {"198", [&] { CharCliOnMsg132(3, l3.data()); CharCliOnMsg198(4, t.c_str()); }, UI_MSG_CHAR_NOTICE,
         {4, 12, 0, 0, TextBits(one), 2, 2, 3, 1}},
        {"204 kind 10", [&] {
             // The top bit of a value is split off into the second word of its pair: 0x80000005
             // becomes 5, 1 and 6 becomes 6, 0. The note shows them after a count of 4 words.
             const std::vector<uint32_t> v = {0x80000005, 6};
             CharCliOnMsg132(2, v.data());
             CharCliOnMsg204(10);
         }, UI_MSG_CHAR_NOTICE, {10, 12, 0, 0, 4, 5, 1, 6, 0}},
        {"206 kind 12", [&] { CharCliOnMsg206(12, 1, 2, 3); }, UI_MSG_CHAR_NOTICE, {12, 12, 0, 0, 1, 2, 3}},
        {"206 kind 13", [&] { CharCliOnMsg206(13, 1, 2, 3); }, UI_MSG_CHAR_NOTICE, {13, 12, 0, 0, 1, 2, 0}},
        {"199", [&] { CharCliOnMsg199(3, 4); }, UI_MSG_CHAR_NOTICE_180, {3, 4}},
        {"205", [&] { CharCliOnMsg205(3); }, UI_MSG_CHAR_NOTICE_185, {3}},
        {"207", [&] { CharCliOnMsg207(3, 4); }, UI_MSG_CHAR_NOTICE_186, {15, 3, 4}},
        {"78", [&] { CharCliOnMsg78(1, 2, 3); }, UI_MSG_CHAR_REWARD_336, {1, 1, 4, 1, 3, 2, 0, 0, 0}},
        {"78 zeros", [&] { CharCliOnMsg78(0, 0, 0); }, UI_MSG_CHAR_REWARD_336, {0, 0, 0, 0}},
        {"108", [&] { CharCliOnMsg108(0, 0, 3); }, UI_MSG_CHAR_REWARD_337, {1, 1, 4, 0, 3, 0, 0, 0, 0}},
        {"151", [&] { CharCliOnMsg151(7, 6, 1, 2, 3); }, UI_MSG_CHAR_MISSION_COMPLETE,
         {1, 1, 4, 1, 3, 2, 0, 2, 3}},
        {"151 nothing won", [&] { CharCliOnMsg151(1, 2, 0, 5, 0); }, UI_MSG_CHAR_MISSION_COMPLETE, {0, 0, 2, 1}},
        {"153 153 152", [&] {
             // Each message 153 adds one entry of four words, and message 152 sends them together.
             // Two entries read as 2, 1, then 2, 3, 4, 5, 0 and 6, 7, 8, 9, 0, where each final 0
             // is the joined zero fields, and last the two closing words.
             CharCliOnMsg153(2, 3, 4, 5);
             CharCliOnMsg153(6, 7, 8, 9);
             CharCliOnMsg152(1, u"");
         }, UI_MSG_CHAR_REWARD_NOTICE, {2, 1, 2, 3, 4, 5, 0, 6, 7, 8, 9, 0, 1, 0}},
        {"122", [&] { CharCliOnMsg122(5, u"", 2, 3, 4); }, UI_MSG_CHAR_HINT, {5, 3, 2500, 4}},
        {"122 long", [&] { CharCliOnMsg122(5, u"", 0xFFFFFFFF, 3, 4); }, UI_MSG_CHAR_HINT, {5, 3, 0xFFFFFFFF, 4}},
        {"123", [&] { CharCliOnMsg123(8); }, UI_MSG_CHAR_WORD_224, {8}},
        {"126", [&] { CharMsg126Record r{1, t.c_str(), 2, 3}; CharCliOnMsg126(&r); }, UI_MSG_CHAR_SERVER_LINE, {1, 2, 3}},
        {"159", [&] { CharCliOnMsg159(4, u"Ann", t.c_str(), 2); }, UI_MSG_CHAR_AGENT_SPEECH, {4, 0, 2}},
        {"166", [&] { CharCliOnMsg166(4, t.c_str()); }, UI_MSG_CHAR_AGENT_TEXT, {4, 0, 0}},
        {"61", [&] { CharCliOnMsg61(u"", t.c_str(), 2, 3); }, UI_MSG_CHAR_SERVER_TEXTS, {2, TextBits(-1.0f), 3}},
        {"69", [&] { CharCliOnMsg69(1.5f, 2.5f); }, UI_MSG_CHAR_TWO_FLOATS, {TextBits(1.5f), TextBits(2.5f)}},
        {"70", [&] { CharCliOnMsg70(1.5f, 2.5f, 9); }, UI_MSG_CHAR_TWO_FLOATS_AGENT,
         {TextBits(1.5f), TextBits(2.5f), 9}},
        {"71", [&] { GamePositionRecord p{3, 4, 2, 0}; CharCliOnMsg71(1.5f, 2.5f, &p); },
         UI_MSG_CHAR_TWO_FLOATS_POINT, {TextBits(1.5f), TextBits(2.5f), TextBits(3), TextBits(4), 2, 0}},
        {"107", [&] { CharCliOnMsg107(3, 9); }, UI_MSG_CHAR_VALUE_FRACTION, {9, TextBits(0.6f)}},
        {"130", [&] { CharCliOnMsg130(4, 40); }, UI_MSG_CHAR_SKILL_OWNED, {40, 4, 0}},
        {"131 kind 0", [&] { const uint32_t w[3] = {4, 0, 3}; CharCliOnMsg131(w); }, UI_MSG_CHAR_AGENT_KIND0, {4, 1, 2}},
        {"131 kind 1", [&] { const uint32_t w[3] = {4, 1, 3}; CharCliOnMsg131(w); }, UI_MSG_CHAR_AGENT_KIND1, {4}},
        {"131 kind 2", [&] { const uint32_t w[3] = {4, 2, 3}; CharCliOnMsg131(w); }, UI_MSG_CHAR_AGENT_KIND2, {4, 3}},
        {"131 kind 5", [&] { const uint32_t w[3] = {4, 5, 3}; CharCliOnMsg131(w); }, UI_MSG_CHAR_AGENT_KIND3 + 2, {}},
        {"146", [&] { const GameKnot k[2] = {{-1, 2}, {3, -4}}; CharCliOnMsg146(1, 2, 2, k); },
         UI_MSG_CHAR_MINIMAP_DRAW, {1, 2, 2, 0xFFFFFFFF, 2, 3, 0xFFFFFFFC}},
        {"147", [&] { const GameKnot k{-1, 2}; CharCliOnMsg147(&k, 6); }, UI_MSG_CHAR_MINIMAP_POINT, {0xFFFFFFFF, 2, 6}},
        {"193", [&] { CharCliOnMsg193(1, t.c_str(), 2, u"", 3); }, UI_MSG_CHAR_TEXTS_344, {1, 2, 3}},
        {"214", [] { CharCliOnMsg214(); }, UI_MSG_CHAR_NOTICE_83, {}},
        {"248", [&] { CharCliOnMsg248(1, 2); }, UI_MSG_CHAR_NOTICE_187, {1, 2}},
        {"254", [&] { CharCliOnMsg254(u"Ann", 2); }, UI_MSG_CHAR_NAMED_WORD, {2}},
    };
    for (const Case& c : cases) {
        c.send();
        const std::vector<TextNote> notes = Take();
        // An assertion that ends the test, because the lines after it index the first note. It
        // also catches a message that sends something besides its expected payload.
        ASSERT_EQ(notes.size(), 1u) << c.name;
        EXPECT_EQ(notes[0].msgId, c.msgId) << c.name;
        EXPECT_EQ(notes[0].words, c.words) << c.name;
        // Holds for each row, whether it used the lists or not: a value left over here would turn
        // up in a later row's list.
        EXPECT_EQ(Ctx()->accumIntList[0].Count() + Ctx()->accumIntList[1].Count(), 0u) << c.name;
        EXPECT_EQ(Ctx()->noticeEntries.Count(), 0u) << c.name;
    }
    // Notices that say nothing: 204 of another kind still empties list 0,
    // 206 of another kind, 131 of another kind.
    CharCliOnMsg132(3, l3.data());
    // Kind 3 is a valid notice when message 203 sends it, but message 204 does not accept it. The
    // list is used up even so.
    CharCliOnMsg204(3);
    EXPECT_EQ(Ctx()->accumIntList[0].Count(), 0u);
    CharCliOnMsg206(11, 1, 2, 3);
    // Kind 6 is one past the last kind tried in the table above, kind 5, and must send nothing.
    const uint32_t w[3] = {4, 6, 3};
    CharCliOnMsg131(w);
    EXPECT_TRUE(Take().empty());
}

TEST_F(CharCliText, ThePairListTakesTheLastValueAndLosesAnAgentsPair) {
    // The same agent twice: the second message adds a second pair and also rewrites the value of
    // the first, so both hold 2 and a lookup gives the same answer whichever one it meets.
    CharCliOnMsg148(5, 1);
    CharCliOnMsg148(5, 2);
    ASSERT_EQ(Ctx()->pairs.Count(), 2u);
    EXPECT_EQ(Ctx()->pairs[0].value, 2u);
    EXPECT_EQ(Ctx()->pairs[1].value, 2u);
    EXPECT_EQ(CharCliPairFind(5), 2u);
    std::vector<TextNote> notes = Take();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].words, (std::vector<uint32_t>{5, 2}));
    CharCliOnMsg249(5);
    // One message 249 takes away one pair, not both, so an agent added twice still has an entry
    // left.
    EXPECT_EQ(Ctx()->pairs.Count(), 1u);
}

// The file client the requests reach: what it was asked for.
std::vector<std::pair<std::vector<uint32_t>, uint32_t>> g_textFetches;

// A table of function pointers standing in for the file client. The lambdas capture nothing, as
// they must to convert to plain pointers, so the request entry records into the global list. The
// table is static and stays valid for as long as the download manager holds it.
const DownloadFileCli* TextFetchingFileCli() {
    static const DownloadFileCli cli = {
        [](HArchive, const char16_t*) {},
        [] {},
        [](const uint32_t* ids, unsigned count, uint32_t flags) {
            // Copies the ids, because the array is the caller's and may be gone by the time the
            // test looks.
            g_textFetches.emplace_back(std::vector<uint32_t>(ids, ids + count), flags);
            return 1u;
        },
        [](uint32_t) {},
        [](uint32_t) { return unsigned(FILECLI_STATE_CONNECTED); },
        [](FileCliProgress*) { return unsigned(FILECLI_STATE_CONNECTED); },
        [](uint32_t) {},
        [] { return false; },
        nullptr,
        nullptr,
    };
    return &cli;
}

TEST_F(CharCliText, FilesAreFetchedOnceAndSoundsKeptAndStopped) {
    // The fixture does not know this list, so the test empties it itself.
    g_textFetches.clear();
    DownloadSetFileCli(TextFetchingFileCli());
    DownloadEnable(true);
    // Three requests for two files. The third repeats the first and must not reach the file
    // client.
    CharCliOnMsg106(0x300);
    CharCliOnMsg106(0x100);
    CharCliOnMsg106(0x300);
    // The download manager is shut down under the context it lives in; the test's context has to
    // return right after, since the character state checked below belongs to it.
    PropContextSet(m_previous);  // the download manager's own context
    DownloadShutdown();
    PropContextSet(m_context);
    DownloadSetFileCli(nullptr);
    ASSERT_EQ(g_textFetches.size(), 2u);
    EXPECT_EQ(g_textFetches[0].first, (std::vector<uint32_t>{0x300}));
    EXPECT_EQ(g_textFetches[1].first, (std::vector<uint32_t>{0x100}));
    EXPECT_EQ(g_textFetches[0].second, FILECLI_REQUEST_NO_DEPS | 2u) << "high priority, the file alone";
    ASSERT_EQ(Ctx()->requestedFiles.Count(), 2u);
    // Fetches went out as the messages came, 0x300 first, but the record is kept in ascending
    // order.
    EXPECT_EQ(Ctx()->requestedFiles[0], 0x100u);
    EXPECT_EQ(Ctx()->requestedFiles[1], 0x300u);

    // Sounds play at the point's ground (no map: 0) and are kept, at
    // most CHAR_SOUNDS_MAX: the oldest stops for a newer one. (The first
    // and the last sound, whose stops are read.)
    TestArchive archive;
    PropContextSet(m_previous);  // the default archive is set outside contexts
    // The result is held until the test's context is back. A failed assertion returns at once, and
    // would otherwise leave the wrong context set for the teardown.
    const bool opened = archive.Open();
    PropContextSet(m_context);
    ASSERT_TRUE(opened);
    // With ids counted up from 0x4000, these are the sound that is pushed out and the one that
    // pushes it out.
    for (const uint32_t id : {0x4000u, 0x4000u + CHAR_SOUNDS_MAX}) {
        char16_t sound[4];
        FileMakeArchivePathId(id, sound);
        SndTestPutSound(sound, 1, 2000);
    }
    // The bound is inclusive, so this plays one sound more than may be kept. The x coordinate
    // equals the index, which lets the checks below tell by position which sound they are looking
    // at.
    for (uint32_t i = 0; i <= CHAR_SOUNDS_MAX; ++i) {
        GamePositionRecord p{float(i), 2, 0, 0};
        CharCliOnMsg169(&p, 0x4000 + i);
    }
    const std::vector<SndNullSound>& played = SndTestGetSounds();
    // Counts the sounds ever played, the stopped one among them, while the context's own list
    // below holds one fewer.
    ASSERT_EQ(played.size(), CHAR_SOUNDS_MAX + 1);
    EXPECT_EQ(played[3].flags, CHAR_SOUND_FLAGS);
    EXPECT_EQ(played[3].position[0], 3.0f);
    EXPECT_EQ(played[3].position[1], 2.0f);
    EXPECT_EQ(played[3].position[2], 0.0f);
    char16_t path[16];
    FileMakeArchivePathId(0x4003, path);
    EXPECT_EQ(std::u16string(played[3].name), std::u16string(path));
    ASSERT_EQ(Ctx()->sounds.Count(), CHAR_SOUNDS_MAX);
    const HSound first = 1;  // plays are numbered from 1 after the reset
    ASSERT_NE(SndTestGetSound(first), nullptr);
    EXPECT_EQ(SndTestGetSound(first)->stopFadeMs, CHAR_SOUND_FADE_MS);
    const HSound last = Ctx()->sounds[CHAR_SOUNDS_MAX - 1];
    // No fade has been asked for yet, so the newest sound is still playing; this is what makes the
    // check after the reset meaningful.
    EXPECT_EQ(SndTestGetSound(last)->stopFadeMs, 0u);
    // The reset stops the rest with the fade.
    CharCliReset();
    EXPECT_EQ(SndTestGetSound(last)->stopFadeMs, CHAR_SOUND_FADE_MS);
    EXPECT_EQ(Ctx()->sounds.Count(), 0u);
    // Sound state goes before the archive the sounds came from is closed. The reference `played`
    // is not used past this point.
    SndTestReset();
    PropContextSet(m_previous);
    archive.Close();
    PropContextSet(m_context);
}

TEST_F(CharCliText, Message224SetsThePreferences) {
    CharCliOnMsg224(3, 77);  // before the preferences: only the windows hear
    EXPECT_EQ(Logged(u"before the preferences are loaded"), 1u);
    // Both window messages go out even though no preference could be set. Taking them here also
    // clears the way for the second round.
    EXPECT_EQ(Take().size(), 2u);
    // From here to the end of the test the preferences are loaded, so the same message now takes
    // its full course.
    UiTestPrefs prefs;
    CharCliOnMsg224(3, 7);
    EXPECT_EQ(PrefGetValue(CHAR_PREF_VALUE_224), 7u);
    // This preference gets a fixed setting that does not depend on the 7 in the message, unlike
    // the one above it.
    EXPECT_EQ(PrefGetValue(CHAR_PREF_VALUE_224_FIXED), CHAR_PREF_VALUE_224_FIXED_SETTING);
    // The range includes its last flag, and each flag in it must be switched on.
    for (unsigned flag = CHAR_PREF_FLAG_224_FIRST; flag <= CHAR_PREF_FLAG_224_LAST; ++flag)
        EXPECT_EQ(PrefGetFlag(flag), 1u) << flag;
    const std::vector<TextNote> notes = Take();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].msgId, UI_MSG_CHAR_PREF_VALUE);
    EXPECT_EQ(notes[0].words, (std::vector<uint32_t>{7}));
    EXPECT_EQ(notes[1].msgId, UI_MSG_CHAR_PREF_AGENT);
    EXPECT_EQ(notes[1].words, (std::vector<uint32_t>{3}));
}

TEST_F(CharCliText, ScoreValuesGoToTheScoreTable) {
    const std::vector<uint32_t> values = {1, 2, 3, 4, 5, 6};
    // Six values for two slices, so each slice takes three. Message 192 just collects; messages
    // 194 and 195 decide where the values go and empty the collection.
    CharCliOnMsg192(6, values.data());
    CharCliOnMsg194(2, 1);  // two slices of index 0
    CharCliOnMsg192(3, values.data());
    CharCliOnMsg195(2, 4);  // slice 2 of index 2
    const std::vector<TextNote> notes = Take();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].msgId, UI_MSG_CHAR_SCORE_SET);
    EXPECT_EQ(notes[1].words, (std::vector<uint32_t>{3}));
    EXPECT_EQ(CharCliScoreGetSliceCount(), 3u);
    CArray<uint32_t> column(8);
    // The column has one value per slice, three in all. Its last one comes from the slice sent by
    // message 195, whose first value was 1.
    CharCliScoreGetColumn(2, 0, &column);
    ASSERT_EQ(column.Count(), 3u);
    EXPECT_EQ(column[2], 1u);
    EXPECT_EQ(Ctx()->scoreValues.Count(), 0u);
}

// Message runs that would grow memory without end meet their bounds, each
// dropped message logged once.
TEST_F(CharCliText, HostileRunsAreBounded) {
    // Counted as they come: the log queue keeps the last MiB only.
    unsigned logged = 0;
    // The length 121 makes it easy to say how many whole pieces fit: a piece that would go past
    // the bound is dropped entirely, not cut.
    const std::u16string piece(121, u'a');
    // The run is 2^20 bytes over 2 bytes per unit over 121 units, 4332 messages, of which the
    // first `fit` are kept.
    const unsigned fit = CHAR_TEXT_ACCUM_MAX / 121, run = (1u << 20) / 2 / 121;  // 1 MiB of text
    for (unsigned i = 0; i < run; ++i) {
        CharCliOnMsg93(piece.c_str());
        // Reads the log every 256 messages, so that lines are counted before the queue discards
        // them.
        if (i % 256 == 255)
            logged += Logged(u"message 93: text past the accumulator");
    }
    // Picks up the lines since the last full batch; 4332 messages leave 236 after the sixteenth.
    logged += Logged(u"message 93: text past the accumulator");
    // The extra one is the terminator. Each new piece overwrites the previous one, so there is a
    // single terminator however many pieces were joined.
    EXPECT_EQ(Ctx()->textAccum[0].Count(), fit * 121 + 1);
    EXPECT_EQ(logged, run - fit);

    logged = 0;
    for (uint32_t i = 0; i < 10000; ++i) {
        // A new agent each time, so no message merely updates a pair and each one asks for more
        // room.
        CharCliOnMsg148(i, i);
        if (i % 256 == 255)
            logged += Logged(u"message 148: pair list");
    }
    logged += Logged(u"message 148: pair list");
    EXPECT_EQ(Ctx()->pairs.Count(), CHAR_PAIRS_MAX);
    EXPECT_EQ(logged, 10000 - CHAR_PAIRS_MAX);

    // Each row sends enough to fill its store and then three messages more, so the loop can expect
    // the same three log lines from them all. The rows that send 16 or 64 values at a time divide
    // the bound by that number, which lands exactly on it only while the bound is a multiple.
    struct Case {
        uint32_t msgId;
        std::function<void()> send;
        // Asks the context anew when called, so the count is the one after the sends.
        std::function<unsigned()> held;
        uint32_t most;
        // A number of messages, not of values: 3 more than fill the store.
        uint32_t sends;
    } cases[] = {
        {132, [] { const uint32_t v[16] = {}; CharCliOnMsg132(16, v); },
         [] { return CharCliCtx()->accumIntList[0].Count(); }, CHAR_INT_LIST_MAX, CHAR_INT_LIST_MAX / 16 + 3},
        {217, [] { const uint32_t v[16] = {}; CharCliOnMsg217(16, v); },
         [] { return CharCliCtx()->accumIntList[1].Count(); }, CHAR_INT_LIST_MAX, CHAR_INT_LIST_MAX / 16 + 3},
        {153, [] { CharCliOnMsg153(1, 2, 3, 4); }, [] { return CharCliCtx()->noticeEntries.Count(); },
         CHAR_NOTICE_ENTRIES_MAX, CHAR_NOTICE_ENTRIES_MAX + 3},
        {192, [] { const uint32_t v[64] = {}; CharCliOnMsg192(64, v); },
         [] { return CharCliCtx()->scoreValues.Count(); }, CHAR_SCORE_VALUES_MAX, CHAR_SCORE_VALUES_MAX / 64 + 3},
        {188, [] { static uint32_t id; CharCliOnMsg188(++id, 0, u""); },
         [] { return CharCliCtx()->valueList.Count(); }, CHAR_VALUE_LIST_MAX, CHAR_VALUE_LIST_MAX + 3},
        {186, [] { CharCliOnMsg186(u"", 1); }, [] { return CharCliCtx()->dialogButtons.Count(); },
         CHAR_VALUE_LIST_MAX, CHAR_VALUE_LIST_MAX + 3},
    };
    for (const Case& c : cases) {
        // Drops the lines of the row before, so the count of 3 belongs to this message alone.
        TestLogRead(m_log);
        for (uint32_t i = 0; i < c.sends; ++i)
            c.send();
        EXPECT_EQ(c.held(), c.most) << c.msgId;
        // The colon after the number keeps a longer number with the same leading digits from
        // matching.
        EXPECT_EQ(Logged(TestWide("message " + std::to_string(c.msgId) + ":").c_str()), 3u) << c.msgId;
    }
    // Requested files: 65,536 kept, the next refused.
    DownloadEnable(false);
    // Starts at 1 because file id 0 is refused for its own reason, and runs one past the bound, so
    // exactly one request is turned away.
    for (uint32_t id = 1; id <= CHAR_REQUESTED_FILES_MAX + 1; ++id)
        CharCliOnMsg106(id);
    DownloadEnable(true);
    EXPECT_EQ(Ctx()->requestedFiles.Count(), CHAR_REQUESTED_FILES_MAX);
    EXPECT_EQ(Logged(u"message 106: requested files"), 1u);
}

}  // namespace
