// Video playback: one file at a time, decoded on the main thread by the
// FFmpeg libraries (containers, decoding, RGBA and 16-bit sample
// conversion), its frames shown by a playback clock the frame loop advances
// and its sound queued on an audio play queue; and the video_* built-ins,
// which draw the current frame into a surface of their own.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/World.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// FFmpeg's entry points, found when the first video opens: a game that plays
// none does not pay at start-up for loading the libraries (and the hundred
// more they bring in).
#define VIDEO_AV_ENTRIES \
    X(av_channel_layout_copy) \
    X(av_channel_layout_default) \
    X(av_channel_layout_uninit) \
    X(av_dict_free) \
    X(av_dict_set) \
    X(av_find_best_stream) \
    X(av_frame_alloc) \
    X(av_frame_free) \
    X(av_frame_move_ref) \
    X(av_frame_unref) \
    X(av_log_set_level) \
    X(av_packet_alloc) \
    X(av_packet_free) \
    X(av_packet_unref) \
    X(av_read_frame) \
    X(av_rescale_q) \
    X(av_seek_frame) \
    X(av_strerror) \
    X(avcodec_alloc_context3) \
    X(avcodec_find_decoder) \
    X(avcodec_flush_buffers) \
    X(avcodec_free_context) \
    X(avcodec_open2) \
    X(avcodec_parameters_to_context) \
    X(avcodec_receive_frame) \
    X(avcodec_send_packet) \
    X(avformat_close_input) \
    X(avformat_find_stream_info) \
    X(avformat_open_input) \
    X(swr_alloc_set_opts2) \
    X(swr_convert) \
    X(swr_free) \
    X(swr_get_out_samples) \
    X(swr_init) \
    X(sws_freeContext) \
    X(sws_getCachedContext) \
    X(sws_scale)
struct AvCalls {
    bool tried = false;
    bool ready = false;
#define X(name) decltype(&::name) name = nullptr;
    VIDEO_AV_ENTRIES
#undef X
};
AvCalls g_av;

// Loads the libraries once (kept for the rest of the process); false, with
// the reason logged, when they or an entry point are missing.
bool LoadAv()
{
    if (g_av.tried) return g_av.ready;
    g_av.tried = true;
    const char* const names[] = {"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
                                 "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
                                 "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR)};
    void* libraries[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (!(libraries[i] = dlopen(names[i], RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))) {
            const char* why = dlerror();
            DebugConsole.Output("Video: loading %s failed (%s)\n", names[i], why ? why : "?");
            return false;
        }
    }
    // A library's handle also finds what its own dependencies export.
    auto find = [&](auto& entry, const char* name) {
        for (void* library : libraries)
            if ((entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name)))) return true;
        DebugConsole.Output("Video: the libraries lack %s\n", name);
        return false;
    };
#define X(name) if (!find(g_av.name, #name)) return false;
    VIDEO_AV_ENTRIES
#undef X
    g_av.ready = true;
    return true;
}

enum : int32_t { kPreparing = 0, kConfigured = 1, kPlaying = 2, kPaused = 5, kCloseRequested = 8, kClosed = 9 };
constexpr uint32_t kCanSeek = 0x2;
constexpr int kMaxFrameSide = 16384;
// The sound's ring of buffers: 16 blocks of 4096 bytes.
constexpr int kSoundBlocks = 16;
constexpr int kSoundBlockBytes = 4096;

struct VideoPlayer {
    std::atomic<int32_t> state{kPreparing};
    int64_t duration = 0;           // 100-ns units
    bool loop = false;
    double referenceVolume = -1.0;
    double volume = 1.0;
    uint32_t height = 720, width = 1280;
    uint32_t characteristics = 0;
    int32_t audioStream = -1, videoStream = -1;
    bool started = false;
    int64_t frameEnd = 0;           // end of the last frame read, 100-ns units
    int64_t clock = 0;              // playback clock, 100-ns units
    // The reader: the container and the decoders.
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    AVFrame* kept = nullptr;        // the frame due now, not yet converted
    bool haveKept = false;
    SwsContext* scaler = nullptr;
    // The sound: its decoder and the conversion to interleaved 16-bit
    // samples at the stream's rate, stereo unless the stream is mono.
    AVCodecContext* audio = nullptr;
    SwrContext* resampler = nullptr;
    int32_t soundRate = 0, soundChannels = 0;
    std::vector<uint8_t> samples;
};

