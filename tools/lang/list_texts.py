#!/usr/bin/python3
"""Lists every English text of the program that the translation tables translate, with its key.

The texts are the captions designed in the main window (app/TForm1.ui) and the About window
(app/TAboutForm.ui), the items of the main window's method lists, and the message texts that
the sources pass to TranslateText as literals or mark with QT_TR_NOOP. A key is the CRC-32 of the text's UTF-8 bytes in
eight upper-case hexadecimal digits.

    list_texts.py            print KEY=English, one text a line
    list_texts.py --check    check that every table in lang/ holds exactly these keys
"""
import os
import re
import sys
import xml.etree.ElementTree as ElementTree
import zlib

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SOURCE_FOLDERS = ["app", "engine", "processing", "viewer"]
# The designed windows, with the captions that are never translated: the driver addresses, the
# product's name and version, the web address.
FORMS = {"TForm1.ui": {"Label6", "Label7", "Label8"}, "TAboutForm.ui": {"Label1", "Label2"}}
CAPTION_PROPERTIES = {"text", "title", "windowTitle", "caption", "plainText"}
# Drop-down lists whose items read the same in every language: the zoom factors, the file formats.
UNTRANSLATED_ITEMS = ("ZoomCombo", "FormatCombo")


def key(text):
    return "%08X" % (zlib.crc32(text.encode("utf-8")) & 0xFFFFFFFF)


def designed_line_breaks(text):
    """Line breaks as the program keys them: CR LF, whatever the form file holds."""
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


def captions(ui_file, untranslated):
    texts = []
    root = ElementTree.parse(ui_file).getroot()

    def walk(element, owner):
        name = element.get("name", owner)
        if element.tag in ("widget", "action"):
            for child in element:
                if child.tag == "property" and child.get("name") in CAPTION_PROPERTIES:
                    string = child.find("string")
                    if string is not None and string.text and name not in untranslated:
                        if element.get("class") not in ("QComboBox", "QLineEdit", "QListWidget"):
                            texts.append(designed_line_breaks(string.text))
                if child.tag == "attribute" and child.get("name") == "title":
                    texts.append(child.find("string").text)
                if (child.tag == "item" and element.get("class") == "QComboBox"
                        and not name.startswith(UNTRANSLATED_ITEMS)):
                    string = child.find("property/string")
                    if string is not None and string.text:
                        texts.append(string.text)
        for child in element:
            if child.tag in ("widget", "action", "layout", "item"):
                walk(child, name)

    walk(root, "")
    return texts


# A literal handed straight to TranslateText, or marked with QT_TR_NOOP where it is kept elsewhere.
LITERAL = re.compile(r'(?:TranslateText\(\s*(?:QStringLiteral|QString::fromUtf8|QString)?\(?|QT_TR_NOOP\()\s*"((?:[^"\\]|\\.)*)"')


def messages():
    texts = []
    for folder in SOURCE_FOLDERS:
        for base, _, files in os.walk(os.path.join(TOP, folder)):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    with open(os.path.join(base, name), encoding="utf-8") as source:
                        for match in LITERAL.finditer(source.read()):
                            texts.append(bytes(match.group(1), "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8"))
    return texts


def program_texts():
    seen = {}
    designed = []
    for form, untranslated in FORMS.items():
        designed += captions(os.path.join(TOP, "app", form), untranslated)
    for text in designed + messages():
        seen.setdefault(key(text), text)
    return seen


def read_table(path):
    with open(path, encoding="utf-8-sig") as table:
        rows = table.read().splitlines()
    keys = []
    for row in rows:
        if "=" in row:
            keys.append(row.split("=", 1)[0].upper())
    return keys


def check(lang_folder):
    wanted = program_texts()
    problems = []
    tables = sorted(f for f in os.listdir(lang_folder) if f.endswith(".txt"))
    if not tables:
        problems.append("no translation tables in " + lang_folder)
    for name in tables:
        keys = read_table(os.path.join(lang_folder, name))
        for k in sorted(set(wanted) - set(keys)):
            problems.append("%s misses %s (%r)" % (name, k, wanted[k]))
        for k in sorted(set(keys) - set(wanted)):
            problems.append("%s holds %s, which the program no longer has" % (name, k))
        duplicates = sorted({k for k in keys if keys.count(k) > 1})
        for k in duplicates:
            problems.append("%s holds %s twice" % (name, k))
    for line in problems:
        print(line)
    print("%d tables, %d texts, %d problems" % (len(tables), len(wanted), len(problems)))
    return 1 if problems else 0


def main(argv):
    if len(argv) > 1 and argv[1] == "--check":
        return check(argv[2] if len(argv) > 2 else os.path.join(TOP, "lang"))
    for k, text in program_texts().items():
        print("%s=%s" % (k, text.replace("\r\n", "|")))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
