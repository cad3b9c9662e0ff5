// Event walks of the update phases and the with-block target list.
//
// Every walk takes the event-pass counter's value v and raises the counter,
// then skips instances stamped above v: an instance created by an event of a
// walk gets nothing from that walk, but gets the later walks of the frame.
// Walks go object by object through the event-object lists and each object's
// own-instances list, reading the next node before running the event (the
// event may destroy its instance; destroyed instances stay linked until the
// purge after the update, so the next node is still valid).
#include "Files/World/BuiltinVariables.h"
#include "Files/World/EventDispatch.h"
#include "Files/World/Instance.h"
#include "Files/World/InstanceGeometry.h"
#include "Files/World/InstanceIterator.h"
#include "Files/World/ObjectType.h"
#include "Files/World/Room.h"
#include "Platform/MemoryManager.h"

namespace {
inline int64_t TakePass() { return Instance_TakeEventPass(); }

// An instance has a shape when its sprite, failing that its mask, names an
// existing sprite; its box is brought up to date before it is read.
bool ShapedBox(CInstance* inst)
{
    if (!InstanceGeometry_Sprite(inst->spriteIndex) && !InstanceGeometry_Sprite(inst->maskIndex)) return false;
    Instance_RefreshBox(inst);
    return true;
}

// The one walk: every own instance of every object in the list, unless a
// skip flag is set or it was stamped after the pass v. The next node is read
// before fn runs (fn may destroy its instance).
template <class Fn>
inline void ForEachOwnInstance(const ObjectEventList* list, uint32_t skip, int64_t v, Fn&& fn)
{
    for (int k = 0; k < list->count; ++k) {
        CObjectType* t = ObjectType_Find(list->objects[k]);
        if (!t) continue;
        for (InstanceListNode* node = t->ownInstances.first; node;) {
            InstanceListNode* next = node->next;
            CInstance* inst = node->instance;
            if (inst && !(inst->flags & skip) && inst->creationStamp <= v) fn(inst);
            node = next;
        }
    }
}

// image_index moves by image_speed times the sprite's playback speed: images
// a game frame for speed type 1, else images a second at the frame rate
// (nothing while the rate is 0); one image per image_speed without a
// sprite. Leaving [0, image count) in either direction wraps it back by the
// count, which the pending advance keeps, and is the instance's Animation
// End. An instance without a sprite has no images, so it gets that event
// every step.
void AdvanceImage(CInstance* inst)
{
    const SpriteMask* sprite = InstanceGeometry_Sprite(inst->spriteIndex);
    float index = Instance_GetImageIndex(inst);
    if (!sprite) {
        index += inst->imageSpeed;
    } else if (sprite->speedType == 1) {
        index = float(double(index) + double(inst->imageSpeed) * double(sprite->playbackSpeed));
    } else {
        const double fps = BuiltinHost_FrameRate();
        if (fps != 0) index = float(double(index) + double(inst->imageSpeed) * double(sprite->playbackSpeed) / fps);
    }
    inst->imageIndex = index;
    const float count = float(Instance_GetImageNumber(inst));
    if (index >= count) {
        inst->pendingImageAdvance += count;
        inst->imageIndex = index - count;
    } else if (index < 0) {
        inst->pendingImageAdvance -= count;
        inst->imageIndex = index + count;
    } else {
        return;
    }
    Instance_PerformEvent(inst, inst, EVENT_OTHER, OTHER_ANIMATION_END);
}
} // namespace

void Events_PerformWalk(int type, int number)
{
    const ObjectEventList* list = ObjectEventList_Get(type, number);
    if (list->count == 0) return;
    ForEachOwnInstance(list, INSTANCE_SKIP_MASK, TakePass(),
                       [type, number](CInstance* inst) { Instance_PerformEvent(inst, inst, type, number); });
}

