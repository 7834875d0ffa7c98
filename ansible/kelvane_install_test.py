# The parts of the module that need no program: the answers text it hands
# on, the message of a failed run, the diffs it takes from a preview.
import importlib.util
import os
import unittest

_spec = importlib.util.spec_from_file_location(
    "kelvane_install", os.path.join(os.path.dirname(os.path.abspath(__file__)), "kelvane_install.py"))
ki = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(ki)


class AnswersFileTest(unittest.TestCase):
    def test_values_become_one_line_each(self):
        text, why = ki.answers_file(
            {"cellname": "mycell", "namespace": True, "run-cdslited": False, "cache": 8192,
             "source": "E:\\KIT"}, ["install", "configure"])
        self.assertIsNone(why)
        self.assertEqual(text, "cache = 8192\ncellname = mycell\nnamespace = yes\n"
                               "run-cdslited = no\nsource = E:\\KIT\nactions = install configure\n")

    def test_a_value_that_would_read_otherwise_is_quoted(self):
        cases = [
            ("#cell", '"#cell"'),
            ('"cell"', '"\\"cell\\""'),
            ('#a\\b"', '"#a\\\\b\\""'),
            ("a#b", "a#b"),
            ("E:\\KIT", "E:\\KIT"),
        ]
        for value, written in cases:
            with self.subTest(value=value):
                self.assertEqual(ki.answers_file({"cellname": value}, []),
                                 ("cellname = %s\nactions = \n" % written, None))

    def test_no_actions_is_an_empty_actions_line(self):
        self.assertEqual(ki.answers_file({}, []), ("actions = \n", None))

    # Each of these would change what the program reads: another key, a
    # cut word, a comment, or a value the module cannot spell.
    def test_refused(self):
        cases = [
            ({"cellname": "a\nactions = remove"}, "cellname"),
            ({"cellname": "a\rb"}, "cellname"),
            ({"hostname": "a b"}, "hostname"),
            ({"hostname": "a\tb"}, "hostname"),
            ({"cellname": "a #b"}, "cellname"),
            ({"cellname": ""}, "cellname"),
            ({"cellname": "a\x1b"}, "cellname"),
            ({"cache": 1.5}, "cache"),
            ({"cache": [1]}, "cache"),
            ({"cache = 1\ncellname": "x"}, "bad key"),
            ({"": "x"}, "bad key"),
            ({"actions": "remove"}, "actions option"),
            ({"Actions": "remove"}, "actions option"),
        ]
        for answers, named in cases:
            with self.subTest(answers=answers):
                text, why = ki.answers_file(answers, ["configure"])
                self.assertIsNone(text)
                self.assertIn(named, why)


class FailureMessageTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            # The last line on stderr, blank lines after it aside.
            ("out\n", "first\n(standard input):2: cache: a number is needed\n\n", 2,
             "(standard input):2: cache: a number is needed"),
            # With the refusal or error that made the action fail.
            ("\n\n***** Please specify a cellname.\n", "kelvane-install: configure failed\n", 1,
             "kelvane-install: configure failed: ***** Please specify a cellname."),
            ("\n***** Error - one\nmore\n\n\n***** Error - two\nend\n", "", 1,
             "***** Error - two"),
            ("nothing\n", "", 2, "kelvane-install exited with status 2"),
            ("", "", -9, "kelvane-install exited with status -9"),
        ]
        for out, err, rc, want in cases:
            with self.subTest(want=want):
                self.assertEqual(ki.failure_message(rc, out, err), want)


class PreviewDiffsTest(unittest.TestCase):
    def test_only_the_diffs_in_their_order(self):
        config_sys = [
            "--- C:\\config.sys\n",
            "+++ C:\\config.sys\n",
            "@@ -1,3 +1,3 @@\n",
            " LIBPATH=.;C:\\VURT\\DLL\r\n",
            # A line changed from "-- old" to "++ new": the head of a diff
            # to a reader that does not count the hunk's lines.
            "--- old\r\n",
            "+++ new\r\n",
            " SET PATH=C:\\VURT\rX\r\n",
            "@@ -9,0 +10 @@\n",
            "+SET DCELOCAL=C:\\OPT\\DCELOCAL\r\n",
        ]
        dce_cf = [
            "--- C:\\opt\\dcelocal\\dce_cf.db\n",
            "+++ C:\\opt\\dcelocal\\dce_cf.db\n",
            "@@ -0,0 +1,2 @@\n",
            "+cellname /.../mycell\r\n",
            "+hostname hosts/node7\n",
            "\\ No newline at end of file\n",
        ]
        token = [
            "--- C:\\opt\\dcelocal\\etc\\uuid.tkn\n",
            "+++ C:\\opt\\dcelocal\\etc\\uuid.tkn\n",
            "@@ -1 +1 @@\n",
            "-02004C0A0BFF\n",
            "+02004C0A0B00",
        ]
        preview = "".join(
            ["configure:\n", "  create C:\\opt\\dcelocal\\dce_cf.db\n",
             "  replace C:\\config.sys\n"] + config_sys + dce_cf +
            # The listing of the next action, indented as context lines are.
            ["start-rpcd:\n", "  start rpcd\n", "unconfigure:\n", "  replace C:\\x\n"] + token)
        self.assertEqual(ki.preview_diffs(preview), "".join(config_sys + dce_cf + token) + "\n")

    def test_no_diff(self):
        self.assertEqual(ki.preview_diffs("remove:\n  remove tree C:\\opt (3 files)\n"), "")
        self.assertEqual(ki.preview_diffs("Nothing to do: the machine is already as asked.\n"), "")


class ParseAnswersTest(unittest.TestCase):
    def test_uncommented_keys_only(self):
        text = ("# Answers for kelvane-install\n\n# Install\nsource = E:\\KIT\ntarget = C\n"
                "# cdslited-ip =\n# cdslited-netbios = bad value\ncellname = a=b\n"
                'hostname = "#a\\\\b\\"c"\n')
        self.assertEqual(ki.parse_answers(text),
                         {"source": "E:\\KIT", "target": "C", "cellname": "a=b",
                          "hostname": '#a\\b"c'})

    def test_what_is_written_reads_back(self):
        for value in ["#cell", '"q"', 'a\\"b', "E:\\KIT", "a#b"]:
            with self.subTest(value=value):
                text, _ = ki.answers_file({"cellname": value}, [])
                self.assertEqual(ki.parse_answers(text)["cellname"], value)


if __name__ == "__main__":
    unittest.main()
