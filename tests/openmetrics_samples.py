#!/usr/bin/python3
"""Parses an OpenMetrics text file with prometheus_client's strict OpenMetrics
parser (Debian's python3-prometheus-client) and prints its families and samples
as one JSON document, so the C++ tests can compare them with the JSON lines.
Exits 1 with the parser's message when the file isn't valid OpenMetrics."""
import json
import sys

from prometheus_client.openmetrics.parser import text_string_to_metric_families


def main():
    with open(sys.argv[1], encoding="utf-8") as stream:
        text = stream.read()
    try:
        families = list(text_string_to_metric_families(text))
    except Exception as error:  # the parser raises ValueError and others
        print("not valid OpenMetrics: %s" % error, file=sys.stderr)
        return 1
    out = {"families": [], "samples": []}
    for family in families:
        out["families"].append({"name": family.name, "type": family.type,
                                "unit": family.unit, "help": family.documentation})
        for sample in family.samples:
            out["samples"].append({"name": sample.name, "labels": sample.labels,
                                   "value": sample.value})
    json.dump(out, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
