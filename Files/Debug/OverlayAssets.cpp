// The overlay's windows onto the audio library and the textures: "Audio"
// plots the final mix and lists the voices, "Texture" shows one texture of
// the texture table with a checkerboard or alpha view and a magnifying
// tooltip, "Texture Groups" lists the groups with their state and loads or
// unloads them. The audio layer and the texture groups are reached only
// through the tables their modules register; every change is made by their
// own functions.
#include "Files/Debug/Overlay.h"
#include "Files/Debug/OverlayPlot.h"

#include "Files/Graphics_API/DirectX11/Graphics.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <iterator>
#include <strings.h>
#include <vector>

namespace {
// Three ImGui windows are built here and handed out as owned objects; each one's Draw puts its
// content between Begin and End. Audio samples go from the registered table through a plot getter,
// while the texture view queues draw-list callbacks that run later, when the overlay's commands
// are rendered, so that window must outlive the rendering of its frame. The callbacks keep the
// saved render states in the window's own fields, and their order in the list is what pairs each
// save with its restore. Without a registered table the audio and group windows stay mostly empty.
const OverlayAudioOps* s_audio = nullptr;

// Line colours of the mix's channels, in channel order (repeating).
constexpr ImU32 kChannelColours[] = {0xFFB0724Cu, 0xFF5284DDu, 0xFF68A855u, 0xFF524EC4u, 0xFFB27281u, 0xFF52728Cu};

// ---- Audio ----

class AudioWindow final : public OverlayWindow {
public:
    AudioWindow() : OverlayWindow("Audio", 0x10) {}
    void Draw() override;

