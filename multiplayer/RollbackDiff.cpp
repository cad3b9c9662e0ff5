// The comparison of two rollback states: both instance sections are read
// into free-standing instances and compared field by field, value by value;
// every difference is one line of the report.
#include "multiplayer/RollbackState.h"

#include "Files/Sequences/Sequences.h"
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The detached instances of one side, deleted however the comparison ends.
struct DetachedSide {
    // The vector owns the instances that ReadSide puts here, including those read before a damaged
    // record stopped it. Pointers taken from it are valid only while this object lives.
    std::vector<CInstance*> instances;
    ~DetachedSide() { RollbackState_FreeDetached(&instances); }
};

// Reads a state's header and instance section; false when it is damaged.
bool ReadSide(const uint8_t* bytes, int32_t length, uint64_t* frame, DetachedSide* side)
{
    // A negative length is read as an empty state, since the cast to size_t would otherwise turn
    // it into a huge one.
    StateIn in(bytes, length > 0 ? (size_t)length : 0);
    int32_t room = 0;
    // The room is read only to move past it to the instance section; it is not compared.
    if (!in.U64(frame) || !in.S32(&room)) return false;
    return RollbackState_ReadDetachedInstances(in, &side->instances);
}

// What a value holds that the walk visits once: its array or object.
const void* Identity(const RValue* v)
{
    // Scalars and strings have no identity here, so they are compared each time they are met and
    // are not entered in m_visited.
    switch (v->Kind()) {
    case VALUE_ARRAY: return v->arr;
    case VALUE_OBJECT: return v->obj;
    default: return nullptr;
    }
}

// A bool's payload truncated to an integer, held within int32: a damaged
// state may hold any double there, and one outside int64 cannot be
// converted.
int64_t TruncatedBool(double d)
{
    // NaN fails both range tests below and cannot be converted to an integer, so it is handled
    // first. The limits then turn 3e9 into INT32_MAX, while 0.9 truncates to 0 and so equals
    // false.
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return (int64_t)d;
}

} // namespace

// Formats into a fixed buffer, so text beyond 2047 characters is cut. Without a sink the line is
// dropped.
void StateDiff::Line(const char* format, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (m_sink) m_sink(text);
}

// Like the other Report methods, it is silent on equal values and names the instance from
// m_position and m_objectName, which CompareInstances must set beforehand.
void StateDiff::ReportInt(const std::string& label, int64_t b, int64_t r)
{
    if (b != r) Line("Instance %d (%s) diff in %s: %d %d\n", m_position, m_objectName, label.c_str(), (int)b, (int)r);
}

void StateDiff::ReportUInt(const std::string& label, uint32_t b, uint32_t r)
{
    if (b != r) Line("Instance %d (%s) diff in %s: %u %u\n", m_position, m_objectName, label.c_str(), b, r);
}

void StateDiff::ReportUInt64(const std::string& label, uint64_t b, uint64_t r)
{
    if (b != r)
        Line("Instance %d (%s) diff in %s: %lu %lu\n", m_position, m_objectName, label.c_str(), (unsigned long)b,
             (unsigned long)r);
}

// A NaN is reported even when both sides hold one, as NaN equals nothing. Zero and negative zero
// count as equal.
void StateDiff::ReportFloat(const std::string& label, float b, float r)
{
    if (b != r || std::isnan(b) || std::isnan(r))
        Line("Instance %d (%s) diff in %s: %f %f\n", m_position, m_objectName, label.c_str(), (double)b, (double)r);
}

// A null string and an empty one count as the same, and neither reaches strcmp or the format as
// null.
void StateDiff::ReportString(const std::string& label, const char* b, const char* r)
{
    if (std::strcmp(b ? b : "", r ? r : "") != 0)
        Line("Instance %d (%s) diff in %s: %s %s\n", m_position, m_objectName, label.c_str(), b ? b : "", r ? r : "");
}

