// Bounding boxes, geometry setters and motion of instances.
#include "Files/World/InstanceGeometry.h"
#include "Files/World/WorldState.h"
#include "Files/World/Instance.h"
#include "Files/World/InstanceTree.h"
#include "Files/World/ObjectType.h"
#include "Files/World/Room.h"
#include "Files/Script/Script.h"
#include <algorithm>
#include <cmath>

// Boxes already stored are not recomputed; each keeps the convention it was computed under until
// its instance is next marked dirty.
void InstanceGeometry_SetInclusiveBoxes(bool inclusive) { g_WorldState.inclusiveBoxes = inclusive; }

namespace {
constexpr float kPiF = 3.14159265f;

// Values within 0.0001 of a whole number become it: repeated conversions
// between the two motion forms would otherwise drift off exact speeds.
float Snap(float v)
{
    // 3.99996 becomes 4, while 3.9998 stays as it is. A NaN fails the comparison and is returned
    // unchanged.
    const float r = std::round(v);
    return std::fabs(v - r) < 0.0001f ? r : v;
}

// Only marks the box. Several setters in a row therefore cost one Instance_ComputeBox, run when
// Instance_RefreshBox is next called.
void MarkBoxMoved(CInstance* inst)
{
    inst->flags |= INSTANCE_BBOX_DIRTY;
    Instance_MarkMoved(inst);
}

// Halves go to the even neighbour in the default rounding mode: 2.5 becomes 2 and 3.5 becomes 4.
float RoundF(float v) { return std::nearbyint(v); }
} // namespace

const SpriteMask* InstanceGeometry_Sprite(int sprite)
{
    return sprite >= 0 ? SpriteMask_Get(sprite) : nullptr;
}

// An explicit mask overrides the drawn sprite; a negative mask index means the sprite serves as
// its own mask.
const SpriteMask* Instance_MaskSprite(const CInstance* inst)
{
    return InstanceGeometry_Sprite(inst->maskIndex >= 0 ? inst->maskIndex : inst->spriteIndex);
}

// ---- Bounding box ------------------------------------------------------------

