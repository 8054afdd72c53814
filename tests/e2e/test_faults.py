"""The provider under faults between it and the API, with the real terraform:
creates whose answer is lost (never sent twice, their object found and kept),
answers that never end or never stop growing, success answers that are no
record, and the api_url setting."""

import time
import unittest

from harness import TerraformTest, flat, ssh_key_text
from kinds import KINDS

# Something to plan that needs a configured provider (an empty configuration
# never starts one).
NEEDS_PROVIDER = 'data "norvane_template" "t" {\n  name = "Debian 12"\n}\n'


def resource(rtype, body, name="x", count=None):
    head = 'resource "%s" "%s" {\n' % (rtype, name)
    if count is not None:
        head += "  count = %d\n" % count
    return head + body + "}\n"


class FaultTest(TerraformTest):

    def add_fault(self, **rule):
        return self.emu.control("POST", "/faults", rule)

    def objects(self, collection):
        """UUIDs of the collection's objects that a test made (the seeded
        public network left out)."""
        return sorted(u for u, p in self.emu.list(collection).items() if not p.get("public_net"))

    def posts(self, collection, since=0):
        return self.emu.requests(method="POST", path="/objects/" + collection, since=since)

    def assert_quick(self, started, limit, what):
        self.assertLess(time.monotonic() - started, limit, what)


class LostCreateAnswerTest(FaultTest):
    """The connection dies after the API took the create: the POST is not
    sent again, the object it made is found and kept, and a second apply
    changes nothing."""

    def test_every_kind_is_created_once_and_kept(self):
        for rtype, collection, _, body in KINDS.values():
            with self.subTest(rtype):
                self.emu.reset()
                self.write_main(resource(rtype, body.format(name="lost-" + collection)))
                # The plug-in's credential probe leaves a live connection
                # behind: the one libcurl would resend the create on.
                self.add_fault(action="drop", method="POST", path="/objects/" + collection,
                               when="after")
                mark = self.emu.mark()
                run = self.apply()
                posts = self.posts(collection, mark)
                self.assertEqual(len(posts), 1, "the create reached the API %d times: %r"
                                 % (len(posts), posts))
                self.assertEqual(posts[0]["status"], 0, "the fault dropped the answer")
                state_id = self.values(rtype + ".x")["id"]
                self.assertIn("[WARN]", run.log)
                self.assertIn("found on the platform as " + state_id, run.log)
                self.assert_no_changes()
                self.apply()
                self.assertEqual(self.objects(collection), [state_id])
                self.assertEqual(len(self.posts(collection, mark)), 1)
                self.destroy()
                self.assertEqual(self.objects(collection), [])

    def test_answer_lost_before_the_api_acted_fails_and_the_next_apply_creates_one(self):
        self.write_main(resource("norvane_storage", KINDS["norvane_storage"].body.format(name="never")))
        self.add_fault(action="drop", method="POST", path="/objects/storages", when="before")
        mark = self.emu.mark()
        run = self.apply(ok=False)
        self.assert_error(run, "The create of the storage may have happened")
        self.assert_error(run, "no storage that matches it has been found")
        self.assert_error(run, "terraform import norvane_storage.<name> <uuid>")
        self.assertEqual(len(self.posts("storages", mark)), 1)
        self.assertEqual(self.objects("storages"), [])
        self.apply()
        state_id = self.values("norvane_storage.x")["id"]
        self.assertEqual(self.objects("storages"), [state_id])
        self.assertEqual(len(self.posts("storages", mark)), 2)
        self.destroy()

    def test_several_candidates_are_named_and_can_be_imported(self):
        # Two storages of the same name and labels, both answers lost: each
        # create finds two objects that could be its own and takes neither.
        self.write_main(resource("norvane_storage", KINDS["norvane_storage"].body.format(name="twin"), count=2))
        self.add_fault(action="drop", method="POST", path="/objects/storages", when="after",
                       count=2)
        # Both lists come after both creates.
        self.add_fault(action="delay", method="GET", path="/objects/storages", seconds=2, count=2)
        run = self.apply(ok=False)
        made = self.objects("storages")
        self.assertEqual(len(made), 2)
        text = flat(run.output)
        self.assertIn("2 objects match it: %s, %s" % (made[0], made[1]), text)
        self.assertIn("terraform import norvane_storage.<name> <uuid>", text)
        self.assertEqual(self.resources(), {})
        for i, uuid in enumerate(made):
            self.import_("norvane_storage.x[%d]" % i, uuid)
        self.assert_no_changes()
        self.destroy()
        self.assertEqual(self.objects("storages"), [])

    def test_an_older_object_of_the_same_name_is_not_taken(self):
        older = self.emu.create("sshkeys", {"name": "same", "sshkey": ssh_key_text(7),
                                            "labels": ["e2e", "faults"]})
        time.sleep(2.1)  # the API's create times have whole seconds
        self.write_main(resource("norvane_sshkey", KINDS["norvane_sshkey"].body.format(name="same")))
        self.add_fault(action="drop", method="POST", path="/objects/sshkeys", when="after")
        self.apply()
        state_id = self.values("norvane_sshkey.x")["id"]
        self.assertNotEqual(state_id, older)
        self.assertEqual(self.objects("sshkeys"), sorted([older, state_id]))
        self.destroy()

    def test_a_create_that_outlasts_request_timeout_is_found(self):
        # The API makes the key at once and never answers in time.
        self.write_main(resource("norvane_sshkey", KINDS["norvane_sshkey"].body.format(name="slow")))
        self.add_fault(action="hang", method="POST", path="/objects/sshkeys", when="after",
                       seconds=6)
        mark = self.emu.mark()
        started = time.monotonic()
        run = self.apply(env={"NORVANE_REQUEST_TIMEOUT": "2s"})
        self.assert_quick(started, 60, "the create waited for the hang")
        self.assertIn("no complete answer within 2s", run.log)
        state_id = self.values("norvane_sshkey.x")["id"]
        self.assertEqual(len(self.posts("sshkeys", mark)), 1)
        self.apply()
        self.assertEqual(self.objects("sshkeys"), [state_id])
        self.destroy()



    def test_the_apis_clock_hours_off_ours_still_finds_the_object(self):
        """The API stamps create_time by its own clock: hours behind or ahead
        of this machine's, the lost create's object is still the one."""
        rtype, collection, _, body = KINDS["norvane_storage"]
        for offset in (-3 * 3600, -5, 4 * 3600):
            with self.subTest(offset=offset):
                self.emu.reset()
                self.emu.control("PATCH", "/settings", {"clock_offset": offset})
                self.write_main(resource(rtype, body.format(name="skewed")))
                self.add_fault(action="drop", method="POST", path="/objects/" + collection,
                               when="after")
                mark = self.emu.mark()
                run = self.apply()
                self.assertEqual(len(self.posts(collection, mark)), 1)
                state_id = self.values(rtype + ".x")["id"]
                self.assertIn("found on the platform as " + state_id, run.log)
                self.assertEqual(self.objects(collection), [state_id])
                self.assert_no_changes()