    // Widened by every sample plotted; the plot's limits come from them.
    double minimum = DBL_MAX;
    double maximum = DBL_MIN;
    // Set only between acquireSignal and releaseSignal in plotMix, and null again afterwards, so
    // the sample pointer is not kept from one frame to the next.
    const float* samples = nullptr;
    int32_t frames = 0, channels = 0;
    // A member rather than a local because sampleGetter receives nothing but the window pointer;
    // plotMix uses it as its loop variable to tell the getter which channel to read.
    int32_t channel = 0;

private:
    void plotMix();
    void voiceTable();
    // Makes debugModeOn run once per window object, at the first plot drawn while an audio table
    // is registered.
    bool debugRequested = false;
};

// The signal is interleaved, so a sample is found at frame times channel count plus channel: with
// 2 channels, frame 3 of channel 1 is samples[7]. Each read also widens the window's range, which
// plotMix turns into axis limits.
OverlayPlot::ImPlotPoint sampleGetter(int index, void* state)
{
    auto* w = static_cast<AudioWindow*>(state);
    const double y = w->samples[size_t(index) * size_t(w->channels) + size_t(w->channel)];
    w->minimum = std::min(w->minimum, y);
    w->maximum = std::max(w->maximum, y);
    return {double(index), y};
}

void AudioWindow::plotMix()
{
    const ImU32 bg = ImGui::ColorConvertFloat4ToU32(ImVec4(0.2f, 0.2f, 0.2f, Overlay_State().alpha));
    if (!OverlayPlot::BeginPlot("##MainMix", ImVec2(-1, 200), bg, bg)) return;
    // Half the range is added on either side, so samples from -0.2 to 0.6 give a pad of 0.4 and an
    // axis from -0.6 to 1.0. A practically flat signal gets 0.5 instead, since limits that
    // coincide would leave the axis without height.
    const double pad = maximum - minimum > 0.000001 ? (maximum - minimum) * 0.5 : 0.5;
    // The limits are set before any line is plotted, so they rest on the frame count and the range
    // gathered by earlier draws; a new peak widens the axis one draw later.
    OverlayPlot::SetupAxisLimits(0, frames, minimum - pad, maximum + pad);
    if (s_audio) {
        if (!debugRequested) {
            s_audio->debugModeOn();
            debugRequested = true;
        }
        const bool taken = s_audio->acquireSignal(&samples, &frames, &channels);
        // When no signal was taken the loop body never runs, so the getter cannot read through a
        // null samples pointer.
        for (channel = 0; taken && channel < channels; ++channel) {
            char label[8];
            std::snprintf(label, sizeof label, "ch%d", channel);
            // Colours repeat after the sixth, so channel 7 takes the entry at index 1. The getter
            // must have finished when this call returns, because channel moves on and samples is
            // cleared below.
            OverlayPlot::PlotLineG(label, kChannelColours[size_t(channel) % std::size(kChannelColours)], sampleGetter, this, frames);
        }
        s_audio->releaseSignal();
        samples = nullptr;
    }
    OverlayPlot::EndPlot();
}

// Zero doubles as "no colour": voiceTable leaves out a voice whose state is not one of these five.
// A new state therefore needs a case here before its voices appear in the table.
ImU32 stateColour(int32_t state)
{
    switch (state) {
    case 1: return 0xFFFF00FFu;   // magenta
    case 2: return 0xFFFFFFFFu;   // white
    case 3: return 0xFF00FFFFu;   // yellow
    case 4: return 0xFFFFFF00u;   // cyan
    case 5: return 0xFF0000FFu;   // red
    default: return 0;
    }
}

void AudioWindow::voiceTable()
{
    // ImGui wants EndTable only after a BeginTable that returned true, hence the early return
    // without it.
    if (!ImGui::BeginTable("Sources", 8, 0, ImVec2(0, 0), 0)) return;
    static const struct {
        const char* name;
        float width;
    } kColumns[] = {{"source", 45}, {"buffer", 45}, {"syncSource", 70}, {"numQueued", 65}, {"gain", 40}, {"name", 100}, {"pos", 80}};
    for (const auto& c : kColumns) ImGui::TableSetupColumn(c.name, ImGuiTableColumnFlags_WidthFixed, c.width);
    ImGui::TableHeadersRow();
    const std::vector<OverlayVoice> voices = s_audio ? s_audio->voices() : std::vector<OverlayVoice>();
    for (const OverlayVoice& v : voices) {
        const ImU32 colour = stateColour(v.state);
        if (!colour) continue;
        const ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
        ImGui::TableNextRow();
        // The value goes through ImGui's variable arguments, so each format must match the type
        // passed with it; a std::string has to be handed over as c_str().
        auto cell = [&](const char* format, auto value) {
            ImGui::TableNextColumn();
            ImGui::TextColored(c, format, value);
        };
        cell("%d", v.source);
        cell("%d", v.buffer);
        cell("%d", v.syncSource);
        cell("%d", v.queued);
        cell("%d", v.gain);
        cell("%-10s", v.name.c_str());
        cell("%08x", unsigned(v.position));
        ImGui::TableNextColumn();
    }
    ImGui::EndTable();
}

void AudioWindow::Draw()
{
    ImGui::SetNextWindowPos(ImVec2(20, 40), ImGuiCond_Once, ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(520, 400), ImGuiCond_Once);
    const bool shown = ImGui::Begin("Audio", &open, 0);
    if (shown) {
        if (ImGui::BeginChild("##Audio", ImVec2(0, 0), false, 0)) {
            if (ImGui::CollapsingHeader("Main Mix", ImGuiTreeNodeFlags_DefaultOpen)) plotMix();
            voiceTable();
        }
        // EndChild is due whatever BeginChild returned, unlike EndTable, so it stands outside the
        // inner condition. The same holds for End below when the window is collapsed.
        ImGui::EndChild();
    }
    StoreCollapsed();
    ImGui::End();
}

// ---- Texture ----

class TexturesWindow final : public OverlayWindow {
public:
    TexturesWindow() : OverlayWindow("Texture", 0x400) {}
    void Draw() override;

