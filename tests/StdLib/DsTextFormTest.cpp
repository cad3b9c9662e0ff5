// The hex text of ds_*_write and ds_*_read: goldens, round trips, older
// layouts, the plain-text map form, refusal of damaged texts, and a check of
// both directions against an independent python3 model of the format.
#include "DsBuiltinsFixture.h"
#include "Files/Script/Object.h"
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace ds_text_form_test {
namespace {

using DsTextForm = DsBuiltinTest;

// Pins the exact text for small contents. The expected strings carry quotes because CallStr
// formats a string result as a quoted literal. Integers and doubles are written lowest byte first,
// so version 303 begins 2F010000.
TEST_F(DsTextForm, GoldenTexts)
{
    RValue l = Call("ds_list_create", {});
    EXPECT_EQ("\"2F01000000000000\"", CallStr("ds_list_write", {l}));
    Call("ds_list_add", {l, N(1)});
    // Version, count, then a kind and eight bytes of double: 4 + 4 + 4 + 8 = 20 bytes, which makes
    // 40 hex digits.
    EXPECT_EQ("\"2F0100000100000000000000000000000000F03F\"", CallStr("ds_list_write", {l}));

    RValue m = Call("ds_map_create", {});
    EXPECT_EQ("\"9301000000000000\"", CallStr("ds_map_write", {m}));
    Call("ds_map_add", {m, S("k"), N(2)});
    // The key comes before its value. A string is a kind, a byte length and its bytes, so "k" is
    // 01000000, 01000000, 6B.
    EXPECT_EQ("\"930100000100000001000000010000006B000000000000000000000040\"", CallStr("ds_map_write", {m}));

    RValue g = Call("ds_grid_create", {N(2), N(1)});
    Call("ds_grid_set", {g, N(0), N(0), N(1)});
    Call("ds_grid_set", {g, N(1), N(0), N(2)});
    // Width and height stand where the other kinds have a single count, and the cells follow
    // without coordinates.
    EXPECT_EQ("\"5B020000020000000100000000000000000000000000F03F000000000000000000000040\"",
              CallStr("ds_grid_write", {g}));

    RValue s = Call("ds_stack_create", {});
    Call("ds_stack_push", {s, N(1), S("ab")});
    // Values go out from the bottom of the stack up, so the 1 pushed first also comes first.
    EXPECT_EQ("\"670000000200000000000000000000000000F03F01000000020000006162\"", CallStr("ds_stack_write", {s}));

    RValue p = Call("ds_priority_create", {});
    Call("ds_priority_add", {p, S("x"), N(3)});
    // The priority 3 is written ahead of the value "x", though ds_priority_add takes them the
    // other way round.
    EXPECT_EQ("\"F701000001000000000000000000000000000840010000000100000078\"", CallStr("ds_priority_write", {p}));

    // The queue writes its whole value array: 16 slots after the first growth.
    RValue q = Call("ds_queue_create", {});
    Call("ds_queue_enqueue", {q, S("a"), N(5)});
    std::string zeros;
    // An unused slot is written as the number 0, a kind and a double of zero bytes: 12 bytes or 24
    // digits. Two live slots and these 14 make the 16 that the header states.
    for (int i = 0; i < 14; ++i) zeros += "000000000000000000000000";
    EXPECT_EQ("\"CB000000020000000000000010000000010000000100000061000000000000000000001440" + zeros + "\"",
              CallStr("ds_queue_write", {q}));

    // int32, int64, bool, undefined, a reference and a nested array.
    RValue mixed = Call("ds_list_create", {});
    RValue inner = A({N(1), S("z")});
    Call("ds_list_add", {mixed, RValue_Int32(-5), RValue_Int64(1ll << 40), B(true), RValue_Undefined(),
                         Ref(REFTAG_DS_MAP, 3), inner});
    // A bool is stored as a double, undefined as its kind alone, a reference as its index and then
    // its tag, and an array as a length followed by elements in this same form. -5 shows as
    // FBFFFFFF, and 1 << 40 has its one set bit in the sixth of eight bytes.
    EXPECT_EQ("\"2F0100000600000007000000FBFFFFFF0A00000000000000000100000D000000000000000000F03F050000000F000000"
              "0300000002000002020000000200000000000000000000000000F03F01000000010000007A\"",
              CallStr("ds_list_write", {mixed}));
}

// Writes a structure, reads the text into a fresh one and writes that again; equal texts mean that
// nothing the format records was lost. The list, map and grid are also compared value by value,
// since a loss made by the writer itself would leave both texts equal.
TEST_F(DsTextForm, EveryKindRoundTrips)
{
    RValue nested = A({N(1), A({S("deep"), RValue_Int64(-7)}), B(false)});
    std::vector<RValue> values = {N(0.1), S(""), S("text"), nested, RValue_Int32(3), RValue_Int64(-1),
                                  B(true), RValue_Undefined(), Ref(REFTAG_DS_GRID, 2), N(-1e300)};
    // The kinds that can be filled from one plain sequence of values; maps and grids need keys or
    // coordinates and follow further down.
    const char* kinds[] = {"ds_stack", "ds_queue", "ds_list", "ds_priority"};
    for (const char* kind : kinds) {
        std::string k = kind;
        RValue a = Call((k + "_create").c_str(), {});
        for (RValue& v : values) {
            if (k == "ds_stack") Call("ds_stack_push", {a, v});
            else if (k == "ds_queue") Call("ds_queue_enqueue", {a, v});
            else if (k == "ds_list") Call("ds_list_add", {a, v});
            else Call("ds_priority_add", {a, v, v});
        }
        if (k == "ds_queue") Call("ds_queue_dequeue", {a});   // head moves off 0
        // For the queue, ten values less the one dequeued leave a size of 9, so a reader that
        // ignored the stored head would show up in the size check below.
        RValue text = Call((k + "_write").c_str(), {a});
        RValue b = Call((k + "_create").c_str(), {});
        Call((k + "_read").c_str(), {b, text});
        EXPECT_EQ(Fmt(text), CallStr((k + "_write").c_str(), {b})) << kind;
        EXPECT_EQ(CallStr((k + "_size").c_str(), {a}), CallStr((k + "_size").c_str(), {b})) << kind;
    }
    // Contents, one by one, for the list.
    RValue l = Call("ds_list_create", {});
    for (RValue& v : values) Call("ds_list_add", {l, v});
    RValue l2 = Call("ds_list_create", {});
    Call("ds_list_read", {l2, Call("ds_list_write", {l})});
    for (int i = 0; i < int(values.size()); ++i)
        EXPECT_EQ(Fmt(values[i]), CallStr("ds_list_find_value", {l2, N(i)})) << i;

    RValue m = Call("ds_map_create", {});
    for (int i = 0; i < int(values.size()); ++i) {
        // Arrays and undefined are left out as keys. The index i stays the value, so the key
        // "text" still maps to 2 below.
        if (values[i].Kind() == VALUE_ARRAY || values[i].Kind() == VALUE_UNDEFINED) continue;
        Call("ds_map_add", {m, values[i], N(i)});
    }
    Call("ds_map_add", {m, S("arr"), nested});
    RValue m2 = Call("ds_map_create", {});
    Call("ds_map_read", {m2, Call("ds_map_write", {m})});
    // Comparing whole texts also requires both maps to write their entries in the same order.
    EXPECT_EQ(CallStr("ds_map_write", {m}), CallStr("ds_map_write", {m2}));
    EXPECT_EQ(Fmt(nested), CallStr("ds_map_find_value", {m2, S("arr")}));
    EXPECT_EQ("2", CallStr("ds_map_find_value", {m2, S("text")}));

    RValue g = Call("ds_grid_create", {N(3), N(2)});
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 2; ++y) Call("ds_grid_set", {g, N(x), N(y), values[size_t(x * 2 + y)]});
    // Starts at 1 by 1, so the read has to take its size from the text and not from the grid it
    // fills.
    RValue g2 = Call("ds_grid_create", {N(1), N(1)});
    Call("ds_grid_read", {g2, Call("ds_grid_write", {g})});
    EXPECT_EQ("3", CallStr("ds_grid_width", {g2}));
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 2; ++y)
            EXPECT_EQ(Fmt(values[size_t(x * 2 + y)]), CallStr("ds_grid_get", {g2, N(x), N(y)}));
}

