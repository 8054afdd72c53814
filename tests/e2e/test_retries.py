"""The provider against a busy API, with the real terraform: answers
refused with 429 and Retry-After or 503 are sent again (max_retries), a
create only when the API cannot have made it or, asked, has not, and requests_per_second holds
the rate of everything the provider sends. The emulator's throttling rule
refuses a share of every request's arrivals; its journal tells what reached
the API and when."""

import collections
import os
import re
import time
import unittest

from harness import EmulatorError, TerraformTest, flat, ssh_key_text

KEY = ssh_key_text(13)


def keys(count, prefix="bulk"):
    return ('resource "norvane_sshkey" "k" {\n'
            '  count  = %d\n'
            '  name   = "%s-${count.index}"\n'
            '  sshkey = "%s"\n'
            '}\n' % (count, prefix, KEY))


def provider(**settings):
    lines = ['provider "norvane" {']
    for name, value in settings.items():
        lines.append("  %s = %s" % (name, '"%s"' % value if isinstance(value, str) else value))
    return "\n".join(lines) + "\n}\n"


class BusyApiTest(TerraformTest):

    def key_names(self):
        """The names of the account's SSH keys. The harness's own request
        meets the throttling rule too; a share of a half or less never
        refuses one request twice running."""
        for _ in range(2):
            try:
                return sorted(p["name"] for p in self.emu.list("sshkeys").values())
            except EmulatorError as e:
                if "status 429" not in str(e):
                    raise
        return sorted(p["name"] for p in self.emu.list("sshkeys").values())


