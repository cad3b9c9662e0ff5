// JSON text and script values, over json-c's object model and tokenizer:
// json_stringify / json_parse (structs, arrays and the marker strings for the
// kinds JSON lacks) and json_encode / json_decode (ds_map and ds_list trees).
//
// Markers: "@ref <family>(<name or number>)" for typed references,
// "@i64@<hex>$i64$" for an int64 no double holds, "@@nan$$", "@@infinity$$"
// and "@@-infinity$$" for the reals JSON cannot write.
#pragma once
#include "Files/Script/Script.h"
#include <string>

struct json_object;
class CDsMap;

// The JSON node of a value (a new node owned by the caller, null for JSON
// null). key is the name under which the value is met (member name, element
// index, or null for the top value); a running json_stringify's filter sees it.
json_object* Json_FromValue(const char* key, const RValue* value);
// Writes the script value of node into out (preset by the caller: undefined at
// the top, the number 0 inside a container); a null node gives undefined. The
// node's members and elements are released as they are converted (the node
// itself stays the caller's to release): the tree is read once.
void Json_ToValue(RValue* out, const char* key, json_object* node);
// Parses text and converts it into out (undefined first). False on a parse
// failure (json_parse raises the parser's message).
bool Json_ParseToValue(RValue* out, const char* text);
// The plain JSON text of a value (no added spaces), written with no
// json_stringify filter in force; "null" when the value gives no node.
std::string Json_PlainText(const RValue* value);
// The game option: refuse text with anything but white space after the value.
void Json_SetRejectsTrailing(bool on);
// A tokenizer run with the nesting limit every JSON reader here uses (128);
// trailing text is not checked. Null when the text does not parse (or is the
// literal null); error (when given) receives json-c's description.
json_object* Json_ParseText(const char* text, const char** error);

// The typed reference a "@ref ..." text names (undefined when the family is
// unknown or the text has no '(').
void Json_DecodeRefMarker(RValue* out, const char* text);
// A marker text's value into out (false, out untouched, for a plain string;
// a malformed or out-of-range "@i64@" text is plain).
bool Json_ReadMarker(RValue* out, const char* text);

// ds_map and ds_list trees. All conversion runs under the data-structure lock.
json_object* DsMap_ToJson(CDsMap* map);
int  DsMap_CreateFromJson(json_object* node);    // new map id (ids depth first)
int  DsList_CreateFromJson(json_object* node);   // new list id
void Json_ToDsScalar(json_object* node, RValue* out);

// A typed reference (tag, index) names something that exists now. The
// owners of the counted families (instances: the last id handed out;
// buffers, surfaces, ...: their table sizes) register their counts; a
// family whose owner has registered none counts 0.
typedef int (*ReferenceCountFunc)();
void Reference_SetCounter(int tag, ReferenceCountFunc count);
bool Reference_IsValid(int tag, int index);

void Json_InitFunctions();
