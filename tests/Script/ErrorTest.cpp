/*
 * Checks what happens when script code raises an error or a warning. The fake hooks report a
 * made-up event, object and call stack, partly from globals that a test sets first, and
 * Error_Raise builds its message from them. In the usual case it throws a QVKVLException whose
 * struct carries the message, position and stack trace. Otherwise the text is shown: logged,
 * offered in a dialog if allowed, and possibly followed by ending the game. Standard output is
 * captured so that the log can be compared.
 */
#include "Files/Script/Script.h"
#include "ValueFixture.h"
#include <string>
#include <thread>
#include <vector>

// Huge requests must come back as null so the failure hook can be tested
// under the address sanitizer.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

int g_eventType = 0, g_eventObject = 0, g_eventAction = 0, g_quits = 0, g_cleared = 0;
void GetEvent(int* type, int* number, int* object, int* action)
{
    *type = g_eventType; *number = 12; *object = g_eventObject; *action = g_eventAction;
}
const char* EventName() { return "Step Event"; }
// The null for other objects makes the header say <undefined>.
const char* ObjectName(int object) { return object == 3 ? "obj_player" : nullptr; }
const char* RoomName() { return "rm_start"; }
const char* TimelineName(int) { return "tl_intro"; }
void Quit() { ++g_quits; }
void ClearInput() { ++g_cleared; }

bool g_withFrame = true;
void Walker(ErrorContext* ctx)
{
    // With the context left untouched, the message has no " at" line and the script is "unknown".
    if (!g_withFrame) return;
    ctx->hasFrame = true;
    ctx->hasLineTable = true;
    ctx->scriptName = "gml_Script_scr_move";
    ctx->codeName = "gml_Script_scr_move";
    ctx->line = 14;
    ctx->sourceLine = "x = y + z;";
    // The innermost call comes first; the lines become the elements of the exception's stacktrace
    // array.
    ErrorContext_AddStackLine(ctx, "gml_Script_scr_move (line 14)");
    ErrorContext_AddStackLine(ctx, "kvl_Object_obj_player_Step_0 (line 3) - scr_move();");
}

class ErrorTest : public ValueTest {
protected:
    ErrorHooks hooks;
    void SetUp() override
    {
        ValueTest::SetUp();
        // Every log line also goes to standard output.
        ::testing::internal::CaptureStdout();
        hooks = {};
        hooks.getEvent = GetEvent;
        hooks.eventName = EventName;
        hooks.objectName = ObjectName;
        hooks.roomName = RoomName;
        hooks.timelineName = TimelineName;
        hooks.quit = Quit;
        hooks.clearInput = ClearInput;
        hooks.walkStack = Walker;
        Error_SetHooks(&hooks);
        // The action index counts from 0 and the message from 1, so 1 here shows as "action number
        // 2".
        g_eventType = 0; g_eventObject = 3; g_eventAction = 1; g_quits = 0; g_cleared = 0; g_withFrame = true;
    }
    void TearDown() override
    {
        ::testing::internal::GetCapturedStdout();
        // The installed hooks belong to this fixture, so they are removed before it is destroyed.
        Error_SetHooks(nullptr);
        ValueTest::TearDown();
    }
    // What was printed since the last call.
    std::string Output()
    {
        // Reading the capture also ends it, so it has to be started again for the next check and
        // for TearDown, which ends it once more.
        std::string s = ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return s;
    }
    // Gives "" for a missing member and for one that is not a string, so a number such as line is
    // read from its cell directly.
    static std::string Member(const QVKVLException& e, const char* name)
    {
        RValue* cell = e.Value().obj->FindMember(name);
        return cell && cell->Kind() == VALUE_STRING ? RValue_StringText(cell) : "";
    }
};
}

TEST_F(ErrorTest, RaiseThrowsExceptionStructWithPositionAndStack)
{
    try {
        Error_Raise("bad %s %d", "thing", 7);
        FAIL() << "no exception";
    } catch (const QVKVLException& e) {
        ASSERT_EQ(e.Value().kind, VALUE_OBJECT);
        EXPECT_STREQ(e.Value().obj->m_className, "QVKVLException");
        EXPECT_EQ(Member(e, "message"), "bad thing 7");
        EXPECT_EQ(Member(e, "longMessage"),
                  "ERROR in action number 2\nof Step Event for object obj_player:\nbad thing 7\n"
                  " at gml_Script_scr_move (line 14) - x = y + z;\n");
        EXPECT_EQ(Member(e, "script"), "gml_Script_scr_move");
        RValue* line = e.Value().obj->FindMember("line");
        EXPECT_EQ(line->real, 14);
        RValue* trace = e.Value().obj->FindMember("stacktrace");
        ASSERT_EQ(trace->Kind(), VALUE_ARRAY);
        ASSERT_EQ(trace->arr->length, 2);
        EXPECT_STREQ(RValue_StringText(&trace->arr->elements[0]), "gml_Script_scr_move (line 14)");
    }
    EXPECT_EQ(Output(), "");                 // a thrown error is not shown
}

