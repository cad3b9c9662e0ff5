// The seeds of the debugger packet fuzz target, made by the packet writer:
// every request kind with a well-formed payload, a stream of several, and
// the malformed shapes the reader must refuse.
#include "tests/support/DebugPacketWriter.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/WatchCodeWriter.h"

#include <gtest/gtest.h>

namespace debug_packet_seeds_test {
namespace {

// The fuzz target's first byte seeds how the stream is cut.
std::vector<uint8_t> Seed(uint8_t cut, const std::vector<std::vector<uint8_t>>& packets)
{
    std::vector<uint8_t> out = {cut};
    const std::vector<uint8_t> stream = DebugPacket_Stream(packets);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

std::vector<uint8_t> Status(int flags) { return DebugPacketWriter(1).U32(0x1234).S32(flags).Build(); }

TEST(DebugPacketSeeds, WriterMakesTheCommittedSeeds)
{
    const auto list = DebugPacketWriter(13).U32(3).U32(0).S32(0).S32(100).U32(5).S32(0).S32(-1).U32(1).S32(0).S32(0).Build();
    const auto setText = DebugPacketWriter(17).U32(0).U32(0).U32(5).U32(0).U32(1).Text("hello").Build();
    const auto setNumber = DebugPacketWriter(17).U32(5).U32(0).U32(3).U32(4).U32(0).F64(7.5).Build();
    const auto breakpoints = DebugPacketWriter(9).U32(2).U64(0x1000).U32(1).U32(0).U64(0x2000).U32(1).U32(4).U32(0xC0070000u).Build();
    const auto commandList = DebugPacketWriter(19).S32(3).S32(1).U32(7).S32(0).S32(15).S32(1).U32(8).S32(3).Build();
    const auto unknownInList = DebugPacketWriter(19).S32(2).S32(99).S32(1).U32(8).S32(0).Build();
    const auto countPastEnd = DebugPacketWriter(19).S32(1000).Build();
    const auto textWithoutZero = DebugPacketWriter(17).U32(0).U32(0).U32(0).U32(0).U32(1).U32(3).Bytes({'a', 'b', 'c'}).Build();
    auto badMagic = Status(0);
    badMagic[0] ^= 0xFF;
    auto negativeLength = Status(0);
    negativeLength[11] = 0xFF;
    // Watches and a condition: linked places, texts and undefined pushes;
    // the VM state and a buffer page.
    AssemblerOptions names;
    names.function = [](const std::string&) { return 0; };
    names.variable = [](const std::string&) { return 0; };
    WatchCode plus = WatchCode::FromAssembly("x + 1", Assembler_Assemble(".code w\npush.v local.$x$\npush.i.e 1\nadd.i.v\nret.v\n", &names));
    WatchCode text = WatchCode::FromAssembly("s", Assembler_Assemble(".code w\npush.i.e 0\npush.i.e 0\nadd.i.i\nconv.i.v\nret.v\n", &names));
    text.texts = {"hello"};
    text.undefineds = {8};
    const auto watches = DebugPacketWriter(10).U32(2).U32(1).Bytes(plus.Bytes()).U32(2).Bytes(text.Bytes()).Build();
    const auto condition = DebugPacketWriter(9).U32(1).U64(0x3000).U32(1).U32(uint32_t(plus.Bytes().size())).Bytes(plus.Bytes()).Build();
    const auto state = DebugPacketWriter(11).S32(0x7F).Build();
    const auto bufferPage = DebugPacketWriter(16).S32(2).S32(0).U32(5).S32(-1).U32(0).Build();
    // Texture pixels by surface, by texture and for none; flex-panel nodes
    // inside a list (a packet of their own is refused); a graphics state.
    const auto pixels = DebugPacketWriter(18).S32(3).S32(0).U32(0).S32(5).U32(1).S32(-7).U32(0).Build();
    const auto flexInList =
        DebugPacketWriter(19).S32(2).S32(22).U32(2).U64(0).U64(0xFFFFFFFF00000001ull).S32(18).S32(1).S32(0).U32(1).Build();
    const auto flexAlone = DebugPacketWriter(22).U32(1).U64(0).Build();
    const auto pixelsPastEnd = DebugPacketWriter(18).S32(100).S32(0).Build();
    FuzzSeeds_CheckOrWrite("debug_packet",
                           {
                               {"pixels-and-nodes", Seed(29, {pixels, flexInList, flexAlone, DebugPacketWriter(11).S32(0x6).Build(),
                                                              pixelsPastEnd, Status(0)})},
                               {"watches", Seed(11, {watches, condition, DebugPacketWriter(3).Build(), state, bufferPage, Status(1)})},
                               {"status", Seed(7, {Status(0), Status(3), Status(1)})},
                               {"session", Seed(200, {breakpoints, DebugPacketWriter(3).Build(), Status(0), list, setText,
                                                      setNumber, DebugPacketWriter(15).Build(), DebugPacketWriter(21).Build(),
                                                      commandList, DebugPacketWriter(6).S32(1).Build(),
                                                      DebugPacketWriter(4).Build(), DebugPacketWriter(14).Build(),
                                                      DebugPacketWriter(20).Build()})},
                               {"unknown-in-list", Seed(3, {unknownInList, DebugPacketWriter(5).Build(), Status(0)})},
                               {"malformed", Seed(90, {countPastEnd, textWithoutZero, badMagic, Status(0)})},
                               {"negative-length", Seed(1, {negativeLength, Status(0)})},
                           });
}

} // namespace
} // namespace debug_packet_seeds_test
