"""How a test ends: passed, skipped (a tool it needs is not here) or failed, as CTest hears it."""
import shutil
import sys

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def require_tools(*names):
    """Skips the test where a program it runs is missing."""
    for name in names:
        if not shutil.which(name):
            raise Skip(f"{name} is not installed")


def run_test(main, *failures):
    """Runs main and exits with its outcome: 0 once it returns, SKIP on Skip, 1 on Failure or on one
    of the other exception types given, each said on a line."""
    try:
        main()
    except Skip as e:
        print("SKIPPED:", e)
        sys.exit(SKIP)
    except (Failure, *failures) as e:
        print("FAILED:", e)
        sys.exit(1)
    sys.exit(0)