void Instance_ComputeBox(CInstance* inst, bool updateTree)
{
    // The old bounds are kept because InstanceTree_Update at the end is given them beside the new
    // ones.
    const float oldL = inst->bboxLeft, oldT = inst->bboxTop, oldR = inst->bboxRight, oldB = inst->bboxBottom;
    const SpriteMask* m = Instance_MaskSprite(inst);
    const bool round = g_WorldState.inclusiveBoxes;
    const float x = inst->x, y = inst->y;
    // Only an instance of a skeleton sprite, or one that still holds the
    // state of an earlier skeleton sprite (which the hook drops), asks the
    // skeletal module; every other box costs no call.
    const SpriteMask* drawn = inst->maskIndex >= 0 ? InstanceGeometry_Sprite(inst->spriteIndex) : m;
    float skeletonBox[4];
    // -1 means no skeleton answered, 0 a skeleton without polygons, and anything higher that
    // skeletonBox was filled.
    int skeleton = -1;
    if (inst->skeleton || (drawn && drawn->skeleton)) {
        const InstanceHooks hooks = InstanceHooks_Get();
        if (hooks.skeletonBox) skeleton = hooks.skeletonBox(inst, skeletonBox);
    }
    if (skeleton >= 0) {
        // The skeleton's polygons are its shape; without any it has none.
        if (skeleton == 0) skeletonBox[0] = skeletonBox[2] = x, skeletonBox[1] = skeletonBox[3] = y;
        inst->bboxLeft = skeletonBox[0];
        inst->bboxTop = skeletonBox[1];
        inst->bboxRight = skeletonBox[2];
        inst->bboxBottom = skeletonBox[3];
        // The sprite's pixels do not describe a skeleton, so per-pixel tests are switched off for
        // it.
        inst->flags &= ~uint32_t(INSTANCE_PRECISE);
    } else if (!m) {
        // Without a mask the box shrinks to the instance's position.
        inst->bboxLeft = inst->bboxRight = x;
        inst->bboxTop = inst->bboxBottom = y;
        inst->flags &= ~uint32_t(INSTANCE_PRECISE);
    } else {
        const float L = float(m->left), T = float(m->top), R = float(m->right), B = float(m->bottom);
        const float ox = float(m->originX), oy = float(m->originY);
        const float sx = inst->imageXScale, sy = inst->imageYScale;
        if (inst->imageAngle == 0.0f && m->nineSlice) {
            // A nine-slice sprite's own bounds for the scales.
            const MaskBox b = m->ScaledBounds(sx, sy, round);
            inst->bboxLeft = float(b.left + x); inst->bboxRight = float(b.right + x);
            inst->bboxTop = float(b.top + y); inst->bboxBottom = float(b.bottom + y);
        } else if (inst->imageAngle == 0.0f) {
            // Left 0, right 15, origin 8, scale 2 and x = 100 give left 84 and right 2 * 16 + 84 =
            // 116, stored as 115 when boxes are inclusive.
            float left = (L - ox) * sx + x;
            float right = sx * (R - L + 1) + left;
            float top = (T - oy) * sy + y;
            float bottom = sy * (B - T + 1) + top;
            if (round) {
                left = RoundF(left); right = RoundF(right);
                top = RoundF(top); bottom = RoundF(bottom);
            }
            // A negative scale yields the edges in reverse: the same sprite at scale -1 gives 108
            // and 92, swapped to 92 and 108. The swap must precede the subtraction below, or the
            // pixel would come off the wrong edge.
            if (right < left) std::swap(left, right);
            if (bottom < top) std::swap(top, bottom);
            if (round) { right -= 1; bottom -= 1; }
            inst->bboxLeft = left; inst->bboxRight = right;
            inst->bboxTop = top; inst->bboxBottom = bottom;
        } else {
            // The mask's edges relative to the origin, scaled but not yet turned; the + 1 reaches
            // the far side of the last pixel.
            float xlo = (std::min(L, R) - ox) * sx, xhi = (std::max(L, R) - ox + 1) * sx;
            float ylo = (std::min(T, B) - oy) * sy, yhi = (std::max(T, B) - oy + 1) * sy;
            if (m->nineSlice) {
                const MaskBox b = m->ScaledBounds(sx, sy, round);
                // In inclusive mode the slice bounds end on the last pixel, so one is added to get
                // true edges for the rotation.
                const float e = round ? 1.0f : 0.0f;
                xlo = float(b.left); xhi = float(b.right) + e;
                ylo = float(b.top); yhi = float(b.bottom) + e;
            }
            const double a = double(inst->imageAngle) * M_PI / 180.0;
            const float c = float(std::cos(a)), s = float(std::sin(a));
            // Each corner coordinate is an x term plus a y term, so taking the extremes of the
            // terms separately finds the outermost corner for any angle or mirrored scale. Edges
            // of -8 and 8 turned by 45 degrees reach about 11.3 to each side.
            float left = x + std::min(c * xlo, c * xhi) + std::min(s * ylo, s * yhi);
            float right = x + std::max(c * xlo, c * xhi) + std::max(s * ylo, s * yhi);
            float top = y + std::min(c * ylo, c * yhi) - std::max(s * xlo, s * xhi);
            float bottom = y + std::max(c * ylo, c * yhi) - std::min(s * xlo, s * xhi);
            if (round) {
                // No swap is needed here, since the min and max already put the edges in order.
                left = RoundF(left); top = RoundF(top);
                right = RoundF(right) - 1; bottom = RoundF(bottom) - 1;
            }
            inst->bboxLeft = left; inst->bboxRight = right;
            inst->bboxTop = top; inst->bboxBottom = bottom;
        }
        // Caches the mask's mode as a flag that the collision tests read, so the flag is only as
        // current as the box.
        if (m->collisionMode == SPRITE_COLLISION_PRECISE) inst->flags |= INSTANCE_PRECISE;
        else inst->flags &= ~uint32_t(INSTANCE_PRECISE);
    }
    // Cleared before the check below, so an invalid box raises its error once per change and not
    // at every refresh.
    inst->flags &= ~uint32_t(INSTANCE_BBOX_DIRTY);
    if (!std::isfinite(inst->bboxLeft) || !std::isfinite(inst->bboxTop) || !std::isfinite(inst->bboxRight) ||
        !std::isfinite(inst->bboxBottom)) {
        const char* name = inst->objectType ? inst->objectType->name : nullptr;
        if (name)
            Error_Raise("Attempting to set Instance id %d with Object Index %d (%s) with invalid bound top %f bottom %f "
                        "left %f right %f\n", inst->id, inst->objectIndex, name, double(inst->bboxTop),
                        double(inst->bboxBottom), double(inst->bboxLeft), double(inst->bboxRight));
        else
            Error_Raise("Attempting to set Instance id %d with Object Index %d with invalid bound top %f bottom %f "
                        "left %f right %f\n", inst->id, inst->objectIndex, double(inst->bboxTop),
                        double(inst->bboxBottom), double(inst->bboxLeft), double(inst->bboxRight));
        // Returns even if the raised error comes back, which keeps non-finite bounds out of the
        // instance tree.
        return;
    }
    // With updateTree off, the new bounds are stored but the tree still holds the old ones.
    if (updateTree) InstanceTree_Update(inst, oldL, oldT, oldR, oldB);
}

