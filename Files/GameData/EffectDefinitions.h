// Layer-effect definitions: what kind of effect a name stands for (a filter,
// run as a full-screen shader pass, or an effect, a struct built by a
// constructor script), which shader or script does the work and the
// parameters it takes. Definitions come from the FEDS chunk, from a global
// "<name>_info" text at run time, or from the name alone; they live in one
// process-wide map by name until the program exits.
#pragma once
#include <cstddef>
#include <cstdint>

struct NameMap;

enum : int32_t {
    EFFECT_KIND_NONE = 0,
    EFFECT_KIND_FILTER = 1,
    EFFECT_KIND_EFFECT = 2,
};

enum : int32_t {
    EFFECT_PARAM_NONE = 0,
    EFFECT_PARAM_FLOAT = 1,
    EFFECT_PARAM_INT = 2,
    EFFECT_PARAM_BOOL = 3,
    EFFECT_PARAM_SAMPLER = 4,
};

// The most components one parameter may have: a shader constant buffer
// holds 4096 four-component registers, so anything larger can never reach a
// uniform; larger sizes (and negative ones) make the parameter malformed.
constexpr int64_t kEffectParamMaxComponents = 65536;

// One parameter. Components (N = elements × (arraySize, or 1 when 0)) are
// floats, int32s, bytes (bool) or owned text pointers (sampler: sprite names);
// a buffer is null when the parameter has none.
struct EffectParameterInfo {
    char*   name;          // also the host member and the shader uniform
    char*   displayName;
    float   period;        // time-modulation period, 0: none
    int32_t type;          // EFFECT_PARAM_*
    int32_t elements;
    int32_t arraySize;     // 0: not an array
    void*   defaults;
    void*   min;
    void*   max;
    uint8_t repeat;        // sampler options
    uint8_t filter;
};

struct EffectDefinition {
    char*   name;
    char*   displayName;
    char*   shaderOrScript;   // filter: the shader; effect: the constructor script
    int32_t kind;             // EFFECT_KIND_*
    int32_t parameterCount;
    EffectParameterInfo* parameters;
};

// N of a parameter, and the bytes of one component of a type (0 for none).
int64_t EffectParameter_Components(const EffectParameterInfo& p);
int     EffectParameter_ComponentSize(int32_t type);

// A zeroed definition (memory manager); freed with EffectDefinition_Free.
EffectDefinition* EffectDefinition_New();
void EffectParameterInfo_Free(EffectParameterInfo* p);
void EffectDefinition_Free(EffectDefinition* d);

// Fills a zeroed definition from an info text. False when the text is not
// JSON (the definition stays zeroed); the caller reports it: the chunk pass
// fails the load, a run-time lookup raises "JSON parse error". JSON that is
// not an object leaves the definition zeroed and counts as read.
bool EffectInfo_Parse(EffectDefinition* definition, const char* text);

// The map. Insert takes ownership of the key (a memory-manager text) and the
// definition; an equal key releases the old key and definition first.
void EffectDefinitionMap_Insert(char* key, EffectDefinition* definition);
// The definition stored under key, or null (no fallbacks).
EffectDefinition* EffectDefinitionMap_Find(const char* key);
// Frees every key and definition and the buckets; the next insert starts
// again with 8 buckets. Run at program exit.
void EffectDefinitionMap_Destroy();

// The definition of a name, made and inserted when the map lacks it: from
// the global "<name>_info" text when the game has one, else from the name
// alone ("effect_..." and "_effect_..." names are effects whose script is the
// name; any other is a filter whose shader is the name + "_shader"). Never
// null.
EffectDefinition* EffectDefinitions_Find(const char* name);

// The FEDS reader of the chunk pass, and its registration.
bool EffectDefinitions_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize);
void EffectDefinitions_RegisterChunkReader();
