// English string files for tests, written by tools/textgen.py in the layout
// of the local data set (--files-txt at the English run) from lines
// "<id>\t<text>", and the current text context reading them from disk as
// the table's files of language 0, for the life of the object.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "engine/text/text.h"
#include "engine/text/textpriv.h"
#include "qv/const/consttext.h"
#include "testing/testing.h"

inline std::map<uint32_t, std::string> g_constTestStringFiles;  // file id -> path

class ConstTestStrings {
public:
    explicit ConstTestStrings(const std::string& lines) {
        TestWriteFile(m_dir.File("en.txt"), lines);
        const std::string command = "/usr/bin/python3 " + TestDataPath("tools/textgen.py") + " strings " +
                                    m_dir.File("en.txt") + " " + m_dir.Path() + " --files 2 --files-txt " +
                                    std::to_string(0x70000);
        if (std::system(command.c_str()) != 0)
            return;
        std::ifstream list(m_dir.File("files.txt"));
        for (uint32_t fileId, baseId; list >> fileId >> baseId;) {
            std::string name;
            list >> name;
            m_listed.push_back(fileId);
            g_constTestStringFiles[fileId] = m_dir.File(name);
        }
        TextSetDownloadFunc([](uint32_t) {}, TEXT_STRINGS_PER_FILE);
        TextCacheSetFileOps(&s_ops);
        TextSetEncryptedStrings(CONST_STRING_IDS, ConstEncryptedStringBits());
        TextSetLanguageFiles(0, CONST_TEXT_FILES, ConstTextGetFileId(0));
        TextSetLanguage(0);
    }
    ~ConstTestStrings() {
        TextResolveReset();
        TextCacheSetFileOps(nullptr);
        g_constTestStringFiles.clear();
    }
    // The file ids textgen listed, in its order; empty when it failed.
    const std::vector<uint32_t>& Listed() const { return m_listed; }

private:
    static HHandle Open(const char16_t* fileId) {
        auto found = g_constTestStringFiles.find(ExtractArchiveFileId(fileId, nullptr));
        if (found == g_constTestStringFiles.end())
            return nullptr;
        uint32_t error = 0;
        return FileOpen(TestWide(found->second).c_str(), FILE_OPEN_READ, &error);
    }
    // A disk file is read when locked.
    static constexpr TextFileOps s_ops = {Open, [](HHandle) { return true; }, FileLock, FileUnlock, HandleClose};

    TestTempDir m_dir;
    std::vector<uint32_t> m_listed;
};
