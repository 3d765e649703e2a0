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

// The composite cache's least form: composites that tests (or, later, the
// composite data) enter, each with its kind and the data file its manifest
// names. Kinds 17 and 19 are never shown on previews.
void CompositeTestAdd(uint32_t id, uint32_t kind, uint32_t manifestFileId);
uint32_t CompositeGetKind(uint32_t id);  // 0 for an unknown id
// The data files of count known composites into files (0 for unknown ones).
void CompositeGetManifestFiles(unsigned count, const uint32_t* ids, uint32_t* files);
// A composite for a profession: the model file id it yields, 0 when it
// cannot be made (always, until composites are built).
uint32_t CompositeCreateFor(uint32_t id, uint32_t profession, uint32_t flags);
// Advances the loads of composites waiting for their files.
void CompositePollPending(float seconds);
unsigned CompositeGetPollCount();
void CompositeTestClearKnown();
