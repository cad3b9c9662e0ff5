// The UILR chunk: checked whole when the game file loads (every offset,
// record, child list and text inside the file; no layer or panel met twice
// or nested deeper than 256), kept, and built into UI layers (again after a
// restart): a layout node per layer and panel, styled from the chunk's style
// blocks, and the elements with their order numbers (10, 20, 30, ... per
// layer, depth first in stored order).
#include "Files/UI/UILayers/UILayers.h"
#include "Files/GameData/GameData.h"
#include "Files/Layers/Layers.h"
#include "Files/World/World.h"

#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

// The layer itself is checked at depth 0, so a panel at depth 256 still passes and one at 257
// fails. The limit also bounds the recursion of BuildBox and of the debugger walk, which follow
// the same child lists without counting depth.
constexpr int kMaxDepth = 256;
// The sizes follow from the last field read of each record. A layer's data is three words plus the
// 64-byte container block (12 + 64 = 76), and a panel's ends with the same block (136 + 64 = 200).
// The elements end with the 28-byte flex block: 60 + 28 = 88, 56 + 28 = 84, 92 + 28 = 120. A field
// added to a reader must raise the size here, or the check no longer covers it.
constexpr uint32_t kLayerDataSize = 76;
constexpr uint32_t kPanelDataSize = 200;
constexpr uint32_t kInstanceSize = 88;
constexpr uint32_t kAssetSize = 84;
constexpr uint32_t kTextSize = 120;

// Value 2 has no name here. As a child it passes the check and is left out of the build with a
// console line, as is a layer node found below another node.
enum : uint32_t { NODE_LAYER = 0, NODE_PANEL = 1, NODE_INSTANCE = 3, NODE_SEQUENCE = 4, NODE_SPRITE = 5, NODE_TEXT = 6 };

struct UILayersState {
    // The checked chunk, in the game file's image (which outlives the game).
    const uint8_t* image = nullptr;
    size_t imageSize = 0;
    // An offset from the start of the image, not a pointer, so it can go straight into Word like
    // the offsets stored in the chunk.
    uint64_t body = 0;
    // Set only once the whole chunk has passed the check. Building and the debugger walk test it
    // first, because they read offsets without checking them again.
    bool loaded = false;
    // The game's end freed the layers: the next start builds them anew.
    bool rebuild = false;
    std::vector<CUILayer*> layers;   // owned through their root nodes
    int32_t nextOrder = 10;
};
UILayersState s_ui;

