"""What the Python tests and benchmarks share: outcomes (main, which starts each with its arguments
and ends it as CTest hears it, and check, Skip and Failure), pictures (captures and PNGs), display
(a private Xvfb, the close request), game (the game's window against the simulator's screens), aim
(where an aimed game's ship stands), hall (the hall of fame's servers, their client and zalke-sim's
tapes) and tape (tapes read and written byte by byte).

CTest and the Makefile put tests/support on PYTHONPATH. By hand, from the source tree:

    PYTHONPATH=tests/support python3 tests/window/window_test.py build/zalke build/zalke-sim
"""
# Every script starts as zalke_test.main(usage, body) and checks with zalke_test.check.
from zalke_test.outcomes import check, main