void Instance_RefreshBox(CInstance* inst)
{
    if (inst->flags & INSTANCE_BBOX_DIRTY) Instance_ComputeBox(inst, true);
}

// ---- Geometry setters --------------------------------------------------------

void Instance_SetPosition(CInstance* inst, float x, float y)
{
    // An instance holding skeleton state is marked even when it stays in place, so its box is
    // asked for again.
    if (inst->x == x && inst->y == y && !inst->skeleton) return;
    inst->x = x;
    inst->y = y;
    MarkBoxMoved(inst);
}

// Shared by both scales and the angle. The field must belong to inst, as the draw flag is updated
// from the instance after the store.
static void SetScaleField(CInstance* inst, float& field, float v)
{
    // NaN compares unequal to itself, so it is always stored.
    if (field == v) return;
    field = v;
    inst->UpdateSimpleDrawFlag();
    MarkBoxMoved(inst);
}

void Instance_SetImageXScale(CInstance* inst, float v) { SetScaleField(inst, inst->imageXScale, v); }
void Instance_SetImageYScale(CInstance* inst, float v) { SetScaleField(inst, inst->imageYScale, v); }
void Instance_SetImageAngle(CInstance* inst, float v)
{
    if (inst->imageAngle == v) return;
    // A NaN angle would spread through the sine and cosine into all four bounds.
    if (std::isnan(v)) Error_Raise("Attempting to set image angle to NaN");
    if (std::isnan(v)) return;   // errors suppressed: keep the old angle
    SetScaleField(inst, inst->imageAngle, v);
}

void Instance_SetSprite(CInstance* inst, int sprite)
{
    if (inst->spriteIndex == sprite) return;
    inst->frameCountCache = -1;
    inst->spriteIndex = sprite;
    const SpriteMask* m = InstanceGeometry_Sprite(sprite);
    const int frames = m ? m->frameCount : 0;
    // Frame 2.5 survives a change to a four-frame sprite with its fraction, while frame 5 starts
    // again at 0. A missing sprite counts as having no frames.
    if (int(inst->imageIndex) >= frames) inst->imageIndex = 0;
    inst->pendingImageAdvance = 0;
    MarkBoxMoved(inst);
}

void Instance_SetMask(CInstance* inst, int mask)
{
    // A negative mask hands the shape back to the drawn sprite. Unlike a sprite change, this
    // leaves the image index alone.
    if (inst->maskIndex == mask) return;
    inst->flags |= INSTANCE_BBOX_DIRTY;
    inst->maskIndex = mask;
    Instance_MarkMoved(inst);
}

float Instance_GetImageIndex(CInstance* inst) { return inst->imageIndex; }

