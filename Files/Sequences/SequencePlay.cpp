// Playing sequences: the per-frame step of a sequence element's instance
// (head, loop rule, root matrix), the track walk into evaluation nodes with
// the parameter tracks' values, the queues of crossed message events and
// moments and their delivery, the instances' event methods, and the
// drawing of a sequence element from its nodes.
#include "Files/Sequences/SequencePlayInternal.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/World.h"
#include <algorithm>
#include <cmath>

namespace {

// ---- Evaluation path -------------------------------------------------------------------

std::vector<const void*>& s_path = SeqPath_Stack();

// The path holds addresses of mixed kinds (sequences, tracks, keyframes and their data), so this
// compares bare addresses in a linear search. EnterSequence keeps its length below kMaxPath when a
// nested play starts.
bool OnPath(const void* object) { return std::find(s_path.begin(), s_path.end(), object) != s_path.end(); }

using PathEntry = SeqPathEntry;

// Nested plays deeper than this are left out (each level is a sequence of
// its own, so only a long chain of them reaches it).
constexpr size_t kMaxPath = 256;

// Decides whether a nested play may start but pushes nothing: the caller adds the sequence to the
// path itself with a PathEntry. Without the OnPath test a sequence that reaches itself through its
// tracks would recurse until the depth limit. The static flags limit the two console messages to
// one each, since this runs for every sequence track on each walk.
bool EnterSequence(const Sequence* nested)
{
    if (s_path.size() >= kMaxPath) {
        static bool deep = false;
        if (!deep) DebugConsole.Output("Sequences nest deeper than %zu levels; the deeper ones are left out\n", kMaxPath);
        deep = true;
        return false;
    }
    if (!OnPath(nested)) return true;
    static bool said = false;
    if (!said) DebugConsole.Output("Sequence \"%s\" contains itself; its nested play is left out\n", nested->name.c_str());
    said = true;
    return false;
}

double FrameRate()
{
    // Callers divide speeds by this rate, so a zero or negative rate falls back to 60.
    const double r = BuiltinHost_FrameRate();
    return r > 0 ? r : 60.0;
}

// A sequence length of zero or less cannot be wrapped into, so the value comes back unchanged
// instead of reaching FloatWrap.
float Wrap(float value, float length) { return length > 0 ? FloatWrap(value, length) : value; }

// Whether a head value (not negative) has passed an odd number of whole
// lengths, counted in floating point: a head far out (a huge speed or
// position) has a pass count past any integer type.
bool OddPasses(float value, float length)
{
    // With length 100, value 250 gives floor(2.5) = 2, an even count, and value 350 gives 3, an
    // odd one. An infinite or NaN quotient counts as even.
    const double passes = std::floor(double(value) / double(length));
    return std::isfinite(passes) && std::fmod(passes, 2.0) != 0;
}

// ---- Parameter tracks ----------------------------------------------------------------

void ColourFromWord(uint32_t word, float out[4])
{
    // The lowest byte goes to out[0] and the highest to out[3], so the word 0xFF000080 becomes
    // roughly 0.5, 0, 0, 1.
    out[0] = float(word & 0xFF) / 255.0f;
    out[1] = float((word >> 8) & 0xFF) / 255.0f;
    out[2] = float((word >> 16) & 0xFF) / 255.0f;
    out[3] = float((word >> 24) & 0xFF) / 255.0f;
}

// One channel of a parameter track (through its link chain) as a float.
// The end of a parameter track's link chain: the track whose keyframes it
// reads.
SeqTrack* LinkEnd(SeqTrack* t)
{
    SeqTrack* end = t;
    if (!t->hasLink) return end;
    // Two things end a circular chain: meeting the starting track again, and the limit of 256
    // steps, which covers a loop that does not lead back to the start.
    for (int guard = 0; guard < 256; ++guard) {
        SeqTrack* next = end->GetLinkedParent();
        if (!next || next == t) break;
        end = next;
    }
    return end;
}

// Reads from the far end of the link chain, so the type that counts is that of the linked track,
// not of t. A colour track has one word for all channels, so the channel is ignored and the word's
// number is returned as a float. For other types the result is false and *out keeps its value,
// which lets callers leave a field as it was.
bool ReadReal(SeqTrack* t, int32_t channel, float head, float length, float* out)
{
    SeqTrack* end = LinkEnd(t);
    if (end->type == TRACK_COLOUR) {
        uint32_t word;
        if (!end->EvaluateColour(head, length, &word)) return false;
        *out = float(word);
        return true;
    }
    if (end->type != TRACK_REAL && end->type != TRACK_AUDIO_EFFECT) return false;
    return end->EvaluateReal(channel, head, length, out);
}

bool ReadWord(SeqTrack* t, float head, float length, uint32_t* word)
{
    SeqTrack* end = LinkEnd(t);
    if (end->type == TRACK_COLOUR) return end->EvaluateColour(head, length, word);
    float v;
    // The value goes through int64_t because converting a negative float straight to an unsigned
    // type is undefined; this way -1 becomes 0xFFFFFFFF.
    if ((end->type == TRACK_REAL || end->type == TRACK_AUDIO_EFFECT) && end->EvaluateReal(0, head, length, &v)) {
        *word = uint32_t(int64_t(v));
        return true;
    }
    return false;
}

// Fills the node from the parameter tracks among the track's children. Fields without a value this
// time keep what they held, while setMask is rebuilt to tell which ids were read now. creationMask
// remembers ids whose value came from a creation track, so that such a value is read once and then
// left alone, unless a bit missing from inherited asks for it again.
void EvaluateParameters(SeqTrack* track, float head, float length, SequenceEvalNode* node, uint32_t inherited)
{
    node->xorigin = node->yorigin = 0;
    node->setMask = 0;
    node->overrideFlags = 0;
    // Bit 16 is the origin, which was just zeroed above. Dropping it from the remembered creation
    // bits makes a creation track's origin be read again at each evaluation; otherwise it would
    // stay at zero from the second one on.
    const uint64_t inheritedMask = uint64_t(inherited & ~(1u << 16));
    uint64_t C = node->creationMask & inheritedMask;
    for (const auto& sub : track->children) {
        SeqTrack* S = sub.get();
        if (!SeqTrackType_IsParameter(S->type) || S->disabled) continue;
        const int32_t id = S->subType;
        const uint64_t bit = id >= 0 && id < 64 ? uint64_t(1) << id : 0;
        // A creation track yields to an ordinary track with the same id: if the ordinary one was
        // read earlier its setMask bit blocks the read below, and if it comes later it clears the
        // creation bit and overwrites the field.
        if (S->isCreationTrack) {
            // The value is already in the node from an earlier evaluation, so it is not read and
            // its setMask bit stays clear.
            if (C & bit) continue;
            if (!(node->setMask & bit)) C |= bit;
        } else {
            C &= ~bit;
        }
        if (id < 5 || id > 45) continue;
        if (S->isCreationTrack && (node->setMask & bit)) continue;
        const bool real = S->type == TRACK_REAL;
        const bool numeric = real || S->type == TRACK_COLOUR || S->type == TRACK_AUDIO_EFFECT;
        auto one = [&](float* field) {
            if (ReadReal(S, 0, head, length, field)) node->setMask |= bit;
        };
        auto two = [&](float* a, float* b) {
            // Both channels are read before the test, because a short-circuited condition would
            // skip the second one when the first succeeds. One readable channel is enough to count
            // the parameter as set.
            const bool x = ReadReal(S, 0, head, length, a);
            const bool y = ReadReal(S, 1, head, length, b);
            if (x || y) node->setMask |= bit;
        };
        switch (id) {
        case 5: if (real) one(&node->gain); break;
        case 6: if (real) one(&node->pitch); break;
        case 7:
            if (real) {
                ReadReal(S, 0, head, length, &node->falloffRef);
                ReadReal(S, 1, head, length, &node->falloffMax);
                ReadReal(S, 2, head, length, &node->falloffFactor);
                node->setMask |= bit;
            }
            break;
        case 8: if (numeric) one(&node->rotation); break;
        case 9:
        case 10:
            if (numeric) {
                // The starting word is the neutral colour, used when nothing can be read: zero
                // adds nothing, and 0xFFFFFFFF multiplies all four channels by 1.
                uint32_t word = id == 9 ? 0 : 0xFFFFFFFF;
                ReadWord(S, head, length, &word);
                ColourFromWord(word, id == 9 ? node->colourAdd : node->colourMultiply);
                node->setMask |= bit;
            }
            break;
        case 14: if (numeric) two(&node->posx, &node->posy); break;
        case 15: if (numeric) two(&node->scalex, &node->scaley); break;
        case 16: if (numeric) two(&node->xorigin, &node->yorigin); break;
        case 17:
            if (real) {
                ReadReal(S, 0, head, length, &node->imagespeed);
                // Flag 4 tells NestedHeads and DrawGraphic that an image speed is in force. It is
                // set even if the read above found no value, in which case the field's earlier
                // value applies.
                node->overrideFlags |= 4;
                node->setMask |= bit;
                // A speed that changes over time cannot be turned into an image position by
                // multiplying with the elapsed time, so the track is integrated from the start of
                // the active keyframe to the head. -1 stands for no result, and DrawGraphic then
                // goes back to elapsed time.
                node->integratedImage = -1;
                if (track->type == TRACK_GRAPHIC || track->type == TRACK_INSTANCE) {
                    SeqKeyframeStore* store = track->GetRoot();
                    const int32_t k = store ? store->FindIndexAt(head, length) : -1;
                    float area = 0;
                    if (k >= 0 && S->Integrate(store->At(k)->frame, head, &area)) node->integratedImage = area;
                }
            }
            break;
        case 18:
            if (real) {
                ReadReal(S, 0, head, length, &node->imageindex);
                // Flag 8 fixes the image: DrawGraphic takes imageindex instead of a time, and
                // GraphicBefore sends no messages of the sprite's own sequence.
                node->overrideFlags |= 8;
                node->setMask |= bit;
            }
            break;
        case 20: if (real) two(&node->frameSizeX, &node->frameSizeY); break;
        case 21: if (real) one(&node->characterSpacing); break;
        case 22: if (real) one(&node->lineSpacing); break;
        case 23: if (real) one(&node->paragraphSpacing); break;
        case 24: if (real) one(&node->textEffects.thickness); break;
        case 25: case 28: case 30: case 33:
            if (S->type == TRACK_COLOUR) {
                uint32_t word;
                if (!S->EvaluateColour(head, length, &word)) break;
                FontEffectParams& t = node->textEffects;
                // The four ids share one path. The colour field keeps the whole word, and its top
                // byte is also stored as a 0 to 1 alpha, so 0x80FFFFFF gives an alpha of about
                // 0.5.
                uint32_t* colour = id == 25 ? &t.coreColour : id == 28 ? &t.glowColour : id == 30 ? &t.outlineColour : &t.dropShadowColour;
                float* alpha = id == 25 ? &t.coreAlpha : id == 28 ? &t.glowAlpha : id == 30 ? &t.outlineAlpha : &t.dropShadowAlpha;
                *colour = word;
                *alpha = float(word >> 24) / 255.0f;
                node->setMask |= bit;
            }
            break;
        case 26: if (real) one(&node->textEffects.glowStart); break;
        case 27: if (real) one(&node->textEffects.glowEnd); break;
        case 29: if (real) one(&node->textEffects.outlineDistance); break;
        case 31: if (real) one(&node->textEffects.dropShadowSoftness); break;
        case 32: if (real) two(&node->textEffects.dropShadowOffsetX, &node->textEffects.dropShadowOffsetY); break;
        default:
            // 34 to 45: the bus and the effects of an audio track.
            if (id >= 34 && S->type == TRACK_AUDIO_EFFECT) AudioEffectTrack_Evaluate(S, head, length);
            break;
        }
    }
    // Bits the parent drives are masked out, so a creation value under an animated parent is read
    // afresh at the next evaluation. EvaluateTracks combines the parent's value into the field in
    // place, and without a fresh read the product or sum would build up from one evaluation to the
    // next.
    node->creationMask = inheritedMask & C;
}

// ---- Track walk --------------------------------------------------------------------------

struct Walk {
    // The element and the instance stay those of the outermost play when EvaluateTracks builds a
    // Walk for a nested sequence; the sequence, heads and direction are replaced.
    CLayerSequenceElement* element;
    Sequence* sequence;        // whose tracks are walked
    SequenceInstance* instance;
    // Both heads are in frames of the sequence above, so a nested walk carries the values
    // NestedHeads worked out and not the outer ones.
    float head, previousHead, direction;
    bool queueMessages;        // the update pass moved the head
};

// Frames of a sprite's own sequence per frame of the sequence drawing it,
// both speeds taken as frames per game frame.
float SpriteRate(const Sequence* own, const Sequence* outer, double frameRate)
{
    // Speed type 0 is per second and is divided by the game's frame rate; other types are already
    // per game frame. A sprite at 30 per second in a 60 per second game makes 0.5, and an outer
    // sequence at 1 per game frame leaves a rate of 0.5. An outer speed of zero gives rate 0,
    // which holds the sprite's time at 0.
    const double ownPerFrame = own->playbackSpeedType == 0 ? own->playbackSpeed / frameRate : own->playbackSpeed;
    const double outerPerFrame = outer->playbackSpeedType == 0 ? outer->playbackSpeed / frameRate : outer->playbackSpeed;
    return outerPerFrame != 0 ? float(ownPerFrame / outerPerFrame) : 0.0f;
}

// A time of a sprite's own sequence looped by its mode.
float LoopSpriteTime(const Sequence* own, float t)
{
    const float L = own->length;
    switch (own->loopmode) {
    // The upper bound is kept at zero or above because std::clamp needs its bounds in order.
    case 0: return std::clamp(t, 0.0f, std::max(L, 0.0f));
    case 1: return (t < 0 || t >= L) ? Wrap(t, L) : t;
    case 2:
        if (t < 0) t = -t;
        if (t >= L && L > 0) {
            // The number of passes has to be taken before wrapping discards it. With L = 4 and t =
            // 5, n is 1 and the wrapped time 1, so the odd pass mirrors it to 3.
            const int64_t n = int64_t(t / L);
            t = Wrap(t, L);
            if (n & 1) t = L - t;
        }
        return t;
    default: return t;
    }
}

void EvaluateTracks(const Walk& w, std::unique_ptr<SequenceEvalNode>* list, SequenceEvalNode* parentNode, float running[16],
                    SeqTrack* parentTrack, const std::vector<std::shared_ptr<SeqTrack>>& tracks, bool force);

SeqKeyData* FirstData(const SeqKeyframe* key, int32_t kind)
{
    // Looks at the first channel alone and gives null for a missing keyframe, an empty one or data
    // of another kind, so callers need a single null test before they use kind-specific fields.
    SeqKeyData* d = key ? key->FirstChannel() : nullptr;
    return d && d->kind == kind ? d : nullptr;
}

// Adds the active sprite's origin to the node before the matrix is composed. It must run once per
// EvaluateParameters, which zeroes the origin; run again without that, it would add the sprite's
// origin twice.
void GraphicBefore(const Walk& w, SeqTrack* track, SequenceEvalNode* node)
{
    node->spriteIndex = -1;
    SeqKeyframeStore* store = track->GetRoot();
    const int32_t k = store ? store->FindIndexAt(w.head, w.sequence->length) : -1;
    const SeqKeyData* d = k >= 0 ? FirstData(store->At(k), TRACK_GRAPHIC) : nullptr;
    const CSprite* sprite = d ? Sprite_Get(d->index) : nullptr;
    if (!sprite) return;
    node->spriteIndex = d->index;
    if (!(node->overrideFlags & 1)) node->xorigin += float(sprite->xOrigin);
    if (!(node->overrideFlags & 2)) node->yorigin += float(sprite->yOrigin);
    // The sprite's own sequence sends the messages its time crossed.
    const Sequence* own = Sequence_OfSprite(d->index);
    // Messages belong to the update pass that moved the head, so a draw-pass evaluation must not
    // send them again. A fixed image index or a single image means no time of the sprite's own
    // passes.
    if (!w.queueMessages || !own || (node->overrideFlags & 8) || sprite->numFrames < 2) return;
    const SeqTrack* frames = own->tracks.empty() ? nullptr : own->tracks.front().get();
    if (!frames || frames->type != TRACK_SPRITE_FRAMES) return;
    const SeqKeyframe* key = store->At(k);
    const float extent = store->GetKeyframeLength(k, w.sequence->length);
    const float rate = SpriteRate(own, w.sequence, FrameRate());
    // The head is held inside the keyframe's extent, made relative to its start, scaled and
    // looped. For a keyframe at 10 lasting 20 with rate 0.5, head 16 becomes 3, and heads beyond
    // 30 stay at 10 before looping.
    auto time = [&](float h) { return LoopSpriteTime(own, (std::min(std::max(h, key->frame), key->frame + extent) - key->frame) * rate); };
    const float from = time(w.previousHead), to = time(w.head);
    if (from == to) return;
    // The direction comes from the outer heads, because the two looped times can be in the
    // opposite order after a wrap.
    const float direction = w.head < w.previousHead ? -1.0f : 1.0f;
    Sequence_QueueMessageEvents(own, w.instance->id, FrameRate(), 1, direction, from, to);
}

void TextBefore(const Walk& w, SeqTrack* track, SequenceEvalNode* node)
{
    SeqKeyframeStore* store = track->GetRoot();
    const int32_t k = store ? store->FindIndexAt(w.head, w.sequence->length) : -1;
    const SeqKeyData* d = k >= 0 ? FirstData(store->At(k), TRACK_TEXT) : nullptr;
    // Origins 0 to 8 form a 3 by 3 grid: the remainder by 3 is the column and the quotient the
    // row, in steps of half the size. Origin 5 shifts by the full width and half the height;
    // origin 0 would shift by nothing and is skipped.
    if (d && d->origin > 0 && d->origin <= 8) {
        float width = node->frameSizeX, height = node->frameSizeY;
        // Wrapped text is aligned within its frame, so the frame size serves. Unwrapped text has
        // to be measured with the node's spacings, since its extent depends on them.
        if (!d->wrap) {
            width = height = 0;
            Text_MeasureWithFont(d->text.c_str(), d->index, node->characterSpacing, node->lineSpacing, node->paragraphSpacing, width,
                                 height);
        }
        if (!(node->overrideFlags & 1)) node->xorigin += float(d->origin % 3) * width * 0.5f;
        if (!(node->overrideFlags & 2)) node->yorigin += float(d->origin / 3) * height * 0.5f;
    }
    FontEffectParams& t = node->textEffects;
    // The flags are rebuilt from nothing at each evaluation, so an effect switched on earlier does
    // not linger. This runs before the parent's setMask is merged in, so the tests below see the
    // text track's own parameters.
    t.enabled = false;
    auto has = [node](int id) { return (node->setMask >> id) & 1; };
    bool any = false;
    for (int id = 24; id <= 33; ++id) any = any || has(id);
    if (!any) return;
    // A parameter that holds its neutral value does not switch the effects on: zero thickness, or
    // a white core colour with full alpha.
    if ((has(24) && t.thickness != 0) || (has(25) && ((t.coreColour & 0xFFFFFF) != 0xFFFFFF || t.coreAlpha != 1))) t.enabled = true;
    t.glowEnabled = (has(26) && t.glowStart != 0) || (has(27) && t.glowEnd != 0);
    t.outlineEnabled = has(29) && t.outlineDistance != 0;
    t.dropShadowEnabled = (has(31) && t.dropShadowSoftness != 0) || (has(32) && (t.dropShadowOffsetX != 0 || t.dropShadowOffsetY != 0));
    if (t.glowEnabled || t.outlineEnabled || t.dropShadowEnabled) t.enabled = true;
}

// The nested sequence's keyframe active at the head and its extent.
struct NestedKey {
    const SeqKeyframe* key = nullptr;
    const SeqKeyData* data = nullptr;
    Sequence* nested = nullptr;
    float position = 0, length = 0;
};

// Finds the nested play under the head, and returns false with *out untouched when there is no
// keyframe, no such sequence, or the head lies outside the keyframe.
bool FindNested(const Walk& w, SeqTrack* track, NestedKey* out)
{
    SeqKeyframeStore* store = track->GetRoot();
    const int32_t k = store ? store->FindIndexAt(w.head, w.sequence->length) : -1;
    if (k < 0) return false;
    const SeqKeyframe* key = store->At(k);
    const SeqKeyData* d = FirstData(key, TRACK_SEQUENCE);
    Sequence* nested = d ? Sequence_Get(d->index) : nullptr;
    if (!nested) return false;
    float length = key->length;
    // A stretched keyframe lasts until the next one begins, or until the end of the sequence if it
    // is the last, whatever its stored length.
    if (key->stretch) length = (k + 1 < store->Count() ? store->At(k + 1)->frame : w.sequence->length) - key->frame;
    // The test uses whole frames, with the end excluded. A keyframe at 10 with length 5 is active
    // for heads from 10 up to just below 15, because 14.9 truncates to 14.
    const float whole = std::trunc(w.head);
    if (!(key->frame <= whole && whole < key->frame + length)) return false;
    out->key = key;
    out->data = d;
    out->nested = nested;
    out->position = key->frame;
    out->length = length;
    return true;
}

// The nested head by the drawing's rule (clamped to the keyframe's last
// frame, scaled by the rate and the node's image speed), looped by the
// nested sequence's mode; evaluation and drawing both use it.
void NestedHeads(const Walk& w, const NestedKey& key, SequenceEvalNode* node)
{
    const Sequence* outer = w.sequence;
    const Sequence* nested = key.nested;
    // With outer speed type 0 the rate is the ratio of the two speeds: nested 30 in outer 60 gives
    // 0.5. With other types the nested speed is taken as it is, and a stopped outer sequence
    // leaves the rate at 1.
    float rate = 1;
    if (outer->playbackSpeed != 0) {
        rate = nested->playbackSpeed;
        if (outer->playbackSpeedType == 0) rate /= outer->playbackSpeed;
    }
    if (node->overrideFlags & 4) rate *= node->imagespeed;
    // The last frame is the highest position reached. For a keyframe at 10 with length 5 that is
    // 14, so head 14.9 gives a local time of 4 before scaling.
    const float top = key.position + key.length - 1;
    auto local = [&](float h) { return (std::min(std::max(h, key.position), top) - key.position) * rate; };
    float head = local(w.head);
    // The previous head is scaled like the current one but passed on without looping.
    const float previous = local(w.previousHead);
    float direction = w.previousHead > w.head ? -1.0f : 1.0f;
    const float L = nested->length;
    switch (nested->loopmode) {
    case 0: head = std::clamp(head, 0.0f, std::max(L, 0.0f)); break;
    case 1:
        if ((head < 0 || head >= L) && L > 0) head = Wrap(head, L);
        break;
    case 2:
        if (head < 0) head = -head;
        if (head >= L && L > 0) {
            // The pass count is needed before Wrap drops it. With L = 10, head 13 has one whole
            // pass and wraps to 3; the odd pass mirrors it to 7 with the direction backwards. Head
            // 23 has two passes and stays at 3, going forwards.
            const bool odd = OddPasses(head, L);
            head = Wrap(head, L);
            if (odd) {
                head = L - head;
                direction = -1;
            } else {
                direction = 1;
            }
        }
        break;
    default: break;
    }
    node->nestedHead = head;
    node->nestedPreviousHead = previous;
    node->nestedDirection = direction;
}

// Walks tracks and nodes side by side, with one node per enabled non-parameter track, linked in
// track order and created when missing. DrawTracks pairs them by the same skip test, so the two
// tests must stay alike. A node evaluated at the same head is reused unless force is set; the
// type-specific evaluation and nested walks still run. running holds the accumulated matrix and is
// handed back unchanged.
void EvaluateTracks(const Walk& w, std::unique_ptr<SequenceEvalNode>* list, SequenceEvalNode* parentNode, float running[16],
                    SeqTrack* parentTrack, const std::vector<std::shared_ptr<SeqTrack>>& tracks, bool force)
{
    for (const auto& owned : tracks) {
        SeqTrack* track = owned.get();
        if (SeqTrackType_IsParameter(track->type) || track->disabled) continue;
        // Keeps the track on the path during this iteration, including the nested and child walks
        // below.
        PathEntry onPath(track);
        if (!*list) {
            *list = std::make_unique<SequenceEvalNode>();
            (*list)->parent = parentNode;
        }
        SequenceEvalNode* node = list->get();
        // The next node and what this one drives are on their way in while
        // the parameters are read.
        if (const SequenceEvalNode* next = node->nextSibling.get())
            for (size_t line = 0; line < 320; line += 64) __builtin_prefetch(reinterpret_cast<const char*>(next) + line);
        if (track->type == TRACK_INSTANCE && !node->channels.empty()) InstanceTrack_Prefetch(node);
        // Nodes are matched by position, so one may now serve another track after tracks were
        // added, removed or disabled. The expiry test covers a new track that was allocated at the
        // address of a destroyed one, which the pointer comparison cannot tell apart.
        if (node->track != track || node->trackRef.expired()) node->trackRef = owned;
        node->track = track;
        list = &node->nextSibling;
        bool evaluated = false;
        if (force || node->lastHeadPosition != w.head) {
            // A bit is on where the parent has no value, or has one from a creation track that
            // stays constant. The remaining bits are values the parent animates, for which
            // EvaluateParameters must read the node's own creation value again.
            const uint32_t inherited = parentNode ? uint32_t(~parentNode->setMask | parentNode->creationMask) : 0xFFFFFFFFu;
            EvaluateParameters(track, w.head, w.sequence->length, node, inherited);
            node->lastHeadPosition = w.head;
            evaluated = true;
        }
        NestedKey nested;
        const bool hasNested = track->type == TRACK_SEQUENCE && FindNested(w, track, &nested) && EnterSequence(nested.nested);
        if (track->type == TRACK_SEQUENCE) {
            // Cleared on each walk, not just on evaluation, so that drawing does not follow a
            // nested play the head has left or one that EnterSequence refused.
            node->sequence = nullptr;
            node->sequenceID = -1;
            node->nestedActive = false;
            node->nestedKey = node->nestedData = nullptr;
        }
        switch (track->type) {
        case TRACK_GRAPHIC: if (evaluated) GraphicBefore(w, track, node); break;
        case TRACK_SEQUENCE:
            if (hasNested && evaluated) {
                if (!(node->overrideFlags & 1)) node->xorigin += nested.nested->xorigin;
                if (!(node->overrideFlags & 2)) node->yorigin += nested.nested->yorigin;
            }
            break;
        case TRACK_TEXT: if (evaluated) TextBefore(w, track, node); break;
        default: break;
        }
        if (evaluated) {
            // Composed after GraphicBefore, TextBefore and the nested origin above, since they add
            // to the origin used here. A node that was not evaluated keeps its earlier matrix.
            SeqMatrix_Identity(node->matrix);
            EvalNode_ComposeMatrix(node->matrix, node->posx, node->posy, node->scalex, node->scaley, node->rotation, node->xorigin,
                                   node->yorigin);
            if (parentNode) {
                // Shifts the child by the parent's origin, unless bit 1 of the parent track's
                // traits turns that off. Elements 12 and 13 are the x and y translation.
                if (!(parentTrack && (parentTrack->traits & 1))) {
                    float move[16];
                    SeqMatrix_Identity(move);
                    move[12] = parentNode->xorigin;
                    move[13] = parentNode->yorigin;
                    SeqMatrix_Multiply(node->matrix, node->matrix, move);
                }
                const uint64_t mine = node->setMask, theirs = parentNode->setMask;
                // Both masks were copied first because the inherit calls must tell the node's own
                // values from the parent's. The merged mask is what the node's children see, so a
                // value passes down through several levels, while a root track has no parent and
                // skips this.
                node->setMask = mine | theirs;
                // A value only the parent has is copied; one that both have is combined.
                // Multiplying a gain of 0.5 under a parent gain of 0.8 gives 0.4, while colour add
                // and image index are summed.
                auto inherit = [&](int id, auto copy, auto combine) {
                    const uint64_t bit = uint64_t(1) << id;
                    if (!(theirs & bit)) return;
                    if (mine & bit) combine();
                    else copy();
                };
                inherit(10, [&] { std::copy(parentNode->colourMultiply, parentNode->colourMultiply + 4, node->colourMultiply); },
                        [&] { for (int c = 0; c < 4; ++c) node->colourMultiply[c] *= parentNode->colourMultiply[c]; });
                inherit(9, [&] { std::copy(parentNode->colourAdd, parentNode->colourAdd + 4, node->colourAdd); },
                        [&] { for (int c = 0; c < 4; ++c) node->colourAdd[c] += parentNode->colourAdd[c]; });
                inherit(5, [&] { node->gain = parentNode->gain; }, [&] { node->gain *= parentNode->gain; });
                inherit(6, [&] { node->pitch = parentNode->pitch; }, [&] { node->pitch *= parentNode->pitch; });
                inherit(7,
                        [&] {
                            node->falloffRef = parentNode->falloffRef;
                            node->falloffMax = parentNode->falloffMax;
                            node->falloffFactor = parentNode->falloffFactor;
                        },
                        [&] {
                            node->falloffRef *= parentNode->falloffRef;
                            node->falloffMax *= parentNode->falloffMax;
                            node->falloffFactor *= parentNode->falloffFactor;
                        });
                inherit(17, [&] { node->imagespeed = parentNode->imagespeed; }, [&] { node->imagespeed *= parentNode->imagespeed; });
                inherit(18, [&] { node->imageindex = parentNode->imageindex; }, [&] { node->imageindex += parentNode->imageindex; });
            }
        }
        float saved[16];
        std::copy(running, running + 16, saved);
        // Applied even when the node was not evaluated, because an outer matrix can change while
        // this node's head stands still. The audio, instance and particle steps below receive the
        // result.
        SeqMatrix_Multiply(running, node->matrix, running);
        const SeqTrackWork work{w.element, w.sequence, w.instance, w.head, w.previousHead, w.direction};
        switch (track->type) {
        case TRACK_AUDIO: AudioTrack_Evaluate(work, node, running, track); break;
        case TRACK_INSTANCE: InstanceTrack_Evaluate(work, node, running, track); break;
        case TRACK_PARTICLE: ParticleTrack_Evaluate(work, node, running, track); break;
        default: break;
        }
        if (hasNested) {
            node->sequence = nested.nested;
            node->sequenceID = nested.nested->index;
            node->nestedActive = true;
            node->nestedKey = nested.key;
            node->nestedData = nested.data;
            NestedHeads(w, nested, node);
            // The keyframe, its data and the nested sequence join the path before the inner walk,
            // which is how EnterSequence recognises a sequence inside itself. DrawTracks pushes
            // the same entries in the same order, so the path reads alike in both passes.
            PathEntry onKey(nested.key), onData(nested.data), enter(nested.nested);
            Walk inner{w.element, nested.nested, w.instance, node->nestedHead, node->nestedPreviousHead, node->nestedDirection,
                       w.queueMessages};
            EvaluateTracks(inner, &node->firstChild, node, running, track, nested.nested->tracks, force);
        }
        // Evaluating this node forces its children, even at an unchanged head, because the
        // parent's values are combined into theirs.
        if (!track->children.empty()) EvaluateTracks(w, &node->firstChild, node, running, track, track->children, evaluated);
        std::copy(saved, saved + 16, running);
    }
}

// ---- Pending lists ---------------------------------------------------------------------------

struct MessageEntry {
    const SeqKeyframe* key;
    // Scripts receive this number as element_id in the event map.
    int32_t id;
};
struct MomentEntry {
    const SeqKeyframe* key;
    // Kept as an id and not a pointer, so that delivery can look it up and notice an instance that
    // has gone in the meantime.
    int32_t instance;   // the instance's table id
};
// The first list is filled and emptied within Sequences_FrameStep. The second is filled during the
// same stepping but waits for Sprite_PostBroadcastMessages. Entries point into keyframe stores and
// do not keep the keyframes alive.
std::vector<MessageEntry> s_sequenceMessages, s_spriteMessages;
std::vector<MomentEntry> s_moments;

template <typename Fn>
void WalkCrossed(const SeqKeyframeStore* store, const int32_t first[2], const int32_t last[2], Fn&& fn)
{
    // There are up to two index ranges, inclusive at both ends, and a first index of -1 marks an
    // unused one. The order follows the direction of play: first 4 and last 2 visits 4, 3, 2. The
    // end is tested after the call, so a range with equal ends still visits its one keyframe.
    for (int r = 0; r < 2; ++r) {
        if (first[r] == -1) continue;
        const int32_t step = last[r] < first[r] ? -1 : 1;
        for (int32_t i = first[r];; i += step) {
            if (const SeqKeyframe* k = store->At(i)) fn(k);
            if (i == last[r]) break;
        }
    }
}

void QueueCrossed(SequenceInstance* instance, const Sequence* s, const SeqKeyframeStore* store, double frameRate, bool moments,
                  int32_t elementId)
{
    if (!store || store->Count() == 0) return;
    // Works out the sequence frames covered per game frame. 30 per second at 60 frames per second
    // with a speed scale of -2 gives 0.5 * -2 = -1. GetCrossed receives the reciprocal of the
    // size, so the sign has to be carried by the direction, which is reversed for a negative step.
    float step = s->playbackSpeed;
    if (s->playbackSpeedType == 0) step = float(step / frameRate);
    if (instance->play.speedScale != 0) step *= instance->play.speedScale;
    const float direction = step < 0 ? -instance->play.headDirection : instance->play.headDirection;
    int32_t first[2], last[2];
    if (!store->GetCrossed(s->loopmode, 1.0f / std::fabs(step), s->length, instance->play.previousHeadPosition, instance->play.headPosition,
                           direction, first, last, true, instance->wrapped))
        return;
    WalkCrossed(store, first, last, [&](const SeqKeyframe* k) {
        if (moments) s_moments.push_back({k, instance->id});
        else s_sequenceMessages.push_back({k, elementId});
    });
}

void PostMessages(std::vector<MessageEntry>& list, const char* eventType)
{
    // Delivery may run scripts that step nothing, but the list is read by
    // index in case an event queues more.
    for (size_t i = 0; i < list.size(); ++i) {
        const SeqKeyData* d = FirstData(list[i].key, KEYDATA_MESSAGE);
        if (!d) continue;
        const int32_t id = list[i].id;
        for (size_t m = 0; m < d->events.size(); ++m) {
            // The shared pointer is copied so that the text outlives the handlers even if one of
            // them changes the event list.
            const std::shared_ptr<const std::string> text = d->events[m];
            const int map = DsMap_CreateFromPairs(3, "event_type", 0.0, eventType, "element_id", double(id), nullptr, "message", 0.0,
                                                  text ? text->c_str() : "");
            BuiltinVariables_SetEventDataMap(map);
            // Sequence instances hear the message first, then object instances. Both read the same
            // map through the event data variable, so it must exist until the two calls are over;
            // each message gets a map of its own.
            SequenceInstances_RunEvent(7, 76);
            // Broadcast Message (other event 76) to every instance that has it,
            // itself as other; an instance made while one is handled gets none.
            Events_PerformWalk(EVENT_OTHER, 76);
            DsMap_Destroy(map);
            BuiltinVariables_SetEventDataMap(-1);
        }
    }
}

// ---- Drawing ------------------------------------------------------------------------------

struct DrawContext {
    CLayerSequenceElement* element;
    SequenceInstance* instance;
};

void SetWorld(const float m[16])
{
    // Geometry already batched must go out under the old matrix before the new one takes effect.
    Graphics_FlushBatch();
    Graphics_SetMatrix(kMatrixWorld, m);
}

void NodeColour(const SequenceEvalNode* node, uint32_t elementColour, float elementAlpha, uint32_t* colour, float* alpha)
{
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
        // Node colour and element colour meet channel by channel, clamped to a byte. Multiply 0.5
        // plus add 0.25 on an element byte of 200 gives 150. The top byte of the result stays zero
        // because alpha travels separately; it is capped at 1 but may be negative, which the
        // sprite and text drawing clamp themselves.
        const float byte = float((elementColour >> (8 * c)) & 0xFF);
        const float v = std::min(255.0f, std::max(0.0f, (node->colourMultiply[c] + node->colourAdd[c]) * byte));
        out |= uint32_t(v) << (8 * c);
    }
    *colour = out;
    *alpha = std::min(1.0f, (node->colourMultiply[3] + node->colourAdd[3]) * elementAlpha);
}

