/*
 * Holds settings in memory as sections of keys, each key with a list of text values, and reads and
 * writes them as UTF-16 text. ProfileLoad only opens a file and queues it; the first call that
 * needs the contents parses the queue in load order, so later files override earlier ones. Lookups
 * go from section to key to value index and fall back to the caller's default. ProfileSave writes
 * what the parser will read back, so the quoting rules of the two must change together.
 * Enumerators hold a reference to the profile they walk.
 */
#include "base/rtl/profile.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/hash.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"

namespace {

constexpr char16_t BOM = 0xFEFF;

// Section and key names are keys that ignore ASCII case; each node owns
// its name's copy.
struct CProfKey : CHashKeyStrI {
    explicit CProfKey(const char16_t* name) : CHashKeyStrI(StrDupW(name)) {}
    // The key owns its values and its name. The cast only removes the const under which the base
    // keeps the name.
    ~CProfKey() {
        for (char16_t* value : m_values)
            MemFree(value);
        MemFree(const_cast<char16_t*>(m_str));
    }
    const char16_t* Name() const { return m_str; }

    CHashLink m_link;
    // Most keys hold one value: the array grows by a few at a time.
    CArray<char16_t*> m_values{4};  // a null entry reads as empty
};

struct CProfSection : CHashKeyStrI {
    explicit CProfSection(const char16_t* name) : CHashKeyStrI(StrDupW(name)) {}
    ~CProfSection() {
        // The loop ends only because a deleted key leaves the table, which moves Head on to the
        // next one.
        while (CProfKey* key = m_keys.Head())
            delete key;
        MemFree(const_cast<char16_t*>(m_str));
    }
    const char16_t* Name() const { return m_str; }

    CHashLink m_link;
    CHashTableDecl<CProfKey, &CProfKey::m_link> m_keys;
    unsigned m_keyCount = 0;  // keys made here
};

class CProfile : public CHandleObject {
public:
    // Files that were loaded but never needed are still open here, because parsing is what
    // normally closes them.
    ~CProfile() override {
        for (HFile file : m_queue)
            HandleClose(file);
        while (CProfSection* section = m_sections.Head())
            delete section;
    }

    CHashTableDecl<CProfSection, &CProfSection::m_link> m_sections;
    unsigned m_sectionCount = 0;  // sections made here, for the slot count
    CArray<HFile> m_queue;  // files loaded and not parsed yet, their reads under way
};

class CProfSectionEnum : public CHandleObject {
public:
    // The reference keeps the profile, and with it the section m_next points to, alive after the
    // caller closes the profile's handle.
    explicit CProfSectionEnum(CProfile* prof) : m_prof(prof), m_next(prof->m_sections.Head()) {
        prof->AddRef();
    }
    ~CProfSectionEnum() override { m_prof->Release(); }

    CProfile* m_prof;
    CProfSection* m_next;
};

class CProfKeyEnum : public CHandleObject {
public:
    // An absent section gives a null m_next, so the enumerator ends at once and m_section is not
    // used.
    CProfKeyEnum(CProfile* prof, CProfSection* section)
        : m_prof(prof), m_section(section), m_next(section ? section->m_keys.Head() : nullptr) {
        prof->AddRef();
    }
    ~CProfKeyEnum() override { m_prof->Release(); }

