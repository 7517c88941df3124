"""Checks the tool's end-to-end tests share: the JSON a command printed, and
the table of command-line mistakes every family's verbs keep.

Imported by the test scripts, which ctest runs by path: their own folder is
first on the module path, so this module is found next to them.
"""
import json

from cli_test import run


def json_of(out):
    """The one JSON object a command printed."""
    lines = out.splitlines()
    assert len(lines) == 1, out
    return json.loads(lines[0])


def assert_usage_error(test, code, out, err, message):
    """A command-line mistake: exit 2 with one line of the tool's own words
    on stderr saying `message`, nothing on stdout and no box connected."""
    test.assertEqual(code, 2, err)
    test.assertIn(message, err)
    test.assertEqual(len(err.splitlines()), 1, err)
    test.assertTrue(err.startswith("quorix: "), err)
    test.assertNotIn("simulated controller", err)  # nothing connected
    test.assertEqual(out, "")


class UsageCases:
    """Mixed into a TestCase: each of CASES, (arguments, what the one error
    line says), run with RUN_WITH after it, is a command-line mistake."""

    RUN_WITH = []

    def test_usage_errors(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                code, out, err = run(*args, *self.RUN_WITH)
                assert_usage_error(self, code, out, err, message)
