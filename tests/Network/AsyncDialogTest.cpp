// Asynchronous dialogs in process, on SDL's offscreen video driver: keys,
// text and clicks pushed as SDL events reach the dialog on screen through
// the message pump; the asynchronous pass performs event 63 with the
// answer's map and shows the next dialog. The dialog on screen is found as
// SDL shows it: the shown window among SDL's windows, its pixels on the
// window's surface.
#include "Files/Host/Async.h"
#include "Files/Network/Network.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/Window/Dialog.h"
#include "Platform/Window/Window.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <cstdlib>
#include <dlfcn.h>
#include <cstring>
#include <string>
#include <vector>

namespace async_dialog_test {
namespace {

struct Performed {
    int event;
    std::string map;   // the map as JSON
};
std::vector<Performed> g_performed;

void Capture(int event, int mapId)
{
    json_object* node = DsMap_ToJson(DsMap_Get(mapId));
    g_performed.push_back({event, node ? json_object_to_json_string_ext(node, JSON_C_TO_STRING_PLAIN) : "null"});
    json_object_put(node);
}
bool DestroyMap(int mapId) { return DsMap_Destroy(mapId); }
const AsyncHooks kHooks{.perform = Capture, .mapCreate = nullptr, .progressMap = nullptr, .mapDestroy = DestroyMap, .bufferFree = nullptr};

// One step of the player: a key, typed text, or a click on a control.
struct Action {
    enum Kind { KEY, TEXT, CLICK } kind;
    int32_t value;        // key symbol or control id
    const char* text;
};
Action Key(int32_t sym) { return {Action::KEY, sym, nullptr}; }
Action Type(const char* text) { return {Action::TEXT, 0, text}; }
Action Click(int32_t control) { return {Action::CLICK, control, nullptr}; }

// The shown window among those SDL has: the dialog on screen, null when
// none is. SDL numbers its windows from 1 and never gives a number twice.
SDL_Window* OnScreen()
{
    SDL_Window* shown = nullptr;
    int count = 0;
    for (uint32_t id = 1; id < 4096; ++id) {
        SDL_Window* w = SDL_GetWindowFromID(id);
        if (w && (SDL_GetWindowFlags(w) & SDL_WINDOW_SHOWN)) {
            shown = w;
            ++count;
        }
    }
    EXPECT_LE(count, 1) << "one dialog at a time";
    return shown;
}
// The dialog a window belongs to, as the pump finds it.
PlatformDialog* DialogOf(SDL_Window* w) { return w ? static_cast<PlatformDialog*>(SDL_GetWindowData(w, kDialogWindowData)) : nullptr; }
PlatformDialog* DialogOnScreen() { return DialogOf(OnScreen()); }

// The pixels a control covers on the window's surface, row by row.
std::vector<uint32_t> Pixels(SDL_Window* w, int32_t control)
{
    std::vector<uint32_t> out;
    DialogRect r;
    SDL_Surface* s = DialogOf(w) ? SDL_GetWindowSurface(w) : nullptr;
    if (!s || !Dialog_GetControlRect(DialogOf(w), control, &r) || s->format->BytesPerPixel != 4) {
        ADD_FAILURE() << "no surface or no control " << control;
        return out;
    }
    for (int y = r.y; y < r.y + r.height && y < s->h; ++y)
        for (int x = r.x; x < r.x + r.width && x < s->w; ++x)
            out.push_back(static_cast<const uint32_t*>(s->pixels)[size_t(y) * size_t(s->pitch / 4) + size_t(x)]);
    return out;
}

class AsyncDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The offscreen driver loads Mesa's EGL and its software driver and
        // unloads them at the end; kept loaded, their allocations stay
        // readable to the leak checker.
        static void* const keepEgl = dlopen("libEGL_mesa.so.0", RTLD_NOW | RTLD_NODELETE);
        static void* const keepDriver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        (void)keepEgl;
        (void)keepDriver;
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_TRUE(Window_InitVideo());
        AsyncEvents_SetHooks(&kHooks);
        g_performed.clear();
    }
    void TearDown() override
    {
        AsyncDialogs_Reset();
        Pass();
        AsyncEvents_SetHooks(nullptr);
    }
    // The frame's two steps: the message pump, then the asynchronous pass.
    static void Pump()
    {
        WindowMessage m;
        while (Message_Peek(&m)) {
        }
    }
    static void Pass()
    {
        Pump();
        AsyncEvents_Process();
    }
    static void Do(const Action& a)
    {
        SDL_Window* shown = OnScreen();
        PlatformDialog* d = DialogOf(shown);
        ASSERT_NE(d, nullptr);
        const uint32_t window = SDL_GetWindowID(shown);
        SDL_Event e{};
        if (a.kind == Action::KEY) {
            e.type = SDL_KEYDOWN;
            e.key.windowID = window;
            e.key.state = SDL_PRESSED;
            e.key.keysym.sym = a.value;
            SDL_PushEvent(&e);
            e.type = SDL_KEYUP;
            e.key.state = SDL_RELEASED;
            SDL_PushEvent(&e);
        } else if (a.kind == Action::TEXT) {
            e.type = SDL_TEXTINPUT;
            e.text.windowID = window;
            std::strncpy(e.text.text, a.text, sizeof e.text.text - 1);
            SDL_PushEvent(&e);
        } else {
            DialogRect r;
            ASSERT_TRUE(Dialog_GetControlRect(d, a.value, &r));
            e.button.windowID = window;
            e.button.button = SDL_BUTTON_LEFT;
            e.button.x = r.x + r.width / 2;
            e.button.y = r.y + r.height / 2;
            e.type = SDL_MOUSEBUTTONDOWN;
            SDL_PushEvent(&e);
            e.type = SDL_MOUSEBUTTONUP;
            SDL_PushEvent(&e);
        }
        Pump();
    }
};

