"""Fixtures of the package's tests: simulated boxes in their own processes
(quorix-sim), found through $QUORIX_SIM or beside the library, and the
package itself from this source tree."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import quorix  # noqa: E402

# Simulated seconds per real second: ramps and pump-downs end quickly.
FAST = 50
# The longest any wait of a test may last.
DEADLINE = 30.0


@pytest.fixture(scope="module")
def box():
    """A standard box (heater 1, no cards), shared by a module's tests."""
    with quorix.connect(simulate=True, sim_speed=FAST) as connection:
        yield connection


@pytest.fixture(scope="module")
def vacuum_stage():
    """A vacuum stage with an X motor card, a valve motor card and two
    vacuum cards."""
    with quorix.connect(simulate="vacuum-stage", sim_speed=FAST) as connection:
        yield connection


@pytest.fixture
def own_box():
    """A standard box of the test's own, for tests that stop or kill it."""
    with quorix.connect(simulate=True, sim_speed=FAST) as connection:
        yield connection
