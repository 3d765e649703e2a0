// The large label over the game view: the map's name as a map is entered.
// At most one stands at a time: a new one fades out the others. Least form
// until the label's texts are drawn: the frame keeps the mission it names.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

// The map-name label for the current mission, child 0 of the parent: maps
// shown as type 2, 14 or 18 always get one, others only on outposts;
// mission 646 and a mission the table does not hold never. Returns the
// frame, 0 when none was made.
uint32_t GmLabelShowMapName(uint32_t parentId);
// Every live label fades out over 1 s and goes.
void GmLabelHideAll();
// Create parameter: a pointer to the mission id (uint32_t).
int GmLabelProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The mission a live label names, 0 for any other frame.
uint32_t GmLabelGetMission(uint32_t frameId);
