// The OS built-ins and variables seen from games run by the vantor program:
// what the machine is (checked against the kernel, the Vulkan loader, the
// machine id and the system's own network tools), the language under the
// environment's locale, the clipboard, and the lines the other platforms'
// names write per call.
#include "tests/support/Command.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace os_game_test {
namespace {

std::string Int(int n) { return KvlText_PushInt(n); }
std::string Text(const std::string& text) { return KvlText_PushText(text); }
std::string Var(const std::string& variable) { return KvlText_Op("push.v", variable); }
std::string Call(const std::string& function, const std::vector<std::string>& args = {}) { return KvlText_Call(function, args); }
std::string Do(const std::string& function, const std::vector<std::string>& args = {})
{
    return Call(function, args) + KvlText_Op("popz.v");
}
// Prints "| name=value".
std::string Report(const std::string& name, const std::string& value)
{
    return Do("show_debug_message", {Text("| " + name + "={0}"), value});
}

// The "| name=value" lines of the output.
std::map<std::string, std::string> Reported(const std::string& output)
{
    std::map<std::string, std::string> values;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| ", 0) != 0) continue;
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(2, eq - 2)] = line.substr(eq + 1);
    }
    return values;
}

// What the kernel says its version is, through python3's reading of uname.
double KernelVersion()
{
    const std::string release = Command_Output("/usr/bin/python3 -c 'import platform; print(platform.release())'");
    int major = 0, minor = 0;
    std::sscanf(release.c_str(), "%d.%d", &major, &minor);
    return major * 65536.0 + minor;
}

struct VulkanAdapter {
    uint32_t vendor = 0, device = 0;
    std::string name;
    uint64_t memory = 0;   // every heap
};
// The physical devices the Vulkan loader lists in this environment.
std::vector<VulkanAdapter> VulkanAdapters()
{
    // The CPU driver stays loaded past vkDestroyInstance, so the leak
    // checker can name what it keeps.
    static void* const keep = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    (void)keep;
    std::vector<VulkanAdapter> adapters;
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return adapters;
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance, &count, devices.data());
    for (VkPhysicalDevice d : devices) {
        VkPhysicalDeviceProperties p;
        vkGetPhysicalDeviceProperties(d, &p);
        VkPhysicalDeviceMemoryProperties m;
        vkGetPhysicalDeviceMemoryProperties(d, &m);
        VulkanAdapter a{p.vendorID, p.deviceID, p.deviceName, 0};
        for (uint32_t h = 0; h < m.memoryHeapCount; ++h) a.memory += m.memoryHeaps[h].size;
        adapters.push_back(a);
    }
    vkDestroyInstance(instance, nullptr);
    return adapters;
}

// Whether an interface is up, running, not the loopback and has an address,
// as ifconfig lists them.
bool IfconfigConnected()
{
    const std::string listing = Command_Output("/usr/sbin/ifconfig -a 2>/dev/null || /sbin/ifconfig -a");
    std::istringstream in(listing);
    bool connected = false, candidate = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
            const size_t flags = line.find("flags=");
            const std::string f = flags == std::string::npos ? "" : line.substr(flags);
            candidate = f.find("<UP") != std::string::npos && f.find("RUNNING") != std::string::npos &&
                        f.find("LOOPBACK") == std::string::npos;
        } else if (candidate && (line.find(" inet ") != std::string::npos || line.find(" inet6 ") != std::string::npos)) {
            connected = true;
        }
    }
    return connected;
}

std::string MachineId()
{
    std::ifstream in("/etc/machine-id");
    std::string line;
    std::getline(in, line);
    return line.empty() ? "NOT SUPPORTED" : line;
}

