"""Where an aimed game's ship stands: under the enemy that a wave starting in a given clock second
draws, as far as the ship can go. The game's random draw, for scripts that play as a bot would."""

SPAWN_RANGE, SPAWN_MIN = 590, 32
SHIP_MIN, SHIP_MAX = 24, 614


def enemy_x(seconds):
    """The centre x of the enemy a wave starting in that clock second draws."""
    state = seconds & 0xFFFF
    draws = []
    for _ in range(2):
        state = (state * 22695477 + 1) & 0xFFFFFFFF
        draws.append((state >> 16) & 0x7FFF)
    return draws[1] % SPAWN_RANGE + SPAWN_MIN


def ship_under_enemy(seconds):
    """The ship's x under that second's enemy, within the ship's range."""
    return min(max(enemy_x(seconds), SHIP_MIN), SHIP_MAX)
