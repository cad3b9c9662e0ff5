#!/usr/bin/env python3
"""Wiring figures of the runtime's sources.

Prints, for the tree it is run in (or the one named on the command line):

1. the setters that take a function pointer or a table of them, by kind:
   - tables: the setter takes a struct with function-pointer members;
   - single-function setters: it takes function pointers, no table;
   - registries: it takes a key (a tag, a kind, an index ...) beside the
     function or table, so several registrations live side by side;
2. the setters no runtime file calls (a call, or the setter's address
   taken, outside its own declaration and definition; tests, benchmarks
   and fuzz targets do not count);
3. the `extern` variables declared in headers, and those that files of
   another module write (an assignment, a compound assignment, ++ or --,
   on the variable or a member or element of it).

A setter is a function declared in a header whose name has `_Set` or
`_Register` in it (or ends in `Set`). A module is a folder named in
the tables of docs/architecture.md (the longest one that holds the file),
or else the file's folder under Files/ or its top folder.

    tools/wiring-figures.py [repo] [--list]

--list prints every setter and variable with its figures.
"""

import os
import re
import sys

RUNTIME_ROOTS = ("Files", "Platform", "QVAL", "multiplayer")
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".c")
KEYWORDS_BEFORE_CALL = {"return", "else", "do", "case", "throw", "co_return", "new", "delete", "sizeof", "decltype"}


def strip_comments(text):
    """Comments and string literals become blanks; line breaks stay."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif c == "/" and i + 1 < n and text[i + 1] == "*":
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            q = c
            j = i + 1
            while j < n and text[j] != q and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(q + " " * max(0, j - i - 2) + (q if j - i >= 2 else ""))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def source_files(repo, roots):
    for root in roots:
        base = os.path.join(repo, root)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
            for name in sorted(filenames):
                if name.endswith(SOURCE_EXT):
                    path = os.path.join(dirpath, name)
                    yield os.path.relpath(path, repo)


def read(repo, rel):
    with open(os.path.join(repo, rel), encoding="utf-8", errors="replace") as f:
        return strip_comments(f.read())


def module_folders(repo):
    """Folders of the public-header table, longest first."""
    folders = []
    try:
        with open(os.path.join(repo, "docs", "architecture.md"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("|"):
                    folders.extend(re.findall(r"`((?:Files|Platform|QVAL|multiplayer)[^`]*/)`", line))
    except OSError:
        pass
    return sorted(set(folders), key=len, reverse=True)


def module_of(rel, folders):
    for folder in folders:
        if rel.startswith(folder):
            return folder
    parts = rel.split("/")
    if parts[0] == "Files" and len(parts) > 2:
        return "/".join(parts[:2]) + "/"
    return parts[0] + "/"


def split_params(params):
    depth, cur, out = 0, [], []
    for ch in params:
        if ch in "(<[{":
            depth += 1
        elif ch in ")>]}":
            depth -= 1
        if ch == "," and depth == 0:
            out.append("".join(cur).strip())
            cur = []
        else:
            cur.append(ch)
    if "".join(cur).strip():
        out.append("".join(cur).strip())
    return [p for p in out if p and p != "void"]


def balanced(text, start):
    """Index just past the parenthesis that closes the one at start."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return i + 1
    return len(text)


def collect_types(headers):
    """Function-pointer type names, and tables: structs with function-pointer members."""
    fptypes = set()
    for text in headers.values():
        for m in re.finditer(r"typedef[^;{}]*?\(\s*\*\s*(\w+)\s*\)\s*\(", text):
            fptypes.add(m.group(1))
        for m in re.finditer(r"using\s+(\w+)\s*=[^;{}]*?\(\s*\*\s*\)\s*\(", text):
            fptypes.add(m.group(1))
    tables = set()
    for text in headers.values():
        for m in re.finditer(r"\b(?:struct|class)\s+(\w+)\s*(?:final\s*)?(?::[^{;]*)?\{", text):
            start = m.end() - 1
            depth, i = 0, start
            while i < len(text):
                if text[i] == "{":
                    depth += 1
                elif text[i] == "}":
                    depth -= 1
                    if depth == 0:
                        break
                i += 1
            body = text[start + 1:i]
            # members at the struct's own level only
            flat, depth = [], 0
            for ch in body:
                if ch == "{":
                    depth += 1
                elif ch == "}":
                    depth -= 1
                elif depth == 0:
                    flat.append(ch)
            flat = "".join(flat)
            # a table: function pointers make at least half of its data members
            members = fps = 0
            for decl in flat.split(";"):
                decl = decl.strip()
                if not decl or re.match(r"(?:public|private|protected)\s*:", decl) and not decl.split(":", 1)[1].strip():
                    continue
                decl = re.sub(r"^(?:public|private|protected)\s*:\s*", "", decl)
                if re.match(r"(?:using|typedef|friend|static|enum|struct|class|template)\b", decl):
                    continue
                if re.search(r"\(\s*\*\s*\w+\s*\)\s*\(", decl):
                    members += 1
                    fps += 1
                    continue
                if "(" in decl:   # a member function
                    continue
                words = re.findall(r"\w+", decl)
                if not words:
                    continue
                members += 1
                if words[0] in fptypes or (len(words) > 1 and words[0] == "const" and words[1] in fptypes):
                    fps += 1
            if fps and fps * 2 >= members:
                tables.add(m.group(1))
    return fptypes, tables


def param_kind(param, fptypes, tables):
    if re.search(r"\(\s*\*\s*\w*\s*\)\s*\(", param) or re.search(r"std::function\s*<", param):
        return "fn"
    words = re.findall(r"\w+", param)
    for w in words:
        if w in fptypes:
            return "fn"
        if w in tables:
            return "table"
    return "key"


