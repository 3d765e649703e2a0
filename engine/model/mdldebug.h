// Inside the model system: the debug views (mdldebug.cpp), an overlay model
// drawn with an instance that shows a hidden aspect of its model.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

class ModelInstance;
struct ModelPlane;
struct ModelCylinder;

// Builds the overlay of a view on an instance without one: 1 when it made
// one, 0 when the view shows nothing for this model (or is not a view).
unsigned ModelBuildDebugView(ModelInstance* m, unsigned view);
// Closes the overlay and builds the stored view again (view 0: nothing).
unsigned ModelRebuildDebugView(ModelInstance* m);

// The triangles of the convex volume of planes (unit normals, inside where
// n . v + d <= 0), each polygon fanned from its first corner; a set that
// encloses nothing gives none.
struct ModelDebugVertex {
    float x, y, z, nx, ny, nz, u, v;
};
void ModelDebugVolumeTriangles(const ModelPlane* planes, unsigned count, CArray<ModelDebugVertex>* out);
// The heights {low, high} of a cylinder record {radius, a, b} as views 7
// and 8 draw it: between -u and -w.
void ModelDebugCylinderRange(const ModelCylinder& c, float range[2]);