// Puts the word together byte by byte, low byte first, so neither the alignment of the offset nor
// the machine's byte order matters: 0A 00 00 00 gives 10. There is no range check, so the caller
// must have proved that the four bytes lie in the image.
uint32_t Word(uint64_t at)
{
    const uint8_t* p = s_ui.image + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int32_t Int(uint64_t at) { return int32_t(Word(at)); }
// The bits are copied with memcpy, since reading the word through a float pointer would break the
// aliasing rules.
float Float(uint64_t at)
{
    const uint32_t w = Word(at);
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
// A stored offset of 0 means "no text" and comes back as null, so callers that need a string put
// "" in its place.
const char* Text(uint64_t at) { return Word(at) ? GameFile_String(Word(at)) : nullptr; }

// ---------------------------------------------------------------- checking

struct Checker {
    // One Checker serves all layers of the chunk, so a panel shared by two layers is refused as
    // well as one that contains itself. Elements are not recorded: one listed twice passes and is
    // built twice.
    std::set<uint32_t> seen;   // layer and panel nodes met

    bool Fail(uint64_t at, const char* what) { return GameFile_Fail("UILR", at, "%s", what); }
    // Subtracting only after the first comparison keeps the sum from overflowing. With an image of
    // 100 bytes, 4 bytes at 96 fit (4 <= 4), 1 byte at 100 does not (1 <= 0), and offset 101 stops
    // at the first test before 100 - 101 could wrap.
    static bool Has(uint64_t at, uint64_t length) { return at <= s_ui.imageSize && length <= s_ui.imageSize - at; }
    // Reads the offset stored at this place, so the record holding it must have passed Has before.
    bool TextOk(uint64_t at) { return Word(at) == 0 || GameFile_String(Word(at)) != nullptr || Fail(at, "a text offset names no string of the file"); }

    // Checks one layer or panel and, depth first, all that hangs below it. Each range is tested
    // before the first read from it, so the order of the steps matters.
    bool Node(uint32_t at, int depth)
    {
        if (depth > kMaxDepth) return Fail(at, "UI nodes are nested deeper than 256");
        if (!seen.insert(at).second) return Fail(at, "a layer or panel node is met twice");
        // The fixed head of a node is three words: type, offset of the data record and child
        // count. The child offsets follow at +12.
        if (!Has(at, 12)) return Fail(at, "a UI node lies outside the file");
        const uint32_t type = Word(at);
        const uint32_t data = Word(at + 4);
        // Two sizes are enough, since ReadChunk passes in only layer nodes and the recursion below
        // only panels.
        const uint32_t size = type == NODE_LAYER ? kLayerDataSize : kPanelDataSize;
        if (!Has(data, size)) return Fail(at + 4, "a UI node's data record lies outside the file");
        if (!TextOk(data)) return false;
        const uint32_t count = Word(at + 8);
        // The 64-bit product matters: in 32 bits a count of 0x40000000 times 4 would wrap to 0 and
        // pass. The test also keeps the loop from running past the image.
        if (!Has(at + 12, 4ull * count)) return Fail(at + 8, "a UI node's child list runs past the end of the file");
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t child = Word(at + 12 + 4ull * i);
            // A zero offset is an empty slot, which BuildBox skips in the same way.
            if (child == 0) continue;
            // Only the type word is needed to choose the case; each case then tests the full size
            // of its own record.
            if (!Has(child, 4)) return Fail(at + 12 + 4ull * i, "a UI child node lies outside the file");
            switch (Word(child)) {
            case NODE_PANEL:
                if (!Node(child, depth + 1)) return false;
                break;
            case NODE_INSTANCE:
                if (!Has(child, kInstanceSize)) return Fail(child, "an instance element lies outside the file");
                break;
            case NODE_SEQUENCE:
            case NODE_SPRITE:
                if (!Has(child, kAssetSize)) return Fail(child, "a sequence or sprite element lies outside the file");
                if (!TextOk(child + 12)) return false;
                break;
            case NODE_TEXT:
                if (!Has(child, kTextSize)) return Fail(child, "a text element lies outside the file");
                if (!TextOk(child + 12) || !TextOk(child + 52)) return false;
                break;
            default: break;   // skipped with a debug line when built
            }
        }
        return true;
    }
};

bool ReadChunk(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize)
{
    // The image must be in place first, because Word and Has read it through s_ui. A failed check
    // below leaves loaded false, so nothing is built from the chunk.
    s_ui.image = image;
    s_ui.imageSize = imageSize;
    s_ui.body = uint64_t(body - image);
    s_ui.loaded = false;
    Checker c;
    const uint64_t at = s_ui.body;
    if (length < 4) return c.Fail(at, "the chunk is too short for its layer count");
    const uint32_t n = Word(at);
    // The list must fit the chunk itself, not just the file: a length of 12 has room for two
    // layers (4 + 4 * 2).
    if (4ull + 4ull * n > length) return c.Fail(at, "the layer count runs past the end of the chunk");
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t node = Word(at + 4 + 4ull * i);
        if (node == 0) continue;
        if (!Checker::Has(node, 4)) return c.Fail(at + 4 + 4ull * i, "a UI layer node lies outside the file");
        // Entries of another type are passed over unchecked. UILayers_Build and the debugger
        // section make the same test and so do not enter them; the three must stay in step.
        if (Word(node) != NODE_LAYER) continue;
        if (!c.Node(node, 0)) return false;
    }
    // Must come before the build, which returns at once while loaded is false.
    s_ui.loaded = true;
    UILayers_Build();
    return true;
}

