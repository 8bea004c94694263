"""Pictures as RGB bytes: X captures and PNGs through ImageMagick's convert, and colour matching."""
import subprocess

from zalke_test.outcomes import check

LIGHT_GREEN = (0x55, 0xFF, 0x55)
WHITE = (0xFF, 0xFF, 0xFF)
# A channel within this of the palette colour counts as that colour after the filter.
CHANNEL_TOLERANCE = 0x50


class Picture:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])


def read_ppm(data):
    parts = []
    at = 0
    while len(parts) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        parts.append(data[at:end])
        at = end
    check(parts[0] == b"P6" and parts[3] == b"255", "unexpected picture format from convert")
    width, height = int(parts[1]), int(parts[2])
    return Picture(width, height, data[at + 1:at + 1 + 3 * width * height])


def convert_to_ppm(source_format, data):
    out = subprocess.run(["convert", source_format + ":-", "-depth", "8", "ppm:-"], input=data,
                         capture_output=True, check=True)
    return read_ppm(out.stdout)


def load_png(path):
    with open(path, "rb") as f:
        return convert_to_ppm("png", f.read())


def near(colour, target):
    return all(abs(a - b) <= CHANNEL_TOLERANCE for a, b in zip(colour, target))