// A video's sound on its way to the audio layer: the play queue, its
// voice, the gain and the ring of buffers the samples are copied into.
struct VideoAudio {
    int32_t queue = -1, voice = -1;
    double gain = 1.0;
    int32_t buffers[kSoundBlocks];
    int32_t ring = 0, free = kSoundBlocks;
    bool queueTried = false, dropLogged = false;
};

// What the built-ins keep: the frame surface and its size.
struct VideoState {
    std::unique_ptr<VideoPlayer> player;
    std::unique_ptr<VideoAudio> audio;
    const VideoSoundOps* sound = nullptr;   // the audio layer's calls, null: silent
    int32_t surface = -1;
    int32_t width = -1, height = -1;
    std::vector<uint8_t> pixels;
};
VideoState s_video;

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    g_av.av_strerror(code, text, sizeof text);
    return text;
}

void Failed(const char* step, int code) { DebugConsole.Output("Video: %s failed (%s)\n", step, AvError(code).c_str()); }

int64_t To100ns(int64_t value, AVRational base)
{
    if (value == AV_NOPTS_VALUE) return 0;
    return g_av.av_rescale_q(value, base, AVRational{1, 10000000});
}

void ReleaseReader(VideoPlayer& p)
{
    g_av.sws_freeContext(p.scaler);
    p.scaler = nullptr;
    g_av.swr_free(&p.resampler);
    g_av.avcodec_free_context(&p.audio);
    g_av.av_frame_free(&p.kept);
    g_av.av_frame_free(&p.decoded);
    g_av.av_packet_free(&p.packet);
    g_av.avcodec_free_context(&p.video);
    g_av.avformat_close_input(&p.format);
    p.haveKept = false;
}

// ---- the sound's record -----------------------------------------------------------------

// The record with its ring of buffers (ordinary buffer ids, so the audio
// layer reads them as any queued buffer); null when a buffer cannot be made.
std::unique_ptr<VideoAudio> CreateAudioRecord()
{
    auto a = std::make_unique<VideoAudio>();
    for (int32_t& id : a->buffers) id = -1;
    for (int32_t& id : a->buffers) {
        if (!Buffer_Create(kSoundBlockBytes, BUFFER_KIND_FAST, 2, &id) || id < 0) {
            for (int32_t made : a->buffers)
                if (made >= 0) Buffer_Free(made);
            return nullptr;
        }
    }
    return a;
}

// Stops the voice, frees the queue and the buffers and forgets the record.
void CloseAudioRecord()
{
    VideoAudio* a = s_video.audio.get();
    if (!a) return;
    if (const VideoSoundOps* ops = s_video.sound) {
        if (a->voice != -1 && ops->isPlaying(a->voice)) ops->stop(a->voice);
        if (a->queue != -1) ops->queueFree(a->queue);
    }
    for (int32_t id : a->buffers)
        if (id >= 0) Buffer_Free(id);
    s_video.audio.reset();
}

// Hands decoded samples to the queue: a chunk longer than one buffer goes
// on across the free buffers; only what finds no free buffer is dropped
// (said once a video). The queue is made with the first samples and
// started again whenever its voice has stopped.
void FeedSound(const VideoPlayer& p, const uint8_t* data, size_t length)
{
    VideoAudio* a = s_video.audio.get();
    const VideoSoundOps* ops = s_video.sound;
    if (!a || !ops || length == 0) return;
    if (a->queue != -1) {
        a->free = kSoundBlocks - ops->queuedBlocks(a->queue);
    } else if (!a->queueTried) {
        // A refused queue (an unsupported rate, audio off) is reported by
        // the audio layer once; the video goes on without its sound.
        a->queueTried = true;
        a->queue = ops->queueCreate(p.soundRate, p.soundChannels);
        a->free = kSoundBlocks;
    }
    if (a->queue == -1) return;
    while (length > 0) {
        if (a->free <= 0) {
            if (!a->dropLogged) DebugConsole.Output("Video: sound dropped, no free audio buffer\n");
            a->dropLogged = true;
            break;
        }
        CBuffer* b = Buffer_Get(a->buffers[a->ring]);
        if (!b) break;
        const int32_t n = int32_t(std::min<size_t>(length, kSoundBlockBytes));
        std::memcpy(b->Data(), data, size_t(n));
        b->NoteUsed(n);
        ops->queueBuffer(a->queue, a->buffers[a->ring], n);
        a->ring = (a->ring + 1) % kSoundBlocks;
        --a->free;
        data += n;
        length -= size_t(n);
    }
    if (a->voice != -1 && ops->isPlaying(a->voice)) return;
    a->voice = ops->play(a->queue, a->gain);
}

