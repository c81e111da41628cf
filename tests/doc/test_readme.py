"""The README as a map: each page of doc/ is linked from it, and every file
it links to exists, so that a page moved or renamed does not leave the
README pointing nowhere."""

import re
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]


def test_readme_links_every_document_and_nothing_missing():
    readme = (REPO / "README.md").read_text()
    links = set(re.findall(r"\]\(([^)#:]+)\)", readme))
    for link in sorted(links):
        assert (REPO / link).exists(), f"the README links to {link}, which does not exist"
    pages = sorted((REPO / "doc").glob("*.md"))
    assert pages
    for page in pages:
        assert f"doc/{page.name}" in links, f"the README does not link to doc/{page.name}"


def test_readme_anchors_name_its_own_headings():
    readme = (REPO / "README.md").read_text()
    headings = {re.sub(r"[^a-z0-9 -]", "", line.lstrip("#").strip().lower()).replace(" ", "-")
                for line in readme.splitlines() if line.startswith("## ")}
    anchors = set(re.findall(r"\]\(#([^)]+)\)", readme))
    assert anchors
    for anchor in sorted(anchors):
        assert anchor in headings, f"the README links to #{anchor}, which is no heading of it"