// A struct and an ownership mark have no place in the text: the struct comes back as undefined,
// and a marked id comes back as a plain reference. Were marks kept, a copy and its source would
// both own the same map, and destroying one would take it from the other.
TEST_F(DsTextForm, StructsAndMarksAreNotKept)
{
    RValue l = Call("ds_list_create", {});
    RValue st;
    st.kind = VALUE_OBJECT;
    st.flags = 0;
    st.obj = CScriptObject::Alloc(0, VALUE_UNSET, OBJKIND_STRUCT);
    Call("ds_list_add", {l, st, N(4)});
    // The struct leaves its kind, 06000000, with nothing after it; the next four bytes are already
    // the kind of the number 4. The count stays 2, so later values keep their positions.
    EXPECT_EQ("\"2F0100000200000006000000000000000000000000001040\"", CallStr("ds_list_write", {l}));
    RValue back = Call("ds_list_create", {});
    Call("ds_list_read", {back, Call("ds_list_write", {l})});
    EXPECT_EQ("undefined", CallStr("ds_list_find_value", {back, N(0)}));
    EXPECT_EQ("4", CallStr("ds_list_find_value", {back, N(1)}));

    RValue owner = Call("ds_list_create", {});
    RValue m = Call("ds_map_create", {});
    Call("ds_list_add", {owner, m});
    Call("ds_list_mark_as_map", {owner, N(0)});
    RValue text = Call("ds_list_write", {owner});
    // The kind reads 0F000000, that of an unmarked reference, so the mark bits were taken off
    // before writing.
    EXPECT_EQ("\"2F010000010000000F0000000000000002000002\"", Fmt(text));
    RValue copy = Call("ds_list_create", {});
    Call("ds_list_read", {copy, text});
    EXPECT_EQ("false", CallStr("ds_list_is_map", {copy, N(0)}));
    Call("ds_list_destroy", {copy});
    EXPECT_EQ("0", CallStr("ds_map_size", {m}));   // not owned by the copy
    // Reading over a list whose values carry marks destroys what they name.
    Call("ds_list_read", {owner, Call("ds_list_write", {l})});
    EXPECT_EQ("false", CallStr("ds_exists", {m, N(1)}));
}

