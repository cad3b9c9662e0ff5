// A small shader-model 4/5 assembler for tests and fuzz seeds: assembly text
// in, a DXBC container out (ISGN, OSGN and SHDR or SHEX chunks, with the
// container checksum that shader translators verify).
//
// Text, one statement per line, ';' or '//' starts a comment:
//
//   vs_4_0 | ps_4_0 | vs_5_0 | ps_5_0        the first statement
//   .isgn NAME INDEX REG MASK [used=MASK] [sv=N] [type=float|uint|sint]
//   .osgn NAME INDEX REG MASK [used=MASK] [sv=N] [type=...]
//       signature elements: REG is v# / o#, MASK letters of xyzw; `used`
//       defaults to MASK for inputs and to nothing for outputs; sv is the
//       system value (1 position)
//   dcl_globalFlags refactoringAllowed
//   dcl_constantbuffer cb0[4], immediateIndexed | dynamicIndexed
//   dcl_sampler s0, mode_default
//   dcl_resource_texture2d (float,float,float,float) t0
//   dcl_input v0.xyz
//   dcl_input_ps linear | constant | linear noperspective v1.xyzw
//   dcl_output o1.xyzw
//   dcl_output_siv o0.xyzw, position
//   dcl_temps 2
//   mov[_sat] DST, SRC            (also add mul mad dp2 dp3 dp4 min max
//                                 rsq sqrt frc lt ge ne eq movc and div
//                                 itof ftoi sample discard_nz discard_z
//                                 ret)
//   .token 0x12345678 ...          raw tokens, for broken shaders
//
// Operands: r#, v#, o# with a mask (destinations) or swizzle (sources; one
// letter selects a component, 2–3 repeat the last), cb#[#], t#, s#,
// l(x) and l(x, y, z, w) immediates (floats when written with '.' or 'e'),
// and the modifiers -x, |x|, -|x|.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Assembles `text`; false with a message naming the line on error.
bool Dxbc_Assemble(const std::string& text, std::vector<uint8_t>* container, std::string* error);
// Same, failing the calling test's expectations is left to the caller: the
// container, or empty on error (the message goes to stderr).
std::vector<uint8_t> Dxbc_AssembleOrDie(const std::string& text);

// The container checksum over bytes 20.. of a container, and writing it in.
void Dxbc_Checksum(const uint8_t* container, size_t size, uint32_t out[4]);
void Dxbc_FixChecksum(std::vector<uint8_t>& container);
// Finds a chunk's data (after its tag and size); -1 when absent.
long Dxbc_FindChunk(const std::vector<uint8_t>& container, const char tag[4], uint32_t* size);

// Shaders the tests use, as assembly text:
//   matrix pass-through: position × a 4 × 4 matrix in cb0[0..3], colour passed on
//   colour × texture: pixel stage sampling t0 with s0 at TEXCOORD, times COLOR
//   uniform colour: pixel stage giving cb0[0]
//   TEXCOORD reader: vertex stage passing POSITION and TEXCOORD on
extern const char* const kDxbcMatrixVS;
extern const char* const kDxbcColourTexturePS;
extern const char* const kDxbcUniformColourPS;
extern const char* const kDxbcTexcoordVS;
extern const char* const kDxbcColourPS;   // pixel stage giving the interpolated COLOR
// Vertex stage passing POSITION (as clip coordinates, w = 1), COLOR and
// TEXCOORD on unchanged: for passes drawn with identity matrices.
extern const char* const kDxbcClipPassVS;
// Pixel stage giving 1 - the colour sampled from t0, premultiplied by the
// sample's alpha (a filter that inverts).
extern const char* const kDxbcInvertPS;