// Decoded sound frames, converted and fed to the queue.
void TakeSoundFrames(VideoPlayer& p)
{
    while (g_av.avcodec_receive_frame(p.audio, p.decoded) == 0) {
        const int room = g_av.swr_get_out_samples(p.resampler, p.decoded->nb_samples);
        if (room > 0) {
            p.samples.resize(size_t(room) * size_t(p.soundChannels) * 2);
            uint8_t* out = p.samples.data();
            const int made = g_av.swr_convert(p.resampler, &out, room, const_cast<const uint8_t**>(p.decoded->extended_data),
                                         p.decoded->nb_samples);
            if (made > 0) FeedSound(p, p.samples.data(), size_t(made) * size_t(p.soundChannels) * 2);
        }
        g_av.av_frame_unref(p.decoded);
    }
}

// ---- opening ----------------------------------------------------------------------------

bool OpenDecoder(AVFormatContext* format, int stream, AVCodecContext** out)
{
    const AVCodecParameters* parameters = format->streams[stream]->codecpar;
    const AVCodec* codec = g_av.avcodec_find_decoder(parameters->codec_id);
    if (!codec) {
        DebugConsole.Output("Video: avcodec_find_decoder failed (no decoder for stream %d)\n", stream);
        return false;
    }
    AVCodecContext* context = g_av.avcodec_alloc_context3(codec);
    if (!context) return false;
    int r = g_av.avcodec_parameters_to_context(context, parameters);
    // The decoder runs on threads of its own, one a core.
    context->thread_count = 0;
    if (r >= 0) r = g_av.avcodec_open2(context, codec, nullptr);
    if (r < 0) {
        Failed("avcodec_open2", r);
        g_av.avcodec_free_context(&context);
        return false;
    }
    *out = context;
    return true;
}

// The sound's decoder and conversion; false leaves the video silent.
bool OpenSound(VideoPlayer& p)
{
    if (!OpenDecoder(p.format, p.audioStream, &p.audio)) return false;
    if (p.audio->ch_layout.nb_channels <= 0 || p.audio->sample_rate <= 0) {
        DebugConsole.Output("Video: sound stream %d has no channels or rate\n", p.audioStream);
        return false;
    }
    p.soundChannels = p.audio->ch_layout.nb_channels == 1 ? 1 : 2;
    p.soundRate = p.audio->sample_rate;
    AVChannelLayout in{}, out{};
    int r = g_av.av_channel_layout_copy(&in, &p.audio->ch_layout);
    g_av.av_channel_layout_default(&out, p.soundChannels);
    if (r >= 0)
        r = g_av.swr_alloc_set_opts2(&p.resampler, &out, AV_SAMPLE_FMT_S16, p.soundRate, &in, p.audio->sample_fmt,
                                p.audio->sample_rate, 0, nullptr);
    g_av.av_channel_layout_uninit(&in);
    if (r >= 0) r = g_av.swr_init(p.resampler);
    if (r < 0) {
        Failed("swr_init", r);
        return false;
    }
    return true;
}