// Forgets the chunk and cancels a pending rebuild, so no offset is read from an image that is
// gone. Layers already built are left alone; UILayers_GameEnd frees those.
void ResetChunk()
{
    s_ui.loaded = false;
    s_ui.rebuild = false;
    s_ui.image = nullptr;
    s_ui.imageSize = 0;
    s_ui.body = 0;
}

// ---------------------------------------------------------------- building

// An enumeration word of the chunk: values outside the enumeration leave the
// style as it was.
bool EnumOk(int32_t value, int count, const char* what)
{
    if (value >= 0 && value < count) return true;
    DebugConsole.Output("UILR chunk: %s value %d is out of range, ignored\n", what, value);
    return false;
}

// A value-with-unit pair through the setter of its unit: points and percent
// with the value, auto and undefined without; units a field does not take
// leave it.
template <typename Set>
void ApplyPair(uint64_t at, bool takesAuto, bool takesUndefined, Set set)
{
    // A pair is eight bytes, the number first and its unit in the next word. For auto and
    // undefined the stored number is dropped and FlexLayout_Undefined() passed instead.
    const float value = Float(at);
    const int32_t unit = Int(at + 4);
    if (unit == FLEX_UNIT_POINT) set(FlexValue{value, FLEX_UNIT_POINT});
    else if (unit == FLEX_UNIT_PERCENT) set(FlexValue{value, FLEX_UNIT_PERCENT});
    else if (unit == FLEX_UNIT_AUTO && takesAuto) set(FlexValue{FlexLayout_Undefined(), FLEX_UNIT_AUTO});
    else if (unit == FLEX_UNIT_UNDEFINED && takesUndefined) set(FlexValue{FlexLayout_Undefined(), FLEX_UNIT_UNDEFINED});
}

// Styles a node from the 64-byte block that layers hold at +12 and panels at +136 of their data.
// Every enumeration is tested before its cast, so a bad word costs only that one setting.
void ApplyContainer(uint64_t at, FlexNode* node)
{
    if (EnumOk(Int(at), FLEX_ALIGN_COUNT, "align items")) FlexLayout_SetAlignItems(node, FlexAlign(Int(at)));
    if (EnumOk(Int(at + 4), FLEX_FLOW_COUNT, "flex direction")) FlexLayout_SetFlexDirection(node, FlexFlow(Int(at + 4)));
    if (EnumOk(Int(at + 8), FLEX_WRAP_COUNT, "flex wrap")) FlexLayout_SetFlexWrap(node, FlexWrap(Int(at + 8)));
    if (EnumOk(Int(at + 12), FLEX_ALIGN_COUNT, "align content")) FlexLayout_SetAlignContent(node, FlexAlign(Int(at + 12)));
    // Gaps are stored as bare numbers without a unit word and are taken as points.
    FlexLayout_SetGap(node, FLEX_GUTTER_ROW, {Float(at + 16), FLEX_UNIT_POINT});
    FlexLayout_SetGap(node, FLEX_GUTTER_COLUMN, {Float(at + 20), FLEX_UNIT_POINT});
    // The array fixes the stored order of the sides, whatever the values of the enumerators. The
    // pairs lie at +24, +32, +40 and +48 and end at +56, where justify content begins.
    const FlexEdge edges[] = {FLEX_EDGE_LEFT, FLEX_EDGE_RIGHT, FLEX_EDGE_TOP, FLEX_EDGE_BOTTOM};
    for (int i = 0; i < 4; ++i) {
        const uint64_t pair = at + 24 + 8ull * i;
        if (Int(pair + 4) == FLEX_UNIT_POINT || Int(pair + 4) == FLEX_UNIT_PERCENT)
            FlexLayout_SetPadding(node, edges[i], {Float(pair), FlexUnit(Int(pair + 4))});
    }
    if (EnumOk(Int(at + 56), FLEX_JUSTIFY_COUNT, "justify content")) FlexLayout_SetJustifyContent(node, FlexJustify(Int(at + 56)));
    if (EnumOk(Int(at + 60), FLEX_DIRECTION_COUNT, "direction")) FlexLayout_SetDirection(node, FlexDirection(Int(at + 60)));
}

