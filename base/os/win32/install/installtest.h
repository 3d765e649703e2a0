// The installer texts and product id that the install tests run with.
#pragma once
#include <cstdint>

#include "base/os/win32/install/install.h"

namespace installtest {

inline const char* const s_texts[INSTALL_STRINGS] = {
    "Quorvane", "&Location", "&Folders", "Select installation folder", "Invalid folder name",
    "Error: unable to create folder.", "OK", "Cancel", "", "Web Site", "Support Web Site",
    "https://www.example/", "https://support.example/",
    "Not enough free space.\n    Required:  %u MB\n    Available: %u MB", "Uninstall Successful",
};
inline const uint8_t s_guid[16] = {};

}  // namespace installtest
