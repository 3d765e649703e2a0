/*
 * Checks the address builder, the encoder and the launch path of url.h against literal expected
 * strings. The fixture resets the language and swaps the launch procedure for a recorder, so the
 * open tests compare argument vectors and start no browser. Only the last test calls the real
 * spawning procedure, and it does so directly. The language, the launch procedure and the recorded
 * list are shared state, which is why they are set up again before each test.
 */
#include "base/services/url.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/rtl/log.h"
#include "testing/testing.h"

namespace {

// Fills the buffer with non-zero bytes first, so a missing terminator shows up as trailing \xCC in
// the comparison. Returning through c_str() cuts the result at the first zero byte; the string's
// own terminator bounds that read even if none was written.
std::string Build(unsigned urlId, const char* page = "", size_t chars = 512) {
    std::string buffer(chars, '\xCC');
    UrlBuild(urlId, page, chars, buffer.data());
    return buffer.c_str();
}

// What the launcher would have started, instead of a browser.
std::vector<std::vector<std::string>> s_launched;

// The vector ends at a null pointer. The strings are copied, so the record stays valid after the
// caller's buffers are gone, and returning true makes the open calls see a successful launch.
bool RecordLaunch(const char* const* argv) {
    std::vector<std::string> args;
    for (; *argv; ++argv)
        args.emplace_back(*argv);
    s_launched.push_back(args);
    return true;
}

class RtlUrl : public testing::Test {
protected:
    void SetUp() override {
        UrlSetLanguage(0);
        s_launched.clear();
        // The setter returns the procedure it replaces; TearDown puts that one back.
        m_oldProc = UrlSetLaunchProc(RecordLaunch);
    }
    void TearDown() override { UrlSetLaunchProc(m_oldProc); }
    UrlLaunchProc m_oldProc = nullptr;
};

}  // namespace

TEST_F(RtlUrl, AddressesByKindAndLanguage) {
    // The language may appear as a path segment, as a query value or not at all. Address 18 has a
    // segment for language 3 but none for 9.
    struct Case {
        unsigned urlId;
        int language;
        const char* page;
        const char* address;
    } cases[] = {
        {4, 0, "", "https://www.quorvane.example/en"},
        {4, 6, "", "https://www.quorvane.example/cht"},
        {11, 3, "", "https://account.quorvane.example/password-reset"},
        {21, 2, "", "https://www.quorvane.example/herald/default.php?id=2&lang=fr"},
        {51, 10, "", "https://www.quorvane.example/herald/default.php?id=23&lang=ru"},
        {10, 4, "", "https://account.quorvane.example/"},
        {12, 0, "", "https://account.quorvane.example/modals/change-pw"},
        {33, 0, "", "https://secure.harbek.example/cgi-bin/accountManagement.pl"},
        {1, 0, "", "https://help.quorvane.example/hc/en-us/3d-init-failure"},
        {1, 2, "", "https://help.quorvane.example/hc/fr/3d-init-failure"},
        {39, 8, "", "https://help.quorvane.example/hc/jpn/articles/115015910888-Error-Code-45"},
        {5, 0, "", "https://wiki.quorvane.example/wiki/Category:Guides"},
        {20, 0, "", "https://wiki.quorvane.example/wiki/Main_Page"},
        {19, 0, "Game_link:Skill_12", "https://wiki.quorvane.example/wiki/Game_link:Skill_12"},
        {18, 3, "", "https://support.harbek.example/de/password"},
        {18, 9, "", "https://support.harbek.example/password"},
    };
    for (const Case& c : cases) {
        UrlSetLanguage(c.language);
        EXPECT_EQ(Build(c.urlId, c.page), c.address) << c.urlId << " in " << c.language;
    }
}

TEST_F(RtlUrl, OutOfRangeLanguagesSelectEnglish) {
    for (int language : {11, -5, -1}) {
        // Language 3 goes in first, so an out-of-range value that merely left the previous
        // language in place would fail here.
        UrlSetLanguage(3);
        UrlSetLanguage(language);
        EXPECT_EQ(Build(4), "https://www.quorvane.example/en") << language;
    }
}