class OSGame : public VantorGameTest {
protected:
    // A game whose one instance runs the code in its Create event and ends.
    VantorRunResult runCreate(const std::string& code, const std::vector<std::string>& args = {}, const VantorEnv& env = {},
                              const std::vector<std::string>& prefix = {})
    {
        CGameWriter writer;
        writer.header.name = "Release";
        writer.header.width = 320;
        writer.header.height = 200;
        WriterObject object;
        object.name = "o_probe";
        object.events = {{EVENT_CREATE, 0,
                          Vantor_AddCode(writer, ".code probe_create\n" + code + KvlText_GameEnd(0) + KvlText_Op("exit.i"), false)}};
        Vantor_AddOneRoom(writer, {object});
        std::vector<std::string> all{"-game", saveGame(writer)};
        all.insert(all.end(), args.begin(), args.end());
        return run(all, 60, env, prefix);
    }
};

std::string InfoValue(const std::string& key) { return Call("ds_map_find_value", {Var("global.$info$"), Text(key)}); }

TEST_F(OSGame, WhatTheMachineIsAnswersFromItsSources)
{
    const std::string code =
        Report("os_type", Var("builtin.$os_type$")) + Report("os_device", Var("builtin.$os_device$")) +
        Report("os_browser", Var("builtin.$os_browser$")) + Report("os_version", Var("builtin.$os_version$")) +
        Report("browser_width", Var("builtin.$browser_width$")) + Report("browser_height", Var("builtin.$browser_height$")) +
        Report("config", Call("os_get_config")) + Report("language", Call("os_get_language")) +
        Report("region", Call("os_get_region")) + Report("network", Call("os_is_network_connected")) +
        Report("paused", Call("os_is_paused")) + Report("timer_positive", Call("get_timer") + Int(0) + KvlText_Op("set.v.v", "GT") + KvlText_Op("conv.b.v")) +
        Call("os_get_info") + KvlText_Op("pop.v.v", "global.$info$") +
        Report("same_map_twice", Call("os_get_info") + Var("global.$info$") + KvlText_Op("set.v.v", "EQ") + KvlText_Op("conv.b.v")) +
        Report("keys", Call("ds_map_size", {Var("global.$info$")})) +
        Report("description", InfoValue("video_adapter_description")) +
        Report("vendor", InfoValue("video_adapter_vendorid")) + Report("device", InfoValue("video_adapter_deviceid")) +
        Report("subsys", InfoValue("video_adapter_subsysid")) + Report("revision", InfoValue("video_adapter_revision")) +
        Report("video_memory", InfoValue("video_adapter_dedicatedvideomemory")) +
        Report("system_memory", InfoValue("video_adapter_dedicatedsystemmemory")) +
        Report("shared_memory", InfoValue("video_adapter_sharedsystemmemory")) +
        Report("d3d11_device", Call("typeof", {InfoValue("video_d3d11_device")}) ) +
        Report("d3d11_device_null", InfoValue("video_d3d11_device") + Var("builtin.$pointer_null$") + KvlText_Op("set.v.v", "EQ") + KvlText_Op("conv.b.v")) +
        Report("d3d11_context_null", InfoValue("video_d3d11_context") + Var("builtin.$pointer_null$") + KvlText_Op("set.v.v", "EQ") + KvlText_Op("conv.b.v")) +
        Report("d3d11_swapchain_null", InfoValue("video_d3d11_swapchain") + Var("builtin.$pointer_null$") + KvlText_Op("set.v.v", "EQ") + KvlText_Op("conv.b.v")) +
        Report("udid", InfoValue("udid")) + Report("is64bit", InfoValue("is64bit")) +
        Report("device_pointer_null", Call("window_device") + Var("builtin.$pointer_null$") + KvlText_Op("set.v.v", "EQ") + KvlText_Op("conv.b.v")) +
        Report("window_handle_null", Call("window_handle") + Var("builtin.$pointer_null$") + KvlText_Op("set.v.v", "EQ") + KvlText_Op("conv.b.v")) +
        Report("focus", Call("window_has_focus")) +
        Do("clipboard_set_text", {Text("h\u00e9llo")}) + Report("clip_has", Call("clipboard_has_text")) +
        Report("clip", Call("clipboard_get_text")) + Do("clipboard_set_text", {Text("")}) +
        Report("clip_has_after_empty", Call("clipboard_has_text")) + Report("clip_after_empty", Call("clipboard_get_text"));
    const VantorRunResult r = runCreate(code, {}, {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "pt_BR.UTF-8"}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::map<std::string, std::string> v = Reported(r.output);
    const std::map<std::string, std::string> fixed = {
        {"os_type", "0"}, {"os_device", "-1"}, {"os_browser", "-1"},
        {"browser_width", "320"}, {"browser_height", "200"},
        {"config", "Release"}, {"language", "pt"}, {"region", "BR"}, {"paused", "0"}, {"timer_positive", "1"},
        {"same_map_twice", "0"}, {"keys", "13"}, {"subsys", "0"}, {"revision", "0"}, {"system_memory", "0"},
        {"d3d11_device", "ptr"}, {"d3d11_device_null", "1"}, {"d3d11_context_null", "1"}, {"d3d11_swapchain_null", "1"},
        {"udid", MachineId()}, {"is64bit", "1"},
        // The Vulkan device exists; an offscreen window has no system handle
        // and no keyboard focus.
        {"device_pointer_null", "0"}, {"window_handle_null", "1"}, {"focus", "0"},
        {"clip_has", "1"}, {"clip", "h\u00e9llo"}, {"clip_has_after_empty", "0"}, {"clip_after_empty", ""},
    };
    for (const auto& [name, value] : fixed) EXPECT_EQ(v[name], value) << name << "\n" << r.output;
    EXPECT_EQ(std::stod(v["os_version"]), KernelVersion());
    EXPECT_EQ(v["network"], IfconfigConnected() ? "1" : "0");

    // The adapter is one the Vulkan loader lists, all of its memory counted.
    bool listed = false;
    for (const VulkanAdapter& a : VulkanAdapters())
        listed = listed || (std::to_string(a.vendor) == v["vendor"] && std::to_string(a.device) == v["device"] &&
                            a.name == v["description"] &&
                            double(a.memory) == std::stod(v["video_memory"]) + std::stod(v["shared_memory"]));
    EXPECT_TRUE(listed) << r.output;
}

// Under an X server the window has its system handle, the X window id under
// which xdotool finds the program's window (with the game's caption), and
// the keyboard focus the server gives the only window. When the script
// takes the focus away, os_is_paused is 1 for exactly one frame and the
// window no longer has the focus. The game runs until the script is done.
TEST_F(OSGame, UnderAnXServerTheWindowIsTheXWindowAndPausesOnce)
{
    CGameWriter writer;
    writer.header.displayName = "Probe Window";
    Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$steps$", 0) + KvlText_SetInt("global.$after$", 0) +
                               KvlText_Op("exit.i"));
    WriterObject object;
    object.name = "o_probe";
    const std::string looked = Call("file_exists", {Text("looked")}) + KvlText_Op("conv.v.b");
    const int c = Vantor_AddCode(
        writer,
        ".code probe_create\n" + Report("window_handle", Call("int64", {Call("window_handle")})) + KvlText_Op("exit.i") +
            ".code probe_step\n" + KvlText_AddOne("global.$steps$") +
            Call("os_is_paused") + KvlText_Op("conv.v.b") + KvlText_Op("bf", "counted") +
            Report("paused at step", Var("global.$steps$")) + "counted:\n" +
            looked + KvlText_Op("bt", "after") + Report("focus_before", Call("window_has_focus")) + KvlText_Op("b", "limit") +
            "after:\n" + Report("focus_after", Call("window_has_focus")) + KvlText_AddOne("global.$after$") +
            // Half a second after the script is done, or after 20 seconds.
            KvlText_Unless("global.$after$", "GE", 30, "limit") + KvlText_Op("b", "ending") +
            "limit:\n" + KvlText_Unless("global.$steps$", "GE", 1200, "going") + "ending:\n" + KvlText_GameEnd(0) +
            "going:\n" + KvlText_Op("exit.i"),
        false);
    object.events = {{EVENT_CREATE, 0, c}, {EVENT_STEP, 0, c + 1}};
    Vantor_AddOneRoom(writer, {object});
    const std::string script =
        "\"$0\" \"$@\" > vantor-run.txt 2>&1 & pid=$!; "
        "for i in $(seq 300); do w=$(xdotool search --classname '^vantor$' 2>/dev/null | head -n 1); "
        "if [ -n \"$w\" ]; then echo \"$w $(xdotool getwindowname $w)\" > xdotool.txt; break; fi; sleep 0.1; done; "
        // The focus goes once the game has seen it, however slowly it starts.
        "for i in $(seq 300); do grep -q '^| focus_before=1' vantor-run.txt && break; sleep 0.1; done; "
        "timeout 10 xdotool windowfocus --sync $(xwininfo -root | awk '/Window id:/ {print $4}'); "
        "touch looked; wait $pid";
    std::vector<std::string> prefix = Vantor_XServerPrefix();
    prefix.insert(prefix.end(), {"sh", "-c", script});
    const VantorRunResult r = run({"-game", saveGame(writer)}, 120,
                                  {{"VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"},
                                   {"SDL_VIDEODRIVER", "x11"},
                                   // The X client libraries keep allocations to the end of the process.
                                   {"ASAN_OPTIONS", "detect_leaks=0"}},
                                  prefix);
    const std::string output = Vantor_ReadFile(dir + "/vantor-run.txt");
    ASSERT_EQ(r.exitCode, 0) << r.output << output;
    std::map<std::string, std::string> v = Reported(output);
    // "<window id> <caption>"
    const std::string found = Vantor_ReadFile(dir + "/xdotool.txt");
    const size_t space = found.find(' ');
    ASSERT_NE(space, std::string::npos) << output;
    EXPECT_EQ(found.substr(space + 1), "Probe Window\n");
    EXPECT_EQ(v["window_handle"], found.substr(0, space)) << output;
    EXPECT_EQ(v["focus_after"], "0") << output;
    EXPECT_EQ(Vantor_Count(output, "| paused at step"), 1) << output;
    // The window had the focus until the pause; the frames between the
    // focus leaving and the game seeing the script done may still ask.
    EXPECT_TRUE(Vantor_InOrder(output, {"| focus_before=1\n", "Pause event has been registered for this frame\n",
                                        "| paused at step", "Pause event has been unregistered\n"}))
        << output;
    const size_t paused = output.find("Pause event has been registered");
    ASSERT_NE(paused, std::string::npos) << output;
    const std::string afterPause = output.substr(paused);
    EXPECT_EQ(Vantor_Count(afterPause, "focus_before=1") + Vantor_Count(afterPause, "focus_after=1"), 0) << output;
}

