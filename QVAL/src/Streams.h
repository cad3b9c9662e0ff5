// Decoding streams: Ogg Vorbis from memory or a file, and RIFF/WAVE PCM from
// a file, decoded into the sample blocks of a voice's buffer queue; the
// one-shot whole decode and the info readers used when assets register.
#pragma once
#include "QVAL/src/QVAL.h"
#include "QVAL/src/QVOpenAL/QVOpenAL.h"

#include <cstdint>
#include <string>

struct AudioStreamInfo {
    double duration = -1.0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
};

enum StreamState : int32_t {
    kStreamClosed = 0,
    kStreamOpening = 1,
    kStreamReady = 2,
    kStreamEnded = 3,
    kStreamFailed = 4,
};

class CompressedAudioStream {
public:
    virtual ~CompressedAudioStream() = default;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void SetError(const char* text) = 0;
    virtual void Decode(SampleBlock* block) = 0;
    virtual void Seek(double seconds) = 0;

    int32_t GetState() const { return m_state; }
    const char* GetErrorText() const { return m_error.c_str(); }
    bool IsOpen() const { return m_state == kStreamReady || m_state == kStreamEnded; }
    bool InLoopRegion() const { return m_loopStart <= m_position && m_position < m_loopEnd; }
    void Revalidate();
    void SetLooping(bool flag);
    void SetLoopStartTime(double seconds);
    void SetLoopEndTime(double seconds);

    const AudioStreamInfo& Info() const { return m_info; }
    int64_t Length() const { return m_length; }
    int64_t Position() const { return m_position; }
    int64_t LoopStart() const { return m_loopStart; }
    int64_t LoopEnd() const { return m_loopEnd; }

protected:
    int64_t framesFor(double seconds) const { return int64_t(double(m_info.sampleRate) * seconds); }

    const uint8_t* m_source = nullptr;
    int64_t m_sourceSize = 0;
    int64_t m_length = 0;
    int64_t m_memoryCursor = 0;
    int64_t m_position = 0;
    int64_t m_loopStart = 0;
    int64_t m_loopEnd = 0;
    bool m_looping = false;
    AudioStreamInfo m_info;
    int32_t m_state = kStreamClosed;
    std::string m_error;
};

struct VorbisDecoder;

class VorbisStream : public CompressedAudioStream {
public:
    ~VorbisStream() override;
    void Close() override;
    void SetError(const char* text) override;
    void Decode(SampleBlock* block) override;
    void Seek(double seconds) override;

protected:
    VorbisStream();
    // Reads and checks the stream's info after a successful open.
    bool readInfo();
    VorbisDecoder* m_decoder;
    int64_t m_encodedLength = 0;
    bool m_decoderOpen = false;
};

class VorbisMemoryStream : public VorbisStream {
public:
    VorbisMemoryStream(const uint8_t* data, int64_t size);
    void Open() override;

    // The memory callbacks (public for their C trampolines).
    size_t MemoryRead(void* buffer, size_t size, size_t count);
    int MemorySeek(int64_t offset, int whence);
    long MemoryTell() const { return long(int32_t(m_memoryCursor)); }
};

class VorbisFileStream : public VorbisStream {
public:
    explicit VorbisFileStream(const char* path);
    void Open() override;
    void OnOpened(HostFile* file);

private:
    std::string m_path;
};

struct WavReader {
    char chunkId[4] = {};
    uint32_t chunkSize = 0;
    char formType[4] = {};
    uint16_t audioFormat = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint32_t dataSize = 0;
    uint32_t dataOffset = 0;
    HostFile* file = nullptr;
    std::string error;
};
// Reads and checks the header of an open file; leaves the file at the first
// byte of the samples. The reader's error text says why it refused.
void WavReader_Parse(WavReader* reader, HostFile* file);

class WavFileStream : public CompressedAudioStream {
public:
    explicit WavFileStream(const char* path);
    ~WavFileStream() override;
    void Open() override;
    void Close() override;
    void SetError(const char* text) override;
    void Decode(SampleBlock* block) override;
    void Seek(double seconds) override;
    void OnOpened(HostFile* file);

private:
    void release();
    std::string m_path;
    WavReader m_reader;
};

const char* VorbisErrorText(int code);

struct DecodedSound {
    void* samples = nullptr;   // host allocation, owned by the caller
    uint64_t bytes = 0;
    uint32_t format = 0;
    int32_t rate = 0;
};
// The whole of an in-memory Vorbis sound as 16-bit samples; false (logged) on failure.
bool DecodeVorbisMemory(const uint8_t* bytes, int64_t size, DecodedSound* out);
void ReadVorbisMemoryInfo(const uint8_t* bytes, int64_t size, AudioStreamInfo* out);
void ReadVorbisFileInfo(const char* path, AudioStreamInfo* out);
void ReadWavFileInfo(const char* path, AudioStreamInfo* out);
