#!/usr/bin/python3
"""Writes a program's manual page from its --help text.

    help_to_man.py --program PATH --name NAME --summary TEXT --version V
                   [--section 1] [--changelog FILE] [--see-also a,b]
                   [--extra FRAGMENT.roff] --output OUT[.gz]

The help text is read the way our programs write it:
  - a first line "usage:"/"uso:" (any case) and the indented lines after it
    are the synopsis; an indented line starting with the program's name is
    another form of the call;
  - a line indented by a few spaces whose text has a gap of two or more
    spaces is a table row (tag, gap, description); an indented line starting
    with "-" is an option row even with a single space after its tag (the
    tag is the option and the upper-case argument names after it);
  - a line indented deeper than the row before it continues that row;
  - lines at the left margin are prose, joined into paragraphs at blank
    lines.
The first table whose tags are options becomes OPTIONS; prose before it is
the DESCRIPTION and what follows it goes to NOTES.

The page's date is the date of the changelog's latest entry (so the same
sources give the same page). An output name ending in .gz is compressed with
gzip -9n (no name, no time stamp). Exits non-zero when the program fails or
prints nothing.
"""
import argparse
import email.utils
import os
import re
import subprocess
import sys
import unicodedata

USAGE = re.compile(r"^(?:usage|uso)\s*:\s*(.*)$", re.I)
# A table row: a short indent, the tag, a gap of two or more spaces, the text.
ROW = re.compile(r"^( {1,8})(\S.*?) {2,}(\S.*)$")


# Accents of the Latin-1 letters as groff's two-character glyph names spell
# them (\('a, \(,c, \(~o, ...).
ACCENTS = {"0300": "`", "0301": "'", "0302": "^", "0303": "~", "0308": ":", "0327": ",",
           "030A": "o"}


def glyph(ch):
    r"""A character beyond ASCII by its name. The accented Latin-1 letters get
    their two-character names, which the whatis database's reader (lexgrog)
    also understands: it shows \[u00EA] as "[u00EA]" in apropos and whatis."""
    if 0xC0 <= ord(ch) <= 0xFF:
        d = unicodedata.decomposition(ch).split()
        if len(d) == 2 and d[1] in ACCENTS:
            return "\\(" + ACCENTS[d[1]] + chr(int(d[0], 16))
    return "\\[u%04X]" % ord(ch)


def escape(text):
    """Text as roff reads it literally (inside a line, not at its start)."""
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\e")
        elif ch == "-":
            out.append("\\-")
        elif ord(ch) > 126 or (ord(ch) < 32 and ch != "\t"):
            out.append(glyph(ch))
        else:
            out.append(ch)
    return "".join(out)


def line(text):
    """One input line of running text: a leading dot or quote would be a
    request, leading blanks a break."""
    text = escape(text.strip())
    if text[:1] in (".", "'"):
        text = "\\&" + text
    return text


def option_tag(rest):
    """Splits an option row that has no wide gap: the option words and the
    upper-case argument names after them are the tag."""
    words = rest.split(" ")
    n = 1
    while n < len(words):
        w = words[n].strip("[]<>.,")
        if words[n].startswith("-") or (w and w.upper() == w and any(c.isalpha() for c in w)):
            n += 1
        else:
            break
    return " ".join(words[:n]), " ".join(words[n:]).strip()


def tag_roff(tag):
    """Options bold, their arguments in italics; any other tag bold."""
    if not tag.startswith("-"):
        return "\\fB" + escape(tag) + "\\fR"
    parts = []
    for w in tag.split(" "):
        if w:
            font = "B" if w.startswith("-") else "I"
            parts.append("\\f%s%s\\fR" % (font, escape(w)))
    return " ".join(parts)


def parse(text, name):
    """Returns (synopsis forms, blocks); a block is ("prose", [lines]) or
    ("rows", [[tag, [text lines]]])."""
    lines = [l.rstrip() for l in text.expandtabs().splitlines()]
    forms = []
    i = 0
    while i < len(lines) and not lines[i].strip():
        i += 1
    m = USAGE.match(lines[i]) if i < len(lines) else None
    if m:
        forms.append(m.group(1).strip())
        i += 1
        while i < len(lines) and lines[i][:1] == " " and not lines[i].lstrip().startswith("-"):
            t = lines[i].strip()
            if t.split(" ")[0] == name:
                forms.append(t)
            else:
                forms[-1] += " " + t
            i += 1
    blocks = []
    row_indent = None
    for l in lines[i:]:
        if not l.strip():
            row_indent = None
            blocks.append(("blank", None))
            continue
        indent = len(l) - len(l.lstrip(" "))
        if row_indent is not None and indent >= row_indent + 3:
            blocks[-1][1][-1][1].append(l.strip())
            continue
        m = ROW.match(l)
        tag = None
        if m and indent <= 8:
            tag, rest = m.group(2), m.group(3)
            if tag.startswith("-") and " " in tag:
                # "--opt ARG text  more text": the wide gap is inside the text
                t, r = option_tag(tag)
                if r:
                    tag, rest = t, r + "  " + rest
        elif 1 <= indent <= 8 and l.lstrip().startswith("-"):
            tag, rest = option_tag(l.strip())
        if tag is not None:
            row_indent = indent
            if not blocks or blocks[-1][0] != "rows":
                blocks.append(("rows", []))
            blocks[-1][1].append([tag, [rest] if rest else []])
            continue
        row_indent = None
        if not blocks or blocks[-1][0] != "prose":
            blocks.append(("prose", []))
        blocks[-1][1].append(l.strip())
    return forms, [b for b in blocks if b[0] != "blank"]


