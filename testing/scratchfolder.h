// A folder of its own under the temporary folder for one fuzz input, removed
// when the input is done, so a fuzzing run or a seed replay leaves nothing
// behind. Header-only: fuzz targets link no test support library.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/os/win32/exe/ostext.h"
#include "base/rtl/file.h"

class CScratchFolder {
public:
    explicit CScratchFolder(const char* prefix) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
        if (!mkdtemp(tmpl.data()))
            std::abort();
        m_path = tmpl;
    }
    ~CScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    std::string HostFile(const char* name) const { return m_path + "/" + name; }
    std::u16string File(const char* name) const {
        std::string path = HostFile(name);
        std::u16string wide(path.size() + 1, u'\0');
        wide.resize(OsStrToWide(wide.data(), path.c_str(), unsigned(wide.size())));
        return wide;
    }
    // An archive of its own in the folder, made the default archive the
    // file functions read and write.
    HArchive OpenDefaultArchive() const {
        uint32_t error = 0;
        HArchive archive = ArchiveOpen(File("a.dat").c_str(), FILE_OPEN_READ | FILE_OPEN_WRITE, &error, nullptr, nullptr);
        if (!archive)
            std::abort();
        FileSetDefaultArchive(archive);
        return archive;
    }

private:
    std::string m_path;
};