void DrawTracks(const DrawContext& c, SequenceEvalNode* first, float head, const Sequence* sequence,
                const std::vector<std::shared_ptr<SeqTrack>>& tracks);

void DrawGraphic(const DrawContext& c, SequenceEvalNode* node, SeqTrack* track, float head, const Sequence* sequence)
{
    SeqKeyframeStore* store = track->GetRoot();
    const int32_t k = store ? store->FindIndexAt(head, sequence->length) : -1;
    const SeqKeyData* d = k >= 0 ? FirstData(store->At(k), TRACK_GRAPHIC) : nullptr;
    CSprite* sprite = d ? Sprite_Get(d->index) : nullptr;
    if (!sprite) return;
    float frame = 0;
    const int32_t frames = sprite->numFrames;
    if (frames >= 2) {
        const SeqKeyframe* key = store->At(k);
        // Time since the keyframe began, held within its extent, so a head past the end keeps
        // showing the last image reached.
        float t = std::min(std::max(head, key->frame), key->frame + store->GetKeyframeLength(k, sequence->length)) - key->frame;
        const Sequence* own = Sequence_OfSprite(d->index);
        float rate;
        if (own) {
            rate = SpriteRate(own, sequence, FrameRate());
        } else {
            // A sprite without its own sequence uses its plain playback speed. For speed type 0
            // this is divided by the drawing sequence's speed, so 15 in a sequence at 60 advances
            // 0.25 images per sequence frame.
            rate = sprite->playbackSpeed;
            if (sprite->playbackSpeedType == 0 && sequence->playbackSpeed != 0) rate /= sequence->playbackSpeed;
        }
        t *= rate;
        // The integrated speed replaces the elapsed time, and still has to be scaled by the
        // sprite's rate.
        if ((node->overrideFlags & 4) && node->integratedImage >= 0) t = node->integratedImage * rate;
        if (node->overrideFlags & 8) {
            frame = float(std::clamp(int32_t(node->imageindex), 0, frames - 1));
        } else if (own) {
            const float L = own->length;
            t = LoopSpriteTime(own, t);
            const SeqTrack* framesTrack = own->tracks.empty() ? nullptr : own->tracks.front().get();
            if (framesTrack && framesTrack->type == TRACK_SPRITE_FRAMES && framesTrack->store) frame = SpriteFramesTrack_KeyframeImageAt(framesTrack, t, L);
        } else {
            int64_t n = int64_t(t);
            // The remainder of a negative number is negative in C++, so it is taken from the
            // positive value and counted back from the end. With 4 images, -1 gives image 3 and -4
            // gives image 0; on the other side 5 gives image 1.
            if (n < 0) {
                const int64_t r = (-n) % frames;
                n = r == 0 ? 0 : frames - r;
            } else if (n >= frames) {
                n %= frames;
            }
            frame = float(n);
        }
    }
    uint32_t colour;
    float alpha;
    NodeColour(node, c.element->colour, c.element->alpha, &colour, &alpha);
    // Drawn at the sprite's own origin, unscaled and unrotated, because position, scale, rotation
    // and origin are already in the node matrix that DrawTracks put into the world matrix.
    sprite->Draw(frame, float(sprite->xOrigin), float(sprite->yOrigin), 1, 1, 0, colour, std::max(0.0f, alpha));
}

