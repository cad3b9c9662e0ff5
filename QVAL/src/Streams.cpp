// Ogg Vorbis streams over libvorbisfile (memory and file sources), the WAV
// file stream with its header reader, and the one-shot decode and info reads.
#include "QVAL/src/Streams.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

// Turns Ogg Vorbis and WAV data into PCM samples written into a SampleBlock. Opening a stream
// leaves it ready or failed; decoding then fills a block, moves the frame position and jumps back
// at the loop end, leaving markers that tie places in the block to places in the stream. Running
// out of data ends a stream, and a seek or a changed loop can make it ready again. An error
// releases the source and keeps a text for the caller. One-shot functions use the same opening
// steps and header checks to decode a whole sound or to read its rate, channels and duration.
struct VorbisDecoder {
    OggVorbis_File file;
};

// The texts are literals, so they stay valid after the decoder that produced the code is cleared.
const char* VorbisErrorText(int code)
{
    switch (code) {
    case -1: return "The call returned a 'false' status.\n";
    case -2: return "Reached end of file.\n";
    case -3:
        return "There was an interruption in the data (one of: garbage between pages, loss of sync followed by "
               "recapture, or a corrupt page)\n";
    case -128: return "A read from media returned an error.\n";
    case -129: return "Internal logic fault; indicates a bug or heap/stack corruption.\n";
    case -130: return "The bitstream makes use of a feature not implemented in this library version.\n";
    case -131: return "Invalid argument value.\n";
    case -132: return "Bitstream/page/packet is not Vorbis data.\n";
    case -133: return "Invalid Vorbis bitstream header.\n";
    case -134: return "Vorbis version mismatch.\n";
    case -135: return "Packet data submitted to vorbis_synthesis is not audio data.\n";
    case -136: return "Invalid packet submitted to vorbis_synthesis.\n";
    case -137: return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is corrupt.\n";
    case -138: return "Bitstream is not seekable.\n";
    default: return "Unknown error code.\n";
    }
}

// ---- the shared base ----
void CompressedAudioStream::Revalidate()
{
    // An ended stream gets another chance when there is something left to play: frames ahead of
    // the position, or a loop that contains it. Failed and closed streams are not touched.
    if (m_state == kStreamEnded && (m_position < m_length || (m_looping && InLoopRegion()))) m_state = kStreamReady;
}

void CompressedAudioStream::SetLooping(bool flag)
{
    m_looping = flag;
    Revalidate();
}

// Keeps the start on an existing frame. With a length of 1000 and a loop end of 500, a request for
// frame 700 is moved to 499, so the loop still holds one frame.
void CompressedAudioStream::SetLoopStartTime(double seconds)
{
    const int64_t f = framesFor(seconds);
    if (f >= m_length) m_loopStart = std::max<int64_t>(m_length - 1, 0);
    else if (f < 0) m_loopStart = 0;
    else if (f >= m_loopEnd) m_loopStart = std::max<int64_t>(m_loopEnd - 1, 0);
    else m_loopStart = f;
    Revalidate();
}

// A time of 0 stands for the end of the stream. An end at or before the start is moved one frame
// past it: with the start at 400, a request for 300 gives 401.
void CompressedAudioStream::SetLoopEndTime(double seconds)
{
    const int64_t f = framesFor(seconds);
    if (f == 0 || f > m_length) m_loopEnd = m_length;
    else if (f < 0) m_loopEnd = 1;
    else if (f > m_loopStart) m_loopEnd = f;
    else m_loopEnd = std::min(m_loopStart + 1, m_length);
    Revalidate();
}