// The answers of each kind of dialog, as the player gives them.
TEST_F(AsyncDialogTest, AnswersArriveAsEvent63WithTheirMaps)
{
    struct Case {
        const char* name;
        int kind;
        const char* caption;
        const char* message;
        const char* defaultText;
        std::vector<Action> actions;
        std::string map;   // without the id
    };
    const Case cases[] = {
        {"number then letters", ASYNC_DIALOG_INPUT, "T", "How many?", "", {Type("12"), Type("ab"), Key(SDLK_RETURN)},
         R"("result":"12ab","value":12.0,"status":1.0)"},
        {"nothing typed", ASYNC_DIALOG_INPUT, "T", "How many?", "", {Key(SDLK_RETURN)}, R"("result":"","value":0.0,"status":1.0)"},
        {"default edited", ASYNC_DIALOG_INPUT, "T", "Name?", "Bob", {Key(SDLK_BACKSPACE), Type("x"), Click(1)},
         R"("result":"Box","value":0.0,"status":1.0)"},
        {"input cancelled", ASYNC_DIALOG_INPUT, "T", "Name?", "Bob", {Type("z"), Key(SDLK_ESCAPE)},
         R"("result":"","value":0.0,"status":0.0)"},
        {"question yes", ASYNC_DIALOG_QUESTION, "T", "Sure?", "", {Key(SDLK_RETURN)}, R"("result":"1","value":1.0,"status":1.0)"},
        {"question no", ASYNC_DIALOG_QUESTION, "T", "Sure?", "", {Key(SDLK_TAB), Key(SDLK_RETURN)},
         R"("result":"","value":0.0,"status":0.0)"},
        {"question no clicked", ASYNC_DIALOG_QUESTION, "T", "Sure?", "", {Key(SDLK_ESCAPE), Click(1067)},
         R"("result":"","value":0.0,"status":0.0)"},
        {"login", ASYNC_DIALOG_LOGIN, "", "", "", {Type("ab"), Key(SDLK_TAB), Type("pw#1"), Key(SDLK_RETURN)},
         R"("username":"ab","password":"pw#1","status":3.0)"},
        {"login without a user name", ASYNC_DIALOG_LOGIN, "", "", "", {Key(SDLK_TAB), Type("pw"), Key(SDLK_RETURN)},
         R"("username":"","password":"pw","status":0.0)"},
        {"login defaults", ASYNC_DIALOG_LOGIN, "me", "secret", "", {Click(1)}, R"("username":"me","password":"secret","status":3.0)"},
        {"login cancelled", ASYNC_DIALOG_LOGIN, "me", "secret", "", {Click(2)}, R"("username":"","password":"","status":0.0)"},
        {"message", ASYNC_DIALOG_MESSAGE, "T", "Hello", "", {Key(SDLK_ESCAPE), Key(SDLK_RETURN)}, R"("status":1.0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_performed.clear();
        const int id = AsyncDialog_Queue(c.kind, c.caption, c.message, c.defaultText, true);
        ASSERT_NE(DialogOnScreen(), nullptr);
        for (const Action& a : c.actions) Do(a);
        Pass();
        ASSERT_EQ(g_performed.size(), 1u);
        EXPECT_EQ(g_performed[0].event, 63);
        // Maps print their keys in their own order: compare key by key.
        json_object* got = json_tokener_parse(g_performed[0].map.c_str());
        json_object* want = json_tokener_parse(("{\"id\":" + std::to_string(id) + ".0," + c.map + "}").c_str());
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(json_object_object_length(got), json_object_object_length(want)) << g_performed[0].map;
        json_object_object_foreach(want, key, value)
        {
            json_object* have = nullptr;
            ASSERT_TRUE(json_object_object_get_ex(got, key, &have)) << key << " in " << g_performed[0].map;
            EXPECT_TRUE(json_object_equal(have, value)) << key << " in " << g_performed[0].map;
        }
        json_object_put(got);
        json_object_put(want);
        EXPECT_EQ(OnScreen(), nullptr);
    }
}

// The password edit shows a star for each character typed: four typed
// characters look like four typed stars and unlike three; the user name
// shows its own letters ("me" does not look like "**").
TEST_F(AsyncDialogTest, ThePasswordShowsStars)
{
    AsyncDialog_Queue(ASYNC_DIALOG_LOGIN, "me", "", "", true);
    Do(Key(SDLK_TAB));
    Do(Type("p\xC3\xA4ss"));
    SDL_Window* w = OnScreen();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Dialog_GetText(DialogOf(w), 1062), "p\xC3\xA4ss");
    const std::vector<uint32_t> typed = Pixels(w, 1062), name = Pixels(w, 1070);
    for (int k = 0; k < 4; ++k) Do(Key(SDLK_BACKSPACE));
    Do(Type("****"));
    EXPECT_EQ(Dialog_GetText(DialogOf(w), 1062), "****");
    EXPECT_EQ(Pixels(w, 1062), typed);
    Do(Key(SDLK_BACKSPACE));
    EXPECT_NE(Pixels(w, 1062), typed);
    AsyncDialogs_Reset();

    AsyncDialog_Queue(ASYNC_DIALOG_LOGIN, "**", "", "", true);
    Do(Key(SDLK_TAB));
    EXPECT_NE(Pixels(OnScreen(), 1070), name);
}

// Three messages in one frame: one window at a time, the next shown by the
// pass that performs its predecessor's event, the ids in order; Escape and
// the close button leave a message open.
TEST_F(AsyncDialogTest, MessagesShowOneAtATimeInOrder)
{
    const int a = AsyncDialog_Queue(ASYNC_DIALOG_MESSAGE, "T", "first", "", true);
    const int b = AsyncDialog_Queue(ASYNC_DIALOG_MESSAGE, "T", "second", "", true);
    const int c = AsyncDialog_Queue(ASYNC_DIALOG_MESSAGE, "T", "third", "", true);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, b + 1);
    std::vector<int> ids;
    for (int k = 0; k < 3; ++k) {
        SDL_Window* shown = OnScreen();
        ASSERT_NE(shown, nullptr);
        const char* const texts[] = {"first", "second", "third"};
        EXPECT_EQ(Dialog_GetText(DialogOf(shown), 1084), texts[k]);
        Do(Key(SDLK_ESCAPE));
        SDL_Event close{};
        close.type = SDL_WINDOWEVENT;
        close.window.event = SDL_WINDOWEVENT_CLOSE;
        close.window.windowID = SDL_GetWindowID(shown);
        SDL_PushEvent(&close);
        Pass();
        EXPECT_TRUE(g_performed.empty()) << "a message closed without OK";
        EXPECT_EQ(OnScreen(), shown);
        Do(Key(SDLK_RETURN));
        // Answered: closed, the next not yet shown.
        EXPECT_EQ(OnScreen(), nullptr);
        Pass();
        ASSERT_EQ(g_performed.size(), 1u);
        ids.push_back(std::atoi(g_performed[0].map.c_str() + g_performed[0].map.find("\"id\":") + 5));
        g_performed.clear();
    }
    EXPECT_EQ(ids, (std::vector<int>{a, b, c}));
    EXPECT_EQ(OnScreen(), nullptr);
}

