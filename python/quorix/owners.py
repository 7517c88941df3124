"""Which part of a box answers each value, and the unit it is given in.

The library answers a value that nothing on the box owns with a zero, which
the application cannot tell from a real zero; what answers depends on the
stage's class, the cards fitted and the bus devices present.  These tables
say who owns each value, so that a program can list what a given box really
answers (the quorix tool keeps the same tables; a test keeps the two in
step).

    parts = quorix.owners.parts_of(box)
    [v.name for v in quorix.owners.answered(parts)]
"""
from collections import namedtuple

from . import catalogue

# (first value, last value, unit): units the catalogue states; the others
# are the box's own, passed through unchanged.
UNITS = (
    (0, 0, "°C"), (1, 1, "°C/min"), (2, 2, "°C"), (5, 5, "°C"), (10, 11, "°C"),
    (14, 15, "%"), (34, 44, "°C"), (51, 51, "°C"), (88, 88, "s"), (98, 98, "°C"),
    (162, 163, "s"), (165, 165, "°C"), (166, 167, "s"), (168, 168, "°C"),
)

# (first value, last value, owners): "controller"; "stage" (every stage),
# "stage!crx!plunger" (every stage but those classes); a stage class (see
# STAGE_CLASSES); "card:N" (an OptionBoardType fitted in a slot); "bus:N" (a
# bus device type present).  Any owner present answers the value.
OWNERS = (
    (0, 0, "stage!plunger"), (1, 2, "stage"), (3, 4, "controller"), (5, 5, "stage!plunger"),
    (8, 9, "controller"), (10, 10, "stage!crx!plunger"), (11, 11, "bus:1"),
    (12, 12, "vacuum fdvs"), (13, 13, "card:14 card:15"), (14, 15, "bus:1"),
    (16, 16, "mds crx"), (17, 18, "card:4"), (19, 19, "mds crx"), (20, 21, "card:5"),
    (22, 22, "mds crx"), (23, 24, "card:6"), (25, 25, "mds"), (26, 26, "card:14 card:15"),
    (27, 27, "vacuum fdvs"), (28, 28, "vacuum"), (29, 30, "card:7"), (31, 31, "gradient"),
    (32, 33, "card:9"), (34, 43, "controller"), (44, 44, "standard crx fdvs"),
    (45, 45, "dsc dsc2"), (46, 48, "stage!crx!plunger"), (49, 50, "controller"),
    (51, 51, "crx fdvs"), (52, 57, "crx"), (58, 59, "controller"), (60, 61, "crx"),
    (62, 62, "mds crx"), (63, 63, "crx"), (64, 64, "tensile"), (65, 65, "tensile card:8"),
    (66, 66, "card:8"), (67, 67, "tensile"), (68, 72, "card:12"), (73, 74, "card:1"),
    (75, 75, "hss"), (76, 85, "card:1"), (86, 88, "hss"), (89, 91, "card:1"),
    (92, 92, "card:11"), (93, 96, "card:14 card:15"), (97, 97, "card:16"), (98, 98, "crx"),
    (100, 100, "dsc2"), (101, 117, "controller"), (118, 118, "card:2"), (119, 121, "tensile"),
    (122, 124, "card:12"), (125, 125, "tensile"), (126, 127, "card:12"), (128, 132, "tensile"),
    (133, 133, "standard peltier tc mds tensile"), (134, 134, "pressure"), (135, 135, "card:4"),
    (136, 136, "card:5"), (137, 137, "card:6"), (138, 138, "card:7"), (139, 139, "card:10"),
    (140, 140, "card:8"), (141, 141, "card:9"), (142, 142, "card:4"), (143, 143, "card:5"),
    (144, 144, "card:6"), (145, 145, "card:7"), (146, 146, "card:10"), (147, 147, "card:8"),
    (148, 148, "card:9"), (149, 152, "card:13"), (153, 154, "card:3"), (155, 155, "card:4"),
    (156, 156, "card:5"), (157, 157, "card:6"), (158, 158, "card:8"), (159, 159, "card:9"),
    (160, 160, "card:7"), (161, 161, "card:10"), (162, 168, "bus:1"), (169, 169, "card:16"),
    (170, 171, "controller"), (172, 173, "card:14 card:15"), (174, 177, "bus:2"),
    (178, 184, "controller"), (185, 186, "card:16"), (187, 187, "card:4"), (188, 188, "card:5"),
    (189, 193, "crx"), (194, 194, "bus:1"), (195, 196, "fdvs"), (197, 197, "bus:4"),
    (198, 201, "stage"), (202, 203, "card:10"), (204, 204, "card:1"), (205, 208, "card:12"),
    (209, 216, "tensile"), (217, 217, "card:12"), (218, 226, "plunger"), (229, 251, "plunger"),
    (252, 252, "stage!crx!plunger"),
)

# The stage classes by the groups whose stage is of the class or derives
# from it (the temperature-controlled vacuum stage is a vacuum stage).
STAGE_CLASSES = {
    "standard": ("Standard",), "peltier": ("Peltier",), "gradient": ("Gradient",),
    "dsc": ("DSC",), "dsc2": ("DSCV2",), "vacuum": ("Vacuum", "TemperatureControlledVacuum"),
    "pressure": ("Pressure",), "mds": ("MotorDriven",), "tensile": ("TensileTest", "TensileTestV2"),
    "hss": ("HSS",), "tc": ("TemperatureControlled",), "crx": ("CorrelativeMicroscopy",),
    "fdvs": ("FreezeDryingVialSystem",), "plunger": ("Plunger",),
}

_GROUP_NUMBERS = {name: number for number, name in catalogue.STAGE_GROUPS.items()}

# What a box has fitted that may answer values: its stage group, the
# OptionBoardType of each card fitted, the bus device types present.
Parts = namedtuple("Parts", "stage_group cards bus_devices")


def parts_of(box):
    """The Parts of a connected box."""
    return Parts(box.stage_group, tuple(card.type for card in box.cards),
                 tuple(device.type for device in box.bus_devices))


def _in_class(name, group):
    return any(_GROUP_NUMBERS.get(g) == group for g in STAGE_CLASSES.get(name, ()))


def _any_stage(group):
    # Some groups make no stage at all (10, 12, 17, above 18).
    return any(_in_class(name, group) for name in STAGE_CLASSES)


def _token_answers(token, parts):
    if token == "controller":
        return True
    if token.startswith("stage"):
        if not _any_stage(parts.stage_group):
            return False
        excluded = token.split("!")[1:]
        return not any(_in_class(name, parts.stage_group) for name in excluded)
    if token.startswith("card:"):
        return int(token[5:]) in parts.cards
    if token.startswith("bus:"):
        return int(token[4:]) in parts.bus_devices
    return _in_class(token, parts.stage_group)


def owners(value):
    """The owner tokens of a value (a name, a number or a catalogue entry);
    empty for the values nothing answers."""
    number = catalogue.lookup(value).number
    for first, last, text in OWNERS:
        if first <= number <= last:
            return tuple(text.split())
    return ()


def answers(value, parts):
    """Some part of the box (the controller, its stage, a card, a bus
    device) answers the value."""
    return any(_token_answers(token, parts) for token in owners(value))


def answered(parts):
    """The catalogue entries some part of the box answers, in number order."""
    return [entry for entry in catalogue.VALUES if answers(entry, parts)]


def unit(value):
    """The unit the value is given in ("°C", "%", "s"), "" where the box's
    own unit is passed through."""
    number = catalogue.lookup(value).number
    for first, last, text in UNITS:
        if first <= number <= last:
            return text
    return ""