// ---- callbacks ----
namespace {
size_t memoryRead(void* buffer, size_t size, size_t count, void* source)
{
    return static_cast<VorbisMemoryStream*>(source)->MemoryRead(buffer, size, count);
}
int memorySeek(void* source, ogg_int64_t offset, int whence)
{
    return static_cast<VorbisMemoryStream*>(source)->MemorySeek(offset, whence);
}
// The memory belongs to the caller, so there is nothing to release when ov_clear closes the
// source.
int memoryClose(void*) { return 0; }
long memoryTell(void* source) { return static_cast<VorbisMemoryStream*>(source)->MemoryTell(); }
const ov_callbacks kMemoryCallbacks{memoryRead, memorySeek, memoryClose, memoryTell};

size_t fileRead(void* buffer, size_t size, size_t count, void* file)
{
    return size_t(QVAL_FileRead(buffer, size, count, static_cast<HostFile*>(file)));
}
int fileSeek(void* file, ogg_int64_t offset, int whence)
{
    // Host files seek with 32-bit offsets. Refusing larger ones makes the seek fail visibly
    // instead of landing at a truncated position.
    if (offset > INT32_MAX || offset < INT32_MIN) return -1;
    return QVAL_FileSeek(static_cast<HostFile*>(file), int32_t(offset), whence);
}
// ov_clear calls this, so once a decoder is open on a file, clearing the decoder also closes the
// file and no one else may close it.
int fileClose(void* file) { return QVAL_FileClose(static_cast<HostFile*>(file)); }
long fileTell(void* file) { return QVAL_FileTell(static_cast<HostFile*>(file)); }
const ov_callbacks kFileCallbacks{fileRead, fileSeek, fileClose, fileTell};

// Checks an open decoder's info in the order the streams need; the first
// failing check's text, or null.
const char* checkInfo(OggVorbis_File* vf, AudioStreamInfo* info, int64_t* encoded, int64_t* decoded)
{
    // For ov_info, link -1 means the current section; for the two totals below it means the whole
    // stream.
    vorbis_info* vi = ov_info(vf, -1);
    if (!vi) return "Failed to retrieve vorbis info\n";
    info->sampleRate = int32_t(vi->rate);
    if (vi->rate <= 0) return "Sample rate was invalid\n";
    info->channels = vi->channels;
    if (vi->channels <= 0) return "Number of channels was invalid\n";
    // The mixer has functions for mono and stereo only: a wider stream could
    // never play and would never end, so it is refused here.
    if (vi->channels > 2) return "Number of channels was invalid\n";
    // libvorbisfile also returns OV_EINVAL here for sources that cannot seek, so those are refused
    // before any loop or seek could need it.
    const ogg_int64_t raw = ov_raw_total(vf, -1);
    if (raw == OV_EINVAL) return "Failed to read the length of the encoded stream\n";
    if (raw <= 0) return "Encoded stream contained no data\n";
    const ogg_int64_t pcm = ov_pcm_total(vf, -1);
    if (pcm == OV_EINVAL) return "Failed to read the length of the decoded stream\n";
    if (pcm <= 0) return "Decoded stream contained no data\n";
    // 96000 frames at 48000 per second give 2 seconds.
    info->duration = double(pcm) / double(vi->rate);
    *encoded = raw;
    *decoded = pcm;
    return nullptr;
}
} // namespace

// ---- Vorbis streams ----
VorbisStream::VorbisStream() : m_decoder(new VorbisDecoder) { std::memset(&m_decoder->file, 0, sizeof m_decoder->file); }

VorbisStream::~VorbisStream()
{
    // The owner closes first; a decoder still open here is released all the same.
    if (m_decoderOpen) ov_clear(&m_decoder->file);
    delete m_decoder;
}

// Runs right after the decoder opens. On failure SetError replaces the ready state that was just
// set, which is why the callers can ignore the result.
bool VorbisStream::readInfo()
{
    int64_t encoded = 0, decoded = 0;
    if (const char* failure = checkInfo(&m_decoder->file, &m_info, &encoded, &decoded)) {
        SetError(failure);
        return false;
    }
    // The decoder's encoded length leaves out the header pages: memory reads
    // keep the whole size they were given, or seeks would run out of bytes.
    m_encodedLength = encoded;
    m_length = decoded;
    // Until a loop end is set, the loop reaches to the end of the stream.
    m_loopEnd = decoded;
    return true;
}

// Clearing the decoder also runs the close callback, so a file source is closed here too. The flag
// keeps a repeated call from clearing it twice.
void VorbisStream::Close()
{
    if (m_decoderOpen) {
        ov_clear(&m_decoder->file);
        m_decoderOpen = false;
    }
    m_state = kStreamClosed;
}

