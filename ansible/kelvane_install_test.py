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
        preview = (
            "[C:\\opt\\dcelocal]\n"
            "--- C:\\CONFIG.SYS\n"
            "+++ C:\\CONFIG.SYS\n"
            "@@ -1,2 +1,3 @@\n"
            " LIBPATH=.;C:\\VURT\\DLL\n"
            "-PATH=C:\\VURT\n"
            "+PATH=C:\\VURT;C:\\OPT\\DCELOCAL\\BIN\n"
            "+SET DCELOCAL=C:\\OPT\\DCELOCAL\n"
            "Would create C:\\opt\\dcelocal\\dce_cf.db\n"
            "--- /dev/null\n"
            "+++ C:\\opt\\dcelocal\\dce_cf.db\n"
            "@@ -0,0 +1 @@\n"
            "+cellname /.../mycell\n"
            "\\ No newline at end of file\n"
            "--- C:\\opt\\dcelocal\\etc\\config.bak\n"
            "+++ C:\\opt\\dcelocal\\etc\\config.bak\n"
            "@@ -1 +1 @@\n"
            "-a\n"
            "+b")
        self.assertEqual(ki.preview_diffs(preview), "".join([
            "--- C:\\CONFIG.SYS\n", "+++ C:\\CONFIG.SYS\n", "@@ -1,2 +1,3 @@\n",
            " LIBPATH=.;C:\\VURT\\DLL\n", "-PATH=C:\\VURT\n",
            "+PATH=C:\\VURT;C:\\OPT\\DCELOCAL\\BIN\n", "+SET DCELOCAL=C:\\OPT\\DCELOCAL\n",
            "--- /dev/null\n", "+++ C:\\opt\\dcelocal\\dce_cf.db\n", "@@ -0,0 +1 @@\n",
            "+cellname /.../mycell\n", "\\ No newline at end of file\n",
            "--- C:\\opt\\dcelocal\\etc\\config.bak\n", "+++ C:\\opt\\dcelocal\\etc\\config.bak\n",
            "@@ -1 +1 @@\n", "-a\n", "+b\n"]))

    def test_no_diff(self):
        self.assertEqual(ki.preview_diffs("[C:\\opt]\nWould run rpcd\n"), "")


class ParseAnswersTest(unittest.TestCase):
    def test_uncommented_keys_only(self):
        text = ("# Answers for kelvane-install\n\n# Install\nsource = E:\\KIT\ntarget = C\n"
                "# cdslited-ip =\n# cdslited-netbios = bad value\ncellname = a=b\n")
        self.assertEqual(ki.parse_answers(text),
                         {"source": "E:\\KIT", "target": "C", "cellname": "a=b"})


if __name__ == "__main__":
    unittest.main()
