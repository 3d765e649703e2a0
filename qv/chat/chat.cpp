// The chat log, the login server's whispers and texts, and chat dumps (see
// chat.h).
#include "qv/chat/chat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/path.h"
#include "base/os/win32/install/install.h"
#include "base/rtl/array.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/time.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/sound/snd.h"
#include "engine/text/text.h"
#include "qv/char/charcli.h"
#include "qv/chat/chatfilter.h"
#include "qv/chat/chatpriv.h"
#include "qv/comm/commcli.h"
#include "qv/friend/friend.h"
#include "qv/net/cli/gcportal.h"
#include "qv/net/cli/lscli.h"
#include "qv/party/partycli.h"
#include "qv/pref/pref.h"
#include "qv/trade/tradecli.h"

namespace {

// The codes run without a gap from 45 to 50, and ChatOnEvent uses the first and last as its range
// check. CHAT_EVENT_COUNT is itself an event, not the number of entries, so a new code has to keep
// that check and the switch in step.
enum : uint32_t {
    CHAT_EVENT_WHISPER = 45,
    CHAT_EVENT_SERVER_TEXT = 46,
    CHAT_EVENT_SERVER_1925 = 47,
    CHAT_EVENT_PLAYER_TEXT = 48,
    CHAT_EVENT_SERVER_CODE = 49,
    CHAT_EVENT_COUNT = 50,
};
// The texts the log posts.
constexpr uint32_t CHAT_TEXT_WHISPER = 1645;
constexpr uint32_t CHAT_TEXT_NAMED_118 = 1917;
constexpr uint32_t CHAT_TEXT_1925 = 1925;
constexpr uint32_t CHAT_TEXT_PLAYER = 1891;
constexpr uint32_t CHAT_TEXT_CODE_0 = 1890;
constexpr uint32_t CHAT_TEXT_COUNT = 1892;
constexpr uint32_t CHAT_TEXT_COUNT_MANY = 1926;
// A stored count of 29 posts only CHAT_TEXT_COUNT; 30 posts CHAT_TEXT_COUNT_MANY after it.
constexpr uint32_t CHAT_COUNT_MANY = 30;
constexpr uint32_t CHAT_TEXT_DUMP_DONE = 37650;
constexpr uint32_t CHAT_TEXT_DUMP_FULL = 37651;
constexpr uint32_t CHAT_TEXT_LINE_BREAK = 2;
constexpr uint32_t UI_MSG_CHAT_DIALOG_OPEN = 0x10000146;

struct ChatLine {
    // COMM_TYPES stands for no channel, since real channels lie below it.
    uint32_t channel = COMM_TYPES;
    uint64_t fileTime = 0;
    std::u16string text;  // empty: no line
};

struct ChatWhisper {
    uint32_t value;
    char16_t name[CHAT_NAME_CHARS];
    std::u16string text;
};

struct ChatSender {
    std::u16string name;
    uint32_t ms;
};

struct ChatLog {
    // The slot the next line goes into. Once the ring has filled up, that slot also holds the
    // oldest line.
    uint32_t writePos = 0;
    // While false, whispers that pass the filter wait in held; a new log starts this way until
    // ChatLogReleaseWhispers is called.
    bool deliver = false;
    ChatLine lines[CHAT_LOG_LINES];
    // Senders by name and in the order of their last whisper.
    std::list<ChatSender> senders;
    // Points into senders, so each name must be in both containers or in neither. A std::list
    // keeps its iterators valid while other elements come and go, which this map relies on.
    std::unordered_map<std::u16string, std::list<ChatSender>::iterator> senderByName;
    std::vector<ChatWhisper> held;
};

std::unique_ptr<ChatLog> s_log;
// True only while both event handlers are registered, so a repeated ChatInitialize doesn't
// register them twice.
bool s_listening = false;

// The channels' hiding preference flags.
unsigned PrefOf(uint32_t channel) {
    switch (channel) {
    case 0: return 4;
    case 1:
    case 11: return 9;
    case 3: return 8;
    case 6: return 6;
    case 9: return 7;
    case 12: return 10;
    default: return CHAT_PREF_NONE;
    }
}

void Post(uint32_t channel, uint32_t textId, TextParams params) {
    CommCliPostChatLine(channel, TextBuildCoded(textId, params));
}

// A text of the record that ends within it: the characters up to its
// terminator or the room given.
std::u16string TextIn(const char16_t* text, size_t room) {
    // The room is tested before the character is read, so a text that fills its field without a
    // terminator isn't read past its end.
    size_t n = 0;
    while (n < room && text[n])
        ++n;
    return std::u16string(text, n);
}

// Decides whether a whisper gets through while the whisper limit preference is on. A party member
// passes at once. Otherwise the name needs a friend record of category 1 or 3, or of category 4
// while it is also the current trade partner's.
bool PassesLimit(const char16_t* name) {
    const uint32_t player = CharCliPlayerFindByName(name);
    uint32_t index = 0;
    if (player && PartyCliFindPlayer(0, player, &index))
        return true;
    const FriendRecord* record = FriendFindByCharacterName(name);
    if (!record)
        return false;
    if (record->category == 1 || record->category == 3)
        return true;
    return record->category == 4 && TradeCliIsPartnerName(name);
}

void ForgetOldSenders(ChatLog* log, uint32_t now) {
    // The front is the sender silent for longest, so the loop can stop at the first one still
    // fresh. The unsigned subtraction stays right when the millisecond counter wraps: now = 5 and
    // ms = 0xFFFFFFFB give 10.
    while (!log->senders.empty() &&
           (now - log->senders.front().ms >= CHAT_SENDER_FORGET_MS || log->senders.size() > CHAT_SENDERS_MAX)) {
        // The map entry goes first because its key is read from the list element that the next
        // line destroys.
        log->senderByName.erase(log->senders.front().name);
        log->senders.pop_front();
    }
}

// Posts one whisper and keeps the sender list in order. The limit is checked here rather than on
// arrival, so a held whisper is judged by the preferences, party and friends at the time of its
// release.
void Deliver(ChatLog* log, const ChatWhisper& whisper) {
    if (PrefIsLoaded() && PrefGetFlag(CHAT_PREF_WHISPER_LIMIT) && !PassesLimit(whisper.name))
        return;
    const uint32_t now = TimeGetMs();
    ForgetOldSenders(log, now);
    const std::u16string name = whisper.name;
    auto found = log->senderByName.find(name);
    if (found == log->senderByName.end()) {
        // ForgetOldSenders can leave exactly CHAT_SENDERS_MAX senders, so the oldest makes way for
        // the new one.
        if (log->senders.size() >= CHAT_SENDERS_MAX) {
            log->senderByName.erase(log->senders.front().name);
            log->senders.pop_front();
        }
        // The sound plays only for a name that isn't remembered. Each further whisper renews the
        // sender's time, so someone who keeps writing within CHAT_SENDER_FORGET_MS is heard once,
        // unless newer senders push the name out.
        char16_t path[16];
        FileMakeArchivePathId(CHAT_WHISPER_SOUND_FILE, path);
        SndPlay(path, CHAT_WHISPER_SOUND_FLAGS);
    } else {
        // This leaves the map holding a dead iterator until the assignment below replaces it;
        // nothing may look the name up in between.
        log->senders.erase(found->second);
    }
    log->senders.push_back({name, now});
    log->senderByName[name] = std::prev(log->senders.end());
    ChatEditAddWhisperName(whisper.name);
    Post(CHAT_CHANNEL_WHISPER, CHAT_TEXT_WHISPER,
         {{TEXT_PARAM_STR1, whisper.name}, {TEXT_PARAM_STR1 + 1, whisper.text.c_str()}});
}

// A filtered copy of a text: false when the filter suppressed it.
bool Filtered(const std::u16string& text) {
    // The filter works in place on a terminated buffer, hence the copy. Its edits are thrown away
    // and only an emptied first character counts; a text that was empty to begin with passes.
    std::vector<char16_t> copy(text.begin(), text.end());
    copy.push_back(0);
    ChatFilterApply(copy.data(), PrefIsLoaded() ? PrefGetChatFilterLevel() : 0);
    return copy[0] != 0 || text.empty();
}

// The body is a 4-byte value, a name field of CHAT_NAME_CHARS UTF-16 units and then the text.
// ChatOnEvent has already made sure that s_log exists.
void OnWhisper(const uint8_t* body, uint32_t bytes) {
    ChatWhisper whisper{};
    constexpr size_t head = 4 + 2 * CHAT_NAME_CHARS;
    if (bytes < head + 2) {
        LogMsg(2, "Chat: whisper event of %u bytes ignored", bytes);
        return;
    }
    std::memcpy(&whisper.value, body, 4);
    std::memcpy(whisper.name, body + 4, sizeof whisper.name);
    // The name field may arrive full and without a terminator, while the code below reads it as a
    // terminated string.
    whisper.name[CHAT_NAME_CHARS - 1] = 0;
    // An odd last byte is dropped by the division: 7 bytes after the head give 3 characters. The
    // size check above guarantees at least one.
    std::vector<char16_t> text((bytes - head) / 2);
    std::memcpy(text.data(), body + head, text.size() * 2);
    whisper.text = TextIn(text.data(), text.size());
    if (!whisper.name[0] || !Filtered(whisper.name) || !Filtered(whisper.text))
        return;
    ChatLog* log = s_log.get();
    if (log->deliver) {
        Deliver(log, whisper);
    } else if (log->held.size() < CHAT_HELD_WHISPERS_MAX) {
        // Kept in order of arrival. When the list is full the newest whisper is lost, not the
        // oldest.
        log->held.push_back(whisper);
    } else {
        LogMsg(2, "Chat: %u whispers held; one more dropped", CHAT_HELD_WHISPERS_MAX);
    }
}

void OnServerText(const GcEventServerText& e) {
    const uint32_t code = e.values[0], number = e.values[1];
    const std::u16string name = TextIn(e.texts[0], 512), second = TextIn(e.texts[1], 512);
    if (code == 123) {
        GcLogin(u"", u"", u"", u"");
        return;
    }
    // Codes 231 and 118 don't return: after their own step they still reach the table lookup at
    // the end, so code 118 posts a second line if the table has a text for it.
    if (code == 231) {
        const uint32_t words[3] = {0, 0, 1};
        FrameBroadcastMsg(UI_MSG_CHAT_DIALOG_OPEN, const_cast<uint32_t*>(words), nullptr);
    }
    if (code == 118)
        Post(CHAT_CHANNEL_NOTICE, CHAT_TEXT_NAMED_118, {{TEXT_PARAM_STR1, name.c_str()}});
    if ((code == 118 || code == 2) && !name.empty())
        ChatEditAddWhisperName(name.c_str());
    if (const uint32_t textId = CommCliGetServerText(code))
        Post(CHAT_CHANNEL_NOTICE, textId,
             {{TEXT_PARAM_NUM1, number}, {TEXT_PARAM_STR1, name.c_str()}, {TEXT_PARAM_STR1 + 1, second.c_str()}});
}

// An event's record of a known size: false (logged) when the event holds
// less.
template <class Rec>
bool TakeRecord(uint32_t code, uint32_t bytes, const uint8_t* body, Rec* out) {
    // A longer event is accepted and its tail ignored, so callers with data after the record must
    // check the rest themselves, as CHAT_EVENT_SERVER_CODE does.
    if (bytes < sizeof *out) {
        LogMsg(2, "Chat: event %u of %u bytes ignored", code, bytes);
        return false;
    }
    std::memcpy(out, body, sizeof *out);
    return true;
}

// Declared early because ChatShutdown needs its address to cancel a pending dump.
void OnFound(uintptr_t, const char16_t* text);

}  // namespace