void VorbisStream::SetError(const char* text)
{
    if (m_decoderOpen) {
        ov_clear(&m_decoder->file);
        m_decoderOpen = false;
    }
    m_state = kStreamFailed;
    // The text may be the stream's own stored error, in which case it is already in place.
    if (text != m_error.c_str()) m_error = text;
}

// Appends frames until the block is full, the stream ends or an error occurs. A full block leaves
// the state alone, so the next call carries on from the same position.
void VorbisStream::Decode(SampleBlock* block)
{
    const int channels = m_info.channels;
    block->SetFormat(m_info.sampleRate, channels, 2);
    // Bytes per frame at 16 bits per sample: 4 for stereo.
    const int64_t F = int64_t(channels) * 2;
    // A marker pairs a frame index in the block with a stream position. With 400 bytes of stereo
    // already used, the new samples start at frame 100 of the block.
    block->AddMarker(block->UsedBytes() / uint64_t(F), uint64_t(m_position));
    for (;;) {
        int64_t n = int64_t(block->FreeBytes());
        if (n <= 0) return;
        // Stops the read exactly at the loop end. With room for 1024 frames but only 100 left in
        // the loop, 400 stereo bytes are requested.
        if (m_looping && InLoopRegion()) n = std::min(n / F, m_loopEnd - m_position) * F;
        int section = 0;
        // Asks for little-endian, 2-byte, signed samples, matching the format set above. ov_read
        // often returns less than requested, hence the surrounding loop.
        const long r = ov_read(&m_decoder->file, reinterpret_cast<char*>(block->WritePointer()), int(std::min<int64_t>(n, INT32_MAX)),
                               0, 2, 1, &section);
        // Any negative code fails the stream, including -3 for an interruption, which
        // libvorbisfile itself could read past.
        if (r < 0) {
            SetError(VorbisErrorText(int(r)));
            return;
        }
        if (r == 0) {
            m_state = kStreamEnded;
            return;
        }
        const int64_t old = m_position;
        block->Advance(uint64_t(r));
        m_position = ov_pcm_tell(&m_decoder->file);
        // Comparing the old position as well means that only a read crossing the loop end jumps
        // back; a stream already beyond it plays on to its end.
        if (m_looping && old < m_loopEnd && m_position >= m_loopEnd) {
            const int e = ov_pcm_seek(&m_decoder->file, m_loopStart);
            if (e != 0) {
                SetError(VorbisErrorText(e));
                return;
            }
            m_position = ov_pcm_tell(&m_decoder->file);
            // Frames after the jump no longer follow on from the previous marker, so a new one
            // records where they really come from.
            block->AddMarker(block->UsedBytes() / uint64_t(F), uint64_t(m_position));
        }
    }
}

// Seeking to the current frame does nothing. Without an open decoder the stream fails with the
// invalid argument text.
void VorbisStream::Seek(double seconds)
{
    const int64_t f = framesFor(seconds);
    if (f == m_position) return;
    const int e = m_decoderOpen ? ov_pcm_seek(&m_decoder->file, f) : OV_EINVAL;
    if (e != 0) {
        SetError(VorbisErrorText(e));
        return;
    }
    m_position = ov_pcm_tell(&m_decoder->file);
    // A stream that had ended can play again after moving back.
    Revalidate();
}

// Keeps the pointer without copying, so the bytes must stay valid as long as the stream can read
// them. A negative size counts as empty.
VorbisMemoryStream::VorbisMemoryStream(const uint8_t* data, int64_t size)
{
    m_source = data;
    m_sourceSize = size < 0 ? 0 : size;
}

// Reads are cut at the end of the data: with 10 bytes left, a request for 4096 copies 10 and the
// next one returns 0, which the decoder takes as the end. The result counts bytes, which equals
// the item count for items of size 1.
size_t VorbisMemoryStream::MemoryRead(void* buffer, size_t size, size_t count)
{
    const int64_t want = int64_t(size * count);
    const int64_t n = std::max<int64_t>(0, std::min(want, m_sourceSize - m_memoryCursor));
    if (n > 0) std::memcpy(buffer, m_source + m_memoryCursor, size_t(n));
    m_memoryCursor += n;
    return size_t(n);
}

