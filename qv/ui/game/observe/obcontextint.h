// The observer windows' context record.
#pragma once

struct ObContext {};
extern ObContext* g_obContext;  // while the interface runs
