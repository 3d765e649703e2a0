// Polygon tests of the map and agent code over growable point arrays: the
// winding test and the bounding circle, both computed by the base library's
// routines (base/rtl/math.h).
#pragma once

#include "base/rtl/array.h"
#include "base/rtl/math.h"

// Non-zero winding number of the closed polygon around the point. Each
// edge's side term is truncated toward zero, so an edge whose term lies
// strictly between -1 and 1 does not count: the centre of a square of side
// 1 is outside it. An empty polygon is the caller's error.
int PolygonContainsPoint(const CVector2& point, const CArray<CVector2>& polygon);
// centre = the mean of the points; *radiusSq = the largest squared distance
// of a point from it. The array must not be empty.
void PolygonGetBoundingCircle(const CArray<CVector2>& points, CVector2* centre, float* radiusSq);
