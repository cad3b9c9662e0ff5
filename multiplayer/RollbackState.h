// The bytes of a rollback game state: the encoding of script values and of
// managed instances that the session saves every frame, the reader that puts
// them back into the room, and the serialised player preferences that use
// the same value encoding.
//
// Encoding: little-endian, no padding. A value is its whole 32-bit kind word,
// then its payload by kind. Arrays, structs, methods and animation curves
// (with their channels and points written by value) carry a reference
// header so that an object met twice is written once and then by number
// (its RefID, counted from 0 over one state or one value), which also ends
// cycles. Instances inside values are written by id, never by contents.
//
// Everything read comes from outside the reader's control (a state may be
// damaged), so every read checks the end of the data, every count is checked
// against the bytes left, and nesting stops at kRollbackMaxNesting levels.
#pragma once
#include "Files/World/World.h"
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct AnimCurve;
struct AnimCurveChannel;
struct CurvePoint;

constexpr int kRollbackMaxNesting = 1000;
constexpr int32_t kPlayerPrefsBytes = 800;

// Reference kinds of the header before an array's, struct's or method's
// contents.
enum : uint8_t {
    ROLLBACK_REF_NEW = 0,        // first met: RefID, then the contents
    ROLLBACK_REF_SEEN = 1,       // met before: RefID only
    ROLLBACK_REF_SELF = 2,       // the instance whose record is being written
    ROLLBACK_REF_ANONYMOUS = 3,  // an array value without an array record
};

// One more level of nesting for the scope of a write, a read or a
// comparison; the level past the limit raises the nesting error.
class NestingLevel {
public:
    explicit NestingLevel(int& depth) : m_depth(depth) { ++m_depth; }
    ~NestingLevel() { --m_depth; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
    bool TooDeep() const
    {
        if (m_depth <= kRollbackMaxNesting) return false;
        Error_Raise("Can't serialize RValue nested deeper than %d levels.", kRollbackMaxNesting);
        return true;
    }

private:
    int& m_depth;
};

// Growing output of one state or one value.
class StateOut {
public:
    void U8(uint8_t v) { Put(&v, 1); }
    void S16(int16_t v) { Put(&v, 2); }
    void U32(uint32_t v) { Put(&v, 4); }
    void S32(int32_t v) { Put(&v, 4); }
    void F32(float v) { Put(&v, 4); }
    void F64(double v) { Put(&v, 8); }
    void U64(uint64_t v) { Put(&v, 8); }
    // The text up to its first zero byte, then a zero byte; a missing text
    // is the one-byte text 0x04.
    void String(const char* text);
    void Put(const void* bytes, size_t count);
    void PatchS32(size_t at, int32_t v);
    size_t Size() const { return bytes.size(); }

    std::vector<uint8_t> bytes;
};

// Checked input over a block of bytes: a read past the end fails and leaves
// the position where it was.
class StateIn {
public:
    StateIn(const uint8_t* data, size_t length) : m_data(data), m_length(length) {}
    bool U8(uint8_t* v) { return Take(v, 1); }
    bool S16(int16_t* v) { return Take(v, 2); }
    bool U32(uint32_t* v) { return Take(v, 4); }
    bool S32(int32_t* v) { return Take(v, 4); }
    bool F32(float* v) { return Take(v, 4); }
    bool F64(double* v) { return Take(v, 8); }
    bool U64(uint64_t* v) { return Take(v, 8); }
    // A zero-terminated text; fails when no zero byte comes before the end.
    bool String(std::string* text);
    bool Take(void* out, size_t count);
    // Whether count entries of at least minBytes each can still follow.
    bool Fits(int32_t count, size_t minBytes) const
    {
        return count >= 0 && (uint64_t)count * minBytes <= Left();
    }
    size_t Left() const { return m_length - m_position; }
    size_t Position() const { return m_position; }

private:
    const uint8_t* m_data;
    size_t m_length;
    size_t m_position = 0;
};

// The writer's context for one state or one value.
class StateWriter {
public:
    // The saved instances, in the order of the state's id list: a reference
    // to one of them is written as its position. Empty for a lone value.
    explicit StateWriter(const std::vector<CInstance*>& saved = {});

