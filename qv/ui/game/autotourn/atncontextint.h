// The tournament windows' context record.
#pragma once

struct AtnContext {};
extern AtnContext* g_atnContext;  // while the interface runs
