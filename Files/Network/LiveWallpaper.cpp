// The live-wallpaper host link. A game started with "-wallpaper" keeps one
// TCP connection to its host on the loopback and exchanges JSON messages
// with it, each framed by a 4-byte little-endian length: the game sends its
// settings' definition, its current configuration and the desktop data it
// wants; the host sends the player's configuration and the subscribed data,
// which replace wallpaper_config and wallpaper_subscription_data and raise
// Other events 79 and 81 on every instance of the room.
//
// The link is made at start-up and whenever a ping is due while it is
// down, so a host that comes late is found within one ping interval.
#include "Files/Network/Network.h"
#include "Files/Network/Sockets.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/World.h"
#include "Platform/Net/Sockets.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

// The link's own steps, in the order a message meets them.
static int NetworkManager_Send(const char* text, int length);
static void NetworkManager_Connect();
static void LiveWallpaper_UpdateConfig(const RValue* value);
static void LiveWallpaper_UpdateSubscriptionData(const RValue* value);
static void LiveWallpaper_ResetConfig();
static void LiveWallpaper_SendDefinition();
static void LiveWallpaper_SendConfig();
static void LiveWallpaper_SendSubscriptions();

namespace {

constexpr int kConfigEvent = 79;
constexpr int kSubscriptionEvent = 81;
// A length past this (or below 0) is not a message of the host's: the
// stream is out of step and the link is dropped until the next ping.
constexpr int64_t kMessageLimit = int64_t(16) << 20;
const char kPing[] = "{\"type\": \"ping\"}";

struct WallpaperLink {
    bool wallpaperMode = false;
    bool managerMade = false;
    NetSocket* socket = nullptr;
    int32_t bufferSize = 65536;
    int64_t lastPing = 0;
    std::string host = "localhost";
    int32_t port = 38183;
    int64_t pingInterval = 10000000;
    // Bytes received and not yet cut into messages: a message split over
    // several frames waits here until it is whole.
    std::vector<uint8_t> assembly;
    std::vector<uint8_t> receive;
    // The script-visible state: {"type": "config", "value": configuration}
    // and {"type": "subscription_data", "value": data} (unset before their
    // built-in ran), the texts kept for resending and for a reset.
    RValue configMessage = RValue_Unset();
    RValue subscriptionMessage = RValue_Unset();
    bool hasDefinition = false, hasSubscriptions = false;
    std::string definitionText, subscriptionsText, initialConfigText;
    bool mouseFollowed = false;
    const WallpaperHostOps* hostOps = nullptr;
};
WallpaperLink s_link;

bool IsStruct(const RValue* v) { return v && v->Kind() == VALUE_OBJECT && v->obj && v->obj->m_kind == OBJKIND_STRUCT; }

void DropValue(RValue* v)
{
    if (v->Kind() != VALUE_UNSET) ValueFree(v);
    *v = RValue_Unset();
}

void MarkHeld()
{
    if (s_link.configMessage.Kind() != VALUE_UNSET) GC_MarkRootValue(&s_link.configMessage);
    if (s_link.subscriptionMessage.Kind() != VALUE_UNSET) GC_MarkRootValue(&s_link.subscriptionMessage);
}

// A new struct {"type": type, "value": value} in out.
void MakeMessage(RValue* out, const char* type, const RValue* value)
{
    *out = RValue_Undefined();
    CScriptObject* o = Struct_New();
    if (!o) return;
    out->obj = o;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    o->SetMemberString("type", type);
    o->SetMember("value", value, 0);
}

RValue NewStruct()
{
    RValue v = RValue_Undefined();
    if (CScriptObject* o = Struct_New()) {
        v.obj = o;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
    }
    return v;
}

void DestroySocket()
{
    Socket_Destroy(s_link.socket);
    s_link.socket = nullptr;
    s_link.assembly.clear();
}

// Where the connection stands: 1 made, 0 still being made, -1 refused or
// failed (logged; the link is down until the next ping).
int ConnectState()
{
    NetSocket* s = s_link.socket;
    if (!s) return -1;
    if (!s->asyncConnect) return 1;
    int error = 0;
    const int state = NetOs_WaitConnect(s->fd, 0, &error);
    if (state == 0) return 0;
    s->asyncConnect = false;
    if (state > 0) return 1;
    DebugConsole.Output("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", s_link.host.c_str(), s_link.port, -1, error);
    DestroySocket();
    return -1;
}

// Fills target with one member per definition item; false after raising.
bool ParseDefinition(CScriptObject* target, const RValue* definition)
{
    const ScriptArray* a = definition->arr;
    const int n = a ? a->length : 0;
    for (int i = 0; i < n; ++i) {
        const RValue* item = &definition->arr->elements[i];
        if (!IsStruct(item)) {
            Error_Raise("Error in LiveWallpaper config definition. Array members should be objects.");
            return false;
        }
        const RValue* type = item->obj->FindMember("type");
        const RValue* nameValue = item->obj->FindMember("name");
        const RValue* value = item->obj->FindMember("value");
        const RValue* children = item->obj->FindMember("children");
        const bool section = type && type->Kind() == VALUE_STRING && RValue_StringText(type) &&
                             std::strcmp(RValue_StringText(type), "section") == 0;
        const char* text = nameValue && nameValue->Kind() == VALUE_STRING ? RValue_StringText(nameValue) : nullptr;
        // The item's own members may change under a later script call; the
        // name is copied.
        const std::string name = text ? text : "";
        if (section && children) {
            if (children->Kind() != VALUE_ARRAY) {
                Error_Raise("Error in LiveWallpaper config definition. Expected array in children property in section.");
                return false;
            }
            RValue nested = NewStruct();
            if (!nested.obj) return false;
            if (!ParseDefinition(nested.obj, children)) return false;
            if (text) target->SetMember(name.c_str(), &nested, 0);
            continue;
        }
        if (!text || !value) continue;
        RValue copy = RValue_Undefined();
        switch (value->Kind()) {
        case VALUE_NUMBER:
        case VALUE_BOOL:
            copy = RValue_Number(value->real);
            break;
        case VALUE_STRING:
            RValue_SetString(&copy, RValue_StringText(value) ? RValue_StringText(value) : "");
            break;
        case VALUE_INT32:
            copy = RValue_Int32(value->i32);
            break;
        case VALUE_INT64:
            copy = RValue_Int64(value->i64);
            break;
        default:
            Error_Raise("Error in LiveWallpaper config definition. Unsupported value of property '%s' of kind '%i'.", name.c_str(),
                        int(value->Kind()));
            return false;
        }
        target->SetMember(name.c_str(), &copy, 0);
        ValueFree(&copy);
    }
    return true;
}

// Replaces the "value" of a message struct by a new struct and performs the
// event on every instance; nothing before the message struct exists.
void UpdateMessage(RValue* message, const RValue* value, int event)
{
    if (message->Kind() == VALUE_UNSET) return;
    if (!IsStruct(value)) {
        Error_Raise("Error in LiveWallpaper config update. Expected object as argument.");
        return;
    }
    if (!IsStruct(message)) return;
    const RValue* current = message->obj->FindMember("value");
    if (!IsStruct(current)) return;
    message->obj->SetMember("value", value, 0);
    Room_BroadcastEvent(EVENT_OTHER, event);
}

void SendText(const std::string& text) { NetworkManager_Send(text.data(), int(text.size())); }

void Dispatch(const char* text)
{
    RValue packet = RValue_Undefined();
    if (!Json_ParseToValue(&packet, text)) {
        ValueFree(&packet);
        Error_Raise("JSON parse error of packet.");
        return;
    }
    if (!IsStruct(&packet)) {
        ValueFree(&packet);
        Error_Raise("Unsupported structure of packet.");
        return;
    }
    const RValue* typeValue = packet.obj->FindMember("type");
    if (!typeValue || typeValue->Kind() != VALUE_STRING || !RValue_StringText(typeValue)) return;
    const std::string type = RValue_StringText(typeValue);
    RValue value = RValue_Unset();
    if (const RValue* v = packet.obj->FindMember("value")) ValueInitCopy(&value, v);
    struct Release {
        RValue* v;
        ~Release() { DropValue(v); }
    } release{&value};
    const bool hasValue = value.Kind() != VALUE_UNSET;
    if (type == "connected") {
        if (hasValue) LiveWallpaper_UpdateConfig(&value);
        LiveWallpaper_SendDefinition();
        LiveWallpaper_SendConfig();
        LiveWallpaper_SendSubscriptions();
    } else if (type == "config_update") {
        if (hasValue) LiveWallpaper_UpdateConfig(&value);
    } else if (type == "config_reset") {
        LiveWallpaper_ResetConfig();
    } else if (type == "subscription_data") {
        if (hasValue) LiveWallpaper_UpdateSubscriptionData(&value);
    }
}

// wallpaper_set_config(definition)
void F_WallpaperSetConfig(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    if (args[0].Kind() != VALUE_ARRAY) {
        Error_Raise("Error in LiveWallpaper config definition. Expected array.");
        return;
    }
    RValue config = NewStruct();
    if (!config.obj) return;
    if (!ParseDefinition(config.obj, &args[0])) {
        Error_Raise("Error parsing LiveWallpaper initial config.");
        return;
    }
    s_link.hasDefinition = false;
    s_link.definitionText.clear();
    s_link.initialConfigText.clear();
    DropValue(&s_link.configMessage);

    RValue definition;
    MakeMessage(&definition, "config_definition", &args[0]);
    s_link.definitionText = Json_PlainText(&definition);
    s_link.hasDefinition = true;
    ValueFree(&definition);

    MakeMessage(&s_link.configMessage, "config", &config);
    s_link.initialConfigText = Json_PlainText(&config);

    Room_BroadcastEvent(EVENT_OTHER, kConfigEvent);
    if (s_link.wallpaperMode) {
        LiveWallpaper_SendDefinition();
        LiveWallpaper_SendConfig();
    }
}

// wallpaper_set_subscriptions(names); only a live wallpaper has any.
void F_WallpaperSetSubscriptions(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    if (!s_link.wallpaperMode) return;
    RValue names = RValue_Undefined();
    RValue_InitArray(&names);
    struct Release {
        RValue* v;
        ~Release() { ValueFree(v); }
    } release{&names};
    bool mouse = false;
    const int n = args[0].Kind() == VALUE_ARRAY && args[0].arr ? args[0].arr->length : 0;
    for (int i = 0; i < n; ++i) {
        const RValue* e = &args[0].arr->elements[i];
        if (e->Kind() != VALUE_STRING) {
            Error_Raise("Error in LiveWallpaper subscriptions definition. Array members should be strings.");
            return;
        }
        const char* t = RValue_StringText(e);
        if (t && std::strcmp(t, "desktop_mouse") == 0) mouse = true;
        RValue_ArraySet(&names, e, nullptr, i);
    }
    if (mouse && !s_link.mouseFollowed) {
        ReleaseConsole.Output("#######!!!!!####### Hooking Mouse Input\n");
        s_link.mouseFollowed = true;
        if (s_link.hostOps && s_link.hostOps->followDesktopMouse) s_link.hostOps->followDesktopMouse(true);
    } else if (!mouse && s_link.mouseFollowed) {
        s_link.mouseFollowed = false;
        if (s_link.hostOps && s_link.hostOps->followDesktopMouse) s_link.hostOps->followDesktopMouse(false);
    }

    RValue inner = NewStruct();
    if (!inner.obj) return;
    inner.obj->SetMemberString("subscriber", "win_vantor");
    inner.obj->SetMember("subscriptions", &names, 0);
    RValue message;
    MakeMessage(&message, "subscriptions", &inner);
    s_link.subscriptionsText = Json_PlainText(&message);
    s_link.hasSubscriptions = true;
    ValueFree(&message);

    DropValue(&s_link.subscriptionMessage);
    RValue empty = NewStruct();
    MakeMessage(&s_link.subscriptionMessage, "subscription_data", &empty);
    LiveWallpaper_SendSubscriptions();
}

bool MessageValue(const RValue* message, RValue* out)
{
    if (!IsStruct(message)) return false;
    const RValue* v = message->obj->FindMember("value");
    if (!v) return false;
    ValueCopy(out, v);
    return true;
}

bool GV_WallpaperConfig(CInstance*, int, RValue* out) { return MessageValue(&s_link.configMessage, out); }
bool GV_WallpaperSubscriptionData(CInstance*, int, RValue* out) { return MessageValue(&s_link.subscriptionMessage, out); }

} // namespace

