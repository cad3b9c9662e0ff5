// UI layers: the editor-made layouts of the game file's UILR chunk, each a
// tree of layout boxes (the layer's root, panels) holding UI elements. The
// chunk is checked whole when the game file loads and the layers are built
// from it then; they go when the game ends, and a restarted game builds
// them again from the kept chunk.
#pragma once
#include "Files/UI/UILayers/UIPanels.h"

#include <string>

class CUILayer : public CFlexNode {
public:
    bool IsLayerRoot() const override { return true; }
    std::string name;
    int32_t kind = 0;
    bool visible = true;
    int32_t direction = 0;   // of the layer's style, handed to its layouts
};

// The chunk reader (which builds the layers once the chunk checks out), the
// build, and the game's start (a restarted game builds them anew) and end.
void UILayers_RegisterChunkReader();
void UILayers_Build();
void UILayers_GameStart();
void UILayers_GameEnd();
// The UI layer of that name (case matters), or null.
CUILayer* UILayers_FindByName(const char* name);