    CProfile* m_prof;
    CProfSection* m_section;  // null: an absent section
    CProfKey* m_next;
};

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// CR and LF each count as a break. In a CR LF pair the first ends the line and the second is
// skipped between items.
bool IsBreak(char16_t c) {
    return c == u'\r' || c == u'\n';
}

CProfSection* FindSection(CProfile* prof, const char16_t* name) {
    return prof->m_sections.Find(CHashKeyStrI(name));
}

// Past the hash's own slot limit, a table that keeps filling gets more
// slots, so lookups stay short however many names a profile holds (a file
// is bounded by PROFILE_MAX_SECTIONS and PROFILE_MAX_KEYS).
template <class Table>
void KeepChainsShort(Table& table, unsigned& count) {
    table.FitSlots(++count);
}

// Unlike FindSection, this creates the section when it is absent. It applies no limit; ParseInto
// checks the limits itself before it calls here.
CProfSection* GetSection(CProfile* prof, const char16_t* name) {
    CProfSection* section = FindSection(prof, name);
    if (!section) {
        section = new CProfSection(name);
        prof->m_sections.Add(section);
        KeepChainsShort(prof->m_sections, prof->m_sectionCount);
    }
    return section;
}

CProfKey* GetKey(CProfSection* section, const char16_t* name) {
    CProfKey* key = section->m_keys.Find(CHashKeyStrI(name));
    if (!key) {
        key = new CProfKey(name);
        section->m_keys.Add(key);
        KeepChainsShort(section->m_keys, section->m_keyCount);
    }
    return key;
}

void StoreValue(CProfKey* key, unsigned index, const char16_t* text) {
    // Storing past the end fills the gap with null entries: index 3 on a key with one value raises
    // the count from 1 to 4, with 1 and 2 left null.
    if (index >= key->m_values.Count()) {
        unsigned old = key->m_values.Count();
        key->m_values.SetCount(index + 1);
        for (unsigned i = old; i <= index; ++i)
            key->m_values[i] = nullptr;
    }
    // The copy is made before the old value is freed, because text may be that same value, for
    // example a pointer obtained from ProfileGetString.
    char16_t* copy = StrDupW(text);
    MemFree(key->m_values[index]);
    key->m_values[index] = copy;
}

// The text collected for one name or value, with the length that excludes
// trailing unquoted blanks.
struct Collector {
    CArray<char16_t> text;
    unsigned keep = 0;   // characters up to the last one that counts
    bool quoted = false;  // inside double quotes
    bool started = false;  // a quote or a character has been seen