// Walks both tables side by side in entry order and pairs the nth occupied entry of one with the
// nth of the other. No lookup by name takes place, so the same variables stored in another order
// show up as differing ids.
void StateDiff::CompareVariables(const std::string& label, const SlotMap* b, const SlotMap* r)
{
    int32_t bi = 0, ri = 0;
    bool paired = false;
    // Passes over free entries, whose hash is 0, and entries without a cell; a result equal to the
    // capacity means the table is finished.
    auto nextOccupied = [](const SlotMap* map, int32_t at) {
        while (at < map->capacity && (map->entries[at].hash == 0 || !map->entries[at].cell)) ++at;
        return at;
    };
    for (;;) {
        bi = nextOccupied(b, bi);
        ri = nextOccupied(r, ri);
        const bool bEnd = bi >= b->capacity, rEnd = ri >= r->capacity;
        if (bEnd && rEnd) return;
        // The base table ran out first. This is reported only if at least one pair was compared
        // before, so an empty base table against a filled one gives no line.
        if (bEnd) {
            if (paired)
                Line("Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter state: %u\n",
                     m_position, 0u, (unsigned)ri + 1);
            return;
        }
        // The finished side prints as 0 and the other as its entry index plus one, so a leftover
        // at entry 4 prints as 5 and entry 0 is not mistaken for the end.
        if (rEnd) {
            Line("Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter state: %u\n", m_position,
                 (unsigned)bi + 1, 0u);
            return;
        }
        paired = true;
        const SlotMapEntry& be = b->entries[bi];
        const SlotMapEntry& re = r->entries[ri];
        const std::string item = label + "." + Variable_GetName(be.id);
        // Values of different variables are not compared with each other; the walk still goes on
        // to the next pair.
        if (be.id != re.id)
            Line("Instance %d (%s) diff in variable ids %s: %d %d\n", m_position, m_objectName, item.c_str(), be.id,
                 re.id);
        else
            CompareValues(item, be.cell, re.cell);
        ++bi;
        ++ri;
    }
}

// The recursive core: containers come back here for each of their elements or members. The depth
// is counted in m_depth for the length of the call, and a value nested too deep ends the descent
// without a line.
void StateDiff::CompareValues(const std::string& label, const RValue* b, const RValue* r)
{
    NestingLevel level(m_depth);
    if (level.TooDeep()) return;
    if (b->kind != r->kind) {
        // Read as the kind it is not, a value would be misread: the pair
        // ends here.
        Line("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", m_position, m_objectName, label.c_str(),
             (int)b->kind, (int)r->kind);
        return;
    }
    const void* bo = Identity(b);
    const void* ro = Identity(r);
    // Arrays and structs are entered once, so a struct that holds itself does not recurse forever:
    // at the second meeting both sides are seen and the pair ends. If one side was seen and the
    // other not, the two graphs are linked differently, and that is the difference reported.
    if (bo || ro) {
        // The emplace both tests and records. Each side has its own statement so that both are
        // recorded whatever the other gave. One map serves both sides because their objects live
        // at different addresses.
        const bool bSeen = bo && !m_visited.emplace(bo, true).second;
        const bool rSeen = ro && !m_visited.emplace(ro, true).second;
        if (bSeen && rSeen) return;
        if (bSeen != rSeen) {
            Line("Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance seens: %u\n",
                 m_position, m_objectName, bSeen ? 1u : 0u, rSeen ? 1u : 0u);
            return;
        }
    }
    switch (b->Kind()) {
    // Narrowed to float first, so doubles that differ only beyond float precision, such as 1 and 1
    // + 1e-12, pass as equal.
    case VALUE_NUMBER: ReportFloat(label, (float)b->real, (float)r->real); break;
    case VALUE_STRING: ReportString(label, RValue_StringText(b), RValue_StringText(r)); break;
    case VALUE_ARRAY: CompareArrays(label, b, r); break;
    // These kinds are compared by their whole 64-bit payload; a pointer or reference is not
    // followed.
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: ReportUInt64(label, (uint64_t)b->i64, (uint64_t)r->i64); break;
    // No payload to compare: equal kinds, checked above, already make these values equal.
    case VALUE_UNDEFINED:
    case VALUE_NULL: break;
    case VALUE_OBJECT: CompareObjects(label, b->obj, r->obj); break;
    case VALUE_INT32: ReportInt(label, b->i32, r->i32); break;
    case VALUE_BOOL: ReportInt(label, TruncatedBool(b->real), TruncatedBool(r->real)); break;
    default: Error_Raise("Type unknown\n"); break;
    }
}

