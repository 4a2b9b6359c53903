#!/usr/bin/python3
"""Checks a zemb metrics file with the Prometheus text parser
(python3-prometheus-client) against zemb-status --json of the same server.

Usage: check_metrics.py METRICS_FILE STATUS_JSON_FILE
Prints each mismatch and exits 1; exits 0 when every counter matches.
"""

import json
import sys

from prometheus_client.parser import text_string_to_metric_families

CAUSES = ["validation", "establishment", "connect", "send", "receive", "other"]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    with open(sys.argv[2], encoding="utf-8") as f:
        status = json.load(f)

    families = {}
    for family in text_string_to_metric_families(text):
        if family.name in families:
            print(f"family {family.name} twice")
            return 1
        families[family.name] = family

    problems = []

    def sample(family_name, type_, sample_name=None, **labels):
        family = families.get(family_name)
        if family is None:
            problems.append(f"no family {family_name}")
            return None
        if family.type != type_:
            problems.append(f"{family_name} is a {family.type}, not a {type_}")
        wanted = sample_name or family_name
        for s in family.samples:
            if s.name == wanted and s.labels == labels:
                return s.value
        problems.append(f"no sample {wanted}{labels}")
        return None

    def expect(what, got, want):
        if got != want:
            problems.append(f"{what}: metrics {got!r}, zemb-status {want!r}")

    # Counter families are named without "_total"; their samples with it.
    for name in ["claimed", "approved", "declined"]:
        expect(name, sample(f"zemb_requests_{name}", "counter", f"zemb_requests_{name}_total"),
               status[name])
    for cause in CAUSES:
        expect(f"negative {cause}",
               sample("zemb_requests_negative", "counter", "zemb_requests_negative_total",
                      cause=cause),
               status["negative"][cause])
    expect("in flight", sample("zemb_requests_in_flight", "gauge"), status["in_flight"])
    expect("bound", sample("zemb_requests_in_flight_limit", "gauge"), status["bound"])
    expect("waiting", sample("zemb_requests_waiting", "gauge"), status["waiting"])

    histogram = status["latency_histogram_ms"]
    for bound_ms, count in histogram["at_most"].items():
        le = format(int(bound_ms) / 1000, "g")
        expect(f"latency at most {bound_ms} ms",
               sample("zemb_answer_latency_seconds", "histogram",
                      "zemb_answer_latency_seconds_bucket", le=le), count)
    expect("latency +Inf",
           sample("zemb_answer_latency_seconds", "histogram", "zemb_answer_latency_seconds_bucket",
                  le="+Inf"), histogram["count"])
    expect("latency count",
           sample("zemb_answer_latency_seconds", "histogram", "zemb_answer_latency_seconds_count"),
           histogram["count"])
    expect("latency sum",
           sample("zemb_answer_latency_seconds", "histogram", "zemb_answer_latency_seconds_sum"),
           histogram["sum"] / 1000)
    answered = status["approved"] + status["declined"] + sum(status["negative"].values())
    expect("every answer in the histogram", histogram["count"], answered)

    expect("file flushes", sample("zemb_flushes", "counter", "zemb_flushes_total", kind="file"),
           status["flushes"]["files"])
    expect("directory flushes",
           sample("zemb_flushes", "counter", "zemb_flushes_total", kind="directory"),
           status["flushes"]["directories"])
    failures = status["connect_failures"]
    if failures:
        for address, count in failures.items():
            expect(f"connect failures {address}",
                   sample("zemb_host_connect_failures", "counter",
                          "zemb_host_connect_failures_total", address=address), count)
        family = families.get("zemb_host_connect_failures")
        expect("addresses", len(family.samples) if family else 0, len(failures))
    elif "zemb_host_connect_failures" in families:
        problems.append("connect failures without any in zemb-status")

    expect("start time", sample("zemb_start_time_seconds", "gauge"), status["start_time_s"])
    expect("version", sample("zemb_build_info", "gauge",
                             version=status["version"]), 1)

    known = {"zemb_requests_claimed", "zemb_requests_approved", "zemb_requests_declined",
             "zemb_requests_negative", "zemb_requests_in_flight", "zemb_requests_in_flight_limit",
             "zemb_requests_waiting", "zemb_answer_latency_seconds", "zemb_flushes",
             "zemb_host_connect_failures", "zemb_start_time_seconds", "zemb_build_info"}
    for name in families:
        if name not in known:
            problems.append(f"unexpected family {name}")

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
