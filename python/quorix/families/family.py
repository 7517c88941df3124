"""The base of the device family classes."""


class Family:
    """One device family of a connected box.

    Subclasses set NEEDS (what the box must have, in words, for the error
    of a box without it), STREAM_VALUES (what a stream reads by default) and
    present(box)."""

    NEEDS = ""
    STREAM_VALUES = ()

    def __init__(self, box):
        self.box = box

    @classmethod
    def present(cls, box):
        raise NotImplementedError

    def __repr__(self):
        return "<%s of %s>" % (type(self).__name__, self.box.target)


def card_fitted(box, kinds):
    """One of the option card kinds (names of OptionBoardType) is fitted."""
    return any(card.kind in kinds for card in box.cards)


def status_bit(box, bit):
    return bool((box.status.value >> bit) & 1)
