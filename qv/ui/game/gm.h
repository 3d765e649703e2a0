// The in-game view's settings and context as the UI start sets them. The
// game view and its camera are not built yet: the camera settings are
// kept, the context's life is counted, and the mapped value preferences'
// pairs are answered here.
#pragma once

struct PrefMapPair;

void GmCamSetFov(float fov);
void GmCamSetRotationSpeed(float factor);
float GmCamGetFov();
float GmCamGetRotationSpeed();

// The game UI context: made by the UI context, reset when the account
// changes.
void GmContextCreate();
void GmContextDestroy();
void GmContextReset();
bool GmContextExists();
unsigned GmContextGetResetCount();

// The {client value, stored value} pairs of a mapped value preference; an
// empty table (null, 0) for any other preference, and for preference 0,
// whose table the tournament window supplies.
void GmGetPrefMapping(unsigned pref, const PrefMapPair** table, unsigned* count);