void DrawText(const DrawContext& c, SequenceEvalNode* node, SeqTrack* track, float head, const Sequence* sequence)
{
    SeqKeyframeStore* store = track->GetRoot();
    const int32_t k = store ? store->FindIndexAt(head, sequence->length) : -1;
    const SeqKeyData* d = k >= 0 ? FirstData(store->At(k), TRACK_TEXT) : nullptr;
    if (!d || !d->hasText) return;
    uint32_t colour;
    float alpha;
    NodeColour(node, c.element->colour, c.element->alpha, &colour, &alpha);
    auto has = [node](int id) { return ((node->setMask >> id) & 1) != 0; };
    TextBlockStyle style;
    // The frame and the spacings apply only where their parameter is marked in setMask; otherwise
    // the frame keeps the style's defaults and the spacings are zero.
    if (has(20)) {
        style.frameWidth = int32_t(node->frameSizeX);
        style.frameHeight = int32_t(node->frameSizeY);
    }
    style.alignment = d->alignment;
    style.wrap = d->wrap;
    style.breakLongWords = d->wrapMode != 0;
    style.charSpacing = has(21) ? node->characterSpacing : 0;
    style.lineSpacing = has(22) ? node->lineSpacing : 0;
    style.paragraphSpacing = has(23) ? node->paragraphSpacing : 0;
    // Lines are placed by their tops, as text elements place theirs, so that
    // the frame the block is clipped to holds its first line.
    Text_DrawBlock(d->text.c_str(), d->index, colour, std::max(0.0f, std::min(alpha, 1.0f)), style, false);
}

