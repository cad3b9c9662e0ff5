// DXBC → SPIR-V through vkd3d-shader: scan the descriptors, map them to the
// binding scheme of the header, compile, check the stage, and give vertex
// shaders their point size.
#include "Platform/GPU/ShaderTranslate.h"

// vkd3d_shader.h uses size_t and uint32_t without including their headers.
#include <stddef.h>
#include <stdint.h>
#include <vkd3d_shader.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// SPIR-V opcodes and enumerants the patcher and the stage check use.
constexpr uint32_t SPV_MAGIC = 0x07230203;
constexpr uint32_t OP_NAME = 5, OP_MEMBER_NAME = 6, OP_STRING = 7, OP_LINE = 8, OP_EXT_INST_IMPORT = 11;
constexpr uint32_t OP_ENTRY_POINT = 15, OP_TYPE_FLOAT = 22, OP_TYPE_POINTER = 32, OP_CONSTANT = 43;
constexpr uint32_t OP_FUNCTION = 54, OP_VARIABLE = 59, OP_STORE = 62, OP_DECORATE = 71;
constexpr uint32_t OP_MEMBER_DECORATE = 72, OP_LABEL = 248, OP_NO_LINE = 317;
constexpr uint32_t DECORATION_BUILTIN = 11, BUILTIN_POINT_SIZE = 1;
constexpr uint32_t STORAGE_OUTPUT = 3;
constexpr uint32_t MODEL_VERTEX = 0, MODEL_FRAGMENT = 4;

struct SpvInst {
    size_t at;       // word index
    uint32_t words;  // word count
    uint32_t op;
};

// Splits a module into instructions; false when a count runs past the end.
bool SpvWalk(const std::vector<uint32_t>& m, std::vector<SpvInst>& out)
{
    if (m.size() < 5 || m[0] != SPV_MAGIC) return false;
    for (size_t i = 5; i < m.size();) {
        uint32_t count = m[i] >> 16;
        if (count == 0 || count > m.size() - i) return false;
        out.push_back({i, count, m[i] & 0xFFFF});
        i += count;
    }
    return true;
}

// Execution model of the first entry point, or -1.
int SpvExecutionModel(const std::vector<uint32_t>& m)
{
    std::vector<SpvInst> insts;
    if (!SpvWalk(m, insts)) return -1;
    for (const SpvInst& in : insts)
        if (in.op == OP_ENTRY_POINT && in.words >= 3) return int(m[in.at + 1]);
    return -1;
}

void TakeMessages(char* messages, std::string& into)
{
    if (!messages) return;
    into += messages;
    vkd3d_shader_free_messages(messages);
}

uint32_t LimitOf(int kind)
{
    return kind == SHADER_DESCRIPTOR_CBUFFER   ? SHADER_MAX_CBUFFERS
           : kind == SHADER_DESCRIPTOR_TEXTURE ? SHADER_MAX_TEXTURES
                                               : SHADER_MAX_SAMPLERS;
}

} // namespace

