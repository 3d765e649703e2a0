// Test support of the model system: model files from our generator
// (tools/dataset/mdlgen.py) put into a data archive of the test's own.
#pragma once

#include <string>

#include "base/rtl/file.h"
#include "engine/model/mdlformat.h"
#include "testing/testing.h"

// The bytes mdlgen.py writes for a JSON description.
inline std::string MdlTestGenerate(const std::string& desc) {
    return TestRunReference("tools/dataset/mdlgen.py", desc);
}

// Writes bytes as a stream of fileId in the default archive; the model's
// name (the pseudo path of the file id).
inline std::u16string MdlTestPutArchive(uint32_t fileId, const std::string& bytes,
                                        unsigned stream = MDL_STREAM_EXPANDED) {
    char16_t path[4];
    FileMakeArchivePath(fileId, stream, path);
    uint32_t error = 0;
    HFile file = FileOpen(path, FILE_OPEN_WRITE, &error);
    EXPECT_NE(file, nullptr) << error;
    if (file) {
        FileWriteData(file, bytes.data(), uint32_t(bytes.size()));
        HandleClose(file);
    }
    FileMakeArchivePathId(fileId, path);
    return std::u16string(path);
}

// A data archive in a temporary folder of its own, the default while open.
class MdlTestArchive {
public:
    ~MdlTestArchive() { Close(); }
    [[nodiscard]] bool Open() {
        uint32_t error = 0;
        m_archive = ArchiveOpen(TestWide(m_dir.File("models.dat")).c_str(),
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

private:
    TestTempDir m_dir;
    HArchive m_archive = nullptr;
};
