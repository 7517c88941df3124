"""The catalogue copy, name lookup and the conversions of values to and
from the library's eight-byte Variant."""
import math
import os

import pytest

from quorix import _gencatalogue, catalogue
from quorix.errors import UnknownValueError, ValueTypeError

INCLUDE = os.path.join(os.path.dirname(__file__), "..", "..", "include", "quorix")


def test_catalogue_copy_matches_the_headers():
    with open(os.path.join(os.path.dirname(catalogue.__file__), "_catalogue.py")) as f:
        assert f.read() == _gencatalogue.render(INCLUDE), (
            "python/quorix/_catalogue.py is out of date: run "
            "'/usr/bin/python3 -m quorix._gencatalogue ../include/quorix > quorix/_catalogue.py' "
            "in python/")


def test_catalogue_numbers_every_value_once():
    assert [v.number for v in catalogue.VALUES] == list(range(len(catalogue.VALUES)))


@pytest.mark.parametrize("key, number", [
    ("Heater1Temp", 0),
    ("heater1temp", 0),
    (" HEATER1LIMIT ", 2),
    ("eStageValueTypeHeater1Rate", 1),
    ("estagevaluetypevacuum", 12),
    (12, 12),
    ("252", 252),
])
def test_lookup_by_name_or_number(key, number):
    assert catalogue.lookup(key).number == number


@pytest.mark.parametrize("key, says, suggested", [
    ("heater1tmp", "did you mean Heater1Temp", ["Heater1Temp"]),
    ("nonsense", "numbered 0 to 252", []),
    (253, "0 to 252", []),
    (-1, "0 to 252", []),
    (True, "name a value", []),
    (None, "name a value", []),
    (2.0, "name a value", []),
])
def test_unknown_values_say_what_exists(key, says, suggested):
    with pytest.raises(UnknownValueError) as error:
        catalogue.lookup(key)
    assert says in str(error.value)
    assert all(s in error.value.suggestions for s in suggested)


@pytest.mark.parametrize("name, value", [
    ("Heater1Limit", 25.5),
    ("Heater1Limit", -196.0),
    ("CrxLight", True),
    ("CrxLight", False),
    ("VacuumCardSetting", 4294967295),
    ("CrxCondenserLedLevel", 65535),
    ("TstSampleSize", (1.5, -2.25)),
    ("TstMode", 3),
])
def test_values_survive_the_variant(name, value):
    entry = catalogue.lookup(name)
    bits = catalogue.to_variant(entry, value)
    assert 0 <= bits < 1 << 64
    assert catalogue.from_variant(entry, bits) == value


@pytest.mark.parametrize("name, value, says", [
    ("Heater1Limit", "80", "takes a number"),
    ("Heater1Limit", True, "takes a number"),
    ("Heater1Limit", math.nan, "finite"),
    ("Heater1Limit", math.inf, "finite"),
    ("Heater1Limit", 1e39, "32-bit float"),
    ("Heater1Limit", None, "needs a value"),
    ("CrxLight", 2, "True or False"),
    ("VacuumCardSetting", -1, "0 to 4294967295"),
    ("VacuumCardSetting", 1 << 32, "0 to 4294967295"),
    ("VacuumCardSetting", 1.5, "whole number"),
    ("CrxCondenserLedLevel", 65536, "0 to 65535"),
    ("TstSampleSize", 3.0, "pair"),
    ("TstSampleSize", (1.0, "x"), "takes a number"),
    ("VtoCommand30F", 1, "command and takes no value"),
])
def test_settings_of_the_wrong_kind_are_refused(name, value, says):
    with pytest.raises(ValueTypeError, match=says):
        catalogue.to_variant(catalogue.lookup(name), value)


@pytest.mark.parametrize("value", [28.81, 25.0, -196.0, 0.001, 1e-7, 123456.7])
def test_floats_read_as_their_shortest_decimal(value):
    assert catalogue.f32(catalogue.f32_bits(value)) == value