// Clip masks: the mask's content marks the stencil, the subject draws where
// it is marked, then the mask's content takes its marks away again.
int32_t s_clipDepth = 0;
// What marking the stencil turns off and drawing the subject needs back:
// colour write, z write, alpha test, its reference and function.
const int kClipRestoredIds[5] = {kColourWrite, kZWrite, kAlphaTest, kAlphaRef, kAlphaFunc};

void SetStates(std::initializer_list<std::pair<int, int32_t>> states)
{
    // Batched geometry is drawn with the states it was queued under, so it has to leave before
    // they change.
    Graphics_FlushBatch();
    for (const auto& [id, value] : states) RenderStateManager::SetRenderState(id, value);
}

void DrawClipMask(const DrawContext& c, SequenceEvalNode* node, SeqTrack* track, float head, const Sequence* sequence)
{
    SeqTrack *mask = nullptr, *subject = nullptr;
    SequenceEvalNode *maskNode = nullptr, *subjectNode = nullptr;
    // Child tracks and nodes advance together, and tracks that own no node are skipped without
    // advancing. The first mask and the first subject count; further ones are ignored. The loop
    // also ends when the nodes run out.
    SequenceEvalNode* n = node->firstChild.get();
    for (const auto& child : track->children) {
        if (SeqTrackType_IsParameter(child->type) || child->disabled) continue;
        if (!n) break;
        if (child->type == TRACK_CLIPMASK_MASK && !mask) {
            mask = child.get();
            maskNode = n;
        } else if (child->type == TRACK_CLIPMASK_SUBJECT && !subject) {
            subject = child.get();
            subjectNode = n;
        }
        if (mask && subject) break;
        n = n->nextSibling.get();
    }
    auto drawChildren = [&](SeqTrack* part, SequenceEvalNode* partNode) {
        if (!part) return;
        // The part is put on the path here because DrawTracks passes over mask and subject tracks.
        // Evaluation had it on the path at this place, so both passes agree.
        PathEntry onPath(part);
        DrawTracks(c, partNode->firstChild.get(), head, sequence, part->children);
    };
    // Depth 0 saves the state once. Clip masks met while a mask's content is drawn run at a
    // greater depth and rely on that saved copy.
    if (s_clipDepth == 0) {
        Graphics_FlushBatch();
        GpuState_Push();
    }
    const int32_t f = s_clipDepth;
    // Prepares for drawing the mask's shape into the stencil alone, with colour and depth writes
    // off. The reference is the current depth: 0 for an outermost clip mask, 1 for one inside its
    // mask content.
    SetStates({{kAlphaTest, 1}, {kAlphaRef, 0}, {kAlphaFunc, 5}, {kStencilEnable, 1}, {kStencilFunc, 3}, {kColourWrite, 0},
               {kZWrite, 0}, {kStencilRef, f}, {kStencilPass, 7}});
    // Raised while the mask's content draws, so that a clip mask within it works with the next
    // reference value and does not push or pop the state.
    s_clipDepth = f + 1;
    drawChildren(mask, maskNode);
    s_clipDepth -= 1;
    // At depth 0 the subject must be visible, so the writes and alpha test go back to their saved
    // values. At a greater depth they stay off, since the whole clip mask is then being drawn as
    // part of another mask's content.
    if (s_clipDepth == 0) {
        Graphics_FlushBatch();
        // From the top of the state stack, where the outermost clip mask
        // pushed them.
        for (int id : kClipRestoredIds) RenderStateManager::SetRenderState(id, RenderStateManager::PeekPrevState(id));
    }
    // The reference is one above the depth, the value the mask's marks carry: 1 for an outermost
    // clip mask.
    SetStates({{kStencilRef, s_clipDepth + 1}, {kStencilPass, 1}});
    drawChildren(subject, subjectNode);
    // The mask's content is drawn a second time, again without colour or depth, to undo its marks.
    // It has to cover the same pixels as the first drawing, and leaves the stencil ready for the
    // next clip mask.
    SetStates({{kStencilPass, 8}, {kColourWrite, 0}, {kZWrite, 0}, {kAlphaTest, 1}, {kAlphaRef, 0}, {kAlphaFunc, 5}});
    s_clipDepth += 1;
    drawChildren(mask, maskNode);
    s_clipDepth -= 1;
    if (s_clipDepth == 0) {
        Graphics_FlushBatch();
        GpuState_Pop(false);
    }
}

