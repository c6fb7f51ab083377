#!/usr/bin/python3
"""Renders the README as the guide that Help opens: one HTML page with the pictures it shows.

    make_guide.py README.md OUTDIR    writes OUTDIR/index.html and copies the pictures beside it
"""
import html
import os
import re
import shutil
import sys

import markdown

PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>
body {{ font-family: sans-serif; line-height: 1.45; max-width: 60em; margin: 1em auto; padding: 0 1em; color: #222; }}
img {{ max-width: 100%; }}
table {{ border-collapse: collapse; margin: 0.8em 0; }}
th, td {{ border: 1px solid #ccc; padding: 0.25em 0.5em; text-align: left; vertical-align: top; }}
code, pre {{ background: #f4f4f4; }}
pre {{ padding: 0.6em; overflow-x: auto; }}
</style>
</head>
<body>
{body}
</body>
</html>
"""


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    readme, outdir = argv[1], argv[2]
    with open(readme, encoding="utf-8") as source:
        text = source.read()
    title = re.search(r"^# (.+)$", text, re.MULTILINE)
    body = markdown.markdown(text, extensions=["tables", "fenced_code", "toc"], output_format="html")
    os.makedirs(outdir, exist_ok=True)
    # The pictures it shows go along, at the same relative places.
    top = os.path.dirname(os.path.abspath(readme))
    for picture in sorted(set(re.findall(r'<img [^>]*src="([^":]+)"', body))):
        source = os.path.normpath(os.path.join(top, picture))
        target = os.path.abspath(os.path.join(outdir, picture))
        if not source.startswith(top + os.sep) or not target.startswith(os.path.abspath(outdir) + os.sep):
            print("make_guide: picture outside the tree: " + picture, file=sys.stderr)
            return 1
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)
    page = PAGE.format(title=html.escape((title.group(1) if title else "Vantrel") + " guide"), body=body)
    with open(os.path.join(outdir, "index.html"), "w", encoding="utf-8") as out:
        out.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