class AnswerBoundsTest(FaultTest):
    """No answer may take forever or grow without bound."""

    def test_a_trickling_answer_ends_at_request_timeout(self):
        self.write_main(NEEDS_PROVIDER)
        self.add_fault(action="trickle", method="GET", path="/objects/servers",
                       bytes_per_second=2, count=0)
        started = time.monotonic()
        run = self.plan(env={"NORVANE_REQUEST_TIMEOUT": "3s"})
        self.assertEqual(run.returncode, 1, run)
        self.assert_quick(started, 90, "the plan hung on the trickle")
        self.assert_error(run, "GET")
        self.assert_error(run, "/objects/servers")
        self.assert_error(run, "no complete answer within 3s (the provider's request_timeout)")

    def test_request_timeout_must_be_a_duration(self):
        self.write_main(NEEDS_PROVIDER, provider_block='provider "norvane" {\n  request_timeout = "soon"\n}\n')
        run = self.plan()
        self.assertEqual(run.returncode, 1, run)
        self.assert_error(run, 'request_timeout: "soon" is not a duration above zero')

    def test_an_oversized_answer_is_refused(self):
        for chunked in (False, True):
            with self.subTest(chunked=chunked):
                self.emu.clear_faults()
                self.write_main(NEEDS_PROVIDER)
                self.add_fault(action="oversize", method="GET", path="/objects/servers",
                               chunked=chunked, count=0)
                run = self.plan()
                self.assertEqual(run.returncode, 1, run)
                self.assert_error(run, "/objects/servers")
                self.assert_error(run, "the answer is larger than 64 MiB")