    // Filled by saveBlend and pointSampling while the draw list is being rendered, not while the
    // window is built. The picture and the tooltip share these fields, which works because each
    // finishes its save and restore within one draw list.
    int32_t savedBlend[4] = {};
    int32_t savedFilter[2] = {};

private:
    void draw(const TextureGroupOps* groups);
    int32_t textureIndex = 0;
    bool gridEnable = true, drawAlpha = false, tooltipZoom = true;
    float dark[3] = {0.125f, 0.125f, 0.125f};
    float light[3] = {0.5f, 0.5f, 0.5f};
    int32_t zoom = 1;
};

// The order matters: savedBlend and the values in alphaBlend are matched to these states by index.
constexpr int kBlendStates[4] = {kSrcBlend, kSrcBlendAlpha, kDestBlend, kDestBlendAlpha};

// The draw-list callbacks run while the overlay's commands are drawn: the
// vertices of the commands before them still wait in the batch, so each
// draws them first, under the state they were made for.
void saveBlend(const ImDrawList*, const ImDrawCmd* cmd)
{
    auto* w = static_cast<TexturesWindow*>(cmd->UserCallbackData);
    // Reading the states changes nothing for vertices still waiting in the batch. In the queue
    // this runs before alphaBlend, so it captures the values restoreBlend has to put back.
    for (int i = 0; i < 4; ++i) w->savedBlend[i] = RenderStateManager::GetRenderState(kBlendStates[i]);
}

void alphaBlend(const ImDrawList*, const ImDrawCmd*)
{
    // The white background times the texture's alpha: source zero,
    // destination source alpha.
    Graphics_FlushBatch();
    static const int32_t kValues[4] = {1, 1, 5, 2};
    // With these factors the result is the background times the texture's alpha: over white, an
    // alpha of 0.25 leaves a grey of 0.25. The texture's own colour does not contribute.
    for (int i = 0; i < 4; ++i) RenderStateManager::SetRenderState(kBlendStates[i], kValues[i]);
}

void restoreBlend(const ImDrawList*, const ImDrawCmd* cmd)
{
    // The image may still be waiting in the batch; without this flush it would be drawn with the
    // restored blend instead of the one queued for it.
    Graphics_FlushBatch();
    const auto* w = static_cast<const TexturesWindow*>(cmd->UserCallbackData);
    for (int i = 0; i < 4; ++i) RenderStateManager::SetRenderState(kBlendStates[i], w->savedBlend[i]);
}

void pointSampling(const ImDrawList*, const ImDrawCmd* cmd)
{
    Graphics_FlushBatch();
    auto* w = static_cast<TexturesWindow*>(cmd->UserCallbackData);
    // Both filters are saved before either is changed, so restoreSampling can return the sampler
    // to what the rest of the overlay was using.
    w->savedFilter[0] = RenderStateManager::GetSamplerState(0, kMagFilter);
    w->savedFilter[1] = RenderStateManager::GetSamplerState(0, kMinFilter);
    RenderStateManager::SetSamplerState(0, kMagFilter, 0);
    RenderStateManager::SetSamplerState(0, kMinFilter, 0);
}

void restoreSampling(const ImDrawList*, const ImDrawCmd* cmd)
{
    Graphics_FlushBatch();
    const auto* w = static_cast<const TexturesWindow*>(cmd->UserCallbackData);
    RenderStateManager::SetSamplerState(0, kMagFilter, w->savedFilter[0]);
    RenderStateManager::SetSamplerState(0, kMinFilter, w->savedFilter[1]);
}

// Packs red into the low byte and leaves the alpha byte zero, so callers must add it. Fractions
// are cut off: 0.125 becomes 31 (0x1F) and 0.5 becomes 127 (0x7F).
ImU32 colourWord(const float rgb[3])
{
    auto byte = [](float v) { return uint32_t(int(v * 255.0f)) & 0xFFu; };
    return byte(rgb[0]) | byte(rgb[1]) << 8 | byte(rgb[2]) << 16;
}

// Squares of side `side` from p over width x height, the first dark,
// alternating along a row and from row to row; the last row and column may
// pass the area.
void checkerboard(ImDrawList* list, ImVec2 p, float width, float height, float side, ImU32 dark, ImU32 light)
{
    int row = 0;
    for (float y = 0; y < height; y += side, ++row) {
        int column = 0;
        for (float x = 0; x < width; x += side, ++column)
            list->AddRectFilled(ImVec2(p.x + x, p.y + y), ImVec2(p.x + x + side, p.y + y + side), (row + column) % 2 ? light : dark);
    }
}

// The smallest power of two at least a, halved.
int displayWidth(int a)
{
    // Subtracting one first keeps an exact power from being doubled: 512 becomes 511, fills to 511
    // and gives 512 / 2 = 256. A width of 484 also gives 256, and anything up to 1 gives 0. The
    // maximum keeps zero and negative widths from wrapping around.
    uint32_t v = uint32_t(std::max(a, 1) - 1);
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return int((v + 1) / 2);
}

void TexturesWindow::draw(const TextureGroupOps* groups)
{
    ImGui::Columns(2);
    // Fetched before the slider is drawn, so a moved slider shows its new texture from the next
    // draw on.
    GPUTexture* tex = Texture_Get(textureIndex);
    ImGui::TextUnformatted("Texture Index");
    ImGui::NextColumn();
    // Stays at zero for an empty table, so the slider never gets an upper limit below its lower
    // one.
    const int32_t last = std::max(0, Texture_Count() - 1);
    const int32_t first = 0;
    ImGui::SliderScalar("##1", ImGuiDataType_S32, &textureIndex, &first, &last, "%d");
    ImGui::NextColumn();
    // Checked only after the slider, so an empty slot can still be left by moving on. The columns
    // are closed before returning so that the message and whatever follows use the full width.
    if (!tex) {
        ImGui::Columns(1);
        ImGui::TextUnformatted("texture is NULL");
        return;
    }
    int32_t indexInGroup = -1;
    const char* groupName = nullptr;
    if (groups) {
        const int32_t group = groups->groupOfTexture(textureIndex, &indexInGroup);
        // A failed lookup clears the pointer again, so the row below shows "<unknown>" and not
        // something left by the call.
        if (!groups->name(group, &groupName)) groupName = nullptr;
    }
    auto row = [](const char* label, const char* format, auto value) {
        ImGui::TextUnformatted(label);
        ImGui::NextColumn();
        ImGui::Text(format, value);
        ImGui::NextColumn();
    };
    row("width", "%d", tex->width);
    row("height", "%d", tex->height);
    row("group", "%s", groupName ? groupName : "<unknown>");
    row("index in group", "%d", indexInGroup);
    row("num mips", "%d", tex->mipLimit);
    ImGui::Columns(1);

    ImGui::Checkbox("Grid Enable", &gridEnable);
    ImGui::SameLine();
    ImGui::ColorEdit3("dark", dark, ImGuiColorEditFlags_NoInputs);
    ImGui::SameLine();
    ImGui::ColorEdit3("light", light, ImGuiColorEditFlags_NoInputs);
    ImGui::SameLine();
    ImGui::Checkbox("Draw Alpha Enable", &drawAlpha);
    ImGui::SameLine();
    ImGui::Checkbox("Tooltip Zoom Enable", &tooltipZoom);
    ImGui::TextUnformatted("zoom");
    ImGui::SameLine();
    const int32_t zoomMin = 1, zoomMax = 5;
    ImGui::SliderScalar("##2", ImGuiDataType_S32, &zoom, &zoomMin, &zoomMax, "%d");

    const float D = float(displayWidth(int(ImGui::GetContentRegionAvail().x)));
    // Keeps the texture's proportions: 512 x 256 shown at a width of 256 gets a height of 128. A
    // texture without width gets height zero, which avoids the division.
    const float Hd = tex->width > 0 ? float(tex->height) * D / float(tex->width) : 0.0f;
    const ImU32 darkWord = colourWord(dark) | 0xFF000000u;
    const ImU32 lightWord = colourWord(light) | 0xFF000000u;
    const ImTextureID id = static_cast<ImTextureID>(tex);

    // The image and its background, drawn with point sampling between the
    // saved and restored states.
    auto picture = [&](ImDrawList* list, ImVec2 p, float w, float h, float side, auto&& image) {
        // These calls only queue work, so their order is the order of rendering: sampling and
        // blend are saved first, then the background is drawn, then the image, then both are
        // restored. The image callable must add to this same list or it falls outside the saved
        // states.
        list->AddCallback(pointSampling, this);
        list->AddCallback(saveBlend, this);
        if (gridEnable) checkerboard(list, p, w, h, side, darkWord, lightWord);
        if (drawAlpha) {
            // The white area covers the grid and is queued before alphaBlend, so it is drawn with
            // the ordinary blend and is ready to be multiplied by the texture's alpha.
            list->AddRectFilled(p, ImVec2(p.x + w, p.y + h), 0xFFFFFFFFu);
            list->AddCallback(alphaBlend, this);
        }
        image();
        list->AddCallback(restoreBlend, this);
        list->AddCallback(restoreSampling, this);
    };
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 P = ImGui::GetCursorScreenPos();
    picture(list, P, D, Hd, 32.0f, [&] { list->AddImage(id, P, ImVec2(P.x + D, P.y + Hd), ImVec2(0, 0), ImVec2(1, 1), 0xFFFFFFFFu); });

    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (!tooltipZoom || mouse.x < P.x || mouse.x > P.x + D || mouse.y < P.y || mouse.y > P.y + Hd) return;
    // The tooltip shows a square of r displayed pixels enlarged to n. Zoom 1 gives z = 2, r = 64
    // and n = 128, so twice the size; zoom 2 gives r = 32 and n = 256, eight times; zoom 5 gives r
    // = 4 and n = 256, sixty-four times.
    const float z = float(1 << zoom);
    const float r = 128.0f / z;
    // Centres the square on the mouse but keeps it inside the picture. With D = 256 and r = 64, a
    // mouse 10 pixels in gives 0 and one 250 pixels in gives 192. The outer maximum wins when the
    // picture is smaller than the square.
    const float R = std::max(0.0f, std::min(mouse.x - P.x - r / 2, D - r));
    const float S = std::max(0.0f, std::min(mouse.y - P.y - r / 2, Hd - r));
    ImGui::BeginTooltip();
    const ImVec2 Q = ImGui::GetCursorScreenPos();
    const float n = float(std::min(int(64 * z), 256));
    // Displayed pixels become texture coordinates by dividing by the picture's size: R = 192 and r
    // = 64 in a width of 256 span 0.75 to 1.
    const ImVec2 uv0(R / D, S / Hd), uv1((R + r) / D, (S + r) / Hd);
    ImDrawList* tip = ImGui::GetWindowDrawList();
    picture(tip, Q, n, n, 16.0f, [&] { ImGui::Image(id, ImVec2(n, n), uv0, uv1, ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0)); });
    ImGui::EndTooltip();
}