std::vector<uint8_t> WallpaperLink_Frame(const char* text, int length)
{
    std::vector<uint8_t> frame(size_t(length) + 4);
    const uint32_t n = uint32_t(length);
    frame[0] = uint8_t(n);
    frame[1] = uint8_t(n >> 8);
    frame[2] = uint8_t(n >> 16);
    frame[3] = uint8_t(n >> 24);
    if (length > 0) std::memcpy(frame.data() + 4, text, size_t(length));
    return frame;
}

bool WallpaperLink_Receive(const uint8_t* data, size_t size)
{
    std::vector<uint8_t>& a = s_link.assembly;
    a.insert(a.end(), data, data + size);
    size_t at = 0;
    bool inStep = true;
    while (a.size() - at >= 4) {
        const int32_t n = int32_t(uint32_t(a[at]) | uint32_t(a[at + 1]) << 8 | uint32_t(a[at + 2]) << 16 | uint32_t(a[at + 3]) << 24);
        if (n < 0 || n > kMessageLimit) {
            DebugConsole.Output("NetworkManager::Process, message length %i out of range: link dropped\n", n);
            inStep = false;
            break;
        }
        if (a.size() - at < size_t(n) + 4) break;
        // The message leaves the buffer before it runs: a message that
        // raises is not met again.
        const std::string text(reinterpret_cast<const char*>(a.data() + at + 4), size_t(n));
        at += size_t(n) + 4;
        a.erase(a.begin(), a.begin() + ptrdiff_t(at));
        at = 0;
        DebugConsole.Output("NetworkManager::Process, processing message of %i bytes: %s.\n", n, text.c_str());
        Dispatch(text.c_str());
    }
    if (!inStep) a.clear();
    return inStep;
}

