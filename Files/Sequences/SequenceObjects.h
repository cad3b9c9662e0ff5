// The script side of the sequence records: every record a script can reach
// (curves, channels, points, tracks, keyframes, keyframe data, evaluation
// nodes) is shown by one struct of its class, whose properties are accessors
// over the record's fields. The struct holds the record; the record knows
// the struct that shows it while that struct lives, so a record read twice
// gives the same struct. Sequences and sequence instances are structs
// themselves and get their classes published here too.
#pragma once
#include "Files/Sequences/SequenceModel.h"
#include "Files/Sequences/Sequences.h"
#include "Files/Script/Script.h"
#include <memory>

enum : int32_t {
    OBJKIND_SEQTRACK      = 10,
    OBJKIND_ANIMCURVE     = 11,
    OBJKIND_CURVECHANNEL  = 12,
    OBJKIND_CURVEPOINT    = 13,
    OBJKIND_KEYFRAMESTORE = 14,
    OBJKIND_KEYFRAME      = 15,
    OBJKIND_KEYDATA       = 16,
    OBJKIND_EVALNODE      = 18,
};

// The struct showing a record. It keeps the record alive; when the
// collector finds it dead the record forgets it (on the main thread, before
// the struct is freed), and the next read makes a new one.
class SeqObject : public CScriptObject {
public:
    SeqObject(int32_t kind, std::shared_ptr<SeqStamped> record);
    ~SeqObject() override;
    void Free(bool keepSmallMap) override;
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override;
    void PreFree() override;

    std::shared_ptr<SeqStamped> record;
};

// The struct showing an evaluation node. The instance owns its nodes; the
// struct only points at one and forgets it when the node goes.
class SeqNodeObject : public CScriptObject {
public:
    SeqNodeObject();
    void Free(bool keepSmallMap) override;
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override;
    void PreFree() override;

    SequenceEvalNode* node = nullptr;
};
void SeqNode_Value(RValue* out, SequenceEvalNode* node);

// The struct value of a record (made when none lives); -1 for null.
void SeqObject_Value(RValue* out, const std::shared_ptr<AnimCurve>& curve);
void SeqObject_Value(RValue* out, const std::shared_ptr<AnimCurveChannel>& channel);
void SeqObject_Value(RValue* out, const std::shared_ptr<CurvePoint>& point);
void SeqObject_Value(RValue* out, const std::shared_ptr<SeqTrack>& track);
void SeqObject_Value(RValue* out, const std::shared_ptr<SeqKeyframe>& keyframe);
void SeqObject_Value(RValue* out, const std::shared_ptr<SeqKeyData>& data);
// The record a struct value shows, when it is a struct of that kind.
std::shared_ptr<AnimCurve> SeqObject_Curve(const RValue* value);
std::shared_ptr<AnimCurveChannel> SeqObject_Channel(const RValue* value);

// The classes of the two table structs, published by their constructors.
void SeqObjects_PublishSequence(Sequence* sequence);
void SeqObjects_PublishInstance(SequenceInstance* instance);
