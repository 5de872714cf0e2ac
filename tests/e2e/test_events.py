#!/usr/bin/env python3
"""Page events belong to the document that listened: a page that takes the window's place,
on another origin or on the panel's own, gets none of them until it listens itself."""
import itertools
import json
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import velto_e2e as e2e  # noqa: E402

P = e2e.PANEL_HOST
OUTSIDE = "other.example"
_runs = itertools.count()


class Run:
    """One shell whose documents each read their own numbered steps."""

    def __init__(self, **query):
        self.dir = f"events-{os.getpid()}-{next(_runs)}"
        self.steps = {}
        self.since = e2e.report_count()
        self.shell = e2e.Shell([self.url(P, "panel", **query)], env={"LANG": "en_US.UTF-8", "VELTO_SHARED_SIGNIN": "0"})

    def url(self, host, doc, **query):
        q = urllib.parse.urlencode(dict(doc=doc, dir=self.dir, **query))
        return f"https://{host}/events/index.html?{q}"

    def report(self, doc, pred, timeout=30):
        def match(r):
            return r.get("kind") == "events" and r.get("doc") == doc and pred(r)
        return e2e.wait_report(match, timeout, self.since, self.shell)

    def ready(self, doc):
        return self.report(doc, lambda r: r.get("ready"), 40)

    def step(self, doc, **step):
        n = self.steps.get(doc, 0)
        self.steps[doc] = n + 1
        e2e.add_page(f"{self.dir}/{doc}/{n}.json", json.dumps(step))
        return self.report(doc, lambda r: r.get("n") == n)

    def received(self, doc, payload):
        return self.report(doc, lambda r: r.get("received") == payload)

    def emit(self, *payloads):
        """Emits from the panel window and waits until its own listener has every payload: by
        then the shell has sent each event to every webview it meant it for."""
        r = self.step("emitter", emit=list(payloads))
        e2e.check(all(x == {"ok": None} for x in r["emitted"]), f"emit answers: {r['emitted']}")
        for p in payloads:
            self.received("emitter", p)
        time.sleep(0.3)

    def others(self, doc):
        """What a document got besides its steps: payloads to its handlers or to its own functions."""
        return [r for r in e2e.reports()[self.since:]
                if r.get("kind") == "events" and r.get("doc") == doc and ("received" in r or "stolen_one" in r)]


def test_events_stay_with_the_document_that_listened():
    e2e.require_bin()
    run = Run()
    with run.shell:
        run.ready("panel")
        e2e.check_eq(run.step("panel", listen=True)["listen"], {"ok": True}, "the panel's listen")
        opened = run.step("panel", open={"url": run.url(P, "emitter"), "label": "private-ev"})
        e2e.check_eq(opened["open"], {"ok": None}, "velto_open_window")
        run.ready("emitter")
        e2e.check_eq(run.step("emitter", listen=True)["listen"], {"ok": True}, "the panel window's listen")
        run.emit({"n": 0})
        run.received("panel", {"n": 0})

        # The main window leaves for an origin that the access table refuses: first a page that
        # takes over the Map iterator, then one that keeps a refused listen waiting.
        for doc, query, payloads in (("out1", {"patch": "1"}, [{"n": 1}, {"n": 2}]),
                                     ("out2", {"spam": "1"}, [{"n": 3}, {"n": 4}])):
            prev = "panel" if doc == "out1" else "out1"
            run.step(prev, navigate=run.url(OUTSIDE, doc, **query))
            ready = run.ready(doc)
            if doc == "out2":
                e2e.check_eq(ready["refusals"], ["Command plugin:event|listen not allowed by ACL"],
                             "the outside page's listen")
            run.emit(*payloads)
            r = run.step(doc, report=True)
            e2e.check_eq((r["got"], r["stolen"]), ([], []), f"payloads that reached the outside page {doc}")
            if doc == "out2":
                e2e.check(r["listens"] > 1, f"the outside page listened {r['listens']} times")

        # Back on the panel's origin: the page that comes back has asked for nothing yet. It
        # watches the Map iterator too, so an event handed to it would show.
        run.step("out2", navigate=run.url(P, "back", patch="1"))
        run.ready("back")
        run.emit({"n": 5})
        r = run.step("back", report=True)
        e2e.check_eq((r["got"], r["stolen"]), ([], []), "payloads that reached the page before it listened")
        e2e.check_eq(run.step("back", listen=True)["listen"], {"ok": True}, "the listen of the page that came back")
        run.emit({"n": 6})
        run.received("back", {"n": 6})
        r = run.step("back", report=True)
        e2e.check_eq((r["got"], r["stolen"]), ([{"n": 6}], []), "payloads after the page listened")
        e2e.check_eq([x.get("received") or x.get("stolen_one") for x in run.others("out1") + run.others("out2")],
                     [], "payloads reported by the outside pages")


def test_a_reload_drops_the_listeners_of_the_document_before():
    e2e.require_bin()
    run = Run(patch="1")
    with run.shell:
        run.ready("panel")
        e2e.check_eq(run.step("panel", listen=True)["listen"], {"ok": True}, "the panel's listen")
        run.step("panel", open={"url": run.url(P, "emitter"), "label": "private-ev"})
        run.ready("emitter")
        run.step("emitter", listen=True)
        run.emit({"n": 0})
        run.received("panel", {"n": 0})
        run.step("panel", reload=True)
        run.ready("panel.r1")
        run.emit({"n": 1})
        r = run.step("panel.r1", report=True)
        e2e.check_eq((r["got"], r["stolen"]), ([], []), "payloads that reached the reloaded page before it listened")
        run.step("panel.r1", listen=True)
        run.emit({"n": 2})
        run.received("panel.r1", {"n": 2})
        r = run.step("panel.r1", report=True)
        e2e.check_eq((r["got"], r["stolen"]), ([{"n": 2}], []), "payloads after the reloaded page listened")


e2e.run_tests(globals())
