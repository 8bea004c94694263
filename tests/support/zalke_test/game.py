"""The game in its window on a private display: the window's geometry, its screens against the
simulator's, the ship, and the way from the start to the first wave."""
import os
import subprocess
import time

from zalke_test.display import WAIT_S
from zalke_test.outcomes import Failure, check
from zalke_test.pictures import LIGHT_GREEN, WHITE, load_png, near

SCREEN_W, SCREEN_H = 640, 350
PICTURE_W, PICTURE_H = 640, 480
SHIP_ROW = 315
SHIP_X_MIN, SHIP_X_MAX = 24, 614
# Share of a screen's pixels the window may show in another colour: the linear filter blends the
# edges of one-pixel horizontal lines.
MAX_MISMATCH = 0.01
SETTLE_S = 0.25  # time for the game to take an input and present the next frame


class Window:
    """The game's window and the mapping from screen pixels to the root picture."""

    def __init__(self, display, process, limit_s=WAIT_S):
        deadline = time.monotonic() + limit_s
        ids = ""
        while not ids and time.monotonic() < deadline:
            if process.poll() is not None:
                out, err = process.communicate()
                check(False, f"zalke ended with {process.returncode} before its window showed: "
                             f"{(out + err).strip()}")
            try:
                ids = display.xdotool("search", "--onlyvisible", "--name", "ORB of ZALKE").split()
            except subprocess.CalledProcessError:
                time.sleep(0.1)
        check(ids, "no window named ORB of ZALKE appeared")
        self.id = int(ids[0])
        info = display.run("xwininfo", "-id", str(self.id))
        fields = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        self.x0 = int(fields["Absolute upper-left X"])
        self.y0 = int(fields["Absolute upper-left Y"])
        width, height = int(fields["Width"]), int(fields["Height"])
        # The 4:3 picture fits the window and is centred in it.
        scale = min(width / PICTURE_W, height / PICTURE_H)
        self.pic_w, self.pic_h = PICTURE_W * scale, PICTURE_H * scale
        self.pic_x = self.x0 + (width - self.pic_w) / 2
        self.pic_y = self.y0 + (height - self.pic_h) / 2
        self.width, self.height = width, height

    def to_root(self, sx, sy):
        """The root pixel at the centre of screen pixel (sx, sy)."""
        return (int(self.pic_x + (sx + 0.5) * self.pic_w / SCREEN_W),
                int(self.pic_y + (sy + 0.5) * self.pic_h / SCREEN_H))

    def centre(self):
        return self.x0 + self.width // 2, self.y0 + self.height // 2


def mismatch(window, capture, reference):
    """The share of screen pixels whose place in the window shows another colour than the reference."""
    wrong = 0
    for sy in range(SCREEN_H):
        for sx in range(SCREEN_W):
            if not near(capture.at(*window.to_root(sx, sy)), reference.at(sx, sy)):
                wrong += 1
    return wrong / (SCREEN_W * SCREEN_H)


def await_screen(display, window, reference, what):
    """Captures until the window shows the reference screen; fails after the wait limit."""
    deadline = time.monotonic() + WAIT_S
    while True:
        capture = display.capture()
        share = mismatch(window, capture, reference)
        if share <= MAX_MISMATCH:
            return capture
        if time.monotonic() > deadline:
            raise Failure(f"{what}: {share:.1%} of the screen differs from the simulator's")
        time.sleep(0.1)


def check_title_strokes(window, capture, reference):
    """The light-green strokes stand where the simulator's title has them, and nowhere else."""
    green = [(x, y) for y in range(SCREEN_H) for x in range(SCREEN_W)
             if reference.at(x, y) == LIGHT_GREEN]
    check(len(green) > 1000, f"the reference title has only {len(green)} light-green pixels")
    shown = sum(near(capture.at(*window.to_root(x, y)), LIGHT_GREEN) for x, y in green)
    check(shown >= 0.95 * len(green), f"only {shown} of {len(green)} title stroke pixels are light green")
    left, top = window.to_root(min(x for x, _ in green) - 1, min(y for _, y in green) - 1)
    right, bottom = window.to_root(max(x for x, _ in green) + 1, max(y for _, y in green) + 1)
    exact = stray = 0
    for y in range(window.y0, window.y0 + window.height):
        for x in range(window.x0, window.x0 + window.width):
            c = capture.at(x, y)
            if c == LIGHT_GREEN:
                exact += 1
            if c[1] > 0x80 and c[0] < 0x80 and c[2] < 0x80 and not (left <= x <= right and top <= y <= bottom):
                stray += 1
    check(exact > 0, "no pixel of the window is exactly 55FF55")
    check(stray == 0, f"{stray} light-green pixels outside the title's place")


