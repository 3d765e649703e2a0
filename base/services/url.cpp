#include "base/services/url.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <thread>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/ostext.h"
#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"

extern char** environ;

namespace {

// Address kinds (see the table below for which id has which).
enum UrlKind : unsigned char {
    URL_KIND_PRODUCT,  // product site / page / language
    URL_KIND_ACCOUNT,  // account site / page
    URL_KIND_NEWS,     // a news article; the page is its id
    URL_KIND_FIXED,    // a site and a path, the same in every language
    URL_KIND_HELP,     // help centre / hc / language code / page
    URL_KIND_WIKI,     // wiki / wiki / the caller's page, the table's or Main_Page
    URL_KIND_SUPPORT,  // the publisher's forgotten-password page by language
    URL_KIND_NEWS2,    // a news article, page names allowed
};

enum UrlSite : unsigned char {
    SITE_PRODUCT,
    SITE_ACCOUNT,
    SITE_HELP,
    SITE_WIKI,
    SITE_STORE,
    SITE_PUBLISHER_SECURE,
    SITE_MAKER,
    SITE_NONE,
};

// Placeholders under a reserved domain until the program has sites of its
// own.
const char* const s_sites[] = {
    "https://www.quorvane.example",     // SITE_PRODUCT
    "https://account.quorvane.example", // SITE_ACCOUNT
    "https://help.quorvane.example",    // SITE_HELP
    "https://wiki.quorvane.example",    // SITE_WIKI
    "https://store.quorvane.example",   // SITE_STORE
    "https://secure.harbek.example",    // SITE_PUBLISHER_SECURE
    "https://www.kestrelo.example",     // SITE_MAKER
};

const char* const s_languageAbbrev[] = {
    "en", "kr", "fr", "de", "it", "es", "cht", "chs", "jpn", "pl", "ru",
};
static_assert(std::size(s_languageAbbrev) == URL_LANGUAGES);

// The publisher's forgotten-password page: some languages have their own.
const char s_supportCommon[] = "https://support.harbek.example/password";
const struct {
    int language;
    const char* address;
} s_supportByLanguage[] = {
    {2, "https://support.harbek.example/fr/password"},
    {3, "https://support.harbek.example/de/password"},
    {4, "https://support.harbek.example/it/password"},
    {5, "https://support.harbek.example/es/password"},
    {8, "https://support.harbek.example/jpn/password"},
};

struct UrlData {
    UrlKind type;
    UrlSite site;      // URL_KIND_FIXED only
    const char* page;  // or the fixed path
};

const UrlData s_urls[] = {
    /*  0 */ {URL_KIND_FIXED, SITE_PRODUCT, ""},  // URL_ID_NONE, never built
    /*  1 */ {URL_KIND_HELP, SITE_NONE, "3d-init-failure"},
    /*  2 */ {URL_KIND_HELP, SITE_NONE, "unsupported-hardware"},
    /*  3 */ {URL_KIND_WIKI, SITE_NONE, "List_of_fansites"},
    /*  4 */ {URL_KIND_PRODUCT, SITE_NONE, ""},
    /*  5 */ {URL_KIND_WIKI, SITE_NONE, "Category:Guides"},
    /*  6 */ {URL_KIND_HELP, SITE_NONE, "graphics-driver-failure"},
    /*  7 */ {URL_KIND_HELP, SITE_NONE, "hardware-failure"},
    /*  8 */ {URL_KIND_HELP, SITE_NONE, "networknews"},
    /*  9 */ {URL_KIND_HELP, SITE_NONE, "new-player-faq"},
    /* 10 */ {URL_KIND_FIXED, SITE_ACCOUNT, ""},
    /* 11 */ {URL_KIND_ACCOUNT, SITE_NONE, "password-reset"},
    /* 12 */ {URL_KIND_FIXED, SITE_ACCOUNT, "modals/change-pw"},
    /* 13 */ {URL_KIND_HELP, SITE_NONE, "blocked-region"},
    /* 14 */ {URL_KIND_HELP, SITE_NONE, "gold-buying"},
    /* 15 */ {URL_KIND_FIXED, SITE_HELP, "hc/en-us/articles/360001804087"},
    /* 16 */ {URL_KIND_HELP, SITE_NONE, "open-proxy"},
    /* 17 */ {URL_KIND_FIXED, SITE_HELP, "hc"},
    /* 18 */ {URL_KIND_SUPPORT, SITE_NONE, ""},
    /* 19 */ {URL_KIND_WIKI, SITE_NONE, "Game_updates"},
    /* 20 */ {URL_KIND_WIKI, SITE_NONE, ""},
    /* 21 */ {URL_KIND_NEWS, SITE_NONE, "2"},
    /* 22 */ {URL_KIND_NEWS, SITE_NONE, "4"},
    /* 23 */ {URL_KIND_NEWS, SITE_NONE, "5"},
    /* 24 */ {URL_KIND_NEWS, SITE_NONE, "1"},
    /* 25 */ {URL_KIND_NEWS, SITE_NONE, "3"},
    /* 26 */ {URL_KIND_FIXED, SITE_PRODUCT, "support/account_create-chs.html"},
    /* 27 */ {URL_KIND_FIXED, SITE_PRODUCT, "support/account_create-jpn.html"},
    /* 28 */ {URL_KIND_FIXED, SITE_PRODUCT, "support/account_create-kr.html"},
    /* 29 */ {URL_KIND_FIXED, SITE_STORE, ""},
    /* 30 */ {URL_KIND_FIXED, SITE_PRODUCT, "support/account_create-cht.html"},
    /* 31 */ {URL_KIND_FIXED, SITE_PRODUCT, "support/account_edit-chs.html"},
    /* 32 */ {URL_KIND_FIXED, SITE_PRODUCT, "support/account_edit-jpn.html"},
    /* 33 */ {URL_KIND_FIXED, SITE_PUBLISHER_SECURE, "cgi-bin/accountManagement.pl"},
    /* 34 */ {URL_KIND_FIXED, SITE_PRODUCT, "support/account_edit-harbek.html"},
    /* 35 */ {URL_KIND_FIXED, SITE_PRODUCT, "support/account_edit-cht.html"},
    /* 36 */ {URL_KIND_FIXED, SITE_PRODUCT, "support/account_edit_password-cht.html"},
    /* 37 */ {URL_KIND_FIXED, SITE_PUBLISHER_SECURE, "login"},
    /* 38 */ {URL_KIND_FIXED, SITE_MAKER, ""},
    /* 39 */ {URL_KIND_HELP, SITE_NONE, "articles/115015910888-Error-Code-45"},
    /* 40 */ {URL_KIND_NEWS2, SITE_NONE, "11"},
    /* 41 */ {URL_KIND_NEWS2, SITE_NONE, "12"},
    /* 42 */ {URL_KIND_NEWS2, SITE_NONE, "13"},
    /* 43 */ {URL_KIND_NEWS2, SITE_NONE, "14"},
    /* 44 */ {URL_KIND_NEWS2, SITE_NONE, "15"},
    /* 45 */ {URL_KIND_NEWS2, SITE_NONE, "16"},
    /* 46 */ {URL_KIND_NEWS2, SITE_NONE, "17"},
    /* 47 */ {URL_KIND_NEWS2, SITE_NONE, "18"},
    /* 48 */ {URL_KIND_FIXED, SITE_STORE, ""},
    /* 49 */ {URL_KIND_NEWS2, SITE_NONE, "20"},
    /* 50 */ {URL_KIND_NEWS2, SITE_NONE, "21"},
    /* 51 */ {URL_KIND_NEWS2, SITE_NONE, "23"},
};
static_assert(std::size(s_urls) == URL_IDS);

constexpr size_t URL_OPEN_CHARS = 256;
constexpr size_t SEARCH_PAGE_CHARS = 256;  // "?search=" and the encoded text
const char SEARCH_PREFIX[] = "?search=";

std::atomic<int> s_language{LANGUAGE_INVALID};        // set once at start-up
std::atomic<UrlLaunchProc> s_launchProc{UrlLaunchSpawn};  // tests replace it

bool IsAsciiAlnum(unsigned char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

bool IsHexDigit(unsigned char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// Bytes a page segment keeps as they are: the unreserved ones and the few
// that wiki page names use. None of them ends a segment or starts a query,
// fragment or user part.
bool IsPageByte(unsigned char ch) {
    return IsAsciiAlnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~' || ch == ':' ||
           ch == '(' || ch == ')' || ch == ',';
}

// Browsers read "." and ".." as path steps, also when spelled with %2E.
bool IsDotSegment(const char* page) {
    int dots = 0;
    for (const char* p = page; *p;) {
        if (*p == '.') {
            ++p;
        } else if (p[0] == '%' && p[1] == '2' && (p[2] == 'e' || p[2] == 'E')) {
            p += 3;
        } else {
            return false;
        }
        ++dots;
    }
    return dots == 1 || dots == 2;
}

// An address being written: pieces go in whole or, once one is cut, not
// at all, so a cut address is always a prefix of the whole one.
class CUrlWriter {
public:
    CUrlWriter(char* buffer, size_t chars) : m_buffer(buffer), m_chars(chars) { m_buffer[0] = 0; }

    void Put(const char* text) {
        for (; *text && Room(1); ++text)
            Emit(*text);
    }
    // One piece of up to three bytes, or nothing when it does not fit.
    void PutUnit(const char* unit, size_t bytes) {
        if (!Room(bytes))
            return;
        for (size_t i = 0; i < bytes; ++i)
            Emit(unit[i]);
    }
    void PutEscape(unsigned char ch) {
        char unit[3] = {'%', StrHexDigit(ch >> 4), StrHexDigit(ch)};
        PutUnit(unit, 3);
    }
    // A caller's page name as one path segment.
    void PutPage(const char* page) {
        for (const auto* p = reinterpret_cast<const unsigned char*>(page); *p; ++p) {
            if (p[0] == '%' && IsHexDigit(p[1]) && IsHexDigit(p[2])) {
                PutUnit(reinterpret_cast<const char*>(p), 3);  // the caller's own escape
                p += 2;
            } else if (IsPageByte(*p)) {
                PutUnit(reinterpret_cast<const char*>(p), 1);
            } else {
                PutEscape(*p);
            }
        }
    }
    size_t Length() const { return m_length; }

private:
    bool Room(size_t bytes) {
        if (m_cut || m_length + bytes >= m_chars)
            m_cut = true;
        return !m_cut;
    }
    void Emit(char ch) {
        m_buffer[m_length++] = ch;
        m_buffer[m_length] = 0;
    }

    char* m_buffer;
    size_t m_chars;         // buffer size with the terminator
    size_t m_length = 0;    // written without the terminator
    bool m_cut = false;     // a piece did not fit: nothing more goes in
};

const char* LanguageAbbrev() {
    int language = s_language.load(std::memory_order_relaxed);
    ASSERT(LANGUAGE_INVALID != language);
    ASSERT_TEXT((unsigned)language < std::size(s_languageAbbrev),
                "(unsigned)language < arrsize(s_languageAbbrev)");
    return s_languageAbbrev[language];
}

// pageIsTrusted: the page was made here (the search query) and goes in as
// it stands.
void Build(unsigned urlId, const char* pageName, bool pageIsTrusted, size_t chars, char* buffer) {
    ASSERT(urlId != URL_ID_NONE);
    ASSERT_TEXT(urlId < std::size(s_urls), "urlId < arrsize(s_urls)");
    ASSERT(pageName);
    ASSERT(chars > 0);
    ASSERT(buffer);
    const UrlData& urlData = s_urls[urlId];
    CUrlWriter out(buffer, chars);
    switch (urlData.type) {
        case URL_KIND_PRODUCT: {
            const char* abbrev = LanguageAbbrev();
            out.Put(s_sites[SITE_PRODUCT]);
            out.Put("/");
            if (urlData.page[0]) {
                out.Put(urlData.page);
                out.Put("/");
            }
            out.Put(abbrev);
            break;
        }
        case URL_KIND_ACCOUNT:
            out.Put(s_sites[SITE_ACCOUNT]);
            out.Put("/");
            out.Put(urlData.page);
            break;
        case URL_KIND_NEWS:
            ASSERT(!pageName[0]);
            [[fallthrough]];
        case URL_KIND_NEWS2: {
            const char* abbrev = LanguageAbbrev();
            out.Put(s_sites[SITE_PRODUCT]);
            out.Put("/herald/default.php?id=");
            out.Put(urlData.page);
            out.Put("&lang=");
            out.Put(abbrev);
            break;
        }
        case URL_KIND_FIXED:
            ASSERT(!pageName[0]);
            out.Put(s_sites[urlData.site]);
            out.Put("/");
            out.Put(urlData.page);
            break;
        case URL_KIND_HELP: {
            ASSERT(!pageName[0]);
            const char* abbrev = LanguageAbbrev();
            out.Put(s_sites[SITE_HELP]);
            out.Put("/hc/");
            out.Put(s_language.load(std::memory_order_relaxed) == 0 ? "en-us" : abbrev);
            out.Put("/");
            out.Put(urlData.page);
            break;
        }
        case URL_KIND_WIKI:
            out.Put(s_sites[SITE_WIKI]);
            out.Put("/wiki/");
            if (pageIsTrusted)
                out.Put(pageName);
            else if (pageName[0] && !IsDotSegment(pageName))
                out.PutPage(pageName);
            else
                out.Put(urlData.page[0] ? urlData.page : "Main_Page");
            break;
        case URL_KIND_SUPPORT: {
            int language = s_language.load(std::memory_order_relaxed);
            LanguageAbbrev();  // the language must be set
            const char* address = s_supportCommon;
            for (const auto& entry : s_supportByLanguage) {
                if (entry.language == language)
                    address = entry.address;
            }
            out.Put(address);
            break;
        }
        default:
            ASSERT_SWITCH(urlData.type);
    }
}

// What the program opens: an http or https address with a host, in which
// no byte is a control character or a blank (a real address has neither,
// and the launcher's helpers need not guess where it ends).
bool IsWebAddress(const char* url) {
    const char* rest = nullptr;
    if (!StrCmpIA(url, "http://", 7))
        rest = url + 7;
    else if (!StrCmpIA(url, "https://", 8))
        rest = url + 8;
    if (!rest || !*rest || *rest == '/')
        return false;
    for (const auto* p = reinterpret_cast<const unsigned char*>(url); *p; ++p) {
        if (*p <= ' ' || *p == 0x7F)
            return false;
    }
    return true;
}

}  // namespace

void UrlSetLanguage(int language) {
    s_language.store(language >= 0 && language < URL_LANGUAGES ? language : 0,
                     std::memory_order_relaxed);
}

void UrlBuild(unsigned urlId, const char* pageName, size_t chars, char* buffer) {
    Build(urlId, pageName, false, chars, buffer);
}

void UrlBuildDefault(unsigned urlId, size_t chars, char* buffer) {
    Build(urlId, "", false, chars, buffer);
}

size_t UrlEncode(const char* text, size_t chars, char* buffer) {
    ASSERT(text);
    ASSERT(chars > 0);
    ASSERT(buffer);
    CUrlWriter out(buffer, chars);
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (IsAsciiAlnum(*p) || *p == '_')
            out.PutUnit(reinterpret_cast<const char*>(p), 1);
        else if (*p == ' ')
            out.PutUnit("+", 1);
        else
            out.PutEscape(*p);
    }
    return out.Length();
}

void UrlBuildSearch(const char16_t* searchText, size_t chars, char* buffer) {
    ASSERT(searchText);
    ASSERT(searchText[0]);
    // The page holds at most SEARCH_PAGE_CHARS - 1 characters; the text is
    // cut before encoding only where its encoding could not fit anyway.
    char utf8[SEARCH_PAGE_CHARS];
    OsStrToAnsi(utf8, searchText, unsigned(sizeof utf8));
    char page[SEARCH_PAGE_CHARS];
    StrCopyA(page, SEARCH_PREFIX, sizeof page);
    size_t prefix = StrLenA(page);
    UrlEncode(utf8, sizeof page - prefix, page + prefix);
    Build(URL_ID_WIKI_SEARCH, page, true, chars, buffer);
}

bool UrlOpen(unsigned urlId) {
    char url[URL_OPEN_CHARS];
    UrlBuildDefault(urlId, sizeof url, url);
    return UrlOpenAddress(url);
}

bool UrlOpen(const char16_t* url) {
    ASSERT(url);
    // Every unit takes at most three bytes (a surrogate pair four for two).
    CArray<char> narrow;
    narrow.SetCount(unsigned(StrLen(url)) * 3 + 1);
    OsStrToAnsi(narrow.Ptr(), url, narrow.Count());
    return UrlOpenAddress(narrow.Ptr());
}

bool UrlOpenAddress(const char* url) {
    ASSERT(url);
    ASSERT(url[0]);
    if (!IsWebAddress(url)) {
        LogMsg(2, "Url: Refusing to open \"%s\": not an http or https address", url);
        return false;
    }
    const char* argv[] = {"xdg-open", url, nullptr};
    return s_launchProc.load()(argv);
}

bool UrlOpenFile(const char* hostPath) {
    ASSERT(hostPath);
    // Only an absolute path: nothing the opener could read as an option or
    // an address.
    if (hostPath[0] != '/') {
        LogMsg(2, "Url: Refusing to open \"%s\": not an absolute path", hostPath);
        return false;
    }
    const char* argv[] = {"xdg-open", hostPath, nullptr};
    return s_launchProc.load()(argv);
}

UrlLaunchProc UrlSetLaunchProc(UrlLaunchProc proc) {
    return s_launchProc.exchange(proc ? proc : UrlLaunchSpawn);
}

bool UrlLaunchSpawn(const char* const* argv) {
    ASSERT(argv && argv[0]);
    // The child starts with no blocked signals and SIGPIPE at its default,
    // whatever this process does with them for its sockets and threads.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attr, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &signals);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    int error = posix_spawnp(&pid, argv[0], nullptr, &attr, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attr);
    if (error) {
        LogMsg(2, "Url: Cannot start %s (error %d)", argv[0], error);
        return false;
    }
    // The opener may run as long as the browser it starts; it is waited for
    // aside so it never lingers as a zombie.
    std::thread([pid] {
        pthread_setname_np(pthread_self(), "UrlReaper");
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}