// Two missing arrays are equal. When the lengths differ, that one line stands for the whole array
// and the elements are not compared.
void StateDiff::CompareArrays(const std::string& label, const RValue* b, const RValue* r)
{
    if (!b->arr || !r->arr) {
        if (b->arr || r->arr)
            Line("Instance %d (%s) diff in %s arrays: %d %d\n", m_position, m_objectName, label.c_str(),
                 b->arr ? 1 : 0, r->arr ? 1 : 0);
        return;
    }
    if (b->arr->length != r->arr->length) {
        Line("Instance %d (%s) diff in %s array lengths: %d %d\n", m_position, m_objectName, label.c_str(),
             b->arr->length, r->arr->length);
        return;
    }
    // The index becomes part of the label, so a difference in a nested element reads like
    // varMap.list[2].
    for (int32_t i = 0; i < b->arr->length; ++i)
        CompareValues(label + "[" + std::to_string(i) + "]", &b->arr->elements[i], &r->arr->elements[i]);
}

void StateDiff::CompareObjects(const std::string& label, CScriptObject* b, CScriptObject* r)
{
    if (!b || !r) {
        if (b || r)
            Line("Instance %d (%s) diff in %s ojbs: %d %d\n", m_position, m_objectName, label.c_str(), b ? 1 : 0,
                 r ? 1 : 0);
        return;
    }
    // The casts below rely on both objects being of the same kind, so a mismatch has to end the
    // comparison here.
    if (b->m_kind != r->m_kind) {
        Line("Instance %d (%s) diff in %s kind: %u %u\n", m_position, m_objectName, label.c_str(),
             (unsigned)b->m_kind, (unsigned)r->m_kind);
        return;
    }
    if (b->m_kind == OBJKIND_INSTANCE) {
        // Instances are named by id in a state; their contents are their
        // own records.
        ReportInt(label, static_cast<CInstance*>(b)->id, static_cast<CInstance*>(r)->id);
        return;
    }
    // A method is compared by the self it is bound to. Wrapping that self as a value sends it
    // through the kind and visited checks, so a method bound on one side only shows as a
    // difference in kind, and one bound to its own struct does not loop.
    if (b->m_kind == OBJKIND_METHOD) {
        auto boundValue = [](CScriptObject* self) {
            RValue v = RValue_Undefined();
            if (self) {
                v.obj = self;
                v.kind = VALUE_OBJECT;
            }
            return v;
        };
        const RValue bb = boundValue(Method_BoundSelf(static_cast<CScriptMethod*>(b)));
        const RValue rb = boundValue(Method_BoundSelf(static_cast<CScriptMethod*>(r)));
        CompareValues(label, &bb, &rb);
    } else if (b->m_kind == OBJKIND_ANIMCURVE || b->m_kind == OBJKIND_CURVECHANNEL || b->m_kind == OBJKIND_CURVEPOINT) {
        // Either record may be null; the three curve comparisons return without a line in that
        // case.
        const SeqStamped* br = static_cast<SeqObject*>(b)->record.get();
        const SeqStamped* rr = static_cast<SeqObject*>(r)->record.get();
        if (b->m_kind == OBJKIND_ANIMCURVE)
            CompareAnimCurves(label, static_cast<const AnimCurve*>(br), static_cast<const AnimCurve*>(rr));
        else if (b->m_kind == OBJKIND_CURVECHANNEL)
            CompareCurveChannels(label, static_cast<const AnimCurveChannel*>(br), static_cast<const AnimCurveChannel*>(rr));
        else
            CompareCurvePoints(label, static_cast<const CurvePoint*>(br), static_cast<const CurvePoint*>(rr));
    }
    // Reached by methods and curves too, so their variables are compared in addition to the parts
    // above. The labels chain: member x of a struct held in variable pos reads
    // varMap.pos.varMap.x.
    if (b->m_members && r->m_members) CompareVariables(label + ".varMap", b->m_members, r->m_members);
    else if (b->m_members || r->m_members)
        Line("Instance %d (%s) diff in %s obj varmaps: 0x%x 0x%x\n", m_position, m_objectName, label.c_str(),
             b->m_members ? 1u : 0u, r->m_members ? 1u : 0u);
}