def roff(name, section, summary, version, date, help_text, see_also=(), extra=""):
    forms, blocks = parse(help_text, name)
    out = ['.\\" Written from "%s --help" when the program is installed.' % name,
           '.TH "%s" "%s" "%s" "%s" "ZEvo"' % (escape(name.upper()), section, date, escape(version)),
           # No hyphenation, ragged right: paths and option names stay whole.
           ".nh",
           ".ad l",
           ".SH NAME",
           "%s \\- %s" % (escape(name), escape(summary)),
           ".SH SYNOPSIS"]
    if not forms:
        forms = [name]
    for n, f in enumerate(forms):
        if n:
            out.append(".br")
        words = f.split(" ", 1)
        if words[0] == name:
            out.append("\\fB%s\\fR %s" % (escape(name), escape(words[1]) if len(words) > 1 else ""))
        else:
            out.append("\\fB%s\\fR %s" % (escape(name), escape(f)))
    out = [o.rstrip() for o in out]
    section_now = None

    def heading(title):
        nonlocal section_now
        if section_now != title:
            out.append(".SH " + title)
            section_now = title

    heading("DESCRIPTION")
    if not blocks or blocks[0][0] == "rows":
        out.append(line(summary[:1].upper() + summary[1:] + "."))
    for kind, body in blocks:
        options = kind == "rows" and body[0][0].startswith("-")
        if options and section_now in ("DESCRIPTION", "OPTIONS"):
            heading("OPTIONS")
        elif section_now == "OPTIONS":
            heading("NOTES")
        if kind == "prose":
            if not out[-1].startswith(".SH"):
                out.append(".PP")
            out.extend(line(t) for t in body)
        else:
            for tag, text in body:
                out.append(".TP")
                out.append(tag_roff(tag))
                out.extend(line(t) for t in text)
    if extra.strip():
        # A hand-written fragment: roff already, only its letters beyond
        # ASCII need their names.
        out.append("".join(c if ord(c) < 127 else glyph(c) for c in extra.rstrip("\n")))
    others = [p for p in see_also if p and p != name]
    if others:
        out.append(".SH SEE ALSO")
        out.append(", ".join("\\fB%s\\fR(%s)" % (escape(p), section) for p in others))
    return "\n".join(out) + "\n"


def changelog_date(path):
    """YYYY-MM-DD of the latest entry of a Debian changelog."""
    with open(path, encoding="utf-8") as f:
        for l in f:
            if l.startswith(" -- "):
                stamp = l.split(">", 1)[1].strip()
                t = email.utils.parsedate_to_datetime(stamp)
                return t.strftime("%Y-%m-%d")
    raise ValueError("%s: no entry with a date" % path)


def main(argv):
    p = argparse.ArgumentParser(description="Manual page from a program's --help text")
    p.add_argument("--program", required=True)
    p.add_argument("--name")
    p.add_argument("--section", default="1")
    p.add_argument("--summary", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--changelog")
    p.add_argument("--see-also", default="")
    p.add_argument("--extra")
    p.add_argument("--output", required=True)
    a = p.parse_args(argv)
    name = a.name or os.path.basename(a.program)
    # The summary is UTF-8 whatever the locale that decoded the arguments.
    summary = os.fsencode(a.summary).decode("utf-8", errors="replace")
    env = dict(os.environ)
    # Only the text matters: a sanitizer build's leak report at exit must not
    # fail an install.
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    r = subprocess.run([a.program, "--help"], capture_output=True, env=env, timeout=60)
    text = r.stdout.decode("utf-8", errors="replace")
    if r.returncode != 0 or not text.strip():
        sys.stderr.write("%s --help: exit status %d, %d bytes\n%s" %
                         (a.program, r.returncode, len(r.stdout), r.stderr.decode(errors="replace")))
        return 1
    date = changelog_date(a.changelog) if a.changelog else ""
    extra = ""
    if a.extra:
        with open(a.extra, encoding="utf-8") as f:
            extra = f.read()
    page = roff(name, a.section, summary, a.version, date, text,
                [s for s in a.see_also.split(",") if s], extra).encode("ascii")
    os.makedirs(os.path.dirname(os.path.abspath(a.output)), exist_ok=True)
    if a.output.endswith(".gz"):
        page = subprocess.run(["gzip", "-9n", "-c"], input=page, capture_output=True,
                              check=True).stdout
    tmp = a.output + ".tmp"
    with open(tmp, "wb") as f:
        f.write(page)
    os.replace(tmp, a.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