// Reads the seven words that close each element record. A bad anchor falls back to 0 and the rest
// of the block is still used.
FlexProperties FlexBlock(uint64_t at)
{
    FlexProperties f;
    f.visible = Word(at) != 0;
    f.anchor = Int(at + 4);
    if (f.anchor < 0 || f.anchor > 9) {
        DebugConsole.Output("UILR chunk: anchor %d is out of range, read as 0\n", f.anchor);
        f.anchor = 0;
    }
    f.stretchWidth = Word(at + 8) != 0;
    f.stretchHeight = Word(at + 12) != 0;
    f.tileHorizontal = Word(at + 16) != 0;
    f.tileVertical = Word(at + 20) != 0;
    f.keepAspect = Word(at + 24) != 0;
    return f;
}

// A code index of the file as a code-table slot; -1 for none and for an
// index outside the file's code list.
int32_t CodeSlot(int32_t index)
{
    // The sign is tested before the cast, and the cast then lets the index be compared with the
    // unsigned count.
    if (!g_GameFile.codePresent || index < 0 || uint32_t(index) >= g_GameFile.codeCount) return -1;
    return CodeTable_Add(index);
}

// Allocates the element for one child record and fills it; the caller takes ownership and sets the
// order number. The type must be one of the four element types, since whatever the first two tests
// let through is read as text. The sizes were proved by Checker, so no range is tested here.
UIElement* ElementAt(uint64_t at, uint32_t type)
{
    if (type == NODE_INSTANCE) {
        auto* e = new UIInstanceElement;
        // Positions are stored as integers and converted, while scales and angles are stored as
        // floats. Mixing up Int and Float would compile and give nonsense values.
        e->x = float(Int(at + 12));
        e->y = float(Int(at + 16));
        e->objectIndex = Int(at + 20);
        e->instanceId = Int(at + 24);
        e->creationCode = CodeSlot(Int(at + 28));
        e->scaleX = Float(at + 32);
        e->scaleY = Float(at + 36);
        e->imageSpeed = Float(at + 40);
        e->imageIndex = float(Int(at + 44));
        e->colour = Word(at + 48);
        e->angle = Float(at + 52);
        e->preCreationCode = CodeSlot(Int(at + 56));
        e->flex = FlexBlock(at + 60);
        return e;
    }
    if (type == NODE_SEQUENCE || type == NODE_SPRITE) {
        // Sequences and sprites share one record layout; only the flag passed here tells them
        // apart.
        auto* e = new UIAssetElement(type == NODE_SPRITE);
        e->name = Text(at + 12);
        e->asset = Int(at + 16);
        e->x = float(Int(at + 20));
        e->y = float(Int(at + 24));
        e->scaleX = Float(at + 28);
        e->scaleY = Float(at + 32);
        e->colour = Word(at + 36);
        e->speed = Float(at + 40);
        e->speedType = Int(at + 44);
        e->position = Float(at + 48);
        e->angle = Float(at + 52);
        e->flex = FlexBlock(at + 56);
        return e;
    }
    auto* e = new UITextElement;
    e->name = Text(at + 12);
    e->x = float(Int(at + 16));
    e->y = float(Int(at + 20));
    e->font = Int(at + 24);
    e->scaleX = Float(at + 28);
    e->scaleY = Float(at + 32);
    e->angle = Float(at + 36);
    e->colour = Word(at + 40);
    e->originX = Float(at + 44);
    e->originY = Float(at + 48);
    const char* text = Text(at + 52);
    e->text = text ? text : "";
    e->alignment = Int(at + 56);
    e->charSpacing = Float(at + 60);
    e->lineSpacing = Float(at + 64);
    e->paragraphSpacing = Float(at + 68);
    e->frameWidth = Float(at + 72);
    e->frameHeight = Float(at + 76);
    e->wrap = Word(at + 80) != 0;
    e->wrapMode = Word(at + 84) != 0;
    e->origin = Int(at + 88);
    e->flex = FlexBlock(at + 92);
    return e;
}

