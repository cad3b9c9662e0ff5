// Particle systems and assets as script structs: particle_get_info and
// part_system_get_info build them; particle_add files a new asset from one
// (undoing its work before any error unwinds); particle_delete and
// particle_exists.
#include "Files/Particles/ParticleBuiltinsCommon.h"

#include <cmath>

namespace {

// Converts particle systems and assets to nested script structs, and such structs to a new asset.
// On the way out, SystemInfo and AssetInfo each gather a list of emitters and share SetEmitters,
// which nests an emitter struct and its type struct per entry. On the way in, F_ParticleAdd
// creates the asset first and fills it through one StructReader, whose first error turns the
// remaining reads into no-ops. Emitters and types pass to the asset one at a time as they are
// completed, so a failure can undo everything from one place. Member names are spelled out on both
// sides and have to stay in step.
RValue ObjectValue(CScriptObject* o)
{
    RValue v;
    v.obj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// Stores an index together with its kind. StructReader checks that tag when a struct is read, so a
// sprite index cannot pass for a particle type.
void SetRef(CScriptObject* o, const char* key, int32_t tag, int32_t index)
{
    const RValue v = RValue_Ref(tag, index);
    o->SetMember(key, &v, 0);
}

// Builds a fresh struct on each call, so two emitters that share a type get separate copies and
// changing one does not touch the type itself. A missing type gives an empty struct.
CScriptObject* TypeStruct(int32_t index)
{
    const ParticleType* t = ParticleType_Get(index);
    CScriptObject* o = Struct_New();
    if (!o || !t) return o;
    SetRef(o, "ind", REFTAG_PARTICLE_TYPE, index);
    SetRef(o, "sprite", REFTAG_SPRITE, t->sprite);
    o->SetMemberReal("frame", t->frame);
    o->SetMemberBool("animate", t->animate);
    o->SetMemberBool("stretch", t->stretch);
    o->SetMemberBool("random", t->random);
    o->SetMemberReal("shape", t->shape);
    const std::pair<const char*, float> sizes[] = {
        {"size_xmin", t->size_xmin},   {"size_xmax", t->size_xmax},   {"size_ymin", t->size_ymin},     {"size_ymax", t->size_ymax},
        {"size_xincr", t->size_xincr}, {"size_yincr", t->size_yincr}, {"size_xwiggle", t->size_xwiggle}, {"size_ywiggle", t->size_ywiggle},
        {"xscale", t->xscale},         {"yscale", t->yscale}};
    for (const auto& [k, v] : sizes) o->SetMemberReal(k, v);
    o->SetMemberReal("life_min", t->life_min);
    o->SetMemberReal("life_max", t->life_max);
    SetRef(o, "death_type", REFTAG_PARTICLE_TYPE, t->death_type);
    o->SetMemberReal("death_number", t->death_number);
    SetRef(o, "step_type", REFTAG_PARTICLE_TYPE, t->step_type);
    o->SetMemberReal("step_number", t->step_number);
    const std::pair<const char*, float> motion[] = {
        {"speed_min", t->speed_min}, {"speed_max", t->speed_max}, {"speed_incr", t->speed_incr}, {"speed_wiggle", t->speed_wiggle},
        {"dir_min", t->dir_min},     {"dir_max", t->dir_max},     {"dir_incr", t->dir_incr},     {"dir_wiggle", t->dir_wiggle},
        {"grav_amount", t->grav_amount}, {"grav_dir", t->grav_dir}, {"ang_min", t->ang_min},     {"ang_max", t->ang_max},
        {"ang_incr", t->ang_incr},   {"ang_wiggle", t->ang_wiggle}};
    for (const auto& [k, v] : motion) o->SetMemberReal(k, v);
    o->SetMemberBool("ang_relative", t->ang_relative);
    // The cast to unsigned keeps a colour with its top bit set from showing as negative: a stored
    // -1 is reported as 4294967295. ReadType makes the opposite conversion.
    o->SetMemberReal("color1", uint32_t(t->colour[0]));
    o->SetMemberReal("color2", uint32_t(t->colour[1]));
    o->SetMemberReal("color3", uint32_t(t->colour[2]));
    o->SetMemberReal("alpha1", t->alpha1);
    o->SetMemberReal("alpha2", t->alpha2);
    o->SetMemberReal("alpha3", t->alpha3);
    o->SetMemberBool("additive", t->additive);
    return o;
}

// Describes one emitter, with its type nested as a full struct and not as a ref. `position` is its
// place in the reported list, not its index in the emitter asset table.
CScriptObject* EmitterStruct(const ParticleEmitter* e, int32_t position, bool ofAsset)
{
    CScriptObject* o = Struct_New();
    if (!o) return o;
    SetRef(o, "ind", REFTAG_PARTICLE_EMITTER, position);
    o->SetMemberString("name", e->hasName ? e->name.c_str() : "");
    o->SetMemberReal("mode", e->mode);
    o->SetMemberReal("number", e->number);
    o->SetMemberBool("relative", e->relative);
    o->SetMemberReal("delay_min", e->delay_min);
    o->SetMemberReal("delay_max", e->delay_max);
    o->SetMemberReal("delay_unit", e->delay_unit);
    o->SetMemberReal("interval_min", e->interval_min);
    o->SetMemberReal("interval_max", e->interval_max);
    o->SetMemberReal("interval_unit", e->interval_unit);
    o->SetMemberReal("xmin", e->xmin);
    o->SetMemberReal("xmax", e->xmax);
    o->SetMemberReal("ymin", e->ymin);
    o->SetMemberReal("ymax", e->ymax);
    o->SetMemberReal("distribution", e->distribution);
    o->SetMemberReal("shape", e->shape);
    o->SetMemberBool("enabled", e->enabled);
    // A system's emitter that streams nothing reports no type; an asset's
    // emitter reports its type whatever its number.
    if ((ofAsset || e->number > 0) && ParticleType_Get(e->parttype)) {
        o->SetMemberObject("parttype", TypeStruct(e->parttype), 0);
    } else {
        const RValue none = RValue_Undefined();
        o->SetMember("parttype", &none, 0);
    }
    return o;
}

void SetEmitters(CScriptObject* info, const std::vector<const ParticleEmitter*>& emitters, bool ofAsset)
{
    RValue list = RValue_Number(0);
    for (size_t i = 0; i < emitters.size(); ++i) {
        const RValue element = ObjectValue(EmitterStruct(emitters[i], int32_t(i), ofAsset));
        RValue_ArraySet(&list, &element, nullptr, int32_t(i));
    }
    info->SetMember("emitters", &list, 0);
    // Released last, once the member has been set from it.
    ValueFree(&list);
}

// Leaves `result` untouched when the system is missing or no struct can be made. The callers set
// it to undefined first, so that is what the script then gets.
void SystemInfo(RValue& result, int32_t handle)
{
    const ParticleSystem* s = ParticleSystem_Get(handle);
    if (!s) return;
    CScriptObject* info = Struct_New();
    if (!info) return;
    // A system has no name of its own; it reports its asset's name, or an empty string when there
    // is none.
    const char* name = ParticleSystemAsset_Name(s->asset);
    info->SetMemberString("name", name ? name : "");
    info->SetMemberReal("xorigin", s->xorigin);
    info->SetMemberReal("yorigin", s->yorigin);
    info->SetMemberReal("xdraw", s->xdraw);
    info->SetMemberReal("ydraw", s->ydraw);
    info->SetMemberBool("oldtonew", s->oldtonew);
    info->SetMemberBool("global_space", s->global_space);
    info->SetMemberReal("angle", s->angle);
    info->SetMemberReal("color", s->color);
    // Copied into a vector of const pointers, the form SetEmitters takes from both systems and
    // assets.
    std::vector<const ParticleEmitter*> emitters(s->emitters.begin(), s->emitters.end());
    SetEmitters(info, emitters, false);
    result = ObjectValue(info);
}

// Describes an asset with the same members as a live system, except angle and color, which are not
// reported. The draw position is given as 0 because it belongs to a placed system.
void AssetInfo(RValue& result, int32_t index)
{
    const ParticleSystemAsset* a = ParticleSystemAsset_Get(index);
    if (!a) return;
    CScriptObject* info = Struct_New();
    if (!info) return;
    info->SetMemberString("name", a->hasName ? a->name.c_str() : "");
    info->SetMemberReal("xorigin", a->xorigin);
    info->SetMemberReal("yorigin", a->yorigin);
    info->SetMemberReal("xdraw", 0);
    info->SetMemberReal("ydraw", 0);
    info->SetMemberBool("oldtonew", a->drawOrder == 0);
    info->SetMemberBool("global_space", a->global_space);
    std::vector<const ParticleEmitter*> emitters;
    // Walks the asset's list from its end: indices 4, 7, 9 are reported as 9, 7, 4. The test reads
    // k before lowering it, so the unsigned counter stops at 0 and an empty list is skipped.
    // Entries whose emitter is gone are left out, and the reported positions then close up without
    // a gap.
    for (size_t k = a->emitters.size(); k-- > 0;)
        if (const ParticleEmitter* e = ParticleEmitterAsset_Get(a->emitters[k])) emitters.push_back(e);
    SetEmitters(info, emitters, true);
    result = ObjectValue(info);
}

// ---- particle_add ----------------------------------------------------------------------

// Reads the members of one struct; the first refusal keeps its message and
// every later read does nothing, so the caller undoes its work once and
// raises after.
struct StructReader {
    // Doubles as the failure flag: empty means no refusal so far, so a refusal has to store a text
    // that is not empty.
    std::string error;
    // Borrowed, not copied; the name has to outlive the reader.
    const char* builtin;

    bool Failed() const { return !error.empty(); }

    // The prefix is the path to the struct and the key its member, so "emitters[2]." and "mode"
    // are reported as emitters[2].mode. A message that does not fit the buffer is cut short.
    void Refuse(const std::string& prefix, const char* key, const char* what, const RValue* v)
    {
        char text[512];
        snprintf(text, sizeof text, "%s %s%s invalid type (%s) needs to be %s", builtin, prefix.c_str(), key, RValue_KindName(v), what);
        error = text;
    }
    // For a value of the right kind but outside its permitted range. Only Choice calls it, with
    // the number already truncated.
    void RefuseValue(const std::string& prefix, const char* key, int64_t value, const char* what)
    {
        char text[512];
        snprintf(text, sizeof text, "%s %s%s invalid value (%d) needs to be a valid %s", builtin, prefix.c_str(), key, int(value), what);
        error = text;
    }

    // "number": exactly the kind number.
    bool Number(CScriptObject* o, const std::string& prefix, const char* key, double* out)
    {
        if (Failed()) return false;
        const RValue* v = o->FindMember(key);
        // A missing member is not an error: it returns false without a message, and the field
        // keeps the value it was created with. The members read through this reader are therefore
        // optional.
        if (!v) return false;
        if (v->Kind() != VALUE_NUMBER) {
            Refuse(prefix, key, "a number", v);
            return false;
        }
        *out = v->real;
        return true;
    }
    // "bool or number": true when not 0.
    bool Flag(CScriptObject* o, const std::string& prefix, const char* key, bool* out)
    {
        if (Failed()) return false;
        const RValue* v = o->FindMember(key);
        if (!v) return false;
        if (v->Kind() != VALUE_NUMBER && v->Kind() != VALUE_BOOL) {
            Refuse(prefix, key, "a bool", v);
            return false;
        }
        *out = v->real != 0;
        return true;
    }
    template <typename T>
    void Float(CScriptObject* o, const std::string& prefix, const char* key, T* field)
    {
        double d;
        // The field is written only after a successful read, so neither a missing nor a refused
        // member disturbs its default.
        if (Number(o, prefix, key, &d)) *field = T(d);
    }
    void Int(CScriptObject* o, const std::string& prefix, const char* key, int32_t* field)
    {
        double d;
        // Fractions are dropped and extremes clamped: 12.9 gives 12, NaN gives 0 and 1e12 gives
        // 2147483647.
        if (Number(o, prefix, key, &d)) *field = Particles_TruncToInt32(d);
    }
    // A number among [lo, hi].
    void Choice(CScriptObject* o, const std::string& prefix, const char* key, int32_t lo, int32_t hi, const char* what, int32_t* field)
    {
        double d;
        if (!Number(o, prefix, key, &d)) return;
        // Truncated before the range test, so 1.9 counts as 1 and -0.5 as 0. The 64-bit form lets
        // a value such as 5e9 fail the test with its size intact, where a plain narrowing could
        // wrap it into range.
        const int64_t v = Particles_TruncToInt64(d);
        if (v < lo || v > hi) RefuseValue(prefix, key, v, what);
        else *field = int32_t(v);
    }
    void TypeRef(CScriptObject* o, const std::string& prefix, const char* key, int32_t* field)
    {
        if (Failed()) return;
        const RValue* v = o->FindMember(key);
        if (!v) return;
        // Only the kind of ref is checked, not whether the type exists. A missing type does no
        // harm later: ParticleEmitter_CreateParticles makes nothing for it.
        if (v->Kind() != VALUE_REF || RValue_RefTag(v) != REFTAG_PARTICLE_TYPE) Refuse(prefix, key, "a particle type ref", v);
        else *field = RValue_RefIndex(v);
    }
};

// Fills a newly created type in place. A refusal part way leaves it half filled, so the caller
// must destroy it when the reader has failed.
void ReadType(StructReader& r, CScriptObject* o, const std::string& prefix, ParticleType* t)
{
    if (const RValue* v = o->FindMember("sprite"); v && !r.Failed()) {
        if (v->Kind() != VALUE_REF || RValue_RefTag(v) != REFTAG_SPRITE) r.Refuse(prefix, "sprite", "a sprite ref", v);
        else t->sprite = RValue_RefIndex(v);
    }
    r.Int(o, prefix, "frame", &t->frame);
    r.Flag(o, prefix, "animate", &t->animate);
    r.Flag(o, prefix, "stretch", &t->stretch);
    r.Flag(o, prefix, "random", &t->random);
    // The upper bound follows the shape count, which is also the length of the shape tables in
    // ParticlesState.
    r.Choice(o, prefix, "shape", 0, PARTICLE_SHAPE_COUNT - 1, "particle shape constant", &t->shape);
    r.Float(o, prefix, "size_xmin", &t->size_xmin);
    r.Float(o, prefix, "size_xmax", &t->size_xmax);
    r.Float(o, prefix, "size_ymin", &t->size_ymin);
    r.Float(o, prefix, "size_ymax", &t->size_ymax);
    r.Float(o, prefix, "size_xincr", &t->size_xincr);
    r.Float(o, prefix, "size_yincr", &t->size_yincr);
    r.Float(o, prefix, "size_xwiggle", &t->size_xwiggle);
    r.Float(o, prefix, "size_ywiggle", &t->size_ywiggle);
    r.Float(o, prefix, "xscale", &t->xscale);
    r.Float(o, prefix, "yscale", &t->yscale);
    r.Int(o, prefix, "life_min", &t->life_min);
    r.Int(o, prefix, "life_max", &t->life_max);
    r.TypeRef(o, prefix, "death_type", &t->death_type);
    r.Int(o, prefix, "death_number", &t->death_number);
    r.TypeRef(o, prefix, "step_type", &t->step_type);
    r.Int(o, prefix, "step_number", &t->step_number);
    const std::pair<const char*, float*> motion[] = {
        {"speed_min", &t->speed_min}, {"speed_max", &t->speed_max}, {"speed_incr", &t->speed_incr}, {"speed_wiggle", &t->speed_wiggle},
        {"dir_min", &t->dir_min},     {"dir_max", &t->dir_max},     {"dir_incr", &t->dir_incr},     {"dir_wiggle", &t->dir_wiggle},
        {"grav_amount", &t->grav_amount}, {"grav_dir", &t->grav_dir}, {"ang_min", &t->ang_min},     {"ang_max", &t->ang_max},
        {"ang_incr", &t->ang_incr},   {"ang_wiggle", &t->ang_wiggle}};
    for (const auto& [k, f] : motion) r.Float(o, prefix, k, f);
    r.Flag(o, prefix, "ang_relative", &t->ang_relative);
    // Set whatever the struct holds, since its three colours are what mode 2 blends over a
    // particle's life. A colour that is left out keeps the type's default.
    t->colourMode = 2;
    const char* colours[3] = {"color1", "color2", "color3"};
    for (int k = 0; k < 3; ++k) {
        double d;
        // Goes through 64 bits so that an unsigned colour above 2147483647 keeps its bit pattern:
        // 4294967295 is stored as -1. Truncating straight to 32 bits would clamp it to 2147483647.
        if (r.Number(o, prefix, colours[k], &d)) t->colour[k] = int32_t(uint32_t(Particles_TruncToInt64(d)));
    }
    r.Float(o, prefix, "alpha1", &t->alpha1);
    r.Float(o, prefix, "alpha2", &t->alpha2);
    r.Float(o, prefix, "alpha3", &t->alpha3);
    r.Flag(o, prefix, "additive", &t->additive);
}

} // namespace

void F_ParticleGetInfo(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    // A ref to a system instance is described as a live system; any other argument is read as an
    // asset.
    if (args[0].Kind() == VALUE_REF && RValue_RefTag(&args[0]) == REFTAG_PARTICLE_SYSTEM_INSTANCE) {
        SystemInfo(result, PartArg_System(args));
        return;
    }
    AssetInfo(result, Particle_GetAssetArg(args, 0, false));
}

void F_PartSystemGetInfo(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    SystemInfo(result, PartArg_System(args));
}

void F_ParticleDelete(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    ParticleSystemAsset_Delete(Particle_GetAssetArg(args, 0, false));
}

void F_ParticleExists(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Bool(ParticleSystemAsset_Get(PartArg_AnyIndex(args, 0, REFTAG_PARTICLE_SYSTEM_RESOURCE)) != nullptr);
}

void F_ParticleAdd(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    const char* name = Particles_BuiltinName();
    // Each error unwinds on the main thread; the returns keep a shown-only
    // error from reading on.
    if (argc != 1) {
        Error_Raise("%s: Illegal argument count expected 1 got %d", name, argc);
        return;
    }
    if (args[0].Kind() != VALUE_OBJECT || !args[0].obj) {
        Error_Raise("%s argument 0 invalid type (%s) needs to be a struct", name, RValue_KindName(&args[0]));
        return;
    }
    CScriptObject* src = args[0].obj;
    // From here on the asset is in the table, so the paths below must either return it or delete
    // it. Its index is kept for both uses.
    ParticleSystemAsset* a = ParticleSystemAsset_Create();
    const int32_t assetIndex = a->index;
    StructReader r{std::string(), name};
    r.Int(src, "", "xorigin", &a->xorigin);
    r.Int(src, "", "yorigin", &a->yorigin);
    bool oldtonew = true;
    // The struct's bool is the reverse of the stored order: true is 0 and false is 1, matching
    // what AssetInfo reports. When the member is absent, drawOrder keeps its default.
    if (r.Flag(src, "", "oldtonew", &oldtonew)) a->drawOrder = oldtonew ? 0 : 1;
    r.Flag(src, "", "global_space", &a->global_space);
    // These two hold what has been allocated but does not yet belong to the asset: the emitter
    // being read and the type being read for it. They are cleared on hand-over, so the cleanup
    // releases just what the asset does not know about.
    ParticleEmitter* filling = nullptr;
    int32_t fillingType = -1;
    const RValue* list = r.Failed() ? nullptr : src->FindMember("emitters");
    if (list && list->Kind() != VALUE_ARRAY) r.Refuse("", "emitters", "an array", list);
    // Zero when the member is absent or refused, so the loop is skipped. An asset without emitters
    // is accepted.
    const int32_t count = list && !r.Failed() && list->arr ? list->arr->length : 0;
    for (int32_t j = 0; j < count && !r.Failed(); ++j) {
        const RValue* item = &list->arr->elements[j];
        const std::string prefix = "emitters[" + std::to_string(j) + "].";
        if (item->Kind() != VALUE_OBJECT || !item->obj) {
            char key[32];
            // The prefix ends in a dot for naming members. Here the element itself is at fault, so
            // its name is built without the dot.
            snprintf(key, sizeof key, "emitters[%d]", int(j));
            r.Refuse("", key, "a struct", item);
            break;
        }
        CScriptObject* eo = item->obj;
        filling = new ParticleEmitter();
        ParticleEmitter* e = filling;
        // Needs no check for an earlier failure, because the loop condition has just made it.
        if (const RValue* v = eo->FindMember("name")) {
            if (v->Kind() != VALUE_STRING) r.Refuse(prefix, "name", "a string", v);
            else {
                const char* text = RValue_StringText(v);
                e->hasName = true;
                e->name = text ? text : "";
            }
        }
        r.Choice(eo, prefix, "mode", -1, 1, "particle emitter mode constant", &e->mode);
        r.Float(eo, prefix, "number", &e->number);
        r.Flag(eo, prefix, "relative", &e->relative);
        r.Float(eo, prefix, "delay_min", &e->delay_min);
        r.Float(eo, prefix, "delay_max", &e->delay_max);
        r.Choice(eo, prefix, "delay_unit", 0, 1, "time source unit constant", &e->delay_unit);
        r.Float(eo, prefix, "interval_min", &e->interval_min);
        r.Float(eo, prefix, "interval_max", &e->interval_max);
        r.Choice(eo, prefix, "interval_unit", 0, 1, "time source unit constant", &e->interval_unit);
        r.Float(eo, prefix, "xmin", &e->xmin);
        r.Float(eo, prefix, "xmax", &e->xmax);
        r.Float(eo, prefix, "ymin", &e->ymin);
        r.Float(eo, prefix, "ymax", &e->ymax);
        r.Choice(eo, prefix, "distribution", 0, 2, "particle emitter distribution constant", &e->distribution);
        r.Choice(eo, prefix, "shape", 0, 3, "particle emitter shape constant", &e->shape);
        r.Flag(eo, prefix, "enabled", &e->enabled);
        if (const RValue* v = r.Failed() ? nullptr : eo->FindMember("parttype")) {
            // A ref shares a type that exists elsewhere, and the asset does not take ownership of
            // it. A struct makes a new type that the asset owns.
            if (v->Kind() == VALUE_REF) {
                if (RValue_RefTag(v) != REFTAG_PARTICLE_TYPE) r.Refuse(prefix, "parttype", "a particle type ref", v);
                else e->parttype = RValue_RefIndex(v);
            } else if (v->Kind() == VALUE_OBJECT && v->obj) {
                // The index is noted before the type is filled, so a refusal inside ReadType still
                // leaves the cleanup something to destroy.
                fillingType = ParticleType_Create();
                ReadType(r, v->obj, prefix + "parttype.", ParticleType_Get(fillingType));
                if (!r.Failed()) {
                    // Ownership passes to the asset only once the whole type has been read.
                    // Resetting fillingType keeps the cleanup from destroying the type a second
                    // time if a later emitter is refused.
                    a->ownedTypes.push_back(fillingType);
                    e->parttype = fillingType;
                    fillingType = -1;
                }
            } else {
                r.Refuse(prefix, "parttype", "a particle type ref or a struct", v);
            }
        }
        // Checked before a table slot is taken, so a refused emitter never enters the table and is
        // still held by `filling`.
        if (r.Failed()) break;
        // The first empty slot of the emitter asset table, else a new one.
        auto& table = g_Particles.emitterAssets;
        // With entries A, empty, B the new emitter takes slot 1. Assets refer to emitters by slot,
        // so existing entries must not move.
        size_t slot = 0;
        while (slot < table.size() && table[slot]) ++slot;
        if (slot == table.size()) table.push_back(nullptr);
        table[slot] = e;
        // The table holds the emitter now. Left set, this pointer would have the cleanup delete
        // the emitter while the asset still lists it.
        filling = nullptr;
        a->emitters.push_back(int32_t(slot));
        // The first list says which emitters the asset uses, this one which of them it owns. Both
        // take the same slot here because the emitter was made for this asset.
        a->ownedEmitters.push_back(int32_t(slot));
    }
    if (r.Failed()) {
        // Undone before the error unwinds: the asset table keeps the
        // emptied slot, no emitter or type is left behind.
        delete filling;
        // The unowned type goes separately, since the asset's lists do not mention it. Emitters
        // and types finished in earlier rounds are in those lists and go with the asset.
        if (fillingType != -1) ParticleType_Destroy(fillingType);
        ParticleSystemAsset_Delete(assetIndex);
        // Passed through %s so that a percent sign in the message is not taken as a format.
        Error_Raise("%s", r.error.c_str());
        return;
    }
    PartResult_Ref(result, REFTAG_PARTICLE_SYSTEM_RESOURCE, assetIndex);
}
