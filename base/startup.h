// Registration of the base library's modules, in a fixed order: the slot
// procedures of property contexts and the like. Every executable calls it
// once before any other base code runs.
#pragma once

void BaseStartup();