// ---- the log

void ChatInitialize() {
    if (!s_log)
        s_log = std::make_unique<ChatLog>();
    ChatEditInitialize();
    // Without an active event context nothing is registered and s_listening stays false, so a
    // later call can still do it.
    if (!s_listening && EventContextGetActive()) {
        EventRegisterHandler(EVENT_MESSAGE, ChatOnEvent, 0);
        EventRegisterHandler(EVENT_MESSAGE, ChatEditOnEvent, 0);
        s_listening = true;
    }
}

void ChatShutdown() {
    if (s_listening && EventContextGetActive()) {
        EventUnregisterHandler(EVENT_MESSAGE, ChatOnEvent);
        EventUnregisterHandler(EVENT_MESSAGE, ChatEditOnEvent);
    }
    s_listening = false;
    // The callback and the 0 are the same pair ChatLogDump hands to TextResolveCoded, which is how
    // its request is matched.
    TextResolveCancel(OnFound, 0);
    ChatEditShutdown();
    s_log.reset();
}

// Overwrites the oldest line once the ring is full. The channel is stored unchecked, yet
// ChatLogDump passes it to ChatChannelIsHidden, which asserts that it is below COMM_TYPES. An
// empty text uses up a slot that ChatLogEnum then skips.
void ChatLogAdd(const char16_t* codedText, uint32_t channel) {
    ASSERT_TEXT(codedText, "text");
    ChatLog* log = s_log.get();
    if (!log || channel == CHAT_CHANNEL_NOT_LOGGED)
        return;
    ChatLine& line = log->lines[log->writePos];
    line.channel = channel;
    line.fileTime = TimeGetFileTime();
    line.text = codedText;
    log->writePos = (log->writePos + 1) % CHAT_LOG_LINES;
}

