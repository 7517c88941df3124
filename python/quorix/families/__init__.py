"""The device families a box may have, each an attribute of the Box that
exists only when the box has the family (box.vacuum, box.motors, ...).

Adding a family is one module in this folder, with a class derived from
Family (its `present(box)` rule, what it `NEEDS` in words, its
`STREAM_VALUES` and its methods), and one row of FAMILIES under the family's
marker comment.  The module is imported when a box is first asked for it.
"""
import importlib
from collections import namedtuple


class FamilyRow(namedtuple("FamilyRow", "attribute module cls")):
    """box.<attribute> is quorix.families.<module>.<cls>."""

    __slots__ = ()

    def load(self):
        return getattr(importlib.import_module(__name__ + "." + self.module), self.cls)


# One row per family, under its marker comment (so that families added side
# by side merge without conflict).
FAMILIES = [
    # heating
    FamilyRow("heating", "heating", "Heating"),
    # motors
    FamilyRow("motors", "motors", "Motors"),
    # vacuum
    FamilyRow("vacuum", "vacuum", "Vacuum"),
    # bus devices
    # humidity
    FamilyRow("humidity", "humidity", "Humidity"),
    # pump
    FamilyRow("pump", "pump", "Pump"),
    # tensile
    FamilyRow("tensile", "tensile", "Tensile"),
    # shear
    FamilyRow("shear", "shear", "Shear"),
    # correlative
    FamilyRow("correlative", "correlative", "Correlative"),
    # plunger
    FamilyRow("plunger", "plunger", "Plunger"),
    # calorimetry
    FamilyRow("calorimetry", "calorimetry", "Calorimetry"),
    # freeze drying
    FamilyRow("freeze_drying", "freeze_drying", "FreezeDrying"),
    # water cooling
    FamilyRow("cooling", "cooling", "Cooling"),
]


def row(attribute):
    for entry in FAMILIES:
        if entry.attribute == attribute:
            return entry
    return None