    void Reset() {
        text.Clear();
        keep = 0;
        quoted = false;
        started = false;
    }
    // A blank inside quotes moves keep forward, one outside does not. For "a b" followed by two
    // bare blanks, text holds five characters and keep stays at 3.
    void Add(char16_t c) {
        text.Add(c);
        started = true;
        if (quoted || !IsBlank(c))
            keep = text.Count();
    }
    // The collected text without its trailing blanks, terminated.
    const char16_t* Finish() {
        // The result points into text, so it must be copied before the collector is used again.
        // The terminator is now part of text, so Reset has to come before the next item.
        text.SetCount(keep);
        text.Add(0);
        return text.Ptr();
    }
};

// STATE_BETWEEN is also entered right after a closing bracket, so in "[a]x=1" the key x is read
// from the same line.
enum ParseState { STATE_BETWEEN, STATE_COMMENT, STATE_SECTION, STATE_KEY, STATE_VALUE };

// Parses one file's text into an empty profile. False, with the profile
// half filled, once the text names more sections or keys than a profile
// takes: lookups in a table past its slot limit walk long chains, so
// without the bound a crafted file costs time that grows with its square.
bool ParseInto(CProfile* prof, const char16_t* text) {
    unsigned sectionCount = 0;
    auto addSection = [&](const char16_t* name) -> CProfSection* {
        // A name seen before returns to its section without counting, so repeated headers do not
        // use up the limit.
        if (CProfSection* found = FindSection(prof, name))
            return found;
        if (++sectionCount > PROFILE_MAX_SECTIONS) {
            LogMsg(2, "Profile: more than %u sections; the file is ignored", PROFILE_MAX_SECTIONS);
            return nullptr;
        }
        return GetSection(prof, name);
    };
    auto addKey = [](CProfSection* in, const char16_t* name) -> CProfKey* {
        if (CProfKey* found = in->m_keys.Find(CHashKeyStrI(name)))
            return found;
        if (in->m_keyCount >= PROFILE_MAX_KEYS) {
            LogMsg(2, "Profile: more than %u keys in one section; the file is ignored", PROFILE_MAX_KEYS);
            return nullptr;
        }
        return GetKey(in, name);
    };
    // Keys ahead of the first header need somewhere to go, so this section is made up front and
    // not counted against the limit.
    CProfSection* section = GetSection(prof, u"");
    CProfKey* key = nullptr;
    unsigned index = 0;
    Collector c;
    ParseState state = STATE_BETWEEN;
    // Standing in for the character before the text, the mark lets a semicolon at the very start
    // open a comment.
    char16_t prev = BOM;
    for (const char16_t* p = text + 1;; ++p) {
        bool end = !*p;
        // The end finishes whatever is in progress as a line break would.
        char16_t ch = end ? u'\n' : *p;
        // Without this, an unclosed quote would take the final break as part of the value, and the
        // value would never be stored.
        if (end)
            c.quoted = false;
        // A semicolon opens a comment only after a blank, a break or the start: "a=x;y" has the
        // value "x;y", while "a=x ;y" has the value "x".
        bool commentStart = ch == u';' && (prev == BOM || IsBlank(prev) || IsBreak(prev));
        switch (state) {
            case STATE_BETWEEN:
                if (commentStart) {
                    state = STATE_COMMENT;
                } else if (ch == u'[') {
                    c.Reset();
                    state = STATE_SECTION;
                } else if (!IsBlank(ch) && !IsBreak(ch)) {
                    c.Reset();
                    // The first character is taken whatever it is, so a key name may begin with an
                    // equals sign; only a later one ends the name.
                    c.Add(ch);
                    state = STATE_KEY;
                }
                break;
            case STATE_COMMENT:
                if (IsBreak(ch))
                    state = STATE_BETWEEN;
                break;
            case STATE_SECTION:
                // A line break closes the name too, so a header that lacks its bracket still opens
                // a section.
                if (ch == u']' || IsBreak(ch)) {
                    c.keep = c.text.Count();  // section names keep their blanks
                    if (!(section = addSection(c.Finish())))
                        return false;
                    state = STATE_BETWEEN;
                } else {
                    c.Add(ch);
                }
                break;
            case STATE_KEY:
                // A name with no equals sign still makes a key, one without values, which reads as
                // the caller's default.
                if (ch == u'=' || IsBreak(ch) || commentStart) {
                    if (!(key = addKey(section, c.Finish())))
                        return false;
                    // Values are replaced one by one from index 0. If a key occurs again with
                    // fewer values, the rest stay: "a=1,2" and then "a=3" leaves 3 and 2.
                    index = 0;
                    c.Reset();
                    state = ch == u'=' ? STATE_VALUE : commentStart ? STATE_COMMENT : STATE_BETWEEN;
                } else {
                    c.Add(ch);
                }
                break;
            case STATE_VALUE:
                if (c.quoted) {
                    // A doubled quote stands for one quote character. Looking at p[1] stays within
                    // the text, because the end has already cleared quoted and so never reaches
                    // this branch.
                    if (ch == u'"' && p[1] == u'"') {
                        c.Add(u'"');
                        ++p;
                    } else if (ch == u'"') {
                        c.quoted = false;
                    } else if (ch == u'\\' && (p[1] == u'\\' || p[1] == u'r' || p[1] == u'n')) {
                        c.Add(p[1] == u'\\' ? u'\\' : p[1] == u'r' ? u'\r' : u'\n');
                        ++p;
                    } else if (ch != u'\r') {
                        c.Add(ch);
                    }
                } else if (ch == u'"') {
                    c.quoted = true;
                    // Marks a value as present even if nothing stands between the quotes;
                    // otherwise the check at the end of the line would drop it.
                    c.started = true;
                } else if (ch == u',') {
                    // A comma always ends a value, even an empty one, so "a=,b" puts b at index 1.
                    StoreValue(key, index++, c.Finish());
                    c.Reset();
                } else if (IsBreak(ch) || commentStart) {
                    if (c.started)
                        StoreValue(key, index, c.Finish());
                    c.Reset();
                    state = commentStart ? STATE_COMMENT : STATE_BETWEEN;
                } else if (!IsBlank(ch) || c.started) {
                    // Blanks ahead of a value are skipped until something has started it; later
                    // ones are collected and trimmed by Finish.
                    c.Add(ch);
                }
                break;
        }
        if (end)
            return true;
        // After a two-character escape p is already on the second character, so that is the one
        // remembered.
        prev = *p;
    }
}

// Parses a file's text into prof, where later values replace earlier ones,
// as if read straight into it; a file that is refused changes nothing.
void ProfileParseText(CProfile* prof, const char16_t* text) {
    // The mark also settles the byte order: a byte-swapped file begins with 0xFFFE and is refused.
    if (text[0] != BOM) {
        LogMsgW(2, u"Profile: Invalid unicode file");
        return;
    }
    if (!prof->m_sections.Head()) {
        // Nothing to keep: the text is read straight in, and a refused
        // file leaves the profile empty again.
        if (!ParseInto(prof, text)) {
            while (CProfSection* section = prof->m_sections.Head())
                delete section;
        }
        return;
    }
    // The text goes to a separate profile first, so a refusal halfway leaves prof as it was; the
    // destructor discards what was read.
    CProfile parsed;
    if (!ParseInto(&parsed, text))
        return;
    // Each pass either moves the first section out or deletes it, which is what ends the loop.
    while (CProfSection* from = parsed.m_sections.Head()) {
        CProfSection* to = FindSection(prof, from->Name());
        if (!to) {  // moves whole
            // The section has a single link, so it must leave one table before it enters the
            // other. Its keys and key count go with it.
            parsed.m_sections.Unlink(from);
            prof->m_sections.Add(from);
            KeepChainsShort(prof->m_sections, prof->m_sectionCount);
            continue;
        }
        for (CProfKey* key : from->m_keys) {
            // The key limit applies to each file, not to this merge, so a section fed by several
            // files may hold more than PROFILE_MAX_KEYS.
            CProfKey* into = GetKey(to, key->Name());
            for (unsigned i = 0; i < key->m_values.Count(); ++i) {
                if (key->m_values[i])
                    StoreValue(into, i, key->m_values[i]);
            }
        }
        delete from;
    }
}

CProfile* GetProfile(HProfile profile) {
    ASSERT(profile);
    auto* prof = static_cast<CProfile*>(HandleGetObject(profile, 0));
    ASSERT(prof);
    return prof;
}

// Parses the queued texts; every reader and writer of the contents comes
// here first.
CProfile* ParseQueue(CProfile* prof) {
    for (HFile file : prof->m_queue) {
        uint32_t bytes;
        const char16_t* text = FileLockText(file, &bytes);
        // Parsing copies every name and value it keeps, so the text can be unlocked straight
        // afterwards.
        ProfileParseText(prof, text);
        FileUnlock(file, text);
        HandleClose(file);
    }
    // The handles are closed by now. Left in the queue they would be parsed again at the next
    // access and closed again by the destructor.
    prof->m_queue.SetAlloc(0, 0);
    return prof;
}

CProfile* Contents(HProfile profile) {
    return ParseQueue(GetProfile(profile));
}

// Returns null for an absent section, key or index and for an empty value alike, so callers treat
// all of these as not set. The pointer belongs to the profile and lasts until that value is
// replaced or the profile is destroyed.
const char16_t* FindValue(HProfile profile, const char16_t* sectionStr, const char16_t* keyStr,
                          unsigned index) {
    ASSERT(sectionStr);
    ASSERT(keyStr);
    CProfile* prof = Contents(profile);
    CProfSection* section = FindSection(prof, sectionStr);
    CProfKey* key = section ? section->m_keys.Find(CHashKeyStrI(keyStr)) : nullptr;
    if (!key || index >= key->m_values.Count())
        return nullptr;
    const char16_t* value = key->m_values[index];
    return value && *value ? value : nullptr;
}

enum NumberKind { NUMBER_INT, NUMBER_UNSIGNED, NUMBER_FLOAT };

// Reads value as a number into *out; false, with a log line, when it holds
// none.
template <class T>
bool ReadNumber(const char16_t* section, const char16_t* key, const char16_t* value,
                NumberKind kind, T* out) {
    // Indexed by NumberKind, so the names must keep the order of the enumerators.
    static const char16_t* const kNames[] = {u"integer", u"unsigned integer", u"float"};
    const char16_t* end = value;
    switch (kind) {
        case NUMBER_INT: *out = T(StrToInt(value, &end, 0)); break;
        case NUMBER_UNSIGNED: *out = T(StrToUnsigned(value, &end, 0)); break;
        case NUMBER_FLOAT: *out = T(StrToFloat(value, &end)); break;
    }
    // The conversion consumed nothing, so there is no number here and the caller uses its default.
    if (end == value) {
        LogMsgW(2, u"The profile string [%s]:%s:'%s' is not a valid %s.", section, key, value,
                kNames[kind]);
        return false;
    }
    while (IsBlank(*end) || IsBreak(*end))
        ++end;
    // Trailing text is only logged: "12px" still reads as 12.
    if (*end)
        LogMsgW(1, u"The profile string [%s]:%s:'%s' contains trailing non-whitespace characters.",
                section, key, value);
    return true;
}

template <class T>
T GetNumber(HProfile profile, const char16_t* section, const char16_t* key, T def,
            unsigned index, NumberKind kind) {
    const char16_t* value = FindValue(profile, section, key, index);
    T number;
    // number is set only when ReadNumber succeeds, so the order of the two tests matters.
    return value && ReadNumber(section, key, value, kind, &number) ? number : def;
}

// Whether the reader would give back exactly this name.
bool SectionNameWritable(const char16_t* name) {
    // Either character would end the name early when read back. Blanks are fine, because the
    // parser keeps them in section names.
    for (const char16_t* p = name; *p; ++p)
        if (*p == u']' || IsBreak(*p))
            return false;
    return true;
}

bool KeyNameWritable(const char16_t* name) {
    size_t len = StrLen(name);
    // The parser skips leading blanks, trims trailing ones, and takes a line that begins with a
    // bracket or a semicolon for a header or a comment.
    if (!len || IsBlank(name[0]) || name[0] == u'[' || name[0] == u';' || IsBlank(name[len - 1]))
        return false;
    for (size_t i = 0; i < len; ++i) {
        // These follow the parser's rules for ending a key: an equals sign is allowed only in
        // first place, and "a;b" can be written while "a ;b" cannot.
        if (IsBreak(name[i]) || (i && name[i] == u'=') ||
            (name[i] == u';' && i && (IsBlank(name[i - 1]) || name[i - 1] == BOM)))
            return false;
    }
    return true;
}

// A backslash alone needs no quotes, since outside quotes the parser takes it literally: C:\new is
// written as it stands.
bool ValueNeedsQuotes(const char16_t* value) {
    size_t len = StrLen(value);
    if (len && (IsBlank(value[0]) || IsBlank(value[len - 1])))
        return true;
    for (size_t i = 0; i < len; ++i) {
        char16_t ch = value[i];
        if (ch == u',' || ch == u'"' || ch == u';' || IsBreak(ch))
            return true;
    }
    return false;
}

void AppendText(CArray<char16_t>* out, const char16_t* text) {
    out->Append(text, unsigned(StrLen(text)));
}

void AppendValue(CArray<char16_t>* out, const char16_t* value) {
    if (!ValueNeedsQuotes(value)) {
        AppendText(out, value);
        return;
    }
    out->Add(u'"');
    // Mirrors the parser's quoted branch. Every backslash is doubled here, or the \n of a quoted
    // C:\new would come back as a line break.
    for (const char16_t* p = value; *p; ++p) {
        switch (*p) {
            case u'"': AppendText(out, u"\"\""); break;
            case u'\\': AppendText(out, u"\\\\"); break;
            case u'\r': AppendText(out, u"\\r"); break;
            case u'\n': AppendText(out, u"\\n"); break;
            default: out->Add(*p); break;
        }
    }
    out->Add(u'"');
}

}  // namespace

