#!/usr/bin/python3
"""config.schema.json against the configurations users see and a few the program refuses or
ignores: every JSON example of the README, the demo's config.json, the shipped config.example.json and
the files in
tests/fixtures/configs/valid validate; those in tests/fixtures/configs/invalid do not.

  tests/check_schema.py SOURCE_DIR
"""
import json
import pathlib
import re
import sys

import jsonschema

source = pathlib.Path(sys.argv[1])
schema = json.loads((source / "config.schema.json").read_text(encoding="utf-8"))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)

valid = {}
readme = (source / "README.md").read_text(encoding="utf-8")
for n, block in enumerate(re.findall(r"```json\n(.*?)```", readme, re.S), 1):
    valid[f"README.md, JSON example {n}"] = json.loads(block)
demo = (source / "scripts/demo.sh").read_text(encoding="utf-8")
for n, heredoc in enumerate(re.findall(r'config\.json" <<JSON\n(.*?)\nJSON\n', demo, re.S), 1):
    valid[f"scripts/demo.sh, config.json {n}"] = json.loads(re.sub(r"\$\(target_at [^)]*\)", "[10, 20]", heredoc))
for path in [source / "packaging/config.example.json", *sorted((source / "tests/fixtures/configs/valid").glob("*.json"))]:
    valid[str(path.relative_to(source))] = json.loads(path.read_text(encoding="utf-8"))
invalid = {str(p.relative_to(source)): json.loads(p.read_text(encoding="utf-8"))
           for p in sorted((source / "tests/fixtures/configs/invalid").glob("*.json"))}

failures = 0
for name, config in valid.items():
    for error in validator.iter_errors(config):
        print(f"{name}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
        failures += 1
for name, config in invalid.items():
    if validator.is_valid(config):
        print(f"{name}: validates, but should not")
        failures += 1
print(f"check_schema: {len(valid)} valid and {len(invalid)} invalid configurations checked, {failures} failures")
sys.exit(1 if failures else 0)