// The whence values are those of fseek: start, current position, end. A target outside the data is
// clamped and reported as -1, while the position just past the last byte is valid, as the decoder
// seeks there to find the length.
int VorbisMemoryStream::MemorySeek(int64_t offset, int whence)
{
    switch (whence) {
    case 0: m_memoryCursor = offset; break;
    case 1: m_memoryCursor += offset; break;
    case 2: m_memoryCursor = m_sourceSize + offset; break;
    default: return -1;
    }
    if (m_memoryCursor > m_sourceSize) {
        m_memoryCursor = m_sourceSize;
        return -1;
    }
    if (m_memoryCursor < 0) {
        m_memoryCursor = 0;
        return -1;
    }
    return 0;
}

void VorbisMemoryStream::Open()
{
    m_state = kStreamOpening;
    m_memoryCursor = 0;
    const int c = ov_open_callbacks(this, &m_decoder->file, nullptr, 0, kMemoryCallbacks);
    if (c != 0) {
        SetError(VorbisErrorText(c));
        return;
    }
    // The flag must be set before the info is read, because SetError clears the decoder only when
    // it is marked open.
    m_decoderOpen = true;
    m_state = kStreamReady;
    readInfo();
}

VorbisFileStream::VorbisFileStream(const char* path) : m_path(path ? path : "") {}

// The outcome arrives through one of the two callbacks, which receive this object as a raw
// pointer, so it must still exist when they run. Until then the state stays at opening.
void VorbisFileStream::Open()
{
    m_state = kStreamOpening;
    QVAL_FileOpen(
        m_path.c_str(), this,
        [](HostFile* file, void* user) {
            static_cast<VorbisFileStream*>(user)->OnOpened(file);
            return 0;
        },
        [](void* user) {
            static_cast<VorbisFileStream*>(user)->SetError("Failed to open file stream\n");
            return 0;
        });
}

void VorbisFileStream::OnOpened(HostFile* file)
{
    const int c = ov_open_callbacks(file, &m_decoder->file, nullptr, 0, kFileCallbacks);
    if (c != 0) {
        // A failed ov_open_callbacks does not close its source, so the file has to be closed here.
        // After a successful open that becomes the decoder's job.
        QVAL_FileClose(file);
        SetError(VorbisErrorText(c));
        return;
    }
    m_decoderOpen = true;
    m_state = kStreamReady;
    readInfo();
}

// ---- one-shot operations ----
bool DecodeVorbisMemory(const uint8_t* bytes, int64_t size, DecodedSound* out)
{
    VorbisMemoryStream stream(bytes, size);
    stream.Open();
    if (stream.GetState() != kStreamReady) {
        QVAL_Log(2, "%s", stream.GetErrorText());
        return false;
    }
    // Computed wide: a header may claim a length no buffer can hold.
    const uint64_t total = uint64_t(stream.Info().channels) * uint64_t(stream.Length()) * 2u;
    // The limit is the largest signed 32-bit size. Ten seconds of stereo at 44100 need 441000 * 2
    // * 2 = 1764000 bytes, far below it.
    if (stream.Length() <= 0 || total > 0x7FFFFFFFull) {
        QVAL_Log(2, "Failed to read the length of the decoded stream\n");
        stream.Close();
        return false;
    }
    auto* samples = static_cast<uint8_t*>(QVAL_Alloc(total));
    if (!samples) {
        QVAL_Log(2, "Failed to read the length of the decoded stream\n");
        stream.Close();
        return false;
    }
    SampleBlock block;
    // The block is exactly as large as the decoded sound, so decoding normally stops because the
    // block is full, not because the stream reports its end.
    block.Construct(samples, total, -1);
    stream.Decode(&block);
    // SetError has already released the decoder by now, so only the sample memory is left to free.
    if (stream.GetState() == kStreamFailed) {
        QVAL_Log(2, "%s", stream.GetErrorText());
        QVAL_Free(samples);
        return false;
    }
    if (block.FreeBytes() > 0 || stream.Position() != stream.Length())
        QVAL_Log(3, "Warning: Memory stream did not finish where expected\n");
    // The samples now belong to the caller and came from QVAL_Alloc. A short decode only logs a
    // warning, so the byte count is what was written, not what was expected.
    out->samples = samples;
    out->bytes = block.UsedBytes();
    out->format = stream.Info().channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
    out->rate = stream.Info().sampleRate;
    stream.Close();
    return true;
}