// Name, channel count and origin are all reported under the same label, so the printed values have
// to tell them apart. Different counts are reported before the return, and channels are then not
// paired.
void StateDiff::CompareAnimCurves(const std::string& label, const AnimCurve* b, const AnimCurve* r)
{
    if (!b || !r) return;
    ReportString(label, b->name.c_str(), r->name.c_str());
    ReportInt(label, (int64_t)b->channels.size(), (int64_t)r->channels.size());
    ReportInt(label, b->fromGameFile ? 1 : 0, r->fromGameFile ? 1 : 0);
    if (b->channels.size() != r->channels.size()) return;
    for (size_t i = 0; i < b->channels.size(); ++i)
        CompareCurveChannels(label + ".channels[" + std::to_string(i) + "]", b->channels[i].get(), r->channels[i].get());
}

void StateDiff::CompareCurveChannels(const std::string& label, const AnimCurveChannel* b, const AnimCurveChannel* r)
{
    if (!b || !r) return;
    ReportString(label, b->name.c_str(), r->name.c_str());
    ReportInt(label, b->type, r->type);
    ReportInt(label, b->iterations, r->iterations);
    ReportInt(label, (int64_t)b->points.size(), (int64_t)r->points.size());
    // Points are matched by index, which means nothing once the counts differ; the count line
    // above has already told of it.
    if (b->points.size() != r->points.size()) return;
    for (size_t i = 0; i < b->points.size(); ++i)
        CompareCurvePoints(label + ".points[" + std::to_string(i) + "]", b->points[i].get(), r->points[i].get());
}

// Compares the position, the value and both handles, so one point can give up to six lines under
// the same label.
void StateDiff::CompareCurvePoints(const std::string& label, const CurvePoint* b, const CurvePoint* r)
{
    if (!b || !r) return;
    ReportFloat(label, b->posx, r->posx);
    ReportFloat(label, b->value, r->value);
    ReportFloat(label, b->inHandleX, r->inHandleX);
    ReportFloat(label, b->inHandleY, r->inHandleY);
    ReportFloat(label, b->outHandleX, r->outHandleX);
    ReportFloat(label, b->outHandleY, r->outHandleY);
}

// Compares two instances that stand at the same position in their states. Both must be non-null,
// and the fields are reported under fixed labels.
void StateDiff::CompareInstances(int32_t position, CInstance* b, CInstance* r)
{
    // Set before the first report, since the lines below print both. The name comes from the base
    // side, even when the object index itself turns out to differ.
    m_position = position;
    m_objectName = ObjectType_GetName(b->objectIndex);
    ReportUInt("m_Instflags", b->flags, r->flags);
    ReportInt("i_objectindex", b->objectIndex, r->objectIndex);
    ReportInt("i_spriteindex", b->spriteIndex, r->spriteIndex);
    // Each table entry pairs a label with a pointer to a member, so the same entry reads the field
    // from both instances. The two tables are split so that blend and mask are reported between
    // them.
    for (const RollbackFloatField& f : kRollbackFloatsBeforeBlend) ReportFloat(f.label, b->*f.field, r->*f.field);
    ReportUInt("i_imageblend", b->imageBlend, r->imageBlend);
    ReportInt("i_maskindex", b->maskIndex, r->maskIndex);
    for (const RollbackFloatField& f : kRollbackFloatsAfterMask) ReportFloat(f.label, b->*f.field, r->*f.field);
    // The same bit is part of the flags compared above, so a change in persistence gives two
    // lines.
    ReportInt("persistent", (b->flags & INSTANCE_PERSISTENT) ? 1 : 0, (r->flags & INSTANCE_PERSISTENT) ? 1 : 0);
    // All twelve alarms share one label, so the line gives the values but not the alarm's index.
    for (int a = 0; a < 12; ++a) ReportInt("timer[]", b->alarm[a], r->alarm[a]);
    // An instance may have no path state. Its fields, which include the timeline's, are compared
    // only when both sides have one; a state on one side gives a single line.
    const InstancePathState* bp = b->pathState;
    const InstancePathState* rp = r->pathState;
    if (bp && rp) {
        ReportInt("pPath->i_pathindex", bp->pathIndex, rp->pathIndex);
        ReportFloat("pPath->i_pathposition", bp->pathPosition, rp->pathPosition);
        ReportFloat("pPath->i_pathpositionprevious", bp->pathPositionPrevious, rp->pathPositionPrevious);
        ReportFloat("pPath->i_pathspeed", bp->pathSpeed, rp->pathSpeed);
        ReportFloat("pPath->i_pathscale", bp->pathScale, rp->pathScale);
        ReportFloat("pPath->i_pathorientation", bp->pathOrientation, rp->pathOrientation);
        ReportInt("pPath->i_pathend", bp->pathEndAction, rp->pathEndAction);
        ReportFloat("pPath->i_pathxstart", bp->pathOriginX, rp->pathOriginX);
        ReportFloat("pPath->i_pathystart", bp->pathOriginY, rp->pathOriginY);
        ReportInt("pPath->i_timelineindex", bp->timelineIndex, rp->timelineIndex);
        ReportFloat("pPath->i_timelineprevposition", bp->timelinePositionPrevious, rp->timelinePositionPrevious);
        ReportFloat("pPath->i_timelineposition", bp->timelinePosition, rp->timelinePosition);
        ReportFloat("pPath->i_timelinespeed", bp->timelineSpeed, rp->timelineSpeed);
    } else if (bp || rp) {
        Line("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", position, bp ? 1 : 0, rp ? 1 : 0);
    }
    ReportInt("m_nMouseOver", b->mouseOver, r->mouseOver);
    ReportFloat("i_lastImageNumber", b->frameCountCache, r->frameCountCache);
    // Two instances without variables are equal; a map on one side only is reported as such and
    // not walked.
    if (b->m_members && r->m_members) CompareVariables("varMap", b->m_members, r->m_members);
    else if (b->m_members || r->m_members)
        Line("Diff in varMaps [%d]: orig varMap exists: %u rollback varMap exists: %u\n", position,
             b->m_members ? 1u : 0u, r->m_members ? 1u : 0u);
}