// A message of three lines makes the dialog taller than one of a single
// line by two lines, and moves its OK button down by as much; a prompt too
// long for one line wraps and moves the edit and the buttons.
TEST_F(AsyncDialogTest, TheDialogGrowsWithItsText)
{
    struct Measure {
        DialogRect size, ok, text;
    };
    auto measure = [&](int kind, const char* text, int32_t okId, int32_t textId) {
        AsyncDialog_Queue(kind, "T", text, "", true);
        PlatformDialog* d = DialogOnScreen();
        Measure m{};
        EXPECT_NE(d, nullptr);
        if (!d) return m;
        m.size = Dialog_GetSize(d);
        EXPECT_TRUE(Dialog_GetControlRect(d, okId, &m.ok));
        EXPECT_TRUE(Dialog_GetControlRect(d, textId, &m.text));
        AsyncDialogs_Reset();
        return m;
    };
    const Measure one = measure(ASYNC_DIALOG_MESSAGE, "one", 1, 1084);
    const Measure three = measure(ASYNC_DIALOG_MESSAGE, "one\ntwo\nthree", 1, 1084);
    const int32_t line = one.text.height;
    EXPECT_GT(line, 8);
    EXPECT_EQ(three.text.height, 3 * line);
    EXPECT_EQ(three.size.height - one.size.height, 2 * line);
    EXPECT_EQ(three.ok.y - one.ok.y, 2 * line);
    EXPECT_EQ(three.ok.x, one.ok.x);
    EXPECT_EQ(three.size.width, one.size.width);

    const std::string longPrompt(200, 'w');
    const Measure shortInput = measure(ASYNC_DIALOG_INPUT, "Name?", 1, 1055);
    const Measure longInput = measure(ASYNC_DIALOG_INPUT, ("a " + longPrompt + " b").c_str(), 1, 1055);
    EXPECT_GE(longInput.text.height, 3 * line);
    EXPECT_EQ(longInput.ok.y - shortInput.ok.y, longInput.text.height - shortInput.text.height);
    EXPECT_EQ(longInput.size.height - shortInput.size.height, longInput.text.height - shortInput.text.height);
}

