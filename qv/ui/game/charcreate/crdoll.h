// The wizard's link to the character on the pregame stage ("Doll", the
// wizard's child 4, made with the wizard and shown from the appearance step
// on) and its download indicator ("Download", the Doll's child 0).
//
// The Doll tells the pregame scene (CrContextGetSceneFrame) the record's
// appearance word (scene message 74) and puts on the items the creation
// server has equipped (75 {item, equip slot}); the weapons (equip slots 0
// and 1) and the helm (4) stay off outside the body step, where the helm
// follows the record's show-helm flag. An item goes on only once every file
// it names is in the data archive: until then its slot stays empty and the
// indicator shows the piece's icon; each render retries the waiting slots.
// Once the login server has the new character (the wizard answers its
// query 0x10000168 with 1) nothing more is put on.
//
// Item ids come from the server and go through the item client's check:
// an id it does not hold is logged and shown as nothing. The file table is
// shared by every Doll page, holds at most CR_DOLL_FILES_MAX files, and
// closes its handles with the last page. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

enum : uint32_t { CR_DOLL_CHILD_DOWNLOAD = 0 };
inline constexpr char16_t CR_DOLL_FORM[] = u"CharCreate-Doll";

// The indicator: 70 adds an equip slot's icon, 71 removes it (msg: the
// equip slot as the pointer's value).
enum : uint32_t {
    CR_DOWNLOAD_MSG_ADD = 70,
    CR_DOWNLOAD_MSG_REMOVE = 71,
};
enum : uint32_t { CR_DOWNLOAD_CHILD_LABEL = 0 };  // the icon of equip slot e is child e + 1
inline constexpr uint32_t CR_DOWNLOAD_TEXT = 684;
// Eight 32 x 32 icons in a 128 x 64 picture (ours).
inline constexpr uint32_t CR_DOWNLOAD_ART_FILE_ID = 0x40003D0;
inline constexpr uint32_t CR_DOWNLOAD_NO_ICON = 8;
inline constexpr float CR_DOWNLOAD_ICON_SIZE = 24, CR_DOWNLOAD_ICON_STEP = 28, CR_DOWNLOAD_LABEL_GAP = 4;
inline constexpr float CR_DOWNLOAD_FADE_SECONDS = 0.5f;
// The icon an equip slot (0-8) waits with, CR_DOWNLOAD_NO_ICON for none.
uint32_t CrDownloadIcon(uint32_t equipSlot);

inline constexpr uint32_t CR_DOLL_FILES_MAX = 4096;
// Whether every archive file of the item is here to be read: a composite
// item's composite files, else its model file. False once the login server
// has the character; true for an id the item client does not hold and for
// a composite the catalogue lacks (nothing to load).
bool CrItemFilesReady(uint32_t itemId);
// Whether the file is in the archive and read: the first ask requests it
// from the download system; a ready file's handle is closed with release.
bool CrFileReady(uint32_t fileId, bool release);
// The files the table holds (test support and diagnostics).
uint32_t CrDollFileCount();

int CrDollProc(const FrameMsgHdr* hdr, void* msg, void* out);
int CrDownloadProc(const FrameMsgHdr* hdr, void* msg, void* out);