class GarbageAnswerTest(FaultTest):
    """A success status with a body that is no record."""

    def test_an_html_page_fails_the_credential_probe(self):
        self.write_main(NEEDS_PROVIDER)
        self.add_fault(action="answer", method="GET", path="/objects/servers", count=0)
        run = self.plan()
        self.assertEqual(run.returncode, 1, run)
        self.assert_error(run, "the API's answer (status 200) is not the record expected")
        self.assert_error(run, 'content type "text/html"')
        self.assert_error(run, 'starting "<!DOCTYPE html>')

    def test_an_empty_create_answer_fails_at_once(self):
        for rtype, collection, _, body in KINDS.values():
            with self.subTest(rtype):
                self.emu.reset()
                self.write_main(resource(rtype, body.format(name="empty-" + collection)))
                self.add_fault(action="answer", method="POST", path="/objects/" + collection,
                               status=202, content_type="application/json", body="")
                mark = self.emu.mark()
                started = time.monotonic()
                run = self.apply(ok=False)
                self.assert_quick(started, 40, "the create waited for a request it never got")
                self.assert_error(run, "is not the record expected (no JSON)")
                self.assert_error(run, "an empty body")
                self.assert_error(run, "may have happened")
                self.assert_no_request(mark, prefix="/requests/")
                self.assertEqual(len(self.posts(collection, mark)), 1)

    def test_a_replaced_create_answer_after_the_api_acted_is_found(self):
        self.write_main(resource("norvane_network", KINDS["norvane_network"].body.format(name="html")))
        self.add_fault(action="answer", method="POST", path="/objects/networks", when="after")
        self.apply()
        state_id = self.values("norvane_network.x")["id"]
        self.assertEqual(self.objects("networks"), [state_id])
        self.assert_no_changes()
        self.destroy()


class GarbageReadTest(FaultTest):
    """A read answered 200 with something that is not the object's record
    (a gateway's page, an empty body, an empty record, another object's):
    the refresh fails, naming the object and what came, and nothing is
    replaced, changed or deleted."""

    # The kinds whose refresh is a single read of /objects/<collection>/<id>,
    # with the key of that read's record.
    READ_KINDS = [(k.rtype, k.collection, k.key) for k in KINDS.values()]

    def bodies(self, key):
        return [("text/html", "<html><body>maintenance</body></html>"),
                ("application/json", ""),
                ("application/json", "{}"),
                ("application/json", "[]"),
                ("application/json", '{"%s":{}}' % key),
                ("application/json", '{"%s":null}' % key),
                ("application/json",
                 '{"%s":{"object_uuid":"00000000-0000-4000-8000-00000000beef","name":"other"}}'
                 % key)]

    def configuration(self):
        return "".join(resource(rtype, KINDS[rtype].body.format(name="garbage-" + rtype))
                       for rtype, collection, _ in self.READ_KINDS)

    def test_a_refresh_that_reads_no_record_changes_nothing(self):
        self.write_main(self.configuration())
        self.apply_converged()
        ids = {rtype: self.values(rtype + ".x")["id"] for rtype, _, _ in self.READ_KINDS}
        before = {collection: self.objects(collection) for _, collection, _ in self.READ_KINDS}
        for index in range(len(self.bodies("x"))):
            self.emu.clear_faults()
            for rtype, collection, key in self.READ_KINDS:
                content_type, body = self.bodies(key)[index]
                self.add_fault(action="answer", method="GET", count=0, status=200,
                               path="/objects/%s/%s" % (collection, ids[rtype]),
                               content_type=content_type, body=body)
            with self.subTest(body=self.bodies("storage")[index][1]):
                mark = self.emu.mark()
                run = self.plan()
                self.assertEqual(run.returncode, 1, run)
                for rtype, collection, key in self.READ_KINDS:
                    self.assert_error(run, "/objects/%s/%s" % (collection, ids[rtype]))
                self.assert_error(run, "the API's answer (status 200) is not the record expected")
                self.assertNotIn("forces replacement", flat(run.output))
                self.assert_no_request(mark, method="POST")
                self.assert_no_request(mark, method="PATCH")
                self.assert_no_request(mark, method="DELETE")
        # What the user is told: the object, what was wrong, and what came.
        self.assert_error(run, 'the "storage" object is "00000000-0000-4000-8000-00000000beef", '
                          'not "%s"' % ids["norvane_storage"])
        # An apply stops before it changes anything.
        self.emu.clear_faults()
        for rtype, collection, key in self.READ_KINDS:
            self.add_fault(action="answer", method="GET", count=0, status=200,
                           path="/objects/%s/%s" % (collection, ids[rtype]))
        mark = self.emu.mark()
        run = self.apply(ok=False)
        self.assert_error(run, 'content type "text/html"')
        self.assert_error(run, 'starting "<!DOCTYPE html>')
        for method in ("POST", "PATCH", "DELETE"):
            self.assert_no_request(mark, method=method)
        self.assertEqual({c: self.objects(c) for _, c, _ in self.READ_KINDS}, before)
        # Once the API answers again, the state is what it was.
        self.emu.clear_faults()
        self.assertEqual({rtype: self.values(rtype + ".x")["id"]
                          for rtype, _, _ in self.READ_KINDS}, ids)
        self.assert_no_changes()
        self.destroy()

    def test_look_ups_and_data_sources_do_not_take_garbage_for_none(self):
        key = self.emu.create("sshkeys", {"name": "looked-up", "sshkey": ssh_key_text(3)})
        self.write_main('data "norvane_sshkey" "k" {\n  resource_id = "%s"\n}\n' % key
                        + NEEDS_PROVIDER)
        self.plan()
        for path, body in (("/objects/sshkeys/" + key, '{"sshkey":{}}'),
                           ("/objects/templates", "{}"),
                           ("/objects/templates", '{"templates":null}')):
            with self.subTest(path=path, body=body):
                self.emu.clear_faults()
                self.add_fault(action="answer", method="GET", path=path, count=0, status=200,
                               content_type="application/json", body=body)
                run = self.plan()
                self.assertEqual(run.returncode, 1, run)
                self.assert_error(run, "is not the record expected")
                self.assertNotIn("not found", flat(run.output))