static int NetworkManager_Send(const char* text, int length)
{
    if (!s_link.socket) return -1;
    // The frame is made to fit the message, however long.
    const std::vector<uint8_t> frame = WallpaperLink_Frame(text, length);
    const int r = int(NetOs_Send(s_link.socket->fd, frame.data(), frame.size()));
    if (r < 0) DebugConsole.Output("Error sending packet. Error code: %i!\n", r);
    return r;
}

static void NetworkManager_Connect()
{
    if (s_link.socket) return;
    NetSocket* s = Socket_New(SOCKET_TCP, 0x7FFFFFFF);
    Network_EnsureStarted();
    Socket_AllocReceiveBuffer(s, s_link.bufferSize);
    Socket_CreateOsSocket(s);
    DebugConsole.Output("Connecting to %s:%i...\n", s_link.host.c_str(), s_link.port);
    const bool wasAsync = Network_AsyncConnect();
    Network_SetAsyncConnect(true);
    const int r = Socket_Connect(s, s_link.host.c_str(), s_link.port);
    Network_SetAsyncConnect(wasAsync);
    s_link.socket = s;
    if (r < 0) {
        DebugConsole.Output("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", s_link.host.c_str(), s_link.port, r, errno);
        DestroySocket();
        return;
    }
    // On the loopback a refusal is known at once.
    ConnectState();
}

