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
