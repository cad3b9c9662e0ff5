/* A native extension for the game-level tests: plain functions of each
 * argument shape, a function with the built-in signature, counters of its
 * calls and of its initialisation and finalisation. */
#include "Files/Extensions/ExtensionInterface.h"

#include <stdio.h>
#include <string.h>

static int s_calls;
static int s_inits;
static int s_finals;

double sum5(double a, double b, double c, double d, double e)
{
    ++s_calls;
    return a + b + c + d + e;
}

double sum16(double a, double b, double c, double d, double e, double f, double g, double h, double i, double j, double k,
             double l, double m, double n, double o, double p)
{
    ++s_calls;
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i + 10 * j + 11 * k + 12 * l + 13 * m + 14 * n +
           15 * o + 16 * p;
}

/* (text, number, text, number) returning a text. */
const char* mixed(const char* a, double b, const char* c, double d)
{
    static char text[256];
    ++s_calls;
    snprintf(text, sizeof text, "%s/%g/%s/%g", a ? a : "(null)", b, c ? c : "(null)", d);
    return text;
}

/* (number, text) returning a number: the text's length plus the number. */
double measure(double a, const char* b)
{
    ++s_calls;
    return a + (b ? (double)strlen(b) : -1000.0);
}

const char* nothing(void)
{
    ++s_calls;
    return NULL;
}

/* Declared with the decorated call kind: its plain name is found first. */
double product(double a, double b)
{
    ++s_calls;
    return a * b;
}

double count_calls(void) { return ++s_calls; }

double ext_init(void)
{
    ++s_inits;
    fprintf(stderr, "testext init %d\n", s_inits);
    fflush(stderr);
    return 0;
}

/* Started by the options file before the window: its one text argument,
 * and how often the game's initialisation function has run by then. */
void PreGraphicsInitialisation(const char* argument)
{
    fprintf(stderr, "testext pregraphics [%s] inits %d\n", argument ? argument : "(null)", s_inits);
    fflush(stderr);
}

double ext_final(void)
{
    ++s_finals;
    fprintf(stderr, "testext final %d\n", s_finals);
    fflush(stderr);
    return 0;
}

/* void native(RValue& result, CInstance*, CInstance*, int argc, RValue* args):
 * argc * 1000 plus the sum of the numeric arguments. */
void _Z6nativeR6RValueP9CInstanceS2_iPS_(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)self;
    (void)other;
    double sum = argc * 1000.0;
    for (int i = 0; i < argc; ++i)
        if ((args[i].kind & 0xFFFFFF) == 0) sum += args[i].real;
    result->real = sum;
    result->flags = 0;
    result->kind = 0;
}

/* The counters, read through the built-in signature (called even under "-ext"):
 * plain calls * 10000 + inits * 100 + finals. */
void _Z8countersR6RValueP9CInstanceS2_iPS_(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    result->real = s_calls * 10000.0 + s_inits * 100.0 + s_finals;
    result->flags = 0;
    result->kind = 0;
}

/* ------------------------------------------------------------------------
 * The interface table: copied when it is handed over, used by later calls. */

#include <pthread.h>

static QVVantorInterface s_api;
static int s_haveApi;

void QVExtensionInitialise(const QVVantorInterface* api, size_t size)
{
    memcpy(&s_api, api, sizeof s_api);
    s_haveApi = 1;
    api->ReleaseConsoleOutput("testext table %d bytes, %s\n", (int)size, "through slot 1");
    RValue flag;
    api->OptionValue(&flag, "testext", "flag");
    RValue num;
    api->OptionValue(&num, "testext", "num");
    api->ReleaseConsoleOutput("testext option flag kind %d value %g\n", (int)(flag.kind & 0xFFFFFF), flag.real);
    api->ReleaseConsoleOutput("testext option num kind %d value %.15f\n", (int)(num.kind & 0xFFFFFF), num.real);
    api->ReleaseConsoleOutput("testext option text %s number %g\n", api->OptionText("testext", "num"), api->OptionNumber("testext", "flag"));
    api->ReleaseConsoleOutput("testext slot 54 reads %d\n", (int)*api->AlwaysZero);
    api->ReleaseConsoleOutput("testext version %s\n", api->ExtensionVersion("testext"));
}