// The version at the head of a text decides how its arrays are laid out. The same array header
// with n = 1 gives flat values under 302 but a list holding one row under 301.
TEST_F(DsTextForm, OlderVersionsReadTheirArrayLayouts)
{
    RValue l = Call("ds_list_create", {});
    // Each text is read into the same list and element 0 is compared. The bool row has a second
    // element for a reason: if the bool took eight bytes, it would swallow that string, and the
    // count of 2 could not be met.
    const struct { const char* text; const char* want; } rows[] = {
        // 302, n = 1: a count m and m values, flat.
        {"2E01000001000000" "02000000" "01000000" "02000000" "00000000000000000000F03F" "000000000000000000000040",
         "[1,2]"},
        // 302, n = 2: two rows.
        {"2E01000001000000" "02000000" "02000000" "01000000" "00000000000000000000F03F" "00000000",
         "[[1],[]]"},
        // 301: always rows, even for one.
        {"2D01000001000000" "02000000" "01000000" "01000000" "00000000000000000000F03F", "[[1]]"},
        // 301 keeps only numbers, strings and arrays; a bool keeps its kind with nothing read.
        {"2D01000002000000" "0D000000" "01000000FFFFFFFF", "false"},
        // 303 strings of length -1 read as empty.
        {"2F01000001000000" "01000000FFFFFFFF", "\"\""},
    };
    for (const auto& r : rows) {
        Call("ds_list_read", {l, S(r.text)});
        EXPECT_EQ(r.want, CallStr("ds_list_find_value", {l, N(0)})) << r.text;
    }
    // The legacy layout: kind, a double and a text; the value is the text.
    Call("ds_list_read", {l, S("2F01000001000000" "00000000" "000000000000F03F" "02000000" "6869"), N(1)});
    EXPECT_EQ("1", CallStr("ds_list_size", {l}));
    EXPECT_EQ("\"hi\"", CallStr("ds_list_find_value", {l, N(0)}));
    RValue s = Call("ds_stack_create", {});
    // A text of length 0 must still produce a string, not the number beside it.
    Call("ds_stack_read", {s, S("67000000" "01000000" "00000000" "0000000000000000" "00000000"), N(1)});
    EXPECT_EQ("\"\"", CallStr("ds_stack_top", {s}));
}

