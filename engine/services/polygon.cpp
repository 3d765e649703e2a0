#include "engine/services/polygon.h"

int PolygonContainsPoint(const CVector2& point, const CArray<CVector2>& polygon) {
    (void)polygon[0];  // an empty polygon asserts as an index past the end
    return MathPointInPolygon2(point, polygon.Ptr(), polygon.Count());
}

void PolygonGetBoundingCircle(const CArray<CVector2>& points, CVector2* centre, float* radiusSq) {
    MathPolygonBoundingCircle(points.Ptr(), points.Count(), centre, radiusSq);
}
