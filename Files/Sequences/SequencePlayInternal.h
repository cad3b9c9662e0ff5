// What the track walk of SequencePlay.cpp shares with the work of the
// tracks that make objects (instances, particle systems, sounds): the
// evaluation path, and that work itself.
#pragma once
#include "Files/Sequences/Sequences.h"
#include <vector>

// The evaluation path: the records a walk has entered, from the top
// sequence down to the current one. Evaluation, drawing and the passes that
// make a sequence instance's objects push the same records, so a captured
// path names one keyframe channel of one nested play.
std::vector<const void*>& SeqPath_Stack();

struct SeqPathEntry {
    explicit SeqPathEntry(const void* object) : m_stack(SeqPath_Stack()) { m_stack.push_back(object); }
    ~SeqPathEntry() { m_stack.pop_back(); }
    SeqPathEntry(const SeqPathEntry&) = delete;
    SeqPathEntry& operator=(const SeqPathEntry&) = delete;

private:
    std::vector<const void*>& m_stack;
};

// Whether a nested sequence may be entered from the current path: not when
// it is on the path already (a sequence holding itself) or the path is too
// deep.
bool SeqPath_CanEnter(const Sequence* nested);

// The keyframe of a sequence track that names a sequence, with its data.
struct SeqNestedKey {
    const SeqKeyframe* key;
    const SeqKeyData* data;
    Sequence* nested;
};
// Every keyframe channel of a sequence track naming an existing sequence.
std::vector<SeqNestedKey> SeqTrack_NestedKeys(SeqTrack* track);

// What a track's work reads of the walk.
struct SeqTrackWork {
    CLayerSequenceElement* element;
    const Sequence* sequence;   // whose tracks are walked
    SequenceInstance* instance;
    float head, previousHead, direction;
};

// Instance tracks: the evaluated node drives the instance of the active
// keyframe and hides the others'; drawing draws the active one's
// instances in room space.
void InstanceTrack_Evaluate(const SeqTrackWork& w, SequenceEvalNode* node, const float running[16], SeqTrack* track);
// Asks for the memory of the instances the node drove last time (a hint:
// nothing is read).
void InstanceTrack_Prefetch(const SequenceEvalNode* node);
void InstanceTrack_Draw(SequenceInstance* instance, SeqTrack* track, float head, const Sequence* sequence);

// Particle tracks: the system of the active keyframe's asset, placed by
// the running matrix and stepped once per evaluation.
void ParticleTrack_Evaluate(const SeqTrackWork& w, SequenceEvalNode* node, const float running[16], SeqTrack* track);
void ParticleTrack_Draw(SequenceInstance* instance, SeqTrack* track, uint32_t colour, float alpha);

// Audio tracks: the active keyframe's sound on its channel's emitter,
// routed through the track's effect bus.
void AudioTrack_Evaluate(const SeqTrackWork& w, SequenceEvalNode* node, const float running[16], SeqTrack* track);
// An audio-effect parameter track under an audio track, reached from the
// parameter evaluation of its parent's node.
void AudioEffectTrack_Evaluate(SeqTrack* track, float head, float length);