bool ConfigureStreams(VideoPlayer& p, const char* path)
{
    // Local files read as files only; an address reaches the network only
    // through its own scheme's protocols, so a playlist cannot name others.
    const bool remote = strncasecmp(path, "http://", 7) == 0 || strncasecmp(path, "https://", 8) == 0;
    AVDictionary* options = nullptr;
    g_av.av_dict_set(&options, "protocol_whitelist", remote ? "http,https,tcp,tls" : "file", 0);
    int r = g_av.avformat_open_input(&p.format, path, nullptr, &options);
    g_av.av_dict_free(&options);
    if (r < 0) {
        Failed("avformat_open_input", r);
        return false;
    }
    if ((r = g_av.avformat_find_stream_info(p.format, nullptr)) < 0) {
        Failed("avformat_find_stream_info", r);
        return false;
    }
    p.videoStream = g_av.av_find_best_stream(p.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (p.videoStream < 0) {
        Failed("av_find_best_stream", p.videoStream);
        p.videoStream = -1;
        return false;
    }
    if (!OpenDecoder(p.format, p.videoStream, &p.video)) return false;
    const int64_t width = p.video->width, height = p.video->height;
    if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide) {
        DebugConsole.Output("Video: frame size %lldx%lld refused\n", (long long)width, (long long)height);
        return false;
    }
    p.width = uint32_t(width);
    p.height = uint32_t(height);
    // The sound plays when the audio layer is there to take it.
    p.audioStream = g_av.av_find_best_stream(p.format, AVMEDIA_TYPE_AUDIO, -1, p.videoStream, nullptr, 0);
    if (p.audioStream < 0 || !s_video.sound || !OpenSound(p)) {
        p.audioStream = -1;
        g_av.swr_free(&p.resampler);
        g_av.avcodec_free_context(&p.audio);
    } else if (!s_video.audio) {
        s_video.audio = CreateAudioRecord();
    }
    p.packet = g_av.av_packet_alloc();
    p.decoded = g_av.av_frame_alloc();
    p.kept = g_av.av_frame_alloc();
    if (!p.packet || !p.decoded || !p.kept) return false;
    p.state.exchange(kConfigured);
    p.duration = p.format->duration == AV_NOPTS_VALUE ? 0 : p.format->duration * 10;
    p.characteristics = p.format->pb && (p.format->pb->seekable & AVIO_SEEKABLE_NORMAL) ? kCanSeek : 0;
    AsyncEvent_Post(DsMap_CreateFromPairs(1, "type", 0.0, "video_start"), 70);
    p.clock = p.frameEnd = 0;
    p.started = false;
    p.state.exchange(kPlaying);
    return true;
}

} // namespace

void VideoPlayer_Open(const char* path)
{
    if (!LoadAv()) return;
    // The libraries' own messages stay quiet: a failing step logs its line.
    g_av.av_log_set_level(AV_LOG_QUIET);
    VideoPlayer* p = s_video.player.get();
    if (p && p->state.load() != kClosed) {
        DebugConsole.Output("Please close video player before attempting to play a new one\n");
        return;
    }
    if (!p) {
        s_video.player = std::make_unique<VideoPlayer>();
        p = s_video.player.get();
    }
    p->state.exchange(kPreparing);
    p->referenceVolume = -1.0;
    p->volume = 1.0;
    if (!ConfigureStreams(*p, path)) {
        DebugConsole.Output("Video player being freed\n");
        ReleaseReader(*p);
        CloseAudioRecord();
        s_video.player.reset();
    }
}

