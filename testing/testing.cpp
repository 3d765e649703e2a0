#include "testing/testing.h"

#include <cstdlib>
#include <filesystem>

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
