// Writes the encoded images textures keep: raw pixels ("RAW " header) and
// DDS files with a mip chain (DXT5, or a DX10 extension header with a DXGI
// format), for tests and fuzz seeds.
#pragma once
#include <cstdint>
#include <vector>

// "RAW ", width, height, pixel kind (1: 16-bit pixels, else 32-bit), then
// the pixels (width x height x 2 or 4 bytes, filled with a pattern).
std::vector<uint8_t> TextureImage_WriteRaw(uint32_t width, uint32_t height, uint32_t pixelKind);
// The same with the given 32-bit pixels (width x height words, red in the low byte).
std::vector<uint8_t> TextureImage_WriteRawPixels(uint32_t width, uint32_t height, const uint32_t* pixels);

// A DDS file of `levels` stored levels (each ceil-halved from the one
// before). fourCC "DXT5" when dxgiFormat is 0; otherwise "DX10" with that
// format (98 BC7, 28 R8G8B8A8). Level bytes follow the block rule (16-byte
// blocks for DXT5 and BC7, 4 bytes per pixel else) and carry a pattern.
std::vector<uint8_t> TextureImage_WriteDds(uint32_t width, uint32_t height, uint32_t levels, uint32_t dxgiFormat = 0);
// Offset of the first level's bytes in a file from TextureImage_WriteDds.
uint32_t TextureImage_DdsDataOffset(uint32_t dxgiFormat);
