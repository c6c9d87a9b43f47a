#!/usr/bin/env bash
# Writes the user-interface test documents with Python's xml.etree.ElementTree, so that the
# readers are checked on documents nobody here wrote. The outputs are committed with this script.
#
#   tools/make-ui-fixtures.sh [section...]   sections: properties (default: every section)
#
# Each section is one function, independent of the others.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
fixtures="$root/tests/ui/fixtures"

# A property document with texts, numbers and a bank holding a nested bank.
section_properties() {
  mkdir -p "$fixtures"
  python3 - "$fixtures/properties.xml" <<'PY'
import sys
import xml.etree.ElementTree as ET

root = ET.Element("properties")
def prop(parent, tag, name, type_, value=None):
    element = ET.SubElement(parent, tag, name=name, type=type_)
    if value is not None:
        element.set("value", value)
    return element

prop(root, "property", "skin.title", "string", "Quellar & TV <1>")
prop(root, "property", "window.left", "integer", "-12")
prop(root, "property", "window.top", "integer", "50")
prop(root, "property", "sessionid", "string", "")
bank = prop(root, "property", "player", "bank")
prop(bank, "record", "volume", "integer", "80")
prop(bank, "record", "codec", "string", "h264")
inner = prop(bank, "record", "equalizer", "bank")
prop(inner, "record", "bass", "integer", "3")
ET.SubElement(root, "comment", name="ignored", type="string", value="x")
ET.ElementTree(root).write(sys.argv[1], encoding="utf-8", xml_declaration=True)
PY
}

sections=("$@")
[ ${#sections[@]} -eq 0 ] && sections=(properties)
for section in "${sections[@]}"; do "section_$section"; done
