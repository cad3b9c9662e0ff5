// The overlay's log text and command console: the parts that work on text
// alone (trim, tokens, argument rules, candidate order, history walk), and
// the window that puts them on screen.
#pragma once
#include "Files/Debug/Overlay.h"
#include "Files/Script/Script.h"

#include <string>
#include <vector>

constexpr size_t kLogKeep = 10240;

// Drops the oldest whole lines once the text is longer than kLogKeep: the
// cut is just after the first line break (CR LF and LF CR count as one)
// that ends beyond length - kLogKeep; without one nothing is dropped.
void OverlayConsole_Trim(std::string& text);

// Splits the line in place at whitespace outside double quotes (the quotes
// stay in the tokens); each token ends with a NUL written over its end.
std::vector<char*> OverlayConsole_Tokenize(char* line);

// A command's argument from its token: undefined for an empty token; a
// string without the outer quotes for a quoted one; the global struct for
// "global"; an asset reference for an asset's name; true and false; a
// number (decimal, 0x, 0b); else the token as a string. The value is the
// caller's to release.
void OverlayConsole_Argument(const char* token, RValue* out);

// Candidate order: names that begin with the word first, shorter first,
// then byte by byte.
bool OverlayConsole_CandidateBefore(const char* a, const char* b, const std::string& word);
// The names containing the word (built-in functions, built-in variables,
// object types, the game's strings without space, CR, LF or '@'), in
// candidate order.
std::vector<const char*> OverlayConsole_GatherCandidates(const std::string& word);

// The history cursor after Up (up true) or Down from cursor (-1: none) in a
// history of count entries; both ends wrap; -1 for an empty history.
int OverlayConsole_HistoryStep(int cursor, int count, bool up);
// The highlighted candidate after Up or Down in a popup of count; with no
// candidates it stays as it is.
int OverlayConsole_HighlightStep(int highlighted, int count, bool up);

// Runs a tokenized command line; its output goes to the debug console.
void OverlayConsole_Execute(const std::vector<char*>& tokens);

// The log hook: every line of every channel goes into the log text.
void OverlayConsole_LogHook(const char* line);
// Installs the log hook (keeping the one before it, which still gets every line).
void OverlayConsole_InstallLogHook();

std::unique_ptr<OverlayWindow> Overlay_MakeLogWindow();
