// The select screen's two small dialogs for one character:
// - the delete confirmation, whose Delete button works only once the
//   character's name is typed (gmconfirmname.h); it reports 6 with the
//   name, or 7, and ends; the screen runs the deletion;
// - the rename dialog, opened when the login server asks for a new name:
//   the player types one in a name creator, Rename runs the login server's
//   rename with a wait dialog, and the outcome reports 6 with the old and
//   the new name (the server's spelling) and ends; a refusal shows the
//   error dialog on top and leaves the dialog open to try again; Cancel
//   reports 7 and ends.
// Both take as create parameter a pointer to a word holding the address of
// the character's name. Rename results are outside input: an answer for
// another character is logged and ignored, names are read within their 20
// characters. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

inline constexpr unsigned UI_CHAR_DLG_NAME_CHARS = 20;

enum : uint32_t {
    UI_CHAR_DELETE_TEXT_PROMPT = 469,
    UI_CHAR_DELETE_TEXT_DELETE = 448,
    UI_CHAR_DELETE_TEXT_CANCEL = 24,
};
int UiCharDeleteProc(const FrameMsgHdr* hdr, void* msg, void* out);

enum : uint32_t {
    UI_CHAR_RENAME_CHILD_CANCEL = 0,
    UI_CHAR_RENAME_CHILD_RENAME = 1,
    UI_CHAR_RENAME_CHILD_WAIT = 2,
    UI_CHAR_RENAME_CHILD_ERROR = 3,
    UI_CHAR_RENAME_CHILD_CREATOR = 4,
    UI_CHAR_RENAME_CHILD_TEXT = 5,
};
enum : uint32_t {
    UI_CHAR_RENAME_TEXT_CANCEL = 444,
    UI_CHAR_RENAME_TEXT_RENAME = 445,
    UI_CHAR_RENAME_TEXT_PROMPT = 446,
};
inline constexpr uint32_t UI_CHAR_RENAME_NOTIFY_DONE = 6;  // const UiCharRenameDone*
inline constexpr uint32_t UI_CHAR_RENAME_NOTIFY_CANCELLED = 7;
struct UiCharRenameDone {
    char16_t oldName[UI_CHAR_DLG_NAME_CHARS + 1];
    char16_t newName[UI_CHAR_DLG_NAME_CHARS + 1];
};
int UiCharRenameProc(const FrameMsgHdr* hdr, void* msg, void* out);