/* A struct made through the table, returned to the script. */
void _Z11make_structR6RValueP9CInstanceS2_iPS_(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)self;
    (void)other;
    s_api.StructCreate(result);
    s_api.StructSetBool(result, "b", true);
    s_api.StructSetReal(result, "r", 2.5);
    s_api.StructSetInt(result, "i", 7);
    s_api.StructSetString(result, "s", "text");
    if (argc > 0) s_api.StructSetValue(result, "v", &args[0]);
}

/* Runs the script named by the first argument with the second, through
 * slots 30 and 31; its result plus 1. */
void _Z10run_scriptR6RValueP9CInstanceS2_iPS_(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    result->real = -1;
    result->flags = 0;
    result->kind = 0;
    if (argc < 2) return;
    const int index = s_api.ScriptFind(s_api.ArgString(args, 0));
    if (index < 0) return;
    RValue out;
    out.real = 0;
    out.flags = 0;
    out.kind = 5;
    if (!s_api.ScriptRun(index, self, other, 1, &out, &args[1])) return;
    result->real = s_api.ValueReal(&out) + 1;
    s_api.ValueClear(&out);
}

/* Writes "hello" into the buffer at 0 and copies its used bytes out (slots
 * 52 and 51): end offset * 1000 + copied size * 10 + 1 when they read "hello". */
double buffer_roundtrip(double buffer)
{
    const int end = s_api.BufferCopyIn((int)buffer, 0, "hello", 5, false, false);
    void* data = NULL;
    int size = -1;
    if (!s_api.BufferCopyOut((int)buffer, &data, &size)) return -1;
    const int same = data && size >= 5 && memcmp(data, "hello", 5) == 0;
    s_api.Free(data);
    return end * 1000.0 + size * 10.0 + same;
}

/* Events posted from a thread of the library's own: one through the table
 * (slots 47 and 45), one through the RegisterCallbacks functions. */
typedef void (*PostFn)(int, int);
typedef int (*CreateFn)(int, ...);
typedef bool (*AddNumberFn)(int, const char*, double);
typedef bool (*AddStringFn)(int, const char*, const char*);
static PostFn s_post;
static CreateFn s_create;
static AddNumberFn s_addNumber;
static AddStringFn s_addString;
static int s_registered;

double RegisterCallbacks(char* post, char* create, char* addNumber, char* addString)
{
    s_post = (PostFn)(void*)post;
    s_create = (CreateFn)(void*)create;
    s_addNumber = (AddNumberFn)(void*)addNumber;
    s_addString = (AddStringFn)(void*)addString;
    s_registered = post && create && addNumber && addString;
    return 0;
}

static void* Poster(void* unused)
{
    (void)unused;
    void* lock = s_api.LockCreate();
    s_api.LockEnter(lock);
    s_api.LockEnter(lock);
    const int map = s_api.MapCreate(2, "source", 0.0, "table", "value", 42.0, (const char*)NULL);
    s_api.LockLeave(lock);
    s_api.LockLeave(lock);
    s_api.LockDestroy(lock);
    s_api.EventPost(map, 70);
    if (s_registered) {
        const int second = s_create(1, "source", 0.0, "callbacks");
        s_addNumber(second, "value", 7);
        s_addString(second, "note", "from RegisterCallbacks");
        s_post(second, 70);
    }
    return NULL;
}

double post_from_thread(void)
{
    pthread_t thread;
    if (pthread_create(&thread, NULL, Poster, NULL) != 0) return -1;
    pthread_join(thread, NULL);
    return s_registered;
}

/* The table's own functions at their edges, one line: base64 into 4 and 8
 * bytes (slot 65), a map destroyed twice (74, the second logs), the
 * full-path allow-list (67, 68, 81: a file inside an allowed directory
 * adds nothing, a file entry alone does not allow), the save-path
 * allow-list (70, 82: a file entry allows), member names with room for 2
 * of 5 (92) and an empty buffer copied out (51). */