void Events_PerformAlarms()
{
    const int64_t v = TakePass();
    for (int n = 0; n < 12; ++n) {
        ForEachOwnInstance(ObjectEventList_Get(EVENT_ALARM, n), INSTANCE_SKIP_MASK, v, [n](CInstance* inst) {
            // A script that sets an alarm to 0 stops it: it reaches -1 here
            // without firing.
            if (inst->alarm[n] >= 0 && --inst->alarm[n] == 0) Instance_PerformEvent(inst, inst, EVENT_ALARM, n);
        });
    }
}

void Instances_BeginStep(bool* anyTimeline, bool* anyPath)
{
    *anyTimeline = false;
    *anyPath = false;
    if (!Room_Current) return;
    const InstanceHooks hooks = InstanceHooks_Get();
    for (CInstance* inst = Room_Current->activeFirst; inst;) {
        CInstance* next = inst->roomNext;
        inst->xprevious = inst->x;
        inst->yprevious = inst->y;
        if (inst->pathState) {
            inst->pathState->pathPositionPrevious = inst->pathState->pathPosition;
            if (inst->pathState->pathIndex >= 0) *anyPath = true;
        }
        if (inst->flags & INSTANCE_TIMELINE_RUNNING) *anyTimeline = true;
        // A sprite's own sequence moves its image; otherwise the sprite's
        // playback speed does.
        if (!hooks.advanceSequenceAnimation || !hooks.advanceSequenceAnimation(inst)) AdvanceImage(inst);
        inst = next;
    }
}

bool Instances_UpdateMotion(bool anyPath)
{
    // Paths are advanced instance by instance below; the fact matters only
    // to a physics world, which steps instead of this walk.
    (void)anyPath;
    if (!Room_Current) return false;
    const int64_t v = TakePass();
    // No flags are tested: every instance of the active list moves. The End
    // Of Path event may destroy its instance, so the next is read first.
    for (CInstance* inst = Room_Current->activeFirst; inst;) {
        CInstance* next = inst->roomNext;
        Instance_ApplyFrictionAndGravity(inst);
        // End Of Path runs before the move: speeds it sets apply this step.
        if (Instance_AdvancePath(inst) && inst->creationStamp <= v)
            Instance_PerformEvent(inst, inst, EVENT_OTHER, OTHER_END_OF_PATH);
        Instance_MoveBySpeed(inst);
        inst = next;
    }
    return false;
}

void Events_PerformBoundary(float w, float h)
{
    if (!Room_Current) return;
    for (int pass = 0; pass < 2; ++pass) {
        const int number = pass == 0 ? OTHER_OUTSIDE : OTHER_BOUNDARY;
        const uint32_t skip = pass == 0 ? INSTANCE_SKIP_MASK : (INSTANCE_SKIP_MASK | INSTANCE_UI_SPACE1);
        const ObjectEventList* list = ObjectEventList_Get(EVENT_OTHER, number);
        if (list->count == 0) continue;
        ForEachOwnInstance(list, skip, TakePass(), [pass, w, h](CInstance* inst) {
            const bool shaped = ShapedBox(inst);
            const float l = inst->bboxLeft, tp = inst->bboxTop, r = inst->bboxRight, b = inst->bboxBottom;
            const bool pointIn = inst->x >= 0 && inst->x <= w && inst->y >= 0 && inst->y <= h;
            if (pass == 0) {
                const bool inside = shaped ? (r >= 0 && l <= w && b >= 0 && tp <= h) : pointIn;
                if (!inside) {
                    // Fires once per exit: the flag stays set until it is back inside.
                    if (!(inst->flags & INSTANCE_OUTSIDE_ROOM)) Instance_PerformEvent(inst, inst, EVENT_OTHER, OTHER_OUTSIDE);
                    inst->flags |= INSTANCE_OUTSIDE_ROOM;
                } else {
                    inst->flags &= ~INSTANCE_OUTSIDE_ROOM;
                }
            } else {
                const bool fully = shaped ? (l >= 0 && r <= w && tp >= 0 && b <= h) : pointIn;
                if (!fully) Instance_PerformEvent(inst, inst, EVENT_OTHER, OTHER_BOUNDARY);
            }
        });
    }
}