// A box whose build failed. Once it has a node, the node owns it and frees
// it with the subtree already built.
void DropBox(CFlexNode* box)
{
    // A panel whose node could not be created is simply deleted. One that failed further down
    // already hangs in its parent, so it has to go through its node.
    if (box->node) FlexPanel_FreeNode(box->node, true);
    else delete box;
}

// Builds the box's node below parent (none for a layer's root) and its
// subtree: child panels where they stand, elements numbered as met.
bool BuildBox(CFlexNode* box, CFlexNode* parent, uint64_t at)
{
    // The node comes before the children, since each child panel inserts itself into its parent's
    // node.
    box->node = FlexPanel_CreateNode(box);
    if (!box->node) return false;
    // The child count before the insertion is the index just past the last child, so panels keep
    // their stored order.
    if (parent) FlexLayout_InsertChild(parent->node, box->node, FlexLayout_ChildCount(parent->node));
    const uint32_t count = Word(at + 8);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t child = Word(at + 12 + 4ull * i);
        if (child == 0) continue;
        const uint32_t type = Word(child);
        if (type == NODE_PANEL) {
            auto* panel = new CUIPanel(nullptr, nullptr, false);
            // The panel's subtree is finished before the next child is looked at, which gives the
            // depth-first numbering. Counting from 10, a sprite, a panel holding one text and a
            // second sprite get 10, 20 and 30. On failure each level drops its own box and passes
            // false up to UILayers_Build.
            if (!BuildBox(panel, box, child)) {
                DropBox(panel);
                return false;
            }
            const uint64_t data = Word(child + 4);
            ApplyContainer(data + 136, panel->node);
            if (const char* name = Text(data)) FlexNodeContext::SetName(FlexPanel_Context(panel->node), name);
            panel->clipContent = Word(data + 84) != 0;
            FlexNode* n = panel->node;
            // Sizes may be auto, but the minimum and maximum pairs take only points and percent.
            // Any other unit leaves the node's setting untouched.
            ApplyPair(data + 4, true, false, [n](FlexValue v) { FlexLayout_SetSize(n, 0, v); });
            ApplyPair(data + 12, true, false, [n](FlexValue v) { FlexLayout_SetSize(n, 1, v); });
            ApplyPair(data + 20, false, false, [n](FlexValue v) { FlexLayout_SetMinSize(n, 0, v); });
            ApplyPair(data + 28, false, false, [n](FlexValue v) { FlexLayout_SetMinSize(n, 1, v); });
            ApplyPair(data + 36, false, false, [n](FlexValue v) { FlexLayout_SetMaxSize(n, 0, v); });
            ApplyPair(data + 44, false, false, [n](FlexValue v) { FlexLayout_SetMaxSize(n, 1, v); });
            // Both the insets at +52 and the margins at +96 are stored in this order. Only margins
            // accept auto.
            const FlexEdge insets[] = {FLEX_EDGE_LEFT, FLEX_EDGE_RIGHT, FLEX_EDGE_TOP, FLEX_EDGE_BOTTOM};
            for (int e = 0; e < 4; ++e) {
                const FlexEdge edge = insets[e];
                ApplyPair(data + 52 + 8ull * e, false, false, [n, edge](FlexValue v) { FlexLayout_SetPosition(n, edge, v); });
            }
            if (EnumOk(Int(data + 88), FLEX_POSITION_TYPE_COUNT, "position type"))
                FlexLayout_SetPositionType(n, FlexPositionType(Int(data + 88)));
            if (EnumOk(Int(data + 92), FLEX_ALIGN_COUNT, "align self")) FlexLayout_SetAlignSelf(n, FlexAlign(Int(data + 92)));
            for (int e = 0; e < 4; ++e) {
                const FlexEdge edge = insets[e];
                ApplyPair(data + 96 + 8ull * e, true, false, [n, edge](FlexValue v) { FlexLayout_SetMargin(n, edge, v); });
            }
            FlexLayout_SetFlexGrow(n, Float(data + 128));
            FlexLayout_SetFlexShrink(n, Float(data + 132));
        } else if (type >= NODE_INSTANCE && type <= NODE_TEXT) {
            UIElement* e = ElementAt(child, type);
            e->order = s_ui.nextOrder;
            s_ui.nextOrder += 10;
            box->elements.push_back(e);
        } else {
            DebugConsole.Output("Unexpected node type %d in UILR chunk\n", int32_t(type));
        }
    }
    return true;
}