// Without a graphics device (-headless) there is no adapter to describe.
TEST_F(OSGame, HeadlessHasNoAdapter)
{
    const std::string code = Call("os_get_info") + KvlText_Op("pop.v.v", "global.$info$") +
                             Report("description", InfoValue("video_adapter_description")) +
                             Report("vendor", InfoValue("video_adapter_vendorid")) +
                             Report("shared_memory", InfoValue("video_adapter_sharedsystemmemory")) +
                             Report("device_pointer_null", Call("window_device") + Var("builtin.$pointer_null$") + KvlText_Op("set.v.v", "EQ") + KvlText_Op("conv.b.v"));
    const VantorRunResult r = runCreate(code, {"-headless"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::map<std::string, std::string> expected = {
        {"description", ""}, {"vendor", "0"}, {"shared_memory", "0"}, {"device_pointer_null", "1"}};
    EXPECT_EQ(Reported(r.output), expected) << r.output;
}

// The interfaces of a network namespace of its own: only an interface that
// is up, running (has a carrier), not the loopback and holds an address
// counts.
TEST_F(OSGame, NetworkConnectedFollowsTheInterfaces)
{
    int status = -1;
    Command_Output("unshare -rn ip link add v0 type veth peer name v1 >/dev/null 2>&1", &status);
    if (status != 0)
        GTEST_SKIP() << "no user and network namespaces with veth pairs here";
    const struct {
        const char* name;
        const char* setup;
        const char* connected;
    } cases[] = {
        {"loopback only", "ip link set lo up", "0"},
        {"veth pair up with an address", "ip link add v0 type veth peer name v1 && ip addr add 10.9.9.9/24 dev v0 && "
                                         "ip link set v0 up && ip link set v1 up", "1"},
        {"veth with an address, down", "ip link add v0 type veth peer name v1 && ip addr add 10.9.9.9/24 dev v0", "0"},
        // A tunnel without a reader has no carrier: up but not running.
        {"tun up with an address", "ip tuntap add dev t0 mode tun && ip addr add 10.9.9.9/24 dev t0 && ip link set t0 up", "0"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> prefix = {"unshare", "-rn", "sh", "-c", std::string(c.setup) + " && exec \"$0\" \"$@\""};
        const VantorRunResult r = runCreate(Report("network", Call("os_is_network_connected", {Int(0)})), {"-headless"}, {}, prefix);
        ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.output;
        EXPECT_EQ(Reported(r.output)["network"], c.connected) << c.name << "\n" << r.output;
    }
}

// Each call of a tablet or store-app name writes its line; an in-app
// purchase name says it is deprecated.
TEST_F(OSGame, UnsupportedPlatformNamesWriteOneLinePerCall)
{
    std::string code;
    for (int i = 0; i < 3; ++i) code += Report("win8", Call("win8_appbar_enable", {Int(1)}));
    for (int i = 0; i < 2; ++i) code += Report("uwp", Call("uwp_livetile_tile_clear"));
    code += Report("iap", Call("iap_status"));
    code += Report("xbox", Call("xboxone_get_user_count")) + Report("push", Call("push_local_notification", {Int(1), Int(2), Text("a"), Text("b")}));
    const VantorRunResult r = runCreate(code, {"-headless"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "Windows8 functionality not supported\n"), 3) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "Windows UWP functionality not supported\n"), 2) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "iap_status is deprecated"), 1) << r.output;
    const std::map<std::string, std::string> expected = {
        {"win8", "0"}, {"uwp", "0"}, {"iap", "undefined"}, {"xbox", "-1"}, {"push", "0"}};
    EXPECT_EQ(Reported(r.output), expected) << r.output;
}