def ship_pattern(reference):
    """The ship's white pixels on the rows above row 315, as offsets from its leftmost column."""
    cells = [(x, y) for y in range(SHIP_ROW - 20, SHIP_ROW + 1) for x in range(SCREEN_W)
             if reference.at(x, y) == WHITE]
    check(cells, "the simulator's screen shows no ship")
    left = min(x for x, _ in cells)
    return left, [(x - left, y) for x, y in cells]


def ship_left(window, capture, pattern):
    """The leftmost screen column at which the whole white ship shape stands, or None."""
    width = max(dx for dx, _ in pattern) + 1
    found = [left for left in range(SCREEN_W - width + 1)
             if all(near(capture.at(*window.to_root(left + dx, y)), WHITE) for dx, y in pattern)]
    return found[0] if len(found) == 1 else None


def settle_ship(display, window, pattern):
    """The ship's place once two captures agree (a beam or a flash may pass over it)."""
    deadline = time.monotonic() + WAIT_S
    last = None
    while time.monotonic() < deadline:
        time.sleep(SETTLE_S)
        now = ship_left(window, display.capture(), pattern)
        if now is not None and now == last:
            return now
        last = now
    raise Failure("the ship's white shape was not found on row 315")


def simulator_screens(sim, scratch):
    """The screens the game shows for the same input, from the headless machine."""
    script = """
        100 snap title.png
        200 key a
        300 key 5
        400 key 5
        500 snap choices.png
        600 press right
        700 snap controls.png
        800 press right
        900 move 24
        1000 snap ship_left.png
        1100 move 614
        1200 snap ship_right.png
        1300 key Esc
        30000 snap final.png
        30100 end
    """
    # The shortest and easiest game, which the window test's recorded, killed and paused games play.
    short_script = """
        100 key a
        200 key 1
        300 key 1
        400 snap short_choices.png
        500 end
    """
    for name, text in (("screens.txt", script), ("short.txt", short_script)):
        path = os.path.join(scratch, name)
        with open(path, "w") as f:
            f.write("\n".join(line.strip() for line in text.splitlines()) + "\n")
        result = subprocess.run([sim, path], cwd=scratch, capture_output=True, text=True)
        check(result.returncode == 3, f"zalke-sim ended with {result.returncode}: {result.stderr}")
    return {name: load_png(os.path.join(scratch, name + ".png"))
            for name in ("title", "choices", "controls", "ship_left", "ship_right", "final",
                         "short_choices")}


def start_game(display, zalke, scratch, *args):
    """zalke with the arguments in scratch, its window found and the pointer in it; a game whose
    window never shows is killed."""
    process = subprocess.Popen([zalke, *args], cwd=scratch, env=display.env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        window = Window(display, process)
        display.xdotool("mousemove", *window.centre())  # the focus follows the pointer without a manager
    except BaseException:
        process.kill()
        process.wait()
        raise
    return process, window


def through_choices(display, window, screens, keys, choices):
    """From the title through the choices screen answered with keys and the controls, each right
    click sent once its screen shows: a screen that waits for the button forgets earlier presses.
    Gives once the ship stands in the first wave."""
    await_screen(display, window, screens["title"], "title")
    for key in keys:
        display.xdotool("key", key)
    await_screen(display, window, screens[choices], f"choices after {', '.join(keys[1:])}")
    display.xdotool("click", 3)
    await_screen(display, window, screens["controls"], "controls after a right click")
    display.xdotool("click", 3)
    settle_ship(display, window, ship_pattern(screens["ship_left"])[1])


def start_level_one(display, window, screens):
    """From the title to the first wave of a game of duration 1 and difficulty 1, the pointer in
    the window."""
    display.xdotool("mousemove", *window.centre())
    through_choices(display, window, screens, ("a", "1", "1"), "short_choices")


def table_rows(data):
    """The table's 26-byte rows as (name, score, date), the names and dates as their 11 bytes."""
    rows = []
    for i in range(len(data) // 26):
        row = data[26 * i:26 * i + 26]
        rows.append((row[:11], int.from_bytes(row[11:15], "little", signed=True), row[15:26]))
    return rows