// The other form ds_map_read takes: entries parted by commas, each a digit, a key and a value
// parted by colons. The digit tells which sides are text: 0 neither, 1 the key, 2 the value, 3
// both. Doubles stand highest byte first here, the reverse of the binary form, so 1 is
// 3FF0000000000000.
TEST_F(DsTextForm, PlainTextMaps)
{
    RValue m = Call("ds_map_create", {});
    const struct { const char* text; const char* want; } rows[] = {
        {"0:3FF0000000000000:4000000000000000", "1=2"},
        {"3:6B6579:76616C7565", "\"key\"=\"value\""},
        {"1:61:4008,2:4010000000000000:", "\"a\"=3,4=\"\""},   // a short number leaves the low bytes 0
        {"0:3FF0000000000000:4000000000000000,0:3FF0000000000000:4008000000000000", "1=2"},   // first kept
    };
    for (const auto& r : rows) {
        // The map is reused from row to row, so each read must replace the entries of the one
        // before.
        Call("ds_map_read", {m, S(r.text)});
        std::string got;
        RValue keys = Call("ds_map_keys_to_array", {m});
        for (int i = 0; i < keys.arr->length; ++i) {
            if (i) got += ",";
            got += Fmt(keys.arr->elements[i]) + "=" + CallStr("ds_map_find_value", {m, keys.arr->elements[i]});
        }
        // Order follows the hashes; compare as sets of one or two entries.
        if (std::string(r.want).find(',') != std::string::npos && got != r.want) {
            // Swaps the two entries around the comma. This works because no expected key or value
            // contains a comma itself.
            std::string a = got.substr(0, got.find(',')), b = got.substr(got.find(',') + 1);
            got = b + "," + a;
        }
        EXPECT_EQ(r.want, got) << r.text;
    }
    // Damaged plain texts leave the map empty.
    const char* bad[] = {"0:3FF0000000000000", "4:00:00", "0:3FF00000000000001:00", "1:6:00", "1:6G:00", "0:00:00:00",
                         "", "x", "0"};
    // Between them these have a missing field, a digit past 3, a number with too many digits, an
    // odd digit count, a character that is not hex and a field too many. "keep" is added anew each
    // time, so a size of 0 shows that the old content went as well.
    for (const char* text : bad) {
        Call("ds_map_add", {m, S("keep"), N(1)});
        Call("ds_map_read", {m, S(text)});
        EXPECT_EQ("0", CallStr("ds_map_size", {m})) << text;
    }
    // ds_map_read takes a third argument and ignores it.
    Call("ds_map_read", {m, S("9301000000000000"), N(5)});
    EXPECT_EQ("0", CallStr("ds_map_size", {m}));
}