void TexturesWindow::Draw()
{
    // Looking at textures never starts their loads.
    const TextureGroupOps* groups = Texture_GroupOps();
    const bool autoLoad = groups && groups->autoLoad();
    if (groups) groups->setAutoLoad(false);
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
    if (ImGui::Begin("Textures", &open, 0)) draw(groups);
    StoreCollapsed();
    ImGui::End();
    // Puts back the setting read at the top. The early returns are inside draw, so this line is
    // reached after each of them; a return added to this method would leave automatic loading off.
    if (groups) groups->setAutoLoad(autoLoad);
}

// ---- Texture Groups ----

class TextureGroupWindow final : public OverlayWindow {
public:
    TextureGroupWindow() : OverlayWindow("Texture Groups", 0x80) {}
    void Draw() override;

private:
    void draw(const TextureGroupOps& groups);
    // One prefetch flag per group; new groups start with prefetch on.
    std::vector<uint8_t> prefetch;
};

const char* groupStatusName(int32_t status)
{
    switch (status) {
    case 0: return "Unloaded";
    case 1: return "Loading";
    case 2: return "Loaded";
    case 3: return "Fetched";
    default: return "Unknown";
    }
}

void TextureGroupWindow::draw(const TextureGroupOps& groups)
{
    // Read afresh at each draw and written back only on a click, so a change made elsewhere shows
    // up here and is not overwritten.
    bool autoLoad = groups.autoLoad();
    if (ImGui::Checkbox("Autoload textures", &autoLoad)) groups.setAutoLoad(autoLoad);
    bool async = groups.asyncLoad();
    if (ImGui::Checkbox("Async textures", &async)) groups.setAsyncLoad(async);
    ImGui::Text("Default Sprite : %d", groups.defaultSprite());
    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable |
                                  ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_BordersOuterV |
                                  ImGuiTableFlags_SizingFixedFit;
    if (!ImGui::BeginTable("Texture Groups", 4, flags)) return;
    ImGui::TableSetupColumn("Name  ");
    ImGui::TableSetupColumn("Status");
    ImGui::TableHeadersRow();
    const int32_t count = std::max(0, groups.count());
    // Flags are kept by group index. Growing keeps the existing choices and sets the new ones to
    // 1; shrinking drops those at the end.
    if (prefetch.size() != size_t(count)) prefetch.resize(size_t(count), 1);
    for (int32_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        // The name is compared only after a successful lookup. Skipping happens before PushID, so
        // the ID stack stays balanced, and i remains the true group index for the hidden groups'
        // neighbours.
        if (!groups.name(i, &name) || strncasecmp(name, "__QV__", 6) == 0) continue;
        // The rows repeat the same labels, and ImGui tells widgets apart by ID; without the index,
        // all the "Load" buttons would count as one.
        ImGui::PushID(i);
        const int32_t status = groups.status(i);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::Text("%s", name);
        ImGui::TableSetColumnIndex(1);
        ImGui::Text("%s", groupStatusName(status));
        ImGui::TableSetColumnIndex(2);
        bool fetch = prefetch[size_t(i)] != 0;
        if (ImGui::Checkbox("prefetch", &fetch)) prefetch[size_t(i)] = fetch ? 1 : 0;
        ImGui::TableSetColumnIndex(3);
        // Load receives the checkbox value as just drawn, including a click in this same draw. A
        // group that is loading or in an unknown state gets no button.
        if (status == 0 && ImGui::Button("Load")) groups.load(i, fetch);
        else if ((status == 2 || status == 3) && ImGui::Button("Unload")) groups.unload(i);
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void TextureGroupWindow::Draw()
{
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
    const TextureGroupOps* groups = Texture_GroupOps();
    if (ImGui::Begin("TextureGroup", &open, 0) && groups) draw(*groups);
    StoreCollapsed();
    ImGui::End();
}
} // namespace

// Only the pointer is kept, so the table must stay valid for as long as the Audio window may draw.
// Null leaves that window with an empty plot and a table of headers.
void DebugOverlay_SetAudioOps(const OverlayAudioOps* ops) { s_audio = ops; }

void Overlay_TakeTextureDebugRequest(uint32_t* windowMask)
{
    const TextureGroupOps* groups = Texture_GroupOps();
    // Without a table the request is -1, which like any value other than 0 and 1 leaves the mask
    // alone.
    const int32_t request = groups ? groups->takeDebugRequest() : -1;
    // Bit 0x80 is the number the Texture Groups window is constructed with. A mask of 0x410
    // becomes 0x40000490 on request 1, and request 0 then makes it 0x40000410, as only the
    // window's own bit is cleared.
    if (request == 1) *windowMask |= 0x40000080u;
    else if (request == 0) *windowMask &= ~0x80u;
}

std::unique_ptr<OverlayWindow> Overlay_MakeAudioWindow() { return std::make_unique<AudioWindow>(); }
std::unique_ptr<OverlayWindow> Overlay_MakeTexturesWindow() { return std::make_unique<TexturesWindow>(); }
std::unique_ptr<OverlayWindow> Overlay_MakeTextureGroupWindow() { return std::make_unique<TextureGroupWindow>(); }