double table_edges(double buffer)
{
    char b64[8];
    const int small = s_api.Base64Encode("abc", 3, b64, 4);
    const int fits = s_api.Base64Encode("abc", 3, b64, 8);
    const int map = s_api.MapCreate(0);
    s_api.MapDestroy(map);
    s_api.MapDestroy(map);
    s_api.AllowFullPathDirectory("/nonexistent-qv/dir");
    s_api.AllowFullPathDirectory("/nonexistent-qv/dir");
    s_api.AllowFullPathFile("/nonexistent-qv/dir/inner");
    s_api.AllowFullPathFile("/nonexistent-qv/file");
    s_api.AllowSavePathFile("/nonexistent-qv/saved");
    RValue st;
    st.real = 0;
    st.flags = 0;
    st.kind = 5;
    s_api.StructCreate(&st);
    s_api.StructSetReal(&st, "a", 1);
    s_api.StructSetReal(&st, "b", 2);
    s_api.StructSetReal(&st, "c", 3);
    s_api.StructSetReal(&st, "d", 4);
    s_api.StructSetReal(&st, "e", 5);
    const char* names[2] = {NULL, NULL};
    int count = 2;
    const int members = s_api.StructMemberNames(&st, names, &count);
    const int named = names[0] && names[1];
    s_api.ValueClear(&st);
    void* data = (void*)1;
    int size = -1;
    const int copied = s_api.BufferCopyOut((int)buffer, &data, &size);
    s_api.ReleaseConsoleOutput("testext edges base64 %d %d %s, allowed %d %d %d %d, saved %d, members %d of %d %d, empty %d %d %d\n",
                               small, fits, fits ? b64 : "-", s_api.FullPathAllowed("/nonexistent-qv/dir/x"),
                               s_api.FullPathAllowed("/nonexistent-qv/dir/inner"), s_api.FullPathAllowed("/nonexistent-qv/file"),
                               s_api.FullPathAllowed("/nonexistent-qv/other"), s_api.SavePathAllowed("/nonexistent-qv/saved"), count,
                               members, named, copied, data == NULL, size);
    return 1;
}

/* A general request through slot 35: a POST with a header and a body of
 * the given length (negative: the text up to its zero byte). Its process
 * callback reads the answer from the request record and posts it as event
 * 70 {"source": "request", "id", "status", "user", "body"}; the cleanup
 * frees the user block and counts. Returns the id slot 55 showed before. */
static int s_cleanups;

static int RequestDone(QVHttpRequest* request, void* user, int* mapId)
{
    char body[128];
    int n = request->complete ? request->sizeDownloaded : 0;
    if (n > (int)sizeof body - 1) n = (int)sizeof body - 1;
    if (n > 0) memcpy(body, request->responseBuffer, (size_t)n);
    body[n < 0 ? 0 : n] = 0;
    *mapId = s_api.MapCreate(5, "source", 0.0, "request", "id", (double)request->id, (const char*)NULL, "status",
                             (double)request->httpStatus, (const char*)NULL, "user", (double)*(int*)user, (const char*)NULL,
                             "body", 0.0, body);
    return 70;
}

static void RequestCleanup(QVHttpRequest* request)
{
    s_api.Free(request->userData);
    ++s_cleanups;
}

double table_request(const char* url, double bodyLength)
{
    int* user = (int*)s_api.Alloc(sizeof(int));
    *user = 99;
    const int before = *s_api.NextRequestId;
    s_api.HttpRequest(url, "POST", "X-Probe: table\r\n", "ping body", RequestDone, RequestCleanup, user, (int)bodyLength);
    return before;
}

double table_cleanups(void) { return s_cleanups; }

/* An image download through slots 38, 36 and 37: a new sprite with origin
 * (3, 4), frames and the loader's flags, fetched by slot 33. Returns the
 * sprite's index. */
double table_sprite(const char* url, double frames)
{
    int sprite = -1;
    void* block = s_api.SpriteDownloadBlock(&sprite, 3, 4, (int)frames, 0);
    s_api.HttpGet(url, s_api.SpriteDownloadProcess, s_api.SpriteDownloadCleanup, block);
    return sprite;
}

/* Lists built into a map through slots 56 to 60 and 66: "list" holds the
 * int64 0x123456789, then a map {"k": 5} marked as a map; "gone" holds a
 * list emptied by slot 60; the map "cleared" passed in is emptied by slot
 * 59. Returns the new list's id. */
double table_lists(double map, double cleared)
{
    const int list = s_api.ListCreate();
    s_api.ListAddInt64(list, 0x123456789LL);
    const int inner = s_api.MapCreate(1, "k", 5.0, (const char*)NULL);
    s_api.ListAddMap(list, inner);
    s_api.MapAddList((int)map, "list", list);
    const int gone = s_api.ListCreate();
    s_api.ListAddInt64(gone, 1);
    s_api.ListClear(gone);
    s_api.MapAddList((int)map, "gone", gone);
    s_api.MapClear((int)cleared);
    return list;
}

/* Slot 58 with a list id that names no list: the script error. */
double table_bad_list(double list)
{
    s_api.ListAddMap((int)list, s_api.MapCreate(0));
    return 1;
}
