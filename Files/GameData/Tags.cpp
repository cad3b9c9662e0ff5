// The tag table (interned tag texts and each asset's tags, keyed by
// kind << 24 | index), the TAGS chunk reader and the tag built-ins.
#include "Files/GameData/Tags.h"
#include "Files/GameData/GameFileInternal.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Holds which tags each asset carries and answers script queries about them. Tags_Load and
// asset_add_tags store through Intern, which turns a text into a pointer into s_names, and
// FindOrAdd, which gives the asset's entry. The queries go through Known and Find instead, so
// asking adds nothing. An asset argument becomes a key in AssetKey, a tag argument becomes
// pointers through TagNames and Resolve, and Holds then compares those pointers. The three
// containers refer to one another, so Tags_Reset empties them together, and Tags_Load calls it
// before reading.
constexpr int kScriptKind = 5;
constexpr int32_t kScriptBase = 100000;

using Tag = const std::string*;

// Tag texts, one stored copy each (element addresses stay put): tags are
// compared by these pointers everywhere else.
std::unordered_set<std::string> s_names;
// Each tagged asset's tags, in the order the assets were first tagged.
struct Entry {
    // The high byte gives the kind back and the low 24 bits the index, which is how the tag_get
    // built-ins rebuild the asset.
    int32_t          key;
    // Holds no tag twice: both places that push test Holds first.
    std::vector<Tag> tags;
};
// Entries are not erased singly, even when their tags are gone, so the positions in s_byKey stay
// right until Tags_Reset.
std::vector<Entry> s_entries;
// Positions rather than pointers, because s_entries moves its elements when it grows.
std::unordered_map<int32_t, size_t> s_byKey;

// Scripts are keyed by 100000 + their index, whichever form named them.
int32_t KeyOf(int kind, int32_t index)
{
    // Script 3 becomes 100003 and so key 0x050186A3; index 100003 skips the addition and gives the
    // same key.
    if (kind == kScriptKind && index >= 0 && index < kScriptBase) index += kScriptBase;
    // The mask keeps an index, -1 included, from spilling into the kind byte.
    return int32_t((uint32_t(kind) << 24) | (uint32_t(index) & 0xFFFFFFu));
}

// insert returns the stored element when the text is already there, so equal texts give equal
// pointers until Tags_Reset.
Tag Intern(const char* text) { return &*s_names.insert(text).first; }
Tag Known(const char* text)
{
    auto it = s_names.find(text);
    return it == s_names.end() ? nullptr : &*it;
}

// The pointer goes stale once FindOrAdd adds another entry.
Entry* Find(int32_t key)
{
    auto it = s_byKey.find(key);
    return it == s_byKey.end() ? nullptr : &s_entries[it->second];
}

Entry* FindOrAdd(int32_t key)
{
    if (Entry* e = Find(key)) return e;
    // The size is read before push_back, so it is the position the new entry is about to take.
    s_byKey.emplace(key, s_entries.size());
    s_entries.push_back({key, {}});
    return &s_entries.back();
}

bool Holds(const Entry& e, Tag tag) { return std::find(e.tags.begin(), e.tags.end(), tag) != e.tags.end(); }

} // namespace

void Tags_Reset()
{
    s_names.clear();
    s_entries.clear();
    s_byKey.clear();
}

