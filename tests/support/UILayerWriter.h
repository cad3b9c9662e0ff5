// The UILR chunk of test games: UI layers (name, kind, visibility, container
// style), panels below them (name, sizes, insets, clipping, position type,
// align-self, margins, grow and shrink, their own container style) and the
// four element kinds (instance, sequence, sprite, text) with their flex
// block. Header-only.
#pragma once
#include "tests/support/BytePut.h"
#include "tests/support/GameWriter.h"

#include <optional>
#include <string>
#include <vector>

// Takes two words, value then unit; the value is written even when the unit is undefined.
struct WriterUIValue {
    float value = 0;
    int32_t unit = 0;   // 0 undefined, 1 points, 2 percent, 3 auto
};

// Always 16 words in the file, the paddings taking 8 of them, for layers and panels alike.
struct WriterUIContainer {
    int32_t alignItems = 4;      // stretch
    int32_t flexDirection = 0;   // column
    int32_t flexWrap = 0;
    int32_t alignContent = 1;    // flex-start
    float gapRow = 0;
    float gapColumn = 0;
    WriterUIValue padding[4];    // left, right, top, bottom
    int32_t justify = 0;
    int32_t direction = 1;       // left to right
};

// Seven words in the file, since each bool takes a whole word.
struct WriterUIFlex {
    bool visible = true;
    int32_t anchor = 0;
    bool stretchWidth = false, stretchHeight = false;
    bool tileHorizontal = false, tileVertical = false;
    bool keepAspect = false;
};

// One struct serves all element types; UILayerBody::Element picks the fields by type, and a field
// its type does not use is dropped silently.
struct WriterUIElement {
    int32_t type = 5;                      // 3 instance, 4 sequence, 5 sprite, 6 text; others are written as a bare type word
    // No value leaves a 0 word, while an empty string still gets a string fix.
    std::optional<std::string> name;       // sequence, sprite and text elements
    int32_t asset = 0;                     // object (instance), sequence, sprite or font index
    int32_t x = 0, y = 0;
    int32_t instanceId = -1;
    int32_t creationCode = -1;
    int32_t preCreationCode = -1;
    float scaleX = 1, scaleY = 1;
    float speed = 1;
    int32_t speedType = 0;
    // Instances store it as a whole number, so 2.7 becomes 2; sequences and sprites keep the
    // float.
    float imageIndex = 0;                  // or head position
    uint32_t colour = 0xFFFFFFFF;
    float angle = 0;
    // Text elements.
    float originX = 0, originY = 0;
    std::optional<std::string> text = std::string("text");
    int32_t alignment = 0;
    float charSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
    float frameWidth = 0, frameHeight = 0;
    bool wrap = false, wrapMode = false;
    int32_t origin = 0;
    WriterUIFlex flex;
};

// Nodes hold children and children hold nodes; the declaration and the vector in WriterUIChild
// make that recursion possible.
struct WriterUINode;

// A child of a layer or panel: a panel node, an element, or an entry of 0.
struct WriterUIChild {
    // Takes precedence over both panel and element.
    bool empty = false;
    // Only the first node is written, and when there is one, element is ignored.
    std::vector<WriterUINode> panel;       // one panel when this child is a panel
    WriterUIElement element;
};

struct WriterUINode {
    // Not looked at for a nested panel; there WriterUIChild::empty leaves the entry at 0.
    bool empty = false;                    // a top-level entry of 0
    // Anything but 0 is written with the panel fields.
    int32_t type = 0;                      // 0 layer, 1 panel
    std::optional<std::string> name;
    // Layers.
    int32_t kind = 1;                      // 1 GUI, 2 view, other room layer
    bool visible = true;
    // Panels.
    WriterUIValue width, height, minWidth, minHeight, maxWidth, maxHeight;
    WriterUIValue left, right, top, bottom;
    bool clip = false;
    int32_t positionType = 1;
    int32_t alignSelf = 0;
    WriterUIValue margin[4];               // left, right, top, bottom
    float grow = 0, shrink = 0;
    WriterUIContainer container;
    std::vector<WriterUIChild> children;
};

inline WriterUIChild UIWriter_Panel(const WriterUINode& panel)
{
    WriterUIChild c;
    c.panel = {panel};
    // Set on the copy, because a node's default type is 0 and would be written as a layer.
    c.panel[0].type = 1;
    return c;
}

inline WriterUIChild UIWriter_Element(const WriterUIElement& element)
{
    WriterUIChild c;
    c.element = element;
    return c;
}

// The constructor does all the work: afterwards b is the whole chunk body and fixes the matching
// list. Positions are offsets into b, which stay valid while it grows.
class UILayerBody {
public:
    std::vector<uint8_t> b;
    std::vector<CGameWriter::ChunkFix> fixes;

