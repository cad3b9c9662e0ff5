// Asset tags: texts given to assets in the game file's TAGS chunk or by
// scripts at run time, and the tag built-ins that query and change them.
#pragma once
#include <cstddef>
#include <cstdint>

// The TAGS chunk: counts and offsets are checked against the chunk and the
// file, and a bad one fails the load naming the chunk. Another version than
// 1 is logged and leaves the game without tags.
bool Tags_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize);
void Tags_Reset();

// Registers the tag built-ins.
void Tags_InitFunctions();