// ---------------------------------------------------------------- debugger

void Append32(std::vector<uint8_t>* packet, uint32_t v)
{
    // Low byte first, the same order in which Word reads: 10 is written as 0A 00 00 00.
    for (int i = 0; i < 4; ++i) packet->push_back(uint8_t(v >> (8 * i)));
}

// The loaded code entry of a code index of the file, or null.
const CCodeEntry* LoadedCode(int32_t index)
{
    if (index < 0 || !g_GameFile.codePresent || uint32_t(index) >= g_GameFile.codeCount) return nullptr;
    // Walks the list of loaded code from its head, so each lookup costs time in proportion to the
    // list.
    for (const CCodeEntry* c = Code_ListHead(); c; c = c->next)
        if (c->index == index) return c;
    return nullptr;
}

} // namespace

// Walks the chunk's own nodes, not the built elements, going through panels in stored order. A
// record is written only for an instance with a valid object index whose creation code is loaded.
// The node must be an offset from the checked chunk, as only zero is tested here.
void UILayers_WriteDebugCreationCode(uint32_t node, std::vector<uint8_t>* packet, uint32_t* counter, uint32_t nameBase)
{
    if (node == 0 || !s_ui.loaded) return;
    const uint32_t type = Word(node);
    if (type == NODE_PANEL) {
        const uint32_t count = Word(node + 8);
        for (uint32_t i = 0; i < count; ++i) UILayers_WriteDebugCreationCode(Word(node + 12 + 4ull * i), packet, counter, nameBase);
        return;
    }
    if (type != NODE_INSTANCE) return;
    const int32_t object = Int(node + 20);
    const CCodeEntry* code = object >= 0 ? LoadedCode(Int(node + 28)) : nullptr;
    if (!code) return;
    const uint64_t address = code->body ? uint64_t(reinterpret_cast<uintptr_t>(code->body->data)) : 0;
    const char* name = DebugFile_InstanceName(nameBase + *counter);
    if (!name) name = "<null>";
    // The length counts the closing zero, which is sent too: "<null>" gives 7. With the five words
    // around it, that record takes 27 bytes.
    const size_t length = std::strlen(name) + 1;
    Append32(packet, uint32_t(code->index));
    Append32(packet, uint32_t(address));
    Append32(packet, uint32_t(address >> 32));
    Append32(packet, uint32_t(length));
    packet->insert(packet->end(), name, name + length);
    Append32(packet, uint32_t(object));
    // Moves on only after a record is written, so skipped instances use up no name: the third
    // record takes the name at nameBase + 2.
    ++*counter;
}