bool Tags_Load(const uint8_t* body, uint32_t length, uint8_t*, size_t)
{
    const ChunkView c{"TAGS", body, length};
    // Comes before the checks, so a rejected chunk leaves no tags of an earlier load behind.
    Tags_Reset();
    if (!c.has(0, 8)) return GameFile_Fail(c.tag, c.fileOffset(), "the chunk holds no version and count");
    const uint32_t version = Rd32(body);
    if (version != 1) {
        ReleaseConsole.Output("unknown TAGS_VERSION:%d expected:%d\n", int(version), 1);
        return true;
    }
    // A text of the chunk, interned by its text: a chunk storing one tag
    // twice still gives one tag.
    auto text = [&c](uint64_t at, uint32_t offset, Tag* out) {
        const char* t = GameFile_String(offset);
        if (!t) return GameFile_Fail(c.tag, at, "tag text at 0x%x lies outside the file", offset);
        *out = Intern(t);
        return true;
    };
    const int32_t tagCount = RdS32(body + 4);
    // The extra 4 bytes are the entry count behind the tag offsets; the 64-bit product cannot wrap
    // past the check.
    if (tagCount < 0 || !c.has(8, 4ull * uint32_t(tagCount) + 4))
        return GameFile_Fail(c.tag, c.fileOffset() + 4, "%d tags run past the chunk", tagCount);
    Tag tag;
    // The pointers are not used here: the loop checks the texts and puts them into s_names, even
    // those no entry mentions.
    for (int32_t i = 0; i < tagCount; ++i)
        if (!text(c.fileOffset() + 8 + 4ull * uint32_t(i), Rd32(body + 8 + 4ull * uint32_t(i)), &tag)) return false;
    // With 3 tags the list begins at 8 + 12 = 20, so the entry count is at 20 and the first entry
    // offset at 24.
    const uint64_t list = 8 + 4ull * uint32_t(tagCount);
    const int32_t entryCount = RdS32(body + list);
    if (entryCount < 0 || !c.has(list + 4, 4ull * uint32_t(entryCount)))
        return GameFile_Fail(c.tag, c.fileOffset() + list, "%d entries run past the chunk", entryCount);
    for (int32_t i = 0; i < entryCount; ++i) {
        // Counts from the start of the file image, not of the chunk; the 8 bytes checked next
        // cover the entry's key and tag count.
        const uint32_t off = Rd32(body + list + 4 + 4ull * uint32_t(i));
        if (!GameFile_InImage(off, 8)) return GameFile_Fail(c.tag, off, "entry %d lies outside the file", i);
        const uint8_t* e = g_GameFile.image + off;
        const int32_t key = RdS32(e), n = RdS32(e + 4);
        if (n < 0 || !GameFile_InImage(uint64_t(off) + 8, 4ull * uint32_t(n)))
            return GameFile_Fail(c.tag, uint64_t(off) + 4, "entry %d: %d tags run past the file", i, n);
        // KeyOf moves a plain script index to its 100000 form, and entries that share a key merge
        // into one.
        Entry* entry = FindOrAdd(KeyOf(int(uint32_t(key) >> 24), key & 0xFFFFFF));
        for (int32_t k = 0; k < n; ++k) {
            if (!text(uint64_t(off) + 8 + 4ull * uint32_t(k), Rd32(e + 8 + 4ull * uint32_t(k)), &tag)) return false;
            if (!Holds(*entry, tag)) entry->tags.push_back(tag);
        }
    }
    return true;
}

// ---- Built-ins --------------------------------------------------------------------

