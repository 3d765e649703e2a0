// The wizard's first and last pages: the campaign cards ("Chapter"), the
// profession cards ("Profession"), the name entry ("Name") with the camera
// help beside it ("CameraHelp"), and the page that opens over the campaign
// cards when the player clicks a campaign the account cannot choose
// ("Advertisement"). Each page's creation value is the creation record
// (crcontext.h); the advertisement's is a pointer to the clicked card's
// index.
//
// Picking a card sets the record (the campaign at once, the profession as a
// request to the creation server); activating one (double click or Enter)
// also moves the wizard on (notification 6). The campaign masks come from
// the servers; their bits other than 1-3 are ignored. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

inline constexpr uint32_t CR_CHAPTERS = 3;
inline constexpr uint32_t CR_CARD_PROFESSIONS = 10;

// Children of the card pages.
enum : uint32_t {
    CR_PAGE_CHILD_CARDS = 0,
    CR_CHAPTER_CHILD_ADVERT = 1,
    CR_PROFESSION_CHILD_DESCRIPTION = 1,
    CR_PROFESSION_CHILD_NAME = 2,
};
// Children of the advertisement, the name page and the camera help.
enum : uint32_t {
    CR_ADVERT_CHILD_COMING_SOON = 0,
    CR_ADVERT_CHILD_IMAGE = 1,
    CR_ADVERT_CHILD_OK = 2,
    CR_ADVERT_CHILD_URL = 3,
    CR_NAME_CHILD_TEXT = 0,
    CR_NAME_CHILD_CREATOR = 1,
    CR_HELP_CHILD_TEXT = 0,
    CR_HELP_CHILD_IMAGE = 1,
};
// The pages' notification to the wizard: a card was activated.
inline constexpr uint32_t CR_PAGE_NOTIFY_NEXT = 6;

// The pictures (file ids of ours in the data set): a card per campaign and
// per profession, the camera help and an advertisement per campaign card.
inline constexpr uint32_t CR_CHAPTER_CARD_FILE_IDS[CR_CHAPTERS] = {0x4000310, 0x4000311, 0x4000312};
inline constexpr uint32_t CR_PROFESSION_CARD_FILE_IDS[CR_CARD_PROFESSIONS] = {
    0x4000320, 0x4000321, 0x4000322, 0x4000323, 0x4000324, 0x4000325, 0x4000326, 0x4000327, 0x4000328, 0x4000329};
inline constexpr uint32_t CR_CAMERA_HELP_FILE_ID = 0x4000330;
inline constexpr uint32_t CR_ADVERT_FILE_IDS[CR_CHAPTERS] = {0x4000331, 0x4000332, 0x4000333};

// The description text of a profession (1-10).
uint32_t CrProfessionDescriptionText(uint32_t profession);
// Whether the profession's name shows above its description in a text
// language.
bool CrProfessionNameShown(uint32_t language);
// The campaign card to select for a mask (bit c: campaign c): the last
// enabled one, 0 when none is.
uint32_t CrChapterSelectedCard(uint32_t mask);

int CrChapterProc(const FrameMsgHdr* hdr, void* msg, void* out);
int CrProfessionProc(const FrameMsgHdr* hdr, void* msg, void* out);
int CrNameProc(const FrameMsgHdr* hdr, void* msg, void* out);
int CrCameraHelpProc(const FrameMsgHdr* hdr, void* msg, void* out);
int CrAdvertisementProc(const FrameMsgHdr* hdr, void* msg, void* out);