TEST_F(ErrorTest, HeaderByEventKind)
{
    // The event type picks the header: -2 gives the room creation text and 100000 the time line
    // text. The 12 in the second row is the event number from GetEvent.
    const struct { int type; int object; const char* begins; } table[] = {
        {-2, 0, "FATAL ERROR in Room Creation Code for room rm_start\n\n\nmsg\n"},
        {100000, 1, "ERROR in action number 2\nat time step12 of time line tl_intro:\nmsg"},
        {0, 99, "ERROR in action number 2\nof Step Event for object <undefined>:\nmsg"},
    };
    g_withFrame = false;
    for (const auto& row : table) {
        g_eventType = row.type;
        g_eventObject = row.object;
        try { Error_Raise("msg"); FAIL(); } catch (const QVKVLException& e) {
            EXPECT_EQ(Member(e, "longMessage"), std::string(row.begins) + "\n");
            EXPECT_EQ(Member(e, "script"), "unknown");
        }
    }
}

TEST_F(ErrorTest, MessageIsCutAt1024Bytes)
{
    std::string big(5000, 'a');
    try { Error_Raise("%s", big.c_str()); FAIL(); } catch (const QVKVLException& e) {
        // The limit includes the terminator, which leaves 1023 of the 5000 characters.
        EXPECT_EQ(Member(e, "message").size(), 1023u);
    }
    try { Error_Raise(nullptr); FAIL(); } catch (const QVKVLException& e) {
        EXPECT_EQ(Member(e, "message"), "");
    }
}

TEST_F(ErrorTest, SuppressedRaiseOnlySetsMarker)
{
    g_Errors.suppressed = true;
    // Returns normally instead of throwing, so the checks below are reached.
    Error_Raise("nothing to see");
    EXPECT_TRUE(g_Errors.raised);
    EXPECT_FALSE(g_Errors.occurred);
    EXPECT_EQ(Output(), "");
}

TEST_F(ErrorTest, BeforeNamesLoadedErrorIsShownAndEndsGame)
{
    VarNames_Free();                         // no variable-name map yet
    g_withFrame = false;
    Error_Raise("early %d", 1);
    // The log adds a line break of its own, so the output ends in two where the stored text ends
    // in one.
    EXPECT_EQ(Output(), "ERROR!!! :: ERROR in action number 2\nof Step Event for object obj_player:\nearly 1\n\n");
    EXPECT_TRUE(g_Errors.occurred);
    ASSERT_NE(g_Errors.last, nullptr);
    EXPECT_STREQ(g_Errors.last->text, "ERROR in action number 2\nof Step Event for object obj_player:\nearly 1\n");
    EXPECT_TRUE(g_Errors.aborting);
    EXPECT_EQ(g_quits, 1);
    EXPECT_EQ(g_cleared, 1);
    Error_Raise("second");                   // aborting: nothing more is shown
    EXPECT_EQ(Output(), "");
}

TEST_F(ErrorTest, OffMainThreadErrorIsShown)
{
    // An exception leaving a thread function would end the process, so on a worker the error has
    // to be shown and the call has to return.
    std::thread t([] { Error_Raise("from a worker"); });
    t.join();
    const std::string out = Output();
    EXPECT_EQ(out.rfind("ERROR!!! :: ", 0), 0u);
    EXPECT_NE(out.find("from a worker"), std::string::npos);
}

TEST_F(ErrorTest, WarningsPrintOrRaise)
{
    Error_Warn("careful %d", 3);
    EXPECT_EQ(Output(), "Warning! - gml_Script_scr_move(14) : careful 3\n");
    // This flag turns the same call into a thrown error. It is global, so it is switched back at
    // the end.
    g_ScriptState.errorOnWarning = true;
    EXPECT_EQ(Thrown([] { Error_Warn("now fatal"); }), "now fatal");
    g_ScriptState.errorOnWarning = false;
}

TEST_F(ErrorTest, MemoryManagerFailureRaisesScriptError)
{
    // 1ull << 62 is 4611686018427387904 bytes, more than can be supplied. The sanitizer option
    // above turns such a request into a null result, from which the failure hook raises the error.
    std::string message = Thrown([] { MemMgr_Alloc(1ull << 62); });
    EXPECT_EQ(message, "Memory allocation failed: Attempting to allocate 4611686018427387904 bytes\n");
}