// Texts that do not hold together are refused whole: the list keeps [7].
TEST_F(DsTextForm, DamagedTextsAreRefused)
{
    // A list of one value, wrapped by the loop in 65 arrays of length 1 with undefined at the
    // core. Arrays nested 64 deep are still accepted, as the test of the self-containing array
    // shows.
    std::string deep = "2F01000001000000";
    for (int i = 0; i < 65; ++i) deep += "0200000001000000";
    deep += "0500000000";
    const char* rows[] = {
        "2C01000000000000",                                   // version 300
        "3001000000000000",                                   // version 304
        "2F010000FFFFFF7F",                                   // count far beyond the data
        "2F010000FFFFFFFF",                                   // negative count
        "2F01000001000000000000000000",                       // number cut short
        "2F0100000100000001000000050000006162",               // text longer than the data
        "2F01000001000000010000000FFFFFFF6162",               // negative text length
        "2F010000010000000200000000FFFF7F",                   // array count beyond the data
        "2F0100000100000002000000FFFFFFFF",                   // negative array count
        "2E01000001000000020000000200000001000000",           // 302 rows cut short
        "2F01",                                               // no version
        deep.c_str(),                                         // arrays nested 65 deep
    };
    RValue l = Call("ds_list_create", {});
    Call("ds_list_add", {l, N(7)});
    // The list is never refilled between rows, so a reader that cleared it or added values before
    // it had checked the whole text would fail this row and the ones after it.
    for (const char* text : rows) {
        Call("ds_list_read", {l, S(text)});
        EXPECT_EQ("1", CallStr("ds_list_size", {l})) << text;
        EXPECT_EQ("7", CallStr("ds_list_find_value", {l, N(0)})) << text;
    }
    // 63 levels are fine.
    std::string ok = "2F01000001000000";
    for (int i = 0; i < 63; ++i) ok += "0200000001000000";
    ok += "05000000";
    Call("ds_list_read", {l, S(ok.c_str())});
    EXPECT_EQ("[", CallStr("ds_list_find_value", {l, N(0)}).substr(0, 1));

    RValue q = Call("ds_queue_create", {});
    Call("ds_queue_enqueue", {q, N(7)});
    // The header order is tail, head, capacity. The first row therefore claims tail 1 and head 2,
    // and the fourth a head of -1.
    const char* queues[] = {
        "CB000000" "01000000" "02000000" "02000000" "05000000" "05000000",   // head after tail
        "CB000000" "03000000" "00000000" "02000000" "05000000" "05000000",   // tail beyond capacity
        "CB000000" "00000000" "00000000" "FFFFFFFF",                         // negative capacity
        "CB000000" "00000000" "FFFFFFFF" "01000000" "05000000",              // negative head
        "CB000000" "01000000" "00000000" "FFFFFF7F" "05000000",              // capacity beyond the data
    };
    for (const char* text : queues) {
        Call("ds_queue_read", {q, S(text)});
        EXPECT_EQ("7", CallStr("ds_queue_head", {q})) << text;
    }
    RValue g = Call("ds_grid_create", {N(1), N(1)});
    // A negative width, a size far beyond the data, and two cells announced with one given. In the
    // second, 2147483647 times itself leaves 1 in its low 32 bits, which would match the single
    // cell that follows if the product were taken in 32 bits.
    const char* grids[] = {
        "5B020000" "FFFFFFFF" "01000000",
        "5B020000" "FFFFFF7F" "FFFFFF7F" "05000000",
        "5B020000" "02000000" "01000000" "05000000",
    };
    for (const char* text : grids) {
        Call("ds_grid_read", {g, S(text)});
        EXPECT_EQ("1", CallStr("ds_grid_width", {g})) << text;
    }
    RValue p = Call("ds_priority_create", {});
    // Two entries need two priorities and two values, four in all, and the text ends after three.
    Call("ds_priority_read", {p, S("F701000002000000" "05000000" "05000000" "05000000")});
    EXPECT_EQ("0", CallStr("ds_priority_size", {p}));
    RValue m = Call("ds_map_create", {});
    Call("ds_map_add", {m, N(1), N(1)});
    Call("ds_map_read", {m, S("93010000FFFFFF3F0500000005000000")});
    // A map differs from the list, queue and grid above: a refused text still leaves it empty, and
    // the entry 1=1 is gone.
    EXPECT_EQ("0", CallStr("ds_map_size", {m}));
}

// A grid of no cells may be two thousand million columns wide: writing,
// reading and clearing it walk no columns.
TEST_F(DsTextForm, WideGridWithoutRowsCostsNothing)
{
    RValue g = Call("ds_grid_create", {N(2000000000), N(0)});
    RValue text = Call("ds_grid_write", {g});
    // The width is kept although there are no cells: 2000000000 is 77359400 in hex, written lowest
    // byte first as 00943577.
    EXPECT_EQ("\"5B0200000094357700000000\"", Fmt(text));
    Call("ds_grid_clear", {g, N(1)});
    RValue h = Call("ds_grid_create", {N(1), N(1)});
    Call("ds_grid_read", {h, text});
    EXPECT_EQ("2e+09", CallStr("ds_grid_width", {h}));
    EXPECT_EQ("0", CallStr("ds_grid_height", {h}));
}