HProfile ProfileCreate() {
    return HandleCreate(new CProfile, "HProfile", 0);
}

bool ProfileLoad(HProfile profile, const char16_t* path) {
    ASSERT(path);
    CProfile* prof = GetProfile(profile);
    // Success means that the file opened and is not too large. Faults in its text show up only in
    // the log, when the contents are first needed.
    HFile file = FileOpen(path, FILE_OPEN_READ, nullptr);
    if (!file)
        return false;
    if (FileGetSize(file) > PROFILE_MAX_FILE_BYTES) {
        HandleClose(file);
        return false;
    }
    // The queue owns the handle from here on; ParseQueue or the profile's destructor closes it.
    prof->m_queue.Add(file);
    return true;
}

bool ProfileSave(HProfile profile, const char16_t* path) {
    ASSERT(path);
    // The queue is parsed and its files closed before the target is opened for writing, so a
    // profile can be saved over a file it was loaded from.
    CProfile* prof = Contents(profile);
    HFile file = FileOpen(path, FILE_OPEN_WRITE, nullptr);
    if (!file)
        return false;
    CArray<char16_t> out;
    out.Add(BOM);
    for (CProfSection* section : prof->m_sections) {
        // A name that would not survive reading is logged and left out, a section together with
        // all its keys; the rest is still written.
        if (!SectionNameWritable(section->Name())) {
            LogMsgW(2, u"Profile: section [%s] cannot be saved", section->Name());
            continue;
        }
        out.Add(u'[');
        AppendText(&out, section->Name());
        AppendText(&out, u"]\r\n");
        for (CProfKey* key : section->m_keys) {
            if (!KeyNameWritable(key->Name())) {
                LogMsgW(2, u"Profile: key [%s]:%s cannot be saved", section->Name(), key->Name());
                continue;
            }
            AppendText(&out, key->Name());
            out.Add(u'=');
            unsigned count = key->m_values.Count();
            for (unsigned i = 0; i < count; ++i) {
                const char16_t* value = key->m_values[i] ? key->m_values[i] : u"";
                if (i)
                    out.Add(u',');
                // The parser stores a last value only if something started it, so after "a," the
                // second value would be lost. A lone empty value needs no quotes, because it reads
                // as the default either way.
                if (i && i + 1 == count && !*value)
                    AppendText(&out, u"\"\"");  // an empty last value would be dropped
                else
                    AppendValue(&out, value);
            }
            AppendText(&out, u"\r\n");
        }
        AppendText(&out, u"\r\n");
    }
    // Little-endian UTF-16, unit by unit.
    CArray<unsigned char> bytes;
    bytes.SetCount(out.Count() * 2);
    // The byte order is fixed here and does not depend on the machine: the leading mark goes out
    // as FF FE.
    for (unsigned i = 0; i < out.Count(); ++i)
        ByteStoreLe16(&bytes[2 * i], out[i]);
    FileWriteData(file, bytes.Ptr(), bytes.Count());
    HandleClose(file);
    return true;
}

