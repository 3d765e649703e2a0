// Web addresses: the pages the client opens (help articles, account pages,
// the wiki, news, the store), named by a URL id and built in the user's
// language, and the one way the program hands an address to the desktop.
//
// Each URL id has a kind that says how its address is assembled from a site,
// the table's page and the language abbreviation (see url.cpp). Only wiki
// addresses take a page name from the caller. That name is a path segment
// and nothing more: bytes that could end the segment or start a query,
// fragment or authority are percent-encoded, escapes the caller already
// made are kept, and a name that is only a dot segment falls back to the
// table's page, so a page name never changes where the request goes.
//
// Opening: only http and https addresses are opened, and only through the
// launcher, which by default starts "xdg-open" with the address as one
// argument (posix_spawn, never a shell). Anything else is logged and
// refused. Tests replace the launcher to see what would be started.
//
// The language is process-wide, set once at start-up; until then building
// an address that needs it is an assertion.
#pragma once

#include <cstddef>

inline constexpr int LANGUAGE_INVALID = -1;
inline constexpr int URL_LANGUAGES = 11;  // 0 English to 10 Russian

enum : unsigned {
    URL_ID_NONE = 0,
    URL_ID_WIKI_SEARCH = 20,  // the wiki's search; UrlBuildSearch adds the query
    URL_IDS = 52,
};

// 0 to 10; any other value selects English.
void UrlSetLanguage(int language);

// Writes the address of urlId into buffer (chars characters, terminator
// included), cut to fit; a cut never splits a percent escape.
void UrlBuild(unsigned urlId, const char* pageName, size_t chars, char* buffer);
void UrlBuildDefault(unsigned urlId, size_t chars, char* buffer);
// Letters, digits and '_' stay, a space becomes '+', every other byte '%'
// and two upper-case hex digits. Writes only whole units that fit with the
// terminator (3 x length + 1 always does); returns the length written.
size_t UrlEncode(const char* text, size_t chars, char* buffer);
// The wiki search address for a text (not empty).
void UrlBuildSearch(const char16_t* searchText, size_t chars, char* buffer);

// Return whether the address was handed to the launcher and it started.
bool UrlOpen(unsigned urlId);
bool UrlOpen(const char16_t* url);
bool UrlOpenAddress(const char* url);
// Hands a local file (an absolute host path) to the launcher, for the
// desktop to open with the user's own program for it.
bool UrlOpenFile(const char* hostPath);

// Starts argv[0] with the null-terminated argument vector argv.
using UrlLaunchProc = bool (*)(const char* const* argv);
// Installs proc (null restores UrlLaunchSpawn); returns the old one.
UrlLaunchProc UrlSetLaunchProc(UrlLaunchProc proc);
// The default launcher: posix_spawnp without waiting; a thread of its own
// reaps the child.
bool UrlLaunchSpawn(const char* const* argv);