// Calls the classes directly to see the bool that their readers return. False means that the text
// was refused; for a map that does not mean it was left as it was.
TEST_F(DsTextForm, ReadersReportWhetherTheyTookTheText)
{
    CDsMap m;
    RValue k = S("k"), v = N(1);
    m.Add(&k, &v);
    EXPECT_TRUE(m.ReadFromString("9301000000000000"));
    EXPECT_EQ(0, m.Count());
    m.Add(&k, &v);
    // The text is well formed but carries a list's version, so a map refuses it and is emptied all
    // the same.
    EXPECT_FALSE(m.ReadFromString("2F01000000000000"));
    EXPECT_EQ(0, m.Count());
    EXPECT_FALSE(m.ReadFromString(nullptr));
    EXPECT_FALSE(m.ReadFromString("9"));
    EXPECT_TRUE(m.ReadFromString("0:3FF0000000000000:4000000000000000"));
    EXPECT_EQ(1, m.Count());

    CDsList l;
    EXPECT_TRUE(l.ReadFromString("2F01000000000000", false));
    EXPECT_FALSE(l.ReadFromString("9301000000000000", false));
    EXPECT_FALSE(l.ReadFromString(nullptr, false));
    EXPECT_TRUE(l.ReadFromString("2f0100000100000000000000000000000000f03f", false));   // either case
    ASSERT_EQ(1, l.count);
    EXPECT_EQ(1.0, l.values[0].real);
    CDsStack s;
    // The lowest version accepted is checked from both sides: 101 is read, and 100 is refused
    // although the rest of the text is the same.
    EXPECT_TRUE(s.ReadFromString("6500000000000000", false));    // version 101
    EXPECT_FALSE(s.ReadFromString("6400000000000000", false));   // 100
    CDsGrid g;
    EXPECT_TRUE(g.ReadFromString("5B020000000000000000000000", false));   // trailing text ignored
    CDsPriority p;
    EXPECT_TRUE(p.ReadFromString("F501000000000000", false));    // 501
    CDsQueue q;
    EXPECT_TRUE(q.ReadFromString("C90000000000000000000000000000000", false));   // 201
}

// The text is no map at all, yet the old entries go, and with them the list that the map owned
// through ds_map_add_list.
TEST_F(DsTextForm, MapReadDestroysWhatTheMapOwned)
{
    RValue m = Call("ds_map_create", {});
    RValue l = Call("ds_list_create", {});
    Call("ds_map_add_list", {m, S("l"), l});
    Call("ds_map_read", {m, S("not a map")});
    EXPECT_EQ("false", CallStr("ds_exists", {l, N(2)}));
    EXPECT_EQ("0", CallStr("ds_map_size", {m}));
}

TEST_F(DsTextForm, QueueKeepsOnlyItsLiveSlots)
{
    // tail 2, head 1, capacity 3: slot 0 holds a text the queue does not count.
    RValue q = Call("ds_queue_create", {});
    Call("ds_queue_read", {q, S("CB000000" "02000000" "01000000" "03000000"
                                "01000000" "01000000" "61"
                                "00000000" "000000000000F03F"
                                "05000000")});
    EXPECT_EQ("1", CallStr("ds_queue_size", {q}));
    EXPECT_EQ("1", CallStr("ds_queue_head", {q}));
    // Slots 0 and 2 lie outside the live range, which is slot 1 alone. Both come back as the
    // number 0, so the text "a" and the undefined read into them are dropped, while tail, head and
    // capacity stay as read.
    EXPECT_EQ("\"CB00000002000000010000000300000000000000000000000000000000000000000000000000F03F000000000000000000000000\"",
              CallStr("ds_queue_write", {q}));
    Call("ds_queue_enqueue", {q, N(2)});   // grows past the capacity read
    EXPECT_EQ("1", CallStr("ds_queue_dequeue", {q}));
    EXPECT_EQ("2", CallStr("ds_queue_dequeue", {q}));
}