int Instance_GetImageNumber(const CInstance* inst)
{
    // As for the box: only a skeleton sprite, or an instance still holding
    // a skeleton state, asks the skeletal module (the image advance reads
    // this for every instance every step).
    const SpriteMask* m = InstanceGeometry_Sprite(inst->spriteIndex);
    if (inst->skeleton || (m && m->skeleton)) {
        const InstanceHooks hooks = InstanceHooks_Get();
        if (hooks.skeletonFrames) {
            const float frames = hooks.skeletonFrames(const_cast<CInstance*>(inst));
            // A negative answer falls back to the sprite's own frame count. Large values are
            // capped first, because converting a float beyond the int range is undefined.
            if (frames >= 0) return frames < 2147483647.0f ? int(frames) : 2147483647;
        }
    }
    return m ? m->frameCount : 0;
}

static float Clamp01(float v) { return v < 0 ? 0.0f : (v > 1 ? 1.0f : v); }

void Instance_SetPathPosition(CInstance* inst, float v)
{
    // A NaN is passed on as it is; everything else is held between 0 and 1.
    if (!std::isnan(v)) v = Clamp01(v);
    inst->SetPathPosition(v);
}

void Instance_SetPathPositionPrevious(CInstance* inst, float v)
{
    if (!std::isnan(v)) v = Clamp01(v);
    inst->SetPathPositionPrevious(v);
}

// ---- Motion ------------------------------------------------------------------

void Instance_UpdateSpeedFromHV(CInstance* inst)
{
    const float h = inst->hspeed, v = inst->vspeed;
    // Starts from the present direction, so an instance that comes to rest keeps its heading.
    float d = inst->direction;
    if (h != 0) {
        // atan2 sees y growing downwards, so its sign is reversed. A motion of (3, -4) gives about
        // -53.13, hence direction 53.13 and speed 5; (1, 1) gives 45, hence 315.
        const float a = std::atan2(v, h) * 180.0f / kPiF;
        d = a <= 0 ? -a : 360.0f - a;
    } else if (v > 0) {
        d = 270;
    } else if (v < 0) {
        d = 90;
    }
    // Snapping can lift 359.99995 to 360, which the remainder turns into 0.
    inst->direction = std::fmod(Snap(d), 360.0f);
    inst->speed = Snap(std::sqrt(h * h + v * v));
    MarkBoxMoved(inst);
}

void Instance_UpdateHVFromSpeed(CInstance* inst)
{
    const float r = inst->direction * kPiF / 180.0f;
    // Snapping removes float residue: speed 4 at direction 90 gives a tiny nonzero cosine product,
    // which is stored as 0, and a vertical speed of -4.
    inst->hspeed = Snap(inst->speed * std::cos(r));
    inst->vspeed = Snap(-inst->speed * std::sin(r));
    MarkBoxMoved(inst);
}

void Instance_SetDirection(CInstance* inst, float degrees)
{
    // fmod keeps the sign of its input, so -90 stays -90 and needs the added turn to become 270.
    float d = std::fmod(degrees, 360.0f);
    if (d < 0) d += 360.0f;
    inst->direction = d;
    Instance_UpdateHVFromSpeed(inst);
}

void Instance_AddMotion(CInstance* inst, float degrees, float amount)
{
    const float r = degrees * kPiF / 180.0f;
    // The components are changed first, and speed and direction are then derived from them. An
    // amount of 0.5 towards 270 adds 0.5 to vspeed, which is downwards.
    inst->hspeed += std::cos(r) * amount;
    inst->vspeed -= std::sin(r) * amount;
    Instance_UpdateSpeedFromHV(inst);
}

void Instance_ApplyFrictionAndGravity(CInstance* inst)
{
    const float f = inst->friction;
    if (f != 0) {
        const float s = inst->speed;
        // Friction works towards zero from either sign; a negative friction speeds the instance
        // up.
        const float s2 = s > 0 ? s - f : s + f;
        bool changed = false;
        // With friction 0.3 a speed of 1 falls to 0.7, 0.4 and 0.1; the next step would give -0.2,
        // so it becomes 0.
        if ((s > 0 && s2 < 0) || (s < 0 && s2 > 0)) {
            inst->speed = 0;   // friction stops, it never reverses
            changed = true;
        } else if (s != 0 && s2 != s) {
            inst->speed = s2;
            changed = true;
        }
        // Runs before gravity, because rebuilding the components from speed and direction would
        // discard a pull that had been added to the components alone.
        if (changed) Instance_UpdateHVFromSpeed(inst);
    }
    if (inst->gravity != 0) Instance_AddMotion(inst, inst->gravityDirection, inst->gravity);
}