// Leaves the output untouched when the stream cannot be opened or fails a check.
void ReadVorbisMemoryInfo(const uint8_t* bytes, int64_t size, AudioStreamInfo* out)
{
    VorbisMemoryStream stream(bytes, size);
    stream.Open();
    if (stream.GetState() == kStreamReady) {
        *out = stream.Info();
        stream.Close();
    } else {
        QVAL_Log(2, "%s", stream.GetErrorText());
    }
}

void ReadVorbisFileInfo(const char* path, AudioStreamInfo* out)
{
    QVAL_FileOpen(
        path, out,
        [](HostFile* file, void* user) {
            OggVorbis_File vf;
            const int c = ov_open_callbacks(file, &vf, nullptr, 0, kFileCallbacks);
            if (c != 0) {
                QVAL_FileClose(file);
                QVAL_Log(2, "Error: Failed to open file stream: %s\n", VorbisErrorText(c));
                return 0;
            }
            AudioStreamInfo info;
            int64_t encoded = 0, decoded = 0;
            // The checks fill a local copy, so a failure halfway through never leaves the caller
            // with partial values.
            if (const char* failure = checkInfo(&vf, &info, &encoded, &decoded)) QVAL_Log(2, "%s", failure);
            else *static_cast<AudioStreamInfo*>(user) = info;
            // Closes the file as well, through the close callback.
            ov_clear(&vf);
            return 0;
        },
        [](void*) {
            QVAL_Log(2, "Error: Failed to open file stream\n");
            return 0;
        });
}

// ---- WAV ----
namespace {
uint16_t wavLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t wavLe32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
bool rateSupported(uint32_t r)
{
    for (uint32_t k : {5512u, 11025u, 22050u, 32000u, 44100u, 48000u})
        if (r == k) return true;
    return false;
}
} // namespace