// An array that contains itself has no end, so the writer must stop at a fixed depth, and the
// reader must accept what it then wrote.
TEST_F(DsTextForm, SelfContainingArrayIsWrittenWithBoundedDepth)
{
    RValue a = A({N(1)});
    RValue_ArraySet(&a, &a, nullptr, 1);   // a[1] = a
    RValue l = Call("ds_list_create", {});
    Call("ds_list_add", {l, a});
    RValue text = Call("ds_list_write", {l});
    RValue back = Call("ds_list_create", {});
    Call("ds_list_read", {back, text});
    EXPECT_EQ("1", CallStr("ds_list_size", {back}));
    RValue v = Call("ds_list_find_value", {back, N(0)});
    int depth = 0;
    const RValue* p = &v;
    // Follows element 1 inward, counting arrays. The length check stops the walk at anything that
    // is not a copy of the original pair.
    while (p->Kind() == VALUE_ARRAY && p->arr->length == 2) {
        p = &p->arr->elements[1];
        ++depth;
    }
    // 64 arrays are written, and undefined stands where the 65th would be. This has to agree with
    // the reader's limit: one level more and the list's own text would be refused.
    EXPECT_EQ(64, depth);
    EXPECT_EQ(VALUE_UNDEFINED, p->Kind());
    // Break the cycle so the array can go.
    RValue u = RValue_Undefined();
    RValue_ArraySet(&a, &u, nullptr, 1);
}

// ---------------------------------------------------------------------------
// Against the python3 model of the format

std::string RunPython(const std::string& args, const std::string& input)
{
    // A file of this process's own: tests of this file may run side by side.
    char in[] = "/tmp/ds_text_input_XXXXXX";
    // mkstemp replaces the X's in place, so from here on the array holds the real file name; it
    // has to be a writable array for that.
    int fd = mkstemp(in);
    // An empty result stands for failure. Both callers expect text, so their checks fail on it.
    if (fd < 0) return "";
    FILE* f = fdopen(fd, "w");
    if (!f) return "";
    std::fputs(input.c_str(), f);
    // Closing also flushes, so the whole input is on disk before python3 opens the file. It closes
    // the descriptor from mkstemp too, since fdopen took it over.
    std::fclose(f);
    std::string cmd = "python3 " + std::string(VANTOR_SOURCE_DIR) + "/tests/StdLib/ds_text_reference.py " + args +
                      " < " + std::string(in);
    // popen runs the command through a shell, which is what makes the input redirection work.
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    // A line longer than the buffer arrives in pieces, which the appends join again.
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // Waits for the child to end, so the input file is removed after its last use.
    pclose(p);
    std::remove(in);
    return out;
}

// Sends one text of each kind through the model and compares its reading with what was stored
// here. An error made alike by this writer and its reader would pass a round trip but not this.
TEST_F(DsTextForm, PythonModelDecodesWhatIsWritten)
{
    RValue l = Call("ds_list_create", {});
    Call("ds_list_add", {l, N(1.5), S("héllo"), A({N(2), A({S("x")})}), RValue_Int32(7), RValue_Int64(-9),
                         B(false), RValue_Undefined(), Ref(REFTAG_DS_QUEUE, 11)});
    RValue s = Call("ds_stack_create", {});
    Call("ds_stack_push", {s, N(3), S("top")});
    RValue q = Call("ds_queue_create", {});
    Call("ds_queue_enqueue", {q, N(1), N(2)});
    // Moves the head to 1, and the slot left behind is written as 0: the model must show 2/1/16
    // for tail, head and capacity, then 0,2.
    Call("ds_queue_dequeue", {q});
    RValue m = Call("ds_map_create", {N(1)});
    Call("ds_map_add", {m, S("k"), N(2)});
    Call("ds_map_add", {m, N(3), S("v")});
    RValue p = Call("ds_priority_create", {});
    Call("ds_priority_add", {p, S("five"), N(5)});
    // Added after "five" though its priority is lower; the expected text keeps the order of
    // adding, so the writer does not sort.
    Call("ds_priority_add", {p, S("one"), N(1)});
    RValue g = Call("ds_grid_create", {N(2), N(2)});
    // Cells are written column by column. In a 2 by 2 grid, x = 1 and y = 0 is therefore the third
    // value, as the expected line shows.
    Call("ds_grid_set", {g, N(1), N(0), S("c")});
    // Takes the bare text, without the quotes that CallStr would add, and copies it into a
    // std::string for the input.
    auto hex = [&](const char* fn, RValue v) {
        RValue text = Call(fn, {v});   // held by the fixture
        return std::string(RValue_StringText(&text));
    };
    std::string input = std::string("list ") + hex("ds_list_write", l) + "\nstack " + hex("ds_stack_write", s) +
                        "\nqueue " + hex("ds_queue_write", q) + "\nmap " + hex("ds_map_write", m) + "\npriority " +
                        hex("ds_priority_write", p) + "\ngrid " + hex("ds_grid_write", g) + "\n";
    std::string zeros;
    for (int i = 0; i < 14; ++i) zeros += ",0";
    EXPECT_EQ("list 1.5,\"héllo\",[2,[\"x\"]],i7,l-9,false,undefined,ds_queue:11\n"
              "stack 3,\"top\"\n"
              "queue 2/1/16 0,2" + zeros + "\n"
              "map \"k\"=2,3=\"v\"\n"
              "priority \"five\"@5,\"one\"@1\n"
              "grid 2x2 0,0,\"c\",0\n",
              RunPython("decode", input));
}