void Instance_MoveBySpeed(CInstance* inst)
{
    const float nx = inst->x + inst->hspeed, ny = inst->y + inst->vspeed;
    // Compares the resulting position, so a speed too small to alter the float coordinates marks
    // nothing.
    if (nx != inst->x || ny != inst->y || inst->skeleton) {
        inst->x = nx;
        inst->y = ny;
        MarkBoxMoved(inst);
    }
}

// ---- Paths ------------------------------------------------------------------

namespace {
PathHooks s_paths{};

// Needs the three hooks that path following calls. The length must be above zero because
// Instance_AdvancePath divides by it.
bool PathUsable(int path)
{
    return path >= 0 && s_paths.exists && s_paths.length && s_paths.position && s_paths.exists(path) &&
           s_paths.length(path) > 0;
}

void PathPoint(int path, double t, double* x, double* y, double* speed = nullptr)
{
    // The hook is given a real place for the speed even when the caller does not want it.
    double sp = 0;
    s_paths.position(path, t, x, y, &sp);
    if (speed) *speed = sp;
}

// The path's offset from its start to position t, turned by the
// orientation and scaled.
void PathOffset(int path, const InstancePathState* ps, double t, double* ox, double* oy)
{
    double x0, y0, x1, y1;
    PathPoint(path, 0, &x0, &y0);
    PathPoint(path, t, &x1, &y1);
    // The same counter-clockwise turn as for images, with y downwards: an offset of (10, 0) at
    // orientation 90 and scale 1 becomes (0, -10).
    const double theta = double(ps->pathOrientation) * M_PI / 180.0;
    const double dx = x1 - x0, dy = y1 - y0, c = std::cos(theta), s = std::sin(theta);
    *ox = (s * dy + c * dx) * ps->pathScale;
    *oy = (c * dy - s * dx) * ps->pathScale;
}
} // namespace

// Copies the table, so the caller's need not outlive the call; null clears all hooks.
void InstanceGeometry_SetPathHooks(const PathHooks* hooks) { s_paths = hooks ? *hooks : PathHooks{}; }
int  InstanceGeometry_PathCount() { return s_paths.count ? s_paths.count() : 0; }

void Instance_StartPath(CInstance* inst, int path, float speed, float scale, float orientation, bool relative,
                        int endAction)
{
    // A negative path ends here, with just the index set. The path state is read only after this
    // call.
    inst->SetPathIndex(path);
    if (path < 0) return;
    InstancePathState* ps = inst->pathState;
    if (!ps || !PathUsable(path)) {
        inst->SetPathIndex(-1);
        return;
    }
    ps->pathSpeed = speed;
    // A negative speed runs the path backwards, so it starts from the far end.
    ps->pathPosition = speed >= 0 ? 0.0f : 1.0f;
    ps->pathPositionPrevious = ps->pathPosition;
    ps->pathScale = scale;
    // A negative scale ends the path at once: the instance stays put, and orientation, end action
    // and origin keep their earlier values.
    if (scale < 0) {
        ps->pathIndex = -1;
        return;
    }
    ps->pathOrientation = orientation;
    ps->pathEndAction = endAction;
    if (relative) {
        ps->pathOriginX = inst->x;
        ps->pathOriginY = inst->y;
    } else {
        // The instance jumps to its starting point, but the origin is the path's first point,
        // since PathOffset measures from there. With a negative speed the two differ.
        double sx, sy, ox, oy;
        PathPoint(path, ps->pathPosition, &sx, &sy);
        PathPoint(path, 0, &ox, &oy);
        Instance_SetPosition(inst, float(sx), float(sy));
        ps->pathOriginX = float(ox);
        ps->pathOriginY = float(oy);
    }
}

