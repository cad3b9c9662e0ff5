// The debug input recorder: the recording's header (version, random
// generator state, frame count, flags, name), one record per frame of the
// frame input's pointer devices and keyboard, compressed saving, and
// playback that checks each frame against the data left before applying it.
#include "Files/Input/InputRecorder.h"

#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/Input/Input.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {
// One static Recorder holds the state of both directions, and recording and playing shut each
// other out. F_Record starts the byte vector with a header, InputRecorder_Frame then appends one
// record per call through recordFrame, and F_Save fills in the frame count, compresses the bytes
// and writes them. F_Playback goes the other way: it loads the bytes, parses the header, restores
// the random generator, and playFrame then puts one record per call into the frame input. The
// flags decide which fields a record holds, and nothing in the data marks them, so frameRecord and
// playFrame must walk the same fields in the same order.
struct Recorder {
    std::string name;
    std::vector<uint8_t> record;   // the recording being made
    bool hasRecord = false;        // kept after a save that failed
    std::vector<uint8_t> play;     // the recording being played, decompressed
    size_t playAt = 0;
    // Byte offset in record of the frame count, which is unknown while recording: F_Record writes
    // 0 there and F_Save overwrites it.
    size_t frameCountSlot = 0;
    // While recording, frameCount grows with the frames stored; while playing it is the total from
    // the header, and currentFrame counts towards it. previousTextLength is the pending text's
    // length at the last recorded frame.
    int32_t frameCount = 0, flags = 0, currentFrame = 0, previousTextLength = 0;
    bool recording = false, playing = false;
};
Recorder s_rec;

// A recording never grows past the largest buffer.
constexpr size_t kRecordingCap = size_t(kBufferMaxSize);