// Walks the log from oldest to newest. The caller starts with *position at 0 and passes it back
// unchanged until null comes back. The returned text belongs to its slot and lasts only until that
// slot is overwritten or the log is freed. A line added between two calls shifts the start and can
// make the walk skip one.
const char16_t* ChatLogEnum(uint32_t* position, uint32_t* channel, uint64_t* fileTime) {
    ASSERT_TEXT(position, "index");
    ASSERT_TEXT(channel, "type");
    *channel = COMM_TYPES;
    if (fileTime)
        *fileTime = 0;
    const ChatLog* log = s_log.get();
    if (!log)
        return nullptr;
    while (*position < CHAT_LOG_LINES) {
        // With writePos at 3, position 0 reads slot 3, the oldest line of a full ring. In a ring
        // not yet full, slots 3 and up are empty and skipped, so slot 0 is the first returned.
        const ChatLine& line = log->lines[(log->writePos + *position) % CHAT_LOG_LINES];
        ++*position;
        if (line.text.empty())
            continue;
        *channel = line.channel;
        if (fileTime)
            *fileTime = line.fileTime;
        return line.text.c_str();
    }
    return nullptr;
}

uint32_t ChatChannelIsHidden(uint32_t channel) {
    ASSERT_TEXT(channel < COMM_TYPES, "commType < COMM_TYPES");
    const unsigned pref = PrefOf(channel);
    // A channel without a preference flag can't be hidden.
    return pref == CHAT_PREF_NONE ? 0 : PrefGetFlag(pref);
}