// A game whose options turn the save area's sandbox off reaches a file by
// its absolute path; run as a live wallpaper the sandbox stays on whatever
// the options say, and the same path is refused.
TEST_F(OSGame, ALiveWallpaperKeepsTheSandboxOnAgainstTheGameOptions)
{
    // The game's own folder is readable in the sandbox: the file lies
    // beside it.
    const std::string outside = Vantor_WriteFile(dir, "outside.txt", {'x'});
    ASSERT_EQ(mkdir((dir + "/game").c_str(), 0755), 0);
    CGameWriter writer;
    writer.options.bits |= 1ull << 28;   // sandbox off
    Vantor_AddInit(writer, ".code kvl_Script_init\n" + Report("outside", Call("file_exists", {Text(outside)})) +
                               KvlText_GameEnd(0) + KvlText_Op("exit.i"));
    const std::string game = Vantor_WriteFile(dir + "/game", "game.win", writer.Build());
    for (const bool wallpaper : {false, true}) {
        std::vector<std::string> args = {"-game", game, "-headless"};
        if (wallpaper) args.push_back("-wallpaper");
        const VantorRunResult r = run(args);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(Reported(r.output)["outside"], wallpaper ? "0" : "1") << "wallpaper " << wallpaper << "\n" << r.output;
    }
}

} // namespace
} // namespace os_game_test
