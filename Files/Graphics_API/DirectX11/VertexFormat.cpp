// Script vertex formats: the table of formats by number, the format being
// built between vertex_format_begin and vertex_format_end, and the
// vertex_format_* built-ins.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Script/Script.h"

#include <memory>
#include <unordered_map>

// Keeps script-made vertex formats in one shared state, s_f: a table keyed by id plus at most one
// format under construction. A begin call opens that format, add calls append elements at growing
// offsets, and the end call gives it an id, derives its shader inputs and moves it into the table.
// Only then can lookups by id find it. Deleting one format or freeing all of them also has to
// clear the remembered last lookup, which points into the table.
#define FORMAT_HANDLER(name)                                                                                         \
    void name([[maybe_unused]] RValue& result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
              [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

namespace {
// One row for each element type number. The end call copies dxgi into the format's inputs, while
// device goes into the layout for the built-in shaders. Row 0 is a filler so that type numbers
// index the table directly.
struct TypeRow {
    int32_t size;
    int32_t dxgi;             // the input element's format number
    GpuAttrFormat device;
};
// Types 1..6.
constexpr TypeRow kTypes[7] = {
    {0, 0, GpuAttrFormat::Float1},  {4, 41, GpuAttrFormat::Float1},      {8, 16, GpuAttrFormat::Float2},
    {12, 6, GpuAttrFormat::Float3}, {16, 2, GpuAttrFormat::Float4},      {4, 28, GpuAttrFormat::UByte4Norm},
    {4, 30, GpuAttrFormat::UByte4},
};

struct FormatState {
    std::unordered_map<uint32_t, std::unique_ptr<VertexFormatInfo>> table;
    // Not owned: points at a format held by table, or is null after a miss.
    const VertexFormatInfo* lastHit = nullptr;
    std::unique_ptr<VertexFormatInfo> building;   // null: none under construction
    // Mask bit for the next element. It is 0 when no format is open, and also once 32 elements
    // have shifted the bit out.
    uint32_t nextBit = 0;
    uint32_t counter = 0;                          // never reset
};
FormatState s_f;

// Appends one element to the open format. It checks nothing itself, so callers must ensure that a
// format is open and that type is a valid kTypes index. Adding a 3D position, a colour and a
// texture coordinate gives offsets 0, 12 and 16, a stride of 24, element bits 1, 2 and 4, and an
// elementMask of 7.
void addElement(int32_t type, int32_t usage)
{
    VertexFormatInfo& f = *s_f.building;
    const int32_t offset = f.stride;
    f.elements.push_back({offset, type, usage, s_f.nextBit});
    f.elementMask |= s_f.nextBit;
    f.stride = offset + kTypes[type].size;
    f.usageMask |= 1u << usage;
    s_f.nextBit <<= 1;
}

// The built-in shaders read position, colour, texture coordinate and normal
// (locations 0, 1, 2, 3) from the first element of each usage.
void makeBuiltinLayout(VertexFormatInfo& f)
{
    // Indexed by usage number; slot 0 is no usage. Usage 3 maps to location 3 and usage 4 to
    // location 2, so the order is not simply usage minus one.
    static constexpr int kLocation[5] = {-1, 0, 1, 3, 2};
    GpuInputLayout& l = f.builtinLayout;
    l.stride = uint32_t(f.stride);
    for (const VertexElementDesc& e : f.inputs) {
        if (e.usage > VERTEX_USAGE_TEXCOORD || e.semanticIndex != 0) continue;
        // inputs and elements are filled in the same order, so the position in one is the index
        // into the other.
        const VertexElement& element = f.elements[size_t(&e - f.inputs.data())];
        // An integer element cannot feed a float input.
        if (element.type == 6) continue;
        l.attributes[l.count++] = {uint8_t(kLocation[e.usage]), kTypes[element.type].device, uint16_t(e.offset)};
    }
}

// The named add_* built-ins: their two refusals, then the element.
void addNamed(const char* name, int32_t type, int32_t usage)
{
    if (!s_f.building) {
        Error_Raise("%s(): haven't started a new format.", name);
        return;
    }
    // The bit has been shifted out after 32 elements, so no distinct mask bit is left.
    if (s_f.nextBit == 0) {
        Error_Raise("%s(): Too many elements", name);
        return;
    }
    addElement(type, usage);
}

FORMAT_HANDLER(F_VertexFormatBegin)
{
    // Set before the checks, so the script gets -1 whether or not the format was opened; the
    // handle comes from the end call.
    result = RValue_Number(-1);
    if (argc != 0) {
        Error_Raise("vertex_format_begin(): Illegal argument count");
        return;
    }
    if (s_f.building) {
        Error_Raise("vertex_format_begin(): Can't start a new format, still creating another one.");
        return;
    }
    s_f.building = std::make_unique<VertexFormatInfo>();
    s_f.nextBit = 1;
}

// The type numbers pick kTypes rows: 2 is two floats (8 bytes), 3 is three floats (12 bytes) and 5
// is four normalised bytes (4 bytes).
FORMAT_HANDLER(F_VertexFormatAddPosition) { addNamed("vertex_format_add_position", 2, VERTEX_USAGE_POSITION); }
FORMAT_HANDLER(F_VertexFormatAddPosition3d) { addNamed("vertex_format_add_position_3d", 3, VERTEX_USAGE_POSITION); }
FORMAT_HANDLER(F_VertexFormatAddNormal) { addNamed("vertex_format_add_normal", 3, VERTEX_USAGE_NORMAL); }
FORMAT_HANDLER(F_VertexFormatAddColour) { addNamed("vertex_format_add_colour", 5, VERTEX_USAGE_COLOR); }
FORMAT_HANDLER(F_VertexFormatAddTexcoord) { addNamed("vertex_format_add_textcoord", 2, VERTEX_USAGE_TEXCOORD); }

FORMAT_HANDLER(F_VertexFormatAddCustom)
{
    const int32_t type = Arg_GetInt32(args, 0);
    int32_t usage = Arg_GetInt32(args, 1);
    if (!s_f.building) {
        Error_Raise("vertex_format_add_custom(): haven't started a new format.");
        return;
    }
    // The range check protects the kTypes lookups made here, in the end call and in the info call.
    if (type < 1 || type > 6) {
        Error_Raise("vertex_format_add_custom(): illegal types");
        return;
    }
    if (usage < 1 || usage > 14) {
        Error_Raise("vertex_format_add_custom(): illegal usage");
        return;
    }
    // Blend weights and indices reach shaders as texture coordinates.
    if (usage == VERTEX_USAGE_BLENDWEIGHT || usage == VERTEX_USAGE_BLENDINDICES) usage = VERTEX_USAGE_TEXCOORD;
    addElement(type, usage);
}

FORMAT_HANDLER(F_VertexFormatEnd)
{
    if (!s_f.building) {
        Error_Raise("vertex_format_end(): Can't end format, you haven't started one yet.");
        return;
    }
    // Moving the pointer out leaves building null, which lets the next begin call succeed.
    std::unique_ptr<VertexFormatInfo> f = std::move(s_f.building);
    s_f.nextBit = 0;
    f->id = s_f.counter++ | kVertexFormatScriptBit;
    for (size_t i = 0; i < f->elements.size(); ++i) {
        const VertexElement& e = f->elements[i];
        int32_t semanticIndex = 0;
        // Counts earlier elements of the same usage. Two texture coordinates followed by a blend
        // weight, stored as a texture coordinate, get indices 0, 1 and 2.
        for (size_t j = 0; j < i; ++j) semanticIndex += f->elements[j].usage == e.usage;
        f->inputs.push_back({e.usage, semanticIndex, kTypes[e.type].dxgi, e.offset});
    }
    makeBuiltinLayout(*f);
    // Copied first because f is empty once the table has taken it.
    const uint32_t id = f->id;
    s_f.table.emplace(id, std::move(f));
    result = RValue_Ref(REFTAG_VERTEX_FORMAT, int32_t(id));
}

FORMAT_HANDLER(F_VertexFormatDelete)
{
    const uint32_t id = Arg_GetUInt32(args, 0);
    Graphics_FlushBatch();
    auto it = s_f.table.find(id);
    if (it == s_f.table.end()) return;
    // The cached pointer must go before the erase destroys the format, or a later lookup would
    // read freed memory.
    if (s_f.lastHit == it->second.get()) s_f.lastHit = nullptr;
    VertexBuffer_ForgetFormat(it->second.get());
    s_f.table.erase(it);
}

FORMAT_HANDLER(F_VertexFormatExists) { result = RValue_Bool(s_f.table.count(Arg_GetUInt32(args, 0)) != 0); }

FORMAT_HANDLER(F_VertexFormatGetInfo)
{
    const VertexFormatInfo* f = VertexFormat_Find(uint32_t(Arg_GetRefIndex(args, 0, REFTAG_VERTEX_FORMAT)));
    // An unknown id leaves result as the caller set it.
    if (!f) return;
    CScriptObject* info = Struct_New();
    if (!info) return;
    info->SetMemberReal("stride", f->stride);
    info->SetMemberReal("num_elements", double(f->elements.size()));
    RValue list = RValue_Undefined();
    RValue_InitArray(&list);
    for (size_t i = 0; i < f->elements.size(); ++i) {
        const VertexElement& e = f->elements[i];
        CScriptObject* element = Struct_New();
        if (!element) break;
        element->SetMemberReal("usage", e.usage);
        element->SetMemberReal("type", e.type);
        element->SetMemberReal("size", kTypes[e.type].size);
        element->SetMemberReal("offset", e.offset);
        RValue value = RValue_Undefined();
        value.obj = element;
        value.kind = VALUE_OBJECT;
        RValue_ArraySet(&list, &value, nullptr, int(i));
    }
    info->SetMember("elements", &list, 0);
    ValueFree(&list);
    result.obj = info;
    result.kind = VALUE_OBJECT;
}
} // namespace

// Repeated lookups of one id skip the hash table. The pointer stays valid as other formats are
// added, since the table holds each format through its own allocation, but ends with that format's
// deletion or VertexFormat_FreeAll.
const VertexFormatInfo* VertexFormat_Find(uint32_t id)
{
    if (s_f.lastHit && s_f.lastHit->id == id) return s_f.lastHit;
    auto it = s_f.table.find(id);
    s_f.lastHit = it == s_f.table.end() ? nullptr : it->second.get();
    return s_f.lastHit;
}

// Gives the size in bytes, such as 4 for type 5, and 0 for a number outside 1 to 6.
int32_t VertexType_Size(int32_t type) { return type >= 1 && type <= 6 ? kTypes[type].size : 0; }

// Drops finished formats and any half-built one. The counter runs on, so handles from before the
// call do not match formats made after it.
void VertexFormat_FreeAll()
{
    Graphics_FlushBatch();
    s_f.table.clear();
    s_f.lastHit = nullptr;
    s_f.building.reset();
    s_f.nextBit = 0;
}

void VertexFormat_InitFunctions()
{
    static const BuiltinFunction rows[] = {
        {"vertex_format_begin", F_VertexFormatBegin, 0},
        {"vertex_format_add_position", F_VertexFormatAddPosition, 0},
        {"vertex_format_add_position_3d", F_VertexFormatAddPosition3d, 0},
        {"vertex_format_add_normal", F_VertexFormatAddNormal, 0},
        {"vertex_format_add_colour", F_VertexFormatAddColour, 0},
        {"vertex_format_add_color", F_VertexFormatAddColour, 0},
        {"vertex_format_add_textcoord", F_VertexFormatAddTexcoord, 0},
        {"vertex_format_add_texcoord", F_VertexFormatAddTexcoord, 0},
        {"vertex_format_add_custom", Builtin_Padded<F_VertexFormatAddCustom, 2>, 2},
        {"vertex_format_end", F_VertexFormatEnd, 0},
        {"vertex_format_delete", Builtin_Padded<F_VertexFormatDelete, 1>, 1},
        {"vertex_format_exists", Builtin_Padded<F_VertexFormatExists, 1>, 1},
        {"vertex_format_get_info", Builtin_Padded<F_VertexFormatGetInfo, 1>, 1},
    };
    Function_AddTable(rows);
}
