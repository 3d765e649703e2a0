// Test support of the model system: model files from our generator
// (tools/dataset/mdlgen.py) put into a data archive of the test's own.
#pragma once

#include <string>

#include "base/rtl/file.h"
#include "engine/model/mdlformat.h"
#include "testing/testarchive.h"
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

using MdlTestArchive = TestArchive;
