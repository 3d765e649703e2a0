// Install and uninstall: the program places itself in a per-user install
// folder and removes itself again, without a separate installer.
//
// On this platform an installation is the user's own: the program file in
// the install folder (by default "<data home>/<game name>", the data home
// being $XDG_DATA_HOME or ~/.local/share), the product's values under
// "Software\Kestrelo\<product>" in the user's registry hive ("Path", "Src",
// "Territory", "Chapter <n>"), a menu entry
// "<data home>/applications/<product>.desktop" and two web links beside it
// ("<product>-website.desktop", "<product>-support.desktop": installer texts
// 9 to 12; they are optional, a failure to make one does not stop the
// installation). There is one scope, the user's own: nothing is made for
// other users and nothing asks for administrator rights; a folder the user
// cannot write is reported as such.
//
// Every effect is an action with apply and undo. Installing applies the
// actions in order and, when one fails, undoes the applied ones in reverse
// (a program file that was replaced is moved back). Removing builds the
// same list for the installed path and undoes all of it: it deletes only
// what an installation made and the program's own named files beside it.
#pragma once

#include <cstdint>

inline constexpr unsigned INSTALL_STRINGS = 15;

// Once, at start-up: the 15 installer texts (8-bit, kept by pointer) and
// the product's 16-byte instance id.
void InstallInit(const char* const strings[INSTALL_STRINGS], const uint8_t instanceGuid[16]);
// Forgets what InstallInit set. For tests.
void InstallReset();

const char* InstallGetString(unsigned index);
// Sets each control's text (id 0: the dialog's caption) to the installer
// text of the same position in stringIndexes, through the dialog's own
// setter; an index beyond the 15 texts is a failed assertion.
using InstallSetTextProc = void (*)(void* dialog, int controlId, const char* text);
void InstallSetDialogTexts(void* dialog, InstallSetTextProc setText, unsigned count,
                           const int* controlIds, const unsigned* stringIndexes);

// Starts a program without a shell: file with the arguments as they are
// (no word splitting, no quoting, nothing expanded), in folder (null: the
// current one). The verb "open" is the only one this platform has. True
// when it started; *pid (when given) is its process id.
struct InstallShellRequest {
    const char* verb;
    const char* file;
    const char* const* args;  // null-terminated, without the program's name; may be null
    const char* folder;
};
bool InstallShellExecute(const InstallShellRequest* request, int* pid);
void InstallGetStringWide(unsigned index, unsigned chars, char16_t* dest);
const char16_t* IInStrGetLocalizedGameName();

// 1 and the installed program's full path, or 0 and an empty text. Read
// only from the user's own settings.
int InstallGetPath(unsigned chars, char16_t* out);
void InstallGetCdPath(char16_t* out, unsigned chars);
uint32_t InstallGetTerritory();  // 0xFFFFFFFF when absent
void InstallSetTerritory(uint32_t value);
void InstallSetChapterInstalled(int chapter);
// "<data home>/<game name>".
void InstallGetUserDataPath(char16_t* out, unsigned chars);
// The menu entry's path.
void InstallGetMenuEntryPath(char16_t* out, unsigned chars);

// 1 when the program may go on: its own folder is writable. Otherwise says
// so and returns 0 (there is no elevated restart here).
int InstallCheckAdmin();

// 1 installed, 0 failed (everything undone). The image is written to
// targetPath (beside it as ".tmp" when targetPath is the running program)
// and handed to the self-patch step.
int InstallRun(const void* image, uint32_t size, const char16_t* targetPath, bool patchOption);
// Removes the installation that "Path" names.
void InstallRemove();

// The folder to propose: the installed copy's folder; else, for the game
// itself, its own folder; else (a setup program, "QvSetup" or
// "QvSetupFull") the first of "<data home>/<game name>" and
// "<documents>/<game name>" that can be made and written (checked and
// removed again), else "$HOME/<game name>" unchecked.
void InstallGetDefaultFolder(unsigned chars, char16_t* out);
// 1 when the folder is usable, else 0 after a message naming the folder
// and the system's reason.
int InstallCheckFolder(void* owner, unsigned chars, char16_t* path);
// Lets the user pick another folder (infolder.h): runs the dialog modally
// with path as the proposal; 1 and the checked folder in path (up to chars)
// when confirmed, else 0 with path unchanged.
int InstallFolderDialog(unsigned chars, char16_t* path);

// Hooks: how messages reach the user (default: the log) and what takes the
// installed image over (default: the self-patch step).
using InstallMessageProc = void (*)(const char* text, const char* caption);
void InstallSetMessageProc(InstallMessageProc proc);
using InstallPatchProc = void (*)(const void* image, uint32_t bytes, const char16_t* path,
                                  bool patchOption);
void InstallSetPatchProc(InstallPatchProc proc);
// Free space needed in units of 1,000,000 bytes (default 3600).
void InstallSetRequiredSpace(uint32_t megabytes);
// The running program counts as a setup program (for the default folder)
// when on; tests run as one. InstallReset turns it off.
void InstallTreatAsSetupProgram(bool on);
// Makes the action of that index (0 = first) report failure after it was
// applied. For tests; -1 turns it off.
void InstallFailAction(int index);
