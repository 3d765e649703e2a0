/*
 * Blanks or masks listed words in a chat text, in place. ChatFilterApply sends the text through
 * ConstFilterChat, then the player's lists, then the built-in ones, and stops early once a
 * suppress word has emptied it. Both pairs of lists live in one shared state and are filled by
 * ChatFilterLoadList, the player's again whenever the file's time grows, the built-in ones once.
 * ChatFilterMatch scans a list as packed entries and relies on its closing 0, so a list must be
 * closed before it is matched.
 */
#include "qv/chat/chatfilter.h"

#include <utility>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/ostext.h"
#include "base/os/win32/install/install.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/path.h"
#include "base/rtl/profile.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"
#include "engine/text/textchat.h"
#include "qv/chat/chatfilterpriv.h"
#include "qv/net/cli/lscli.h"

namespace {

constexpr char16_t USER_FILE[] = u"ChatFilter.ini";
constexpr char16_t SECTION[] = u"ChatFilter";
constexpr uint32_t BUILTIN_FILE_ID = 10;  // the login server's word list
constexpr uint32_t LOOK_INTERVAL_MS = 999;

// 0 is an edge so that a word at the very end of the text can stand alone. Marks not listed here,
// such as '!', are not edges: "bad!" does not match a stand-alone "bad".
bool IsWordEdge(char16_t c) {
    switch (c) {
    case 0:
    case u' ':
    case u'"':
    case u',':
    case u'-':
    case u'.':
    case u':':
    case u';':
    case u'<':
    case u'>':
        return true;
    default:
        return false;
    }
}

// Opens a list for more words: its closing 0 goes until Close.
void Reopen(ChatWordList* list) {
    if (list->entries.Count())
        list->entries.SetCount(list->entries.Count() - 1);
}

// An empty list becomes a single 0, which ChatFilterMatch accepts and leaves at once.
void Close(ChatWordList* list) {
    list->entries.Add(0);
}

// The player's file is looked at when no lists came from it yet, or once
// the interval has passed; it is read again only when its time grew. A
// read that fails keeps the lists in force.
void LookAtUserFile() {
    chatfilter::State& s = chatfilter::S();
    const uint32_t now = TimeGetMs();
    // The unsigned difference stays right when the clock wraps: from 0xFFFFFF00 to 0x100 is 512
    // ms.
    if (s.userLoaded && now - s.lastLookMs <= LOOK_INTERVAL_MS)
        return;
    // Noted before anything can fail, so that once lists are loaded a missing file is also looked
    // for only once per interval.
    s.lastLookMs = now;
    char16_t folder[MAX_PATH];
    char16_t path[MAX_PATH];
    InstallGetUserDataPath(folder, MAX_PATH);
    PathCombine(path, folder, USER_FILE, MAX_PATH);
    // The time comes from the folder's entry: an open would read the whole
    // file, and a file object still held by the file manager keeps the
    // time it was opened with.
    OsFindData found;
    OsFindHandle* find = OsFindFirstFile(path, &found);
    if (!find)
        return;
    OsFindClose(find);
    if (found.attributes & FILE_ATTRIBUTE_DIRECTORY)
        return;
    const uint64_t time = found.lastWriteTime;
    // An equal time counts as unchanged, so a rewrite that keeps the stamp is not noticed.
    if (s.userLoaded && time <= s.userFileTime)
        return;
    // ChatFilterLoadList appends, so fresh lists are needed for the new file to replace the old
    // words. On failure they are dropped and the time is not stored, so a later look tries again.
    ChatWordList censor;
    ChatWordList suppress;
    if (!ChatFilterLoadList(path, &censor, &suppress, true))
        return;
    std::swap(s.userCensor, censor);
    std::swap(s.userSuppress, suppress);
    s.userLoaded = true;
    s.userFileTime = time;
}

void LoadBuiltin() {
    chatfilter::State& s = chatfilter::S();
    // Set whatever the outcome, so a failed load is not repeated for every text.
    s.builtinLoaded = true;
    char16_t path[4];
    FileMakeArchivePathId(BUILTIN_FILE_ID, path);
    // The server may have sent an empty list, which removed the file:
    // nothing to report then.
    ChatFilterLoadList(path, &s.builtinCensor, &s.builtinSuppress, false);
    // A load that fails returns before closing the lists, and ChatFilterMatch requires a closed
    // one.
    if (!s.builtinCensor.entries.Count())
        Close(&s.builtinCensor);
    if (!s.builtinSuppress.entries.Count())
        Close(&s.builtinSuppress);
}

// Suppress first; censoring a text that is gone would be wasted.
bool ApplyPair(char16_t* text, const ChatWordList& censor, const ChatWordList& suppress) {
    if (ChatFilterMatch(text, suppress, false))
        return true;
    ChatFilterMatch(text, censor, true);
    return false;
}

}  // namespace