const char16_t* ProfileGetString(HProfile profile, const char16_t* section, const char16_t* key,
                                 const char16_t* def, unsigned index) {
    // Hands out the profile's own string, not a copy.
    const char16_t* value = FindValue(profile, section, key, index);
    return value ? value : def;
}

int ProfileGetInt(HProfile profile, const char16_t* section, const char16_t* key, int def,
                  unsigned index) {
    return GetNumber(profile, section, key, def, index, NUMBER_INT);
}

unsigned ProfileGetUnsigned(HProfile profile, const char16_t* section, const char16_t* key,
                            unsigned def, unsigned index) {
    return GetNumber(profile, section, key, def, index, NUMBER_UNSIGNED);
}

float ProfileGetFloat(HProfile profile, const char16_t* section, const char16_t* key, float def,
                      unsigned index) {
    return GetNumber(profile, section, key, def, index, NUMBER_FLOAT);
}

void ProfileSetString(HProfile profile, const char16_t* sectionStr, const char16_t* keyStr,
                      const char16_t* valuestr, unsigned index) {
    ASSERT(sectionStr);
    ASSERT(keyStr);
    ASSERT(valuestr);
    // StoreValue grows the list to index + 1 entries, so the index has to be bounded before it
    // gets there.
    ASSERT(index < PROFILE_MAX_VALUES);
    // Files loaded earlier are parsed before the new value is stored; parsed later, they would
    // overwrite it.
    CProfile* prof = Contents(profile);
    StoreValue(GetKey(GetSection(prof, sectionStr), keyStr), index, valuestr);
}