// Reads the headers and leaves the file positioned at the first sample. Success is shown by an
// empty error text. On failure the reader gives up its file pointer but does not close the file;
// that is left to the caller.
void WavReader_Parse(WavReader* r, HostFile* file)
{
    r->file = file;
    r->error.clear();
    auto fail = [&](const char* text) {
        r->error = text;
        r->file = nullptr;
    };
    uint8_t head[12];
    if (QVAL_FileRead(head, 1, 12, file) < 12) return fail("Failed to read RIFF header\n");
    std::memcpy(r->chunkId, head, 4);
    r->chunkSize = wavLe32(head + 4);
    std::memcpy(r->formType, head + 8, 4);
    if (std::memcmp(r->chunkId, "RIFF", 4) != 0) return fail("File is not of RIFF format\n");
    // The size must at least cover the four bytes of the form type that follows it.
    if (r->chunkSize < 4) return fail("RIFF chunk size is invalid\n");
    if (std::memcmp(r->formType, "WAVE", 4) != 0) return fail("File is not of WAV format\n");
    bool fmtFound = false, dataFound = false;
    while (!(fmtFound && dataFound)) {
        uint8_t id[4], sizeBytes[4];
        if (QVAL_FileRead(id, 1, 4, file) < 4) break;
        if (QVAL_FileRead(sizeBytes, 1, 4, file) < 4) break;
        const uint32_t size = wavLe32(sizeBytes);
        // Only three characters are compared, so the fourth, normally a space, may be anything.
        if (std::memcmp(id, "fmt", 3) == 0) {
            uint8_t f[16];
            if (size < 16 || QVAL_FileRead(f, 1, 16, file) < 16) return fail("Failed to read 'fmt' subchunk\n");
            r->audioFormat = wavLe16(f);
            r->channels = wavLe16(f + 2);
            r->sampleRate = wavLe32(f + 4);
            r->byteRate = wavLe32(f + 8);
            r->blockAlign = wavLe16(f + 12);
            r->bitsPerSample = wavLe16(f + 14);
            if (r->audioFormat != 1) return fail("Invalid 'fmt' subchunk: Format is not uncompressed PCM\n");
            if (r->channels != 1 && r->channels != 2)
                return fail("Invalid 'fmt' subchunk: Number of channels is not supported\n");
            if (!rateSupported(r->sampleRate)) return fail("Invalid 'fmt' subchunk: Sample rate is not supported\n");
            if (r->bitsPerSample != 8 && r->bitsPerSample != 16)
                return fail("Invalid 'fmt' subchunk: Bit depth is not supported\n");
            const uint32_t bytes = r->bitsPerSample / 8u;
            // For 16-bit stereo at 44100 this expects 2 * 44100 * 2 = 176400, and a block align of
            // 4 below.
            if (r->byteRate != r->channels * r->sampleRate * bytes)
                return fail("Invalid 'fmt' subchunk: Byte rate is invalid\n");
            // This also guarantees a block align of 1, 2 or 4, so later code can divide by it.
            if (r->blockAlign != r->channels * bytes) return fail("Invalid 'fmt' subchunk: Block align is invalid\n");
            // The rest of a longer fmt body (an extension) and the pad byte of an odd size.
            const uint32_t rest = size - 16 + (size & 1u);
            if (rest > 0 && QVAL_FileSeek(file, int32_t(std::min<uint32_t>(rest, INT32_MAX)), 1) != 0)
                return fail("Failed to read 'fmt' subchunk\n");
            fmtFound = true;
        } else if (std::memcmp(id, "data", 4) == 0) {
            r->dataSize = size;
            // The file stands just behind the chunk header here; this offset is the base for every
            // later seek and position in the WAV stream.
            r->dataOffset = uint32_t(QVAL_FileTell(file));
            dataFound = true;
            // Nothing after the samples is looked at: trailing chunks are never played.
            break;
        } else {
            // Other chunks are skipped together with their pad byte: a body of 5 bytes moves the
            // file on by 6.
            const uint32_t skip = size + (size & 1u);
            if (skip > uint32_t(INT32_MAX) || QVAL_FileSeek(file, int32_t(skip), 1) != 0) break;
        }
    }
    // Because the search stops at the data chunk, a format chunk placed after the samples is
    // reported as missing.
    if (!fmtFound) return fail("Failed to find 'fmt' subchunk\n");
    if (!dataFound) return fail("Failed to find 'data' subchunk\n");
}

WavFileStream::WavFileStream(const char* path) : m_path(path ? path : "") {}

WavFileStream::~WavFileStream() { release(); }

// Resetting the reader clears its file pointer, so a second call closes nothing twice. It also
// wipes the reader's error text, so anyone still needing that text must copy it first.
void WavFileStream::release()
{
    if (m_reader.file) QVAL_FileClose(m_reader.file);
    m_reader = WavReader{};
    m_source = nullptr;
}

void WavFileStream::Open()
{
    m_state = kStreamOpening;
    QVAL_FileOpen(
        m_path.c_str(), this,
        [](HostFile* file, void* user) {
            static_cast<WavFileStream*>(user)->OnOpened(file);
            return 0;
        },
        [](void* user) {
            static_cast<WavFileStream*>(user)->SetError("Failed to open file stream\n");
            return 0;
        });
}

void WavFileStream::OnOpened(HostFile* file)
{
    WavReader_Parse(&m_reader, file);
    if (!m_reader.error.empty()) {
        // Copied because SetError releases the reader that owns the text.
        const std::string text = m_reader.error;
        QVAL_FileClose(file);
        m_reader.file = nullptr;
        SetError(text.c_str());
        return;
    }
    m_state = kStreamReady;
    m_info.sampleRate = int32_t(m_reader.sampleRate);
    m_info.channels = m_reader.channels;
    m_info.duration = double(m_reader.dataSize) / (double(m_reader.blockAlign) * double(m_reader.sampleRate));
    // Lengths are counted in whole frames: 10 data bytes at 4 bytes per frame make 2 frames, and
    // the remainder is not counted.
    m_length = m_sourceSize = m_loopEnd = int64_t(m_reader.dataSize / m_reader.blockAlign);
}

void WavFileStream::Close()
{
    release();
    m_state = kStreamClosed;
}

