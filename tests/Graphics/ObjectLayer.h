// The object layer that sprite tests need once nine-slices (script objects)
// are involved: started for one test, ended after the sprites that hold
// slices are gone. Runtime errors reach the test as exceptions.
#pragma once
#include "Files/Graphics/Sprite.h"
#include "Files/Script/Script.h"

struct ObjectLayerUp {
    ObjectLayerUp()
    {
        Script_Module().init(RuntimeSettings{.headless = true});
        Variable_GetOrAddSlot("__test__");
        g_Errors.suppressed = false;
    }
    ~ObjectLayerUp()
    {
        Sprites_FreeAll();
        Object_ShutdownAll();
        if (g_Errors.last) {
            StringRelease(g_Errors.last);
            g_Errors.last = nullptr;
        }
        VarNames_Free();
    }
    ObjectLayerUp(const ObjectLayerUp&) = delete;
    ObjectLayerUp& operator=(const ObjectLayerUp&) = delete;
};
