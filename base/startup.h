// Start-up lists. Registration that other programs make in static
// initialisers (property-context slots, channel tables, command tables) is
// made here by explicit calls, one list per top-level folder, so the order
// is fixed and nothing is dropped by the linker:
//
// - each folder's list lives in <folder>/startup.cpp and is linked as an
//   object file into every executable that links the folder's library
//   (cmake/quorvane.cmake), never left to the linker's choice;
// - each list first calls the lists of the folders below it (net calls
//   engine, engine calls base), and runs once however often it is called,
//   so an executable calls just the topmost list it links;
// - the lists run on the main thread before the program starts any thread.
//
// This is the base library's list: the slot procedures of property contexts
// and the like.
#pragma once

void BaseStartup();
