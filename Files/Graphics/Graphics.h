// The drawing module's public header: sprites, backgrounds, fonts and text,
// and the drawing built-ins with the draw state's module record. Other
// modules include this one, and through it the headers below.
#pragma once
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics/Background.h"
#include "Files/Graphics/Font.h"
#include "Files/Graphics/GraphicsBuiltins.h"
#include "Files/Graphics/AssetBuiltins.h"
#include "Files/Graphics/TextureGroups.h"
