#include "testing/testing.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/os/win32/exe/osstr.h"
#include "base/rtl/log.h"

TestTempDir::TestTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qvtest.XXXXXX";
    char* made = mkdtemp(tmpl.data());
    if (!made)
        throw std::runtime_error("cannot create a temporary folder");
    m_path = made;
}

TestTempDir::~TestTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

TestEnvGuard::TestEnvGuard(const char* name) : m_name(name) {
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    if (old)
        m_old = old;
}

TestEnvGuard::~TestEnvGuard() {
    if (m_had)
        setenv(m_name, m_old.c_str(), 1);
    else
        unsetenv(m_name);
    tzset();
}

int TestThreadId() {
    return int(gettid());
}

bool TestAwaitBlocked(int tid) {
    std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    return TestAwait([&] {
        // "tid (name) S ...": the state follows the last ')', as the name
        // may hold one.
        std::string stat = TestReadFile(path);
        size_t end = stat.rfind(')');
        return end != std::string::npos && end + 2 < stat.size() &&
               (stat[end + 2] == 'S' || stat[end + 2] == 'D');
    });
}

std::string TestDataPath(const std::string& relPath) {
    const char* root = std::getenv("QV_TESTDATA");
    return std::string(root && *root ? root : ".") + "/" + relPath;
}

std::u16string TestWide(const std::string& text) {
    std::u16string out(text.size() + 1, u'\0');
    out.resize(OsStrToWide(out.data(), text.c_str(), unsigned(out.size())));
    return out;
}

std::string TestReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void TestWriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

std::vector<std::pair<int, std::u16string>> TestLogRead(LogQueueNode* reader) {
    std::vector<std::pair<int, std::u16string>> lines;
    int severity;
    while (const char16_t* text = LogQueueRead(reader, &severity))
        lines.emplace_back(severity, text);
    return lines;
}

bool TestLogHas(const std::vector<std::pair<int, std::u16string>>& lines, int severity,
                const char16_t* text) {
    for (const auto& [lineSeverity, line] : lines)
        if ((severity < 0 || lineSeverity == severity) && line.find(text) != std::u16string::npos)
            return true;
    return false;
}
