// Encodes 16-bit PCM into an Ogg Vorbis file image in memory with the
// reference encoder at a fixed quality and serial number, so the bytes of a
// fixture are the same on every run. Link PkgConfig::VORBISENC.
#pragma once
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// Gives back an empty vector when the encoder refuses the channels, rate and quality. Otherwise
// samples go in by blocks, come out as packets, and the packets are gathered into pages appended
// to the result.
inline std::vector<uint8_t> OggWriter_Encode(const std::vector<int16_t>& interleaved, int channels, int rate,
                                             float quality = 0.4f)
{
    std::vector<uint8_t> out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 20260101);
    // A page only points into memory the stream owns, so its bytes are copied before the next call
    // on the stream.
    auto put = [&](const ogg_page& page) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    ogg_packet header, comments, code;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &code);
    // Flushing after the three header packets makes the first audio packet start on a fresh page,
    // as Vorbis in Ogg requires.
    ogg_page page;
    while (ogg_stream_flush(&os, &page) != 0) put(page);
    // Whole frames only; a trailing partial frame is dropped. 2500 frames go in as 1024, 1024 and
    // 452, then comes a pass with n = 0.
    const size_t frames = interleaved.size() / size_t(channels);
    size_t done = 0;
    bool eos = false;
    while (!eos) {
        const size_t n = std::min<size_t>(1024, frames - done);
        if (n == 0) {
            // Zero samples mark the end of input: the encoder hands out its remaining blocks and
            // flags the last packet, whose page then sets eos.
            vorbis_analysis_wrote(&vd, 0);
        } else {
            float** buffer = vorbis_analysis_buffer(&vd, int(n));
            // The encoder wants one float array per channel, so the interleaved samples are split
            // here; -32768 becomes -1.0.
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = float(interleaved[(done + i) * size_t(channels) + size_t(c)]) / 32768.0f;
            vorbis_analysis_wrote(&vd, int(n));
            done += n;
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page) != 0) {
                    put(page);
                    if (ogg_page_eos(&page)) eos = true;
                }
            }
        }
        // Ends the loop even when no page carried the end flag, after writing what the stream
        // still holds.
        if (n == 0 && !eos) {
            while (ogg_stream_flush(&os, &page) != 0) put(page);
            eos = true;
        }
    }
    // The info goes last because the encoder state refers to it.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

// A sine of the given frequency and amplitude (0..1) on every channel.
inline std::vector<int16_t> OggWriter_Sine(double hz, double seconds, int channels, int rate, double amplitude)
{
    // A fraction of a frame is cut off: 0.5 s at 11025 Hz gives 5512 frames.
    const size_t frames = size_t(seconds * rate);
    std::vector<int16_t> s(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2 * M_PI * hz * double(i) / rate);
        for (int c = 0; c < channels; ++c) s[i * size_t(channels) + size_t(c)] = int16_t(std::lround(v * 32767));
    }
    return s;
}
