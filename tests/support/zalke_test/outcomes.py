"""How a test ends: passed, skipped (a tool it needs is not here) or failed, as CTest hears it; and
the arguments it is started with."""
import argparse
import os
import re
import shutil
import sys

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def check(condition, message, said=False):
    """Fails the test with message unless condition holds. With said, message is what held, and is
    said once it does: the hall's tests list so what they showed."""
    if not condition:
        raise Failure(message)
    if said:
        print("ok -", message)


def require_tools(*names):
    """Skips the test where a program it runs is missing."""
    for name in names:
        if not shutil.which(name):
            raise Skip(f"{name} is not installed")


def parser_of(usage, description):
    """usage names each argument as its usage line shows it: NAME, [NAME], --name VALUE,
    [--name VALUE] or [--name]. A name in capitals is a file or directory, made absolute since the
    tests run programs in scratch directories of their own; one in small letters is a word, and
    a|b lists the words it may be."""
    parser = argparse.ArgumentParser(usage=f"%(prog)s {usage}", description=description,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    for token in re.findall(r"\[[^\]]*\]|\S+", usage):
        optional = token.startswith("[")
        words = token.strip("[]").split()
        name, value = words[0], words[-1]
        if len(words) == 1 and name.startswith("--"):
            parser.add_argument(name, action="store_true")
            continue
        kind = {"type": os.path.abspath} if value.isupper() else {"choices": value.split("|")} if "|" in value else {}
        if name.startswith("--"):
            parser.add_argument(name, metavar=value, required=not optional, **kind)
        else:
            parser.add_argument(name.lower(), metavar=name, nargs="?" if optional else None, **kind)
    return parser


def main(usage, body, *failures):
    """Runs body with the arguments that usage names (see parser_of), and exits with its outcome: 0
    once it returns, SKIP on Skip, 1 on Failure or on one of the other exception types given, each
    said on a line."""
    args = parser_of(usage, body.__globals__.get("__doc__")).parse_args()
    try:
        body(args)
    except Skip as e:
        print("SKIPPED:", e)
        sys.exit(SKIP)
    except (Failure, *failures) as e:
        print("FAILED:", e)
        sys.exit(1)
    sys.exit(0)
