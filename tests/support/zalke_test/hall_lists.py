"""The hall's lists against its table's own rows, for both storages: every page by offset and by
cursor, for each choice, holds exactly the games the rows order best first (ties by the order of
posting) with ranks counted from the page's place, across page boundaries inside a run of equal
scores; each game's own rank counts the shown games above it, with games posted far apart among
them; a cursor the hall did not give, or gave for another list, is refused."""
import collections
import hashlib
import json

from zalke_test.hall import aimed_script, check, check_status
from zalke_test.outcomes import Failure

# The lists' choices: (duration, difficulty), 0 for all.
CHOICES = ((0, 0), (2, 0), (0, 3), (2, 3))
# Pages this small put boundaries inside every run of equal scores that the games make.
PAGE_SIZES = (1, 2, 3)
TIED = 3  # games that end before any enemy is hit, at each choice: runs of equal scores


# Orders of posting in and across the tally's blocks of 1024 posts, given to rows the tests write
# into the table themselves: no test posts that many games.
FAR_SEQS = (1023, 1024, 1025, 2047, 2048, 2049, 5000, 5001, 9999)


def far_rows(rows):
    """(seq, id, score, duration, difficulty) of games written at FAR_SEQS, their scores those of
    the longest run of equal scores and of the best game, so that they tie across blocks."""
    tied = collections.Counter(r[1] for r in rows).most_common(1)[0][0]
    best = max(r[1] for r in rows)
    return [(seq, hashlib.sha256(f"far {seq}".encode()).hexdigest(), (tied, best)[i % 2], 1 + i % 2, 1 + i % 3)
            for i, seq in enumerate(FAR_SEQS)]


def chosen_tapes(record):
    """Games at each choice, each choice with TIED games of one score and one game that scores."""
    tapes = []
    for duration in (1, 2):
        for difficulty in (1, 3):
            for i in range(TIED):
                tapes.append(record(aimed_script(700, start=f"2026-03-0{1 + i} 0{duration}:0{difficulty}:00",
                                                 duration=duration, difficulty=difficulty)))
            tapes.append(record(aimed_script(4000, start=f"2026-03-09 0{duration}:0{difficulty}:00",
                                             duration=duration, difficulty=difficulty)))
    return tapes


def list_query(duration, difficulty):
    return "".join(f"&{k}={v}" for k, v in (("duration", duration), ("difficulty", difficulty)) if v)


def pages_by_cursor(hall, limit, choices, most_pages):
    """Every game of a list by following its cursors; the pages' lengths and their last next."""
    games, lengths, query = [], [], list_query(*choices)
    page = {"next": None}
    for _ in range(most_pages):
        after = f"&after={page['next']}" if page["next"] else ""
        status, _, body = hall.request("GET", f"/api/games?limit={limit}{query}{after}")
        check_status(status, 200, "a page by its cursor")
        page = json.loads(body)
        games += page["games"]
        lengths.append(len(page["games"]))
        if "next" not in page:
            return games, lengths
    raise Failure(f"the pages of {limit} did not end within {most_pages}")


def pages_by_offset(hall, limit, choices):
    games, query = [], list_query(*choices)
    while True:
        status, _, body = hall.request("GET", f"/api/games?limit={limit}&offset={len(games)}{query}")
        check_status(status, 200, "a page by its offset")
        page = json.loads(body)["games"]
        games += page
        if len(page) < limit:
            return games


def lists_by_key(hall, rows, what):
    """rows: (id, score, seq, duration, difficulty) of every shown game, read from the table."""
    order = sorted(rows, key=lambda r: (-r[1], r[2]))
    scores = [r[1] for r in order]
    check(any(scores.count(s) >= TIED for s in scores), f"{what}: the table has a run of {TIED} equal scores")
    for choices in CHOICES:
        wanted = [r[0] for r in order if all(c == 0 or r[3 + i] == c for i, c in enumerate(choices))]
        check(len(wanted) >= TIED, f"{what}: {len(wanted)} games at the choices {choices}")
        for limit in PAGE_SIZES:
            by_cursor, lengths = pages_by_cursor(hall, limit, choices, len(wanted) + 2)
            check([g["id"] for g in by_cursor] == wanted and [g["rank"] for g in by_cursor] ==
                  list(range(1, len(wanted) + 1)),
                  f"{what}: the pages of {limit} at {choices} by cursor hold each game once, in order, ranked")
            check(all(n == limit for n in lengths[:-1]) and lengths[-1] < limit,
                  f"{what}: each page full but the last, which has no next")
            by_offset = pages_by_offset(hall, limit, choices)
            check(by_offset == by_cursor, f"{what}: the pages of {limit} at {choices} by offset are the same")
    wrong = []
    for rank, r in enumerate(order, 1):
        status, _, body = hall.request("GET", "/api/games/" + r[0])
        check_status(status, 200, "one game")
        if json.loads(body)["rank"] != rank:
            wrong.append(f"{r[0][:8]} with {r[1]} ranks {json.loads(body)['rank']}, not {rank}")
    check(not wrong, f"{what}: each of the {len(order)} games' own rank counts the shown games above it {wrong[:3]}")


def bad_cursors(hall, what):
    """A cursor the hall did not give, or gave for another list, is refused with 400."""
    status, _, body = hall.request("GET", "/api/games?limit=1&duration=2")
    check_status(status, 200, "a page")
    given = json.loads(body)["next"]
    score, seq, offset, duration, difficulty, live = given.split(".")
    cases = [
        ("garbage", "/api/games?after=zz"),
        ("an empty cursor", "/api/games?after="),
        ("too few fields", f"/api/games?after={score}.{seq}.{offset}"),
        ("too many fields", f"/api/games?after={given}.0"),
        ("a negative score", f"/api/games?after=-1.{seq}.{offset}.0.0.0"),
        ("a choice out of range", f"/api/games?after={score}.{seq}.{offset}.10.0.0"),
        ("a seal out of range", f"/api/games?after={score}.{seq}.{offset}.0.0.2"),
        ("the sealed list's cursor", f"/api/games?duration=2&after={score}.{seq}.{offset}.{duration}.{difficulty}.1"),
        ("another list's cursor", f"/api/games?after={given}"),
        ("another list's cursor, the other choice", f"/api/games?difficulty=3&duration=2&after={given}"),
        ("a cursor and an offset", f"/api/games?duration=2&offset=1&after={given}"),
        ("an offset past the small ones", "/api/games?offset=1001"),
    ]
    for name, path in cases:
        status, _, body = hall.request("GET", path)
        check(status == 400 and "error" in json.loads(body), f"{what}: {name}: 400 ({status})")
    status, _, _ = hall.request("GET", f"/api/games?duration=2&after={given}")
    check_status(status, 200, "the cursor with its own list")