void LiveWallpaper_Start()
{
    if (s_link.managerMade) return;
    s_link.managerMade = true;
    s_link.wallpaperMode = true;
    s_link.bufferSize = 65536;
    s_link.lastPing = 0;
    s_link.host = "localhost";
    s_link.port = 38183;
    s_link.pingInterval = 10000000;
    NetworkManager_Connect();
}

void LiveWallpaper_Process()
{
    const int64_t now = Timing_Now();
    if (now - s_link.lastPing >= s_link.pingInterval) {
        s_link.lastPing = now;
        NetworkManager_Connect();
        if (!s_link.socket) return;
        // A connection still being made gets its first ping at the next
        // interval.
        if (ConnectState() <= 0) return;
        if (NetworkManager_Send(kPing, int(sizeof kPing - 1)) < 0) {
            DestroySocket();
            return;
        }
    }
    NetSocket* s = s_link.socket;
    if (!s || ConnectState() <= 0) return;
    if (NetOs_Pending(s->fd) < 1) return;
    s_link.receive.resize(size_t(s_link.bufferSize));
    for (;;) {
        const int got = int(NetOs_Recv(s->fd, s_link.receive.data(), s_link.receive.size(), 0));
        DebugConsole.Output("NetworkManager::Process, read %i bytes.\n", got);
        if (got <= 0) break;
        if (!WallpaperLink_Receive(s_link.receive.data(), size_t(got))) {
            DestroySocket();
            return;
        }
        // A dispatched message's event may have dropped the link.
        if (s_link.socket != s) return;
    }
}

