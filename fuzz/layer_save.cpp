// The layer section of a saved room over arbitrary bytes. The input is read
// into a fresh room as a saved game's room reader reads it; a section that
// reads through is written, and what was written must read back. Reading
// puts a room layer's elements of one kind in reverse order, so the section
// goes round twice more and the third write must equal the first byte for
// byte. A crash, a sanitizer report, an escaping exception or a section
// that changes is a finding. The corpus holds sections written from writer-made rooms.
#include "Files/IO/Buffer.h"
#include "Files/Layers/Layers.h"
#include "Files/Script/Serialise.h"
#include "Files/World/Room.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
// Writes the room's layer section into a new growing buffer.
CBuffer* Written(CRoom* room)
{
    auto* b = new CBuffer(64, BUFFER_KIND_GROW, 1);
    Layers_WriteState(room, b);
    return b;
}

// Reads a section into a fresh room: null when it does not read through.
CRoom* Read(CBufferBase* b)
{
    CRoom* room = CRoom_New();
    SaveReader in(b);
    if (Layers_ReadState(room, in) && in.Ok()) return room;
    CRoom_Delete(room);
    return nullptr;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = (LayerStructure_BindHooks(), Layers_BindHooks(), LayerPools_Init(), true);
    (void)once;
    if (size > 1 << 20) return 0;
    CBuffer input(data, int(size));
    CRoom* first = Read(&input);
    if (!first) return 0;
    // Each round: write the room, read the section into a new room.
    CRoom* rooms[3] = {first, nullptr, nullptr};
    CBuffer* written[3] = {};
    for (int i = 0; i < 3; ++i) {
        written[i] = Written(rooms[i]);
        if (i == 2) break;
        written[i]->Seek(BUFFER_SEEK_START, 0);
        if (!(rooms[i + 1] = Read(written[i]))) abort();   // what was written must read back
    }
    const CBuffer* a = written[0];
    const CBuffer* c = written[2];
    if (a->Used() != c->Used() || std::memcmp(a->Data(), c->Data(), size_t(a->Used())) != 0) abort();
    for (int i = 0; i < 3; ++i) {
        delete written[i];
        CRoom_Delete(rooms[i]);
    }
    Layers_FreeCarryOver();
    return 0;
}