// Without a window (dialogs off) the answer comes at the next pass: a
// message acknowledged, the others cancelled, each logged; a text past
// 8193 bytes is cut on a character boundary.
TEST_F(AsyncDialogTest, WithoutAWindowTheNextPassAnswers)
{
    const int m = AsyncDialog_Queue(ASYNC_DIALOG_MESSAGE, "T", "note", "", false);
    const int q = AsyncDialog_Queue(ASYNC_DIALOG_QUESTION, "T", "ok?", "", false);
    std::string big(8192, 'a');
    big += "\xC3\xA4";   // two bytes across the limit
    const int i = AsyncDialog_Queue(ASYNC_DIALOG_INPUT, "T", "n?", big.c_str(), true);
    EXPECT_EQ(OnScreen(), nullptr);
    Pass();
    Pass();
    ASSERT_EQ(g_performed.size(), 2u);
    EXPECT_NE(g_performed[0].map.find("\"id\":" + std::to_string(m) + ".0"), std::string::npos);
    EXPECT_NE(g_performed[0].map.find("\"status\":1.0"), std::string::npos);
    EXPECT_NE(g_performed[1].map.find("\"id\":" + std::to_string(q) + ".0"), std::string::npos);
    EXPECT_NE(g_performed[1].map.find("\"status\":0.0"), std::string::npos);
    ASSERT_NE(DialogOnScreen(), nullptr);
    EXPECT_EQ(Dialog_GetText(DialogOnScreen(), 1061), std::string(8192, 'a'));
    Do(Key(SDLK_RETURN));
    Pass();
    ASSERT_EQ(g_performed.size(), 3u);
    EXPECT_NE(g_performed[2].map.find("\"id\":" + std::to_string(i) + ".0"), std::string::npos);
}

} // namespace
} // namespace async_dialog_test