void WavFileStream::SetError(const char* text)
{
    // The text may point into the reader's own error, as it does when Decode finds no file, and
    // release would destroy it before it is stored.
    const std::string copy = text;
    release();
    m_state = kStreamFailed;
    m_error = copy;
}

// Follows the same scheme as the Vorbis decoder, but copies bytes straight from the file, so the
// block takes on the file's own 8 or 16 bits per sample.
void WavFileStream::Decode(SampleBlock* block)
{
    HostFile* file = m_reader.file;
    if (!file) return SetError(m_reader.error.c_str());
    const int64_t A = m_reader.blockAlign;
    block->SetFormat(m_info.sampleRate, m_info.channels, m_reader.bitsPerSample / 8);
    block->AddMarker(block->UsedBytes() / uint64_t(A), uint64_t(m_position));
    // Reading ends at the end of the data chunk: what follows it is not sound.
    const int64_t dataEnd = int64_t(m_reader.dataOffset) + int64_t(m_reader.dataSize);
    for (;;) {
        int64_t n = int64_t(block->FreeBytes());
        if (n <= 0) return;
        if (m_looping && InLoopRegion()) n = A * std::min(n / A, m_loopEnd - m_position);
        const int64_t left = dataEnd - int64_t(QVAL_FileTell(file));
        // Once the file position is at or past the end of the data, the amount left becomes 0 and
        // the read is skipped, which ends the stream below.
        n = std::min(n, std::max<int64_t>(left, 0));
        const uint64_t r = n > 0 ? QVAL_FileRead(block->WritePointer(), 1, uint64_t(n), file) : 0;
        // Also reached when the file is shorter than its header claims, so a cut-off file simply
        // ends early.
        if (r == 0) {
            m_state = kStreamEnded;
            return;
        }
        const int64_t old = m_position;
        block->Advance(r);
        // Derived from the file position rather than counted up, so it stays right after short
        // reads: offset 4044 with data at 44 and 4 bytes per frame is frame 1000.
        m_position = int64_t(uint32_t(QVAL_FileTell(file) - int32_t(m_reader.dataOffset))) / A;
        if (m_looping && old < m_loopEnd && m_position >= m_loopEnd) {
            QVAL_FileSeek(file, int32_t(m_reader.dataOffset + A * m_loopStart), 0);
            m_position = int64_t(uint32_t(QVAL_FileTell(file) - int32_t(m_reader.dataOffset))) / A;
            block->AddMarker(block->UsedBytes() / uint64_t(A), uint64_t(m_position));
        }
    }
}

// Without an open file the call is ignored, unlike the Vorbis seek, which fails the stream.
void WavFileStream::Seek(double seconds)
{
    const int64_t f = framesFor(seconds);
    if (f == m_position || !m_reader.file) return;
    const int64_t A = m_reader.blockAlign;
    const int64_t to = int64_t(m_reader.dataOffset) + f * A;
    // The host seek takes a signed 32-bit offset, so the target is clamped before the cast. The
    // position is then read back from the file instead of being assumed.
    QVAL_FileSeek(m_reader.file, int32_t(std::clamp<int64_t>(to, 0, INT32_MAX)), 0);
    m_position = int64_t(uint32_t(QVAL_FileTell(m_reader.file) - int32_t(m_reader.dataOffset))) / A;
    Revalidate();
}

// Only the headers are read, and the file is closed on both outcomes. A failure is logged and
// leaves the output as it was.
void ReadWavFileInfo(const char* path, AudioStreamInfo* out)
{
    QVAL_FileOpen(
        path, out,
        [](HostFile* file, void* user) {
            WavReader reader;
            WavReader_Parse(&reader, file);
            if (!reader.error.empty()) {
                QVAL_FileClose(file);
                QVAL_Log(2, "Error: Failed to open file stream: %s\n", reader.error.c_str());
                return 0;
            }
            auto* info = static_cast<AudioStreamInfo*>(user);
            info->sampleRate = int32_t(reader.sampleRate);
            info->channels = reader.channels;
            info->duration = double(reader.dataSize) / (double(reader.blockAlign) * double(reader.sampleRate));
            QVAL_FileClose(file);
            return 0;
        },
        [](void*) {
            QVAL_Log(2, "Error: Failed to open file stream\n");
            return 0;
        });
}