bool ShaderTranslate_AddPointSize(std::vector<uint32_t>& m)
{
    std::vector<SpvInst> insts;
    if (!SpvWalk(m, insts)) return false;

    const SpvInst* entry = nullptr;
    size_t firstAnnotation = 0, firstFunction = 0;
    uint32_t floatType = 0;
    for (const SpvInst& in : insts) {
        switch (in.op) {
        case OP_ENTRY_POINT:
            if (!entry && in.words >= 3 && m[in.at + 1] == MODEL_VERTEX) entry = &in;
            break;
        case OP_DECORATE:
            if (in.words >= 4 && m[in.at + 2] == DECORATION_BUILTIN && m[in.at + 3] == BUILTIN_POINT_SIZE)
                return true;
            if (!firstAnnotation) firstAnnotation = in.at;
            break;
        case OP_MEMBER_DECORATE:
            if (in.words >= 5 && m[in.at + 3] == DECORATION_BUILTIN && m[in.at + 4] == BUILTIN_POINT_SIZE)
                return true;
            if (!firstAnnotation) firstAnnotation = in.at;
            break;
        case OP_TYPE_FLOAT:
            if (!floatType && in.words == 3 && m[in.at + 2] == 32) floatType = m[in.at + 1];
            break;
        case OP_FUNCTION:
            if (!firstFunction) firstFunction = in.at;
            break;
        default:
            break;
        }
    }
    if (!entry || !firstFunction) return false;
    const uint32_t entryFunction = m[entry->at + 2];

    // Where the store goes: after the entry function's first label and the
    // OpVariable declarations that must open its first block.
    size_t storeAt = 0;
    bool inEntry = false;
    for (size_t k = 0; k < insts.size(); ++k) {
        const SpvInst& in = insts[k];
        if (in.op == OP_FUNCTION && in.words >= 3) inEntry = m[in.at + 2] == entryFunction;
        if (inEntry && in.op == OP_LABEL) {
            size_t j = k + 1;
            while (j < insts.size() && (insts[j].op == OP_VARIABLE || insts[j].op == OP_LINE || insts[j].op == OP_NO_LINE))
                ++j;
            if (j >= insts.size()) return false;
            storeAt = insts[j].at;
            break;
        }
    }
    if (!storeAt) return false;

    // Debug instructions (names, strings) precede annotations; with no
    // annotation at all, the new decoration goes just before the first
    // type or global.
    if (!firstAnnotation) {
        for (const SpvInst& in : insts) {
            switch (in.op) {
            case 2: case 3: case 4: case OP_NAME: case OP_MEMBER_NAME: case OP_STRING: case 10:
            case OP_EXT_INST_IMPORT: case 14: case OP_ENTRY_POINT: case 16: case 17: case 330: case 331:
                continue;
            default:
                break;
            }
            firstAnnotation = in.at;
            break;
        }
    }

    uint32_t bound = m[3];
    if (bound > 0x3FFFFF00u) return false;
    const bool newFloat = floatType == 0;
    if (newFloat) floatType = bound++;
    const uint32_t ptrType = bound++, one = bound++, var = bound++;

    std::vector<uint32_t> decoration = {(4u << 16) | OP_DECORATE, var, DECORATION_BUILTIN, BUILTIN_POINT_SIZE};
    std::vector<uint32_t> globals;
    if (newFloat) globals.insert(globals.end(), {(3u << 16) | OP_TYPE_FLOAT, floatType, 32});
    float f = 1.0f;
    uint32_t fbits;
    std::memcpy(&fbits, &f, 4);
    globals.insert(globals.end(), {(4u << 16) | OP_TYPE_POINTER, ptrType, STORAGE_OUTPUT, floatType,
                                   (4u << 16) | OP_CONSTANT, floatType, one, fbits,
                                   (4u << 16) | OP_VARIABLE, ptrType, var, STORAGE_OUTPUT});
    std::vector<uint32_t> store = {(3u << 16) | OP_STORE, var, one};

    // Rebuild front to back; the entry point gains the variable as its
    // last interface operand.
    std::vector<uint32_t> out;
    out.reserve(m.size() + 24);
    out.insert(out.end(), m.begin(), m.begin() + 5);
    out[3] = bound;
    for (const SpvInst& in : insts) {
        if (in.at == firstAnnotation) out.insert(out.end(), decoration.begin(), decoration.end());
        if (in.at == firstFunction) out.insert(out.end(), globals.begin(), globals.end());
        if (in.at == storeAt) out.insert(out.end(), store.begin(), store.end());
        if (&in == entry) {
            if (in.words >= 0xFFFF) return false;
            out.push_back(((in.words + 1) << 16) | OP_ENTRY_POINT);
            out.insert(out.end(), m.begin() + in.at + 1, m.begin() + in.at + in.words);
            out.push_back(var);
            continue;
        }
        out.insert(out.end(), m.begin() + in.at, m.begin() + in.at + in.words);
    }
    m.swap(out);
    return true;
}