    bool WriteInstance(StateOut& out, CInstance* instance);
    bool WriteValue(StateOut& out, CInstance* self, const RValue* value);
    bool WriteObject(StateOut& out, CInstance* self, const RValue* value);
    // True when nothing more follows (seen before, or self); false when the
    // object's contents must follow.
    bool WriteReferenceHeader(StateOut& out, CInstance* self, const void* object);
    bool WriteVariables(StateOut& out, CInstance* self, const SlotMap* map, int32_t* count);

private:
    int32_t m_nextRefId = 0;
    std::unordered_map<const void*, int32_t> m_objects;
    std::unordered_map<int32_t, int32_t> m_mapping;
    int m_depth = 0;
};

// The reader's context for one state or one value. Every Read answers false
// when the data is cut short or damaged; the texts of the malformed cases
// that are raised as script errors are the ones a script may catch.
class StateReader {
public:
    // The ids of the state's id list, in list order; empty for a lone value.
    explicit StateReader(std::vector<int32_t> ids = {});

    // One instance record. setObject: the record's object index is given to
    // the instance (a new instance), else the instance keeps its own.
    bool ReadInstance(StateIn& in, CInstance* instance, bool setObject);
    // Instances read for a comparison stand alone: they join no list.
    void SetDetached(bool detached) { m_detached = detached; }
    bool ReadValue(StateIn& in, CInstance* self, CScriptObject* owner, RValue* out);
    bool ReadObject(StateIn& in, CInstance* self, CScriptObject* owner, RValue* out);
    bool ReadVariables(StateIn& in, CInstance* self, CScriptObject* object);
    bool ReadVariable(StateIn& in, CInstance* self, CScriptObject* object);
    // Instances a value named by id before they existed: found now, or the
    // error naming them. False when one is missing.
    bool CompletePending();
    size_t PendingCount() const { return m_pending.size(); }

private:
    enum HeaderResult { HEADER_FAILED, HEADER_COMPLETE, HEADER_CONTENTS };
    HeaderResult ReadReferenceHeader(StateIn& in, CInstance* self, CScriptObject* owner, RValue* out, int32_t kind);
    CScriptObject* CreateObject(RValue* out, int32_t kind, CScriptObject* owner);
    // A read value that may name an instance still missing is stored into
    // cell: pending entries that pointed at the temporary follow it there.
    void Repoint(const RValue* from, RValue* to, size_t firstPending);