chatfilter::State& chatfilter::S() {
    static State s_state;
    return s_state;
}

void ChatFilterApply(char16_t* text, unsigned level) {
    ASSERT_TEXT(text, "text");
    ConstFilterChat(text, level);
    chatfilter::State& s = chatfilter::S();
    LookAtUserFile();
    if (s.userLoaded && ApplyPair(text, s.userCensor, s.userSuppress))
        return;
    if (level == 0)
        return;
    if (!s.builtinLoaded) {
        // Asked again at each call until both conditions hold, as builtinLoaded stays false until
        // then.
        if (GcGetFilterFileStatus() != 0 || !FileHasDefaultArchive())
            return;
        LoadBuiltin();
    }
    ApplyPair(text, s.builtinCensor, s.builtinSuppress);
}

// The lists are touched only after the profile has loaded, so a failure leaves them as they were,
// closed or empty.
bool ChatFilterLoadList(const char16_t* path, ChatWordList* censor, ChatWordList* suppress,
                        bool reportFailure) {
    ASSERT(path);
    ASSERT(censor);
    ASSERT(suppress);
    HProfile profile = ProfileCreate();
    if (!ProfileLoad(profile, path)) {
        HandleClose(profile);
        if (reportFailure)
            LogMsg(1, "Failed to load message of the day file.");
        return false;
    }
    Reopen(censor);
    Reopen(suppress);
    unsigned tooLong = 0;
    unsigned tooMany = 0;
    HProfKeyEnum keys = ProfKeyEnumCreate(profile, SECTION);
    while (const char16_t* word = ProfKeyEnumNext(keys)) {
        const char16_t* action = ProfileGetString(profile, SECTION, word, u"Censor", 0);
        ChatWordList* list;
        if (!StrCmpI(action, u"Censor"))
            list = censor;
        else if (!StrCmpI(action, u"Suppress"))
            list = suppress;
        else
            continue;
        // An empty word would match every text.
        size_t chars = 0;
        // Counting stops one past the limit, which is enough to tell an overlong word without
        // walking all of it.
        while (chars <= CHAT_FILTER_MAX_WORD_CHARS && word[chars])
            ++chars;
        if (!chars)
            continue;
        if (chars > CHAT_FILTER_MAX_WORD_CHARS) {
            ++tooLong;
            continue;
        }
        // words carries over from earlier files, so the limit is for the whole list, not for each
        // file.
        if (list->words >= CHAT_FILTER_MAX_WORDS) {
            ++tooMany;
            continue;
        }
        const char16_t* how = ProfileGetString(profile, SECTION, word, u"", 1);
        // StrCmpI gives 0 for equal, so anything but "Word" means anywhere. With the append below,
        // a stand-alone "bad" is stored as w, b, a, d, 0.
        list->entries.Add(StrCmpI(how, u"Word") ? CHAT_FILTER_MODE_ANY : CHAT_FILTER_MODE_WORD);
        list->entries.Append(word, unsigned(chars) + 1);
        ++list->words;
    }
    HandleClose(keys);
    HandleClose(profile);
    Close(censor);
    Close(suppress);
    if (tooLong || tooMany) {
        FileLabel label;
        FileLabelInit(&label, path);
        LogMsgW(2, u"Chat filter: %s: %u words longer than %u characters and %u beyond %u in a list skipped",
                label.text, tooLong, CHAT_FILTER_MAX_WORD_CHARS, tooMany, CHAT_FILTER_MAX_WORDS);
    }
    return true;
}

// Tries each entry on its first occurrence only. If that one fails the edge test the entry is
// passed over: with a stand-alone "bad", "badge then bad" stays as it is.
bool ChatFilterMatch(char16_t* text, const ChatWordList& list, bool censor) {
    ASSERT_TEXT(text, "text");
    ASSERT_TEXT(list.entries.Count() != 0, "matches.Count() != 0");
    for (const char16_t* entry = list.entries.Ptr(); *entry;) {
        const char16_t mode = *entry++;
        const char16_t* word = entry;
        size_t chars = StrLen(word);
        entry += chars + 1;
        char16_t* at = StrStrI(text, word);
        if (!at)
            continue;
        // at[-1] is read only when the match is not at the start; at[chars] is at worst the text's
        // closing 0.
        if (mode == CHAT_FILTER_MODE_WORD &&
            ((at != text && !IsWordEdge(at[-1])) || !IsWordEdge(at[chars])))
            continue;
        if (!censor) {
            text[0] = 0;
            return true;
        }
        // One dash per character keeps the length. Later entries see the dashes, which are word
        // edges: with "cat" anywhere listed before a stand-alone "bad", "catbad" becomes "---bad"
        // and then all dashes.
        for (size_t i = 0; i < chars; ++i)
            at[i] = u'-';
    }
    return false;
}
