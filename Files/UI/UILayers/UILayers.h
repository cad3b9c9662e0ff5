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
    // Makes the layer's room layer at the depth (its type by the kind: GUI
    // 4, view 2, others 1) and the elements' room elements on it.
    void AttachToRoom(CRoom* room, int32_t depth);
    // Lays the tree out in the rectangle and places the elements, when the
    // room layer's type is the pass's key and the layer is shown (a hidden
    // one is laid out once).
    void Layout(const UIRect& rect, int32_t key);

    std::string name;
    int32_t kind = 0;
    bool visible = true;
    int32_t direction = 0;   // of the layer's style, handed to its layouts
    int32_t roomLayerId = -1;
    bool laidOut = false;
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
// The UI layer of that name (case matters), or null.
CUILayer* UILayers_FindByName(const char* name);