SETTER_NAME = re.compile(r"^\w+_(?:Set|Register)\w*$|^\w+_Set$")


def find_setters(headers, fptypes, tables):
    setters = {}
    for rel, text in headers.items():
        for m in re.finditer(r"(?m)^[ \t]*(?:extern\s+|static\s+|inline\s+)*[\w:<>,*& \t]+?[\s*&](\w+)\s*\(", text):
            name = m.group(1)
            if not SETTER_NAME.match(name):
                continue
            open_at = m.end() - 1
            close = balanced(text, open_at)
            params = split_params(text[open_at + 1:close - 1])
            kinds = [param_kind(p, fptypes, tables) for p in params]
            if "fn" not in kinds and "table" not in kinds:
                continue
            if "key" in kinds:
                kind = "registry"
            elif "table" in kinds:
                kind = "table"
            else:
                kind = "single-function"
            line = text.count("\n", 0, m.start(1)) + 1
            setters.setdefault(name, (kind, rel, line, kinds.count("fn")))
    return setters


def count_runtime_uses(name, texts):
    """Calls of name, or its address taken, that are not its declaration or definition."""
    pat = re.compile(r"\b" + re.escape(name) + r"\b")
    uses = []
    for rel, text in texts.items():
        for m in pat.finditer(text):
            line_start = text.rfind("\n", 0, m.start()) + 1
            before = text[line_start:m.start()].rstrip()
            # "void Name(" / "Type* Name(" / "Type& Name(": a declaration or definition
            t = before.rstrip("*& \t")
            w = re.search(r"(\w+|>)$", t)
            if w and w.group(1) not in KEYWORDS_BEFORE_CALL and (before == t or before[len(t):].strip() in ("*", "&", "**", "")):
                if w.group(1) != ">" or before.endswith((" ", "*", "&")) or True:
                    continue
            uses.append(rel)
    return uses


EXTERN_VAR = re.compile(r"(?m)^[ \t]*extern\s+(?!\"C\")([^;(]*(?:\(\s*&\s*\w+\s*\)\s*\[[^\]]*\])?[^;(]*);")


def find_externs(headers):
    out = []
    for rel, text in headers.items():
        for m in EXTERN_VAR.finditer(text):
            decl = m.group(1)
            line = text.count("\n", 0, m.start()) + 1
            const = bool(re.match(r"\s*(?:__thread\s+|thread_local\s+)?const\b", decl)) or "* const" in decl or "(&" in decl and "const" in decl
            decl = re.sub(r"\[[^\]]*\]", "", decl)
            parts = decl.split(",")
            first = re.findall(r"\w+", parts[0])
            names = [first[-1]] if first else []
            for extra in parts[1:]:
                w = re.findall(r"\w+", extra)
                if w:
                    names.append(w[-1])
            for name in names:
                out.append((name, rel, line, const))
    return out


def writes_of(name, texts):
    """Files that write name: assignment, compound assignment, ++/--, on it or a member or element."""
    access = r"(?:\s*(?:\.|->)\s*\w+|\s*\[[^\]\n]*\])*"
    assign = re.compile(r"(?<![\w.>:])" + re.escape(name) + access + r"\s*(?:[-+*/%&|^]|<<|>>)?=(?!=)")
    incdec = re.compile(r"(?<![\w.>:])" + re.escape(name) + access + r"\s*(?:\+\+|--)|(?:\+\+|--)\s*" + re.escape(name) + r"\b")
    files = []
    for rel, text in texts.items():
        if assign.search(text) or incdec.search(text):
            files.append(rel)
    return files


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    listing = "--list" in argv
    repo = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    folders = module_folders(repo)
    rels = list(source_files(repo, RUNTIME_ROOTS))
    texts = {rel: read(repo, rel) for rel in rels}
    headers = {rel: t for rel, t in texts.items() if rel.endswith((".h", ".hpp"))}

    fptypes, tables = collect_types(headers)
    setters = find_setters(headers, fptypes, tables)

    by_kind = {"tables": [], "single-function": [], "registries": []}
    kind_key = {"table": "tables", "single-function": "single-function", "registry": "registries"}
    uncalled = []
    for name in sorted(setters):
        kind, rel, line, nfn = setters[name]
        by_kind[kind_key[kind]].append(name)
        if not count_runtime_uses(name, texts):
            uncalled.append(name)

    print("setters that take a function pointer or a table: %d" % len(setters))
    for key in ("tables", "single-function", "registries"):
        label = {"tables": "tables", "single-function": "single-function setters", "registries": "registries"}[key]
        print("  %-24s %d" % (label + ":", len(by_kind[key])))
        if key == "single-function" or listing:
            for name in by_kind[key]:
                kind, rel, line, nfn = setters[name]
                print("      %s  (%s:%d%s)" % (name, rel, line, ", %d functions" % nfn if nfn > 1 else ""))
    print("setters with no runtime caller: %d" % len(uncalled))
    for name in uncalled:
        print("      %s  (%s:%d)" % (name, setters[name][1], setters[name][2]))

    externs = find_externs(headers)
    mutable = [e for e in externs if not e[3]]
    written = []
    for name, rel, line, const in mutable:
        owner = module_of(rel, folders)
        others = sorted({module_of(f, folders) for f in writes_of(name, texts)} - {owner})
        if others:
            written.append((name, rel, line, others))
    print("extern variables in headers: %d (%d const, %d mutable)" % (len(externs), len(externs) - len(mutable), len(mutable)))
    if listing:
        for name, rel, line, const in externs:
            print("      %s%s  (%s:%d)" % (name, " const" if const else "", rel, line))
    print("  written by another module: %d" % len(written))
    for name, rel, line, others in written:
        print("      %s  (%s:%d) by %s" % (name, rel, line, ", ".join(others)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