static void LiveWallpaper_UpdateConfig(const RValue* value) { UpdateMessage(&s_link.configMessage, value, kConfigEvent); }
static void LiveWallpaper_UpdateSubscriptionData(const RValue* value)
{
    UpdateMessage(&s_link.subscriptionMessage, value, kSubscriptionEvent);
}

static void LiveWallpaper_ResetConfig()
{
    RValue initial = RValue_Undefined();
    if (!Json_ParseToValue(&initial, s_link.initialConfigText.c_str())) {
        ValueFree(&initial);
        Error_Raise("JSON parse error of LiveWallpaper config update.");
        return;
    }
    LiveWallpaper_UpdateConfig(&initial);
    ValueFree(&initial);
    LiveWallpaper_SendConfig();
}

static void LiveWallpaper_SendDefinition()
{
    if (s_link.hasDefinition && s_link.wallpaperMode) SendText(s_link.definitionText);
}

static void LiveWallpaper_SendSubscriptions()
{
    if (s_link.hasSubscriptions && s_link.wallpaperMode) SendText(s_link.subscriptionsText);
}

static void LiveWallpaper_SendConfig()
{
    if (!s_link.wallpaperMode || s_link.configMessage.Kind() == VALUE_UNSET) return;
    SendText(Json_PlainText(&s_link.configMessage));
}

void LiveWallpaper_InitFunctions(bool wallpaperMode)
{
    s_link.wallpaperMode = wallpaperMode;
    GC_AddRootScanner(MarkHeld);
    Function_Add("wallpaper_set_config", F_WallpaperSetConfig, 1);
    Function_Add("wallpaper_set_subscriptions", F_WallpaperSetSubscriptions, 1);
}

void LiveWallpaper_InitVariables()
{
    VarNames_AddBuiltin("wallpaper_config", GV_WallpaperConfig, nullptr);
    VarNames_AddBuiltin("wallpaper_subscription_data", GV_WallpaperSubscriptionData, nullptr);
}

void LiveWallpaper_SetHostOps(const WallpaperHostOps* ops) { s_link.hostOps = ops; }

void LiveWallpaper_Shutdown()
{
    DestroySocket();
    DropValue(&s_link.configMessage);
    DropValue(&s_link.subscriptionMessage);
    // The host's entry, shut down before this module, already stopped
    // following the desktop mouse.
    const WallpaperHostOps* ops = s_link.hostOps;
    s_link = WallpaperLink{};
    s_link.hostOps = ops;
}