namespace {

// ---- frames -----------------------------------------------------------------------------

// Sets the reader back to the start (a looping video's end).
void Rewind(VideoPlayer& p)
{
    const int r = g_av.av_seek_frame(p.format, -1, 0, AVSEEK_FLAG_BACKWARD);
    if (r < 0) Failed("av_seek_frame", r);
    g_av.avcodec_flush_buffers(p.video);
    if (p.audio) g_av.avcodec_flush_buffers(p.audio);
    p.frameEnd = p.clock = 0;
}

// Decoded video frames: each becomes the kept one; true once the kept one
// ends after the clock (the frame to show).
bool TakeVideoFrames(VideoPlayer& p)
{
    const AVStream* stream = p.format->streams[p.videoStream];
    while (g_av.avcodec_receive_frame(p.video, p.decoded) == 0) {
        p.started = true;
        int64_t duration = p.decoded->pkt_duration;
        if (duration <= 0 && stream->avg_frame_rate.num > 0)
            duration = g_av.av_rescale_q(1, av_inv_q(stream->avg_frame_rate), stream->time_base);
        const int64_t start = p.decoded->best_effort_timestamp != AV_NOPTS_VALUE ? p.decoded->best_effort_timestamp : p.decoded->pts;
        p.frameEnd = To100ns(start, stream->time_base) + To100ns(duration, stream->time_base);
        g_av.av_frame_unref(p.kept);
        g_av.av_frame_move_ref(p.kept, p.decoded);
        p.haveKept = true;
        if (p.clock < p.frameEnd) return true;
    }
    return false;
}

int32_t PlayerReadFrame(VideoPlayer& p, uint8_t* pixels, int width, int height)
{
    if (!p.format) return 0;
    if (p.state.load() == kPaused || p.clock < p.frameEnd) return 2;
    p.haveKept = false;
    bool due = false;
    int ends = 0;
    while (!due) {
        const int r = g_av.av_read_frame(p.format, p.packet);
        if (r < 0) {
            // The end: the decoder gives up what it holds, then the video
            // ends or starts again.
            g_av.avcodec_send_packet(p.video, nullptr);
            if (p.audio && g_av.avcodec_send_packet(p.audio, nullptr) >= 0) TakeSoundFrames(p);
            due = TakeVideoFrames(p);
            if (due) break;
            if (!p.loop || ++ends > 1) {
                if (r != AVERROR_EOF) Failed("av_read_frame", r);
                p.state.exchange(kCloseRequested);
                break;
            }
            Rewind(p);
            continue;
        }
        if (p.packet->stream_index == p.videoStream) {
            if (g_av.avcodec_send_packet(p.video, p.packet) >= 0) due = TakeVideoFrames(p);
        } else if (p.audio && p.packet->stream_index == p.audioStream) {
            if (g_av.avcodec_send_packet(p.audio, p.packet) >= 0) TakeSoundFrames(p);
        }
        g_av.av_packet_unref(p.packet);
    }
    if (!p.haveKept) return 2;
    AVFrame* f = p.kept;
    // Plain flags: a frame of the surface's size then takes libswscale's
    // unscaled YUV to RGB converter, several times faster than the generic
    // path that exact rounding and full chroma interpolation force.
    p.scaler = g_av.sws_getCachedContext(p.scaler, f->width, f->height, AVPixelFormat(f->format), width, height, AV_PIX_FMT_RGBA,
                                    SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!p.scaler) return 0;
    uint8_t* planes[4] = {pixels, nullptr, nullptr, nullptr};
    int strides[4] = {width * 4, 0, 0, 0};
    if (g_av.sws_scale(p.scaler, f->data, f->linesize, 0, f->height, planes, strides) <= 0) return 0;
    // Opaque, whatever the source carried.
    for (size_t i = 3, n = size_t(width) * size_t(height) * 4; i < n; i += 4) pixels[i] = 0xFF;
    p.haveKept = false;
    return 1;
}

} // namespace

int32_t VideoPlayer_ReadFrame(uint8_t* pixels, int width, int height)
{
    VideoPlayer* p = s_video.player.get();
    if (!p || !pixels || width <= 0 || height <= 0) return 0;
    return PlayerReadFrame(*p, pixels, width, height);
}

