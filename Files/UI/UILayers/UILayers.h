// UI layers: the editor-made layouts of the game file's UILR chunk, each a
// tree of layout boxes (the layer's root, panels) holding UI elements. The
// chunk is checked whole when the game file loads and the layers are built
// from it then; they go when the game ends, and a restarted game builds
// them again from the kept chunk.
#pragma once
#include "Files/UI/UILayers/UIPanels.h"

#include <string>
#include <vector>

class CUILayer : public CFlexNode {
public:
    bool IsLayerRoot() const override { return true; }
    void SubtreeInserted(FlexNode* parent, FlexNode* child) override;
    // Makes the layer's room layer at the depth (its type by the kind: GUI
    // 4, view 2, others 1) and the elements' room elements on it.
    void AttachToRoom(CRoom* room, int32_t depth);
    // Lays the tree out in the rectangle and places the elements, moved by
    // the layer's offsets, when the room layer's type is the pass's key and
    // the layer is shown (a hidden one is laid out once); the rectangle and
    // key are kept for a layout again as it was.
    void Layout(const UIRect& rect, int32_t key);
    // A GUI layer in the active camera's view size (the application
    // surface's without a camera) with the GUI's key; others in the back
    // buffer's size with their kind as the key.
    void LayoutBeforeRead() override;

    std::string name;
    int32_t kind = 0;
    bool visible = true;
    int32_t direction = 0;   // of the layer's style, handed to its layouts
    int32_t roomLayerId = -1;
    bool laidOut = false;
    UIRect lastRect{0, 0, 0, 0};
    int32_t lastKey = 0;
    float offset[2] = {0, 0};   // x, y: scripts set them through layer_x and layer_y
};

// The first room start of a game run attaches the layers at depths 1, 2,
// 3, ... and lays the GUI and view layers out; the drawing passes lay out
// the layers of their type (2 for each view, 4 for the GUI).
void UILayers_RoomStarted(CRoom* room);
void UILayers_Layout(const float rect[4], int32_t key);
// The layers of the game run, in chunk order.
const std::vector<CUILayer*>& UILayers_All();
// The game's end took the layers from the room: the next start attaches anew.
void UILayers_Detached();

// The chunk reader (which builds the layers once the chunk checks out), the
// build, and the game's start (a restarted game builds them anew) and end.
void UILayers_RegisterChunkReader();
void UILayers_Build();
void UILayers_GameStart();
void UILayers_GameEnd();
// The debugger's state dump, over the kept chunk. For the node at that
// offset (0: none), and through a panel for each of its children in stored
// order: an instance element of an object (0 or more) whose creation code
// names a loaded code entry appends {u32 code index, u64 bytecode address,
// text debug name ("<null>" when none), u32 object index} to the packet and
// adds 1 to the counter; its debug name is the debug file's instance name
// at nameBase + counter. Other nodes write nothing.
void UILayers_WriteDebugCreationCode(uint32_t node, std::vector<uint8_t>* packet, uint32_t* counter, uint32_t nameBase);
// The whole walk: every direct child of every top-level layer node, the
// counter from 0. The number of entries written (0 without a chunk).
uint32_t UILayers_WriteDebugSection(std::vector<uint8_t>* packet, uint32_t nameBase);
// The UI layer of that name (case matters), or null.
CUILayer* UILayers_FindByName(const char* name);
// The first UI layer attached to the room layer of that id, or null.
CUILayer* UILayers_FindByRoomLayer(int32_t roomLayerId);
// The area in which view layers are laid out: {0, 0, width, height} of the
// first visible view when the room's views are on (its camera's view size,
// else the size of the surface it draws to, else its port's), else the
// room's.
UIRect UILayers_ViewSize(const CRoom* room);
// A room layer of a type other than 1 was shown: the UI layer of its name
// is laid out (the GUI's visible rectangle with key 4 for a type-4 layer,
// the view size with key 2 otherwise).
void UILayers_Shown(const CLayer* layer);
// Scripts moving an element a UI layer placed (see LayerUIOps).
void UILayers_Relayout(const CLayerElement* element);
void UILayers_MoveElement(CLayerElement* element, int axis, float value);
void UILayers_ScaleElement(CLayerElement* element, int axis, float value);
