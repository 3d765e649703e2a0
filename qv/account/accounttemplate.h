// The template store: the player's skill and equipment templates, kept as
// small text files under the per-user data folder ("Templates/Skills" and
// "Templates/Equipment"), one template code per ".txt" file, in folders the
// player may arrange as he likes. A template's name is its path below its
// type's folder without the extension, with '\' between folders.
//
// Loading a type lists its folders and files and gives each an id (ids
// start at 1; a freed id is handed out again first); a template's file is
// read only when it is asked for, and its record is then cached. Saves,
// renames and deletes work whether or not the type is loaded, and tell the
// template windows through UI messages what changed.
//
// Names come from the player and from the disk: they are cleaned (no
// leading blanks or dots, none of . * : / < > | " ?, no trailing blanks),
// split at '\' with empty parts dropped, and every file is reached without
// following a symbolic link below the type's folder, so no name leads to a
// file outside it. Files are read up to 4 KiB.
//
// The store is the account client's and belongs to the current property
// context; game thread only.
#pragma once

#include <cstdint>

#include "qv/template/templatecode.h"

enum : uint32_t {
    ACCOUNT_TEMPLATE_TYPE_SKILL = 0,
    ACCOUNT_TEMPLATE_TYPE_EQUIP = 1,
    ACCOUNT_TEMPLATE_TYPES = 2,
};
enum : uint32_t {
    ACCOUNT_TEMPLATE_STORE_LOCAL = 0,
    ACCOUNT_TEMPLATE_STORES = 1,
};
// Paths and names, terminator included.
inline constexpr unsigned ACCOUNT_TEMPLATE_PATH_CHARS = 260;

// UI messages; the payload is the number itself (a template id, or the type
// for the load), not a record.
enum : uint32_t {
    UI_MSG_ACCOUNT_TEMPLATE_ADDED = 0x10000002,     // a save made a new template
    UI_MSG_ACCOUNT_TEMPLATE_RELEASED = 0x10000003,  // deleted, renamed, unloaded or cleared
    UI_MSG_ACCOUNT_TEMPLATE_LOADED = 0x10000004,    // a type's list is ready
    UI_MSG_ACCOUNT_TEMPLATE_REPLACED = 0x10000005,  // a save replaced a template's record
};

// Lists a type's folders and files once; later calls do nothing until the
// type is unloaded.
void AccountCliTemplateLoadType(uint32_t type);
bool AccountCliTemplateIsReady(uint32_t type);
// Forgets the type's folders and templates (UI RELEASED for each template).
void AccountCliTemplateUnloadType(uint32_t type);

// Cursors: pass 0 to start, then the id the last call gave. They walk the
// ids in increasing order and stop at entries whose path holds the filter
// with no '\' after it: an empty filter gives the top level, "Pvp\" what lies
// directly in the folder Pvp. At the end *id is 0 and the result false.
bool AccountCliTemplateEnumDir(uint32_t type, const char16_t* filterPath, uint32_t* dirId);
bool AccountCliTemplateEnum(uint32_t type, const char16_t* filterPath, uint32_t* templateId);

const char16_t* AccountCliTemplateDirGetName(uint32_t dirId);
// The name after the template's last '\'.
const char16_t* AccountCliTemplateGetName(uint32_t templateId);
uint32_t AccountCliTemplateGetStore(uint32_t templateId);
uint32_t AccountCliTemplateGetType(uint32_t templateId);
// The type's folder: the per-user data folder joined with its name.
void AccountCliTemplateGetDirPath(uint32_t type, uint32_t unused,
                                  char16_t (&path)[ACCOUNT_TEMPLATE_PATH_CHARS]);

// Error words are TEMPLATE_ERROR_*; error may be null.
bool AccountCliTemplateLoadSkill(uint32_t templateId, TemplateSkill* data, uint32_t* error);
bool AccountCliTemplateLoadEquip(uint32_t templateId, TemplateEquip* data, uint32_t* error);
// Saves over an existing template of the name.
bool AccountCliTemplateSaveSkill(uint32_t store, const char16_t* name, const TemplateSkill& data,
                                 uint32_t* error);
bool AccountCliTemplateSaveEquip(uint32_t store, const char16_t* name, const TemplateEquip& data,
                                 uint32_t* error);
// Saves the template under the new name, never over an existing file, then
// deletes the old one. A template never read since it was listed is read
// first; one whose file holds no valid code is not renamed (file error).
void AccountCliTemplateRename(uint32_t templateId, const char16_t* newName, uint32_t* error);
bool AccountCliTemplateDelete(uint32_t templateId, uint32_t* error);
// TEMPLATE_CODE_SKILL, TEMPLATE_CODE_EQUIP or TEMPLATE_CODE_INVALID.
unsigned AccountCliTemplateCodeGetKind(const char16_t* templateCode);

// The template codec, for the template windows.
void AccountCliTemplateSkillEncode(const TemplateSkill& data, CArray<char16_t>* text);
bool AccountCliTemplateSkillDecode(const char16_t* code, TemplateSkill* data, uint32_t* error);
void AccountCliTemplateEquipEncode(const TemplateEquip& data, CArray<char16_t>* text);
bool AccountCliTemplateEquipDecode(const char16_t* code, TemplateEquip* data, uint32_t* error);
bool AccountCliTemplateSkillUsesSecondary(const TemplateSkill& data);
void AccountCliTemplateSkillClearUnusedSecondary(TemplateSkill* data);

// The account record's store, and its clearing when the record goes (UI
// RELEASED for each template).
struct AccountTemplateStore;
AccountTemplateStore* AccountTemplateStoreCreate();
void AccountTemplateStoreDestroy(AccountTemplateStore* store);  // null is accepted