namespace {

void PlayerSetVolume(double volume)
{
    VideoPlayer* p = s_video.player.get();
    if (!p || volume == p->referenceVolume) return;
    p->volume = volume;
    VideoAudio* a = s_video.audio.get();
    if (!a) return;
    a->gain = volume;
    if (const VideoSoundOps* ops = s_video.sound; ops && a->voice != -1 && ops->isPlaying(a->voice)) ops->setGain(a->voice, volume);
}

// ---- the built-ins ----------------------------------------------------------------------

#define VIDEO_HANDLER(name)                                                                                          \
    void name([[maybe_unused]] RValue& result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
              [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

void FreeFrameSurface()
{
    if (s_video.surface >= 0 && Surface_Exists(s_video.surface)) {
        Graphics_FlushBatch();
        Surface_Free(s_video.surface);
    }
    s_video.surface = -1;
    s_video.pixels.clear();
    s_video.pixels.shrink_to_fit();
    s_video.width = s_video.height = -1;
}

void DrawResult(RValue& result, double status, int32_t surface)
{
    Array_CreateNumbers(&result, 1, status);
    RValue s = RValue_Ref(REFTAG_SURFACE, surface), none = RValue_Ref(REFTAG_SURFACE, -1);
    Array_Push(result.arr, &s);
    Array_Push(result.arr, &none);
}

VIDEO_HANDLER(F_VideoOpen)
{
    const char* name = Arg_GetString(args, 0);
    char path[kFilePathCapacity];
    std::string chosen;
    if (FileSystem_FullPath(path, name, sizeof path) == 0 && path[0] && FileSystem_Exists(path)) chosen = path;
    else if (FileSystem_ResolveSavePath(path, name, sizeof path) == 0 && path[0] && FileSystem_Exists(path)) chosen = path;
    else {
        ReleaseConsole.Output("Unable to find file in bundle or save area, passing to video open as-is (%s)\n", name);
        chosen = name;
    }
    VideoPlayer_Open(chosen.c_str());
    result = RValue_Number(0);
}

VIDEO_HANDLER(F_VideoClose)
{
    if (VideoPlayer* p = s_video.player.get(); p && p->state.load() != kClosed) p->state.exchange(kCloseRequested);
    result = RValue_Number(0);
}

VIDEO_HANDLER(F_VideoDraw)
{
    VideoPlayer* p = s_video.player.get();
    if (!p || p->state.load() == kClosed) {
        FreeFrameSurface();
        DrawResult(result, -1, -1);
        return;
    }
    if (p->state.load() == kPaused) {
        DrawResult(result, 0, Surface_Exists(s_video.surface) ? s_video.surface : -1);
        return;
    }
    if (!Surface_Exists(s_video.surface)) {
        s_video.width = s_video.height = 1;
        s_video.surface = Surface_Create(1, 1, 6);
        s_video.pixels.assign(4, 0);
    }
    if (p->width && p->height && (int32_t(p->width) != s_video.width || int32_t(p->height) != s_video.height)) {
        FreeFrameSurface();
        s_video.width = int32_t(p->width);
        s_video.height = int32_t(p->height);
        const bool depth = Surface_DepthBuffers();
        Surface_SetDepthBuffers(false);
        s_video.surface = Surface_Create(s_video.width, s_video.height, 6);
        Surface_SetDepthBuffers(depth);
        s_video.pixels.assign(size_t(s_video.width) * size_t(s_video.height) * 4, 0);
    }
    const int32_t read = VideoPlayer_ReadFrame(s_video.pixels.data(), s_video.width, s_video.height);
    if (read == 0) {
        DrawResult(result, -1, -1);
        return;
    }
    if (read == 1)
        if (const CSurface* s = Surface_Find(s_video.surface))
            if (GPUTexture* t = Texture_Get(s->colour)) GPUTexture_WritePixels(s_video.pixels.data(), t, s_video.width, s_video.height);
    DrawResult(result, p->state.load() != kClosed ? 0 : -1, s_video.surface);
}

VIDEO_HANDLER(F_VideoSetVolume)
{
    PlayerSetVolume(Arg_GetReal(args, 0));
    result = RValue_Number(0);
}

VIDEO_HANDLER(F_VideoPause)
{
    if (VideoPlayer* p = s_video.player.get()) {
        int32_t playing = kPlaying;
        p->state.compare_exchange_strong(playing, kPaused);
    }
    result = RValue_Number(0);
}

VIDEO_HANDLER(F_VideoResume)
{
    if (VideoPlayer* p = s_video.player.get()) {
        int32_t paused = kPaused;
        p->state.compare_exchange_strong(paused, kPlaying);
    }
    result = RValue_Number(0);
}

VIDEO_HANDLER(F_VideoEnableLoop)
{
    if (VideoPlayer* p = s_video.player.get()) p->loop = Arg_GetReal(args, 0) > 0.5;
    result = RValue_Number(0);
}

VIDEO_HANDLER(F_VideoSeekTo)
{
    double milliseconds = Arg_GetReal(args, 0);
    result = RValue_Number(0);
    VideoPlayer* p = s_video.player.get();
    if (!p) return;
    if (!(p->characteristics & kCanSeek) || !p->format) {
        DebugConsole.Output("Error seeking video (No capability)\n");
        return;
    }
    if (!(milliseconds > 0)) milliseconds = 0;
    const int64_t target = int64_t(milliseconds * 1000.0);   // microseconds
    const int r = g_av.av_seek_frame(p->format, -1, target, AVSEEK_FLAG_BACKWARD);
    if (r < 0) {
        DebugConsole.Output("Error seeking video");
        DebugConsole.Output(" Error: %.2X.\n", unsigned(-r));
        return;
    }
    g_av.avcodec_flush_buffers(p->video);
    if (p->audio) g_av.avcodec_flush_buffers(p->audio);
    // The clock moves with the position, so a seek backwards shows the
    // frame asked for instead of decoding forward to where the clock was.
    p->clock = target * 10;
    p->frameEnd = 0;
}

VIDEO_HANDLER(F_VideoGetDuration) { result = RValue_Number(s_video.player ? double(s_video.player->duration / 10000) : 0); }

VIDEO_HANDLER(F_VideoGetPosition) { result = RValue_Number(s_video.player ? double(s_video.player->frameEnd / 10000) : 0); }

VIDEO_HANDLER(F_VideoGetStatus)
{
    int status = 0;
    if (const VideoPlayer* p = s_video.player.get()) {
        const int32_t state = p->state.load();
        status = state == kConfigured ? 1 : state == kPlaying ? 2 : state == kPaused ? 3 : 0;
    }
    result = RValue_Number(status);
}

VIDEO_HANDLER(F_VideoGetFormat) { result = RValue_Number(0); }

VIDEO_HANDLER(F_VideoIsLooping) { result = RValue_Number(s_video.player && s_video.player->loop ? 1 : 0); }

VIDEO_HANDLER(F_VideoGetVolume)
{
    // The gain while the sound plays; 0 while it does not; 1 for a video
    // without sound or no video.
    double volume = 1;
    if (const VideoAudio* a = s_video.audio.get(); a && s_video.player) {
        const VideoSoundOps* ops = s_video.sound;
        volume = ops && a->voice != -1 && ops->isPlaying(a->voice) ? a->gain : 0;
    }
    result = RValue_Number(volume);
}

} // namespace

void VideoPlayer_Update()
{
    VideoPlayer* p = s_video.player.get();
    if (!p) return;
    if (p->volume != p->referenceVolume) PlayerSetVolume(p->volume);
    if (p->state.load() == kPlaying && p->started) p->clock += BuiltinHost_DeltaTime() * 10;
    int32_t requested = kCloseRequested;
    if (p->state.compare_exchange_strong(requested, kClosed)) {
        CloseAudioRecord();
        ReleaseReader(*p);
        AsyncEvent_Post(DsMap_CreateFromPairs(1, "type", 0.0, "video_end"), 70);
    }
}

void Video_InitFunctions()
{
    static const BuiltinFunction kBuiltins[] = {
        {"video_open", F_VideoOpen, 1},
        {"video_close", F_VideoClose, 0},
        {"video_draw", F_VideoDraw, 0},
        {"video_set_volume", F_VideoSetVolume, 1},
        {"video_pause", F_VideoPause, 0},
        {"video_resume", F_VideoResume, 0},
        {"video_enable_loop", F_VideoEnableLoop, 1},
        {"video_seek_to", F_VideoSeekTo, 1},
        {"video_get_duration", F_VideoGetDuration, 0},
        {"video_get_position", F_VideoGetPosition, 0},
        {"video_get_status", F_VideoGetStatus, 0},
        {"video_get_format", F_VideoGetFormat, 0},
        {"video_is_looping", F_VideoIsLooping, 0},
        {"video_get_volume", F_VideoGetVolume, 0},
    };
    Function_AddTable(kBuiltins);
}

void VideoPlayer_SetSoundOps(const VideoSoundOps* ops)
{
    // The audio layer going away takes its queue with it.
    if (!ops) CloseAudioRecord();
    s_video.sound = ops;
}

void VideoPlayer_Release()
{
    CloseAudioRecord();
    if (VideoPlayer* p = s_video.player.get()) ReleaseReader(*p);
    s_video.player.reset();
    s_video.surface = -1;
    s_video.width = s_video.height = -1;
    s_video.pixels.clear();
}
