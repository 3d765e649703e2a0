// The wizard's sex page ("Sex", a card select of two cards): each card
// shows a live figure of the character as the creation record stands, one
// of each sex, dressed in the campaign's starter items and drawn every
// frame into a 256 x 512 render target of its own; on a device that cannot
// draw into textures the cards show two fixed pictures instead. Choosing a
// card sets the record's sex; activating one also moves the wizard on.
//
// The two render targets and their materials are shared by every sex page
// and live while one exists; a device reset makes them again and hands the
// cards the new materials before the next drawing. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"

struct FrameMsgHdr;
using HGrTexture = HHandle;

enum : uint32_t { CR_SEX_CHILD_CARDS = 0 };
inline constexpr uint32_t CR_SEX_TARGET_WIDTH = 256, CR_SEX_TARGET_HEIGHT = 512;
// The card labels by sex.
inline constexpr uint32_t CR_SEX_LABEL_TEXTS[2] = {421, 420};
// The fixed pictures by sex (ours, in the data set).
inline constexpr uint32_t CR_SEX_PICTURE_FILE_IDS[2] = {0x4000340, 0x4000341};
// The figures' camera follows this attachment point of the model.
inline constexpr uint32_t CR_SEX_CAMERA_KEY = 36543;

int CrSexProc(const FrameMsgHdr* hdr, void* msg, void* out);

struct CrContext;
// The campaign whose starter items the figures wear: a player-against-
// player character's campaign index + 1, the others the chosen campaign,
// the first before one is chosen.
uint32_t CrSexStarterCampaign(const CrContext* context);

// The shared render target the figure of a sex (0 or 1) is drawn into;
// null while there is none (no sex page, or a device that cannot draw
// into textures).
HGrTexture CrSexGetTarget(uint32_t sex);
