// Test support of the model system: model files from our generator
// (tools/dataset/mdlgen.py) put into a data archive of the test's own.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "base/rtl/file.h"
#include "engine/model/mdlformat.h"
#include "testing/testarchive.h"
#include "testing/testing.h"

// The bytes mdlgen.py writes for a JSON description.
inline std::string MdlTestGenerate(const std::string& desc) {
    return TestRunReference("tools/dataset/mdlgen.py", desc);
}

// The bytes mdlgen.py writes for each of several JSON descriptions, from one
// run of the generator (Python starts once for them all).
inline std::vector<std::string> MdlTestGenerateMany(const std::vector<std::string>& descs) {
    TestTempDir dir;
    std::string list = "[";
    for (const std::string& desc : descs)
        list += (list.size() > 1 ? ",\n" : "") + desc;
    TestWriteFile(dir.File("list.json"), list + "]");
    const std::string command = "/usr/bin/python3 " + TestDataPath("tools/dataset/mdlgen.py") + " --many " +
                                dir.File("list.json") + " " + dir.File("out");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> out;
    for (size_t i = 0; i < descs.size(); ++i)
        out.push_back(TestReadFile(dir.File("out." + std::to_string(i))));
    return out;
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

// A 32-bit TGA of width x height texels of one ARGB colour (rows from the
// top), for pictures that tests put in the archive.
inline std::string MdlTestSolidTga(unsigned width, unsigned height, uint32_t argb) {
    std::string out(18, '\0');
    out[2] = 2;
    out[12] = char(width & 0xFF), out[13] = char(width >> 8);
    out[14] = char(height & 0xFF), out[15] = char(height >> 8);
    out[16] = 32;
    out[17] = 0x28;
    for (unsigned i = 0; i < width * height; ++i)
        for (unsigned shift = 0; shift < 32; shift += 8)
            out.push_back(char(argb >> shift & 0xFF));
    return out;
}

using MdlTestArchive = TestArchive;