// A caller's page name stays one path segment of the wiki: it cannot reach
// another path, host, query or fragment.
TEST_F(RtlUrl, WikiPageNamesCannotChangeTheRequest) {
    // Escapes that are already whole pass through, while a stray percent sign is escaped itself:
    // "%zz%" becomes "%25zz%25". A dot segment, even spelled "%2e%2E", gives way to the address's
    // default page, because URL clients resolve such segments as path steps. Three dots are an
    // ordinary name.
    struct Case {
        const char* page;
        const char* address;
    } cases[] = {
        {"Guild%3AThe_Fellows", "https://wiki.quorvane.example/wiki/Guild%3AThe_Fellows"},
        {"../../admin?x=1#top", "https://wiki.quorvane.example/wiki/..%2F..%2Fadmin%3Fx%3D1%23top"},
        {"@evil.example", "https://wiki.quorvane.example/wiki/%40evil.example"},
        {"a b\n%zz%", "https://wiki.quorvane.example/wiki/a%20b%0A%25zz%25"},
        {"\xC3\xA9", "https://wiki.quorvane.example/wiki/%C3%A9"},
        {"..", "https://wiki.quorvane.example/wiki/Main_Page"},
        {"%2e%2E", "https://wiki.quorvane.example/wiki/Main_Page"},
        {"...", "https://wiki.quorvane.example/wiki/..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Build(20, c.page), c.address) << c.page;
    EXPECT_EQ(Build(3, "."), "https://wiki.quorvane.example/wiki/List_of_fansites");
}

TEST_F(RtlUrl, CutAddressesNeverSplitAnEscape) {
    // "https://wiki.quorvane.example/wiki/" is 35 characters.
    EXPECT_EQ(Build(20, "a/b", 38), "https://wiki.quorvane.example/wiki/a");
    EXPECT_EQ(Build(20, "a/b", 39), "https://wiki.quorvane.example/wiki/a");
    // 35 characters, "a", the three of "%2F" and the terminator make exactly 40. With 38 or 39 the
    // escape is dropped whole, and here "b" no longer fits.
    EXPECT_EQ(Build(20, "a/b", 40), "https://wiki.quorvane.example/wiki/a%2F");
    EXPECT_EQ(Build(4, "", 9), "https://");
    // One character leaves room for the terminator alone.
    EXPECT_EQ(Build(4, "", 1), "");
}

TEST_F(RtlUrl, EncodingAndSearch) {
    char buffer[64];
    // Five characters stay as they are, the space becomes one plus sign and the other six bytes
    // take three each: 5 + 1 + 18 = 24. The terminator is not counted.
    EXPECT_EQ(UrlEncode("Az09_ -.~%\x7F\xFF", sizeof buffer, buffer), 24u);
    EXPECT_STREQ(buffer, "Az09_+%2D%2E%7E%25%7F%FF");
    // Only whole escapes go in: "%2D" does not fit in 4 with "a+".
    EXPECT_EQ(UrlEncode("a -", 5, buffer), 2u);
    EXPECT_STREQ(buffer, "a+");

    UrlBuildSearch(u"fire \u00e9&x", sizeof buffer, buffer);
    EXPECT_STREQ(buffer, "https://wiki.quorvane.example/wiki/?search=fire+%C3%A9%26x");
    // A long text fills the query without a broken escape at its end.
    std::u16string longText(200, u'\u00e9');
    // The 200 letters would encode to 1200 characters. The buffer has room for the 35 leading
    // characters and a 255-character query, so the query's own limit makes the cut.
    char address[512];
    UrlBuildSearch(longText.c_str(), sizeof address, address);
    std::string text = address;
    size_t query = text.find("?search=") + 8;
    // query points past "?search=", so 8 is added back to count the whole query.
    EXPECT_LE(text.size() - query + 8, 255u);
    EXPECT_EQ((text.size() - query) % 3, 0u);
    // A length divisible by 3 still allows half a letter; ending in both escapes shows the last
    // letter is complete.
    EXPECT_EQ(text.substr(text.size() - 6), "%C3%A9");
}

TEST_F(RtlUrl, MisuseAsserts) {
    char buffer[64];
    EXPECT_ASSERT(UrlBuildDefault(URL_ID_NONE, sizeof buffer, buffer), "urlId != URL_ID_NONE");
    EXPECT_ASSERT(UrlBuildDefault(URL_IDS, sizeof buffer, buffer), "urlId < arrsize(s_urls)");
    // A null page name is misuse, while an empty one means that no page is given.
    EXPECT_ASSERT(UrlBuild(4, nullptr, sizeof buffer, buffer), "pageName");
    EXPECT_ASSERT(UrlBuildDefault(4, 0, buffer), "chars > 0");
    EXPECT_ASSERT(UrlBuild(21, "x", sizeof buffer, buffer), "!pageName[0]");  // news
    EXPECT_ASSERT(UrlBuild(10, "x", sizeof buffer, buffer), "!pageName[0]");  // fixed
    EXPECT_ASSERT(UrlBuild(1, "x", sizeof buffer, buffer), "!pageName[0]");   // help
    EXPECT_ASSERT(UrlBuildSearch(u"", sizeof buffer, buffer), "searchText[0]");
    EXPECT_ASSERT(UrlOpenAddress(""), "url[0]");
}

TEST_F(RtlUrl, OpenHandsOnlyWebAddressesToTheLauncherAsOneArgument) {
    EXPECT_TRUE(UrlOpen(12u));
    // The scheme matches in either case and the address is handed on as written, shell characters
    // included.
    EXPECT_TRUE(UrlOpenAddress("HTTP://example.org/a?b=c&d=$(e)"));
    EXPECT_TRUE(UrlOpen(u"https://example.org/\u00e9"));
    std::vector<std::vector<std::string>> expected = {
        {"xdg-open", "https://account.quorvane.example/modals/change-pw"},
        {"xdg-open", "HTTP://example.org/a?b=c&d=$(e)"},
        {"xdg-open", "https://example.org/\xC3\xA9"},
    };
    EXPECT_EQ(s_launched, expected);

    s_launched.clear();
    // Opened before the refusals, so the first message read belongs to the first address in the
    // loop.
    LogQueueNode* reader = LogQueueOpen(0);
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "-h", "http://",
                            "https:///path", "ftp://example.org", "http://example.org/a b",
                            "http://example.org/\nx", "httpx://example.org", "/usr/bin/xterm"})
        EXPECT_FALSE(UrlOpenAddress(url)) << url;
    EXPECT_FALSE(UrlOpen(u"file:///tmp/report.txt"));
    EXPECT_TRUE(s_launched.empty());
    int severity = 0;
    const char16_t* first = LogQueueRead(reader, &severity);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::u16string(first),
              u"Url: Refusing to open \"file:///etc/passwd\": not an http or https address");
    EXPECT_EQ(severity, 2);
    LogQueueClose(reader);
}