void DrawNodes(const DrawContext& c, SequenceEvalNode* first, float head, const Sequence* sequence)
{
    DrawTracks(c, first, head, sequence, sequence->tracks);
}

void DrawTracks(const DrawContext& c, SequenceEvalNode* first, float head, const Sequence* sequence,
                const std::vector<std::shared_ptr<SeqTrack>>& tracks)
{
    SequenceEvalNode* node = first;
    const bool device = Graphics_HasDevice();
    for (const auto& owned : tracks) {
        SeqTrack* track = owned.get();
        if (SeqTrackType_IsParameter(track->type) || track->disabled) continue;
        // Hidden tracks and clip mask parts were given nodes by evaluation, so the node must
        // advance past them. Without that, the tracks that follow would draw with their
        // neighbour's node.
        if (track->hidden || track->type == TRACK_CLIPMASK_MASK || track->type == TRACK_CLIPMASK_SUBJECT || !node) {
            if (node) node = node->nextSibling.get();
            continue;
        }
        PathEntry onPath(track);
        Matrix saved{};
        if (device) {
            // The world matrix itself accumulates the nesting: this node's matrix is applied on
            // top of what the parent set. The saved copy is put back after the children, so
            // siblings start from the parent's matrix.
            saved = Graphics_GetMatrix(kMatrixWorld);
            float world[16];
            SeqMatrix_Multiply(world, node->matrix, saved.m);
            SetWorld(world);
        }
        switch (track->type) {
        case TRACK_GRAPHIC: DrawGraphic(c, node, track, head, sequence); break;
        case TRACK_TEXT: DrawText(c, node, track, head, sequence); break;
        case TRACK_CLIPMASK:
            if (device) DrawClipMask(c, node, track, head, sequence);
            break;
        case TRACK_INSTANCE: InstanceTrack_Draw(c.instance, track, head, sequence); break;
        case TRACK_PARTICLE: {
            uint32_t colour;
            float alpha;
            NodeColour(node, c.element->colour, c.element->alpha, &colour, &alpha);
            ParticleTrack_Draw(c.instance, track, colour, alpha);
            break;
        }
        case TRACK_SEQUENCE:
            // The path is checked again here because drawing walks the nodes on its own, from what
            // the last evaluation stored.
            if (node->nestedActive && node->sequence && !OnPath(node->sequence)) {
                PathEntry onKey(node->nestedKey), onData(node->nestedData), enter(node->sequence);
                DrawNodes(c, node->firstChild.get(), node->nestedHead, node->sequence);
            }
            break;
        default: break;
        }
        // For a clip mask this passes over the mask and subject, which DrawClipMask has drawn
        // already, and draws the remaining child tracks.
        if (!track->children.empty()) DrawTracks(c, node->firstChild.get(), head, sequence, track->children);
        if (device) SetWorld(saved.m);
        node = node->nextSibling.get();
    }
}

} // namespace