    explicit UILayerBody(const std::vector<WriterUINode>& top)
    {
        Put32(b, uint32_t(top.size()));
        const size_t slots = b.size();
        // All slots are reserved before the first node, so they stay next to each other while the
        // nodes vary in size.
        for (size_t i = 0; i < top.size(); ++i) Put32(b, 0);
        for (size_t i = 0; i < top.size(); ++i) {
            // The slot remains 0, but it still counts in the number of entries.
            if (top[i].empty) continue;
            Here(slots + 4 * i);
            Node(top[i]);
        }
    }

private:
    // Points the slot at the current end of b, so it must be called right before the target is
    // written.
    void Here(size_t slot) { fixes.push_back({uint32_t(slot), false, "", uint32_t(b.size())}); }
    void Text(const std::optional<std::string>& t)
    {
        // The fix has to be recorded before the placeholder is appended, while b.size() is still
        // the position of that word.
        if (t) fixes.push_back({uint32_t(b.size()), true, *t, 0});
        Put32(b, 0);
    }
    void Value(const WriterUIValue& v)
    {
        PutF(b, v.value);
        Put32(b, uint32_t(v.unit));
    }
    void Bool(bool v) { Put32(b, v ? 1 : 0); }
    void Container(const WriterUIContainer& c)
    {
        Put32(b, uint32_t(c.alignItems));
        Put32(b, uint32_t(c.flexDirection));
        Put32(b, uint32_t(c.flexWrap));
        Put32(b, uint32_t(c.alignContent));
        PutF(b, c.gapRow);
        PutF(b, c.gapColumn);
        for (const WriterUIValue& p : c.padding) Value(p);
        Put32(b, uint32_t(c.justify));
        Put32(b, uint32_t(c.direction));
    }
    void Flex(const WriterUIFlex& f)
    {
        Bool(f.visible);
        Put32(b, uint32_t(f.anchor));
        Bool(f.stretchWidth);
        Bool(f.stretchHeight);
        Bool(f.tileHorizontal);
        Bool(f.tileVertical);
        Bool(f.keepAspect);
    }
    void Element(const WriterUIElement& e)
    {
        Put32(b, uint32_t(e.type));
        // Type and two zeros mirror the head of a Node, where these words are the data offset and
        // the child count. An element has neither; its fields follow directly.
        Put32(b, 0);
        Put32(b, 0);
        // The field order differs between the branches: here and for text the position comes
        // before the asset, for sequences and sprites after it. A type without a branch ends after
        // the 12-byte head.
        if (e.type == 3) {
            Put32(b, uint32_t(e.x));
            Put32(b, uint32_t(e.y));
            Put32(b, uint32_t(e.asset));
            Put32(b, uint32_t(e.instanceId));
            Put32(b, uint32_t(e.creationCode));
            PutF(b, e.scaleX);
            PutF(b, e.scaleY);
            PutF(b, e.speed);
            // Converted to a signed integer first, so a negative index keeps its bit pattern.
            Put32(b, uint32_t(int32_t(e.imageIndex)));
            Put32(b, e.colour);
            PutF(b, e.angle);
            Put32(b, uint32_t(e.preCreationCode));
            Flex(e.flex);
        } else if (e.type == 4 || e.type == 5) {
            Text(e.name);
            Put32(b, uint32_t(e.asset));
            Put32(b, uint32_t(e.x));
            Put32(b, uint32_t(e.y));
            PutF(b, e.scaleX);
            PutF(b, e.scaleY);
            Put32(b, e.colour);
            PutF(b, e.speed);
            Put32(b, uint32_t(e.speedType));
            PutF(b, e.imageIndex);
            PutF(b, e.angle);
            Flex(e.flex);
        } else if (e.type == 6) {
            Text(e.name);
            Put32(b, uint32_t(e.x));
            Put32(b, uint32_t(e.y));
            Put32(b, uint32_t(e.asset));
            PutF(b, e.scaleX);
            PutF(b, e.scaleY);
            PutF(b, e.angle);
            Put32(b, e.colour);
            PutF(b, e.originX);
            PutF(b, e.originY);
            Text(e.text);
            Put32(b, uint32_t(e.alignment));
            PutF(b, e.charSpacing);
            PutF(b, e.lineSpacing);
            PutF(b, e.paragraphSpacing);
            PutF(b, e.frameWidth);
            PutF(b, e.frameHeight);
            Bool(e.wrap);
            Bool(e.wrapMode);
            Put32(b, uint32_t(e.origin));
            Flex(e.flex);
        }
    }
    // Writes the head, the child slots, the node's own data and then each child in full, depth
    // first.
    void Node(const WriterUINode& n)
    {
        Put32(b, uint32_t(n.type));
        const size_t dataSlot = b.size();
        Put32(b, 0);
        Put32(b, uint32_t(n.children.size()));
        const size_t slots = b.size();
        for (size_t i = 0; i < n.children.size(); ++i) Put32(b, 0);
        // The data starts behind the child slots: a node at 100 with two children has its slots at
        // 112 and 116 and its data at 120.
        Here(dataSlot);
        if (n.type == 0) {
            Text(n.name);
            Put32(b, uint32_t(n.kind));
            Bool(n.visible);
            Container(n.container);
        } else {
            Text(n.name);
            // Pointers avoid copying the values; their order is the file order, with left and
            // right before top and bottom.
            for (const WriterUIValue* v : {&n.width, &n.height, &n.minWidth, &n.minHeight, &n.maxWidth, &n.maxHeight, &n.left,
                                           &n.right, &n.top, &n.bottom})
                Value(*v);
            Bool(n.clip);
            Put32(b, uint32_t(n.positionType));
            Put32(b, uint32_t(n.alignSelf));
            for (const WriterUIValue& m : n.margin) Value(m);
            PutF(b, n.grow);
            PutF(b, n.shrink);
            Container(n.container);
        }
        for (size_t i = 0; i < n.children.size(); ++i) {
            const WriterUIChild& c = n.children[i];
            if (c.empty) continue;
            // A child's slot is set just before the child is written, so it points at the type
            // word, which tells a panel from an element.
            Here(slots + 4 * i);
            if (!c.panel.empty()) Node(c.panel[0]);
            else Element(c.element);
        }
    }
};

// Sets the writer's UILR chunk.
inline void UILayerWriter_Write(CGameWriter& writer, const std::vector<WriterUINode>& layers)
{
    UILayerBody body(layers);
    writer.SetChunkWithFixes("UILR", body.b, body.fixes);
}