unsigned ChatChannelGetPref(uint32_t channel) {
    ASSERT_TEXT(channel < COMM_TYPES, "commType < COMM_TYPES");
    return PrefOf(channel);
}

// The UI root switches delivery on whenever a map is left, which can be
// before the chat started: without a log there is nothing to deliver.
void ChatLogReleaseWhispers() {
    ChatLog* log = s_log.get();
    if (!log)
        return;
    log->deliver = true;
    // The list is moved out first, so the loop doesn't depend on held while Deliver posts lines. A
    // moved-from vector has no promised content, hence the clear.
    std::vector<ChatWhisper> held = std::move(log->held);
    log->held.clear();
    for (const ChatWhisper& whisper : held)
        Deliver(log, whisper);
}

void ChatLogHoldWhispers() {
    if (s_log)
        s_log->deliver = false;
}

// Events that come before the log are the login server's timing, not a
// fault: they are dropped.
void ChatOnEvent(const EventHdr*, const void* data) {
    EventDataMessage msg;
    std::memcpy(&msg, data, sizeof msg);
    if (msg.code < CHAT_EVENT_WHISPER || msg.code > CHAT_EVENT_COUNT || !s_log)
        return;
    // The body follows the message header directly and msg.bytes counts the body alone; records
    // are copied out with memcpy, so the body needs no alignment.
    const auto* body = static_cast<const uint8_t*>(data) + sizeof msg;
    switch (msg.code) {
    case CHAT_EVENT_WHISPER:
        OnWhisper(body, msg.bytes);
        break;
    case CHAT_EVENT_SERVER_TEXT: {
        auto e = std::make_unique<GcEventServerText>();
        if (TakeRecord(msg.code, msg.bytes, body, e.get()))
            OnServerText(*e);
        break;
    }
    case CHAT_EVENT_SERVER_1925: {
        uint32_t value = 0;
        if (TakeRecord(msg.code, msg.bytes, body, &value) && value)
            Post(CHAT_CHANNEL_SERVER, CHAT_TEXT_1925, {});
        break;
    }
    case CHAT_EVENT_PLAYER_TEXT: {
        // TakeRecord gets a pointer to the whole array, so its size check and copy cover all
        // GC_GUID_BYTES.
        uint8_t key[GC_GUID_BYTES];
        GcStoredMessage entry;
        // The string made by TextIn lives until the end of the full statement, so its pointer
        // stays good throughout Post.
        if (TakeRecord(msg.code, msg.bytes, body, &key) && GcGetStoredMessage(key, &entry))
            Post(CHAT_CHANNEL_NOTICE, CHAT_TEXT_PLAYER,
                 {{TEXT_PARAM_STR1, TextIn(entry.firstName, GC_NAME_CHARS).c_str()}});
        break;
    }
    case CHAT_EVENT_SERVER_CODE: {
        constexpr size_t head = 4 + 2 * CHAT_NAME_CHARS;
        uint32_t code = 0;
        // TakeRecord only vouches for the 4-byte code. This second check covers the name field,
        // which is skipped, and keeps the subtraction below from wrapping. A body of exactly the
        // head's size gives an empty text.
        if (!TakeRecord(msg.code, msg.bytes, body, &code) || msg.bytes < head)
            break;
        std::vector<char16_t> text((msg.bytes - head) / 2);
        std::memcpy(text.data(), body + head, text.size() * 2);
        // Code 0 has a text of its own; any other code is looked up, and one without a text posts
        // nothing.
        const uint32_t textId = code ? CommCliGetServerText(code) : CHAT_TEXT_CODE_0;
        if (textId)
            Post(CHAT_CHANNEL_NOTICE, textId, {{TEXT_PARAM_STR1, TextIn(text.data(), text.size()).c_str()}});
        break;
    }
    case CHAT_EVENT_COUNT: {
        GcEventStoredCount e;
        if (!TakeRecord(msg.code, msg.bytes, body, &e))
            break;
        Post(CHAT_CHANNEL_NOTICE, CHAT_TEXT_COUNT, {{TEXT_PARAM_NUM1, e.count}});
        if (e.count >= CHAT_COUNT_MANY)
            Post(CHAT_CHANNEL_NOTICE, CHAT_TEXT_COUNT_MANY, {});
        break;
    }
    default:
        break;
    }
}

