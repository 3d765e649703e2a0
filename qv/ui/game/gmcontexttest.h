// The in-game context's test support (gmcontext_testsupport.cpp).
#pragma once

#include <string>
#include <vector>

// The area contexts' calls since the last take, each with " +h" and " +p"
// when the help guide's and the person notices' contexts existed then.
std::vector<std::string> GmContextTestTakeAreaCalls();
