// Composites: the characters' layered models. Not built yet beyond what
// the client's start and exit call: the composite data are "loaded" and
// the cache emptied, and both are counted.
#pragma once

// Loads the composite data (archive file COMPOSITE_DATA_FILE_ID).
inline constexpr unsigned COMPOSITE_DATA_FILE_ID = 13290;
void CompositeLoadData();
// Empties the composite cache.
void CompositeReset();
bool CompositeIsLoaded();
unsigned CompositeGetResetCount();
void CompositeTestReset();

// The controlled player's composite summary, as the character summary
// upload reads it: the profession word and up to five composites.
#include <cstdint>
inline constexpr unsigned COMPOSITE_SUMMARY_ITEMS = 5;
struct CompositeSummary {
    uint32_t profession;
    uint32_t count;
    uint32_t ids[COMPOSITE_SUMMARY_ITEMS];
    uint32_t colours[COMPOSITE_SUMMARY_ITEMS];
    uint32_t values[COMPOSITE_SUMMARY_ITEMS];
};
// 0 without a controlled composite (there are none until composites are
// built; tests set one).
int CompositeGetSummary(uint32_t flags, CompositeSummary* out);
// The composite of the player the camera follows; 0: none.
void CompositeSetControlledPlayer(uint32_t composite);
// Whether the composite cache knows the id (tests name the known ones).
bool CompositeIsKnown(uint32_t id);
void CompositeTestSetSummary(const CompositeSummary* summary, uint32_t knownId);
