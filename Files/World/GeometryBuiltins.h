// The tests behind the geometry built-ins (point_in_*, rectangle_in_*).
// The rectangle tests answer 0 apart, 1 wholly inside, 2 overlapping.
#pragma once

// Barycentric, in double precision: the edges from the first vertex count as
// inside (the second and third vertices excepted), the far edge as outside;
// a degenerate triangle holds no point.
bool Geom_PointInTriangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3);
// The least and greatest dot product of count points (x, y pairs) with the axis.
void Geom_ProjectPolygon(const float* points, int count, float ax, float ay, float* lo, float* hi);
int  Geom_RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2, float dy2);
// Corners in the order passed; shapes that only touch are apart.
int  Geom_RectangleInTriangle(double sx1, double sy1, double sx2, double sy2, double x1, double y1, double x2, double y2,
                              double x3, double y3);
int  Geom_RectangleInCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float radius);