class ApiUrlTest(FaultTest):

    def test_trailing_slashes_are_dropped(self):
        self.write_main(resource("norvane_sshkey", KINDS["norvane_sshkey"].body.format(name="slash")),
                        provider_block='provider "norvane" {\n  api_url = "%s//"\n}\n'
                        % self.emu.url)
        mark = self.emu.mark()
        self.apply_converged()
        paths = [e["path"] for e in self.emu.journal()[mark:]]
        self.assertTrue(paths)
        self.assertFalse([p for p in paths if p.startswith("//")], paths)
        self.destroy()

    def test_a_bad_api_url_is_quoted_as_written(self):
        for url in ("http://", "https:///"):
            with self.subTest(url):
                self.write_main(NEEDS_PROVIDER,
                                provider_block='provider "norvane" {\n  api_url = "%s"\n}\n' % url)
                run = self.plan()
                self.assertEqual(run.returncode, 1, run)
                self.assert_error(run, 'api_url: parse "%s": ' % url)

    def test_an_empty_api_url_names_the_setting(self):
        self.write_main(NEEDS_PROVIDER, provider_block='provider "norvane" {\n  api_url = ""\n}\n')
        run = self.plan()
        self.assertEqual(run.returncode, 1, run)
        self.assert_error(run, "api_url is empty")

    def test_plain_http_to_another_host_warns(self):
        # 0.0.0.0 is no loopback address, yet Linux delivers it to this
        # machine, so the warning is seen without leaving it.
        other = self.emu.url.replace("127.0.0.1", "0.0.0.0")
        self.write_main(NEEDS_PROVIDER, provider_block='provider "norvane" {\n  api_url = "%s"\n}\n' % other)
        run = self.plan()
        self.assertIn("is plain http to another machine", run.log)
        self.write_main(NEEDS_PROVIDER, provider_block='provider "norvane" {\n  api_url = "%s"\n}\n'
                        % self.emu.url)
        run = self.plan()
        self.assertNotIn("is plain http to another machine", run.log)


if __name__ == "__main__":
    unittest.main()