namespace {

const char* KindName(int kind)
{
    static const char* const kNames[] = {"object", "sprite", "sound", "room", "path", "script", "font", "timeline",
                                         "shader", "sequence", "animation curve", "particle system", "unknown", "tile set"};
    // The type number comes from the script, so values outside the list need a word too.
    return kind >= 0 && kind < int(std::size(kNames)) ? kNames[kind] : "unknown";
}

// The texts of a tags argument: a string, or the strings of an array (other
// elements skipped). Anything else is logged; ok is then false.
std::vector<const char*> TagNames(const RValue* args, int index, const char* name, bool* ok)
{
    std::vector<const char*> names;
    *ok = true;
    const RValue& v = args[index];
    if (v.Kind() == VALUE_STRING) {
        if (const char* t = RValue_StringText(&v)) names.push_back(t);
        return names;
    }
    if (v.Kind() == VALUE_ARRAY) {
        // An array without storage is an error, while a stored array of length 0 gives no names
        // and leaves ok true.
        if (!v.arr || !v.arr->elements) {
            DebugConsole.Output("%s: array parameter %d invalid\n", name, index + 1);
            *ok = false;
            return names;
        }
        for (int32_t i = 0; i < v.arr->length; ++i)
            if (v.arr->elements[i].Kind() == VALUE_STRING)
                if (const char* t = RValue_StringText(&v.arr->elements[i])) names.push_back(t);
        return names;
    }
    DebugConsole.Output("%s: parameter %d should be string or array of strings\n", name, index + 1);
    *ok = false;
    return names;
}

// The known tags among the names; with add, unknown names become tags.
std::vector<Tag> Resolve(const std::vector<const char*>& names, bool add)
{
    std::vector<Tag> tags;
    // Unknown names are dropped when add is false, so the result can be shorter than names;
    // F_AssetHas relies on that.
    for (const char* n : names)
        if (Tag t = add ? Intern(n) : Known(n)) tags.push_back(t);
    return tags;
}

// The asset argument (position 0) with its optional type at typeArg: the
// key, or false after an error.
bool AssetKey(const RValue* args, int argc, int typeArg, const char* builtin, int32_t* key, int32_t* index)
{
    // typeArg is also the number of arguments before the type: with 2, calls of two or three
    // arguments pass.
    if (argc != typeArg && argc != typeArg + 1) {
        Error_Raise("%s() - wrong number of arguments", builtin);
        return false;
    }
    const bool typed = argc == typeArg + 1;
    const int type = typed ? Arg_GetInt32(args, typeArg) : -1;
    int kind = -1;
    *index = -1;
    const RValue& a = args[0];
    if (a.Kind() == VALUE_STRING || a.Kind() == VALUE_REF) {
        // If no asset reference comes out of this, index stays -1 and the function still returns
        // true; the built-ins that change tags test index for that.
        RValue ref = a;
        if (a.Kind() == VALUE_STRING) Asset_MakeRef(RValue_StringText(&a), &ref);
        if (ref.Kind() == VALUE_REF && (uint32_t(RValue_RefTag(&ref)) & 0xFF000000u) == uint32_t(REFTAG_ASSET_BASE)) {
            kind = RValue_RefTag(&ref) - REFTAG_ASSET_BASE;
            *index = RValue_RefIndex(&ref);
        }
        // A reference brings its own kind, so a type argument can only confirm it.
        if (typed && *index >= 0 && type != kind) {
            const char* assetName = Asset_GetNameForRef(kind, *index);
            Error_Raise("%s() - asset '%s' is a %s, but optional asset type argument specified a %s", builtin,
                        assetName ? assetName : "<undefined>", KindName(kind), KindName(type));
            return false;
        }
    } else {
        // A bare 3 could be sprite 3 or room 3, so the type has to be given.
        if (!typed) {
            Error_Raise("%s() - asset type argument is required for numeric asset indexes", builtin);
            return false;
        }
        *index = Arg_GetInt32(args, 0);
        kind = type;
    }
    *key = KeyOf(kind, *index);
    return true;
}

void NewArray(RValue& result) { RValue_InitArray(&result); }
void PushString(RValue& array, const char* text)
{
    RValue s = RValue_Undefined();
    RValue_SetString(&s, text);
    Array_Push(array.arr, &s);
    ValueFree(&s);
}

void F_TagGetAssetIds(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Made an array before the checks, so the error paths return an empty one.
    NewArray(result);
    if (argc != 2) {
        Error_Raise("tag_get_asset_ids() - wrong number of arguments");
        return;
    }
    bool ok;
    // ok needs no test: a bad argument yields no names, hence no tags.
    const std::vector<Tag> tags = Resolve(TagNames(args, 0, "tag_get_asset_ids", &ok), false);
    const int type = Arg_GetInt32(args, 1);
    if (tags.empty()) return;
    for (const Entry& e : s_entries) {
        const int kind = int(uint32_t(e.key) >> 24);
        if (type != -1 && kind != type) continue;
        // One shared tag is enough, and walking entries rather than tags lists an asset once
        // however many match.
        if (std::none_of(tags.begin(), tags.end(), [&e](Tag t) { return Holds(e, t); })) continue;
        // With every kind asked for, each reference names its own kind.
        const RValue ref = RValue_Ref(REFTAG_ASSET_BASE + kind, e.key & 0xFFFFFF);
        Array_Push(result.arr, &ref);
    }
}

void F_TagGetAssets(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    NewArray(result);
    if (argc != 1) {
        Error_Raise("tag_get_assets() - wrong number of arguments");
        return;
    }
    bool ok;
    const std::vector<Tag> tags = Resolve(TagNames(args, 0, "tag_get_assets", &ok), false);
    if (tags.empty()) return;
    for (const Entry& e : s_entries) {
        if (std::none_of(tags.begin(), tags.end(), [&e](Tag t) { return Holds(e, t); })) continue;
        // Assets for which no name is found are left out.
        if (const char* name = Asset_GetNameForRef(int(uint32_t(e.key) >> 24), e.key & 0xFFFFFF)) PushString(result, name);
    }
}

void F_AssetGetTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    NewArray(result);
    int32_t key, index;
    if (!AssetKey(args, argc, 1, "asset_get_tags", &key, &index)) return;
    if (const Entry* e = Find(key))
        for (Tag t : e->tags) PushString(result, t->c_str());
}