std::vector<const void*>& SeqPath_Stack()
{
    // A function-local static is built on first use, so the file-level reference s_path can be
    // bound to it during start-up whatever the order of initialisation.
    static std::vector<const void*> path;
    return path;
}

bool SeqPath_CanEnter(const Sequence* nested) { return EnterSequence(nested); }

// Lists the nested plays of a track wherever the head is, going through all channels of the
// keyframes and leaving out sequences that do not exist. The entries point into the track's store,
// so they hold good only while its keyframes do.
std::vector<SeqNestedKey> SeqTrack_NestedKeys(SeqTrack* track)
{
    std::vector<SeqNestedKey> out;
    SeqKeyframeStore* store = track->type == TRACK_SEQUENCE ? track->GetRoot() : nullptr;
    if (!store) return out;
    for (const auto& key : store->keys)
        key->channels.ForEach([&](SeqKeyData* d) {
            if (d->kind != TRACK_SEQUENCE) return;
            if (Sequence* nested = Sequence_Get(d->index)) out.push_back({key.get(), d, nested});
        });
    return out;
}

// ---- The step ---------------------------------------------------------------------------

void SequencePlay_Reset()
{
    // Whatever is still queued is dropped without delivery.
    s_sequenceMessages.clear();
    s_spriteMessages.clear();
    s_moments.clear();
    s_path.clear();
}