// Appends the low byte first whatever the host's byte order, as Reader::u32 expects: 20833
// (0x5161) becomes 61 51 00 00.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Little-endian reads that stop (ok false) at the end of the data.
struct Reader {
    // Held by reference, so the vector must outlive the reader and keep its contents while it is
    // read.
    const std::vector<uint8_t>& data;
    size_t at;
    bool ok = true;
    uint32_t u32()
    {
        // The subtraction is unsigned and wraps when at lies past the end, which the last test
        // catches. After one failure ok stays false and further reads give 0, so a caller can read
        // a whole record and test ok once.
        if (!ok || data.size() - at < 4 || at > data.size()) {
            ok = false;
            return 0;
        }
        const uint8_t* p = data.data() + at;
        at += 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    int32_t s32() { return int32_t(u32()); }
    std::string text()
    {
        // The terminator must be found inside the data first, because the string constructor below
        // reads on until it meets a zero byte.
        const void* end = ok && at < data.size() ? std::memchr(data.data() + at, 0, data.size() - at) : nullptr;
        if (!end) {
            ok = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(data.data() + at));
        at += s.size() + 1;
        return s;
    }
};

// The all-devices flag wins over the device 0 flag: flags 3 gives 10 devices, 1 gives one, and 4
// (keyboard alone) gives none.
int devicesOf(int flags) { return (flags & kRecordAllDevices) ? kInputDevices : (flags & kRecordDevice0) ? 1 : 0; }

// One frame record of the frame input.
std::vector<uint8_t> frameRecord()
{
    const InputState& f = Input_Frame();
    // The typed text is taken from the pending input because that is where its length is kept; the
    // frame input has the characters but no length.
    PendingInput& p = Input_Pending();
    std::vector<uint8_t> out;
    for (int d = 0; d < devicesOf(s_rec.flags); ++d) {
        // A device takes 21 words, 84 bytes: these 4, then 3 for each of the 5 buttons, then 2 for
        // the wheel. The last button goes before the current one.
        for (int32_t v : {f.deviceX[d], f.deviceY[d], f.deviceLastButton[d], f.deviceButton[d]}) put32(out, uint32_t(v));
        for (int b = 0; b < kInputButtons; ++b)
            for (uint8_t v : {f.buttonDown[d][b], f.buttonReleased[d][b], f.buttonPressed[d][b]}) put32(out, v ? 1 : 0);
        put32(out, f.wheelUp[d] ? 1 : 0);
        put32(out, f.wheelDown[d] ? 1 : 0);
    }
    if (s_rec.flags & kRecordKeyboard) {
        put32(out, uint32_t(f.lastKey));
        put32(out, uint32_t(f.currentKey));
        put32(out, uint32_t(f.lastChar));
        // The characters typed since the previous recorded frame; negative
        // when the text got shorter.
        const int32_t n = p.textLength - s_rec.previousTextLength;
        put32(out, uint32_t(n));
        // With the length gone from 3 to 5, n is 2 and text[3] and text[4] are written. From 5 to
        // 2, n is -3 and the loop starts at its end, so no characters follow the count.
        for (int32_t i = p.textLength - (n > 0 ? n : 0); i < p.textLength; ++i) put32(out, p.text[i]);
        s_rec.previousTextLength = p.textLength;
        for (int k = 0; k < 256; ++k)
            for (uint8_t v : {f.keyDown[k], f.keyReleased[k], f.keyPressed[k]}) put32(out, v ? 1 : 0);
        for (uint8_t v : {f.anyKeyPressed, f.anyKeyReleased, f.anyKeyDown}) put32(out, v ? 1 : 0);
    }
    return out;
}

void recordFrame()
{
    std::vector<uint8_t> frame = frameRecord();
    if (frame.size() > kRecordingCap - s_rec.record.size()) {
        // Never a partial frame: the recording ends as it is.
        ReleaseConsole.Output("Recording is full, recording stopped at frame %d\n", s_rec.frameCount);
        // hasRecord stays set, so the frames gathered so far can still be saved, and a new
        // recording is refused until they are.
        s_rec.recording = false;
        return;
    }
    // Counted only once the frame is known to fit, so that the count saved in the header equals
    // the number of whole records.
    ++s_rec.frameCount;
    ++s_rec.currentFrame;
    s_rec.record.insert(s_rec.record.end(), frame.begin(), frame.end());
}

// why is a format string with one %d, which takes value. The script learns of the end through the
// posted event, whichever of the reasons in playFrame ended it.
void endPlayback(const char* why, int value)
{
    ReleaseConsole.Output(why, value);
    s_rec.playing = false;
    const DsMapPair pair{"event_type", 0, "debug_input_playback_stopped"};
    AsyncEvent_Post(DsMap_CreateFromPairList(1, &pair), 75);
}

void playFrame()
{
    // Fewer than 16 bytes left: the end (a signed test, so that data under
    // 16 bytes ends at once).
    if (int64_t(s_rec.playAt) >= int64_t(s_rec.play.size()) - 16) {
        endPlayback("Ending playback as we have reached the end of the buffer %d\n", int(s_rec.play.size()));
        return;
    }
    // A recording also ends with its frames, so that one whose frames hold
    // no bytes does not play for ever.
    if (s_rec.currentFrame >= s_rec.frameCount) {
        endPlayback("Ending playback after its %d frames\n", s_rec.frameCount);
        return;
    }
    // The whole record is read before any of it is applied.
    Reader r{s_rec.play, s_rec.playAt};
    struct Device {
        int32_t x, y, lastButton, button;
        uint8_t down[kInputButtons], released[kInputButtons], pressed[kInputButtons], wheelUp, wheelDown;
    } devices[kInputDevices];
    // Only the first count entries of devices are filled, here and in the loop that applies them;
    // the rest stay uninitialised.
    const int count = devicesOf(s_rec.flags);
    for (int d = 0; d < count; ++d) {
        Device& v = devices[d];
        v.x = r.s32();
        v.y = r.s32();
        v.lastButton = r.s32();
        v.button = r.s32();
        for (int b = 0; b < kInputButtons; ++b) {
            v.down[b] = r.u32() != 0;
            v.released[b] = r.u32() != 0;
            v.pressed[b] = r.u32() != 0;
        }
        v.wheelUp = r.u32() != 0;
        v.wheelDown = r.u32() != 0;
    }
    const bool keyboard = (s_rec.flags & kRecordKeyboard) != 0;
    int32_t lastKey = 0, currentKey = 0, n = 0;
    uint32_t lastChar = 0;
    std::vector<uint32_t> typed;
    static uint8_t keys[256][3];
    uint8_t any[3] = {};
    if (keyboard) {
        lastKey = r.s32();
        currentKey = r.s32();
        lastChar = r.u32();
        n = r.s32();
        // n comes from the file and may be far too large. Testing ok stops the loop at the end of
        // the data, so typed cannot grow to a size the recording does not hold.
        for (int32_t i = 0; i < n && r.ok; ++i) typed.push_back(r.u32());
        for (auto& k : keys)
            for (uint8_t& v : k) v = r.u32() != 0;
        // The order here is pressed, released, down, unlike the down, released, pressed of the
        // single keys above. The assignments at the end of the function depend on it.
        for (uint8_t& v : any) v = r.u32() != 0;
    }
    if (!r.ok) {
        endPlayback("Ending playback as the next frame does not fit the %d bytes of the recording\n", int(s_rec.play.size()));
        return;
    }
    s_rec.playAt = r.at;
    ++s_rec.currentFrame;
    InputState& f = Input_Frame();
    for (int d = 0; d < count; ++d) {
        const Device& v = devices[d];
        f.deviceX[d] = v.x;
        f.deviceY[d] = v.y;
        f.deviceLastButton[d] = v.lastButton;
        f.deviceButton[d] = v.button;
        std::memcpy(f.buttonDown[d], v.down, kInputButtons);
        std::memcpy(f.buttonReleased[d], v.released, kInputButtons);
        std::memcpy(f.buttonPressed[d], v.pressed, kInputButtons);
        f.wheelUp[d] = v.wheelUp;
        f.wheelDown[d] = v.wheelDown;
    }
    // Without the keyboard flag the live keyboard state stays in the frame input, so the player's
    // own keys still act during playback.
    if (!keyboard) return;
    f.lastKey = lastKey;
    f.currentKey = currentKey;
    f.lastChar = int32_t(lastChar);
    // The typed characters reach the frame text at the next latch; the text
    // keeps its terminator.
    PendingInput& p = Input_Pending();
    // Appending stops at 1024 characters, which leaves the last of the 1025 places for the
    // terminator.
    int32_t length = p.textLength < 0 ? 0 : p.textLength;
    for (uint32_t c : typed)
        if (length < kInputTextCapacity - 1) p.text[length++] = c;
    // A negative n came with no characters, so the text is only cut: length 5 and n -3 leave 2,
    // and length 2 with n -3 leaves 0 rather than a negative index.
    if (n < 0) length = length + n < 0 ? 0 : length + n;
    p.textLength = length;
    p.text[length] = 0;
    for (int k = 0; k < 256; ++k) {
        f.keyDown[k] = keys[k][0];
        f.keyReleased[k] = keys[k][1];
        f.keyPressed[k] = keys[k][2];
    }
    f.anyKeyPressed = any[0];
    f.anyKeyReleased = any[1];
    f.anyKeyDown = any[2];
}

void F_Record(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    r = RValue_Undefined();
    const int flags = Arg_GetInt32(args, 0);
    if (s_rec.playing) {
        ReleaseConsole.Output("Input already playing back, can't record\n");
        return;
    }
    if (s_rec.recording) {
        ReleaseConsole.Output("Input already recording, can't record\n");
        return;
    }
    // A finished recording that has not been saved yet blocks a new one, which would otherwise
    // overwrite it.
    if (s_rec.hasRecord) {
        ReleaseConsole.Output("Record buffer already set, can't record\n");
        return;
    }
    std::vector<uint8_t>& out = s_rec.record;
    out.clear();
    put32(out, uint32_t(kInputRecordingVersion));
    put32(out, RandomState.seed);
    put32(out, RandomState.index);
    for (uint32_t w : RandomState.state) put32(out, w);
    put32(out, 0);   // reserved
    s_rec.frameCountSlot = out.size();
    put32(out, 0);
    put32(out, uint32_t(flags));
    // The name is set only by F_Playback, from the header it read, so it is empty until a
    // recording has been played. Its zero byte is what Reader::text looks for.
    out.insert(out.end(), s_rec.name.begin(), s_rec.name.end());
    out.push_back(0);
    s_rec.hasRecord = s_rec.recording = true;
    s_rec.flags = flags;
    s_rec.currentFrame = s_rec.frameCount = 0;
    // Text already typed before the recording starts is left out; the first frame holds only what
    // is added after this point.
    s_rec.previousTextLength = Input_Pending().textLength;
}

void F_Save(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    r = RValue_Undefined();
    const char* name = Arg_GetString(args, 0);
    // Saving ends the recording even when one of the steps below fails.
    s_rec.recording = false;
    if (!s_rec.hasRecord) {
        ReleaseConsole.Output("Unable to find RecordBuffer, can't save recording\n");
        return;
    }
    std::vector<uint8_t>& out = s_rec.record;
    // Low byte first, as put32 writes. This runs on each attempt, so a second save after a failure
    // gives the same header.
    for (int i = 0; i < 4; ++i) out[s_rec.frameCountSlot + size_t(i)] = uint8_t(uint32_t(s_rec.frameCount) >> (8 * i));
    CBuffer buffer(out.data(), int(out.size()));
    int length = 0;
    uint8_t* packed = buffer.Compress(0, int(out.size()), &length);
    if (!packed) {
        ReleaseConsole.Output("Unable to Compress buffer\n");
        return;
    }
    const bool written = FileSystem_WriteAll(name ? name : "", packed, size_t(length));
    MemMgr_Free(packed);
    // A recording that could not be written stays, to be saved again.
    if (!written) {
        ReleaseConsole.Output("Unable to save input recording %s\n", name ? name : "");
        return;
    }
    // Dropped only after the file is written; from here on F_Record accepts a new recording.
    out = {};
    s_rec.hasRecord = false;
}

// The whole recording, decompressed; false with a logged line when it
// cannot be read, decompressed or is of another version.
bool loadRecording(const char* name, std::vector<uint8_t>* out)
{
    char path[kFilePathCapacity];
    uint32_t size = 0;
    char* bytes = nullptr;
    // The full path is tried first and the save path only when that gave no bytes. Whichever read
    // succeeds, bytes is released once, after decompression.
    if (FileSystem_FullPath(path, name) == 0 && path[0]) bytes = FileSystem_ReadAll(path, &size);
    if (!bytes && FileSystem_ResolveSavePath(path, name) == 0 && path[0]) bytes = FileSystem_ReadAll(path, &size);
    if (!bytes) {
        ReleaseConsole.Output("Unable to load file unable to playback input %s\n", name);
        return false;
    }
    int length = 0;
    uint8_t* data = nullptr;
    // The upper limit also keeps the size within what the cast to int can hold. An empty file
    // skips decompression and is reported as a failed one.
    if (size > 0 && size <= uint32_t(kBufferMaxSize)) {
        CBuffer packed(bytes, int(size));
        data = packed.Decompress(&length);
    }
    MemMgr_Free(bytes);
    if (!data) {
        ReleaseConsole.Output("Unable to decompress input playback %s\n", name);
        return false;
    }
    out->assign(data, data + length);
    MemMgr_Free(data);
    Reader r{*out, 0};
    const int32_t version = r.s32();
    // Data shorter than four bytes reads as version 0 with ok false and is refused here too.
    if (!r.ok || version != kInputRecordingVersion) {
        ReleaseConsole.Output("Version mismatch in input playback %d to %d\n", version, kInputRecordingVersion);
        return false;
    }
    return true;
}

void F_Playback(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    r = RValue_Undefined();
    const char* name = Arg_GetString(args, 0);
    // Refused before anything is read: the play data and the random
    // generator stay as they are.
    if (s_rec.playing) {
        ReleaseConsole.Output("Input already playing back\n");
        return;
    }
    if (s_rec.recording) {
        ReleaseConsole.Output("Input already recording, can't playback\n");
        return;
    }
    std::vector<uint8_t> data;
    if (!loadRecording(name ? name : "", &data)) return;
    Reader h{data, 4};
    // The header is parsed into this copy, and the recording into a local vector, so a header that
    // breaks off leaves the generator and the recorder untouched.
    RandomStateRecord random = RandomState;
    random.seed = h.u32();
    random.index = h.u32();
    for (uint32_t& w : random.state) w = h.u32();
    h.s32();   // reserved
    // The declarators are evaluated from left to right, which matches the order in the header: the
    // frame count, then the flags.
    const int32_t frames = h.s32(), flags = h.s32();
    std::string recordingName = h.text();
    if (!h.ok) {
        ReleaseConsole.Output("Unable to read the header of input playback %s\n", name);
        return;
    }
    // The index comes from the file, so it is kept within 0..15 before the generator uses it; 18
    // would become 2.
    random.index &= 15;
    Random_RestoreState(random);
    s_rec.play = std::move(data);
    // The position is the reader's own field and stays valid though the vector it refers to has
    // just been moved from.
    s_rec.playAt = h.at;
    // A count of zero or less ends playback at the first call of playFrame.
    s_rec.frameCount = frames;
    s_rec.flags = flags;
    s_rec.name = std::move(recordingName);
    s_rec.currentFrame = 0;
    s_rec.playing = true;
    ReleaseConsole.Output("Found input playback of %d frames\n", frames);
}
} // namespace

void InputRecorder_Frame()
{
    // Recording copies the frame input and playback overwrites it, so the live state must be
    // complete by now; anything that fills the same fields later would undo the played frame.
    if (s_rec.recording) recordFrame();
    else if (s_rec.playing) playFrame();
}

void InputRecorder_InitFunctions()
{
    static const BuiltinFunction kBuiltins[] = {
        {"debug_input_record", F_Record, 1},
        {"debug_input_save", F_Save, 1},
        {"debug_input_playback", F_Playback, 1},
    };
    Function_AddTable(kBuiltins);
}