bool Instance_AdvancePath(CInstance* inst)
{
    InstancePathState* ps = inst->pathState;
    if (!ps || !PathUsable(ps->pathIndex)) return false;
    // Copied because an end action may set the stored index to -1 while the final position still
    // has to be worked out below.
    const int path = ps->pathIndex;
    const double length = s_paths.length(path);
    double px, py, s;
    PathPoint(path, ps->pathPosition, &px, &py, &s);
    // The point's speed is a percentage. At 100 percent, scale 1, path speed 4 and length 200 the
    // position advances by 4 / 200 = 0.02; a doubled scale halves that, as the path is then twice
    // as long. The setter clamps the result to 0 to 1.
    Instance_SetPathPosition(inst, float(ps->pathPosition + (s / (ps->pathScale * 100.0)) * ps->pathSpeed / length));
    double p = ps->pathPosition;
    bool ended = false;
    if (!(p > 0 && p < 1)) {
        // A path with zero speed resting on either end does not report that it ended.
        ended = ps->pathSpeed != 0;
        // The sign of the speed tells finishing from starting: position 0 is an end only when
        // running backwards.
        const bool pastEnd = p > 1 || (p == 1 && ps->pathSpeed > 0);
        const bool beforeStart = p < 0 || (p == 0 && ps->pathSpeed < 0);
        switch (ps->pathEndAction) {
        case 0:   // stop
            if (pastEnd) p = 1;
            else if (beforeStart) p = 0;
            if (pastEnd || beforeStart) ps->pathIndex = -1;
            break;
        case 1:   // restart
            if (pastEnd) p -= 1;
            else if (beforeStart) p += 1;
            break;
        case 2: { // continue from where the path ended
            double dx, dy;
            // Moves the origin by the whole turned and scaled length of travel, so the next lap
            // starts where this one stopped. A path ending 100 to the right of its start moves the
            // origin by 100 and returns the position to 0.
            PathOffset(path, ps, 1, &dx, &dy);
            if (pastEnd) { ps->pathOriginX += float(dx); ps->pathOriginY += float(dy); p -= 1; }
            else if (beforeStart) { ps->pathOriginX -= float(dx); ps->pathOriginY -= float(dy); p += 1; }
            break;
        }
        case 3:   // reverse
            // Sets the sign of the speed outright instead of flipping it, so the instance heads
            // away from the end it reached.
            if (beforeStart) { p = -p; ps->pathSpeed = std::fabs(ps->pathSpeed); }
            else if (pastEnd) { p = 2 - p; ps->pathSpeed = -std::fabs(ps->pathSpeed); }
            break;
        default:
            // An unknown end action stops at the path's end, whichever way it was running.
            p = 1;
            ps->pathIndex = -1;
            break;
        }
        ps->pathPosition = float(p);
    }
    double ox, oy;
    PathOffset(path, ps, p, &ox, &oy);
    const float tx = float(ps->pathOriginX + ox), ty = float(ps->pathOriginY + oy);
    // The step to the new point is briefly stored as speed so that Instance_UpdateSpeedFromHV
    // derives the heading from it.
    const float h = tx - inst->x, v = ty - inst->y;
    if (h != inst->hspeed) { inst->hspeed = h; Instance_UpdateSpeedFromHV(inst); }
    if (v != inst->vspeed) { inst->vspeed = v; Instance_UpdateSpeedFromHV(inst); }
    // The heading stays in direction; the path, not the speed, moves the instance.
    if (inst->speed != 0) { inst->speed = 0; Instance_UpdateHVFromSpeed(inst); }
    Instance_SetPosition(inst, tx, ty);
    return ended;
}

void Instances_SpriteChanged(int spriteIndex)
{
    if (!Room_Current) return;
    // Inactive instances are included, so one that is activated later does not carry a box from
    // the old sprite.
    for (CInstance* list : {Room_Current->activeFirst, Room_Current->inactiveFirst})
        for (CInstance* i = list; i; i = i->roomNext)
            if ((i->maskIndex >= 0 ? i->maskIndex : i->spriteIndex) == spriteIndex) {
                // The condition mirrors Instance_MaskSprite: an instance that draws this sprite
                // but collides with another mask is left alone.
                i->flags |= INSTANCE_BBOX_DIRTY;
                Instance_MarkMoved(i);
            }
}