// ---- dumps

namespace {

// The number of a listed dump name "qvNNN.txt": its three characters before
// the extension as a decimal number, or -1.
int DumpNumber(const char16_t* name) {
    const size_t n = std::char_traits<char16_t>::length(name);
    // Nine characters are the two letters, three digits and the four of the extension. The length
    // is checked first, so the fixed indexes below stay inside the name.
    if (n != 9 || name[0] != u'q' || name[1] != u'v' || std::u16string_view(name + 5) != u".txt")
        return -1;
    int value = 0;
    for (int i = 2; i < 5; ++i) {
        if (name[i] < u'0' || name[i] > u'9')
            return -1;
        // For "qv042.txt" the value goes 0, 4, 42.
        value = value * 10 + (name[i] - u'0');
    }
    return value;
}

std::u16string DumpFolder() {
    char16_t base[MAX_PATH];
    InstallGetUserDataPath(base, MAX_PATH);
    std::u16string folder = base;
    if (!folder.empty() && folder.back() != u'/')
        folder += u'/';
    return folder + u"ChatDumps";
}

}  // namespace

// Saves resolved text under the next dump number and posts the path. If the folder or the file
// can't be made, it returns without a notice.
void ChatDumpWrite(const char16_t* text) {
    const std::u16string folder = DumpFolder();
    if (PathCreateDirectory(folder.c_str(), PATH_CREATE_PARENTS) != PATH_CREATE_OK)
        return;
    CArray<PathFindEntry> found(16);
    PathFindFiles(&found, (folder + u"/qv???.txt").c_str(), PATH_FIND_FILES);
    std::vector<bool> taken(CHAT_DUMPS_MAX);
    int largest = 0;
    for (const PathFindEntry& entry : found) {
        const int number = DumpNumber(PathGetFileName(entry.path));
        if (number < 0)
            continue;
        taken[number] = true;
        largest = std::max(largest, number);
    }
    // Counts on from the largest number and leaves gaps alone: with 001, 002 and 007 present the
    // next is 008, and an empty folder starts at 001. Only when the numbers run out does the
    // search below take the lowest free one, from 000 up.
    int number = largest + 1;
    if (number >= int(CHAT_DUMPS_MAX)) {
        number = -1;
        for (unsigned i = 0; i < CHAT_DUMPS_MAX && number < 0; ++i)
            if (!taken[i])
                number = int(i);
    }
    if (number < 0) {
        Post(CHAT_CHANNEL_NOTICE, CHAT_TEXT_DUMP_FULL, {{TEXT_PARAM_STR1, folder.c_str()}});
        return;
    }
    char name[16];
    std::snprintf(name, sizeof name, "qv%03d.txt", number);
    const std::u16string path = folder + u"/" + std::u16string(name, name + std::strlen(name));
    std::vector<uint8_t> bytes;
    // Writes UTF-16 with the low byte first, whatever the machine's byte order.
    auto put = [&bytes](char16_t c) {
        bytes.push_back(uint8_t(c & 0xFF));
        bytes.push_back(uint8_t(c >> 8));
    };
    // Line feeds become carriage return and line feed, and the terminator is written too: "a" and
    // a line feed make four units, 8 bytes.
    for (const char16_t* p = text; *p; ++p) {
        if (*p == u'\n')
            put(u'\r');
        put(*p);
    }
    put(0);
    HFile file = FileOpen(path.c_str(), FILE_OPEN_WRITE, nullptr);
    if (!file)
        return;
    FileWriteData(file, bytes.data(), uint32_t(bytes.size()));
    HandleClose(file);
    Post(CHAT_CHANNEL_NOTICE, CHAT_TEXT_DUMP_DONE, {{TEXT_PARAM_STR1, path.c_str()}});
}

namespace {

// Receives the resolved text of a dump; a null or empty result writes no file.
void OnFound(uintptr_t, const char16_t* text) {
    if (text && text[0])
        ChatDumpWrite(text);
}

}  // namespace

// Gathers the lines of channels not hidden right now into one coded text and asks for it to be
// resolved; the file is written from OnFound. With no log, a new empty one is made and nothing is
// requested.
void ChatLogDump() {
    if (!s_log)
        s_log = std::make_unique<ChatLog>();
    CArray<char16_t> buffer(1024);
    uint32_t position = 0, channel = 0;
    while (const char16_t* line = ChatLogEnum(&position, &channel, nullptr)) {
        if (ChatChannelIsHidden(channel))
            continue;
        TextAppendCodedStrBuf(&buffer, line);
        // Two breaks leave a blank line between messages.
        TextAppendCodedBufId(&buffer, CHAT_TEXT_LINE_BREAK);
        TextAppendCodedBufId(&buffer, CHAT_TEXT_LINE_BREAK);
    }
    if (buffer.Count() && buffer[0])
        TextResolveCoded(buffer.Ptr(), OnFound, 0);
}
