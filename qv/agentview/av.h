// Agent views: the models and labels of the agents on the map. So far only
// hiding them all while something else draws the map (the load screen's
// snapshot); there are no agent views to hide yet.
#pragma once

// Nested: the first hide hides every agent view, the last show shows them
// again. Game thread only.
void AvAgentsHide();
void AvAgentsShow();
// Whether the agent views are hidden now.
bool AvAgentsHidden();

// The views of a new map's agents start (AvInit) and all of them go when
// the map is left (AvDestroyAll). There are no views yet: the calls are
// counted for tests.
void AvInit();
void AvDestroyAll();
unsigned AvGetInitCount();
unsigned AvGetDestroyAllCount();

// The agents' shadow preference (slot 0: the shadow quality).
void AvSetShadowPref(unsigned slot, int value);
int AvGetShadowPref(unsigned slot);
void AvTestReset();