void ProfileSetInt(HProfile profile, const char16_t* section, const char16_t* key, int number,
                   unsigned index) {
    char16_t text[16];
    // Formatted as unsigned, so -1 is stored as 4294967295. That is ten digits at most, which fit
    // in 16 units with the terminator.
    StrPrintf(text, 16, u"%u", unsigned(number));
    ProfileSetString(profile, section, key, text, index);
}

HProfSectionEnum ProfSectionEnumCreate(HProfile profile) {
    return HandleCreate(new CProfSectionEnum(Contents(profile)), "HProfSectionEnum", 0);
}

HProfKeyEnum ProfKeyEnumCreate(HProfile profile, const char16_t* sectionStr) {
    ASSERT(sectionStr);
    CProfile* prof = Contents(profile);
    return HandleCreate(new CProfKeyEnum(prof, FindSection(prof, sectionStr)), "HProfKeyEnum", 0);
}

const char16_t* ProfSectionEnumNext(HProfSectionEnum enumerator) {
    auto* e = static_cast<CProfSectionEnum*>(HandleGetObject(enumerator, 0));
    ASSERT_TEXT(e, "enumerator");
    // Files queued since the last call are merged first. Sections already in the profile are not
    // deleted by a merge, so m_next still points to a live one.
    ParseQueue(e->m_prof);
    CProfSection* section = e->m_next;
    if (!section)
        return nullptr;
    // Moves on before returning; once m_next is null, later calls keep returning null. The
    // returned name belongs to the profile.
    e->m_next = e->m_prof->m_sections.Next(section);
    return section->Name();
}

const char16_t* ProfKeyEnumNext(HProfKeyEnum enumerator) {
    auto* e = static_cast<CProfKeyEnum*>(HandleGetObject(enumerator, 0));
    ASSERT_TEXT(e, "enumerator");
    ParseQueue(e->m_prof);
    CProfKey* key = e->m_next;
    if (!key)
        return nullptr;
    // A key was found, so m_section cannot be null here.
    e->m_next = e->m_section->m_keys.Next(key);
    return key->Name();
}