    struct Pending {
        RValue* value;
        CScriptMethod* boundOf;   // the method whose bound self the value is, or null
        int32_t id;
        int32_t objectIndex;
    };
    std::vector<int32_t> m_ids;
    std::unordered_map<int32_t, RValue> m_objects;   // RefID -> a value holding the object (no reference taken)
    std::vector<Pending> m_pending;
    int m_depth = 0;
    bool m_detached = false;
};

// The bytes of an instance record before its variable list.
constexpr size_t kRollbackInstanceFixedBytes = 190;

// The float fields of an instance record, in record order, with the names
// the comparison gives them: the nine between the sprite and the blend word,
// and the eighteen between the mask and the persistent word.
struct RollbackFloatField {
    const char* label;
    float CInstance::*field;
};
inline constexpr RollbackFloatField kRollbackFloatsBeforeBlend[] = {
    {"i_sequencePos", &CInstance::sequenceFrame}, {"i_lastSequencePos", &CInstance::sequenceFramePrevious},
    {"i_sequenceDir", &CInstance::sequenceSpeedScale}, {"i_imageindex", &CInstance::imageIndex},
    {"i_imagespeed", &CInstance::imageSpeed}, {"i_imagescalex", &CInstance::imageXScale},
    {"i_imagescaley", &CInstance::imageYScale}, {"i_imageangle", &CInstance::imageAngle},
    {"i_imagealpha", &CInstance::imageAlpha},
};
inline constexpr RollbackFloatField kRollbackFloatsAfterMask[] = {
    {"i_depth", &CInstance::depth}, {"i_x", &CInstance::x}, {"i_y", &CInstance::y},
    {"i_xstart", &CInstance::xstart}, {"i_ystart", &CInstance::ystart}, {"i_xprevious", &CInstance::xprevious},
    {"i_yprevious", &CInstance::yprevious}, {"i_direction", &CInstance::direction},
    {"i_speed", &CInstance::speed}, {"i_friction", &CInstance::friction},
    {"i_gravitydir", &CInstance::gravityDirection}, {"i_gravity", &CInstance::gravity},
    {"i_hspeed", &CInstance::hspeed}, {"i_vspeed", &CInstance::vspeed}, {"i_bbox.left", &CInstance::bboxLeft},
    {"i_bbox.right", &CInstance::bboxRight}, {"i_bbox.top", &CInstance::bboxTop},
    {"i_bbox.bottom", &CInstance::bboxBottom},
};

// The instance section of the current room: the active managed instances
// that are neither destroyed nor waiting for a deferred destruction, in the
// room's order. ids receives a block (MemoryManager_Alloc, the caller's) of
// N + 1 int32: N, then the ids in record order.
bool RollbackState_WriteInstances(StateOut& out, uint8_t** ids, int32_t* idsLen, int32_t* count);
// Puts the room's managed instances back as the section says: instances
// found by id (deactivated ones too) are read in place, instances made
// since are destroyed (Clean Up only), missing ones are made again. ids is
// the block the writer gave, or null. False for damaged data.
bool RollbackState_ReadInstances(StateIn& in, const uint8_t* ids, int32_t idsLen);
// The section read into instances that join no room or list; the caller
// deletes them (RollbackState_FreeDetached), also after a failure. Damaged
// data gives false, the reader's script errors included (nothing is raised).
bool RollbackState_ReadDetachedInstances(StateIn& in, std::vector<CInstance*>* out);
void RollbackState_FreeDetached(std::vector<CInstance*>* instances);

// The comparison of two states for the sync test: every difference of
// their instances, field by field and value by value, one line each to the
// sink.
class StateDiff {
public:
    using Sink = void (*)(const char* line);
    explicit StateDiff(Sink sink) : m_sink(sink) {}
    void Compare(const uint8_t* base, int32_t baseLen, const uint8_t* rollback, int32_t rollbackLen);

private:
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void CompareInstances(int32_t position, CInstance* b, CInstance* r);
    void CompareVariables(const std::string& label, const SlotMap* b, const SlotMap* r);
    void CompareValues(const std::string& label, const RValue* b, const RValue* r);
    void CompareArrays(const std::string& label, const RValue* b, const RValue* r);
    void CompareObjects(const std::string& label, CScriptObject* b, CScriptObject* r);
    void CompareAnimCurves(const std::string& label, const AnimCurve* b, const AnimCurve* r);
    void CompareCurveChannels(const std::string& label, const AnimCurveChannel* b, const AnimCurveChannel* r);
    void CompareCurvePoints(const std::string& label, const CurvePoint* b, const CurvePoint* r);
    void ReportInt(const std::string& label, int64_t b, int64_t r);
    void ReportUInt(const std::string& label, uint32_t b, uint32_t r);
    void ReportUInt64(const std::string& label, uint64_t b, uint64_t r);
    void ReportFloat(const std::string& label, float b, float r);
    void ReportString(const std::string& label, const char* b, const char* r);

    Sink m_sink;
    int32_t m_position = 0;
    const char* m_objectName = "";
    std::unordered_map<const void*, bool> m_visited;
    int m_depth = 0;
};

// The instance a value names by id, found as a script target finds it.
CInstance* RollbackState_FindInstance(int32_t id);

// One player's serialised preferences.
struct PlayerPrefsRecord {
    int32_t length = 0;
    uint8_t set = 0;
    uint8_t data[kPlayerPrefsBytes] = {};
};

// Serialises value into the record. A value whose encoding passes the
// record's bytes is refused before anything is copied: false, the record
// as it was. Values of kinds that cannot be saved raise their error.
bool RollbackValue_Serialise(PlayerPrefsRecord* record, const RValue* value);
// The record's value into out (which holds nothing); damaged bytes raise
// "Invalid RValue in deserialisation." or the reader's own errors.
void RollbackValue_Deserialise(const PlayerPrefsRecord* record, RValue* out);
