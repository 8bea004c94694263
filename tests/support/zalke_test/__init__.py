"""What the Python tests and benchmarks share: outcomes (Skip, Failure, check, run_test), pictures
(captures and PNGs), display (a private Xvfb, the close request), game (the game's window against
the simulator's screens), aim (where an aimed game's ship stands), hall (the hall of fame's
servers, their client and zalke-sim's tapes) and tape (tapes read and written byte by byte).

CTest and the Makefile put tests/support on PYTHONPATH. By hand, from the source tree:

    PYTHONPATH=tests/support python3 tests/window/window_test.py build/zalke build/zalke-sim
"""