// Appends the records of all layers with one running counter and returns how many were written, 0
// when no chunk is loaded.
uint32_t UILayers_WriteDebugSection(std::vector<uint8_t>* packet, uint32_t nameBase)
{
    uint32_t counter = 0;
    if (!s_ui.loaded) return 0;
    const uint32_t n = Word(s_ui.body);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t layer = Word(s_ui.body + 4 + 4ull * i);
        if (layer == 0 || Word(layer) != NODE_LAYER) continue;
        const uint32_t count = Word(layer + 8);
        for (uint32_t c = 0; c < count; ++c) UILayers_WriteDebugCreationCode(Word(layer + 12 + 4ull * c), packet, &counter, nameBase);
    }
    return counter;
}

// The reader and the reset are local to this file, so this call is how the loader gets hold of
// them.
void UILayers_RegisterChunkReader() { GameData_SetChunkReader("UILR", {ReadChunk, ResetChunk}); }

void UILayers_GameStart()
{
    // ReadChunk has already built the layers for the first start, so the flag is false then. Only
    // a game end with the chunk still loaded sets it.
    if (s_ui.rebuild) UILayers_Build();
}

// Makes one CUILayer for each layer node and adds it to s_ui.layers. The list is not cleared
// first, so the layers of an earlier build must be gone, as UILayers_GameEnd sees to. A layer that
// fails to build is dropped and the others still follow.
void UILayers_Build()
{
    s_ui.rebuild = false;
    if (!s_ui.loaded) return;
    const uint32_t n = Word(s_ui.body);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = Word(s_ui.body + 4 + 4ull * i);
        if (at == 0 || Word(at) != NODE_LAYER) continue;
        auto* layer = new CUILayer;
        if (!BuildBox(layer, nullptr, at)) {
            DropBox(layer);
            continue;
        }
        s_ui.layers.push_back(layer);
        const uint64_t data = Word(at + 4);
        // The container block follows the three words for name, kind and visibility.
        ApplyContainer(data + 12, layer->node);
        const char* name = Text(data);
        layer->name = name ? name : "";
        layer->kind = Int(data + 4);
        layer->visible = Word(data + 8) != 0;
        // This is the last word of the container block, at +72 of the data. ApplyContainer has
        // used it for the node; the layer keeps the stored number as well.
        layer->direction = Int(data + 12 + 60);
        FlexNodeContext::SetName(FlexPanel_Context(layer->node), layer->name.c_str());
        s_ui.nextOrder = 10;
    }
}

void UILayers_GameEnd()
{
    // The layers' nodes go with them (a layer is its root node's owner), the
    // elements removing their room elements; then their room layers.
    for (CUILayer* layer : s_ui.layers) {
        // Read before the node is freed, because the layer object goes with it.
        const int32_t roomLayer = layer->roomLayerId;
        FlexPanel_FreeNode(layer->node, true);
        // The room or its layer may already be gone by now, so both are looked up before the layer
        // is destroyed.
        if (roomLayer >= 0 && Room_Current && RoomFindLayer(Room_Current, roomLayer)) Layers_DestroyLayer(Room_Current, roomLayer);
    }
    UILayers_Detached();
    // The pointers are dead once the nodes are freed, so the list must be emptied before a search
    // can meet them.
    s_ui.layers.clear();
    s_ui.nextOrder = 10;
    // Asks the next UILayers_GameStart for a new build, but only if a checked chunk is there to
    // build from.
    s_ui.rebuild = s_ui.loaded;
}

// This is the live list, not a copy: a build adds to it and a game end empties it, so iterators
// must not be kept across either.
const std::vector<CUILayer*>& UILayers_All() { return s_ui.layers; }

// Returns the first match in build order, so of two layers with the same name the later one cannot
// be reached this way. A null name or no match gives null.
CUILayer* UILayers_FindByName(const char* name)
{
    if (!name) return nullptr;
    for (CUILayer* layer : s_ui.layers)
        if (layer->name == name) return layer;
    return nullptr;
}

CUILayer* UILayers_FindByRoomLayer(int32_t roomLayerId)
{
    for (CUILayer* layer : s_ui.layers)
        if (layer->roomLayerId == roomLayerId) return layer;
    return nullptr;
}