class RetryTest(BusyApiTest):

    def throttle(self, share, status=429, retry_after=1, seed=13, **match):
        rule = {"action": "fail", "status": status, "message": "too many requests", "count": 0,
                "share": share, "seed": seed}
        if retry_after is not None:
            rule["retry_after"] = retry_after
        rule.update(match)
        return self.emu.control("POST", "/faults", rule)

    def test_a_large_apply_rides_out_throttling(self):
        """100 keys at -parallelism=20 while a fifth of every request's
        arrivals is refused with 429 and Retry-After: 1; the plan after it
        (still throttled) is empty."""
        self.write_main(keys(100), provider(max_retries=5))
        self.throttle(0.2)
        mark = self.emu.mark()
        run = self.apply("-parallelism=20")
        journal = self.emu.journal()[mark:]
        self.assertEqual(self.key_names(), sorted("bulk-%d" % i for i in range(100)))

        refused = [e for e in journal if e["status"] == 429]
        # One arrival in five of each request is refused; each refusal is
        # sent once more, so about one answer in six is a 429.
        self.assertGreater(len(refused), len(journal) // 10, "too few refusals to prove anything")
        distinct = collections.defaultdict(list)
        for e in journal:
            distinct[(e["method"], e["path"], str(e["body"]))].append(e["status"])
        share = sum(1 for s in distinct.values() if 429 in s) / len(distinct)
        self.assertTrue(0.1 < share < 0.3, "share of refused requests: %.2f" % share)
        # Each key's create reached the API once; a POST was sent again only
        # after a 429, which the API refuses before it acts.
        posts = collections.defaultdict(list)
        for e in journal:
            if e["method"] == "POST" and e["path"] == "/objects/sshkeys":
                posts[e["body"]["name"]].append(e["status"])
        self.assertEqual(len(posts), 100)
        for name, statuses in posts.items():
            self.assertEqual(statuses[-1], 202, name)
            self.assertEqual(set(statuses[:-1]) - {429}, set(), "%s: %s" % (name, statuses))
        self.assertTrue(any(len(s) > 1 for s in posts.values()), "no create was throttled")
        # Each retry is logged with the method, the path, the status and the
        # attempt.
        self.assertRegex(run.log, r"\[WARN\] POST /objects/sshkeys answered 429 on attempt 1 of 6; "
                                  r"trying again in 1s")
        self.assertRegex(run.log, r"\[WARN\] GET /\S+ answered 429 on attempt 1 of 6")

        self.assert_no_changes()

    def test_without_retries_the_first_429_fails_as_before(self):
        self.write_main(keys(1))
        self.emu.control("POST", "/faults", {"action": "fail", "method": "POST",
                                             "path": "/objects/sshkeys", "status": 429,
                                             "message": "too many requests", "retry_after": 1})
        mark = self.emu.mark()
        run = self.apply(ok=False)
        self.assert_error(run, "[Error] statuscode 429 returned: too many requests")
        self.assertNotIn("attempts", flat(run.output))
        self.assertEqual(len(self.emu.requests(method="POST", path="/objects/sshkeys", since=mark)), 1)
        self.assertNotIn("trying again", run.log)
        self.assertEqual(self.key_names(), [])

    def test_a_create_answered_503_is_looked_for_before_it_goes_out_again(self):
        """A 503 may come before or after the API made the key: the provider
        lists the keys first and sends the create again only when the API
        made none; one it made is taken over."""
        for when, posts_wanted in (("before", 2), ("after", 1)):
            with self.subTest(when=when):
                self.emu.reset()
                self.write_main(keys(1, prefix="once-" + when), provider(max_retries=5))
                if when == "before":
                    self.emu.control("POST", "/faults", {"action": "fail", "method": "POST",
                                                         "path": "/objects/sshkeys", "status": 503,
                                                         "message": "maintenance"})
                else:
                    self.emu.control("POST", "/faults", {"action": "answer", "method": "POST",
                                                         "path": "/objects/sshkeys", "status": 503,
                                                         "when": "after"})
                mark = self.emu.mark()
                run = self.apply()
                journal = self.emu.journal()[mark:]
                calls = ["%s %s" % (e["method"], e["path"]) for e in journal]
                posts = [i for i, c in enumerate(calls) if c == "POST /objects/sshkeys"]
                self.assertEqual(len(posts), posts_wanted, calls)
                self.assertEqual(calls[posts[0] + 1], "GET /objects/sshkeys", calls)
                self.assertIn("POST /objects/sshkeys answered 503 on attempt 1 of 6", run.log)
                self.assertEqual(self.key_names(), ["once-%s-0" % when])
                state_id = self.values("norvane_sshkey.k[0]")["id"]
                self.assertEqual(list(self.emu.list("sshkeys")), [state_id])
                self.assert_no_changes()

    def test_without_retries_a_create_answered_503_fails_once_as_before(self):
        self.write_main(keys(1, prefix="once"))
        self.emu.control("POST", "/faults", {"action": "fail", "method": "POST",
                                             "path": "/objects/sshkeys", "status": 503,
                                             "message": "maintenance", "count": 0})
        mark = self.emu.mark()
        run = self.apply(ok=False)
        self.assert_error(run, "[Error] statuscode 503 returned: maintenance")
        posts = self.emu.requests(method="POST", path="/objects/sshkeys", since=mark)
        self.assertEqual(len(posts), 1, posts)
        self.assert_no_request(mark, method="GET", prefix="/objects/sshkeys")

    def test_giving_up_says_how_many_attempts_were_made(self):
        self.write_main(keys(1), provider(max_retries=2))
        self.throttle(1, status=503, retry_after=0, method="GET", path="/objects/servers")
        mark = self.emu.mark()
        run = self.plan()
        self.assert_error(run, "[Error] statuscode 503 returned: too many requests (after 3 attempts)")
        probes = self.emu.requests(method="GET", path="/objects/servers", since=mark)
        self.assertEqual(len(probes), 3)
        self.assertIn("GET /objects/servers answered 503 on attempt 2 of 3", run.log)

    def test_settings_come_from_the_environment(self):
        self.write_main(keys(2, prefix="env"))
        self.throttle(0.5, retry_after=0)
        run = self.apply(env={"NORVANE_MAX_RETRIES": "3", "NORVANE_POLL_INTERVAL": "0.2s",
                              "NORVANE_REQUESTS_PER_SECOND": "50"})
        self.assertIn("trying again", run.log)
        self.assertEqual(self.key_names(), ["env-0", "env-1"])

    def test_bad_settings_are_refused_with_their_name_and_value(self):
        cases = [
            (provider(max_retries=-1), {}, "max_retries: -1 is not a whole number from 0 to 50"),
            (provider(max_retries=2.5), {}, "max_retries"),
            (provider(requests_per_second=0), {}, "requests_per_second: 0 is not a number above 0"),
            (provider(poll_interval="0s"), {}, 'poll_interval: "0s" is not a duration above zero'),
            (provider(), {"NORVANE_MAX_RETRIES": "lots"},
             'max_retries: "lots" (from NORVANE_MAX_RETRIES) is not a whole number'),
            (provider(), {"NORVANE_REQUESTS_PER_SECOND": "fast"},
             'requests_per_second: "fast" (from NORVANE_REQUESTS_PER_SECOND) is not a number'),
            (provider(), {"NORVANE_POLL_INTERVAL": "often"},
             'poll_interval: "often" (from NORVANE_POLL_INTERVAL) is not a duration'),
        ]
        for block, env, text in cases:
            with self.subTest(text=text):
                self.write_main(keys(1), block)
                mark = self.emu.mark()
                run = self.plan(env=env)
                self.assert_error(run, text)
                self.assertEqual(self.emu.requests(since=mark), [], "a request went out")


class BusyCreateTest(BusyApiTest):
    """Many keys while about a tenth of the answers to every method are
    429, 503 or 502, some of them after the API acted, with max_retries = 5:
    every apply succeeds, no key is made twice and none is left behind.
    NV_E2E_LOAD_KEYS, NV_E2E_LOAD_PARALLELISM and NV_E2E_LOAD_CYCLES make
    it the full load run (scripts/busy-load.sh)."""

    KEYS = int(os.environ.get("NV_E2E_LOAD_KEYS", "40"))
    PARALLELISM = int(os.environ.get("NV_E2E_LOAD_PARALLELISM", "20"))
    CYCLES = int(os.environ.get("NV_E2E_LOAD_CYCLES", "1"))

    def busy(self):
        # Each share is of every distinct request's arrivals: a request
        # sent again meets the next rule's share, and none is refused by one
        # rule twice running.
        rules = [{"action": "fail", "status": 429, "message": "slow down", "share": 0.03},
                 {"action": "fail", "status": 503, "message": "busy", "share": 0.03},
                 {"action": "answer", "status": 502, "when": "after", "share": 0.02},
                 {"action": "answer", "status": 503, "when": "after", "share": 0.02}]
        for seed, rule in enumerate(rules, start=23):
            rule.update(count=0, seed=seed)
            self.emu.control("POST", "/faults", rule)

    def account(self):
        """Every key of the account, asked with the faults lifted."""
        return {uuid: p["name"] for uuid, p in self.emu.list("sshkeys").items()}

    def test_a_busy_api_makes_each_key_once(self):
        names = sorted("load-%d" % i for i in range(self.KEYS))
        self.write_main(keys(self.KEYS, prefix="load"), provider(max_retries=5))
        refused_total = 0
        for cycle in range(self.CYCLES):
            with self.subTest(cycle=cycle):
                self.busy()
                mark = self.emu.mark()
                started = time.monotonic()
                run = self.apply("-parallelism=%d" % self.PARALLELISM)
                took = time.monotonic() - started
                journal = self.emu.journal()[mark:]
                plan = self.plan()  # still busy
                self.assertEqual(plan.returncode, 0, plan)
                self.emu.clear_faults()
                refused = [e for e in journal if e["status"] in (429, 502, 503)]
                refused_total += len(refused)
                owned = {r["values"]["id"] for r in self.resources().values()}
                made = self.account()
                # No error, no duplicate, no orphan: the account holds
                # exactly the keys of the state, each name once.
                self.assertEqual(run.returncode, 0, run)
                self.assertEqual(sorted(made.values()), names)
                self.assertEqual(set(made), owned)
                self.assertGreater(len(refused), len(journal) // 20,
                                   "too few refusals to prove anything")
                posts = [e for e in journal if e["method"] == "POST"
                         and e["path"] == "/objects/sshkeys"]
                statuses = collections.Counter(e["status"] for e in posts)
                print("cycle %d: %d keys in %.1f s, %d requests, %d refused, %d creates sent %s"
                      % (cycle, len(made), took, len(journal), len(refused), len(posts),
                         dict(statuses)))
                # Some creates were answered busy, so the look-up ran.
                self.assertTrue(statuses.keys() & {502, 503}, statuses)
                self.busy()
                self.destroy("-parallelism=%d" % self.PARALLELISM)
                self.emu.clear_faults()
                self.assertEqual(self.account(), {})
        self.assertGreater(refused_total, 0)


class RateLimitTest(BusyApiTest):

    def test_requests_per_second_holds_the_rate(self):
        """66 keys at -parallelism=20 make about 200 requests; at 20 a second
        the apply takes about 10 s, and the journal's arrival times show the
        rate held within 10%."""
        self.write_main(keys(66, prefix="paced"),
                        provider(requests_per_second=20, poll_interval="0.1s"))
        mark = self.emu.mark()
        self.apply("-parallelism=20")
        journal = self.emu.journal()[mark:]
        # The apply's requests: from its first create on (the plan before it
        # ran in a provider instance of its own, with its own bucket).
        first = next(i for i, e in enumerate(journal) if e["method"] == "POST")
        times = [e["time_ms"] for e in journal[first:]]
        self.assertGreater(len(times), 190)
        span = (times[-1] - times[0]) / 1000.0
        rate = (len(times) - 1) / span
        self.assertTrue(18 <= rate <= 22, "%d requests in %.2f s: %.1f a second"
                        % (len(times), span, rate))
        # No stretch of two seconds saw more than the rate allows.
        window = 2000
        j = 0
        for i, t in enumerate(times):
            while times[j] < t - window:
                j += 1
            self.assertLessEqual(i - j + 1, 2 * 20 * 1.1 + 1, "burst ending at request %d" % i)
        self.assertEqual(len(self.key_names()), 66)


if __name__ == "__main__":
    unittest.main()