void F_AssetAddTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(0);
    int32_t key, index;
    if (!AssetKey(args, argc, 2, "asset_add_tags", &key, &index)) return;
    bool ok;
    const std::vector<const char*> names = TagNames(args, 1, "asset_add_tags", &ok);
    if (!ok || index < 0) return;
    // The pointer survives the loop because Resolve grows s_names, not s_entries.
    Entry* e = FindOrAdd(key);
    bool added = false;
    for (Tag t : Resolve(names, true))
        if (!Holds(*e, t)) {
            e->tags.push_back(t);
            added = true;
        }
    // 1 when at least one tag was new; a name given twice is pushed once, since Holds sees the
    // first push.
    result = RValue_Number(added);
}

void F_AssetRemoveTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(0);
    int32_t key, index;
    if (!AssetKey(args, argc, 2, "asset_remove_tags", &key, &index)) return;
    bool ok;
    const std::vector<Tag> tags = Resolve(TagNames(args, 1, "asset_remove_tags", &ok), false);
    Entry* e = index >= 0 ? Find(key) : nullptr;
    if (!e) return;
    bool removed = false;
    for (Tag t : tags) {
        auto it = std::find(e->tags.begin(), e->tags.end(), t);
        if (it == e->tags.end()) continue;
        // The last tag takes the removed one's place.
        *it = e->tags.back();
        e->tags.pop_back();
        removed = true;
    }
    result = RValue_Number(removed);
}

// asset_has_tags (all) and asset_has_any_tag.
template <bool All>
void F_AssetHas(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(0);
    const char* builtin = All ? "asset_has_tags" : "asset_has_any_tag";
    int32_t key, index;
    if (!AssetKey(args, argc, 2, builtin, &key, &index)) return;
    bool ok;
    const std::vector<const char*> names = TagNames(args, 1, "asset_has_tag", &ok);
    const std::vector<Tag> tags = Resolve(names, false);
    const Entry* e = Find(key);
    if (!e || !ok) return;
    auto held = [e](Tag t) { return Holds(*e, t); };
    // An unknown name makes tags shorter than names and fails the test. For an asset with an
    // entry, an empty array gives 1 here and 0 in the other form.
    if (All) result = RValue_Number(tags.size() == names.size() && std::all_of(tags.begin(), tags.end(), held));
    else result = RValue_Number(std::any_of(tags.begin(), tags.end(), held));
}

void F_AssetClearTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Number(0);
    int32_t key, index;
    if (!AssetKey(args, argc, 1, "asset_clear_tags", &key, &index)) return;
    Entry* e = index >= 0 ? Find(key) : nullptr;
    if (!e) return;
    // The emptied entry keeps its place, so the positions in s_byKey still fit.
    e->tags.clear();
    result = RValue_Number(1);
}

} // namespace

void Tags_InitFunctions()
{
    Function_Add("tag_get_asset_ids", F_TagGetAssetIds, 2);
    Function_Add("tag_get_assets", F_TagGetAssets, 1);
    Function_Add("asset_get_tags", F_AssetGetTags, 1);
    Function_Add("asset_add_tags", F_AssetAddTags, 2);
    Function_Add("asset_remove_tags", F_AssetRemoveTags, 2);
    Function_Add("asset_has_tags", F_AssetHas<true>, 2);
    Function_Add("asset_has_any_tag", F_AssetHas<false>, 2);
    Function_Add("asset_clear_tags", F_AssetClearTags, 1);
}
