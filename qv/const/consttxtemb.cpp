#include "qv/const/consttxtemb.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/sysinfo.h"

namespace {

constexpr unsigned VARIANTS = 11;

// English texts (variant 0). Narrow text is UTF-8 on this platform, so the
// apostrophe of text 57 is U+2019 in UTF-8. The translations of variants 1
// to 10 come with the game data; until then every variant is the English
// text. Texts 38 and 39 are the product's web addresses: placeholders under
// .example like every other site of the program.
constexpr const char* s_english[TEXTEMBS] = {
    "Quorvane is currently installed at this location:",
    "What would you like to do?",
    "Internet Cafe Setup",
    "> Run Quorvane from its current location",
    "> Reinstall Quorvane to its current location",
    "> Uninstall Quorvane",
    "> Patch Quorvane",
    "Repairing data archive...",
    "Unable To Connect\n\nQuorvane is unable to connect to the Kestrelo network. Please verify "
    "that your Internet connection is working, or try again in a few minutes.",
    "Unable To Install\n\nThe installer could not write Quorvane to the specified directory. "
    "Please check that you have administrative access, that you have permission to install "
    "programs in the specified directory, and that there is sufficient space available on the "
    "drive.",
    "Unable To Open Archive File\n\nQuorvane is unable to access its archive file %S. Please "
    "verify that this file is accessible and writeable, and that no other program is currently "
    "using it.",
    "Already Running\n\nQuorvane is unable to start because another copy is already running on "
    "this computer, or because the application has insufficient rights to successfully detect "
    "whether another copy is already running on this computer.",
    "Change...",
    "OK",
    "Connecting to Kestrelo",
    "Connecting to Kestrelo...",
    "Downloading...",
    "Downloading %u.%uMB (%uKB/sec)",
    "Downloading %uKB (%uKB/sec)",
    "Decompressing",
    "Loading",
    "Download failed!",
    "%u file remaining",
    "%u files remaining",
    "Installing data archive...",
    "Please insert disc %u.",
    "Disable virus scanner if you experience installation issues.",
    "Quorvane",
    "&Location",
    "&Folders",
    "Select installation folder",
    "Invalid folder name",
    "Error: unable to create folder.",
    "OK",
    "Cancel",
    "C:\\Program Files",
    "Quorvane Web Site",
    "Quorvane Support Web Site",
    "https://www.quorvane.example/",
    "https://support.quorvane.example/",
    "The location you've chosen to install Quorvane is on a disk that doesn't have enough free "
    "space.\n    Required:  %u MB\n    Available: %u MB\n\nPlease choose an alternate location "
    "or free additional disk space to proceed with installation.",
    "Uninstall Successful",
    "&Send report to Kestrelo",
    "Don't send",
    "A serious error has occurred that prevents the program from continuing to run; however, "
    "your help can help prevent this error from occurring in the future by reporting the error "
    "to Kestrelo. Please press the send button to report this error.",
    "Your assistance in tracking this error is greatly appreciated, and your email address will "
    "not be used for any purpose other than in relation to this error report.",
    "&Please enter any notes you think might be helpful to solving this problem.",
    "&Include email reply address",
    "Your error log has been sent to Kestrelo. Your help is appreciated!",
    "An error prevented your email from being sent to Kestrelo!",
    "Cancel send:%u",
    "Sho&w details >>",
    "Quorvane",
    "Yes",
    "No",
    "OK",
    "Do you want to continue?",
    "Quorvane has detected that your System\xE2\x80\x99s Video Card is an unsupported hardware "
    "device. Please be certain that your Video Card meets the minimum system requirements to "
    "play Quorvane as intended.",
    "Quorvane has encountered an unrecoverable graphics driver error and must terminate.\n\n"
    "Clicking on the URL below will open a web page with more information.",
    "Unable to initialize 3D output. Please verify that you have installed DirectX 8 and an "
    "updated video driver.\n\nClick the URL below to open a web page with more information.",
    "Unable to revert to previous video settings. Please verify that you have installed DirectX "
    "8 and an updated video driver.\n\nClick the URL below to open a web page with more "
    "information.",
    "Gathering adapter settings",
    "Detecting network connections",
    "Discovering external address",
    "Checking server connectivity",
    "Tracing network routes",
    "Running DirectX diagnostic",
    "Testing",
    "Complete",
    "&Cancel",
    "Canceling",
    "&View results",
};

struct TextEmb {
    unsigned id;
    const char* variants[VARIANTS];
};

const TextEmb* Table() {
    static const auto* s_table = [] {
        static TextEmb table[TEXTEMBS];
        for (unsigned i = 0; i < TEXTEMBS; ++i) {
            table[i].id = i;
            for (const char*& variant : table[i].variants)
                variant = s_english[i];
        }
        return table;
    }();
    return s_table;
}

}  // namespace

unsigned ConstTextEmbVariant(int codePageGroup, int language) {
    struct Pair {
        int group, language;
    };
    constexpr Pair s_pairs[] = {{2, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5},
                                {3, 6}, {4, 7}, {5, 8}, {6, 9}, {7, 10}};
    for (const Pair& pair : s_pairs)
        if (pair.group == codePageGroup && pair.language == language)
            return unsigned(language);
    return 0;
}

const char* ConstTextEmbGet(unsigned textEmb) {
    ASSERT(textEmb < TEXTEMBS);
    return Table()[textEmb].variants[ConstTextEmbVariant(OsGetCodePageGroup(), OsGetUserLanguage())];
}