// Brings the head back into the sequence after a move. It sets *wrapped but does not clear it, so
// the caller must do that first, while *finished is reset here.
void Sequence_ApplyLoopMode(const Sequence* s, float* head, float* direction, bool* finished, bool* wrapped)
{
    *finished = false;
    const float L = s->length;
    float& h = *head;
    switch (s->loopmode) {
    case 0:
        if (h > 0 && h < L) break;
        // With length 100, head 104 stops at 100 and ends the play if it was going forwards. The
        // direction test matters at the ends: a head resting at 0 and about to play forwards is
        // held there but has not finished.
        if (h > 0) {
            h = L;
            if (*direction > 0) *finished = *wrapped = true;
        } else {
            h = 0;
            if (*direction < 0) *finished = *wrapped = true;
        }
        break;
    case 1:
        if (h < 0 || h >= L) {
            *wrapped = true;
            h = Wrap(h, L);
        }
        break;
    case 2:
        if (h < 0 || h >= L) {
            // A head below zero is reflected, then odd passes run backwards. With L = 10, 13
            // becomes 7 going backwards, and -2 becomes 2 going forwards. The direction is set
            // outright and not flipped, so repeated calls agree.
            const float a = std::fabs(h);
            const float r = Wrap(a, L);
            if (!(L > 0 && OddPasses(a, L))) {
                h = r;
                *direction = 1;
            } else {
                h = L - r;
                *direction = -1;
            }
            *wrapped = true;
        }
        break;
    default: break;
    }
}

// Runs one update of the element, or in the draw pass an evaluation on request. Order matters:
// create the track instances and emitters, move the head, loop it, walk the tracks, then queue the
// crossings.
void SequenceElement_Evaluate(CLayerSequenceElement* element, bool drawPass)
{
    SequenceInstance* instance = element ? SequenceInstance_Get(element->sequenceInstanceId) : nullptr;
    if (!instance) return;
    SequencePlayState& p = instance->play;
    // Set override flags force an evaluation even when drawing, paused or finished. Without them a
    // paused element still goes through once, so that its track instances and emitters get made.
    if (element->overrideFlags == 0) {
        if (drawPass || p.finished || (p.paused && instance->tracksPrepared)) return;
    }
    const double frameRate = FrameRate();
    instance->wrapped = false;
    Sequence* s = Sequence_Get(p.sequenceIndex);
    if (!instance->tracksPrepared && s) {
        // Set first: an instance's Create event that steps the element
        // again does not make the objects twice.
        instance->tracksPrepared = true;
        PathEntry top(s);
        SequenceInstance_CreateTrackInstances(instance, s->tracks, -1, -1, element->layer ? element->layer->id : -1);
        SequenceInstance_CreateTrackEmitters(instance, s->tracks);
    }
    instance->tracksPrepared = true;
    if (!s) return;
    // Done even when the head is not advanced, so that the walk then sees no movement unless
    // looping corrects the head.
    p.previousHeadPosition = p.headPosition;
    const bool advance = !drawPass && !p.paused && !p.finished;
    if (advance) {
        // At 30 per second and 60 frames per second the step is 0.5 sequence frames; a speed scale
        // of 2 played backwards moves the head by -1.
        const float step = s->playbackSpeedType != 0 ? s->playbackSpeed : float(s->playbackSpeed / frameRate);
        p.headPosition += p.speedScale * p.headDirection * step;
    }
    bool finished = false;
    Sequence_ApplyLoopMode(s, &p.headPosition, &p.headDirection, &finished, &instance->wrapped);
    // The element's matrix, the layer's offset inside it.
    float root[16];
    SeqMatrix_Identity(root);
    const CLayer* layer = element->layer;
    const float lx = layer ? layer->x : 0, ly = layer ? layer->y : 0;
    // When everything is neutral the root stays the identity. SequenceElement_Draw makes the same
    // test and composition, and the two must be changed together, or drawn content and evaluated
    // track objects would drift apart.
    if (s->xorigin != 0 || s->yorigin != 0 || element->x != 0 || element->y != 0 || element->angle != 0 || element->xScale != 1 ||
        element->yScale != 1 || lx != 0 || ly != 0)
        EvalNode_ComposeMatrix(root, element->x + lx, element->y + ly, element->xScale, element->yScale, element->angle, s->xorigin,
                               s->yorigin);
    instance->elementID = element->id;
    {
        PathEntry top(s);
        Walk w{element, s, instance, p.headPosition, p.previousHeadPosition, p.headDirection, advance};
        EvaluateTracks(w, &instance->activeTracks, nullptr, root, nullptr, s->tracks, false);
    }
    if (advance) {
        // Queued after looping, because the crossing search needs the final head and direction and
        // whether the play wrapped. Nothing is delivered here: Sequences_FrameStep does that once
        // all elements have moved.
        QueueCrossed(instance, s, s->messageEventKeyframes.get(), frameRate, false, element->id);
        QueueCrossed(instance, s, s->momentKeyframes.get(), frameRate, true, element->id);
    }
    if (finished) {
        SequenceInstance_ReleaseTrackInstances(instance);
        SequenceInstance_EndTrackSounds(instance);
    }
    // Worked out anew at each evaluation, so a finished play whose head was moved back inside the
    // length, with an override flag set, continues at the next update.
    p.finished = finished;
    element->overrideFlags = 0;
}

