"""Checks a report against a JSON Schema: prints the first fault and exits 1."""
import json
import sys

import jsonschema

with open(sys.argv[1], encoding="utf-8") as schema_file, open(sys.argv[2], encoding="utf-8") as report:
    schema, document = json.load(schema_file), json.load(report)
try:
    jsonschema.validators.validator_for(schema)(schema).validate(document)
except jsonschema.ValidationError as fault:
    print(f"{'/'.join(map(str, fault.absolute_path))}: {fault.message}"[:500])
    sys.exit(1)