namespace {

bool CompileHere(int stage, const void* dxbc, size_t size, ShaderTranslation* out)
{
    *out = ShaderTranslation();
    if (!dxbc || size == 0) {
        out->messages = "no byte code\n";
        return false;
    }
    if (stage != SHADER_STAGE_VERTEX && stage != SHADER_STAGE_PIXEL) {
        out->messages = "unknown shader stage\n";
        return false;
    }

    vkd3d_shader_compile_option options[] = {{VKD3D_SHADER_COMPILE_OPTION_STRIP_DEBUG, 1}};
    vkd3d_shader_compile_info info{};
    info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
    info.source.code = dxbc;
    info.source.size = size;
    info.source_type = VKD3D_SHADER_SOURCE_DXBC_TPF;
    info.target_type = VKD3D_SHADER_TARGET_SPIRV_BINARY;
    info.options = options;
    info.option_count = 1;
    info.log_level = VKD3D_SHADER_LOG_WARNING;
    info.source_name = stage == SHADER_STAGE_VERTEX ? "vertex shader" : "pixel shader";

    // 1. Which registers the shader declares.
    vkd3d_shader_scan_descriptor_info scan{};
    scan.type = VKD3D_SHADER_STRUCTURE_TYPE_SCAN_DESCRIPTOR_INFO;
    info.next = &scan;
    char* messages = nullptr;
    int rc = vkd3d_shader_scan(&info, &messages);
    TakeMessages(messages, out->messages);
    if (rc < 0) return false;

    // Visible to every stage: the byte code's own stage is checked after the
    // translation, and a binding that the translator cannot find for the
    // stage it reads from the code makes it fail part-way (and leak).
    const vkd3d_shader_visibility visibility = VKD3D_SHADER_VISIBILITY_ALL;
    std::vector<vkd3d_shader_resource_binding> bindings;
    bool ok = true;
    for (unsigned i = 0; i < scan.descriptor_count; ++i) {
        const vkd3d_shader_descriptor_info& d = scan.descriptors[i];
        int kind;
        switch (d.type) {
        case VKD3D_SHADER_DESCRIPTOR_TYPE_CBV: kind = SHADER_DESCRIPTOR_CBUFFER; break;
        case VKD3D_SHADER_DESCRIPTOR_TYPE_SRV: kind = SHADER_DESCRIPTOR_TEXTURE; break;
        case VKD3D_SHADER_DESCRIPTOR_TYPE_SAMPLER: kind = SHADER_DESCRIPTOR_SAMPLER; break;
        default:
            out->messages += "unordered-access views are not available to game shaders\n";
            ok = false;
            continue;
        }
        if (d.register_space != 0 || d.count != 1 || d.register_index >= LimitOf(kind)) {
            out->messages += "register beyond the device's bindings\n";
            ok = false;
            continue;
        }
        if (kind == SHADER_DESCRIPTOR_TEXTURE && d.resource_type != VKD3D_SHADER_RESOURCE_TEXTURE_2D) {
            out->messages += "only 2-D textures can be bound to game shaders\n";
            ok = false;
            continue;
        }
        uint32_t binding = ShaderTranslate_Binding(stage, kind, d.register_index);
        out->descriptors.push_back({kind, d.register_index, binding});
        (kind == SHADER_DESCRIPTOR_CBUFFER   ? out->cbufferMask
         : kind == SHADER_DESCRIPTOR_TEXTURE ? out->textureMask
                                             : out->samplerMask) |= 1u << d.register_index;
        vkd3d_shader_resource_binding b{};
        b.type = d.type;
        b.register_space = 0;
        b.register_index = d.register_index;
        b.shader_visibility = visibility;
        b.flags = VKD3D_SHADER_BINDING_FLAG_BUFFER | VKD3D_SHADER_BINDING_FLAG_IMAGE;
        b.binding.set = 0;
        b.binding.binding = binding;
        b.binding.count = 1;
        bindings.push_back(b);
    }
    vkd3d_shader_free_scan_descriptor_info(&scan);
    if (!ok) return false;

    // 2. Translate with those bindings.
    vkd3d_shader_interface_info iface{};
    iface.type = VKD3D_SHADER_STRUCTURE_TYPE_INTERFACE_INFO;
    iface.bindings = bindings.data();
    iface.binding_count = unsigned(bindings.size());
    vkd3d_shader_spirv_target_info target{};
    target.type = VKD3D_SHADER_STRUCTURE_TYPE_SPIRV_TARGET_INFO;
    target.entry_point = "main";
    target.environment = VKD3D_SHADER_SPIRV_ENVIRONMENT_VULKAN_1_0;
    iface.next = &target;
    info.next = &iface;

    vkd3d_shader_code spirv{};
    messages = nullptr;
    rc = vkd3d_shader_compile(&info, &spirv, &messages);
    TakeMessages(messages, out->messages);
    if (rc < 0) return false;
    if (spirv.size % 4 != 0 || spirv.size == 0) {
        vkd3d_shader_free_shader_code(&spirv);
        out->messages += "translation gave no module\n";
        return false;
    }
    out->spirv.resize(spirv.size / 4);
    std::memcpy(out->spirv.data(), spirv.code, spirv.size);
    vkd3d_shader_free_shader_code(&spirv);

    int model = SpvExecutionModel(out->spirv);
    if (model != (stage == SHADER_STAGE_VERTEX ? int(MODEL_VERTEX) : int(MODEL_FRAGMENT))) {
        out->messages += stage == SHADER_STAGE_VERTEX ? "byte code is not a vertex shader\n"
                                                      : "byte code is not a pixel shader\n";
        out->spirv.clear();
        return false;
    }

    if (stage == SHADER_STAGE_VERTEX) {
        if (!ShaderTranslate_AddPointSize(out->spirv)) {
            out->messages += "translated vertex shader could not take a point size\n";
            out->spirv.clear();
            return false;
        }
        // 3. The input signature, for matching vertex formats by semantic.
        vkd3d_shader_signature sig{};
        messages = nullptr;
        rc = vkd3d_shader_parse_input_signature(&info.source, &sig, &messages);
        TakeMessages(messages, out->messages);
        if (rc < 0) {
            out->spirv.clear();
            return false;
        }
        for (unsigned i = 0; i < sig.element_count; ++i) {
            const vkd3d_shader_signature_element& e = sig.elements[i];
            ShaderInput in;
            in.semantic = e.semantic_name ? e.semantic_name : "";
            in.semanticIndex = e.semantic_index;
            in.location = e.register_index;
            in.mask = e.mask;
            in.usedMask = e.used_mask;
            // The translator copies these fields from the byte code as they
            // are, so they may hold values outside their enumerations: read
            // the raw words.
            uint32_t componentType, sysval;
            std::memcpy(&componentType, &e.component_type, 4);
            std::memcpy(&sysval, &e.sysval_semantic, 4);
            in.componentType = componentType;
            in.systemValue = sysval != 0;
            out->inputs.push_back(std::move(in));
        }
        vkd3d_shader_free_shader_signature(&sig);
    }
    return true;
}

// ---------------------------------------------------------------------------
// vkd3d-shader 1.2 checks some of what it reads with assertions: a token
// stream naming a register its declarations do not cover aborts the process.
// Game files are outside bytes, so the translation runs in a child process
// that sends its result back through a pipe; a child that dies or does not
// answer in time is a refused shader, and the game goes on.

// Result stream: the fields of ShaderTranslation, each length-prefixed.
struct Writer {
    std::vector<uint8_t> bytes;
    void U32(uint32_t v) { bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); }
    void Str(const std::string& s)
    {
        U32(uint32_t(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
};

struct Reader {
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
    bool ok = true;
    uint32_t U32()
    {
        uint32_t v = 0;
        if (bytes.size() - at < 4) { ok = false; return 0; }
        std::memcpy(&v, bytes.data() + at, 4);
        at += 4;
        return v;
    }
    std::string Str()
    {
        uint32_t n = U32();
        if (!ok || bytes.size() - at < n) { ok = false; return {}; }
        std::string s(reinterpret_cast<const char*>(bytes.data() + at), n);
        at += n;
        return s;
    }
};

void Serialise(bool ok, const ShaderTranslation& t, Writer& w)
{
    w.U32(ok ? 1 : 0);
    w.Str(t.messages);
    w.U32(t.cbufferMask);
    w.U32(t.textureMask);
    w.U32(t.samplerMask);
    w.U32(uint32_t(t.descriptors.size()));
    for (const ShaderDescriptor& d : t.descriptors) {
        w.U32(uint32_t(d.kind));
        w.U32(d.slot);
        w.U32(d.binding);
    }
    w.U32(uint32_t(t.inputs.size()));
    for (const ShaderInput& in : t.inputs) {
        w.Str(in.semantic);
        w.U32(in.semanticIndex);
        w.U32(in.location);
        w.U32(in.mask);
        w.U32(in.usedMask);
        w.U32(in.componentType);
        w.U32(in.systemValue ? 1 : 0);
    }
    w.U32(uint32_t(t.spirv.size()));
    for (uint32_t word : t.spirv) w.U32(word);
}

bool Deserialise(const std::vector<uint8_t>& bytes, ShaderTranslation* t)
{
    Reader r{bytes};
    const bool ok = r.U32() == 1;
    t->messages = r.Str();
    t->cbufferMask = r.U32();
    t->textureMask = r.U32();
    t->samplerMask = r.U32();
    // Counts are bounded by the bytes that remain, so a short stream cannot
    // ask for a large allocation.
    uint32_t n = r.U32();
    for (uint32_t i = 0; r.ok && i < n; ++i) {
        ShaderDescriptor d;
        d.kind = int(r.U32());
        d.slot = r.U32();
        d.binding = r.U32();
        if (r.ok) t->descriptors.push_back(d);
    }
    n = r.U32();
    for (uint32_t i = 0; r.ok && i < n; ++i) {
        ShaderInput in;
        in.semantic = r.Str();
        in.semanticIndex = r.U32();
        in.location = r.U32();
        in.mask = r.U32();
        in.usedMask = r.U32();
        in.componentType = r.U32();
        in.systemValue = r.U32() != 0;
        if (r.ok) t->inputs.push_back(std::move(in));
    }
    n = r.U32();
    if (r.ok && (bytes.size() - r.at) / 4 >= n) {
        t->spirv.resize(n);
        if (n) std::memcpy(t->spirv.data(), bytes.data() + r.at, size_t(n) * 4);
        r.at += size_t(n) * 4;
    } else {
        r.ok = false;
    }
    return r.ok && ok;
}

// How long a translation may take before the child is stopped.
constexpr int kTranslateTimeoutMs = 20000;

int64_t NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

namespace {

bool WriteAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Translates stages first .. first + count - 1 of `codes` in one child. The
// child sends each stage's result as soon as it has it (length first), and
// stops after a refused stage, so that a child dying part-way still tells
// which stages finished. Returns how many stages were translated; the stage
// after them (when below count) holds why it was refused.
int TranslateInChild(int first, int count, const void* const* codes, const size_t* sizes, ShaderTranslation* out)
{
    for (int i = 0; i < count; ++i) out[i] = ShaderTranslation();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        out[0].messages = "could not start the shader translator\n";
        return 0;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        out[0].messages = "could not start the shader translator\n";
        return 0;
    }
    if (pid == 0) {
        // Child: translate, write the results, leave without running the
        // parent's exit handlers. A fault here is expected and is the
        // parent's to report: the crash handlers the parent installed (the
        // crash report) must not run for it.
        for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) signal(sig, SIG_DFL);
        close(fds[0]);
        for (int i = 0; i < count; ++i) {
            ShaderTranslation t;
            const bool ok = CompileHere(first + i, codes[i], sizes[i], &t);
            Writer body;
            Serialise(ok, t, body);
            Writer framed;
            framed.U32(uint32_t(body.bytes.size()));
            framed.bytes.insert(framed.bytes.end(), body.bytes.begin(), body.bytes.end());
            if (!WriteAll(fds[1], framed.bytes)) _exit(2);
            if (!ok) break;
        }
        _exit(0);
    }

    close(fds[1]);
    std::vector<uint8_t> bytes;
    const int64_t deadline = NowMs() + kTranslateTimeoutMs;
    bool timedOut = false;
    for (;;) {
        const int64_t left = deadline - NowMs();
        if (left <= 0) { timedOut = true; break; }
        pollfd p{fds[0], POLLIN, 0};
        int r = poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) { timedOut = r == 0; break; }
        uint8_t buf[65536];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    close(fds[0]);
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}

    // The results that arrived whole.
    int done = 0;
    size_t at = 0;
    while (done < count && bytes.size() - at >= 4) {
        uint32_t n;
        std::memcpy(&n, bytes.data() + at, 4);
        if (bytes.size() - at - 4 < n) break;
        std::vector<uint8_t> one(bytes.begin() + long(at + 4), bytes.begin() + long(at + 4 + n));
        at += 4 + size_t(n);
        ShaderTranslation t;
        const bool ok = Deserialise(one, &t);
        out[done] = std::move(t);
        if (!ok) {
            out[done].spirv.clear();
            return done;
        }
        ++done;
    }
    if (done < count) {
        ShaderTranslation& failed = out[done];
        if (timedOut) failed.messages += "the shader translator did not finish in time\n";
        else if (WIFSIGNALED(status))
            failed.messages += "the shader translator stopped on the byte code (signal " + std::to_string(WTERMSIG(status)) + ")\n";
        else failed.messages += "the shader translator failed\n";
    }
    return done;
}

} // namespace

int ShaderTranslate_CompileProgram(const void* vertex, size_t vertexSize, const void* pixel, size_t pixelSize,
                                   ShaderTranslation out[2])
{
    const void* codes[2] = {vertex, pixel};
    const size_t sizes[2] = {vertexSize, pixelSize};
    const int done = TranslateInChild(SHADER_STAGE_VERTEX, 2, codes, sizes, out);
    return done == 2 ? -1 : done;
}
