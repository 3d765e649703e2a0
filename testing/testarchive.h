// A data archive of the test's own, in a temporary folder of its own, the
// default archive while open.
#pragma once

#include "base/rtl/file.h"
#include "testing/testing.h"

class TestArchive {
public:
    ~TestArchive() { Close(); }
    // Opens it and makes it the default (only outside a context may it
    // become that); false, with the test failed, when it does not open.
    [[nodiscard]] bool Open() {
        uint32_t error = 0;
        m_archive = ArchiveOpen(TestWide(m_dir.File("a.dat")).c_str(),
                                FILE_OPEN_READ | FILE_OPEN_WRITE, &error, nullptr, nullptr);
        EXPECT_NE(m_archive, nullptr) << "error " << error;
        if (!m_archive)
            return false;
        FileSetDefaultArchive(m_archive);
        return true;
    }
    void Close() {
        if (m_archive)
            HandleClose(m_archive);
        m_archive = nullptr;
    }
    HArchive Handle() const { return m_archive; }

private:
    TestTempDir m_dir;
    HArchive m_archive = nullptr;
};