TEST_F(RtlUrl, OpenFileHandsOnlyAbsolutePathsToTheLauncher) {
    EXPECT_TRUE(UrlOpenFile("/home/p/.local/share/Quorvane/NetworkDiag.log"));
    // "--help=/x" contains a slash but does not start with one, and an opener could take it for an
    // option. An empty path is refused with false, unlike the empty address above, which asserts.
    for (const char* path : {"-h", "NetworkDiag.log", "--help=/x", ""})
        EXPECT_FALSE(UrlOpenFile(path)) << path;
    std::vector<std::vector<std::string>> expected = {
        {"xdg-open", "/home/p/.local/share/Quorvane/NetworkDiag.log"}};
    EXPECT_EQ(s_launched, expected);
}

// The real launcher starts a program with the vector as it stands: text a
// shell would act on reaches the program untouched. "touch" stands in for
// the opener, so no browser starts.
TEST_F(RtlUrl, SpawnPassesArgumentsWithoutAShell) {
    TestTempDir dir;
    // If a shell split or expanded this name, touch would create other files and this path would
    // never appear.
    std::string path = dir.File("a;b $(echo c)`d` 'e'");
    const char* argv[] = {"touch", path.c_str(), nullptr};
    ASSERT_TRUE(UrlLaunchSpawn(argv));
    bool made = false;
    // The program may still be running when the launch returns, so its file is polled for, up to
    // 500 waits of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !made; ++i) {
        made = access(path.c_str(), F_OK) == 0;
        if (!made)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(made);

    // A program that cannot be started has to show in the return value.
    const char* missing[] = {"/nonexistent/opener", "x", nullptr};
    EXPECT_FALSE(UrlLaunchSpawn(missing));
}