// Reports from coarse to fine: the first differing byte, then frame and length, then the instances
// field by field. The byte position is still given when a state is too damaged to be read into
// instances.
void StateDiff::Compare(const uint8_t* base, int32_t baseLen, const uint8_t* rollback, int32_t rollbackLen)
{
    // The map holds addresses of objects freed at the end of an earlier comparison. Memory may be
    // reused, so stale entries could make new objects look already seen.
    m_visited.clear();
    Line("============= Diff =============\n");
    // Negative lengths count as zero. If one state is a prefix of the other, the position is the
    // shorter length: 96 equal bytes against a state of 100 give 96.
    const int32_t common = std::min(std::max(baseLen, 0), std::max(rollbackLen, 0));
    int32_t at = 0;
    while (at < common && base[at] == rollback[at]) ++at;
    Line("Diff at byte position %d\n", at);

    // Both sides must outlive the instance comparison below; their destructors free the instances
    // when this method returns.
    DetachedSide b, r;
    uint64_t bFrame = 0, rFrame = 0;
    // Both sides are read before either result is tested, so the report can name each damaged one.
    const bool bOk = ReadSide(base, baseLen, &bFrame, &b);
    const bool rOk = ReadSide(rollback, rollbackLen, &rFrame, &r);
    if (bFrame != rFrame)
        Line("Diff in current frame: base: %llu rollback: %llu\n", (unsigned long long)bFrame,
             (unsigned long long)rFrame);
    if (baseLen != rollbackLen) Line("Diff in state len: base: %d rollback: %d\n", baseLen, rollbackLen);
    if (!bOk) Line("Couldn't deserialize orig instances\n");
    if (!rOk) Line("Couldn't deserialize rollback instances\n");
    if (bOk && rOk) {
        // Instances are matched by position, so with unequal counts one extra instance would shift
        // all later pairs; only the counts are reported then.
        if (b.instances.size() == r.instances.size()) {
            for (size_t j = 0; j < b.instances.size(); ++j)
                CompareInstances((int32_t)j, b.instances[j], r.instances[j]);
        } else {
            Line("Diff in number of instances: %d != %d\n", (int)b.instances.size(), (int)r.instances.size());
        }
    }
    Line("=========== End Diff ===========\n");
}