TEST_F(ErrorTest, DialogTextLayout)
{
    // The tab becomes spaces, the existing "\r\n" is kept as it is, and the lone "\n" becomes
    // "\r\n". The caller frees the returned buffer.
    char* text = ErrorDialog_FormatText("a\tb\r\nc\nd");
    EXPECT_STREQ(text, "\r\n___________________________________________\r\na       b\r\nc\r\nd");
    MemMgr_Free(text);
}

TEST_F(ErrorTest, ShowWithoutAbortKeepsGameRunningWhenHeadless)
{
    Error_Show("only shown", false);
    EXPECT_FALSE(g_Errors.aborting);
    EXPECT_EQ(Output(), "ERROR!!! :: only shown\n");
    // With this option set, the error ends the game even though the call passes false.
    g_Errors.abortOnError = true;
    Error_Show("abort option", false);
    EXPECT_TRUE(g_Errors.aborting);
    g_Errors.abortOnError = false;
}

namespace {
std::vector<std::string> g_boxes;
int g_boxAnswer = 1;
int MessageBox(const char* text) { g_boxes.push_back(text); return g_boxAnswer; }
bool g_debuggerConnected = false;
// Returning true means that the debugger has taken the error, so no dialog follows.
bool DebuggerPause(const char*) { return g_debuggerConnected; }
}

TEST_F(ErrorTest, DialogShownUnlessHeadlessOrSwitchedOff)
{
    ErrorHooks hooks = {};
    hooks.messageBox = MessageBox;
    hooks.debuggerPause = DebuggerPause;
    hooks.quit = Quit;
    Error_SetHooks(&hooks);
    // The first four columns are the circumstances and abort is the argument to Error_Show; boxes
    // and aborted are what must follow. In the last row the answer is Ignore, yet the game still
    // ends.
    const struct { bool headless, dialogs, debugger; int answer; bool abort; size_t boxes; bool aborted; } table[] = {
        {true, true, false, 1, false, 0, false},    // headless: no dialog, game goes on
        {false, false, false, 1, false, 0, false},  // "-noerrors"
        {false, true, true, 1, false, 0, false},    // the debugger takes it
        {false, true, false, 0, false, 1, false},   // Ignore
        {false, true, false, 1, false, 1, true},    // Abort
        {false, true, false, 0, true, 1, true},     // asked for abort: no choice
    };
    for (const auto& row : table) {
        g_boxes.clear();
        // Cleared for each row, because once aborting is set, further errors are no longer shown.
        g_Errors.aborting = false;
        Script_Module().init(RuntimeSettings{.headless = row.headless});
        g_Errors.showDialogs = row.dialogs;
        g_debuggerConnected = row.debugger;
        g_boxAnswer = row.answer;
        Error_Show("line one\nline two", row.abort);
        EXPECT_EQ(g_boxes.size(), row.boxes);
        EXPECT_EQ(g_Errors.aborting, row.aborted);
        if (!g_boxes.empty()) { EXPECT_EQ(g_boxes[0], "\r\n___________________________________________\r\nline one\r\nline two"); }
    }
    g_Errors.showDialogs = true;
    // Back to headless, as the last rows left the module with dialogs possible.
    Script_Module().init(RuntimeSettings{.headless = true});
}

namespace {
void WalkerNoLineTable(ErrorContext* ctx)
{
    ctx->hasFrame = true;
    ctx->hasLineTable = false;
    ctx->scriptName = "kvl_Object_obj_enemy_Create_0";
    ctx->codeName = "kvl_Object_obj_enemy_Create_0";
    ctx->line = 0;
    ctx->actionNumber = 5;   // the walker read it from the code's name
}
}

TEST_F(ErrorTest, FrameWithoutLineTableAndActionNumberFromCodeName)
{
    // The walker's action number 5 takes precedence over the 2 that the event hook would give.
    // Without a line table the location is just the code name, and since no stack lines are added,
    // the trace is an empty array.
    hooks.walkStack = WalkerNoLineTable;
    Error_SetHooks(&hooks);
    try { Error_Raise("oops"); FAIL(); } catch (const QVKVLException& e) {
        EXPECT_EQ(Member(e, "longMessage"),
                  "ERROR in action number 5\nof Step Event for object obj_player:\noops\n"
                  "at kvl_Object_obj_enemy_Create_0\n");
        EXPECT_EQ(Member(e, "script"), "kvl_Object_obj_enemy_Create_0");
        RValue* trace = e.Value().obj->FindMember("stacktrace");
        EXPECT_EQ(trace->arr->length, 0);
    }
}