// ---------------------------------------------------------------------------
// With-block targets

namespace {
CInstance** s_WithList = nullptr;
int s_WithCount = 0;
int s_WithCapacity = 0;
// Marks instances already in the list (an instance reached through its
// family list and again through a pending list counts once).
InstanceLink s_WithMarked = {&s_WithMarked, &s_WithMarked, nullptr, nullptr};

void WithList_Add(CInstance* inst)
{
    if (inst->withLink.owner == &s_WithMarked) return;
    if (s_WithCount >= s_WithCapacity) {
        int cap = s_WithCapacity ? s_WithCapacity * 2 : 64;
        auto* grown = (CInstance**)MemMgr_Realloc(s_WithList, (uint64_t)cap * sizeof(CInstance*));
        if (!grown) return;
        s_WithList = grown;
        s_WithCapacity = cap;
    }
    s_WithList[s_WithCount++] = inst;
    InstanceLink* l = &inst->withLink;
    l->owner = &s_WithMarked;
    l->next = &s_WithMarked;
    l->prev = s_WithMarked.prev;
    s_WithMarked.prev->next = l;
    s_WithMarked.prev = l;
}

void WithList_Unmark()
{
    for (InstanceLink* l = s_WithMarked.next; l != &s_WithMarked;) {
        InstanceLink* next = l->next;
        l->next = l->prev = l;
        l->owner = nullptr;
        l = next;
    }
    s_WithMarked.next = s_WithMarked.prev = &s_WithMarked;
}

inline bool Qualifies(const CInstance* inst)
{
    return (inst->flags & INSTANCE_CREATED) && !(inst->flags & INSTANCE_SKIP_MASK);
}
} // namespace

int World_WithTargets(int code, CInstance* self, CInstance* other, CInstance*** list)
{
    (void)self;
    (void)other;
    s_WithCount = 0;
    *list = nullptr;
    if (code == -3) {
        if (!Room_Current) return 0;
        // No duplicates are possible in the active list: no marks needed.
        for (CInstance* inst = Room_Current->activeFirst; inst; inst = inst->roomNext) {
            if (!Qualifies(inst)) continue;
            if (s_WithCount >= s_WithCapacity) {
                int cap = s_WithCapacity ? s_WithCapacity * 2 : 64;
                auto* grown = (CInstance**)MemMgr_Realloc(s_WithList, (uint64_t)cap * sizeof(CInstance*));
                if (!grown) break;
                s_WithList = grown;
                s_WithCapacity = cap;
            }
            s_WithList[s_WithCount++] = inst;
        }
    } else if (code >= 100000) {
        CInstance* inst = Instance_Find(code);
        if (inst && Qualifies(inst)) WithList_Add(inst);
        WithList_Unmark();
    } else if (code >= 0) {
        if (CObjectType* t = ObjectType_Find(code)) {
            for (InstanceListNode* n = t->familyInstances.first; n; n = n->next)
                if (n->instance && Qualifies(n->instance)) WithList_Add(n->instance);
            for (int i = 0; i < Instance_ChangedObjects.count; ++i) {
                CInstance* inst = Instance_ChangedObjects.items[i];
                if (Qualifies(inst) && Instance_MatchesObject(inst, code)) WithList_Add(inst);
            }
            for (int i = 0; i < ActivationSet_Count(); ++i) {
                CInstance* inst = ActivationSet_At(i);
                if ((inst->flags & INSTANCE_IN_INACTIVE_LIST) && Qualifies(inst) && Instance_MatchesObject(inst, code))
                    WithList_Add(inst);
            }
        }
        WithList_Unmark();
    }
    *list = s_WithList;
    return s_WithCount;
}

void WithList_Free()
{
    WithList_Unmark();
    MemMgr_Free(s_WithList);
    s_WithList = nullptr;
    s_WithCount = s_WithCapacity = 0;
}
