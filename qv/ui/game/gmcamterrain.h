// The camera's ground tests: what keeps the game camera's eye out of the
// terrain. Two questions are asked of the current map each frame:
//
// - the terrain pitch: how far the camera must tilt up so that the line
//   from the point it looks at to the eye clears the terrain profile
//   behind (or before) the character, with a clearance that grows to 40
//   units at the eye's distance;
// - the terrain clearance: where the eye must stand so that a sphere round
//   it does not cut into the triangulated ground, found by dropping the
//   sphere from far above onto the cells beneath it.
//
// World coordinates: x and y span the ground, z grows downward (a smaller z
// is higher); a positive pitch puts the eye above the point it looks at.
// Both read the map only (its rectangle, the terrain's vertex rectangle,
// its drawn profile along a line and its vertex heights) and run on the
// game thread.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/math.h"

struct MapRect;
struct TrnSampleRect;

// The pitch that makes the line from look, along -dir for distance units
// and raised by pitch, clear the terrain's profile (dir a unit 2-D
// direction). lineList is the caller's reusable scratch list. The pitch
// comes back unchanged when dir is zero, the distance is zero, or the map
// has no profile to give along the line (off the terrain: logged once a
// map).
float GmCamTerrainPitch(const CVector2& dir, float pitch, float distance, const CVector3& look,
                        CArray<CVector3>* lineList);

// The point lifted (x and y kept) until a sphere of the radius round it
// rests on the terrain's triangles from above; unchanged when it already
// stands more than the radius above them, lies off the map or the
// terrain's vertices, or is not a finite point.
CVector3 GmCamTerrainClearance(const CVector3& point, float radius);

// The terrain cells (columns x0..x1 - 1, rows y0..y1 - 1, 96 units a side,
// rows from the map's upper edge down) within radius of the point's x and
// y, inside the vertex rectangle; false when none is. The clearance reads
// the heights of these cells' corners and no others.
bool GmCamTerrainCells(const CVector3& point, float radius, const MapRect& mapRect, const TrnSampleRect& vertexRect,
                       TrnSampleRect* cells);

// A sphere (center, radius) moving along the unit direction for less than
// limit units against the triangle (a, b, n), whose face counts from the
// side its normal (n - b) x (a - b) points to: true with *travel the
// distance to the first contact. No contact when the sphere starts within
// radius of the triangle's plane or behind it.
bool GmCamSweepSphereTriangle(const CVector3& center, float radius, const CVector3& direction, float limit,
                              const CVector3& a, const CVector3& b, const CVector3& n, float* travel);
