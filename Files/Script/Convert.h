// Value conversions: machine numbers, booleans, pointers and hashes from
// values; readable texts of values; the script language's number literals;
// a text writer for long multi-line texts; the checked allocation.
#pragma once
#include "Files/Script/Value.h"
#include "Files/Host/Host.h"
#include <string>

// Growable text buffer owned by the caller: cursor, base, capacity. Appending
// keeps the text NUL-terminated. Start with all three null/0.
void TextBuffer_Append(char** cursor, char** base, int* capacity, const char* text);
void RValue_ToText(char** cursor, char** base, int* capacity, const RValue* value);
// RValue_ToText's text of the value as a string; a string value's own text
// is taken as it is.
std::string RValue_Text(const RValue* value);

double   RValue_ToReal(const RValue* value);
int32_t  RValue_ToInt32(const RValue* value);
int64_t  RValue_ToInt64(const RValue* value);
int64_t  RValue_ToPointer(const RValue* value);
bool     RValue_ToBool(const RValue* value);
int64_t  RValue_ToHash(const RValue* value);
uint32_t RValue_ToHashArg(const RValue* value);
uint32_t String_HashCrc(const char* text);   // CRC-32 table walk, no final inversion

extern bool g_StrictNumberParse;   // on by default; game option bit 31 clears it
void Convert_SetStrictNumberParse(bool strict);
bool String_ParseInt32(const char* text, int32_t* out);
bool String_ParseInt64(const char* text, int64_t* out);
bool String_ParseReal(const char* text, double* out);
bool String_ParseBool(const char* text, bool* out);
bool String_ToBool(const char* text, bool raiseError, bool* failed);

// Shortest text that reads back as the same double (std::to_chars digits):
// "NaN", "Infinity", "-Infinity", "0" for both zeros; otherwise plain decimal
// notation for 1e-7 <= |v| < 1e21 and "d.ddde+N" / "d.ddde-N" outside (the
// usual script-number layout). Returns the length.
constexpr int NUMBER_TEXT_MAX = 32;
int Number_ToShortestText(double value, char* out /* NUMBER_TEXT_MAX bytes */);

// The struct case of RValue_ToText reads the member toString (own, then along
// the prototype chain): a method is called with no arguments (self = the
// method's bound struct, else the struct; other = the struct; nesting 0 during
// the call; Property_CallToString), and a string result is appended bare. Kinds number, string, undefined, int32, int64, null,
// bool, reference and unset append nothing; any other raises
// "unhandled type for JS_IsCallable %d".

// Long multi-line texts (error reports).
class CTextWriter : public CTextWriterBase {
public:
    CTextWriter();
    ~CTextWriter() override;
    bool IsReady() const override { return true; }
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    const char* Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char* GetText() const { return m_text ? m_text : ""; }
    uint32_t m_capacity;
    uint32_t m_length;
    char*    m_text;
private:
    const char* AppendV(const char* format, va_list args);
};

void* Mem_AllocChecked(int size);
