#!/usr/bin/env python3
"""End-to-end tests of the tool's card listing against simulated boxes with
cards in their slots (--card on --simulate, and quorix-sim over --port).

What the values read depends on the library's cards; these tests check what
the tool lists and how, not the values' contents.
"""
import json
import unittest

from cli_test import SimBox, needs_sim, run

FOUR_CARDS = ("--card", "1=10507", "--card", "2=dtc", "--card", "3=ttc", "--card", "4=10506")


class Cards(unittest.TestCase):
    def test_cards_lists_every_slot_with_kind_codes_and_values(self):
        code, out, err = run("cards", *FOUR_CARDS)
        self.assertEqual(code, 0, err)
        for text in ("slot 1: DSC (card code 10507/10531)", "slot 2: DTC (card code 10505/10532)",
                     "slot 3: TTC (card code 10521)", "slot 4: VTO (card code 10506)",
                     "DscCardFlag:", "DtcFlag2:", "TtcFlag4:", "VtoCardFlag:", "VtoSetting:"):
            self.assertIn(text, out)
        code, out, err = run("cards")
        self.assertEqual(code, 0, err)
        self.assertEqual(out.count("empty"), 4, out)

    def test_cards_json(self):
        code, out, err = run("cards", "--json", *FOUR_CARDS)
        self.assertEqual(code, 0, err)
        cards = json.loads(out)["cards"]
        self.assertEqual([c["kind"] for c in cards], ["DSC", "DTC", "TTC", "VTO"])
        self.assertEqual(cards[1]["codes"], [10505, 10532])
        self.assertEqual(sorted(cards[3]["values"]), ["VtoCardFlag", "VtoSetting"])
        self.assertIsInstance(cards[3]["values"]["VtoSetting"], int)
        self.assertIsInstance(cards[0]["values"]["DscCardFlag"], bool)

    def test_info_shows_the_cards(self):
        code, out, err = run("info", "--card", "2=vto")
        self.assertEqual(code, 0, err)
        self.assertIn("VTO 10506", out)
        code, out, err = run("info", "--json", "--card", "3=10521")
        self.assertEqual(code, 0, err)
        self.assertEqual(json.loads(out)["cards"]["slot3"]["kind"], "TTC")

    def test_get_reads_card_values_by_name(self):
        code, out, err = run("get", "VtoSetting", "VtoCardFlag", "DtcFlag1", "--card", "1=vto",
                             "--card", "2=10532")
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"VtoSetting = \d+")
        self.assertRegex(out, r"DtcFlag1 = (true|false)")

    def test_bad_placements_are_usage_errors(self):
        for args in (("--card", "5=10506"), ("--card", "1=toaster"),
                     ("--card", "1=vto", "--port", "/dev/null")):
            code, _, err = run("cards", *args)
            self.assertEqual(code, 2, args)
            self.assertIn("--card", err)

    @needs_sim
    def test_cards_of_a_box_in_its_own_process(self):
        box = SimBox("--card", "3=dtc", "--card", "1=rs232")
        self.addCleanup(box.close)
        code, out, err = run("cards", "--port", box.port)
        self.assertEqual(code, 0, err)
        self.assertIn("slot 1: RS232", out)
        self.assertIn("slot 2: empty", out)
        self.assertIn("slot 3: DTC", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
