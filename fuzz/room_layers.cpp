// A room's layer list over arbitrary bytes. The input is a game file image
// whose first four bytes give the offset of the layer list (the bytes the
// room reader hands on). The layers are built into a room asset; one that
// builds is copied into a live room (which unpacks tilemap cells), its
// elements are instantiated as at room start, the copy is copied again,
// and every room is cleared. A refused list must leave nothing behind; a
// crash, a sanitizer report or an escaping exception is a finding. The
// corpus holds writer-made rooms with every layer kind, whole and damaged.
#include "Files/GameData/GameData.h"
#include "Files/Layers/Layers.h"
#include "Files/World/Room.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        LayerStructure_BindHooks();
        Layers_BindHooks();
        LayerPools_Init();
        return true;
    }();
    (void)once;
    if (size < 4 || size > 1 << 20) return 0;
    std::vector<uint8_t> image(data, data + size);
    GameFile_SetImage(image.data(), image.size(), false);
    uint32_t listAt;
    std::memcpy(&listAt, data, 4);
    CRoom* asset = CRoom_New();
    uint64_t failAt = 0;
    char message[256];
    if (Layers_BuildRoom(asset, listAt, &failAt, message, sizeof message)) {
        CRoom* live = CRoom_New();
        CopyRoomLayers(live, asset);
        Room_Current = live;
        Layers_InstantiateAllElements(live);
        CRoom* again = CRoom_New();
        CopyRoomLayers(again, live);
        Layers_EndSequenceElements(live);
        Room_Current = nullptr;
        CRoom_Delete(again);
        CRoom_Delete(live);
    }
    CRoom_Delete(asset);
    Layers_FreeCarryOver();
    GameFile_SetImage(nullptr, 0, false);
    return 0;
}