void SequenceElement_Draw(CLayer* layer, CLayerSequenceElement* element)
{
    (void)layer;
    // Does its work only if override flags are set, so a change made after the update shows in
    // this frame. The instance is looked up afterwards, since that evaluation can run scripts.
    SequenceElement_Evaluate(element, true);
    SequenceInstance* instance = element ? SequenceInstance_Get(element->sequenceInstanceId) : nullptr;
    const Sequence* s = instance ? Sequence_Get(instance->play.sequenceIndex) : nullptr;
    if (!s || !instance->activeTracks) return;
    // The element's transform (with the layer's offset and the sequence's
    // origin) is the root of the walk, as evaluation composed it.
    float root[16];
    SeqMatrix_Identity(root);
    const float lx = layer ? layer->x : 0, ly = layer ? layer->y : 0;
    const bool transformed = s->xorigin != 0 || s->yorigin != 0 || element->x != 0 || element->y != 0 || element->angle != 0 ||
                             element->xScale != 1 || element->yScale != 1 || lx != 0 || ly != 0;
    if (transformed)
        EvalNode_ComposeMatrix(root, element->x + lx, element->y + ly, element->xScale, element->yScale, element->angle, s->xorigin,
                               s->yorigin);
    const bool device = Graphics_HasDevice();
    Matrix saved{};
    // With a neutral transform the world matrix is left alone, which saves two batch flushes.
    if (device && transformed) {
        saved = Graphics_GetMatrix(kMatrixWorld);
        float world[16];
        SeqMatrix_Multiply(world, root, saved.m);
        SetWorld(world);
    }
    {
        PathEntry top(s);
        DrawContext c{element, instance};
        DrawNodes(c, instance->activeTracks.get(), instance->play.headPosition, s);
    }
    if (device && transformed) SetWorld(saved.m);
}

void Sequences_FrameStep()
{
    // The sprite messages are not cleared here, as they have their own delivery in
    // Sprite_PostBroadcastMessages.
    s_sequenceMessages.clear();
    s_moments.clear();
    CRoom* room = Room_Current;
    RoomLayerState* state = room ? room->layers : nullptr;
    if (state) {
        // Stepping may run scripts that change the list: it is copied.
        const std::vector<int32_t> ids = state->sequenceElements;
        for (int32_t id : ids) {
            // Looked up again by id, since a script run for an earlier element may have removed
            // this one.
            CLayerElement* e = Layers_FindElement(room, id, nullptr);
            if (e && e->Kind() == LAYER_ELEMENT_SEQUENCE) SequenceElement_Evaluate(static_cast<CLayerSequenceElement*>(e), false);
        }
    }
    // Delivery waits until the elements have moved, so handlers see the whole room at its new
    // heads. Messages go before moments.
    PostMessages(s_sequenceMessages, "sequence event");
    s_sequenceMessages.clear();
    for (size_t i = 0; i < s_moments.size(); ++i) {
        const SeqKeyData* d = FirstData(s_moments[i].key, KEYDATA_MOMENT);
        SequenceInstance* instance = SequenceInstance_Get(s_moments[i].instance);
        // Earlier handlers may have destroyed the instance or changed the keyframe's data, so both
        // are checked at the time of the call.
        if (!d || !instance || !RValue_IsMethod(&d->method)) continue;
        RValue callee, result = RValue_Undefined();
        // The method is called through a copy of its own, so replacing the moment's value during
        // the call does not pull it away. The result is not used but still has to be freed.
        ValueInitCopy(&callee, &d->method);
        // The static_cast comes first so that the pointer is adjusted to the CScriptObject base
        // before it is reinterpreted.
        CInstance* self = reinterpret_cast<CInstance*>(static_cast<CScriptObject*>(instance));
        Method_CallValue(self, self, &result, &callee, 0, nullptr);
        ValueFree(&result);
        ValueFree(&callee);
    }
    s_moments.clear();
}

// Does for given times what QueueCrossed does for an instance's heads, and adds to the sprite
// list. A speed of 0 leaves the sequence's own speed unscaled, and a negative step reverses the
// direction. The times must already be looped by the caller, as no wrap is reported to GetCrossed.
void Sequence_QueueMessageEvents(const Sequence* s, int32_t id, double frameRate, float speed, float direction, float from, float to)
{
    const SeqKeyframeStore* store = s ? s->messageEventKeyframes.get() : nullptr;
    if (!store || store->Count() == 0) return;
    float step = s->playbackSpeed;
    if (s->playbackSpeedType == 0) step = float(step / frameRate);
    if (speed != 0) step *= speed;
    if (step < 0) direction = -direction;
    int32_t first[2], last[2];
    if (!store->GetCrossed(s->loopmode, 1.0f / std::fabs(step), s->length, from, to, direction, first, last, true, false)) return;
    WalkCrossed(store, first, last, [id](const SeqKeyframe* k) { s_spriteMessages.push_back({k, id}); });
}

void Sprite_PostBroadcastMessages()
{
    PostMessages(s_spriteMessages, "sprite event");
    s_spriteMessages.clear();
}

void SequenceInstances_RunEvent(int type, int subtype)
{
    // Pairs of type and subtype outside this list leave the name null, and the call then does
    // nothing.
    const char* member = nullptr;
    if (type == 3 && subtype == 0) member = "event_step";
    else if (type == 3 && subtype == 1) member = "event_step_begin";
    else if (type == 3 && subtype == 2) member = "event_step_end";
    else if (type == 7 && subtype == 75) member = "event_async_system";
    else if (type == 7 && subtype == 76) member = "event_broadcast_message";
    CRoom* room = Room_Current;
    if (!member || !room || !room->layers) return;
    // A copy, because the handlers can add or remove elements while the loop runs; the lookup by
    // id below skips those that are gone.
    const std::vector<int32_t> ids = room->layers->sequenceElements;
    for (int32_t id : ids) {
        CLayerElement* e = Layers_FindElement(room, id, nullptr);
        if (!e || e->Kind() != LAYER_ELEMENT_SEQUENCE) continue;
        SequenceInstance* instance = SequenceInstance_Get(static_cast<CLayerSequenceElement*>(e)->sequenceInstanceId);
        // Paused and finished plays receive no events, so a message from one sequence does not
        // wake another that stands still.
        if (!instance || instance->play.paused || instance->play.finished) continue;
        SequenceInstance_RunMember(instance, member);
    }
}
