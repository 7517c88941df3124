"""Vacuum: the vacuum card's control and the stage's gauge."""
from ..errors import NotAnsweredError, NoSuchDeviceError, QuorixTimeoutError
from .family import Family, card_fitted, status_bit

_CONTROL_STARTED = 6  # ControllerStatus bit
_CARDS = ("Vacuum", "Vacuum10519")
_VACUUM_GROUPS = (4, 13)  # vacuum and temperature-controlled vacuum stages


class Vacuum(Family):
    """Vacuum control: box.vacuum.start(setpoint=5); box.vacuum.pressure."""

    NEEDS = "a vacuum card or a vacuum stage"
    STREAM_VALUES = ("Vacuum", "VacuumSetPoint")

    @classmethod
    def present(cls, box):
        return card_fitted(box, _CARDS) or box.stage_group in _VACUUM_GROUPS

    @property
    def has_control(self):
        """A vacuum card is fitted (set point, start and stop)."""
        return card_fitted(self.box, _CARDS)

    def _control(self):
        if not self.has_control:
            raise NoSuchDeviceError("%s has no vacuum card: vacuum control needs one" % self.box.target)

    @property
    def pressure(self):
        """The stage's gauge, mbar."""
        return self.box.get("Vacuum")

    @property
    def setpoint(self):
        return self.box.get("VacuumSetPoint")

    @setpoint.setter
    def setpoint(self, mbar):
        self._control()
        self.box.set("VacuumSetPoint", mbar)

    @property
    def running(self):
        return status_bit(self.box, _CONTROL_STARTED)

    def start(self, setpoint=None):
        """Starts vacuum control on the first vacuum card (towards
        `setpoint` mbar when given)."""
        self._control()
        if setpoint is not None:
            self.box.set("VacuumSetPoint", setpoint)
        if not self.box._msg("StartVacuum", 1).vBoolean:
            raise NotAnsweredError("%s did not start vacuum control" % self.box.target)

    def stop(self):
        self._control()
        if not self.box._msg("StartVacuum", 0).vBoolean:
            raise NotAnsweredError("%s did not stop vacuum control" % self.box.target)

    def wait_until(self, mbar, tolerance=5.0, timeout=600.0):
        """Waits until the gauge is within `tolerance` percent of `mbar` (or
        past it); returns the pressure."""
        start = self.pressure

        def reached():
            now = self.pressure
            if abs(now - mbar) <= mbar * tolerance / 100.0:
                return True
            return now <= mbar if start >= mbar else now >= mbar

        try:
            self.box.wait_for(reached, timeout)
        except QuorixTimeoutError:
            raise QuorixTimeoutError("the pressure did not reach %g mbar within %g s (it is %g mbar)"
                                     % (mbar, timeout, self.pressure)) from None
        return self.pressure
