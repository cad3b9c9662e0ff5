// Instance geometry, motion and collision tests: the bounding box derived
// from the mask sprite, scales, angle and position; speed and direction kept
// in step with hspeed and vspeed; one motion step (friction, gravity,
// position); and the tests of an instance against a point, a rectangle, an
// ellipse, a line or another instance.
#pragma once
#include "Files/World/SpriteMask.h"

class CInstance;

// ---- Seams -----------------------------------------------------------------

// A sprite's collision record, read from the world's mask table
// (SpriteMask_Get), which the sprite code fills; null when it holds none.
const SpriteMask* InstanceGeometry_Sprite(int sprite);
// The sprite an instance's collisions use: mask_index when set, else
// sprite_index; null when missing.
const SpriteMask* Instance_MaskSprite(const CInstance* instance);

// Game option: inclusive bounding boxes (right and bottom are the last
// covered pixel, box edges rounded to whole pixels).
void InstanceGeometry_SetInclusiveBoxes(bool inclusive);

// ---- Bounding box ------------------------------------------------------------

// Recomputes the box from mask, scales, angle and position, sets or clears
// the precise flag and clears the out-of-date flag; with updateTree the
// collision tree is told. A NaN or infinite bound raises a script error.
void Instance_ComputeBox(CInstance* instance, bool updateTree);
// Recomputes the box first when it is out of date.
void Instance_RefreshBox(CInstance* instance);

// ---- Geometry setters --------------------------------------------------------

void Instance_SetPosition(CInstance* instance, float x, float y);
void Instance_SetImageXScale(CInstance* instance, float v);
void Instance_SetImageYScale(CInstance* instance, float v);
void Instance_SetImageAngle(CInstance* instance, float v);   // NaN raises
void Instance_SetSprite(CInstance* instance, int sprite);
void Instance_SetMask(CInstance* instance, int mask);
float Instance_GetImageIndex(CInstance* instance);
int   Instance_GetImageNumber(const CInstance* instance);
// Path positions are kept within 0..1.
void Instance_SetPathPosition(CInstance* instance, float v);
void Instance_SetPathPositionPrevious(CInstance* instance, float v);

// ---- Motion ------------------------------------------------------------------

void Instance_UpdateSpeedFromHV(CInstance* instance);
void Instance_UpdateHVFromSpeed(CInstance* instance);
void Instance_SetDirection(CInstance* instance, float degrees);
void Instance_AddMotion(CInstance* instance, float degrees, float amount);
// One step of motion without a physics world, in three parts: friction and
// gravity; one step along the path (Instance_AdvancePath, which places the
// instance itself and leaves hspeed and vspeed at 0); then the position
// moves by hspeed and vspeed. The frame's motion walk runs the parts itself
// so that End Of Path comes between the path step and the move.
void Instance_ApplyFrictionAndGravity(CInstance* instance);
void Instance_MoveBySpeed(CInstance* instance);

// ---- Paths ------------------------------------------------------------------

// The path assets belong to the game-data code, which registers these.
struct PathHooks {
    bool   (*exists)(int path);
    double (*length)(int path);
    // The point at position t (0..1) and the point speed there (100: normal).
    void   (*position)(int path, double t, double* x, double* y, double* speed);
    int    (*count)();   // the number of path slots
};
void InstanceGeometry_SetPathHooks(const PathHooks* hooks);
int  InstanceGeometry_PathCount();   // 0 without path hooks
// Starts a path: absolute paths move the instance to their starting point;
// relative ones run from where the instance stands.
void Instance_StartPath(CInstance* instance, int path, float speed, float scale, float orientation, bool relative,
                        int endAction);
// One step along the path; true when the path ended with a non-zero speed.
bool Instance_AdvancePath(CInstance* instance);

// ---- Collision tests ---------------------------------------------------------

struct QuadPoint { double x, y; };
struct Quad { QuadPoint p[4]; };

// The instance's mask rectangle turned by image_angle: false without a mask sprite.
bool Instance_GetOrientedQuad(const CInstance* instance, Quad* out);
bool Quad_Overlap(const Quad& a, const Quad& b);
bool Quad_ContainsPoint(const Quad& q, double x, double y);
bool Quad_IntersectsEllipse(const Quad& q, double cx, double cy, double rx, double ry);
bool Quad_IntersectsLine(const Quad& q, double x1, double y1, double x2, double y2);

bool Instance_CollisionPoint(CInstance* instance, double x, double y, bool precise);
bool Instance_CollisionRectangle(CInstance* instance, double x1, double y1, double x2, double y2, bool precise);
bool Instance_CollisionEllipse(CInstance* instance, double x1, double y1, double x2, double y2, bool precise);
bool Instance_CollisionLine(CInstance* instance, double x1, double y1, double x2, double y2, bool precise);
bool Instance_CollidesWithInstance(CInstance* a, CInstance* b, bool refresh);

// A sprite's geometry changed: every instance of the current room whose
// collision sprite (its mask, else its sprite) it is gets its box refreshed
// before the next collision query.
void Instances_SpriteChanged(int spriteIndex);