// The opposite direction: texts made by the model, not by this writer, are read and checked
// through the builtins.
TEST_F(DsTextForm, TextsOfThePythonModelRead)
{
    std::string out = RunPython("encode", "");
    std::map<std::string, std::string> texts;
    size_t pos = 0;
    // Splits the output into lines of a kind, a space and a hex text, keyed by the kind. A last
    // line without a newline is still taken, and then ends the loop.
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        std::string line = out.substr(pos, nl - pos);
        texts[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
        pos = nl == std::string::npos ? out.size() : nl + 1;
    }
    ASSERT_EQ(6u, texts.size()) << "python3 model did not run";

    RValue l = Call("ds_list_create", {});
    Call("ds_list_read", {l, S(texts["list"].c_str())});
    std::string got;
    for (int i = 0; i < 4; ++i) got += CallStr("ds_list_find_value", {l, N(i)}) + ";";
    EXPECT_EQ("1.5;\"héllo\";[2,[\"x\"]];i-9;", got);
    EXPECT_EQ("4", CallStr("ds_list_size", {l}));

    RValue s = Call("ds_stack_create", {});
    Call("ds_stack_read", {s, S(texts["stack"].c_str())});
    // Pops run from the end of the text backwards, so the value written last comes out first.
    EXPECT_EQ("l-1099511627776", CallStr("ds_stack_pop", {s}));
    EXPECT_EQ("true", CallStr("ds_stack_pop", {s}));

    RValue q = Call("ds_queue_create", {});
    Call("ds_queue_read", {q, S(texts["queue"].c_str())});
    EXPECT_EQ("2", CallStr("ds_queue_size", {q}));
    EXPECT_EQ("\"a\"", CallStr("ds_queue_dequeue", {q}));
    EXPECT_EQ("\"b\"", CallStr("ds_queue_dequeue", {q}));

    RValue m = Call("ds_map_create", {});
    Call("ds_map_read", {m, S(texts["map"].c_str())});
    EXPECT_EQ("2", CallStr("ds_map_find_value", {m, S("k")}));
    EXPECT_EQ("ds_list:4", CallStr("ds_map_find_value", {m, N(3)}));

    RValue p = Call("ds_priority_create", {});
    Call("ds_priority_read", {p, S(texts["priority"].c_str())});
    // Minimum and maximum are asked for separately, which shows that each value kept its own
    // priority.
    EXPECT_EQ("\"one\"", CallStr("ds_priority_find_min", {p}));
    EXPECT_EQ("\"five\"", CallStr("ds_priority_find_max", {p}));

    RValue g = Call("ds_grid_create", {N(0), N(0)});
    Call("ds_grid_read", {g, S(texts["grid"].c_str())});
    // Checking (0,1) and (1,0) against different values would catch a reader that took the cells
    // row by row.
    EXPECT_EQ("2", CallStr("ds_grid_get", {g, N(0), N(1)}));
    EXPECT_EQ("3", CallStr("ds_grid_get", {g, N(1), N(0)}));
    EXPECT_EQ("undefined", CallStr("ds_grid_get", {g, N(1), N(1)}));
}

} // namespace
} // namespace ds_text_form_test
