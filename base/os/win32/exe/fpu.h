// The x87 unit's precision control: bits 8-9 of its control word, 0 for
// single, 2 for double and 3 for extended precision.
//
// Code that relies on a precision (the graphics back end runs in single
// precision) sets it around its work and puts it back; the message pump
// puts it back after window procedures that changed it. Where the processor
// has no x87 unit the precision reads as 3 and setting it does nothing.
#pragma once

unsigned OsFpuGetPrecision();
// Sets the precision when it differs; returns the previous one.
unsigned OsFpuSetPrecision(unsigned precision);
